// Writing text values in the character set they need, and copying patient and study attributes.
#include "ViewerPlugin/text/Text.h"
#include "ViewerPlugin/dicom/Charset.h"
#include "ViewerPlugin/dicom/DatasetTree.h"

namespace vex {

// Text that fits Latin-1 starts with an empty charset, which WideStringToString treats as "ISO_IR
// 100"; other text asks for "ISO_IR 192". The node's own (0008,0005) is written only when the
// charset is still "ISO_IR 192" after encoding.
bool TdcmHdrObj::SetTagWideValue(const TTag_Record& tag, const std::string& value, const std::string& vr,
                                 const std::string& name, const std::string& vm) {
    std::string charset = IsLatin1(value) ? "" : "ISO_IR 192";
    std::string encoded;
    WideStringToString(value, charset, encoded);
    const bool result = SetTagValue(tag, encoded, vr, name, vm);
    if (charset == "ISO_IR 192") SetTagValue({0x0008, 0x0005}, "ISO_IR 192", "", "", "");
    return result;
}

// Each listed attribute, the character set (0008,0005) included, is re-encoded through
// SetTagWideValue, and one absent in the source is written with an empty value. Slope and
// intercept are copied only as a pair. Rescale Type then takes the source's type when the pair was
// copied and a type exists, and "US" otherwise.
void TdcmHdrObj::CopyPatientStudyAttributes(const TdcmHdrObj& source) {
    static const TTag_Record kCopied[] = {{0x0008, 0x0005}, {0x0020, 0x000D}, {0x0020, 0x0010}, {0x0008, 0x1030},
                                          {0x0010, 0x0010}, {0x0010, 0x0020}, {0x0010, 0x0030}, {0x0010, 0x0040},
                                          {0x0008, 0x0050}, {0x0008, 0x0020}, {0x0008, 0x0030}, {0x0008, 0x0090}};
    for (const TTag_Record& tag : kCopied) SetTagWideValue(tag, source.GetTagValue(tag), "", "", "");
    const TTag_Record slope{0x0028, 0x1053}, intercept{0x0028, 0x1052}, type{0x0028, 0x1054};
    const std::string s = source.GetTagValue(slope), i = source.GetTagValue(intercept);
    bool copied = false;
    if (!s.empty() && !i.empty()) {
        SetTagWideValue(slope, s, "", "", "");
        SetTagWideValue(intercept, i, "", "", "");
        copied = true;
    }
    const std::string sourceType = source.GetTagValue(type);
    SetTagValue(type, copied && !sourceType.empty() ? Utf8ToCp1252(sourceType) : std::string("US"), "", "", "");
}

}  // namespace vex
