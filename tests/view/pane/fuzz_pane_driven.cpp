// Fuzz target: the fuzzer's bytes as a sequence of user operations on a pane showing the
// generated images (tests/view/pane/PaneDriver.h); a broken invariant aborts with its message.

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>

#include "platform/DebugOutput.h"
#include "platform/Notifier.h"
#include "tests/view/pane/PaneDriver.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const std::vector<std::string> paths = [] {
        vex::platform::SetDebugSink([](std::string_view) {});
        static vex::platform::TRecordingNotifier notes;
        vex::platform::SetNotifier(&notes);
        const std::string folder = "/tmp/vex_fuzz_pane_driven_" + std::to_string(::getpid()) + "/";
        std::filesystem::create_directories(folder);
        return vex::test::WriteGeneratedImages(folder);
    }();
    // The first step always loads an image: its operation byte's top bit chooses whether the pane
    // carries a series' window (a pane on its own) or not (as the view manager sets it up).
    const bool seriesWindow = size == 0 || (data[0] & 0x80) == 0;
    vex::test::TPaneDriver driver(
        paths,
        [](const std::string& what) {
            std::fprintf(stderr, "pane invariant broken: %s\n", what.c_str());
            std::abort();
        },
        seriesWindow, false);
    driver.Run(std::span<const uint8_t>(data, size));
    return 0;
}
