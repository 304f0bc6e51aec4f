// Fuzz target: a file's bytes read as the pane reads them (its dataset with the pixel data, the
// header reader's record, the frame table of encapsulated data) and drawn by DisplayImage at two
// zooms, turned and filtered, then in a frame grid: whatever sizes, depths, offsets and overlays
// the bytes claim, every access stays inside its buffer and a bad frame is logged and not drawn.

#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

#include "ViewerPlugin/dicom/DatasetTree.h"
#include "ViewerPlugin/view/image/HeaderReader.h"
#include "ViewerPlugin/view/image/PixelDecoders.h"
#include "ViewerPlugin/view/pane/TdView.h"
#include "platform/DebugOutput.h"
#include "platform/Notifier.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const std::string path = [] {
        vex::platform::SetDebugSink([](std::string_view) {});
        static vex::platform::TRecordingNotifier notes;
        vex::platform::SetNotifier(&notes);
        return "/tmp/vex_fuzz_display_" + std::to_string(::getpid()) + ".dcm";
    }();
    if (FILE* f = std::fopen(path.c_str(), "wb")) {
        if (size) std::fwrite(data, 1, size, f);
        std::fclose(f);
    } else {
        return 0;
    }
    vex::TdView pane;
    pane.SetPaneBounds(0, 0, 300, 300);
    std::string name = path;
    vex::DICOMdata info;
    vex::ReadImageHeader(name, info);
    // Each input is drawn seven times, at 150 % and turned by 30 degrees among them, then as a
    // grid of up to four frames, all under the sanitizers. A turned picture fills the square of
    // its longer side, so the work per input is bounded by that square: more than half a million
    // samples in it (or more than two million in all frames) could outlast the fuzzer's per-input
    // time limit. What larger images do is left to the tests of the size limits, of the banded
    // zoom and of the frame grids, which draw large frames natively.
    constexpr int64_t kMaxSquareSamples = int64_t{1} << 19;
    constexpr int64_t kMaxSamples = int64_t{1} << 21;
    const int64_t side = std::max<int64_t>(info.Columns, info.Rows);
    const int64_t samples = std::max(1, info.SamplesPerPixel);
    if (side * side * samples > kMaxSquareSamples || info.Frames > 64 ||
        int64_t{info.Columns} * info.Rows * samples * std::max(1, info.Frames) > kMaxSamples)
        return 0;
    pane.FDicomInfo = info;
    pane.FHdrObj->LoadPixelData = true;
    try {
        pane.FHdrObj->SetFilename(path);
    } catch (...) {
        return 0;
    }
    pane.FDCMfilename = path;
    pane.FImageLoaded = true;
    pane.PrepareRescale();
    if (info.JPEGLossless || info.JPEGLossy || info.RLECompressed) {
        try {
            vex::TImageFile file(path);
            pane.LoadFrameTable(vex::BuildFrameTable(file, info));
        } catch (...) {
        }
    }
    // Overlay plane 0 as the loading stores it.
    if (pane.FDicomInfo.LastOverlay >= 0) {
        pane.FDicomInfo.OverlayOriginX[0] = static_cast<int32_t>(size % 7);
        pane.FDicomInfo.OverlayOriginY[0] = static_cast<int32_t>(size % 5);
    }
    pane.DisplayImage(true, false, 1, 0, 0);
    pane.FDCMzoomPct = 150;
    pane.FDCMbestFitZoom = false;
    pane.RedrawImage();
    pane.FRotationAngle = 30;
    pane.DisplayImage(true, false, 2, 0, 0);
    pane.DCMSharpenImage(1, false);
    // A frame grid from the last frame on: the grid's size never outgrows the samples drawn.
    pane.FRotationAngle = 0;
    pane.FCurrentFrame = std::max(1, info.Frames);
    pane.DCMSetMosaic(1 + static_cast<int32_t>(size % 2), 2);
    return 0;
}
