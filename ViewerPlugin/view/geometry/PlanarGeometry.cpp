/*
 * Double-precision plane geometry: scalar helpers, points used as vectors and as complex numbers,
 * crossings of lines and segments, distances from points to lines and segments, and polygon area,
 * containment, convexity and edge crossings. Most tests compare against the absolute tolerance
 * kPlanarEpsilon rather than against zero. PlanarMathSelfTest runs numbered checks over these
 * functions and, through SelfTestCheck, throws std::range_error at the first one that fails.
 */
#include "ViewerPlugin/view/geometry/PlanarGeometry.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <numbers>
#include <stdexcept>
#include <string>

#include "ViewerPlugin/core/Numbers.h"

namespace vex {

namespace {

// Saturates instead of wrapping: 3000000000 becomes 2147483647.
int32_t ClampToInt32(int64_t v) {
    return static_cast<int32_t>(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX));
}

}  // namespace

// ---- BasicMath ----

double BasicSign(double x) {
    // Zero and NaN both give 0, since neither comparison holds for them.
    if (x > 0) return 1.0;
    if (x < 0) return -1.0;
    return 0.0;
}

double BasicMax(double a, double b) { return a > b ? a : b; }

double BasicMin(double a, double b) { return a < b ? a : b; }

// ---- PlanarMath ----

TPlanarPoint PlanarPoint(double X, double Y) { return {X, Y}; }

TPlanarPoint PlanarFromTPoint(TPoint P) { return {static_cast<double>(P.X), static_cast<double>(P.Y)}; }

// Coordinates outside the int32 range end at its limits rather than wrapping.
TPoint PlanarRound(TPlanarPoint A) { return {ClampToInt32(Round(A.X)), ClampToInt32(Round(A.Y))}; }

// Writes the new point into A and also returns it.
TPlanarPoint PlanarPointXY(TPlanarPoint& A, double X, double Y) {
    A = {X, Y};
    return A;
}

TPlanarPoint PlanarAdd(TPlanarPoint A, TPlanarPoint B) { return {A.X + B.X, A.Y + B.Y}; }

// t = 0 gives A, t = 1 gives B and t = 0.5 the midpoint; a t outside 0 .. 1 extrapolates along the
// line.
TPlanarPoint PlanarLerp(TPlanarPoint A, TPlanarPoint B, double t) {
    return {A.X + t * (B.X - A.X), A.Y + t * (B.Y - A.Y)};
}

TPlanarPoint PlanarNegate(TPlanarPoint A) { return {-A.X, -A.Y}; }

TPlanarPoint PlanarSub(TPlanarPoint A, TPlanarPoint B) { return {A.X - B.X, A.Y - B.Y}; }

TPlanarPoint PlanarTranslate(TPlanarPoint A, TPlanarPoint B) { return PlanarAdd(A, B); }

TPlanarPoint PlanarScale(TPlanarPoint A, double s) { return {s * A.X, s * A.Y}; }

double PlanarLength(TPlanarPoint A) { return std::sqrt(A.X * A.X + A.Y * A.Y); }

// A vector shorter than kPlanarEpsilon, such as (0, 0), comes back unchanged and so is not of unit
// length.
TPlanarPoint PlanarNormalize(TPlanarPoint A) {
    const double len = PlanarLength(A);
    if (len < kPlanarEpsilon) return A;
    return {A.X / len, A.Y / len};
}

// A quarter turn counterclockwise with y up: (1, 0) becomes (0, 1).
TPlanarPoint PlanarPerp(TPlanarPoint A) { return {-A.Y, A.X}; }

// theta is in radians, and positive angles turn counterclockwise with y up.
TPlanarPoint PlanarRotate(TPlanarPoint A, double theta) {
    const double c = std::cos(theta);
    const double s = std::sin(theta);
    return {c * A.X - s * A.Y, s * A.X + c * A.Y};
}

