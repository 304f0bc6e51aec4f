#pragma once
// TViewManager: maps series and images onto the nine panes and couples what the user looks at to
// the download that is running. It owns one composite per pane, the tiled unit (panes 1..n showing
// consecutive entries of one series), the measurement list of all panes and the presentation-state
// container they share outside compare mode (in compare mode each pane gets one of its own, which
// the manager owns too). An image that is not cached yet shows a placeholder and steers the primary
// worker: its priority position, queued jobs of the unit's other panes, or a request for a new
// worker through OnRequestThread.
//
// User-interface thread only. The registry's series-complete event reaches SetLinkStatus through
// the UI dispatcher; an event that arrives after the manager is gone is dropped.

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "ViewerPlugin/transfer/ViewComposite.h"
#include "ViewerPlugin/view/pane/PaneTypes.h"
#include "ViewerPlugin/view/render/Picture.h"

namespace vex {

namespace platform {
class IUiDispatcher;
}
class IDatabase;
class IDownloadSteering;
class TMetaData;
class TSyncController;
class TdView;
class TFailedImages;
class TprivatePRContainer;
class TViewManager;

using TViewManagerNotify = std::function<void(TViewManager& sender)>;

// What the manager works with; the control hands its own.
struct TViewManagerContext {
    std::shared_ptr<IDatabase> Registry;      // shown images are registered; its event is subscribed
    std::shared_ptr<TSyncController> Sync;    // linked views and link icons
    platform::IUiDispatcher* Dispatcher = nullptr;  // series-complete events and deferred reloads
    const TMetaData* MetaData = nullptr;      // the study tree
    std::string CacheDir;                     // the day cache folder, ending in "/"
    // The images the downloads gave up this session: a pane shows such an image as not
    // available, with the reason, instead of waiting for it.
    std::shared_ptr<const TFailedImages> FailedImages;
};

class TViewManager {
public:
    static constexpr int32_t kMaxPanes = 9;
    // Created "123.1234", "xyz", "Tester" like every container of the viewer.
    static std::unique_ptr<TprivatePRContainer> NewPRContainer();

    explicit TViewManager(TViewManagerContext context);
    ~TViewManager();
    TViewManager(const TViewManager&) = delete;
    TViewManager& operator=(const TViewManager&) = delete;

    // ---- panes and settings (3.109) -------------------------------------------------------------
    // Registers the next pane (at most nine): shared measurement list and container, no series
    // window carry-over, no frame scroll bar, OnPRUpdate routed here, a composite numbered Count+1.
    void AddView(TdView* view);
    int32_t Count() const { return static_cast<int32_t>(panes_.size()); }
    // Composite of pane 1..Count; a number outside gives the nearest pane with "Index error -
    // truncating". Requires at least one registered pane.
    TViewComposite& GetComposite(int32_t pane);
    TdView& GetView(int32_t pane) { return *GetComposite(pane).GetView(); }
    void SetMetaData(const TMetaData* value);
    void SetCacheDir(const std::string& value);
    // The running primary worker (null when none); the control clears it before the worker goes.
    void SetDownloadThread(IDownloadSteering* worker) { downloadThread_ = worker; }
    IDownloadSteering* GetDownloadThread() const { return downloadThread_; }
    // Placeholders: `notInList` for a position outside the series or a missing member image,
    // `loading` while the image is fetched (`first` is kept for the control, not shown).
    void SetPictures(const TPicture& first, const TPicture& notInList, const TPicture& loading);
    void SetPrimaryThreadRunning(bool value) { primaryRunning_ = value; }
    bool GetPrimaryThreadRunning() const { return primaryRunning_; }
    void SetSecondaryThreadRunning(bool value) { secondaryRunning_ = value; }
    bool GetSecondaryThreadRunning() const { return secondaryRunning_; }
    void SetSingleThreadRunning(bool value) { singleRunning_ = value; }
    bool GetSingleThreadRunning() const { return singleRunning_; }
    void SetActiveView(int32_t value) { activeView_ = value; }
    int32_t GetActiveView() const { return activeView_; }
    void SetVisibleViewCount(int32_t value) { visibleViewCount_ = value; }
    int32_t GetVisibleViewCount() const { return visibleViewCount_; }
    void SetLocked(bool value) { locked_ = value; }
    bool GetLocked() const { return locked_; }
    void SetForceReload(bool value) { forceReload_ = value; }
    bool GetForceReload() const { return forceReload_; }
    void SetCineRunning(bool value) { cineRunning_ = value; }
    bool GetCineRunning() const { return cineRunning_; }
    void GetPaneInfo(int32_t pane, int32_t& studyIndex, int32_t& seriesIndex, int32_t& imageCount);
    // Asks the control for a primary worker of the series being loaded.
    void RequestThread();
    TViewManagerNotify OnRequestThread;
    // The series of the pane being loaded, and the one a worker was last requested for.
    int32_t GetCurrentStudy() const { return currentStudy_; }
    int32_t GetCurrentSeries() const { return currentSeries_; }

    // ---- the tiled unit ----------------------------------------------------------------------
    // Panes 1..size become the unit with pane `pane`'s series; size <= 0 leaves no unit.
    void CreateUnit(int32_t pane, int32_t size);
    // No unit; every pane but `keepPane` is cleared and reset.
    void DeleteUnit(int32_t keepPane);
    int32_t GetUnitSize() const { return static_cast<int32_t>(unit_.size()); }
    int32_t GetUnitSizeFor(int32_t /*pane*/) const { return GetUnitSize(); }
    bool IsInUnit(int32_t pane) const;

