// The pointer tools on a real CT (pydicom's CT_small.dcm, 128 x 128, 0.661468 mm pixels):
// scripted presses, moves and releases, what reaches the measurement list, the events and the
// tool left selected.

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "ViewerPlugin/core/Numbers.h"
#include "ViewerPlugin/core/Strings.h"
#include "ViewerPlugin/view/pane/TdView.h"
#include "ViewerPlugin/view/tools/ToolGeometry.h"
#include "ViewerPlugin/view/tools/ToolIds.h"
#include "platform/Notifier.h"
#include "tests/support/TestSupport.h"
#include "tests/view/pane/PaneRenderSupport.h"

namespace vex {
namespace {

// The key that this image's measurement lines begin with.
constexpr const char* kUid = "1.3.6.1.4.1.5962.1.1.1.1.1.20040119072730.12322";

// One scripted mouse event; shift holds modifiers beyond the left button, none by default.
struct Step {
    enum Kind { Press, Move, Release } kind;
    int x, y;
    TShiftState shift = 0;
};

struct PointerFixture : ::testing::Test {
    test::TRenderPane view;
    TdView& pane = view.Pane;
    std::vector<std::string> list;
    // Records the questions the pane asks and supplies the queued answers; scoped is built from
    // it, so notes must be declared first.
    platform::TRecordingNotifier notes;
    platform::TScopedNotifier scoped{notes};
    // Counts OndViewMouseUp calls; the tests compare it against the count each tool is expected to
    // raise.
    int upEvents = 0;

