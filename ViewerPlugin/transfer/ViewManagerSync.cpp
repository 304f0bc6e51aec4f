// Linked views (the other panes follow the active pane to the slice at the same place), the link
// icons, compare mode with a presentation-state container per pane, and scout lines.

#include <algorithm>
#include <memory>
#include <string>

#include "ViewerPlugin/core/Log.h"
#include "ViewerPlugin/core/Numbers.h"
#include "ViewerPlugin/dicom/PRContainer.h"
#include "ViewerPlugin/transfer/CommonHelper.h"
#include "ViewerPlugin/transfer/Database.h"
#include "ViewerPlugin/transfer/MetaData.h"
#include "ViewerPlugin/transfer/SyncController.h"
#include "ViewerPlugin/transfer/ViewManager.h"
#include "ViewerPlugin/view/pane/TdView.h"

namespace vex {

void TViewManager::SyncViews(TViewComposite& sender) {
    static constexpr std::string_view kTag = "SYNCVIEWS";
    TSyncController* sync = context_.Sync.get();
    // The method acts only when the sender is the active pane, the link is shown on that pane, and
    // both the sync switch and compare mode are on. The active pane is then the reference that the
    // other visible panes follow.
    if (sync == nullptr || sender.GetNumber() != activeView_ || !ValidPane(activeView_)) return;
    TdView& active = *PaneView(activeView_);
    if (!active.GetChainVisible() || !sync->GetSyncEnabled() || !sync->GetCompareMode()) return;
    TLog& log = TLog::GetInstance();
    log.Log(TLog::Debug, kTag, "ENTER");
    // A red link on the active pane turns blue, since the loop below never checks the active pane
    // against itself.
    if (active.GetChainLinkType() == kChainRed) active.SetChainLinkType(kChainBlue);
    // The reference is copied, while each target below is read through a reference.
    const DICOMdata reference = active.DicomInfo();
    if (TCommonUtils::IsDataEmpty(reference)) {
        log.Log(TLog::Warning, kTag, "Reference image invalid!");
        return;
    }
    // Only the first visibleViewCount_ panes take part, and never more than Count(): with 4
    // visible of 6 panes, panes 1 to 4 take part.
    const int32_t last = std::min(visibleViewCount_, Count());
    for (int32_t k = 1; k <= last; ++k) {
        if (k == activeView_) continue;
        TdView& view = *PaneView(k);
        const DICOMdata& target = view.DicomInfo();  // read before pane k is loaded, not after
        if (view.PictureAssigned || !view.GetChainVisible()) continue;
        if (!TCommonHelper::IsDataComplete(target)) continue;
        // A pane that cannot follow gets a red link and is skipped. A pane that can follow and was
        // red turns blue again.
        if (!sync->CanSync(reference, target)) {
            log.Log(TLog::Warning, "SyncViews", "Series cannot be synchronized");
            view.SetChainLinkType(kChainRed);
            continue;
        }
        if (view.GetChainLinkType() == kChainRed) view.SetChainLinkType(kChainBlue);
        if (log.DebugEnabled()) log.Log(TLog::Debug, "SYNC", IntToStr(activeView_) + " WITH " + IntToStr(k));
        DICOMdata slice = EmptyDICOMdata();
        // slice starts empty and GetSynchronizedSlice fills it for the target's series.
        sync->GetSynchronizedSlice(reference, target, slice);
        auto pane = [k] { return "VIEW(" + IntToStr(k) + ")"; };  // for the warnings only
        // From here on, a failure ends the whole pass with return, not continue. The panes after k
        // stay where they are and LEAVE is not logged.
        if (slice.StudyInstanceUID != target.StudyInstanceUID) {
            log.Log(TLog::Warning, kTag, "SUID NOT_EQUAL " + pane() + slice.StudyInstanceUID + " | " + target.StudyInstanceUID);
            return;
        }
        if (slice.SeriesInstanceUID != target.SeriesInstanceUID) {
            log.Log(TLog::Warning, kTag,
                    "SERUID NOT_EQUAL " + pane() + slice.SeriesInstanceUID + " | " + target.SeriesInstanceUID);
            return;
        }
        if (TCommonUtils::IsDataEmpty(slice)) {
            log.Log(TLog::Warning, kTag, "Syncronized image not found!");
            return;
        }
        // Without metadata the index is -1, and the pass ends as it does for an unknown image.
        const int32_t index = context_.MetaData == nullptr
                                  ? -1
                                  : context_.MetaData->ImageUIDToIndex(slice.StudyInstanceUID, slice.SeriesInstanceUID,
                                                                       slice.SOPInstanceUID);
        if (index < 0) {
            log.Log(TLog::Debug, kTag, "invalid image index");
            return;
        }
        if (log.DebugEnabled())
            log.Log(TLog::Debug, kTag, "Loading view: " + IntToStr(k) + " with image: " + IntToStr(index));
        // Only a cached file is shown here: no placeholder, no download.
        GetComposite(k).LoadImage(index, false);
    }
    log.Log(TLog::Debug, kTag, "LEAVE");
}

void TViewManager::SetLinkStatus(const std::string& studyUID, const std::string& seriesUID) {
    TLog::GetInstance().Log(TLog::Debug, "SetLinkStatus", "Event received");
    TSyncController* sync = context_.Sync.get();
    // Icons are shown only while both switches are on (as the composites show them).
    if (sync == nullptr || !sync->GetSyncEnabled() || !sync->GetCompareMode()) return;
    // Only visible panes that are not placeholders and show exactly the given study and series get
    // a blue, visible link; the others keep theirs.
    const int32_t last = std::min(visibleViewCount_, Count());
    for (int32_t k = 1; k <= last; ++k) {
        TdView& view = *PaneView(k);
        if (view.PictureAssigned) continue;
        const DICOMdata& info = view.DicomInfo();
        if (info.StudyInstanceUID != studyUID || info.SeriesInstanceUID != seriesUID) continue;
        view.SetChainLinkType(kChainBlue);
        view.SetChainVisible(true);
    }
}

bool TViewManager::SetCompareMode(bool value) {
    // The containers are switched before the flag is stored and the sync controller told. The
    // method answers true in every case.
    SetSeparatePRContainers(value ? 1 : 0);
    compareMode_ = value;
    if (context_.Sync) context_.Sync->SetCompareMode(value);
    return true;
}

TprivatePRContainer* TViewManager::GetPanePRContainer(int32_t pane) {
    TdView* view = PaneView(pane);
    // Null for a pane number that PaneView does not resolve.
    return view == nullptr ? nullptr : view->FPRContainer;
}

void TViewManager::SetSeparatePRContainers(int32_t mode) {
    // Any mode other than 0 or 1 leaves everything unchanged.
    if (mode != 0 && mode != 1) return;
    for (int32_t k = 1; k <= Count(); ++k) {
        TdView& view = *PaneView(k);
        std::unique_ptr<TprivatePRContainer>& own = ownContainers_[static_cast<size_t>(k - 1)];
        // The previous container of the pane is retired, not destroyed, since pane state may still
        // point into it. ReleaseUnusedContainers below frees it once nothing does.
        if (own) retiredContainers_.push_back(std::move(own));
        // Mode 1 gives each pane a container of its own; mode 0 points every pane at the shared
        // prContainer_.
        if (mode == 1) {
            own = NewPRContainer();
            view.FPRContainer = own.get();
        } else {
            view.FPRContainer = prContainer_.get();
        }
        // Each composite reloads through its new container before the retired ones are checked, so
        // the check sees the new pointers of the panes.
        GetComposite(k).ReloadThroughNewContainer();
    }
    ReleaseUnusedContainers();
}

void TViewManager::ReleaseUnusedContainers() {
    // A retired container survives while some pane uses it as FPRContainer, or while its
    // FindBySeries for that pane's series gives the pane's FCurrentPR. A container that survives
    // is checked again on the next call.
    std::erase_if(retiredContainers_, [this](const std::unique_ptr<TprivatePRContainer>& container) {
        for (int32_t k = 1; k <= Count(); ++k) {
            const TdView& view = *PaneView(k);
            if (view.FPRContainer == container.get()) return false;
            if (view.FCurrentPR != nullptr && container->FindBySeries(view.DicomInfo().SeriesInstanceUID) == view.FCurrentPR)
                return false;
        }
        return true;
    });
}

void TViewManager::SetScoutLinesEnabled(bool value) {
    TLog::GetInstance().Log(TLog::Debug, "SetScoutLinesEnabled", value ? "True" : "False");
    // Only the flag changes; SetScanLineMasterView reads it.
    scoutLinesEnabled_ = value;
}

void TViewManager::SetScanLineMasterView(int32_t pane) {
    static constexpr std::string_view kTag = "SetScanLineMasterView";
    if (!scoutLinesEnabled_) {
        TLog::GetInstance().Log(TLog::Debug, kTag, "ScanLines Disabled");
        return;
    }
    if (!compareMode_) {
        TLog::GetInstance().Log(TLog::Debug, kTag, "CompareMode Disabled");
        return;
    }
    TdView* master = PaneView(pane);
    if (master == nullptr) return;
    // The master's data is copied once and given to each other pane as the source of its scan
    // line.
    const DICOMdata source = master->DicomInfo();
    // Unlike SyncViews, this covers every pane up to Count(), visible or not. It skips the master,
    // placeholders and panes with no filename.
    for (int32_t k = 1; k <= Count(); ++k) {
        if (k == pane) continue;
        TdView& view = *PaneView(k);
        if (view.PictureAssigned || view.GetDCMfilename().empty()) continue;
        view.SetKPscanLineFilename(source);
        view.SetScanLineMode(1);
        view.SetScanLineWidth(1);
        view.SetKPdrawDynScanLine(true);
    }
}

}  // namespace vex
