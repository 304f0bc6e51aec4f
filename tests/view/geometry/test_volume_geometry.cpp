/*
 * Tests the volume geometry routines against hand-traced cases and numpy-generated tables. The
 * routines covered are line and plane crossings, signed distances, closest approach of two lines,
 * vector helpers, row-vector matrices, and affine inversion and orthonormalization. Lines and
 * planes are built by small helpers from an origin and direction vectors. The shared kUnset
 * sentinel lets every failing case check that the routine left its output arguments untouched.
 */
#include "ViewerPlugin/view/geometry/VolumeGeometry.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "ViewerPlugin/view/geometry/PlanarGeometry.h"  // SelfTestCheck

namespace vex {
namespace {

// Default tolerance for hand-traced values; the numpy-generated cases pass tighter ones.
constexpr double kTol = 1e-8;
constexpr double pi = std::numbers::pi;
// Sentinel preloaded into output arguments, so a call that returns false can be checked for not
// having written them.
const TVolumeVector kUnset{-777, -777, -777};

void ExpectVector(TVolumeVector actual, TVolumeVector expected, const std::string& what, double tol = kTol) {
    EXPECT_NEAR(actual.X, expected.X, tol) << what;
    EXPECT_NEAR(actual.Y, expected.Y, tol) << what;
    EXPECT_NEAR(actual.Z, expected.Z, tol) << what;
}

// A plane from an origin and two edge directions, which need not be unit or orthogonal; the result
// is whatever VolumePlaneFromVectors returns.
TVolumePlane PlaneOf(TVolumeVector o, TVolumeVector d1, TVolumeVector d2) {
    TVolumePlane p;
    return VolumePlaneFromVectors(p, o, d1, d2);
}

// VolumeLine fills the line in place, so the local is returned afterwards.
TVolumeLine LineOf(TVolumeVector o, TVolumeVector d) {
    TVolumeLine l;
    VolumeLine(l, o, d);
    return l;
}

TEST(VolumeSelfTest, BothUnitsPassAtStartUpAndOnRepeatedCalls) {
    EXPECT_NO_THROW(VolumeMathSelfTest());
    EXPECT_NO_THROW(InitializeGeometryUnits());
    // Once passed, later calls (from any thread) return at once.
    std::vector<std::thread> threads;
    // Four concurrent calls after a passing run; the test only requires that every thread finishes
    // and joins.
    for (int i = 0; i < 4; ++i) threads.emplace_back([] { InitializeGeometryUnits(); });
    for (std::thread& t : threads) t.join();
    try {
        // A failing check must throw std::range_error whose message carries the code 23 and the
        // unit name.
        SelfTestCheck(false, 23, "VolumeMath");
        FAIL() << "no exception";
    } catch (const std::range_error& e) {
        EXPECT_EQ(std::string(e.what()), "Ошибка N23 при самотестировании VolumeMath");
    }
}

TEST(VolumeLinesAndPlanes, LinePlaneCrossings) {
    // d1 has length 2, so plane parameters are not lengths: (1, 1, 0) = 0.5 (2, 0, 0) + 1 (0, 1,
    // 0) gives u = 0.5, v = 1.
    const TVolumePlane z0 = PlaneOf({0, 0, 0}, {2, 0, 0}, {0, 1, 0});
    const TVolumePlane tilted = PlaneOf({5, -1, -1}, {0, 0, 2}, {2, 2, 0});
    // t is measured in multiples of the line direction. In the first case, (1, 1, 4) + t (0, 0, 4)
    // reaches z = 0 at t = -1.
    struct Case {
        const char* name;
        TVolumeLine line;
        const TVolumePlane* plane;
        bool ok;
        TVolumeVector x;
        double t, u, v;
    } cases[] = {
        {"vertical onto z = 0", LineOf({1, 1, 4}, {0, 0, 4}), &z0, true, {1, 1, 0}, -1, 0.5, 1},
        // x = 6 on the tilted plane: 6 = 3 * 2, W = (1, 1, 1) = 0.5 (0, 0, 2) + 0.5 (2, 2, 0).
        {"x axis onto the tilted plane", LineOf({0, 0, 0}, {2, 0, 0}), &tilted, true, {6, 0, 0}, 3, 0.5, 0.5},
        {"parallel to z = 0", LineOf({0, 0, 3}, {1, 1, 0}), &z0, false, {}, 0, 0, 0},
        {"zero direction", LineOf({0, 0, 3}, {0, 0, 0}), &z0, false, {}, 0, 0, 0},
    };
    for (const Case& c : cases) {
        TVolumeVector x = kUnset;
        // Both the point and the parametric form must agree on success or failure for every case.
        ASSERT_EQ(VolumeLinePlaneIntersection(c.line, *c.plane, x), c.ok) << c.name;
        // Only t is checked on failure, so u and v are preset just to make a stray write visible.
        double t = -777, u = -777, v = -777;
        ASSERT_EQ(VolumeLinePlaneUV(c.line, *c.plane, t, u, v), c.ok) << c.name;
        if (c.ok) {
            ExpectVector(x, c.x, c.name);
            EXPECT_NEAR(t, c.t, kTol) << c.name;
            EXPECT_NEAR(u, c.u, kTol) << c.name;
            EXPECT_NEAR(v, c.v, kTol) << c.name;
            // Round trip: the plane evaluated at the returned u, v must give the crossing point
            // again.
            ExpectVector(VolumePlanePoint(*c.plane, u, v), c.x, c.name);
        } else {
            EXPECT_EQ(x, kUnset) << c.name;
            EXPECT_EQ(t, -777) << c.name;
        }
    }
}

TEST(VolumeLinesAndPlanes, PlanePlaneIntersection) {
    const TVolumePlane z0 = PlaneOf({0, 0, 0}, {1, 0, 0}, {0, 1, 0});
    const TVolumePlane x1 = PlaneOf({1, 0, 0}, {0, 1, 0}, {0, 0, 1});
    TVolumeVector a = kUnset, b = kUnset;
    // The first point is where the first edge of z0 meets x = 1, at (1, 0, 0). The second edge (0,
    // 1, 0) is parallel to x = 1, so the diagonal (1, 1, 0) is used instead and meets it at (1, 1,
    // 0).
    ASSERT_TRUE(VolumePlanePlaneIntersection(z0, x1, a, b));
    ExpectVector(a, {1, 0, 0}, "along the first edge");
    ExpectVector(b, {1, 1, 0}, "along the diagonal, the second edge being parallel");

    // An axial plane cut by a sagittal one at x = -20: both points on x = -20, z = 10.
    const TVolumePlane axial = PlaneOf({-100, -100, 10}, {200, 0, 0}, {0, 200, 0});
    const TVolumePlane sagittal = PlaneOf({-20, -120, 80}, {0, 240, 0}, {0, 0, -240});
    // Edge (200, 0, 0) from x = -100 reaches x = -20 at 0.4, giving (-20, -100, 10). The second
    // edge is parallel, so the diagonal (200, 200, 0) at 0.4 gives (-20, -20, 10).
    ASSERT_TRUE(VolumePlanePlaneIntersection(axial, sagittal, a, b));
    ExpectVector(a, {-20, -100, 10}, "axial edge");
    ExpectVector(b, {-20, -20, 10}, "axial diagonal");

    a = b = kUnset;
    // Parallel planes five apart have no crossing; the next call has a degenerate second plane,
    // and neither call may write a or b.
    EXPECT_FALSE(VolumePlanePlaneIntersection(z0, PlaneOf({0, 0, 5}, {1, 0, 0}, {0, 1, 0}), a, b));
    EXPECT_FALSE(VolumePlanePlaneIntersection(z0, PlaneOf({1, 0, 0}, {0, 1, 0}, {0, 2, 0}), a, b));  // degenerate
    EXPECT_EQ(a, kUnset);
    EXPECT_EQ(b, kUnset);
}

TEST(VolumeLinesAndPlanes, SignedDistanceAndDegeneratePlanes) {
    double d = -777;
    ASSERT_TRUE(VolumeSignedDistance({0, 0, 5}, PlaneOf({0, 0, 0}, {1, 0, 0}, {0, 1, 0}), d));
    EXPECT_NEAR(d, 5, kTol);
    // Swapping the two directions reverses the normal, so the same point is now -5 away.
    EXPECT_NEAR(VolumeSignedDistance({0, 0, 5}, PlaneOf({0, 0, 0}, {0, 1, 0}, {1, 0, 0})), -5, kTol);
    // Normal (-1, 1, 0) / sqrt 2 through (1, 0, 0): (3, 4, 9) lies (-3 + 4 + 1) / sqrt 2 away.
    EXPECT_NEAR(VolumeSignedDistance({3, 4, 9}, PlaneOf({1, 0, 0}, {0, 0, 3}, {1, 1, 0})), 2 / std::sqrt(2.0), kTol);

    struct Degenerate {
        const char* name;
        TVolumePlane plane;
    } degenerate[] = {
        {"zero first direction", PlaneOf({0, 0, 0}, {0, 0, 0}, {0, 1, 0})},
        {"parallel directions", PlaneOf({0, 0, 0}, {1, 2, 3}, {-2, -4, -6})},
        {"three points on a line", [] {
             // Three collinear points give a plane with parallel directions.
             TVolumePlane p;
             return VolumePlaneFrom3Points(p, {0, 0, 0}, {1, 1, 1}, {2, 2, 2});
         }()},
    };
    for (const Degenerate& c : degenerate) {
        EXPECT_TRUE(VolumePlaneIsDegenerate(c.plane)) << c.name;
        d = -777;
        EXPECT_FALSE(VolumeSignedDistance({1, 2, 3}, c.plane, d)) << c.name;
        EXPECT_EQ(d, -777) << c.name;
        // The two-argument form reports a degenerate plane as distance 0, where the three-argument
        // form returns false and leaves d alone.
        EXPECT_EQ(VolumeSignedDistance({1, 2, 3}, c.plane), 0.0) << c.name;
    }
}

TEST(VolumeLinesAndPlanes, CrossingOrClosestApproachOfTwoLines) {
    struct Case {
        const char* name;
        TVolumeLine l1, l2;
        bool ok;
        TVolumeVector x;
    } cases[] = {
        {"crossing in z = 0", LineOf({0, 0, 0}, {1, 1, 0}), LineOf({2, 0, 0}, {-1, 1, 0}), true, {1, 1, 0}},
        {"skew, unit gap", LineOf({0, 0, 1}, {1, 1, 0}), LineOf({1, 0, 0}, {-1, 1, 0}), true, {0.5, 0.5, 0.5}},
        // Midpoints of the common perpendicular, by numpy (tools/gen_volume_cases.py).
        {"skew, x axis", LineOf({0, 0, 0}, {1, 0, 0}), LineOf({1, -1, 3}, {0, 1, 1}), true, {1, -1, 1}},
        {"skew, general", LineOf({1, 2, 3}, {2, -1, 0.5}), LineOf({-1, 0, 4}, {0.5, 1.5, -1}), true,
         {-0.19064748201438847, 2.4928057553956835, 2.553956834532374}},
        {"parallel", LineOf({0, 0, 0}, {1, 2, 3}), LineOf({1, 0, 0}, {2, 4, 6}), false, {}},
        {"zero direction", LineOf({0, 0, 0}, {0, 0, 0}), LineOf({1, 0, 0}, {0, 1, 0}), false, {}},
        {"parallel x-y projections", LineOf({0, 0, 0}, {1, 0, 0}), LineOf({0, 1, 0}, {1, 0, 1}), false, {}},
    };
    for (const Case& c : cases) {
        TVolumeVector x = kUnset;
        // The last case expects false for directions that are not parallel in space but whose x-y
        // projections are.
        ASSERT_EQ(VolumeLinesIntersection(c.l1, c.l2, x), c.ok) << c.name;
        if (c.ok)
            ExpectVector(x, c.x, c.name, 1e-9);
        else
            EXPECT_EQ(x, kUnset) << c.name;
    }
}

TEST(VolumeVectors, NormalizeAngleReflect) {
    // A vector of length 1e-8 comes back exactly as given rather than scaled to unit length.
    EXPECT_EQ(VolumeNormalize({1e-8, 0, 0}), (TVolumeVector{1e-8, 0, 0}));
    ExpectVector(VolumeNormalize({2, -3, 6}), {2.0 / 7, -3.0 / 7, 6.0 / 7}, "2,-3,6");
    // An angle with a zero vector is reported as a right angle.
    EXPECT_NEAR(VolumeAngleBetween({0, 0, 0}, {1, 2, 3}), pi / 2, kTol);
    EXPECT_NEAR(VolumeAngleBetween({1, 0, 0}, {1, 1, 0}), pi / 4, kTol);
    // Parallel vectors whose cosine rounds to just past 1 still have angle 0.
    EXPECT_EQ(VolumeAngleBetween({0.3, 0.7, 1.1}, {0.8999999999999999, 2.0999999999999996, 3.3000000000000003}), 0.0);
    // The normal need not be unit: only the component along (0, 3, 0) is negated.
    ExpectVector(VolumeReflect({1, -1, 0}, {0, 3, 0}), {1, 1, 0}, "reflect at y");
    ExpectVector(VolumeReflect({1, -1, 0}, {0, 0, 0}), {1, -1, 0}, "a zero normal leaves it");
    EXPECT_NEAR(VolumeTripleProduct({1, 0, 0}, {0, 2, 0}, {0, 0, 3}), 6, kTol);
    // Point reflection through the centre: 2 (0, 0, 1) - (1, 2, 3) = (-1, -2, -1).
    ExpectVector(VolumeMirrorPoint({1, 2, 3}, {0, 0, 1}), {-1, -2, -1}, "mirror");
}

TEST(VolumeMatrices, RowVectorMatrices) {
    // RotateXY(0.3), RotateXZ(-1.1), Translate(1, 2, 3) applied to (4, -5, 6), by numpy.
    TVolumeMatrix m;
    VolumeMatrixRotateXY(m, 0.3);
    VolumeMatrixRotateXZ(m, -1.1);
    // Each call composes onto m, so the three operations apply to the point in call order.
    VolumeMatrixTranslate(m, 1, 2, 3);
    ExpectVector(VolumeTransform({4, -5, 6}, m), {-4.609380943393389, -4.566103418665636, 8.538401893137372}, "numpy");

    // B acts first: a translation by (1, 0, 0) then a quarter turn about Z takes the origin to (0, 1, 0).
    TVolumeMatrix turn;
    VolumeMatrixRotateXY(turn, pi / 2);
    TVolumeMatrix shift;
    VolumeMatrixAddTranslation(shift, 1, 0, 0);
    ExpectVector(VolumeTransform({0, 0, 0}, VolumeMatrixMultiply(turn, shift)), {0, 1, 0}, "B first");
    // With the turn first the origin stays put, and the shift then takes it to (1, 0, 0).
    ExpectVector(VolumeTransform({0, 0, 0}, VolumeMatrixMultiply(shift, turn)), {1, 0, 0}, "A first");
}

// Scale, two rotations and a translation composed in call order, matching the numpy table below.
TAffineMatrix NumpyMap() {
    TAffineMatrix m;
    AffineScale(m, 2);
    AffineRotateX(m, 0.5);
    AffineRotateZ(m, -1.2);
    AffineTranslate(m, 3, -4, 5);
    return m;
}

TEST(VolumeMatrices, AffineInverseRoundTrips) {
    // The map and its inverse as numpy computes them (tools/gen_volume_cases.py).
    const double map[12] = {0.7247155089533474, 1.6358824976901591, -0.893686681580013, 3.0,
                            -1.8640781719344526, 0.6359976929889638, -0.3474471232147776, -4.0,
                            0.0, 0.9588510772084059, 1.755165123780745, 5.0};
    const double inverse[12] = {1.8117887723833684e-01, -4.6601954298361314e-01, 1.4889705825386864e-17,
                                -2.4076148036494636e+00, 4.0897062442253995e-01, 1.5899942324724103e-01,
                                2.3971276930210159e-01, -1.7894780267891637e+00, -2.2342167039500335e-01,
                                -8.6861780803694458e-02, 4.3879128094518638e-01, -1.8711385167556998e+00};
    const TAffineMatrix m = NumpyMap();
    const TAffineMatrix inv = AffineInverse(m);
    // The 12 entries are three rows of four, each ending in a translation component, as map[3],
    // map[7] and map[11] show.
    for (size_t i = 0; i < 12; ++i) {
        EXPECT_NEAR(m[i], map[i], 1e-12) << i;
        EXPECT_NEAR(inv[i], inverse[i], 1e-12) << i;
    }

    TAffineMatrix sheared;
    // Off-diagonal entries give a shear, so the inverse is not just a transpose.
    sheared[1] = 0.75;
    sheared[6] = -2;
    AffineTranslate(sheared, -7, 0.5, 11);
    for (const TAffineMatrix& a : {m, sheared}) {
        const TAffineMatrix back = AffineInverse(a);
        for (TVolumeVector p : {TVolumeVector{0, 0, 0}, TVolumeVector{23.4, -3.4, 5.6}, TVolumeVector{-100, 7, 1e3}}) {
            ExpectVector(AffineTransformPoint(back, AffineTransformPoint(a, p)), p, "inverse after map", 1e-9);
            ExpectVector(AffineTransformPoint(a, AffineTransformPoint(back, p)), p, "map after inverse", 1e-9);
            ExpectVector(AffineTransformPoint(AffineMultiply(a, back), p), p, "composed", 1e-9);
        }
    }

    // A singular linear part gives the identity.
    TAffineMatrix zeroRow = m;
    // Zeroing the second row makes the linear part singular.
    zeroRow[4] = zeroRow[5] = zeroRow[6] = 0;
    TAffineMatrix flat;
    // Starting from identity, the scale gives determinant 1e-9, which the inverse already treats
    // as singular.
    AffineScale(flat, 1e-3);  // determinant 1e-9
    for (const TAffineMatrix& s : {zeroRow, flat}) {
        const TAffineMatrix r = AffineInverse(s);
        for (size_t i = 0; i < 12; ++i) EXPECT_EQ(r[i], AffineIdentity()[i]) << i;
    }

    // The turn as A, the translation as B: B acts first.
    TAffineMatrix turn;
    AffineRotateZ(turn, pi / 2);
    TAffineMatrix shift;
    AffineTranslate(shift, 1, 0, 0);
    // The same order convention as VolumeMatrixMultiply: the right-hand matrix acts first.
    ExpectVector(AffineTransformPoint(AffineMultiply(turn, shift), {0, 0, 0}), {0, 1, 0}, "multiply order");
}

TEST(VolumeMatrices, OrthonormalizationRoundTrips) {
    TAffineMatrix rotation;
    AffineRotateX(rotation, 4);
    AffineRotateY(rotation, 4.123);
    AffineRotateZ(rotation, -4.65);
    AffineTranslate(rotation, 8, -9, 10);

    TAffineMatrix same = rotation;
    AffineOrthonormalize(same);
    TAffineMatrix scaled = rotation;
    // The column c of row r sits at index 4 r + c.
    for (size_t r = 0; r < 3; ++r) {
        scaled[4 * r] *= 2;        // first column doubled
        scaled[4 * r + 1] *= 0.5;  // second column halved
        // The sign flip and stretch must vanish too, since the third column is rebuilt from the
        // first two, not rescaled.
        scaled[4 * r + 2] *= -3;   // the third is rebuilt from the first two
    }
    AffineOrthonormalize(scaled);
    for (size_t i = 0; i < 12; ++i) {
        // A matrix that is already orthonormal must come back unchanged, translation included.
        EXPECT_NEAR(same[i], rotation[i], 1e-12) << i;
        EXPECT_NEAR(scaled[i], rotation[i], 1e-12) << i;
    }

    // A zero column stays as it is; the others follow from it.
    TAffineMatrix zero;
    // Indices 0, 4 and 8 form the first column.
    zero[0] = zero[4] = zero[8] = 0;
    AffineOrthonormalize(zero);
    // The third column, built from the first two, is zero as well; columns 1 and 3 are not
    // checked.
    for (size_t i : {0u, 2u, 4u, 6u, 8u, 10u}) EXPECT_EQ(zero[i], 0.0) << i;
}

}  // namespace
}  // namespace vex