    // A fatal assertion here keeps the test body from running at all.
    void SetUp() override {
        const std::string path = test::PydicomFile("CT_small.dcm");
        ASSERT_FALSE(path.empty());
        view.Load(path);
        view.Show();
        pane.MsmtList = &list;
        pane.OndViewMouseUp = [this](TdView&) { ++upEvents; };
    }
    // Showing again renders at the new zoom, so later screen coordinates map to image pixels at
    // that scale.
    void Zoom(int zoom) {
        pane.FDCMzoomPct = zoom;
        view.Show();
    }
    // Presses and moves add ssLeft, as a held left button would; a release passes only the extra
    // modifiers because the button is already up.
    void Run(const std::vector<Step>& steps) {
        for (const Step& s : steps) {
            switch (s.kind) {
                case Step::Press:
                    pane.ImageMouseDown(pane.Image, TMouseButton::mbLeft, static_cast<TShiftState>(ssLeft | s.shift), s.x, s.y);
                    break;
                case Step::Move: pane.ImageMouseMove(pane.Image, static_cast<TShiftState>(ssLeft | s.shift), s.x, s.y); break;
                case Step::Release: pane.ImageMouseUp(pane.Image, TMouseButton::mbLeft, s.shift, s.x, s.y); break;
            }
        }
    }
    // Press at a, two moves, release at b.
    static std::vector<Step> Drag(TPoint a, TPoint b) {
        // The midpoint uses integer division: (10,10) to (40,50) moves through (25,30) before
        // reaching (40,50).
        return {{Step::Press, a.X, a.Y}, {Step::Move, (a.X + b.X) / 2, (a.Y + b.Y) / 2}, {Step::Move, b.X, b.Y},
                {Step::Release, b.X, b.Y}};
    }
    // kUid with "#1" appended.
    static std::string Key() { return std::string(kUid) + "#1"; }
};

TEST_F(PointerFixture, DistanceRecordsTheLengthInMillimetresAtEveryZoom) {
    struct Case {
        int zoom;
        std::string line;
    } cases[] = {
        {100, "\\5\\33.0734\\10\\10\\40\\50"},  // 50 px x 0.661468
        {200, "\\5\\16.5367\\5\\5\\20\\25"},    // the same drag covers half the pixels
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.zoom);
        list.clear();
        upEvents = 0;
        Zoom(c.zoom);
        pane.SetTool(kDistance);
        Run(Drag({10, 10}, {40, 50}));
        ASSERT_EQ(list.size(), 1u);
        EXPECT_EQ(list[0], Key() + c.line);
        EXPECT_EQ(upEvents, 2);  // the chain's last step and the closing step
        // The tool stays selected, the drag ends, and the rubber band is cleared.
        EXPECT_EQ(pane.DCMtool, kDistance);
        EXPECT_FALSE(pane.FDragging);
        EXPECT_TRUE(pane.FRubberBand.Commands().empty());
    }
}

TEST_F(PointerFixture, DistanceAtAQuarterTurnWithAFlipStoresImagePixels) {
    // Matching the series keeps the rotation and flip set here from being reset by Show.
    pane.FLastSeriesUID = pane.FDicomInfo.SeriesInstanceUID;  // the orientation stays for this image
    pane.FRotationAngle = 90;
    pane.FFlipRight = true;
    view.Show();
    pane.SetTool(kDistance);
    Run(Drag({10, 10}, {40, 50}));
    ASSERT_EQ(list.size(), 1u);
    TMsmtRecord rec;
    std::string error;
    ASSERT_TRUE(ParseMsmtRecord(list[0], rec, error)) << error;
    // A quarter turn and a mirror do not change distances, so the length equals the unturned
    // 33.0734.
    EXPECT_EQ(rec.Values[0], "33.0734");
    ASSERT_EQ(rec.Points.size(), 2u);
    EXPECT_NE(rec.Points[0], (TPoint{10, 10}));  // turned and mirrored
    // Read back, the points are where they were drawn.
    EXPECT_EQ(ImageToPicture(pane.MsmtMapping(), rec.Points[0]), (TPoint{10, 10}));
    EXPECT_EQ(ImageToPicture(pane.MsmtMapping(), rec.Points[1]), (TPoint{40, 50}));
}

TEST_F(PointerFixture, TheBandIsOneYellowLineWithoutText) {
    pane.SetTool(kDistance);
    // No release: the band is inspected while the drag is still in progress.
    Run({{Step::Press, 10, 10}, {Step::Move, 20, 20}, {Step::Move, 30, 25}});
    const auto lines = pane.FRubberBand.CommandsOf(TCanvasOp::Line);
    ASSERT_EQ(lines.size(), 1u);
    // Each move replaces the band, so only the line from the press to the latest point (30,25)
    // remains, not one through (20,20).
    EXPECT_EQ(lines[0].Points, (std::vector<TPoint>{{10, 10}, {30, 25}}));
    EXPECT_EQ(lines[0].Pen.Color, clYellow);
    EXPECT_TRUE(pane.FRubberBand.CommandsOf(TCanvasOp::Text).empty());
    EXPECT_EQ(pane.FRubberBand.Commands().size(), 1u);
    // The pointer is confined while dragging, and the release lifts the confinement along with the
    // band.
    EXPECT_TRUE(pane.FConfinement.has_value());
    Run({{Step::Release, 30, 25}});
    EXPECT_TRUE(pane.FRubberBand.Commands().empty());
    EXPECT_FALSE(pane.FConfinement.has_value());
}

TEST_F(PointerFixture, SetToolKeepsTheToolInTheSelectionBoxCorner) {
    pane.SetTool(kDistance);
    EXPECT_EQ(pane.Image.Cursor, crMeasure);
    // A system cursor near the pane's top-right corner makes SetTool keep the current tool and set
    // the default cursor.
    TdView::SystemCursor() = {pane.Width - 10, 5};
    pane.SetTool(kWindow);
    EXPECT_EQ(pane.DCMtool, kDistance);
    EXPECT_EQ(pane.Cursor, crDefault);
    TdView::SystemCursor() = {};
    pane.SetTool(kWindow);
    EXPECT_EQ(pane.DCMtool, kWindow);
    EXPECT_EQ(pane.Image.Cursor, crWindow);
    // kHand changes the tool without touching the cursor.
    pane.SetTool(kHand);  // keeps the cursor
    EXPECT_EQ(pane.Image.Cursor, crWindow);
}

TEST_F(PointerFixture, TableOfSingleDragTools) {
    struct Case {
        const char* name;
        int32_t tool;
        std::vector<Step> steps;
        std::vector<std::string> lines;  // after the key
        int events;
    };
    const Case cases[] = {
        {"click", kDistance, {{Step::Press, 20, 20}, {Step::Release, 21, 20}}, {}, 2},
        {"shutter", kShutter, Drag({30, 20}, {10, 60}), {"\\12\\30\\20\\10\\60"}, 2},
        {"rectangle", kRectRoi, Drag({10, 10}, {12, 12}), {"\\9\\"}, 2},
        {"straighten", kStraighten, Drag({10, 10}, {50, 50}), {}, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        list.clear();
        upEvents = 0;
        pane.SetTool(c.tool);
        Run(c.steps);
        ASSERT_EQ(list.size(), c.lines.size());
        // rfind with position 0 returns 0 only when the line begins with the given text, so this
        // is a prefix test.
        for (size_t i = 0; i < list.size(); ++i) EXPECT_EQ(list[i].rfind(Key() + c.lines[i], 0), 0u) << list[i];
        EXPECT_EQ(upEvents, c.events);
        EXPECT_EQ(pane.DCMtool, c.tool);
    }
}

TEST_F(PointerFixture, StraightenTurnsByTheLinesAngle) {
    pane.SetTool(kStraighten);
    Run(Drag({10, 10}, {50, 50}));
    // The line from (10,10) to (50,50) rises at 45 degrees, so the image turns by 45.
    EXPECT_NEAR(pane.FRotationAngle, 45, 1e-9);
}

TEST_F(PointerFixture, RectangleAtAnOddTurnDoesNothing) {
    // At a turn that is not a multiple of 90 the rectangle tool ignores the press, raising neither
    // down nor up events.
    pane.FRotationAngle = 45;
    int downs = 0;
    pane.onMouseDown = [&](TdView&, TMouseButton, TShiftState, int32_t, int32_t) { ++downs; };
    pane.SetTool(kRectRoi);
    Run(Drag({10, 10}, {40, 40}));
    EXPECT_TRUE(list.empty());
    EXPECT_EQ(downs, 0);
    EXPECT_EQ(upEvents, 0);
}

TEST_F(PointerFixture, AngleTakesTwoDragsAndWritesOneLine) {
    pane.SetTool(kAngle);
    // The first drag only sets the first side: nothing is written, no event fires, and
    // FFirstSideDone is raised.
    Run(Drag({10, 50}, {60, 50}));
    EXPECT_TRUE(list.empty());
    EXPECT_EQ(upEvents, 0);
    EXPECT_TRUE(pane.FFirstSideDone);
    Run(Drag({10, 50}, {60, 0}));
    ASSERT_EQ(list.size(), 1u);
    // The horizontal first side and a second side rising to (60,0) meet at 45 degrees, recorded
    // with its 135-degree supplement, followed by the points in image pixels.
    EXPECT_EQ(list[0], Key() + "\\8\\45\xB0/135\xB0\\10\\50\\60\\50\\10\\50\\60\\0\\10\\50");
    EXPECT_EQ(upEvents, 1);
    EXPECT_FALSE(pane.FFirstSideDone);
}

TEST_F(PointerFixture, RatioWritesBothLengths) {
    pane.SetTool(kRatio);
    Run(Drag({10, 10}, {10, 40}));
    // The first drag is 30 pixels, the second 15.
    Run(Drag({50, 10}, {50, 25}));
    ASSERT_EQ(list.size(), 1u);
    // 15 / 30 px: 50 %; the lengths in mm.
    EXPECT_EQ(list[0].rfind(Key() + "\\21\\50.0%19.8/9.9\\10\\10\\10\\40\\50\\10\\50\\25\\", 0), 0u) << list[0];
}

TEST_F(PointerFixture, ShutterWithoutAListReportsTheCornersUnsorted) {
    // With no list, the shutter goes only to OnShutter.
    pane.MsmtList = nullptr;
    std::vector<TRect> shutters;
    pane.OnShutter = [&](const TRect& r) { shutters.push_back(r); };
    pane.SetTool(kShutter);
    Run(Drag({30, 20}, {10, 60}));
    ASSERT_EQ(shutters.size(), 1u);
    EXPECT_EQ(shutters[0], (TRect{30, 20, 10, 60}));
}

TEST_F(PointerFixture, AnnotationKeepsTheTextOrTheOfferedOneOnCancel) {
    pane.SetTool(kAnnotation);
    // One queued answer; the second dialog finds none and counts as cancelled.
    notes.Answers = {std::string("Lesion, left")};
    Run(Drag({10, 10}, {40, 40}));
    ASSERT_EQ(list.size(), 1u);
    // The comma in the answer is stored as "^".
    EXPECT_EQ(list[0], Key() + "\\13\\Lesion^ left\\10\\10\\40\\40");
    ASSERT_EQ(notes.TextQuestions.size(), 1u);
    EXPECT_EQ(notes.TextQuestions[0].Caption, "Annotation");
    // The dialog asks with the caption "Annotation" and a 60-character limit.
    EXPECT_EQ(notes.TextQuestions[0].MaxLength, 60);
    // Cancel: the record carries the text the dialog was opened with (emptied by the press).
    Run(Drag({10, 10}, {40, 40}));
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[1], Key() + "\\13\\\\10\\10\\40\\40");
}

TEST_F(PointerFixture, BilateralTemplateIsPlacedMirroredAtOnce) {
    // 128 x 4 = 512 screen pixels, so mirroring across the width is x to 512 - x.
    Zoom(400);  // 512 pixels wide
    ASSERT_EQ(pane.Image.Width, 512);
    pane.SetTool(kBilateralTemplate);
    // A single press places the whole template without a drag; four lines are written at once.
    Run({{Step::Press, 100, 300}});
    ASSERT_EQ(list.size(), 4u);
    EXPECT_EQ(pane.FTemplateCentre1, (TPoint{100, 300}));
    // The mirror of x = 100 is 512 - 100 = 412, and the tip at x = 60 mirrors to 452.
    EXPECT_EQ(pane.FTemplateCentre2, (TPoint{412, 300}));
    EXPECT_EQ(pane.FTemplateTip1, (TPoint{60, 150}));
    EXPECT_EQ(pane.FTemplateTip2, (TPoint{452, 150}));
    // Image pixels: centres 25 and 103, radius 12.5 → 12 (halves to even).
    EXPECT_EQ(list[0], Key() + "\\17\\\\\\\\37\\87\\13\\63\\1\\NOR");
    EXPECT_EQ(list[2], Key() + "\\8\\105\xB0\\25\\75\\103\\75\\25\\75\\15\\38\\25\\75\\3\\NOR");
    EXPECT_FALSE(pane.FDragging);
}

TEST_F(PointerFixture, PolygonClosesAndRecordsItsStatistics) {
    pane.SetTool(kPolygonRoi);
    Run({{Step::Press, 10, 10}, {Step::Release, 10, 10}});
    // Each click after a move adds a vertex; nothing is written while the polygon stays open.
    Run({{Step::Move, 40, 10}, {Step::Press, 40, 10}, {Step::Release, 40, 10}});
    Run({{Step::Move, 40, 40}, {Step::Press, 40, 40}, {Step::Release, 40, 40}});
    EXPECT_TRUE(list.empty());
    EXPECT_TRUE(pane.FConfinement.has_value());  // held while the polygon is open
    // A click at (11,11), next to the first vertex, closes the polygon with its three vertices.
    Run({{Step::Move, 11, 11}, {Step::Press, 11, 11}, {Step::Release, 11, 11}});
    ASSERT_EQ(list.size(), 1u);
    EXPECT_NE(list[0].find("\\20\\"), std::string::npos);
    EXPECT_NE(list[0].find("\\3\\10\\10\\40\\10\\40\\40"), std::string::npos) << list[0];
    // Closing also releases the polygon's annotation object.
    EXPECT_EQ(pane.FPolyAnno, nullptr);
}

TEST_F(PointerFixture, LineAngleAndPerpendicular) {
    pane.SetTool(kLineAngle);
    Run(Drag({10, 60}, {60, 60}));
    // Like the angle tool, line angle writes one line only after the second drag; the line ends
    // with a backslash.
    Run(Drag({10, 10}, {60, 60}));
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0].rfind(Key() + "\\14\\", 0), 0u);
    EXPECT_EQ(list[0].back(), '\\');

    list.clear();
    pane.SetTool(kPerpend);
    // The first drag sets the base line of the perpendicular and writes nothing.
    Run(Drag({10, 60}, {100, 60}));
    EXPECT_TRUE(list.empty());
    Run({{Step::Press, 50, 20}, {Step::Move, 53, 24}, {Step::Move, 60, 30}, {Step::Release, 60, 30}});
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0].rfind(Key() + "\\23\\", 0), 0u) << list[0];
}

