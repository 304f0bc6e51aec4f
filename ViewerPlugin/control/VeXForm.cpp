// The control's form: its components, the creation steps, the page's property accessors, the
// pane accessors and the event forwarders.

#include "ViewerPlugin/control/VeX.h"

#include <QAction>
#include <QActionGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QProgressBar>
#include <QScrollBar>
#include <QSignalBlocker>
#include <QTabBar>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include "ViewerPlugin/control/FoldPanel.h"
#include "ViewerPlugin/control/ToolButton.h"
#include "ViewerPlugin/control/VeXText.h"
#include "ViewerPlugin/core/Log.h"
#include "ViewerPlugin/core/Strings.h"
#include "ViewerPlugin/transfer/Database.h"
#include "ViewerPlugin/transfer/DownloadThread.h"
#include "ViewerPlugin/transfer/ImportData.h"
#include "ViewerPlugin/transfer/MetaData.h"
#include "ViewerPlugin/transfer/OverlayScriptThread.h"
#include "ViewerPlugin/transfer/ThumbDownloadThread.h"
#include "ViewerPlugin/transfer/ViewManager.h"
#include "ViewerPlugin/view/pane/TdView.h"
#include "ViewerPlugin/view/widget/PaneWidget.h"
#include "platform/UiDispatcher.h"
#include "ViewerPlugin/transfer/CommonHelper.h"
#include "platform/Http.h"
#include "platform/Memory.h"
#include "platform/qt/QtUiDispatcher.h"

namespace vex {

namespace {

// Every debug line of the form goes through the process-wide TLog at Debug level with the calling
// step as its tag; SetShowDebugLog flips TLog's debug switch.
void LogDebug(std::string_view tag, std::string_view text) { TLog::GetInstance().Log(TLog::Debug, tag, text); }

// The object name is not cosmetic: style sheets select frames by it ("QFrame#Panel1",
// "QFrame#PNdView1"). Renaming a panel silently drops its styling.
QFrame* MakePanel(QWidget* parent, const char* name) {
    auto* panel = new QFrame(parent);
    panel->setObjectName(name);
    return panel;
}

// Copies by explicit length, so a string_view that is not null-terminated or holds an embedded NUL
// converts correctly; the bytes are read as UTF-8.
QString Q(std::string_view text) { return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())); }

// The active pane is the frame whose style sheet carries this rule. GetActiveViewNo looks for the
// literal "#0000FF" substring, so changing the colour here alone makes every lookup fall back to
// pane 1.
const char* const kPaneColourActive = "background-color: #0000FF;";

}  // namespace

TVeX::TVeX(QWidget* parent) : QWidget(parent) {
    // Once per process: image-sized blocks come and go with every image the panes show.
    platform::KeepFreedImageMemory();
    // The dispatcher must exist before ActiveFormCreate, which hands its raw pointer to the view
    // manager. It is created here, ahead of the widgets, for that reason.
    dispatcher_ = std::make_shared<platform::TClosableDispatcher>(std::make_unique<platform::TQtUiDispatcher>(this));
    FailedImages = std::make_shared<TFailedImages>();
    // The order of these three calls is required. BuildComponents creates the widgets that
    // ActiveFormCreate touches (MenuePanel, BitBtn3, BitBtn8). Initialize needs the ViewManager
    // and MetaData that ActiveFormCreate creates.
    BuildComponents();
    ActiveFormCreate();
    Initialize();
}

