// Linked views, link icons, compare mode's own containers and scout lines, on generated series:
// two axial series in one frame of reference with 1 mm and 2 mm spacing, and a sagittal one.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>
#include <set>

#include "ViewerPlugin/dicom/PRContainer.h"
#include "platform/SupportLibraries.h"
#include "tests/transfer/ViewManagerFixture.h"

namespace vex {
namespace {

namespace fs = std::filesystem;
using test::CountLines;
using test::SeriesParams;

class LinkedViews : public test::ViewManagerFixture {
protected:
    void SetUp() override {
        ViewManagerFixture::SetUp();
        // The nearest-neighbour search of automatic mode, where the build ships it.
        platform::SetSupportLibraryFolder(fs::path(VEX_UTILS_LIBRARY).parent_path().string());
        AddSeries(fine_);
        AddSeries(coarse_);
        AddSeries(sagittal_);
    }
    void TearDown() override {
        platform::SetSupportLibraryFolder("");
        ViewManagerFixture::TearDown();
    }
    void Start(bool compare) {
        Build();
        sync_->SetSyncEnabled(true);
        vm_->SetCompareMode(compare);
        vm_->SetVisibleViewCount(3);
        vm_->SetActiveView(1);
    }
    // Pane `pane` shows entry `entry` of series index `series`.
    void Show(int pane, int series, int entry) {
        ASSERT_TRUE(vm_->SetActiveSeries(pane, 0, 0, series));
        ASSERT_TRUE(vm_->LoadImage(pane, entry));
    }