// ---- window/level ---------------------------------------------------------------------------------

TEST_F(PointerFixture, WindowDragFromThePressIndexes) {
    // The full value range is used as the width and its middle as the centre, so the press lands
    // in the middle of both index scales.
    const double range = static_cast<double>(pane.FValueMax) - pane.FValueMin;
    ASSERT_GT(range, 0);
    pane.FDCMwinWidth = range;
    pane.FDCMwinCenter = pane.FValueMin + range / 2;
    int prUpdates = 0;
    // Type 0 counts 1 and any other type counts 100, so a total of 1 means exactly one type-0
    // update and no other.
    pane.OnPRUpdate = [&](TdView&, int32_t type) { prUpdates += type == 0 ? 1 : 100; };
    pane.SetTool(kWindow);
    Run({{Step::Press, 50, 50}});
    // Full width at full range is a slope of 45 degrees; 45 / 0.0878 = 512.5, which rounds to 513.
    EXPECT_EQ(pane.FSlopeIndexAtPress, 513);  // arctan 1 = 45 degrees / 0.0878
    EXPECT_EQ(pane.FLevelIndexAtPress, 512);
    // No displacement: just below the range (45.04 degrees).
    Run({{Step::Move, 50, 50}});
    // Index 513 is 45.04 degrees, so the width comes out just below the range and is truncated.
    EXPECT_EQ(pane.FDCMwinWidth, static_cast<double>(Trunc(range / std::tan(static_cast<float>(513 * 0.0878) * 3.14159265358979323846 / 180))));
    // Three pixels right: one index steeper.
    Run({{Step::Move, 53, 50}});
    // Three pixels per index: three to the right gives 514.
    EXPECT_EQ(pane.FContrastSlope8, 514);
    Run({{Step::Move, 52, 50}});
    // The index is computed from the press, not summed: one pixel back from 53 gives 513 again.
    EXPECT_EQ(pane.FContrastSlope8, 513);
    pane.InverseMouseWindowing = true;
    Run({{Step::Move, 56, 56}});
    // The inverted direction at (56,56), six pixels on each axis, lowers both indices by 2: 513
    // becomes 511 and 512 becomes 510.
    EXPECT_EQ(pane.FContrastSlope8, 511);
    EXPECT_EQ(pane.FBrightness8, 510);
    Run({{Step::Release, 56, 56}});
    // The release sends one update, and the drag ends.
    EXPECT_EQ(prUpdates, 1);
    EXPECT_FALSE(pane.FDragging);
}

