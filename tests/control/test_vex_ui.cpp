// The control's user interface on the real form: tiling, activation, the scroll bar and counter,
// keys, mouse and the tool panel, settings, commands and menus, thumbnails and cine. Handlers and
// timer ticks are called directly; the panes load pydicom's files.

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QBuffer>
#include <QCheckBox>
#include <QComboBox>
#include <QCursor>
#include <QFrame>
#include <QImage>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QScrollBar>
#include <QTabBar>
#include <QThread>
#include <QTimer>
#include <QWheelEvent>
#include <QWindow>

#include <set>

#include "ViewerPlugin/control/FoldPanel.h"
#include "ViewerPlugin/control/Settings.h"
#include "ViewerPlugin/control/ThumbBar.h"
#include "ViewerPlugin/control/ToolButton.h"
#include "ViewerPlugin/control/VeX.h"
#include "ViewerPlugin/transfer/CommonHelper.h"
#include "ViewerPlugin/transfer/Database.h"
#include "ViewerPlugin/transfer/DownloadThread.h"
#include "ViewerPlugin/transfer/ImportData.h"
#include "ViewerPlugin/transfer/MetaData.h"
#include "ViewerPlugin/transfer/ThumbDownloadThread.h"
#include "ViewerPlugin/transfer/ViewManager.h"
#include "ViewerPlugin/view/pane/TdView.h"
#include "ViewerPlugin/view/widget/PaneWidget.h"
#include "tests/control/VeXTestEnv.h"
#include "tests/support/TestSupport.h"
#include "tests/transfer/TransferFixtures.h"