void TVeX::BuildComponents() {
    setObjectName("VeX");
    setWindowTitle("VeX");
    resize(1304, 702);
    setFocusPolicy(Qt::StrongFocus);  // KeyPreview: the form sees keys first

    auto* formLayout = new QVBoxLayout(this);
    formLayout->setContentsMargins(0, 0, 0, 0);
    formLayout->setSpacing(0);

    // ---- top bar
    Panel2 = MakePanel(this, "Panel2");
    Panel2->setFixedHeight(25);
    auto* topLayout = new QHBoxLayout(Panel2);
    topLayout->setContentsMargins(0, 0, 0, 0);
    topLayout->setSpacing(2);
    Panel4 = MakePanel(Panel2, "Panel4");
    auto* leftLayout = new QHBoxLayout(Panel4);
    leftLayout->setContentsMargins(2, 0, 2, 0);
    leftLayout->setSpacing(4);
    StudyComboBox = new QComboBox(Panel4);
    StudyComboBox->setObjectName("StudyComboBox");
    StudyComboBox->setFixedWidth(250);
    SeriesComboBox = new QComboBox(Panel4);
    SeriesComboBox->setObjectName("SeriesComboBox");
    SeriesComboBox->setFixedWidth(250);
    CompressionCheckBox = new QCheckBox("Compression", Panel4);
    CompressionCheckBox->setObjectName("CompressionCheckBox");
    CompressionCheckBox->setChecked(true);
    TileCheckBox = new QCheckBox("Compare Mode", Panel4);
    TileCheckBox->setObjectName("TileCheckBox");
    ImageNoLabel = new QLabel("0|0", Panel4);
    ImageNoLabel->setObjectName("ImageNoLabel");
    GoBackButton = new QToolButton(Panel4);
    GoBackButton->setObjectName("GoBackButton");
    GoBackButton->setToolTip("Next series");
    RetrieveButton = new QToolButton(Panel4);
    RetrieveButton->setObjectName("RetrieveButton");
    RetrieveButton->setToolTip("reload the active image uncompressed");
    Panel5 = MakePanel(Panel4, "Panel5");
    auto* statusLayout = new QHBoxLayout(Panel5);
    statusLayout->setContentsMargins(0, 0, 0, 0);
    StatusLabel = new QLabel("Status:", Panel5);
    StatusLabel->setObjectName("StatusLabel");
    statusLayout->addWidget(StatusLabel);
    // Insertion order is the left-to-right order of the top bar.
    for (QWidget* w : std::initializer_list<QWidget*>{StudyComboBox, SeriesComboBox, CompressionCheckBox, TileCheckBox,
                                                      ImageNoLabel, GoBackButton, RetrieveButton, Panel5})
        leftLayout->addWidget(w);
    // The trailing stretch takes the spare width, so the controls stay packed to the left.
    leftLayout->addStretch(1);
    Panel3 = MakePanel(Panel2, "Panel3");
    auto* rightLayout = new QVBoxLayout(Panel3);
    rightLayout->setContentsMargins(0, 1, 2, 1);
    rightLayout->setSpacing(1);
    ProgressBar1 = new QProgressBar(Panel3);
    ProgressBar1->setObjectName("ProgressBar1");
    ProgressBar2 = new QProgressBar(Panel3);
    ProgressBar2->setObjectName("ProgressBar2");
    // Both bars are identical slim bars with a 0..100 range, starting empty and without text.
    for (QProgressBar* bar : {ProgressBar1, ProgressBar2}) {
        bar->setFixedSize(212, 11);
        bar->setTextVisible(false);
        bar->setRange(0, 100);
        bar->setValue(0);
        rightLayout->addWidget(bar);
    }
    // Stretch 1 against 0 gives all extra width to the left group, so the progress bars keep their
    // 212 px.
    topLayout->addWidget(Panel4, 1);
    topLayout->addWidget(Panel3, 0);
    formLayout->addWidget(Panel2);

    // ---- thumbnails bar in its fold panel
    FoldPanel1 = new TFoldPanel(this);
    FoldPanel1->setObjectName("FoldPanel1");
    FoldPanel1->setFixedHeight(95);
    // The layout is installed on the fold panel's client area, not on the fold panel itself, so
    // folding can hide the thumbnails and tabs together.
    auto* foldLayout = new QVBoxLayout(FoldPanel1->Client());
    foldLayout->setContentsMargins(0, 0, 0, 0);
    foldLayout->setSpacing(0);
    ThumbBar1 = new QWidget(FoldPanel1->Client());
    ThumbBar1->setObjectName("ThumbBar1");
    StudyTabControl = new QTabBar(FoldPanel1->Client());
    StudyTabControl->setObjectName("StudyTabControl");
    StudyTabControl->setFixedHeight(25);
    // The thumbnail strip takes all height left after the 25 px tab bar inside the 95 px fold
    // panel.
    foldLayout->addWidget(ThumbBar1, 1);
    foldLayout->addWidget(StudyTabControl, 0);
    formLayout->addWidget(FoldPanel1);

    // ---- panes, tool panel, series scroll bar
    MotherPanel = MakePanel(this, "MotherPanel");
    auto* motherLayout = new QHBoxLayout(MotherPanel);
    motherLayout->setContentsMargins(0, 0, 0, 0);
    motherLayout->setSpacing(0);
    AddOnPanel = MakePanel(MotherPanel, "AddOnPanel");
    // Zero width keeps the add-on column present in the layout but invisible until something
    // widens it.
    AddOnPanel->setFixedWidth(0);
    auto* centre = new QWidget(MotherPanel);
    auto* centreLayout = new QVBoxLayout(centre);
    centreLayout->setContentsMargins(0, 0, 0, 0);
    centreLayout->setSpacing(0);
    Panel1 = MakePanel(centre, "Panel1");
    Panel1->setAutoFillBackground(true);
    // The selector names Panel1 only, so the nine PNdView child frames do not inherit the black
    // background.
    Panel1->setStyleSheet("QFrame#Panel1 { background-color: black; }");
    // Builds nine pane slots. Each has a frame named PNdView1..9 holding a widget named dView1..9.
    // The widget draws a TdView model that panes_ owns. For i = 4 the names are PNdView5 and
    // dView5, and the slot is index 4 in all three arrays.
    for (int i = 0; i < 9; ++i) {
        const std::string n = std::to_string(i + 1);
        QFrame* frame = MakePanel(Panel1, ("PNdView" + n).c_str());
        frame->setLineWidth(2);
        frame->setContentsMargins(2, 2, 2, 2);
        auto* frameLayout = new QVBoxLayout(frame);
        frameLayout->setContentsMargins(2, 2, 2, 2);
        panes_[static_cast<size_t>(i)] = std::make_unique<TdView>(TPaneOwnerKind::Panel);
        TdView* pane = panes_[static_cast<size_t>(i)].get();
        pane->Name = "dView" + n;
        auto* widget = new TdViewWidget(*pane, frame);
        widget->setObjectName(Q("dView" + n));
        frameLayout->addWidget(widget);
        PNdView[static_cast<size_t>(i)] = frame;
        dViewWidget[static_cast<size_t>(i)] = widget;
        // Only the first frame starts visible; the other eight exist but take no space until
        // shown.
        frame->setVisible(i == 0);
    }
    // These raw aliases point into panes_ and stay valid only as long as panes_ holds its models.
    dView1 = panes_[0].get();
    dView2 = panes_[1].get();
    dView3 = panes_[2].get();
    dView4 = panes_[3].get();
    dView5 = panes_[4].get();
    dView6 = panes_[5].get();
    dView7 = panes_[6].get();
    dView8 = panes_[7].get();
    dView9 = panes_[8].get();
    // Pane 1 starts as the active pane. This style sheet is the only record of which pane is
    // active (see GetActiveViewNo).
    PNdView[0]->setStyleSheet(QString("QFrame#PNdView1 { %1 }").arg(kPaneColourActive));
    // Panel1's resizes are routed to Panel1Resize through eventFilter below.
    Panel1->installEventFilter(this);
    // NoPreview is a child of Panel1 without a layout, so it does not disturb the pane frames; it
    // starts hidden.
    NoPreview = new QLabel(Panel1);
    NoPreview->setObjectName("NoPreview");
    NoPreview->hide();

    MenuePanel = MakePanel(centre, "MenuePanel");
    // The 70 px here is the unfolded height; ActiveFormCreate folds the panel to 1 px right after.
    MenuePanel->setFixedHeight(70);
    auto* menueLayout = new QHBoxLayout(MenuePanel);
    menueLayout->setContentsMargins(0, 0, 0, 0);
    Buttonpanel = MakePanel(MenuePanel, "Buttonpanel");
    menueLayout->addWidget(Buttonpanel);
    auto* buttonLayout = new QHBoxLayout(Buttonpanel);
    buttonLayout->setContentsMargins(2, 2, 2, 2);
    buttonLayout->setSpacing(2);
    // Every tool button is a fixed 56×56 square added left to right in creation order.
    auto makeButton = [&](const char* name) {
        auto* button = new TVEToolButton(Buttonpanel);
        button->setObjectName(name);
        button->setFixedSize(56, 56);
        buttonLayout->addWidget(button);
        return button;
    };
    BitBtn7 = makeButton("BitBtn7");
    BitBtn3 = makeButton("BitBtn3");
    BitBtn1 = makeButton("BitBtn1");
    BitBtn4 = makeButton("BitBtn4");
    BitBtn2 = makeButton("BitBtn2");
    BitBtn8 = makeButton("BitBtn8");
    BitBtn10 = makeButton("BitBtn10");
    BitBtn5 = makeButton("BitBtn5");
    BitBtn6 = makeButton("BitBtn6");
    ReportButton = makeButton("ReportButton");
    ConnectReportEntry();
    ResetViewButton = makeButton("ResetViewButton");
    BitBtn11 = makeButton("BitBtn11");
    buttonLayout->addStretch(1);
    // Each marker is a box 3 px larger on every side than its button. It ignores the mouse so
    // clicks still reach the button underneath. The geometry is read once, here, when the marker
    // is made.
    auto makeShape = [&](const char* name, TVEToolButton* around) {
        auto* shape = new QFrame(Buttonpanel);
        shape->setObjectName(name);
        shape->setFrameShape(QFrame::Box);
        shape->setAttribute(Qt::WA_TransparentForMouseEvents);
        shape->setGeometry(around->geometry().adjusted(-3, -3, 3, 3));
        shape->hide();
        return shape;
    };
    SBitBtn1 = makeShape("SBitBtn1", BitBtn1);
    SBitBtn2 = makeShape("SBitBtn2", BitBtn2);
    SBitBtn3 = makeShape("SBitBtn3", BitBtn3);
    SBitBtn4 = makeShape("SBitBtn4", BitBtn4);
    SBitBtn5 = makeShape("SBitBtn5", BitBtn5);
    SBitBtn6 = makeShape("SBitBtn6", BitBtn6);
    SBitBtn7 = makeShape("SBitBtn7", BitBtn7);
    SBitBtn8 = makeShape("SBitBtn8", BitBtn8);
    sBitBtn10 = makeShape("sBitBtn10", BitBtn10);

    centreLayout->addWidget(Panel1, 1);
    centreLayout->addWidget(MenuePanel, 0);
    ScrollBar1 = new QScrollBar(Qt::Vertical, MotherPanel);
    ScrollBar1->setObjectName("ScrollBar1");
    // An empty range and zero page step leave the series scroll bar inert until a range is set.
    ScrollBar1->setPageStep(0);
    ScrollBar1->setRange(0, 0);
    motherLayout->addWidget(AddOnPanel, 0);
    motherLayout->addWidget(centre, 1);
    motherLayout->addWidget(ScrollBar1, 0);
    formLayout->addWidget(MotherPanel, 1);

    PageScroller1 = MakePanel(this, "PageScroller1");
    auto* pageLayout = new QHBoxLayout(PageScroller1);
    pageLayout->setContentsMargins(0, 0, 0, 0);
    StaticText1 = new QLabel(
        "Only permitted for diagnostic use if all applicable legal requirements in your country are met. Please "
        "consult your authorized local distributor before using the application for diagnostic purposes.",
        PageScroller1);
    StaticText1->setObjectName("StaticText1");
    StaticText1->setFixedHeight(13);
    pageLayout->addWidget(StaticText1);
    formLayout->addWidget(PageScroller1);

    // ---- timers
    auto makeTimer = [this](const char* name, int interval, bool enabled, void (TVeX::*handler)()) {
        // A null handler leaves the timer unconnected here. An enabled timer starts at once, but
        // its first timeout can only arrive from the event loop, never inside this constructor.
        auto* timer = new QTimer(this);
        timer->setObjectName(name);
        timer->setInterval(interval);
        if (handler) connect(timer, &QTimer::timeout, this, [this, handler] { (this->*handler)(); });
        if (enabled) timer->start();
        return timer;
    };
    // Polls every 10 ms until start-up runs. CountPut can bring that forward once the page has
    // made its seventh put.
    InitializationTimer = makeTimer("InitializationTimer", 10, true, &TVeX::InitializationTimerTimer);
    MenuShowTimer = makeTimer("MenuShowTimer", 10, true, nullptr);
    ViewUpdatePoll = makeTimer("ViewUpdatePoll", 10, true, &TVeX::ViewUpdatePollTimer);
    ThreadRequestPollTimer = makeTimer("ThreadRequestPollTimer", 1000, true, &TVeX::ThreadRequestPollTimerTimer);
    IdleTimer = makeTimer("IdleTimer", 1000, false, &TVeX::IdleTimerTimer);
    StateTimer = makeTimer("StateTimer", 10, false, &TVeX::StateTimerTimer);
    CineTimer = makeTimer("CineTimer", 33, false, nullptr);
    ThumbUpdateTimer = makeTimer("ThumbUpdateTimer", 5, false, nullptr);

    // ---- menus and the menu items the orchestration reads
    auto makeMenu = [this](const char* name) {
        auto* menu = new QMenu(this);
        menu->setObjectName(name);
        return menu;
    };
    LUTPopup = makeMenu("LUTPopup");
    MatrixPopupMenu = makeMenu("MatrixPopupMenu");
    ToolsPopupMenu = makeMenu("ToolsPopupMenu");
    WindowLevelPopupMenu = makeMenu("WindowLevelPopupMenu");
    FlipPopupMenu = makeMenu("FlipPopupMenu");
    ZoomPopupMenu = makeMenu("ZoomPopupMenu");
    InfoPopupMenu = makeMenu("InfoPopupMenu");
    CinePopupMenu = makeMenu("CinePopupMenu");
    ReportPopupMenu = makeMenu("ReportPopupMenu");
    // Every item is checkable. A group added through the last argument is an exclusive
    // QActionGroup by default, so checking one item unchecks the others in it.
    auto makeItem = [this](const char* name, const char* caption, bool checked, QActionGroup* group = nullptr) {
        auto* action = new QAction(caption, this);
        action->setObjectName(name);
        action->setCheckable(true);
        action->setChecked(checked);
        if (group) group->addAction(action);
        return action;
    };
    PreloadinginBackground1 = makeItem("PreloadinginBackground1", "Preloading on idle", false);
    auto* targetGroup = new QActionGroup(this);
    // Preload target defaults to the active study.
    ActiveSeries1 = makeItem("ActiveSeries1", "Active Series", false, targetGroup);
    ActiveStudy1 = makeItem("ActiveStudy1", "Active Study", true, targetGroup);
    AllStudies1 = makeItem("AllStudies1", "All Studies", false, targetGroup);
    auto* orderGroup = new QActionGroup(this);
    // Preload order defaults to alternating.
    Downwards1 = makeItem("Downwards1", "Downwards", false, orderGroup);
    Upwards1 = makeItem("Upwards1", "Upwards", false, orderGroup);
    Alternating1 = makeItem("Alternating1", "Alternating", true, orderGroup);
    ShowTraffic1 = makeItem("ShowTraffic1", "Show Traffic", false);
    CrossLines1 = makeItem("CrossLines1", "Scoutlines", false);
    auto* decompressGroup = new QActionGroup(this);
    // "Decompress after receive" is checked to match ImportData->DecompressAfterReceive, which
    // ActiveFormCreate sets true.
    Decompressafterreceive1 = makeItem("Decompressafterreceive1", "Decompress after receive", true, decompressGroup);
    Decompressonloading1 = makeItem("Decompressonloading1", "Decompress on loading", false, decompressGroup);
}

