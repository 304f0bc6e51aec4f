// The view manager steering a real primary worker against the archive stand-in: scrolling a 2x2
// unit to images that are not cached yet.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "ViewerPlugin/transfer/CommonHelper.h"
#include "ViewerPlugin/transfer/DownloadThread.h"
#include "archive/ArchiveServer.h"
#include "tests/support/Deadlines.h"
#include "tests/transfer/ViewManagerFixture.h"

namespace vex {
namespace {

using archive::TFault;

class ViewManagerDownload : public test::ViewManagerFixture {
protected:
    void SetUp() override {
        ViewManagerFixture::SetUp();
        // The archive holds the series; the day cache is empty.
        for (int i = 0; i < kCount; ++i) {
            const std::string bytes = SliceBytes(series_, i, Sop(series_.Series, i));
            test::WriteFileBytes(archiveDir_.File("img" + std::to_string(i) + ".dcm"),
                                 std::vector<unsigned char>(bytes.begin(), bytes.end()));
        }
        AddSeries(series_);
        server_ = std::make_unique<archive::TArchiveServer>(archiveDir_.Path());
        ASSERT_TRUE(server_->Start());
    }
    void TearDown() override {
        if (vm_) vm_->SetDownloadThread(nullptr);
        if (server_) server_->Release();
        worker_.reset();
        server_.reset();
        ViewManagerFixture::TearDown();
    }
    // What the control's request-poll timer does with a thread request.
    void StartWorker() {
        TThreadData data;
        meta_.GetImageRequestListWithIndex(0, 0, data.ImageList);
        data.CacheDir = cacheDir_;
        data.BaseURL = server_->BaseUrl();
        data.DicomLibraryPath = VEX_DICOM_LIBRARY;
        worker_ = std::make_unique<TDownloadThread>(data, &ui_, db_);
        worker_->SetOnEvent([this](const TWorkerEvent& e) {
            // The view-update poll: an arrived image of the shown position is loaded.
            if (e.Kind == TWorkerEventKind::ImageDownloaded && e.Index == shownPosition_) vm_->LoadImage(1, shownPosition_);
        });
        vm_->SetDownloadThread(worker_.get());
        vm_->SetPrimaryThreadRunning(true);
        ASSERT_TRUE(worker_->Start());
    }
    template <class Pred>
    bool DrainUntil(Pred pred) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20) * test::kLoadMargin;
        while (std::chrono::steady_clock::now() < deadline) {
            ui_.Drain();
            if (pred()) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        return false;
    }
    std::vector<std::string> RequestedUIDs() const {
        std::vector<std::string> out;
        for (const auto& r : server_->Requests()) {
            const size_t eq = r.Target.find("uid=");
            if (eq != std::string::npos) out.push_back(r.Target.substr(eq + 4));
        }
        return out;
    }

    static constexpr int kCount = 10;
    test::SeriesParams series_{.Series = SeriesUID(1), .Count = kCount, .Cached = false};
    test::ScopedTempDir archiveDir_;
    std::unique_ptr<archive::TArchiveServer> server_;
    std::unique_ptr<TDownloadThread> worker_;
    int32_t shownPosition_ = -1;
};

TEST_F(ViewManagerDownload, ScrollingToUncachedImagesSteersTheWorker) {
    Build();
    ASSERT_TRUE(vm_->SetActiveSeries(1, 0, 0, 0));
    vm_->CreateUnit(1, 4);
    // The first request is held, so the steering below happens while it is open.
    server_->SetFault(archive::kViewer, Sop(series_.Series, 0), TFault::Held, 1);
    EXPECT_FALSE(vm_->LoadImage(1, 0));
    EXPECT_EQ(Shown(1), "loading");
    EXPECT_GE(ThreadRequests, 1);
    StartWorker();
    ASSERT_TRUE(DrainUntil([&] { return server_->ImageRequestCount() == 1; }));
    // The user scrolls to entry 4: the leader's image comes next, the members' are queued.
    shownPosition_ = 4;
    EXPECT_FALSE(vm_->LoadImage(1, 4));
    EXPECT_EQ(Shown(1), "loading");
    for (int k = 2; k <= 4; ++k) EXPECT_EQ(Shown(k), "not in list") << k;
    server_->Release();
    ASSERT_TRUE(DrainUntil([&] { return Shown(1) == Sop(series_.Series, 4); }));
    const std::vector<std::string> requested = RequestedUIDs();
    ASSERT_GE(requested.size(), 2u);
    EXPECT_EQ(requested[0], Sop(series_.Series, 0));
    EXPECT_EQ(requested[1], Sop(series_.Series, 4));
    // The members follow in the order they were queued (7, 6, 5), then the rest.
    ASSERT_TRUE(DrainUntil([&] { return server_->ImageRequestCount() >= 5; }));
    const std::vector<std::string> later = RequestedUIDs();
    EXPECT_EQ(later[2], Sop(series_.Series, 7));
    EXPECT_EQ(later[3], Sop(series_.Series, 6));
    EXPECT_EQ(later[4], Sop(series_.Series, 5));
    // Once they are cached and the worker has noted them checked (just after it renamed each into
    // place), the same position shows all four.
    ASSERT_TRUE(DrainUntil([&] {
        for (int i : {5, 6, 7}) {
            const std::string file = cacheDir_ + Sop(series_.Series, i);
            if (!std::filesystem::exists(file) || !TCommonHelper::IsCheckedInCache(file)) return false;
        }
        return true;
    }));
    EXPECT_TRUE(vm_->LoadImage(1, 4));
    for (int k = 1; k <= 4; ++k) EXPECT_EQ(Shown(k), Sop(series_.Series, 3 + k)) << k;
}

}  // namespace
}  // namespace vex
