// Display operations of the pane: label visibility, selection frame, centring, the scale bar,
// date and time texts, the overlay-template table and the display lookup-table library.

#include <gtest/gtest.h>

#include "ViewerPlugin/view/pane/TdView.h"
#include "platform/Notifier.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <limits>

namespace vex {
namespace {

// Collects the names of the overlay labels whose Visible flag is set, walking FOverlayLabels in
// its own order. The expected lists below are written in that order, so a change to the pane's
// label order changes them even when the same labels show.
std::vector<std::string> VisibleLabels(const TdView& pane) {
    std::vector<std::string> out;
    for (const TLabel3D* l : pane.FOverlayLabels)
        if (l->Visible) out.push_back(l->Name);
    return out;
}

// With no file name the pane treats a request to show labels as one to hide them. The one
// exception checked here is the label the pane holds as its window label while the window tool is
// chosen.
TEST(PaneDisplay, ShowOverlayLabelsOnAnEmptyPaneHidesThem) {
    TdView pane;
    // Every label gets text first, so a label left hidden is hidden by the pane's rule and not for
    // want of a caption.
    for (TLabel3D* l : pane.FOverlayLabels) l->Caption = "x";
    pane.ShowOverlayLabels(true);  // no file: acts as hiding
    EXPECT_TRUE(VisibleLabels(pane).empty());
    pane.DCMtool = 1;  // the window tool keeps the window label
    pane.ShowOverlayLabels(true);
    // Only that one name is expected although every label carries text, so the tool's exception
    // covers the window label alone.
    EXPECT_EQ(VisibleLabels(pane), (std::vector<std::string>{"LeftBottomLabel4"}));
    pane.FWindowLabel = &pane.RightBottomLabel2;  // bottom-right labels are hidden last
    // Hiding with the window label moved to a bottom-right label leaves nothing visible: hiding
    // takes no account of the tool or of which label holds the window.
    pane.ShowOverlayLabels(false);
    EXPECT_TRUE(VisibleLabels(pane).empty());
}

// FDCMfilename is set directly, so the pane counts as showing a file without reading one. The
// expected list holds LeftBottomLabel5 and LeftMiddleLabel although this test gives neither a
// caption.
TEST(PaneDisplay, ShowOverlayLabelsShowsThoseWithText) {
    TdView pane;
    pane.FDCMfilename = "/data/a.dcm";  // as shown
    pane.LeftTopLabel2.Caption = "Name";
    pane.RightBottomLabel1.Caption = "Zoom";
    pane.MiddleTopLabel2.Caption = "P";
    pane.ShowOverlayLabels(true);
    EXPECT_EQ(VisibleLabels(pane), (std::vector<std::string>{"LeftTopLabel2", "LeftBottomLabel5", "RightBottomLabel1",
                                                             "MiddleTopLabel2", "LeftMiddleLabel"}));
    // A frame grid hides the bottom corners, even the ones with text.
    pane.FFrameMosaicRows = 2;
    pane.ShowOverlayLabels(true);
    EXPECT_FALSE(pane.RightBottomLabel1.Visible);
    // Cine overlay: as hiding.
    pane.FCineOverlay = true;
    pane.ShowOverlayLabels(true);
    EXPECT_TRUE(VisibleLabels(pane).empty());
    // A file that could not be read: only the error is shown.
    pane.FCineOverlay = false;
    pane.FFrameMosaicRows = 1;
    // The load is expected to fail, since the test never creates this file. After that failure,
    // the name set by hand above no longer makes the pane show the labels that carry text.
    ASSERT_FALSE(pane.SetDCMfilename("/data/a.dcm"));
    pane.ShowOverlayLabels(true);
    EXPECT_TRUE(VisibleLabels(pane).empty());
}

// The edge shapes are 4 pixels thick. Left and top lie inside the 300 by 200 bounds, while right
// and bottom reach one pixel past them: the right edge runs from 300 - 3 = 297 to 301, the bottom
// from 200 - 3 = 197 to 201.
TEST(PaneDisplay, SelectionFrameEdges) {
    TdView pane;
    pane.SetPaneBounds(0, 0, 300, 200);
    EXPECT_FALSE(pane.IsSelectionFrameVisible());
    pane.HideSelectionFrame();  // never shown: nothing made
    // The shapes are made on first show, so hiding a frame that was never shown leaves the slot
    // null rather than creating them.
    EXPECT_EQ(pane.FFrameShapes[feLeft], nullptr);

    pane.SetSelectionFrame(true);
    EXPECT_TRUE(pane.FSelected);
    ASSERT_TRUE(pane.IsSelectionFrameVisible());
    EXPECT_EQ(pane.FFrameShapes[feLeft]->BoundsRect(), (TRect{0, 0, 4, 200}));
    EXPECT_EQ(pane.FFrameShapes[feTop]->BoundsRect(), (TRect{0, 0, 300, 4}));
    EXPECT_EQ(pane.FFrameShapes[feRight]->BoundsRect(), (TRect{297, 0, 301, 201}));
    EXPECT_EQ(pane.FFrameShapes[feBottom]->BoundsRect(), (TRect{0, 197, 301, 201}));
    for (const auto& e : pane.FFrameShapes) {
        EXPECT_EQ(e->Brush.Color, 0xFF0000);  // blue
        EXPECT_EQ(e->Pen.Style, TPenStyle::Clear);
    }
    // On top of everything on the panel.
    EXPECT_EQ(pane.BgrPanelChildren().back(), pane.FFrameShapes[feBottom].get());
    // The point (1, 100) lies inside the left edge, and ChildAt finds the left shape there, not
    // anything beneath it.
    EXPECT_EQ(pane.ChildAt(1, 100), pane.FFrameShapes[feLeft].get());

    // A resize lays the frame out again.
    pane.SetPaneBounds(0, 0, 100, 100);
    // Bounds of 100 by 100 give a right edge of 100 - 3 = 97 to 101, the same one-pixel overhang
    // as before.
    EXPECT_EQ(pane.FFrameShapes[feRight]->BoundsRect(), (TRect{97, 0, 101, 101}));
    pane.SetSelectionFrame(false);
    EXPECT_FALSE(pane.IsSelectionFrameVisible());
    EXPECT_FALSE(pane.FSelected);
}

// CenterImage places the picture at half the difference between client and picture size on each
// axis. That goes negative for a picture taller than the client: (200 - 300) / 2 = -50. For 101 by
// 99 the halves are 49.5 and 50.5, and both are expected as 50.
TEST(PaneDisplay, CenterImage) {
    struct Case {
        int32_t w, h, left, top;
    } cases[] = {{100, 300, 50, -50}, {100, 100, 50, 50}, {101, 99, 50, 50}};
    for (const Case& c : cases) {
        TdView pane;  // 200 x 200 client
        pane.Image.SetBounds(7, 7, c.w, c.h);
        pane.CenterImage();
        EXPECT_EQ(pane.Image.Left, c.left) << c.w;
        EXPECT_EQ(pane.Image.Top, c.top) << c.h;
    }
    TdView pane;
    pane.Image.SetBounds(7, 9, 0, 0);
    pane.CenterImage();  // an empty picture stays where it is
    EXPECT_EQ(pane.Image.Left, 7);
}

// At 100% zoom and 0.5 mm a pixel, the 40 mm bar is 80 pixels, and the caption adds 20 for the
// expected height of 100. The ruler, 20 wide, sits 10 pixels in from the right of the 600-pixel
// pane, and its top of 150 - 50 centres it on the 300-pixel height.
TEST(PaneDisplay, SpacingRuler) {
    TdView pane;
    pane.SetPaneBounds(0, 0, 600, 300);
    pane.SetDCMfilename("/data/a.dcm");
    pane.FDicomInfo.SpacingKnown = true;
    pane.FDicomInfo.SpacingX = 0.5;
    pane.FDCMzoomPct = 100;
    pane.UpdateSpacingRuler();
    ASSERT_TRUE(pane.FRuler.Visible);
    EXPECT_EQ(pane.FRuler.Pen.Color, clYellow);
    EXPECT_EQ(pane.FRuler.Width, 20);
    EXPECT_EQ(pane.FRuler.Height, 100);  // 40 mm at 0.5 mm a pixel, plus the caption
    EXPECT_EQ(pane.FRuler.Left, 600 - 20 - 10);
    EXPECT_EQ(pane.FRuler.Top, 150 - 50);

    pane.FCalibratedSpacing = 0.25;  // a calibration in force
    pane.UpdateSpacingRuler();
    EXPECT_EQ(pane.FRuler.Pen.Color, clRed);

    // Each value hides the ruler: zero, a negative other than -1, an infinity, and 1e-300, at
    // which 40 mm would span far more pixels than any pane holds.
    for (double bad : {0.0, -0.5, std::numeric_limits<double>::infinity(), 1e-300}) {
        pane.FCalibratedSpacing = bad;
        pane.UpdateSpacingRuler();
        EXPECT_FALSE(pane.FRuler.Visible) << bad;
    }
    // -1.0 is expected to bring the ruler back although -0.5 hid it, so the pane handles -1 apart
    // from the other negatives.
    pane.FCalibratedSpacing = -1.0;
    pane.UpdateSpacingRuler();
    EXPECT_TRUE(pane.FRuler.Visible);
    pane.ShowSpacingRuler = false;
    pane.UpdateSpacingRuler();
    EXPECT_FALSE(pane.FRuler.Visible);
}

// DigitsToInt keeps only the digits and reads them as one number, so "2003-01" gives 200301. Text
// with no digits gives 0, and so does a number past the 32-bit range, while 2147483647, the
// largest int32, is kept.
TEST(PaneDisplay, DateAndTimeTexts) {
    EXPECT_EQ(TdView::DigitsToInt(""), 0);
    EXPECT_EQ(TdView::DigitsToInt("2003-01"), 200301);
    EXPECT_EQ(TdView::DigitsToInt("abc"), 0);
    EXPECT_EQ(TdView::DigitsToInt("99999999999"), 0);
    EXPECT_EQ(TdView::DigitsToInt("2147483647"), 2147483647);

    // FormatDA rewrites only eight digits that form a real calendar date. Month 13 and 30 February
    // come back untouched, as do shorter texts such as a bare year.
    EXPECT_EQ(TdView::FormatDA("20030105"), "2003-01-05");
    EXPECT_EQ(TdView::FormatDA("2003"), "2003");
    EXPECT_EQ(TdView::FormatDA("20031305"), "20031305");
    EXPECT_EQ(TdView::FormatDA("20030230"), "20030230");
    EXPECT_EQ(TdView::FormatDA(""), "");

    // FormatTM takes hours, minutes and seconds as pairs of characters and drops the fraction.
    // Missing pairs leave empty fields but every colon stays, so "1234" gives "12:34:".
    EXPECT_EQ(TdView::FormatTM("101530.123"), "10:15:30");
    EXPECT_EQ(TdView::FormatTM("1234"), "12:34:");
    EXPECT_EQ(TdView::FormatTM(""), "::");
}

// InitOverlayFormats starts the table with a single format in dcmOverlayTextColor. OverlayFormats
// copies the array it is given, so the later write to formats[1] must not reach the pane.
TEST(PaneDisplay, OverlayFormatsAndChainIcon) {
    TdView pane;
    pane.dcmOverlayTextColor = 16768991;
    pane.InitOverlayFormats();
    ASSERT_EQ(pane.FOverlayFormats.size(), 1u);
    EXPECT_EQ(pane.FOverlayFormats[0].Color, 16768991);
    TdcmOverlayArray formats(2);
    formats[1].Text[0] = "{ALL}";
    pane.OverlayFormats(formats);
    formats[1].Text[0] = "changed";
    EXPECT_EQ(pane.FOverlayFormats[1].Text[0], "{ALL}");  // a copy

    // A link type with no picture of its own is still stored and read back, while the picture
    // keeps the blue resource. SetChainVisible(true) keeps the yellow type, and
    // SetChainVisible(false) sets it back to kChainBlue.
    pane.SetChainLinkType(5);  // stored, the picture stays
    EXPECT_EQ(pane.GetChainLinkType(), 5);
    EXPECT_EQ(pane.ChainImage.Resource, "CHAINBMP_BLUE");
    pane.SetChainLinkType(kChainYellow);
    EXPECT_EQ(pane.ChainImage.Resource, "CHAINBMP_YELLOW");
    pane.SetChainVisible(true);
    EXPECT_EQ(pane.GetChainLinkType(), kChainYellow);
    pane.SetChainVisible(false);
    EXPECT_EQ(pane.GetChainLinkType(), kChainBlue);
}

TEST(PaneDisplay, DisplayTablesFromTheLibraryOnlyWhenItIsThere) {
    {
        SetICPLutLibraryForTesting(TICPLutEntryPoints{});  // no library
        TdView pane;
        EXPECT_FALSE(pane.FICPLutProc);
        EXPECT_EQ(pane.FICPTables[1][200], 0);
    }
    int calls = 0;
    TICPLutEntryPoints lib;
    // The fake fills three 65536-entry tables with the high byte, the low byte and a constant, so
    // each table can be told apart: index 0x1234 gives 0x12, 0x34 and 7.
    lib.Lut12bit = [&](int32_t mode, uint8_t* a, uint8_t* b, uint8_t* c) {
        ++calls;
        EXPECT_EQ(mode, 1);
        for (int i = 0; i < 65536; ++i) {
            a[i] = static_cast<uint8_t>(i >> 8);
            b[i] = static_cast<uint8_t>(i);
            c[i] = 7;
        }
        return 0;
    };
    SetICPLutLibraryForTesting(lib);
    {
        TdView pane;
        EXPECT_EQ(calls, 1);
        EXPECT_TRUE(pane.FICPLutProc);
        EXPECT_EQ(pane.FICPTables[0][0x1234], 0x12);
        EXPECT_EQ(pane.FICPTables[1][0x1234], 0x34);
        EXPECT_EQ(pane.FICPTables[2][65535], 7);
        EXPECT_EQ(pane.ICPLutMode, 0u);  // the switch stays off until asked for
    }
    // nullopt clears the override, so panes built later do not call the fake, whose lambda refers
    // to the local counter `calls`.
    SetICPLutLibraryForTesting(std::nullopt);
}

// IsProtectedLibraryLocation refuses a library that others could replace. mkdtemp makes a fresh
// folder, and an empty file is all the check reads. A world-writable file is refused, and so is a
// read-only file in a world-writable folder; with the folder closed to others, the result depends
// on the user running the test. A path that no longer exists is refused.
TEST(PaneDisplay, DisplayLibraryIsRefusedFromAWritablePlace) {
    char dir[] = "/tmp/vex_icplut_XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    const std::string path = std::string(dir) + "/ICPLUT.dll";
    FILE* f = fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    fclose(f);
    std::string why;
    chmod(path.c_str(), 0666);
    EXPECT_FALSE(IsProtectedLibraryLocation(path, &why));
    chmod(path.c_str(), 0444);
    chmod(dir, 0777);
    why.clear();
    EXPECT_FALSE(IsProtectedLibraryLocation(path, &why));
    // As a user the file is the user's own and so refused; as root the folder is what is open.
    if (geteuid() == 0) {
        EXPECT_NE(why.find("folder"), std::string::npos) << why;
    }
    chmod(dir, 0755);
    EXPECT_EQ(IsProtectedLibraryLocation(path), geteuid() == 0);
    remove(path.c_str());
    rmdir(dir);
    EXPECT_FALSE(IsProtectedLibraryLocation(path));  // missing
    EXPECT_TRUE(IsProtectedLibraryLocation("/usr/bin/env"));
}

// Inside the scope, ShowNotice goes to the recorder, which keeps the title "Notice", the text and
// the kind. Once the scope ends the default notifier takes over, and the recorder's count stays at
// 1.
TEST(Notifier, RecorderAndDefault) {
    platform::TRecordingNotifier recorder;
    {
        platform::TScopedNotifier scope(recorder);
        platform::ShowNotice("Error reading image.", platform::TNoticeKind::Error);
    }
    ASSERT_EQ(recorder.Notices.size(), 1u);
    EXPECT_EQ(recorder.Notices[0], (platform::TNotice{"Notice", "Error reading image.", platform::TNoticeKind::Error}));
    platform::ShowNotice("to the debug output");  // the default notifier; not recorded
    EXPECT_EQ(recorder.Notices.size(), 1u);
}

}  // namespace
}  // namespace vex
