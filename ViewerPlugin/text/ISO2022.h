#pragma once
// Decoding of text that still carries ISO 2022 escape sequences and 7-bit JIS X 0208 byte pairs:
// the form of Japanese person names and descriptions under the ISO 2022 Japanese character sets.
// Every two-byte set (JIS X 0208 old and new, GB 2312, KS X 1001, JIS X 0212) is decoded with the
// JIS X 0208 mapping; G1 designations (ESC ")" ...) and SO/SI are ordinary characters.
//
// Standard library and text/Text only, like the rest of this library.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace vex {

// Designation states: the set currently invoked.
enum : uint8_t {
    kIso2022Ascii = 0,         // ESC ( B
    kIso2022JisRoman = 1,      // ESC ( J
    kIso2022Jis1978 = 2,       // ESC $ @
    kIso2022Jis1983 = 3,       // ESC $ B
    kIso2022Gb2312 = 4,        // ESC $ A
    kIso2022Ksx1001 = 5,       // ESC $ ( C
    kIso2022Jisx0212 = 6,      // ESC $ ( D
};

// Decodes `text`, one byte a character, and returns UTF-8. In the single-byte sets a byte is
// copied as its Windows-1252 character (the system's 8-bit text), so bytes below 0x80 come out
// unchanged; in the two-byte sets byte pairs go through MapJISCode. The state starts at ASCII.
std::string DecodeISO2022(std::string_view text);

// The same over characters (code points), for text that a code-page conversion made first (for
// example code page 932, whose half-width katakana are then kept): in the single-byte sets a
// character is copied whole, in the two-byte sets only the low byte of each character counts.
std::string DecodeISO2022(std::u32string_view text);

// True when an escape sequence of the table above starts at text[pos] (0-based); it then sets
// `state` and moves `pos` to the last character of the sequence. False leaves both unchanged, so
// an ESC in the last or second-to-last position, or followed by anything else, is ordinary text.
bool ParseEscapeSequence(std::u32string_view text, std::size_t& pos, uint8_t& state);

// One UTF-16 code unit for a JIS code (first byte high): 0x00..0x7E themselves, 0x80..0xFF code
// page 437, rows 1 to 7 and 16 to 84 of JIS X 0208; U+0000 for every code without a character.
char16_t MapJISCode(uint16_t code);

}  // namespace vex