void TVeX::ActiveFormCreate() {
    // 1. The image registry and its companions, once per process (again after a control went).
    TdbManager::GetInstance().InitDatabase();
    // 2. The log folder.
    std::string userFolder;
    // The log folder is set only when the user product folder is found; otherwise TLog keeps the
    // folder it already had.
    if (TCommonHelper::GetUserProductFolder(userFolder)) TLog::GetInstance().SetLogDir(userFolder);
    LogDebug("FormCreate", "ENTER");
    // 3. The connection parameters.
    ImportData = std::make_unique<TImportData>();
    // These fields start false (decompression true) and are overwritten by the page's puts later.
    ImportData->CompareMode = false;
    ImportData->ScoutLines = false;
    ImportData->CanCreateReports = false;
    ImportData->DecompressAfterReceive = true;
    // 4. Field defaults and the status line ("Status: idle": the state was 666).
    Started = false;
    SetState(0);
    // 5. The tool panel starts folded.
    MenuePanel->setFixedHeight(1);
    // 6. Lists and the owned objects.
    HtmlImages = std::make_shared<std::vector<std::string>>();
    MetaData = std::make_unique<TMetaData>();
    // The context carries raw pointers to the dispatcher and MetaData, which the form owns, and
    // shares FailedImages by shared_ptr.
    TViewManagerContext context;
    context.Registry = TdbManager::GetInstance().GetDatabase();
    context.Sync = TdbManager::GetInstance().GetSyncController();
    context.Dispatcher = dispatcher_.get();
    context.MetaData = MetaData.get();
    context.FailedImages = FailedImages;
    TCommonHelper::GetCacheDir(context.CacheDir);
    ViewManager = std::make_unique<TViewManager>(std::move(context));
    ViewManager->SetLocked(true);
    // 8. Tool buttons: the window/level and zoom glyphs.
    BitBtn3->SetGlyphIndex(1);
    BitBtn8->SetGlyphIndex(2);
    LogDebug("FormCreate", "LEAVE");
}