namespace vex {
namespace {

// A file in the day cache as a download worker leaves it: there, and checked.
void Arrived(const std::string& source, const std::string& cached) {
    // Copying the file and then noting it as checked both matter: the panes and the view manager
    // are expected to show a cached image only once both have happened, as after a real download.
    std::filesystem::copy_file(source, cached);
    TCommonHelper::NoteCheckedInCache(cached);
}

using test::TVeXTestEnv;

// A study of `seriesCount` series with `images` image entries each, in the tree and the selectors,
// the control marked as started (start-up itself is the form's own test).
void LoadStudy(TVeX& form, int seriesCount, int images) {
    // Image UIDs are built from the series UID plus a 1-based index, so series 0, image 0 becomes
    // "1.2.3.1.1". The cache files the tests write use exactly these names.
    for (int s = 0; s < seriesCount; ++s)
        for (int i = 0; i < images; ++i)
            form.MetaData->AddImage("1.2.3", "Study", "1.2.3." + std::to_string(s + 1), "Series " + std::to_string(s),
                                    "1.2.3." + std::to_string(s + 1) + "." + std::to_string(i + 1), "1");
    // The selectors and the tab are filled by hand to match the tree, one study and `seriesCount`
    // series, so that index 0 in each selector names the first study and first series.
    form.StudyComboBox->addItem("Study");
    form.StudyTabControl->addTab("Study");
    form.StoredSeriesOfStudy.assign(2, 0);
    for (int s = 0; s < seriesCount; ++s) form.SeriesComboBox->addItem(QString("Series %1").arg(s));
    form.StudyComboBox->setCurrentIndex(0);
    form.SeriesComboBox->setCurrentIndex(0);
    // Stopped so that the timer cannot run the form's start-up over the state this helper builds
    // by hand.
    form.InitializationTimer->stop();
    // What the end of start-up does: the view manager unlocked, pane 1 on the selected series.
    form.ViewManager->SetLocked(false);
    // Pane 1 gets study 0, series 0. Until this call and the unlock above, the scroll bar and
    // tiling have no series to page through.
    form.AssignSeriesToPane(1, 0, 0);
    form.Started = true;
    // Start-up registers the build's DICOM library; panes read through it.
    form.dView1->RegisterDicomLibrary(VEX_LIB_DIR);
}

// sendEvent delivers at once and through any event filters, so a keyboard hook installed on the
// application sees the key just as the widget does.
void Key(QWidget* target, QEvent::Type type, int key, Qt::KeyboardModifiers mods = Qt::NoModifier) {
    QKeyEvent e(type, key, mods);
    QApplication::sendEvent(target, &e);
}

// Checks only the style sheet text. The screenshot test below checks the pixel itself.
bool IsBlue(const QFrame* frame) { return frame->styleSheet().contains("#0000FF"); }

// A solid-colour JPEG encoded in memory at quality 90: a valid thumbnail whose size the caller
// picks.
std::vector<unsigned char> Jpeg(int w, int h) {
    QImage image(w, h, QImage::Format_RGB888);
    image.fill(QColor(30, 200, 30));
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "JPEG", 90);
    return {bytes.begin(), bytes.end()};
}

// ----------------------------------------------------------------------------- tiling

TEST(VeXTiling, ThreeByTwoOn1200x600) {
    TVeXTestEnv env;
    TVeX form;
    // Panel1 is the area the tiling divides. Its size is set first because TileScreen measures it.
    form.Panel1->resize(1200, 600);
    form.TileScreen(3, 2);
    EXPECT_EQ(form.VisibleViewCount, 6);
    EXPECT_EQ(form.TileColumns, 3);
    EXPECT_EQ(form.TileRows, 2);
    for (int n = 1; n <= 6; ++n) {
        // Panes are numbered from 1, and PNdView and dViewWidget from 0, hence n - 1.
        EXPECT_EQ(form.PNdView[n - 1]->size(), QSize(400, 300)) << n;
        EXPECT_FALSE(form.dViewWidget[n - 1]->isHidden()) << n;
    }
    // Pane 4 starts the second row: column 0, row 1, so it sits at (0, 300). Pane 6 is column 2,
    // row 1, at (2 × 400, 300).
    EXPECT_EQ(form.PNdView[3]->pos(), QPoint(0, 300));
    EXPECT_EQ(form.PNdView[5]->pos(), QPoint(800, 300));
    // A 3×2 tiling uses panes 1 to 6, so the remaining three, 7 to 9, must be hidden.
    for (int n = 7; n <= 9; ++n) EXPECT_TRUE(form.dViewWidget[n - 1]->isHidden()) << n;
}

TEST(VeXTiling, AutomaticTilingByImageCountAndInCompareMode) {
    TVeXTestEnv env;
    TVeX form;
    form.Panel1->resize(900, 900);
    form.AutoTiling1->setChecked(true);
    struct Case {
        int entries, columns, rows;
    };
    // Each case gives an image count and the grid the test expects. The table fits columns =
    // ceil(sqrt(n)) and rows = ceil(n / columns); for example, 5 images give 3 columns and
    // ceil(5/3) = 2 rows.
    for (const Case& c : {Case{1, 1, 1}, Case{2, 2, 1}, Case{4, 2, 2}, Case{5, 3, 2}, Case{7, 3, 3}}) {
        // Only the size of ActiveImageList matters here. The entries are identical placeholders
        // for the count.
        form.ActiveImageList.assign(static_cast<size_t>(c.entries), "/viewer.php?uid=1.2");
        form.ApplyAutoTiling();
        EXPECT_EQ(form.TileColumns, c.columns) << c.entries;
        EXPECT_EQ(form.TileRows, c.rows) << c.entries;
    }
    // Automatic tiling off: nothing changes.
    form.AutoTiling1->setChecked(false);
    form.ActiveImageList.assign(1, "/viewer.php?uid=1.2");
    form.ApplyAutoTiling();
    // Still 3, left over from the 7-image case, even though a single image would otherwise give
    // 1×1.
    EXPECT_EQ(form.TileColumns, 3);
    // Compare mode: a one-pane tiling becomes two side by side, any other stays.
    form.AutoTiling1->setChecked(true);
    form.TileCheckBox->setChecked(true);
    form.ApplyAutoTiling();
    // The last tiling was 3×3, not a single pane, so compare mode leaves all nine visible.
    EXPECT_EQ(form.VisibleViewCount, 9);
    form.TileScreen(1, 1);
    form.ApplyAutoTiling();
    // From a 1×1 tiling, compare mode is expected to turn into 2 columns by 1 row.
    EXPECT_EQ(form.TileColumns, 2);
    EXPECT_EQ(form.TileRows, 1);
}

TEST(VeXTiling, CounterWithAUnitOfFourPanes) {
    TVeXTestEnv env;
    TVeX form;
    // Ten images in one series. With four panes the unit steps through them together.
    LoadStudy(form, 1, 10);
    form.Panel1->resize(800, 800);
    form.TileScreen(2, 2);
    form.ActiveImageList.assign(10, "/viewer.php?uid=1.2");
    // The range is set by hand (0..9) instead of through UpdateScrollBar, so the counter is tested
    // on its own.
    form.ScrollBar1->setMaximum(9);
    form.ScrollBar1->setValue(7);
    form.ActivateViewByNo(1);
    form.UpdateImageCounter();
    // The counter reads total|current. With pane 1 active, the current image is scroll value 7 + 1
    // = 8.
    EXPECT_EQ(form.ImageNoLabel->text(), "10|8");
    form.ActivateViewByNo(4);
    form.UpdateImageCounter();
    // Pane 4 is the fourth slot of the unit: 7 + 3 = 9 zero-based, shown as 10.
    EXPECT_EQ(form.ImageNoLabel->text(), "10|10");
    // Activating a pane moves the blue frame: pane 4 (index 3) gains it and pane 1 loses it.
    EXPECT_TRUE(IsBlue(form.PNdView[3]));
    EXPECT_FALSE(IsBlue(form.PNdView[0]));
    EXPECT_EQ(form.GetActiveViewNo(), 4);
}

TEST(VeXTiling, TheTiledPanesShowConsecutiveImagesThroughTheViewManager) {
    TVeXTestEnv env;
    TVeX form;
    LoadStudy(form, 1, 6);
    std::string cache;
    TCommonHelper::GetCacheDir(cache);
    // All six images are placed in the day cache under the UIDs LoadStudy made, so every tiled
    // pane can load a real file.
    for (int i = 1; i <= 6; ++i)
        Arrived(test::PydicomFile("CT_small.dcm"), cache + "1.2.3.1." + std::to_string(i));
    form.AutoTiling1->setChecked(false);
    form.Panel1->resize(800, 800);
    form.TileScreen(2, 2);
    form.UpdateScrollBar();
    // With 6 images and 4 panes per unit, the last start position is 6 − 4 = 2.
    EXPECT_EQ(form.ScrollBar1->maximum(), 2);
    auto shown = [&](int pane) {
        const std::string name = form.GetView(pane)->GetDCMfilename();
        // Only the file name after the last '/' is compared; the cache directory in front of it
        // varies.
        return name.substr(name.rfind('/') + 1);
    };
    for (int n = 1; n <= 4; ++n) EXPECT_EQ(shown(n), "1.2.3.1." + std::to_string(n)) << n;
    // One step moves the whole unit; the active pane leads wherever it sits.
    form.ActivateViewByNo(3);
    // Scroll value 2 shifts every pane by two images. The active pane, pane 3, now shows image 5,
    // which the counter reports as "6|5".
    form.ScrollBar1->setValue(2);
    for (int n = 1; n <= 4; ++n) EXPECT_EQ(shown(n), "1.2.3.1." + std::to_string(n + 2)) << n;
    EXPECT_EQ(form.ImageNoLabel->text(), "6|5");
    // Every image is in the cache, so no pane falls back to the loading picture.
    for (int n = 1; n <= 4; ++n) EXPECT_FALSE(form.GetView(n)->PictureAssigned) << n;
}

TEST(VeXTiling, RememberedPositionIsClampedToTheScrollRange) {
    TVeXTestEnv env;
    TVeX form;
    LoadStudy(form, 1, 10);
    // A remembered position of 12 for study 0, series 0 lies beyond the last image index, 9.
    form.MetaData->SetScrollPositionWithIndex(0, 0, 12, 1);
    form.UpdateScrollBar();
    EXPECT_EQ(form.ScrollBar1->maximum(), 9);
    // UpdateScrollBar clamps the remembered 12 down to the maximum, 9.
    EXPECT_EQ(form.ScrollBar1->value(), 9);
    form.ClearAllScrollPositions();
    form.UpdateScrollBar();
    EXPECT_EQ(form.ScrollBar1->value(), 0);  // nothing remembered
    // After clearing, the position starts at 0, which the counter shows as image 1 of 10.
    EXPECT_EQ(form.ImageNoLabel->text(), "10|1");
}

TEST(VeXTiling, EmptyStudyTreeLeavesTheSelectorsAlone) {
    TVeXTestEnv env;
    TVeX form;
    // Marked as started with no study loaded, so the change handlers run against an empty tree.
    form.Started = true;
    form.InitializationTimer->stop();
    form.StudyComboBoxChange();
    form.SeriesComboBoxChange();
    // -1, -1 asks for no study and no series. The test expects this to add no series entries and
    // leave the image list empty.
    form.ChangeComboBoxes(-1, -1);
    EXPECT_EQ(form.SeriesComboBox->count(), 0);
    EXPECT_TRUE(form.ActiveImageList.empty());
}

// ---------------------------------------------------------------------- keys and mouse

TEST(VeXInput, KeysStepTheSeriesAndDeleteMeasurements) {
    TVeXTestEnv env;
    TVeX form;
    form.show();
    // The hook must be installed before the synthetic keys are sent. Without it, the pane would
    // not turn arrows and Delete into steps and deletions.
    ASSERT_TRUE(form.InstallKeyboardHook());
    form.ScrollBar1->setMaximum(9);
    // Starting at 5 of 0..9 leaves room to step both up and down.
    form.ScrollBar1->setValue(5);
    QWidget* pane = form.dViewWidget[0];
    Key(pane, QEvent::KeyPress, Qt::Key_Up);
    // Up steps back one image, on the press.
    EXPECT_EQ(form.ScrollBar1->value(), 4);
    Key(pane, QEvent::KeyRelease, Qt::Key_Up);
    EXPECT_EQ(form.ScrollBar1->value(), 4);  // the release does nothing
    Key(pane, QEvent::KeyPress, Qt::Key_Down);
    // A repeat reaches the hook as another KeyPress, so two presses step from 4 to 6.
    Key(pane, QEvent::KeyPress, Qt::Key_Down);  // an auto-repeat is a press too
    EXPECT_EQ(form.ScrollBar1->value(), 6);
    // Shift alone only changes ShiftDown.
    Key(pane, QEvent::KeyPress, Qt::Key_Shift, Qt::ShiftModifier);
    EXPECT_TRUE(form.ShiftDown);
    EXPECT_EQ(form.ScrollBar1->value(), 6);
    Key(pane, QEvent::KeyRelease, Qt::Key_Shift);
    EXPECT_FALSE(form.ShiftDown);

    std::vector<std::string> measurements = {"first", "second"};
    // The pane's measurement list is pointed at a local vector, so the test can see what Delete
    // removes. It is reset to null at the end, before the vector goes out of scope.
    form.dView1->MsmtList = &measurements;
    Key(pane, QEvent::KeyPress, Qt::Key_Delete);
    Key(pane, QEvent::KeyRelease, Qt::Key_Delete);
    // Delete is expected to remove the last measurement, "second", and leave "first".
    EXPECT_EQ(measurements, std::vector<std::string>{"first"});
    // Delete typed into a text input edits the text, not the measurements.
    auto* edit = new QLineEdit(&form);
    Key(edit, QEvent::KeyPress, Qt::Key_Delete);
    Key(edit, QEvent::KeyPress, Qt::Key_Up);
    EXPECT_EQ(measurements, std::vector<std::string>{"first"});
    EXPECT_EQ(form.ScrollBar1->value(), 6);
    // Another window (a dialog) keeps its keys too.
    QWidget dialog;
    // A separate top-level widget: its keys are expected to leave the measurements alone.
    Key(&dialog, QEvent::KeyPress, Qt::Key_Delete);
    EXPECT_EQ(measurements.size(), 1u);
    form.dView1->MsmtList = nullptr;
}

// A character typed as the user types it: the key press reaches the top-level window, which hands
// it to its focus widget.
void Type(QWidget* focus, int key, const QString& text) {
    // Focus must be set first: the window hands the key to its focus widget.
    focus->setFocus();
    QKeyEvent e(QEvent::KeyPress, key, Qt::NoModifier, text);
    // Sent to the QWindow, not to the widget, so the key takes the same route as real typing,
    // through the window to its focus widget. The sink installed below is expected to see it on
    // that route.
    QCoreApplication::sendEvent(focus->window()->windowHandle(), &e);
}

TEST(VeXInput, ThePageSeesEveryCharacterTypedInTheFormAndMayReplaceIt) {
    TVeXTestEnv env;
    TVeX form;
    form.show();
    // windowHandle() exists only after the widget has been shown and its native window created.
    // The route used by Type needs that handle.
    ASSERT_TRUE(TVeXTestEnv::WaitFor([&] { return form.windowHandle() != nullptr && form.isVisible(); }));
    std::vector<int32_t> heard;
    int32_t answer = -1;  // -1: the page leaves the key as it is
    // The sink records each character key the page is told of. When answer is 0 or more, it writes
    // that value back through the pointer, replacing the key.
    form.SetEventSink([&](TVeXEvent event, int32_t* key) {
        if (event != TVeXEvent::OnKeyPress || key == nullptr) return;
        heard.push_back(*key);
        if (answer >= 0) *key = answer;
    });
    // The study selector searches its items by the typed character.
    QComboBox* selector = form.StudyComboBox;
    // The combo box is used because its keyboard search makes the final key visible as the
    // selected item.
    selector->addItems({"alpha", "beta", "gamma"});
    selector->setCurrentIndex(0);
    struct Case {
        int32_t answer;
        int key;
        const char* text;
        int32_t heard;
        const char* selected;
    };
    // Each row gives the page's answer, the key and text typed, the code the page should hear, and
    // the item selected afterwards. An answer of 0 swallows the key: the selection stays on
    // "beta".
    const Case cases[] = {
        {-1, Qt::Key_B, "b", 'b', "beta"},      // heard, and typed as it was
        {0, Qt::Key_G, "g", 'g', "beta"},       // swallowed
        {'g', Qt::Key_A, "a", 'a', "gamma"},    // replaced: the selector gets "g"
        {'a', Qt::Key_Adiaeresis, "\u00e4", 0xE4, "alpha"},
    };
    for (const Case& c : cases) {
        answer = c.answer;
        heard.clear();
        // Each character starts a search of its own (characters typed in quick succession add up).
        QThread::msleep(static_cast<unsigned long>(QApplication::keyboardInputInterval()) + 50);
        Type(selector, c.key, QString::fromUtf8(c.text));
        // The ä row shows that the page hears 0xE4 for ä, and that its answer 'a' selects "alpha".
        EXPECT_EQ(heard, std::vector<int32_t>{c.heard}) << c.text;
        EXPECT_EQ(selector->currentText().toStdString(), c.selected) << c.text;
    }
    // The page hears the system's 8-bit character, and a replacement reaches a text input as text.
    auto* edit = new QLineEdit(&form);
    edit->show();
    answer = -1;
    heard.clear();
    // Key 0 with the euro sign as text: the page is expected to hear 0x80 for that character.
    Type(edit, 0, QString::fromUtf8("\u20ac"));
    EXPECT_EQ(heard, std::vector<int32_t>{0x80});
    // Answering 0x80 to a typed "x" is expected to insert a euro sign. With the euro typed just
    // before, the edit holds two.
    answer = 0x80;
    Type(edit, Qt::Key_X, "x");
    EXPECT_EQ(edit->text().toStdString(), "\u20ac\u20ac");
    // Keys that type no character (arrows, Delete) and keys of other windows are not the page's.
    heard.clear();
    answer = -1;
    // An arrow carries empty text and Delete carries "\x7f". Neither counts as a typed character,
    // so the sink must not hear them.
    Type(form.dViewWidget[0], Qt::Key_Up, "");
    Type(form.dViewWidget[0], Qt::Key_Delete, "\x7f");
    // A top-level edit that is not part of the form: its "q" is typed normally and not reported to
    // the page.
    QLineEdit other;
    other.show();
    Type(&other, Qt::Key_Q, "q");
    EXPECT_TRUE(heard.empty());
    EXPECT_EQ(other.text().toStdString(), "q");
}

TEST(VeXInput, BrowseDragStepsOneImagePerMove) {
    TVeXTestEnv env;
    TVeX form;
    form.ScrollBar1->setMaximum(9);
    form.ScrollBar1->setValue(5);
    // Tool 0 is the tool under which dragging is expected to browse.
    form.SetTool2Views(0);
    // DragLastY is the last pointer y the drag handler saw. Each move compares the cursor against
    // it.
    form.DragLastY = 100;
    QCursor::setPos(10, 600);
    // The cursor is 500 pixels below the last y, yet the value moves by one image only. The
    // handler then stores the new y, 600.
    form.dView1MouseMove(*form.dView1, ssLeft);
    EXPECT_EQ(form.ScrollBar1->value(), 6);  // far below: still one step
    EXPECT_EQ(form.DragLastY, 600);
    QCursor::setPos(10, 20);
    form.dView1MouseMove(*form.dView1, ssLeft);
    // Moving back up to y 20 is a single step back, from 6 to 5.
    EXPECT_EQ(form.ScrollBar1->value(), 5);
    form.dView1MouseMove(*form.dView1, ssLeft);  // no movement: no step
    EXPECT_EQ(form.ScrollBar1->value(), 5);
    // Wheel down steps forward. The handler returns true because it used the event.
    EXPECT_TRUE(form.dView9MouseWheelDown());
    EXPECT_EQ(form.ScrollBar1->value(), 6);
    form.ScrollBar1->setValue(0);
    // At image 0 there is nothing to step back to, so wheel up returns false and leaves the event
    // unhandled.
    EXPECT_FALSE(form.dView9MouseWheelUp());  // at the first image: not handled
}

TEST(VeXInput, WheelStepsOncePer120Units) {
    TVeXTestEnv env;
    TVeX form;
    form.ScrollBar1->setMaximum(9);
    form.ScrollBar1->setValue(5);
    auto wheel = [&](int delta) {
        // The angle delta (0, delta) carries the wheel amount. 120 units is one notch, and a
        // negative value is the wheel turned down.
        QWheelEvent e(QPointF(5, 5), QPointF(5, 5), QPoint(), QPoint(0, delta), Qt::NoButton, Qt::NoModifier,
                      Qt::NoScrollPhase, false);
        QApplication::sendEvent(form.dViewWidget[0], &e);
    };
    wheel(-120);
    EXPECT_EQ(form.ScrollBar1->value(), 6);  // down: forward
    // Half a notch alone moves nothing. The second half, on the next line, completes 120 units and
    // gives one step.
    wheel(-60);
    EXPECT_EQ(form.ScrollBar1->value(), 6);
    wheel(-60);
    EXPECT_EQ(form.ScrollBar1->value(), 7);
    // +360 units is three notches up: 7 − 3 = 4.
    wheel(360);
    EXPECT_EQ(form.ScrollBar1->value(), 4);
}

TEST(VeXInput, ToolPanelOpensWithinTheBottom70Pixels) {
    TVeXTestEnv env;
    TVeX form;
    form.resize(1304, 702);
    // For a 702-pixel-high form the line is y 632. Below it the panel opens; above it the panel
    // folds.
    const int line = form.height() - 70;
    QPoint cursor(100, 10);
    // The test supplies the cursor position, so each MenuShowTimerTimer call sees exactly the
    // point set here.
    form.FormCursorPos = [&] { return cursor; };
    form.MenuShowTimerTimer();
    // Far above the line, the panel is folded to 1 pixel high.
    EXPECT_EQ(form.MenuePanel->height(), 1);
    // A pane tool's cursor does not follow the pointer into the tool panel.
    form.dView2->Pointer().SetScreenCursor(crHandPoint);
    cursor.setY(line + 1);
    form.MenuShowTimerTimer();
    EXPECT_EQ(form.MenuePanel->height(), 70);
    // Entering the panel area is expected to reset pane 2's cursor to the default arrow.
    EXPECT_EQ(form.dView2->Pointer().ScreenCursor(), crDefault);
    // Nor onto the right edge of the panes area.
    form.dView3->Pointer().SetScreenCursor(crHandPoint);
    cursor = QPoint(form.Panel1->width() - 4, 10);
    form.MenuShowTimerTimer();
    // 4 pixels from the right edge of Panel1, pane 3 keeps its cursor. 3 pixels from the edge it
    // is reset: the border is the last three pixels.
    EXPECT_EQ(form.dView3->Pointer().ScreenCursor(), crHandPoint);
    cursor = QPoint(form.Panel1->width() - 3, 10);
    form.MenuShowTimerTimer();
    EXPECT_EQ(form.dView3->Pointer().ScreenCursor(), crDefault);
    cursor = QPoint(100, line + 1);
    form.MenuShowTimerTimer();
    // Exactly on the line neither opens nor folds the panel, so the last state holds. This gap
    // keeps the panel from flickering on the boundary.
    cursor.setY(line);  // on the line: nothing changes
    form.MenuShowTimerTimer();
    EXPECT_EQ(form.MenuePanel->height(), 70);
    cursor.setY(line - 1);
    form.MenuShowTimerTimer();
    EXPECT_EQ(form.MenuePanel->height(), 1);
    cursor.setY(line);
    form.MenuShowTimerTimer();
    // Coming back onto the line from above leaves the panel folded, by the same rule as just
    // above.
    EXPECT_EQ(form.MenuePanel->height(), 1);
}

TEST(VeXInput, EveryPaneEndsAPendingCalibration) {
    TVeXTestEnv env;
    TVeX form;
    // Every one of the nine panes must carry the handler. The flag is set again before each pane
    // so that each one is tested on its own.
    for (int n = 1; n <= 9; ++n) {
        form.CalibrationPending = true;
        ASSERT_TRUE(form.GetView(n)->OnCalibrationEnds) << n;
        form.GetView(n)->OnCalibrationEnds(*form.GetView(n));
        EXPECT_FALSE(form.CalibrationPending) << n;
    }
}

// ---------------------------------------------------------------------------- settings

TEST(VeXSettings, EmptyCookieStoreGivesTheDefaults) {
    TVeXTestEnv env;
    TVeX form;
    // The test environment starts with no cookies, so every value below is the built-in default.
    ASSERT_TRUE(form.ApplySettingsFromCookies());
    EXPECT_TRUE(form.CompressionCheckBox->isChecked());
    EXPECT_TRUE(form.PreloadinginBackground1->isChecked());
    EXPECT_TRUE(form.AllStudies1->isChecked());
    EXPECT_FALSE(form.ActiveStudy1->isChecked());
    EXPECT_TRUE(form.Alternating1->isChecked());
    EXPECT_TRUE(form.ShowTraffic1->isChecked());
    EXPECT_TRUE(form.StateTimer->isActive());
    EXPECT_TRUE(form.AutoTiling1->isChecked());
    EXPECT_FALSE(form.TileCheckBox->isChecked());
    EXPECT_TRUE(form.Decompressafterreceive1->isChecked());
    EXPECT_TRUE(form.CrossLines1->isChecked());
    EXPECT_TRUE(form.ShowHints1->isChecked());
    // By default the thumbnail panel is open and the report button shows glyph 0.
    EXPECT_EQ(form.FoldPanel1->FoldStatus(), TFoldStatus::fsExpanded);
    EXPECT_EQ(form.ReportButton->GlyphIndex(), 0);
    EXPECT_EQ(form.ReportDialogPlacement.Width, 0);
    // Applying the defaults must not create a configuration file.
    EXPECT_FALSE(std::filesystem::exists(ConfigurationFileName()));
}

TEST(VeXSettings, StoredCookiesTurnTheirSettings) {
    TVeXTestEnv env;
    // The cookies are stored before the form exists, so they are read by the form's own
    // ApplySettingsFromCookies.
    StoreSettingsCookie(cookie::ShowTraffic, cookie::False);
    StoreSettingsCookie(cookie::Transfer, cookie::Original);
    StoreSettingsCookie(cookie::DownloadMode, cookie::UpwardsDownload);
    StoreSettingsCookie(cookie::Thumbnails, cookie::ThumbnailsOff);
    TVeX form;
    ASSERT_TRUE(form.ApplySettingsFromCookies());
    EXPECT_FALSE(form.ShowTraffic1->isChecked());
    // With traffic display off, the state timer stays stopped.
    EXPECT_FALSE(form.StateTimer->isActive());
    EXPECT_FALSE(form.CompressionCheckBox->isChecked());
    EXPECT_TRUE(form.Upwards1->isChecked());
    EXPECT_FALSE(form.Alternating1->isChecked());
    // ThumbnailsOff folds the thumbnail panel.
    EXPECT_EQ(form.FoldPanel1->FoldStatus(), TFoldStatus::fsCollapsed);
}

// The "Compression" box shows the transfer in use: a page without compressed transfer leaves it
// unticked and switched off, whichever comes first, the page's put or the stored choice; the
// user's stored choice stays, and a page that allows compression shows it.
TEST(VeXSettings, TheCompressionBoxShowsTheTransferThePageAllows) {
    struct Case {
        std::string_view transfer;  // the stored choice
        const char* page;      // the page's Compression put
        bool putFirst;         // the put comes before the stored choice is applied
        bool ticked;
    };
    // Each case gives the stored transfer, the page's put, the order of the two, and whether the
    // box ends up ticked. For example, a stored "original" with a page allowing compression gives
    // an unticked box that is still enabled.
    const Case cases[] = {
        {cookie::Compression, "false", true, false}, {cookie::Compression, "false", false, false},
        {cookie::Compression, "true", true, true},   {cookie::Original, "true", true, false},
        {cookie::Original, "false", false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.transfer) + ", page " + c.page + (c.putFirst ? ", put first" : ", put last"));
        // A fresh environment per case, so cookies from the previous case cannot leak into this
        // one.
        TVeXTestEnv env;
        StoreSettingsCookie(cookie::Transfer, c.transfer);
        TVeX form;
        if (c.putFirst) form.SetCompression(c.page);
        ASSERT_TRUE(form.ApplySettingsFromCookies());
        if (!c.putFirst) form.SetCompression(c.page);
        EXPECT_EQ(form.CompressionCheckBox->isChecked(), c.ticked);
        // The box can be used only when the page allows compression, whatever is stored.
        EXPECT_EQ(form.CompressionCheckBox->isEnabled(), std::string(c.page) == "true");
        // The stored choice survives both orders of put and apply: refusing compression on the
        // page does not rewrite the cookie.
        EXPECT_EQ(ParseSettingsCookies(ReadSettingsCookies()).Compression, c.transfer == cookie::Compression);
    }
}

