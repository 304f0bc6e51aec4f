#pragma once
// Conversion between the 8-bit values stored in a dataset and display text (UTF-8), driven by the
// dataset's Specific Character Set (0008,0005). Nothing here depends on the C locale.

#include <cstdint>
#include <string>
#include <string_view>

namespace vex {

// "No code page identified": text is read as the system's 8-bit text (Windows-1252).
inline constexpr uint16_t kDefaultCodePage = 9999;

// The code page of a Specific Character Set value: 28591..28599 for ISO 8859-1..9, 932 for the
// ISO 2022 Japanese terms, 9999 for everything else. Blanks around the value and a leading "\"
// (an empty first component) are ignored; every term found counts and the last one in the order
// ISO_IR 6/100, 101, 109, 110, 144, 127, 126, 138, 148, IR 13, 87, 159, 149 wins. "ISO_IR 100" as
// the first component gives 9999: the default 8-bit text is already Latin-1 there.
uint16_t CharsetToCodePage(std::string_view charset);

// Decodes 8-bit text with a code page (9999: Windows-1252, every byte; otherwise the bytes up to
// the first zero byte, empty when the code page cannot be converted), then resolves ISO 2022
// escape sequences and JIS X 0208 byte pairs (DecodeISO2022). Returns UTF-8.
std::string CodePageToWideString(std::string_view text, uint16_t codePage);

// Decodes a stored value for display (the bytes up to the first zero byte) by every defined term
// of the Specific Character Set, escape sequences included, in this system's own code: names show
// right whether or not the outside DICOM library is loaded. `vr` says where the character sets
// switch back to those in force at the start: "PN" at "\", "=" and "^", "ST", "LT" and "UT" only
// at control characters, every other VR at "\". Returns UTF-8.
std::string StringToWideString(std::string_view text, std::string_view charset, std::string_view vr = "LO");

// Encodes UTF-8 text for storing under `charset` ("ISO_IR 100" when empty) through the outside
// DICOM library; when the bytes differ from the plain 8-bit text, `charset` becomes the character
// set the library settled on. Errors of the library (also a missing library) reach the caller.
void WideStringToString(std::string_view text, std::string& charset, std::string& encoded);

}  // namespace vex
