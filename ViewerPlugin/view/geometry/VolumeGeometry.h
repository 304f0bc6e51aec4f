#pragma once
// Patient-space geometry on doubles (VolumeMath): points and vectors, lines, planes, 4 x 4
// matrices acting on row vectors and 3 x 4 affine matrices acting on column vectors. No state:
// every function may run on any thread (the plane-distance query runs on download workers).
//
// Tolerance: 1e-8 wherever one is used; angles in radians. No function divides by a zero length
// or determinant: a degenerate line, plane or matrix is answered by a False result (outputs left
// as they were), an unchanged vector, or the identity (singular affine inverse), as each
// function says.

#include <array>
#include <cstddef>
#include <cstdint>

namespace vex {

inline constexpr double kVolumeEpsilon = 1e-8;

struct TVolumeVector {
    double X = 0.0;
    double Y = 0.0;
    double Z = 0.0;
    bool operator==(const TVolumeVector&) const = default;
};

// Origin + t * Direction.
struct TVolumeLine {
    TVolumeVector Origin;
    TVolumeVector Direction;
};

// The points Origin + u * Dir1 + v * Dir2. After every plane operation Normal = Dir1 x Dir2 (not
// normalised) and D = -(Normal . Origin), so P lies on the plane when Normal . P + D = 0.
struct TVolumePlane {
    TVolumeVector Origin;
    TVolumeVector Dir1;
    TVolumeVector Dir2;
    TVolumeVector Normal;
    double D = 0.0;
};

// 16 doubles, row-major; a point is the row vector (X, Y, Z, 1) times the matrix, so elements
// 12, 13, 14 hold the translation. Starts as the identity.
struct TVolumeMatrix {
    std::array<double, 16> M = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    double& operator[](size_t i) { return M[i]; }
    double operator[](size_t i) const { return M[i]; }
};

// 12 doubles, three rows of four, row-major; a point is the matrix times the column
// (X, Y, Z, 1), so elements 3, 7, 11 hold the translation. Starts as the identity.
struct TAffineMatrix {
    std::array<double, 12> M = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0};
    double& operator[](size_t i) { return M[i]; }
    double operator[](size_t i) const { return M[i]; }
};

// ---- Used by the pane ----
TVolumeVector VolumeVector(TVolumeVector& V, double X, double Y, double Z);
// Origin O, Dir1 = P1 - O, Dir2 = P2 - O; also returns the plane.
TVolumePlane VolumePlaneFrom3Points(TVolumePlane& plane, TVolumeVector O, TVolumeVector P1, TVolumeVector P2);
TVolumePlane VolumePlaneFromVectors(TVolumePlane& plane, TVolumeVector O, TVolumeVector Dir1, TVolumeVector Dir2);
void VolumeLineFromPoints(TVolumeLine& line, TVolumeVector A, TVolumeVector B);
// False (X untouched) when the line is parallel to the plane (|Normal . Direction| < 1e-8), which
// includes a zero direction and a degenerate plane.
bool VolumeLinePlaneIntersection(const TVolumeLine& line, const TVolumePlane& plane, TVolumeVector& X);
// A and B on the line where the planes meet: where the lines from P1's origin along Dir1 and
// along Dir2 cross P2 (an edge parallel to P2 is replaced by Dir1 + Dir2). False (A and B
// untouched) when either line does not cross P2.
bool VolumePlanePlaneIntersection(const TVolumePlane& P1, const TVolumePlane& P2, TVolumeVector& A, TVolumeVector& B);
// True when the plane's normal is too short to measure against (|Normal| < 1e-8): its
// directions are parallel or zero.
bool VolumePlaneIsDegenerate(const TVolumePlane& plane);
// (Normal . P + D) / |Normal|, positive on the side the normal points to. False (distance
// untouched) for a degenerate plane.
bool VolumeSignedDistance(TVolumeVector P, const TVolumePlane& plane, double& distance);
// The same as a value; 0.0 for a degenerate plane (use the Boolean form where that matters).
double VolumeSignedDistance(TVolumeVector P, const TVolumePlane& plane);