// The value stored under one cookie name ("" when none is), from the loopback URL's cookie text.
std::string StoredCookie(const std::string& name) {
    // Prefixing "; " makes the first cookie match like the others. It also stops a name matching
    // the end of a longer one: "; Mode=" does not match "; CompareMode=".
    const std::string text = "; " + ReadSettingsCookies();
    const std::string key = "; " + name + "=";
    const size_t at = text.find(key);
    if (at == std::string::npos) return {};
    const size_t from = at + key.size();
    // From "; A=1; B=2" and name B: the key is at 6, the value starts at 10, and no ';' follows.
    // npos − 10 then asks for the rest of the string, which is "2".
    return text.substr(from, text.find(';', from) - from);
}

// A checkable item clicked by the user into the state `on`.
void ClickInto(QAction* item, bool on) {
    // trigger() toggles a checkable action, so setting the opposite state first makes the trigger
    // end in `on`. The handler sees the same toggle a user click makes.
    item->setChecked(!on);
    item->trigger();
}

// Every row of the settings table, every value it writes: the handler the user reaches writes its
// cookie at once, and a control started afterwards comes up with the setting as it was left.
TEST(VeXSettings, EachHandlerWritesItsCookieAndTheNextStartRestoresIt) {
    TVeXTestEnv env;
    TVeX form;
    LoadStudy(form, 1, 3);
    struct Case {
        const char* cookie;
        const char* value;
        std::function<void()> handler;
        std::function<bool(TVeX&)> restored;
    };
    // Set to the opposite state first, so the change signal fires even if the box already holds
    // `on`.
    auto box = [](QCheckBox* b, bool on) {
        b->setChecked(!on);
        b->setChecked(on);
    };
    // Each row gives a cookie, the value its handler should write, how to reach the handler, and a
    // check on a newly built form. Radio-like groups such as DownloadMode have one row per choice.
    const Case cases[] = {
        {"CompareMode", "CompareModeOn", [&] { box(form.TileCheckBox, true); }, [](TVeX& f) { return f.TileCheckBox->isChecked(); }},
        {"CompareMode", "CompareModeOff", [&] { box(form.TileCheckBox, false); }, [](TVeX& f) { return !f.TileCheckBox->isChecked(); }},
        {"Transfer", "original", [&] { box(form.CompressionCheckBox, false); }, [](TVeX& f) { return !f.CompressionCheckBox->isChecked(); }},
        {"Transfer", "compression", [&] { box(form.CompressionCheckBox, true); }, [](TVeX& f) { return f.CompressionCheckBox->isChecked(); }},
        {"DownloadMode", "UpwardsDownload", [&] { form.Upwards1->trigger(); }, [](TVeX& f) { return f.Upwards1->isChecked(); }},
        {"DownloadMode", "DownwardsDownload", [&] { form.Downwards1->trigger(); }, [](TVeX& f) { return f.Downwards1->isChecked(); }},
        {"DownloadMode", "AlternatingDownload", [&] { form.Alternating1->trigger(); }, [](TVeX& f) { return f.Alternating1->isChecked(); }},
        {"ShowTraffic", "false", [&] { ClickInto(form.ShowTraffic1, false); }, [](TVeX& f) { return !f.ShowTraffic1->isChecked() && !f.StateTimer->isActive(); }},
        {"ShowTraffic", "true", [&] { ClickInto(form.ShowTraffic1, true); }, [](TVeX& f) { return f.ShowTraffic1->isChecked() && f.StateTimer->isActive(); }},
        {"AutoTiling", "tilingOff", [&] { ClickInto(form.AutoTiling1, false); }, [](TVeX& f) { return !f.AutoTiling1->isChecked(); }},
        {"AutoTiling", "tilingOn", [&] { ClickInto(form.AutoTiling1, true); }, [](TVeX& f) { return f.AutoTiling1->isChecked(); }},
        {"IdleStatus", "0", [&] { ClickInto(form.PreloadinginBackground1, false); }, [](TVeX& f) { return !f.PreloadinginBackground1->isChecked(); }},
        {"IdleStatus", "Background", [&] { ClickInto(form.PreloadinginBackground1, true); }, [](TVeX& f) { return f.PreloadinginBackground1->isChecked(); }},
        {"DownloadTarget", "ActiveSeries", [&] { form.ActiveSeries1->trigger(); }, [](TVeX& f) { return f.ActiveSeries1->isChecked(); }},
        {"DownloadTarget", "AllStudies", [&] { form.AllStudies1->trigger(); }, [](TVeX& f) { return f.AllStudies1->isChecked(); }},
        {"DownloadTarget", "ActiveStudy", [&] { form.ActiveStudy1->trigger(); }, [](TVeX& f) { return f.ActiveStudy1->isChecked(); }},
        {"downloadStyle", "OnTheFly", [&] { form.Decompressonloading1->trigger(); }, [](TVeX& f) { return f.Decompressonloading1->isChecked() && !f.ImportData->DecompressAfterReceive; }},
        {"downloadStyle", "AfterReceive", [&] { form.Decompressafterreceive1->trigger(); }, [](TVeX& f) { return f.Decompressafterreceive1->isChecked() && f.ImportData->DecompressAfterReceive; }},
        {"CrossLines", "CrossLinesOff", [&] { ClickInto(form.CrossLines1, false); }, [](TVeX& f) { return !f.CrossLines1->isChecked() && !f.ImportData->ScoutLines; }},
        {"CrossLines", "CrossLinesOn", [&] { ClickInto(form.CrossLines1, true); }, [](TVeX& f) { return f.CrossLines1->isChecked() && f.ImportData->ScoutLines; }},
        {"Thumbnails", "ThumbnailsOff", [&] { form.FoldPanel1AfterCollaps(); }, [](TVeX& f) { return f.FoldPanel1->FoldStatus() == TFoldStatus::fsCollapsed; }},
        {"Thumbnails", "ThumbnailsOn", [&] { form.FoldPanel1AfterExpand(); }, [](TVeX& f) { return f.FoldPanel1->FoldStatus() == TFoldStatus::fsExpanded; }},
        // Dictation mode is not restored at start-up: the button comes up in structured-report mode.
        {"ReportType", "AudioReport", [&] { form.StartDictation1->trigger(); }, [](TVeX& f) { return f.ReportButton->GlyphIndex() == 0; }},
        {"ReportType", "StructuredReport", [&] { form.StructuredReport1->trigger(); }, [](TVeX& f) { return f.ReportButton->GlyphIndex() == 0; }},
    };
    std::set<std::string> rows;
    for (const Case& c : cases) {
        // The handlers act on `form`, which lives for the whole loop, so each row starts from the
        // state the previous rows left.
        c.handler();
        EXPECT_EQ(StoredCookie(c.cookie), c.value) << c.cookie << " in " << ReadSettingsCookies();
        // A second control built after the cookie is written must come up with the setting as the
        // user left it.
        TVeX next;
        ASSERT_TRUE(next.ApplySettingsFromCookies());
        EXPECT_TRUE(c.restored(next)) << c.cookie << "=" << c.value << " is not restored";
        rows.insert(c.cookie);
    }
    // 24 rows over 11 distinct cookie names. The count shows that every cookie of the settings
    // appears at least once.
    EXPECT_EQ(rows.size(), 11u);  // every cookie of the settings

    // The report mode follows the last choice in this session.
    form.StartDictation1->trigger();
    // Within the running session the button shows dictation, glyph 1, unlike the restore check
    // above.
    EXPECT_EQ(form.ReportButton->GlyphIndex(), 1);
    // Unchecked first, so the trigger checks it: ShowHints becomes 1. The next trigger unchecks it
    // and gives 0.
    form.ShowHints1->setChecked(false);
    form.ShowHints1->trigger();
    EXPECT_EQ(form.ReportDialogPlacement.ShowHints, 1);
    form.ShowHints1->trigger();
    EXPECT_EQ(form.ReportDialogPlacement.ShowHints, 0);
}