void TVeX::Initialize() {
    LogDebug("Initialize", "ENTER");
    SBitBtn1->hide();
    SBitBtn5->hide();
    sBitBtn10->hide();
    SBitBtn7->show();  // BitBtn7 (browse) highlighted
    // Every pane starts on tool 0 before the view manager sees it.
    for (auto& pane : panes_) pane->SetTool(0);
    Panel1->setAttribute(Qt::WA_OpaquePaintEvent, false);
    // The view manager gets the study tree and the nine panes in order; it asks for workers
    // through the control.
    ViewManager->SetMetaData(MetaData.get());
    // Panes are added in panes_ order, so the manager's n-th view is dView(n+1).
    for (auto& pane : panes_) ViewManager->AddView(pane.get());
    // The callback captures this; the form owns the ViewManager, so the manager cannot call it
    // after the form's members are gone.
    ViewManager->OnRequestThread = [this](TViewManager&) { ViewManagerRequest(); };
    MakePlaceholderPictures();
    // The three placeholder pictures must exist before they are handed over, hence
    // MakePlaceholderPictures on the line above.
    ViewManager->SetPictures(PictureOf(Image1), PictureOf(Image2), PictureOf(Image3));
    // Scout lines follow the menu item, which starts unchecked.
    ViewManager->SetScoutLinesEnabled(CrossLines1->isChecked());
    WireUserInterface();
    LogDebug("Initialize", "LEAVE");
    Fire(TVeXEvent::OnCreate);  // no sink is connected yet: the page never sees it
}

