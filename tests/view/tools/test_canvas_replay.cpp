/*
 * Records one of each drawing command on a recording canvas, changing pen, brush and font between
 * them, then replays the list onto a second canvas shifted by (10, 20). The test checks that every
 * replayed command keeps its operation, pen, brush, font and text, and that each of its points
 * moves by exactly that offset.
 */
#include <gtest/gtest.h>

#include "ViewerPlugin/view/tools/CanvasReplay.h"

namespace vex {
namespace {

TEST(CanvasReplay, EveryCommandWithItsStateAndTheOffset) {
    TRecordingCanvas first;
    first.Pen = {clRed, 2, TPenStyle::Dot};
    first.Line(1, 2, 3, 4);
    first.Brush = {clYellow, TBrushStyle::Clear};
    first.Rectangle(0, 0, 5, 5);
    first.Ellipse(1, 1, 4, 4);
    const TPoint tri[3] = {{0, 0}, {4, 0}, {2, 3}};
    first.Polygon(tri);
    first.Polyline(tri);
    // Only the style changes, so the fill is still yellow from the brush set before the rectangle.
    first.Brush.Style = TBrushStyle::Solid;
    first.FillRect(2, 2, 6, 6);
    first.Font.Color = clWhite;
    first.TextOut(7, 8, "12.5mm");

    TRecordingCanvas second;
    ReplayCanvasCommands(first.Commands(), second, 10, 20);
    ASSERT_EQ(second.Commands().size(), first.Commands().size());
    for (size_t i = 0; i < first.Commands().size(); ++i) {
        const TCanvasCommand& a = first.Commands()[i];
        const TCanvasCommand& b = second.Commands()[i];
        EXPECT_EQ(b.Op, a.Op);
        EXPECT_EQ(b.Pen, a.Pen);
        EXPECT_EQ(b.Brush, a.Brush);
        EXPECT_EQ(b.Font, a.Font);
        EXPECT_EQ(b.Text, a.Text);
        ASSERT_EQ(b.Points.size(), a.Points.size());
        for (size_t k = 0; k < a.Points.size(); ++k) EXPECT_EQ(b.Points[k], (TPoint{a.Points[k].X + 10, a.Points[k].Y + 20}));
    }
}

}  // namespace
}  // namespace vex