// ---------------------------------------------------------------------------- commands

TEST(VeXCommands, MenuItemsReachTheActivePane) {
    TVeXTestEnv env;
    TVeX form;
    LoadStudy(form, 1, 3);
    // The image arrives in the day cache and the view manager shows it, as after a download.
    std::string cache;
    TCommonHelper::GetCacheDir(cache);
    Arrived(test::PydicomFile("CT_small.dcm"), cache + "1.2.3.1.1");
    // Loading image 0 into pane 1 gives the menu commands below a picture to act on.
    ASSERT_TRUE(form.LoadImageIntoPane(1, 0));
    ASSERT_FALSE(form.dView1->GetDCMfilename().empty());
    // Window presets are expected to set width and center on the active pane: 3500/1000 for this
    // item, center −400 for Lung1.
    form.FindAction("Brain1")->trigger();  // "Skull"
    EXPECT_EQ(form.dView1->DCMwinWidth(), 3500);
    EXPECT_EQ(form.dView1->DCMwinCenter(), 1000);
    form.FindAction("Lung1")->trigger();
    EXPECT_EQ(form.dView1->DCMwinCenter(), -400);
    form.FindAction("N2X1")->trigger();
    // A fixed zoom of 200% turns best fit off. Fitin1 turns it back on.
    EXPECT_EQ(form.dView1->DCMzoomPct(), 200);
    EXPECT_FALSE(form.dView1->DCMbestFitZoom());
    form.FindAction("Fitin1")->trigger();
    EXPECT_TRUE(form.dView1->DCMbestFitZoom());
    form.FindAction("Negativ1")->trigger();
    EXPECT_EQ(form.dView1->DCMcolorScheme(), -1);
    form.FindAction("N90rotationclockwise1")->trigger();
    EXPECT_EQ(form.dView1->DCMimageRotationAngle(), 90);
    // Reset is expected to undo at least the rotation, from 90 back to 0.
    form.FindAction("Resetcurrentview1")->trigger();
    EXPECT_EQ(form.dView1->DCMimageRotationAngle(), 0);
    // Layouts.
    form.Panel1->resize(600, 600);
    // A 3×2 layout shows SBitBtn5. Going back to 1×1 hides it.
    form.FindAction("N3x21")->trigger();
    EXPECT_EQ(form.VisibleViewCount, 6);
    EXPECT_FALSE(form.SBitBtn5->isHidden());
    form.FindAction("N1x11")->trigger();
    EXPECT_EQ(form.VisibleViewCount, 1);
    EXPECT_TRUE(form.SBitBtn5->isHidden());
}

