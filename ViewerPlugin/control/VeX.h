#pragma once
// TVeX: the viewer control's form. It owns the running state of the whole viewer: the connection
// parameters, the study tree, the nine panes, the download workers and the timers that steer them.
// The page's input arrives as property puts (see VeXComponent.h); once the seven counted puts are
// in, the initialization timer runs the start-up once; the request poll turns at most one download
// request per second into a worker; worker events reach this form on the UI thread through the
// UI dispatcher, in firing order.
//
// Component names are kept as the form layout names them, so handlers and the other form files
// find the same widgets (the tiling, settings, commands, thumbnails and cine files build on them).

#include <QPoint>
#include <QWidget>

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "ViewerPlugin/control/Settings.h"
#include "ViewerPlugin/transfer/FailedImages.h"
#include "ViewerPlugin/transfer/MinImageUtils.h"
#include "ViewerPlugin/view/render/Picture.h"
#include "platform/UiDispatcher.h"

class QAction;
class QCheckBox;
class QComboBox;
class QFrame;
class QLabel;
class QMenu;
class QKeyEvent;
class QProgressBar;
class QScrollBar;
class QTabBar;
class QTimer;
class QToolButton;

namespace vex {

class TdView;
class TdViewWidget;
class TDownloadThread;
class TFailedImages;
class TDayCacheLock;
class TFoldPanel;
class TImportData;
class TMetaData;
class TReportEntry;
class TThumbDownloadThread;
class TOverlayScriptThread;
class TViewManager;
class TThumbBar;
class TThumbImage;
class TVEToolButton;
struct TWorkerEvent;

namespace platform {
class IUiDispatcher;
class TClosableDispatcher;
class INotifier;
}  // namespace platform


// What the control asks of its host: busy navigating, the address, and the "close the form" notice.
class IVeXHost {
public:
    virtual ~IVeXHost() = default;
    virtual bool GetBusy(bool& busy) = 0;
    virtual bool GetLocationURL(std::string& url) = 0;
    // The form closed itself (start-up failed): the host is told once.
    virtual void FormClosed() = 0;
};

// The events the form raises for the page (fired only while a sink is connected).
enum class TVeXEvent : int32_t {
    OnActivate = 201,
    OnClick = 202,
    OnCreate = 203,
    OnDblClick = 204,
    OnDestroy = 205,
    OnDeactivate = 206,
    OnKeyPress = 207,
    OnPaint = 208,
};

class TVeX : public QWidget {
public:
    // The form with its components; `ActiveFormCreate` runs here, `Initialize` follows at once.
    explicit TVeX(QWidget* parent = nullptr);
    ~TVeX() override;
    TVeX(const TVeX&) = delete;
    TVeX& operator=(const TVeX&) = delete;