    SeriesParams fine_{.Series = SeriesUID(1), .Count = 10, .Spacing = 1.0};
    SeriesParams coarse_{.Series = SeriesUID(2), .Count = 10, .Spacing = 2.0};
    // Another orientation and another frame of reference: neither mode can follow it.
    SeriesParams sagittal_{.Series = SeriesUID(3), .Count = 4, .Orientation = test::kSagittal,
                           .FrameOfReference = "1.2.826.0.1.3680043.2.9471.20.8"};
};

class LinkedViewsModes : public LinkedViews, public ::testing::WithParamInterface<TSyncMode> {};

TEST_P(LinkedViewsModes, FollowersTakeTheNearestSlice) {
    Start(true);
    sync_->SetSyncMode(GetParam());
    // Pane 2 sagittal (cannot follow), pane 3 the coarse axial series.
    Show(2, 2, 1);
    Show(3, 1, 1);
    Show(1, 0, 2);
    // The user's alignment: both panes at z 2 mm (manual mode measures from these references).
    ASSERT_TRUE(sync_->SetSyncReference(View(1).DicomInfo()));
    ASSERT_TRUE(sync_->SetSyncReference(View(3).DicomInfo()));
    platform::DebugCapture capture;
    ASSERT_TRUE(vm_->LoadImage(1, 6));
    EXPECT_EQ(Shown(3), Sop(coarse_.Series, 3));  // z 6 mm
    EXPECT_EQ(Shown(2), Sop(sagittal_.Series, 1));
    EXPECT_EQ(View(2).GetChainLinkType(), kChainRed);
    EXPECT_EQ(CountLines(capture, "Series cannot be synchronized"), 1u);
    // The red pane stays red; the later pane still follows.
    ASSERT_TRUE(vm_->LoadImage(1, 8));
    EXPECT_EQ(Shown(3), Sop(coarse_.Series, 4));
    EXPECT_EQ(View(2).GetChainLinkType(), kChainRed);
    EXPECT_EQ(View(3).GetChainLinkType(), kChainBlue);
    // Only the active pane leads: scrolling pane 3 moves nobody.
    ASSERT_TRUE(vm_->LoadImage(3, 9));
    EXPECT_EQ(Shown(1), Sop(fine_.Series, 8));
}

INSTANTIATE_TEST_SUITE_P(BothModes, LinkedViewsModes, ::testing::Values(TSyncMode::smManual, TSyncMode::smAutomatic),
                         [](const auto& info) { return info.param == TSyncMode::smManual ? "Manual" : "Automatic"; });

TEST_F(LinkedViews, WithoutCompareModeNothingFollowsAndNoIconShows) {
    Start(false);
    Show(2, 1, 0);
    Show(1, 0, 6);
    EXPECT_EQ(Shown(2), Sop(coarse_.Series, 0));
    EXPECT_FALSE(View(1).GetChainVisible());
    EXPECT_FALSE(View(2).GetChainVisible());
}

TEST_F(LinkedViews, AnImageWithoutInstanceUIDMovesNothing) {
    SeriesParams broken{.Series = SeriesUID(4), .Count = 1};
    AddSeries(broken);
    const std::string bytes = SliceBytes(broken, 0, "");
    test::WriteFileBytes(cacheDir_ + Sop(broken.Series, 0), std::vector<unsigned char>(bytes.begin(), bytes.end()));
    Start(true);
    Show(2, 1, 0);
    platform::DebugCapture capture;
    Show(1, 3, 0);
    EXPECT_EQ(CountLines(capture, "Reference image invalid!"), 1u);
    EXPECT_EQ(Shown(2), Sop(coarse_.Series, 0));
}

TEST_F(LinkedViews, ADispatchedSeriesCompleteEventTurnsEveryPaneOfTheSeriesBlue) {
    SeriesParams late{.Series = SeriesUID(4), .Count = 3};
    AddSeries(late);
    fs::remove(cacheDir_ + Sop(late.Series, 2));
    Start(true);
    db_->SetDispatcher(&ui_);
    Show(2, 3, 0);
    Show(3, 3, 1);
    EXPECT_EQ(View(2).GetChainLinkType(), kChainYellow);
    EXPECT_EQ(View(3).GetChainLinkType(), kChainYellow);
    // The last image arrives on a worker: the icons change only when the UI thread drains.
    WriteCached(late, 2);
    ASSERT_TRUE(db_->RegisterImage(cacheDir_ + Sop(late.Series, 2)));
    EXPECT_EQ(View(2).GetChainLinkType(), kChainYellow);
    ui_.Drain();
    EXPECT_EQ(View(2).GetChainLinkType(), kChainBlue);
    EXPECT_EQ(View(3).GetChainLinkType(), kChainBlue);
    EXPECT_TRUE(View(3).GetChainVisible());
    EXPECT_FALSE(View(1).GetChainVisible());
}

TEST_F(LinkedViews, ScoutLinesOnlyInCompareMode) {
    Start(false);
    vm_->SetScoutLinesEnabled(true);
    Show(2, 1, 0);
    platform::DebugCapture capture;
    Show(1, 0, 3);
    EXPECT_EQ(CountLines(capture, "CompareMode Disabled"), 1u);
    EXPECT_FALSE(View(2).FScanLineSource.Set);
    vm_->SetCompareMode(true);
    ASSERT_TRUE(vm_->LoadImage(1, 4));
    // Every other pane with an image draws the plane of pane 1's image.
    EXPECT_TRUE(View(2).FScanLineSource.Set);
    EXPECT_EQ(View(2).FScanLineSource.ImagePositionPatient, View(1).DicomInfo().ImagePositionPatient);
    EXPECT_EQ(View(2).FScanLineMode, 1);
    EXPECT_EQ(View(2).FScanLineWidth, 1);
    EXPECT_FALSE(View(3).FScanLineSource.Set);  // shows nothing
    vm_->SetScoutLinesEnabled(false);
    ASSERT_TRUE(vm_->LoadImage(1, 5));
    EXPECT_EQ(CountLines(capture, "ScanLines Disabled"), 1u);
    EXPECT_EQ(View(2).FScanLineSource.ImagePositionPatient, "0\\0\\4");
}

// An enhanced MR shown from a local file and stepped with the pane's frame tool: the record the
// view manager hands on to the other panes' reference lines is the shown frame's plane and
// spacing, as pydicom writes them into each frame's functional groups (frame k at z = 5 (k - 1)
// mm, with a column spacing of 0.5 + 0.25 (k - 1) mm).
TEST_F(LinkedViews, ScoutLinesFollowTheFramesOfAnEnhancedObject) {
    const std::string file = tmp_.Path() + "/enhanced.dcm", script = tmp_.Path() + "/enhanced.py";
    const std::string text =
        "import sys, numpy as np\n"
        "from pydicom.dataset import Dataset, FileDataset, FileMetaDataset\n"
        "m = FileMetaDataset(); m.TransferSyntaxUID = '1.2.840.10008.1.2.1'\n"
        "m.MediaStorageSOPClassUID = '1.2.840.10008.5.1.4.1.1.4.1'; m.MediaStorageSOPInstanceUID = '1.2.826.0.1.3680043.2.9471.51.1'\n"
        "d = FileDataset(sys.argv[1], {}, file_meta=m, preamble=b'\\0' * 128)\n"
        "d.is_little_endian = True; d.is_implicit_VR = False\n"
        "d.SOPClassUID = m.MediaStorageSOPClassUID; d.SOPInstanceUID = m.MediaStorageSOPInstanceUID\n"
        "d.Modality = 'MR'; d.StudyInstanceUID = '1.2.826.0.1.3680043.2.9471.51'\n"
        "d.SeriesInstanceUID = '1.2.826.0.1.3680043.2.9471.51.2'; d.FrameOfReferenceUID = '" + std::string(test::kVmFrame) + "'\n"
        "d.Rows = d.Columns = 8; d.SamplesPerPixel = 1; d.PhotometricInterpretation = 'MONOCHROME2'\n"
        "d.BitsAllocated = 16; d.BitsStored = 12; d.HighBit = 11; d.PixelRepresentation = 0\n"
        "d.NumberOfFrames = 4; d.PixelData = np.arange(256, dtype='<u2').tobytes()\n"
        "o = Dataset(); o.ImageOrientationPatient = [1, 0, 0, 0, 1, 0]\n"
        "shared = Dataset(); shared.PlaneOrientationSequence = [o]; d.SharedFunctionalGroupsSequence = [shared]\n"
        "frames = []\n"
        "for f in range(4):\n"
        "    p = Dataset(); p.ImagePositionPatient = ['-20', '-15', str(5 * f)]\n"
        "    s = Dataset(); s.PixelSpacing = [0.5, 0.5 + 0.25 * f]\n"
        "    item = Dataset(); item.PlanePositionSequence = [p]; item.PixelMeasuresSequence = [s]; frames.append(item)\n"
        "d.PerFrameFunctionalGroupsSequence = frames\n"
        "d.save_as(sys.argv[1], write_like_original=False)\n"
        "print('made')\n";
    test::WriteFileBytes(script, std::vector<unsigned char>(text.begin(), text.end()));
    ASSERT_EQ(test::CommandOutput("/usr/bin/python3 '" + script + "' '" + file + "' 2>&1"), "made\n");
    Start(true);
    vm_->SetScoutLinesEnabled(true);
    Show(2, 1, 0);
    ASSERT_TRUE(View(1).SetDCMfilename(file));
    for (int frame : {3, 2, 4, 1}) {
        SCOPED_TRACE(frame);
        View(1).SetDCMslice(frame);
        vm_->SetScanLineMasterView(1);
        ASSERT_TRUE(View(2).FScanLineSource.Set);
        EXPECT_EQ(View(2).FScanLineSource.ImagePositionPatient, "-20\\-15\\" + std::to_string(5 * (frame - 1)));
        EXPECT_DOUBLE_EQ(View(2).FScanLineSource.SpacingY, 0.5);
        EXPECT_DOUBLE_EQ(View(2).FScanLineSource.SpacingX, 0.5 + 0.25 * (frame - 1));
    }
}

TEST_F(LinkedViews, CompareModeGivesEveryPaneAFreshContainerEachTime) {
    Start(false);
    Show(1, 0, 2);
    Show(2, 1, 2);
    TprivatePRContainer* shared = &vm_->GetPRContainer();
    vm_->SetCompareMode(true);
    std::set<TprivatePRContainer*> own;
    for (int k = 1; k <= 9; ++k) {
        TprivatePRContainer* c = vm_->GetPanePRContainer(k);
        EXPECT_NE(c, shared) << k;
        own.insert(c);
    }
    EXPECT_EQ(own.size(), 9u);
    ASSERT_NE(View(1).FCurrentPR, nullptr);
    EXPECT_EQ(vm_->GetPanePRContainer(1)->FindBySeries(fine_.Series), View(1).FCurrentPR);
    // A turn in compare mode lives in the pane's own state only.
    vm_->TransformView(1, 3);
    EXPECT_EQ(View(1).FRotationAngle, 90);
    // Switched on again: fresh, empty states.
    vm_->SetCompareMode(true);
    EXPECT_EQ(View(1).FRotationAngle, 0);
    vm_->TransformView(1, 4);
    EXPECT_EQ(View(1).FRotationAngle, 180);
    // The orientation reset reaches the pane's own state.
    vm_->TransformView(1, 0);
    EXPECT_EQ(View(1).FRotationAngle, 0);
    vm_->TransformView(1, 3);
    vm_->SetCompareMode(false);
    for (int k = 1; k <= 9; ++k) EXPECT_EQ(vm_->GetPanePRContainer(k), shared) << k;
    EXPECT_EQ(View(1).FRotationAngle, 0);
    EXPECT_EQ(shared->FindBySeries(fine_.Series), View(1).FCurrentPR);
}

}  // namespace
}  // namespace vex