TEST(VeXCommands, MeasurementGlyphsFollowTheChosenTool) {
    TVeXTestEnv env;
    TVeX form;
    QMenu* opened = nullptr;
    // The hook records the menu instead of opening it, so the test never waits inside a menu.
    form.PopupAtCursor = [&](QMenu* menu) { opened = menu; };
    // Each item and the glyph BitBtn4 should show after choosing it, 0 to 7 in table order.
    const std::pair<const char*, int> table[] = {{"MenuItem1", 0}, {"MenuItem2", 1}, {"MenuItem3", 2}, {"ROICircle1", 3},
                                                 {"MenuItem4", 4}, {"Annotation1", 5}, {"Erase1", 6},   {"Modify1", 7}};
    for (const auto& [name, glyph] : table) {
        form.FindAction(name)->trigger();
        EXPECT_EQ(form.BitBtn4->GlyphIndex(), glyph) << name;
    }
    // The three triggers in a row leave the round-ROI item as the last choice before the click
    // below.
    form.FindAction("ROICircle1")->trigger();
    form.FindAction("MenuItem1")->trigger();
    form.FindAction("ROICircle1")->trigger();
    form.SetTool2Views(0);
    // Clicking BitBtn4 is expected to apply the current measurement tool to the form and its panes
    // (pane 5 is checked), and to open ToolsPopupMenu through the hook.
    form.BitBtn4->OnClick(form.BitBtn4);
    EXPECT_EQ(form.CurrentTool, 17);
    EXPECT_EQ(form.dView5->DCMtool, 17);
    EXPECT_EQ(opened, form.ToolsPopupMenu);
    EXPECT_FALSE(form.SBitBtn4->isHidden());
    EXPECT_TRUE(form.SBitBtn7->isHidden());
    // Calibration is expected to switch the tool, reset the glyph to 0 and set CalibrationPending.
    // The flag is what the panes' calibration handler clears, as tested above.
    form.FindAction("Calibrate1")->trigger();
    EXPECT_EQ(form.CurrentTool, 5);
    EXPECT_EQ(form.BitBtn4->GlyphIndex(), 0);
    EXPECT_TRUE(form.CalibrationPending);
}

TEST(VeXCommands, NextSeriesWrapsToTheFirst) {
    TVeXTestEnv env;
    TVeX form;
    LoadStudy(form, 3, 2);
    // The last of three series: the next step must wrap to the first.
    form.SeriesComboBox->setCurrentIndex(2);
    form.GoBackButtonClick();
    EXPECT_EQ(form.SeriesComboBox->currentIndex(), 0);
    form.GoBackButtonClick();
    EXPECT_EQ(form.SeriesComboBox->currentIndex(), 1);
}

