// The view manager's series assignment, tiled unit, image loading with placeholders and download
// steering, and the view composite under it.

#include <gtest/gtest.h>

#include <filesystem>

#include "ViewerPlugin/dicom/PRContainer.h"
#include "ViewerPlugin/dicom/PresentationState.h"
#include "tests/transfer/ViewManagerFixture.h"

namespace vex {
namespace {

using test::CountLines;
using test::SeriesParams;

class ViewManagerLoad : public test::ViewManagerFixture {};

// Entries shown by each unit pane after one LoadImage; -1 is the not-in-list placeholder.
struct UnitCase {
    const char* Name;
    int Images;
    int UnitSize;
    int Leader;
    int Offset;
    std::vector<int> Expected;  // pane 1..UnitSize
    bool Result;
};

TEST_F(ViewManagerLoad, UnitPanesShowConsecutiveEntriesClampedToTheSeries) {
    const std::vector<UnitCase> cases = {
        {"leader 1, offset past the end", 10, 4, 1, 8, {6, 7, 8, 9}, true},
        {"leader 3, offset past the end", 10, 4, 3, 8, {6, 7, 8, 9}, true},
        {"leader 2 in the middle", 10, 4, 2, 3, {3, 4, 5, 6}, true},
        {"negative offset", 10, 4, 1, -5, {0, 1, 2, 3}, true},
        {"two images in a 2x2 unit", 2, 4, 1, 0, {0, 1, -1, -1}, true},
        {"one pane, no unit offset", 10, 1, 1, 4, {4}, true},
        {"huge offset", 10, 4, 4, 2147483647, {6, 7, 8, 9}, true},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        TearDown();
        SetUp();
        meta_ = TMetaData();
        const std::string series = SeriesUID(++n);
        AddSeries({.Series = series, .Count = c.Images});
        Build();
        ASSERT_TRUE(vm_->SetActiveSeries(1, 0, 0, 0));
        vm_->CreateUnit(1, c.UnitSize);
        EXPECT_EQ(vm_->GetUnitSize(), c.UnitSize);
        EXPECT_EQ(vm_->LoadImage(c.Leader, c.Offset), c.Result);
        for (int k = 1; k <= c.UnitSize; ++k) {
            const int e = c.Expected[static_cast<size_t>(k - 1)];
            EXPECT_EQ(Shown(k), e < 0 ? "not in list" : Sop(series, e)) << "pane " << k;
        }
        EXPECT_EQ(ThreadRequests, 0);
    }
}

TEST_F(ViewManagerLoad, AnEmptySeriesShowsNotInListInTheLeader) {
    AddSeries({.Series = SeriesUID(1), .Count = 3});
    Build();
    ASSERT_TRUE(vm_->SetActiveSeries(1, 0, 0, 0));
    vm_->GetComposite(1).SetSeries(0, 0, {}, {});
    platform::DebugCapture capture;
    EXPECT_TRUE(vm_->LoadImage(1, 0));
    EXPECT_EQ(Shown(1), "not in list");
    EXPECT_EQ(CountLines(capture, "leader: requested position not in list."), 1u);
    EXPECT_EQ(ThreadRequests, 0);
}

TEST_F(ViewManagerLoad, LockedManagerLoadsNothing) {
    AddSeries({.Series = SeriesUID(1), .Count = 3});
    Build();
    vm_->SetLocked(true);
    platform::DebugCapture capture;
    EXPECT_FALSE(vm_->SetActiveSeries(1, 0, 0, 0));
    EXPECT_FALSE(vm_->LoadImage(1, 0));
    EXPECT_EQ(CountLines(capture, "Locked still enabled"), 1u);
    EXPECT_EQ(Shown(1), "");
    vm_->SetLocked(false);
    EXPECT_FALSE(vm_->SetActiveSeries(0, 0, 0, 0));
    EXPECT_FALSE(vm_->SetActiveSeries(10, 0, 0, 0));
    EXPECT_EQ(CountLines(capture, "view number not valid: 10"), 1u);
}

TEST_F(ViewManagerLoad, MissingLeaderShowsLoadingAndRequestsAWorker) {
    AddSeries({.Series = SeriesUID(1), .Count = 6, .Cached = false});
    Build();
    ASSERT_TRUE(vm_->SetActiveSeries(1, 0, 0, 0));
    EXPECT_FALSE(vm_->LoadImage(1, 2));
    EXPECT_EQ(Shown(1), "loading");
    EXPECT_EQ(ThreadRequests, 1);
    // The placeholder is a centred square of half the pane's height.
    EXPECT_EQ(View(1).Image.Width, 80);
    EXPECT_EQ(View(1).Image.Left, 60);
    EXPECT_EQ(View(1).Image.Top, 40);
    // While cine plays no placeholder replaces the last frame.
    vm_->SetCineRunning(true);
    View(1).PictureAssigned = false;
    EXPECT_FALSE(vm_->LoadImage(1, 3));
    EXPECT_FALSE(View(1).PictureAssigned);
}

TEST_F(ViewManagerLoad, RunningWorkerOfTheSeriesIsSteeredMembersAreQueued) {
    SeriesParams p{.Series = SeriesUID(1), .Count = 10, .Cached = false};
    AddSeries(p);
    WriteCached(p, 5);  // pane 2's entry at offset 4
    Build();
    ASSERT_TRUE(vm_->SetActiveSeries(1, 0, 0, 0));
    vm_->CreateUnit(1, 4);
    vm_->SetDownloadThread(&worker_);
    vm_->SetPrimaryThreadRunning(true);
    EXPECT_FALSE(vm_->LoadImage(1, 4));
    EXPECT_EQ(worker_.Priority, (std::vector<int32_t>{4}));
    // Members from the last down: 7 and 6 missing, 5 cached.
    EXPECT_EQ(worker_.Jobs, (std::vector<int32_t>{7, 6}));
    EXPECT_EQ(ThreadRequests, 0);
    EXPECT_EQ(Shown(1), "loading");
    EXPECT_EQ(Shown(2), Sop(p.Series, 5));
    EXPECT_EQ(Shown(3), "not in list");
    EXPECT_EQ(Shown(4), "not in list");
    // The files arrive: the same call shows them all.
    for (int i : {4, 6, 7}) WriteCached(p, i);
    EXPECT_TRUE(vm_->LoadImage(1, 4));
    for (int k = 1; k <= 4; ++k) EXPECT_EQ(Shown(k), Sop(p.Series, 3 + k));
}

TEST_F(ViewManagerLoad, WorkerOfAnotherSeriesGivesOneRequestPerSeries) {
    for (int n = 1; n <= 3; ++n) AddSeries({.Series = SeriesUID(n), .Count = 5, .Cached = false});
    Build();
    worker_.Series = 2;
    vm_->SetDownloadThread(&worker_);
    vm_->SetPrimaryThreadRunning(true);
    ASSERT_TRUE(vm_->SetActiveSeries(1, 0, 0, 0));
    vm_->CreateUnit(1, 2);
    platform::DebugCapture capture;
    for (int offset = 0; offset < 3; ++offset) EXPECT_FALSE(vm_->LoadImage(1, offset));
    EXPECT_EQ(ThreadRequests, 1);
    EXPECT_TRUE(worker_.Priority.empty());
    EXPECT_TRUE(worker_.Jobs.empty());
    EXPECT_EQ(CountLines(capture, "CallPriorityThreadCreate"), 1u);
    // Another series asks again, once.
    ASSERT_TRUE(vm_->SetActiveSeries(1, 0, 0, 1));
    vm_->CreateUnit(1, 2);
    EXPECT_FALSE(vm_->LoadImage(1, 0));
    EXPECT_FALSE(vm_->LoadImage(1, 1));
    EXPECT_EQ(ThreadRequests, 2);
}

TEST_F(ViewManagerLoad, SeriesChangeResetsTheUnitAndDeleteUnitClearsOtherPanes) {
    AddSeries({.Series = SeriesUID(1), .Count = 4});
    AddSeries({.Series = SeriesUID(2), .Count = 4});
    Build();
    ASSERT_TRUE(vm_->SetActiveSeries(1, 0, 0, 0));
    vm_->CreateUnit(1, 4);
    ASSERT_TRUE(vm_->LoadImage(1, 0));
    View(2).FDCMzoomPct = 300;
    View(2).FDCMbestFitZoom = false;
    ASSERT_TRUE(vm_->SetActiveSeries(1, 0, 0, 1));
    for (int k = 1; k <= 4; ++k) {
        EXPECT_EQ(Shown(k), "") << k;
        EXPECT_TRUE(View(k).DCMbestFitZoom()) << k;
        int32_t study = -1, series = -1, count = 0;
        vm_->GetPaneInfo(k, study, series, count);
        EXPECT_EQ(series, 1);
        EXPECT_EQ(count, 4);
    }
    ASSERT_TRUE(vm_->LoadImage(1, 0));
    EXPECT_EQ(Shown(4), Sop(SeriesUID(2), 3));
    vm_->DeleteUnit(1);
    EXPECT_EQ(vm_->GetUnitSize(), 0);
    EXPECT_FALSE(vm_->IsInUnit(1));
    EXPECT_EQ(Shown(1), Sop(SeriesUID(2), 0));
    for (int k = 2; k <= 4; ++k) EXPECT_EQ(Shown(k), "") << k;
}

TEST_F(ViewManagerLoad, PanesShareTheMeasurementListAndTheContainer) {
    Build();
    EXPECT_EQ(vm_->Count(), 9);
    for (int k = 1; k <= 9; ++k) {
        EXPECT_EQ(View(k).MsmtList, &vm_->GetMeasurementList());
        EXPECT_EQ(View(k).FPRContainer, &vm_->GetPRContainer());
        EXPECT_FALSE(View(k).FFrameScrollBarAllowed);
        EXPECT_EQ(vm_->GetComposite(k).GetNumber(), k);
    }
    platform::DebugCapture capture;
    EXPECT_EQ(vm_->GetComposite(12).GetNumber(), 9);
    EXPECT_EQ(CountLines(capture, "Index error - truncating"), 1u);
    TdView tenth;
    vm_->AddView(&tenth);
    EXPECT_EQ(vm_->Count(), 9);
    const TprivatePRContainer& shared = vm_->GetPRContainer();
    EXPECT_EQ(shared.Reserved, "123.1234");
    EXPECT_EQ(shared.UIDSeed, "xyz");
    EXPECT_EQ(shared.ContentCreator, "Tester");
}

TEST_F(ViewManagerLoad, PanesOutliveTheManagerWithoutDanglingLinks) {
    AddSeries({.Series = SeriesUID(1), .Count = 2});
    Build();
    ASSERT_TRUE(vm_->SetActiveSeries(1, 0, 0, 0));
    ASSERT_TRUE(vm_->LoadImage(1, 0));
    vm_->SetCompareMode(true);
    const TSeriesCompleteEvent handler = db_->GetOnSeriesComplete();
    ASSERT_TRUE(handler);
    vm_.reset();
    EXPECT_FALSE(db_->GetOnSeriesComplete());
    EXPECT_EQ(View(1).FPRContainer, nullptr);
    EXPECT_EQ(View(1).FCurrentPR, nullptr);
    EXPECT_EQ(View(1).MsmtList, nullptr);
    // A series-complete event already on its way when the manager went is dropped.
    handler(db_.get(), test::kVmStudy, SeriesUID(1));
    EXPECT_EQ(ui_.Drain(), 1u);
    EXPECT_FALSE(View(1).GetChainVisible());
}

// ==================================================================================== composite

class ViewCompositeTest : public test::ViewManagerFixture {};

TEST_F(ViewCompositeTest, SameEntryLoadsOnceFramesAndPlaceholdersReload) {
    SeriesParams multi{.Series = SeriesUID(1), .Count = 1, .Frames = 3};
    AddSeries(multi);
    AddSeries({.Series = SeriesUID(2), .Count = 2});
    Build();
    TViewComposite& c = vm_->GetComposite(1);
    TdView& v = View(1);
    // Single-frame series: entry 0 twice loads once.
    ASSERT_TRUE(vm_->SetActiveSeries(1, 0, 0, 1));
    const size_t before = v.DCMfilenameRequests.size();
    ASSERT_TRUE(c.LoadImage(0, false));
    ASSERT_TRUE(c.LoadImage(0, false));
    EXPECT_EQ(v.DCMfilenameRequests.size(), before + 1);
    EXPECT_EQ(v.DCMfilenameRequests.back(), cacheDir_ + Sop(SeriesUID(2), 0) + "#FRM1");
    // Forced, and after a placeholder, it loads again.
    ASSERT_TRUE(c.LoadImage(0, true));
    v.PictureAssigned = true;
    ASSERT_TRUE(c.LoadImage(0, false));
    EXPECT_FALSE(v.PictureAssigned);
    EXPECT_EQ(v.DCMfilenameRequests.size(), before + 3);
    // Multi-frame series: frame 2 after frame 1 reloads with its suffix.
    ASSERT_TRUE(vm_->SetActiveSeries(1, 0, 0, 0));
    ASSERT_TRUE(c.LoadImage(0, false));
    ASSERT_TRUE(c.LoadImage(1, false));
    EXPECT_EQ(v.DCMfilenameRequests.back(), cacheDir_ + Sop(SeriesUID(1), 0) + "#FRM2");
    EXPECT_EQ(v.FCurrentFrame, 2);
    // Each frame name is referenced once by the series' state, however often it is shown.
    for (int i : {0, 1, 0, 2, 1}) ASSERT_TRUE(c.LoadImage(i, false));
    TdcmPRObj* state = vm_->GetPRContainer().FindBySeries(SeriesUID(1));
    ASSERT_NE(state, nullptr);
    EXPECT_EQ(state->GetReferencedImageCount(SeriesUID(1)), 3);
    EXPECT_EQ(state->GetReferencedImageIndex(SeriesUID(1), cacheDir_ + Sop(SeriesUID(1), 0) + "#FRM3"), 3);
}

TEST_F(ViewCompositeTest, BadEntriesAndFilesNeverShowAStaleImage) {
    AddSeries({.Series = SeriesUID(1), .Count = 3});
    Build();
    TViewComposite& c = vm_->GetComposite(1);
    TdView& v = View(1);
    ASSERT_TRUE(vm_->SetActiveSeries(1, 0, 0, 0));
    platform::DebugCapture capture;
    EXPECT_FALSE(c.LoadImage(3, false));
    EXPECT_FALSE(c.LoadImage(-1, false));
    EXPECT_EQ(CountLines(capture, "Index error"), 2u);
    ASSERT_TRUE(c.LoadImage(0, false));
    // A corrupt cached file: the pane shows its read error, not the previous image.
    test::WriteFileBytes(cacheDir_ + Sop(SeriesUID(1), 1), {'D', 'I', 'C', 'M', 0, 1, 2});
    // Rewritten after its check, it waits for the next check as a missing image does.
    EXPECT_FALSE(c.LoadImage(1, false));
    // One that passed the check all the same (the pane's reader refuses more than the check).
    TCommonHelper::NoteCheckedInCache(cacheDir_ + Sop(SeriesUID(1), 1));
    EXPECT_TRUE(c.LoadImage(1, false));
    EXPECT_TRUE(v.FReadErrorShown);
    EXPECT_NE(v.DicomInfo().SOPInstanceUID, Sop(SeriesUID(1), 0));
    // A cached file that is gone is not found: the caller fetches it.
    std::filesystem::remove(cacheDir_ + Sop(SeriesUID(1), 2));
    EXPECT_FALSE(c.LoadImage(2, false));
    EXPECT_EQ(CountLines(capture, "FileNotFound: " + cacheDir_ + Sop(SeriesUID(1), 2)), 1u);
    // An entry whose UID is no DICOM UID never becomes a path.
    c.SetSeries(0, 0, {"/viewer.php?uid=../../etc/passwd"}, {"1"});
    EXPECT_EQ(c.EntryFile(0), "");
    EXPECT_FALSE(c.LoadImage(0, false));
    // The cleared composite has no entries.
    c.ClearView();
    EXPECT_FALSE(c.LoadImage(0, false));
    EXPECT_EQ(Shown(1), "");
}

TEST_F(ViewCompositeTest, LinkIconFollowsSeriesCompletionInCompareMode) {
    SeriesParams a{.Series = SeriesUID(1), .Count = 2};
    SeriesParams b{.Series = SeriesUID(2), .Count = 2};
    AddSeries(a);
    AddSeries(b);
    std::filesystem::remove(cacheDir_ + Sop(b.Series, 1));
    Build();
    // Synchronisation on, compare off: no icon.
    sync_->SetSyncEnabled(true);
    ASSERT_TRUE(vm_->SetActiveSeries(1, 0, 0, 0));
    ASSERT_TRUE(vm_->LoadImage(1, 0));
    EXPECT_FALSE(View(1).GetChainVisible());
    vm_->SetCompareMode(true);
    // A complete series turns blue at once, an incomplete one yellow.
    ASSERT_TRUE(vm_->SetActiveSeries(2, 0, 0, 0));
    ASSERT_TRUE(vm_->LoadImage(2, 1));
    EXPECT_TRUE(View(2).GetChainVisible());
    EXPECT_EQ(View(2).GetChainLinkType(), kChainBlue);
    ASSERT_TRUE(vm_->SetActiveSeries(3, 0, 0, 1));
    ASSERT_TRUE(vm_->LoadImage(3, 0));
    EXPECT_TRUE(View(3).GetChainVisible());
    EXPECT_EQ(View(3).GetChainLinkType(), kChainYellow);
}

}  // namespace
}  // namespace vex