// A JPEG with an 8-bit buffer and a width of 0 starts the slope at arctan 45 = 88.73 degrees;
// 88.73 / 0.352059 = 252.
TEST(PointerWindow, EightBitPressWithoutAWidthStartsAtSlope252) {
    TdView pane;
    pane.FDCMfilename = "x.jpg";
    pane.FCount8 = 1;
    pane.FBuffer8 = {0};
    pane.FDCMwinWidth = 0;
    pane.FDCMwinCenter = 100;
    pane.SetTool(kWindow);
    pane.ImageMouseDown(pane.Image, TMouseButton::mbLeft, ssLeft, 1, 1);
    EXPECT_EQ(pane.FSlopeIndexAtPress, 252);  // arctan 45 / 0.352059
    EXPECT_EQ(pane.FLevelIndexAtPress, 100);
}

TEST_F(PointerFixture, WindowDragWithCtrlMovesThreeUnitsAPixel) {
    pane.FDCMwinWidth = 400;
    pane.FDCMwinCenter = 40;
    pane.SetTool(kWindow);
    // With Ctrl each pixel moves 3 units: 10 pixels down raises the centre from 40 to 70.
    Run({{Step::Press, 50, 50}, {Step::Move, 50, 60, ssCtrl}});
    EXPECT_EQ(pane.FDCMwinCenter, 70);
    Run({{Step::Move, 60, 60, ssCtrl}});
    // Ten pixels to the right narrow the width by 30, from 400 to 370.
    EXPECT_EQ(pane.FDCMwinWidth, 370);
    Run({{Step::Move, 300, 60, ssCtrl}});
    // A further 240 pixels to the right would take the width far below 0; it is clamped at 0.
    EXPECT_EQ(pane.FDCMwinWidth, 0);  // never below 0
}