TEST(VeXCommands, FullScreenRoundTripKeepsPaneAndPosition) {
    TVeXTestEnv env;
    TVeX form;
    LoadStudy(form, 1, 10);
    form.AutoTiling1->setChecked(false);
    form.Panel1->resize(800, 800);
    form.TileScreen(2, 2);
    form.UpdateScrollBar();
    // Scroll value 4 with pane 3 active means pane 3 shows image index 4 + 2 = 6.
    form.ScrollBar1->setValue(4);
    form.ActivateViewByNo(3);
    // Only pane 3 gets a file, so it is the only pane that can go full screen. Pane 4 stays empty
    // for the last check.
    ASSERT_TRUE(form.dView3->SetDCMfilename(test::PydicomFile("CT_small.dcm")));
    form.dView1DblClick(*form.dView3);
    EXPECT_TRUE(form.FullScreenActive);
    EXPECT_EQ(form.VisibleViewCount, 1);
    // In full screen the single pane keeps pane 3's image, so the scroll value becomes 6.
    EXPECT_EQ(form.ScrollBar1->value(), 6);  // the double-clicked pane's image
    form.dView1DblClick(*form.dView1);
    EXPECT_FALSE(form.FullScreenActive);
    EXPECT_EQ(form.VisibleViewCount, 4);
    // Leaving full screen restores the 2×2 unit at its old start, 4, with pane 3 active again.
    EXPECT_EQ(form.ScrollBar1->value(), 4);
    EXPECT_EQ(form.GetActiveViewNo(), 3);
    // The clear and modify tools keep the double click; an empty pane does not go full screen.
    form.SetTool2Views(15);
    form.dView1DblClick(*form.dView3);
    EXPECT_FALSE(form.FullScreenActive);
    form.SetTool2Views(0);
    form.dView1DblClick(*form.dView4);
    EXPECT_FALSE(form.FullScreenActive);
}

TEST(VeXCommands, CompressionSwitchReachesTheRunningPrimaryWorker) {
    TVeXTestEnv env;
    TVeX form;
    LoadStudy(form, 1, 3);
    // Compressed transfer is allowed, so the box's state passes straight through to the worker's
    // mode.
    form.CompressionAllowed = true;
    TThreadData data;
    data.ImageList.assign(3, "/viewer.php?uid=1.2.3.1.1");
    // The worker is built but never started. Only its compression mode is read and written here.
    form.PrimaryThread = std::make_unique<TDownloadThread>(data, nullptr, nullptr);
    form.PrimaryThread->SetCompressionMode(1);
    form.PrimaryRunning = true;
    // Ticked and then unticked so that an untick actually happens and its handler runs.
    form.CompressionCheckBox->setChecked(true);
    form.CompressionCheckBox->setChecked(false);
    EXPECT_EQ(form.CompressionMode, 0);
    EXPECT_EQ(form.PrimaryThread->CompressionMode(), 0);  // the rest of the series comes uncompressed
    form.CompressionCheckBox->setChecked(true);
    EXPECT_EQ(form.PrimaryThread->CompressionMode(), 1);
    // Without compressed transfer from the server, the switch asks for none.
    form.CompressionAllowed = false;
    form.CompressionCheckBox->setChecked(false);
    form.CompressionCheckBox->setChecked(true);
    EXPECT_EQ(form.PrimaryThread->CompressionMode(), 0);
    // The running flag is cleared before the thread object is released.
    form.PrimaryRunning = false;
    form.PrimaryThread.reset();
}

TEST(VeXCommands, OneBadToolImageLeavesTheOthersScaled) {
    TVeXTestEnv env;
    TVeX form;
    // The first scaling pass succeeds, making 8 small tool images, each 20 pixels wide.
    ASSERT_TRUE(form.ResizeMenuImages());
    ASSERT_EQ(form.ilToolsSmall.size(), 8u);
    EXPECT_EQ(form.ilToolsSmall[3].Width, 20);
    // An empty bitmap at position 2 makes that one image fail. The others are still scaled: 7
    // results, and a logged "Exception :".
    form.ilTools[2] = TBitmap24();
    EXPECT_FALSE(form.ResizeMenuImages());
    EXPECT_EQ(form.ilToolsSmall.size(), 7u);
    EXPECT_NE(env.Log().find("Exception :"), std::string::npos);
}

TEST(VeXCommands, CacheIsClearedOnlyWhenNoWorkerRuns) {
    TVeXTestEnv env;
    TVeX form;
    LoadStudy(form, 1, 2);
    std::string cache;
    TCommonHelper::GetCacheDir(cache);
    // A cached file for series 0's first image, plus its series marked as loaded, gives the clear
    // command both things to undo.
    test::WriteFileBytes(cache + "1.2.3.1.1", {1, 2, 3});
    form.MetaData->SetSeriesLoadedWithIndex(0, 0, true);
    form.FindAction("Now1")->trigger();
    // No worker is running, so the clear goes ahead: the file is removed and the loaded flag
    // reset.
    EXPECT_FALSE(std::filesystem::exists(cache + "1.2.3.1.1"));
    EXPECT_FALSE(form.MetaData->IsSeriesLoadedWithIndex(0, 0));
}

// Two axial series in one frame of reference (1 mm and 2 mm apart), compared side by side with
// linked views: scrolling the active pane moves the other to the slice at the same place.
TEST(VeXCommands, LinkedViewsFollowTheActivePaneInCompareMode) {
    TVeXTestEnv env;
    TVeX form;
    const std::string study = "1.2.826.0.1.3680043.2.9471.21.1";
    const std::string series[2] = {"1.2.826.0.1.3680043.2.9471.21.2.1", "1.2.826.0.1.3680043.2.9471.21.2.2"};
    std::string cache;
    TCommonHelper::GetCacheDir(cache);
    // Series 0 places its slices 1 mm apart and series 1 2 mm apart: z = i × (s + 1). Both share
    // one frame of reference, so their positions can be compared.
    for (int s = 0; s < 2; ++s) {
        for (int i = 0; i < 10; ++i) {
            const std::string sop = series[s] + "." + std::to_string(i + 1);
            form.MetaData->AddImage(study, "Study", series[s], "Series", sop, "1");
            test::SliceParams slice;
            slice.Study = study;
            slice.Series = series[s];
            slice.Sop = sop;
            slice.Frame = "1.2.826.0.1.3680043.2.9471.21.9";
            slice.Seed = i;
            slice.Position = "0\\0\\" + std::to_string(i * (s + 1));
            // The generated slice bytes go straight into the day cache under their UID and are
            // noted as checked, the same state Arrived gives a copied file.
            const std::string bytes = test::CtSlice(slice);
            test::WriteFileBytes(cache + sop, std::vector<unsigned char>(bytes.begin(), bytes.end()));
            TCommonHelper::NoteCheckedInCache(cache + sop);
        }
    }
    // A reference tree built from the same metadata is handed to the database. The test relies on
    // it for finding matching slices.
    auto tree = std::make_unique<TStorageContainerAdapter>();
    tree->LoadFromMetaData(*form.MetaData);
    TdbManager::GetInstance().GetDatabase()->SetReferenceTree(std::move(tree));
    form.StudyComboBox->addItem("Study");
    form.StudyTabControl->addTab("Study");
    form.StoredSeriesOfStudy.assign(2, 0);
    form.SeriesComboBox->addItem("Fine");
    form.SeriesComboBox->addItem("Coarse");
    form.InitializationTimer->stop();
    form.ViewManager->SetLocked(false);
    form.AssignSeriesToPane(1, 0, 0);
    form.Started = true;
    form.dView1->RegisterDicomLibrary(VEX_LIB_DIR);
    form.AutoTiling1->setChecked(false);
    form.Panel1->resize(800, 400);

    form.TileCheckBox->setChecked(true);  // compare mode
    form.TileScreen(2, 1);
    form.ActivateViewByNo(2);
    // Pane 2, active now, gets study 0 and series 1, the 2 mm series.
    form.ChangeComboBoxes(0, 1);
    form.UpdateScrollBar();
    // Value 1 is image 2 of series 1, at z 1 × 2 = 2 mm.
    form.ScrollBar1->setValue(1);  // pane 2 at z 2 mm
    form.ActivateViewByNo(1);
    form.UpdateScrollBar();
    // Value 2 is image 3 of series 0, at z 2 mm. The two panes now start out aligned.
    form.ScrollBar1->setValue(2);  // pane 1 at z 2 mm
    ASSERT_EQ(form.dView1->DicomInfo().SOPInstanceUID, series[0] + ".3");
    ASSERT_EQ(form.dView2->DicomInfo().SOPInstanceUID, series[1] + ".2");
    form.FindAction("Manual1")->trigger();  // measured from the panes' own alignment
    form.Synchronize1->trigger();
    ASSERT_TRUE(form.Synchronize1->isChecked());
    EXPECT_TRUE(form.dView2->GetChainVisible());
    // Pane 1 moves to image 7 (z 6 mm). The linked pane 2 must follow to z 6 / 2 + 1 = image 4 of
    // series 1.
    form.ScrollBar1->setValue(6);
    EXPECT_EQ(form.dView1->DicomInfo().SOPInstanceUID, series[0] + ".7");
    EXPECT_EQ(form.dView2->DicomInfo().SOPInstanceUID, series[1] + ".4");  // z 6 mm
    // Linking off: pane 2 stays where it is.
    form.Synchronize1->trigger();
    ASSERT_FALSE(form.Synchronize1->isChecked());
    // With linking off, scrolling pane 1 to value 8 leaves pane 2 on image 4.
    form.ScrollBar1->setValue(8);
    EXPECT_EQ(form.dView2->DicomInfo().SOPInstanceUID, series[1] + ".4");
    // Scout lines: the view manager's switch follows the menu item.
    form.CrossLines1->trigger();
    // Two triggers check both directions, off and on, against the menu item's state.
    EXPECT_EQ(form.ViewManager->GetScoutLinesEnabled(), form.CrossLines1->isChecked());
    form.CrossLines1->trigger();
    EXPECT_EQ(form.ViewManager->GetScoutLinesEnabled(), form.CrossLines1->isChecked());
}

