// Reference lines on pydicom's CT_small (axial, 128 x 128, 0.661468 mm, first pixel at
// (-158.135803, -179.035797, -75.699997)) from sources generated in its frame of reference. The
// expected end points are worked by hand from the source geometry: pane pixel = trunc(mm /
// 0.661468 + 0.5) x zoom / 100.

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "ViewerPlugin/core/Numbers.h"
#include "ViewerPlugin/view/pane/TdView.h"
#include "platform/DebugOutput.h"
#include "tests/view/pane/PaneLoadSupport.h"

namespace vex {
namespace {

constexpr double kX0 = -158.135803, kY0 = -179.035797, kZ0 = -75.699997;
constexpr double kSp = 0.661468;
constexpr const char* kFrame = "1.3.6.1.4.1.5962.1.4.1.1.20040119072730.12322";

std::string Vec(double x, double y, double z) {
    return FormatFixed(x, 6) + "\\" + FormatFixed(y, 6) + "\\" + FormatFixed(z, 6);
}

// A source image: orientation (row direction, column direction), first pixel, size and spacing.
DICOMdata Source(const std::string& orientation, const std::string& position, int32_t rows, int32_t columns,
                 double rowSpacing, double columnSpacing, const std::string& frame = kFrame) {
    DICOMdata s;
    s.ImageOrientationPatient = orientation;
    s.ImagePositionPatient = position;
    s.RowsCopy = rows;
    s.ColumnsCopy = columns;
    s.SpacingY = rowSpacing;
    s.SpacingX = columnSpacing;
    s.FrameOfReferenceUID = frame;
    return s;
}

const std::string kCoronal = "1\\0\\0\\0\\0\\-1";
const std::string kSagittal = "0\\1\\0\\0\\0\\-1";
const std::string kAxial = "1\\0\\0\\0\\1\\0";

class PaneScanLine : public ::testing::Test {
protected:
    void SetUp() override {
        test::LoadDicomLibrary();
        pane_.SetPaneBounds(0, 0, 400, 400);
        pane_.SetDayCacheFolder(dir_.Path());
        ASSERT_TRUE(pane_.SetDCMfilename(test::PydicomFile("CT_small.dcm")));
        pane_.SetDCMzoomPct(100);
        pane_.SetScanLineMode(1);
        pane_.SetScanLineWidth(1);
    }
    std::vector<TCanvasCommand> Lines() const { return pane_.FScanLineDrawing.CommandsOf(TCanvasOp::Line); }
    void Draw(const DICOMdata& source) {
        pane_.SetKPscanLineFilename(source);
        pane_.SetKPdrawDynScanLine(true);
    }
    // The one solid line drawn, as (x1, y1, x2, y2) with the ends in increasing order.
    std::vector<int32_t> OneLine() const {
        const auto lines = Lines();
        EXPECT_EQ(lines.size(), 1u);
        if (lines.size() != 1) return {};
        TPoint a = lines[0].Points[0], b = lines[0].Points[1];
        if (std::make_pair(b.X, b.Y) < std::make_pair(a.X, a.Y)) std::swap(a, b);
        return {a.X, a.Y, b.X, b.Y};
    }

