// The pane's display properties written on pydicom's CT_small with and without a presentation
// state: stored values, what the state holds afterwards and which OnPRUpdate types fire.

#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "ViewerPlugin/dicom/DatasetTree.h"
#include "ViewerPlugin/dicom/PRContainer.h"
#include "ViewerPlugin/dicom/PresentationState.h"
#include "ViewerPlugin/view/pane/TdView.h"
#include "tests/view/pane/PaneLoadSupport.h"

namespace vex {
namespace {

// Every test starts from a 300 x 300 pane with its own temporary day-cache folder, and every
// update type the pane reports is appended to updates_ in order.
class PaneProperties : public ::testing::Test {
protected:
    void SetUp() override {
        test::LoadDicomLibrary();
        pane_.SetPaneBounds(0, 0, 300, 300);
        pane_.SetDayCacheFolder(dir_.Path());
        pane_.OnPRUpdate = [this](TdView&, int32_t type) { updates_.push_back(type); };
    }
    // The container is attached before loading so that the load finds or creates the series'
    // state. An ASSERT failure here returns only from ShowCT, not from the test, so the test goes
    // on running after it.
    void ShowCT(bool withState) {
        if (withState) pane_.FPRContainer = &container_;
        ASSERT_TRUE(pane_.SetDCMfilename(test::PydicomFile("CT_small.dcm")));
        ASSERT_EQ(pane_.FCurrentPR != nullptr, withState);
        if (withState) {
            // The view manager lists every image it shows in the series' state.
            auto ref = TdcmPRObj::MakeImageReference(pane_.FHdrObj.get(), 1, pane_.GetDCMfilename());
            pane_.FCurrentPR->AddReferencedImage(ref.get(), pane_.FDicomInfo.SeriesInstanceUID);
        }
        // Updates produced by the load itself are dropped, so each test counts only what its own
        // writes report.
        updates_.clear();
    }
    // Both reads go to the state for the pane's current frame, not to the pane's own fields, so
    // they show what was actually stored.
    int32_t StateRotation() { return pane_.FCurrentPR->GetRotation(pane_.FHdrObj.get(), pane_.FCurrentFrame); }
    bool StateFlip() { return pane_.FCurrentPR->GetFlip(pane_.FHdrObj.get(), pane_.FCurrentFrame); }

