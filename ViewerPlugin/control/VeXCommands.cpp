// The commands of the tool panel, the top bar, the pop-up menus and the pane events; the glyphs
// of the tool buttons; and the wiring of every user-interface handler when the form is made.

#include <QActionGroup>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QCursor>
#include <QFrame>
#include <QImage>
#include <QLabel>
#include <QMenu>
#include <QMimeData>
#include <QPainter>
#include <QScrollBar>
#include <QTabBar>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include "ViewerPlugin/control/FoldPanel.h"
#include "ViewerPlugin/control/Settings.h"
#include "ViewerPlugin/control/ThumbBar.h"
#include "ViewerPlugin/control/ToolButton.h"
#include "ViewerPlugin/control/VeX.h"
#include "ViewerPlugin/core/Log.h"
#include "ViewerPlugin/core/Numbers.h"
#include "ViewerPlugin/transfer/CommonHelper.h"
#include "ViewerPlugin/transfer/Database.h"
#include "ViewerPlugin/transfer/DownloadThread.h"
#include "ViewerPlugin/transfer/ImportData.h"
#include "ViewerPlugin/transfer/MetaData.h"
#include "ViewerPlugin/transfer/SyncController.h"
#include "ViewerPlugin/transfer/ViewManager.h"
#include "ViewerPlugin/view/pane/NativeCopy.h"
#include "ViewerPlugin/view/pane/TdView.h"
#include "ViewerPlugin/view/widget/PaneWidget.h"

