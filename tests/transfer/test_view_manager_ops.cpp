// The view manager's pane operations: window presets, contrast, zoom, colour, orientation, resets
// and the other panes' reaction to a presentation-state change.

#include <gtest/gtest.h>

#include <functional>

#include "ViewerPlugin/dicom/DatasetTree.h"
#include "ViewerPlugin/dicom/PRContainer.h"
#include "ViewerPlugin/dicom/PresentationState.h"
#include "tests/transfer/ViewManagerFixture.h"

namespace vex {
namespace {

class ViewManagerOps : public test::ViewManagerFixture {
protected:
    // A 2x2 unit over a series of six cached slices, panes 1..4 showing entries 0..3.
    void ShowUnit() {
        AddSeries({.Series = SeriesUID(1), .Count = 6});
        Build();
        ASSERT_TRUE(vm_->SetActiveSeries(1, 0, 0, 0));
        vm_->CreateUnit(1, 4);
        ASSERT_TRUE(vm_->LoadImage(1, 0));
        ui_.Drain();
    }
    size_t Loads(int pane) { return View(pane).DCMfilenameRequests.size(); }
};

TEST_F(ViewManagerOps, WindowPresetsReachThePaneRoundedHalfToEven) {
    ShowUnit();
    struct Preset {
        const char* Name;
        double Center, Width;
        int32_t WantCenter, WantWidth;
    };
    const std::vector<Preset> presets = {
        {"Abdomen", 50, 350, 50, 350},        {"Bones", 800, 1800, 800, 1800},  {"Brain - base", 50, 130, 50, 130},
        {"Brain", 50, 80, 50, 80},            {"Lung", -400, 1400, -400, 1400}, {"Mediastinum", 50, 300, 50, 300},
        {"Skull", 1000, 3500, 1000, 3500},    {"halves", -0.5, 350.6, 0, 351},  {"even half up", 2.5, 3.5, 2, 4},
    };
    for (const auto& p : presets) {
        SCOPED_TRACE(p.Name);
        vm_->SetWindowLevel(1, p.Width, p.Center);
        TdView& v = View(1);
        EXPECT_EQ(v.FDCMwinWidth, p.WantWidth);
        EXPECT_EQ(v.FDCMwinCenter, p.WantCenter);
        EXPECT_TRUE(v.FDCMuseLastWindow);
        EXPECT_FALSE(v.Autcontrast);
        ASSERT_NE(v.FCurrentPR, nullptr);
        double w = 0, c = 0;
        ASSERT_TRUE(v.FCurrentPR->GetWindow(v.FHdrObj.get(), w, c, 1));
        EXPECT_EQ(w, p.WantWidth);
        EXPECT_EQ(c, p.WantCenter);
    }
    // Nine window changes: each other pane reloads once, on the next UI turn.
    const size_t before = Loads(2), own = Loads(1);
    EXPECT_EQ(ui_.Pending(), 1u);
    ui_.Drain();
    EXPECT_EQ(Loads(2), before + 1);
    EXPECT_EQ(Loads(1), own);
    // A locked manager changes nothing.
    vm_->SetLocked(true);
    vm_->SetWindowLevel(1, 10, 20);
    EXPECT_EQ(View(1).FDCMwinWidth, 4);
}

TEST_F(ViewManagerOps, EveryOperationLeavesAPlaceholderAlone) {
    ShowUnit();
    TdView& v = View(2);
    v.PictureAssigned = true;  // as the loading placeholder leaves it
    const size_t loads = Loads(2);
    const double width = v.FDCMwinWidth;
    vm_->SetWindowLevel(2, 1, 1);
    vm_->SetAutoContrast(2, true);
    vm_->SetZoom(2, 300);
    vm_->SetBestFit(2, false);
    vm_->SetColorScheme(2, -2);
    for (int op = 0; op <= 5; ++op) vm_->TransformView(2, op);
    vm_->GetMeasurementList().push_back("x");
    vm_->ClearPresentationState(2);
    vm_->ReloadView(2);
    // A change in another pane does not bring the old image back into this one either.
    vm_->SetColorScheme(1, 2);
    ui_.Drain();
    EXPECT_EQ(Loads(2), loads);
    EXPECT_TRUE(v.PictureAssigned);
    EXPECT_EQ(v.FDCMwinWidth, width);
    EXPECT_FALSE(v.Autcontrast);
    EXPECT_NE(v.FDCMzoomPct, 300);
    EXPECT_EQ(v.FDCMcolorScheme, 1);
    EXPECT_EQ(v.FRotationAngle, 0);
    EXPECT_FALSE(v.GetDCMflipImageRight());
    EXPECT_EQ(vm_->GetMeasurementList().size(), 1u);
}

// The file pane 1 shows replaced in the day cache by another series' object of the same size
// (another program writing the cache, a copy that keeps times, a rename into place): a turn, a
// flip, "Fit in", negative colours, the pane's frame tool and "Reset current view" read nothing
// of it before it is checked against its name. The pane waits for it as for an image not there
// (never the other object, nor its corner text), a worker is asked for it, and once the day
// cache holds the object of its name again the pane shows it.
TEST_F(ViewManagerOps, AFileReplacedInTheDayCacheIsCheckedBeforeThePaneReadsItAgain) {
    const std::function<void(TViewManager&)> operations[] = {
        [](TViewManager& vm) { vm.TransformView(1, 3); },
        [](TViewManager& vm) { vm.TransformView(1, 2); },
        [](TViewManager& vm) { vm.SetBestFit(1, true); },
        [](TViewManager& vm) { vm.SetColorScheme(1, -1); },
        [](TViewManager& vm) { vm.TransformView(1, 0); },
        [](TViewManager& vm) { vm.GetComposite(1).GetView()->SetDCMslice(2); },
    };
    for (const int frames : {1, 3}) {
        test::SeriesParams shown{.Series = SeriesUID(10 * frames + 1), .Count = 2, .Frames = frames};
        test::SeriesParams other{.Series = SeriesUID(10 * frames + 2), .Count = 2, .Frames = frames};
        AddSeries(shown);
        AddSeries(other);
        Build();
        vm_->SetDownloadThread(&worker_);
        vm_->SetPrimaryThreadRunning(true);
        ASSERT_TRUE(vm_->SetActiveSeries(1, 0, 0, SeriesIndex(shown.Series)));
        worker_.Series = SeriesIndex(shown.Series);
        const std::string file = cacheDir_ + Sop(shown.Series, 0);
        const std::string own = SliceBytes(shown, 0, Sop(shown.Series, 0));
        const std::string foreign = SliceBytes(other, 0, Sop(other.Series, 0));
        ASSERT_EQ(own.size(), foreign.size());
        int step = 0;
        for (const auto& operation : operations) {
            ++step;
            if (frames == 1 && step == 6) continue;  // no frame to go to
            for (const test::TReplaceKind kind : {test::TReplaceKind::WrittenOver, test::TReplaceKind::WrittenOverStamp,
                                                  test::TReplaceKind::RenamedInto}) {
                SCOPED_TRACE(std::to_string(frames) + " frame(s), operation " + std::to_string(step) + ", " +
                             test::ReplaceKindName(kind));
                ASSERT_TRUE(vm_->LoadImage(1, 0));
                ASSERT_EQ(Shown(1), Sop(shown.Series, 0));
                ASSERT_TRUE(test::ReplaceFile(file, {foreign.begin(), foreign.end()}, kind));
                worker_.Jobs.clear();
                operation(*vm_);
                ui_.Drain();
                TdView& v = View(1);
                EXPECT_EQ(Shown(1), "loading");
                EXPECT_NE(v.DicomInfo().SOPInstanceUID, Sop(other.Series, 0)) << "the other object's record";
                EXPECT_NE(v.DicomInfo().SeriesInstanceUID, other.Series);
                EXPECT_FALSE(v.LeftTopLabel1.Visible) << "corner text over the placeholder";
                EXPECT_FALSE(worker_.Jobs.empty()) << "no worker asked to check the file";
                for (const int32_t job : worker_.Jobs) EXPECT_EQ(job, 0);
                // The worker's check: the object of its name is fetched again into its place.
                test::WriteFileBytes(file, {own.begin(), own.end()});
                TCommonHelper::NoteCheckedInCache(file);
            }
        }
        ASSERT_TRUE(vm_->LoadImage(1, 0));
        EXPECT_EQ(Shown(1), Sop(shown.Series, 0));
        EXPECT_EQ(View(1).DicomInfo().SeriesInstanceUID, shown.Series);
        vm_.reset();
    }
}

TEST_F(ViewManagerOps, AutoContrastReachesTheWholeUnit) {
    ShowUnit();
    ASSERT_TRUE(vm_->SetActiveSeries(5, 0, 0, 0));
    ASSERT_TRUE(vm_->LoadImage(5, 4));
    std::array<size_t, 6> before{};
    for (int k = 1; k <= 5; ++k) before[static_cast<size_t>(k)] = Loads(k);
    vm_->SetAutoContrast(3, true);
    for (int k = 1; k <= 4; ++k) {
        EXPECT_TRUE(View(k).Autcontrast) << k;
        EXPECT_EQ(Loads(k), before[static_cast<size_t>(k)] + 1) << k;
    }
    EXPECT_FALSE(View(5).Autcontrast);
    // Outside the unit only the pane itself.
    vm_->SetAutoContrast(5, true);
    EXPECT_TRUE(View(5).Autcontrast);
    // An empty pane only warns.
    platform::DebugCapture capture;
    vm_->SetAutoContrast(6, true);
    EXPECT_EQ(test::CountLines(capture, "Filename empty"), 1u);
}

TEST_F(ViewManagerOps, RotationsFlipsAndTheOrientationReset) {
    ShowUnit();
    TdView& v = View(1);
    for (double want : {90.0, 180.0, 270.0, 0.0}) {
        vm_->TransformView(1, 3);
        EXPECT_EQ(v.FRotationAngle, want);
    }
    vm_->TransformView(1, 5);
    EXPECT_EQ(v.FRotationAngle, 270);
    vm_->TransformView(1, 4);
    EXPECT_EQ(v.FRotationAngle, 90);
    vm_->TransformView(1, 2);
    EXPECT_TRUE(v.GetDCMflipImageRight());
    vm_->TransformView(1, 9);  // nothing
    EXPECT_EQ(v.FRotationAngle, 90);
    // The state lives in the series' presentation state: the next load keeps it.
    ASSERT_TRUE(vm_->GetComposite(1).LoadImage(0, true));
    EXPECT_EQ(v.FRotationAngle, 90);
    EXPECT_TRUE(v.GetDCMflipImageRight());
    // A vertical flip is a half turn and a horizontal flip.
    vm_->TransformView(1, 1);
    EXPECT_EQ(v.FRotationAngle, 270);
    EXPECT_FALSE(v.GetDCMflipImageRight());
    // Reset: no flip, no turn, best fit, same image.
    v.FDCMbestFitZoom = false;
    const std::string shown = Shown(1);
    vm_->TransformView(1, 0);
    EXPECT_EQ(v.FRotationAngle, 0);
    EXPECT_FALSE(v.GetDCMflipImageRight());
    EXPECT_TRUE(v.DCMbestFitZoom());
    EXPECT_EQ(Shown(1), shown);
}

TEST_F(ViewManagerOps, ZoomColourBestFitAndResets) {
    ShowUnit();
    TdView& v = View(1);
    vm_->SetZoom(1, 200);
    EXPECT_EQ(v.DCMzoomPct(), 200);
    EXPECT_FALSE(v.DCMbestFitZoom());
    vm_->SetBestFit(1, true);
    EXPECT_TRUE(v.DCMbestFitZoom());
    vm_->SetColorScheme(1, -1);
    EXPECT_EQ(v.FDCMcolorScheme, -1);
    ASSERT_NE(v.FCurrentPR, nullptr);
    EXPECT_EQ(v.FCurrentPR->GetColorScheme(v.FHdrObj.get(), 1), -1);
    // ResetView empties the pane and restores its defaults.
    v.FDCMimagePosX = 7;
    v.FDCMuseLastWindow = true;
    v.FDCMloadWithCustomWindow = true;
    vm_->ResetView(1);
    EXPECT_EQ(Shown(1), "");
    EXPECT_FALSE(v.Image.Visible);
    EXPECT_EQ(v.FDCMimagePosX, 0);
    EXPECT_FALSE(v.FDCMuseLastWindow);
    EXPECT_FALSE(v.FDCMloadWithCustomWindow);
    EXPECT_TRUE(v.FDCMuseRecommendedContrast);
    EXPECT_EQ(v.FDCMcolorScheme, 1);
    EXPECT_TRUE(v.DCMbestFitZoom());
}

TEST_F(ViewManagerOps, ClearPresentationStateEmptiesTheSeriesStateAndTheMeasurements) {
    ShowUnit();
    TdView& v = View(1);
    vm_->TransformView(1, 3);
    vm_->SetWindowLevel(1, 100, 40);
    vm_->SetColorScheme(1, 2);
    auto& list = vm_->GetMeasurementList();
    list = {"a\\1\\0\\0", "b\\1\\0\\0"};
    // A pane without an image only warns; the measurements stay.
    platform::DebugCapture capture;
    vm_->ClearPresentationState(7);
    EXPECT_EQ(test::CountLines(capture, "SerInstUID is empty."), 1u);
    EXPECT_EQ(list.size(), 2u);
    vm_->ClearPresentationState(1);
    EXPECT_TRUE(list.empty());
    TdcmPRObj* state = vm_->GetPRContainer().FindBySeries(SeriesUID(1));
    ASSERT_NE(state, nullptr);
    const TdcmHdrObj& ds = *state->Dataset;
    EXPECT_FALSE(ds.HasElement(0x0028, 0x3110));
    EXPECT_FALSE(ds.HasElement(0x0009, 0x0200));
    EXPECT_EQ(ds.GetElementValue(0x0070, 0x0042), "0");
    EXPECT_EQ(ds.GetElementValue(0x0070, 0x0041), "N");
    EXPECT_EQ(v.FRotationAngle, 0);
    EXPECT_FALSE(View(2).FKeepSeriesWindow);
}

}  // namespace
}  // namespace vex
