// Reference lines: where the plane of another pane's image cuts the image shown here. The two
// image planes are intersected, the chord is clipped to the source image's rectangle, projected
// into this pane's zoomed image pixels and mapped through its flips and rotation. The line is a
// layer over the picture (FScanLineDrawing), replayed by the widget after the picture: a new
// dynamic draw replaces it, a new image or switching the line off drops it.

#include <algorithm>
#include <array>
#include <cmath>
#include <exception>
#include <numbers>
#include <vector>

#include "ViewerPlugin/core/Logger.h"
#include "ViewerPlugin/core/Numbers.h"
#include "ViewerPlugin/view/geometry/PlaneGeometry.h"
#include "ViewerPlugin/view/geometry/VolumeGeometry.h"
#include "ViewerPlugin/view/pane/TdView.h"
#include "ViewerPlugin/view/tools/MeasurementLabel.h"

namespace vex {
namespace {

constexpr const char* kContext = "DrawFixScanLine";
constexpr TColor kLineColor = RGBToColor(255, 255, 0);
constexpr TColor kOldOutlineColor = RGBToColor(255, 0, 0);
constexpr TColor kOutlineColor = RGBToColor(255, 255, 255);
// Projected points beyond this many pixels are clamped: far outside any picture, still drawable.
constexpr double kFarPixels = 1.0e7;

void LogDev(const std::string& text) { TLogger::GetInstance().LogDev(text); }

bool Positive(double v) { return std::isfinite(v) && v > 0.0; }

std::string SpacingText(double x, double y) { return FloatToStr(x) + "\\" + FloatToStr(y); }

// The chord of the pane's plane across the source rectangle, in the source's own (u, v)
// millimetres (u along its rows, v down its columns). The plane n . X + d = 0 meets the source
// plane where a u + b v + c = 0.
struct TChord {
    bool Found = false;
    int CutMode = -1;  // 0: top and bottom edges, 1: right and left edges, -1: other edges
    double U1 = 0, V1 = 0, U2 = 0, V2 = 0;
};

TChord ClipToRectangle(double a, double b, double c, double e1, double e2) {
    TChord chord;
    struct THit {
        double U, V;
        int Edge;  // 0 top, 1 right, 2 bottom, 3 left
    };
    std::vector<THit> hits;
    const double tol = 1e-9 * std::max({1.0, e1, e2});
    const auto onV = [&](double v, int edge) {  // the horizontal edge at v
        if (std::fabs(a) < 1e-12) return;
        const double u = -(b * v + c) / a;
        if (std::isfinite(u) && u >= -tol && u <= e1 + tol) hits.push_back({std::clamp(u, 0.0, e1), v, edge});
    };
    const auto onU = [&](double u, int edge) {  // the vertical edge at u
        if (std::fabs(b) < 1e-12) return;
        const double v = -(a * u + c) / b;
        if (std::isfinite(v) && v >= -tol && v <= e2 + tol) hits.push_back({u, std::clamp(v, 0.0, e2), edge});
    };
    onV(0.0, 0);
    onU(e1, 1);
    onV(e2, 2);
    onU(0.0, 3);
    if (std::fabs(a) < 1e-12) LogDev("Invalid1");  // parallel to the top and bottom edges
    if (std::fabs(b) < 1e-12) LogDev("Invalid2");  // parallel to the right and left edges
    // The two hits farthest apart (a corner is hit by two edges).
    double best = 0.0;
    for (size_t i = 0; i < hits.size(); ++i) {
        for (size_t j = i + 1; j < hits.size(); ++j) {
            const double du = hits[i].U - hits[j].U, dv = hits[i].V - hits[j].V;
            const double d = du * du + dv * dv;
            if (d > best) {
                best = d;
                chord.U1 = hits[i].U, chord.V1 = hits[i].V, chord.U2 = hits[j].U, chord.V2 = hits[j].V;
                const int lo = std::min(hits[i].Edge, hits[j].Edge), hi = std::max(hits[i].Edge, hits[j].Edge);
                chord.CutMode = (lo == 0 && hi == 2) ? 0 : (lo == 1 && hi == 3) ? 1 : -1;
            }
        }
    }
    chord.Found = best > tol * tol;
    return chord;
}

}  // namespace

void TdView::SetKPscanLineFilename(const DICOMdata& source) {
    TScanLineSource& s = FScanLineSource;
    s.FrameOfReferenceUID = source.FrameOfReferenceUID;
    s.RowsCopy = source.RowsCopy;
    s.ColumnsCopy = source.ColumnsCopy;
    s.ImageOrientationPatient = source.ImageOrientationPatient;
    s.ImagePositionPatient = source.ImagePositionPatient;
    s.SpacingY = source.SpacingY;
    s.SpacingX = source.SpacingX;
    s.Sensitivity = source.Sensitivity;
    s.CursorX = source.CursorX;
    s.CursorY = source.CursorY;
    s.Set = true;
}

void TdView::SetKPdrawDynScanLine(bool value) {
    if (value) {
        TRedrawLock lock(*this);
        FScanLineDynamic = true;
        // The layer holds only this draw: the line of an earlier draw goes.
        FScanLineDrawing.Clear();
        SetKPdrawFixScanLine(true);
        FScanLineDynamic = false;
    } else {
        FScanLineSource.Set = false;
        FScanLineDrawing.Clear();
    }
    RequestRepaint();
}

TPoint TdView::RotatePointAboutCenter(int32_t x, int32_t y, int32_t W, int32_t H, int32_t angle) {
    const double cx = static_cast<double>(Round(W / 2.0));
    const double cy = static_cast<double>(Round(H / 2.0));
    const double t = angle * std::numbers::pi / 180.0;
    const double c = std::cos(t), s = std::sin(t);
    const double nx = c * (x - cx) - s * (y - cy) + cx;
    const double ny = s * (x - cx) + c * (y - cy) + cy;
    return {static_cast<int32_t>(Round(std::clamp(nx, -kFarPixels, kFarPixels))),
            static_cast<int32_t>(Round(std::clamp(ny, -kFarPixels, kFarPixels)))};
}

TPoint TdView::ScanLineMapPoint(int32_t x, int32_t y, int32_t W, int32_t H) const {
    const bool quarter = FRotationAngle == 90.0 || FRotationAngle == 270.0;
    const int32_t sw = quarter ? H : W;
    const int32_t sh = quarter ? W : H;
    if (FFlipRight) x = sw - x;
    if (FFlipDown) y = sh - y;
    const int32_t e = static_cast<int32_t>(Round(FRotationAngle));
    if (e != 0) {
        const TPoint p = RotatePointAboutCenter(x, y, W, H, e);
        x = p.X;
        y = p.Y;
    }
    const int32_t d1 = std::abs(sw - W) / 2;
    const int32_t d2 = std::abs(sh - H) / 2;
    const int32_t sign = W > sw ? 1 : -1;
    if (e == 90) return {x + sign * d1, y + sign * d2};
    if (e == 270) return {x - sign * d1, y - sign * d2};
    return {x, y};
}

void TdView::SetKPdrawFixScanLine(bool) {
    FDCMSameViewPort = false;
    try {
        const TScanLineSource& src = FScanLineSource;
        const DICOMdata& own = FDicomInfo;
        if (!IsRightAngleRotation() || !src.Set || src.ImageOrientationPatient.empty() ||
            src.ImagePositionPatient.empty())
            return;
        // Two empty frame-of-reference UIDs count as the same frame.
        if (src.FrameOfReferenceUID != own.FrameOfReferenceUID) return;
        // Without a measurable spacing or size nothing can be placed.
        if (!Positive(src.SpacingX) || !Positive(src.SpacingY) || !Positive(own.SpacingX) || !Positive(own.SpacingY) ||
            src.RowsCopy <= 0 || src.ColumnsCopy <= 0 || FDCMzoomPct <= 0)
            return;
        TImagePlane T, S;
        if (!ParseImagePlane(own.ImageOrientationPatient, own.ImagePositionPatient, SpacingText(own.SpacingX, own.SpacingY),
                             "1", "1", T))
            return;
        if (!ParseImagePlane(src.ImageOrientationPatient, src.ImagePositionPatient,
                             SpacingText(src.SpacingX, src.SpacingY), IntToStr(src.ColumnsCopy),
                             IntToStr(src.RowsCopy), S))
            return;
        const double e1 = S.E1, e2 = S.E2;
        // Source corners: top left, top right, bottom right, bottom left.
        const TVolumeVector S0 = S.P;
        const TVolumeVector S1 = VolumeAdd(S0, VolumeScale(S.R, e1));
        const TVolumeVector S2 = VolumeAdd(S1, VolumeScale(S.C, e2));
        const TVolumeVector S3 = VolumeAdd(S0, VolumeScale(S.C, e2));

        // The pane's plane, n . X + d = 0, and the chord it cuts from the source rectangle.
        const TVolumeVector n = VolumeCross(T.R, T.C);
        const double nLen = VolumeLength(n);
        bool noLine = true;
        TVolumeVector E1, E2;
        if (std::isfinite(nLen) && nLen > kVolumeEpsilon) {
            const double a = VolumeDot(n, S.R) / nLen;
            const double b = VolumeDot(n, S.C) / nLen;
            const double c = VolumeDot(n, VolumeSub(S0, T.P)) / nLen;
            if (std::fabs(a) > 1e-8 || std::fabs(b) > 1e-8) {
                const TChord chord = ClipToRectangle(a, b, c, e1, e2);
                LogDev("CutMode: " + IntToStr(chord.CutMode));
                if (chord.Found) {
                    noLine = false;
                    E1 = VolumeAdd(S0, VolumeAdd(VolumeScale(S.R, chord.U1), VolumeScale(S.C, chord.V1)));
                    E2 = VolumeAdd(S0, VolumeAdd(VolumeScale(S.R, chord.U2), VolumeScale(S.C, chord.V2)));
                } else {
                    LogDev("CALC_ERROR_PLANES_NO_INTERSECTION");
                }
            }
        }

        // Projection into the pane's zoomed, unturned image pixels.
        bool projected = true;
        const auto project = [&](const TVolumeVector& point) -> TPoint {
            const TVolumeVector v = VolumeSub(point, T.P);
            const double x = VolumeDot(T.R, v) / own.SpacingX;
            const double y = VolumeDot(T.C, v) / own.SpacingY;
            if (!std::isfinite(x) || !std::isfinite(y)) {
                projected = false;
                return {};
            }
            const auto axis = [&](double value) {
                const double cells = std::trunc(std::clamp(value + 0.5, -kFarPixels, kFarPixels));
                return static_cast<int32_t>(Round(std::clamp(cells * FDCMzoomPct / 100.0, -kFarPixels, kFarPixels)));
            };
            return {axis(x), axis(y)};
        };
        const std::array<TPoint, 4> corner = {project(S0), project(S1), project(S2), project(S3)};
        TPoint k{};
        if (Cursor3D) {
            const TVolumeVector K = VolumeAdd(S0, VolumeAdd(VolumeScale(S.R, src.CursorX * src.SpacingX),
                                                            VolumeScale(S.C, src.CursorY * src.SpacingY)));
            k = project(K);
        }
        const TPoint p1 = noLine ? TPoint{} : project(E1);
        const TPoint p2 = noLine ? TPoint{} : project(E2);
        if (!projected) return;

        TCanvas& canvas = *FScanLineCanvas;
        if (!FScanLineDynamic) {
            // The direct outline: the last one over-drawn in red, the new one in white, unturned.
            canvas.Pen = {kOldOutlineColor, 1, TPenStyle::Solid};
            for (size_t i = 0; i < 8; i += 2)
                canvas.Line(FScanLineOutline[i].X, FScanLineOutline[i].Y, FScanLineOutline[i + 1].X,
                            FScanLineOutline[i + 1].Y);
            canvas.Pen = {kOutlineColor, 2, TPenStyle::Solid};
            for (size_t i = 0; i < 4; ++i) {
                const TPoint a = corner[i], b = corner[(i + 1) % 4];
                canvas.Line(a.X, a.Y, b.X, b.Y);
                FScanLineOutline[2 * i] = a;
                FScanLineOutline[2 * i + 1] = b;
            }
            RequestRepaint();
            return;
        }

        // The source covers this image: its outline would sit on the picture's edges.
        FDCMSameViewPort = corner[0].X < 5 && corner[0].Y < 5 && corner[1].Y < 5 && corner[3].X < 5;
        if (FDCMSameViewPort && !Cursor3D) return;
        const int32_t W = static_cast<int32_t>(Round(FBufferColumns / 100.0 * FDCMzoomPct));
        const int32_t H = static_cast<int32_t>(Round(FBufferRows / 100.0 * FDCMzoomPct));
        const auto map = [&](TPoint p) { return ScanLineMapPoint(p.X, p.Y, W, H); };
        canvas.Pen = {kLineColor, FScanLineWidth, TPenStyle::Solid};
        if (!Cursor3D) {
            if ((FScanLineMode == 1 || FScanLineMode == 2) && !noLine) {
                const TPoint a = map(p1), b = map(p2);
                canvas.Line(a.X, a.Y, b.X, b.Y);
            }
            if (FScanLineMode == 0 || FScanLineMode == 2) {
                canvas.Pen.Style = TPenStyle::Dot;
                canvas.Brush.Style = TBrushStyle::Clear;
                for (size_t i = 0; i < 4; ++i) {
                    const TPoint a = map(corner[i]), b = map(corner[(i + 1) % 4]);
                    canvas.Line(a.X, a.Y, b.X, b.Y);
                }
            }
            return;
        }
        // The cross at the source's cursor point, open around the point, and its label.
        const int32_t cx = k.X, cy = k.Y;
        const int32_t iw = Image.Width, ih = Image.Height;
        const std::array<std::array<TPoint, 2>, 4> arms = {{{{{cx, 0}, {cx, cy - 10}}},
                                                            {{{cx, cy + 10}, {cx, ih}}},
                                                            {{{0, cy}, {cx - 10, cy}}},
                                                            {{{cx + 10, cy}, {iw, cy}}}}};
        for (const auto& arm : arms) {
            const TPoint a = map(arm[0]), b = map(arm[1]);
            canvas.Line(a.X, a.Y, b.X, b.Y);
        }
        canvas.Brush.Style = TBrushStyle::Clear;
        FPlacedLabels.clear();
        const TPoint at = map({cx + 10, cy + 10});
        const TLabelPlacement where{Image.Width, Image.Height, TextOLSolid, false, &FPlacedLabels};
        vex::DrawMeasurementLabel(canvas, where, at.X, at.Y, at.X, at.Y, FormatFixed(src.Sensitivity, 1, 3) + " mm");
    } catch (const std::exception& e) {
        TLogger::GetInstance().LogException(kContext, e);
    }
}

}  // namespace vex
