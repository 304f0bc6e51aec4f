/*
 * Tests pure layout and cine arithmetic: how a client area is cut into a grid of panes, which grid
 * fits a number of images, what the image counter shows, how far the scroll bar reaches, and how
 * the cine timer steps and paces. Each function takes plain numbers and returns a value or a small
 * struct, so every case is a direct call with a known answer. The cases pin edge values such as
 * zero columns, zero counts, units larger than the list, and the turns at either end of a cine
 * loop.
 */
#include "ViewerPlugin/control/Cine.h"
#include "ViewerPlugin/control/PaneLayout.h"

#include <gtest/gtest.h>

using namespace vex;

// Panes run row by row: index 3 of a three-column grid is the first pane of the second row.
TEST(PaneLayout, ThreeByTwoOn1200x600) {
    const auto r = TileRects(1200, 600, 3, 2);
    ASSERT_EQ(r.size(), 6u);
    for (const auto& p : r) {
        EXPECT_EQ(p.Width, 400);
        EXPECT_EQ(p.Height, 300);
    }
    EXPECT_EQ(r[0], (TPaneRect{0, 0, 400, 300}));
    EXPECT_EQ(r[2], (TPaneRect{800, 0, 400, 300}));
    EXPECT_EQ(r[3], (TPaneRect{0, 300, 400, 300}));  // pane 4 starts the second row
    EXPECT_EQ(r[5], (TPaneRect{800, 300, 400, 300}));
}

// 1001 / 3 = 333 and 602 / 3 = 200, so the ninth pane starts at 2 x 333 = 666, 2 x 200 = 400 and
// leaves 2 pixels on the right and bottom unfilled. Zero columns gives no panes at all.
TEST(PaneLayout, IntegerDivisionLeavesTheRemainderUncovered) {
    const auto r = TileRects(1001, 602, 3, 3);
    ASSERT_EQ(r.size(), 9u);
    EXPECT_EQ(r[8], (TPaneRect{666, 400, 333, 200}));
    EXPECT_TRUE(TileRects(100, 100, 0, 1).empty());
}

TEST(PaneLayout, TilingByImageCount) {
    struct Case {
        int64_t k;
        int columns, rows;
    };
    // Counts 0 and anything above 9 both fall back to a 3 x 3 grid; 5 and 6 share 3 x 2.
    const Case cases[] = {{0, 3, 3}, {1, 1, 1}, {2, 2, 1}, {3, 3, 1}, {4, 2, 2},
                          {5, 3, 2}, {6, 3, 2}, {7, 3, 3}, {9, 3, 3}, {500, 3, 3}};
    for (const Case& c : cases) {
        const TTiling t = TilingForImageCount(c.k);
        EXPECT_EQ(t.Columns, c.columns) << c.k;
        EXPECT_EQ(t.Rows, c.rows) << c.k;
    }
}

// The position plus the pane number gives the image, clipped to the entry count: 7 + 1 = 8, while
// 7 + 4 = 11 becomes 10. The counter text puts the total before the current number.
TEST(PaneLayout, ImageCounterWithAUnitOfFourPanes) {
    // 10 entries, position 7: pane 1 shows image 8, pane 4 image 11, cut to 10.
    EXPECT_EQ(ImageCounterText(10, CurrentImageNumber(7, 4, 1, 10)), "10|8");
    EXPECT_EQ(ImageCounterText(10, CurrentImageNumber(7, 4, 4, 10)), "10|10");
    // One pane: the position plus one.
    EXPECT_EQ(CurrentImageNumber(7, 1, 3, 10), 8);
    // An empty list with a unit of 0 still gives 0.
    EXPECT_EQ(CurrentImageNumber(0, 0, 1, 0), 0);
}

TEST(PaneLayout, ScrollRangeClampsTheRememberedPosition) {
    // Max is the count minus the unit: 10 - 1 = 9, 10 - 4 = 6, and 3 - 9 is clamped to 0; the
    // remembered position is then clamped into 0..Max.
    EXPECT_EQ(ScrollRangeFor(10, 1, 12).Max, 9);
    EXPECT_EQ(ScrollRangeFor(10, 1, 12).Position, 9);  // remembered 12 with Max 9
    EXPECT_EQ(ScrollRangeFor(10, 1, 0).Position, 0);   // nothing remembered
    EXPECT_EQ(ScrollRangeFor(10, 0, 5).Max, 9);        // a unit of 0 counts as 1
    EXPECT_EQ(ScrollRangeFor(10, 4, 5).Max, 6);
    EXPECT_EQ(ScrollRangeFor(3, 9, 2).Max, 0);         // never below 0
    EXPECT_EQ(ScrollRangeFor(3, 9, 2).Position, 0);
}

// p is the position, m the last index, start the position the cine began at, and primary whether a
// download is running. Without alternation a step past either end wraps, to 0 or m, unless primary
// is set, in which case it goes back to start. With alternation the direction flips at an end and
// the step moves away from it; with one image the direction is kept and the position leaves 0..m.
TEST(Cine, TimerSteps) {
    struct Case {
        const char* what;
        int p, m, direction;
        bool pingPong;
        int start;
        bool primary;
        int position, newDirection;
    };
    const Case cases[] = {
        {"forward step", 3, 9, 1, false, 0, false, 4, 1},
        {"forward at the end, nothing downloading: image 0", 9, 9, 1, false, 4, false, 0, 1},
        {"forward at the end while downloading: start position", 9, 9, 1, false, 4, true, 4, 1},
        {"backward step", 3, 9, -1, false, 0, false, 2, -1},
        {"backward at 0, start 0: the end", 0, 9, -1, false, 0, true, 9, -1},
        {"backward at 0, nothing downloading: the end", 0, 9, -1, false, 4, false, 9, -1},
        {"backward at 0 while downloading: start position", 0, 9, -1, false, 4, true, 4, -1},
        {"alternating turns at the end", 9, 9, 1, true, 0, false, 8, -1},
        {"alternating turns at 0", 0, 9, -1, true, 0, false, 1, 1},
        {"alternating in between", 5, 9, -1, true, 0, false, 4, -1},
        {"alternating on one image: direction kept", 0, 0, 1, true, 0, false, 1, 1},
        {"alternating on one image backwards", 0, 0, -1, true, 0, false, -1, -1},
    };
    for (const Case& c : cases) {
        const TCineStep s = CineNextStep(c.p, c.m, c.direction, c.pingPong, c.start, c.primary);
        EXPECT_EQ(s.Position, c.position) << c.what;
        EXPECT_EQ(s.Direction, c.newDirection) << c.what;
    }
}

// The interval is near 1000 divided by the rate, but the exact rounding is pinned here: 6 gives
// 166 while 24 gives 42.
TEST(Cine, FrameRateIntervals) {
    EXPECT_EQ(CineIntervalForRate(6), 166);
    EXPECT_EQ(CineIntervalForRate(12), 83);
    EXPECT_EQ(CineIntervalForRate(24), 42);
    EXPECT_EQ(CineIntervalForRate(32), 33);
    EXPECT_EQ(CineIntervalForRate(50), 20);
}
