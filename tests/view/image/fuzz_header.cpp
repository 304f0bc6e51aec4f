// Fuzz target: the header reader over arbitrary bytes must stay inside them, never hang and
// never crash, whatever lengths, byte orders, items and legacy signatures the bytes claim.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "ViewerPlugin/view/image/HeaderReader.h"
#include "platform/DebugOutput.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // The reader logs what a desktop viewer showed in message boxes; keep the output quiet.
    static const bool quiet = [] {
        vex::platform::SetDebugSink([](std::string_view) {});
        return true;
    }();
    (void)quiet;
    vex::DICOMdata info;
    vex::HeaderReadStats stats;
    vex::ReadImageHeaderFromMemory(std::span<const uint8_t>(data, size), info, &stats);
    return 0;
}