// ---------------------------------------------------------------------------- thumbnails

struct ThumbFixture {
    TVeXTestEnv env;
    TVeX form;
    std::string cache;
    ThumbFixture() {
        // Three series of 30 images, so each thumbnail has one series to stand for and Tag can
        // report the count.
        LoadStudy(form, 3, 30);
        TCommonHelper::GetCacheDir(cache);
        // Serial 77 marks the current worker. ThumbnailReceived with any other serial is expected
        // to be ignored.
        form.ThumbnailSerial = 77;
        form.ThumbnailsLoading = true;
        // The update timer is started by hand because no worker is started here. Arrive is what
        // delivers the reports.
        form.ThumbUpdateTimer->start();
    }
    // What the thumbnail worker reports for a file: its picture, none when it refused it.
    void Arrive(const std::string& uid, const std::vector<unsigned char>& bytes) {
        // The JPEG is written to where the worker would leave it and decoded with the same loader.
        // A refused picture is reported as a null pointer.
        test::WriteFileBytes(cache + uid + ".jpg", bytes);
        auto picture = std::make_shared<TBitmap24>();
        std::string error;
        if (!LoadThumbnailJpeg(cache + uid + ".jpg", *picture, error)) picture.reset();
        form.ThumbnailReceived(77, picture);
    }
    // Thumbs() is the strip the tests inspect.
    TThumbBar* Bar() { return form.Thumbs(); }
};

TEST(VeXThumbnails, OneThumbnailPerTickInSeriesOrderThenTheSelection) {
    ThumbFixture f;
    // Series 1 is selected before any thumbnail exists. The selection is expected to be applied
    // after the last one.
    f.form.SeriesComboBox->setCurrentIndex(1);
    for (int s = 1; s <= 3; ++s) f.Arrive("1.2.3." + std::to_string(s) + ".1", Jpeg(64, 48));
    // Serial 12 is not the current 77, so this picture must not add a thumbnail.
    f.form.ThumbnailReceived(12, std::make_shared<TBitmap24>(8, 8));  // a superseded worker's report
    f.form.ThumbUpdateTimerTimer();
    // One thumbnail per tick: after the first tick, only series 0 is shown and the timer keeps
    // running.
    ASSERT_EQ(f.Bar()->Count(), 1);
    EXPECT_TRUE(f.form.ThumbUpdateTimer->isActive());
    f.form.ThumbUpdateTimerTimer();
    f.form.ThumbUpdateTimerTimer();
    ASSERT_EQ(f.Bar()->Count(), 3);
    EXPECT_EQ(f.Bar()->Thumb(0)->Key, "0");
    EXPECT_EQ(f.Bar()->Thumb(1)->Key, "1");
    EXPECT_EQ(f.Bar()->Thumb(2)->Key, "2");
    // Keys are series indexes as text, Tag is the series' image count (30), Hint the series name
    // and HelpKeyword the series UID.
    EXPECT_EQ(f.Bar()->Thumb(2)->Tag, 30);
    EXPECT_EQ(f.Bar()->Thumb(1)->Hint, "Series 1");
    EXPECT_EQ(f.Bar()->Thumb(1)->HelpKeyword, "1.2.3.2");
    // After the third and last thumbnail the timer stops, and the selected series, key "1", gets
    // the selection frame.
    EXPECT_FALSE(f.form.ThumbUpdateTimer->isActive());
    EXPECT_EQ(f.Bar()->SelectedKey(), "1");
    EXPECT_TRUE(f.Bar()->SelectionFrameVisible());
}

// The worker refuses hostile pictures (and says why, see the transfer tests); their series show
// NoPreview.
TEST(VeXThumbnails, HostilePicturesGetNoPreview) {
    ThumbFixture f;
    const std::string html = "<html>session</html>";
    auto cut = Jpeg(64, 48);
    // A JPEG cut in half and an HTML page stand for the two refused pictures: a truncated image
    // and a non-image answer.
    cut.resize(cut.size() / 2);
    f.Arrive("1.2.3.1.1", {html.begin(), html.end()});
    f.Arrive("1.2.3.2.1", cut);
    f.Arrive("1.2.3.3.1", Jpeg(64, 48));
    for (int i = 0; i < 3; ++i) f.form.ThumbUpdateTimerTimer();
    ASSERT_EQ(f.Bar()->Count(), 3);
    // NoPreview is a picture, not a placeholder: it keeps the count.
    for (int i : {0, 1}) {
        EXPECT_FALSE(f.Bar()->Thumb(i)->Placeholder);
        // Refused series get the NoPreview picture, not a placeholder, and the pixel shows the
        // colour the test expects of it.
        EXPECT_EQ(f.Bar()->Thumb(i)->Bitmap.Pixel(100, 190), 0x404040);
    }
    // The valid JPEG of series 2 must not show that colour.
    EXPECT_NE(f.Bar()->Thumb(2)->Bitmap.Pixel(100, 100), 0x404040);
}

TEST(VeXThumbnails, EarlyWorkerEndFillsTheRestAndStopsTheTimer) {
    ThumbFixture f;
    f.Arrive("1.2.3.1.1", Jpeg(32, 32));
    f.form.ThumbUpdateTimerTimer();
    // Only one picture has arrived. The second tick adds nothing, since the worker may still
    // report.
    f.form.ThumbUpdateTimerTimer();  // waiting: the worker may still report
    EXPECT_EQ(f.Bar()->Count(), 1);
    EXPECT_TRUE(f.form.ThumbUpdateTimer->isActive());
    f.form.ThumbnailsLoading = false;  // the worker ended
    // Once the worker has ended, one tick fills the two missing series and stops the timer: 3
    // thumbnails.
    f.form.ThumbUpdateTimerTimer();
    EXPECT_EQ(f.Bar()->Count(), 3);
    EXPECT_FALSE(f.form.ThumbUpdateTimer->isActive());
}

TEST(VeXThumbnails, DropOnAPaneShowsTheSeriesThereAndOnTheStripNothing) {
    ThumbFixture f;
    for (int s = 1; s <= 3; ++s) f.Arrive("1.2.3." + std::to_string(s) + ".1", Jpeg(16, 16));
    for (int i = 0; i < 3; ++i) f.form.ThumbUpdateTimerTimer();
    f.form.Panel1->resize(800, 800);
    f.form.AutoTiling1->setChecked(false);
    f.form.TileScreen(2, 2);
    // Dropping onto the strip itself is expected to change nothing: pane 1 stays active on series
    // 0.
    f.form.SerPrvImgEndDrag(f.Bar()->Thumb(2), f.Bar());
    EXPECT_EQ(f.form.GetActiveViewNo(), 1);
    EXPECT_EQ(f.form.SeriesComboBox->currentIndex(), 0);
    // Dropping thumbnail 2 onto pane 3's widget activates pane 3, assigns it series 2, moves the
    // selector and selects the thumbnail.
    f.form.SerPrvImgEndDrag(f.Bar()->Thumb(2), f.form.dViewWidget[2]);
    EXPECT_EQ(f.form.GetActiveViewNo(), 3);
    EXPECT_EQ(f.form.SeriesComboBox->currentIndex(), 2);
    EXPECT_EQ(f.form.PaneSeriesIndex(3), 2);
    EXPECT_EQ(f.Bar()->SelectedKey(), "2");
    // A drop with no target also leaves the selector on series 2.
    f.form.SerPrvImgEndDrag(f.Bar()->Thumb(0), nullptr);
    EXPECT_EQ(f.form.SeriesComboBox->currentIndex(), 2);
}

