#pragma once
// Plane geometry on doubles: the small helpers of BasicMath (sign, larger, smaller) and
// PlanarMath (points and vectors of the plane, lines, segments, polygons). No state: every
// function may run on any thread.
//
// Tolerance: 1e-8 wherever one is used. Angles are in radians. Degenerate input never divides
// by zero: it is answered by a False result (outputs left as they were), an unchanged vector,
// 0, or the distance to an end point, as each function says.

#include <cstdint>
#include <string_view>
#include <vector>

#include "ViewerPlugin/view/render/Canvas.h"  // TPoint

namespace vex {

inline constexpr double kPlanarEpsilon = 1e-8;

// A point or a vector of the plane.
struct TPlanarPoint {
    double X = 0.0;
    double Y = 0.0;
    bool operator==(const TPlanarPoint&) const = default;
};

// The vertices in order; the last vertex joins the first.
using TPlanarPolygon = std::vector<TPlanarPoint>;

// The perpendicular tool's state in the pane: the first stored point, the foot of the
// perpendicular, the cursor of the last move and the three vertices of the drawn shape.
struct TPerpComposite {
    TPoint First;
    TPoint Second;
    int32_t LastX = 0;
    int32_t LastY = 0;
    TPlanarPolygon Shape;
};

// ---- BasicMath ----
double BasicSign(double x);            // 1, -1 or 0 (also for -0.0 and NaN)
double BasicMax(double a, double b);   // a when a > b, otherwise b
double BasicMin(double a, double b);   // a when a < b, otherwise b

// ---- PlanarMath: used by the pane and the volume geometry ----
TPlanarPoint PlanarPoint(double X, double Y);
TPlanarPoint PlanarFromTPoint(TPoint P);
// Nearest integers, halves to even (values beyond the 32-bit range are clamped).
TPoint PlanarRound(TPlanarPoint A);
// The foot F of the perpendicular from P onto the line through A and B. False (F untouched)
// when |B - A|^2 < 1e-8.
bool PlanarPerpendicularFoot(TPlanarPoint A, TPlanarPoint B, TPlanarPoint P, TPlanarPoint& F);
// Distance of P from the line through A and B; 0 for a zero-length line.
double PlanarPointLineDistance(TPlanarPoint A, TPlanarPoint B, TPlanarPoint P);
// Turns every vertex about C by `angle` radians, in place.
void PlanarRotatePolygon(TPlanarPolygon& poly, TPlanarPoint C, double angle);
TPlanarPoint PlanarPointXY(TPlanarPoint& A, double X, double Y);
TPlanarPoint PlanarAdd(TPlanarPoint A, TPlanarPoint B);
TPlanarPoint PlanarLerp(TPlanarPoint A, TPlanarPoint B, double t);
// The crossing R of the unbounded lines P1P2 and P3P4. False (R untouched) for parallel lines
// (|det| < 1e-8).
bool PlanarLineIntersection(TPlanarPoint P1, TPlanarPoint P2, TPlanarPoint P3, TPlanarPoint P4, TPlanarPoint& R);
// As PlanarLineIntersection, also giving R = P1 + s (P2 - P1) = P3 + t (P4 - P3).
bool PlanarLineIntersectionEx(TPlanarPoint P1, TPlanarPoint P2, TPlanarPoint P3, TPlanarPoint P4, TPlanarPoint& R,
                              double& s, double& t);

// ---- PlanarMath: the rest of the unit ----
TPlanarPoint PlanarNegate(TPlanarPoint A);
TPlanarPoint PlanarSub(TPlanarPoint A, TPlanarPoint B);
TPlanarPoint PlanarTranslate(TPlanarPoint A, TPlanarPoint B);
TPlanarPoint PlanarScale(TPlanarPoint A, double s);
double PlanarLength(TPlanarPoint A);
TPlanarPoint PlanarNormalize(TPlanarPoint A);  // unchanged when |A| < 1e-8
TPlanarPoint PlanarPerp(TPlanarPoint A);       // a quarter turn: (-Y, X)
TPlanarPoint PlanarRotate(TPlanarPoint A, double theta);
TPlanarPoint PlanarComplexMul(TPlanarPoint A, TPlanarPoint B);
TPlanarPoint PlanarComplexMulR(TPlanarPoint A, TPlanarPoint B);
double PlanarDot(TPlanarPoint A, TPlanarPoint B);
// 0..pi; 0 when |A| |B| < 1e-8.
double PlanarAngleBetween(TPlanarPoint A, TPlanarPoint B);
bool PlanarIsPerpendicular(TPlanarPoint A, TPlanarPoint B);
bool PlanarIsParallel(TPlanarPoint A, TPlanarPoint B);
double PlanarDistance(TPlanarPoint A, TPlanarPoint B);
double PlanarFastDistance(TPlanarPoint A, TPlanarPoint B);
// Where the line through A and B meets y = 0. False (R untouched) for a horizontal line.
bool PlanarCrossXAxis(TPlanarPoint A, TPlanarPoint B, TPlanarPoint& R);
double PlanarPointSegmentDistance(TPlanarPoint A, TPlanarPoint B, TPlanarPoint P);
double PlanarPolygonArea(const TPlanarPolygon& poly);
bool PlanarPointInPolygon(const TPlanarPolygon& poly, TPlanarPoint Q);
int32_t PlanarTurn(TPlanarPoint A, TPlanarPoint B, TPlanarPoint C);
bool PlanarIsConvex(const TPlanarPolygon& poly);
// Every crossing of an edge of A with an edge of B (ends included), edges of A in order first.
void PlanarPolygonIntersections(const TPlanarPolygon& polyA, const TPlanarPolygon& polyB, TPlanarPolygon& result);

// A check of a geometry unit's self-test: throws std::range_error
// "Ошибка N" + code + " при самотестировании " + unit when `ok` is false.
void SelfTestCheck(bool ok, int code, std::string_view unit);

// Checks the unit on fixed cases. Throws std::range_error
// "Ошибка N<code> при самотестировании PlanarMath" at the first wrong result.
void PlanarMathSelfTest();

}  // namespace vex