// ---------------------------------------------------------------------------------------- puts

void TVeX::PutCountedList(std::vector<std::string>& list, std::string_view text) {
    // The whole list is replaced by the split text, not appended to. Each call counts as one put
    // toward start-up.
    list = TMetaData::SplitHostList(text);
    CountPut();
}

void TVeX::CountPut() {
    // Counts calls, not distinct properties: putting the same list twice counts twice. Only the
    // exact value 7 triggers, so an eighth put schedules nothing.
    ++InputCount;
    // The page's input is complete: start-up need not wait for the timer's next tick. It still
    // runs from the event loop, never inside the put, and only once (the handler stops the timer).
    if (InputCount == 7 && InitializationTimer && InitializationTimer->isActive())
        QTimer::singleShot(0, this, [this] {
            // Checked again because the timer may have fired and stopped itself between scheduling
            // and this run.
            if (InitializationTimer->isActive()) InitializationTimerTimer();
        });
}

void TVeX::SetImageCountValue(int32_t value) {
    // The image count is one of the counted puts; the plain string setters below do not count.
    ImageCount = value;
    CountPut();
}

void TVeX::SetServerURL(const std::string& value) {
    // The value is stored before it is checked. An empty URL is stored without any log entry.
    ImportData->ServerURL = value;
    // Kept as given (every request then fails cleanly at the HTTP layer); the page is told once.
    if (!value.empty() && !platform::IsHttpUrl(value))
        TLog::GetInstance().Log(TLog::Error, "SetServerURL", "ServerURL is not an http or https URL: " + UrlForLog(value));
}
void TVeX::SetAlias(const std::string& value) { ImportData->SetAlias(value); }
void TVeX::SetUsername(const std::string& value) { ImportData->Username = value; }
void TVeX::SetCanCreateReports(const std::string& value) { ImportData->SetCanCreateReports(value); }
// Reads back the parsed flag, so the page gets "true" or "false" whatever text it put.
std::string TVeX::GetCanCreateReports() const { return ImportData->CanCreateReports ? "true" : "false"; }
void TVeX::SetFingerprint(const std::string& value) { ImportData->Fingerprint = value; }
std::string TVeX::GetFingerprint() const { return ImportData->Fingerprint; }
void TVeX::SetDatabase(const std::string& value) { ImportData->Database = value; }
std::string TVeX::GetDatabase() const { return ImportData->Database; }
void TVeX::SetSID(const std::string& value) { ImportData->SID = value; }
std::string TVeX::GetSID() const { return ImportData->SID; }
void TVeX::SetLogin(const std::string& value) { ImportData->Login = value; }
std::string TVeX::GetLogin() const { return ImportData->Login; }
void TVeX::SetCompression(const std::string& value) {
    // Only the exact text "true" allows compression; "TRUE", "1" or an empty string disallow it.
    CompressionAllowed = value == "true";
    // The box shows the transfer in use: when the archive allows no compressed transfer it is
    // unticked and cannot be ticked, and the user's stored choice is kept for a page that does.
    CompressionCheckBox->setEnabled(CompressionAllowed);
    if (!CompressionAllowed) {
        // Blocked so the programmatic untick emits no toggled signal. When compression is later
        // allowed, the box is only re-enabled, not re-ticked here.
        const QSignalBlocker block(CompressionCheckBox);
        CompressionCheckBox->setChecked(false);
    }
}
// As with compression, only the exact text "true" turns debug logging on.
void TVeX::SetShowDebugLog(const std::string& value) { TLog::GetInstance().SetDebugEnabled(value == "true"); }