    // ============================================================ components (form layout names)
    QFrame* Panel2 = nullptr;  // top bar
    QFrame* Panel3 = nullptr;  // right of the top bar: the two progress bars
    QFrame* Panel4 = nullptr;  // left of the top bar: selectors, switches, status
    QFrame* Panel5 = nullptr;  // holds the status line
    QProgressBar* ProgressBar1 = nullptr;
    QProgressBar* ProgressBar2 = nullptr;
    QComboBox* StudyComboBox = nullptr;
    QComboBox* SeriesComboBox = nullptr;
    QCheckBox* CompressionCheckBox = nullptr;
    QCheckBox* TileCheckBox = nullptr;
    QLabel* ImageNoLabel = nullptr;
    QToolButton* GoBackButton = nullptr;
    QToolButton* RetrieveButton = nullptr;
    QLabel* StatusLabel = nullptr;
    TFoldPanel* FoldPanel1 = nullptr;
    QWidget* ThumbBar1 = nullptr;  // the thumbnails bar's area
    QTabBar* StudyTabControl = nullptr;
    QFrame* MotherPanel = nullptr;
    QFrame* Panel1 = nullptr;  // the panes area (black)
    std::array<QFrame*, 9> PNdView{};        // PNdView1 ... PNdView9: frame panels of the panes
    std::array<TdViewWidget*, 9> dViewWidget{};  // the panes' widgets, inside their frames
    TdView* dView1 = nullptr;
    TdView* dView2 = nullptr;
    TdView* dView3 = nullptr;
    TdView* dView4 = nullptr;
    TdView* dView5 = nullptr;
    TdView* dView6 = nullptr;
    TdView* dView7 = nullptr;
    TdView* dView8 = nullptr;
    TdView* dView9 = nullptr;
    QLabel* NoPreview = nullptr;
    QFrame* MenuePanel = nullptr;  // the tool panel (starts folded)
    QFrame* Buttonpanel = nullptr;
    TVEToolButton* BitBtn1 = nullptr;
    TVEToolButton* BitBtn2 = nullptr;
    TVEToolButton* BitBtn3 = nullptr;
    TVEToolButton* BitBtn4 = nullptr;
    TVEToolButton* BitBtn5 = nullptr;
    TVEToolButton* BitBtn6 = nullptr;
    TVEToolButton* BitBtn7 = nullptr;
    TVEToolButton* BitBtn8 = nullptr;
    TVEToolButton* BitBtn10 = nullptr;
    TVEToolButton* BitBtn11 = nullptr;
    TVEToolButton* ResetViewButton = nullptr;
    TVEToolButton* ReportButton = nullptr;
    QFrame* SBitBtn1 = nullptr;  // frame shapes around the tool buttons
    QFrame* SBitBtn2 = nullptr;
    QFrame* SBitBtn3 = nullptr;
    QFrame* SBitBtn4 = nullptr;
    QFrame* SBitBtn5 = nullptr;
    QFrame* SBitBtn6 = nullptr;
    QFrame* SBitBtn7 = nullptr;
    QFrame* SBitBtn8 = nullptr;
    QFrame* sBitBtn10 = nullptr;
    QFrame* AddOnPanel = nullptr;
    QScrollBar* ScrollBar1 = nullptr;  // image position of the active series
    QFrame* PageScroller1 = nullptr;
    QLabel* StaticText1 = nullptr;
    // Placeholder pictures handed to the view manager: Image2 blank pane, Image3 loading
    // (made by MakePlaceholderPictures; PictureOf gives them as the panes' pictures).
    TBitmap24 Image1, Image2, Image3;
    static TPicture PictureOf(const TBitmap24& bitmap);

    // Timers (all on the UI thread).
    QTimer* InitializationTimer = nullptr;
    QTimer* MenuShowTimer = nullptr;
    QTimer* ViewUpdatePoll = nullptr;
    QTimer* ThreadRequestPollTimer = nullptr;
    QTimer* IdleTimer = nullptr;
    QTimer* StateTimer = nullptr;
    QTimer* CineTimer = nullptr;
    QTimer* ThumbUpdateTimer = nullptr;

    // Pop-up menus and image lists (filled by the commands file).
    QMenu* LUTPopup = nullptr;
    QMenu* MatrixPopupMenu = nullptr;
    QMenu* ToolsPopupMenu = nullptr;
    QMenu* WindowLevelPopupMenu = nullptr;
    QMenu* FlipPopupMenu = nullptr;
    QMenu* ZoomPopupMenu = nullptr;
    QMenu* InfoPopupMenu = nullptr;
    QMenu* CinePopupMenu = nullptr;
    QMenu* ReportPopupMenu = nullptr;
    std::vector<TBitmap24> ilTools, ilToolsSmall, ilThumbnails, ilTiling, ilReport, ilSingleItems;

    // Menu items the orchestration and settings read (checkable; the commands file puts them in
    // their menus). Radio groups: ActiveSeries1/ActiveStudy1/AllStudies1,
    // Downwards1/Upwards1/Alternating1, Decompressafterreceive1/Decompressonloading1.
    QAction* PreloadinginBackground1 = nullptr;  // "Preloading on idle"
    QAction* ActiveSeries1 = nullptr;
    QAction* ActiveStudy1 = nullptr;
    QAction* AllStudies1 = nullptr;
    QAction* Downwards1 = nullptr;
    QAction* Upwards1 = nullptr;
    QAction* Alternating1 = nullptr;
    QAction* ShowTraffic1 = nullptr;
    QAction* CrossLines1 = nullptr;  // "Scoutlines"
    QAction* Decompressafterreceive1 = nullptr;
    QAction* Decompressonloading1 = nullptr;

    // ============================================================ fields (defaults: ActiveFormCreate)
    std::unique_ptr<TViewManager> ViewManager;
    std::unique_ptr<TImportData> ImportData;
    TReportDialogPlacement ReportDialogPlacement;