// Multiplies as complex numbers X + iY. Multiplying by a unit vector rotates A by that vector's
// angle; for example, (1, 0) times (0, 1) gives (0, 1). PlanarRotatePolygon relies on this.
TPlanarPoint PlanarComplexMul(TPlanarPoint A, TPlanarPoint B) {
    return {A.X * B.X - A.Y * B.Y, A.X * B.Y + A.Y * B.X};
}

TPlanarPoint PlanarComplexMulR(TPlanarPoint A, TPlanarPoint B) {
    const TPlanarPoint r = PlanarComplexMul(A, B);
    return r;
}

double PlanarDot(TPlanarPoint A, TPlanarPoint B) { return A.X * B.X + A.Y * B.Y; }

double PlanarAngleBetween(TPlanarPoint A, TPlanarPoint B) {
    // The result lies in 0 .. pi radians, and it is 0 when the product of the lengths is below
    // kPlanarEpsilon.
    const double d = PlanarLength(A) * PlanarLength(B);
    if (d < kPlanarEpsilon) return 0.0;
    // Rounding can carry the cosine of (anti)parallel vectors just past +-1, where arccos has no
    // value; clamp it.
    return std::acos(std::clamp(PlanarDot(A, B) / d, -1.0, 1.0));
}

// The tolerance is absolute on an unnormalised product, so the test grows stricter as the vectors
// get longer.
bool PlanarIsPerpendicular(TPlanarPoint A, TPlanarPoint B) { return std::fabs(PlanarDot(A, B)) < kPlanarEpsilon; }

// The cross product is compared with kPlanarEpsilon; the self-test expects (a, b) and -12.4 * (a,
// b) to count as parallel.
bool PlanarIsParallel(TPlanarPoint A, TPlanarPoint B) {
    return std::fabs(A.X * B.Y - B.X * A.Y) < kPlanarEpsilon;
}

double PlanarDistance(TPlanarPoint A, TPlanarPoint B) {
    const double dx = A.X - B.X;
    const double dy = A.Y - B.Y;
    return std::sqrt(dx * dx + dy * dy);
}

// An estimate that averages the largest component with the sum of both. It is exact along an axis;
// (3, 4) gives 5.5 against 5, and (1, 1) gives 1.5 against about 1.414.
double PlanarFastDistance(TPlanarPoint A, TPlanarPoint B) {
    const double dx = std::fabs(A.X - B.X);
    const double dy = std::fabs(A.Y - B.Y);
    return (BasicMax(dx, dy) + dx + dy) / 2.0;
}

// s is the position along P1 -> P2 and t the position along P3 -> P4, each 0 at the first point
// and 1 at the second; R is taken from the second line. Both in 0 .. 1 means the segments
// themselves cross. Example: (1, 4)-(5, 20) and (18, 6.6)-(3, 1.1) lie on y = 4x and y = 1.1x/3
// and meet at (0, 0).
bool PlanarLineIntersectionEx(TPlanarPoint P1, TPlanarPoint P2, TPlanarPoint P3, TPlanarPoint P4, TPlanarPoint& R,
                              double& s, double& t) {
    const TPlanarPoint d1 = PlanarSub(P2, P1);
    const TPlanarPoint d2 = PlanarSub(P4, P3);
    const double det = d1.Y * d2.X - d2.Y * d1.X;
    if (!(std::fabs(det) >= kPlanarEpsilon)) return false;  // parallel (or not a number)
    const double wx = P1.X - P3.X;
    const double wy = P1.Y - P3.Y;
    t = (wx * d1.Y - wy * d1.X) / det;
    s = (wx * d2.Y - wy * d2.X) / det;
    R = {P3.X + t * d2.X, P3.Y + t * d2.Y};
    return true;
}

bool PlanarLineIntersection(TPlanarPoint P1, TPlanarPoint P2, TPlanarPoint P3, TPlanarPoint P4, TPlanarPoint& R) {
    double s = 0.0;
    double t = 0.0;
    return PlanarLineIntersectionEx(P1, P2, P3, P4, R, s, t);
}

