/*
 * Builds the image pane and its child controls, and routes their input back through the pane.
 * Child mouse, drag and double-click events go to the pane's handlers, which in turn fire the
 * owner's events with the pane as sender. bgrChildren_ holds the children in z-order, with the
 * last one on top; hit testing and the selection frame rely on that order. Every child's
 * InvalidateHook feeds RequestRepaint. Size changes run AlignChildren, then ViewClick, which lays
 * out the labels and the frame again.
 */
#include "ViewerPlugin/view/pane/TdView.h"

#include <algorithm>
#include <cmath>

#include "ViewerPlugin/core/Logger.h"
#include "ViewerPlugin/core/Numbers.h"
#include "ViewerPlugin/dicom/DatasetTree.h"

namespace vex {

// Any link type other than the four chain colours yields nullptr.
const char* ChainBitmapResource(uint8_t linkType) {
    switch (linkType) {
        case kChainBlue: return "CHAINBMP_BLUE";
        case kChainGreen: return "CHAINBMP_GREEN";
        case kChainRed: return "CHAINBMP_RED";
        case kChainYellow: return "CHAINBMP_YELLOW";
        default: return nullptr;
    }
}

// ---- scroll bar ---------------------------------------------------------------------------------

void TScrollBarControl::SetPosition(int32_t value) {
    // std::clamp needs lo <= hi, so Max below Min collapses the range to Min. Example: Min 0, Max
    // 10, value 15 gives 10. OnChange fires only when the position actually moves.
    const int32_t clamped = std::clamp(value, Min, std::max(Min, Max));
    if (clamped == Position) return;
    Position = clamped;
    if (OnChange) OnChange(*this);
}

void TScrollBarControl::SetRange(int32_t min, int32_t max) {
    Min = min;
    Max = std::max(min, max);
    // The current position is clamped again to the new range, which can fire OnChange.
    SetPosition(Position);
}

// ---- construction -------------------------------------------------------------------------------

TdView::TdView(TPaneOwnerKind ownerKind, TdView* parentPane)
    : TPaneControl("dView"), OwnerKind(ownerKind), ParentPane(parentPane) {
    FChainLinkType = 0;

    // The tables are sized before the library fills them in place, since it writes through raw
    // pointers.
    for (auto& table : FICPTables) table.assign(kColorTableSize, 0);
    for (auto& table : FColorTables) table.assign(kColorTableSize, 0);

    // The display lookup-table library, when the process has one: it fills the three tables.
    const TICPLutEntryPoints& lut = ICPLutLibrary();
    // Without the library, the tables stay all zero and FICPLutProc stays unset.
    if (lut.Lut12bit) {
        FICPLutProc = lut.Lut12bit;
        FICPLutVerProc = lut.Version;
        FICPLutProc(1, FICPTables[0].data(), FICPTables[1].data(), FICPTables[2].data());
    }

    Width = 200;
    Height = 200;
    Color = clBlack;
    DisplayDragImage = true;

    ScrollBar.Vertical = true;
    ScrollBar.Width = 12;
    ScrollBar.Enabled = false;
    ScrollBar.Visible = false;
    ScrollBar.DisplayDragImage = true;

    BgrPanel.Color = clBlack;
    BgrPanel.DisplayDragImage = true;
    // The scroll bar is hidden here, so the background panel takes the full 200 x 200.
    AlignChildren();

    Image.SetBounds(0, 0, 100, 100);
    Image.Stretch = true;
    Image.DisplayDragImage = true;
    // The push order sets the z-order: each later child lies above the ones before it for ChildAt.
    bgrChildren_.push_back(&Image);

    CreateLabels();

    HTMLview.SetBounds(0, 0, 0, 0);
    HTMLview.Visible = false;
    HTMLview.DisplayDragImage = true;
    HTMLview.DefaultBackground = FPrintPreviewMode ? 0xFFFFFF : 15780518;
    bgrChildren_.push_back(&HTMLview);

    // Pinned to the panel's top-right corner: with a panel width of 200, Left is 177.
    SelectBox.SetBounds(BgrPanel.Width - 23, 0, 23, 23);
    SelectBox.Brush.Color = kSelectBoxOff;
    SelectBox.Visible = true;
    SelectBox.Cursor = crDefault;
    SelectBox.DisplayDragImage = true;
    bgrChildren_.push_back(&SelectBox);

    ChainImage.SetBounds(0, 0, 20, 20);
    ChainImage.Stretch = true;
    ChainImage.Visible = false;
    ChainImage.Resource = ChainBitmapResource(kChainBlue);
    ChainImage.DisplayDragImage = true;
    bgrChildren_.push_back(&ChainImage);

    // These values override the ruler's own 65 x 65. With a 200 x 200 pane the ruler is 20 x 66,
    // with Left 170 and Top 67.
    FRuler.Width = Width / 10;
    FRuler.Height = Height / 3;
    FRuler.Left = BgrPanel.Width - FRuler.Width - 10;
    FRuler.Top = Height / 2 - FRuler.Height / 2;
    FRuler.Brush.Color = clYellow;
    FRuler.Visible = false;
    FRuler.DisplayDragImage = true;
    bgrChildren_.push_back(&FRuler);

    InitOverlayFormats();

    FEditMode = false;
    FSelectedMsmt = -1;

    FHdrObj = std::make_shared<TdcmHdrObj>();
    FHdrObj->LoadPixelData = true;
    // The pane starts with a dataset of its own, which it reads into; it is marked as the owner.
    FHdrObj->OwnerView = this;
    FCurrentPR = nullptr;

    // This runs last, because wiring walks FOverlayLabels and needs every child to exist.
    WireChildren();
}

void TdView::CreateLabels() {
    struct TLabelStart {
        TLabel3D* label;
        int32_t left, top, width;
        bool visible;
        TColor fontColor;
    };
    constexpr TColor kLabelColor = 0xFFDFDF;
    const TLabelStart order[] = {
        {&LeftTopLabel1, 8, 8, 5, false, kLabelColor},       {&LeftTopLabel2, 8, 24, 3, false, kLabelColor},
        {&LeftTopLabel3, 8, 40, 3, false, kLabelColor},      {&LeftTopLabel4, 8, 56, 3, false, kLabelColor},
        {&RightTopLabel1, 150, 8, 3, false, kLabelColor},    {&RightTopLabel2, 150, 24, 3, false, kLabelColor},
        {&RightTopLabel3, 150, 40, 3, false, kLabelColor},   {&RightTopLabel4, 150, 56, 3, false, kLabelColor},
        {&LeftBottomLabel1, 8, 160, 5, false, kLabelColor},  {&LeftBottomLabel5, 8, 160, 5, true, kLabelColor},
        {&LeftBottomLabel2, 8, 170, 3, false, kLabelColor},  {&LeftBottomLabel3, 8, 180, 3, false, kLabelColor},
        {&LeftBottomLabel4, 8, 190, 3, false, kLabelColor},  {&RightBottomLabel1, 150, 160, 3, false, kLabelColor},
        {&RightBottomLabel2, 150, 170, 3, false, kLabelColor}, {&RightBottomLabel3, 150, 180, 3, false, kLabelColor},
        {&RightBottomLabel4, 150, 190, 3, false, kLabelColor}, {&MiddleTopLabel, 70, 8, 3, false, kLabelColor},
        {&MiddleTopLabel2, 70, 18, 3, false, clYellow},      {&MiddleBottomLabel1, 70, 190, 3, false, kLabelColor},
        {&MiddleBottomLabel2, 70, 170, 3, false, kLabelColor}, {&RightMiddleLabel, 8, 150, 3, false, kLabelColor},
        {&LeftMiddleLabel2, 180, 160, 3, false, clYellow},   {&LeftMiddleLabel, 180, 150, 3, true, kLabelColor},
    };
    // FOverlayLabels is rebuilt in table order, so the labels stack in that order among the
    // children.
    FOverlayLabels.clear();
    for (const TLabelStart& s : order) {
        TLabel3D& l = *s.label;
        l.SetBounds(s.left, s.top, s.width, 13);
        l.Font.Name = "Tahoma";
        l.FontHeight = -11;
        l.Font.Size = 8;  // 11 pixels at 96 dots per inch
        l.Font.Color = s.fontColor;
        l.ParentFont = false;
        l.Transparent = true;
        l.Visible = s.visible;
        l.DisplayDragImage = true;
        FOverlayLabels.push_back(&l);
        bgrChildren_.push_back(&l);
        // The window label is LeftBottomLabel4, whatever its place in the table.
        if (&l == &LeftBottomLabel4) FWindowLabel = &l;
    }
    LeftTopLabel1.Font.Bold = LeftTopLabel1.Font.Italic = LeftTopLabel1.Font.Underline = false;
    RightTopLabel3.Font.Bold = RightTopLabel3.Font.Italic = RightTopLabel3.Font.Underline = false;
}

void TdView::WireChildren() {
    // One shared hook, so that invalidating any child counts as a repaint request on the pane.
    auto repaint = [this]() { RequestRepaint(); };
    auto mouseDown = [this](TPaneControl& s, TMouseButton b, TShiftState sh, int32_t x, int32_t y) {
        ImageMouseDown(s, b, sh, x, y);
    };
    auto mouseMove = [this](TPaneControl& s, TShiftState sh, int32_t x, int32_t y) { ImageMouseMove(s, sh, x, y); };
    auto mouseUp = [this](TPaneControl& s, TMouseButton b, TShiftState sh, int32_t x, int32_t y) {
        ImageMouseUp(s, b, sh, x, y);
    };
    auto dragDrop = [this](TPaneControl& s, const void* src, int32_t x, int32_t y) { HTMLDragDrop(s, src, x, y); };
    auto dragOver = [this](TPaneControl& s, const void* src, int32_t x, int32_t y, TDragState st, bool& accept) {
        HTMLDragOver(s, src, x, y, st, accept);
    };
    auto dblClick = [this](TPaneControl&) { DoDblClick(); };

    InvalidateHook = repaint;
    // The pane's own input calls the inherited handlers, which fire the owner's events.
    TPaneControl::OnMouseDown = [this](TPaneControl&, TMouseButton b, TShiftState sh, int32_t x, int32_t y) {
        // The owner always sees the pane as sender, whichever child was hit.
        if (onMouseDown) onMouseDown(*this, b, sh, x, y);
    };
    TPaneControl::OnMouseMove = [this](TPaneControl&, TShiftState sh, int32_t x, int32_t y) {
        if (OnMouseMoveEvent) OnMouseMoveEvent(*this, sh, x, y);
    };
    TPaneControl::OnMouseUp = [this](TPaneControl&, TMouseButton b, TShiftState sh, int32_t x, int32_t y) {
        if (onMouseUp) onMouseUp(*this, b, sh, x, y);
    };
    TPaneControl::OnDblClick = [this](TPaneControl&) {
        if (onDblClick) onDblClick(*this);
    };
    TPaneControl::OnClick = [this](TPaneControl&) {
        if (OnClickEvent) OnClickEvent(*this);
    };
    TPaneControl::OnDragDrop = [this](TPaneControl&, const void* src, int32_t x, int32_t y) {
        if (OnDragDropEvent) OnDragDropEvent(*this, src, x, y);
    };
    TPaneControl::OnDragOver = [this](TPaneControl&, const void* src, int32_t x, int32_t y, TDragState st,
                                      bool& accept) {
        if (OnDragOverEvent) OnDragOverEvent(*this, src, x, y, st, accept);
    };
    // Any resize of the pane lays out its labels, frame and mosaic again.
    OnResize = [](TdView& pane) { pane.ViewClick(); };
    // The default double-click handler calls DoDblClick again; the latch, set before the call,
    // makes that re-entry return at once.
    onDblClick = [](TdView& pane) { pane.DoDblClick(); };

    // The background panel and the image share the same mouse, drag and double-click handlers.
    for (TPaneControl* c : {static_cast<TPaneControl*>(&BgrPanel), static_cast<TPaneControl*>(&Image)}) {
        c->InvalidateHook = repaint;
        c->OnMouseDown = mouseDown;
        c->OnMouseMove = mouseMove;
        c->OnMouseUp = mouseUp;
        c->OnDragDrop = dragDrop;
        c->OnDragOver = dragOver;
        c->OnDblClick = dblClick;
    }
    // Off the picture a double click leaves no latch behind.
    BgrPanel.OnDblClick = [this](TPaneControl&) { PanelDblClick(); };
    // Labels take every shared handler except drop, so only LeftTopLabel1 below accepts a drop.
    for (TLabel3D* l : FOverlayLabels) {
        l->InvalidateHook = repaint;
        l->OnMouseDown = mouseDown;
        l->OnMouseMove = mouseMove;
        l->OnMouseUp = mouseUp;
        l->OnDragOver = dragOver;
        l->OnDblClick = dblClick;
    }
    LeftTopLabel1.OnDragDrop = dragDrop;

    HTMLview.InvalidateHook = repaint;
    HTMLview.OnDragDrop = dragDrop;
    HTMLview.OnDragOver = dragOver;
    HTMLview.OnMouseDown = mouseDown;
    // The HTML view's double click also goes through PanelDblClick and clears the latch.
    HTMLview.OnMouseDouble = [this](TPaneControl&) { PanelDblClick(); };

    ScrollBar.InvalidateHook = repaint;
    ScrollBar.OnChange = [this](TPaneControl&) { ScrollBarChange(); };
    SelectBox.InvalidateHook = repaint;
    SelectBox.OnMouseDown = [this](TPaneControl&, TMouseButton, TShiftState, int32_t, int32_t) {
        SelectBoxMouseDown();
    };
    ChainImage.InvalidateHook = repaint;
    ChainImage.OnMouseDown = [this](TPaneControl&, TMouseButton, TShiftState, int32_t, int32_t) {
        ChainImageMouseDown();
    };
    FRuler.InvalidateHook = repaint;
    FRedrawTimer.OnTimer = [this]() { RedrawTimerTimer(); };
    FZoomTimer.OnTimer = [this]() { ZoomTimerTimer(); };
}

TdView::~TdView() {
    // Sub-panes first: they may still reach this pane through their parent pointer.
    FMosaicViews.clear();
    // A destructor must not throw, so failures while freeing pixel memory and caches are
    // swallowed.
    try {
        ReleaseDICOMmemory();
        ResetRescaleCache();
    } catch (...) {
    }
    FOverlayMask.clear();
    // A dataset the cache list or another pane also holds lives on with them.
    try {
        // Only this pane's reference is dropped; an exception here is logged rather than raised.
        FHdrObj.reset();
    } catch (const std::exception& e) {
        TLogger::GetInstance().LogException("Viewer Class Destroy", e);
    } catch (...) {
        TLogger::GetInstance().LogCurrentException("Viewer Class Destroy");
    }
}

// ---- children -----------------------------------------------------------------------------------

std::vector<TPaneControl*> TdView::BgrPanelChildren() const { return bgrChildren_; }

// The walk goes from the top of the z-order down, skipping hidden or zero-sized children. A point
// on no child resolves to BgrPanel.
TPaneControl* TdView::ChildAt(int32_t x, int32_t y) const {
    for (auto it = bgrChildren_.rbegin(); it != bgrChildren_.rend(); ++it) {
        const TPaneControl* c = *it;
        if (c->Visible && c->Width > 0 && c->Height > 0 && c->BoundsRect().Contains({x, y}))
            return const_cast<TPaneControl*>(c);
    }
    return const_cast<TPaneControl*>(&BgrPanel);
}

void TdView::BringToFront(TPaneControl& child) {
    auto it = std::find(bgrChildren_.begin(), bgrChildren_.end(), &child);
    // A control that is not a child is left alone.
    if (it == bgrChildren_.end()) return;
    bgrChildren_.erase(it);
    bgrChildren_.push_back(&child);
}

void TdView::AddBgrPanelChild(TPaneControl& child) {
    // Removing first keeps each child in the list only once. A re-added child moves to the top.
    RemoveBgrPanelChild(child);
    bgrChildren_.push_back(&child);
    child.InvalidateHook = [this]() { RequestRepaint(); };
}

void TdView::RemoveBgrPanelChild(TPaneControl& child) {
    // Erase-remove drops every occurrence of the child.
    bgrChildren_.erase(std::remove(bgrChildren_.begin(), bgrChildren_.end(), &child), bgrChildren_.end());
}

// ---- geometry, repaint, redraw lock -------------------------------------------------------------

void TdView::RequestRepaint() {
    // The counter grows even when no listener is set.
    ++RepaintRequests;
    if (OnRepaintRequest) OnRepaintRequest();
}

void TdView::NotifyStateChange() {
    if (OnStateChange) OnStateChange();
}

void TdView::AlignChildren() {
    // A hidden bar takes no panel width. The bar keeps its own width but sits at x = Width, past
    // the right edge. With Width 200 and a visible 12-pixel bar, the bar sits at 188 and the panel
    // is 188 wide.
    const int32_t bar = ScrollBar.Visible ? ScrollBar.Width : 0;
    ScrollBar.SetBounds(Width - bar, 0, bar > 0 ? bar : ScrollBar.Width, Height);
    const int32_t oldW = BgrPanel.Width;
    const int32_t oldH = BgrPanel.Height;
    // max(0) keeps the panel size from going negative when the pane is narrower than the bar.
    BgrPanel.SetBounds(0, 0, std::max(0, Width - bar), std::max(0, Height));
    const bool resized = oldW != BgrPanel.Width || oldH != BgrPanel.Height;
    // During construction the labels are not there yet; the panel's resize handler waits.
    if (resized && !FOverlayLabels.empty()) ViewClick();
}

void TdView::SetPaneBounds(int32_t left, int32_t top, int32_t width, int32_t height) {
    // The comparison is made before SetBounds overwrites Width and Height.
    const bool resized = width != Width || height != Height;
    SetBounds(left, top, width, height);
    AlignChildren();
    // OnResize runs only on a real size change; the repaint is requested in every case.
    if (resized && OnResize) OnResize(*this);
    RequestRepaint();
}

void TdView::SetRedraw(bool lock) {
    redrawLocked_ = lock;
    if (OnRedrawLockChange) OnRedrawLockChange(lock);
}

// ---- small operations ---------------------------------------------------------------------------

void TdView::HTMLDragDrop(TPaneControl&, const void* source, int32_t x, int32_t y) {
    // The drop is passed on to the pane's own handler with the pane as sender; that handler fires
    // OnDragDropEvent.
    if (TPaneControl::OnDragDrop) TPaneControl::OnDragDrop(*this, source, x, y);
}

void TdView::HTMLDragOver(TPaneControl&, const void* source, int32_t x, int32_t y, TDragState state,
                          bool& accept) {
    if (TPaneControl::OnDragOver) TPaneControl::OnDragOver(*this, source, x, y, state, accept);
}

void TdView::DoDblClick() {
    // While the latch is set, further double clicks are ignored.
    if (!onDblClick || FDblClickLatch) return;
    if (FPolyAnno != nullptr && FPolyAnno->IsOpen()) return;  // a polygon is being drawn
    if (DCMtool == 15) return;
    // The latch is set before the call, so a handler that comes back into DoDblClick stops here.
    FDblClickLatch = true;
    onDblClick(*this);
}

void TdView::PanelDblClick() {
    DoDblClick();
    // Only panel and HTML-view double clicks clear the latch; on the image and labels, DoDblClick
    // runs alone.
    FDblClickLatch = false;
}

void TdView::SelectBoxMouseDown() {
    // With no file shown, the box does not toggle.
    if (FDCMfilename.empty()) return;
    // The brush colour is the selection state: each click flips it and fires the matching event.
    if (SelectBox.Brush.Color == kSelectBoxOn) {
        SelectBox.Brush.Color = kSelectBoxOff;
        SelectBox.Invalidate();
        if (OnDeselectImage) OnDeselectImage(*this);
    } else {
        SelectBox.Brush.Color = kSelectBoxOn;
        SelectBox.Invalidate();
        if (OnSelectImage) OnSelectImage(*this);
    }
}

void TdView::ChainImageMouseDown() { SetChainVisible(false); }

void TdView::ScrollBarChange() {
    // FScrollBarEventsOn lets position changes pass without telling the owner.
    if (OnScrollbarChange && FScrollBarEventsOn) OnScrollbarChange(*this);
}

void TdView::MouseEnterPane() {
    if (OnMouseEnter) OnMouseEnter(*this);
}

void TdView::MouseLeavePane() {
    // The screen cursor is reset before the owner hears of the leave.
    FPointer->SetScreenCursor(crDefault);
    if (OnMouseLeave) OnMouseLeave(*this);
}

void TdView::SetSelectBoxVisible(bool value) {
    FSelectBoxVisible = value;
    SelectBox.Visible = value;
    RequestRepaint();
}

void TdView::DoPRUpdate(int32_t updateType) {
    if (OnPRUpdate) OnPRUpdate(*this, updateType);
}

// The angle is rounded before the modulo. Example: 179.6 rounds to 180 and counts; -90 gives -90 %
// 90 = 0 and counts too.
bool TdView::IsRightAngleRotation() const { return Round(FRotationAngle) % 90 == 0; }

void TdView::ResetOrientation() {
    FRotationAngle = 0.0;
    FFlipRight = false;
    FFlipDown = false;
}

void TdView::SetViewCursor(TCursor cursor) {
    Image.Cursor = cursor;
    BgrPanel.Cursor = cursor;
    Cursor = cursor;
    NotifyStateChange();
}

void TdView::StartCalibration() {
    FCalibrationPending = true;
    // The tool and spacing state are saved so that CancelCalibration can put them back.
    FSavedSpacingKnown = FDicomInfo.SpacingKnown;
    FSavedTool = DCMtool;
    FSavedSpacing = {FDicomInfo.SpacingX, FDicomInfo.SpacingY};
    SetTool(5);
}

void TdView::CancelCalibration() {
    // Only a pending calibration gets its saved known flag back; the tool is set either way.
    if (FCalibrationPending) {
        FCalibrationPending = false;
        FDicomInfo.SpacingKnown = FSavedSpacingKnown;
    }
    SetTool(5);
}

// ---- resize, selection frame --------------------------------------------------------------------

void TdView::ViewClick() {
    LayoutOverlayLabels();
    // The frame is shown again at the new panel size if it was visible, and hidden otherwise.
    SetSelectionFrame(IsSelectionFrameVisible());
    if (!FMosaicViews.empty()) LayoutMosaicViews();
}

void TdView::SetSelectionFrame(bool value) {
    if (value)
        ShowSelectionFrame();
    else
        HideSelectionFrame();
    FSelected = value;
}

void TdView::CreateSelectionEdge(std::unique_ptr<TShapeControl>& edge, const char* name) {
    // Each edge is created once, then reused; AddBgrPanelChild hooks its repaint.
    if (edge) return;
    edge = std::make_unique<TShapeControl>(name);
    edge->Pen.Style = TPenStyle::Clear;
    edge->Brush.Color = 0xFF0000;
    edge->DisplayDragImage = true;
    AddBgrPanelChild(*edge);
}

void TdView::ShowSelectionFrame() {
    static constexpr const char* kNames[4] = {"FrameLeft", "FrameTop", "FrameRight", "FrameBottom"};
    const int32_t w = BgrPanel.Width;
    const int32_t h = BgrPanel.Height;
    // Each rect holds left, top, width and height in its Left, Top, Right and Bottom fields.
    const TRect bounds[4] = {
        {0, 0, 4, h},                  // left: (left, top, width, height) stored below
        {0, 0, w, 4},                  // top
        {w - 4 + 1, 0, 4, h + 1},      // right reaches one pixel beyond the panel
        {0, h - 4 + 1, w + 1, 4},      // bottom too
    };
    for (int i = 0; i < 4; ++i) {
        CreateSelectionEdge(FFrameShapes[static_cast<size_t>(i)], kNames[i]);
        TShapeControl& e = *FFrameShapes[static_cast<size_t>(i)];
        // Example: with a panel of 188 x 200, the right edge starts at 185 and is 4 wide, ending
        // one pixel past the panel.
        e.SetBounds(bounds[i].Left, bounds[i].Top, bounds[i].Right, bounds[i].Bottom);
        // Raising every edge each time keeps the frame above children added since the last show.
        BringToFront(e);
        e.Visible = true;
    }
    RequestRepaint();
}

void TdView::HideSelectionFrame() {
    // A repaint is requested only if some edge was actually visible.
    bool changed = false;
    for (auto& e : FFrameShapes) {
        if (e && e->Visible) {
            e->Visible = false;
            changed = true;
        }
    }
    if (changed) RequestRepaint();
}

// The left edge stands for all four, since show and hide always change them together.
bool TdView::IsSelectionFrameVisible() const { return FFrameShapes[feLeft] && FFrameShapes[feLeft]->Visible; }

}  // namespace vex
