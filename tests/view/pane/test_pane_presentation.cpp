// The presentation state's displayed area applied to and written from a pane, the sub-pane grid
// filled from the state's image list, reloading the shown frame and the posted link change.

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <thread>

#include "ViewerPlugin/dicom/DatasetTree.h"
#include "ViewerPlugin/dicom/DicomHolder.h"
#include "ViewerPlugin/dicom/PRContainer.h"
#include "ViewerPlugin/dicom/PresentationState.h"
#include "ViewerPlugin/view/pane/TdView.h"
#include "platform/UiDispatcher.h"

namespace vex {
namespace {

// Every image that ShowImage sets up and every reference that StateWithImages adds is filed under
// this one series, so the state's list of images and the pane's current image always belong to the
// same series.
constexpr const char* kSeries = "1.2.826.0.1.3680043.2.1125.77.1";

// A fresh state copies the image's patient and study texts through the outside DICOM library.
class PanePresentation : public ::testing::Test {
protected:
    // When the build gives no library path, every test of this fixture is skipped, while the
    // PaneReload and PaneLink tests further down do not use the fixture and run anyway.
    void SetUp() override {
#ifdef VEX_DICOM_LIBRARY
        const std::filesystem::path library(VEX_DICOM_LIBRARY);
        ASSERT_TRUE(std::filesystem::exists(library)) << library;
        // The library is found by its folder, passed with a trailing slash, and a file name; the
        // returned instance is not kept, so the call is made only for the loading it does before
        // any state is created.
        TDICOM::GetInstance(library.parent_path().string() + "/", "dicom.dll");
#else
        GTEST_SKIP() << "built without the outside DICOM library";
#endif
    }

    // The pane shows a square image of `size` pixels of one series in a 512 x 512 client area:
    // it is given the name (no such file), then holds what reading it would have given.
    static void ShowImage(TdView& pane, int32_t size, const std::string& sop, const std::string& file) {
        // The file does not exist, so the header is cleared and refilled below, and whatever the
        // failed read left in it is replaced.
        pane.SetDCMfilename(file);
        TdcmHdrObj& ds = *pane.FHdrObj;
        ds.Clear();
        // These are the standard DICOM SOP Class UID, SOP Instance UID, Series Instance UID, Rows
        // and Columns elements; MakeImageReference and the state read the image's identity and
        // size from this header.
        ds.AddElement(0x0008, 0x0016, "1.2.840.10008.5.1.4.1.1.2", "", "", "");
        ds.AddElement(0x0008, 0x0018, sop, "", "", "");
        ds.AddElement(0x0020, 0x000E, kSeries, "", "", "");
        ds.AddElement(0x0028, 0x0010, std::to_string(size), "", "", "");
        ds.AddElement(0x0028, 0x0011, std::to_string(size), "", "", "");
        // Header size, stored copies and buffer size are all set to the same value so that every
        // size the pane consults agrees; a second call with 256 is what makes FLastImageSize
        // become {256, 256}.
        pane.FDicomInfo.ColumnsCopy = pane.FDicomInfo.RowsCopy = size;
        pane.FDicomInfo.Columns = pane.FDicomInfo.Rows = size;
        pane.FDicomInfo.SeriesInstanceUID = kSeries;
        pane.FBufferColumns = pane.FBufferRows = size;
    }

    // Only the rectangle is returned; mode and magnification are output arguments that the callers
    // here never check.
    static TPRRect StoredArea(TdcmPRObj& state, const TdView& pane) {
        uint8_t mode = 9;
        double magnification = 0;
        TPRRect area;
        state.GetDisplayedArea(pane.FHdrObj.get(), mode, magnification, pane.FCurrentFrame, area);
        return area;
    }

