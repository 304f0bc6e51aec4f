// Fuzz target: a delta-coded block of 16-bit samples.

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "ViewerPlugin/view/image/PixelDecoders.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::vector<uint16_t> out(4096);
    (void)vex::DecodeRLEBuffer(out, std::span<const uint8_t>(data, size));
    return 0;
}
