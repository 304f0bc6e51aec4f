/*
 * Colours n samples as RGB triples. Each stored value is the sample, read as signed or unsigned 16
 * bits, plus offset. Values the palette holds take its three colour entries, with 0 past a shorter
 * channel list. Other pixels pass their grey byte through the per-channel tables, or use the grey
 * byte itself in all channels when any table has fewer than 256 entries.
 */
#include "ViewerPlugin/view/render/SupplementalPalette.h"

namespace vex {

void ColourSupplemental(const std::uint16_t* samples, bool isSigned, int64_t offset, const std::uint8_t* grey,
                        std::size_t n, const TSupplementalPalette& palette,
                        const std::array<std::vector<std::uint8_t>, 3>& tables, std::uint8_t* rgb) {
    const bool tablesFull = tables[0].size() >= 256 && tables[1].size() >= 256 && tables[2].size() >= 256;
    for (std::size_t i = 0; i < n; ++i) {
        const int64_t stored = (isSigned ? int64_t{static_cast<int16_t>(samples[i])} : int64_t{samples[i]}) + offset;
        std::uint8_t* out = rgb + 3 * i;
        if (palette.Holds(stored)) {
            const auto k = static_cast<std::size_t>(stored - palette.First);
            for (std::size_t c = 0; c < 3; ++c) out[c] = k < palette.Colours[c].size() ? palette.Colours[c][k] : 0;
        } else {
            for (std::size_t c = 0; c < 3; ++c) out[c] = tablesFull ? tables[c][grey[i]] : grey[i];
        }
    }
}

}  // namespace vex
