#pragma once
// Decoding of DICOM text values by their Specific Character Set (0008,0005): every defined term,
// the single-byte sets, the stand-alone multi-byte sets (UTF-8, GB18030, GBK) and the ISO 2022
// code extensions with their escape sequences (Japanese, Korean, simplified Chinese and the
// single-byte sets switched in by escapes). The tables come from glibc's iconv, the same
// everywhere this system runs; nothing depends on the C locale.

#include <string>
#include <string_view>

namespace vex {

// How a value separates its parts; at each separator the character sets active at the start of
// the value are in force again (an encoder must switch back before writing one).
enum class DicomTextKind {
    Text,        // ST, LT, UT: one value; only control characters (CR, LF, FF, TAB ...) reset
    MultiValue,  // SH, LO, UC and the like: "\" separates values
    PersonName,  // PN: "\" separates values, "=" component groups, "^" components
};

// The kind of text a value representation holds ("PN", "ST", "LT", "UT": their own kinds; any
// other VR: MultiValue).
DicomTextKind DicomTextKindOf(std::string_view vr);

// Decodes the stored bytes of a text value under `specificCharacterSet` (the whole (0008,0005)
// value, components separated by "\") and returns UTF-8. Bytes a set does not define become
// U+FFFD. Without a term, under "ISO_IR 6" and for terms this decoder does not know, bytes above
// 0x7F read as the system's 8-bit text (Windows-1252); that is also the reading of the C1 range
// under Latin-1. Escape sequences are followed for every term except the stand-alone multi-byte
// sets ("ISO_IR 192", "GB18030", "GBK"); an escape sequence that names no known set is kept as
// text.
std::string DecodeDicomText(std::string_view bytes, std::string_view specificCharacterSet,
                            DicomTextKind kind);

// The characters of `bytes` in one of iconv's encodings; false when iconv has no such encoding.
// A byte sequence the encoding does not define becomes U+FFFD and the decoding goes on at the
// next byte.
bool IconvDecode(std::string_view bytes, const char* encoding, std::u32string& out);

}  // namespace vex
