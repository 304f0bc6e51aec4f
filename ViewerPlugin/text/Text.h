#pragma once
// Conversions between UTF-8 (the system's std::string), UTF-16 (library boundaries only) and
// Windows-1252 (what the system calls 8-bit text in the system code page; fixed, never the
// machine's locale). Standard library only: every layer links this, the outside DICOM library too.

#include <string>
#include <string_view>

namespace vex {

// Every byte maps to one character; the five bytes that Windows-1252 leaves undefined
// (0x81, 0x8D, 0x8F, 0x90, 0x9D) map to the control characters of the same value.
std::string Cp1252ToUtf8(std::string_view bytes);
// Well-formed UTF-8: no stray continuation byte, no truncated, overlong or surrogate sequence,
// nothing above U+10FFFF.
bool IsValidUtf8(std::string_view bytes);
// The character of one Windows-1252 byte, by the same rule.
char32_t Cp1252Char(unsigned char byte);
// Characters that Windows-1252 cannot hold become `replacement`.
std::string Utf8ToCp1252(std::string_view utf8, char replacement = '?');
// Bytes 0..255 as the characters U+0000..U+00FF.
std::string Latin1ToUtf8(std::string_view bytes);

// Invalid UTF-8 (bad sequences, overlong forms, surrogates) decodes as U+FFFD.
std::u16string Utf8ToUtf16(std::string_view utf8);
// Unpaired surrogates encode as U+FFFD.
std::string Utf16ToUtf8(std::u16string_view utf16);

std::u32string Utf8ToUtf32(std::string_view utf8);
std::string Utf32ToUtf8(std::u32string_view utf32);
void AppendUtf8(std::string& out, char32_t cp);

}  // namespace vex
