#include "ViewerPlugin/dicom/Charset.h"

#include <stdexcept>
#include <string>

#include "ViewerPlugin/core/Strings.h"
#include "ViewerPlugin/text/Text.h"
#include "ViewerPlugin/dicom/DicomHolder.h"
#include "ViewerPlugin/text/CharacterSets.h"
#include "ViewerPlugin/text/ISO2022.h"

namespace vex {
namespace {

// True when `term` occurs in `t` at or after `from` and is not followed by a further digit (so
// "ISO 2022 IR 13" does not match inside "ISO 2022 IR 138").
bool ContainsTerm(std::string_view t, std::string_view term, std::size_t from = 0)
{
    for (std::size_t at = t.find(term, from); at != std::string_view::npos; at = t.find(term, at + 1)) {
        const std::size_t end = at + term.size();
        if (end >= t.size() || t[end] < '0' || t[end] > '9')
            return true;
    }
    return false;
}

// The iconv name of a Windows code page.
std::string IconvName(uint16_t codePage)
{
    if (codePage >= 28591 && codePage <= 28599)
        return "ISO-8859-" + std::to_string(codePage - 28590);
    if (codePage == 65001)
        return "UTF-8";
    return "CP" + std::to_string(codePage);
}

// Characters of `bytes` in a code page; false when the platform has no such code page. A byte
// sequence the code page does not define becomes U+FFFD.
bool ConvertCodePage(std::string_view bytes, uint16_t codePage, std::u32string& out)
{
    return IconvDecode(bytes, IconvName(codePage).c_str(), out);
}

// Step one of the decoding: the code-page conversion alone, as UTF-32.
std::u32string CodePageChars(std::string_view text, uint16_t codePage)
{
    if (text.empty())
        return {};
    if (codePage == kDefaultCodePage)
        return Utf8ToUtf32(Cp1252ToUtf8(text));
    const std::size_t zero = text.find('\0');
    if (zero != std::string_view::npos)
        text = text.substr(0, zero);
    std::u32string chars;
    if (!ConvertCodePage(text, codePage, chars))
        return {};
    return chars;
}

}  // namespace

uint16_t CharsetToCodePage(std::string_view charset)
{
    uint16_t result = kDefaultCodePage;
    if (charset.size() < 2)
        return result;
    std::string_view t = TrimView(charset);
    if (charset.front() == '\\')
        t.remove_prefix(1);  // an empty first component

    struct Rule {
        std::string_view term;
        uint16_t codePage;
    };
    static constexpr Rule kRules[] = {
        {"ISO_IR 101", 28592},      {"ISO_IR 109", 28593},      {"ISO_IR 110", 28594},
        {"ISO_IR 144", 28595},      {"ISO_IR 127", 28596},      {"ISO_IR 126", 28597},
        {"ISO_IR 138", 28598},      {"ISO 2022 IR 138", 28598}, {"ISO_IR 148", 28599},
        {"ISO 2022 IR 13", 932},    {"ISO 2022 IR 87", 932},    {"ISO 2022 IR 159", 932},
        {"ISO 2022 IR 149", kDefaultCodePage},
    };
    if (t.find("ISO_IR 6") != std::string_view::npos || t.find("ISO_IR 100", 9) != std::string_view::npos)
        result = 28591;
    for (const Rule& rule : kRules) {
        if (ContainsTerm(t, rule.term))
            result = rule.codePage;
    }
    return result;
}

std::string CodePageToWideString(std::string_view text, uint16_t codePage)
{
    if (codePage == kDefaultCodePage)
        return DecodeISO2022(text);
    return DecodeISO2022(std::u32string_view(CodePageChars(text, codePage)));
}

namespace {

// A scratch dataset object of the outside library, released on every path.
class ScratchDataset {
public:
    ScratchDataset()
        : dataset_(TDICOM::GetInstance("", "dicom.dll").CreateDataset())
    {
        if (dataset_ == nullptr)
            throw std::runtime_error("The DICOM library \"dicom.dll\" gave no dataset object");
    }
    ~ScratchDataset() { dataset_->Release(); }
    ScratchDataset(const ScratchDataset&) = delete;
    ScratchDataset& operator=(const ScratchDataset&) = delete;
    dicomlib::TDicomDataset* operator->() const { return dataset_; }

private:
    dicomlib::TDicomDataset* dataset_;
};

constexpr int32_t kCharsetGroup = 0x0008, kCharsetElement = 0x0005;
constexpr int32_t kScratchGroup = 0x0008, kScratchElement = 0x1030;  // Study Description

}  // namespace

std::string StringToWideString(std::string_view text, std::string_view charset, std::string_view vr)
{
    const std::size_t zero = text.find('\0');
    if (zero != std::string_view::npos)
        text = text.substr(0, zero);
    return DecodeDicomText(text, charset, DicomTextKindOf(vr));
}

void WideStringToString(std::string_view text, std::string& charset, std::string& encoded)
{
    if (charset.empty())
        charset = "ISO_IR 100";
    const std::string plain = Utf8ToCp1252(text);
    ScratchDataset dataset;
    dataset->SetCharacterSet(charset.c_str());
    dataset->SetWideString(kScratchGroup, kScratchElement, Utf8ToUtf16(text).c_str(), 1);
    const char* value = nullptr;
    dataset->GetString(kScratchGroup, kScratchElement, &value, 0);
    encoded = value != nullptr ? value : "";
    if (encoded != plain) {
        const char* settled = nullptr;
        dataset->GetString(kCharsetGroup, kCharsetElement, &settled, 0);
        charset = settled != nullptr ? settled : "";
    }
}

}  // namespace vex
