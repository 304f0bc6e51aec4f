#pragma once
// A view manager over nine headless panes, a study tree of generated CT series whose files lie in
// a temporary day cache, the registry, the synchroniser and a queue standing in for the UI thread.

#include <gtest/gtest.h>

#include <array>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "ViewerPlugin/core/Log.h"
#include "ViewerPlugin/core/Numbers.h"
#include "ViewerPlugin/core/Singleton.h"
#include "ViewerPlugin/dicom/DicomHolder.h"
#include "ViewerPlugin/transfer/CommonHelper.h"
#include "ViewerPlugin/transfer/Database.h"
#include "ViewerPlugin/transfer/DownloadSteering.h"
#include "ViewerPlugin/transfer/FailedImages.h"
#include "ViewerPlugin/transfer/MetaData.h"
#include "ViewerPlugin/transfer/SyncController.h"
#include "ViewerPlugin/transfer/ViewManager.h"
#include "ViewerPlugin/view/pane/TdView.h"
#include "platform/DebugOutput.h"
#include "platform/UiDispatcher.h"
#include "tests/support/TestSupport.h"
#include "tests/transfer/TransferFixtures.h"

namespace vex::test {

inline const std::string kVmStudy = "1.2.826.0.1.3680043.2.9471.20.1";
inline const std::string kVmFrame = "1.2.826.0.1.3680043.2.9471.20.9";
inline const std::string kAxial = "1\\0\\0\\0\\1\\0";
inline const std::string kSagittal = "0\\1\\0\\0\\0\\-1";

// Records what the manager asks of the primary worker.
class RecordingSteering : public IDownloadSteering {
public:
    int32_t Study = 0, Series = 0;
    std::vector<int32_t> Priority, Jobs;
    void GetSeriesIndexes(int32_t& study, int32_t& series) const override {
        study = Study;
        series = Series;
    }
    void SetPriorityPosition(int32_t index) override { Priority.push_back(index); }
    void AddJob(int32_t index) override { Jobs.push_back(index); }
};

inline size_t CountLines(const platform::DebugCapture& capture, const std::string& part) {
    size_t n = 0;
    for (const auto& line : capture.Lines()) n += line.find(part) != std::string::npos;
    return n;
}

// One generated series: `count` slices spaced `spacing` mm along the orientation's normal.
struct SeriesParams {
    std::string Series;
    int Count = 1;
    double Spacing = 1.0;
    std::string Orientation = kAxial;
    std::string FrameOfReference = kVmFrame;
    bool Cached = true;
    int Frames = 1;
};

class ViewManagerFixture : public ::testing::Test {
protected:
    ViewManagerFixture()
        : common_("VEX_COMMON_APPDATA", tmp_.Path() + "/common"),
          cache_("XDG_CACHE_HOME", tmp_.Path() + "/cache"),
          data_("XDG_DATA_HOME", tmp_.Path() + "/data") {}

    void SetUp() override {
        FreeSingletons();
        TLog::GetInstance().SetDebugEnabled(true);
        // The panes read character sets through the outside DICOM library.
        const std::filesystem::path library(VEX_DICOM_LIBRARY);
        ASSERT_TRUE(std::filesystem::exists(library)) << library;
        TDICOM::GetInstance(library.parent_path().string() + "/", "dicom.dll");
        TCommonHelper::GetCacheDir(cacheDir_);
        NotInList.Reset(2, 2, TPixelFormat::Indexed8);
        Loading.Reset(3, 3, TPixelFormat::Indexed8);
        for (auto& view : views_) {
            view = std::make_unique<TdView>(TPaneOwnerKind::Panel);
            view->SetPaneBounds(0, 0, 200, 160);
        }
    }
    void TearDown() override {
        vm_.reset();
        for (auto& view : views_) view.reset();
        FreeSingletons();
    }

    static std::string SeriesUID(int n) { return "1.2.826.0.1.3680043.2.9471.20.2." + std::to_string(n); }
    static std::string Sop(const std::string& series, int i) { return series + "." + std::to_string(i + 1); }

