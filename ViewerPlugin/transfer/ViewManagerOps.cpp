// How one pane shows its image: window, contrast, zoom, colour, orientation, resets, reloads and
// repaints, and the other panes' reaction to a presentation-state change. Every operation leaves a
// pane that shows a placeholder alone: reloading it would bring back the image it showed before.

#include <memory>
#include <string>

#include "ViewerPlugin/core/Log.h"
#include "ViewerPlugin/core/Numbers.h"
#include "ViewerPlugin/dicom/DatasetTree.h"
#include "ViewerPlugin/dicom/PRContainer.h"
#include "ViewerPlugin/dicom/PresentationState.h"
#include "ViewerPlugin/transfer/ViewManager.h"
#include "ViewerPlugin/view/pane/TdView.h"
#include "platform/UiDispatcher.h"

namespace vex {

namespace {

// Loads the pane's file and frame again, unless it shows nothing or a placeholder.
void ReloadShown(TdView& view) {
    if (view.PictureAssigned) return;
    view.ReloadCurrentFrame();
}

}  // namespace

// True both for a pane number that PaneView does not resolve and for a placeholder pane. A method
// that returns on this test may therefore dereference PaneView(pane) without a null check of its
// own.
bool TViewManager::IsPlaceholder(int32_t pane) {
    TdView* view = PaneView(pane);
    return view == nullptr || view->PictureAssigned;
}

void TViewManager::SetWindowLevel(int32_t pane, double width, double center) {
    if (locked_ || IsPlaceholder(pane)) return;
    TdView& view = *PaneView(pane);
    // A manual window turns automatic contrast off for this pane alone, whereas SetAutoContrast
    // reaches every pane of the unit when the pane belongs to it.
    view.Autcontrast = false;
    view.SetWindow(RoundToInt32(width), RoundToInt32(center));
    view.SetDCMuseLastWindow(true);
}

void TViewManager::SetAutoContrast(int32_t pane, bool value) {
    static constexpr std::string_view kTag = "SetAutoContrast";
    if (IsPlaceholder(pane)) return;
    TdView& view = *PaneView(pane);
    // A pane without a filename is logged and left as it is. This check runs before the lock test,
    // so the warning is written even while locked_ is set.
    if (view.GetDCMfilename().empty()) {
        TLog::GetInstance().Log(TLog::Warning, kTag, "Filename empty");
        return;
    }
    if (locked_) return;
    // Each target takes the flag and a reload through ReloadShown, so a placeholder pane in the
    // unit takes the flag but keeps its picture. A pane number that PaneView does not resolve is
    // skipped.
    auto apply = [&](int32_t k) {
        TdView* target = PaneView(k);
        if (target == nullptr) return;
        TLog::GetInstance().Log(TLog::Debug, kTag, "Setting AutoContrast to View: " + IntToStr(k));
        target->Autcontrast = value;
        ReloadShown(*target);
    };
    // For a pane in the unit the value goes to panes 1 .. GetUnitSize(), whichever of them was
    // passed: for a unit of four, that is panes 1 to 4. Otherwise only the given pane changes.
    if (IsInUnit(pane)) {
        for (int32_t k = 1; k <= GetUnitSize(); ++k) apply(k);
    } else {
        apply(pane);
    }
}

void TViewManager::SetZoom(int32_t pane, int32_t percent) {
    if (IsPlaceholder(pane)) return;
    TdView& view = *PaneView(pane);
    // Best fit is switched off before the percent is set. It stays off until SetBestFit, the reset
    // in TransformView or ResetView turns it on again.
    view.SetDCMbestFitZoom(false);
    view.SetDCMzoomPct(percent);
}

void TViewManager::SetBestFit(int32_t pane, bool value) {
    if (IsPlaceholder(pane)) return;
    TdView& view = *PaneView(pane);
    view.SetDCMbestFitZoom(value);
    // The frame is reloaded once with the new fit before CenterPlaceholder runs and once more
    // afterwards, so the pane shows the frame as it stands after centring.
    view.ReloadCurrentFrame();
    CenterPlaceholder(view);
    view.ReloadCurrentFrame();
}

void TViewManager::SetColorScheme(int32_t pane, int32_t scheme) {
    if (IsPlaceholder(pane)) return;
    PaneView(pane)->SetDCMcolorScheme(scheme);
}

void TViewManager::TransformView(int32_t pane, int32_t operation) {
    if (IsPlaceholder(pane)) return;
    TdView& view = *PaneView(pane);
    // Operation 0 resets the orientation, and 1 and 2 toggle the vertical and horizontal flip.
    // Operations 3, 4 and 5 add 90, 180 and 270 degrees to FRotationAngle; for example, 3 gives
    // FRotationAngle + 90 * 1. Any other value does nothing.
    switch (operation) {
        case 0: {
            // The name, with its frame suffix, is read before the filename is cleared below,
            // because it is what the pane loads again afterwards.
            const std::string name = view.getFilenameWithFRMSuffix();
            // The state the pane shows through: its own container in compare mode.
            TdcmPRObj* state = (view.FPRContainer != nullptr && view.FHdrObj) ? view.FPRContainer->Find(view.FHdrObj.get())
                                                                              : nullptr;
            view.SetDCMfilename(std::string());
            // When no state is found (no container, no header object, or no match), only the
            // pane's own orientation is reset.
            if (state != nullptr) {
                state->SetFlip(false);
                state->SetRotation(0);
            }
            view.ResetOrientation();
            {
                // The other panes need not follow a reset of this one.
                TMyPRUpdateNotify saved = std::move(view.OnPRUpdate);
                // OnPRUpdate is detached only for the one SetDCMfilename call and restored right
                // after, so later changes of this pane notify the other panes again.
                view.OnPRUpdate = nullptr;
                view.SetDCMfilename(name);
                view.OnPRUpdate = std::move(saved);
            }
            view.SetDCMbestFitZoom(true);
            // Every pane except placeholders is reloaded, from the last to the first, because
            // outside compare mode all panes point at the one shared prContainer_.
            for (int32_t k = Count(); k >= 1; --k) ReloadShown(*PaneView(k));
            break;
        }
        case 1:
            view.SetDCMflipImageDown(!view.GetDCMflipImageDown());
            break;
        case 2:
            view.SetDCMflipImageRight(!view.GetDCMflipImageRight());
            break;
        case 3:
        case 4:
        case 5:
            view.SetDCMimageRotationAngle(view.FRotationAngle + 90.0 * (operation - 2));
            break;
        default:
            break;
    }
}

void TViewManager::ClearPresentationState(int32_t pane) {
    static constexpr std::string_view kTag = "ClearPresentationState";
    TLog& log = TLog::GetInstance();
    TdView* view = PaneView(pane);
    if (view == nullptr || view->PictureAssigned) return;
    if (view->DicomInfo().SeriesInstanceUID.empty()) {
        log.Log(TLog::Warning, kTag, "SerInstUID is empty.");
        return;
    }
    // The measurement list is emptied before the state is looked up, so it is cleared even when no
    // state is found.
    measurementList_.clear();
    TdcmPRObj* state = nullptr;
    // A failed lookup is logged and leaves state null. The dataset is then left alone, but the
    // pane is still redrawn and the other panes reloaded.
    try {
        if (view->FPRContainer != nullptr && view->FHdrObj) state = view->FPRContainer->Find(view->FHdrObj.get());
    } catch (const std::exception& e) {
        log.Log(TLog::Error, kTag, std::string("Exception: ") + e.what());
    }
    if (state != nullptr && state->Dataset) {
        // Modified is raised only for a state loaded from a file; a state without that mark is
        // edited all the same.
        if (state->LoadedFromFile) state->Modified = true;
        TdcmHdrObj& ds = *state->Dataset;
        ds.DeleteElement(0x0070, 0x0001);
        ds.DeleteElement(0x0070, 0x0060);
        ds.DeleteElement(0x0028, 0x3110);
        ds.DeleteElement(0x0070, 0x005A);
        ds.SetTagValue(TTag_Record{0x0070, 0x0041}, "N", "", "", "");
        ds.SetTagValue(TTag_Record{0x0070, 0x0042}, "0", "", "", "");
        ds.DeleteElement(0x0009, 0x0200);
    }
    view->RedrawImage();
    // FKeepSeriesWindow is cleared on every pane, placeholders included, but only panes that are
    // not placeholders are reloaded.
    for (int32_t k = Count(); k >= 1; --k) {
        TdView& other = *PaneView(k);
        other.FKeepSeriesWindow = false;
        ReloadShown(other);
    }
}

void TViewManager::ResetView(int32_t pane) {
    TdView* view = PaneView(pane);
    // Unlike the other operations, this one also acts on a placeholder pane. It clears
    // PictureAssigned, so afterwards IsPlaceholder no longer treats the pane as one.
    if (view == nullptr) return;
    view->SetDCMfilename(std::string());
    view->PictureAssigned = false;
    view->Image.Visible = false;
    view->FDCMimagePosX = 0;
    view->FDCMimagePosY = 0;
    view->FFlipRight = false;
    view->FFlipDown = false;
    view->FDCMuseLastWindow = false;
    view->FDCMloadWithCustomWindow = false;
    view->FDCMuseRecommendedContrast = true;
    view->FRotationAngle = 0;
    view->SetDCMbestFitZoom(true);
    view->SetDCMcolorScheme(1);
}

void TViewManager::ResetViewAndMembers(int32_t pane) {
    TLog::GetInstance().Log(TLog::Debug, "ResetViewAndMembers", "Resetting views...");
    ResetView(pane);
    // A pane outside the unit changes its own series only: the unit keeps what it shows.
    if (!IsInUnit(pane)) return;
    // The unit is taken as panes 1 .. GetUnitSize(). The pane passed in is skipped here because
    // ResetView has already run on it.
    for (int32_t k = 1; k <= GetUnitSize(); ++k)
        if (k != pane) ResetView(k);
}

void TViewManager::ReloadView(int32_t pane) {
    // A pane number that PaneView does not resolve is ignored, and ReloadShown skips placeholders.
    if (TdView* view = PaneView(pane)) ReloadShown(*view);
}

void TViewManager::ReloadAllViews() {
    for (int32_t k = 1; k <= Count(); ++k) ReloadView(k);
}

void TViewManager::SetOverlayVisible(bool value) {
    // The value is stored before the lock test, so it is kept while locked_ is set even though the
    // composites are not told.
    overlayVisible_ = value;
    if (locked_) return;
    for (auto& composite : panes_) composite->SetOverlayVisible(value);
}

void TViewManager::RepaintView(int32_t pane) {
    if (locked_) return;
    if (TdView* view = PaneView(pane)) view->RequestRepaint();
}

void TViewManager::RepaintAllViews() {
    // Panes are repainted from the last to the first, and the loop stops as soon as locked_ is
    // set.
    for (int32_t k = Count(); k >= 1 && !locked_; --k) PaneView(k)->RequestRepaint();
}

void TViewManager::OnPRUpdate(TdView& sender, int32_t /*updateType*/) {
    bool any = false;
    // Every pane but the sender is marked, and the flags stay set until RunPendingReloads clears
    // them, so calls that arrive while a task is queued only mark panes again. Example: with four
    // panes and pane 2 as sender, panes 1, 3 and 4 are marked and one task is posted, however many
    // updates follow before it runs.
    for (int32_t k = 1; k <= Count(); ++k) {
        if (PaneView(k) == &sender) continue;
        reloadPending_[static_cast<size_t>(k - 1)] = true;
        any = true;
    }
    if (!any || reloadTaskQueued_) return;
    // Without a dispatcher the reloads run at once, inside this call.
    if (context_.Dispatcher == nullptr) {
        RunPendingReloads();
        return;
    }
    // Windowing fires on every pointer move: the other panes follow once per UI turn.
    reloadTaskQueued_ = true;
    // The task holds only a weak_ptr to lifeToken_. If the token is gone when the task runs,
    // lock() yields nothing and the task does nothing.
    std::weak_ptr<TViewManager*> token = lifeToken_;
    context_.Dispatcher->Post([token] {
        if (auto alive = token.lock()) (*alive)->RunPendingReloads();
    });
}

void TViewManager::RunPendingReloads() {
    // The queued flag is cleared first, so an update that arrives during the reloads below posts a
    // new task (or, without a dispatcher, runs at once) instead of being dropped.
    reloadTaskQueued_ = false;
    for (int32_t k = 1; k <= Count(); ++k) {
        bool& pending = reloadPending_[static_cast<size_t>(k - 1)];
        if (!pending) continue;
        // The flag is cleared before the placeholder test, so the mark of a placeholder pane is
        // dropped without a reload.
        pending = false;
        TdView& view = *PaneView(k);
        if (view.PictureAssigned) continue;
        {
            // The TRedrawLock lives only for the reload and the log line; the repaint is requested
            // after its scope ends.
            TRedrawLock lock(view);
            view.ReloadCurrentFrame();
            // This log line numbers the pane as k - 1, counting from zero, while the other log
            // lines of this file count from one.
            TLog::GetInstance().Log(TLog::Debug, "OnPRUpdate", "Updating view: " + IntToStr(k - 1));
        }
        view.RequestRepaint();
    }
}

}  // namespace vex
