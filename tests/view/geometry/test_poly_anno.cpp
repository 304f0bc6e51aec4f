/*
 * Tests the polygon annotation that a pane builds from mouse presses, and the recording canvas it
 * draws on. DrawByPresses replays the pane's press-and-drag sequence, while Closed builds a
 * finished polygon from plain AddPoint calls. The tests check when a press near the first vertex
 * closes the polygon, how GetCount differs from the stored Points array, vertex picking and
 * dragging, the truncated bounding-box centre, the even-odd inside test with its edge rules, and
 * the exact commands Draw issues. The last test pins TRecordingCanvas itself: what each call
 * records, where the pen ends and its fixed text metrics.
 */
#include "ViewerPlugin/view/geometry/PolyAnno.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ViewerPlugin/view/render/Canvas.h"

namespace vex {
namespace {

// Draws a polygon as the pane's mouse handlers do: the first press adds its point twice (the
// vertex and the rubber-band vertex), each move drags the rubber band, each further press adds
// the point, which becomes the new rubber band.
void DrawByPresses(TPolyAnno& poly, const std::vector<TPoint>& presses) {
    for (size_t i = 0; i < presses.size(); ++i) {
        const TPoint p = presses[i];
        if (i == 0) {
            // The second copy is the rubber band; each later press first moves it onto the pressed
            // point and then appends a new copy, so the array always ends in a rubber-band entry.
            poly.AddPoint(p.X, p.Y);
            poly.AddPoint(p.X, p.Y);
        } else {
            poly.MoveLastPoint(p.X, p.Y);
            poly.AddPoint(p.X, p.Y);
        }
    }
}

// AddPoint still applies its closing rule here, so vertices placed within eight pixels of the
// first would close the polygon before Close runs; Close itself leaves fewer than three vertices
// open.
TPolyAnno Closed(const std::vector<TPoint>& vertices) {
    TPolyAnno poly;
    for (const TPoint& p : vertices) poly.AddPoint(p.X, p.Y);
    poly.Close();
    return poly;
}

TEST(PolyAnno, ClosingPressWithinEightPixelsOfTheFirstVertex) {
    struct Case {
        const char* name;
        std::vector<TPoint> added;  // AddPoint calls in order
        bool open;
        int32_t count;
        size_t arrayLength;
    } cases[] = {
        {"second vertex on the first never closes", {{10, 10}, {10, 10}}, true, 2, 2},
        {"third within 7 in x and y closes, count 3 -> 1", {{10, 10}, {50, 10}, {17, 3}}, false, 1, 3},
        {"third exactly 8 away in x", {{10, 10}, {50, 10}, {18, 10}}, true, 3, 3},
        {"third exactly 8 away in y", {{10, 10}, {50, 10}, {10, 2}}, true, 3, 3},
        {"third 7 left and 7 down", {{10, 10}, {50, 10}, {3, 17}}, false, 1, 3},
        {"sixth closes", {{0, 0}, {40, 0}, {40, 40}, {0, 40}, {0, 40}, {-5, 6}}, false, 4, 6},
    };
    // A closing press sets the count to the array length minus two, dropping the closing press and
    // the entry before it: 6 entries give 4, and 3 entries give 1. Nearness is strict and per
    // axis: a difference of 7 in x and y closes, 8 in either axis alone does not.
    for (const Case& c : cases) {
        TPolyAnno poly;
        // AddPoint returns true even for the press that closes the polygon.
        for (const TPoint& p : c.added) EXPECT_TRUE(poly.AddPoint(p.X, p.Y)) << c.name;
        EXPECT_EQ(poly.IsOpen(), c.open) << c.name;
        EXPECT_EQ(poly.GetCount(), c.count) << c.name;
        EXPECT_EQ(poly.Points().size(), c.arrayLength) << c.name;
    }
}

TEST(PolyAnno, DrawnTriangleKeepsOnlyItsVerticesInUse) {
    TPolyAnno poly;
    // Traced through DrawByPresses: the entries end as (100, 100), (200, 100), (150, 180), (104,
    // 95), (104, 95); the last press lies 4 and 5 pixels from the first vertex, so it closes the
    // polygon with a count of 3.
    DrawByPresses(poly, {{100, 100}, {200, 100}, {150, 180}, {104, 95}});
    ASSERT_FALSE(poly.IsOpen());
    ASSERT_EQ(poly.GetCount(), 3);
    EXPECT_EQ(poly.Points().size(), 5u);  // the rubber band and the closing press stay behind
    TPoint p{-1, -1};
    poly.GetPoint(2, p);
    EXPECT_EQ(p, (TPoint{150, 180}));
    // Index 3 exists in the array, so GetPoint is bounded by GetCount, not by the array length.
    poly.GetPoint(3, p);  // beyond the count: left as it was
    EXPECT_EQ(p, (TPoint{150, 180}));
    poly.GetPoint(-1, p);
    EXPECT_EQ(p, (TPoint{150, 180}));

    // Closed: nothing more is added or dragged.
    EXPECT_FALSE(poly.AddPoint(1, 1));
    EXPECT_FALSE(poly.MoveLastPoint(1, 1));
    EXPECT_EQ(poly.GetCount(), 3);
    EXPECT_EQ(poly.Points().size(), 5u);
    // The inside test ignores the two dropped entries ((150, 180) and (104, 95)).
    EXPECT_TRUE(poly.Contains({150, 120}));
    EXPECT_FALSE(poly.Contains({103, 97}));

    TPolyAnno empty;
    EXPECT_FALSE(empty.MoveLastPoint(1, 1));
    EXPECT_FALSE(empty.Contains({0, 0}));
    TPoint c{9, 9};
    // An empty polygon overwrites the caller's point with (0, 0).
    empty.GetCenter(c);
    EXPECT_EQ(c, (TPoint{0, 0}));
}

TEST(PolyAnno, CloseNeedsThreeVertices) {
    TPolyAnno two;
    two.AddPoint(0, 0);
    two.AddPoint(30, 30);
    two.Close();
    EXPECT_TRUE(two.IsOpen());
    // (60, 0) is far from (0, 0), so this press does not close the polygon by itself; the
    // following Close does.
    two.AddPoint(60, 0);
    two.Close();
    EXPECT_FALSE(two.IsOpen());
}

TEST(PolyAnno, SelectingAndDraggingVerticesWithinFivePixels) {
    struct Case {
        TPoint cursor;
        int32_t selected;
    } cases[] = {
        {{10, 10}, 0}, {{14, 6}, 0},   {{5, 10}, -1},  {{10, 5}, -1},
        {{13, 12}, 0},  // both the first and the second vertex are within reach: the lower index
        {{17, 12}, 1}, {{50, 54}, 2},  {{50, 55}, -1},
    };
    // Reach is strict and per axis: (14, 6) differs by 4 and 4 and picks vertex 0, while (5, 10)
    // differs by 5 and picks nothing. (13, 12) is within reach of both vertex 0 and vertex 1, and
    // index 0 wins.
    for (const Case& c : cases) {
        // Fresh polygon per case, so a selection from an earlier case cannot carry over.
        TPolyAnno poly = Closed({{10, 10}, {16, 12}, {50, 50}});
        poly.SelectVertex(c.cursor.X, c.cursor.Y);
        EXPECT_EQ(poly.Selected(), c.selected) << c.cursor.X << "," << c.cursor.Y;
    }

    TPolyAnno poly = Closed({{10, 10}, {16, 12}, {50, 50}});
    poly.SelectVertex(49, 51);
    poly.MoveSelectedVertex(70, 80);
    TPoint p;
    poly.GetPoint(2, p);
    EXPECT_EQ(p, (TPoint{70, 80}));
    // Selecting an empty spot clears the earlier selection, so the following drag must leave every
    // vertex in place.
    poly.SelectVertex(0, 100);  // nothing there: the drag does nothing
    poly.MoveSelectedVertex(1, 1);
    for (int32_t i = 0; i < poly.GetCount(); ++i) {
        poly.GetPoint(i, p);
        EXPECT_NE(p, (TPoint{1, 1}));
    }
}

TEST(PolyAnno, CentreOfTheBoundingBoxTruncates) {
    struct Case {
        std::vector<TPoint> vertices;
        TPoint centre;
    } cases[] = {
        // Vertices far enough apart that the third does not close the polygon.
        {{{0, 0}, {31, 0}, {31, 31}}, {15, 15}},
        {{{-31, 0}, {0, -50}, {0, 11}}, {-15, -19}},
        {{{7, 9}}, {7, 9}},
        {{{INT32_MAX, INT32_MIN}, {INT32_MAX - 2, INT32_MIN + 4}}, {INT32_MAX - 1, INT32_MIN + 2}},
    };
    // Halves truncate toward zero: x from -31 to 0 gives -15, and y from -50 to 11 gives -19. The
    // extreme case requires the midpoint of INT32_MAX and INT32_MAX - 2 without a 32-bit overflow
    // of their sum.
    for (const Case& c : cases) {
        TPolyAnno poly;
        for (const TPoint& p : c.vertices) poly.AddPoint(p.X, p.Y);
        TPoint centre;
        poly.GetCenter(centre);
        EXPECT_EQ(centre, c.centre);
    }
}

TEST(PolyAnno, EvenOddInsideTest) {
    const std::vector<TPoint> square = {{0, 0}, {10, 0}, {10, 10}, {0, 10}};
    // A U opening downwards on screen (rows grow downwards): the notch is 40 < x < 80, 40 < y <= 120.
    const std::vector<TPoint> u = {{0, 0}, {120, 0}, {120, 120}, {80, 120}, {80, 40}, {40, 40}, {40, 120}, {0, 120}};
    // A concave arrowhead pointing right, its notch at the left.
    const std::vector<TPoint> arrow = {{0, 0}, {20, 10}, {0, 20}, {8, 10}};
    struct Case {
        const std::vector<TPoint>* vertices;
        TPoint p;
        bool inside;
    } cases[] = {
        {&square, {5, 5}, true},  {&square, {15, 5}, false}, {&square, {10, 5}, false},  // right edge: outside
        {&square, {0, 5}, true},                                                      // left edge: inside
        {&square, {5, 0}, true},  {&square, {5, 10}, false}, {&square, {-1, 5}, false},
        {&u, {20, 80}, true},     {&u, {60, 80}, false},     {&u, {100, 80}, true},
        {&u, {60, 20}, true},     {&u, {60, 120}, false},    {&u, {130, 20}, false},
        {&u, {40, 80}, false},    {&u, {80, 80}, true},
        {&arrow, {4, 10}, false}, {&arrow, {10, 10}, true},  {&arrow, {3, 3}, true},
        {&arrow, {12, 4}, false}, {&arrow, {8, 10}, true},
    };
    // The edge rules are half-open: points on the square's left and top edges are inside, points
    // on its right and bottom edges are outside. The U's walls at x = 40 and x = 80 follow the
    // same rule, and the arrow's notch vertex (8, 10) counts as inside.
    for (const Case& c : cases) {
        const TPolyAnno poly = Closed(*c.vertices);
        EXPECT_EQ(poly.Contains(c.p), c.inside) << c.p.X << "," << c.p.Y;
    }
}

// One expected canvas command: its operation and the points it was given.
struct Expected {
    TCanvasOp op;
    std::vector<TPoint> points;
};

// Compares the command count, then each operation and its points; every drawing command except
// text must carry a yellow pen of width 3.
void ExpectDrawn(const TRecordingCanvas& canvas, const std::vector<Expected>& expected, const std::string& what) {
    const std::vector<TCanvasCommand>& got = canvas.Commands();
    ASSERT_EQ(got.size(), expected.size()) << what;
    for (size_t i = 0; i < got.size(); ++i) {
        EXPECT_EQ(got[i].Op, expected[i].op) << what << " #" << i;
        EXPECT_EQ(got[i].Points, expected[i].points) << what << " #" << i;
        if (got[i].Op != TCanvasOp::Text) {
            EXPECT_EQ(got[i].Pen.Color, clYellow) << what << " #" << i;
            EXPECT_EQ(got[i].Pen.Width, 3) << what << " #" << i;  // the caller's width stays
        }
    }
}

TEST(PolyAnno, DrawsThroughTheCanvas) {
    using Op = TCanvasOp;
    // A red pen of width 3 and a clear brush, so the tests can see that Draw switches the colour
    // to yellow but keeps the width and the brush.
    auto canvasWithWidth3 = [] {
        TRecordingCanvas c;
        c.Pen.Color = clRed;
        c.Pen.Width = 3;
        c.Brush.Style = TBrushStyle::Clear;
        return c;
    };

    {
        TRecordingCanvas canvas = canvasWithWidth3();
        TPolyAnno open;
        DrawByPresses(open, {{10, 20}, {30, 20}});
        open.MoveLastPoint(30, 50);
        open.Draw(canvas);
        ExpectDrawn(canvas,
                    {{Op::Line, {{10, 20}, {30, 20}}}, {Op::Line, {{30, 20}, {30, 50}}}},
                    "open, no handles: the rubber band is the last edge, no closing edge");
        // Draw leaves the pen yellow afterwards; the red colour is not restored.
        EXPECT_EQ(canvas.Pen.Color, clYellow);
    }
    {
        TRecordingCanvas canvas = canvasWithWidth3();
        TPolyAnno closed = Closed({{10, 20}, {30, 20}, {30, 50}});
        closed.Draw(canvas);
        ExpectDrawn(canvas,
                    {{Op::Line, {{10, 20}, {30, 20}}},
                     {Op::Line, {{30, 20}, {30, 50}}},
                     {Op::Line, {{30, 50}, {10, 20}}}},
                    "closed, no handles");
    }
    {
        TRecordingCanvas canvas = canvasWithWidth3();
        TPolyAnno closed = Closed({{10, 20}, {30, 20}, {30, 50}});
        closed.handles = true;
        // Each vertex gets a 10-pixel square centred on it, such as (5, 15)-(15, 25) around (10,
        // 20), drawn before the edge that starts at that vertex; a circle of the same size marks
        // the centre last.
        closed.Draw(canvas);
        // Centre of the box (10..30, 20..50): (20, 35).
        ExpectDrawn(canvas,
                    {{Op::Rectangle, {{5, 15}, {15, 25}}},
                     {Op::Line, {{10, 20}, {30, 20}}},
                     {Op::Rectangle, {{25, 15}, {35, 25}}},
                     {Op::Line, {{30, 20}, {30, 50}}},
                     {Op::Rectangle, {{25, 45}, {35, 55}}},
                     {Op::Line, {{30, 50}, {10, 20}}},
                     {Op::Ellipse, {{15, 30}, {25, 40}}}},
                    "closed with handles");
        // Squares and circle use the canvas's brush as it was.
        for (const TCanvasCommand& c : canvas.Commands()) {
            if (c.Op != Op::Line) {
                EXPECT_EQ(c.Brush.Style, TBrushStyle::Clear);
            }
        }
    }
    {
        TRecordingCanvas canvas = canvasWithWidth3();
        TPolyAnno open;
        DrawByPresses(open, {{0, 0}, {40, 0}});
        open.MoveLastPoint(40, 30);
        open.handles = true;
        // The centre comes from the box (0..40, 0..30), which includes the rubber band at (40,
        // 30), so the circle is drawn at (20, 15).
        open.Draw(canvas);
        ExpectDrawn(canvas,
                    {{Op::Line, {{0, 0}, {40, 0}}}, {Op::Line, {{40, 0}, {40, 30}}}, {Op::Ellipse, {{15, 10}, {25, 20}}}},
                    "open with handles: centre circle, no squares");
    }
    {
        TRecordingCanvas canvas = canvasWithWidth3();
        TPolyAnno single;
        single.AddPoint(5, 5);
        single.handles = true;
        // A single point draws nothing, yet the pen still ends yellow.
        single.Draw(canvas);
        EXPECT_TRUE(canvas.Commands().empty());
        EXPECT_EQ(canvas.Pen.Color, clYellow);
    }
}

TEST(Canvas, RecordsEveryCallWithTheStateItDrewWith) {
    TRecordingCanvas canvas;
    canvas.Pen = {clRed, 2, TPenStyle::Dot};
    canvas.MoveTo(1, 2);
    canvas.LineTo(3, 4);
    canvas.LineTo(5, 6);
    EXPECT_EQ(canvas.PenPos(), (TPoint{5, 6}));
    // Red goes in the low byte, so (0x12, 0x34, 0x56) packs to 0x563412, as the Polyline command
    // below shows.
    canvas.Pen.Color = RGBToColor(0x12, 0x34, 0x56);
    canvas.Brush = {clBlue, TBrushStyle::Solid};
    const std::vector<TPoint> pts = {{0, 0}, {10, 0}, {10, 10}};
    canvas.Polyline(pts);
    canvas.Polygon(pts);
    canvas.Rectangle(1, 1, 9, 9);
    canvas.Ellipse(2, 2, 8, 8);
    canvas.FillRect(0, 0, 4, 4);
    EXPECT_EQ(canvas.PenPos(), (TPoint{5, 6}));  // shapes leave the pen where it was
    canvas.Font.Size = 10;
    canvas.Font.Color = clWhite;
    canvas.TextOut(7, 8, "12.5 mm");

    const auto& c = canvas.Commands();
    // MoveTo records nothing; each LineTo records a segment from the current pen position, giving
    // 2 lines plus 6 other commands.
    ASSERT_EQ(c.size(), 8u);
    EXPECT_EQ(c[0].Points, (std::vector<TPoint>{{1, 2}, {3, 4}}));
    EXPECT_EQ(c[0].Pen, (TCanvasPen{clRed, 2, TPenStyle::Dot}));
    EXPECT_EQ(c[1].Points, (std::vector<TPoint>{{3, 4}, {5, 6}}));
    EXPECT_EQ(c[2].Op, TCanvasOp::Polyline);
    EXPECT_EQ(c[2].Points, pts);
    EXPECT_EQ(c[2].Pen.Color, 0x563412);
    EXPECT_EQ(c[3].Op, TCanvasOp::Polygon);
    EXPECT_EQ(c[3].Brush.Color, clBlue);
    EXPECT_EQ(c[4].Op, TCanvasOp::Rectangle);
    EXPECT_EQ(c[5].Op, TCanvasOp::Ellipse);
    EXPECT_EQ(c[6].Op, TCanvasOp::FillRect);
    EXPECT_EQ(c[7].Op, TCanvasOp::Text);
    EXPECT_EQ(c[7].Text, "12.5 mm");
    EXPECT_EQ(c[7].Points, (std::vector<TPoint>{{7, 8}}));
    EXPECT_EQ(c[7].Font.Color, clWhite);
    EXPECT_EQ(canvas.CommandsOf(TCanvasOp::Line).size(), 2u);

    // Fixed metrics: (3 * 10 + 2) / 4 = 8 pixels a code point, 15 high; "ü" is one code point.
    EXPECT_EQ(canvas.TextExtent("12.5 mm"), (TSize{56, 15}));
    EXPECT_EQ(canvas.TextWidth("ü"), 8);
    EXPECT_EQ(ColorRed(0x563412), 0x12);
    EXPECT_EQ(ColorGreen(0x563412), 0x34);
    EXPECT_EQ(ColorBlue(0x563412), 0x56);
    EXPECT_EQ(clYellow, RGBToColor(255, 255, 0));
}

}  // namespace
}  // namespace vex
