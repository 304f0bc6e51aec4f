// The arrow and angle geometry of the pointer tools.

#include <gtest/gtest.h>

#include "ViewerPlugin/view/tools/ToolGeometry.h"

namespace vex {
namespace {

TEST(ToolGeometry, HeadingsOfTheEightDirections) {
    struct Case {
        TPoint s, e;
        double heading;
    } cases[] = {
        {{0, 0}, {10, 0}, 0},    {{0, 0}, {10, -10}, 45},   {{0, 0}, {0, -10}, 90},  {{0, 0}, {-10, -10}, 135},
        {{0, 0}, {-10, 0}, 180}, {{0, 0}, {-10, 10}, 225},  {{0, 0}, {0, 10}, 270},  {{0, 0}, {10, 10}, 315},
        {{5, 5}, {5, 5}, 0},
    };
    for (const Case& c : cases) EXPECT_NEAR(ArrowHeading(c.s, c.e), c.heading, 1e-9) << c.e.X << "," << c.e.Y;
    // A rightward pointer arrow: base corners 40 back, 30 degrees to either side.
    TPoint c1, c2;
    ArrowHeadCorners({0, 0}, {100, 0}, 30, 40, c1, c2);
    EXPECT_EQ(c1, (TPoint{65, -20}));
    EXPECT_EQ(c2, (TPoint{65, 20}));
}

TEST(ToolGeometry, AnglesBetweenLines) {
    double iy = 0, ix = 0, a = 0;
    // Perpendicular.
    LineIntersectionAngle({0, 0}, {100, 0}, {50, 50, 50, 0}, false, iy, ix, a);
    EXPECT_NEAR(a, 90, 1e-9);
    EXPECT_NEAR(ix, 50, 1e-6);
    // 120 degrees at the vertex: 60 outside a group edit and 60 inside (180 - 120).
    const TRect at120{-50, 87, 0, 0};
    LineIntersectionAngle({0, 0}, {100, 0}, at120, false, iy, ix, a);
    EXPECT_NEAR(a, 60, 0.2);
    LineIntersectionAngle({0, 0}, {100, 0}, at120, true, iy, ix, a);
    EXPECT_NEAR(a, 60, 0.2);
    // 60 degrees at the vertex: 120 in a group edit.
    const TRect at60{50, 87, 0, 0};
    LineIntersectionAngle({0, 0}, {100, 0}, at60, false, iy, ix, a);
    EXPECT_NEAR(a, 60, 0.2);
    LineIntersectionAngle({0, 0}, {100, 0}, at60, true, iy, ix, a);
    EXPECT_NEAR(a, 120, 0.2);
    // Parallel lines meet far away.
    LineIntersectionAngle({0, 0}, {100, 0}, {0, 10, 100, 10}, false, iy, ix, a);
    EXPECT_EQ(ix, 2147483647.0);
    EXPECT_LT(a, 1e-3);
}

TEST(ToolGeometry, VertexAngleKeepsTheCallersValueWhenUndefined) {
    double a = 7;
    CalculateAngle(a, 0, 0, 10, 0, 0, 0);  // one direction without length
    EXPECT_EQ(a, 7);
    CalculateAngle(a, 0, 10, 0, 0, 0, 10);
    EXPECT_NEAR(a, 90, 1e-9);
}

TEST(ToolGeometry, RectanglesAndPointsOnLines) {
    EXPECT_EQ(CenterRectOnPoint({7, 7, 12, 12}, {10, 10}), (TRect{8, 8, 12, 12}));
    EXPECT_EQ(InflateRectToPoint({0, 0, 10, 10}, {20, -5}), (TRect{0, -11, 26, 10}));
    EXPECT_EQ(CornerCenter({10, 30}, {4, 2}), (TPoint{7, 16}));
    int32_t x = 0;
    ASSERT_TRUE(GetAnyLinePoint({0, 0}, {10, 10}, 5, x));
    EXPECT_EQ(x, 5);
    // A horizontal line takes the slope 0.0001: far away, but inside 32 bits.
    ASSERT_TRUE(GetAnyLinePoint({0, 0}, {10, 0}, 1, x));
    EXPECT_EQ(x, 10000);
    x = 3;
    EXPECT_FALSE(GetAnyLinePoint({0, 0}, {10, 0}, 1000000, x));
    EXPECT_EQ(x, 3);
    int32_t i = -4;
    ClampToRange(i, 5);
    EXPECT_EQ(i, 0);
    i = 9;
    ClampToRange(i, 5);
    EXPECT_EQ(i, 4);
    EXPECT_EQ(RoundClamp32(1e300), 2147483647);
    EXPECT_EQ(RoundClamp32(2.5), 2);
}

}  // namespace
}  // namespace vex
