// Fuzz target: a DICOM RLE frame; the first byte chooses the sample layout.

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "ViewerPlugin/view/image/PixelDecoders.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    const int spp = (data[0] & 1) ? 3 : 1;
    const int bps = 1 << ((data[0] >> 1) % 3);  // 1, 2 or 4 bytes a sample
    std::span<const uint8_t> frame(data + 1, size - 1);
    std::vector<uint8_t> out(64 * 64 * 3 * 4 - (data[0] >> 4));  // not always a whole pixel
    (void)vex::DecodeRLE(frame, out, spp, bps, 64 * 64);
    std::vector<uint16_t> samples(64 * 64);
    (void)vex::DecodeRLE16(frame, samples, 64 * 64 + 7, spp);
    return 0;
}
