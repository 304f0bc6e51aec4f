/*
 * Gives the structured-report and PDF objects a dataset read from a file name and writes the PDF's
 * encapsulated bytes out. It turns serial date-times (days since 1899-12-30) into calendar fields
 * and DICOM DA and TM texts through DateTimeToFields and TwoDigits. It codes annotation texts
 * either as Windows-1252 or as a "{{codes}}" list of UTF-16 units, which DecodeWideText reads back
 * with the same separator.
 */
#include "ViewerPlugin/dicom/BaseObjects.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <filesystem>
#include <system_error>

#include "ViewerPlugin/core/Numbers.h"
#include "ViewerPlugin/core/Strings.h"
#include "ViewerPlugin/text/Text.h"
#include "ViewerPlugin/dicom/DatasetTree.h"
#include "platform/FileIo.h"

namespace vex {

// ---- objects ----------------------------------------------------------------------------------

TdcmSRObj::TdcmSRObj(const std::string& fileName) : Dataset(std::make_unique<TdcmHdrObj>(fileName)) {}
// Defined here rather than in the header, where TdcmHdrObj is only declared, because destroying
// the unique_ptr member needs the complete type.
TdcmSRObj::~TdcmSRObj() = default;

TdcmPDFObj::TdcmPDFObj(const std::string& fileName) : Dataset(std::make_unique<TdcmHdrObj>(fileName)) {}
TdcmPDFObj::~TdcmPDFObj() = default;

bool TdcmPDFObj::SaveToFile(const std::string& fileName) {
    // The whole value is written: a PDF reader ignores a zero pad after "%%EOF".
    const std::string bytes = Dataset ? Dataset->GetTagRawValue({0x0042, 0x0011}) : std::string();
    std::string error;
    if (!platform::ReplaceFileContents(fileName, bytes, 0644, false, &error))
        throw std::system_error(errno, std::generic_category(), error);
    // The error_code form of exists reports a failed check as false instead of throwing.
    std::error_code ec;
    return std::filesystem::exists(fileName, ec);
}

// ---- dates and times --------------------------------------------------------------------------

std::string TwoDigits(uint16_t n) {
    // Values of 100 and more keep only their first two digits: 123 gives "12".
    std::string s = std::to_string(n);
    if (n < 10) s = "0" + s;
    return s.substr(0, 2);
}

LocalDateTime DateTimeToFields(double dateTime) {
    // Days since 1899-12-30; the fraction is the time of day (its absolute value for negative dates).
    double dayPart = std::floor(dateTime);
    // A negative value with a fraction rounds its day toward zero: -1.25 gives day -1 (1899-12-29)
    // at 06:00, since the time is the fraction's absolute value.
    if (dateTime < 0 && dayPart != dateTime) dayPart = std::ceil(dateTime);
    int64_t days = static_cast<int64_t>(dayPart);
    double frac = std::fabs(dateTime - dayPart);
    int64_t ms = static_cast<int64_t>(std::llround(frac * 86400000.0));
    // A fraction just below one can round to a full day; the clamp keeps the result at
    // 23:59:59.999 rather than hour 24.
    if (ms >= 86400000) ms = 86399999;
    // Civil date from days since 1970-01-01 (1899-12-30 is day -25569).
    int64_t z = days - 25569 + 719468;
    const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const int64_t doe = z - era * 146097;
    const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const int64_t mp = (5 * doy + 2) / 153;
    LocalDateTime t;
    t.day = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
    // Years here start in March, so January and February (mp 10 and 11) belong to the next
    // calendar year, hence the +1 on the year.
    t.month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
    t.year = static_cast<int>(yoe + era * 400 + (t.month <= 2 ? 1 : 0));
    t.hour = static_cast<int>(ms / 3600000);
    t.minute = static_cast<int>(ms / 60000 % 60);
    t.second = static_cast<int>(ms / 1000 % 60);
    t.millisecond = static_cast<int>(ms % 1000);
    return t;
}

std::string DateToDA(const LocalDateTime& t) {
    return std::to_string(t.year) + TwoDigits(static_cast<uint16_t>(t.month)) + TwoDigits(static_cast<uint16_t>(t.day));
}
std::string DateToDA(double date) { return DateToDA(DateTimeToFields(date)); }

// Milliseconds are cut to hundredths, not rounded: 14:07:09.456 gives "140709.450000".
std::string TimeToTM(const LocalDateTime& t) {
    return TwoDigits(static_cast<uint16_t>(t.hour)) + TwoDigits(static_cast<uint16_t>(t.minute)) +
           TwoDigits(static_cast<uint16_t>(t.second)) + "." + TwoDigits(static_cast<uint16_t>(t.millisecond / 10)) + "0000";
}
std::string TimeToTM(double time) { return TimeToTM(DateTimeToFields(time)); }

// ---- annotation texts -------------------------------------------------------------------------

bool IsLatin1(std::string_view text) {
    for (char32_t c : Utf8ToUtf32(text))
        if (c > 0xFF) return false;
    return true;
}

std::string EncodeWideText(std::string_view text, char separator) {
    // The code form also carries Latin-1 text that holds "\" (the record separator) or starts
    // with "{{" (which would read back as codes), so such text survives the record unchanged.
    // Latin-1 controls U+0080..U+009F have no Windows-1252 byte either.
    const bool codes = !IsLatin1(text) || text.find('\\') != std::string_view::npos || text.substr(0, 2) == "{{" ||
                       Cp1252ToUtf8(Utf8ToCp1252(text)) != text;
    if (codes) {
        std::string out = "{{";
        // UTF-16 units are coded, so a character above U+FFFF takes two surrogate codes; every
        // code, the last included, is followed by the separator.
        for (char16_t unit : Utf8ToUtf16(text)) {
            out += std::to_string(static_cast<unsigned>(unit));
            out += separator;
        }
        out += "}}";
        return out;
    }
    return Utf8ToCp1252(ReplaceAll(text, ",", "^"));
}

std::string DecodeWideText(std::string_view text, char separator) {
    if (text.substr(0, 2) == "{{") {
        std::string rest(text.substr(2));
        // Only the first "}}" is removed; anything after it joins the last part and must also read
        // as a code, or the whole text falls back to Windows-1252.
        size_t close = rest.find("}}");
        if (close != std::string::npos) {
            rest.erase(close, 2);
            std::vector<std::string> parts;
            // SplitString adds no part after the final separator, so "65;66;" yields the codes 65
            // and 66.
            SplitString(parts, rest, separator);
            std::u16string units;
            bool ok = true;
            for (const std::string& part : parts) {
                int64_t code = 0;
                if (!TryStrToInt(part, code) || code < 0 || code > 65535) {
                    ok = false;
                    break;
                }
                units.push_back(static_cast<char16_t>(code));
            }
            if (ok) return Utf16ToUtf8(units);
        }
        // Text that merely starts with "{{" is ordinary text.
    }
    return Cp1252ToUtf8(text);
}

std::string CharCodeToWideString(uint16_t code) {
    return Utf16ToUtf8(std::u16string(1, static_cast<char16_t>(code)));
}

void SplitString(std::vector<std::string>& list, std::string_view text, char delimiter) {
    size_t from = 0;
    // A part is taken at each delimiter, and the tail only when the last character is no
    // delimiter: "a;;b" gives "a", "", "b".
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == delimiter) {
            list.emplace_back(text.substr(from, i - from));
            from = i + 1;
        } else if (i + 1 == text.size()) {
            list.emplace_back(text.substr(from));
        }
    }
}