    std::string SliceBytes(const SeriesParams& p, int i, const std::string& sopInFile) const {
        SliceParams slice;
        slice.Study = kVmStudy;
        slice.Series = p.Series;
        slice.Sop = sopInFile;
        slice.Frame = p.FrameOfReference;
        slice.Orientation = p.Orientation;
        slice.Seed = i;
        slice.Frames = p.Frames;
        const std::string d = FormatGeneral(i * p.Spacing);
        // Axial slices step along z, sagittal ones along x.
        slice.Position = p.Orientation == kSagittal ? d + "\\0\\0" : "0\\0\\" + d;
        return CtSlice(slice);
    }
    void WriteCached(const SeriesParams& p, int i) const {
        const std::string bytes = SliceBytes(p, i, Sop(p.Series, i));
        WriteFileBytes(cacheDir_ + Sop(p.Series, i), std::vector<unsigned char>(bytes.begin(), bytes.end()));
        // As a download worker leaves it: checked whole and the object of its name.
        TCommonHelper::NoteCheckedInCache(cacheDir_ + Sop(p.Series, i));
    }
    // Adds the series to the study tree (one entry per frame) and its files to the cache.
    void AddSeries(const SeriesParams& p) {
        for (int i = 0; i < p.Count; ++i) {
            for (int f = 1; f <= p.Frames; ++f)
                ASSERT_TRUE(meta_.AddImage(kVmStudy, "", p.Series, "", Sop(p.Series, i), std::to_string(f)));
            if (p.Cached) WriteCached(p, i);
        }
    }
    int32_t SeriesIndex(const std::string& series) const {
        const TStudyInfo& study = meta_.Studies.Object(0);
        return static_cast<int32_t>(study.Series.IndexOf(series));
    }
    // The manager over the nine panes, unlocked, the registry expecting the study tree.
    void Build(platform::IUiDispatcher* dispatcher = nullptr) {
        auto tree = std::make_unique<TStorageContainerAdapter>();
        tree->LoadFromMetaData(meta_);
        db_->SetReferenceTree(std::move(tree));
        TViewManagerContext context;
        context.Registry = db_;
        context.Sync = sync_;
        context.Dispatcher = dispatcher == nullptr ? &ui_ : dispatcher;
        context.MetaData = &meta_;
        context.CacheDir = cacheDir_;
        context.FailedImages = Failed;
        vm_ = std::make_unique<TViewManager>(context);
        for (auto& view : views_) vm_->AddView(view.get());
        vm_->SetPictures(TPicture(), NotInList, Loading);
        vm_->OnRequestThread = [this](TViewManager&) { ++ThreadRequests; };
        vm_->SetLocked(false);
    }
    TdView& View(int pane) { return *views_[static_cast<size_t>(pane - 1)]; }
    // The SOP Instance UID pane `pane` shows, "loading" / "not in list" for a placeholder, "" for none.
    std::string Shown(int pane) {
        TdView& v = View(pane);
        if (v.PictureAssigned) {
            if (v.Image.Picture.width == Loading.width) return "loading";
            if (v.Image.Picture.width == NotInList.width) return "not in list";
            return "placeholder?";
        }
        if (v.GetDCMfilename().empty()) return "";
        return v.DicomInfo().SOPInstanceUID;
    }

    ScopedTempDir tmp_;
    ScopedEnv common_, cache_, data_;
    std::string cacheDir_;
    TMetaData meta_;
    std::array<std::unique_ptr<TdView>, 9> views_;
    std::shared_ptr<THashDatabase> db_ = std::make_shared<THashDatabase>();
    std::shared_ptr<TCommonUtils> utils_ = std::make_shared<TCommonUtils>(db_);
    std::shared_ptr<TSyncController> sync_ = std::make_shared<TSyncController>(db_, utils_);
    platform::TQueueDispatcher ui_;
    std::unique_ptr<TViewManager> vm_;
    RecordingSteering worker_;
    int ThreadRequests = 0;
    TPicture NotInList, Loading;
    std::shared_ptr<TFailedImages> Failed;  // the downloads' given-up images, when a test sets it
};

}  // namespace vex::test
