// Fuzz target: one lossless JPEG frame into buffers of a fixed size.

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "ViewerPlugin/view/image/LosslessJpeg.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static std::vector<uint16_t> samples(128 * 128 * 3);
    static std::vector<uint8_t> bytes(128 * 128 * 3);
    (void)vex::DecodeLosslessJPEG(std::span<const uint8_t>(data, size), samples, bytes);
    return 0;
}