    test::ScopedTempDir dir_;
    TdView pane_;
};

TEST_F(PaneScanLine, SourcesCrossingThePaneGiveTheirChord) {
    struct Case {
        const char* name;
        DICOMdata source;
        int32_t zoom;
        std::vector<int32_t> line;
    } cases[] = {
        // Coronal through the middle row, reaching 50 mm above and below the pane: row 64.
        {"coronal", Source(kCoronal, Vec(kX0, kY0 + 64 * kSp, kZ0 + 50), 200, 128, 0.5, kSp), 100, {0, 64, 128, 64}},
        {"coronal at half zoom", Source(kCoronal, Vec(kX0, kY0 + 64 * kSp, kZ0 + 50), 200, 128, 0.5, kSp), 50,
         {0, 32, 64, 32}},
        // Sagittal at column 32, the pane's height long.
        {"sagittal", Source(kSagittal, Vec(kX0 + 32 * kSp, kY0, kZ0 + 50), 200, 128, 0.5, kSp), 100,
         {32, 0, 32, 128}},
        // Tilted: the column direction falls 0.8 and moves 0.6 forward; the pane's plane is 50 mm
        // down it, 30 mm forward: row trunc(30 / 0.661468 + 0.5) = 45. It starts 10 mm right of
        // the pane's corner (column 15): a source starting at the corner counts as the same view.
        {"oblique", Source("1\\0\\0\\0\\0.6\\-0.8", Vec(kX0 + 10, kY0, kZ0 + 40), 200, 128, 0.5, kSp), 100,
         {15, 45, 143, 45}},
        // Coronal with turned axes: the pane cuts its top edge at u = 25 mm and its right edge at
        // v = 33.3 mm, never the rest: the chord stops at both edges (15 and 56.7 mm right).
        {"adjacent edges", Source("0.6\\0\\-0.8\\0.8\\0\\0.6", Vec(kX0, kY0 + 10 * kSp, kZ0 + 20), 100, 100, 0.5, 0.5),
         100, {23, 10, 86, 10}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        pane_.SetDCMzoomPct(c.zoom);
        Draw(c.source);
        EXPECT_EQ(OneLine(), c.line);
        EXPECT_FALSE(pane_.DCMSameViewPort());
        const auto lines = Lines();
        if (!lines.empty()) {
            EXPECT_EQ(lines[0].Pen.Color, RGBToColor(255, 255, 0));
            EXPECT_EQ(lines[0].Pen.Style, TPenStyle::Solid);
        }
    }
}

TEST_F(PaneScanLine, SourcesThatDoNotCrossDrawNoLine) {
    platform::DebugCapture log;
    struct Case {
        const char* name;
        DICOMdata source;
        bool sameViewPort;
    } cases[] = {
        // A parallel slice over the same area covers the image as well.
        {"parallel slice", Source(kAxial, Vec(kX0, kY0, kZ0 + 5), 128, 128, kSp, kSp), true},
        {"identical plane", Source(kAxial, Vec(kX0, kY0, kZ0), 128, 128, kSp, kSp), true},
        {"other frame", Source(kCoronal, Vec(kX0, kY0 + 64 * kSp, kZ0 + 50), 200, 128, 0.5, kSp, "1.2.3"), false},
        // Ends 40 mm above the pane's plane: the plane misses the source rectangle.
        {"beyond its range", Source(kCoronal, Vec(kX0, kY0 + 64 * kSp, kZ0 + 50), 20, 128, 0.5, kSp), false},
        {"zero spacing", Source(kCoronal, Vec(kX0, kY0 + 64 * kSp, kZ0 + 50), 200, 128, 0.0, kSp), false},
        {"no position", Source(kCoronal, "", 200, 128, 0.5, kSp), false},
        {"orientation unparsable", Source("1\\0\\x", Vec(kX0, kY0, kZ0), 200, 128, 0.5, kSp), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Draw(c.source);
        EXPECT_TRUE(Lines().empty());
        EXPECT_EQ(pane_.DCMSameViewPort(), c.sameViewPort);
    }
    const auto lines = log.Lines();
    EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [](const std::string& l) {
        return l.find("CALC_ERROR_PLANES_NO_INTERSECTION") != std::string::npos;
    }));
}

TEST_F(PaneScanLine, TwoFrameOfReferenceUidsBothEmptyMatch) {
    pane_.FDicomInfo.FrameOfReferenceUID.clear();
    Draw(Source(kCoronal, Vec(kX0, kY0 + 64 * kSp, kZ0 + 50), 200, 128, 0.5, kSp, ""));
    EXPECT_EQ(OneLine(), (std::vector<int32_t>{0, 64, 128, 64}));
}

TEST_F(PaneScanLine, ModesAndWidth) {
    const DICOMdata coronal = Source(kCoronal, Vec(kX0, kY0 + 64 * kSp, kZ0 + 50), 200, 128, 0.5, kSp);
    const DICOMdata parallel = Source(kAxial, Vec(kX0 + 10 * kSp, kY0 + 20 * kSp, kZ0 + 5), 40, 30, kSp, kSp);
    struct Case {
        uint8_t mode;
        const DICOMdata* source;
        size_t solid, dotted;
    } cases[] = {{1, &coronal, 1, 0}, {0, &coronal, 0, 4}, {2, &coronal, 1, 4}, {2, &parallel, 0, 4}, {1, &parallel, 0, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "mode " << int(c.mode));
        pane_.SetScanLineMode(c.mode);
        pane_.SetScanLineWidth(3);
        Draw(*c.source);
        size_t solid = 0, dotted = 0;
        for (const auto& l : Lines()) {
            EXPECT_EQ(l.Pen.Width, 3);
            (l.Pen.Style == TPenStyle::Dot ? dotted : solid)++;
        }
        EXPECT_EQ(solid, c.solid);
        EXPECT_EQ(dotted, c.dotted);
    }
    // The outline of the parallel source, corners at columns 10 and 40, rows 20 and 60.
    pane_.SetScanLineMode(0);
    Draw(parallel);
    const auto lines = Lines();
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(lines[0].Points, (std::vector<TPoint>{{10, 20}, {40, 20}}));
    EXPECT_EQ(lines[1].Points, (std::vector<TPoint>{{40, 20}, {40, 60}}));
    EXPECT_EQ(lines[2].Points, (std::vector<TPoint>{{40, 60}, {10, 60}}));
}

TEST_F(PaneScanLine, TurnedAndMirroredPaneMapsTheLine) {
    const DICOMdata coronal = Source(kCoronal, Vec(kX0, kY0 + 64 * kSp, kZ0 + 50), 200, 128, 0.5, kSp);
    pane_.SetDCMimageRotationAngle(90);
    pane_.SetDCMflipImageRight(true);
    Draw(coronal);
    // Row 64 mirrored stays row 64; a quarter turn makes it column 128 - 64.
    EXPECT_EQ(OneLine(), (std::vector<int32_t>{64, 0, 64, 128}));

    pane_.SetDCMflipImageRight(false);
    pane_.SetDCMimageRotationAngle(45);
    Draw(coronal);
    EXPECT_TRUE(Lines().empty());
}

TEST_F(PaneScanLine, MappingOfANonSquareImage) {
    // 100 wide, 60 high: a quarter turn gives a 60 x 100 picture.
    pane_.FRotationAngle = 90;
    pane_.FFlipRight = false;
    pane_.FFlipDown = false;
    EXPECT_EQ(pane_.ScanLineMapPoint(0, 0, 60, 100), (TPoint{60, 0}));
    EXPECT_EQ(pane_.ScanLineMapPoint(100, 60, 60, 100), (TPoint{0, 100}));
    pane_.FRotationAngle = 270;
    EXPECT_EQ(pane_.ScanLineMapPoint(0, 0, 60, 100), (TPoint{0, 100}));
    pane_.FRotationAngle = 180;
    pane_.FFlipDown = true;
    EXPECT_EQ(pane_.ScanLineMapPoint(10, 0, 100, 60), (TPoint{90, 0}));
    EXPECT_EQ(TdView::RotatePointAboutCenter(10, 0, 100, 100, 90), (TPoint{100, 10}));
}

TEST_F(PaneScanLine, RedrawsReplaceAndSwitchingOffDrops) {
    const DICOMdata coronal = Source(kCoronal, Vec(kX0, kY0 + 64 * kSp, kZ0 + 50), 200, 128, 0.5, kSp);
    Draw(coronal);
    Draw(coronal);
    EXPECT_EQ(Lines().size(), 1u);
    EXPECT_EQ(pane_.KPscanLineFilename(), DICOMdata());
    pane_.SetKPdrawDynScanLine(false);
    EXPECT_TRUE(Lines().empty());
    pane_.SetKPdrawDynScanLine(true);  // the source was dropped with the line
    EXPECT_TRUE(Lines().empty());
    Draw(coronal);
    ASSERT_EQ(Lines().size(), 1u);
    // A new image drops the line.
    ASSERT_TRUE(pane_.SetDCMfilename(test::PydicomFile("MR_small.dcm")));
    EXPECT_TRUE(Lines().empty());
}

TEST_F(PaneScanLine, TallSourceCutsTopAndBottom) {
    platform::DebugCapture log;
    // Rows run down the patient, columns forward: the pane crosses its top and bottom edges.
    Draw(Source("0\\0\\-1\\0\\1\\0", Vec(kX0 + 32 * kSp, kY0, kZ0 + 20), 200, 100, 0.5, 0.5));
    EXPECT_EQ(OneLine(), (std::vector<int32_t>{32, 0, 32, 151}));
    const auto lines = log.Lines();
    EXPECT_TRUE(std::any_of(lines.begin(), lines.end(),
                            [](const std::string& l) { return l.find("CutMode: 0") != std::string::npos; }));
}

TEST_F(PaneScanLine, CursorCrossAndDirectOutline) {
    DICOMdata coronal = Source(kCoronal, Vec(kX0, kY0 + 64 * kSp, kZ0 + 50), 200, 128, 0.5, kSp);
    coronal.CursorX = 10;
    coronal.CursorY = 100;  // 50 mm down: on the pane's plane, column 10
    coronal.Sensitivity = 2.5;
    pane_.Cursor3D = true;
    Draw(coronal);
    const auto lines = Lines();
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(lines[0].Points, (std::vector<TPoint>{{10, 0}, {10, 54}}));
    EXPECT_EQ(lines[1].Points[0], (TPoint{10, 74}));
    const auto texts = pane_.FScanLineDrawing.CommandsOf(TCanvasOp::Text);
    ASSERT_FALSE(texts.empty());
    EXPECT_EQ(texts[0].Text, "2.5 mm");

    // Set directly, the draw outlines the source in white and the last outline in red.
    pane_.Cursor3D = false;
    pane_.FScanLineDrawing.Clear();
    pane_.SetKPscanLineFilename(Source(kAxial, Vec(kX0 + 10 * kSp, kY0 + 20 * kSp, kZ0 + 5), 40, 30, kSp, kSp));
    pane_.SetKPdrawFixScanLine(false);
    pane_.SetKPdrawFixScanLine(true);
    const auto outline = Lines();
    ASSERT_EQ(outline.size(), 16u);
    EXPECT_EQ(outline[8].Pen.Color, RGBToColor(255, 0, 0));
    EXPECT_EQ(outline[8].Points, (std::vector<TPoint>{{10, 20}, {40, 20}}));
    EXPECT_EQ(outline[12].Pen.Color, RGBToColor(255, 255, 255));
    EXPECT_EQ(outline[12].Pen.Width, 2);
}

}  // namespace
}  // namespace vex
