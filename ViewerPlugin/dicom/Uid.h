#pragma once
// New DICOM unique identifiers under a root.

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace vex {

// Root + "." + kind, then the decimal codes of the first eight characters of `seed` (its 8-bit
// characters, Windows-1252), then a random number 1..9998 that differs from the five drawn before
// it, then year, month, day, hour, minute, second and millisecond of the local time (Now()), all
// as plain decimals without separators. Example: root 1.2.3, kind 3, seed "AB", draw 42 at
// 2009-03-05 07:08:09.045 give "1.2.3.365664220093578945".
//
// At most 64 characters: when the whole would be longer, the seed digits are shortened first, so
// the random and time digits that make the UID unique survive. Only when root and kind leave no
// room for them is the text cut at 64 characters (never ending in "."). Thread-safe.
std::string GenerateUID(std::string_view root, int32_t kind, std::string_view seed);

// The source of the raw draws (each in 0..9998); an empty function restores the process's random
// generator (seeded once from std::random_device). Returns the previous source. For tests.
using UidDrawFunction = std::function<int32_t()>;
UidDrawFunction SetUidDraw(UidDrawFunction draw);

// True for a DICOM UID: 1 to 64 characters, digits and dots only, no empty component. A UID that
// names a file or goes into a URL is checked with it first.
bool IsDicomUID(std::string_view uid);

}  // namespace vex
