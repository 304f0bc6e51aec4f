// The release of the pointer tools: the window written to the presentation state, pan and zoom
// kept, and the measurement chain that turns a drag into a line of the shared list (regions with
// their statistics, calibration, two-step tools, the bilateral template, annotations, shutters,
// straightening).

#include <algorithm>
#include <cmath>
#include <exception>

#include "ViewerPlugin/core/Logger.h"
#include "ViewerPlugin/core/Numbers.h"
#include "ViewerPlugin/core/Strings.h"
#include "ViewerPlugin/dicom/BaseObjects.h"
#include "ViewerPlugin/dicom/DatasetTree.h"
#include "ViewerPlugin/dicom/PresentationState.h"
#include "ViewerPlugin/view/pane/TdView.h"
#include "ViewerPlugin/view/tools/ToolGeometry.h"
#include "ViewerPlugin/view/tools/ToolIds.h"
#include "platform/Notifier.h"

namespace vex {

namespace {

// Linear search; a tool id counts as a member only if it equals one of the listed ids exactly.
bool IsOneOf(int32_t tool, std::initializer_list<int32_t> tools) {
    return std::find(tools.begin(), tools.end(), tool) != tools.end();
}

void LogDev(std::string_view text) { TLogger::GetInstance().LogDev(text); }

}  // namespace

// As on a move, the position is confined and turned into picture coordinates before UpAt.
void TdView::ImageMouseUp(TPaneControl& sender, TMouseButton button, TShiftState shift, int32_t x, int32_t y) {
    ClampToConfinement(sender, x, y);
    const TPoint p = ToPicture(sender, x, y);
    UpAt(button, shift, p.X, p.Y);
}

// A point is stored in the image: a press on the background a turned picture leaves around the
// image (or past its edge) is taken to the nearest edge.
TPoint TdView::PictureToImagePoint(TPoint p) const {
    const TImageMapping m = MsmtMapping();
    const TPoint q = PictureToImage(m, p);
    // Read sizes win when they are positive. The upper bound is inclusive: with 512 × 512, a point
    // at (-7,600) becomes (0,512).
    const int32_t columns = m.ReadColumns > 0 ? m.ReadColumns : m.Columns, rows = m.ReadRows > 0 ? m.ReadRows : m.Rows;
    return {std::clamp(q.X, 0, std::max(0, columns)), std::clamp(q.Y, 0, std::max(0, rows))};
}

void TdView::AddRecord(const TMsmtRecord& record) {
    // Without a list nothing is stored, and the presentation state is not marked modified.
    if (!MsmtList) return;
    MsmtList->push_back(FormatMsmtRecord(record));
    if (FCurrentPR) FCurrentPR->Modified = true;
}

void TdView::InsertRecord(int32_t index, const TMsmtRecord& record) {
    if (!MsmtList) return;
    int32_t at = index;
    // The index is bounded by ClampToRange against size + 1, and std::max keeps it at or after the
    // list's start.
    ClampToRange(at, static_cast<int32_t>(MsmtList->size()) + 1);
    MsmtList->insert(MsmtList->begin() + std::max(0, at), FormatMsmtRecord(record));
    if (FCurrentPR) FCurrentPR->Modified = true;
}

void TdView::WriteWindowToPR() {
    // All three are needed: a presentation state, a header and a non-empty SOP instance UID.
    if (!FCurrentPR || !FHdrObj || FDicomInfo.SOPInstanceUID.empty()) return;
    // The reference is made for the current frame and freed by the unique_ptr after SetWindow.
    std::unique_ptr<TdcmHdrObj> ref = TdcmPRObj::MakeImageReference(FHdrObj.get(), FCurrentFrame, std::string());
    FCurrentPR->SetWindow(ref.get(), RoundClamp32(FDCMwinWidth), RoundClamp32(FDCMwinCenter));
}

void TdView::UpAt(TMouseButton button, TShiftState shift, int32_t x, int32_t y) {
    // The first release after a double click only clears the latch.
    if (FDblClickLatch) {
        FDblClickLatch = false;
        return;
    }
    // Confinement stays while a polygon is open, so its later vertices stay confined.
    if (!(FPolyAnno && FPolyAnno->IsOpen())) ReleaseConfinement();
    if (!FDragging) return;
    UpdateOverlayText();
    // An open polygon returns here: nothing is recorded until it is closed.
    if (DCMtool == kPolygonRoi && FPolyAnno && FPolyAnno->IsOpen()) return;

    if (onMouseUp) onMouseUp(*this, button, shift, x, y);
    if (Image.Cursor == crNone) SetViewCursor(crZoom);
    FLastCursorPoint = {-1, -1};
    if (FDCMoverlayOn) ShowOverlayLabels(true);
    FDragging = false;

    const TPoint press{FDragRect.Right, FDragRect.Bottom};
    // A window release writes the window to the presentation state, notifies, refreshes the
    // measurements and updates the state.
    if (DCMtool == kWindow || FPressTool == kWindow) {
        WriteWindowToPR();
        if (OndViewMouseUp) OndViewMouseUp(*this);
        DisplayMeasurements();
        DoPRUpdate(0);
    } else if ((std::abs(x - FPressPoint.X) < 2 && std::abs(x - FDragRect.Left) < 2 && std::abs(y - FPressPoint.Y) < 2 &&
                IsOneOf(DCMtool, {kDistance, kStraighten, kAnnotation, kShutter, kRectRoi, kCircleRoi, kPerpend})) ||
               DCMtool == kBrowse) {
        // A click: nothing is recorded.
        FFirstSideDone = false;
        // A click with the perpendicular tool drops all of its state, so the next drag starts
        // over.
        if (DCMtool == kPerpend) {
            LogDev("[105]");
            FFirstSideFixed = false;
            FPerpFootKnown = false;
            FPerpPolygon.clear();
        }
        ClearRubberBand();
        DisplayMeasurements();
        if (OndViewMouseUp) OndViewMouseUp(*this);
    } else if (DCMtool == kPanZoom) {
        FDCMsmoothOn = true;
        BestFitZoom();
        if (FZoomBand) RedrawImage();
        DisplayMeasurements();
        UpdateSpacingRuler();
        StorePRDisplayedArea();
        if (OndViewMouseUp) OndViewMouseUp(*this);
    } else if (DCMtool == kMagnifier) {
        // The magnifier's picture comes back from the backup, which is kept.
        if (BackupBitmap) Image.Picture = *BackupBitmap;
        Image.Invalidate();
        DisplayMeasurements();
        if (OndViewMouseUp) OndViewMouseUp(*this);
    } else if (IsOneOf(DCMtool, {kDistance, kStraighten, kIntensity, kAngle, kPerpend, kRatio, kLineAngle, kRectRoi,
                                 kCircleRoi, kShutter, kAnnotation, kPolygonRoi, kBilateralTemplate})) {
        MeasurementChain(x, y);
    } else {
        // A region window is applied only when its rectangle has both width and height. Otherwise
        // any backup is restored and dropped.
        if (DCMtool == kRoiWindow && FRoiRect.Right != FRoiRect.Left && FRoiRect.Bottom != FRoiRect.Top) {
            RoiWindowRelease();
        } else if (BackupBitmap) {
            Image.Picture = *BackupBitmap;
            BackupBitmap.reset();
        }
        ClearRubberBand();
        FDragging = false;
        DisplayMeasurements();
        RequestRepaint();
    }
    (void)press;

    // Closing step.
    if (DCMtool != kPanZoom) {
        UpdateSpacingRuler();
        // The two-step tools skip the callback here; MeasurementChain calls it when their record
        // is complete.
        if (!IsOneOf(DCMtool, {kAngle, kLineAngle, kRatio, kPerpend}) && OndViewMouseUp) OndViewMouseUp(*this);
        if (DCMtool == kPerpend) {
            if (!FFirstSideDone) {
                LogDev("[101] tool is kPerpend but wFirstside is False.");
            } else {
                LogDev("[102] tool is kPerpend, line is moved.");
                FRubberBand.Line(FFirstSide[0].X, FFirstSide[0].Y, FFirstSide[1].X, FFirstSide[1].Y);
            }
        }
    }
    RequestRepaint();
}

void TdView::MeasurementChain(int32_t x, int32_t y) {
    const TPoint press{FDragRect.Right, FDragRect.Bottom}, cur{FDragRect.Left, FDragRect.Top};
    // On a frame grid a record belongs to the frame of the tile it was begun on, in that frame's
    // own image pixels.
    const int32_t cell = GridCellAt(press);
    const std::string key = CellKey(cell);
    auto img = [this, cell](TPoint p) { return PictureToCellPoint(p, cell); };

    // Straightening changes the rotation by the dragged line's angle from horizontal. It does not
    // return, so the later checks still run.
    if (DCMtool == kStraighten) {
        double iy = 0, ix = 0, a = 0;
        LineIntersectionAngle({0, 0}, {100, 0}, FDragRect, FGroupEdit, iy, ix, a);
        // The line counts as diagonal when both coordinates rise, or both fall, from press to
        // current corner.
        const bool diagonal = (cur.X < press.X && cur.Y < press.Y) || (cur.X > press.X && cur.Y > press.Y);
        const double rotation = DCMimageRotationAngle();
        SetDCMimageRotationAngle(diagonal ? rotation + (90 - a) : rotation + 360 - (90 - a));
    }
    if (DCMtool == kDistance) {
        AddRecord({key, kDistance, {MsmtGeneral(FMeasuredLength)}, {img(press), img(cur)}, 0});
        // With calibration pending, the user is asked for a millimetre value in [0.00001, 999999].
        // A cancel passes an empty answer, and the method returns before the redraw.
        if (FCalibrationPending) {
            std::string answer;
            platform::TNumberQuestion q{"Calibration", "Enter value in mm:", "", 0.00001, 999999};
            if (!platform::Notifier().AskNumber(q, answer)) answer.clear();
            ClearRubberBand();
            CalibrationRelease(answer);
            return;
        }
        RedrawWithMeasurements();
        RestoreTool();
    }
    if (DCMtool == kBilateralTemplate && FGroupEdit) {
        const int32_t zoom = std::max(1, FDCMzoomPct);
        // The radii are taken back out of the zoom: 60 at 200 % gives 30.
        const int32_t r1 = RoundClamp32(FTemplateRadius1 * 100.0 / zoom), r2 = RoundClamp32(FTemplateRadius2 * 100.0 / zoom);
        const TMsmtLines group = MsmtBilateralGroup(key, img(FTemplateCentre1), r1, img(FTemplateCentre2), r2,
                                                    img(FTemplateTip1), img(FTemplateTip2), FTemplateAngle1, FTemplateAngle2);
        if (MsmtList) {
            MsmtList->insert(MsmtList->end(), group.begin(), group.end());
            if (FCurrentPR) FCurrentPR->Modified = true;
        }
        FFirstSideDone = false;
        RedrawWithMeasurements();
        if (OndViewMouseUp) OndViewMouseUp(*this);
        return;
    }
    // In group edit, every other tool rewrites the edited member and stops.
    if (FGroupEdit) {
        RewriteGroupMember();
        return;
    }
    if (DCMtool == kAnnotation) {
        std::string text = FAnnotationText;
        // The text is edited in place, and what is stored is kept as the next default.
        InputAnnotationText("Annotation", "", text);
        AddRecord({key, kAnnotation, {EncodeWideText(text, '/')}, {img(press), img(cur)}, 0});
        FAnnotationText = text;
        RedrawWithMeasurements();
        RestoreTool();
    }
    if ((DCMtool == kAngle || DCMtool == kRatio) && FFirstSideDone) {
        // A ratio uses the first side's length against the current one. Its record holds both
        // sides' ends and the vertex.
        if (DCMtool == kRatio && FFirstSideLength > 0) FAngleText = MsmtRatioText(FFirstSideLength, FMeasuredLength);
        FFirstSideLength = 0;
        AddRecord({key, DCMtool, {FAngleText}, {img(FFirstSide[0]), img(FFirstSide[1]), img(press), img(cur), img(FVertex)}, 0});
        RedrawWithMeasurements();
        FFirstSideDone = false;
        if (OndViewMouseUp) OndViewMouseUp(*this);
        RestoreTool();
        return;
    }
    // A perpendicular record needs a three-point polygon. Its points are stored in the order
    // first, third, second, then the release point, then the foot.
    if (DCMtool == kPerpend && FFirstSideDone && FPerpPolygon.size() == 3) {
        if (FFirstSideLength > 0) {
            FAngleText = MsmtLengthsText(FMeasuredLength, FFirstSideLength);
            FFirstSideLength = 0;
        }
        const TPoint v1 = PlanarRound(FPerpPolygon[0]), v2 = PlanarRound(FPerpPolygon[1]), v3 = PlanarRound(FPerpPolygon[2]);
        AddRecord({key, kPerpend, {FAngleText}, {img(v1), img(v3), img(v2), img({x, y}), img(FPerpFoot)}, 0});
        if (MsmtList && !MsmtList->empty()) LogDev("[107] added measurement: " + MsmtList->back());
        FFirstSideFixed = false;
        FPerpFootKnown = false;
        FPerpPolygon.clear();
        RedrawWithMeasurements();
        FFirstSideDone = false;
        if (OndViewMouseUp) OndViewMouseUp(*this);
        RestoreTool();
        return;
    }
    if (DCMtool == kLineAngle && FFirstSideDone) {
        AddRecord({key,
                   kLineAngle,
                   {FAngleText},
                   {img(FFirstSide[0]), img(FFirstSide[1]), img(press), img(cur), img(FVertex),
                    img({FArrowBase1.Left, FArrowBase1.Top}), img({FArrowBase1.Right, FArrowBase1.Bottom}),
                    img({FArrowBase2.Left, FArrowBase2.Top}), img({FArrowBase2.Right, FArrowBase2.Bottom}),
                    img(FArrowBaseCrossing)},
                   0});
        RedrawWithMeasurements();
        FFirstSideDone = false;
        if (OndViewMouseUp) OndViewMouseUp(*this);
        RestoreTool();
        return;
    }
    if (DCMtool == kRectRoi || DCMtool == kCircleRoi) {
        RegionRelease();
        return;
    }
    // A first release toggles FFirstSideDone on and keeps the first length. A perpendicular that
    // arrives here with a side done but no three-point polygon toggles it back off.
    if (IsOneOf(DCMtool, {kAngle, kPerpend, kLineAngle, kRatio})) {
        LogDev("[108]");
        FFirstSideDone = !FFirstSideDone;
        if (FFirstSideDone) {
            FFirstSideLength = FMeasuredLength;
            FFirstSideFixed = true;
        }
    }
    if (DCMtool == kShutter) {
        // A shutter of zero width or height is ignored. Without a list, it goes to OnShutter as an
        // image rectangle and the method returns.
        if (press.X != cur.X && press.Y != cur.Y) {
            if (MsmtList) {
                AddRecord({key, kShutter, {}, {img(press), img(cur)}, 0});
            } else {
                const TPoint a = img(press), b = img(cur);
                if (OnShutter) OnShutter(TRect{a.X, a.Y, b.X, b.Y});
                ClearRubberBand();
                return;
            }
        }
        FRoiRect = {};
        RedrawWithMeasurements();
        RestoreTool();
    }
    if (DCMtool == kPolygonRoi && FPolyAnno && !FPolyAnno->IsOpen()) {
        PolygonRelease();
        return;
    }
    if (FFirstSideDone) {
        LogDev("[103] wFirstSide.");
    } else {
        LogDev("[104] not wFirstSide.");
        // The callback runs only when no first side is left pending.
        if (OndViewMouseUp) OndViewMouseUp(*this);
    }
}

void TdView::RegionRelease() {
    // The rectangle is turned into a region by the zoom and buffer size. Nothing is recorded when
    // no pixel falls inside, but the region window's rectangle and start are cleared either way.
    const TRegionRect region = RegionFromPicture({FDragRect.Left, FDragRect.Top, FDragRect.Right, FDragRect.Bottom},
                                                 std::max(1, FDCMzoomPct), FBufferColumns, FBufferRows);
    TRegionStats stats;
    const TPixelSource src = PixelSource();
    const bool any = DCMtool == kRectRoi ? RectStats(src, region, stats) : EllipseStats(src, region, stats);
    FRoiRect = {};
    FRoiWindowStart = {};
    if (any) {
        const TPoint press{FDragRect.Right, FDragRect.Bottom}, cur{FDragRect.Left, FDragRect.Top};
        const int32_t cell = GridCellAt(press);
        AddRecord({CellKey(cell), DCMtool, MsmtRegionValues(stats.Mean, stats.Min, stats.Max, stats.SD),
                   {PictureToCellPoint(press, cell), PictureToCellPoint(cur, cell)}, 0});
    }
    RedrawWithMeasurements();
    RestoreTool();
    if (OndViewMouseUp) OndViewMouseUp(*this);
}

void TdView::PolygonRelease() {
    TRegionStats stats;
    if (!PolygonStats(PixelSource(), *FPolyAnno, std::max(1, FDCMzoomPct), stats)) {
        // An outline that covers no pixel records nothing; it goes, so the next press starts a
        // new polygon (a closed one takes no more vertices).
        FPolyAnno.reset();
        RedrawWithMeasurements();
        RestoreTool();
        return;
    }
    TPoint first;
    FPolyAnno->GetPoint(0, first);
    const int32_t cell = GridCellAt(first);
    // The spacing of the frame outlined (a grid's tile has its own frame's); a sample of
    // squeezed buffers stands for more than one image pixel.
    double spacingX = 0, spacingY = 0;
    // The frame is the grid cell's own frame when the cell index is in range, otherwise the
    // current frame.
    FrameSpacing(cell >= 0 && static_cast<size_t>(cell) < FGridShown.Frames.size() ? FGridShown.Frames[static_cast<size_t>(cell)]
                                                                                   : FCurrentFrame,
                 spacingX, spacingY);
    const TImageMapping m = MsmtMapping();
    // A spacing of 0 counts as 1, then it is scaled by the read size over the size. For example,
    // spacing 0.5 with 1024 read of 512 columns gives 1.0.
    const double sx = (spacingX > 0 ? spacingX : 1.0) * (m.ReadColumns > 0 ? static_cast<double>(m.ReadColumns) / m.Columns : 1.0);
    const double sy = (spacingY > 0 ? spacingY : 1.0) * (m.ReadRows > 0 ? static_cast<double>(m.ReadRows) / m.Rows : 1.0);
    TMsmtRecord rec{CellKey(cell), kPolygonRoi,
                    {MsmtPolygonValue(stats.Mean, stats.Min, stats.Max, stats.SD, RegionArea(stats.Count, sx, sy))}, {}, 0};
    for (int32_t i = 0; i < FPolyAnno->GetCount(); ++i) {
        TPoint v;
        FPolyAnno->GetPoint(i, v);
        rec.Points.push_back(PictureToCellPoint(v, cell));
    }
    AddRecord(rec);
    // The polygon is dropped once recorded, so the next press begins a new one.
    FPolyAnno.reset();
    RedrawWithMeasurements();
    RestoreTool();
}

void TdView::RoiWindowRelease() {
    TRegionWindow w;
    const bool ok = RegionWindow(PixelSource(), {FRoiRect.Left, FRoiRect.Top, FRoiRect.Right, FRoiRect.Bottom},
                                 FDCMsmoothOn, std::max(1, FDCMzoomPct), w);
    // The rectangle and start are cleared before the check, so a failed window leaves the current
    // window unchanged.
    FRoiRect = {};
    FRoiWindowStart = {};
    if (!ok) return;
    FDCMwinWidth = w.Width;
    FDCMwinCenter = w.Center;
    FDCMcustomWidth = w.Width;
    FDCMcustomCenter = w.Center;
    FBrightness8 = w.Center;
    if (FCount16 > 0) RedrawImage();
    else WindowFromContrastSlope(true, w.Width == 0 ? 1 : w.Width);
    WriteWindowToPR();
}

}  // namespace vex
