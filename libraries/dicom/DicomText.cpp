/*
 * Converts DICOM value bytes to UTF-8 and back by the Specific Character Set they are stored
 * under. DecodeValue passes pure ASCII through and hands everything else to DCMTK's
 * DcmSpecificCharacterSet. Only for the JIS terms, and only when DCMTK fails, does it fall back to
 * the text library's ISO 2022 decoder, then remaps half-width katakana. EncodeValue goes the other
 * way through iconv, using only the first term of a multi-valued set. Both functions keep no state
 * between calls.
 */
#include "libraries/dicom/DicomText.h"

#include <cerrno>
#include <iconv.h>

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dcspchrs.h>

#include "ViewerPlugin/text/Text.h"
#include "ViewerPlugin/text/ISO2022.h"

namespace vex::dicomlib {
namespace {

using vex::AppendUtf8;

std::string_view TrimSpaces(std::string_view s) {
    while (!s.empty() && s.front() == ' ') s.remove_prefix(1);
    while (!s.empty() && s.back() == ' ') s.remove_suffix(1);
    return s;
}

// Splits the charset at each backslash and compares every space-trimmed piece with wanted. The
// loop runs while start <= size so that the piece after the last backslash is tested too: "ISO
// 2022 IR 6\ISO 2022 IR 87" yields "ISO 2022 IR 6", then "ISO 2022 IR 87".
bool HasTerm(std::string_view charset, std::string_view wanted) {
    std::size_t start = 0;
    while (start <= charset.size()) {
        std::size_t end = charset.find('\\', start);
        if (end == std::string_view::npos) end = charset.size();
        if (TrimSpaces(charset.substr(start, end - start)) == wanted) return true;
        start = end + 1;
    }
    return false;
}

// The terms whose sets glibc's iconv (and so DCMTK here) cannot decode.
bool HasJisTerm(std::string_view charset) {
    return HasTerm(charset, "ISO 2022 IR 13") || HasTerm(charset, "ISO 2022 IR 87") ||
           HasTerm(charset, "ISO 2022 IR 159");
}

// With JIS X 0201 in G1, the bytes 0xA1..0xDF are half-width katakana; the ISO 2022 decoder
// gives them as U+00A1..U+00DF (its single-byte characters), which this moves to U+FF61..U+FF9F.
std::string HalfWidthKatakana(const std::string& utf8) {
    std::string out;
    out.reserve(utf8.size() + utf8.size() / 2);
    for (std::size_t i = 0; i < utf8.size(); ++i) {
        const unsigned char b = static_cast<unsigned char>(utf8[i]);
        // Only lead bytes 0xC2 and 0xC3 begin the two-byte UTF-8 forms of U+0080..U+00FF, so only
        // they can carry U+00A1..U+00DF. For example, C2 B1 gives c = (0x02 << 6) | 0x31 = 0xB1,
        // which is written as U+FF61 + 0x10 = U+FF71.
        if ((b == 0xC2 || b == 0xC3) && i + 1 < utf8.size()) {
            const char32_t c = (char32_t(b & 0x1F) << 6) | (static_cast<unsigned char>(utf8[i + 1]) & 0x3F);
            if (c >= 0xA1 && c <= 0xDF) {
                AppendUtf8(out, 0xFF61 + (c - 0xA1));
                ++i;
                continue;
            }
        }
        out.push_back(static_cast<char>(b));
    }
    return out;
}

// The iconv name of a single-valued term, for encoding; empty when the term is unknown.
std::string IconvName(std::string_view term) {
    struct Entry {
        const char* term;
        const char* name;
    };
    // Terms are matched exactly against the trimmed first term. A term missing here yields an
    // empty name, and EncodeValue then returns false.
    static constexpr Entry kTerms[] = {
        {"", "ASCII"},           {"ISO_IR 6", "ASCII"},       {"ISO 2022 IR 6", "ASCII"},
        {"ISO_IR 100", "ISO-8859-1"},  {"ISO 2022 IR 100", "ISO-8859-1"},
        {"ISO_IR 101", "ISO-8859-2"},  {"ISO 2022 IR 101", "ISO-8859-2"},
        {"ISO_IR 109", "ISO-8859-3"},  {"ISO 2022 IR 109", "ISO-8859-3"},
        {"ISO_IR 110", "ISO-8859-4"},  {"ISO 2022 IR 110", "ISO-8859-4"},
        {"ISO_IR 144", "ISO-8859-5"},  {"ISO 2022 IR 144", "ISO-8859-5"},
        {"ISO_IR 127", "ISO-8859-6"},  {"ISO 2022 IR 127", "ISO-8859-6"},
        {"ISO_IR 126", "ISO-8859-7"},  {"ISO 2022 IR 126", "ISO-8859-7"},
        {"ISO_IR 138", "ISO-8859-8"},  {"ISO 2022 IR 138", "ISO-8859-8"},
        {"ISO_IR 148", "ISO-8859-9"},  {"ISO 2022 IR 148", "ISO-8859-9"},
        {"ISO_IR 203", "ISO-8859-15"}, {"ISO 2022 IR 203", "ISO-8859-15"},
        {"ISO_IR 166", "TIS-620"},     {"ISO 2022 IR 166", "TIS-620"},
        {"ISO_IR 13", "JIS_X0201"},
        {"ISO_IR 192", "UTF-8"},       {"GB18030", "GB18030"},      {"GBK", "GBK"},
    };
    for (const Entry& e : kTerms) {
        if (term == e.term) return e.name;
    }
    return {};
}

bool IsAscii(std::string_view s) {
    for (unsigned char c : s) {
        if (c >= 0x80) return false;
    }
    return true;
}

}  // namespace

bool DecodeValue(std::string_view bytes, std::string_view charset, std::string_view delimiters,
                 std::string& utf8, std::string& error) {
    // Plain ASCII reads the same under every term this system meets.
    if (IsAscii(bytes) && bytes.find('\x1B') == std::string_view::npos) {
        utf8.assign(bytes);
        return true;
    }
    // The whole term list is handed to DCMTK. A failed selection or conversion leaves cond bad and
    // falls through to the JIS fallback.
    DcmSpecificCharacterSet converter;
    OFCondition cond = converter.selectCharacterSet(OFString(charset.data(), charset.size()));
    if (cond.good()) {
        OFString out;
        cond = converter.convertString(bytes.data(), bytes.size(), out,
                                       OFString(delimiters.data(), delimiters.size()));
        if (cond.good()) {
            utf8.assign(out.c_str(), out.length());
            return true;
        }
    }
    // Reached only when DCMTK failed. For JIS terms the text library's decoder is used instead,
    // and its result is accepted without a further check.
    if (HasJisTerm(charset)) {
        utf8 = DecodeISO2022(bytes);
        // The bytes 0xA1..0xDF are half-width katakana only with IR 13 in the list. Under IR 87 or
        // IR 159 alone, the remap is skipped.
        if (HasTerm(charset, "ISO 2022 IR 13")) utf8 = HalfWidthKatakana(utf8);
        return true;
    }
    error = std::string("Cannot decode the value with the character set \"") + std::string(charset) +
            "\": " + cond.text();
    return false;
}

bool EncodeValue(std::string_view utf8, std::string_view charset, std::string& encoded) {
    if (IsAscii(utf8)) {
        encoded.assign(utf8);
        return true;
    }
    // With code extensions the first value is the set in effect without escape sequences.
    std::string_view first = charset.substr(0, charset.find('\\'));
    const std::string name = IconvName(TrimSpaces(first));
    if (name.empty() || name == "ASCII") return false;
    if (name == "UTF-8") {
        encoded.assign(utf8);
        return true;
    }
    iconv_t cd = ::iconv_open(name.c_str(), "UTF-8");
    if (cd == reinterpret_cast<iconv_t>(-1)) return false;
    std::string in(utf8);
    // The buffer has room for four output bytes per input byte plus 16 for shift sequences. If
    // that runs out, iconv stops with input left, and the call fails.
    encoded.assign(in.size() * 4 + 16, '\0');
    char* inPtr = in.data();
    std::size_t inLeft = in.size();
    char* outPtr = encoded.data();
    std::size_t outLeft = encoded.size();
    const std::size_t rc = ::iconv(cd, &inPtr, &inLeft, &outPtr, &outLeft);
    // iconv's result counts characters converted irreversibly. A non-zero count therefore fails
    // just as leftover input does.
    bool ok = rc == 0 && inLeft == 0;
    if (ok) {
        // Flush any shift state.
        ok = ::iconv(cd, nullptr, nullptr, &outPtr, &outLeft) != static_cast<std::size_t>(-1);
    }
    ::iconv_close(cd);
    if (!ok) return false;
    encoded.resize(encoded.size() - outLeft);
    return true;
}

}  // namespace vex::dicomlib
