#pragma once
// Suspending and resuming the drawing of a window with its children (tiling, full screen and
// presentation-state updates lock whole panels while several panes reload).

class QWidget;

namespace vex {

// Lock true stops the window and its children from drawing. Lock false lets them draw again and
// repaints the whole tree at once. Locks do not nest: one unlock ends any number of locks.
void SetRedraw(QWidget* window, bool lock);

}  // namespace vex
