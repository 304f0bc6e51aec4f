// Fuzz target: a lossy JPEG stream through libjpeg-turbo into the RGB and grey buffers.

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "ViewerPlugin/view/image/PixelDecoders.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::vector<uint8_t> rgb(3 * 100 * 100), grey(100 * 100);
    std::span<const uint8_t> in(data, size);
    (void)vex::DecodeJPEGRGB(in, rgb, 100 * 100);
    (void)vex::DecodeJPEGGray(in, grey, 100 * 100);
    return 0;
}
