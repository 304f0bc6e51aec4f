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

bool TVeX::InstallKeyboardHook() { return true; }
bool TVeX::ApplySettingsFromCookies() { return true; }
bool TVeX::LoadThumbnails() { return true; }
bool TVeX::ResizeMenuImages() { return true; }
void TVeX::ApplyOverlayScript(const std::vector<std::string>& lines) { ViewManager->ApplyOverlayScript(lines); }
void TVeX::ReadConfiguration() {}
void TVeX::WriteConfiguration() {}

void TVeX::StudyComboBoxChange() {
    if (ChangingCombos) return;
    const int32_t study = StudyComboBox->currentIndex();
    if (study < 0) return;
    ChangingCombos = true;
    std::vector<std::string> series;
    MetaData->GetSeriesDescriptions(study, series);
    SeriesComboBox->clear();
    for (size_t n = 0; n < series.size(); ++n)
        SeriesComboBox->addItem(series[n].empty() ? QString("Series%1").arg(n) : QString::fromStdString(series[n]));
    SeriesComboBox->setCurrentIndex(0);
    ChangingCombos = false;
}

void TVeX::ApplyAutoTiling() {
    TileColumns = 1;
    TileRows = 1;
    VisibleViewCount = 1;
    Panel1Resize();
}

void TVeX::ActivatePane(int32_t number) {
    if (number < 1 || number > 9) number = 1;
    for (int32_t n = 1; n <= 9; ++n) {
        QFrame* frame = PNdView[static_cast<size_t>(n - 1)];
        frame->setStyleSheet(n == number ? QString("QFrame#PNdView%1 { background-color: #0000FF; }").arg(n) : QString());
    }
    LastActivePane = number;
}

void TVeX::Panel1Resize() {
    const int columns = std::max(1, TileColumns);
    const int rows = std::max(1, TileRows);
    const int width = Panel1->width() / columns;
    const int height = Panel1->height() / rows;
    for (int n = 0; n < 9; ++n) {
        QFrame* frame = PNdView[static_cast<size_t>(n)];
        const bool visible = n < columns * rows;
        if (visible) frame->setGeometry((n % columns) * width, (n / columns) * height, width, height);
        frame->setVisible(visible);
    }
}

}  // namespace vex
