// Stored text values are outside input: the decoders must take any bytes.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "ViewerPlugin/dicom/Charset.h"
#include "ViewerPlugin/text/ISO2022.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    (void)vex::DecodeISO2022(text);
    (void)vex::CharsetToCodePage(text);
    for (uint16_t codePage : {uint16_t(932), uint16_t(28595), uint16_t(9999)})
        (void)vex::CodePageToWideString(text, codePage);
    return 0;
}
