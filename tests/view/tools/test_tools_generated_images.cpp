// The pointer tools and the pane's published tool operations on images written here in the
// shapes scanners produce: non-square, two frames, unsigned 12-bit samples with an intercept of
// -1024 (CT storage), with and without a SOP Instance UID, loaded as the pane loads any file.

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "ViewerPlugin/view/pane/TdView.h"
#include "ViewerPlugin/view/tools/ToolIds.h"
#include "platform/Notifier.h"
#include "tests/support/TestSupport.h"
#include "tests/view/image/DecoderTestSupport.h"
#include "tests/view/pane/PaneLoadSupport.h"

namespace vex {
namespace {

constexpr int kCols = 64, kRows = 40, kFrames = 2;

// Stored value of frame f (from 0) at (x, y): air (stored 24, -1000) in the first rows.
int Stored(int f, int x, int y) { return y < 4 ? 24 : (100 + 37 * x + 53 * y + 900 * f) % 4096; }

class GeneratedImage : public ::testing::Test {
protected:
    void Load(bool withUid, int zoom) {
        test::LoadDicomLibrary();
        file_ = dir_.File(withUid ? "ct.dcm" : "ct-no-uid.dcm");
        test::WriteCtStyleDicom(file_, kRows, kCols, kFrames, Stored, withUid);
        pane_.SetPaneBounds(0, 0, 300, 300);
        pane_.SetDayCacheFolder(dir_.Path());
        ASSERT_TRUE(pane_.SetDCMfilename(file_));
        pane_.FDCMbestFitZoom = false;
        pane_.SetDCMzoomPct(zoom);
        pane_.MsmtList = &list_;
        pane_.FImageCanvas = &canvas_;
    }
    void Press(int x, int y) { pane_.ImageMouseDown(pane_.Image, TMouseButton::mbLeft, ssLeft, x, y); }
    void Move(int x, int y) { pane_.ImageMouseMove(pane_.Image, ssLeft, x, y); }
    void Release(int x, int y) { pane_.ImageMouseUp(pane_.Image, TMouseButton::mbLeft, 0, x, y); }
    void Drag(TPoint a, TPoint b) {
        Press(a.X, a.Y);
        Move((a.X + b.X) / 2, (a.Y + b.Y) / 2);
        Move(b.X, b.Y);
        Release(b.X, b.Y);
    }
    // A polygon vertex: the cursor moves there, then a click.
    void Click(int x, int y) {
        Move(x, y);
        Press(x, y);
        Release(x, y);
    }
    size_t LinesDrawn() {
        canvas_.Clear();
        pane_.DisplayMeasurements();
        return canvas_.CommandsOf(TCanvasOp::Line).size();
    }