    // ---- report and dictation entry (VeXReport.cpp) ----
    // The report button's handler: the structured-report dialog or a dictation for the active pane.
    void ReportButtonClick();
    // Wires the report button (form creation); closes the dialog keeping its placement (shutdown).
    void ConnectReportEntry();
    void CloseReportDialog();
    // "Show Hints" changed: an open report dialog follows at once.
    void ReportHintsChanged();
    std::shared_ptr<TReportEntry> ReportEntry_;
    // ---- end of report and dictation entry ----
    bool Started = false;
    std::shared_ptr<std::vector<std::string>> HtmlImages;  // sorted; shared with the view manager
    std::unique_ptr<TMetaData> MetaData;
    int32_t TileColumns = 1;
    int32_t TileRows = 1;
    int32_t DragLastY = 0;
    std::vector<std::string> ActiveImageList;
    std::vector<std::string> ActiveFrameList;
    bool CompressionAllowed = false;
    int32_t CurrentTool = 0;
    bool SessionTimedOut = false;
    std::string DicomLibraryPath;
    int32_t FullScreenPane = 0;
    bool FullScreenActive = false;
    bool SavedPreloadOnIdle = false;
    int32_t LastMeasurementTool = 5;
    // The strip's pictures as the thumbnail worker decoded them, in series order; none: the
    // series shows the placeholder.
    std::vector<std::shared_ptr<const TBitmap24>> ThumbnailQueue;
    bool CalibrationPending = false;
    int32_t InputCount = 0;
    int32_t ImageCount = 0;
    std::vector<std::string> NumFramesList, LoadDescList, LoadDescStudyList, LoadSeriesList, LoadStudyList,
        LoadImageUIDList;
    // Shared: a worker that does not stop in time is left to finish holding itself.
    std::shared_ptr<TDownloadThread> PrimaryThread, SecondaryThread, SingleThread;
    std::shared_ptr<TThumbDownloadThread> ThumbnailThread;
    std::unique_ptr<TOverlayScriptThread> OverlayScriptThread;
    // Images that failed this session: workers do not ask for them again.
    std::shared_ptr<TFailedImages> FailedImages;
    // Set when a worker found that the day cache cannot take a file (the disk is full, or the
    // folder cannot be written): no series or preloading worker starts while it is set; a
    // single-image refresh that succeeds, or clearing the cache, takes it back.
    TStoreFault StoreFault = TStoreFault::None;
    // Held while the control uses its day cache folder, which another viewer's start-up then
    // leaves alone.
    std::unique_ptr<TDayCacheLock> DayCacheLock;
    // The single-image worker's image arrived.
    bool SingleRetrieved = false;
    // The cached file of the image the single-image worker fetches.
    std::string SingleImageFile;
    // How long stopping a worker waits before leaving it to finish on its own.
    int32_t StopLimitMs = 4000;
    // How long image downloads wait for the thumbnail strip, all its thumbnails together; past
    // it they start, and the thumbnails still to come arrive beside them.
    int32_t ThumbnailBudgetMs = 5000;
    bool ThumbnailBudgetOver = false;  // the running strip has used its budget
    bool PrimaryRequested = false;
    bool SecondaryRequested = false;
    bool SingleRequested = false;
    bool ThumbnailsLoading = false;
    bool ViewUpdateRequested = false;
    int32_t CompressionMode = 0;
    int32_t VisibleViewCount = 1;
    std::vector<int32_t> StoredSeriesOfStudy;
    int32_t LastActivePane = 1;
    int32_t PaneToActivate = 1;
    int32_t IdleTicks = 0;
    bool ShuttingDown = false;
    bool PrimaryRunning = false;
    bool SecondaryRunning = false;
    bool SingleRunning = false;
    bool AllLoaded = false;
    int32_t PreloadStudyIndex = 0;
    int32_t PreloadSeriesIndex = 0;
    bool ChangingCombos = false;
    int32_t PreviousTileColumns = 0;
    int32_t PreviousTileRows = 0;
    int32_t CineDirection = 1;
    int32_t CineInterval = 83;
    int32_t CineStartPosition = 0;
    bool CinePingPong = false;
    bool ScrollUpdatesView = true;
    bool ShowTraffic = false;
    int32_t CurrentState = 666;
    bool ShiftDown = false;
    // Whether start-up read "config.ini" (only then does shutdown write it back).
    bool ConfigurationRead = false;