void SplitWideString(std::vector<std::string>& list, std::string_view text, char32_t delimiter) {
    std::u32string chars = Utf8ToUtf32(text);
    size_t from = 0;
    // Comparing decoded code points lets a delimiter outside ASCII match without cutting a UTF-8
    // sequence.
    for (size_t i = 0; i < chars.size(); ++i) {
        if (chars[i] == delimiter) {
            list.push_back(Utf32ToUtf8(std::u32string_view(chars).substr(from, i - from)));
            from = i + 1;
        } else if (i + 1 == chars.size()) {
            list.push_back(Utf32ToUtf8(std::u32string_view(chars).substr(from)));
        }
    }
}

// ---- small tree operations --------------------------------------------------------------------

std::string TdcmHdrObj::GetValuePart(std::string_view value, int32_t index) {
    // The index counts from 1: part 2 of A\B\C is B; 0, negatives and indexes past the last part
    // give an empty text.
    if (index < 1) return {};
    std::vector<std::string> parts;
    SplitString(parts, value, '\\');
    return index <= static_cast<int32_t>(parts.size()) ? parts[static_cast<size_t>(index - 1)] : std::string();
}

std::string TdcmHdrObj::GetTagRawValue(const TTag_Record& tag) const {
    TdcmTag* t = FindTag(tag.Group, tag.Element);
    return t ? t->Value : std::string();
}

bool TdcmHdrObj::DeleteTag(const TTag_Record& tag) {
    return DeleteElement(tag.Group, tag.Element);
}

}  // namespace vex