TEST_F(PointerFixture, WindowDragReachesALungCentreOnModalityValues) {
    // An unsigned CT read as 0 … 4095 with intercept -1024: the drag works in modality values.
    pane.FValueMin = -1024;
    pane.FValueMax = 3071;
    pane.FDCMwinCenter = -1024;
    pane.FDCMwinWidth = 1500;
    pane.SetTool(kWindow);
    Run({{Step::Press, 10, 10}});
    // The centre equals the lowest modality value, so the level index is 0.
    EXPECT_EQ(pane.FLevelIndexAtPress, 0);
    Run({{Step::Move, 10, 10 + 3 * 106}});
    // At 3 pixels per index, 318 pixels are 106 indices; -1024 + 424 = -600, which is 4 modality
    // units per index over this 4096-value range.
    EXPECT_EQ(pane.FDCMwinCenter, -600);
}

TEST_F(PointerFixture, MiddleButtonWindowsWithAnyToolAndEndsADrag) {
    pane.SetTool(kDistance);
    pane.ImageMouseDown(pane.Image, TMouseButton::mbLeft, ssLeft, 10, 10);
    // A middle press during the drag ends it as a release.
    pane.ImageMouseDown(pane.Image, TMouseButton::mbMiddle, ssMiddle, 10, 10);
    EXPECT_FALSE(pane.FDragging);
    // A second middle press starts windowing even though kDistance is selected.
    pane.ImageMouseDown(pane.Image, TMouseButton::mbMiddle, ssMiddle, 10, 10);
    EXPECT_EQ(pane.FPressTool, kWindow);
    EXPECT_TRUE(pane.FDragging);
}

