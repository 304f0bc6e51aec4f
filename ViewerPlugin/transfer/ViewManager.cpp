// The view manager: panes, the tiled unit, series assignment and image loading with placeholders
// and download steering. The look of a pane is in ViewManagerOps.cpp, linked views and compare
// mode in ViewManagerSync.cpp, the overlay script in OverlayScript.cpp.

#include "ViewerPlugin/transfer/ViewManager.h"

#include <algorithm>
#include <utility>

#include "ViewerPlugin/core/Log.h"
#include "ViewerPlugin/core/Numbers.h"
#include "ViewerPlugin/dicom/PRContainer.h"
#include "ViewerPlugin/transfer/Database.h"
#include "ViewerPlugin/transfer/FailedImages.h"
#include "ViewerPlugin/transfer/DownloadSteering.h"
#include "ViewerPlugin/transfer/MetaData.h"
#include "ViewerPlugin/view/pane/TdView.h"
#include "platform/UiDispatcher.h"

namespace vex {

namespace {

// Writes `text` under `tag` at debug level through the process-wide log, keeping the many trace
// calls below to one line each.
void LogDebug(std::string_view tag, std::string_view text) { TLog::GetInstance().Log(TLog::Debug, tag, text); }

}  // namespace

std::unique_ptr<TprivatePRContainer> TViewManager::NewPRContainer() {
    // Each call builds a fresh container with the same fixed arguments; the manager keeps one as
    // the container all panes share, and callers of this static get further ones.
    return std::make_unique<TprivatePRContainer>("123.1234", "xyz", "Tester");
}

TViewManager::TViewManager(TViewManagerContext context)
    : context_(std::move(context)), prContainer_(NewPRContainer()), lifeToken_(std::make_shared<TViewManager*>(this)) {
    if (context_.Registry) {
        std::weak_ptr<TViewManager*> token = lifeToken_;
        platform::IUiDispatcher* dispatcher = context_.Dispatcher;
        // The event may come from a download worker: the icons change on the UI thread only, and
        // not at all once the manager is gone.
        context_.Registry->SetOnSeriesComplete(
            [token, dispatcher](IDatabase*, const std::string& study, const std::string& series) {
                // The task captures study and series by value because it may run after the
                // registry's event call has returned.
                auto deliver = [token, study, series] {
                    if (auto alive = token.lock()) (*alive)->SetLinkStatus(study, series);
                };
                // Without a dispatcher the link status is set at once, on whatever thread raised
                // the event.
                if (dispatcher != nullptr) dispatcher->Post(deliver);
                else deliver();
            });
    }
}

TViewManager::~TViewManager() {
    // Unsubscribing first stops new events; resetting the token next makes any task already posted
    // do nothing.
    if (context_.Registry) context_.Registry->SetOnSeriesComplete(nullptr);
    lifeToken_.reset();
    // The panes outlive the manager: they must not keep pointers into what it frees.
    for (auto& composite : panes_) {
        TdView* view = composite->GetView();
        if (view == nullptr) continue;
        view->FPRContainer = nullptr;
        view->FCurrentPR = nullptr;
        view->MsmtList = nullptr;
        view->OnPRUpdate = nullptr;
    }
}

// ================================================================================ panes, settings

void TViewManager::AddView(TdView* view) {
    if (view == nullptr) return;
    // A tenth pane is logged and ignored, so panes_ never exceeds kMaxPanes.
    if (Count() >= kMaxPanes) {
        TLog::GetInstance().Log(TLog::Error, "AddView", "Index error - truncating");
        return;
    }
    view->MsmtList = &measurementList_;
    view->FPRContainer = prContainer_.get();
    view->FKeepSeriesWindow = false;
    view->FFrameScrollBarAllowed = false;
    std::weak_ptr<TViewManager*> token = lifeToken_;
    view->OnPRUpdate = [token](TdView& sender, int32_t type) {
        if (auto alive = token.lock()) (*alive)->OnPRUpdate(sender, type);
    };
    // The number is taken before the push, so pane k's composite is numbered k, matching the
    // 1-based indexes used everywhere else.
    auto composite = std::make_unique<TViewComposite>(view, context_.MetaData, Count() + 1, context_.Registry,
                                                      context_.Sync);
    composite->SetCacheDir(context_.CacheDir);
    // A plain `this` is enough here because the composite is owned by panes_ and is destroyed with
    // the manager.
    composite->OnLoaded = [this](TViewComposite& sender) { SyncViews(sender); };
    // A file the pane was to read again that is no longer the one checked: the pane waits for it
    // as for an image not yet there, and a worker checks it (fetching it again when it is not the
    // object of its name); the view update then loads it.
    composite->OnFileUnchecked = [this](TViewComposite& sender, int32_t index) {
        // AddView refuses null views, so every composite's view can be dereferenced.
        TdView& view = *sender.GetView();
        if (!locked_ && !cineRunning_) ShowPlaceholder(view, loadingPicture_, true);
        int32_t study = -1, series = -1, count = 0;
        sender.GetSeriesInfo(study, series, count);
        // The workers serve the current series; another pane's is checked when it is shown again.
        if (index >= 0 && index < count && study == currentStudy_ && series == currentSeries_) SteerMemberDownload(index);
    };
    panes_.push_back(std::move(composite));
}

TViewComposite& TViewManager::GetComposite(int32_t pane) {
    if (pane < 1 || pane > Count()) {
        TLog::GetInstance().Log(TLog::Error, "GetItems", "Index error - truncating");
        // Example: with nine panes, 12 becomes 9 and 0 becomes 1; with no pane the clamp gives 1
        // and at() throws std::out_of_range.
        pane = std::clamp(pane, 1, std::max(1, Count()));
    }
    return *panes_.at(static_cast<size_t>(pane - 1));
}

TdView* TViewManager::PaneView(int32_t pane) {
    // Unlike GetComposite, an out-of-range number gives null instead of the nearest pane.
    if (!ValidPane(pane)) return nullptr;
    return panes_[static_cast<size_t>(pane - 1)]->GetView();
}

void TViewManager::SetMetaData(const TMetaData* value) {
    // The context keeps the value for panes added later, and every existing composite gets it now.
    context_.MetaData = value;
    for (auto& composite : panes_) composite->SetMetaData(value);
}

void TViewManager::SetCacheDir(const std::string& value) {
    context_.CacheDir = value;
    for (auto& composite : panes_) composite->SetCacheDir(value);
}

void TViewManager::SetPictures(const TPicture& first, const TPicture& notInList, const TPicture& loading) {
    firstPicture_ = first;
    notInListPicture_ = notInList;
    loadingPicture_ = loading;
}

void TViewManager::GetPaneInfo(int32_t pane, int32_t& studyIndex, int32_t& seriesIndex, int32_t& imageCount) {
    GetComposite(pane).GetSeriesInfo(studyIndex, seriesIndex, imageCount);
}

void TViewManager::RequestThread() {
    if (OnRequestThread) OnRequestThread(*this);
}

// ===================================================================================== the unit

bool TViewManager::IsInUnit(int32_t pane) const {
    // unit_ stores pane numbers as decimal strings, so the number is converted before searching.
    return std::find(unit_.begin(), unit_.end(), IntToStr(pane)) != unit_.end();
}

void TViewManager::CreateUnit(int32_t pane, int32_t size) {
    LogDebug("CreateUnit", "Creating unit1");
    // Every pane but `pane` is cleared first, so even an invalid pane or a size of zero leaves no
    // unit and blank other panes.
    DeleteUnit(pane);
    if (!ValidPane(pane)) return;
    int32_t study = 0, series = 0, count = 0;
    GetComposite(pane).GetSeriesInfo(study, series, count);
    if (size <= 0) return;
    size = std::min(size, Count());
    // The unit is always panes 1..size, capped at the pane count; `pane` belongs to it only when
    // it lies within that range.
    for (int32_t k = 1; k <= size; ++k) unit_.push_back(IntToStr(k));
    // When `pane` is in the unit, SetActiveSeries copies its series into every unit pane; it
    // returns false without effect while locked.
    SetActiveSeries(pane, 0, study, series);
}

void TViewManager::DeleteUnit(int32_t keepPane) {
    LogDebug("DeleteUnit", "Deleting unit1");
    unit_.clear();
    for (int32_t k = 1; k <= Count(); ++k) {
        if (k == keepPane) continue;
        GetComposite(k).ClearView();
        ResetView(k);
    }
}

// =========================================================================== series and images

bool TViewManager::SetActiveSeries(int32_t pane, int32_t /*reserved*/, int32_t studyIndex, int32_t seriesIndex) {
    static constexpr std::string_view kTag = "SetActiveSeries";
    if (locked_) return false;
    if (!ValidPane(pane)) {
        TLog::GetInstance().Log(TLog::Error, kTag, "view number not valid: " + IntToStr(pane));
        return false;
    }
    // The old series is read before SetSeries overwrites it, for the comparison below.
    int32_t oldStudy = 0, oldSeries = 0, count = 0;
    GetComposite(pane).GetSeriesInfo(oldStudy, oldSeries, count);
    std::vector<std::string> images, frames;
    // Without metadata both lists stay empty, so the panes get a series with no entries.
    if (context_.MetaData != nullptr) context_.MetaData->GetImageUIDAndFRMLists(studyIndex, seriesIndex, &images, &frames);
    auto hand = [&](int32_t k) {
        TViewComposite& composite = GetComposite(k);
        composite.SetCacheDir(context_.CacheDir);
        composite.SetSeries(studyIndex, seriesIndex, images, frames);
    };
    hand(pane);
    if (IsInUnit(pane)) {
        LogDebug(kTag, "setting new list to members");
        for (int32_t k = 1; k <= GetUnitSize(); ++k)
            if (k != pane) hand(k);
    }
    // Handing the same series again keeps the panes as they are; only a changed study or series
    // resets them.
    if (studyIndex != oldStudy || seriesIndex != oldSeries) {
        LogDebug(kTag, "series is different: resetting view and copying properties");
        ResetViewAndMembers(pane);
    }
    return true;
}

void TViewManager::ShowPlaceholder(TdView& view, const TPicture& picture, bool center) {
    view.PictureAssigned = true;
    // The pane now shows a picture, not a read error, so the read-error flag is cleared alongside
    // the overlay and ruler.
    view.FReadErrorShown = false;
    view.Image.Picture = picture;
    // An empty pane's picture control has no size yet: it takes the placeholder's.
    if (view.Image.Width <= 0 || view.Image.Height <= 0)
        view.Image.SetBounds(view.Image.Left, view.Image.Top, picture.width, picture.height);
    view.Image.Visible = true;
    view.SetDCMoverlayOn(false);
    view.ShowSpacingRuler = false;
    view.UpdateSpacingRuler();
    // Only callers passing true (the loading picture) centre it; the not-in-list picture keeps the
    // control's bounds.
    if (center) CenterPlaceholder(view);
    view.RequestRepaint();
}

bool TViewManager::ShowIfGivenUp(TViewComposite& composite, int32_t index) {
    if (!context_.FailedImages) return false;
    const std::string file = composite.EntryFile(index);
    // Without a '/' rfind gives npos, and npos + 1 wraps to 0, so the whole name is looked up.
    const size_t slash = file.rfind('/');
    std::string why;
    if (file.empty() || !context_.FailedImages->GivenUp(file.substr(slash + 1), why)) return false;
    TdView& view = *composite.GetView();
    view.PictureAssigned = true;
    view.SetDCMoverlayOn(false);
    view.ShowSpacingRuler = false;
    view.UpdateSpacingRuler();
    view.ShowNotice("Image not available", why);
    return true;
}

bool TViewManager::PrimaryServesCurrentSeries(bool& running) const {
    // A worker counts as running only when the flag is set and a worker pointer is known.
    running = primaryRunning_ && downloadThread_ != nullptr;
    if (!running) return false;
    int32_t study = -1, series = -1;
    downloadThread_->GetSeriesIndexes(study, series);
    return study == currentStudy_ && series == currentSeries_;
}

void TViewManager::SteerLeaderDownload(int32_t position) {
    static constexpr std::string_view kTag = "LoadImage";
    bool running = false;
    // The worker already fetches this series: it is only told which entry the user now wants
    // first.
    if (PrimaryServesCurrentSeries(running)) {
        downloadThread_->SetPriorityPosition(position);
    } else if (running) {
        LogDebug(kTag, "other thread active: requesting shutdown");
        // A worker of another series is asked for once per series change, so repeated scrolling in
        // the same series does not request again.
        if (currentStudy_ != lastRequestedStudy_ || currentSeries_ != lastRequestedSeries_) {
            RequestThread();
            LogDebug(kTag, "CallPriorityThreadCreate");
            lastRequestedStudy_ = currentStudy_;
            lastRequestedSeries_ = currentSeries_;
        }
    } else {
        LogDebug(kTag, "no threads running: requesting new thread");
        RequestThread();
    }
}

void TViewManager::SteerMemberDownload(int32_t position) {
    bool running = false;
    // Member entries are queued as extra jobs on a worker of this series; while a worker serves
    // another series nothing is queued or requested here.
    if (PrimaryServesCurrentSeries(running)) {
        LogDebug("LoadImage", "adding new job to thread");
        downloadThread_->AddJob(position);
    } else if (!running) {
        RequestThread();
    }
}

bool TViewManager::LoadImage(int32_t pane, int32_t offset) {
    static constexpr std::string_view kTag = "LoadImage";
    TLog& log = TLog::GetInstance();
    LogDebug(kTag, "ENTER");
    if (locked_) {
        log.Log(TLog::Warning, kTag, "Locked still enabled");
        return false;
    }
    if (!ValidPane(pane)) {
        log.Log(TLog::Error, kTag, "view number not valid: " + IntToStr(pane));
        return false;
    }
    TViewComposite& leader = GetComposite(pane);
    TdView& leaderView = *leader.GetView();
    int32_t count = 0;
    // The leader's series becomes the current one, which the steering compares workers against.
    leader.GetSeriesInfo(currentStudy_, currentSeries_, count);
    const bool inUnit = IsInUnit(pane);
    int32_t pos = 0;
    if (inUnit) {
        // unit_ holds "1".."size" in order, so the leader's position is its pane number minus one.
        const auto it = std::find(unit_.begin(), unit_.end(), IntToStr(pane));
        pos = it == unit_.end() ? 0 : static_cast<int32_t>(it - unit_.begin());
    }
    const int32_t unitSize = GetUnitSize();
    // Clamp in 64 bits: the offset comes from a scroll position.
    int64_t off = offset;
    // Example: count 10, position 2, unit size 4, offset 20: off becomes 7, then 6, so the leader
    // shows entry 8 and panes 1..4 show entries 6..9.
    if (pos + off >= count) off = int64_t{count} - pos - 1;
    if (unitSize + off >= count) off = int64_t{count} - unitSize;
    // An empty or short series drives off negative; it is clamped to 0, and with no entries the
    // leader falls to the not-in-list branch.
    if (off < 0) off = 0;
    offset = static_cast<int32_t>(off);

    bool result = true;
    if (pos + offset < count) {
        // A forced reload applies to the leader only and is cleared once its image has been
        // loaded.
        if (leader.LoadImage(pos + offset, forceReload_)) {
            forceReload_ = false;
            SetScanLineMasterView(pane);
        } else {
            result = false;
            // A given-up image shows its notice instead of a loading placeholder, and no download
            // is steered for it.
            if (!ShowIfGivenUp(leader, pos + offset)) {
                if (!locked_ && !cineRunning_) ShowPlaceholder(leaderView, loadingPicture_, true);
                SteerLeaderDownload(pos + offset);
            }
        }
    } else if (!locked_) {
        log.Log(TLog::Error, kTag, "leader: requested position not in list.");
        ShowPlaceholder(leaderView, notInListPicture_, false);
    }

    if (inUnit) {
        for (int32_t k = unitSize; k >= 1; --k) {
            if (k == pane) continue;
            TViewComposite& member = GetComposite(k);
            TdView& view = *member.GetView();
            // Pane k shows entry offset + k - 1, the same rule that gives the leader entry
            // position + offset.
            const int64_t entry = int64_t{offset} + k - 1;
            if (entry >= count) {
                LogDebug(kTag, "Requested position not in list. (member)");
                ShowPlaceholder(view, notInListPicture_, false);
                continue;
            }
            // The lock is tested after the out-of-range case, so positions beyond the list are
            // still blanked while locked.
            if (locked_) break;
            if (!member.LoadImage(static_cast<int32_t>(entry), false) &&
                !ShowIfGivenUp(member, static_cast<int32_t>(entry))) {
                // Never leave another image standing at this position.
                if (!view.GetDCMfilename().empty()) LogDebug(kTag, "black out view: " + IntToStr(k));
                // A member whose image is missing shows the not-in-list picture instead of an
                // older image, and its entry is queued for download.
                ShowPlaceholder(view, notInListPicture_, false);
                SteerMemberDownload(static_cast<int32_t>(entry));
            }
        }
    }
    // The clamped offset is stored, not the requested one, so a later scroll continues from a
    // valid position.
    leader.SetScrollOffset(offset);
    LogDebug(kTag, "LEAVE");
    return result;
}

void TViewManager::CenterPlaceholder(TdView& view) {
    TImageControl& image = view.Image;
    // A control without a size is left alone; ShowPlaceholder gives an empty control the picture's
    // size before calling this.
    if (image.Width <= 0 || image.Height <= 0) return;
    // Example: a pane 400 wide and 300 high gives side 150, left 125 and top 75.
    const int32_t side = static_cast<int32_t>(Round(view.Height / 2.0));
    const int32_t left = static_cast<int32_t>(Round(view.Width / 2.0 - side / 2.0));
    const int32_t top = static_cast<int32_t>(Round(view.Height / 2.0 - side / 2.0));
    image.SetBounds(left, top, side, side);
    image.Visible = true;
}

}  // namespace vex