void TVeX::LoadLocalImage(const std::string& fileName) {
    // A local file always goes to pane 1. On failure the pane is cleared so no earlier image stays
    // visible.
    if (!dView1->SetDCMfilename(fileName)) {
        // Nothing shown: an empty pane and one error.
        dView1->SetDCMfilename("");
        TLog::GetInstance().Log(TLog::Error, "LoadLocalImage", "Cannot show the local file " + fileName);
    }
    // The mosaic and tool are applied whether or not the file loaded. The widget then redraws from
    // the updated model.
    dView1->DCMSetMosaic(1, 1);
    dView1->SetTool(11);
    if (dViewWidget[0]) dViewWidget[0]->SyncFromModel();
}

// ---------------------------------------------------------------------------------------- panes

TdView* TVeX::GetView(int32_t number) const {
    // Any number outside 2..9 (1, 0, negatives, 10 and up) falls back to pane 1. For example, 5
    // gives panes_[4] and 12 gives panes_[0].
    if (number < 2 || number > 9) return panes_[0].get();
    return panes_[static_cast<size_t>(number - 1)].get();
}

TdViewWidget* TVeX::GetViewWidget(int32_t number) const {
    // The same 1-based mapping and fallback as GetView, so a number picks the matching model,
    // widget and frame.
    if (number < 2 || number > 9) return dViewWidget[0];
    return dViewWidget[static_cast<size_t>(number - 1)];
}