bool PlanarPerpendicularFoot(TPlanarPoint A, TPlanarPoint B, TPlanarPoint P, TPlanarPoint& F) {
    const TPlanarPoint v = PlanarSub(B, A);
    // n is v turned a quarter, so the second line runs through P at right angles to AB. Example: A
    // (0, 0), B (2, 2) and P (2, 0) give the foot (1, 1).
    const TPlanarPoint n = {-v.Y, v.X};
    // The crossing's determinant is |v|^2, so a zero-length line answers False.
    return PlanarLineIntersection(A, B, PlanarAdd(P, n), P, F);
}

double PlanarPointLineDistance(TPlanarPoint A, TPlanarPoint B, TPlanarPoint P) {
    // n is normal to AB and c places the line, so |n . P + c| / |n| is the distance. For A (0, 0),
    // B (2, 2) and P (2, 0) that is 4 / sqrt(8) = sqrt(2).
    const TPlanarPoint n = {B.Y - A.Y, A.X - B.X};
    const double c = -(n.X * A.X + n.Y * A.Y);
    // The 1e-8 under the root keeps a zero-length line from dividing by zero (it yields 0).
    return std::fabs(n.X * P.X + n.Y * P.Y + c) / std::sqrt(n.X * n.X + n.Y * n.Y + kPlanarEpsilon);
}

double PlanarPointSegmentDistance(TPlanarPoint A, TPlanarPoint B, TPlanarPoint P) {
    // s is where the perpendicular from P meets AB: below 0 the nearest point is A, above 1 it is
    // B, and otherwise it is the foot. Example: A (1, 1), B (3, 3), P (1, 0) puts the foot at
    // (0.5, 0.5) with s = -0.25, so the answer is |PA| = 1. A zero-length segment gives |PA|.
    const TPlanarPoint n = {B.Y - A.Y, A.X - B.X};
    TPlanarPoint foot;
    double s = 0.0;
    double t = 0.0;
    if (!PlanarLineIntersectionEx(A, B, PlanarAdd(P, n), P, foot, s, t)) return PlanarDistance(P, A);
    if (s < 0) return PlanarDistance(P, A);
    if (s > 1) return PlanarDistance(P, B);
    return PlanarPointLineDistance(A, B, P);
}

void PlanarRotatePolygon(TPlanarPolygon& poly, TPlanarPoint C, double angle) {
    // r is (cos angle, sin angle). Each vertex is moved so that C is the origin, turned by complex
    // multiplication and moved back, in place.
    const TPlanarPoint r = PlanarRotate(PlanarPoint(1, 0), angle);
    for (TPlanarPoint& v : poly) v = PlanarAdd(PlanarComplexMul(PlanarSub(v, C), r), C);
}

bool PlanarCrossXAxis(TPlanarPoint A, TPlanarPoint B, TPlanarPoint& R) {
    // The infinite line through A and B is used, not only the segment, and a nearly horizontal
    // pair answers false. Example: A (0, -1), B (2, 1) gives R = (1, 0).
    if (!(std::fabs(A.Y - B.Y) >= kPlanarEpsilon)) return false;
    R = {B.X - B.Y * (B.X - A.X) / (B.Y - A.Y), 0.0};
    return true;
}

double PlanarPolygonArea(const TPlanarPolygon& poly) {
    const size_t n = poly.size();
    if (n < 3) return 0.0;
    double sum = 0.0;
    // Sums a trapezoid under each edge, the closing edge included. Taking the absolute value makes
    // the result independent of vertex order; the self-test's (3, 5), (5, 3), (5, 1), (3, 1) gives
    // 6.
    for (size_t i = 1; i < n; ++i) sum += (poly[i].X - poly[i - 1].X) * (poly[i].Y + poly[i - 1].Y);
    sum += (poly[0].X - poly[n - 1].X) * (poly[n - 1].Y + poly[0].Y);
    return std::fabs(sum) * 0.5;
}