    // ---- series and images --------------------------------------------------------------------
    // Gives pane `pane` (and the unit when it is in it) the series' entries; a changed series
    // resets the panes. False while locked or for an unknown pane.
    bool SetActiveSeries(int32_t pane, int32_t reserved, int32_t studyIndex, int32_t seriesIndex);
    // Shows entry offset + position in each unit pane (pane `pane` leads); clamps the offset to
    // the series. False when the leader's image has to be fetched first (placeholder shown,
    // worker steered or requested) or while locked.
    bool LoadImage(int32_t pane, int32_t offset);
    // The pane's picture control as a centred square of half the pane's height.
    void CenterPlaceholder(TdView& view);

    // ---- overlay mapping script (3.110) -------------------------------------------------------
    // Parses the lines into overlay definitions and copies them into every pane. False (templates
    // unchanged) when the script holds no definition.
    bool ApplyOverlayScript(const std::vector<std::string>& lines);
    // Reads "OverlayMapping.script" bytes as lines (CR LF or LF; UTF-8 when valid, else
    // Windows-1252) and applies them.
    bool ApplyOverlayScriptText(std::string_view bytes);
    const TdcmOverlayArray& GetOverlays() const { return overlays_; }

    // ---- pane view operations (3.112) ---------------------------------------------------------
    void SetWindowLevel(int32_t pane, double width, double center);
    void SetAutoContrast(int32_t pane, bool value);
    void SetZoom(int32_t pane, int32_t percent);
    void SetBestFit(int32_t pane, bool value);
    void SetColorScheme(int32_t pane, int32_t scheme);
    // 0 reset orientation, 1 flip vertically, 2 flip horizontally, 3/4/5 turn by 90/180/270.
    void TransformView(int32_t pane, int32_t operation);
    void ClearPresentationState(int32_t pane);
    void ResetView(int32_t pane);
    void ResetViewAndMembers(int32_t pane);
    void ReloadView(int32_t pane);
    void ReloadAllViews();
    void SetOverlayVisible(bool value);
    bool GetOverlayVisible() const { return overlayVisible_; }
    void RepaintView(int32_t pane);
    void RepaintAllViews();
    // Handler of every pane's OnPRUpdate: every other pane reloads its frame on the next UI turn
    // (at most one pending reload per pane).
    void OnPRUpdate(TdView& sender, int32_t updateType);
    // Runs the reloads queued by OnPRUpdate now (the dispatcher's task calls it).
    void RunPendingReloads();

    // ---- linked views, compare mode, scout lines (3.113) --------------------------------------
    void SyncViews(TViewComposite& sender);
    void SetLinkStatus(const std::string& studyUID, const std::string& seriesUID);
    bool SetCompareMode(bool value);
    bool GetCompareMode() const { return compareMode_; }
    // 0: every pane uses the shared container; 1: every pane gets a fresh one of its own.
    void SetSeparatePRContainers(int32_t mode);
    void SetScoutLinesEnabled(bool value);
    bool GetScoutLinesEnabled() const { return scoutLinesEnabled_; }
    void SetScanLineMasterView(int32_t pane);

    // ---- shared state -------------------------------------------------------------------------
    std::vector<std::string>& GetMeasurementList() { return measurementList_; }
    TprivatePRContainer& GetPRContainer() { return *prContainer_; }
    // The container pane `pane` uses now (its own in compare mode).
    TprivatePRContainer* GetPanePRContainer(int32_t pane);

private:
    bool ValidPane(int32_t pane) const { return pane >= 1 && pane <= Count(); }
    TdView* PaneView(int32_t pane);
    void ShowPlaceholder(TdView& view, const TPicture& picture, bool center);
    // True when the download gave entry `index` of the composite up: the pane then says so, with
    // the reason, and nothing is fetched for it.
    bool ShowIfGivenUp(TViewComposite& composite, int32_t index);
    bool IsPlaceholder(int32_t pane);
    void SteerLeaderDownload(int32_t position);
    void SteerMemberDownload(int32_t position);
    bool PrimaryServesCurrentSeries(bool& running) const;
    // Frees per-pane containers no pane points into any more.
    void ReleaseUnusedContainers();

    TViewManagerContext context_;
    std::unique_ptr<TprivatePRContainer> prContainer_;
    std::vector<std::unique_ptr<TViewComposite>> panes_;
    IDownloadSteering* downloadThread_ = nullptr;
    std::atomic<bool> primaryRunning_{false};
    std::atomic<bool> secondaryRunning_{false};
    std::atomic<bool> singleRunning_{false};
    int32_t currentStudy_ = 0;
    int32_t currentSeries_ = 0;
    int32_t lastRequestedStudy_ = 666;
    int32_t lastRequestedSeries_ = 666;
    TPicture firstPicture_, notInListPicture_, loadingPicture_;
    std::vector<std::string> unit_;
    bool overlayVisible_ = true;
    bool locked_ = true;
    bool forceReload_ = false;
    bool cineRunning_ = false;
    std::vector<std::string> measurementList_;
    bool scoutLinesEnabled_ = false;
    bool compareMode_ = false;
    TdcmOverlayArray overlays_;
    int32_t activeView_ = 1;
    int32_t visibleViewCount_ = 0;
    // Compare mode's per-pane containers, owned; a retired one is freed once no pane uses it.
    std::array<std::unique_ptr<TprivatePRContainer>, kMaxPanes> ownContainers_;
    std::vector<std::unique_ptr<TprivatePRContainer>> retiredContainers_;
    std::array<bool, kMaxPanes> reloadPending_{};
    bool reloadTaskQueued_ = false;
    // Tasks posted to the dispatcher hold a weak reference: a task that runs after the manager is
    // gone does nothing.
    std::shared_ptr<TViewManager*> lifeToken_;
};

}  // namespace vex