QFrame* TVeX::GetViewFrame(int32_t number) const {
    if (number < 2 || number > 9) return PNdView[0];
    return PNdView[static_cast<size_t>(number - 1)];
}

int32_t TVeX::GetActiveViewNo() const {
    // Scans all nine frames and keeps the last one whose style sheet contains the active colour.
    // If none is marked, the answer is 1.
    int32_t found = 1;
    for (int32_t n = 1; n <= 9; ++n) {
        if (PNdView[static_cast<size_t>(n - 1)]->styleSheet().contains("#0000FF")) found = n;
    }
    return found;
}

TdView* TVeX::GetActiveView() const { return GetView(GetActiveViewNo()); }

void TVeX::ClearAllViews() {
    // Empties every pane model and lets its widget redraw. It goes through GetView(n), so n = 1..9
    // covers each pane once.
    for (int32_t n = 1; n <= 9; ++n) {
        GetView(n)->SetDCMfilename("");
        if (TdViewWidget* w = GetViewWidget(n)) w->SyncFromModel();
    }
}

// ---------------------------------------------------------------------------------------- events

void TVeX::Fire(TVeXEvent event, int32_t* key) {
    // With no sink connected, every event is dropped silently.
    if (eventSink_) eventSink_(event, key);
}

bool TVeX::KeyPressEvent(int32_t& key) {
    // Without a sink the key is left untouched and false is returned. Otherwise the sink may
    // rewrite the key through the pointer, and only its low byte is kept: for example, 0x141
    // becomes 0x41.
    if (!eventSink_) return false;
    Fire(TVeXEvent::OnKeyPress, &key);
    key &= 0xFF;
    return true;
}

