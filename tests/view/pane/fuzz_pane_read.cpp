// Fuzz target: the pane's reading of a file (DCMfilename) over arbitrary bytes: the record, the
// VOI table, the palette, an encapsulated document and the error state must come out of any file
// without a crash or a read outside a buffer. The outside library is not loaded, so compressed
// data stays with the pane's own decoders.

#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "ViewerPlugin/view/pane/TdView.h"
#include "platform/DebugOutput.h"

namespace {

// One private folder for the run: the input file and the day cache the pane writes into.
const std::string& WorkFolder() {
    static const std::string folder = [] {
        char pattern[] = "/tmp/vex_fuzz_pane_XXXXXX";
        const char* made = ::mkdtemp(pattern);
        if (made == nullptr) std::abort();
        return std::string(made);
    }();
    return folder;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const bool quiet = [] {
        vex::platform::SetDebugSink([](std::string_view) {});
        return true;
    }();
    (void)quiet;
    const std::string file = WorkFolder() + "/input.dcm";
    if (FILE* f = std::fopen(file.c_str(), "wb")) {
        if (size > 0) std::fwrite(data, 1, size, f);
        std::fclose(f);
    } else {
        return 0;
    }
    vex::TdView pane;
    pane.SetPaneBounds(0, 0, 64, 64);
    pane.SetDayCacheFolder(WorkFolder());
    pane.SetDCMfilename(file);
    pane.SetDCMfilename(file + "#FRM2");
    pane.SetDCMfilename(std::string());
    return 0;
}
