#pragma once
// The pane's colour tables: red, green and blue, each indexed by the display value that
// windowing produces (entries 0..255 for a colour scheme; a file's palette may use up to 65536).
// A colour scheme number chooses the table; a negative number runs it backwards.

#include <array>
#include <cstdint>
#include <span>

namespace vex {

inline constexpr int kColorTableEntries = 65536;

struct TColorTables {
    std::array<std::uint8_t, kColorTableEntries> Red{};
    std::array<std::uint8_t, kColorTableEntries> Green{};
    std::array<std::uint8_t, kColorTableEntries> Blue{};
};

// Sets the colour of `index` for scheme |scheme| (2 .. 13); the table schemes leave the three bytes
// unchanged for an index outside 0..255, and so does a number without a scheme.
void LutScheme(int scheme, int index, std::uint8_t& red, std::uint8_t& green, std::uint8_t& blue);

// Fills entries 0..255 for the scheme number: 1 grey, 2..13 the colour schemes (12 is 6); a
// negative number reverses the table. A number without a scheme (0, above 13) writes nothing and
// returns false, so the tables keep what they held.
bool BuildSchemeTables(int scheme, TColorTables& tables);
// The same into three tables of at least 256 entries each (false, nothing written, when shorter).
bool BuildSchemeTables(int scheme, std::span<std::uint8_t> red, std::span<std::uint8_t> green,
                       std::span<std::uint8_t> blue);

}  // namespace vex