    // Shared by the tests that do not build their own container; the loops further down create one
    // per pass so that a state left by one case cannot leak into the next.
    TprivatePRContainer container{"123.1234", "xyz", "Tester"};
};

// Area (128,128)-(384,384) is 256 pixels of a 512 image in a 512 client area, so zoom = 512 / 256
// = 200 %, and the area's top-left lands at the client origin: -128 * 2 = -256.
TEST_F(PanePresentation, StoredAreaSetsZoomAndPlace) {
    TdView pane;
    pane.SetPaneBounds(0, 0, 512, 512);
    pane.FPRContainer = &container;
    ShowImage(pane, 512, "1.2.3.1", "/cache/1.2.3.1");
    TdcmPRObj* state = container.GetOrCreate(pane.FHdrObj.get());
    ASSERT_NE(state, nullptr);
    auto ref = TdcmPRObj::MakeImageReference(pane.FHdrObj.get(), pane.FCurrentFrame, "");
    // Mode 0 with magnification 0 asks for the area scaled to fit, which is where the 200 % comes
    // from.
    state->SetDisplayedArea(ref.get(), {128, 128}, {384, 384}, 0, 0.0);

    pane.ApplyPresentationState(false);
    EXPECT_EQ(pane.FCurrentPR, state);
    EXPECT_EQ(pane.FDCMzoomPct, 200);
    EXPECT_EQ(pane.Image.Left, -256);
    EXPECT_EQ(pane.Image.Top, -256);
    EXPECT_EQ(pane.FDCMimagePosX, -256);
    EXPECT_TRUE(pane.FKeepImagePosition);
    EXPECT_FALSE(pane.FDCMbestFitZoom);
    EXPECT_FALSE(pane.FDCMcenterImage);
    EXPECT_EQ(pane.FLastImageSize, (TPoint{512, 512}));

    // Writing back what is shown gives the same area.
    pane.Image.Visible = true;
    std::vector<int32_t> updates;
    pane.OnPRUpdate = [&](TdView&, int32_t type) { updates.push_back(type); };
    // The write-back inverts the place: -(-256) / 2 = 128 for the top-left and 128 + 512 / 2 = 384
    // for the bottom-right, which is the rectangle that was stored.
    pane.StorePRDisplayedArea();
    EXPECT_EQ(StoredArea(*state, pane), (TPRRect{128, 128, 384, 384}));
    // A displayed-area store reports update type 1, exactly once.
    EXPECT_EQ(updates, std::vector<int32_t>{1});
}

// With scope 0, a different image size in the same series drops the stored area and refits the
// whole image; with scope 1 each image keeps its own area.
TEST_F(PanePresentation, SizeChangeWithinTheSeriesRefitsUnlessPerImage) {
    for (int32_t scope : {0, 1}) {
        SCOPED_TRACE(scope);
        TprivatePRContainer own("123.1234", "xyz", "Tester");
        TdView pane;
        pane.SetPaneBounds(0, 0, 512, 512);
        pane.FPRContainer = &own;
        pane.FScope = scope;
        ShowImage(pane, 512, "1.2.3.1", "/cache/1.2.3.1");
        TdcmPRObj* state = own.GetOrCreate(pane.FHdrObj.get());
        auto ref = TdcmPRObj::MakeImageReference(pane.FHdrObj.get(), pane.FCurrentFrame, "");
        // The state's scope is set to match the pane's FScope so that both sides follow the same
        // rule.
        state->SetScope(scope);
        state->SetDisplayedArea(ref.get(), {64, 64}, {192, 192}, 0, 0.0);
        pane.ApplyPresentationState(false);
        ASSERT_EQ(pane.FLastImageSize, (TPoint{512, 512}));

        // Second image: another instance in the same series but 256 pixels, so the size recorded
        // from the first image no longer matches.
        ShowImage(pane, 256, "1.2.3.2", "/cache/1.2.3.2");
        auto ref2 = TdcmPRObj::MakeImageReference(pane.FHdrObj.get(), pane.FCurrentFrame, "");
        state->SetDisplayedArea(ref2.get(), {64, 64}, {192, 192}, 0, 0.0);
        // Best fit is cleared beforehand so that a refit shows up as the flag turning back on.
        pane.FDCMbestFitZoom = false;
        pane.ApplyPresentationState(false);
        EXPECT_EQ(pane.FLastImageSize, (TPoint{256, 256}));
        if (scope == 0) {
            // Refit: best fit on and the whole image written back as the area.
            EXPECT_TRUE(pane.FDCMbestFitZoom);
            EXPECT_EQ(StoredArea(*state, pane), (TPRRect{0, 0, 256, 256}));
        } else {
            EXPECT_FALSE(pane.FDCMbestFitZoom);
            // The area kept for this image is 128 pixels wide in a 512 client area: 512 / 128 =
            // 400 %.
            EXPECT_EQ(pane.FDCMzoomPct, 400);
            EXPECT_EQ(StoredArea(*state, pane), (TPRRect{64, 64, 192, 192}));
        }
    }
}

// In every case the zoom or the best-fit flag follows from the stored area and mode: an empty area
// or a whole image not at 100 % turns on best fit, magnification 2.5 yields zoom 2, and true-size
// mode leaves the prior zoom of 70 as it was.
TEST_F(PanePresentation, DegenerateAreasAndModes) {
    struct Case {
        const char* what;
        TPRPoint topLeft, bottomRight;
        uint8_t mode;
        double magnification;
        int32_t zoomBefore;
        int32_t zoom;
        bool bestFit;
    } cases[] = {
        {"zero width: the whole image", {128, 128}, {128, 384}, 0, 0, 50, 50, true},
        {"zero height", {128, 300}, {384, 300}, 0, 0, 50, 50, true},
        {"whole image at 100 %", {0, 0}, {512, 512}, 0, 0, 100, 100, false},
        {"whole image at 50 %", {0, 0}, {512, 512}, 0, 0, 50, 50, true},
        {"magnify", {0, 0}, {63, 31}, 2, 2.5, 50, 2, false},
        {"true size changes nothing", {0, 0}, {63, 31}, 1, 0, 70, 70, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TprivatePRContainer own("123.1234", "xyz", "Tester");
        TdView pane;
        pane.SetPaneBounds(0, 0, 512, 512);
        pane.FPRContainer = &own;
        ShowImage(pane, 512, "1.2.3.1", "/cache/1.2.3.1");
        TdcmPRObj* state = own.GetOrCreate(pane.FHdrObj.get());
        auto ref = TdcmPRObj::MakeImageReference(pane.FHdrObj.get(), pane.FCurrentFrame, "");
        state->SetDisplayedArea(ref.get(), c.topLeft, c.bottomRight, c.mode, c.magnification);
        pane.FDCMzoomPct = c.zoomBefore;
        pane.FDCMbestFitZoom = false;
        // The image is first moved off the origin; none of these cases sets FKeepImagePosition, so
        // the position is left to the normal layout.
        pane.Image.SetBounds(5, 5, 100, 100);
        pane.ApplyPresentationState(false);
        EXPECT_EQ(pane.FDCMzoomPct, c.zoom);
        EXPECT_EQ(pane.FDCMbestFitZoom, c.bestFit);
        EXPECT_FALSE(pane.FKeepImagePosition);
    }
}

// A zoom of 0 makes StorePRDisplayedArea return before touching the state: the area stays
// (1,2,3,4) and OnPRUpdate does not fire.
TEST_F(PanePresentation, NothingIsStoredWithoutAPositiveZoom) {
    TdView pane;
    pane.SetPaneBounds(0, 0, 512, 512);
    pane.FPRContainer = &container;
    ShowImage(pane, 512, "1.2.3.1", "/cache/1.2.3.1");
    TdcmPRObj* state = container.GetOrCreate(pane.FHdrObj.get());
    auto ref = TdcmPRObj::MakeImageReference(pane.FHdrObj.get(), pane.FCurrentFrame, "");
    state->SetDisplayedArea(ref.get(), {1, 2}, {3, 4}, 0, 0.0);
    // The state is attached directly rather than through ApplyPresentationState, so the stored
    // area is not applied to the pane first.
    pane.FCurrentPR = state;
    pane.FDCMbestFitZoom = false;
    int updates = 0;
    pane.OnPRUpdate = [&](TdView&, int32_t) { ++updates; };
    pane.FDCMzoomPct = 0;
    pane.StorePRDisplayedArea();
    EXPECT_EQ(StoredArea(*state, pane), (TPRRect{1, 2, 3, 4}));
    EXPECT_EQ(updates, 0);

    // Best fit on a quarter-turned image: the turned buffer's rows and columns.
    pane.FDCMzoomPct = 80;
    pane.FDCMbestFitZoom = true;
    pane.FBufferColumns = 300;
    pane.FBufferRows = 200;
    pane.FRotationAngle = 90;
    pane.StorePRDisplayedArea();
    // A 300 x 200 buffer turned by 90° is 200 wide and 300 high, so best fit stores the whole
    // turned image as (0,0)-(200,300).
    EXPECT_EQ(StoredArea(*state, pane), (TPRRect{0, 0, 200, 300}));
    EXPECT_EQ(updates, 1);
}

TEST_F(PanePresentation, WithoutAStateBestFitAndTheOwnFile) {
    TdView pane;
    pane.FDCMbestFitZoom = false;
    ShowImage(pane, 512, "1.2.3.1", "/cache/a.dcm");
    // With no container nothing is looked up: best fit stays as it was set and only the image size
    // is recorded.
    pane.ApplyPresentationState(false);  // no container: only the size is recorded
    EXPECT_FALSE(pane.FDCMbestFitZoom);
    EXPECT_EQ(pane.FLastImageSize, (TPoint{512, 512}));
    EXPECT_EQ(pane.GetPRImageCount(), 0);
    // With no state, any index, here 3, returns the pane's own file name.
    EXPECT_EQ(pane.GetPRImageFile(3), "/cache/a.dcm");
}

// A state whose list of referenced images of the series holds f1 ... f6.
TdcmPRObj* StateWithImages(TprivatePRContainer& container, TdView& pane) {
    TdcmPRObj* state = container.GetOrCreate(pane.FHdrObj.get());
    for (int i = 1; i <= 6; ++i) {
        auto ref = TdcmPRObj::CreateImageReference("1.2.840.10008.5.1.4.1.1.2", "1.2.3." + std::to_string(i), -1,
                                                   "/cache/f" + std::to_string(i));
        state->AddReferencedImage(ref.get(), kSeries);
    }
    return state;
}

// The panel-owned pane shows f2, which is index 1 in the state's list; a 1 x 3 grid fills its
// three children with the next images, f3 to f5.
TEST_F(PanePresentation, SubPaneGridLayoutAndFill) {
    TdView pane(TPaneOwnerKind::Panel);
    // The visible 17-pixel scroll bar takes up part of the 1003-pixel width, which is why the
    // columns come out at 327 pixels each.
    pane.ScrollBar.Width = 17;
    pane.ScrollBar.Visible = true;
    pane.SetPaneBounds(0, 0, 1003, 400);
    ShowImage(pane, 512, "1.2.3.2", "/cache/f2");
    pane.FCurrentPR = StateWithImages(container, pane);
    EXPECT_EQ(pane.GetPRImageCount(), 6);
    EXPECT_EQ(pane.GetPRImageFile(0), "/cache/f1");  // 0-based

    std::vector<bool> locks;
    pane.OnRedrawLockChange = [&](bool locked) { locks.push_back(locked); };
    pane.SetMosaicGrid(1, 3);
    EXPECT_TRUE(pane.LayoutMosaicViews());
    ASSERT_EQ(pane.FMosaicViews.size(), 3u);
    const int32_t lefts[] = {0, 327, 654};
    for (size_t i = 0; i < 3; ++i) {
        const TdView& child = *pane.FMosaicViews[i].second;
        EXPECT_EQ(child.Left, lefts[i]);
        EXPECT_EQ(child.Width, 327);
        EXPECT_EQ(child.Height, 400);
        EXPECT_TRUE(child.Visible);
        EXPECT_FALSE(child.SelectBox.Visible);  // held by a pane, not by a panel
        // Cleared first, then the images after the pane's own.
        ASSERT_EQ(child.DCMfilenameRequests.size(), 2u);
        EXPECT_EQ(child.DCMfilenameRequests[0], "");
        EXPECT_EQ(child.DCMfilenameRequests[1], "/cache/f" + std::to_string(3 + i));
    }
    // FKPactImgNb is the 0-based index of the pane's own image, f2, in the state's list.
    EXPECT_EQ(pane.FKPactImgNb, 1);
    EXPECT_EQ(locks.front(), true);
    // The fill is wrapped in one redraw lock: the first notice locks and the last one unlocks.
    EXPECT_EQ(locks.back(), false);

    // A resize lays the grid out again; the selected child keeps its frame.
    pane.FMosaicViews[1].second->SetSelectionFrame(true);
    pane.SetPaneBounds(0, 0, 623, 400);
    const TdView& second = *pane.FMosaicViews[1].second;
    EXPECT_EQ(second.Left, 201);
    EXPECT_TRUE(second.IsSelectionFrameVisible());
    // The right frame shape is drawn 4 pixels wide and ends on the child's left edge: 201 - 4 + 1
    // = 198.
    EXPECT_EQ(second.FFrameShapes[feRight]->Left, 201 - 4 + 1);
}

// A pane with no grid: each grid and frame call here must return without creating children or
// frame shapes.
TEST_F(PanePresentation, EmptyGridChangesNothing) {
    TdView pane;
    pane.LayoutMosaicViews();
    pane.HideMosaicViews();
    pane.FillMosaicViews();
    pane.HideSelectionFrame();
    EXPECT_TRUE(pane.FMosaicViews.empty());
    EXPECT_EQ(pane.FFrameShapes[feLeft], nullptr);
}

// A "#FRM<n>" suffix picks a frame: it is removed from the stored name, kept as FCurrentFrame, and
// added again whenever the name is rebuilt for a reload.
TEST(PaneReload, ReloadKeepsTheFrame) {
    TdView pane;
    pane.ReloadCurrentFrame();  // empty pane: nothing
    EXPECT_TRUE(pane.DCMfilenameRequests.empty());
    const std::string file = std::string(VEX_FIXTURES_DIR) + "/pane/multiframe_native.dcm";  // 3 frames
    ASSERT_TRUE(pane.SetDCMfilename(file + "#FRM3"));
    EXPECT_EQ(pane.FDCMfilename, file);
    EXPECT_EQ(pane.getFilenameWithFRMSuffix(), file + "#FRM3");
    pane.ReloadCurrentFrame();
    EXPECT_EQ(pane.DCMfilenameRequests.back(), file + "#FRM3");
    EXPECT_EQ(pane.GetDCMfilename(), file);  // without the frame suffix
    EXPECT_EQ(pane.FCurrentFrame, 3);

    TdView single;
    const std::string one = std::string(VEX_FIXTURES_DIR) + "/pane/no_pixel_representation.dcm";
    ASSERT_TRUE(single.SetDCMfilename(one));
    EXPECT_EQ(single.getFilenameWithFRMSuffix(), one);  // one frame: no suffix
}

// The worker only queues the change; the link type and its bitmap stay at the default blue until
// Drain runs the queued task on this thread, and Drain returns the number of tasks it ran.
TEST(PaneLink, ChangePostedFromAWorkerAppliesWhenTheUiQueueRuns) {
    platform::TQueueDispatcher ui;
    TdView pane;
    std::thread worker([&] { pane.PostChainLinkType(ui, kChainYellow); });
    worker.join();
    EXPECT_EQ(pane.GetChainLinkType(), kChainBlue);
    EXPECT_EQ(pane.ChainImage.Resource, "CHAINBMP_BLUE");
    EXPECT_EQ(ui.Drain(), 1u);
    EXPECT_EQ(pane.GetChainLinkType(), kChainYellow);
    EXPECT_EQ(pane.ChainImage.Resource, "CHAINBMP_YELLOW");

    // A change queued for a pane that is gone by then does nothing.
    {
        TdView gone;
        gone.PostChainLinkType(ui, kChainRed);
    }
    EXPECT_EQ(ui.Drain(), 1u);
}

}  // namespace
}  // namespace vex