    // Members are destroyed in reverse order, so pane_, which keeps a pointer to container_, is
    // destroyed before the container.
    test::ScopedTempDir dir_;
    TprivatePRContainer container_{"123.1234", "xyz", "Tester"};
    TdView pane_;
    std::vector<int32_t> updates_;
};

// The expected values are the stored form settings; the pane's place and size are changed by the
// settings too, not computed from the 300 x 300 bounds.
TEST_F(PaneProperties, FormSettingsGiveThePanesTheirStoredValues) {
    pane_.ApplyFormSettings();
    EXPECT_FALSE(pane_.DCMbestFitZoom());
    EXPECT_FALSE(pane_.DCMoverlayOn());
    EXPECT_EQ(pane_.dcmOverlayTextColor, 16768991);
    EXPECT_EQ(pane_.DCMwinWidth(), -1.0);
    // Stored after the width, whose setter had made the custom width -1.
    EXPECT_EQ(pane_.DCMcustomWidth(), -666.0);
    EXPECT_EQ(pane_.DCMcustomCenter(), -666.0);
    EXPECT_TRUE(pane_.DCMloadWithCustomWindow());
    EXPECT_TRUE(pane_.DCMuseRecommendedContrast());
    EXPECT_EQ(pane_.FWindowWidthOffset, -1.0);
    EXPECT_EQ(pane_.DCMzoomPct(), 50);
    EXPECT_EQ(pane_.Left, 3);
    EXPECT_EQ(pane_.Width, 179);
    EXPECT_EQ(pane_.Height, 235);
}

// Rotation writes with a presentation state: the angle is normalised, kept in the state, the
// image reloaded and OnPRUpdate fires with 4. Without a state the buffers turn at once.
TEST_F(PaneProperties, RotationAnglesAreBroughtIntoOneTurn) {
    struct Case {
        double written;
        double stored;
    } cases[] = {{450, 90}, {360, 0}, {720, 0}, {-90, 270}, {90, 90}, {-450, 270}};
    for (bool withState : {true, false}) {
        ShowCT(withState);
        for (const Case& c : cases) {
            SCOPED_TRACE(testing::Message() << "state " << withState << " angle " << c.written);
            updates_.clear();
            pane_.SetDCMimageRotationAngle(c.written);
            EXPECT_EQ(pane_.DCMimageRotationAngle(), c.stored);
            if (withState) {
                EXPECT_EQ(StateRotation(), c.stored);
                EXPECT_EQ(updates_, std::vector<int32_t>{4});
                // Rotating with a state reloads the image and switches best fit on.
                EXPECT_TRUE(pane_.DCMbestFitZoom());
            } else {
                EXPECT_TRUE(updates_.empty());
                // CT_small is 128 x 128, so turning the square buffer leaves 128 rows.
                EXPECT_EQ(pane_.FBufferRows, 128);
            }
        }
        // The image is unloaded and the container detached so that the second pass, without a
        // state, starts clean.
        pane_.SetDCMfilename("");
        pane_.FPRContainer = nullptr;
    }
}

// With no image loaded the angle is not kept and reads back as 0; once an image is shown, a NaN
// angle is ignored and 90 stays.
TEST_F(PaneProperties, RotationWithoutImageStoresNothing) {
    pane_.SetDCMimageRotationAngle(90);
    EXPECT_EQ(pane_.DCMimageRotationAngle(), 0);
    const double nan = std::numeric_limits<double>::quiet_NaN();
    ShowCT(false);
    pane_.SetDCMimageRotationAngle(90);
    pane_.SetDCMimageRotationAngle(nan);
    EXPECT_EQ(pane_.DCMimageRotationAngle(), 90);
}

TEST_F(PaneProperties, FlipDownAtThreeQuartersIsAHalfTurnAndAMirrorInTheState) {
    ShowCT(true);
    pane_.SetDCMimageRotationAngle(270);
    ASSERT_EQ(StateRotation(), 270);
    updates_.clear();
    pane_.SetDCMflipImageDown(true);
    // Flipping down is stored as a half turn plus a horizontal mirror: 270 + 180 = 450, which is
    // 90 after reduction.
    EXPECT_EQ(StateRotation(), 90);
    EXPECT_TRUE(StateFlip());
    EXPECT_EQ(updates_, std::vector<int32_t>{2});
    // The reload took the state's view.
    EXPECT_EQ(pane_.DCMimageRotationAngle(), 90);
    EXPECT_TRUE(pane_.GetDCMflipImageRight());
    updates_.clear();
    pane_.SetDCMflipImageRight(false);
    EXPECT_FALSE(StateFlip());
    EXPECT_EQ(updates_, std::vector<int32_t>{2});
}

// Without a state the flips act on the 128 x 128 buffer: flipping right moves the end of the first
// row (index 127) to index 0, then flipping down moves the last pixel, 127 * 128 + 127, there.
TEST_F(PaneProperties, FlipsWithoutStateMirrorTheBuffer) {
    ShowCT(false);
    const std::vector<int16_t> before = pane_.FBuffer16;
    pane_.SetDCMflipImageRight(true);
    ASSERT_EQ(pane_.FBuffer16.size(), before.size());
    EXPECT_EQ(pane_.FBuffer16[0], before[127]);
    pane_.SetDCMflipImageDown(true);
    EXPECT_EQ(pane_.FBuffer16[0], before[127 * 128 + 127]);
    pane_.SetDCMflipImageRight(false);
    pane_.SetDCMflipImageDown(false);
    // Undoing both flips restores the buffer exactly, and no update is reported, since there is no
    // state.
    EXPECT_EQ(pane_.FBuffer16, before);
    EXPECT_TRUE(updates_.empty());
}

TEST_F(PaneProperties, WindowWritesReachTheStateAndFireZero) {
    ShowCT(true);
    const int32_t fileWidth = pane_.FDicomInfo.WindowWidth;
    pane_.SetDCMwinWidth(400);
    pane_.SetDCMwinCenter(40);
    EXPECT_EQ(pane_.DCMcustomWidth(), 400);
    EXPECT_EQ(pane_.DCMcustomCenter(), 40);
    // The offset is measured from the window width written in the file.
    EXPECT_EQ(pane_.FWindowWidthOffset, 400.0 - fileWidth);
    double w = 0, c = 0;
    pane_.FCurrentPR->GetWindow(pane_.FHdrObj.get(), w, c, pane_.FCurrentFrame);
    EXPECT_EQ(w, 400);
    EXPECT_EQ(c, 40);
    pane_.SetWindow(1000, -200);
    pane_.FCurrentPR->GetWindow(pane_.FHdrObj.get(), w, c, pane_.FCurrentFrame);
    EXPECT_EQ(w, 1000);
    EXPECT_EQ(c, -200);
    EXPECT_EQ(pane_.DCMwinWidth(), 1000);
    // One type-0 update for the width, one for the centre and one for SetWindow, which writes both
    // in a single call.
    EXPECT_EQ(updates_, (std::vector<int32_t>{0, 0, 0}));
    // A width beyond 32 bits is not clamped into the state: the state keeps its window.
    EXPECT_NO_THROW(pane_.SetDCMwinWidth(1e12));
    pane_.FCurrentPR->GetWindow(pane_.FHdrObj.get(), w, c, pane_.FCurrentFrame);
    EXPECT_EQ(w, 1000);
}

TEST_F(PaneProperties, ColourSchemeGoesIntoTheStateAndFiresThree) {
    ShowCT(true);
    pane_.SetDCMcolorScheme(-1);
    // Scheme -1 is stored unchanged and reported as type 3; the slice stays at 1.
    EXPECT_EQ(pane_.FCurrentPR->GetColorScheme(pane_.FHdrObj.get(), pane_.FCurrentFrame), -1);
    EXPECT_EQ(updates_, std::vector<int32_t>{3});
    EXPECT_EQ(pane_.DCMslice(), 1);
}

// The small setters, one row each: what is written, then what reads back.
TEST_F(PaneProperties, SettersStoreAndSwitchTheirCompanions) {
    // Each case pairs a write with a check of the setter's companion flags, run on a freshly
    // loaded pane of its own.
    struct Case {
        const char* name;
        std::function<void(TdView&)> write;
        std::function<bool(const TdView&)> holds;
    } cases[] = {
        {"custom centre alone", [](TdView& p) { p.FDCMuseRecommendedContrast = false; p.SetDCMcustomCenter(50); },
         [](const TdView& p) { return p.DCMloadWithCustomWindow() && !p.DCMuseRecommendedContrast(); }},
        {"custom width", [](TdView& p) { p.FDCMuseRecommendedContrast = false; p.SetDCMcustomWidth(80); },
         [](const TdView& p) { return p.DCMloadWithCustomWindow() && p.DCMuseRecommendedContrast(); }},
        {"last window", [](TdView& p) { p.FDCMuseRecommendedContrast = false; p.SetDCMuseLastWindow(true); },
         [](const TdView& p) { return p.DCMuseLastWindow() && p.DCMuseRecommendedContrast(); }},
        {"print overlay", [](TdView& p) { p.FDCMoverlayOn = false; p.SetDCMprintOverlay(true); },
         [](const TdView& p) { return !p.DCMprintOverlay() && p.DCMoverlayOn(); }},
        {"zoom", [](TdView& p) { p.SetDCMzoomPct(200); },
         [](const TdView& p) { return p.DCMzoomPct() == 200 && !p.DCMbestFitZoom(); }},
        {"zoom below one", [](TdView& p) { p.SetDCMzoomPct(-5); }, [](const TdView& p) { return p.DCMzoomPct() == 1; }},
        {"slice beyond the frames", [](TdView& p) { p.SetDCMslice(2); }, [](const TdView& p) { return p.DCMslice() == 1; }},
        {"load multiple", [](TdView& p) { p.FListInName = true; p.SetDCMloadMultipleFiles(true); },
         [](const TdView& p) { return p.DCMloadMultipleFiles() && !p.FListInName; }},
        {"preview", [](TdView& p) { p.SetPrintPreviewMode(true); },
         [](const TdView& p) { return p.HTMLview.DefaultBackground == 0xFFFFFF; }},
        {"preview off", [](TdView& p) { p.SetPrintPreviewMode(false); },
         [](const TdView& p) { return p.HTMLview.DefaultBackground == 15780518; }},
        {"centre image", [](TdView& p) { p.Image.Left = -77; p.SetDCMcenterImage(true); },
         [](const TdView& p) { return p.DCMcenterImage() && p.Image.Left != -77; }},
        {"cine overlay", [](TdView& p) { p.SetCineOverlay(true); },
         [](const TdView& p) { return p.CineOverlay() && p.DCMfilenameRequests.size() == 2; }},
        {"bitmap overlay", [](TdView& p) { p.SetShowBitmapOverlay(false); },
         [](const TdView& p) { return !p.ShowBitmapOverlay() && p.DCMfilenameRequests.size() == 2; }},
        {"bitmap overlay unchanged", [](TdView& p) { p.SetShowBitmapOverlay(true); },
         [](const TdView& p) { return p.DCMfilenameRequests.size() == 1; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TdView pane;
        pane.SetPaneBounds(0, 0, 300, 300);
        pane.SetDayCacheFolder(dir_.Path());
        ASSERT_TRUE(pane.SetDCMfilename(test::PydicomFile("CT_small.dcm")));
        c.write(pane);
        // Among the checks: zoom -5 reads back as 1; slice 2 of the one-frame CT reads back as 1;
        // DCMfilenameRequests counts the initial load as 1, so 2 means the setter reloaded, and
        // setting the bitmap overlay to the value it already has triggers no reload.
        EXPECT_TRUE(c.holds(pane));
    }
}

TEST_F(PaneProperties, OverlaySwitchActsOnlyOnChange) {
    ShowCT(false);
    const int32_t before = pane_.RepaintRequests;
    // Writing the value the switch already has requests no repaint.
    pane_.SetDCMoverlayOn(true);  // already on
    EXPECT_EQ(pane_.RepaintRequests, before);
    pane_.SetDCMoverlayOn(false);
    // Turning the overlay off hides the corner text.
    EXPECT_FALSE(pane_.LeftTopLabel1.Visible);
    pane_.SetDCMoverlayOn(true);
    EXPECT_TRUE(pane_.DCMoverlayOn());
}

// The settings are written on the parent only; the check shows they reached every child, including
// one showing an image of its own.
TEST_F(PaneProperties, CineOverlayScrollZoomAndOverlaySwitchReachTheSubPanes) {
    ShowCT(false);
    pane_.SetMosaicGrid(1, 2);
    ASSERT_EQ(pane_.FMosaicViews.size(), 2u);
    TdView& shown = *pane_.FMosaicViews[1].second;  // a sub-pane with an image of its own
    shown.SetPaneBounds(0, 0, 150, 150);
    shown.SetDayCacheFolder(dir_.Path());
    ASSERT_TRUE(shown.SetDCMfilename(test::PydicomFile("MR_small.dcm")));
    for (bool on : {true, false}) {
        SCOPED_TRACE(on);
        pane_.SetCineOverlay(on);
        pane_.SetScrollZoom(on);
        pane_.SetDCMoverlayOn(!on);
        for (const auto& child : pane_.FMosaicViews) {
            SCOPED_TRACE(child.first);
            EXPECT_EQ(child.second->CineOverlay(), on);
            EXPECT_EQ(child.second->ScrollZoom(), on);
            EXPECT_EQ(child.second->DCMoverlayOn(), !on);
        }
        EXPECT_EQ(shown.LeftTopLabel1.Visible, !on);  // the sub-pane's own corner text follows
    }
}

TEST_F(PaneProperties, UnloadKeepsTheFolderListOnlyForOne) {
    for (int32_t value : {1, 0}) {
        ShowCT(false);
        pane_.FFileList = {"a", "b"};
        pane_.FFileCount = 2;
        pane_.SetDCMunloadImages(value);
        // Value 1 keeps the folder's file list and 0 clears it; everything else is emptied the
        // same way in both cases.
        EXPECT_EQ(pane_.FFileList.size(), value == 1 ? 2u : 0u);
        EXPECT_TRUE(pane_.GetDCMfilename().empty());
        EXPECT_FALSE(pane_.FImageLoaded);
        EXPECT_EQ(pane_.DCMslice(), 1);
        EXPECT_TRUE(pane_.Image.Picture.Empty());
        EXPECT_EQ(pane_.FCount16, 0);
        EXPECT_EQ(pane_.SelectBox.Brush.Color, kSelectBoxOff);
    }
}

TEST_F(PaneProperties, SelectSquareClicksAlternate) {
    int selects = 0, deselects = 0;
    pane_.OnSelectImage = [&](TdView&) { ++selects; };
    pane_.OnDeselectImage = [&](TdView&) { ++deselects; };
    // With no image shown, the click calls neither handler.
    pane_.SelectBoxMouseDown();  // nothing shown
    EXPECT_EQ(selects + deselects, 0);
    ShowCT(false);
    pane_.SelectBoxMouseDown();
    EXPECT_EQ(pane_.SelectBox.Brush.Color, kSelectBoxOn);
    pane_.SelectBoxMouseDown();
    EXPECT_EQ(pane_.SelectBox.Brush.Color, kSelectBoxOff);
    EXPECT_EQ(selects, 1);
    EXPECT_EQ(deselects, 1);
}

TEST_F(PaneProperties, FrameSuffixAndMosaic) {
    ShowCT(false);
    // The CT has one frame, so no suffix is added.
    EXPECT_EQ(pane_.getFilenameWithFRMSuffix(), pane_.GetDCMfilename());
    pane_.FFileCount = 20;
    pane_.FCurrentFrame = 5;
    pane_.DCMSetMosaic(2, 2);
    // With 20 files and the current frame at 5, a 2 x 2 grid starts at frame 5 and ends at 9.
    EXPECT_EQ(pane_.FFrameMosaicFirst, 5);
    EXPECT_EQ(pane_.FFrameMosaicLast, 9);
    EXPECT_EQ(pane_.FFrameMosaicRows, 2);
    pane_.FCurrentFrame = 3;
    // With more than one file, the current frame is added as a suffix.
    EXPECT_EQ(pane_.getFilenameWithFRMSuffix(), pane_.GetDCMfilename() + "#FRM3");
    pane_.DCMSetMosaic(1, 1);
    EXPECT_EQ(pane_.FFrameMosaicRows, 1);
    EXPECT_EQ(pane_.FFrameMosaicCols, 1);
    // Negative or zero grid sizes become 1.
    pane_.DCMSetMosaic(-3, 0);  // never a negative grid
    EXPECT_EQ(pane_.FFrameMosaicRows, 1);
}

TEST_F(PaneProperties, ColourFramesInAGridShowTheirFrameAlone) {
    // The grid tiles grey samples only; a colour image kept its frame buffer while the picture
    // took the grid's size, and the stretch read past the frame.
    ASSERT_TRUE(pane_.SetDCMfilename(test::PydicomFile("SC_rgb_rle_2frame.dcm")));
    const int32_t width = pane_.Image.Picture.width, height = pane_.Image.Picture.height;
    ASSERT_GT(width, 0);
    // The image's width, its height and the buffer's column count must stay those of a single
    // frame.
    pane_.DCMSetMosaic(1, 2);
    EXPECT_EQ(pane_.Image.Picture.width, width);
    EXPECT_EQ(pane_.Image.Picture.height, height);
    EXPECT_EQ(pane_.FBufferColumns, pane_.FDicomInfo.Columns);
}

TEST_F(PaneProperties, FrameScrollBarFollowsKPactImgNb) {
    int changes = 0;
    pane_.OnScrollbarChange = [&](TdView&) { ++changes; };
    pane_.ScrollBar.Max = 10;
    // While the bar is hidden the index is taken, but the bar's position does not move.
    pane_.SetKPactImgNb(4);  // bar hidden
    EXPECT_EQ(pane_.ScrollBar.Position, 0);
    pane_.ScrollBar.Visible = true;
    pane_.SetKPactImgNb(4);
    EXPECT_EQ(pane_.ScrollBar.Position, 4);
    pane_.SetKPactImgNb(-1);
    // -1 is kept as KPactImgNb, but the bar stays at 4 and OnScrollbarChange does not fire again.
    EXPECT_EQ(pane_.ScrollBar.Position, 4);
    EXPECT_EQ(pane_.KPactImgNb(), -1);
    EXPECT_EQ(changes, 1);
}

}  // namespace
}  // namespace vex
