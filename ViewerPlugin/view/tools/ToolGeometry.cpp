/*
 * Implements the pointer tools' geometry in picture pixels. ArrowHeading gives a segment's
 * direction and ArrowHeadCorners turns it into two head corners. The two Draw functions stroke the
 * shaft and fill the head through DrawHead, which restores the caller's brush.
 * LineIntersectionAngle finds where two lines cross and passes the far endpoints to
 * CalculateAngle; the remaining functions are independent rounding and rectangle helpers.
 */
#include "ViewerPlugin/view/tools/ToolGeometry.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>

#include "ViewerPlugin/core/Numbers.h"

namespace vex {

double DegToRad(double degrees) { return degrees * 2 * std::numbers::pi / 360; }
double RadToDeg(double radians) { return radians * 360 / (2 * std::numbers::pi); }

// NaN is handled first. Other values are rounded in 64 bits and then clamped, e.g. 3e9 gives
// 2147483647.
int32_t RoundClamp32(double v) {
    if (std::isnan(v)) return 0;
    const int64_t r = Round(v);
    return static_cast<int32_t>(std::clamp<int64_t>(r, std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max()));
}

double ArrowHeading(TPoint s, TPoint e) {
    // atan yields -90 … 90, and the branches spread it over 0 … 360 with y down. From (0,0): to
    // (10,-10), t = -45, giving 45; to (10,10), t = 45, giving 315; to (-10,-10), t = 45, giving
    // 135.
    const double t = e.X != s.X ? RadToDeg(std::atan(static_cast<double>(e.Y - s.Y) / (static_cast<double>(e.X) - s.X))) : 0.0;
    if (s.X < e.X) {
        if (e.Y == s.Y) return 0;
        return e.Y < s.Y ? -t : 360 - t;
    }
    if (e.X < s.X) {
        if (e.Y == s.Y) return 180;
        return 180 - t;
    }
    if (e.Y < s.Y) return 90;
    if (s.Y < e.Y) return 270;
    return 0;
}

void ArrowHeadCorners(TPoint s, TPoint e, double spreadDeg, double side, TPoint& c1, TPoint& c2) {
    const double h = ArrowHeading(s, e);
    const double a1 = DegToRad(h - spreadDeg), a2 = DegToRad(h + spreadDeg);
    // The corners are stepped back from E along the shaft. With E (100,100), heading 0, spread 25
    // and side 20, C1 ≈ (82, 92) and C2 ≈ (82, 108).
    c1 = {RoundClamp32(e.X - side * std::cos(a1)), RoundClamp32(e.Y + side * std::sin(a1))};
    c2 = {RoundClamp32(e.X - side * std::cos(a2)), RoundClamp32(e.Y + side * std::sin(a2))};
}

namespace {

void DrawHead(TCanvas& canvas, TPoint e, TPoint c1, TPoint c2) {
    // The brush is saved so that the solid black head fill does not stay on the caller's canvas.
    const TCanvasBrush brush = canvas.Brush;
    canvas.Brush = {clBlack, TBrushStyle::Solid};
    const TPoint head[3] = {e, c1, c2};
    canvas.Polygon(head);
    canvas.Brush = brush;
}

}  // namespace

void DrawAnnotationArrow(TCanvas& canvas, TPoint s, TPoint e) {
    canvas.Brush.Color = clBlack;
    canvas.Pen.Style = TPenStyle::Solid;
    canvas.MoveTo(s.X, s.Y);
    canvas.LineTo(e.X, e.Y);
    canvas.Ellipse(s.X - 2, s.Y - 2, s.X + 2, s.Y + 2);
    TPoint c1, c2;
    ArrowHeadCorners(s, e, 25, 20, c1, c2);
    DrawHead(canvas, e, c1, c2);
}

void DrawPointerArrow(TCanvas& canvas, TPoint s, TPoint e, TRect& base) {
    canvas.Brush.Color = clBlack;
    canvas.Pen.Style = TPenStyle::Solid;
    canvas.MoveTo(s.X, s.Y);
    canvas.LineTo(e.X, e.Y);
    TPoint c1, c2;
    ArrowHeadCorners(s, e, 30, 40, c1, c2);
    DrawHead(canvas, e, c1, c2);
    // The corners are stored unsorted, so Left can exceed Right depending on the heading.
    base = {c2.X, c2.Y, c1.X, c1.Y};
}

bool GetAnyLinePoint(TPoint a, TPoint b, int32_t y, int32_t& x) {
    // A run of 0 or below counts as 1, and the intercept is taken through B. With A (0,0), B
    // (10,20) and y = 30, m = 2, c = 0 and x = 15.
    double m = (static_cast<double>(b.Y) - a.Y) / std::max(static_cast<double>(b.X) - a.X, 1.0);
    const double c = b.Y - b.X * m;
    // A flat line gets a tiny slope in place of a zero divisor, which yields a huge x that the
    // range check can reject.
    if (m == 0) m = 0.0001;
    const double v = (y - c) / m;
    if (!std::isfinite(v) || v > std::numeric_limits<int32_t>::max() || v < std::numeric_limits<int32_t>::min())
        return false;
    x = static_cast<int32_t>(Round(v));
    return true;
}

void CalculateAngle(double& angle, double vx, double ax, double bx, double vy, double ay, double by) {
    const double ux = vx - ax, uy = vy - ay, wx = vx - bx, wy = vy - by;
    const double p = std::hypot(ux, uy) * std::hypot(wx, wy);
    if (p == 0 || !std::isfinite(p)) return;
    const double d = (ux * wx + uy * wy) / p;
    // The cosine of the angle is the normalised dot product. For V at the origin, A (1,0) and B
    // (0,1), d = 0, giving 90.
    if (d >= -1 && d <= 1) angle = std::acos(d) * 57.29577951308232;
}

void LineIntersectionAngle(TPoint a, TPoint b, const TRect& line2, bool groupEdit, double& iy, double& ix,
                           double& angle) {
    const double L = line2.Left, T = line2.Top, R = line2.Right, Bm = line2.Bottom;
    // A vertical line gets slope 1e10 in place of infinity. The intercepts are taken through B and
    // through line2's (Right, Bottom).
    const double g = b.X == a.X ? 1e10 : (static_cast<double>(b.Y) - a.Y) / (static_cast<double>(b.X) - a.X);
    const double k = L == R ? 1e10 : (T - Bm) / (L - R);
    const double h1 = b.Y - g * b.X;
    const double h2 = Bm - k * R;
    ix = k - g == 0 ? 2147483647.0 : (h1 - h2) / (k - g);
    iy = g * ix + h1;
    const int64_t rx = Round(ix), ry = Round(iy);
    // When the crossing rounds onto an endpoint, the other endpoint is used, so the direction to
    // it has length.
    const TPoint far1 = (rx == a.X && ry == a.Y) ? b : a;
    const double f2x = (rx == line2.Left && ry == line2.Top) ? R : L;
    const double f2y = (rx == line2.Left && ry == line2.Top) ? Bm : T;
    CalculateAngle(angle, ix, far1.X, f2x, iy, far1.Y, f2y);
    // Outside a group edit an obtuse result is folded, so 120 gives 60.
    if (groupEdit) angle = 180 - angle;
    else if (angle > 90) angle = 180 - angle;
}

TPoint CornerCenter(TPoint a, TPoint b) {
    // Working in 64 bits avoids overflow. Corners x = 10 and 3 give 3 + 3 = 6.
    const int64_t x = std::min<int64_t>(a.X, b.X) + std::llabs(static_cast<int64_t>(b.X) - a.X) / 2;
    const int64_t y = std::min<int64_t>(a.Y, b.Y) + std::llabs(static_cast<int64_t>(b.Y) - a.Y) / 2;
    return {static_cast<int32_t>(x), static_cast<int32_t>(y)};
}

TRect CenterRectOnPoint(const TRect& r, TPoint p) {
    // Half extents are truncated, so a width of 5 comes back as 4.
    const int64_t hw = (static_cast<int64_t>(r.Right) - r.Left) / 2, hh = (static_cast<int64_t>(r.Bottom) - r.Top) / 2;
    auto c = [](int64_t v) {
        return static_cast<int32_t>(std::clamp<int64_t>(v, std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max()));
    };
    return {c(p.X - hw), c(p.Y - hh), c(p.X + hw), c(p.Y + hh)};
}

TRect InflateRectToPoint(TRect r, TPoint p) {
    // Each side moves only outward. With P (50, 50) and Bottom 40, Bottom becomes 56.
    if (p.Y + 6 > r.Bottom) r.Bottom = p.Y + 6;
    if (p.X + 6 > r.Right) r.Right = p.X + 6;
    if (p.Y - 6 < r.Top) r.Top = p.Y - 6;
    if (p.X - 6 < r.Left) r.Left = p.X - 6;
    return r;
}

void ClampToRange(int32_t& index, int32_t count) {
    if (index < 0) index = 0;
    if (index >= count) index = count - 1;
}

}  // namespace vex
