#pragma once
// The supplemental palette of a grey image (Red/Green/Blue Palette Color Lookup Tables beside a
// MONOCHROME photometric, as perfusion maps and fused pictures carry them): stored values inside
// the palette's range are shown in its colours as they are; every other value takes the grey
// pipeline (rescale, window, the pane's colour scheme).

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace vex {

struct TSupplementalPalette {
    int32_t First = 0;  // the first stored value mapped
    int32_t Count = 0;  // entries; 0: no palette
    std::array<std::vector<std::uint8_t>, 3> Colours;  // red, green, blue: Count entries each

    bool Active() const { return Count > 0; }
    bool Holds(int64_t stored) const { return stored >= First && stored - First < Count; }
    void Clear() { *this = TSupplementalPalette{}; }
};

// One picture of `n` pixels as RGB: pixel i shows the palette's colour of its stored value
// (samples[i], sign-extended when `isSigned`, plus `offset` for samples held shifted) when the
// palette holds that value, else the colour tables' colour of its grey display value grey[i].
void ColourSupplemental(const std::uint16_t* samples, bool isSigned, int64_t offset, const std::uint8_t* grey,
                        std::size_t n, const TSupplementalPalette& palette,
                        const std::array<std::vector<std::uint8_t>, 3>& tables, std::uint8_t* rgb);

}  // namespace vex
