// Fuzz target: arbitrary bytes read as "OverlayMapping.script" and parsed into definitions. The
// parse must end, keep its bound, and give every label a template that starts as "[EMPTY]".

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "ViewerPlugin/transfer/OverlayScript.h"
#include "platform/DebugOutput.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const bool quiet = [] {
        vex::platform::SetDebugSink([](std::string_view) {});
        return true;
    }();
    (void)quiet;
    const auto lines = vex::OverlayScriptLines(std::string_view(reinterpret_cast<const char*>(data), size));
    vex::TdcmOverlayArray out;
    if (!vex::ParseOverlayScript(lines, out)) return 0;
    if (out.empty() || out.size() > vex::kMaxOverlayDefinitions) std::abort();
    for (const auto& d : out)
        for (size_t i = 1; i < d.Text.size(); ++i)
            if (d.Text[i].rfind("[EMPTY]", 0) != 0) std::abort();
    for (const auto& line : lines) (void)vex::GetScriptValue(line);
    return 0;
}
