// Fuzz target: a fuzzed file read by the header reader from disk, then every decoder the record
// selects run on that file with buffers of the size the record gives, as the pane runs them.

#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "ViewerPlugin/view/image/HeaderReader.h"
#include "ViewerPlugin/view/image/PixelDecoders.h"
#include "platform/DebugOutput.h"

namespace {

// The pane's own reading marks JPEG frames by the transfer syntax; the header reader leaves that
// to it.
void MarkJpeg(vex::DICOMdata& info) {
    const std::string_view ts = info.TransferSyntaxUID;
    constexpr std::string_view kJpeg = "1.2.840.10008.1.2.4.";
    if (ts.substr(0, kJpeg.size()) != kJpeg) return;
    const std::string_view rest = ts.substr(kJpeg.size());
    if (rest.substr(0, 2) == "57" || rest.substr(0, 2) == "70") info.JPEGLossless = true;
    else if (rest.substr(0, 2) == "50" || rest.substr(0, 2) == "51") info.JPEGLossy = true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const bool quiet = [] {
        vex::platform::SetDebugSink([](std::string_view) {});
        return true;
    }();
    (void)quiet;
    static const std::string path = "/tmp/vex_fuzz_frame_" + std::to_string(getpid());
    if (std::FILE* f = std::fopen(path.c_str(), "wb")) {
        if (size) std::fwrite(data, 1, size, f);
        std::fclose(f);
    } else {
        return 0;
    }
    std::string name = path;
    vex::DICOMdata info;
    vex::ReadImageHeader(name, info);
    MarkJpeg(info);
    // Buffers as large as the record says, up to what a fuzzing run can hold.
    const int64_t pixels = int64_t{std::max(info.Rows, 0)} * std::max(info.Columns, 0);
    const int64_t samplesPerPixel = std::clamp(info.SamplesPerPixel, 1, 4);
    if (pixels > 0 && pixels * samplesPerPixel <= (int64_t{1} << 22)) {
        std::vector<uint8_t> grey(static_cast<size_t>(pixels));
        std::vector<uint8_t> rgb(static_cast<size_t>(3 * pixels));
        std::vector<uint16_t> samples(static_cast<size_t>(pixels * samplesPerPixel));
        try {
            vex::TImageFile file(path);
            const vex::TFrameTable table = vex::BuildFrameTable(file, info);
            for (int f = 1; f <= std::min(info.Frames, 3); ++f)
                (void)vex::DecodeFrame(info, file, table, f, {grey, rgb, samples});
        } catch (const vex::EInOutError&) {
        }
    }
    std::remove(path.c_str());
    return 0;
}
