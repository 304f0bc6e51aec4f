/*
 * Turns a window's painting off or on, repainting at once when unlocked and visible.
 */
#include "ViewerPlugin/view/widget/Redraw.h"

#include <QWidget>

namespace vex {

void SetRedraw(QWidget* window, bool lock) {
    if (window == nullptr) return;
    window->setUpdatesEnabled(!lock);
    if (!lock && window->isVisible()) window->repaint();
}

}  // namespace vex