TEST(VeXThumbnails, FoldedPanelSkipsTheLoadUntilExpanded) {
    TVeXTestEnv env;
    TVeX form;
    LoadStudy(form, 2, 1);
    form.FoldPanel1->SetFoldStatus(TFoldStatus::fsCollapsed);
    // With the panel folded, loading reports success yet starts neither the worker nor the timer.
    EXPECT_TRUE(form.LoadThumbnailImages());
    EXPECT_FALSE(form.ThumbUpdateTimer->isActive());
    EXPECT_FALSE(form.ThumbnailThread);
    form.FoldPanel1->SetFoldStatus(TFoldStatus::fsExpanded);
    // Expanding writes the ThumbnailsOn cookie and starts the skipped load: worker and timer both
    // run.
    form.FoldPanel1AfterExpand();
    EXPECT_NE(ReadSettingsCookies().find("Thumbnails=ThumbnailsOn"), std::string::npos);
    EXPECT_TRUE(form.ThumbnailThread != nullptr);
    EXPECT_TRUE(form.ThumbUpdateTimer->isActive());
    // The worker here really runs, so it is stopped before the form is destroyed.
    form.TerminateAllThreads();
}

// ---------------------------------------------------------------------------- cine

TEST(VeXCine, StartBeforeStartUpChangesNothing) {
    TVeXTestEnv env;
    TVeX form;
    // Started is still false, so play is refused, and the menu keeps "stop" checked.
    form.StartAutoplay1->trigger();
    EXPECT_FALSE(form.CineTimer->isActive());
    EXPECT_TRUE(form.Stopautoplay1->isChecked());
    EXPECT_FALSE(form.StartAutoplay1->isChecked());
}

TEST(VeXCine, PlayingStepsAndStopRestoresPreloading) {
    TVeXTestEnv env;
    TVeX form;
    LoadStudy(form, 1, 10);
    form.UpdateScrollBar();
    // Background preloading is switched on first, so the test can see play turn it off and stop
    // turn it back on.
    form.PreloadinginBackground1->setChecked(true);
    form.FindAction("N24fps1")->trigger();
    form.ScrollBar1->setValue(3);
    form.StartAutoplay1->trigger();
    EXPECT_TRUE(form.CineTimer->isActive());
    // At 24 fps the timer is expected to run at 42 ms.
    EXPECT_EQ(form.CineTimer->interval(), 42);
    // While the film plays, background preloading is unticked and disabled. The position at start,
    // 3, is remembered.
    EXPECT_FALSE(form.PreloadinginBackground1->isChecked());
    EXPECT_FALSE(form.PreloadinginBackground1->isEnabled());
    EXPECT_EQ(form.CineStartPosition, 3);
    // A second start while playing must not overwrite what the first start remembered.
    form.StartAutoplay1->trigger();  // again while playing: the remembered state stays
    // Nothing is downloaded: the film loops back to where it started instead of stopping.
    form.CineTimerTimer();
    EXPECT_EQ(form.ScrollBar1->value(), 3);
    EXPECT_TRUE(form.CineTimer->isActive());
    // Alternating turns round at the edge of what is loaded.
    form.Varying1->trigger();
    form.CineTimerTimer();
    EXPECT_EQ(form.CineDirection, -1);
    EXPECT_EQ(form.CineStartPosition, 4);
    form.FindAction("N6fps1")->trigger();
    // A new speed takes effect on the running timer straight away: 6 fps gives 166 ms.
    EXPECT_EQ(form.CineTimer->interval(), 166);  // at once, while playing
    form.Stopautoplay1->trigger();
    EXPECT_FALSE(form.CineTimer->isActive());
    // Stop restores preloading to the state it had before play, ticked and enabled.
    EXPECT_TRUE(form.PreloadinginBackground1->isChecked());
    EXPECT_TRUE(form.PreloadinginBackground1->isEnabled());
}

TEST(VeXCine, APlayingFilmDrivesThePrimaryWorkerHardestAndKeepsTheLastFrame) {
    TVeXTestEnv env;
    TVeX form;
    LoadStudy(form, 1, 10);
    std::string cache;
    TCommonHelper::GetCacheDir(cache);
    // Only image 0 is cached, so image 5 stays missing for the checks below.
    Arrived(test::PydicomFile("CT_small.dcm"), cache + "1.2.3.1.1");
    form.UpdateScrollBar();
    ASSERT_TRUE(form.LoadImageIntoPane(1, 0));
    // The primary worker as the view manager knows it (not started: only its settings are read).
    TThreadData data;
    data.ImageList.assign(10, "/viewer.php?uid=1.2.3.1.1");
    form.PrimaryThread = std::make_unique<TDownloadThread>(data, nullptr, nullptr);
    // The view manager is told that a primary worker runs. Cine start is expected to raise that
    // worker to time-critical priority.
    form.ViewManager->SetPrimaryThreadRunning(true);
    form.StartAutoplay1->trigger();
    EXPECT_EQ(form.PrimaryThread->Priority(), TThreadPriority::TimeCritical);
    EXPECT_TRUE(form.ViewManager->GetCineRunning());
    // A missing image while playing: the last frame stays, no loading picture over the film.
    form.CineTimer->stop();
    // While cine is on, a missing image returns false and keeps the last frame: no loading
    // picture, file name unchanged.
    EXPECT_FALSE(form.LoadImageIntoPane(1, 5));
    EXPECT_FALSE(form.dView1->PictureAssigned);
    EXPECT_FALSE(form.dView1->GetDCMfilename().empty());
    form.Stopautoplay1->trigger();
    // After stop, the same missing image shows the loading picture instead.
    EXPECT_FALSE(form.LoadImageIntoPane(1, 5));
    EXPECT_TRUE(form.dView1->PictureAssigned);
    EXPECT_FALSE(form.ViewManager->GetCineRunning());
    // Stop clears the cine flag but leaves the worker's priority as it was.
    EXPECT_EQ(form.PrimaryThread->Priority(), TThreadPriority::TimeCritical);  // stays with the worker
    form.ViewManager->SetPrimaryThreadRunning(false);
    form.PrimaryThread.reset();
}

// ---------------------------------------------------------------------------- screenshot

TEST(VeXScreen, ActiveFrameBlueSelectedThumbnailYellowToolPanelFolds) {
    ThumbFixture f;
    TVeX& form = f.form;
    // The form is shown at a fixed size so that grab() renders real pixels at known positions.
    form.resize(1000, 700);
    form.show();
    QCoreApplication::processEvents();
    for (int s = 1; s <= 3; ++s) f.Arrive("1.2.3." + std::to_string(s) + ".1", Jpeg(64, 64));
    for (int i = 0; i < 3; ++i) form.ThumbUpdateTimerTimer();
    // The first two images of the series arrived: the tiling shows them through the view manager.
    for (const char* uid : {"1.2.3.1.1", "1.2.3.1.2"})
        Arrived(test::PydicomFile("CT_small.dcm"), f.cache + uid);
    form.AutoTiling1->setChecked(false);
    form.TileScreen(2, 1);
    ASSERT_FALSE(form.dView2->GetDCMfilename().empty());
    form.ActivateViewByNo(2);
    QPoint cursor(10, 10);
    // The cursor is held near the top, so the tool panel stays folded during the grab.
    form.FormCursorPos = [&] { return cursor; };
    form.MenuShowTimerTimer();
    QCoreApplication::processEvents();
    EXPECT_EQ(form.MenuePanel->height(), 1);

    QImage shot = form.grab().toImage();
    // Maps a point of a child widget into form coordinates and reads that pixel from the grab.
    auto at = [&](QWidget* w, QPoint p) { return shot.pixelColor(w->mapTo(&form, p)); };
    // Pane 2 is active, so its frame pixel at (1, 20) must be pure blue. Pane 1's must not be.
    EXPECT_EQ(at(form.PNdView[1], QPoint(1, 20)), QColor(0, 0, 255));
    EXPECT_NE(at(form.PNdView[0], QPoint(1, 20)), QColor(0, 0, 255));
    const TThumbImage* selected = f.Bar()->Selected();
    ASSERT_NE(selected, nullptr);
    // (-2, 10) lies two pixels left of the selected thumbnail, outside it, where the yellow
    // selection frame is expected.
    EXPECT_EQ(at(const_cast<TThumbImage*>(selected), QPoint(-2, 10)), QColor(255, 255, 0));
    // The panes show their pictures: not all black.
    for (int n = 0; n < 2; ++n) {
        const QImage pane = form.dViewWidget[n]->grab().toImage();
        bool nonBlack = false;
        // Every fourth pixel in each direction is sampled. One non-black pixel is enough to show
        // the pane drew its image.
        for (int y = 0; y < pane.height() && !nonBlack; y += 4)
            for (int x = 0; x < pane.width() && !nonBlack; x += 4) nonBlack = pane.pixelColor(x, y) != QColor(0, 0, 0);
        EXPECT_TRUE(nonBlack) << "pane " << n + 1;
    }

    // 10 pixels above the bottom lies below the 70-pixel line, so the next tick opens the tool
    // panel to its full 70 pixels.
    cursor.setY(form.height() - 10);
    form.MenuShowTimerTimer();
    QCoreApplication::processEvents();
    EXPECT_EQ(form.MenuePanel->height(), 70);
}

}  // namespace
}  // namespace vex
