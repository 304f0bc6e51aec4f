// The pane grid, the active pane, the study and series selectors, the series scroll bar and the
// image counter, mouse and wheel input on the panes, the tool panel that opens near the bottom
// edge, and the operations that reach every pane at once.

#include <QApplication>
#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QCursor>
#include <QFrame>
#include <QLabel>
#include <QScrollBar>
#include <QTabBar>
#include <QTimer>

#include <algorithm>

#include "ViewerPlugin/control/PaneLayout.h"
#include "ViewerPlugin/control/Settings.h"
#include "ViewerPlugin/control/ThumbBar.h"
#include "ViewerPlugin/control/VeX.h"
#include "ViewerPlugin/core/Log.h"
#include "ViewerPlugin/core/Numbers.h"
#include "ViewerPlugin/transfer/MetaData.h"
#include "ViewerPlugin/transfer/CommonHelper.h"
#include "ViewerPlugin/transfer/Database.h"
#include "ViewerPlugin/transfer/SyncController.h"
#include "ViewerPlugin/transfer/ViewManager.h"
#include "ViewerPlugin/view/pane/TdView.h"
#include "ViewerPlugin/view/widget/PaneWidget.h"

namespace vex {

namespace {

void Log(uint8_t level, std::string_view tag, std::string_view text) { TLog::GetInstance().Log(level, tag, text); }

// Frame colours: the active pane's frame is blue, the others the panel colour.
void SetFrameActive(QFrame* frame, int n, bool active) {
    // The selector names only the frame whose object name is PNdView followed by n, so its
    // children keep their own colours; an empty sheet gives the panel colour back.
    frame->setStyleSheet(active ? QString("QFrame#PNdView%1 { background-color: #0000FF; }").arg(n) : QString());
}

// The pane number in a pane's component name ("dView3" gives 3).
int32_t PaneNumber(const TdView& pane) { return TCommonHelper::ExtractNumber(pane.Name); }

}  // namespace

// ------------------------------------------------------------------------------------------ tiling

void TVeX::TileScreen(int32_t columns, int32_t rows) {
    // Lays out columns by rows panes over Panel1, shows only those panes, and stores the grid so
    // that Panel1Resize can apply it again.
    static constexpr std::string_view kTag = "TileScreen";
    Log(TLog::Debug, kTag, "ENTER");
    Log(TLog::Debug, kTag, "Tiling: " + IntToStr(columns) + " | " + IntToStr(rows));
    // At most nine panes exist: 3 by 3 is accepted, while 4 by 3 (12) returns with layout and
    // stored grid unchanged.
    if (columns < 1 || rows < 1 || columns * rows > 9) {
        Log(TLog::Debug, kTag, "LEAVE");
        return;
    }
    // Painting stays off during the relayout so the panel never shows a half-moved grid; it is
    // turned on again after the scroll bar update.
    Panel1->setUpdatesEnabled(false);
    // The position is saved before the pane count and unit size change, so it is read under the
    // old layout.
    SaveActiveImagePosition();
    // For example, a 2 by 2 grid hides panes 5 to 9.
    for (int32_t n = columns * rows + 1; n <= 9; ++n) dViewWidget[static_cast<size_t>(n - 1)]->hide();
    VisibleViewCount = columns * rows;
    // Until the unit shows its images, the other panes stay blank.
    const int32_t active = GetActiveViewNo();
    for (int32_t n = 1; n <= VisibleViewCount; ++n)
        if (n != active) ShowBlankPicture(n);
    // TileRects gives one rectangle per pane, in pane order.
    const auto rects = TileRects(Panel1->width(), Panel1->height(), columns, rows);
    for (int32_t n = 1; n <= VisibleViewCount; ++n) {
        const TPaneRect& r = rects[static_cast<size_t>(n - 1)];
        QFrame* frame = PNdView[static_cast<size_t>(n - 1)];
        frame->setGeometry(r.Left, r.Top, r.Width, r.Height);
        SetFrameActive(frame, n, false);
        frame->show();
        frame->raise();
        dViewWidget[static_cast<size_t>(n - 1)]->show();
        GetView(n)->ReloadCurrentFrame();
    }
    // Pane 1 on top, as the panels lie in pane order.
    for (int32_t n = VisibleViewCount; n >= 1; --n) PNdView[static_cast<size_t>(n - 1)]->raise();
    if (Started) {
        // The pane to activate is capped at the new count: pane 6 in a 2 by 2 grid becomes pane 4.
        ActivateViewByNo(std::min(VisibleViewCount, PaneToActivate));
        ViewManager->SetVisibleViewCount(VisibleViewCount);
        // The visible panes show consecutive images of one series, led by pane 1.
        if (!TileCheckBox->isChecked()) ViewManager->CreateUnit(1, VisibleViewCount);
    } else {
        // Before start only the frame is highlighted, because ActivateViewByNo is not run yet.
        SetFrameActive(PNdView[static_cast<size_t>(active - 1)], active, true);
    }
    UpdateScrollBar();
    Panel1->setUpdatesEnabled(true);
    Panel1->update();
    if (Started) {
        if (TileCheckBox->isChecked()) ViewManager->RepaintAllViews();
        else UpdateActiveView();
    }
    // Stored after the layout, so a rejected grid never replaces the last valid one.
    TileColumns = columns;
    TileRows = rows;
    SyncPaneWidgets();
    Log(TLog::Debug, kTag, "LEAVE");
}

// PictureAssigned is set on an empty picture, so a blank pane counts as assigned; the mouse-up
// handler then does not copy measurements while such a pane is active.
void TVeX::ShowBlankPicture(int32_t pane) {
    TdView* view = GetView(pane);
    view->PictureAssigned = true;
    view->Image.Picture.Clear();
    view->RequestRepaint();
}

// Recomputes the rectangles from the panel's new size, using the stored grid.
void TVeX::Panel1Resize() {
    TileScreen(TileColumns, TileRows);
    // The tool buttons stay centred in the tool panel.
    Buttonpanel->move(MenuePanel->width() / 2 - Buttonpanel->width() / 2, Buttonpanel->y());
}

void TVeX::FullScreen(int32_t pane) {
    static constexpr std::string_view kTag = "FullScreen";
    Log(TLog::Debug, kTag, "ENTER");
    Log(TLog::Debug, kTag, "Going fullscreen: " + IntToStr(pane));
    // The pane that fills the panel is the active one.
    FullScreenPane = GetActiveViewNo();
    // With the tile box checked, the other panes are only hidden and the stored grid is left as it
    // was, so the next Panel1Resize brings the grid back; without it, a 1 by 1 tiling replaces the
    // grid.
    if (!TileCheckBox->isChecked()) {
        TileScreen(1, 1);
        Log(TLog::Debug, kTag, "LEAVE");
        return;
    }
    Panel1->setUpdatesEnabled(false);
    for (int32_t n = 1; n <= 9; ++n) {
        dViewWidget[static_cast<size_t>(n - 1)]->hide();
        PNdView[static_cast<size_t>(n - 1)]->hide();
    }
    VisibleViewCount = 1;
    QFrame* frame = PNdView[static_cast<size_t>(FullScreenPane - 1)];
    frame->setGeometry(0, 0, Panel1->width(), Panel1->height());
    SetFrameActive(frame, FullScreenPane, false);
    frame->show();
    dViewWidget[static_cast<size_t>(FullScreenPane - 1)]->show();
    ActivateViewByNo(FullScreenPane);
    GetView(FullScreenPane)->RequestRepaint();
    UpdateScrollBar();
    UpdateActiveView();
    Panel1->setUpdatesEnabled(true);
    Log(TLog::Debug, kTag, "LEAVE");
}

void TVeX::TileForImageCount(int32_t count) {
    const TTiling t = TilingForImageCount(count);
    // Retiles only when the image count asks for a different number of panes.
    if (VisibleViewCount != t.Count()) TileScreen(t.Columns, t.Rows);
}

void TVeX::ApplyAutoTiling() {
    // In tile mode, auto tiling only opens a grid for two images when a single pane is shown; an
    // existing grid stays.
    if (AutoTiling1->isChecked() && TileCheckBox->isChecked()) {
        if (TileColumns == 1 && TileRows == 1) TileForImageCount(2);
        return;
    }
    // Outside tile mode the grid is sized to the active series' image count, but not while the
    // selectors are being synced.
    if (!AutoTiling1->isChecked() || ChangingCombos) return;
    if (!TileCheckBox->isChecked()) TileForImageCount(static_cast<int32_t>(ActiveImageList.size()));
}

// ------------------------------------------------------------------------------------ activation

void TVeX::ActivatePane(int32_t number) { ActivateViewByNo(number); }

void TVeX::ActivateViewByNo(int32_t pane) {
    static constexpr std::string_view kTag = "ActivateViewByNo";
    Log(TLog::Debug, kTag, "ENTER");
    // Any number outside 1 to 9 activates pane 1, and all nine frames are repainted so that
    // exactly one is blue.
    if (pane < 1 || pane > 9) pane = 1;
    for (int32_t n = 1; n <= 9; ++n) SetFrameActive(PNdView[static_cast<size_t>(n - 1)], n, n == pane);
    if (HasAccess()) {
        // Activating the pane that was already active does not reload the selectors;
        // ChangeComboBoxes also does nothing when both indices already match.
        if (pane != LastActivePane) {
            ViewManager->SetActiveView(pane);
            ChangeComboBoxes(PaneStudyIndex(pane), PaneSeriesIndex(pane));
        }
        UpdateImageCounter();
        if (TileCheckBox->isChecked()) UpdateScrollBar();
        // Read back from GetActiveViewNo, so LastActivePane holds what the view manager reports.
        LastActivePane = GetActiveViewNo();
    }
    Log(TLog::Debug, kTag, "LEAVE");
}

void TVeX::ActivateView(const TdView& pane) {
    Log(TLog::Debug, "ActivateView", "ENTER");
    ActivateViewByNo(PaneNumber(pane));
    Log(TLog::Debug, "ActivateView", "LEAVE");
}

// ------------------------------------------------------------------------------------- selectors

void TVeX::StudyComboBoxChange() {
    // A series with no description is listed as Series followed by its zero-based index.
    const int32_t study = StudyComboBox->currentIndex();
    if (study < 0) return;  // an empty study tree: nothing to show
    std::vector<std::string> series;
    MetaData->GetSeriesDescriptions(study, series);
    {
        // Clearing and refilling would otherwise fire the series handler on a half-built list.
        const QSignalBlocker block(SeriesComboBox);
        SeriesComboBox->clear();
        for (size_t n = 0; n < series.size(); ++n)
            SeriesComboBox->addItem(series[n].empty() ? QString("Series%1").arg(n) : QString::fromStdString(series[n]));
    }
    // Moving the tab also reloads the thumbnails for the new study.
    if (study != StudyTabControl->currentIndex()) {
        const QSignalBlocker block(StudyTabControl);
        StudyTabControl->setCurrentIndex(study);
        StudyTabControlChange();
        return;  // the tab's handler selected the study and ran this handler again
    }
    // While ChangingCombos is set, ChangeComboBoxes picks the series itself; otherwise the series
    // last used in this study comes back, or series 0.
    if (!ChangingCombos) {
        const QSignalBlocker block(SeriesComboBox);
        SeriesComboBox->setCurrentIndex(GetStoredSeriesOfStudy(study));
        SeriesComboBoxChange();
    }
}

void TVeX::SeriesComboBoxChange() {
    static constexpr std::string_view kTag = "SeriesComboBoxChange";
    Log(TLog::Debug, kTag, "ENTER");
    const int32_t study = StudyComboBox->currentIndex();
    const int32_t series = SeriesComboBox->currentIndex();
    if (study < 0 || series < 0) {
        Log(TLog::Debug, kTag, "LEAVE");
        return;
    }
    // A control that never started has nothing to preload, and its status line keeps why.
    if (!ChangingCombos && Started) FindNextIncompleteSeries();
    // The selected series is remembered for the study before the pane switches to it.
    StoreSeriesOfStudy();
    ActiveImageList.clear();
    ActiveFrameList.clear();
    // A lookup failure leaves both lists empty; the pane is still assigned the study and series.
    if (!MetaData->GetImageUIDAndFRMLists(study, series, &ActiveImageList, &ActiveFrameList))
        Log(TLog::Warning, kTag, "Series not found");
    AssignSeriesToPane(GetActiveViewNo(), study, series);
    // During a selector sync, ActivateViewByNo updates the counter and scroll bar itself.
    if (!ChangingCombos) {
        ApplyAutoTiling();
        UpdateScrollBar();
        ExtTrackBar1Change();
    }
    // The flag lasts for a single series change: any call that reaches here clears it.
    ChangingCombos = false;
    if (TThumbBar* bar = Thumbs()) bar->SelectThumb(IntToStr(series));
    Log(TLog::Debug, kTag, "LEAVE");
}

// Sets both selectors silently and runs their handlers in study-then-series order, with
// ChangingCombos set so that neither handler retiles, restores a stored series or preloads.
void TVeX::ChangeComboBoxes(int32_t studyIndex, int32_t seriesIndex) {
    static constexpr std::string_view kTag = "ChangeComboBoxes";
    Log(TLog::Debug, kTag, "ENTER");
    if (studyIndex >= 0 && seriesIndex >= 0 &&
        !(StudyComboBox->currentIndex() == studyIndex && SeriesComboBox->currentIndex() == seriesIndex)) {
        ChangingCombos = true;
        {
            const QSignalBlocker block(StudyComboBox);
            StudyComboBox->setCurrentIndex(studyIndex);
        }
        StudyComboBoxChange();
        {
            const QSignalBlocker block(SeriesComboBox);
            SeriesComboBox->setCurrentIndex(seriesIndex);
        }
        // Set again right before the series handler, whatever the study handler's path left in it;
        // the series handler clears it at its end.
        ChangingCombos = true;
        SeriesComboBoxChange();
        ChangingCombos = false;
    }
    Log(TLog::Debug, kTag, "LEAVE");
}

void TVeX::StoreSeriesOfStudy() {
    const int32_t study = StudyComboBox->currentIndex();
    if (study < 0) return;
    // The list grows with zeros: storing study 3 in a list of size 1 makes it size 4, and studies
    // 1 and 2 read 0.
    if (StoredSeriesOfStudy.size() <= static_cast<size_t>(study)) StoredSeriesOfStudy.resize(static_cast<size_t>(study) + 1, 0);
    StoredSeriesOfStudy[static_cast<size_t>(study)] = SeriesComboBox->currentIndex();
}

int32_t TVeX::GetStoredSeriesOfStudy(int32_t studyIndex) const {
    if (studyIndex < 0 || static_cast<size_t>(studyIndex) >= StoredSeriesOfStudy.size()) return 0;
    // A stored -1, from a selector with no entry, reads as series 0.
    return std::max(0, StoredSeriesOfStudy[static_cast<size_t>(studyIndex)]);
}

void TVeX::StudyTabControlChange() {
    // Thumbnails are reloaded before the study selector follows the tab.
    LoadThumbnailImages();
    const int32_t tab = StudyTabControl->currentIndex();
    if (tab < 0) return;
    {
        const QSignalBlocker block(StudyComboBox);
        StudyComboBox->setCurrentIndex(tab);
    }
    StudyComboBoxChange();
}

// The selected key is the series index that the strip timer wrote as text.
void TVeX::ThumbBar1DblClick() {
    TThumbBar* bar = Thumbs();
    if (!bar || bar->SelectedKey().empty()) return;
    int64_t index = 0;
    if (!TryStrToInt(bar->SelectedKey(), index) || index < 0 || index >= SeriesComboBox->count()) return;
    {
        const QSignalBlocker block(SeriesComboBox);
        SeriesComboBox->setCurrentIndex(static_cast<int>(index));
    }
    SeriesComboBoxChange();
}

// --------------------------------------------------------------------------- scroll bar, counter

void TVeX::UpdateScrollBar() {
    static constexpr std::string_view kTag = "UpdateScrollBar";
    if (!HasAccess()) return;
    Log(TLog::Debug, kTag, "ENTER");
    try {
        // While the maximum changes, the blocker keeps a clamped value from reaching the handler;
        // with ScrollUpdatesView off, any change that does get through only updates the counter.
        // The flag goes back on before setValue, so the final value repaints the pane.
        ScrollUpdatesView = false;
        const int32_t study = StudyComboBox->currentIndex();
        const int32_t series = SeriesComboBox->currentIndex();
        ActiveImageList.clear();
        ActiveFrameList.clear();
        MetaData->GetImageUIDAndFRMLists(study, series, &ActiveImageList, &ActiveFrameList);
        // The pane is reassigned only when it shows a different study or series from the
        // selectors.
        if (PaneStudyIndex(GetActiveViewNo()) != study || PaneSeriesIndex(GetActiveViewNo()) != series)
            AssignSeriesToPane(GetActiveViewNo(), study, series);
        bool found = false;
        int32_t remembered = MetaData->GetScrollPositionWithIndex(study, series, GetActiveViewNo(), found);
        // In tile mode a series with no stored position starts at 0; otherwise the lookup's
        // returned value is used as it is.
        if (TileCheckBox->isChecked() && !found) remembered = 0;
        const TScrollRange range = ScrollRangeFor(static_cast<int>(ActiveImageList.size()), UnitSize(), remembered);
        {
            const QSignalBlocker block(ScrollBar1);
            ScrollBar1->setMaximum(range.Max);
        }
        ScrollUpdatesView = true;
        if (ScrollBar1->value() != range.Position) ScrollBar1->setValue(range.Position);
        UpdateImageCounter();
    } catch (const std::exception& e) {
        Log(TLog::Error, kTag, e.what());
    }
    Log(TLog::Debug, kTag, "LEAVE");
}

void TVeX::UpdateImageCounter() {
    if (!Started) return;
    const int32_t n = static_cast<int32_t>(ActiveImageList.size());
    // The image number depends on the scroll value, the unit size and which pane of the unit is
    // active.
    const int current = CurrentImageNumber(ScrollBar1->value(), UnitSize(), GetActiveViewNo(), n);
    ImageNoLabel->setText(QString::fromStdString(ImageCounterText(n, current)));
}

void TVeX::SaveActiveImagePosition() {
    if (!Started) return;
    const int32_t n = static_cast<int32_t>(ActiveImageList.size());
    const int current = CurrentImageNumber(ScrollBar1->value(), UnitSize(), GetActiveViewNo(), n);
    // The image number, not the raw scroll value, is stored per study, series and pane.
    MetaData->SetScrollPositionWithIndex(StudyComboBox->currentIndex(), SeriesComboBox->currentIndex(), current,
                                         GetActiveViewNo());
}

void TVeX::ClearAllScrollPositions() {
    if (!Started) return;
    MetaData->ClearAllScrollPositions();
}

void TVeX::ExtTrackBar1Change() {
    static constexpr std::string_view kTag = "ExtTrackBar1Change";
    Log(TLog::Debug, kTag, "ENTER");
    UpdateImageCounter();
    if (TileCheckBox->isChecked()) SaveActiveImagePosition();
    if (HasAccess()) {
        // During cine, a false result from UpdateActiveView either reverses direction in ping-pong
        // mode, taking the current value as the new start, or sends the bar back to the start
        // position.
        if (CineTimer->isActive()) {
            if (!UpdateActiveView()) {
                if (CinePingPong) {
                    CineDirection = -CineDirection;
                    CineStartPosition = ScrollBar1->value();
                } else {
                    ScrollBar1->setValue(CineStartPosition);
                }
            }
        } else if (ScrollUpdatesView) {
            UpdateActiveView();
        }
    }
    Log(TLog::Debug, kTag, "LEAVE");
}

// Never less than 1, even when the view manager reports 0 or less.
int32_t TVeX::UnitSize() const { return std::max(1, ViewManager->GetUnitSize()); }

// --------------------------------------------------------------------------- mouse and wheel

void TVeX::dView1MouseDown(TdView& sender) {
    const int32_t number = PaneNumber(sender);
    if (number >= 1 && number <= 9) dViewWidget[static_cast<size_t>(number - 1)]->setFocus();
    TdView* active = GetActiveView();
    // A calibration pending on another pane is cancelled, and that pane gets tool 5, before the
    // clicked pane becomes active.
    if (CalibrationPending && active != &sender) {
        active->CancelCalibration();
        CalibrationPending = false;
        active->SetTool(5);
    }
    // The press position seeds the vertical drag that the move handler measures against.
    DragLastY = QCursor::pos().y();
    ActivateView(sender);
}

void TVeX::dView1MouseMove(TdView& sender, uint8_t shift) {
    // Without the left button, the panes' tools are reset to CurrentTool on each move.
    if (!(shift & ssLeft)) {
        for (int32_t n = 0; n <= VisibleViewCount; ++n) GetView(n)->SetTool(CurrentTool);
    } else if (GetActiveView()->DCMtool == 0) {
        const int y = QCursor::pos().y();
        if (y < DragLastY) {
            if (ScrollBar1->value() > 0) ScrollBar1->setValue(ScrollBar1->value() - 1);
        } else if (y > DragLastY) {
            if (ScrollBar1->value() < ScrollBar1->maximum()) ScrollBar1->setValue(ScrollBar1->value() + 1);
        }
        DragLastY = y;
    }
    sender.RequestRepaint();
}

bool TVeX::dView9MouseWheelDown() {
    // Returns false at the last image, so the caller can tell that no step was taken; the wheel-up
    // handler does the same at 0.
    if (ScrollBar1->value() >= ScrollBar1->maximum()) return false;
    ScrollBar1->setValue(ScrollBar1->value() + 1);
    return true;
}

bool TVeX::dView9MouseWheelUp() {
    if (ScrollBar1->value() <= 0) return false;
    ScrollBar1->setValue(ScrollBar1->value() - 1);
    return true;
}

void TVeX::dView1dViewMouseUp(TdView& sender) {
    TdView* active = GetActiveView();
    // Measurements are copied from the released pane to all nine panes only when the active pane
    // has no picture assigned.
    if (active->PictureAssigned) return;
    for (int32_t n = 1; n <= 9; ++n) GetView(n)->MsmtList = sender.MsmtList;
    LastActivePane = GetActiveViewNo();
}

void TVeX::dView1CalibrationEnds() { CalibrationPending = false; }

// ------------------------------------------------------------------------------- tool panel

void TVeX::MenuShowTimerTimer() {
    try {
        // FormCursorPos, when set, replaces the live pointer position.
        const QPoint p = FormCursorPos ? FormCursorPos() : mapFromGlobal(QCursor::pos());
        if (p.x() > Panel1->width() - 2 * 2) ResetScreenCursor();
        // The panel opens at 70 pixels and closes to 1. With a form 800 high the line is at 730,
        // so a pointer at 740 opens it and one at 720 closes it; exactly at 730 nothing changes.
        const int line = height() - 70;
        if (p.y() > line && MenuePanel->height() == 1) {
            MenuePanel->setFixedHeight(70);
            ResetScreenCursor();
        } else if (p.y() < line && MenuePanel->height() == 70) {
            MenuePanel->setFixedHeight(1);
        }
    } catch (const std::exception& e) {
        Log(TLog::Error, "MenuShowFunc", std::string("Segfault: ") + e.what());
    }
}

// A pane tool's cursor (a hand while dragging, a cross while measuring) must not follow the
// pointer out of the panes into the scroll bar or the tool panel.
void TVeX::ResetScreenCursor() {
    for (int32_t n = 1; n <= 9; ++n) {
        IPanePointer& pointer = GetView(n)->Pointer();
        if (pointer.ScreenCursor() != crDefault) pointer.SetScreenCursor(crDefault);
    }
    // Pops a single level of the application's override cursor per call.
    if (QApplication::overrideCursor()) QApplication::restoreOverrideCursor();
}

// ----------------------------------------------------------------------- every pane at once

void TVeX::SetTool2Views(int32_t tool) {
    // CurrentTool is kept so that the mouse-move handler can apply it again.
    CurrentTool = tool;
    for (int32_t n = 1; n <= 9; ++n) GetView(n)->DCMtool = tool;
}

void TVeX::SetLut2dViews(int32_t scheme) {
    for (int32_t n = 1; n <= 9; ++n) GetView(n)->SetDCMcolorScheme(scheme);
}

void TVeX::ShowOverlays(bool value) {
    ViewManager->SetOverlayVisible(value);
    // SBitBtn6 is shown and hidden together with the overlays.
    SBitBtn6->setVisible(value);
}

// Sync is switched on or off on the controller in any mode; the chain links change only in compare
// mode. When switching on, each visible pane with a file gets the yellow chain and is passed to
// SetSyncReference in pane order; panes without a file are skipped.
void TVeX::ActivateSyncMode(bool on) {
    const auto sync = TdbManager::GetInstance().GetSyncController();
    if (!sync) return;
    sync->SetSyncEnabled(on);
    if (!sync->GetCompareMode()) return;
    for (int32_t n = 1; n <= VisibleViewCount; ++n) {
        TdView* view = GetView(n);
        if (on) {
            if (view->GetDCMfilename().empty()) continue;
            view->SetChainLinkType(kChainYellow);
            view->SetChainVisible(true);
            Log(TLog::Debug, "ActivateSyncMode", "Link image enabled for view " + IntToStr(n));
            sync->SetSyncReference(view->DicomInfo());
        } else {
            view->SetChainVisible(false);
        }
    }
}

}  // namespace vex