bool PlanarPointInPolygon(const TPlanarPolygon& poly, TPlanarPoint Q) {
    const size_t n = poly.size();
    if (n < 3) return false;
    // Casts a ray from Q towards +X and counts the edges it crosses; an odd count means inside.
    // Vertices are shifted so that Q is the origin, and horizontal edges never count, since
    // PlanarCrossXAxis rejects them.
    size_t count = 0;
    for (size_t i = 0; i < n; ++i) {
        const size_t j = i == 0 ? n - 1 : i - 1;
        const TPlanarPoint v1 = PlanarSub(poly[i], Q);
        const TPlanarPoint v2 = PlanarSub(poly[j], Q);
        if (v1.Y * v2.Y > 0) continue;  // the edge lies wholly above or below Q
        TPlanarPoint cross;
        if (PlanarCrossXAxis(v1, v2, cross) && cross.X >= 0) ++count;
    }
    return count % 2 == 1;
}

int32_t PlanarTurn(TPlanarPoint A, TPlanarPoint B, TPlanarPoint C) {
    // The sign of the cross product of AB and BC: 1 for a counterclockwise turn with y up, -1 for
    // clockwise and 0 for collinear. For example, (0, 0), (1, 0), (1, 1) gives 1.
    return static_cast<int32_t>(BasicSign((B.X - A.X) * (C.Y - B.Y) - (C.X - B.X) * (B.Y - A.Y)));
}

bool PlanarIsConvex(const TPlanarPolygon& poly) {
    const size_t n = poly.size();
    if (n < 3) return false;
    // t0 becomes the first non-zero turn. A later turn that differs from it by more than 1 has the
    // opposite sign, while collinear turns (0) differ by at most 1 and are allowed. All n vertex
    // triples are checked, including the two that wrap around.
    int32_t t0 = PlanarTurn(poly[n - 1], poly[0], poly[1]);
    for (size_t i = 0; i + 2 < n; ++i) {
        const int32_t t = PlanarTurn(poly[i], poly[i + 1], poly[i + 2]);
        if (t0 == 0) t0 = t;
        if (std::abs(t - t0) > 1) return false;
    }
    const int32_t t = PlanarTurn(poly[n - 2], poly[n - 1], poly[0]);
    return std::abs(t0 - t) <= 1;
}

void PlanarPolygonIntersections(const TPlanarPolygon& polyA, const TPlanarPolygon& polyB, TPlanarPolygon& result) {
    result.clear();
    const size_t nA = polyA.size();
    const size_t nB = polyB.size();
    // Every edge pair is tried, closing edges included, after result is cleared. Parallel edges
    // add nothing, and a crossing that falls exactly on a vertex can be added once for each edge
    // that meets there.
    for (size_t i = 0; i < nA; ++i) {
        for (size_t j = 0; j < nB; ++j) {
            TPlanarPoint r;
            double s = 0.0;
            double t = 0.0;
            if (PlanarLineIntersectionEx(polyA[i], polyA[(i + 1) % nA], polyB[j], polyB[(j + 1) % nB], r, s, t) &&
                s >= 0 && s <= 1 && t >= 0 && t <= 1)
                result.push_back(r);
        }
    }
}

// ---- Self-test ----

void SelfTestCheck(bool ok, int code, std::string_view unit) {
    // The thrown text carries the check's code and the unit name.
    if (!ok)
        throw std::range_error("Ошибка N" + std::to_string(code) + " при самотестировании " + std::string(unit));
}

namespace {

void PlanarCheck(bool ok, int code) { SelfTestCheck(ok, code, "PlanarMath"); }

// An absolute tolerance, the same kPlanarEpsilon the functions use.
bool Near(double a, double b) { return std::fabs(a - b) <= kPlanarEpsilon; }

}  // namespace

