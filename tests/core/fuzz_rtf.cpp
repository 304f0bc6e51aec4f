// Stored report sections come from the report service: the reader must take any bytes, and what
// it reads must survive being written and read again.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "ViewerPlugin/core/Rtf.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    std::string error;
    const vex::TRtfDocument doc = vex::ReadRtf(text, &error);
    (void)doc.PlainText();
    const vex::TRtfDocument again = vex::ReadRtf(vex::WriteRtf(doc));
    if (again.PlainText() != doc.PlainText()) std::abort();
    return 0;
}