// ---- pan and zoom --------------------------------------------------------------------------------------

TEST_F(PointerFixture, ZoomBandChangesTheZoomByAnEighthOfTheDistance) {
    pane.SetPaneBounds(0, 0, 120, 120);
    Zoom(100);
    pane.SetTool(kPanZoom);
    // The top edge band of the panel.
    pane.ImageMouseDown(pane.BgrPanel, TMouseButton::mbLeft, ssLeft, 60, 10);
    ASSERT_TRUE(pane.FZoomBand);
    // Eighty pixels above the anchor is 80 / 8 = 10 percent: 100 becomes 110, and 128 x 1.1 =
    // 140.8 rounds to a 141-pixel-wide image.
    pane.ImageMouseMove(pane.BgrPanel, ssLeft, 60, -70);  // 80 above the anchor: 10 larger
    EXPECT_EQ(pane.FDragZoom, 110);
    EXPECT_EQ(pane.Image.Width, 141);
    // Each move at the same point adds another 10, so repeated moves climb until the zoom stops at
    // 1000, which is 1280 pixels wide.
    for (int i = 0; i < 100; ++i) pane.ImageMouseMove(pane.BgrPanel, ssLeft, 60, -70);
    EXPECT_EQ(pane.FDragZoom, 1000);
    EXPECT_EQ(pane.Image.Width, 1280);
    EXPECT_EQ(pane.FDCMzoomPct, 1000);
    pane.ImageMouseUp(pane.BgrPanel, TMouseButton::mbLeft, 0, 60, -70);
    // The picture itself is rendered at the new size only on release.
    EXPECT_EQ(pane.Image.Picture.width, 1280);  // rendered at the new zoom
}

TEST_F(PointerFixture, PanMovesThePictureControl) {
    pane.SetTool(kPanZoom);
    const TPoint before{pane.Image.Left, pane.Image.Top};
    // A press away from the edge bands pans: the picture control moves by the drag, here (10,-5).
    pane.ImageMouseDown(pane.BgrPanel, TMouseButton::mbLeft, ssLeft, 300, 300);
    pane.ImageMouseMove(pane.BgrPanel, ssLeft, 310, 295);
    pane.ImageMouseUp(pane.BgrPanel, TMouseButton::mbLeft, 0, 310, 295);
    EXPECT_FALSE(pane.FZoomBand);
    EXPECT_EQ((TPoint{pane.Image.Left, pane.Image.Top}), (TPoint{before.X + 10, before.Y - 5}));
    EXPECT_EQ(upEvents, 1);
}

// ---- frame scroll ---------------------------------------------------------------------------------------

TEST(PointerFrameScroll, OneFramePerMoveWrappingAtBothEnds) {
    test::TRenderPane view;
    const std::string path = test::PydicomFile("SC_rgb_rle_2frame.dcm");
    ASSERT_FALSE(path.empty());
    view.Load(path);
    view.Show(1);
    TdView& pane = view.Pane;
    const int32_t frames = pane.FDicomInfo.Frames;
    ASSERT_EQ(frames, 2);
    // Each move changes the frame by one in the direction of vertical motion, however far it goes;
    // no vertical motion, no change.
    pane.SetTool(kFrameScroll);
    pane.ImageMouseDown(pane.Image, TMouseButton::mbLeft, ssLeft, 20, 20);
    // Moving up from frame 1 wraps to the last frame.
    pane.ImageMouseMove(pane.Image, ssLeft, 20, 15);  // up at frame 1: the last
    EXPECT_EQ(pane.FCurrentFrame, frames);
    pane.ImageMouseMove(pane.Image, ssLeft, 20, 15);  // no vertical movement
    EXPECT_EQ(pane.FCurrentFrame, frames);
    // Moving down from the last frame wraps to the first.
    pane.ImageMouseMove(pane.Image, ssLeft, 20, 40);  // down at the last: the first
    EXPECT_EQ(pane.FCurrentFrame, 1);
    pane.ImageMouseMove(pane.Image, ssLeft, 20, 41);
    EXPECT_EQ(pane.FCurrentFrame, 2);
    pane.ImageMouseMove(pane.Image, ssLeft, 20, 30);
    EXPECT_EQ(pane.FCurrentFrame, 1);

}