    // ============================================================ page input (4 kinds of puts)
    // A counted list put: the text split at "@#" replaces the list; InputCount += 1.
    void PutCountedList(std::vector<std::string>& list, std::string_view text);
    // InputCount += 1; the seventh counted put has start-up run at the event loop's next turn.
    void CountPut();
    void SetImageCountValue(int32_t value);
    void SetServerURL(const std::string& value);
    void SetAlias(const std::string& value);
    void SetUsername(const std::string& value);
    void SetCanCreateReports(const std::string& value);
    std::string GetCanCreateReports() const;
    void SetFingerprint(const std::string& value);
    std::string GetFingerprint() const;
    void SetDatabase(const std::string& value);
    std::string GetDatabase() const;
    void SetSID(const std::string& value);
    std::string GetSID() const;
    void SetLogin(const std::string& value);
    std::string GetLogin() const;
    void SetCompression(const std::string& value);
    void SetShowDebugLog(const std::string& value);
    // Shows a local file in pane 1 at once (frame-scroll tool).
    void LoadLocalImage(const std::string& fileName);

    // ============================================================ panes
    // dView2 ... dView9 for 2 ... 9, dView1 for any other number.
    TdView* GetView(int32_t number) const;
    TdViewWidget* GetViewWidget(int32_t number) const;
    QFrame* GetViewFrame(int32_t number) const;
    // The pane whose frame is blue (last match), dView1 when none.
    TdView* GetActiveView() const;
    int32_t GetActiveViewNo() const;
    void ClearAllViews();

    // ============================================================ start-up
    void InitializationTimerTimer();
    bool AppInitialize();
    bool CreateDataStructure();
    // Scheme and host of a URL.
    static std::string DecodeURL(const std::string& url);
    bool ExtractResources(bool checkOnly);
    bool ExtractResource(const std::string& folder, const std::string& fileName, const std::string& requiredVersion,
                         bool downloadAllowed);
    // Starts the overlay script's fetch off the UI thread (false when it cannot start); the
    // script is applied when it has arrived whole (OverlayScriptFetched, on the UI thread, with
    // the bytes this fetch received).
    bool DownloadAndApplyOverlayScript();
    void OverlayScriptFetched(bool whole, const std::string& bytes);
    // The folder of the shipped support libraries ("lib/vex/" beside the control's library);
    // settable for tests and hosts that ship them elsewhere.
    static void SetSupportLibraryFolder(const std::string& folder);
    static std::string SupportLibraryFolder();
    // Closes the form: hides the widget and tells the host once.
    void CloseForm();
    // Steps of the start-up that other form files own.
    bool InstallKeyboardHook();
    bool ApplySettingsFromCookies();
    bool LoadThumbnails();
    bool ResizeMenuImages();
    void ApplyOverlayScript(const std::vector<std::string>& lines);
    void StudyComboBoxChange();
    void ApplyAutoTiling();
    // Colours the frames: the given pane blue, the others the panel colour; remembers it.
    void ActivatePane(int32_t number);
    // Places the visible panes' frames in the TileColumns x TileRows grid of Panel1.
    void Panel1Resize();
    void ReadConfiguration();
    void WriteConfiguration();

    // ============================================================ orchestration and status
    bool HasAccess() const;
    void RequestPrimaryThread();
    bool RequestSecondaryThread();
    bool RequestSingleDownloader();
    void ViewManagerRequest();
    void ThreadRequestPollTimerTimer();
    void InternalCreatePrimaryThread();
    void InternalCreateSecondaryThread();
    void InternalCreateSingleDownloaderThread();
    void PrimaryThreadFinished();
    void SecondaryThreadFinished();
    void SingleDownloaderFinished();
    void ThumbnailThreadFinished();
    void ImageDownloaded();
    void ReportBatchCompleted();
    void SessionTimeOutHandler();
    bool TerminatePrimaryThread();
    bool TerminateSecondaryThread();
    bool TerminateSingleDownloaderThread();
    bool TerminateThumbnailThread();
    bool TerminateAllThreads();
    void RequestViewUpdate();
    void ViewUpdatePollTimer();
    bool UpdateActiveView();
    void SetState(int32_t state, bool silent = false);
    int32_t GetState() const { return CurrentState; }
    void StateTimerTimer();
    void IdleTimerTimer();
    bool FindNextIncompleteSeries();
    void CountPreloadSeries(int32_t& total, int32_t& loaded) const;
    void GetPreloadTarget(int32_t& studyIndex, int32_t& seriesIndex) const;
    void PreloadinginBackground1Click();
    void ActiveSeries1Click();
    void ActiveStudy1Click();
    void AllStudies1Click();
    // The progress bars and traffic text follow the running workers' counters.
    void UpdateProgressBars();

