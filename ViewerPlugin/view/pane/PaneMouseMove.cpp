// The pointer's moves: cursor read-out, window/level, pan and zoom, the magnifier, frame
// scrolling and the rubber band of every measuring tool. The rubber band is a transient drawing
// (FRubberBand) that each move replaces; the picture itself is never drawn on.

#include <algorithm>
#include <cmath>
#include <exception>
#include <numbers>

#include "ViewerPlugin/core/Logger.h"
#include "ViewerPlugin/core/Numbers.h"
#include "ViewerPlugin/view/pane/TdView.h"
#include "ViewerPlugin/view/tools/ToolGeometry.h"
#include "ViewerPlugin/view/tools/ToolIds.h"

namespace vex {

namespace {

// Linear search of the list; a tool id counts as a member only if it equals one of the listed ids
// exactly.
bool IsOneOf(int32_t tool, std::initializer_list<int32_t> tools) {
    return std::find(tools.begin(), tools.end(), tool) != tools.end();
}

// The comparison is exact, so only whole quarter turns pass: 90.0 passes but 89.999 does not.
// MoveAt uses this to stop rectangle and circle region drags on a picture turned by any other
// angle.
bool ExactRightAngle(double a) { return a == 0 || a == 90 || a == 180 || a == 270; }

// These are the tools whose drag MoveAt hands to RubberBandMove.
bool IsRubberBandTool(int32_t tool) {
    return IsOneOf(tool, {kDistance, kIntensity, kAngle, kRectRoi, kShutter, kAnnotation, kLineAngle, kCircleRoi,
                          kStraighten, kRatio, kPerpend});
}

// Puts two corners into a rectangle with Left <= Right and Top <= Bottom. For example, (30,5) and
// (10,40) give {10,5,30,40}.
TRect Ordered(TPoint a, TPoint b) {
    return {std::min(a.X, b.X), std::min(a.Y, b.Y), std::max(a.X, b.X), std::max(a.Y, b.Y)};
}

}  // namespace

// The raw position is first held inside the confinement and then turned into picture coordinates,
// so MoveAt only ever sees picture-space points.
void TdView::ImageMouseMove(TPaneControl& sender, TShiftState shift, int32_t x, int32_t y) {
    ClampToConfinement(sender, x, y);
    const TPoint p = ToPicture(sender, x, y);
    MoveAt(sender, shift, p.X, p.Y);
}

void TdView::MoveAt(TPaneControl& sender, TShiftState shift, int32_t x, int32_t y) {
    // After a double click, the latch swallows every move until the next release in UpAt clears
    // it.
    if (FDblClickLatch) return;
    const bool onPicture = &sender == &Image;
    // The line-drawing tools track only over the picture itself. Moves over any other control are
    // dropped before the external handler sees them.
    if (!onPicture && IsOneOf(DCMtool, {kDistance, kAngle, kShutter, kAnnotation, kLineAngle, kStraighten, kRatio, kPerpend}))
        return;
    // The external handler gets the picture coordinates before any file or tool check below, so it
    // still fires when no file is loaded.
    if (OnMouseMoveEvent) OnMouseMoveEvent(*this, shift, x, y);
    // Region drags are refused unless the picture sits at an exact quarter turn.
    if ((DCMtool == kRectRoi || DCMtool == kCircleRoi) && !ExactRightAngle(FRotationAngle)) return;
    try {
        if (FDCMfilename.empty()) return;
        // Smoothing is switched on for every move. RubberBandMove relies on this and uses the
        // point unscaled.
        FDCMsmoothOn = true;
        BestFitZoom();
        // The zoom floor of 1 keeps the division safe. The buffer point is picture / zoom: at 200
        // %, picture x = 300 gives buffer x = 150.
        const int32_t zoom = std::max(1, FDCMzoomPct);
        const int32_t bx = RoundClamp32(x * 100.0 / zoom), by = RoundClamp32(y * 100.0 / zoom);
        const TPoint cursor = vex::ImageToScreen(MsmtMapping(), bx, by, 1);
        FDicomInfo.CursorX = cursor.X;
        FDicomInfo.CursorY = cursor.Y;
        int32_t value = 0;
        bool valueKnown = false;
        // The pixel is read only over the picture. If the read throws, the error is logged and
        // valueKnown stays false; the intensity tool below then prints a warning instead of a
        // value.
        if (onPicture) {
            try {
                const bool show = FDCMoverlayOn && !FPrintPreviewMode;
                if (show && FPositionLabel) FPositionLabel->Caption = "X/Y: " + IntToStr(x) + "/" + IntToStr(y);
                value = GetPixelValue(bx, by, false);
                valueKnown = true;
                // The value label is emptied when the overlay is hidden or print preview is on.
                LeftMiddleLabel.Caption = show ? IntToStr(value) : std::string();
            } catch (const std::exception& e) {
                TLogger::GetInstance().Log(TLogger::lvDev, "TdView.ImageMouseMove",
                                           std::string("Error: ") + e.what() + " [Sender = image]");
            }
        }
        // While hovering with pan/zoom and no left button held, the cursor shows whether the
        // pointer is in the edge band.
        if (DCMtool == kPanZoom && (shift & ssLeft) == 0) {
            SetViewCursor(InEdgeBand() ? crMagnify : crHandPoint);
        }
        // An open polygon follows the pointer even with no drag, and returns before the drag
        // check. With handles shown, the selected vertex moves; otherwise the last point moves.
        if (DCMtool == kPolygonRoi && FPolyAnno) {
            if (FPolyAnno->handles) FPolyAnno->MoveSelectedVertex(x, y);
            else FPolyAnno->MoveLastPoint(x, y);
            FRubberBand.Clear();
            FRubberBand.Pen.Color = clYellow;
            FPolyAnno->Draw(FRubberBand);
            Image.Invalidate();
            return;
        }
        // Every step below needs a drag in progress.
        if (!FDragging) return;
        if (DCMtool == kFrameScroll) {
            FrameScrollMove(y);
            return;
        }
        // The screen cursor tracks vertical direction. On each reversal, the anchor's Y jumps to
        // the turning point, so the zoom band in PanZoomMove counts from there.
        const TPoint c = SystemCursor();
        if (c.Y < FPrevCursor.Y) {
            if (FDragDirection == 1) FPanAnchor.Y = c.Y;
            FDragDirection = -1;
        } else if (c.Y > FPrevCursor.Y) {
            if (FDragDirection == -1) FPanAnchor.Y = c.Y;
            FDragDirection = 1;
        }
        // Window/level also runs with the middle button held, or when the press began under the
        // window tool. It returns before FPrevCursor is set, because WindowMove keeps that field
        // itself.
        if (DCMtool == kWindow || (shift & ssMiddle) != 0 || FPressTool == kWindow) {
            WindowMove(shift, x, y);
            return;
        }
        FPrevCursor = c;
        // An anchor of (0,0) means no pan is under way, so the move falls through to the later
        // branches.
        if (DCMtool == kPanZoom && (FPanAnchor.X != 0 || FPanAnchor.Y != 0)) {
            PanZoomMove();
            return;
        }
        if (IsRubberBandTool(DCMtool)) {
            RubberBandMove(shift, x, y);
            // The value is printed only on a picture that is not turned or flipped, 10 pixels
            // right of and 10 above the current corner.
            if (DCMtool == kIntensity && FRotationAngle == 0 && !FFlipRight && !FFlipDown) {
                const TPoint at{FDragRect.Left + 10, FDragRect.Top - 10};
                if (valueKnown) {
                    FRubberBand.TextOut(at.X, at.Y, IntToStr(value));
                } else {
                    FRubberBand.TextOut(at.X, at.Y, "WARN: INTENSITY UNDEFINED!");
                    TLogger::GetInstance().Log(TLogger::lvDev, "TdView.ImageMouseMove", "Error: no value [kIntensity]");
                }
            }
        } else if (DCMtool == kRoiWindow) {
            RoiWindowMove(x, y);
        } else if (FLastCursorPoint.X >= 0) {
            FLastCursorPoint = c;
        } else if (BackupBitmap && DCMtool == kMagnifier) {
            CopyFromBackup(x, y);
        }
    } catch (const std::exception& e) {
        // Any exception in the move is logged and not passed on.
        TLogger::GetInstance().LogException("dView.ImageMouseMove", e);
    }
}

// Simulates a distance drag from (X1,Y1) to (X2,Y2), given in buffer pixels and scaled by the
// zoom. For example, 150 at 200 % gives picture coordinate 300. The press corner goes into
// Right/Bottom, and the end point goes through the normal move path.
void TdView::DCMDrawLine(int32_t X1, int32_t Y1, int32_t X2, int32_t Y2) {
    // The tool and the drag state come back whatever the move does.
    struct TRestore {
        TdView& pane;
        int32_t tool;
        // The destructor runs on every exit, including an exception out of ImageMouseMove. It ends
        // the drag and puts the captured tool back.
        ~TRestore() {
            pane.FDragging = false;
            pane.DCMtool = tool;
        }
    } restore{*this, DCMtool};
    // The tool is switched only after the guard has captured the old one.
    DCMtool = kDistance;
    FDragging = true;
    const double zoom = FDCMzoomPct / 100.0;
    FDragRect.Right = RoundClamp32(X1 * zoom);
    FDragRect.Bottom = RoundClamp32(Y1 * zoom);
    ImageMouseMove(Image, ssLeft, RoundClamp32(X2 * zoom), RoundClamp32(Y2 * zoom));
}

void TdView::FrameScrollMove(int32_t y) {
    // The number of frames is the size of the file list when there is one, otherwise the frame
    // count, with a floor of 1.
    const int32_t last = !FFileList.empty() ? static_cast<int32_t>(FFileList.size()) : std::max(1, FDicomInfo.Frames);
    // On a mosaic of more than one column, all measurement lines of the shown image are erased
    // before stepping.
    if (FFrameMosaicCols > 1 && MsmtList) {
        // The tiled frames' lines of the shown image go; other images keep theirs.
        const std::string uid = MsmtUid();
        std::erase_if(*MsmtList, [&](const std::string& line) { return MsmtOfImage(line, uid); });
    }
    const int32_t frame = FCurrentFrame;
    // Any vertical move of at least one pixel steps exactly one frame, and the steps wrap around.
    // Moving up from frame 1 goes to the last frame; moving down from the last frame goes to 1.
    if (y < FScrollPrevY) SetDCMslice(frame > 1 ? frame - 1 : last);
    else if (y > FScrollPrevY) SetDCMslice(frame < last ? frame + 1 : 1);
    FScrollPrevY = y;
}

void TdView::WindowMove(TShiftState shift, int32_t x, int32_t y) {
    const double range = static_cast<double>(FValueMax) - FValueMin;
    const bool inverse = InverseMouseWindowing;
    if (FWindowLabel) FWindowLabel->Visible = true;
    // With FCount16 positive, the window is computed directly as a centre and width. The other
    // branch works through the 0..255 indices.
    if (FCount16 > 0) {
        double centre = 0, width = 0;
        // Ctrl mode is relative to the previous cursor. Each pixel down adds 3 to the centre
        // (subtracts 3 when inverted). Each pixel left adds 3 to the width, with a floor of 0. For
        // example, 4 pixels down and 2 right give centre +12 and width −6.
        if ((shift & ssCtrl) != 0) {
            const TPoint c = SystemCursor(), p = FPrevCursor;
            const double dy = 3.0 * (static_cast<double>(c.Y) - p.Y);
            centre = static_cast<double>(Round(inverse ? FDCMwinCenter - dy : FDCMwinCenter + dy));
            width = std::max<double>(0, static_cast<double>(Round(FDCMwinWidth + 3.0 * (static_cast<double>(p.X) - c.X))));
            FPrevCursor = c;
        } else {
            // Plain mode is absolute from the press point, at 3 pixels per index step. The slope
            // index stays in 1..1024 and becomes an angle of index × 0.0878 degrees, and the width
            // is range / tan(angle). For a range of 4096: index 512 gives about 44.95° and a width
            // near 4103; index 1 gives 0.0878° and a width near 2.67 million.
            int32_t dx = (x - FPressPoint.X) / 3;
            if (inverse) dx = -dx;
            FContrastSlope8 = std::clamp(FSlopeIndexAtPress + dx, 1, 1024);
            const float a = static_cast<float>(FContrastSlope8 * 0.0878);
            width = static_cast<double>(Trunc(range / std::tan(static_cast<double>(a) * std::numbers::pi / 180.0)));
            int32_t dy = (y - FPressPoint.Y) / 3;
            if (inverse) dy = -dy;
            // The level index 0..1024 maps linearly onto [FValueMin, FValueMax]. For example, 512
            // over 0..4096 gives a centre of 2048.
            FBrightness8 = std::clamp(FLevelIndexAtPress + dy, 0, 1024);
            centre = static_cast<double>(Round(FBrightness8 * (1.0 / 1024) * range + FValueMin));
        }
        ApplyWindow(centre, width);
        FitAndCenter();
        RequestRepaint();
        return;
    }
    // In this branch the index moves one step per pixel with no division by 3. The slope index is
    // held in 0..255.
    int32_t dx = x - FPressPoint.X;
    if (inverse) dx = -dx;
    FContrastSlope8 = std::clamp(FSlopeIndexAtPress + dx, 0, 255);
    int32_t dy = y - FPressPoint.Y;
    if (inverse) dy = -dy;
    const int32_t lo = StoredToValue(0), hi = StoredToValue(255);
    // The level is held between the values of stored 0 and stored 255, whichever of the two is
    // lower.
    FBrightness8 = std::clamp(FLevelIndexAtPress + dy, std::min(lo, hi), std::max(lo, hi));
    WindowFromContrastSlope(true, 0);
    RequestRepaint();
    // The previous cursor is refreshed after every move in this branch. The other branch does this
    // only in Ctrl mode.
    FPrevCursor = SystemCursor();
}

void TdView::PanZoomMove() {
    const TPoint c = SystemCursor();
    // A plain pan shifts the image by the cursor's travel since the anchor. The anchor then moves
    // to the cursor, so each move adds only its own delta.
    if (!FZoomBand) {
        Image.Left += c.X - FPanAnchor.X;
        Image.Top += c.Y - FPanAnchor.Y;
        FPanAnchor = c;
        FDCMcenterImage = false;
        BgrPanel.Invalidate();
        RequestRepaint();
        FPanned = true;
        return;
    }
    // The zoom band changes the percentage by ceil(distance / 8) per move: down lowers it, up
    // raises it. For example, 20 pixels down gives −3.
    if (c.Y > FPanAnchor.Y) FDragZoom -= static_cast<int32_t>(std::ceil((c.Y - FPanAnchor.Y) / 8.0));
    else if (c.Y < FPanAnchor.Y) FDragZoom += static_cast<int32_t>(std::ceil((FPanAnchor.Y - c.Y) / 8.0));
    // Never above 1000 %, never down to nothing.
    FDragZoom = std::clamp(FDragZoom, 1, 1000);
    const int32_t oldW = Image.Width, oldH = Image.Height;
    const int32_t newW = RoundClamp32(static_cast<double>(Image.Picture.width) * FDragZoom / 100);
    const int32_t newH = RoundClamp32(static_cast<double>(Image.Picture.height) * FDragZoom / 100);
    // If the new size would fit inside the panel and the image has not been panned, the view goes
    // back to best fit at 100 % and the size change is dropped.
    if (newH < BgrPanel.Height && newW < BgrPanel.Width && !FPanned) {
        FDCMbestFitZoom = true;
        FDragZoom = 100;
        RedrawImage();
        if (c.Y > FPanAnchor.Y) FPanAnchor = c;
        FPanned = false;
        return;
    }
    Image.Width = newW;
    Image.Height = newH;
    // Half of the growth is taken off Left/Top, which keeps the image centred on the same spot.
    Image.Left -= (newW - oldW) / 2;
    Image.Top -= (newH - oldH) / 2;
    FPanned = false;
    // When shrinking close to the view's own size, the image drifts one third of the way toward
    // being centred on each move.
    if ((Image.Width / 5 + Width > Image.Width && Image.Width < oldW) ||
        (Image.Height / 5 + Height > Image.Height && Image.Height < oldH)) {
        const int32_t tx = Width / 2 - Image.Width / 2, ty = Height / 2 - Image.Height / 2;
        if (Image.Left > tx) Image.Left -= (Image.Left - tx) / 3;
        else Image.Left += (tx - Image.Left) / 3;
        if (Image.Top > ty) Image.Top -= (Image.Top - ty) / 3;
        else Image.Top += (ty - Image.Top) / 3;
    }
    const int32_t columns = FBufferColumns > 0 ? FBufferColumns : std::max(1, FDicomInfo.Columns);
    // The zoom percentage is derived from the shown width per column. For example, 1024 pixels
    // wide over 512 columns gives 200, with a floor of 1.
    FDCMzoomPct = std::max(1, RoundClamp32(static_cast<double>(Image.Width) / columns * 100));
    FDCMbestFitZoom = false;
    UpdateSpacingRuler();
    BgrPanel.Invalidate();
    RequestRepaint();
}

void TdView::RubberBandMove(TShiftState shift, int32_t x, int32_t y) {
    TCanvas& cv = FRubberBand;
    FRubberBand.Clear();
    cv.Pen.Color = clYellow;
    cv.Pen.Style = TPenStyle::Solid;
    const int32_t zoom = std::max(1, FDCMzoomPct);
    // MoveAt sets FDCMsmoothOn before calling, so from there the point is used as given. Otherwise
    // it is divided by the zoom.
    const TPoint pt = FDCMsmoothOn ? TPoint{x, y} : TPoint{x * 100 / zoom, y * 100 / zoom};
    // Left/Top is always the current corner and Right/Bottom the press corner. A plain drag moves
    // only the current corner and measures the line to it.
    if (!FMoveHandle) {
        FDragRect.Left = pt.X;
        FDragRect.Top = pt.Y;
        FMeasuredLength = CalcLineLength(FDragRect, pt.X, pt.Y);
    } else {
        // When a handle is moved, the whole rectangle is passed with the pointer to
        // CenterRectOnPoint instead.
        FDragRect = CenterRectOnPoint(FDragRect, {x, y});
    }
    const int32_t tool = DCMtool;
    const bool region = tool == kRectRoi || tool == kShutter || tool == kCircleRoi;
    // Shift or group edit pulls the current corner in to make a square on the shorter side. For
    // example, press (100,100) and cursor (160,130) give d = 30, so the corner becomes (130,130).
    if (region && ((shift & ssShift) != 0 || FGroupEdit)) {
        // A square: the current corner pulled in to the shorter side.
        const int32_t pxp = FDragRect.Right, pyp = FDragRect.Bottom;
        const int32_t d = std::min(std::abs(FDragRect.Top - pyp), std::abs(FDragRect.Left - pxp));
        FDragRect.Left = FDragRect.Left < pxp ? pxp - d : pxp + d;
        FDragRect.Top = FDragRect.Top < pyp ? pyp - d : pyp + d;
    }
    // A circle is centred on the press point unless the press point holds the (-1,-1) sentinel.
    if (tool == kCircleRoi && !(FPressPoint.X == -1 && FPressPoint.Y == -1))
        FDragRect = CenterRectOnPoint(FDragRect, FPressPoint);
    const TPoint press{FDragRect.Right, FDragRect.Bottom}, cur{FDragRect.Left, FDragRect.Top};

    // The first side of a two-step tool stays in view.
    if (FFirstSideDone && (tool == kAngle || tool == kRatio)) cv.Line(FFirstSide[0].X, FFirstSide[0].Y, FFirstSide[1].X, FFirstSide[1].Y);
    if (FFirstSideDone && tool == kLineAngle) {
        TRect unused;
        DrawPointerArrow(cv, FFirstSide[0], FFirstSide[1], unused);
    }
    switch (tool) {
        case kDistance:
        case kAngle:
        case kStraighten:
        case kRatio: cv.Line(press.X, press.Y, cur.X, cur.Y); break;
        case kPerpend:
            if (!FFirstSideDone) cv.Line(press.X, press.Y, cur.X, cur.Y);
            break;
        // The second side's arrow base goes to FArrowBase2, the first side's to FArrowBase1. Both
        // are used below for the angle between the arrow bases.
        case kLineAngle: DrawPointerArrow(cv, press, cur, FFirstSideDone ? FArrowBase2 : FArrowBase1); break;
        case kAnnotation:
            DrawAnnotationArrow(cv, press, cur);
            cv.Brush.Style = TBrushStyle::Clear;
            break;
        case kRectRoi:
        case kShutter:
            cv.Brush.Style = TBrushStyle::Clear;
            cv.Rectangle(press.X, press.Y, cur.X, cur.Y);
            break;
        case kCircleRoi: {
            cv.Brush.Style = TBrushStyle::Clear;
            cv.Ellipse(FDragRect.Left, FDragRect.Top, FDragRect.Right, FDragRect.Bottom);
            if (FGroupEdit) {
                const TPoint m{FDragRect.Left + (FDragRect.Right - FDragRect.Left) / 2,
                               FDragRect.Top + (FDragRect.Bottom - FDragRect.Top) / 2};
                if (FGroupMember == 1) {
                    cv.Line(FTemplateTip1.X, FTemplateTip1.Y, m.X, m.Y);
                    cv.Line(m.X, m.Y, FTemplateCentre2.X, FTemplateCentre2.Y);
                    cv.Line(FTemplateTip2.X, FTemplateTip2.Y, FTemplateCentre2.X, FTemplateCentre2.Y);
                } else if (FGroupMember == 2) {
                    cv.Line(FTemplateTip2.X, FTemplateTip2.Y, m.X, m.Y);
                    cv.Line(m.X, m.Y, FTemplateCentre1.X, FTemplateCentre1.Y);
                    cv.Line(FTemplateTip1.X, FTemplateTip1.Y, FTemplateCentre1.X, FTemplateCentre1.Y);
                }
            }
            break;
        }
        default: break;
    }
    // The area the band covers, handed to the widget as the region to paint again.
    if (region) {
        const TRect r = Ordered(press, cur);
        FRepaintRect = {r.Left - 5, r.Top - 5, r.Right + 5, r.Bottom + 5};
    } else {
        FRepaintRect.Left = std::min(press.X, cur.X) - 5;
        FRepaintRect.Right = std::max(press.X, cur.X) + 1;
        // Lines get 5 pixels on the left and 1 on the right. Vertically they get 15 or 14 pixels,
        // depending on which end is higher.
        if (press.Y > cur.Y) {
            FRepaintRect.Top = cur.Y - 15;
            FRepaintRect.Bottom = press.Y + 15;
        } else {
            FRepaintRect.Top = press.Y - 14;
            FRepaintRect.Bottom = cur.Y + 14;
        }
    }
    // Group edit repaints the whole image, because the template lines reach the other member.
    if (FGroupEdit) FRepaintRect = {0, 0, Image.Width, Image.Height};
    // An overlay colour of 1 gives black text on white; any other value gives white on black.
    if (FDCMoverlayColor == 1) {
        cv.Font.Color = clBlack;
        cv.Brush.Color = clWhite;
    } else {
        cv.Font.Color = clWhite;
        cv.Brush.Color = clBlack;
    }
    const bool twoStep = IsOneOf(tool, {kAngle, kLineAngle, kRatio, kPerpend});
    // Until the first side is done, every move stores the current segment as that side. The
    // release that toggles FFirstSideDone in MeasurementChain thereby fixes the last segment.
    if (twoStep && !FFirstSideDone) FFirstSide = {press, cur};
    // Ratio skips this part: it has no crossing or angle to show.
    if (twoStep && FFirstSideDone && tool != kRatio) {
        double a = 0, ix = 0, iy = 0;
        TPoint crossing;
        bool known = true;
        try {
            // A perpendicular's angle is fixed at 90, and its crossing is the foot found by
            // PerpendicularMove.
            if (tool == kPerpend) {
                TPoint current = cur;
                PerpendicularMove(shift, current);
                known = FPerpFootKnown;
                a = 90;
                crossing = FPerpFoot;
            } else {
                // The outputs come back in the order y, x, angle.
                LineIntersectionAngle(FFirstSide[0], FFirstSide[1], FDragRect, FGroupEdit, iy, ix, a);
                crossing = {RoundClamp32(ix), RoundClamp32(iy)};
                if (tool == kLineAngle) {
                    double b = 0, bx = 0, by = 0;
                    // For line-angle, the shown angle is the one between the two arrow bases, and
                    // it replaces the side angle. The sides' crossing is still marked.
                    LineIntersectionAngle({FArrowBase1.Left, FArrowBase1.Top}, {FArrowBase1.Right, FArrowBase1.Bottom},
                                          FArrowBase2, FGroupEdit, by, bx, b);
                    FArrowBaseCrossing = {RoundClamp32(bx), RoundClamp32(by)};
                    a = b;
                }
            }
        } catch (const std::exception& e) {
            TLogger::GetInstance().Log(TLogger::lvDev, "TdView.ImageMouseMove",
                                       std::string("Error: ") + e.what() + " [angle, perp, first side]");
            // After a failure nothing is drawn or added, and FAngleText keeps its old value.
            known = false;
        }
        if (known) {
            FAngleText = MsmtAngleText(RoundClamp32(a));
            cv.Brush.Style = TBrushStyle::Clear;
            cv.Ellipse(crossing.X - 5, crossing.Y - 5, crossing.X + 5, crossing.Y + 5);
            FVertex = crossing;
            // The angle text's width is added on the right so the label gets repainted too.
            if (tool == kAngle) FRepaintRect.Right += cv.TextWidth(FAngleText);
            if (tool == kLineAngle) {
                const TPoint x2 = FArrowBaseCrossing;
                cv.Line(FArrowBase1.Left, FArrowBase1.Top, x2.X, x2.Y);
                cv.Line(FArrowBase2.Left, FArrowBase2.Top, x2.X, x2.Y);
                cv.Ellipse(x2.X - 5, x2.Y - 5, x2.X + 5, x2.Y + 5);
                FRepaintRect = InflateRectToPoint(FRepaintRect, x2);
            }
            FRepaintRect = InflateRectToPoint(FRepaintRect, crossing);
        }
    }
    // A further 50-pixel margin goes on every side of the repaint region.
    FRepaintRect = {FRepaintRect.Left - 50, FRepaintRect.Top - 50, FRepaintRect.Right + 50, FRepaintRect.Bottom + 50};
    Image.Invalidate();
}

void TdView::PerpendicularMove(TShiftState shift, TPoint& current) {
    TCanvas& cv = FRubberBand;
    const TPoint press{FDragRect.Right, FDragRect.Bottom};
    const TPlanarPoint s = PlanarFromTPoint(FFirstSide[0]), e = PlanarFromTPoint(FFirstSide[1]);
    // The foot is found once per measurement. It is skipped while the pointer is within 1 pixel of
    // the press in either axis, or when no foot can be found. FPerpFootKnown then stays false and
    // RubberBandMove draws no crossing.
    if (!FPerpFootKnown) {
        if (std::abs(current.X - press.X) <= 1 || std::abs(current.Y - press.Y) <= 1) return;
        TPlanarPoint foot;
        if (!PlanarPerpendicularFoot(s, e, PlanarFromTPoint(press), foot)) return;
        FPerpFoot = PlanarRound(foot);
        FPerpFootKnown = true;
    }
    // Within 2 pixels of the foot on both axes, the last cursor is reused instead of the current
    // one.
    if (std::abs(current.X - FPerpFoot.X) < 3 && std::abs(current.Y - FPerpFoot.Y) < 3) current = FPerpLastCursor;
    FRepaintRect = {0, 0, Image.Width, Image.Height};
    TPlanarPolygon r;
    // Shift rotates. The cursor's X is put on the line from the press point to the foot at the
    // cursor's Y. The turn is 180 minus the angle at the foot. The polygon is rotated both ways
    // about the foot, and the copy whose vertex is nearer the line from the cursor to the foot is
    // kept.
    if ((shift & ssShift) != 0) {
        int32_t onLine = current.X;
        if (GetAnyLinePoint(press, FPerpFoot, current.Y, onLine)) current.X = onLine;
        else TLogger::GetInstance().Log(TLogger::lvError, "GetAnyLinePoint",
                                        "P1 (" + IntToStr(press.X) + "," + IntToStr(press.Y) + "), P2 (" + IntToStr(FPerpFoot.X) +
                                            "," + IntToStr(FPerpFoot.Y) + "), y = " + IntToStr(current.Y));
        double at = 0;
        CalculateAngle(at, FPerpFoot.X, current.X, FPerpVertex.X, FPerpFoot.Y, current.Y, FPerpVertex.Y);
        const double turn = 180 - at;
        double horizontal = 0;
        CalculateAngle(horizontal, FPerpFoot.X, FPerpVertex.X, FPerpFoot.X + 100.0, FPerpFoot.Y, FPerpVertex.Y, FPerpFoot.Y);
        TLogger::GetInstance().LogDev("[106] correction angle: " + FormatGeneral(horizontal));
        const TPlanarPolygon base{s, PlanarFromTPoint(FPerpVertex), e};
        const TPlanarPoint foot = PlanarFromTPoint(FPerpFoot), cursor = PlanarFromTPoint(current);
        TPlanarPolygon plus = base, minus = base;
        PlanarRotatePolygon(plus, foot, DegToRad(turn));
        PlanarRotatePolygon(minus, foot, DegToRad(-turn));
        const double dPlus = PlanarPointLineDistance(plus[1], cursor, foot);
        const double dMinus = PlanarPointLineDistance(minus[1], cursor, foot);
        r = dPlus < dMinus ? plus : minus;
    } else {
        // Without Shift, the side slides. The first side and vertex are restored from the last
        // polygon, and the vertex is moved by however far the foot moved under the cursor.
        if (FPerpPolygon.size() == 3) {
            FFirstSide[0] = PlanarRound(FPerpPolygon[0]);
            FPerpVertex = PlanarRound(FPerpPolygon[1]);
            FFirstSide[1] = PlanarRound(FPerpPolygon[2]);
        }
        const TPoint oldFoot = FPerpFoot;
        TPlanarPoint foot;
        if (PlanarPerpendicularFoot(PlanarFromTPoint(FFirstSide[0]), PlanarFromTPoint(FFirstSide[1]),
                                    PlanarFromTPoint(current), foot))
            FPerpFoot = PlanarRound(foot);
        const TPoint v{FPerpVertex.X + (FPerpFoot.X - oldFoot.X), FPerpVertex.Y + (FPerpFoot.Y - oldFoot.Y)};
        r = {PlanarFromTPoint(FFirstSide[0]), PlanarFromTPoint(v), PlanarFromTPoint(FFirstSide[1])};
        FPerpVertex = PlanarRound(r[1]);
    }
    // The polygon is kept for the next move and for the perpendicular record made in
    // MeasurementChain.
    FPerpPolygon = r;
    FPerpLastCursor = current;
    const TPoint v = PlanarRound(r[1]);
    // The measured length runs from the polygon's vertex to the cursor.
    FMeasuredLength = CalcLineLength({v.X, v.Y, current.X, current.Y}, current.X, current.Y);
    cv.Line(v.X, v.Y, current.X, current.Y);
    const TPoint r0 = PlanarRound(r[0]), r2 = PlanarRound(r[2]);
    cv.Line(r0.X, r0.Y, r2.X, r2.Y);
}

void TdView::RoiWindowMove(int32_t x, int32_t y) {
    FRubberBand.Clear();
    const TPicture& pic = Image.Picture;
    // A control of zero size would divide by zero, so the band is left empty.
    if (Image.Height <= 0 || Image.Width <= 0) return;
    // Each coordinate is scaled by a ratio of picture size to control size.
    const TPoint q{RoundClamp32(static_cast<double>(x) * pic.height / Image.Height),
                   RoundClamp32(static_cast<double>(y) * pic.width / Image.Width)};
    // A start with X below 1 counts as unset. The releases reset it to {}, so the first move of
    // the next drag anchors it.
    if (FRoiWindowStart.X < 1) FRoiWindowStart = q;
    FRoiRect = Ordered(FRoiWindowStart, q);
    FRubberBand.Pen = {clWhite, 1, TPenStyle::Dot};
    FRubberBand.Brush.Style = TBrushStyle::Clear;
    FRubberBand.Rectangle(FRoiRect.Left, FRoiRect.Top, FRoiRect.Right, FRoiRect.Bottom);
    Image.Invalidate();
}

}  // namespace vex
