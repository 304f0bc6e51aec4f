/*
 * Tests where DrawMeasurementLabel puts a label and what it draws for it. Labels are clamped
 * inside the picture, and each one's box is appended to the shared placed list. A label that
 * overlaps an earlier box tries below, then right, and otherwise falls back to its anchor; a moved
 * label gets a dotted red leader and a clear frame, unless it is white. The White and Solid
 * settings change the text colour and the brush.
 */
#include <gtest/gtest.h>

#include "ViewerPlugin/view/tools/MeasurementLabel.h"

namespace vex {
namespace {

// The recording canvas at its default font: 6 pixels a character, 12 high; "12.5mm" is 36 x 12.
struct LabelFixture : ::testing::Test {
    TRecordingCanvas canvas;
    std::vector<TRect> placed;
    // A 200 by 100 picture, neither white nor solid.
    TLabelPlacement where{200, 100, false, false, &placed};

    TPoint Draw(int32_t x, int32_t y, int32_t ax, int32_t ay, std::string_view text = "12.5mm") {
        return DrawMeasurementLabel(canvas, where, x, y, ax, ay, text);
    }
    std::vector<TCanvasCommand> Texts() const { return canvas.CommandsOf(TCanvasOp::Text); }
};

TEST_F(LabelFixture, OutlineThenTextInsideThePicture) {
    EXPECT_EQ(Draw(190, 50, 190, 50), (TPoint{161, 50}));  // pulled in to end 3 px before the edge
    // A one-character label at the corner is pushed in to the 3-pixel margin on both axes.
    EXPECT_EQ(Draw(0, 0, 0, 0, "x"), (TPoint{3, 3}));
    // The 12-pixel-high label would end at 107, so it is lifted to 100 - 3 - 12 = 85.
    EXPECT_EQ(Draw(20, 95, 20, 95, "x"), (TPoint{20, 85}));
    const auto texts = Texts();
    // Three labels, each drawn as six black outline passes plus one coloured pass: 3 x 7 = 21.
    ASSERT_EQ(texts.size(), 21u);
    const TPoint offsets[] = {{1, 1}, {-1, -1}, {-1, 0}, {1, 0}, {0, -1}, {0, 1}};
    for (int i = 0; i < 6; ++i) {
        EXPECT_EQ(texts[i].Points[0], (TPoint{161 + offsets[i].X, 50 + offsets[i].Y}));
        EXPECT_EQ(texts[i].Font.Color, clBlack);
        EXPECT_EQ(texts[i].Brush.Style, TBrushStyle::Clear);
    }
    EXPECT_EQ(texts[6].Points[0], (TPoint{161, 50}));
    EXPECT_EQ(texts[6].Font.Color, clYellow);
    EXPECT_EQ(texts[6].Text, "12.5mm");
    // Nothing moved: no leader, no frame.
    EXPECT_TRUE(canvas.CommandsOf(TCanvasOp::Line).empty());
    EXPECT_TRUE(canvas.CommandsOf(TCanvasOp::Rectangle).empty());
    EXPECT_EQ(placed.size(), 3u);
    EXPECT_EQ(placed[0], (TRect{161, 50, 197, 62}));
}

TEST_F(LabelFixture, ASecondLabelOverTheFirstGoesBelowWithLeaderAndFrame) {
    canvas.Pen = {clYellow, 2, TPenStyle::Solid};
    Draw(50, 40, 50, 40);
    // The first label fills 50..86 x 40..52, so the second drops to y 52; the leader runs from the
    // anchor to its top-left corner because the anchor is above.
    EXPECT_EQ(Draw(50, 40, 45, 35), (TPoint{50, 52}));
    const auto lines = canvas.CommandsOf(TCanvasOp::Line);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].Points, (std::vector<TPoint>{{45, 35}, {50, 52}}));
    EXPECT_EQ(lines[0].Pen, (TCanvasPen{clRed, 1, TPenStyle::Dot}));
    const auto frames = canvas.CommandsOf(TCanvasOp::Rectangle);
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0].Points, (std::vector<TPoint>{{50, 52}, {86, 64}}));
    EXPECT_EQ(frames[0].Brush.Style, TBrushStyle::Clear);
    // The pen is the caller's again.
    EXPECT_EQ(canvas.Pen, (TCanvasPen{clYellow, 2, TPenStyle::Solid}));
    // A third one steps past both, and the leader ends at its bottom when the anchor is below.
    EXPECT_EQ(Draw(50, 40, 60, 90), (TPoint{50, 64}));
    // The third label is placed at y 64; its anchor at y 90 is below it, so the leader ends at 64
    // + 12 = 76.
    EXPECT_EQ(canvas.CommandsOf(TCanvasOp::Line)[1].Points[1], (TPoint{50, 76}));
}

TEST_F(LabelFixture, NoRoomBelowGoesRightAtTheAnchorsHeight) {
    where.PictureHeight = 60;
    Draw(50, 40, 50, 40);
    // Going below would reach row 64, past the 60-row picture, so the label goes right of the
    // first box (x 86) at the anchor's y 35.
    EXPECT_EQ(Draw(50, 40, 45, 35), (TPoint{86, 35}));
    // Neither below, right, above nor left: the anchor itself.
    std::vector<TRect> crowded = {{0, 0, 200, 60}};
    where.Placed = &crowded;
    EXPECT_EQ(Draw(50, 20, 47, 21), (TPoint{47, 21}));
}

TEST_F(LabelFixture, OverlapNeedsSixSharedPixels) {
    Draw(50, 40, 50, 40);              // 50..86 x 40..52
    // The box 81..117 shares columns 81..86 with the first, only 5 pixels.
    EXPECT_EQ(Draw(81, 40, 81, 40), (TPoint{81, 40}));  // 5 px shared: stays
    placed.pop_back();
    EXPECT_EQ(Draw(80, 40, 80, 40), (TPoint{80, 52}));  // 6 px shared: moves
    placed.pop_back();
    // Rows 47..59 share 47..52 with the first, 5 rows.
    EXPECT_EQ(Draw(50, 47, 50, 47), (TPoint{50, 47}));  // 5 rows shared
}

TEST_F(LabelFixture, WhiteLabelsMoveWithoutLeaderAndSolidOnesKeepTheirBox) {
    where.White = true;
    Draw(50, 40, 50, 40);
    EXPECT_EQ(Draw(50, 40, 45, 35), (TPoint{50, 52}));
    EXPECT_TRUE(canvas.CommandsOf(TCanvasOp::Line).empty());
    EXPECT_TRUE(canvas.CommandsOf(TCanvasOp::Rectangle).empty());
    EXPECT_EQ(Texts().back().Font.Color, clWhite);

    canvas.Clear();
    placed.clear();
    where.White = false;
    where.Solid = true;
    Draw(50, 40, 50, 40);
    Draw(50, 40, 45, 35);
    for (const auto& t : Texts()) {
        EXPECT_EQ(t.Brush.Style, TBrushStyle::Solid);
        EXPECT_EQ(t.Brush.Color, clBlack);
    }
    ASSERT_EQ(canvas.CommandsOf(TCanvasOp::Rectangle).size(), 1u);
    // The frame is always clear-brushed, and the caller's solid brush is restored afterwards.
    EXPECT_EQ(canvas.CommandsOf(TCanvasOp::Rectangle)[0].Brush.Style, TBrushStyle::Clear);
    EXPECT_EQ(canvas.Brush.Style, TBrushStyle::Solid);
}

}  // namespace
}  // namespace vex
