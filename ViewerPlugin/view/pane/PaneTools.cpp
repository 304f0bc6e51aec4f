// The pane's pointer plumbing: tool selection with its cursor and edit mode, where the pane's
// controls sit on the screen, confinement of a drawing drag, the redraw timer, the length of a
// drawn line and the annotation dialog.

#include <algorithm>
#include <cmath>
#include <exception>

#include "ViewerPlugin/core/Logger.h"
#include "ViewerPlugin/core/Numbers.h"
#include "ViewerPlugin/dicom/DatasetTree.h"
#include "ViewerPlugin/view/pane/TdView.h"
#include "ViewerPlugin/view/tools/ToolGeometry.h"
#include "ViewerPlugin/view/tools/ToolIds.h"
#include "platform/Notifier.h"

namespace vex {

namespace {

// The cursor a tool shows; `keep` for the tools that leave the current one.
constexpr TCursor kKeepCursor = -1000;

TCursor ToolCursor(int32_t tool) {
    switch (tool) {
        case kBrowse: return crDefault;
        case kWindow: return crWindow;
        case kMagnifier: return crZoom;
        case kPanZoom: return crHandPoint;
        case kFrameScroll: return crUpDown;
        case kErase: return crErase;
        case kRoiWindow:
        case kDistance:
        case kIntensity:
        case kAngle:
        case kRectRoi:
        case kShutter:
        case kAnnotation:
        case kLineAngle:
        case kModify:
        case kCircleRoi:
        case kStraighten:
        case kPolygonRoi:
        case kRatio:
        case kBilateralTemplate:
        case kPerpend: return crMeasure;
        default: return kKeepCursor;  // kHand and ids that name no tool
    }
}

}  // namespace

TPoint& TdView::SystemCursor() {
    static TPoint position;
    return position;
}

void TdView::SetPointer(IPanePointer* pointer) {
    if (FConfinement) FPointer->Confine(std::nullopt);
    FPointer = pointer != nullptr ? pointer : &FOwnPointer;
    if (FConfinement) FPointer->Confine(FConfinement);
}

TPoint TdView::ControlToScreen(const TPaneControl& control, TPoint p) const {
    const TPoint o = FPointer->PaneOrigin();
    int64_t x = int64_t{o.X} + p.X, y = int64_t{o.Y} + p.Y;
    if (&control != this) {
        x += BgrPanel.Left;
        y += BgrPanel.Top;
        if (&control != &BgrPanel) {
            x += control.Left;
            y += control.Top;
        }
    }
    return {RoundClamp32(static_cast<double>(x)), RoundClamp32(static_cast<double>(y))};
}

TPoint TdView::ScreenToControl(const TPaneControl& control, TPoint p) const {
    const TPoint zero = ControlToScreen(control, {0, 0});
    return {RoundClamp32(static_cast<double>(p.X) - zero.X), RoundClamp32(static_cast<double>(p.Y) - zero.Y)};
}

TPoint TdView::ClampToConfinement(TPaneControl& sender, int32_t& x, int32_t& y) {
    TPoint s = ControlToScreen(sender, {x, y});
    if (FConfinement) {
        s.X = std::clamp(s.X, FConfinement->Left, std::max(FConfinement->Left, FConfinement->Right));
        s.Y = std::clamp(s.Y, FConfinement->Top, std::max(FConfinement->Top, FConfinement->Bottom));
        const TPoint local = ScreenToControl(sender, s);
        x = local.X;
        y = local.Y;
    }
    SystemCursor() = s;
    return s;
}

void TdView::ConfineToPicture(const TRect& pictureRect) {
    const TPoint a = ControlToScreen(Image, {pictureRect.Left, pictureRect.Top});
    const TPoint b = ControlToScreen(Image, {pictureRect.Right, pictureRect.Bottom});
    FConfinement = TRect{a.X, a.Y, b.X, b.Y};
    FPointer->Confine(FConfinement);
}

void TdView::ReleaseConfinement() {
    if (!FConfinement) return;
    FConfinement.reset();
    FPointer->Confine(std::nullopt);
}

void TdView::ClearRubberBand() {
    if (FRubberBand.Commands().empty()) return;
    FRubberBand.Clear();
    Image.Invalidate();
}

void TdView::RedrawWithMeasurements() {
    ClearRubberBand();
    RedrawImage();
    DisplayMeasurements();
}

void TdView::RestoreTool() {
    DCMtool = FPressTool;
    SetTool(DCMtool);
}

// ---- tool selection ------------------------------------------------------------------------------

void TdView::SetTool(int32_t tool) {
    try {
        const TPoint origin = FPointer->PaneOrigin();
        const TPoint p{SystemCursor().X - origin.X, SystemCursor().Y - origin.Y};
        if (tool != DCMtool) FSelectedMsmt = -1;
        // The selection box's corner: the tool stays and the cursor is the default one.
        if (p.X > Width - 50 && p.X < Width && p.Y >= 0 && p.Y < 30) {
            SetViewCursor(crDefault);
            return;
        }
        DCMtool = tool;
        if (!FDCMfilename.empty()) {
            const TCursor c = ToolCursor(tool);
            if (c != kKeepCursor) SetViewCursor(c);
        } else {
            SetViewCursor(crDefault);
        }
        const bool edit = (tool == kErase || tool == kModify) && OwnerKind == TPaneOwnerKind::Panel;
        if (edit != FEditMode) {
            FEditMode = edit;
            RedrawImage();
            DisplayMeasurements();
        }
    } catch (const std::exception& e) {
        TLogger::GetInstance().Log(TLogger::lvDev, "SetTool", std::string("Error: ") + e.what());
    }
    for (auto& sub : FMosaicViews)
        if (sub.second) sub.second->SetTool(DCMtool);
}

// ---- redraw timer ------------------------------------------------------------------------------------

void TdView::RedrawTimerTimer() {
    if (FDragging || !Visible) return;
    FRedrawTimer.Enabled = false;
    NotifyStateChange();
    RedrawImage();
    DisplayMeasurements();
    if (FRefreshAfterRedraw) RequestRepaint();
}

// ---- length of a line ---------------------------------------------------------------------------------

double TdView::CalcLineLength(const TRect& line, int32_t x, int32_t y) {
    const int32_t zoom = std::max(1, FDCMzoomPct);
    // The two ends mapped back to the image as they are stored (zoom, turn and mirrors undone):
    // the length runs along the image's own axes, each with its own spacing, at every turn.
    const TImageMapping m = MsmtMapping();
    // On a frame grid both ends belong to the tile the line was begun on.
    const int32_t cell = FDCMsmoothOn ? GridCellAt({line.Right, line.Bottom}) : -1;
    auto toImage = [&](int32_t px, int32_t py) {
        if (FDCMsmoothOn) return PictureToCellPoint({px, py}, cell);
        const TPoint q = vex::ImageToScreen(m, px, py, 1);  // already at 100 %
        const int32_t columns = m.ReadColumns > 0 ? m.ReadColumns : m.Columns, rows = m.ReadRows > 0 ? m.ReadRows : m.Rows;
        return TPoint{std::clamp(q.X, 0, std::max(0, columns)), std::clamp(q.Y, 0, std::max(0, rows))};
    };
    const TPoint a = toImage(line.Left, line.Top), b = toImage(line.Right, line.Bottom);
    const double dx = std::fabs(static_cast<double>(a.X) - b.X);
    const double dy = std::fabs(static_cast<double>(a.Y) - b.Y);
    // The image pixel under the point, as the cursor read-out maps it.
    const TPoint image = vex::ImageToScreen(m, RoundClamp32(x * 100.0 / zoom), RoundClamp32(y * 100.0 / zoom), 1);
    double sx = 0, sy = 0;
    std::string units;
    if (FHdrObj && FHdrObj->GetUltrasoundRegion(image.X, image.Y, sx, sy, units)) {
        // A region's deltas are along the image's own axes.
    } else {
        // A tile of a grid is measured with its own frame's spacing.
        const int32_t frame = cell >= 0 && static_cast<size_t>(cell) < FGridShown.Frames.size()
                                  ? FGridShown.Frames[static_cast<size_t>(cell)]
                                  : FCurrentFrame;
        FrameSpacing(frame, sx, sy);
        sx = sx > 0 ? sx : 1.0;
        sy = sy > 0 ? sy : 1.0;
    }
    return std::sqrt(dx * sx * dx * sx + dy * sy * dy * sy);
}

// ---- dialog ---------------------------------------------------------------------------------------------

bool TdView::InputAnnotationText(const std::string& caption, const std::string& prompt, std::string& value) {
    platform::TTextQuestion q{caption, prompt, value, 60, true, SystemCursor().X, SystemCursor().Y};
    return platform::Notifier().AskText(q, value);
}

}  // namespace vex
