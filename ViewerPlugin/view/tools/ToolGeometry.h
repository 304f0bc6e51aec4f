#pragma once
// The small geometry of the pointer tools, in picture pixels (y grows downwards): arrow heads,
// the crossing and angle of two lines, the angle at a vertex, a point on a line at a given
// height, and rectangle helpers. Plain functions; the pane wraps the ones that log.

#include <cstdint>
#include <string>

#include "ViewerPlugin/view/render/Canvas.h"

namespace vex {

double DegToRad(double degrees);
double RadToDeg(double radians);

// Heading of the segment S → E in degrees, counter-clockwise from +x with the picture's y axis
// pointing down; 0 for a point.
double ArrowHeading(TPoint s, TPoint e);
// The two corners of an arrow head at E of spread `spreadDeg` and side `side` (rounded, halves
// to even): C1 with heading - spread, C2 with heading + spread.
void ArrowHeadCorners(TPoint s, TPoint e, double spreadDeg, double side, TPoint& c1, TPoint& c2);
// An annotation arrow: line S → E, a circle of 2 round S, a filled black head (25°, 20 px). The
// caller's pen colour and width stay.
void DrawAnnotationArrow(TCanvas& canvas, TPoint s, TPoint e);
// A pointer arrow: line S → E and a filled black head (30°, 40 px); `base` gets the head's base
// corners, (Left, Top) = C2 and (Right, Bottom) = C1.
void DrawPointerArrow(TCanvas& canvas, TPoint s, TPoint e, TRect& base);

// The x at height y of the line through A and B (its run taken as at least 1). False on an
// arithmetic failure (a result beyond 32 bits); x is then left as it was.
bool GetAnyLinePoint(TPoint a, TPoint b, int32_t y, int32_t& x);

// The angle at vertex V between the directions to A and to B, in degrees; `angle` keeps the value
// passed in when either direction has no length or the cosine leaves [-1, 1].
void CalculateAngle(double& angle, double vx, double ax, double bx, double vy, double ay, double by);

// Crossing (ix, iy) of the line A–B with the line (Left, Top)–(Right, Bottom) of `line2`, and the
// angle between them seen from the crossing: the acute angle (0 … 90), or 180 minus the angle at
// the crossing while a template group is edited. Parallel lines cross at x = 2147483647.
void LineIntersectionAngle(TPoint a, TPoint b, const TRect& line2, bool groupEdit, double& iy, double& ix,
                           double& angle);

// The centre of the rectangle spanned by two corners (min + |difference| div 2).
TPoint CornerCenter(TPoint a, TPoint b);
// R moved so that its centre (half extents truncated) lies on P.
TRect CenterRectOnPoint(const TRect& r, TPoint p);
// R grown to hold P with a margin of 6.
TRect InflateRectToPoint(TRect r, TPoint p);
// Index kept in 0 … count - 1.
void ClampToRange(int32_t& index, int32_t count);
// Round into 32 bits (halves to even); beyond the range the nearest limit, NaN gives 0.
int32_t RoundClamp32(double v);

}  // namespace vex