// ---- The rest of the unit ----
TVolumeVector VolumeAdd(TVolumeVector A, TVolumeVector B);
TVolumeVector VolumeSub(TVolumeVector A, TVolumeVector B);
TVolumeVector VolumeNegate(TVolumeVector A);
TVolumeVector VolumeScale(TVolumeVector A, double s);
double VolumeDot(TVolumeVector A, TVolumeVector B);
TVolumeVector VolumeCross(TVolumeVector A, TVolumeVector B);
double VolumeTripleProduct(TVolumeVector A, TVolumeVector B, TVolumeVector C);  // (A x B) . C
double VolumeLength(TVolumeVector A);
double VolumeSqrLength(TVolumeVector A);
double VolumeDistance(TVolumeVector A, TVolumeVector B);
TVolumeVector VolumeNormalize(TVolumeVector A);  // unchanged when |A| <= 1e-8
TVolumeVector VolumeLerp(TVolumeVector A, TVolumeVector B, double t);
TVolumeVector VolumeMirrorPoint(TVolumeVector A, TVolumeVector C);  // 2C - A
TVolumeVector VolumeVectorCopy(TVolumeVector& V, double X, double Y, double Z);
// 0..pi; pi/2 when a vector is (nearly) zero.
double VolumeAngleBetween(TVolumeVector A, TVolumeVector B);
// A reflected at a surface with normal B: A - 2 (A . B^) B^ for a non-zero B.
TVolumeVector VolumeReflect(TVolumeVector A, TVolumeVector B);
void VolumeLine(TVolumeLine& line, TVolumeVector Origin, TVolumeVector Direction);
TVolumeVector VolumeLinePoint(const TVolumeLine& line, double t);
TVolumeVector VolumePlanePoint(const TVolumePlane& plane, double u, double v);
TVolumeVector VolumePlaneUpdateNormal(TVolumePlane& plane);
// Line parameter t and plane coordinates u, v of the crossing. False (outputs untouched) when
// the line is parallel to the plane or the plane's directions do not span it.
bool VolumeLinePlaneUV(const TVolumeLine& line, const TVolumePlane& plane, double& t, double& u, double& v);
// The crossing of two lines, or the midpoint of their common perpendicular for skew lines.
// False (X untouched) for parallel lines, a zero direction, or parallel x-y projections.
bool VolumeLinesIntersection(const TVolumeLine& L1, const TVolumeLine& L2, TVolumeVector& X);

TVolumeVector VolumeTransform(TVolumeVector P, const TVolumeMatrix& M);
TVolumeMatrix VolumeMatrixIdentity();
// B . A: with row vectors, B acts first.
TVolumeMatrix VolumeMatrixMultiply(const TVolumeMatrix& A, const TVolumeMatrix& B);
void VolumeMatrixAddTranslation(TVolumeMatrix& M, double X, double Y, double Z);
// M := T . M: the translation acts before M.
void VolumeMatrixTranslate(TVolumeMatrix& M, double X, double Y, double Z);
// A turn about Z acting before M.
void VolumeMatrixRotateXY(TVolumeMatrix& M, double theta);
// A turn about Y acting before M.
void VolumeMatrixRotateXZ(TVolumeMatrix& M, double theta);

TAffineMatrix AffineIdentity();
void AffineTranslate(TAffineMatrix& M, double X, double Y, double Z);
// The turns act on the linear part only: p maps to R (A p) + t.
void AffineRotateX(TAffineMatrix& M, double theta);
void AffineRotateY(TAffineMatrix& M, double theta);
void AffineRotateZ(TAffineMatrix& M, double theta);
void AffineScale(TAffineMatrix& M, double s);  // all 12 elements, translation included
// A o B: B acts first.
TAffineMatrix AffineMultiply(const TAffineMatrix& A, const TAffineMatrix& B);
TVolumeVector AffineTransformPoint(const TAffineMatrix& M, TVolumeVector P);
// The inverse map; the identity when the linear part is singular (|det| < 1e-8).
TAffineMatrix AffineInverse(const TAffineMatrix& M);
// Re-orthogonalises the linear part in place; the translation stays.
void AffineOrthonormalize(TAffineMatrix& M);

// Checks the unit on fixed cases. Throws std::range_error
// "Ошибка N<code> при самотестировании VolumeMath" at the first wrong result.
void VolumeMathSelfTest();

// The geometry units' start-up check: PlanarMathSelfTest, then VolumeMathSelfTest, once per
// process. The control's initialisation calls it before anything else and refuses to start when
// it throws (std::range_error, naming the unit and the check). Later calls return at once after
// a pass and throw the same error again after a failure. Thread-safe.
void InitializeGeometryUnits();

}  // namespace vex