TEST_F(PointerFixture, FrameScrollOverTiledFramesDropsOnlyTheShownImagesLines) {
    // A line of a different image, which must survive.
    const std::string other = "9.9#1\\5\\1\\0\\0\\1\\1";
    list = {Key() + "\\5\\1\\0\\0\\1\\1", other, std::string(kUid) + "\\18\\0.5"};
    pane.FFrameMosaicCols = 2;
    pane.SetTool(kFrameScroll);
    // While mosaic tiles are shown, scrolling drops this image's lines, including the calibration
    // line without "#1", and keeps the other image's line.
    Run({{Step::Press, 20, 20}, {Step::Move, 20, 30}});
    EXPECT_EQ(list, (std::vector<std::string>{other}));
}

// ---- edit mode -------------------------------------------------------------------------------------------

struct EditFixture : PointerFixture {
    void SetUp() override {
        PointerFixture::SetUp();
        pane.OwnerKind = TPaneOwnerKind::Panel;
    }
    // A press and a release at the same point.
    void Click(int x, int y) { Run({{Step::Press, x, y}, {Step::Release, x, y}}); }
};

TEST_F(EditFixture, HitTestTakesTheFirstListedHandleWithinEightPixels) {
    list = {Key() + "\\5\\1\\10\\10\\40\\10", Key() + "\\13\\a\\12\\12\\40\\40"};
    // Each handle is x/y/measurement index, and a "CP" suffix marks a move handle.
    pane.FControlPoints = {"10/10/0", "12/12/1", "30/10/0/CP"};
    int32_t x = 13, y = 13;
    // From (13,13), both (10,10) and (12,12) lie within reach, but the first listed wins; x and y
    // are snapped to it and its measurement index 0 is selected.
    EXPECT_EQ(pane.HitTestControlPoint(x, y), kDistance);
    EXPECT_EQ((TPoint{x, y}), (TPoint{10, 10}));  // snapped to the handle
    EXPECT_EQ(pane.FSelectedMsmt, 0);
    EXPECT_FALSE(pane.FMoveHandle);
    x = 37;
    y = 10;
    // (37,10) is 7 pixels from the "CP" handle at (30,10), so a hit sets FMoveHandle.
    EXPECT_EQ(pane.HitTestControlPoint(x, y), kDistance);
    EXPECT_TRUE(pane.FMoveHandle);
    // At exactly 8 pixels the hit fails, so the reach is under 8.
    x = 38;  // 8 pixels off every handle
    y = 10;
    pane.FControlPoints = {"30/10/0/CP"};
    EXPECT_EQ(pane.HitTestControlPoint(x, y), -1);
}

TEST_F(EditFixture, EraseNeedsTwoClicksButTakesPairsAndGroupsWhole) {
    pane.SetTool(kErase);
    ASSERT_TRUE(pane.FEditMode);
    list = {Key() + "\\5\\1\\10\\10\\40\\10", Key() + "\\5\\1\\10\\60\\40\\60"};
    // The first click only selects measurement 0; the list is unchanged.
    Click(40, 10);
    EXPECT_EQ(list.size(), 2u);  // picked
    EXPECT_EQ(pane.FSelectedMsmt, 0);
    Click(40, 10);
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0], Key() + "\\5\\1\\10\\60\\40\\60");

    // A calibration pair goes at the first click.
    list.push_back(std::string(kUid) + "\\18\\0.5");
    // After the list changes, the handles are rebuilt before the next click.
    pane.DisplayMeasurements();
    // The distance directly before the calibration line goes together with it at the first click.
    Click(40, 60);
    EXPECT_TRUE(list.empty());

    // Any member of a template takes the whole group.
    pane.SetTool(kBilateralTemplate);
    Run({{Step::Press, 30, 100}});
    ASSERT_EQ(list.size(), 4u);
    pane.SetTool(kErase);
    pane.DisplayMeasurements();
    ASSERT_FALSE(pane.FControlPoints.empty());
    // The last handle belongs to a template member; its x and y are read from the handle text.
    const std::vector<std::string_view> handle = SplitValues(pane.FControlPoints.back(), '/');
    const int hx = StrToIntDef(handle[0], 0), hy = StrToIntDef(handle[1], 0);
    Click(hx, hy);
    // The usual two clicks remove all four group lines, not just the one hit.
    Click(hx, hy);
    EXPECT_TRUE(list.empty());
}