    // ============================================================ panes, input, settings, commands,
    // thumbnails and cine (VeXTiling.cpp, VeXKeyboard.cpp, VeXSettings.cpp, VeXCommands.cpp,
    // VeXThumbnails.cpp, VeXCine.cpp)
    // Binds the panes' events, the timers' handlers, the selectors, the scroll bar, the buttons
    // and the menus; run once when the form is made.
    void WireUserInterface();
    void TileScreen(int32_t columns, int32_t rows);
    void FullScreen(int32_t pane);
    void TileForImageCount(int32_t count);
    void ActivateViewByNo(int32_t pane);
    void ActivateView(const TdView& pane);
    void SeriesComboBoxChange();
    void ChangeComboBoxes(int32_t studyIndex, int32_t seriesIndex);
    void StoreSeriesOfStudy();
    int32_t GetStoredSeriesOfStudy(int32_t studyIndex) const;
    void StudyTabControlChange();
    void ThumbBar1DblClick();
    void UpdateScrollBar();
    void UpdateImageCounter();
    void SaveActiveImagePosition();
    void ClearAllScrollPositions();
    void ExtTrackBar1Change();
    // Marks a pane as showing the blank picture until the view manager loads it.
    void ShowBlankPicture(int32_t pane);
    void dView1MouseDown(TdView& sender);
    void dView1MouseMove(TdView& sender, uint8_t shift);
    bool dView9MouseWheelDown();
    bool dView9MouseWheelUp();
    void dView1dViewMouseUp(TdView& sender);
    void dView1DblClick(TdView& sender);
    void dView1CalibrationEnds();
    void MenuShowTimerTimer();
    // Every pane's screen cursor back to the default.
    void ResetScreenCursor();
    // The cursor in form coordinates; tests place it.
    std::function<QPoint()> FormCursorPos;
    void SetTool2Views(int32_t tool);
    void SetLut2dViews(int32_t scheme);
    void ShowOverlays(bool value);
    void ActivateSyncMode(bool on);
    // Keyboard: each key event sets ShiftDown; Up, Down and Delete act on every press.
    bool KeyboardEvent(QObject* target, QKeyEvent* event);
    void WMPrevImage();
    void WMNextImage();
    void WMDeleteLastMeasurement();
    // The panes' wheel input: one step per 120 units of angle.
    void InstallWheelFilter();
    // The form's key preview: a character typed in any of its widgets goes to KeyPressEvent first.
    void InstallKeyPreview();
    // Settings and configuration.
    void ApplyCookieSettings(const TCookieSettings& settings);
    // Commands (VeXCommands.cpp).
    void BuildMenus();
    void HighlightToolButton(TVEToolButton* button);
    void ShowToolButton(int32_t tool);
    void ChooseMeasurementTool(int32_t tool);
    void Annotation1Click();
    void Calibrate1Click();
    void GoBackButtonClick();
    void CompressionCheckBoxClick();
    void TileCheckBoxClick();
    void ResetViewButtonClick();
    void ClearCache();
    void Now1Click();
    void SetDownloadOrder(TDownloadOrder order);
    void ShowTraffic1Click();
    void AutoTiling1Click();
    void CrossLines1Click();
    void ShowHints1Click();
    void Manual1Click();
    void Synchronize1Click();
    void Decompressafterreceive1Click();
    void Decompressonloading1Click();
    void StructuredReport1Click();
    void StartDictation1Click();
    // Opens a menu at the cursor (tests replace it to record the menu).
    std::function<void(QMenu*)> PopupAtCursor;
    QAction* FindAction(const char* name) const;
    QAction* AutoTiling1 = nullptr;
    QAction* ShowHints1 = nullptr;
    QAction* Synchronize1 = nullptr;
    QAction* Manual1 = nullptr;
    QAction* Automatic1 = nullptr;
    QAction* StructuredReport1 = nullptr;
    QAction* StartDictation1 = nullptr;
    QAction* StartAutoplay1 = nullptr;
    QAction* Stopautoplay1 = nullptr;
    QAction* Forwards1 = nullptr;
    QAction* Backwards1 = nullptr;
    QAction* Varying1 = nullptr;
    // Thumbnails (VeXThumbnails.cpp).
    TThumbBar* Thumbs() const;
    bool LoadThumbnailImages();
    void ThumbnailReceived(uint64_t serial, std::shared_ptr<const TBitmap24> picture);
    // The strip of load `serial` has used its budget: image downloads no longer wait for it.
    void ThumbnailBudgetSpent(uint64_t serial);
    void ThumbUpdateTimerTimer();
    void SerPrvImgEndDrag(TThumbImage* thumb, QWidget* target);
    void FoldPanel1AfterExpand();
    void FoldPanel1AfterCollaps();
    TBitmap24 NoPreviewPicture;
    uint64_t ThumbnailSerial = 0;
    // Cine (VeXCine.cpp).
    void StartAutoplay1Click();
    void Stopautoplay1Click();
    void SetCineRate(int32_t framesPerSecond);
    void SetCineDirection(int32_t direction, bool pingPong);
    void CineTimerTimer();
    void ScrollBar1Exit();
    std::unique_ptr<QObject> KeyboardFilter;
    // Context of the connections and filters that must end before the form's widgets go.
    std::unique_ptr<QObject> UiGuard;
    bool PrimaryWorkerRunning() const;
    // Panes in the view manager's unit (the tiling outside compare mode), at least 1.
    int32_t UnitSize() const;
    // View operations on the active pane; a pane without a picture is left alone.
    void SetColorSchemeOfActivePane(int32_t scheme);
    void SetWindowOfActivePane(int32_t width, int32_t center);
    void SetAutoContrastOfActivePane();
    void SetZoomOfActivePane(int32_t percent);  // 0: fit in
    void TransformActivePane(int32_t operation);
    // ============================================================ end of the user-interface block

