// Fuzz target: segmented palette data (8- and 16-bit entries) and a palette colour frame that
// uses it for all three colours.

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "ViewerPlugin/view/image/PixelDecoders.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::span<const uint8_t> in(data, size);
    auto table = std::make_unique<std::array<uint16_t, 65536>>();
    (void)vex::ExpandSegmentedPalette(in, *table, 16);
    (void)vex::ExpandSegmentedPalette(in, *table, 8);
    const size_t half = size / 2;
    std::vector<uint8_t> rgb(3 * 32 * 32);
    (void)vex::DecodePaletteColor(in.subspan(half), {in.first(half), in.first(half), in.first(half), 16}, rgb, 32 * 32);
    return 0;
}
