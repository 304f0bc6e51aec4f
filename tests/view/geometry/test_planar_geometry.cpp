#include "ViewerPlugin/view/geometry/PlanarGeometry.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <stdexcept>
#include <string>

namespace vex {
namespace {

constexpr double kTol = 1e-8;
constexpr double pi = std::numbers::pi;
const TPlanarPoint kUnset{-777, -777};

void ExpectPoint(TPlanarPoint actual, TPlanarPoint expected, const std::string& what) {
    EXPECT_NEAR(actual.X, expected.X, kTol) << what;
    EXPECT_NEAR(actual.Y, expected.Y, kTol) << what;
}

TEST(PlanarSelfTest, PassesAndReportsFailuresByUnitAndNumber) {
    EXPECT_NO_THROW(PlanarMathSelfTest());
    EXPECT_NO_THROW(SelfTestCheck(true, 3, "PlanarMath"));
    try {
        SelfTestCheck(false, 7, "PlanarMath");
        FAIL() << "no exception";
    } catch (const std::range_error& e) {
        EXPECT_EQ(std::string(e.what()), "Ошибка N7 при самотестировании PlanarMath");
    }
}

TEST(PlanarBasic, SignMaxMinKeepTheirTieRules) {
    EXPECT_EQ(BasicSign(3.5), 1.0);
    EXPECT_EQ(BasicSign(-1e-300), -1.0);
    EXPECT_EQ(BasicSign(-0.0), 0.0);
    EXPECT_EQ(BasicSign(std::nan("")), 0.0);
    // Equal values give the second argument: visible through the sign of zero.
    EXPECT_TRUE(std::signbit(BasicMax(0.0, -0.0)));
    EXPECT_TRUE(std::signbit(BasicMin(0.0, -0.0)));
    EXPECT_FALSE(std::signbit(BasicMax(-0.0, 0.0)));
    EXPECT_EQ(BasicMax(-3, 2), 2);
    EXPECT_EQ(BasicMin(-3, 2), -3);
}

TEST(PlanarBasic, RoundHalvesToEvenAndClamps) {
    struct Case {
        TPlanarPoint in;
        TPoint out;
    } cases[] = {
        {{2.5, -2.5}, {2, -2}},
        {{3.5, 0.49}, {4, 0}},
        {{-3.5, -0.5}, {-4, 0}},
        {{1e12, -1e12}, {INT32_MAX, INT32_MIN}},
    };
    for (const Case& c : cases) EXPECT_EQ(PlanarRound(c.in), c.out) << c.in.X << "," << c.in.Y;
    EXPECT_EQ(PlanarFromTPoint({-3, 7}), PlanarPoint(-3, 7));
}

TEST(PlanarLines, IntersectionsOfUnboundedLines) {
    struct Case {
        TPlanarPoint p1, p2, p3, p4;
        bool ok;
        TPlanarPoint r;
        double s, t;
    } cases[] = {
        // Diagonals of a square cross at their middles.
        {{0, 0}, {2, 2}, {0, 2}, {2, 0}, true, {1, 1}, 0.5, 0.5},
        // Crossing outside both segments: y = 4x and y = 11x/30 meet at the origin.
        {{1, 4}, {5, 20}, {18, 6.6}, {3, 1.1}, true, {0, 0}, -0.25, 1.2},
        // Vertical against horizontal.
        {{3, -1}, {3, 1}, {0, 5}, {10, 5}, true, {3, 5}, 3.0, 0.3},
        // Parallel, coincident, and a zero-length first line: no crossing.
        {{0, 0}, {1, 1}, {0, 1}, {1, 2}, false, {}, 0, 0},
        {{0, 0}, {1, 1}, {2, 2}, {3, 3}, false, {}, 0, 0},
        {{1, 1}, {1, 1}, {0, 1}, {1, 2}, false, {}, 0, 0},
        // A determinant below 1e-8 counts as parallel.
        {{0, 0}, {1, 0}, {0, 1}, {1, 1 + 5e-9}, false, {}, 0, 0},
    };
    for (const Case& c : cases) {
        TPlanarPoint r = kUnset;
        double s = -777, t = -777;
        const std::string what = "P1 (" + std::to_string(c.p1.X) + "," + std::to_string(c.p1.Y) + ")";
        ASSERT_EQ(PlanarLineIntersectionEx(c.p1, c.p2, c.p3, c.p4, r, s, t), c.ok) << what;
        if (c.ok) {
            ExpectPoint(r, c.r, what);
            EXPECT_NEAR(s, c.s, kTol) << what;
            EXPECT_NEAR(t, c.t, kTol) << what;
        } else {
            EXPECT_EQ(r, kUnset) << what;
            EXPECT_EQ(s, -777) << what;
        }
        TPlanarPoint r2 = kUnset;
        EXPECT_EQ(PlanarLineIntersection(c.p1, c.p2, c.p3, c.p4, r2), c.ok) << what;
        EXPECT_EQ(r2, c.ok ? r : kUnset) << what;
    }
}

TEST(PlanarLines, PerpendicularFootAndDistances) {
    // Arguments in the unit's order: the line A->B first, then the point P.
    struct Case {
        TPlanarPoint a, b, p;
        bool ok;
        TPlanarPoint foot;
        double lineDistance;
        double segmentDistance;
    } cases[] = {
        {{0, 0}, {2, 2}, {2, 0}, true, {1, 1}, std::sqrt(2.0), std::sqrt(2.0)},
        {{0, 0}, {4, 0}, {1, 3}, true, {1, 0}, 3, 3},
        {{1, 1}, {1, 5}, {-2, 3}, true, {1, 3}, 3, 3},
        // Foot (15/25) (3, 4) = (1.8, 2.4); distance |4*5 - 3*0| / 5 = 4.
        {{0, 0}, {3, 4}, {5, 0}, true, {1.8, 2.4}, 4, 4},
        // Feet beyond the ends: the segment distance is the distance to the nearer end.
        {{1, 1}, {3, 3}, {1, 0}, true, {0.5, 0.5}, std::sqrt(0.5), 1},
        {{3, 3}, {1, 1}, {1, 0}, true, {0.5, 0.5}, std::sqrt(0.5), 1},
        {{0, 0}, {4, 0}, {7, 4}, true, {7, 0}, 4, 5},
        // A zero-length line: no foot, distance 0 from the line, distance to A from the segment.
        {{2, 2}, {2, 2}, {5, 6}, false, {}, 0, 5},
    };
    for (const Case& c : cases) {
        const std::string what = "A (" + std::to_string(c.a.X) + "," + std::to_string(c.a.Y) + ") P (" +
                                 std::to_string(c.p.X) + "," + std::to_string(c.p.Y) + ")";
        TPlanarPoint foot = kUnset;
        ASSERT_EQ(PlanarPerpendicularFoot(c.a, c.b, c.p, foot), c.ok) << what;
        ExpectPoint(foot, c.ok ? c.foot : kUnset, what);
        EXPECT_NEAR(PlanarPointLineDistance(c.a, c.b, c.p), c.lineDistance, kTol) << what;
        EXPECT_NEAR(PlanarPointSegmentDistance(c.a, c.b, c.p), c.segmentDistance, kTol) << what;
    }
}

TEST(PlanarVectors, NormalizeAngleCrossAxis) {
    EXPECT_EQ(PlanarNormalize({1e-9, 0}), PlanarPoint(1e-9, 0));
    ExpectPoint(PlanarNormalize({3, -4}), {0.6, -0.8}, "3,-4");
    EXPECT_EQ(PlanarAngleBetween({0, 0}, {1, 0}), 0.0);
    EXPECT_NEAR(PlanarAngleBetween({1, 0}, {-1, 1}), 3 * pi / 4, kTol);
    // Parallel and antiparallel vectors whose cosine rounds to just past +-1 still have an angle.
    EXPECT_EQ(PlanarAngleBetween({0.3, 0.7}, {0.8999999999999999, 2.0999999999999996}), 0.0);
    EXPECT_NEAR(PlanarAngleBetween({1.1, 2.3}, {-3.3000000000000003, -6.8999999999999995}), pi, kTol);
    EXPECT_TRUE(PlanarIsParallel({2, 3}, {-4, -6}));
    EXPECT_FALSE(PlanarIsPerpendicular({2, 3}, {-4, -6}));
    EXPECT_NEAR(PlanarFastDistance({0, 0}, {3, 4}), 5.5, kTol);

    TPlanarPoint r = kUnset;
    ASSERT_TRUE(PlanarCrossXAxis({1, -1}, {3, 3}, r));
    ExpectPoint(r, {1.5, 0}, "cross");
    r = kUnset;
    EXPECT_FALSE(PlanarCrossXAxis({1, 2}, {5, 2}, r));
    EXPECT_EQ(r, kUnset);
}

TEST(PlanarPolygons, RotationInRadiansAboutACentre) {
    struct Case {
        double angle;
        TPlanarPoint centre;
        TPlanarPolygon in, out;
    } cases[] = {
        {pi / 2, {1, 1}, {{2, 1}, {1, 1}, {1, 3}}, {{1, 2}, {1, 1}, {-1, 1}}},
        {pi, {0, 0}, {{1, 2}, {-3, 4}}, {{-1, -2}, {3, -4}}},
        // 30 degrees about (2, -1): (5, -1) -> (2 + 3 cos 30, -1 + 3 sin 30).
        {pi / 6, {2, -1}, {{5, -1}}, {{2 + 3 * std::sqrt(3.0) / 2, 0.5}}},
        {0, {9, 9}, {{4, 5}}, {{4, 5}}},
    };
    for (Case& c : cases) {
        TPlanarPolygon poly = c.in;
        PlanarRotatePolygon(poly, c.centre, c.angle);
        ASSERT_EQ(poly.size(), c.out.size());
        for (size_t i = 0; i < poly.size(); ++i) ExpectPoint(poly[i], c.out[i], "angle " + std::to_string(c.angle));
    }
}

// The concave polygons used below:
//   A: the arrow [(0, 0), (0, 3), (2, 4), (4, 3), (1, 2)];
//   U: a U opening upwards, its notch 2 < x < 4, 2 < y <= 6.
const TPlanarPolygon kArrow = {{0, 0}, {0, 3}, {2, 4}, {4, 3}, {1, 2}};
const TPlanarPolygon kU = {{0, 0}, {6, 0}, {6, 6}, {4, 6}, {4, 2}, {2, 2}, {2, 6}, {0, 6}};
const TPlanarPolygon kBox = {{3, 5}, {5, 3}, {5, 1}, {3, 1}};

TEST(PlanarPolygons, AreaConvexityAndEvenOddInside) {
    // Shoelace areas: arrow 5.5, U 36 - 8 = 28, box 6.
    EXPECT_NEAR(PlanarPolygonArea(kArrow), 5.5, kTol);
    EXPECT_NEAR(PlanarPolygonArea(kU), 28, kTol);
    EXPECT_NEAR(PlanarPolygonArea(kBox), 6, kTol);
    EXPECT_NEAR(PlanarPolygonArea({{0, 0}, {1, 0}, {1, 1}, {0, 1}}), 1, kTol);
    EXPECT_NEAR(PlanarPolygonArea({{0, 1}, {1, 1}, {1, 0}, {0, 0}}), 1, kTol);
    EXPECT_EQ(PlanarPolygonArea({{0, 0}, {5, 5}}), 0.0);

    EXPECT_FALSE(PlanarIsConvex(kArrow));
    EXPECT_FALSE(PlanarIsConvex(kU));
    EXPECT_TRUE(PlanarIsConvex(kBox));
    EXPECT_TRUE(PlanarIsConvex({{0, 0}, {1, 0}, {2, 0}, {2, 2}, {0, 2}}));  // a collinear vertex
    EXPECT_FALSE(PlanarIsConvex({{0, 0}, {1, 1}}));

    struct Case {
        const TPlanarPolygon* poly;
        TPlanarPoint q;
        bool inside;
    } cases[] = {
        {&kArrow, {3.1, 2.1}, false}, {&kArrow, {2.1, 3.1}, true},  {&kArrow, {0.5, 1}, true},
        {&kArrow, {2, 1}, false},     {&kArrow, {-1, 1}, false},    {&kU, {1, 4}, true},
        {&kU, {3, 4}, false},         {&kU, {5, 4}, true},          {&kU, {3, 1}, true},
        {&kU, {7, 1}, false},         {&kU, {3, 7}, false},         {&kU, {1, 5.5}, true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(PlanarPointInPolygon(*c.poly, c.q), c.inside) << c.q.X << "," << c.q.Y;
    EXPECT_FALSE(PlanarPointInPolygon({{0, 0}, {4, 4}}, {1, 1}));
}

TEST(PlanarPolygons, EdgeCrossingsInEdgeOrderOfTheFirst) {
    TPlanarPolygon result = {{99, 99}};
    // Two squares overlapping in a corner: the right edge of the first meets the bottom of the
    // second at (4, 2), its top edge meets the left of the second at (2, 4).
    PlanarPolygonIntersections({{0, 0}, {4, 0}, {4, 4}, {0, 4}}, {{2, 2}, {6, 2}, {6, 6}, {2, 6}}, result);
    ASSERT_EQ(result.size(), 2u);
    ExpectPoint(result[0], {4, 2}, "first");
    ExpectPoint(result[1], {2, 4}, "second");

    PlanarPolygonIntersections(kArrow, kBox, result);
    EXPECT_EQ(result.size(), 2u);
    PlanarPolygonIntersections({{0, 0}, {1, 0}, {1, 1}}, {{5, 5}, {6, 5}, {6, 6}}, result);
    EXPECT_TRUE(result.empty());
}

}  // namespace
}  // namespace vex