    test::ScopedTempDir dir_;
    std::string file_;
    TdView pane_;
    std::vector<std::string> list_;
    TRecordingCanvas canvas_;
    platform::TRecordingNotifier notes_;
    platform::TScopedNotifier scoped_{notes_};
};

// ---- images without a SOP Instance UID ---------------------------------------------------------------

TEST_F(GeneratedImage, WithoutAnInstanceUidMeasurementsAndCalibrationShareOneKey) {
    Load(false, 100);
    ASSERT_TRUE(pane_.DicomInfo().SOPInstanceUID.empty());  // the file has none
    pane_.SetTool(kDistance);
    Drag({10, 10}, {34, 28});
    ASSERT_EQ(list_.size(), 1u);
    EXPECT_EQ(list_[0], "666#1\\5\\30\\10\\10\\34\\28");
    EXPECT_EQ(LinesDrawn(), 1u);  // read back under the key it was written with
    pane_.SetDCMslice(2);
    EXPECT_EQ(LinesDrawn(), 0u);  // a frame-1 line stays on frame 1

    // Calibration of a 30-pixel line as 15 mm: 0.5 mm a pixel, for every frame of the image.
    pane_.SetDCMslice(1);
    notes_.Answers = {std::string("15")};
    pane_.StartCalibration();
    Drag({10, 35}, {40, 35});
    ASSERT_EQ(list_.size(), 3u);
    EXPECT_EQ(list_[2], "666\\18\\0.5");
    EXPECT_DOUBLE_EQ(pane_.GetCalibratedSpacing(), 0.5);
    pane_.SetDCMslice(2);
    EXPECT_DOUBLE_EQ(pane_.GetCalibratedSpacing(), 0.5);
    // Deleting the last measurement takes the calibration pair.
    pane_.DeleteLastMeassurement();
    EXPECT_EQ(list_.size(), 1u);
    EXPECT_DOUBLE_EQ(pane_.GetCalibratedSpacing(), 1.0);
}

TEST_F(GeneratedImage, WithAnInstanceUidTheKeyIsTheUid) {
    Load(true, 100);
    pane_.SetTool(kDistance);
    Drag({10, 10}, {34, 28});
    ASSERT_EQ(list_.size(), 1u);
    EXPECT_EQ(list_[0].rfind("1.2.826.0.1.3680043.2.1143.1.1.1#1\\5\\", 0), 0u) << list_[0];
    EXPECT_EQ(LinesDrawn(), 1u);
}

// ---- polygon -----------------------------------------------------------------------------------------

TEST_F(GeneratedImage, PolygonClosedTooEarlyKeepsTheToolAlive) {
    Load(true, 150);
    pane_.SetTool(kPolygonRoi);
    struct Case {
        const char* what;
        std::vector<TPoint> clicks;  // after the first vertex at (15, 15)
        size_t early;                // the click that lands on the first vertex too early
    } cases[] = {
        {"second click on the first vertex", {{16, 16}, {60, 15}, {60, 45}, {15, 15}}, 0},
        {"third click on the first vertex", {{60, 15}, {16, 16}, {60, 45}, {15, 15}}, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        list_.clear();
        Press(15, 15);
        Release(15, 15);
        for (size_t i = 0; i < c.clicks.size(); ++i) {
            Click(c.clicks[i].X, c.clicks[i].Y);
            if (i != c.early) continue;
            // Neither a vertex nor a close: the outline stays open and takes the next click.
            ASSERT_NE(pane_.FPolyAnno, nullptr);
            EXPECT_TRUE(pane_.FPolyAnno->IsOpen());
            EXPECT_EQ(pane_.FPolyAnno->GetCount(), static_cast<int32_t>(c.early) + 2);
        }
        // Closed on the fourth click with its three vertices, in image pixels at 150 %.
        ASSERT_EQ(list_.size(), 1u);
        TMsmtRecord rec;
        std::string error;
        ASSERT_TRUE(ParseMsmtRecord(list_[0], rec, error)) << error;
        EXPECT_EQ(rec.Code, kPolygonRoi);
        EXPECT_EQ(rec.Points, (std::vector<TPoint>{{10, 10}, {40, 10}, {40, 30}}));
        EXPECT_EQ(pane_.FPolyAnno, nullptr);
    }
}

TEST_F(GeneratedImage, PolygonOverNoPixelIsDroppedAndANewOneStarts) {
    Load(true, 100);
    pane_.SetTool(kPolygonRoi);
    // Three vertices on one line enclose nothing.
    Press(10, 20);
    Release(10, 20);
    Click(30, 20);
    Click(50, 20);
    Click(10, 20);
    EXPECT_TRUE(list_.empty());
    EXPECT_EQ(pane_.FPolyAnno, nullptr);
    Press(10, 10);
    Release(10, 10);
    Click(30, 10);
    Click(30, 30);
    Click(10, 10);
    ASSERT_EQ(list_.size(), 1u);
    EXPECT_NE(list_[0].find("\\20\\"), std::string::npos) << list_[0];
}

// ---- DCMDrawLine -----------------------------------------------------------------------------------

TEST_F(GeneratedImage, DrawLineShowsTheDistanceBandAtTheZoomWithoutARecord) {
    struct Case {
        int zoom;
        std::vector<TPoint> band;  // in picture pixels
    } cases[] = {{100, {{10, 20}, {50, 35}}}, {150, {{15, 30}, {75, 52}}} /* 52.5 to the even 52 */, {50, {{5, 10}, {25, 18}}}};
    Load(true, 100);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.zoom);
        pane_.SetDCMzoomPct(c.zoom);
        pane_.SetTool(kAngle);
        pane_.DCMDrawLine(10, 20, 50, 35);
        const auto lines = pane_.FRubberBand.CommandsOf(TCanvasOp::Line);
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_EQ(lines[0].Points, c.band);
        EXPECT_EQ(lines[0].Pen.Color, clYellow);
        // Image pixels: 40 x 15 at every zoom, no spacing: pixels.
        EXPECT_NEAR(pane_.FMeasuredLength, std::hypot(40.0, 15.0), 1.0);
        EXPECT_TRUE(list_.empty());
        EXPECT_EQ(pane_.DCMtool, kAngle);
        EXPECT_FALSE(pane_.FDragging);
    }
}

// ---- GetHistogram65k ---------------------------------------------------------------------------------

TEST_F(GeneratedImage, HistogramCountsTheStoredValuesOfTheShownFrame) {
    Load(true, 100);
    for (int frame : {1, 2}) {
        SCOPED_TRACE(frame);
        pane_.SetDCMslice(frame);
        std::vector<int32_t> expected(65536, 0);
        for (int y = 0; y < kRows; ++y)
            for (int x = 0; x < kCols; ++x) ++expected[static_cast<size_t>(Stored(frame - 1, x, y))];
        EXPECT_EQ(pane_.GetHistogram65k(), expected);  // stored, not rescaled: air at 24
    }
    pane_.SetDCMunloadImages(0);
    EXPECT_EQ(pane_.GetHistogram65k(), std::vector<int32_t>(65536, 0));
}

TEST(PaneHistogram, SignedImagesCountFromMinus32768AsNumpyDoes) {
    test::LoadDicomLibrary();
    test::ScopedTempDir dir;
    std::ofstream(dir.File("hist.py")) << "import sys, numpy, pydicom\n"
                                           "a = pydicom.dcmread(sys.argv[1]).pixel_array.astype(numpy.int64).ravel()\n"
                                           "if pydicom.dcmread(sys.argv[1]).PixelRepresentation: a = a + 32768\n"
                                           "h = numpy.bincount(a, minlength=65536)\n"
                                           "print(' '.join(str(v) for v in h))\n";
    for (const char* name : {"CT_small.dcm", "MR_small.dcm"}) {
        SCOPED_TRACE(name);
        const std::string path = test::PydicomFile(name);
        ASSERT_FALSE(path.empty());
        TdView pane;
        pane.SetPaneBounds(0, 0, 300, 300);
        pane.SetDayCacheFolder(dir.Path());
        ASSERT_TRUE(pane.SetDCMfilename(path));
        ASSERT_TRUE(pane.DicomInfo().Signed);
        std::istringstream out(test::CommandOutput("/usr/bin/python3 " + dir.File("hist.py") + " " + path));
        std::vector<int32_t> expected(65536);
        for (int32_t& v : expected) out >> v;
        ASSERT_TRUE(out);
        EXPECT_EQ(pane.GetHistogram65k(), expected);
    }
}

}  // namespace
}  // namespace vex
