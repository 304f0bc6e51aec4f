// Simple forms of the form's handlers that the tiling, settings, thumbnails and commands files
// own: enough for start-up to show the first series in pane 1. A file that brings the full
// handler removes its entry here.

#include <QComboBox>
#include <QEvent>
#include <QFrame>
#include <QScrollBar>

#include "ViewerPlugin/control/VeX.h"
#include "ViewerPlugin/transfer/MetaData.h"
#include "ViewerPlugin/transfer/ViewManager.h"
#include "ViewerPlugin/view/widget/PaneWidget.h"

namespace vex {

void TVeX::ApplyOverlayScript(const std::vector<std::string>& lines) { ViewManager->ApplyOverlayScript(lines); }

}  // namespace vex
