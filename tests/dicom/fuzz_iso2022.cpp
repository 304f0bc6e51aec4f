// Stored text values are outside input: the decoders must take any bytes.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "ViewerPlugin/dicom/Charset.h"
#include "ViewerPlugin/text/CharacterSets.h"
#include "ViewerPlugin/text/ISO2022.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    (void)vex::DecodeISO2022(text);
    (void)vex::CharsetToCodePage(text);
    for (uint16_t codePage : {uint16_t(932), uint16_t(28595), uint16_t(9999)})
        (void)vex::CodePageToWideString(text, codePage);
    // The first byte picks the character set and the kind of value, the rest is the value.
    if (size > 0) {
        static constexpr const char* kCharsets[] = {
            "", "ISO_IR 100", "ISO_IR 166", "ISO_IR 13", "ISO_IR 192", "GB18030", "GBK",
            "ISO 2022 IR 6\\ISO 2022 IR 126\\ISO 2022 IR 13", "\\ISO 2022 IR 87\\ISO 2022 IR 159",
            "ISO 2022 IR 13\\ISO 2022 IR 87", "ISO 2022 IR 149", "\\ISO 2022 IR 58"};
        const char* charset = kCharsets[data[0] % (sizeof(kCharsets) / sizeof(kCharsets[0]))];
        const auto kind = static_cast<vex::DicomTextKind>((data[0] >> 4) % 3);
        (void)vex::DecodeDicomText(text.substr(1), charset, kind);
    }
    return 0;
}
