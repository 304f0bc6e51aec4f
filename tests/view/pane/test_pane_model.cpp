// The pane model: what a new pane holds, its small operations and the wiring of its children.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ViewerPlugin/dicom/DatasetTree.h"
#include "ViewerPlugin/view/pane/TdView.h"

namespace vex {
namespace {

// Each label is located by its Name, in the order FOverlayLabels holds the pointers.
// LeftBottomLabel5 sits between LeftBottomLabel1 and LeftBottomLabel2, so code that walks this
// vector by index must not assume numeric order.
TEST(PaneModel, NewPaneHasItsLabelsInCreationOrder) {
    TdView pane;
    const std::vector<std::string> expected = {
        "LeftTopLabel1",     "LeftTopLabel2",     "LeftTopLabel3",     "LeftTopLabel4",      "RightTopLabel1",
        "RightTopLabel2",    "RightTopLabel3",    "RightTopLabel4",    "LeftBottomLabel1",   "LeftBottomLabel5",
        "LeftBottomLabel2",  "LeftBottomLabel3",  "LeftBottomLabel4",  "RightBottomLabel1",  "RightBottomLabel2",
        "RightBottomLabel3", "RightBottomLabel4", "MiddleTopLabel",    "MiddleTopLabel2",    "MiddleBottomLabel1",
        "MiddleBottomLabel2", "RightMiddleLabel", "LeftMiddleLabel2",  "LeftMiddleLabel"};
    // ASSERT rather than EXPECT, so that the indexed loop below never reads past the end of a
    // shorter vector; each failing check prints its index i.
    ASSERT_EQ(pane.FOverlayLabels.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i) EXPECT_EQ(pane.FOverlayLabels[i]->Name, expected[i]) << i;
    // FWindowLabel points at one of the pane's own members rather than at a separate label.
    EXPECT_EQ(pane.FWindowLabel, &pane.LeftBottomLabel4);

    // Only the message label and the fifth bottom-left label start visible.
    for (TLabel3D* l : pane.FOverlayLabels) {
        // Visibility is decided by comparing addresses, so exactly two of the 24 pointers should
        // be true here.
        const bool shown = l == &pane.LeftMiddleLabel || l == &pane.LeftBottomLabel5;
        EXPECT_EQ(l->Visible, shown) << l->Name;
        EXPECT_TRUE(l->Transparent);
        EXPECT_EQ(l->Font.Name, "Tahoma");
        EXPECT_EQ(l->FontHeight, -11);
        EXPECT_EQ(l->Height, 13);
        EXPECT_EQ(l->TextStyle(), TTextStyle::tsHeavyRecessed);
    }
    EXPECT_EQ(pane.MiddleTopLabel2.Font.Color, clYellow);
    EXPECT_EQ(pane.LeftMiddleLabel2.Font.Color, clYellow);
    EXPECT_EQ(pane.LeftTopLabel1.Font.Color, 0xFFDFDF);
    EXPECT_EQ(pane.LeftTopLabel1.Width, 5);
    // The rectangle is 3 wide and 13 high, matching the Height of 13 checked for every label
    // above.
    EXPECT_EQ(pane.RightBottomLabel4.BoundsRect(), (TRect{150, 190, 153, 203}));
}

TEST(PaneModel, NewPaneStartValues) {
    TdView pane;
    EXPECT_EQ(pane.Width, 200);
    EXPECT_EQ(pane.Height, 200);
    EXPECT_EQ(pane.BgrPanel.BoundsRect(), (TRect{0, 0, 200, 200}));
    // The picture starts smaller than the 200 by 200 pane and at its top-left corner.
    EXPECT_EQ(pane.Image.BoundsRect(), (TRect{0, 0, 100, 100}));
    EXPECT_FALSE(pane.ScrollBar.Visible);
    EXPECT_FALSE(pane.ScrollBar.Enabled);
    EXPECT_EQ(pane.ScrollBar.Width, 12);
    EXPECT_FALSE(pane.ChainImage.Visible);
    EXPECT_EQ(pane.ChainImage.Resource, "CHAINBMP_BLUE");
    EXPECT_TRUE(pane.SelectBox.Visible);
    EXPECT_EQ(pane.SelectBox.Brush.Color, kSelectBoxOff);
    EXPECT_FALSE(pane.HTMLview.Visible);
    EXPECT_EQ(pane.HTMLview.DefaultBackground, 15780518);
    EXPECT_EQ(pane.FRedrawTimer.Interval, 300);
    EXPECT_FALSE(pane.FRedrawTimer.Enabled);
    EXPECT_EQ(pane.FZoomTimer.Interval, 500);
    EXPECT_FALSE(pane.FZoomTimer.Enabled);
    // The scale bar: a tenth of the width, a third of the height, 10 pixels in, centred.
    EXPECT_EQ(pane.FRuler.BoundsRect(), (TRect{170, 67, 190, 133}));
    // Worked numbers for the rectangle above: 200 / 10 = 20 wide, ending 10 short of the right
    // edge at 190; 200 / 3 = 66 high, starting at (200 - 66) / 2 = 67 and ending at 133.
    EXPECT_FALSE(pane.FRuler.Visible);
    EXPECT_EQ(pane.FRuler.Brush.Color, clYellow);

    EXPECT_EQ(pane.FDCMzoomPct, 50);
    EXPECT_EQ(pane.FDCMcustomWidth, -666.0);
    EXPECT_EQ(pane.FDCMcustomCenter, -666.0);
    EXPECT_EQ(pane.FCalibratedSpacing, -1.0);
    EXPECT_EQ(pane.FFileIndex, -1);
    EXPECT_EQ(pane.FSelectedMsmt, -1);
    EXPECT_EQ(pane.FFrameMosaicRows, 1);
    EXPECT_EQ(pane.FFrameMosaicCols, 1);
    EXPECT_EQ(pane.FMosaicRows, 0);
    EXPECT_EQ(pane.FScanLineMode, 2);
    EXPECT_EQ(pane.FScanLineWidth, 2);
    EXPECT_TRUE(pane.FKeepSeriesWindow);
    EXPECT_TRUE(pane.FImmediateRepaint);
    EXPECT_TRUE(pane.FScrollBarEventsOn);
    EXPECT_TRUE(pane.FFrameScrollBarAllowed);
    EXPECT_TRUE(pane.FDCMbestFitZoom);
    EXPECT_TRUE(pane.FDCMoverlayOn);
    EXPECT_EQ(pane.dcmOverlayTextColor, 0xC0C0C0);
    EXPECT_EQ(pane.ICPLutMode, 0u);
    // If FICPTables held no tables, this loop would check nothing, so it only pins the size of the
    // tables that exist.
    for (const auto& t : pane.FICPTables) EXPECT_EQ(t.size(), 65536u);
    ASSERT_EQ(pane.FOverlayFormats.size(), 1u);
    EXPECT_EQ(pane.FOverlayFormats[0].Color, 0xC0C0C0);
    // The single default format must carry no text in any of its slots.
    for (const std::string& text : pane.FOverlayFormats[0].Text) EXPECT_TRUE(text.empty());
    // ASSERT stops the test here, because the next two lines dereference FHdrObj.
    ASSERT_NE(pane.FHdrObj, nullptr);
    EXPECT_EQ(pane.FHdrObj->OwnerView, &pane);
    EXPECT_TRUE(pane.FHdrObj->LoadPixelData);
}

TEST(PaneModel, DestroyLeavesADatasetOwnedByAnotherPaneAlone) {
    TdView owner;
    // The copy adds a second owner, so the dataset outlives any pane that drops its reference.
    std::shared_ptr<TdcmHdrObj> shared = owner.FHdrObj;
    {
        TdView borrower;
        // The borrower's own dataset is released by this assignment, and its reference to the
        // shared one is released when it is destroyed at the closing brace.
        borrower.FHdrObj = shared;
    }
    // Still alive: ASan would report a use after free here otherwise.
    EXPECT_EQ(shared->OwnerView, &owner);
}

TEST(PaneModel, RightAngleRotation) {
    TdView pane;
    // 89.6 passes as well as the exact multiples of 90, and 360 counts too, so the check takes
    // angles near a right angle; 45 is the counter-case.
    for (double a : {0.0, 90.0, 180.0, 270.0, 360.0, 89.6}) {
        pane.FRotationAngle = a;
        EXPECT_TRUE(pane.IsRightAngleRotation()) << a;
    }
    pane.FRotationAngle = 45.0;
    EXPECT_FALSE(pane.IsRightAngleRotation());
}

TEST(PaneModel, Calibration) {
    TdView pane;
    pane.DCMtool = 3;
    pane.CancelCalibration();  // nothing pending: only the distance tool
    EXPECT_EQ(pane.DCMtool, 5);
    EXPECT_FALSE(pane.FCalibrationPending);

    // StartCalibration must record the current tool and both spacings, so that a cancel can
    // restore them.
    pane.DCMtool = 7;
    pane.FDicomInfo.SpacingKnown = true;
    pane.FDicomInfo.SpacingX = 0.25;
    pane.FDicomInfo.SpacingY = 0.5;
    pane.StartCalibration();
    EXPECT_TRUE(pane.FCalibrationPending);
    EXPECT_EQ(pane.FSavedTool, 7);
    EXPECT_EQ(pane.FSavedSpacing[0], 0.25);
    EXPECT_EQ(pane.FSavedSpacing[1], 0.5);
    // Clearing SpacingKnown stands for what a calibration changes; the cancel below must set it
    // back from the saved state.
    pane.FDicomInfo.SpacingKnown = false;
    pane.CancelCalibration();
    EXPECT_TRUE(pane.FDicomInfo.SpacingKnown);
    EXPECT_FALSE(pane.FCalibrationPending);
}

// Events raised on the child controls must arrive at the pane's own callbacks, each carrying the
// pane as sender.
TEST(PaneModel, ChildrenAreWiredToThePaneHandlers) {
    TdView pane;
    std::vector<std::string> fired;
    pane.onMouseDown = [&](TdView&, TMouseButton, TShiftState, int32_t x, int32_t y) {
        fired.push_back("down " + std::to_string(x) + "," + std::to_string(y));
    };
    pane.onMouseUp = [&](TdView&, TMouseButton, TShiftState, int32_t, int32_t) { fired.push_back("up"); };
    pane.onDblClick = [&](TdView&) { fired.push_back("dbl"); };
    int drops = 0;
    pane.OnDragDropEvent = [&](TdView& sender, const void*, int32_t x, int32_t y) {
        EXPECT_EQ(&sender, &pane);
        EXPECT_EQ(x, 3);  // the child's own coordinates
        EXPECT_EQ(y, 4);
        ++drops;
    };

    // The child's coordinates arrive unchanged, giving "down 5,6".
    pane.Image.OnMouseDown(pane.Image, TMouseButton::mbLeft, 0, 5, 6);
    pane.RightTopLabel2.OnMouseUp(pane.RightTopLabel2, TMouseButton::mbLeft, 0, 1, 1);
    pane.BgrPanel.OnDblClick(pane.BgrPanel);
    pane.BgrPanel.OnDblClick(pane.BgrPanel);  // off the picture nothing is latched
    pane.Image.OnDblClick(pane.Image);
    pane.Image.OnDblClick(pane.Image);  // latched until the button is released
    pane.Image.OnMouseUp(pane.Image, TMouseButton::mbLeft, 0, 1, 1);  // that release is ignored
    pane.LeftTopLabel3.OnDblClick(pane.LeftTopLabel3);
    // Trace of the four "dbl" entries: two from the background panel, one from the first picture
    // double click (the second is swallowed), and one from the label. The release on the picture
    // adds no "up".
    EXPECT_EQ(fired, (std::vector<std::string>{"down 5,6", "up", "dbl", "dbl", "dbl", "dbl"}));

    // Both drops reach OnDragDropEvent with the child's (3, 4), which brings drops to 2 by the end
    // of the test.
    pane.HTMLview.OnDragDrop(pane.HTMLview, nullptr, 3, 4);
    pane.LeftTopLabel1.OnDragDrop(pane.LeftTopLabel1, nullptr, 3, 4);
    // The handler is empty on the second label, so it converts to false.
    EXPECT_FALSE(pane.LeftTopLabel2.OnDragDrop);  // only the first label takes drops
    bool accept = false;
    pane.OnDragOverEvent = [&](TdView&, const void*, int32_t, int32_t, TDragState, bool& a) { a = true; };
    // The drag-over is forwarded with accept passed by reference, so the pane's handler can set
    // the caller's flag.
    pane.RightBottomLabel1.OnDragOver(pane.RightBottomLabel1, nullptr, 0, 0, TDragState::dsDragMove, accept);
    EXPECT_TRUE(accept);
    EXPECT_EQ(drops, 2);
}

TEST(PaneModel, SelectBoxClicks) {
    TdView pane;
    int selected = 0, deselected = 0;
    pane.OnSelectImage = [&](TdView&) { ++selected; };
    pane.OnDeselectImage = [&](TdView&) { ++deselected; };
    // Without a loaded file, a click fires neither callback.
    pane.SelectBox.OnMouseDown(pane.SelectBox, TMouseButton::mbLeft, 0, 1, 1);
    EXPECT_EQ(selected + deselected, 0);  // no file shown
    pane.SetDCMfilename("/data/a.dcm");
    // With a file set, clicks toggle: the first selects and colours the box on, and the second
    // deselects and colours it off.
    pane.SelectBox.OnMouseDown(pane.SelectBox, TMouseButton::mbLeft, 0, 1, 1);
    EXPECT_EQ(pane.SelectBox.Brush.Color, kSelectBoxOn);
    pane.SelectBox.OnMouseDown(pane.SelectBox, TMouseButton::mbLeft, 0, 1, 1);
    EXPECT_EQ(pane.SelectBox.Brush.Color, kSelectBoxOff);
    EXPECT_EQ(selected, 1);
    EXPECT_EQ(deselected, 1);
}

TEST(PaneModel, ChainIconClickHidesItAndResetsTheType) {
    TdView pane;
    pane.SetChainVisible(true);
    pane.SetChainLinkType(kChainRed);
    EXPECT_EQ(pane.ChainImage.Resource, "CHAINBMP_RED");
    // The click hides the icon and resets the link type to blue, but it does not reload Resource.
    pane.ChainImage.OnMouseDown(pane.ChainImage, TMouseButton::mbLeft, 0, 1, 1);
    EXPECT_FALSE(pane.GetChainVisible());
    EXPECT_EQ(pane.GetChainLinkType(), kChainBlue);
    EXPECT_EQ(pane.ChainImage.Resource, "CHAINBMP_RED");  // the picture stays
}

TEST(PaneModel, ScrollBarChangeFiresOnlyWhileEventsAreOn) {
    TdView pane;
    int changes = 0;
    pane.OnScrollbarChange = [&](TdView&) { ++changes; };
    // Exactly one change must reach the handler across the three calls; the move to 4, made while
    // FScrollBarEventsOn is false, adds none.
    pane.ScrollBar.SetRange(0, 10);
    pane.ScrollBar.SetPosition(3);
    pane.FScrollBarEventsOn = false;
    pane.ScrollBar.SetPosition(4);
    EXPECT_EQ(changes, 1);
}

TEST(PaneModel, RedrawGuardResumesDrawingOnThrow) {
    TdView pane;
    std::vector<bool> changes;
    pane.OnRedrawLockChange = [&](bool locked) { changes.push_back(locked); };
    try {
        // Construction locks the pane and reports true. Destruction during stack unwinding unlocks
        // it and reports false, which is what the vector {true, false} records.
        TRedrawLock lock(pane);
        EXPECT_TRUE(pane.RedrawLocked());
        throw std::runtime_error("load failed");
    } catch (const std::runtime_error&) {
    }
    EXPECT_FALSE(pane.RedrawLocked());
    EXPECT_EQ(changes, (std::vector<bool>{true, false}));
    // Locks do not nest: an inner guard's end resumes drawing.
    {
        TRedrawLock outer(pane);
        { TRedrawLock inner(pane); }
        // The pane is unlocked while outer is still in scope, so the lock behaves as a single flag
        // and not as a count.
        EXPECT_FALSE(pane.RedrawLocked());
    }
}

}  // namespace
}  // namespace vex
