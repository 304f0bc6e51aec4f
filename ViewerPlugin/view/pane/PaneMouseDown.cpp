// The press of the pointer tools: what each tool starts, the window drag's indexes, erasing and
// picking measurements in edit mode, the pan-or-zoom decision and the bilateral template.

#include <algorithm>
#include <cmath>
#include <exception>
#include <numbers>
#include <stdexcept>

#include "ViewerPlugin/core/Logger.h"
#include "ViewerPlugin/core/Numbers.h"
#include "ViewerPlugin/dicom/PresentationState.h"
#include "ViewerPlugin/view/pane/TdView.h"
#include "ViewerPlugin/view/tools/ToolGeometry.h"
#include "ViewerPlugin/view/tools/ToolIds.h"

namespace vex {

namespace {

// Linear search of a braced list of tool ids; an empty list gives false.
bool IsOneOf(int32_t tool, std::initializer_list<int32_t> tools) {
    return std::find(tools.begin(), tools.end(), tool) != tools.end();
}

// Tools that draw on the picture only: a press off the picture starts nothing.
bool DrawsOnPicture(int32_t tool) {
    return IsOneOf(tool, {kDistance, kAngle, kRectRoi, kShutter, kAnnotation, kLineAngle, kCircleRoi, kPolygonRoi,
                          kRatio, kPerpend});
}

// The comparison is exact, so 90 passes and 89.999 does not; the rectangle and circle ROI tools
// start only at these four rotations.
bool ExactRightAngle(double a) { return a == 0 || a == 90 || a == 180 || a == 270; }

// The fewest vertices a polygon closed by a press may have: fewer enclose no area.
constexpr int32_t kMinPolygonVertices = 3;

}  // namespace

// Events from Image are already in picture space; those from the pane or BgrPanel are taken as
// pane space, and any other child first adds its own Left and Top. Image's offset is then
// subtracted, e.g. x 5 on a child at Left 10 with Image.Left 40 gives -25. The 64-bit sums are
// clamped back to 32 bits.
TPoint TdView::ToPicture(const TPaneControl& sender, int32_t x, int32_t y) const {
    if (&sender == &Image) return {x, y};
    int64_t px = x, py = y;
    if (&sender != &BgrPanel && &sender != this) {
        px += sender.Left;
        py += sender.Top;
    }
    return {RoundClamp32(static_cast<double>(px - Image.Left)), RoundClamp32(static_cast<double>(py - Image.Top))};
}

// Each frame gets its own measurement key, built from MsmtUid and the frame shown.
std::string TdView::CurrentKey() const {
    return MsmtImageKey(MsmtUid(), FCurrentFrame);
}

// The order matters: clamp in sender coordinates, convert to picture coordinates, let a middle
// press end a drag, drop double clicks and SR datasets, pass right presses only to the callback,
// and then start the tool.
void TdView::ImageMouseDown(TPaneControl& sender, TMouseButton button, TShiftState shift, int32_t x, int32_t y) {
    ClampToConfinement(sender, x, y);
    // A left press with the middle flag in the shift state also counts as middle, and any middle
    // press forces the window tool below.
    const bool middle = button == TMouseButton::mbMiddle || (shift & ssMiddle) != 0;
    const TPoint p = ToPicture(sender, x, y);
    x = p.X;
    y = p.Y;
    // A middle press during a drag ends that drag.
    if (button == TMouseButton::mbMiddle && FDragging) {
        UpAt(button, ssLeft, x, y);
        return;
    }
    // While the latch is set, on a double click, or on an SR dataset the press does nothing, not
    // even the callback.
    if (FDblClickLatch || (shift & ssDouble) != 0 || FDicomInfo.IsSR) return;
    if (button == TMouseButton::mbRight) {
        if (onMouseDown) onMouseDown(*this, button, shift, x, y);
        return;
    }
    // Only presses on Image itself are on the picture; presses relayed from the panel or the pane
    // count as off it.
    const bool onPicture = &sender == &Image;
    try {
        FMoveHandle = false;
        // Until the first side of the perpendicular is done, each press resets its vertex and
        // foot; once that side is fixed, the press point becomes the vertex.
        if (!FFirstSideDone) {
            FFirstSideFixed = false;
            FPerpVertex = {0, 0};
            FPerpFoot = {0, 0};
            FPerpFootKnown = false;
        } else if (FFirstSideFixed) {
            FPerpVertex = {x, y};
        }
        if (!onPicture && DrawsOnPicture(DCMtool)) {
            if (onMouseDown) onMouseDown(*this, button, shift, x, y);
            return;
        }
        // The pointer is held inside the picture, whose bounds are inclusive, so the drag cannot
        // leave the image.
        if (onPicture && (DrawsOnPicture(DCMtool) || DCMtool == kModify || DCMtool == kStraighten))
            ConfineToPicture({0, 0, Image.Width - 1, Image.Height - 1});
        // This returns before FDragging is set, so at other rotations no ROI drag begins.
        if ((DCMtool == kRectRoi || DCMtool == kCircleRoi) && !ExactRightAngle(FRotationAngle)) return;
        // The release reads this tool, and a middle drag is always a window drag whatever DCMtool
        // is.
        FPressTool = middle ? static_cast<int32_t>(kWindow) : DCMtool;
        FDragging = true;
        FPrevCursor = SystemCursor();
        if ((FDCMoverlayOn && DCMtool > 0) || middle) ShowOverlayLabels(false);
        if (onMouseDown) onMouseDown(*this, button, shift, x, y);
        FPressPoint = {x, y};
        // Outside edit mode the template is placed by one click: press and release both happen
        // here.
        if (DCMtool == kBilateralTemplate && !FEditMode) {
            PlaceTemplate(x, y);
            UpAt(button, shift, x, y);
            return;
        }
        FGroupEdit = false;
        // This runs before the check for a loaded file and the left button at 237.
        if ((DCMtool == kWindow && Windowable()) || middle) {
            WindowPress();
            return;
        }
        if (FEditMode && DCMtool == kErase) {
            ErasePress(x, y);
            return;
        }
        if (FDCMfilename.empty() || button != TMouseButton::mbLeft) return;
        FRubberBand.Pen.Color = clYellow;
        FRubberBand.Brush.Color = clBlack;
        FAnnotationText.clear();
        // On a miss the press falls through, and since kModify matches none of the cases below,
        // only FDragging stays set.
        if (FEditMode && DCMtool == kModify && ModifyPress(sender, shift, x, y)) return;
        if (DCMtool == kFrameScroll) {
            FScrollPrevY = y;
            return;
        }
        if (DCMtool == kPanZoom) {
            PanZoomPress();
            return;
        }
        switch (DCMtool) {
            case kDistance:
            case kIntensity:
            case kAngle:
            case kRectRoi:
            case kShutter:
            case kAnnotation:
            case kLineAngle:
            case kCircleRoi:
            case kStraighten:
            case kPolygonRoi:
            case kRatio:
            case kPerpend:
                // The first press makes an outline of two points at the press: the placed vertex
                // and the rubber-band vertex that follows the cursor. With four points, three are
                // placed, so a press on the first vertex closes the outline.
                if (DCMtool == kPolygonRoi) {
                    if (!FPolyAnno) {
                        FPolyAnno = std::make_unique<TPolyAnno>();
                        FPolyAnno->AddPoint(x, y);
                        FPolyAnno->AddPoint(x, y);
                    } else if (!FPolyAnno->ClosesAt(x, y) || FPolyAnno->GetCount() - 1 >= kMinPolygonVertices) {
                        // The last vertex is the rubber band at the cursor: a press on the first
                        // vertex closes only an outline of at least three placed vertices; an
                        // earlier one is neither a vertex nor a close.
                        FPolyAnno->AddPoint(x, y);
                    }
                }
                // Line tools start the drag rectangle as a point; Top is left unchanged.
                FDragRect.Left = x;
                FDragRect.Right = x;
                FDragRect.Bottom = y;
                break;
            case kRoiWindow: {
                const TPicture& pic = Image.Picture;
                // An image of zero size leaves the start unchanged and avoids a division by zero.
                if (Image.Height > 0 && Image.Width > 0)
                    FRoiWindowStart = {RoundClamp32(static_cast<double>(pic.height) * x / Image.Height),
                                       RoundClamp32(static_cast<double>(pic.width) * y / Image.Width)};
                break;
            }
            case kHand:
                // The hand tool works in screen coordinates, from the system cursor and not from
                // the picture point.
                FPointer->SetScreenCursor(crHandPoint);
                FLastCursorPoint = SystemCursor();
                break;
            case kMagnifier:
                // The backup is taken at the first magnifier press and reused after that; -1,-1
                // marks no previous cursor position.
                if (!BackupBitmap) BackupBitmap = std::make_unique<TPicture>(Image.Picture);
                FLastCursorPoint = {-1, -1};
                CopyFromBackup(x, y);
                break;
            default:
                break;
        }
    } catch (const std::exception& e) {
        // The error is logged and not rethrown, so any state set before the throw stays.
        TLogger::GetInstance().LogException("dView.ImageMouseDown", e);
    }
}

// Marks a group edit and places two mirrored centres across x = w/2, with centre 1 always on the
// left. For example, w 400 and x 300 give centre 1 at 100 and centre 2 at 300. Radii, tip offsets
// and angles start at fixed values.
void TdView::PlaceTemplate(int32_t x, int32_t y) {
    FGroupEdit = true;
    // h here is half the width and not a height.
    const int32_t w = Image.Width, h = w / 2;
    if (x < h) {
        FTemplateCentre1 = {x, y};
        FTemplateCentre2 = {w - x, y};
    } else {
        FTemplateCentre1 = {w - x, y};
        FTemplateCentre2 = {x, y};
    }
    FTemplateRadius1 = FTemplateRadius2 = 50;
    FTemplateTip1 = {FTemplateCentre1.X - 40, FTemplateCentre1.Y - 150};
    FTemplateTip2 = {FTemplateCentre2.X + 40, FTemplateCentre2.Y - 150};
    FTemplateAngle1 = FTemplateAngle2 = 105;
}

// Turns the current window centre and width into the indexes the window drag works from. With
// FCount16 above zero, brightness is the centre's place in the value range on a 0 to 1024 scale,
// e.g. min 0, max 4095 and centre 2048 give about 512. Contrast is the arctangent of range over
// width in degrees, scaled. Otherwise brightness is the centre itself. A zero range or width falls
// back to fixed values.
void TdView::WindowPress() {
    if (FCount16 <= 0) ScheduleRedraw(true);
    FLastCursorPoint = {-1, -1};
    constexpr double kDeg = 180.0 / std::numbers::pi;
    if (FCount16 > 0) {
        const double range = static_cast<double>(FValueMax) - FValueMin;
        FBrightness8 = range > 0 ? RoundClamp32((FDCMwinCenter - FValueMin) / range * 1024) : 512;
        const float t = FDCMwinWidth > 0 ? static_cast<float>(range / FDCMwinWidth) : 666.0f;
        FContrastSlope8 = RoundClamp32(std::atan(static_cast<double>(t)) * kDeg / 0.0878);
    } else {
        FBrightness8 = RoundClamp32(FDCMwinCenter);
        const double t = FDCMwinWidth > 0 ? 255.0 / FDCMwinWidth : 45.0;
        FContrastSlope8 = RoundClamp32(std::atan(t) * kDeg / 0.352059);
    }
    // The press values are kept so the drag can work relative to where it began.
    FSlopeIndexAtPress = FContrastSlope8;
    FLevelIndexAtPress = FBrightness8;
}

// True when the cursor, in screen space, lies within a sixth of the pane's width or height of an
// edge. For example, origin 0 and width 600 give x < 100 or x > 500. It is always false while
// FScrollZoom is set.
bool TdView::InEdgeBand() const {
    if (FScrollZoom) return false;
    const TPoint o = FPointer->PaneOrigin(), c = SystemCursor();
    const double w = Width, h = Height;
    return c.X < Round(o.X + w / 6) || c.X > Round(o.X + w - w / 6) || c.Y < Round(o.Y + h / 6) ||
           c.Y > Round(o.Y + h - h / 6);
}

// A press in the edge band zooms and one elsewhere pans. The drag zoom starts at 100 if smoothing
// was on and at the current zoom otherwise; after that, best fit is off and smoothing on.
void TdView::PanZoomPress() {
    FZoomBand = InEdgeBand();
    FPanAnchor = SystemCursor();
    BestFitZoom();
    FDragZoom = FDCMsmoothOn ? 100 : FDCMzoomPct;
    FDCMbestFitZoom = false;
    FDCMsmoothOn = true;
}

// HitTestControlPoint reports the hit through FSelectedMsmt. A miss or an out-of-range index
// clears the selection and redraws.
void TdView::ErasePress(int32_t x, int32_t y) {
    DisplayMeasurements();
    const int32_t previous = FSelectedMsmt;
    FSelectedMsmt = -1;
    HitTestControlPoint(x, y);
    const int32_t i = FSelectedMsmt;
    if (i < 0 || !MsmtList || i >= static_cast<int32_t>(MsmtList->size())) {
        FSelectedMsmt = -1;
        DisplayMeasurements();
        return;
    }
    const bool calibrationPair = IsCalibrationLine(i + 1);
    // A record is deleted at once when it was already selected, or when the list holds more than
    // one record and the record after it is a calibration line.
    if (i != previous && !(MsmtList->size() > 1 && calibrationPair)) {
        // A first click picks the measurement; the second deletes it.
        DisplayMeasurements();
        return;
    }
    DeleteRecordAt(i);
    FSelectedMsmt = -1;
    RedrawWithMeasurements();
}

// The range check makes an index past the end, such as i + 1 for the last record, give false.
bool TdView::IsCalibrationLine(int32_t index) const {
    return MsmtList && index >= 0 && index < static_cast<int32_t>(MsmtList->size()) &&
           MsmtIsCalibrationOf((*MsmtList)[static_cast<size_t>(index)], MsmtUid());
}

// A calibration line is removed through RemoveCalibration. Any other record takes its whole group,
// first to last inclusive, out of the list.
void TdView::DeleteRecordAt(int32_t i) {
    if (!MsmtList || i < 0 || i >= static_cast<int32_t>(MsmtList->size())) return;
    if (IsCalibrationLine(i + 1)) {
        RemoveCalibration();
    } else {
        int32_t first = i, last = i;
        MsmtGroupRange(*MsmtList, i, first, last);
        MsmtList->erase(MsmtList->begin() + first, MsmtList->begin() + last + 1);
    }
    if (FCurrentPR) FCurrentPR->Modified = true;
}

// Returns false only when nothing is hit, so the caller goes on. Codes above 100 mark a group
// member, and 100 is subtracted, e.g. 103 becomes group and code 3.
bool TdView::ModifyPress(TPaneControl& sender, TShiftState shift, int32_t x, int32_t y) {
    FPressPoint = {-1, -1};
    DisplayMeasurements();
    int32_t code = HitTestControlPoint(x, y);
    if (code > 100) {
        FGroupEdit = true;
        code -= 100;
    }
    if (code == -1) return false;
    const int32_t index = FSelectedMsmt;
    FDragRect.Left = x;
    FDragRect.Right = x;
    FDragRect.Bottom = y;
    double value = 0;
    try {
        // Thrown to the shared handler below, which clears the selection.
        if (!MsmtList || index < 0 || index >= static_cast<int32_t>(MsmtList->size()))
            throw std::runtime_error("no such line");
        switch (code) {
            case kDistance:
            case kAnnotation: BeginEditLine(x, y, FDragRect, index, value); break;
            case kPolygonRoi:
                // A polygon already in progress is kept. Otherwise one is rebuilt from the record,
                // closed, shown with handles, and the vertex under the press is selected.
                if (!FPolyAnno) {
                    TMsmtRecord rec;
                    std::string error;
                    if (!ParseMsmtRecord((*MsmtList)[static_cast<size_t>(index)], rec, error)) throw std::runtime_error(error);
                    auto poly = std::make_unique<TPolyAnno>();
                    LoadPolygonAnno(*poly, rec, false, index);
                    poly->Close();
                    poly->handles = true;
                    poly->SelectVertex(x, y);
                    FPolyAnno = std::move(poly);
                }
                break;
            case kRectRoi:
            case kCircleRoi: BeginEditRoi(x, y, FDragRect, index); break;
            case kShutter: BeginEditShutter(x, y, FDragRect, index); break;
            case kAngle:
            case kRatio:
            case kPerpend:
            case kLineAngle: {
                int32_t x5 = 0, y5 = 0;
                BeginEditAngle(x, y, FDragRect, index, x5, y5);
                if (code == kPerpend) {
                    FPerpFoot = {x5, y5};
                    FPerpVertex = {FDragRect.Right, FDragRect.Bottom};
                    FPerpFootKnown = true;
                    FFirstSideFixed = true;
                }
                // The first side's length is kept for the perpendicular and ratio tools.
                if (code == kPerpend || code == kRatio)
                    FFirstSideLength = CalcLineLength({FFirstSide[0].X, FFirstSide[0].Y, FFirstSide[1].X, FFirstSide[1].Y}, x, y);
                break;
            }
            default: throw std::runtime_error("code " + IntToStr(code) + " cannot be reshaped");
        }
    } catch (const std::exception& e) {
        TLogger::GetInstance().Log(TLogger::lvDev, "dView.ImageMouseDown",
                                   "Line " + IntToStr(index) + " skipped: " + e.what());
        FSelectedMsmt = -1;
        FGroupEdit = false;
        FFirstSideDone = false;
        return true;
    }

    // The record leaves the list; the release writes it anew.
    int32_t first = index, last = index;
    MsmtGroupRange(*MsmtList, index, first, last);
    // Only a group of exactly four records is edited as a group; anything else is erased as a
    // single record with group edit off.
    if (!FGroupEdit || last - first != 3) {
        FGroupEdit = false;
        MsmtList->erase(MsmtList->begin() + index);
    } else {
        // FGroupMember counts from 1. For members 1 and 2 the template is read from the third and
        // fourth records, which are erased back to front so first + 2 still points at the right
        // record. Because index is at most first + 1, the edited record's position does not shift.
        FGroupMember = index - first + 1;
        if (FGroupMember <= 2) {
            auto point = [&](int32_t line, size_t at) { return RecordPoint((*MsmtList)[static_cast<size_t>(line)], at); };
            FTemplateCentre1 = point(first + 2, 3);
            FTemplateCentre2 = point(first + 2, 5);
            FTemplateTip1 = point(first + 2, 9);
            FTemplateTip2 = point(first + 3, 9);
            MsmtList->erase(MsmtList->begin() + first + 3);
            MsmtList->erase(MsmtList->begin() + first + 2);
        }
        MsmtList->erase(MsmtList->begin() + index);
        FGroupIndex = index;
    }
    if (FCurrentPR) FCurrentPR->Modified = true;

    // Switching to the edited kind lets the move and the release treat the record as a shape being
    // drawn anew.
    SetTool(code);
    FDragging = true;
    if (code == kAngle || code == kRatio || code == kPerpend) {
        FRubberBand.MoveTo(FFirstSide[0].X, FFirstSide[0].Y);
        FRubberBand.LineTo(FFirstSide[1].X, FFirstSide[1].Y);
    } else if (code == kLineAngle) {
        DrawPointerArrow(FRubberBand, FFirstSide[0], FFirstSide[1], FArrowBase1);
    }
    // MoveAt runs once with FMoveHandle cleared, then the flag is restored.
    const bool moveHandle = FMoveHandle;
    FMoveHandle = false;
    MoveAt(sender, shift, x, y);
    FMoveHandle = moveHandle;
    if (FMoveHandle) {
        if (value > 0) FMeasuredLength = value;
        // For these codes, the bounds are pulled in by the distance from the press to each edge of
        // the drag rectangle, so the whole rectangle stays on the picture. For example, Left 20,
        // Right 80, x 50 and width 400 limit x to 30 through 370.
        if (&sender == &Image && IsOneOf(code, {5, 8, 9, 12, 13, 14, 16, 17, 19, 21, 23})) {
            const TRect& r = FDragRect;
            ConfineToPicture({x - std::min(r.Left, r.Right), y - std::min(r.Top, r.Bottom),
                              Image.Width - (std::max(r.Left, r.Right) - x), Image.Height - (std::max(r.Top, r.Bottom) - y)});
        }
    }
    return true;
}

}  // namespace vex
