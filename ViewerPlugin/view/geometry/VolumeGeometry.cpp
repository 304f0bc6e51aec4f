/*
 * Vector algebra in patient space, with lines, planes and two matrix forms, and a self-test run
 * once at start-up. Vectors pass by value and results come back as new values, except the builders
 * that also fill a reference. A plane keeps an origin, two spanning directions and a stored Normal
 * and D, which VolumePlaneUpdateNormal must refresh after the origin or a direction changes.
 * TVolumeMatrix treats points as row vectors with the translation in entries 12 to 14, and
 * TAffineMatrix treats them as column vectors with it in entries 3, 7 and 11.
 * InitializeGeometryUnits runs the planar and volume self-tests under a lock and remembers the
 * outcome.
 */
#include "ViewerPlugin/view/geometry/VolumeGeometry.h"

#include <algorithm>
#include <cmath>
#include <mutex>
#include <numbers>
#include <stdexcept>
#include <string>

#include "ViewerPlugin/view/geometry/PlanarGeometry.h"

namespace vex {

namespace {

// |x| >= eps, false for NaN: the guard before every division.
bool Measurable(double x) { return std::fabs(x) >= kVolumeEpsilon; }

}  // namespace

// ---- Vectors ----

TVolumeVector VolumeVector(TVolumeVector& V, double X, double Y, double Z) {
    // Fills V and returns a copy, so one call can both set a variable and feed an expression, as
    // the self-test does.
    V = {X, Y, Z};
    return V;
}

TVolumeVector VolumeVectorCopy(TVolumeVector& V, double X, double Y, double Z) { return VolumeVector(V, X, Y, Z); }

TVolumeVector VolumeAdd(TVolumeVector A, TVolumeVector B) { return {A.X + B.X, A.Y + B.Y, A.Z + B.Z}; }

TVolumeVector VolumeSub(TVolumeVector A, TVolumeVector B) { return {A.X - B.X, A.Y - B.Y, A.Z - B.Z}; }

TVolumeVector VolumeNegate(TVolumeVector A) { return {-A.X, -A.Y, -A.Z}; }

TVolumeVector VolumeScale(TVolumeVector A, double s) { return {s * A.X, s * A.Y, s * A.Z}; }

double VolumeDot(TVolumeVector A, TVolumeVector B) { return A.X * B.X + A.Y * B.Y + A.Z * B.Z; }

TVolumeVector VolumeCross(TVolumeVector A, TVolumeVector B) {
    return {A.Y * B.Z - A.Z * B.Y, A.Z * B.X - A.X * B.Z, A.X * B.Y - A.Y * B.X};
}

double VolumeTripleProduct(TVolumeVector A, TVolumeVector B, TVolumeVector C) {
    return VolumeDot(VolumeCross(A, B), C);
}

double VolumeSqrLength(TVolumeVector A) { return VolumeDot(A, A); }

double VolumeLength(TVolumeVector A) { return std::sqrt(VolumeSqrLength(A)); }

double VolumeDistance(TVolumeVector A, TVolumeVector B) { return VolumeLength(VolumeSub(A, B)); }

TVolumeVector VolumeNormalize(TVolumeVector A) {
    const double len = VolumeLength(A);
    // Written as !(len > eps) so that a NaN length also leaves A unchanged instead of dividing.
    if (!(len > kVolumeEpsilon)) return A;
    return {A.X / len, A.Y / len, A.Z / len};
}

TVolumeVector VolumeLerp(TVolumeVector A, TVolumeVector B, double t) {
    return {A.X + t * (B.X - A.X), A.Y + t * (B.Y - A.Y), A.Z + t * (B.Z - A.Z)};
}

TVolumeVector VolumeMirrorPoint(TVolumeVector A, TVolumeVector C) {
    // The mirror image of A through C, 2C - A: A (1,0,0) and C (2,0,0) give (3,0,0).
    return {2 * C.X - A.X, 2 * C.Y - A.Y, 2 * C.Z - A.Z};
}

namespace {

// sqrt(|A|^2 |B|^2), taken as 1 when below the tolerance.
double LengthProduct(TVolumeVector A, TVolumeVector B) {
    const double d = std::sqrt(VolumeSqrLength(A) * VolumeSqrLength(B));
    // The fallback 1 keeps the caller's division finite; with a zero vector the dot product is 0
    // as well, so the quotient is 0.
    return d < kVolumeEpsilon ? 1.0 : d;
}

}  // namespace

// A zero vector gives acos(0) = pi/2, not 0.
double VolumeAngleBetween(TVolumeVector A, TVolumeVector B) {
    // Clamped: rounding can carry the cosine of (anti)parallel vectors just past +-1.
    return std::acos(std::clamp(VolumeDot(A, B) / LengthProduct(A, B), -1.0, 1.0));
}

// The mirror of direction A in the plane with normal B, that is A - 2 proj_B(A): W is the
// projection of -A on B, and 2W - V = 2W + A. Self-test 13: A (0,-1,0) and B (0,1,-1) give W =
// (0,0.5,-0.5) and the result (0,0,-1). A zero B leaves W zero and returns A.
TVolumeVector VolumeReflect(TVolumeVector A, TVolumeVector B) {
    const TVolumeVector V = VolumeNegate(A);
    const double d = LengthProduct(V, B);
    const TVolumeVector W = VolumeScale(VolumeNormalize(B), VolumeLength(V) * VolumeDot(V, B) / d);
    return VolumeSub(VolumeScale(W, 2), V);
}

// ---- Lines and planes ----

void VolumeLine(TVolumeLine& line, TVolumeVector Origin, TVolumeVector Direction) {
    line.Origin = Origin;
    line.Direction = Direction;
}

void VolumeLineFromPoints(TVolumeLine& line, TVolumeVector A, TVolumeVector B) { VolumeLine(line, A, VolumeSub(B, A)); }

TVolumeVector VolumeLinePoint(const TVolumeLine& line, double t) {
    return VolumeAdd(line.Origin, VolumeScale(line.Direction, t));
}

TVolumeVector VolumePlanePoint(const TVolumePlane& plane, double u, double v) {
    return VolumeAdd(plane.Origin, VolumeAdd(VolumeScale(plane.Dir1, u), VolumeScale(plane.Dir2, v)));
}

TVolumeVector VolumePlaneUpdateNormal(TVolumePlane& plane) {
    plane.Normal = VolumeCross(plane.Dir1, plane.Dir2);
    // D makes Normal . X + D zero for every point X of the plane; Normal is not normalised, so D
    // is scaled with it.
    plane.D = -VolumeDot(plane.Normal, plane.Origin);
    return plane.Normal;
}

TVolumePlane VolumePlaneFromVectors(TVolumePlane& plane, TVolumeVector O, TVolumeVector Dir1, TVolumeVector Dir2) {
    plane.Origin = O;
    plane.Dir1 = Dir1;
    plane.Dir2 = Dir2;
    VolumePlaneUpdateNormal(plane);
    return plane;
}

TVolumePlane VolumePlaneFrom3Points(TVolumePlane& plane, TVolumeVector O, TVolumeVector P1, TVolumeVector P2) {
    // Dir1 and Dir2 run from O to P1 and from O to P2, so the order of the points decides which
    // side the normal faces.
    return VolumePlaneFromVectors(plane, O, VolumeSub(P1, O), VolumeSub(P2, O));
}

bool VolumePlaneIsDegenerate(const TVolumePlane& plane) {
    const double len = VolumeLength(plane.Normal);
    // An infinite length passes the first test, so isfinite catches it; a NaN fails the first
    // test.
    return !(len >= kVolumeEpsilon) || !std::isfinite(len);
}

bool VolumeSignedDistance(TVolumeVector P, const TVolumePlane& plane, double& distance) {
    if (VolumePlaneIsDegenerate(plane)) return false;
    // Dividing by |Normal| turns the unnormalised plane equation into a true distance, positive on
    // the side Normal points to.
    distance = (VolumeDot(plane.Normal, P) + plane.D) / VolumeLength(plane.Normal);
    return true;
}

double VolumeSignedDistance(TVolumeVector P, const TVolumePlane& plane) {
    double distance = 0.0;
    // A degenerate plane leaves distance at its initial 0, so this overload answers 0 in that
    // case.
    VolumeSignedDistance(P, plane, distance);
    return distance;
}

bool VolumeLinePlaneIntersection(const TVolumeLine& line, const TVolumePlane& plane, TVolumeVector& X) {
    const double den = VolumeDot(plane.Normal, line.Direction);
    if (!Measurable(den)) return false;
    // t solves Normal . (Origin + t Direction) + D = 0. Example: a line from (1,1,4) along (0,0,4)
    // and the plane z = 0 with Normal (0,0,2) give den 8, t = -1 and X = (1,1,0).
    const double t = -(VolumeDot(plane.Normal, line.Origin) + plane.D) / den;
    X = VolumeLinePoint(line, t);
    return true;
}

bool VolumeLinePlaneUV(const TVolumeLine& line, const TVolumePlane& plane, double& t, double& u, double& v) {
    const double den = VolumeDot(plane.Normal, line.Direction);
    if (!Measurable(den)) return false;
    const double tt = -(VolumeDot(plane.Normal, line.Origin) + plane.D) / den;
    const TVolumeVector W = VolumeSub(VolumeLinePoint(line, tt), plane.Origin);
    const TVolumeVector& d1 = plane.Dir1;
    const TVolumeVector& d2 = plane.Dir2;
    // W = u Dir1 + v Dir2, solved from two of the three coordinate rows.
    double a1, b1, c1, a2, b2, c2;
    // Takes the first coordinate pair whose 2 x 2 determinant of Dir1 and Dir2 is measurable: XY,
    // then YZ, else XZ. A plane containing the Z direction has a zero XY determinant and falls
    // through to YZ.
    if (std::fabs(d2.Y * d1.X - d1.Y * d2.X) > kVolumeEpsilon) {
        a1 = d1.X, b1 = d2.X, c1 = W.X;
        a2 = d1.Y, b2 = d2.Y, c2 = W.Y;
    } else if (std::fabs(d2.Z * d1.Y - d1.Z * d2.Y) > kVolumeEpsilon) {
        a1 = d1.Y, b1 = d2.Y, c1 = W.Y;
        a2 = d1.Z, b2 = d2.Z, c2 = W.Z;
    } else {
        a1 = d1.X, b1 = d2.X, c1 = W.X;
        a2 = d1.Z, b2 = d2.Z, c2 = W.Z;
    }
    const double det = a1 * b2 - a2 * b1;
    if (!Measurable(det)) return false;
    // Cramer's rule for u. Example: Dir1 (2,0,0), Dir2 (0,1,0) and W (1,1,0) give det 2 and u =
    // 0.5, and then v = 1 from the second row.
    const double uu = (b2 * c1 - b1 * c2) / det;
    if (!(std::fabs(b1) + std::fabs(b2) >= kVolumeEpsilon)) return false;
    // v is taken from the row with the larger |b|, so it never divides by the smaller coefficient.
    const double vv = std::fabs(b1) >= std::fabs(b2) ? (c1 - a1 * uu) / b1 : (c2 - a2 * uu) / b2;
    // Outputs are written only after every step has passed.
    t = tt;
    u = uu;
    v = vv;
    return true;
}

bool VolumePlanePlaneIntersection(const TVolumePlane& P1, const TVolumePlane& P2, TVolumeVector& A, TVolumeVector& B) {
    // P1's edges from its origin; an edge parallel to P2 is replaced by the diagonal.
    const TVolumeVector diagonal = VolumeAdd(P1.Dir1, P1.Dir2);
    TVolumeVector e1 = P1.Dir1;
    TVolumeVector e2 = P1.Dir2;
    if (!Measurable(VolumeDot(e1, P2.Normal))) e1 = diagonal;
    if (!Measurable(VolumeDot(e2, P2.Normal))) e2 = diagonal;
    TVolumeLine line1, line2;
    VolumeLine(line1, P1.Origin, e1);
    VolumeLine(line2, P1.Origin, e2);
    TVolumeVector a, b;
    // A and B are where the two edge lines meet P2, so both lie on the line the planes share; both
    // are written only when both crossings exist. If both edges are parallel to P2, so is the
    // diagonal, and the result is False.
    if (!VolumeLinePlaneIntersection(line1, P2, a) || !VolumeLinePlaneIntersection(line2, P2, b)) return false;
    A = a;
    B = b;
    return true;
}

bool VolumeLinesIntersection(const TVolumeLine& L1, const TVolumeLine& L2, TVolumeVector& X) {
    const TVolumeVector& D1 = L1.Direction;
    const TVolumeVector& D2 = L2.Direction;
    // Both lines are moved into the plane midway between them, spanned by their directions.
    TVolumePlane mid;
    // The mid plane passes through the midpoint of the two origins and is spanned by both
    // directions, so the origins lie at opposite signed distances h and -h from it.
    VolumePlaneFromVectors(mid, VolumeLerp(L1.Origin, L2.Origin, 0.5), D1, D2);
    double h = 0.0;
    if (!VolumeSignedDistance(L1.Origin, mid, h)) return false;  // parallel lines or a zero direction
    // Moving L1 by -h and L2 by +h along the unit normal puts both lines in the mid plane; for
    // skew lines their crossing there is the midpoint of the shortest segment between them.
    // Self-test 21: lines at z = 0 and z = 1 give h = -0.5, both move to z = 0.5, and the result
    // is (0.5, 0.5, 0.5).
    const TVolumeVector W = VolumeScale(VolumeNormalize(VolumeCross(D1, D2)), h);
    const TVolumeVector O1 = VolumeSub(L1.Origin, W);
    const TVolumeVector O2 = VolumeAdd(L2.Origin, W);
    const TVolumeVector E1 = VolumeAdd(O1, D1);
    const TVolumeVector E2 = VolumeAdd(O2, D2);

    TPlanarPoint xy;
    double s = 0.0;
    double t = 0.0;
    // x and y come from the XY projection. The result is also False when that projection makes the
    // lines parallel, as for two lines in one vertical plane.
    if (!PlanarLineIntersectionEx(PlanarPoint(O1.X, O1.Y), PlanarPoint(E1.X, E1.Y), PlanarPoint(O2.X, O2.Y),
                                  PlanarPoint(E2.X, E2.Y), xy, s, t))
        return false;
    TPlanarPoint xz;
    double z;
    // z comes from the XZ projection. When that projection is parallel, as in both self-test
    // pairs, z comes from L2 at the parameter t found in XY.
    if (PlanarLineIntersection(PlanarPoint(O1.X, O1.Z), PlanarPoint(E1.X, E1.Z), PlanarPoint(O2.X, O2.Z),
                               PlanarPoint(E2.X, E2.Z), xz))
        z = xz.Y;
    else
        z = PlanarLerp(PlanarPoint(O2.X, O2.Z), PlanarPoint(E2.X, E2.Z), t).Y;
    X = {xy.X, xy.Y, z};
    return true;
}

// ---- 4 x 4 matrices (row vectors) ----

TVolumeVector VolumeTransform(TVolumeVector P, const TVolumeMatrix& M) {
    // Row-vector convention: [X Y Z 1] times M, with the translation from entries 12 to 14. The
    // fourth column is not read, so there is no perspective divide.
    return {M[0] * P.X + M[4] * P.Y + M[8] * P.Z + M[12], M[1] * P.X + M[5] * P.Y + M[9] * P.Z + M[13],
            M[2] * P.X + M[6] * P.Y + M[10] * P.Z + M[14]};
}

TVolumeMatrix VolumeMatrixIdentity() { return TVolumeMatrix{}; }

TVolumeMatrix VolumeMatrixMultiply(const TVolumeMatrix& A, const TVolumeMatrix& B) {
    TVolumeMatrix R;
    for (size_t j = 0; j < 4; ++j)
        for (size_t i = 0; i < 4; ++i) {
            double sum = 0.0;
            // R = B A in row-major terms, so a row vector passes through B first and A second.
            for (size_t k = 0; k < 4; ++k) sum += B[4 * j + k] * A[4 * k + i];
            R[4 * j + i] = sum;
        }
    return R;
}

void VolumeMatrixAddTranslation(TVolumeMatrix& M, double X, double Y, double Z) {
    M[12] += X;
    M[13] += Y;
    M[14] += Z;
}

void VolumeMatrixTranslate(TVolumeMatrix& M, double X, double Y, double Z) {
    TVolumeMatrix T;
    VolumeMatrixAddTranslation(T, X, Y, Z);
    // T comes first in the product, so points are translated before M's earlier content acts.
    // Self-test 23: a quarter turn followed by Translate(1,0,0) sends the origin to (1,0,0) and
    // then to (0,1,0).
    M = VolumeMatrixMultiply(M, T);
}

void VolumeMatrixRotateXY(TVolumeMatrix& M, double theta) {
    const double c = std::cos(theta);
    const double s = std::sin(theta);
    for (size_t i = 0; i < 4; ++i) {
        const double r0 = M[i];
        const double r1 = M[4 + i];
        // Premultiplies by a turn of rows 0 and 1: a point is first turned from X toward Y by
        // theta (x' = x c - y s, y' = x s + y c), then mapped by the old M.
        M[i] = c * r0 + s * r1;
        M[4 + i] = -s * r0 + c * r1;
    }
}

void VolumeMatrixRotateXZ(TVolumeMatrix& M, double theta) {
    const double c = std::cos(theta);
    const double s = std::sin(theta);
    for (size_t i = 0; i < 4; ++i) {
        const double r0 = M[i];
        const double r2 = M[8 + i];
        // The same for X and Z, turning from Z toward X (x' = x c + z s, z' = z c - x s).
        // Self-test 14: (1,0,0) turned by pi/4 in XZ and then in XY has X = 0.5.
        M[i] = c * r0 - s * r2;
        M[8 + i] = s * r0 + c * r2;
    }
}

// ---- 3 x 4 affine matrices (column vectors) ----

TAffineMatrix AffineIdentity() { return TAffineMatrix{}; }

void AffineTranslate(TAffineMatrix& M, double X, double Y, double Z) {
    // Adding to the translation column moves points after the existing map has acted.
    M[3] += X;
    M[7] += Y;
    M[11] += Z;
}

namespace {

// Turns rows ra and rb of the linear part: ra := c ra - s rb, rb := s ra + c rb.
void AffineTurnRows(TAffineMatrix& M, size_t ra, size_t rb, double theta) {
    const double c = std::cos(theta);
    const double s = std::sin(theta);
    // Only the three linear columns turn and the translation column is left as it is, so an
    // earlier translation does not rotate with them.
    for (size_t i = 0; i < 3; ++i) {
        const double a = M[4 * ra + i];
        const double b = M[4 * rb + i];
        M[4 * ra + i] = c * a - s * b;
        M[4 * rb + i] = s * a + c * b;
    }
}

}  // namespace

// Rows 1 and 2: y' = c y - s z and z' = s y + c z, a turn about X.
void AffineRotateX(TAffineMatrix& M, double theta) { AffineTurnRows(M, 1, 2, theta); }

// r0 := c r0 + s r2, r2 := -s r0 + c r2 is the turn of rows (2, 0).
void AffineRotateY(TAffineMatrix& M, double theta) { AffineTurnRows(M, 2, 0, theta); }

// Rows 0 and 1: a turn about Z, from X toward Y.
void AffineRotateZ(TAffineMatrix& M, double theta) { AffineTurnRows(M, 0, 1, theta); }

void AffineScale(TAffineMatrix& M, double s) {
    // All twelve entries are scaled, translation included, so the whole map is scaled after it
    // acts.
    for (double& e : M.M) e *= s;
}

TAffineMatrix AffineMultiply(const TAffineMatrix& A, const TAffineMatrix& B) {
    TAffineMatrix R;
    for (size_t r = 0; r < 3; ++r) {
        for (size_t c = 0; c < 3; ++c) {
            double sum = 0.0;
            // R x = A(B x), so B acts first; R's translation is A's translation plus A's linear
            // part applied to B's translation.
            for (size_t k = 0; k < 3; ++k) sum += A[4 * r + k] * B[4 * k + c];
            R[4 * r + c] = sum;
        }
        double t = A[4 * r + 3];
        for (size_t k = 0; k < 3; ++k) t += A[4 * r + k] * B[4 * k + 3];
        R[4 * r + 3] = t;
    }
    return R;
}

TVolumeVector AffineTransformPoint(const TAffineMatrix& M, TVolumeVector P) {
    return {M[0] * P.X + M[1] * P.Y + M[2] * P.Z + M[3], M[4] * P.X + M[5] * P.Y + M[6] * P.Z + M[7],
            M[8] * P.X + M[9] * P.Y + M[10] * P.Z + M[11]};
}

TAffineMatrix AffineInverse(const TAffineMatrix& M) {
    const double a = M[0], b = M[1], c = M[2];
    const double d = M[4], e = M[5], f = M[6];
    const double g = M[8], h = M[9], k = M[10];
    const double co0 = e * k - f * h;
    const double co1 = f * g - d * k;
    const double co2 = d * h - e * g;
    const double det = a * co0 + b * co1 + c * co2;
    // A linear part with a determinant that is unmeasurably small or not finite gets
    // AffineIdentity() as its answer.
    if (!Measurable(det) || !std::isfinite(det)) return AffineIdentity();
    TAffineMatrix R;
    // The adjugate (transposed cofactors) divided by the determinant.
    R[0] = co0 / det;
    R[1] = (c * h - b * k) / det;
    R[2] = (b * f - c * e) / det;
    R[4] = co1 / det;
    R[5] = (a * k - c * g) / det;
    R[6] = (c * d - a * f) / det;
    R[8] = co2 / det;
    R[9] = (b * g - a * h) / det;
    R[10] = (a * e - b * d) / det;
    for (size_t r = 0; r < 3; ++r)
        R[4 * r + 3] = -(R[4 * r] * M[3] + R[4 * r + 1] * M[7] + R[4 * r + 2] * M[11]);
    return R;
}

void AffineOrthonormalize(TAffineMatrix& M) {
    auto column = [&M](size_t c) { return TVolumeVector{M[c], M[4 + c], M[8 + c]}; };
    auto setColumn = [&M](size_t c, TVolumeVector v) {
        M[c] = v.X;
        M[4 + c] = v.Y;
        M[8 + c] = v.Z;
    };
    // Columns 0 and 1 are scaled to unit length unless their squared length is within the
    // tolerance of 0.
    for (size_t c = 0; c < 2; ++c) {
        const TVolumeVector v = column(c);
        const double q = VolumeSqrLength(v);
        if (std::fabs(q) > kVolumeEpsilon) setColumn(c, VolumeScale(v, 1.0 / std::sqrt(q)));
    }
    const TVolumeVector c0 = column(0);
    // Column 2 becomes c0 x c1 and column 1 is rebuilt as c2 x c0. The three columns are then
    // mutually perpendicular, and c0 x c1 points along c2. Column 0 keeps its direction and the
    // translation column is not touched.
    const TVolumeVector c2 = VolumeCross(c0, column(1));
    setColumn(2, c2);
    setColumn(1, VolumeCross(c2, c0));
}

// ---- Self-test ----

namespace {

void VolumeCheck(bool ok, int code) { SelfTestCheck(ok, code, "VolumeMath"); }

// The tolerance is inclusive: a difference equal to it passes.
bool Near(double a, double b, double tolerance = kVolumeEpsilon) { return std::fabs(a - b) <= tolerance; }

bool NearVector(TVolumeVector a, TVolumeVector b, double tolerance = kVolumeEpsilon) {
    return Near(a.X, b.X, tolerance) && Near(a.Y, b.Y, tolerance) && Near(a.Z, b.Z, tolerance);
}

}  // namespace

// Each VolumeCheck throws at the first failed case, with that case's code, so later cases do not
// run.
void VolumeMathSelfTest() {
    constexpr double pi = std::numbers::pi;
    TVolumeVector a, b, c, x;

    VolumeCheck(Near(VolumeLength(VolumeAdd(VolumeVector(a, 5, 5, 5), VolumeNegate(VolumeVector(b, 4, 4, 4)))),
                     std::sqrt(3.0)),
                666);

    TVolumePlane plane;
    VolumePlaneFromVectors(plane, VolumeVector(a, 0, 0, 0), VolumeVector(b, 2, 0, 0), VolumeVector(c, 0, 1, 0));
    VolumeCheck(Near(plane.D, 0), 0);
    TVolumeLine line;
    VolumeLineFromPoints(line, VolumeVector(a, 1, 1, 4), VolumeVector(b, 1, 1, 8));
    VolumeCheck(Near(VolumeAngleBetween(line.Direction, plane.Normal), 0), 1);
    VolumeCheck(VolumeLinePlaneIntersection(line, plane, x), 2);
    VolumeCheck(NearVector(x, {1, 1, 0}), 3);
    double t = 0, u = 0, v = 0;
    // For the plane z = 0 spanned by (2,0,0) and (0,1,0), the crossing (1,1,0) has u = 0.5 and v =
    // 1.
    VolumeCheck(VolumeLinePlaneUV(line, plane, t, u, v), 4);
    VolumeCheck(NearVector(VolumeLinePoint(line, t), x), 5);
    VolumeCheck(NearVector(VolumePlanePoint(plane, u, v), x), 6);
    VolumeCheck(Near(u, 0.5), 7);

    VolumeLineFromPoints(line, VolumeVector(a, 0, 0, 0), VolumeVector(b, 1, 1, 1));
    VolumePlaneFrom3Points(plane, VolumeVector(a, 1, 0, 0), VolumeVector(b, 0, 1, 0), VolumeVector(c, 0, 0, 1));
    VolumeCheck(VolumeLinePlaneIntersection(line, plane, x), 8);
    // The line through the origin along (1,1,1) meets the plane x + y + z = 1 at one third on each
    // axis.
    VolumeCheck(Near(3 * x.X, 1), 9);
    VolumeCheck(Near(3 * x.Y, 1), 10);
    VolumeCheck(Near(3 * x.Z, 1), 11);

    VolumeCheck(Near(VolumeTripleProduct(VolumeVector(a, 1, 0, 0), VolumeVector(b, 0, 2, 0), VolumeVector(c, 0, 0, 3)),
                     6),
                12);

    VolumePlaneFrom3Points(plane, VolumeVector(a, 0, 0, 0), VolumeVector(b, 0, 1, 1), VolumeVector(c, 1, 1, 1));
    VolumeCheck(NearVector(VolumeReflect(VolumeNormalize(VolumeVector(a, 0, -1, 0)), plane.Normal), {0, 0, -1}), 13);

    TVolumeMatrix turnXY;
    VolumeMatrixRotateXY(turnXY, pi / 4);
    TVolumeMatrix turnXZ;
    VolumeMatrixRotateXZ(turnXZ, pi / 4);
    VolumeCheck(
        Near(VolumeNormalize(VolumeTransform(VolumeVector(a, 1, 0, 0), VolumeMatrixMultiply(turnXY, turnXZ))).X, 0.5),
        14);

    VolumeLine(line, VolumeVector(a, 0, 0, 0), VolumeVector(b, 2, 0, 0));
    VolumePlaneFromVectors(plane, VolumeVector(a, 5, -1, -1), VolumeVector(b, 0, 0, 2), VolumeVector(c, 2, 2, 0));
    // Dir1 (0,0,2) and Dir2 (2,2,0) have a zero XY determinant, so this case runs the YZ branch.
    VolumeCheck(VolumeLinePlaneUV(line, plane, t, u, v), 15);

    TAffineMatrix map;
    AffineRotateX(map, 0.8726646259971648);
    AffineRotateY(map, 0.7662421106316569);
    AffineRotateZ(map, 1.4959965017094254);
    AffineTranslate(map, 34, -32, 4);
    VolumeVector(a, 4, 7, -8);
    VolumeCheck(NearVector(AffineTransformPoint(AffineMultiply(map, AffineIdentity()), a), AffineTransformPoint(map, a)),
                16);

    map = AffineIdentity();
    AffineScale(map, 12);
    AffineRotateX(map, 4);
    AffineRotateZ(map, 4.65);
    AffineTranslate(map, 2, 5, -7);
    VolumeVector(a, 23.4, -3.4, 5.6);
    VolumeCheck(NearVector(AffineTransformPoint(AffineInverse(map), AffineTransformPoint(map, a)), a), 17);

    map = AffineIdentity();
    AffineRotateX(map, 4);
    AffineRotateY(map, 4.123);
    AffineRotateZ(map, -4.65);
    TAffineMatrix orthonormal = map;
    AffineOrthonormalize(orthonormal);
    VolumeVector(a, 11, -3, 5.3848753495);
    // Compared at 1e-7, which is looser than the default tolerance.
    VolumeCheck(NearVector(AffineTransformPoint(orthonormal, a), AffineTransformPoint(map, a), 1e-7), 18);

    TVolumeLine line2;
    VolumeLineFromPoints(line, VolumeVector(a, 0, 0, 1), VolumeVector(b, 1, 1, 1));
    VolumeLineFromPoints(line2, VolumeVector(a, 1, 0, 0), VolumeVector(b, 0, 1, 0));
    VolumeCheck(VolumeLinesIntersection(line, line2, x), 19);
    VolumeCheck(NearVector(x, {0.5, 0.5, 0.5}), 20);
    VolumeLineFromPoints(line, VolumeVector(a, 0, 0, 0), VolumeVector(b, 1, 1, 0));
    VolumeLineFromPoints(line2, VolumeVector(a, 1, 0, 1), VolumeVector(b, 0, 1, 1));
    VolumeCheck(VolumeLinesIntersection(line, line2, x), 21);
    VolumeCheck(NearVector(x, {0.5, 0.5, 0.5}), 22);

    TVolumeMatrix m;
    VolumeMatrixRotateXY(m, pi / 2);
    VolumeMatrixTranslate(m, 1, 0, 0);
    VolumeCheck(NearVector(VolumeTransform(VolumeVector(a, 0, 0, 0), m), {0, 1, 0}), 23);
}

// ---- Start-up check ----

void InitializeGeometryUnits() {
    // These are function-local statics: the mutex makes callers take turns, and the outcome lasts
    // as long as the process.
    static std::mutex mutex;
    static bool passed = false;
    static std::string failure;
    std::lock_guard<std::mutex> lock(mutex);
    if (passed) return;
    // A recorded failure is thrown again as a new range_error with the same text, and the tests
    // are not run again.
    if (!failure.empty()) throw std::range_error(failure);
    try {
        // PlanarMath runs first; if it throws, VolumeMathSelfTest is never reached.
        PlanarMathSelfTest();
        VolumeMathSelfTest();
        passed = true;
    } catch (const std::range_error& e) {
        failure = e.what();
        throw;
    }
}

}  // namespace vex