    // ============================================================ host and events
    void SetHost(IVeXHost* host) { host_ = host; }
    IVeXHost* Host() const { return host_; }
    // Fired to the page's sink; the key press passes its key in and out.
    using TEventSink = std::function<void(TVeXEvent event, int32_t* key)>;
    void SetEventSink(TEventSink sink) { eventSink_ = std::move(sink); }
    // OnKeyPress with an 8-bit character: the page may leave another in `key` (0: none). False
    // when no page listens.
    bool KeyPressEvent(int32_t& key);
    platform::IUiDispatcher* Dispatcher() const { return dispatcher_.get(); }
    // Whether the form closed itself.
    bool FormClosedByControl() const { return formClosed_; }

    // The series a pane shows, through the view manager.
    int32_t PaneStudyIndex(int32_t pane) const;
    int32_t PaneSeriesIndex(int32_t pane) const;
    void AssignSeriesToPane(int32_t pane, int32_t studyIndex, int32_t seriesIndex);
    // Loads image `position` of the pane's series into the pane; false when nothing to load.
    bool LoadImageIntoPane(int32_t pane, int32_t position);
    // The visible panes' widgets follow their models.
    void SyncPaneWidgets();

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    bool event(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void BuildComponents();
    void MakePlaceholderPictures();
    void ActiveFormCreate();
    void Initialize();
    void Fire(TVeXEvent event, int32_t* key = nullptr);
    // Stops one worker: cancel, then wait for its finish while other events flow.
    template <class Thread>
    bool TerminateThread(std::shared_ptr<Thread>& reference, bool& running, const char* name);
    void HandleWorkerEvent(uint64_t serial, const TWorkerEvent& event);
    std::shared_ptr<TDownloadThread> MakeDownloadThread(int32_t kind, int32_t studyIndex, int32_t seriesIndex,
                                                        int32_t imageIndex);
    // True when every image of the series not in the cache has been given up this session.
    bool NothingLeftToFetch(int32_t studyIndex, int32_t seriesIndex) const;
    // Says on the status line how many images were given up (and that the archive's certificate
    // is not trusted, when that is why); false when none was. ShowFailedImages also has the panes
    // that wait for them say so.
    bool ShowFailedImages();
    bool ShowGivenUpCount();
    // Says on the status line that the day cache cannot take files; false when it can.
    bool ShowStoreFault();
    void WriteConfigurationOnShutdown();
    void Shutdown();

    std::shared_ptr<platform::TClosableDispatcher> dispatcher_;
    IVeXHost* host_ = nullptr;
    TEventSink eventSink_;
    bool formClosed_ = false;
    std::array<std::unique_ptr<TdView>, 9> panes_;
    int terminating_ = 0;  // depth of TerminateThread waits
};

}  // namespace vex