void TVeX::mousePressEvent(QMouseEvent* event) {
    // The page hears the click before Qt's default handling runs.
    Fire(TVeXEvent::OnClick);
    QWidget::mousePressEvent(event);
}

void TVeX::mouseDoubleClickEvent(QMouseEvent* event) {
    Fire(TVeXEvent::OnDblClick);
    QWidget::mouseDoubleClickEvent(event);
}

void TVeX::paintEvent(QPaintEvent* event) {
    // The widget paints first, so a page reacting to OnPaint sees the finished frame.
    QWidget::paintEvent(event);
    Fire(TVeXEvent::OnPaint);
}

bool TVeX::eventFilter(QObject* watched, QEvent* event) {
    // Resize is only observed; the event always continues to the base filter, so Panel1's own
    // layout still handles it.
    if (watched == Panel1 && event->type() == QEvent::Resize) Panel1Resize();
    return QWidget::eventFilter(watched, event);
}

bool TVeX::event(QEvent* event) {
    // Activation changes are reported to the page and then still passed to QWidget::event.
    if (event->type() == QEvent::WindowActivate) Fire(TVeXEvent::OnActivate);
    if (event->type() == QEvent::WindowDeactivate) Fire(TVeXEvent::OnDeactivate);
    return QWidget::event(event);
}

}  // namespace vex