TEST_F(EditFixture, ReshapingADistanceMovesItsLineToTheEnd) {
    list = {Key() + "\\5\\1\\10\\10\\40\\10", "9.9#1\\5\\1\\0\\0\\1\\1"};
    pane.SetTool(kModify);
    Run({{Step::Press, 40, 10}, {Step::Move, 50, 20}, {Step::Move, 40, 50}, {Step::Release, 40, 50}});
    ASSERT_EQ(list.size(), 2u);
    // The reshaped line is moved to the end of the list, so the other image's line moves up to
    // first place.
    EXPECT_EQ(list[0], "9.9#1\\5\\1\\0\\0\\1\\1");
    EXPECT_EQ(list[1], Key() + "\\5\\33.0734\\10\\10\\40\\50");
    EXPECT_EQ(pane.DCMtool, kModify);
}

TEST_F(EditFixture, MovingATemplateCircleRewritesItsLinesInPlace) {
    pane.SetTool(kBilateralTemplate);
    Run({{Step::Press, 30, 100}});
    ASSERT_EQ(list.size(), 4u);
    const std::vector<std::string> before = list;
    pane.SetTool(kModify);
    // Corner A of circle 1 (centre + 50).
    const TPoint corner{80, 150};
    Run({{Step::Press, corner.X, corner.Y}, {Step::Move, corner.X + 5, corner.Y + 5}, {Step::Move, corner.X + 10, corner.Y + 10},
         {Step::Release, corner.X + 10, corner.Y + 10}});
    ASSERT_EQ(list.size(), 4u);
    EXPECT_NE(list[0], before[0]);
    EXPECT_EQ(list[1], before[1]);
    EXPECT_NE(list[2], before[2]);
    EXPECT_NE(list[3], before[3]);  // its first side joins the two centres
    // The lines keep their group member numbers 1 to 4 in their original places.
    for (int k = 0; k < 4; ++k) EXPECT_EQ(MsmtGroupMember(list[static_cast<size_t>(k)]), k + 1);
    EXPECT_EQ(pane.DCMtool, kModify);
}

TEST_F(EditFixture, DeleteLastMeasurementTakesTheCalibrationPairTogether) {
    list = {Key() + "\\5\\1\\10\\10\\40\\10", "9.9#1\\5\\1\\0\\0\\1\\1", Key() + "\\5\\20\\1\\1\\9\\9",
            std::string(kUid) + "\\18\\0.75"};
    // The last line is a calibration pair, so it and the distance before it go together, leaving
    // two.
    pane.DeleteLastMeassurement();
    EXPECT_EQ(list.size(), 2u);
    pane.DeleteLastMeassurement();
    EXPECT_EQ(list, (std::vector<std::string>{"9.9#1\\5\\1\\0\\0\\1\\1"}));
    // The remaining line belongs to another image, so the call leaves it in place.
    pane.DeleteLastMeassurement();
    EXPECT_EQ(list.size(), 1u);
}

TEST_F(EditFixture, MalformedLinesAreSkippedNeverReadOutOfRange) {
    const std::string k = Key();
    // Lines that are short, non-numeric, out of range, or empty.
    const std::vector<std::string> lines = {
        k + "\\5",
        k + "\\5\\1\\x\\10\\40\\10",
        k + "\\8\\45\\1\\2\\3\\NOR",
        k + "\\17\\\\\\\\1\\1\\9\\9\\7\\NOR",
        k + "\\14\\a\\1\\1",
        k + "\\12\\99999999999\\1\\2\\3",
        k + "\\abc\\1",
        "",
    };
    for (const std::string& line : lines) {
        SCOPED_TRACE(line);
        // Each line is tried under both edit tools, with handles that hit it at (10,10).
        for (int32_t tool : {kModify, kErase}) {
            list = {line};
            pane.SetTool(tool);
            pane.FControlPoints = {"10/10/0", "10/10/5/CP"};
            int32_t x = 10, y = 10;
            const int32_t code = pane.HitTestControlPoint(x, y);
            TRect r;
            double v = 0;
            int32_t x5 = 0, y5 = 0;
            if (code >= 0) {
                // The angle edit must throw on these lines; the other edits may throw, and those
                // throws are caught.
                EXPECT_ANY_THROW(pane.BeginEditAngle(x, y, r, 0, x5, y5));
                try {
                    pane.BeginEditLine(x, y, r, 0, v);
                    pane.BeginEditRoi(x, y, r, 0);
                    pane.BeginEditShutter(x, y, r, 0);
                } catch (const std::exception&) {
                }
            }
            // Click, drag and delete must pass over the bad line without failing.
            Click(10, 10);
            Run({{Step::Press, 10, 10}, {Step::Move, 20, 20}, {Step::Release, 20, 20}});
            pane.DeleteLastMeassurement();
        }
    }
    pane.FFirstSideDone = false;
}

}  // namespace
}  // namespace vex
