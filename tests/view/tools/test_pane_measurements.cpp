#include <gtest/gtest.h>

#include <algorithm>

#include "ViewerPlugin/view/pane/TdView.h"
#include "ViewerPlugin/view/tools/ToolIds.h"
#include "platform/DebugOutput.h"

namespace vex {
namespace {

// A pane showing frame 1 of a 100 x 80 image with 0.5 mm pixels at 100 %, drawing onto a
// recording canvas (6 px a character, 12 high at the labels' font size 8).
struct PaneFixture : ::testing::Test {
    TdView pane;
    std::vector<std::string> list;
    TRecordingCanvas canvas;

    void SetUp() override {
        pane.FDicomInfo.SOPInstanceUID = "1.2.3";
        pane.FDicomInfo.SOPClassUID = "1.2.840.10008.5.1.4.1.1.2";
        pane.FDicomInfo.Columns = 100;
        pane.FDicomInfo.Rows = 80;
        pane.FDicomInfo.SpacingX = pane.FDicomInfo.SpacingY = 0.5;
        pane.FDicomInfo.SpacingKnown = true;
        pane.FDicomInfo.PixelSpacingText = "0.5\\0.5";
        pane.FDCMfilename = "image.dcm";
        pane.FCurrentFrame = 1;
        pane.FDCMzoomPct = 100;
        pane.Image.SetBounds(0, 0, 100, 80);
        pane.Image.Picture.Reset(100, 80, TPixelFormat::Indexed8);
        pane.Width = 512;
        pane.LeftTopLabel1.Font.Size = 8;
        pane.MsmtList = &list;
        pane.FImageCanvas = &canvas;
    }
    std::vector<std::string> Texts() const {
        std::vector<std::string> out;
        for (const auto& c : canvas.CommandsOf(TCanvasOp::Text))
            if (c.Font.Color != clBlack) out.push_back(c.Text);
        return out;
    }
    std::vector<TCanvasCommand> Lines() const { return canvas.CommandsOf(TCanvasOp::Line); }
};

TEST_F(PaneFixture, DistanceShownAsStoredOrInTheCalibratedSpacing) {
    list = {"1.2.3#1\\5\\25\\10\\10\\40\\10"};
    pane.DisplayMeasurements();
    EXPECT_EQ(Texts(), (std::vector<std::string>{"25.0mm"}));
    ASSERT_EQ(Lines().size(), 1u);
    EXPECT_EQ(Lines()[0].Points, (std::vector<TPoint>{{10, 10}, {40, 10}}));
    EXPECT_EQ(Lines()[0].Pen.Color, clYellow);
    const auto circles = canvas.CommandsOf(TCanvasOp::Ellipse);
    ASSERT_EQ(circles.size(), 2u);
    EXPECT_EQ(circles[1].Points, (std::vector<TPoint>{{38, 8}, {42, 12}}));
    EXPECT_EQ(canvas.CommandsOf(TCanvasOp::Text).back().Points[0], (TPoint{40, 13}));  // below P2

    // With the image's calibration record of 0.25 after it: 25 / 0.5 x 0.25, drawn red, no handles.
    canvas.Clear();
    pane.FEditMode = true;
    list.push_back("1.2.3\\18\\0.25");
    pane.DisplayMeasurements();
    EXPECT_EQ(Texts(), (std::vector<std::string>{"12.5mm"}));
    EXPECT_EQ(Lines()[0].Pen.Color, clRed);
    EXPECT_TRUE(pane.FControlPoints.empty());
    EXPECT_DOUBLE_EQ(pane.FCalibratedSpacing, 0.25);
    // Under the erase tool the calibration line keeps its handles (and stays red).
    canvas.Clear();
    pane.DCMtool = kErase;
    pane.DisplayMeasurements();
    EXPECT_EQ(pane.FControlPoints, (std::vector<std::string>{"10/10/0", "40/10/0", "25/10/0/CP"}));
    EXPECT_EQ(Lines()[0].Pen.Color, clRed);
}

TEST_F(PaneFixture, OnlyRecordsOfTheShownImageAndFrame) {
    list = {"9.1.2.3#1\\5\\25\\10\\10\\40\\10", "1.2.3#2\\5\\25\\10\\10\\40\\10", "1.2.33#1\\5\\25\\10\\10\\40\\10",
            "1.2.3#1\\5\\7\\0\\0\\10\\0"};
    pane.DisplayMeasurements();
    EXPECT_EQ(Texts(), (std::vector<std::string>{"7.0mm"}));
    canvas.Clear();
    pane.FCurrentFrame = 2;
    pane.DisplayMeasurements();
    EXPECT_EQ(Texts(), (std::vector<std::string>{"25.0mm"}));
    // No list, an empty list, or no file: nothing but the shutters.
    canvas.Clear();
    pane.FDCMfilename.clear();
    pane.DisplayMeasurements();
    EXPECT_TRUE(canvas.Commands().empty());
}

TEST_F(PaneFixture, BadRecordsAreLoggedAndThePassGoesOn) {
    std::vector<std::string> log;
    auto previous = platform::SetDebugSink([&](std::string_view line) { log.emplace_back(line); });
    list = {"1.2.3#1\\5\\25\\10", "1.2.3#1\\5\\x\\1\\1\\2\\2", "1.2.3#1\\20\\1>2>3>4>5\\9\\1\\1",
            "1.2.3#1\\5\\2\\0\\0\\2000000\\0", "1.2.3#1\\8\\ab\\0\\0\\1\\1\\2\\2\\3\\3", "1.2.3#1\\5\\3\\0\\0\\10\\0"};
    pane.DisplayMeasurements();
    platform::SetDebugSink(previous);
    EXPECT_EQ(Texts(), (std::vector<std::string>{"3.0mm"}));
    const auto errors = std::count_if(log.begin(), log.end(), [](const std::string& l) {
        return l.find("[DisplayMeasurements] >> Error: ") != std::string::npos;
    });
    EXPECT_EQ(errors, 5);
}

TEST_F(PaneFixture, AnglesAnnotationsAndLineAngles) {
    pane.FEditMode = true;
    list = {
        "1.2.3#1\\8\\72\xB0/108\xB0\\10\\50\\30\\50\\10\\50\\20\\30\\10\\50",
        "1.2.3#1\\13\\Hello^ world\\60\\20\\80\\40",
        "1.2.3#1\\14\\45\xB0/135\xB0\\0\\0\\10\\10\\20\\0\\30\\10\\15\\5\\1\\1\\2\\2\\3\\3\\4\\4\\50\\50\\",
    };
    pane.DisplayMeasurements();
    EXPECT_EQ(Texts(), (std::vector<std::string>{"72\xC2\xB0/108\xC2\xB0", "Hello, world", "45\xC2\xB0/135\xC2\xB0"}));
    // The angle: two sides, a circle of 5 round the vertex, handles at the four ends and the vertex.
    EXPECT_EQ(Lines()[0].Points, (std::vector<TPoint>{{10, 50}, {30, 50}}));
    EXPECT_EQ(Lines()[1].Points, (std::vector<TPoint>{{10, 50}, {20, 30}}));
    EXPECT_EQ(pane.FControlPoints[0], "10/50/0");
    EXPECT_EQ(pane.FControlPoints[4], "10/50/0/CP");
    // The annotation's arrow: line, filled black head at the tip.
    const auto heads = canvas.CommandsOf(TCanvasOp::Polygon);
    ASSERT_EQ(heads.size(), 1u);
    EXPECT_EQ(heads[0].Points[0], (TPoint{80, 40}));
    EXPECT_EQ(heads[0].Brush.Color, clBlack);
    EXPECT_EQ(heads[0].Brush.Style, TBrushStyle::Solid);
    // The line angle's label right of its second marker point.
    // (53, 35) wanted; 48 px wide, it ends 3 px before the right edge.
    EXPECT_EQ(canvas.CommandsOf(TCanvasOp::Text).back().Points[0], (TPoint{49, 35}));
}

TEST_F(PaneFixture, RatiosAndPerpendicularsShowLengthsInTheCalibratedSpacing) {
    list = {
        "1.2.3#1\\21\\66.7%3.0/2.0\\0\\60\\30\\60\\0\\40\\20\\30\\5\\5",
        "1.2.3#1\\23\\2.0/3.0\\50\\60\\80\\60\\50\\40\\60\\30\\60\\60",
        "1.2.3#1\\21\\72\xB0/108\xB0\\0\\0\\1\\1\\2\\2\\3\\3\\4\\4",  // no lengths: an error, not drawn
    };
    pane.DisplayMeasurements();
    EXPECT_EQ(Texts(), (std::vector<std::string>{"A 3.0mm", "B 2.0mm", "A:B = 66.7%", "2.0mm", "3.0mm"}));
    canvas.Clear();
    list.push_back("1.2.3\\18\\1");
    pane.DisplayMeasurements();
    EXPECT_EQ(Texts(), (std::vector<std::string>{"A 6.0mm", "B 4.0mm", "A:B = 66.7%", "4.0mm", "6.0mm"}));
}

TEST_F(PaneFixture, RegionsPolygonsAndShutters) {
    pane.FEditMode = true;
    pane.Image.Width = 400;
    list = {
        "1.2.3#1\\9\\40\\-12\\95 SD: 12.5\\10\\10\\30\\20",
        "1.2.3#1\\17\\1\\0\\2 SD: 0.5\\50\\10\\70\\30",
        "1.2.3#1\\17\\\\\\\\60\\60\\70\\70\\1\\NOR",
        "1.2.3#1\\20\\5>1>9>2.0>10.0\\3\\10\\40\\40\\40\\25\\70",
    };
    pane.DisplayMeasurements();
    EXPECT_EQ(Texts(), (std::vector<std::string>{"min: -12 max: 95 SD: 12.5", "mean: 40 HU", "min: 0 max: 2 SD: 0.5",
                                                 "mean: 1 HU", "Mean: 5 \\ Min: 1 \\ Max: 9 HU", "SD: 2.0",
                                                 "Area: 10.0mm\xC2\xB2"}));
    // The min/max line just right of the rectangle's bottom-right corner, the mean line above it.
    const auto texts = canvas.CommandsOf(TCanvasOp::Text);
    EXPECT_EQ(texts[6].Points[0], (TPoint{33, 20}));
    EXPECT_EQ(texts[13].Points[0], (TPoint{33, 5}));
    // The rectangle and the two ellipses (the group circle without labels), with the centre cross.
    ASSERT_EQ(canvas.CommandsOf(TCanvasOp::Rectangle).size() >= 1, true);
    const auto ellipses = canvas.CommandsOf(TCanvasOp::Ellipse);
    EXPECT_TRUE(std::any_of(ellipses.begin(), ellipses.end(), [](const TCanvasCommand& c) {
        return c.Points == std::vector<TPoint>{{60, 60}, {70, 70}};
    }));
    // A calibration record turns the stored area into the calibrated one (x (c / 0.5)^2).
    canvas.Clear();
    list.push_back("1.2.3\\18\\1");
    pane.DisplayMeasurements();
    EXPECT_EQ(Texts().back(), "Area: 40.0mm\xC2\xB2");
    // An MR image's regions are in " INT"; without spacing the area is in pxl².
    canvas.Clear();
    list.pop_back();
    pane.FDicomInfo.SOPClassUID = "1.2.840.10008.5.1.4.1.1.4";
    pane.FDicomInfo.SpacingKnown = false;
    pane.DisplayMeasurements();
    EXPECT_EQ(Texts()[1], "mean: 40 INT");
    EXPECT_EQ(Texts().back(), "Area: 10.0pxl\xC2\xB2");
    // At 45 degrees the regions are not drawn (the polygon is).
    canvas.Clear();
    pane.FRotationAngle = 45;
    pane.DisplayMeasurements();
    EXPECT_EQ(Texts().size(), 3u);

    // A user's shutter blacks out everything outside its rectangle.
    canvas.Clear();
    pane.FRotationAngle = 90;
    list = {"1.2.3#1\\12\\10\\20\\50\\30"};
    pane.DisplayMeasurements();
    const auto fills = canvas.CommandsOf(TCanvasOp::FillRect);
    ASSERT_EQ(fills.size(), 4u);
    // Turned by 90 degrees the 100 x 80 image is 80 wide: (x, y) → (80 - y, x).
    EXPECT_EQ(fills[0].Points, (std::vector<TPoint>{{0, 0}, {50, 80}}));
    EXPECT_EQ(fills[1].Points, (std::vector<TPoint>{{0, 0}, {400, 10}}));
    EXPECT_EQ(fills[2].Points, (std::vector<TPoint>{{60, 0}, {400, 80}}));
    EXPECT_EQ(fills[3].Points, (std::vector<TPoint>{{0, 50}, {400, 80}}));
    EXPECT_EQ(fills[0].Brush.Color, clBlack);
}

TEST_F(PaneFixture, PenWidthFollowsTheSmallerWidth) {
    list = {"1.2.3#1\\5\\1\\0\\0\\10\\0"};
    for (auto [image, paneWidth, expected] : {std::tuple{256, 1000, 1}, {768, 1000, 2}, {1280, 2000, 2}, {2000, 768, 2}}) {
        pane.Image.Width = image;
        pane.Width = paneWidth;
        pane.DisplayMeasurements();
        EXPECT_EQ(canvas.Pen.Width, expected) << image;
    }
}

TEST_F(PaneFixture, HeaderShuttersRectangleAndOffCentreCircle) {
    pane.FDicomInfo.ShutterShape = "RECTANGULAR\\CIRCULAR";
    pane.FDicomInfo.ShutterRect = {10, 5, 90, 70};  // left, top, right, bottom
    pane.FDicomInfo.ShutterCenter = {30, 60};       // row 30, column 60
    pane.FDicomInfo.ShutterRadius = 20;
    TPicture& pic = pane.Image.Picture;
    pic.Reset(100, 80, TPixelFormat::Indexed8);
    pic.SetGreyPalette();
    for (int y = 0; y < 80; ++y)
        for (int x = 0; x < 100; ++x) pic.Row(y)[x] = 200;
    pane.DisplayMeasurements();
    const auto fills = canvas.CommandsOf(TCanvasOp::FillRect);
    ASSERT_EQ(fills.size(), 4u);
    EXPECT_EQ(fills[0].Points, (std::vector<TPoint>{{0, 0}, {10, 80}}));
    EXPECT_EQ(fills[3].Points, (std::vector<TPoint>{{0, 70}, {100, 80}}));
    // The circle is round column 60, row 30: pixels whose centre is farther than 20 are black.
    ASSERT_EQ(pic.format, TPixelFormat::RGB24);
    int wrong = 0, inside = 0;
    for (int y = 0; y < 80; ++y)
        for (int x = 0; x < 100; ++x) {
            const double dx = x + 0.5 - 60, dy = y + 0.5 - 30;
            const bool in = dx * dx + dy * dy <= 400;
            inside += in;
            const uint8_t* p = pic.Row(y) + 3 * x;
            wrong += in ? (p[0] != 200 || p[1] != 200) : (p[0] != 0 || p[2] != 0);
        }
    EXPECT_EQ(wrong, 0);
    EXPECT_GT(inside, 1200);
    EXPECT_EQ(pic.Row(30)[3 * 60], 200);
    EXPECT_EQ(pic.Row(60)[3 * 30], 0);  // the centre read the other way round lies outside
    // A left edge of 0 blacks out nothing.
    canvas.Clear();
    pane.FDicomInfo.ShutterRect.Left = 0;
    pane.DisplayMeasurements();
    EXPECT_TRUE(canvas.CommandsOf(TCanvasOp::FillRect).empty());
}

TEST_F(PaneFixture, CalibratedSpacingAndRemoval) {
    pane.MsmtList = nullptr;
    EXPECT_EQ(pane.GetCalibratedSpacing(), 1.0);
    pane.MsmtList = &list;
    EXPECT_EQ(pane.GetCalibratedSpacing(), 0.5);
    pane.FDicomInfo.SpacingY = 0;
    EXPECT_EQ(pane.GetCalibratedSpacing(), 1.0);
    list = {"1.2.3#1\\5\\20\\0\\0\\40\\0", "1.2.3\\18\\0.75", "4.5\\18\\0.3", "1.2.3#1\\9\\1\\2\\3 SD: 0.0\\0\\0\\1\\1"};
    pane.FDicomInfo.SpacingKnown = false;
    EXPECT_EQ(pane.GetCalibratedSpacing(), 0.75);
    EXPECT_TRUE(pane.FDicomInfo.SpacingKnown);
    // Removing it keeps the spacing known while the header has a pixel spacing.
    pane.RemoveCalibration();
    EXPECT_EQ(list.size(), 2u);
    EXPECT_EQ(pane.FCalibratedSpacing, -1.0);
    EXPECT_TRUE(pane.FDicomInfo.SpacingKnown);
    list.insert(list.begin(), "1.2.3\\18\\2");  // a calibration first in the list goes alone
    pane.FDicomInfo.PixelSpacingText.clear();
    pane.RemoveCalibration();
    EXPECT_EQ(list, (std::vector<std::string>{"4.5\\18\\0.3", "1.2.3#1\\9\\1\\2\\3 SD: 0.0\\0\\0\\1\\1"}));
    EXPECT_FALSE(pane.FDicomInfo.SpacingKnown);
}

TEST_F(PaneFixture, CalibrationReleases) {
    int ends = 0, ups = 0;
    pane.OnCalibrationEnds = [&](TdView&) { ++ends; };
    pane.OndViewMouseUp = [&](TdView&) { ++ups; };
    pane.DCMtool = kRectRoi;
    // Spacing 0.5: a line measured as 20.0 mm, answer 30 → 0.75.
    pane.StartCalibration();
    EXPECT_EQ(pane.DCMtool, kDistance);
    list.push_back("1.2.3#1\\5\\20\\0\\0\\40\\0");
    pane.FMeasuredLength = 20;
    pane.CalibrationRelease("30");
    EXPECT_EQ(list, (std::vector<std::string>{"1.2.3#1\\5\\20\\0\\0\\40\\0", "1.2.3\\18\\0.75"}));
    EXPECT_FALSE(pane.FCalibrationPending);
    EXPECT_EQ(pane.DCMtool, kDistance);
    EXPECT_EQ(ends, 1);
    EXPECT_EQ(ups, 1);
    // A second calibration of the image replaces the first pair.
    pane.StartCalibration();
    list.push_back("1.2.3#1\\5\\10\\0\\0\\20\\0");
    pane.FMeasuredLength = 10;
    pane.CalibrationRelease("5");
    EXPECT_EQ(list, (std::vector<std::string>{"1.2.3#1\\5\\10\\0\\0\\20\\0", "1.2.3\\18\\0.25"}));
    // Cancelled, zero length, out of range or not a number: the list is as before the line.
    for (const char* answer : {"", "abc", "0", "1e7"}) {
        pane.StartCalibration();
        list.push_back("1.2.3#1\\5\\10\\0\\0\\20\\0");
        pane.FMeasuredLength = 10;
        pane.CalibrationRelease(answer);
        EXPECT_EQ(list.size(), 2u) << answer;
    }
    pane.StartCalibration();
    list.push_back("1.2.3#1\\5\\0\\0\\0\\0\\0");
    pane.FMeasuredLength = 0;
    pane.CalibrationRelease("30");
    EXPECT_EQ(list.size(), 2u);
    EXPECT_EQ(list.back(), "1.2.3\\18\\0.25");
    EXPECT_EQ(ends, 7);
    // An image without spacing: a 100-pixel line, answer 50 → 0.5.
    list.clear();
    pane.FDicomInfo.SpacingX = 1;
    pane.StartCalibration();
    list.push_back("1.2.3#1\\5\\100\\0\\0\\100\\0");
    pane.FMeasuredLength = 100;
    pane.CalibrationRelease("50");
    EXPECT_EQ(list.back(), "1.2.3\\18\\0.5");
}

}  // namespace
}  // namespace vex
