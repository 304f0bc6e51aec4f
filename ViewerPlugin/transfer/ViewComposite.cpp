// The view composite: entry n of a pane's series -> the cached file, shown only when it changed.

#include "ViewerPlugin/transfer/ViewComposite.h"

#include <sys/stat.h>

#include <exception>
#include <utility>

#include "ViewerPlugin/core/Log.h"
#include "ViewerPlugin/core/Numbers.h"
#include "ViewerPlugin/dicom/DatasetTree.h"
#include "ViewerPlugin/dicom/PRContainer.h"
#include "ViewerPlugin/dicom/PresentationState.h"
#include "ViewerPlugin/dicom/Uid.h"
#include "ViewerPlugin/transfer/CommonHelper.h"
#include "ViewerPlugin/transfer/Database.h"
#include "ViewerPlugin/transfer/SyncController.h"
#include "ViewerPlugin/view/pane/TdView.h"

namespace vex {

namespace {

bool IsRegularFile(const std::string& name) {
    struct stat st {};
    return ::stat(name.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

}  // namespace

TViewComposite::TViewComposite(TdView* view, const TMetaData* metaData, int32_t number,
                               std::shared_ptr<IDatabase> registry, std::shared_ptr<TSyncController> sync)
    : view_(view), metaData_(metaData), number_(number), registry_(std::move(registry)), sync_(std::move(sync)) {
    if (view_ == nullptr) return;
    // Whatever the pane reads again (a reload after a turn, a flip, a fit or a colour change, a
    // frame change over a replaced file, the same file opened again) passes the check a series
    // change makes: a file replaced since its check waits for the next one, as a missing image
    // waits for its download, and never shows another object under this entry.
    view_->CheckFile = [this](TdView&, const std::string& file) { return FileMayBeRead(file); };
    view_->OnFileRefused = [this](TdView& sender) {
        const int32_t index = sender.GetDCMfilename() == lastSetFile_ || sender.GetDCMfilename() == lastShownName_
                                  ? lastIndex_
                                  : -1;
        if (OnFileUnchecked) OnFileUnchecked(*this, index);
    };
}

TViewComposite::~TViewComposite() {
    if (view_ == nullptr) return;
    view_->CheckFile = nullptr;
    view_->OnFileRefused = nullptr;
}

bool TViewComposite::FileMayBeRead(const std::string& file) const {
    // The day cache's images are the files named by their UIDs in its folder.
    if (cacheDir_.empty() || file.size() <= cacheDir_.size() || file.compare(0, cacheDir_.size(), cacheDir_) != 0 ||
        !IsDicomUID(file.substr(cacheDir_.size())))
        return true;
    if (TCommonHelper::IsCheckedInCache(file)) return true;
    TLog::GetInstance().Log(TLog::Debug, "LoadImage", "Not checked yet: " + file);
    return false;
}

void TViewComposite::SetSeries(int32_t studyIndex, int32_t seriesIndex, const std::vector<std::string>& imageList,
                               const std::vector<std::string>& frameList) {
    busy_ = true;
    studyIndex_ = studyIndex;
    seriesIndex_ = seriesIndex;
    imageList_ = imageList;
    frameList_ = frameList;
    busy_ = false;
}

bool TViewComposite::GetSeriesInfo(int32_t& studyIndex, int32_t& seriesIndex, int32_t& imageCount) const {
    studyIndex = studyIndex_;
    seriesIndex = seriesIndex_;
    imageCount = static_cast<int32_t>(imageList_.size());
    return true;
}

std::string TViewComposite::EntryFile(int32_t index) const {
    if (index < 0 || static_cast<size_t>(index) >= imageList_.size()) return {};
    std::string uid;
    TCommonHelper::ValueAfterEquals(imageList_[static_cast<size_t>(index)], uid);
    // Only a DICOM UID becomes part of a path.
    if (!IsDicomUID(uid)) return {};
    return cacheDir_ + uid;
}

bool TViewComposite::LoadImage(int32_t index, bool force) {
    static constexpr std::string_view kTag = "LoadImage";
    TLog& log = TLog::GetInstance();
    if (busy_ || view_ == nullptr) return false;
    if (index < 0 || static_cast<size_t>(index) >= frameList_.size() ||
        static_cast<size_t>(index) >= imageList_.size()) {
        log.Log(TLog::Error, kTag, "Index error");
        return false;
    }
    const std::string& frameText = frameList_[static_cast<size_t>(index)];
    const bool frameChanged = lastFrame_ != frameText;
    lastFrame_ = frameText;
    const std::string file = EntryFile(index);
    if (file.empty()) {
        log.Log(TLog::Error, kTag, "Invalid image UID in entry " + IntToStr(index));
        return false;
    }
    if (!IsRegularFile(file)) {
        log.Log(TLog::Debug, kTag, "FileNotFound: " + file);
        return false;
    }
    // A file of the day cache is shown once a download worker of this viewer found it whole and
    // the object of its name, or wrote it: one left by another viewer, an earlier start or a crash
    // waits for that check as a missing image waits for its download.
    if (!TCommonHelper::IsCheckedInCache(file)) {
        log.Log(TLog::Debug, kTag, "Not checked yet: " + file);
        return false;
    }
    const std::string frameName = file + "#FRM" + frameText;
    const std::string& shown = view_->GetDCMfilename();
    // The pane names a compressed file by the native copy it read; that copy counts as this file.
    const bool sameFile = shown == file || (!shown.empty() && shown == lastShownName_ && file == lastSetFile_);
    if (sameFile && !frameChanged && !force && !view_->PictureAssigned) return true;

    view_->PictureAssigned = false;
    view_->SetDCMoverlayOn(overlayVisible_);
    view_->ShowSpacingRuler = overlayVisible_;
    pendingReference_ = frameName;
    pendingFrame_ = frameText;
    // Known before the pane reads: a refusal of its read names this entry.
    lastIndex_ = index;
    lastSetFile_ = file;
    SetFilename(*view_, frameName);
    lastShownName_ = view_->GetDCMfilename();
    return true;
}

void TViewComposite::ReferenceInPresentationState(const std::string& frameName, const std::string& frameText) {
    // The header the pane has just read: no second read of the file.
    TprivatePRContainer* container = view_->FPRContainer;
    const TdcmHdrObj* header = view_->FHdrObj.get();
    if (container == nullptr || header == nullptr || view_->GetDCMfilename().empty() || view_->FReadErrorShown) return;
    int32_t frame = 1;
    if (!TryStrToInt(frameText, frame) || frame < 1) frame = 1;
    const std::string seriesUID = header->GetElementValue(0x0020, 0x000E);
    TdcmPRObj* state = container->GetOrCreate(header);
    if (state == nullptr) return;
    // Where the name was found or added before: if the state still lists it there, it is
    // referenced, with no walk over the series' list (which grows with every image shown).
    auto known = referencedAt_.find(frameName);
    if (known != referencedAt_.end() && state->GetReferencedFileName(seriesUID, known->second) == frameName) return;
    int32_t index = state->GetReferencedImageIndex(seriesUID, frameName);
    if (index < 0) {
        const auto ref = TdcmPRObj::CreateImageReference(header->GetElementValue(0x0008, 0x0016),
                                                         header->GetElementValue(0x0008, 0x0018), frame, frameName);
        if (state->AddReferencedImage(ref.get(), seriesUID) == nullptr) return;
        index = state->GetReferencedImageCount(seriesUID);
    }
    referencedAt_[frameName] = index;
}

void TViewComposite::SetFilename(TdView& view, const std::string& fileName) {
    TLog& log = TLog::GetInstance();
    log.Log(TLog::Debug, "ViewComposite::SetFilename", fileName);
    view.SetDCMfilename(fileName);
    if (&view == view_ && !pendingReference_.empty()) {
        const std::string frameName = std::move(pendingReference_), frameText = std::move(pendingFrame_);
        pendingReference_.clear();
        try {
            ReferenceInPresentationState(frameName, frameText);
        } catch (const std::exception& e) {
            log.Log(TLog::Error, "LoadImage", std::string("Exception: ") + e.what());
        }
    }
    const DICOMdata& info = view.DicomInfo();
    if (!TCommonHelper::IsDataComplete(info)) log.Log(TLog::Warning, "SetFilename", "Data incomplete");
    if (registry_) registry_->RegisterImage(info);
    UpdateLinkIcon(info.StudyInstanceUID, info.SeriesInstanceUID);
    lastSeriesUID_ = info.SeriesInstanceUID;
    if (OnLoaded) OnLoaded(*this);
}

void TViewComposite::UpdateLinkIcon(const std::string& study, const std::string& series) {
    if (!sync_ || !sync_->GetSyncEnabled() || !sync_->GetCompareMode()) {
        if (view_->GetChainVisible()) view_->SetChainVisible(false);
        return;
    }
    if (series == lastSeriesUID_) return;
    TLog::GetInstance().Log(TLog::Debug, "SetFilename", "Check if series is complete");
    view_->SetChainLinkType(kChainYellow);
    view_->SetChainVisible(true);
    if (sync_->IsSeriesComplete(study, series)) view_->SetChainLinkType(kChainBlue);
}

void TViewComposite::SetOverlayVisible(bool value) {
    overlayVisible_ = value;
    if (view_ == nullptr) return;
    view_->ShowSpacingRuler = value;
    view_->UpdateSpacingRuler();
    view_->SetDCMoverlayOn(value);
}

void TViewComposite::ReloadThroughNewContainer() {
    if (view_ == nullptr) return;
    // The shown state came from the container the pane used before.
    view_->FCurrentPR = nullptr;
    if (view_->PictureAssigned || view_->GetDCMfilename().empty()) return;
    view_->ReloadCurrentFrame();
    if (!lastSetFile_.empty() && view_->GetDCMfilename() == lastShownName_) {
        try {
            ReferenceInPresentationState(lastSetFile_ + "#FRM" + lastFrame_, lastFrame_);
        } catch (const std::exception& e) {
            TLog::GetInstance().Log(TLog::Error, "LoadImage", std::string("Exception: ") + e.what());
        }
    }
}

void TViewComposite::ClearView() {
    studyIndex_ = -1;
    seriesIndex_ = -1;
    imageList_.clear();
    if (view_ == nullptr) return;
    view_->SetDCMfilename(std::string());
    view_->SetDCMbestFitZoom(true);
}

}  // namespace vex
