// Fuzz target: measurement list lines drawn by the pane's measurement display. Each input line
// becomes a record of the shown image (key "1.2.3#1" put in front) unless it starts with "!",
// which keeps it whole; the first byte picks orientation, zoom, edit mode and tool.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "ViewerPlugin/view/pane/TdView.h"
#include "platform/DebugOutput.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const bool quiet = [] {
        vex::platform::SetDebugSink([](std::string_view) {});
        return true;
    }();
    (void)quiet;
    if (size < 1) return 0;
    static vex::TdView pane;
    static std::vector<std::string> list;
    const uint8_t mode = data[0];
    pane.FDicomInfo.SOPInstanceUID = "1.2.3";
    pane.FDicomInfo.Columns = 64;
    pane.FDicomInfo.Rows = 48;
    pane.FDicomInfo.SpacingKnown = mode & 1;
    pane.FDicomInfo.ShutterShape = (mode & 2) ? "RECTANGULAR\\CIRCULAR" : "";
    pane.FDicomInfo.ShutterRect = {3, 4, 60, 40};
    pane.FDicomInfo.ShutterCenter = {20, 30};
    pane.FDicomInfo.ShutterRadius = 15;
    pane.FDCMfilename = "fuzz.dcm";
    pane.FCurrentFrame = 1;
    static const double angles[4] = {0, 90, 270, 45};
    pane.FRotationAngle = angles[(mode >> 2) & 3];
    pane.FFlipRight = mode & 16;
    pane.FFlipDown = mode & 32;
    pane.FDCMzoomPct = (mode & 64) ? 300 : 37;
    pane.FEditMode = mode & 128;
    pane.DCMtool = (mode & 128) ? 15 : 5;
    pane.FSelectedMsmt = 1;
    pane.Image.SetBounds(0, 0, 200, 150);
    pane.Image.Picture.Reset(32, 24, (mode & 8) ? vex::TPixelFormat::RGB24 : vex::TPixelFormat::Indexed8);
    pane.MsmtList = &list;

    list.clear();
    std::string line;
    for (size_t i = 1; i <= size; ++i) {
        if (i == size || data[i] == '\n') {
            list.push_back(!line.empty() && line[0] == '!' ? line.substr(1) : "1.2.3#1\\" + line);
            line.clear();
        } else {
            line.push_back(static_cast<char>(data[i]));
        }
    }
    pane.FImageDrawing.Clear();
    pane.DisplayMeasurements();
    (void)pane.GetCalibratedSpacing();
    return 0;
}