void PlanarMathSelfTest() {
    // The checks run in order and the first failure throws, so later ones are not reached. Check 6
    // runs only if the lines of check 5 crossed.
    constexpr double pi = std::numbers::pi;

    PlanarCheck(Near(PlanarFastDistance(PlanarPoint(1, 0), PlanarPoint(0, 0)),
                     PlanarDistance(PlanarPoint(1, 0), PlanarPoint(0, 0))),
                666);

    // left and right both come to (0, -2). For left, (1, 0) is turned to (0, -1), scaled to (0, 2)
    // and negated; for right, (1, 0) is turned to (0, 1) and scaled by -2.
    const TPlanarPoint left =
        PlanarNegate(PlanarScale(PlanarRotate(PlanarNormalize(PlanarPoint(1.1, 0)), -pi / 2), -2));
    const TPlanarPoint right =
        PlanarScale(PlanarNormalize(PlanarRotate(PlanarNegate(PlanarPoint(-1, 0)), pi / 2)), -2);
    PlanarCheck(PlanarLength(PlanarSub(left, right)) <= kPlanarEpsilon, 0);

    const TPlanarPoint a = PlanarPoint(-89.22, 65.44);
    PlanarCheck(PlanarIsParallel(a, PlanarScale(a, -12.4)), 1);
    const TPlanarPoint b = PlanarPoint(89.22, -65.44);
    PlanarCheck(PlanarIsPerpendicular(b, PlanarPerp(b)), 2);
    PlanarCheck(Near(PlanarAngleBetween(b, PlanarPerp(b)), pi / 2), 3);

    // Turning (1, 0) by pi/4 and multiplying it by the unit vector of (1, 1) both give (sqrt(2)/2,
    // sqrt(2)/2).
    PlanarCheck(PlanarFastDistance(PlanarRotate(PlanarPoint(1, 0), pi / 4),
                                   PlanarComplexMulR(PlanarPoint(1, 0), PlanarNormalize(PlanarPoint(1, 1)))) <=
                    kPlanarEpsilon,
                4);

    TPlanarPoint crossing;
    const bool crossed = PlanarLineIntersection(PlanarPoint(1, 4), PlanarPoint(5, 20), PlanarPoint(18, 6.6),
                                                PlanarPoint(3, 1.1), crossing);
    PlanarCheck(crossed, 5);
    if (crossed) PlanarCheck(PlanarLength(crossing) <= kPlanarEpsilon, 6);

    TPlanarPoint foot;
    PlanarCheck(PlanarPerpendicularFoot(PlanarPoint(0, 0), PlanarPoint(2, 2), PlanarPoint(2, 0), foot) &&
                    Near(foot.X, 1) && Near(foot.Y, 1),
                7);
    PlanarCheck(Near(PlanarPointLineDistance(PlanarPoint(0, 0), PlanarPoint(2, 2), PlanarPoint(2, 0)), std::sqrt(2.0)),
                8);

    const TPlanarPolygon polyB = {{3, 5}, {5, 3}, {5, 1}, {3, 1}};
    PlanarCheck(Near(PlanarPolygonArea(polyB), 6), 9);
    const TPlanarPolygon polyA = {{0, 0}, {0, 3}, {2, 4}, {4, 3}, {1, 2}};
    TPlanarPolygon crossings;
    PlanarPolygonIntersections(polyA, polyB, crossings);
    PlanarCheck(crossings.size() == 2, 10);
    PlanarCheck(!PlanarIsConvex(polyA) && PlanarIsConvex(polyB), 11);
    PlanarCheck(!PlanarPointInPolygon(polyA, PlanarPoint(3.1, 2.1)) && PlanarPointInPolygon(polyA, PlanarPoint(2.1, 3.1)),
                12);

    // The same segment given in both directions must give 1: P (1, 0) lies beyond A in one order
    // and beyond B in the other.
    PlanarCheck(Near(PlanarPointSegmentDistance(PlanarPoint(1, 1), PlanarPoint(3, 3), PlanarPoint(1, 0)), 1), 13);
    PlanarCheck(Near(PlanarPointSegmentDistance(PlanarPoint(3, 3), PlanarPoint(1, 1), PlanarPoint(1, 0)), 1), 14);
}

}  // namespace vex