namespace vex {

namespace {

// Hands every message to the one shared TLog instance, with its level and a tag that names the
// routine.
void Log(uint8_t level, std::string_view tag, std::string_view text) { TLog::GetInstance().Log(level, tag, text); }

// A glyph of our own: a symbol drawn in black and blue on the yellow ground that the buttons mask
// out.
TBitmap24 DrawGlyph(int side, const std::function<void(QPainter&, int)>& draw) {
    // The bitmap's every pixel starts as the ground colour; the caller's drawing goes on top of
    // it.
    TBitmap24 bitmap(side, side);
    bitmap.Fill(0x00FFFF);
    // The QImage wraps the bitmap's own bytes and row stride without copying them, so whatever the
    // painter draws lands straight in the returned bitmap.
    QImage image(bitmap.Bits.data(), side, side, bitmap.Stride, QImage::Format_BGR888);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    // The line width scales with the glyph: side 57 gives 57 / 20 = 2 pixels, side 30 gives 1, and
    // it is never below 1.
    p.setPen(QPen(QColor(0, 0, 0), std::max(1, side / 20)));
    draw(p, side);
    return bitmap;
}

TBitmap24 TextGlyph(int side, const QString& text) {
    return DrawGlyph(side, [&](QPainter& p, int s) {
        QFont f("DejaVu Sans");
        // The letters take two fifths of the side, at least 6 pixels: side 57 gives 22-pixel text.
        f.setPixelSize(std::max(6, s * 2 / 5));
        f.setBold(true);
        p.setFont(f);
        p.setPen(QColor(0, 0, 128));
        p.drawText(QRect(0, 0, s, s), Qt::AlignCenter, text);
    });
}

// Measurement tools in glyph order: distance, angle, square ROI, circular ROI, shutter,
// annotation, clear, modify.
std::vector<TBitmap24> ToolGlyphs() {
    // The tool glyphs are drawn at 57 pixels square; ResizeMenuImages scales copies of them down
    // to 20 x 20 for the menu.
    const int s = 57;
    std::vector<TBitmap24> list;
    // The order of this list is the glyph index: GlyphIndexOfTool and the item names in
    // ResizeMenuImages both count on it.
    list.push_back(DrawGlyph(s, [](QPainter& p, int s) { p.drawLine(s / 5, s * 4 / 5, s * 4 / 5, s / 5); }));
    list.push_back(DrawGlyph(s, [](QPainter& p, int s) {
        p.drawLine(s / 5, s * 4 / 5, s * 4 / 5, s * 4 / 5);
        p.drawLine(s / 5, s * 4 / 5, s * 3 / 5, s / 5);
    }));
    list.push_back(DrawGlyph(s, [](QPainter& p, int s) { p.drawRect(s / 5, s / 5, s * 3 / 5, s * 3 / 5); }));
    list.push_back(DrawGlyph(s, [](QPainter& p, int s) { p.drawEllipse(s / 5, s / 5, s * 3 / 5, s * 3 / 5); }));
    list.push_back(DrawGlyph(s, [](QPainter& p, int s) { p.fillRect(s / 6, s / 6, s * 2 / 3, s * 2 / 3, Qt::black); }));
    list.push_back(TextGlyph(s, "A"));
    list.push_back(TextGlyph(s, "X"));
    list.push_back(TextGlyph(s, "M"));
    return list;
}

// Browse, window/level, pan and zoom.
std::vector<TBitmap24> SingleGlyphs() { return {TextGlyph(57, "\u2195"), TextGlyph(57, "W/L"), TextGlyph(57, "Z")}; }
std::vector<TBitmap24> ReportGlyphs() { return {TextGlyph(57, "SR"), TextGlyph(57, "D")}; }
std::vector<TBitmap24> TilingGlyphs() {
    std::vector<TBitmap24> list;
    // Each entry is {columns, rows}, in the same order as the layout captions in BuildMenus, which
    // takes the icon ilTiling[i] for layout i.
    const int grids[9][2] = {{1, 1}, {2, 1}, {3, 1}, {1, 2}, {2, 2}, {3, 2}, {1, 3}, {2, 3}, {3, 3}};
    for (const auto& g : grids)
        list.push_back(DrawGlyph(30, [&](QPainter& p, int s) {
            for (int c = 0; c < g[0]; ++c)
                for (int r = 0; r < g[1]; ++r)
                    p.drawRect(2 + c * (s - 4) / g[0], 2 + r * (s - 4) / g[1], (s - 4) / g[0] - 1, (s - 4) / g[1] - 1);
        }));
    return list;
}

// Maps a measurement tool number to its glyph in ilTools. The numbers are the ones BuildMenus
// gives the tools menu items. Any other tool gives -1, which leaves the button's glyph as it is.
int GlyphIndexOfTool(int32_t tool) {
    switch (tool) {
        case 5: return 0;
        case 8: return 1;
        case 9: return 2;
        case 17: return 3;
        case 12: return 4;
        case 13: return 5;
        case 15: return 6;
        case 16: return 7;
        default: return -1;
    }
}

}  // namespace

// Looks the action up by object name among the form's children, so it finds what BuildMenus made
// with `item`. It gives null when no child has that name.
QAction* TVeX::FindAction(const char* name) const { return findChild<QAction*>(name); }

// -------------------------------------------------------------------------------- wiring

void TVeX::WireUserInterface() {
    // UiGuard is the context of the application-wide focus connection below. That connection's
    // sender lives on past the form, so ending UiGuard ends the connection.
    UiGuard = std::make_unique<QObject>();
    // A menu opener that a test set beforehand is kept; otherwise menus open at the screen cursor.
    if (!PopupAtCursor) PopupAtCursor = [](QMenu* menu) { menu->popup(QCursor::pos()); };
    NoPreviewPicture = NoPreviewBitmap();

    // The thumbnails strip fills its area of the fold panel.
    auto* thumbLayout = new QVBoxLayout(ThumbBar1);
    thumbLayout->setContentsMargins(0, 0, 0, 0);
    // The strip is a child of ThumbBar1 and fills it through the zero-margin layout. Its name lets
    // other code find it with findChild.
    auto* strip = new TThumbBar(ThumbBar1);
    strip->setObjectName("ThumbStrip");
    thumbLayout->addWidget(strip);
    strip->SetThumbEndDragHandler([this](TThumbImage* thumb, QWidget* target) { SerPrvImgEndDrag(thumb, target); });
    strip->OnDblClick = [this] { ThumbBar1DblClick(); };
    // The fold panel is set expanded before its expand and collapse handlers are attached.
    FoldPanel1->SetFoldStatus(TFoldStatus::fsExpanded);  // the thumbnails show at start
    FoldPanel1->AfterExpand = [this](TFoldPanel*) { FoldPanel1AfterExpand(); };
    FoldPanel1->AfterCollaps = [this](TFoldPanel*) { FoldPanel1AfterCollaps(); };

    connect(MenuShowTimer, &QTimer::timeout, this, [this] { MenuShowTimerTimer(); });
    connect(CineTimer, &QTimer::timeout, this, [this] { CineTimerTimer(); });
    connect(ThumbUpdateTimer, &QTimer::timeout, this, [this] { ThumbUpdateTimerTimer(); });

    // Selectors react to the user's choice; the code runs them itself where it changes them.
    // Every change that the form's own code did not make (it mutes the selectors while it sets
    // them) is the user's, or the host's acting for the user.
    connect(StudyComboBox, &QComboBox::currentIndexChanged, this, [this](int) {
        if (Started && !ChangingCombos) StudyComboBoxChange();
    });
    connect(SeriesComboBox, &QComboBox::currentIndexChanged, this, [this](int) {
        if (Started && !ChangingCombos) SeriesComboBoxChange();
    });
    // tabBarClicked gives -1 for a click beside the tabs. For a real tab, the index is set with
    // signals blocked, so no other tab-change handler runs, and StudyTabControlChange then runs
    // exactly once. This happens even when the clicked tab was already current.
    connect(StudyTabControl, &QTabBar::tabBarClicked, this, [this](int index) {
        if (index < 0) return;
        {
            const QSignalBlocker block(StudyTabControl);
            StudyTabControl->setCurrentIndex(index);
        }
        StudyTabControlChange();
    });
    // The scroll bar and the check boxes run their handlers on every change.
    connect(ScrollBar1, &QScrollBar::valueChanged, this, [this](int) { ExtTrackBar1Change(); });
    // Leaving the scroll bar makes its position the film's start.
    connect(qApp, &QApplication::focusChanged, UiGuard.get(), [this](QWidget* old, QWidget*) {
        if (old == ScrollBar1) ScrollBar1Exit();
    });
    connect(CompressionCheckBox, &QCheckBox::toggled, this, [this](bool) { CompressionCheckBoxClick(); });
    connect(TileCheckBox, &QCheckBox::toggled, this, [this](bool) { TileCheckBoxClick(); });
    connect(GoBackButton, &QToolButton::clicked, this, [this] { GoBackButtonClick(); });
    connect(RetrieveButton, &QToolButton::clicked, this, [this] {
        // Before start-up, the retrieve button does nothing.
        if (Started) RequestSingleDownloader();
    });

    // Panes.
    for (int32_t n = 1; n <= 9; ++n) {
        // All nine panes get the same handlers, so a pane that becomes visible later needs no
        // further wiring.
        TdView* pane = GetView(n);
        pane->onMouseDown = [this](TdView& sender, TMouseButton, TShiftState, int32_t, int32_t) { dView1MouseDown(sender); };
        // The plain mouse-up callback is cleared; mouse-up reaches the form through OndViewMouseUp
        // instead.
        pane->onMouseUp = nullptr;
        pane->OnMouseMoveEvent = [this](TdView& sender, TShiftState shift, int32_t, int32_t) { dView1MouseMove(sender, shift); };
        pane->OnMouseWheelDown = [this](TdView&) { dView9MouseWheelDown(); };
        pane->OnMouseWheelUp = [this](TdView&) { dView9MouseWheelUp(); };
        pane->OndViewMouseUp = [this](TdView& sender) { dView1dViewMouseUp(sender); };
        pane->onDblClick = [this](TdView& sender) { dView1DblClick(sender); };
        // Every pane ends a pending calibration, pane 2 included.
        pane->OnCalibrationEnds = [this](TdView&) { dView1CalibrationEnds(); };
        // The drag source is taken as QMimeData, and only a drag carrying the thumbnail MIME type
        // is accepted. The drop handler does nothing itself; the strip's end-drag handler set
        // above acts on the drop.
        pane->OnDragOverEvent = [](TdView&, const void* source, int32_t, int32_t, TDragState, bool& accept) {
            const auto* mime = static_cast<const QMimeData*>(source);
            accept = mime && mime->hasFormat(kThumbMimeType);
        };
        pane->OnDragDropEvent = [](TdView&, const void*, int32_t, int32_t) {};
        // The frames and widgets are numbered from 0, so pane n uses entry n - 1.
        dViewWidget[static_cast<size_t>(n - 1)]->setAcceptDrops(true);
    }
    // Only pane 1 gets a click handler that activates the clicked pane.
    dView1->OnClickEvent = [this](TdView& sender) { ActivateView(sender); };
    InstallWheelFilter();
    InstallKeyPreview();

    // Tool buttons: glyphs, clicks and their right-click menus.
    ilTools = ToolGlyphs();
    ilSingleItems = SingleGlyphs();
    ilReport = ReportGlyphs();
    ilTiling = TilingGlyphs();
    BitBtn7->SetGlyphs(&ilSingleItems);
    BitBtn7->SetGlyphIndex(0);
    BitBtn3->SetGlyphs(&ilSingleItems);
    BitBtn3->SetGlyphIndex(1);
    BitBtn8->SetGlyphs(&ilSingleItems);
    BitBtn8->SetGlyphIndex(2);
    BitBtn4->SetGlyphs(&ilTools);
    BitBtn4->SetGlyphIndex(0);
    // Only the measurement button is marked exclusive.
    BitBtn4->Exclusive = true;
    ReportButton->SetGlyphs(&ilReport);
    ReportButton->SetGlyphIndex(0);
    // Adapts a handler without arguments to the button's OnClick, which passes the button itself;
    // that argument is dropped.
    auto onClick = [](TVEToolButton* button, std::function<void()> handler) {
        button->OnClick = [handler](TVEToolButton*) { handler(); };
    };
    onClick(BitBtn7, [this] {
        HighlightToolButton(BitBtn7);
        SetTool2Views(0);
    });
    onClick(BitBtn3, [this] {
        HighlightToolButton(BitBtn3);
        SetTool2Views(1);
    });
    onClick(BitBtn1, [this] { PopupAtCursor(LUTPopup); });
    onClick(BitBtn4, [this] {
        HighlightToolButton(BitBtn4);
        // A click on the measurement button applies the last chosen measurement tool again (5 at
        // first) and also opens the tools menu.
        SetTool2Views(LastMeasurementTool);
        PopupAtCursor(ToolsPopupMenu);
    });
    onClick(BitBtn2, [this] {
        HighlightToolButton(BitBtn2);
        SetTool2Views(3);
    });
    onClick(BitBtn8, [this] {
        HighlightToolButton(BitBtn8);
        SetTool2Views(7);
    });
    onClick(BitBtn10, [this] { PopupAtCursor(FlipPopupMenu); });
    onClick(BitBtn5, [this] { PopupAtCursor(MatrixPopupMenu); });
    // Overlays switch to the opposite of the active pane's current overlay state.
    onClick(BitBtn6, [this] { ShowOverlays(!GetActiveView()->DCMoverlayOn()); });
    onClick(ResetViewButton, [this] { ResetViewButtonClick(); });
    onClick(BitBtn11, [this] { PopupAtCursor(InfoPopupMenu); });
    // Pointers to members are used here, so the menu is read from the form when the right click
    // comes, not when the wiring is done.
    const std::pair<TVEToolButton*, QMenu* TVeX::*> rightMenus[] = {
        {BitBtn7, &TVeX::CinePopupMenu}, {BitBtn3, &TVeX::WindowLevelPopupMenu}, {BitBtn8, &TVeX::ZoomPopupMenu},
        {ReportButton, &TVeX::ReportPopupMenu}, {BitBtn4, &TVeX::ToolsPopupMenu}};
    for (const auto& [button, menu] : rightMenus) {
        button->setContextMenuPolicy(Qt::CustomContextMenu);
        connect(button, &QWidget::customContextMenuRequested, this, [this, m = menu](const QPoint&) { PopupAtCursor(this->*m); });
    }
    // BuildMenus runs last because the layout items take their icons from ilTiling, which is only
    // filled above.
    BuildMenus();
}

// -------------------------------------------------------------------------------- menus

void TVeX::BuildMenus() {
    // Each action is owned by the form and named for FindAction. Joining a group makes it
    // checkable even when `checkable` is false. The handler runs on triggered, with the checked
    // flag dropped.
    auto item = [this](QMenu* menu, const char* name, const char* caption, std::function<void()> handler,
                       bool checkable = false, bool checked = false, QActionGroup* group = nullptr) {
        auto* action = new QAction(caption, this);
        action->setObjectName(name);
        action->setCheckable(checkable || group);
        action->setChecked(checked);
        if (group) group->addAction(action);
        menu->addAction(action);
        if (handler) connect(action, &QAction::triggered, this, [handler](bool) { handler(); });
        return action;
    };
    // For the actions the form already holds, such as the preloading and download-mode items, this
    // only puts them in a menu and connects their handler; their check state and grouping are left
    // as they were.
    auto add = [this](QMenu* menu, QAction* action, std::function<void()> handler) {
        menu->addAction(action);
        if (handler) connect(action, &QAction::triggered, this, [handler](bool) { handler(); });
    };
    // Each call makes a new exclusive group, so checking one item in it unchecks the others.
    auto group = [this] {
        auto* g = new QActionGroup(this);
        g->setExclusive(true);
        return g;
    };

    // Colour schemes.
    const std::pair<const char*, int32_t> schemes[] = {{"B/w", 1}, {"B/w negativ", -1}, {"Color remap", 2}, {"Negativ color remap", -2}};
    const char* schemeNames[] = {"SchwarzWei1", "Negativ1", "Hot1", "HotNegativ1"};
    // The captions and the object names are parallel arrays, matched by index.
    for (size_t i = 0; i < 4; ++i)
        item(LUTPopup, schemeNames[i], schemes[i].first, [this, s = schemes[i].second] { SetColorSchemeOfActivePane(s); });

    // Layouts.
    const char* layouts[] = {"1X1", "2X1", "3X1", "1X2", "2X2", "3X2", "1X3", "2X3", "3X3"};
    const char* layoutNames[] = {"N1x11", "N2x11", "N3x1", "N1x21", "N2x21", "N3x21", "N1x31", "N2x31", "N3x31"};
    for (size_t i = 0; i < 9; ++i) {
        // Columns and rows are read from the caption's first and third characters: "2X3" gives 2
        // columns and 3 rows.
        const int c = layouts[i][0] - '0', r = layouts[i][2] - '0';
        QAction* a = item(MatrixPopupMenu, layoutNames[i], layouts[i], [this, c, r] {
            // Choosing 1 x 1 hides the SBitBtn5 frame and records 1 x 1 as the previous tiling.
            // Every other layout shows the frame.
            if (c == 1 && r == 1) {
                SBitBtn5->hide();
                PreviousTileColumns = 1;
                PreviousTileRows = 1;
            } else {
                SBitBtn5->show();
            }
            TileScreen(c, r);
        });
        // copy() detaches the icon's image from ilTiling's bytes, so the icon does not depend on
        // that vector staying as it is.
        a->setIcon(QIcon(QPixmap::fromImage(QImage(ilTiling[i].Bits.data(), 30, 30, ilTiling[i].Stride, QImage::Format_BGR888).copy())));
    }

    // Measurement tools.
    connect(ToolsPopupMenu, &QMenu::aboutToShow, this, [this] { HighlightToolButton(BitBtn4); });
    // These tool numbers must match GlyphIndexOfTool, or the button shows no glyph for the chosen
    // tool.
    const std::tuple<const char*, const char*, int32_t> tools[] = {
        {"MenuItem1", "Distance", 5}, {"MenuItem2", "Angle", 8}, {"MenuItem3", "Square ROI", 9},
        {"ROICircle1", "Circular ROI", 17}, {"MenuItem4", "Shutter", 12}};
    for (const auto& [name, caption, tool] : tools) item(ToolsPopupMenu, name, caption, [this, t = tool] { ChooseMeasurementTool(t); });
    item(ToolsPopupMenu, "Annotation1", "Annotation", [this] { Annotation1Click(); });
    item(ToolsPopupMenu, "Calibrate1", "Calibrate", [this] { Calibrate1Click(); });
    ToolsPopupMenu->addSeparator();
    // Clear and Modify are tools 15 and 16. A double-click on a pane does nothing while either of
    // them is the active pane's tool.
    item(ToolsPopupMenu, "Erase1", "Clear", [this] { ChooseMeasurementTool(15); });
    item(ToolsPopupMenu, "Modify1", "Modify", [this] { ChooseMeasurementTool(16); });

    // Window presets.
    connect(WindowLevelPopupMenu, &QMenu::aboutToShow, this, [this] { HighlightToolButton(BitBtn3); });
    item(WindowLevelPopupMenu, "autocontrast1", "auto contrast", [this] { SetAutoContrastOfActivePane(); });
    WindowLevelPopupMenu->addSeparator();
    const std::tuple<const char*, const char*, int32_t, int32_t> presets[] = {
        {"Abdomen1", "Abdomen", 350, 50},      {"Bones1", "Bones", 1800, 800}, {"Brainbase1", "Brain - base", 130, 50},
        {"Brain2", "Brain", 80, 50},           {"Lung1", "Lung", 1400, -400},  {"Mediastinum1", "Mediastinum", 300, 50},
        {"Brain1", "Skull", 3500, 1000}};
    // Each preset gives the width first and the center second, passed unchanged to the active
    // pane.
    for (const auto& [name, caption, width, center] : presets)
        item(WindowLevelPopupMenu, name, caption, [this, w = width, c = center] { SetWindowOfActivePane(w, c); });

    // Flips and turns.
    const std::tuple<const char*, const char*, int32_t> flips[] = {
        {"Resetcurrentview1", "Reset current view", 0},   {"Flipvertically1", "Flip vertically", 1},
        {"Fliphorizonally1", "Flip horizonally", 2},      {"N90rotationclockwise1", "90° rotation clockwise", 3},
        {"N180rotationclockwise1", "180° rotation clockwise", 4}, {"N270rotationclockwise1", "270° rotation clockwise", 5}};
    for (const auto& [name, caption, op] : flips)
        item(FlipPopupMenu, name, caption, [this, o = op] {
            // Before start-up the flips do nothing. The reset operation (0) also hides the
            // sBitBtn10 frame.
            if (!Started) return;
            if (o == 0) sBitBtn10->hide();
            TransformActivePane(o);
        });

    // Zoom.
    item(ZoomPopupMenu, "Fitin1", "Fit in", [this] { SetZoomOfActivePane(0); });
    const std::tuple<const char*, const char*, int32_t> zooms[] = {
        {"N1Xoriginal1", "1X (original)", 100}, {"N15X1", "1.5X", 150}, {"N2X1", "2X", 200}, {"N25X1", "2.5X", 250}, {"N3X2", "3X", 300}};
    for (const auto& [name, caption, percent] : zooms) item(ZoomPopupMenu, name, caption, [this, p = percent] { SetZoomOfActivePane(p); });

    // Settings.
    QAction* version = item(InfoPopupMenu, "Version1", "Version: 2.2.0.4", nullptr);
    InfoPopupMenu->setDefaultAction(version);
    Synchronize1 = item(InfoPopupMenu, "Synchronize1", "Synchronize Views", [this] { Synchronize1Click(); }, true);
    add(InfoPopupMenu, PreloadinginBackground1, [this] { PreloadinginBackground1Click(); });
    QMenu* target = InfoPopupMenu->addMenu("Preloading Target");
    add(target, ActiveSeries1, [this] { ActiveSeries1Click(); });
    add(target, ActiveStudy1, [this] { ActiveStudy1Click(); });
    add(target, AllStudies1, [this] { AllStudies1Click(); });
    QMenu* cache = InfoPopupMenu->addMenu("Clear Cache");
    item(cache, "Now1", "Now", [this] { Now1Click(); });
    QMenu* mode = InfoPopupMenu->addMenu("Download Mode");
    add(mode, Downwards1, [this] { SetDownloadOrder(TDownloadOrder::doDownwards); });
    add(mode, Upwards1, [this] { SetDownloadOrder(TDownloadOrder::doUpwards); });
    add(mode, Alternating1, [this] { SetDownloadOrder(TDownloadOrder::doAlternating); });
    QMenu* decompression = InfoPopupMenu->addMenu("Decompression");
    add(decompression, Decompressafterreceive1, [this] { Decompressafterreceive1Click(); });
    add(decompression, Decompressonloading1, [this] { Decompressonloading1Click(); });
    QMenu* display = InfoPopupMenu->addMenu("Display");
    add(display, ShowTraffic1, [this] { ShowTraffic1Click(); });
    AutoTiling1 = item(display, "AutoTiling1", "Auto Tiling", [this] { AutoTiling1Click(); }, true);
    add(display, CrossLines1, [this] { CrossLines1Click(); });
    ShowHints1 = item(display, "ShowHints1", "Show Hints", [this] { ShowHints1Click(); }, true);
    QMenu* syncMode = InfoPopupMenu->addMenu("Synchronize Mode");
    QActionGroup* syncGroup = group();
    Manual1 = item(syncMode, "Manual1", "Manual", [this] { Manual1Click(); }, true, false, syncGroup);
    // Both radio items call Manual1Click, which reads Manual1's check state, so one handler serves
    // both choices.
    Automatic1 = item(syncMode, "Automatic1", "Automatic", [this] { Manual1Click(); }, true, true, syncGroup);

    // Cine.
    QActionGroup* play = group();
    // Stop starts checked in its exclusive group, so exactly one of start and stop is checked from
    // the beginning.
    StartAutoplay1 = item(CinePopupMenu, "StartAutoplay1", "Start autoplay", [this] { StartAutoplay1Click(); }, true, false, play);
    Stopautoplay1 = item(CinePopupMenu, "Stopautoplay1", "Stop autoplay", [this] { Stopautoplay1Click(); }, true, true, play);
    QMenu* direction = CinePopupMenu->addMenu("Direction");
    direction->setObjectName("Direction1");
    QActionGroup* directions = group();
    Forwards1 = item(direction, "Forwards1", "Forwards", [this] { SetCineDirection(1, false); }, true, true, directions);
    Backwards1 = item(direction, "Backwards1", "Backwards", [this] { SetCineDirection(-1, false); }, true, false, directions);
    // Alternating passes direction 0 with ping-pong on. SetCineDirection then keeps the present
    // CineDirection and only turns on ping-pong.
    Varying1 = item(direction, "Varying1", "Alternating", [this] { SetCineDirection(0, true); }, true, false, directions);
    QMenu* rate = CinePopupMenu->addMenu("Framerate");
    rate->setObjectName("FrameRate1");
    QActionGroup* rates = group();
    const std::tuple<const char*, const char*, int32_t> fps[] = {
        {"N6fps1", "6 fps", 6}, {"N12fps1", "12 fps", 12}, {"N24fps1", "24 fps", 24}, {"N32fps1", "32 fps", 32}, {"N501", "50 fps", 50}};
    // 12 fps starts checked. The timer interval itself comes from CineInterval until a rate is
    // chosen.
    for (const auto& [name, caption, f] : fps) item(rate, name, caption, [this, r = f] { SetCineRate(r); }, true, f == 12, rates);

    // Reporting.
    QActionGroup* report = group();
    // The report items are made with checkable false, but belonging to a group makes them
    // checkable all the same.
    StructuredReport1 = item(ReportPopupMenu, "StructuredReport1", "Structured Report", [this] { StructuredReport1Click(); }, false, false, report);
    StartDictation1 = item(ReportPopupMenu, "StartDictation1", "Dictation", [this] { StartDictation1Click(); }, false, false, report);
}

// ---------------------------------------------------------------------- shared routines

void TVeX::HighlightToolButton(TVEToolButton* button) {
    // All five frames are hidden first, then at most the one that belongs to `button` is shown. A
    // button without a frame here, such as the report button, leaves all five hidden.
    for (QFrame* shape : {SBitBtn2, SBitBtn3, SBitBtn4, SBitBtn7, SBitBtn8}) shape->hide();
    if (button == BitBtn2) SBitBtn2->show();
    if (button == BitBtn3) SBitBtn3->show();
    if (button == BitBtn4) SBitBtn4->show();
    if (button == BitBtn7) SBitBtn7->show();
    if (button == BitBtn8) SBitBtn8->show();
}

void TVeX::ShowToolButton(int32_t tool) {
    const int index = GlyphIndexOfTool(tool);
    if (index >= 0) BitBtn4->SetGlyphIndex(index);
}

// The order is: highlight the button, set the tool on the panes, show its glyph, then remember it.
// The remembered tool is the one the next click on the measurement button applies.
void TVeX::ChooseMeasurementTool(int32_t tool) {
    HighlightToolButton(BitBtn4);
    SetTool2Views(tool);
    ShowToolButton(tool);
    LastMeasurementTool = tool;
}

void TVeX::Annotation1Click() {
    HighlightToolButton(BitBtn4);
    ShowToolButton(13);
    // The active pane gets tool 13 directly before SetTool2Views hands it to the panes.
    GetActiveView()->SetTool(13);
    SetTool2Views(13);
    LastMeasurementTool = 13;
}

void TVeX::Calibrate1Click() {
    // Calibration runs with the distance tool; CalibrationPending stays set for the
    // calibration-end handler.
    ChooseMeasurementTool(5);
    CalibrationPending = true;
    TdView* view = GetActiveView();
    view->StartCalibration();
    // The active pane's window center is set to its current value.
    view->SetDCMwinCenter(view->DCMwinCenter());
}

bool TVeX::ResizeMenuImages() {
    bool result = true;
    ilToolsSmall.clear();
    for (const TBitmap24& image : ilTools) {
        // The 57-pixel glyphs stay as they are for the buttons; only copies are scaled.
        TBitmap24 small = CopyBitmap(image);
        // A glyph that cannot be scaled is logged and left out, and the result becomes false, but
        // the other glyphs are still scaled.
        if (!TCommonHelper::ResizeBitmap(small, 20, 20, 1)) {
            Log(TLog::Error, "ResizeImagesForPopupMenues", "Exception :cannot scale an empty tool image");
            result = false;
            continue;
        }
        ilToolsSmall.push_back(std::move(small));
    }
    // The measurement menu shows the tool images at 20 x 20 in glyph order.
    const char* names[] = {"MenuItem1", "MenuItem2", "MenuItem3", "ROICircle1", "MenuItem4", "Annotation1", "Erase1", "Modify1"};
    // Names and small images are paired by position and stop at the shorter list. With all eight
    // scaled, "MenuItem1" gets the distance image and "Modify1" the last one.
    for (size_t i = 0; i < std::size(names) && i < ilToolsSmall.size(); ++i)
        if (QAction* a = FindAction(names[i]))
            a->setIcon(QIcon(QPixmap::fromImage(
                QImage(ilToolsSmall[i].Bits.data(), 20, 20, ilToolsSmall[i].Stride, QImage::Format_BGR888).copy())));
    return result;
}

// ---------------------------------------------------------------------- top bar

void TVeX::GoBackButtonClick() {
    // The button steps to the next series and wraps: with 3 series and index 2 selected, it goes
    // back to 0. An empty selector or a form not yet started does nothing.
    if (!Started || SeriesComboBox->count() == 0) return;
    const int next = SeriesComboBox->currentIndex() + 1 >= SeriesComboBox->count() ? 0 : SeriesComboBox->currentIndex() + 1;
    {
        // The selection is made with signals blocked, so SeriesComboBoxChange runs only once, from
        // the direct call below.
        const QSignalBlocker block(SeriesComboBox);
        SeriesComboBox->setCurrentIndex(next);
    }
    SeriesComboBoxChange();
}

void TVeX::CompressionCheckBoxClick() {
    if (!Started) return;
    Log(TLog::Debug, "CompressionCheckBoxClick", "ENTER");
    if (CompressionCheckBox->isChecked()) {
        // A checked box only gives mode 1 when the server allows compression; otherwise the mode
        // stays 0, while the cookie still records compression.
        CompressionMode = CompressionAllowed ? 1 : 0;
        StoreSettingsCookie(cookie::Transfer, cookie::Compression);
    } else {
        CompressionMode = 0;
        StoreSettingsCookie(cookie::Transfer, cookie::Original);
    }
    // Only workers that are running, and that exist, take the new mode; later workers get it when
    // they are made.
    if (PrimaryRunning && PrimaryThread) PrimaryThread->SetCompressionMode(CompressionMode);
    if (SecondaryRunning && SecondaryThread) SecondaryThread->SetCompressionMode(CompressionMode);
    Log(TLog::Debug, "CompressionCheckBoxClick", "LEAVE");
}

void TVeX::TileCheckBoxClick() {
    if (!Started) return;
    Log(TLog::Debug, "TileCheckBoxClick", "ENTER");
    // Scroll positions are cleared before the active pane's own position is saved, so only that
    // one remains.
    ClearAllScrollPositions();
    SaveActiveImagePosition();
    // The view manager switches the slice synchroniser's compare mode with its own.
    if (TileCheckBox->isChecked()) {
        ImportData->CompareMode = true;
        // Turning compare mode on first dissolves the active pane's unit, then switches the view
        // manager and re-tiles.
        ViewManager->DeleteUnit(GetActiveViewNo());
        ViewManager->SetCompareMode(true);
        ApplyAutoTiling();
        UpdateScrollBar();
        StoreSettingsCookie(cookie::CompareMode, cookie::CompareModeOn);
    } else {
        ImportData->CompareMode = false;
        // Turning it off resets every visible pane except the active one, then builds a unit of
        // VisibleViewCount panes from the active pane.
        for (int32_t n = 1; n <= VisibleViewCount; ++n)
            if (n != GetActiveViewNo()) ViewManager->ResetView(n);
        ViewManager->SetCompareMode(false);
        ViewManager->CreateUnit(GetActiveViewNo(), VisibleViewCount);
        UpdateScrollBar();
        UpdateActiveView();
        StoreSettingsCookie(cookie::CompareMode, cookie::CompareModeOff);
    }
    Log(TLog::Debug, "TileCheckBoxClick", "LEAVE");
}

// ---------------------------------------------------------------------- panes

void TVeX::dView1DblClick(TdView& sender) {
    const int32_t tool = GetActiveView()->DCMtool;
    // With tool 15 or 16, a double-click does nothing.
    if (tool == 15 || tool == 16) return;
    // Full screen is left only when a previous tiling was recorded; with either value 0, the
    // double-click counts as entering full screen.
    if (FullScreenActive && PreviousTileColumns != 0 && PreviousTileRows != 0) {
        Log(TLog::Debug, "DoubleClick", "TRUE");
        ScrollUpdatesView = true;
        TileScreen(PreviousTileColumns, PreviousTileRows);
        if (!TileCheckBox->isChecked())
            ScrollBar1->setValue(std::max(0, std::min(ScrollBar1->maximum(), ScrollBar1->value() - FullScreenPane + 1)));
        FullScreenActive = false;
    } else if (!sender.GetDCMfilename().empty()) {
        Log(TLog::Debug, "DoubleClick", "FALSE");
        PaneToActivate = GetActiveViewNo();
        PreviousTileColumns = TileColumns;
        PreviousTileRows = TileRows;
        // ScrollUpdatesView is held false across FullScreen and the scroll move, and set again
        // before the counter and the active view are updated.
        ScrollUpdatesView = false;
        // The active pane number and the scroll position are read before FullScreen changes the
        // panes.
        const int32_t pane = GetActiveViewNo();
        const int position = ScrollBar1->value();
        FullScreen(LastActivePane);
        // Alone on the screen, the pane keeps showing the image it showed in the tiling.
        if (!TileCheckBox->isChecked()) ScrollBar1->setValue(std::min(ScrollBar1->maximum(), position + pane - 1));
        ScrollUpdatesView = true;
        UpdateImageCounter();
        UpdateActiveView();
        FullScreenActive = true;
    }
}

void TVeX::ResetViewButtonClick() {
    try {
        // All nine panes are reset, not just the visible ones. An exception ends the loop where it
        // was thrown and is only logged, so the overlays are then not turned back on.
        for (int32_t n = 1; n <= 9; ++n) {
            ViewManager->SetAutoContrast(n, false);
            ViewManager->ClearPresentationState(n);
        }
        ShowOverlays(true);
    } catch (const std::exception& e) {
        Log(TLog::Debug, "ResetViewButtonClick", std::string("Exception: ") + e.what());
    }
}

// ---------------------------------------------------------------------- settings menu

void TVeX::ClearCache() {
    // A native copy still being written would come back into the emptied cache.
    WaitForAllWrites();
    // WaitForAllWrites must come first: a write still in progress would put its file back into the
    // emptied cache.
    TCommonHelper::DeleteCache();
    // Asked to fetch everything again: what failed earlier gets its tries again too.
    if (FailedImages) FailedImages->Clear();
    StoreFault = TStoreFault::None;  // room made: the cache may take files again
    // Only the visible panes forget their file names.
    for (int32_t n = 1; n <= VisibleViewCount; ++n) GetView(n)->SetDCMfilename("");
    AllLoaded = false;
    IdleTicks = 0;
    if (HtmlImages) HtmlImages->clear();
    // Every series of every study is marked not loaded, which, together with AllLoaded and
    // IdleTicks being reset, lets preloading go over everything again.
    for (int32_t i = 0; i < MetaData->GetStudyCount(); ++i)
        for (int32_t j = 0; j < MetaData->GetSeriesCount(i); ++j) MetaData->SetSeriesLoadedWithIndex(i, j, false);
}

void TVeX::Now1Click() {
    // Files of a running worker must not vanish under it: clear only once all have stopped.
    TerminateAllThreads();
    // A reference still held after the stop is taken as a worker that did not stop in time. The
    // cache is then left untouched and only an error is logged.
    if (PrimaryThread || SecondaryThread || SingleThread || ThumbnailThread) {
        Log(TLog::Error, "Now1Click", "Cache not cleared: a download is still running");
        return;
    }
    ClearCache();
    UpdateActiveView();
}

void TVeX::SetDownloadOrder(TDownloadOrder order) {
    switch (order) {
        case TDownloadOrder::doDownwards:
            Downwards1->setChecked(true);
            StoreSettingsCookie(cookie::DownloadMode, cookie::DownwardsDownload);
            break;
        case TDownloadOrder::doUpwards:
            Upwards1->setChecked(true);
            StoreSettingsCookie(cookie::DownloadMode, cookie::UpwardsDownload);
            break;
        case TDownloadOrder::doAlternating:
            Alternating1->setChecked(true);
            StoreSettingsCookie(cookie::DownloadMode, cookie::AlternatingDownload);
            break;
    }
    // The running primary worker takes the order as its integer value; other workers are not told.
    if (PrimaryRunning && PrimaryThread) PrimaryThread->SetDownloadOrder(static_cast<int32_t>(order));
}

void TVeX::ShowTraffic1Click() {
    ShowTraffic = ShowTraffic1->isChecked();
    // The state timer only runs while traffic is shown.
    if (ShowTraffic) StateTimer->start();
    else StateTimer->stop();
    StoreSettingsCookie(cookie::ShowTraffic, ShowTraffic ? cookie::True : cookie::False);
    // Only workers that are running get the new flag; a worker that is not running shows up as
    // null and is skipped.
    for (TDownloadThread* worker : {PrimaryRunning ? PrimaryThread.get() : nullptr, SecondaryRunning ? SecondaryThread.get() : nullptr,
                                    SingleRunning ? SingleThread.get() : nullptr})
        if (worker) worker->SetShowTraffic(ShowTraffic);
}

void TVeX::AutoTiling1Click() {
    // Unchecking only stores the cookie; the present tiling stays as it is.
    if (AutoTiling1->isChecked()) {
        StoreSettingsCookie(cookie::AutoTiling, cookie::TilingOn);
        ApplyAutoTiling();
    } else {
        StoreSettingsCookie(cookie::AutoTiling, cookie::TilingOff);
    }
}

void TVeX::CrossLines1Click() {
    // The cookie and ImportData take the choice even without access; the view manager is only
    // told, and the views reloaded, when HasAccess holds.
    StoreSettingsCookie(cookie::CrossLines, CrossLines1->isChecked() ? cookie::CrossLinesOn : cookie::CrossLinesOff);
    ImportData->ScoutLines = CrossLines1->isChecked();
    if (!HasAccess()) return;
    ViewManager->SetScoutLinesEnabled(CrossLines1->isChecked());
    ViewManager->ReloadAllViews();
}

void TVeX::ShowHints1Click() {
    // The flag is stored as 1 or 0 in the report dialog placement, and an open dialog follows it
    // at once.
    ReportDialogPlacement.ShowHints = ShowHints1->isChecked() ? 1 : 0;
    ReportHintsChanged();
}

void TVeX::Manual1Click() {
    const auto sync = TdbManager::GetInstance().GetSyncController();
    // Without a sync controller, the choice changes nothing.
    if (!sync) return;
    if (Manual1->isChecked()) {
        sync->SetSyncMode(TSyncMode::smManual);
        // Choosing manual while sync is enabled activates sync mode again under the new mode.
        if (sync->GetSyncEnabled()) ActivateSyncMode(true);
    } else {
        sync->SetSyncMode(TSyncMode::smAutomatic);
    }
}

void TVeX::Synchronize1Click() { ActivateSyncMode(Synchronize1->isChecked()); }

void TVeX::Decompressafterreceive1Click() {
    StoreSettingsCookie(cookie::DownloadStyle, cookie::AfterReceive);
    ImportData->DecompressAfterReceive = true;
}

void TVeX::Decompressonloading1Click() {
    StoreSettingsCookie(cookie::DownloadStyle, cookie::OnTheFly);
    ImportData->DecompressAfterReceive = false;
}

void TVeX::StructuredReport1Click() {
    // Glyph 0 is "SR" and glyph 1 is "D" in ReportGlyphs. The "Tag" property records the same 0 or
    // 1 as the report kind.
    ReportButton->SetGlyphIndex(0);
    ReportButton->setProperty("Tag", 0);
    StoreSettingsCookie(cookie::ReportType, cookie::StructuredReport);
}

void TVeX::StartDictation1Click() {
    ReportButton->SetGlyphIndex(1);
    ReportButton->setProperty("Tag", 1);
    StoreSettingsCookie(cookie::ReportType, cookie::AudioReport);
}

// ---------------------------------------------------------------------- active-pane view operations

// The view manager keeps the pane's presentation state and, in a unit, its members in step; a pane
// that shows a placeholder is left alone there.
void TVeX::SetColorSchemeOfActivePane(int32_t scheme) { ViewManager->SetColorScheme(GetActiveViewNo(), scheme); }

void TVeX::SetWindowOfActivePane(int32_t width, int32_t center) {
    ViewManager->SetWindowLevel(GetActiveViewNo(), width, center);
}

void TVeX::SetAutoContrastOfActivePane() { ViewManager->SetAutoContrast(GetActiveViewNo(), true); }

void TVeX::SetZoomOfActivePane(int32_t percent) {
    // Zoom 0 means fit in, which turns on best fit instead of setting a percentage.
    if (percent == 0) ViewManager->SetBestFit(GetActiveViewNo(), true);
    else ViewManager->SetZoom(GetActiveViewNo(), percent);
}

void TVeX::TransformActivePane(int32_t operation) {
    // Before start-up no transform is applied, whichever way it is called.
    if (!Started) return;
    ViewManager->TransformView(GetActiveViewNo(), operation);
}

}  // namespace vex
