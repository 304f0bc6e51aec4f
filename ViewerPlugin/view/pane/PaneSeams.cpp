// Stand-ins for pane operations that other parts of the view build (loading, rendering, label
// layout, the mouse tools). Each keeps the smallest behaviour the pane's own operations rely on
// and is replaced, not extended, when its part lands.

#include "ViewerPlugin/core/Numbers.h"
#include "ViewerPlugin/view/pane/TdView.h"

namespace vex {

void TdView::SetTool(int32_t tool) { DCMtool = tool; }

void TdView::ImageMouseDown(TPaneControl&, TMouseButton button, TShiftState shift, int32_t x, int32_t y) {
    if (onMouseDown) onMouseDown(*this, button, shift, x, y);
}

void TdView::ImageMouseMove(TPaneControl&, TShiftState shift, int32_t x, int32_t y) {
    if (OnMouseMoveEvent) OnMouseMoveEvent(*this, shift, x, y);
}

void TdView::ImageMouseUp(TPaneControl&, TMouseButton button, TShiftState shift, int32_t x, int32_t y) {
    FDblClickLatch = false;
    if (onMouseUp) onMouseUp(*this, button, shift, x, y);
}

void TdView::RedrawTimerTimer() {
    if (!FDragging && Visible) RequestRepaint();
}

}  // namespace vex
