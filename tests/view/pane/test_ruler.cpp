// The scale bar drawn through the recording canvas.

#include <gtest/gtest.h>

#include "ViewerPlugin/view/pane/Ruler.h"

namespace vex {
namespace {

// Collects the two end points of each recorded Line command in recording order, so a test can
// compare segments by index.
std::vector<std::pair<TPoint, TPoint>> LinesOf(const TRecordingCanvas& c) {
    std::vector<std::pair<TPoint, TPoint>> out;
    for (const TCanvasCommand& cmd : c.CommandsOf(TCanvasOp::Line)) out.emplace_back(cmd.Points[0], cmd.Points[1]);
    return out;
}

TEST(Ruler, ExampleBar) {
    TRuler ruler;
    ruler.Width = 20;
    ruler.SetPixelSpacing(0.5);
    ASSERT_TRUE(ruler.SetValue(40));
    EXPECT_EQ(ruler.Height, 100);
    EXPECT_DOUBLE_EQ(ruler.Value(), 40.0);

    TRecordingCanvas canvas;
    ruler.Paint(canvas);
    const auto lines = LinesOf(canvas);
    // There are three sides of the bracket, a full-width tick at the middle row 39, and two
    // half-width ticks (x 19 down to 9) near the quarter rows 19 and 60.
    ASSERT_EQ(lines.size(), 6u);
    // Bracket rows 0..79, open to the left, spine at x = 19.
    EXPECT_EQ(lines[0], (std::pair<TPoint, TPoint>{{0, 0}, {19, 0}}));
    EXPECT_EQ(lines[1], (std::pair<TPoint, TPoint>{{19, 0}, {19, 79}}));
    EXPECT_EQ(lines[2], (std::pair<TPoint, TPoint>{{19, 79}, {0, 79}}));
    EXPECT_EQ(lines[3], (std::pair<TPoint, TPoint>{{19, 39}, {0, 39}}));
    EXPECT_EQ(lines[4], (std::pair<TPoint, TPoint>{{19, 19}, {9, 19}}));
    EXPECT_EQ(lines[5], (std::pair<TPoint, TPoint>{{19, 60}, {9, 60}}));

    const auto texts = canvas.CommandsOf(TCanvasOp::Text);
    ASSERT_EQ(texts.size(), 1u);
    EXPECT_EQ(texts[0].Text, "4cm");
    // The label starts at the left edge, two rows below the last bracket row 79.
    EXPECT_EQ(texts[0].Points[0], (TPoint{0, 81}));
    EXPECT_EQ(texts[0].Font.Name, "Arial");
    EXPECT_EQ(texts[0].Font.Size, 6);
    EXPECT_EQ(texts[0].Font.Color, clYellow);
    EXPECT_EQ(texts[0].Brush.Color, clBlack);
}

TEST(Ruler, ValueRules) {
    TRuler ruler;
    ruler.Width = 10;
    ruler.SetPixelSpacing(0.0);  // taken as 1.0
    EXPECT_EQ(ruler.PixelSpacing(), 1.0);
    // The expected heights fit the bar length rounded half to even plus Width. Here 40 + 10 = 50,
    // then 80.5 becomes 80 and 80 + 10 = 90, and 81.5 becomes 82 and 82 + 10 = 92.
    ruler.SetValue(40);
    EXPECT_EQ(ruler.Height, 50);
    ruler.SetPixelSpacing(1.0);
    ruler.SetValue(80.5);  // halves to even
    EXPECT_EQ(ruler.Height, 90);
    ruler.SetValue(81.5);
    EXPECT_EQ(ruler.Height, 92);
    // A bar too long to draw is refused and the height stays.
    ruler.SetPixelSpacing(1e-300);
    // 40 / 1e-300 would be about 4e301 rows, so SetValue returns false.
    EXPECT_FALSE(ruler.SetValue(40));
    EXPECT_EQ(ruler.Height, 92);
}

TEST(Ruler, PenWidthMovesTheLines) {
    TRuler ruler;
    ruler.Width = 20;
    ruler.Height = 100;
    TRecordingCanvas canvas;
    ruler.Pen.Width = 0;
    ruler.Paint(canvas);
    // With pen width 0 the lines lie on the outermost pixels, from (0, 0) to (19, 0).
    EXPECT_EQ(LinesOf(canvas)[0], (std::pair<TPoint, TPoint>{{0, 0}, {19, 0}}));
    EXPECT_EQ(LinesOf(canvas)[1].second, (TPoint{19, 79}));
    // Clear empties the recording, so the second Paint's commands are read starting again at index
    // 0.
    canvas.Clear();
    ruler.Pen.Width = 3;
    ruler.Paint(canvas);
    // With pen width 3, the top line moves one pixel in from the top, left and right edges.
    EXPECT_EQ(LinesOf(canvas)[0], (std::pair<TPoint, TPoint>{{1, 1}, {18, 1}}));
}

}  // namespace
}  // namespace vex
