// The pane's measurement drawing: every record of the shared list that belongs to the shown
// image and frame, the header's shutters, the control points of edit mode, and the calibration
// records read back and removed.

#include <algorithm>
#include <cmath>
#include <stdexcept>

#include "ViewerPlugin/core/Logger.h"
#include "ViewerPlugin/core/Numbers.h"
#include "ViewerPlugin/core/Strings.h"
#include "ViewerPlugin/dicom/BaseObjects.h"
#include "ViewerPlugin/dicom/DatasetTree.h"
#include "ViewerPlugin/text/Text.h"
#include "ViewerPlugin/view/pane/TdView.h"
#include "ViewerPlugin/view/tools/MeasurementLabel.h"
#include "ViewerPlugin/view/tools/ToolIds.h"

namespace vex {

namespace {

// A record that cannot be drawn: its message is logged and the pass goes on.
class EMsmtDraw : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Throwing EMsmtDraw instead of returning 0 makes DisplayMeasurements log the record and skip it.
// NaN and infinities are refused along with non-numbers.
double ParseLength(std::string_view text) {
    double v = 0;
    if (!TryStrToFloat(text, v) || !std::isfinite(v)) throw EMsmtDraw("\"" + std::string(text) + "\" is not a valid floating point value");
    return v;
}

// Exact comparison: 90.0 passes, but -90, 360 or 89.9999 do not, unlike the shutter's rounded
// test.
bool IsRightAngle(double angle) { return angle == 0 || angle == 90 || angle == 180 || angle == 270; }

}  // namespace

// ---- mapping ------------------------------------------------------------------------------------

TImageMapping TdView::MsmtMapping() const {
    // Built afresh from the pane's current state on each call, so a change of rotation, flip, zoom
    // or FMsmtOrigin holds from the next call on.
    TImageMapping m;
    // The picture as read, before the turn: a turned size taken as the image's own would put
    // every point off its place and the turn's centre off the image's.
    m.Columns = FUnturnedColumns > 0 ? FUnturnedColumns : FDicomInfo.Columns;
    m.Rows = FUnturnedRows > 0 ? FUnturnedRows : FDicomInfo.Rows;
    // Non-square pixels: the picture is the squeezed one.
    const TSize squeezed = SqueezedSize(m.Columns, m.Rows);
    // Different sizes mean a squeeze: the read size moves to ReadColumns/ReadRows and the squeezed
    // size becomes Columns/Rows. Equal sizes leave ReadColumns at 0, which the mapping reads as
    // not squeezed.
    if (squeezed.Width != m.Columns || squeezed.Height != m.Rows) {
        m.ReadColumns = m.Columns;
        m.ReadRows = m.Rows;
        m.Columns = squeezed.Width;
        m.Rows = squeezed.Height;
    }
    m.Angle = FRotationAngle;
    m.FlipRight = FFlipRight;
    m.FlipDown = FFlipDown;
    m.Zoom = FDCMzoomPct;
    m.OriginX = FMsmtOrigin.X;
    m.OriginY = FMsmtOrigin.Y;
    return m;
}

int32_t TdView::GridCellAt(TPoint picture) const {
    if (FGridShown.Frames.empty()) return -1;
    // With the origin at 0, the point lands in pixels of the whole composed grid, the space in
    // which FGridShown.Origin is given.
    TImageMapping m = MsmtMapping();
    m.OriginX = m.OriginY = 0;
    const TPoint p = PictureToImage(m, picture);
    // The tile under the point, or else the nearest one that shows a frame.
    int32_t best = -1;
    int64_t bestDistance = INT64_MAX;
    for (size_t k = 0; k < FGridShown.Frames.size(); ++k) {
        if (FGridShown.Frames[k] <= 0) continue;
        const TPoint o = FGridShown.Origin(k);
        // Distance from the point to the tile's rectangle along each axis, 0 inside its span; e.g.
        // a tile from column 0 over 512 columns and p.X 600 give dx 88. int64 keeps the squares
        // from overflowing.
        const int64_t dx = std::max<int64_t>({0, int64_t{o.X} - p.X, int64_t{p.X} - (int64_t{o.X} + FGridShown.TileColumns)});
        const int64_t dy = std::max<int64_t>({0, int64_t{o.Y} - p.Y, int64_t{p.Y} - (int64_t{o.Y} + FGridShown.TileRows)});
        const int64_t d = dx * dx + dy * dy;
        // Strict less-than: on equal distance, such as a point on an edge shared by two tiles, the
        // lower index wins. Tiles with frame 0 or less are never chosen, so a grid without any
        // shown frame gives -1.
        if (d < bestDistance) {
            bestDistance = d;
            best = static_cast<int32_t>(k);
        }
    }
    return best;
}

TPoint TdView::PictureToCellPoint(TPoint p, int32_t cell) const {
    // An invalid cell, -1 included, maps through the image without a tile origin.
    if (cell < 0 || static_cast<size_t>(cell) >= FGridShown.Frames.size()) return PictureToImagePoint(p);
    TImageMapping m = MsmtMapping();
    const TPoint o = FGridShown.Origin(static_cast<size_t>(cell));
    m.OriginX = o.X;
    m.OriginY = o.Y;
    const TPoint q = PictureToImage(m, p);
    // Clamped to the tile's edges inclusively, since points lie on pixel edges. A point 20 pixels
    // left of the tile gets X 0; one past its right edge gets X TileColumns.
    return {std::clamp(q.X, 0, std::max(0, FGridShown.TileColumns)), std::clamp(q.Y, 0, std::max(0, FGridShown.TileRows))};
}

std::string TdView::CellKey(int32_t cell) const {
    // Out-of-range cells fall back to CurrentKey(). A tile's key carries the frame it shows, not
    // the tile's index.
    if (cell < 0 || static_cast<size_t>(cell) >= FGridShown.Frames.size()) return CurrentKey();
    return MsmtImageKey(MsmtUid(), FGridShown.Frames[static_cast<size_t>(cell)]);
}

// Both wrappers build the mapping at call time, so inside DisplayMeasurements they include the
// tile origin set for the current place.
TPoint TdView::ImageToScreen(int32_t x, int32_t y, uint8_t mode) const { return vex::ImageToScreen(MsmtMapping(), x, y, mode); }

bool TdView::ScreenToImage(std::string_view xText, std::string_view yText, uint8_t mode, TPoint& p) const {
    return vex::ScreenToImage(MsmtMapping(), xText, yText, mode, p);
}

TPixelSource TdView::PixelSource() const {
    // The lambda captures this, so the source is usable only while the view exists.
    return {FBufferColumns, FBufferRows, [this](int32_t x, int32_t y) { return GetPixelValue(x, y, true); }};
}

// ---- small drawing helpers ----------------------------------------------------------------------

TPoint TdView::DrawMeasurementLabel(int32_t x, int32_t y, int32_t anchorX, int32_t anchorY, std::string_view text,
                                    bool white) {
    // FPlacedLabels collects the labels placed in this pass so that later ones are laid out
    // against them; DisplayMeasurements clears it first. Callers use the returned point as the
    // anchor of a following label.
    const TLabelPlacement where{Image.Width, Image.Height, TextOLSolid, white, &FPlacedLabels};
    return vex::DrawMeasurementLabel(*FImageCanvas, where, x, y, anchorX, anchorY, text);
}

void TdView::AddControlPoint(int32_t x, int32_t y, int32_t index) {
    // Outside edit mode nothing is drawn or recorded. Each handle is an 8-pixel square plus a text
    // "x/y/index" in picture pixels, e.g. "120/45/3" for record 3.
    if (!FEditMode) return;
    FImageCanvas->Rectangle(x - 4, y - 4, x + 4, y + 4);
    FControlPoints.push_back(IntToStr(x) + "/" + IntToStr(y) + "/" + IntToStr(index));
}

void TdView::AddCenterPoint(TPoint p, int32_t index) {
    // Centre handles carry the "/CP" suffix, e.g. "60/30/3/CP", which tells them apart from the
    // corner handles of the same record.
    if (!FEditMode) return;
    FImageCanvas->Ellipse(p.X - 7, p.Y - 7, p.X + 7, p.Y + 7);
    FImageCanvas->Ellipse(p.X - 2, p.Y - 2, p.X + 2, p.Y + 2);
    FControlPoints.push_back(IntToStr(p.X) + "/" + IntToStr(p.Y) + "/" + IntToStr(index) + "/CP");
}

TPoint TdView::RectCenter(TPoint a, TPoint b) {
    // int64 keeps the difference of far-apart coordinates from overflowing. The half is truncated
    // toward the smaller corner, e.g. (0,0) and (5,3) give (2,1).
    const int64_t x0 = std::min(a.X, b.X), x1 = std::max(a.X, b.X);
    const int64_t y0 = std::min(a.Y, b.Y), y1 = std::max(a.Y, b.Y);
    return {static_cast<int32_t>(x0 + (x1 - x0) / 2), static_cast<int32_t>(y0 + (y1 - y0) / 2)};
}

void TdView::DrawArrow(TPoint from, TPoint tip) {
    TCanvas& cv = *FImageCanvas;
    cv.MoveTo(from.X, from.Y);
    cv.LineTo(tip.X, tip.Y);
    cv.Ellipse(from.X - 2, from.Y - 2, from.X + 2, from.Y + 2);
    const double dx = from.X - tip.X, dy = from.Y - tip.Y;
    // A zero-length arrow gets no head, since its direction is undefined; the brush is left black
    // either way.
    const double len = std::hypot(dx, dy);
    cv.Brush.Color = clBlack;
    if (len <= 0) return;
    // angle points from the tip back toward the tail. The head's two corners lie 20 pixels from
    // the tip, 25 degrees to each side; the head is filled solid and the brush style is restored
    // afterwards.
    const double angle = std::atan2(dy, dx), spread = 25.0 * std::acos(-1.0) / 180.0;
    auto corner = [&](double a) {
        return TPoint{static_cast<int32_t>(Round(tip.X + 20 * std::cos(a))), static_cast<int32_t>(Round(tip.Y + 20 * std::sin(a)))};
    };
    const TBrushStyle style = cv.Brush.Style;
    cv.Brush.Style = TBrushStyle::Solid;
    const TPoint head[3] = {tip, corner(angle + spread), corner(angle - spread)};
    cv.Polygon(head);
    cv.Brush.Style = style;
}

// ---- calibration ---------------------------------------------------------------------------------

std::string TdView::MsmtUid() const {
    const std::string& uid = FDicomInfo.SOPInstanceUID;
    // Images without a SOP Instance UID share kNoImageUid, so their records show on each such
    // image.
    return uid.empty() ? std::string(kNoImageUid) : uid;
}


double TdView::GetCalibratedSpacing() {
    if (!MsmtList) return 1.0;
    const int32_t at = MsmtFindCalibration(*MsmtList, MsmtUid());
    double spacing = 0;
    // No calibration record: the header's row spacing is used, or 1 when it is 0.
    if (at < 0) return FDicomInfo.SpacingY == 0 ? 1.0 : FDicomInfo.SpacingY;
    // A calibration line without a positive finite value falls back to the header's row spacing as
    // it is, 0 included, and leaves the cached spacing alone.
    if (!MsmtCalibrationSpacing((*MsmtList)[static_cast<size_t>(at)], spacing)) return FDicomInfo.SpacingY;
    // A valid record marks the spacing as known and is cached in FCalibratedSpacing.
    // DisplayMeasurements calls this before it draws.
    FDicomInfo.SpacingKnown = true;
    FCalibratedSpacing = spacing;
    return spacing;
}

void TdView::RemoveCalibration() {
    if (!MsmtList) return;
    if (!MsmtRemoveCalibration(*MsmtList, MsmtUid())) return;
    // -1 marks that no calibration is cached. The spacing stays known while the header gives a
    // pixel or imager pixel spacing.
    FCalibratedSpacing = -1.0;
    if (FDicomInfo.PixelSpacingText.empty() && FDicomInfo.ImagerPixelSpacingText.empty()) FDicomInfo.SpacingKnown = false;
}

void TdView::CalibrationRelease(const std::string& answer) {
    double mm = 0;
    // The answer is the true length in mm of the distance just drawn. It must parse and lie in
    // 0.00001…999999, and the drawn length must be positive and finite.
    const bool ok = MsmtList && !answer.empty() && TryStrToFloat(answer, mm) && mm >= 0.00001 && mm <= 999999 &&
                    FMeasuredLength > 0 && std::isfinite(FMeasuredLength);
    const double spacingX = FDicomInfo.SpacingX > 0 ? FDicomInfo.SpacingX : 1.0;
    // FMeasuredLength / spacingX is the length in pixels, so the quotient is mm per pixel: answer
    // 50, FMeasuredLength 100 and SpacingX 0.5 give 0.25. Without a header spacing, X counts as 1.
    const double spacing = ok ? mm / FMeasuredLength * spacingX : 0;
    if (ok && std::isfinite(spacing) && spacing > 0) {
        FDicomInfo.ImagerPixelSpacingText.clear();
        FCalibrationPending = false;
        SetTool(FSavedTool);
        // The old calibration, with the distance line before it, is removed before the new record
        // is appended. The new record therefore directly follows the distance line just drawn, and
        // DisplayMeasurements recognises a calibration's distance by that adjacency.
        RemoveCalibration();
        MsmtList->push_back(FormatMsmtRecord({MsmtUid(), kCalibration, {MsmtGeneral(spacing)}, {}, 0}));
    } else if (MsmtList && !MsmtList->empty()) {
        // Cancelled, or a length that gives no spacing: the distance line just drawn goes again.
        MsmtList->pop_back();
    }
    // Listeners are told before the calibration state is cancelled; then the image and
    // measurements are redrawn with the new spacing.
    if (OnCalibrationEnds) OnCalibrationEnds(*this);
    CancelCalibration();
    RedrawImage();
    DisplayMeasurements();
    if (OndViewMouseUp) OndViewMouseUp(*this);
}

void TdView::LoadPolygonAnno(TPolyAnno& anno, const TMsmtRecord& record, bool withHandles, int32_t index) {
    const TImageMapping m = MsmtMapping();
    // Each vertex goes through zoom and mapping. The handle is taken from the point as the
    // annotation stored it, not from p.
    for (size_t k = 0; k < record.Points.size(); ++k) {
        const TPoint p = ImageToPicture(m, record.Points[k]);
        anno.AddPoint(p.X, p.Y);
        if (withHandles) {
            TPoint v;
            anno.GetPoint(static_cast<int32_t>(k), v);
            AddControlPoint(v.X, v.Y, index);
        }
    }
}

void TdView::ScheduleRedraw(bool value) {
    // False always stops the timer. True starts it only in fast scrolling and otherwise leaves it
    // as it is. Listeners are notified either way.
    if (!value) FRedrawTimer.Enabled = false;
    else if (FastScroll) FRedrawTimer.Enabled = true;
    NotifyStateChange();
}

void TdView::ZoomTimerTimer() {
    BestFitZoom();
    FZoomTimer.Enabled = false;
    ShowOverlayLabels(DCMoverlayOn());
    if (FBufferColumns > 0) {
        // Zoom follows the fitted width: a 768-pixel-wide picture of a 512-column buffer gives
        // 150, held in 1…100000. Without a buffer, the zoom and the drawing stay as they were.
        const int64_t zoom = Round(static_cast<double>(Image.Width) / FBufferColumns * 100.0);
        FDCMzoomPct = static_cast<int32_t>(std::clamp<int64_t>(zoom, 1, 100000));
        RedrawImage();
        DisplayMeasurements();
    }
    FPanZoomPct = -1;
    NotifyStateChange();
}

// ---- shutters of the header ---------------------------------------------------------------------------

void TdView::DrawHeaderShutters() {
    const TImageMapping m = MsmtMapping();
    const DICOMdata& d = FDicomInfo;
    // (0018,1610) holds the centre as row, then column.
    const int32_t centreColumn = d.ShutterCenter.Y, centreRow = d.ShutterCenter.X;
    TPicture& pic = Image.Picture;
    // The circle is applied only with a positive centre and radius, a "CIRCULAR" shape and a
    // non-empty picture.
    if (centreColumn > 0 && centreRow > 0 && d.ShutterRadius > 0 && d.ShutterShape.find("CIRCULAR") != std::string::npos &&
        !pic.Empty()) {
        // The centre goes through the mapping as a column/row point, while the radius is only
        // zoomed, since mirrors and turns leave a circle's size unchanged.
        const TPoint c = ImageToPicture(m, {centreColumn, centreRow});
        const int64_t r = ZoomValue(d.ShutterRadius, FDCMzoomPct);
        if (pic.format == TPixelFormat::Indexed8) {
            // Black outside the circle needs colours of its own: the picture becomes RGB.
            TPicture rgb;
            rgb.Reset(pic.width, pic.height, TPixelFormat::RGB24);
            for (int y = 0; y < pic.height; ++y) {
                const uint8_t* src = pic.Row(y);
                uint8_t* dst = rgb.Row(y);
                for (int x = 0; x < pic.width; ++x) {
                    const TRGB& c8 = pic.palette[src[x]];
                    dst[3 * x] = c8.r;
                    dst[3 * x + 1] = c8.g;
                    dst[3 * x + 2] = c8.b;
                }
            }
            pic = std::move(rgb);
        }
        // A pixel stays when its centre lies in or on the circle: (2x + 1 - 2cx)^2 + (2y + 1 - 2cy)^2 <= (2r)^2.
        const int64_t limit = 4 * r * r;
        for (int y = 0; y < pic.height; ++y) {
            const int64_t dy = 2LL * y + 1 - 2LL * c.Y;
            uint8_t* row = pic.Row(y);
            for (int x = 0; x < pic.width; ++x) {
                const int64_t dx = 2LL * x + 1 - 2LL * c.X;
                if (dx * dx + dy * dy > limit) row[3 * x] = row[3 * x + 1] = row[3 * x + 2] = 0;
            }
        }
        // Pixels were written into the picture directly rather than through the canvas, so a
        // repaint is requested.
        RequestRepaint();
    }
    // Both the left and right edges must be above 0, so a rectangle starting at column 0 is not
    // drawn.
    if (d.ShutterRect.Left > 0 && d.ShutterRect.Right > 0 && d.ShutterShape.find("RECTANGULAR") != std::string::npos) {
        TCanvas& cv = *FImageCanvas;
        cv.Brush = {clBlack, TBrushStyle::Solid};
        cv.Pen.Color = clBlack;
        // Corners are mapped at 100 % and zoomed afterwards. min/max reorders them because a
        // mirror or turn can swap corners. The four fills black out everything outside,
        // overlapping at the corners.
        const TPoint a = ImageToScreen(d.ShutterRect.Left, d.ShutterRect.Top, 0);
        const TPoint b = ImageToScreen(d.ShutterRect.Right, d.ShutterRect.Bottom, 0);
        const int32_t x1 = ZoomValue(std::min(a.X, b.X), FDCMzoomPct), x2 = ZoomValue(std::max(a.X, b.X), FDCMzoomPct);
        const int32_t y1 = ZoomValue(std::min(a.Y, b.Y), FDCMzoomPct), y2 = ZoomValue(std::max(a.Y, b.Y), FDCMzoomPct);
        const int32_t w = Image.Width, h = Image.Height;
        cv.FillRect(0, 0, x1, h);
        cv.FillRect(0, 0, w, y1);
        cv.FillRect(x2, 0, w, h);
        cv.FillRect(0, y2, w, h);
    }
}

// ---- the pass ----------------------------------------------------------------------------------------

void TdView::DisplayMeasurements() {
    // Cleared before the early returns, so a document or an empty picture leaves no stale handles.
    FControlPoints.clear();
    // A report or document has no picture to draw on.
    if (ShowsDocument()) return;
    // Read before the early returns, so the spacing ruler follows a calibration even when nothing
    // is drawn.
    const double c = GetCalibratedSpacing();
    UpdateSpacingRuler();
    FPlacedLabels.clear();
    // Marks belong on a picture: over a frame that could not be drawn there is none to mark.
    if (Image.Picture.Empty()) return;
    if (ShowEmbeddedShutters) DrawHeaderShutters();
    if (!MsmtList || FDCMfilename.empty() || MsmtList->empty()) return;

    TCanvas& cv = *FImageCanvas;
    // One pixel of pen per 512 pixels of the narrower of picture and pane, rounded and held in
    // 1…64: 1024 gives 2.
    const int64_t penWidth = Round(std::min(Image.Width, Width) / 512.0);
    cv.Pen.Width = penWidth < 1 ? 1 : static_cast<int32_t>(std::min<int64_t>(penWidth, 64));
    cv.Font.Size = LeftTopLabel1.Font.Size;

    const std::string uid = MsmtUid();
    const int32_t zoom = FDCMzoomPct;
    const int32_t calibrationAt = MsmtFindCalibration(*MsmtList, uid);
    double unused = 0;
    // A calibration record counts only when its spacing is valid; otherwise lengths are shown as
    // stored.
    const bool calibrated =
        calibrationAt >= 0 && MsmtCalibrationSpacing((*MsmtList)[static_cast<size_t>(calibrationAt)], unused);
    // Example of `shown`: a stored length 20 at SpacingX 0.5 with calibrated spacing 0.25 shows as
    // 10.
    const double spacingX = FDicomInfo.SpacingX;
    // A stored length in the calibrated spacing; as stored without a calibration record.
    auto shown = [&](double v) { return calibrated && spacingX > 0 ? v / spacingX * c : v; };
    // Areas are divided by both header spacings and scaled by the calibrated spacing squared.
    // Without a spacing product above 0 they are shown as stored.
    auto shownArea = [&](double a) {
        const double sq = FDicomInfo.SpacingX * FDicomInfo.SpacingY;
        return calibrated && sq > 0 ? a / sq * c * c : a;
    };
    auto fixed1 = [](double v) { return FormatFixed(v, 1, 8); };
    // An ultrasound region under the point gives its own units plus the suffix. Elsewhere the unit
    // depends on whether a spacing is known.
    auto unitAt = [&](TPoint image, const char* fallbackKnown, const char* fallbackUnknown, std::string_view suffix) {
        double dx = 0, dy = 0;
        std::string units;
        if (FHdrObj && FHdrObj->GetUltrasoundRegion(image.X, image.Y, dx, dy, units)) return units + std::string(suffix);
        return std::string(FDicomInfo.SpacingKnown ? fallbackKnown : fallbackUnknown);
    };
    // The two SOP classes listed label region values " HU"; all others get " INT".
    const std::string valueUnit =
        FDicomInfo.SOPClassUID == "1.2.840.10008.5.1.4.1.1.2" || FDicomInfo.SOPClassUID == "1.2.840.10008.5.1.4.1.1.2.1"
            ? " HU" : " INT";

    // Where each frame shown lies: the image alone, or every tile of a frame grid, each with the
    // records of its own frame.
    struct TPlace {
        int32_t Frame;
        TPoint Origin;
    };
    std::vector<TPlace> places;
    for (size_t k = 0; k < FGridShown.Frames.size(); ++k)
        if (FGridShown.Frames[k] > 0) places.push_back({FGridShown.Frames[k], FGridShown.Origin(k)});
    // With no grid frame shown, the current frame is drawn alone at origin (0, 0).
    if (places.empty()) places.push_back({FCurrentFrame, {0, 0}});
    // Resets FMsmtOrigin on every way out of this function, exceptions included, so mapping calls
    // after the pass see the image without a tile origin.
    struct TOriginBack {
        TPoint& origin;
        ~TOriginBack() { origin = {0, 0}; }
    } back{FMsmtOrigin};

    TMsmtRecord rec;
    std::string error;
    for (const TPlace& place : places) {
        FMsmtOrigin = place.Origin;
        // Taken after FMsmtOrigin is set, so every point of this place lands in its tile.
        const TImageMapping m = MsmtMapping();
        for (size_t li = 0; li < MsmtList->size(); ++li) {
            const int32_t i = static_cast<int32_t>(li);
            const std::string& line = (*MsmtList)[li];
            // Pen and brush are reset for each line, before the membership test. Red marks the
            // selected record only in erase mode.
            cv.Pen.Color = i == FSelectedMsmt && DCMtool == kErase ? clRed : clYellow;
            cv.Brush.Color = clYellow;
            // Each place draws only the lines of its own frame, plus those keyed with the bare
            // UID.
            if (!MsmtBelongs(line, uid, place.Frame)) continue;
            // Anything thrown inside drops just this record for this place: a parse error, a bad
            // number, or an .at() past the points or values. The catch logs it and the loop goes
            // on.
            try {
                if (!ParseMsmtRecord(line, rec, error)) throw EMsmtDraw(error);
                auto P = [&](size_t k) { return ImageToPicture(m, rec.Points.at(k)); };
                // P zooms inside the mapping. P100 maps at 100 %, so its callers zoom each edge
                // once with Z.
                auto P100 = [&](size_t k) { return vex::ImageToScreen(m, rec.Points.at(k).X, rec.Points.at(k).Y, 0); };
                auto Z = [&](int32_t v) { return ZoomValue(v, zoom); };
                auto text = [&](size_t k) { return Cp1252ToUtf8(rec.Values.at(k)); };
                switch (rec.Code) {
                    case kDistance: {
                        const TPoint p1 = P(0), p2 = P(1);
                        bool calibrationLine = false;
                        // A distance directly followed by the image's calibration record is the
                        // calibration's measuring line. It is drawn red and, except in erase mode,
                        // gets no handles.
                        if (li + 1 < MsmtList->size() && MsmtIsCalibrationOf((*MsmtList)[li + 1], uid)) {
                            cv.Pen.Color = clRed;
                            calibrationLine = DCMtool != kErase;
                        }
                        // The stored length is scaled by `shown`, given one decimal and followed
                        // by the unit at the first point.
                        const std::string t = fixed1(shown(ParseLength(rec.Values.at(0)))) + unitAt(rec.Points[0], "mm", "pxl", "");
                        cv.MoveTo(p1.X, p1.Y);
                        cv.Ellipse(p1.X - 2, p1.Y - 2, p1.X + 2, p1.Y + 2);
                        cv.LineTo(p2.X, p2.Y);
                        cv.Ellipse(p2.X - 2, p2.Y - 2, p2.X + 2, p2.Y + 2);
                        cv.Brush = {clBlack, TBrushStyle::Clear};
                        if (!calibrationLine) {
                            AddControlPoint(p1.X, p1.Y, i);
                            AddControlPoint(p2.X, p2.Y, i);
                            AddCenterPoint(RectCenter(p1, p2), i);
                        }
                        const int32_t h = cv.TextHeight(t);
                        // The label goes above the second end when that end is the upper one, and
                        // below it otherwise.
                        DrawMeasurementLabel(p2.X, p2.Y < p1.Y ? p2.Y - h - 3 : p2.Y + 3, p2.X, p2.Y, t);
                        break;
                    }
                    case kAnnotation: {
                        // The writer kept commas as "^" in the plain form.
                        const std::string t = ReplaceAll(DecodeWideText(rec.Values.at(0), '/'), "^", ",");
                        // The first point carries the text and is the arrow's tail; the second is
                        // the tip and the only corner handle.
                        const TPoint tp = P(0), ap = P(1);
                        DrawArrow(tp, ap);
                        AddControlPoint(ap.X, ap.Y, i);
                        cv.Brush = {clBlack, TBrushStyle::Clear};
                        const int32_t h = cv.TextHeight(t);
                        DrawMeasurementLabel(tp.X, tp.Y < ap.Y ? tp.Y - h - 3 : tp.Y + 3, tp.X, tp.Y, t);
                        AddCenterPoint(RectCenter(tp, ap), i);
                        break;
                    }
                    case kAngle:
                    case kRatio:
                    case kPerpend: {
                        cv.Brush.Style = TBrushStyle::Clear;
                        const TPoint a1 = P(0), a2 = P(1), b1 = P(2), b2 = P(3);
                        cv.MoveTo(a1.X, a1.Y);
                        AddControlPoint(a1.X, a1.Y, i);
                        cv.LineTo(a2.X, a2.Y);
                        AddControlPoint(a2.X, a2.Y, i);
                        cv.MoveTo(b1.X, b1.Y);
                        AddControlPoint(b1.X, b1.Y, i);
                        cv.LineTo(b2.X, b2.Y);
                        AddControlPoint(b2.X, b2.Y, i);
                        const std::string value = text(0);
                        const int32_t h = cv.TextHeight(value);
                        // Angle and perpendicular records have a fifth point, circled and given
                        // the centre handle; ratio records have four points.
                        if (rec.Code == kAngle || rec.Code == kPerpend) {
                            const TPoint v = P(4);
                            if (rec.Code == kAngle) {
                                DrawMeasurementLabel(b2.X, b2.Y - h - 3, b2.X, b2.Y, value);
                            } else {
                                // The perpendicular value holds two lengths "a/b": a is labelled
                                // at the second line's end and b at the first line's end.
                                const size_t slash = value.find('/');
                                if (slash == std::string::npos) throw EMsmtDraw("no \"/\" in \"" + value + "\"");
                                const double a = shown(ParseLength(value.substr(0, slash)));
                                const double b = shown(ParseLength(value.substr(slash + 1)));
                                TLogger::GetInstance().LogDev("[100] ms = " + FormatGeneral(b));
                                const std::string u = unitAt(rec.Points[0], "mm", "pxl", "");
                                DrawMeasurementLabel(b2.X, b2.Y - h - 3, b2.X, b2.Y, fixed1(a) + u);
                                DrawMeasurementLabel(a2.X, a2.Y - h - 3, a2.X, a2.Y, fixed1(b) + u);
                            }
                            cv.Ellipse(v.X - 5, v.Y - 5, v.X + 5, v.Y + 5);
                            AddCenterPoint(v, i);
                        } else {
                            // A ratio text is "r%f/s", e.g. "50.0%20.0/10.0": A is f (20.0), B is
                            // s (10.0) and the ratio label reads "A:B = 50.0%". A "/" before the
                            // "%" is refused.
                            const size_t pct = value.find('%'), slash = value.find('/');
                            if (pct == std::string::npos || slash == std::string::npos || slash < pct)
                                throw EMsmtDraw("\"" + value + "\" is no ratio text");
                            const std::string u = unitAt(rec.Points[0], "mm", "pxl", "");
                            const std::string aText = "A " + fixed1(shown(ParseLength(value.substr(pct + 1, slash - pct - 1)))) + u;
                            DrawMeasurementLabel(a2.X, a2.Y < a1.Y ? a2.Y - h - 3 : a2.Y + 3, a2.X, a2.Y, aText);
                            const std::string bText = "B " + fixed1(shown(ParseLength(value.substr(slash + 1)))) + u;
                            const std::string ratio = "A:B = " + value.substr(0, pct + 1);
                            // B and the ratio stack above the second line's end when that line
                            // ends upward, and below it otherwise.
                            if (b2.Y < b1.Y) {
                                DrawMeasurementLabel(b2.X, b2.Y - cv.TextHeight("B") - 3, b2.X, b2.Y, bText);
                                DrawMeasurementLabel(b2.X, b2.Y - 3, b2.X, b2.Y, ratio);
                            } else {
                                DrawMeasurementLabel(b2.X, b2.Y + 3, b2.X, b2.Y, bText);
                                DrawMeasurementLabel(b2.X, b2.Y + h + 3, b2.X, b2.Y, ratio);
                            }
                        }
                        break;
                    }
                    case kLineAngle: {
                        cv.Brush.Style = TBrushStyle::Clear;
                        // Ten points: two lines with handles at p1 and p3, and x1 circled as the
                        // centre handle. Then lines c and d are each drawn to the circled point
                        // x2, which carries the label but no handles.
                        const TPoint p0 = P(0), p1 = P(1), p2 = P(2), p3 = P(3);
                        cv.Line(p0.X, p0.Y, p1.X, p1.Y);
                        AddControlPoint(p1.X, p1.Y, i);
                        cv.Line(p2.X, p2.Y, p3.X, p3.Y);
                        AddControlPoint(p3.X, p3.Y, i);
                        const TPoint x1 = P(4);
                        cv.Ellipse(x1.X - 5, x1.Y - 5, x1.X + 5, x1.Y + 5);
                        AddCenterPoint(x1, i);
                        const TPoint c1 = P(5), c2 = P(6), d1 = P(7), d2 = P(8), x2 = P(9);
                        cv.Line(c1.X, c1.Y, c2.X, c2.Y);
                        cv.Line(d1.X, d1.Y, d2.X, d2.Y);
                        cv.Ellipse(x2.X - 5, x2.Y - 5, x2.X + 5, x2.Y + 5);
                        cv.Line(c1.X, c1.Y, x2.X, x2.Y);
                        cv.Line(d1.X, d1.Y, x2.X, x2.Y);
                        const std::string value = text(0);
                        DrawMeasurementLabel(x2.X + 3, x2.Y - cv.TextHeight(value) - 3, x2.X, x2.Y, value);
                        break;
                    }
                    case kRectRoi:
                    case kCircleRoi: {
                        // Regions are skipped at any other angle, including multiples of 90
                        // outside 0…270 such as -90 or 360.
                        if (!IsRightAngle(FRotationAngle)) break;
                        cv.Brush.Style = TBrushStyle::Clear;
                        const TPoint q1 = P100(0), q2 = P100(1);
                        // Corners are mapped at 100 % and zoomed separately. right and bottom pick
                        // the lower-right corner, whatever a mirror or turn did to the order.
                        const int32_t right = Z(std::max(q1.X, q2.X)), bottom = Z(std::max(q1.Y, q2.Y));
                        const TPoint z1{Z(q1.X), Z(q1.Y)}, z2{Z(q2.X), Z(q2.Y)};
                        const int32_t hH = cv.TextHeight("H");
                        // A rectangle always gets labels; a circle gets them only when its minimum
                        // field is not empty.
                        const bool labels = rec.Code == kRectRoi || !rec.Values.at(1).empty();
                        if (labels) {
                            // For a circle, the label anchor moves half the width left, to below
                            // the circle's middle. The min/max label sits right of the lower right
                            // corner and the mean label above it.
                            const int32_t half = rec.Code == kRectRoi ? 0 : std::abs(z1.X - z2.X) / 2;
                            const std::string minMax = "min: " + text(1) + " max: " + text(2);
                            const TPoint q = DrawMeasurementLabel(right + 3, bottom, right - half, bottom, minMax);
                            DrawMeasurementLabel(q.X, q.Y - hH - 3, q.X, q.Y, "mean: " + text(0) + valueUnit);
                        }
                        if (rec.Code == kRectRoi) {
                            cv.Rectangle(z1.X, z1.Y, z2.X, z2.Y);
                            AddControlPoint(z1.X, z1.Y, i);
                            AddControlPoint(z2.X, z2.Y, i);
                            AddCenterPoint(RectCenter(z1, z2), i);
                        } else {
                            cv.Ellipse(z1.X, z1.Y, z2.X, z2.Y);
                            const TPoint mid = RectCenter(z1, z2);
                            cv.Line(mid.X, mid.Y - 4, mid.X, mid.Y + 4);
                            cv.Line(mid.X - 4, mid.Y, mid.X + 4, mid.Y);
                            AddControlPoint(z1.X, z1.Y, i);
                            AddControlPoint(z2.X, z2.Y, i);
                            AddCenterPoint(mid, i);
                        }
                        break;
                    }
                    case kPolygonRoi: {
                        TPolyAnno poly;
                        LoadPolygonAnno(poly, rec, true, i);
                        poly.Close();
                        poly.Draw(cv);
                        std::vector<std::string> f;
                        // Fields are mean>min>max>sd>area. Fewer than five drops the record after
                        // its outline is already drawn.
                        SplitString(f, rec.Values.at(0), '>');
                        if (f.size() < 5) throw EMsmtDraw("polygon values \"" + rec.Values[0] + "\" hold fewer than five fields");
                        TPoint centre;
                        // The labels stack downward from the annotation's centre, each anchored at
                        // the one before.
                        poly.GetCenter(centre);
                        const int32_t hH = cv.TextHeight("H");
                        const TPoint q1 = DrawMeasurementLabel(centre.X, centre.Y, centre.X, centre.Y,
                                                               "Mean: " + Cp1252ToUtf8(f[0]) + " \\ Min: " + Cp1252ToUtf8(f[1]) +
                                                                   " \\ Max: " + Cp1252ToUtf8(f[2]) + valueUnit);
                        const TPoint q2 = DrawMeasurementLabel(q1.X, q1.Y + hH + 3, q1.X, q1.Y, "SD: " + Cp1252ToUtf8(f[3]));
                        TPoint boxCentre{};
                        // The area's unit is looked up at the centre of the vertices' bounding box
                        // in image pixels, not at the drawn centre.
                        if (!rec.Points.empty()) {
                            auto [minX, maxX] = std::minmax_element(rec.Points.begin(), rec.Points.end(),
                                                                    [](TPoint a, TPoint b) { return a.X < b.X; });
                            auto [minY, maxY] = std::minmax_element(rec.Points.begin(), rec.Points.end(),
                                                                    [](TPoint a, TPoint b) { return a.Y < b.Y; });
                            boxCentre = RectCenter({minX->X, minY->Y}, {maxX->X, maxY->Y});
                        }
                        DrawMeasurementLabel(q2.X, q2.Y + hH + 3, q2.X, q2.Y,
                                             "Area: " + fixed1(shownArea(ParseLength(f[4]))) + unitAt(boxCentre, "mm\xC2\xB2", "pxl\xC2\xB2", "\xC2\xB2"));
                        break;
                    }
                    case kShutter: {
                        // Unlike regions, any rounded quarter turn, negative or past 270, draws
                        // the shutter.
                        if (Round(FRotationAngle) % 90 != 0) break;
                        cv.Brush = {clBlack, TBrushStyle::Solid};
                        cv.Pen.Color = clBlack;
                        const TPoint a = P100(0), b = P100(1);
                        const int32_t left = Z(std::min(a.X, b.X)), right = Z(std::max(a.X, b.X));
                        const int32_t top = Z(std::min(a.Y, b.Y)), bottom = Z(std::max(a.Y, b.Y));
                        const int32_t w = Image.Width, h = Image.Height;
                        // Everything outside the rectangle is filled black. The corner handles are
                        // then drawn with a red brush for the selected record and a yellow one
                        // otherwise.
                        cv.FillRect(0, 0, left, h);
                        cv.FillRect(0, 0, w, top);
                        cv.FillRect(right, 0, w, h);
                        cv.FillRect(0, bottom, w, h);
                        cv.Brush.Color = i == FSelectedMsmt ? clRed : clYellow;
                        AddControlPoint(left, top, i);
                        AddControlPoint(right, bottom, i);
                        AddCenterPoint(RectCenter({left, top}, {right, bottom}), i);
                        break;
                    }
                    default:
                        // Any other code, the calibration record included, draws nothing.
                        break;
                }
            } catch (const std::exception& e) {
                TLogger::GetInstance().Log(TLogger::lvDev, "DisplayMeasurements", std::string("Error: ") + e.what());
            }
        }
    }
    // The brush style is left solid for later drawing on the canvas.
    cv.Brush.Style = TBrushStyle::Solid;
}

}  // namespace vex
