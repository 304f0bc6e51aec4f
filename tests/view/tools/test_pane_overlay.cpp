/*
 * Checks how a TdView pane fills and places its overlay labels. The fixture loads a pydicom sample
 * into both the pane's dataset and its header record, fixes window, zoom, frame and a 512 x 512
 * bound, and points the pane at a recording canvas. Each test then calls UpdateOverlayText and
 * reads label captions or the canvas's Text commands. Template sets handed to OverlayFormats
 * replace the built-in texts until InitOverlayFormats restores them, and each change needs another
 * UpdateOverlayText before it shows. LayoutOverlayLabels is tested on bare panes for font sizes,
 * row positions and the bottom-centre lines.
 */
#include <gtest/gtest.h>

#include <memory>

#include "ViewerPlugin/dicom/DatasetTree.h"
#include "ViewerPlugin/view/image/HeaderReader.h"
#include "ViewerPlugin/view/pane/TdView.h"
#include "tests/support/TestSupport.h"

namespace vex {
namespace {

// A pane showing a pydicom file: its dataset read by the dataset reader, its record by the header
// reader (loading sets both up the same way).
struct OverlayFixture : ::testing::Test {
    TdView pane;
    // Points into the pane's own header object, so elements added through it are seen by the
    // pane's next overlay update.
    TdcmHdrObj* dataset = nullptr;
    // The pane draws its short texts here through FImageCanvas, where the tests read them back as
    // Text commands.
    TRecordingCanvas canvas;

    // Frames count from 1, so the default shows the first frame.
    void Show(const std::string& name, int32_t frame = 1) {
        std::string path = test::PydicomFile(name);
        // An assertion inside a void helper returns only from Show; the calling test keeps
        // running.
        ASSERT_FALSE(path.empty());
        // Taken before loading so that the pointer and the pane share one object.
        dataset = pane.FHdrObj.get();
        dataset->LoadFromFile(path);
        // Fills FDicomInfo, which supplies the series and image numbers, the echo time, the SOP
        // class and the frame count that later tests read or overwrite.
        ReadImageHeader(path, pane.FDicomInfo);
        pane.FDCMfilename = path;
        pane.FCurrentFrame = frame;
        // Window 400 and centre 40 come back as "W400 / C40"; a zoom of 50 percent comes back as
        // "Zoom factor: x0.5".
        pane.FDCMwinWidth = 400;
        pane.FDCMwinCenter = 40;
        pane.FDCMzoomPct = 50;
        pane.FImageCanvas = &canvas;
        // Layout needs bounds; 512 x 512 gives font size 7 in the layout test below.
        pane.SetPaneBounds(0, 0, 512, 512);
    }
};

// No template set is given, so these are the built-in texts for a CT.
TEST_F(OverlayFixture, CTSmallDefaultTexts) {
    Show("CT_small.dcm");
    pane.UpdateOverlayText();
    EXPECT_EQ(pane.LeftTopLabel1.Caption, "CompressedSamples, CT1");
    EXPECT_EQ(pane.LeftTopLabel3.Caption, "ID: 1CT1");
    EXPECT_EQ(pane.LeftTopLabel4.Caption, "Acc: ");
    EXPECT_EQ(pane.LeftBottomLabel1.Caption, "Slice pos: -77.2  ST: 5.0mm");
    EXPECT_EQ(pane.LeftBottomLabel2.Caption, "ma:170");
    EXPECT_EQ(pane.LeftBottomLabel3.Caption, "KV: 120");
    EXPECT_EQ(pane.LeftBottomLabel4.Caption, "W400 / C40");
    EXPECT_EQ(pane.RightTopLabel1.Caption, "JFK IMAGING CENTER");
    // FormatDA builds the expected date, so the test does not depend on the date format.
    EXPECT_EQ(pane.RightTopLabel3.Caption, "Study date: " + TdView::FormatDA("20040119"));
    EXPECT_EQ(pane.RightBottomLabel1.Caption, "Zoom factor: x0.5");
    EXPECT_EQ(pane.RightBottomLabel3.Caption, "Position: FFS");
    EXPECT_EQ(pane.MiddleBottomLabel1.Caption, "Uncompressed");
    // Rows run to the patient's left, columns to the back: the top edge is anterior, the left right.
    EXPECT_EQ(pane.MiddleTopLabel2.Caption, "A");
    EXPECT_EQ(pane.LeftMiddleLabel2.Caption, "R");
    // At frame 1 the image number is shown as read, with nothing added.
    EXPECT_EQ(pane.RightBottomLabel2.Caption,
              std::to_string(pane.FDicomInfo.SeriesNumber) + " IMA " + std::to_string(pane.FDicomInfo.ImageNumber));
}

// For MR the two rows that hold ma and KV on a CT hold TR and TE instead.
TEST_F(OverlayFixture, MRShowsRepetitionAndEchoTimes) {
    Show("MR_small.dcm");
    pane.UpdateOverlayText();
    EXPECT_EQ(pane.LeftBottomLabel2.Caption, "TR: 4000");
    EXPECT_EQ(pane.LeftBottomLabel3.Caption, "TE: 240");
    // A 32-bit echo time of 4.6 shows as 4.6.
    pane.FDicomInfo.EchoTime = 4.6f;
    pane.UpdateOverlayText();
    EXPECT_EQ(pane.LeftBottomLabel3.Caption, "TE: 4.6");
}

// Frame 2 shows the image number plus 1, where frame 1 adds nothing.
TEST_F(OverlayFixture, FrameTwoCountsTheInstanceNumberOn) {
    Show("SC_rgb_rle_2frame.dcm", 2);
    pane.UpdateOverlayText();
    EXPECT_EQ(pane.RightBottomLabel2.Caption,
              std::to_string(pane.FDicomInfo.SeriesNumber) + " IMA " + std::to_string(pane.FDicomInfo.ImageNumber + 1));
}

TEST_F(OverlayFixture, LossyMarker) {
    Show("CT_small.dcm");
    // Value "01" turns the marker on; the series description is cleared so the label holds only
    // the marker.
    dataset->AddElement(0x0028, 0x2110, "01", "CS", "LossyImageCompression", "1");
    pane.FDicomInfo.SeriesDescription.clear();
    pane.UpdateOverlayText();
    EXPECT_EQ(pane.MiddleTopLabel.Caption, "Lossy Compression!");
    TdcmOverlay set;
    // "{ALL}" in slot 0 makes the set match any image.
    set.Text[0] = "{ALL}";
    // Every text slot is emptied first, so only slot 17 carries text and its effect on
    // MiddleTopLabel is isolated.
    for (size_t n = 1; n <= 19; ++n) set.Text[n] = "[EMPTY]";
    set.Text[17] = "[EMPTY]Series;";
    pane.OverlayFormats({set});
    pane.UpdateOverlayText();
    // The slot's text comes first, and the marker follows after a carriage return.
    EXPECT_EQ(pane.MiddleTopLabel.Caption, "Series\rLossy Compression!");
    // Adding the element again with "00" turns the marker off, which shows the later value
    // replaces the earlier one.
    dataset->AddElement(0x0028, 0x2110, "00", "CS", "LossyImageCompression", "1");
    set.Text[17] = "[EMPTY]";
    pane.OverlayFormats({set});
    pane.UpdateOverlayText();
    // With no text and no marker, the label holds a single space rather than an empty string.
    EXPECT_EQ(pane.MiddleTopLabel.Caption, " ");
}

// All three sets are offered; only those whose slot 0 matches the image's SOP class, plus the
// "{ALL}" set, apply, and a later match overrides an earlier one slot by slot.
TEST_F(OverlayFixture, TemplateSetsApplyInOrder) {
    Show("CT_small.dcm");
    TdcmOverlay all, ct, mr;
    for (TdcmOverlay* s : {&all, &ct, &mr})
        for (size_t n = 1; n <= 19; ++n) s->Text[n] = "[EMPTY]";
    all.Text[0] = "{ALL}";
    // Slot 1 of the all set is overridden by the ct set below, so "All name" never shows.
    all.Text[1] = "[EMPTY]All name;";
    // The "$BOLD" prefix makes the label bold and is not part of the caption.
    all.Text[2] = "[EMPTY]$BOLDAll second;";
    ct.Text[0] = "1.2.840.10008.5.1.4.1.1.2";
    // The tag reference "[0010,0020]" is replaced by its value, the same "1CT1" that the ID row
    // shows.
    ct.Text[1] = "[EMPTY]CT [0010,0020];";
    ct.Text[12] = "[EMPTY]Window {WINWIDTH};";
    mr.Text[0] = "1.2.840.10008.5.1.4.1.1.4";
    // This set is keyed to a different SOP class than the loaded CT, so its text never appears.
    mr.Text[3] = "[EMPTY]never;";
    pane.OverlayFormats({all, ct, mr});
    pane.UpdateOverlayText();
    EXPECT_EQ(pane.LeftTopLabel1.Caption, "CT 1CT1");
    EXPECT_EQ(pane.LeftTopLabel2.Caption, "All second");
    EXPECT_TRUE(pane.LeftTopLabel2.Font.Bold);
    // No set gives this row a text, yet it keeps its built-in caption.
    EXPECT_EQ(pane.LeftTopLabel3.Caption, "ID: 1CT1");
    EXPECT_EQ(pane.LeftBottomLabel4.Caption, "Window 400");
    // The pane records which label received the "{WINWIDTH}" placeholder.
    EXPECT_EQ(pane.FWindowLabel, &pane.LeftBottomLabel4);

    // The set a pane holds before any script matches only images without a SOP class: all 19
    // slots become empty there.
    pane.InitOverlayFormats();
    pane.FDicomInfo.SOPClassUID.clear();
    pane.UpdateOverlayText();
    EXPECT_EQ(pane.LeftTopLabel1.Caption, "");
    EXPECT_EQ(pane.RightTopLabel1.Caption, "");
    EXPECT_EQ(pane.MiddleTopLabel.Caption, " ");
}

TEST_F(OverlayFixture, ShortFormsOfTiledFramesAndCine) {
    Show("CT_small.dcm");
    pane.FDicomInfo.Frames = 6;
    pane.FCurrentFrame = 5;
    // A 2 x 2 mosaic turns the corner labels off and draws a short frame text in each filled tile
    // instead.
    pane.FFrameMosaicRows = pane.FFrameMosaicCols = 2;
    // The buffers as the renderer composes a 2 x 2 grid from frame 5 of 6: two tiles, two empty.
    pane.FGridShown.Frames = {5, 6, 0, 0};
    pane.FGridShown.CellsAcross = 2;
    pane.FGridShown.TileColumns = pane.FGridShown.TileRows = 128;
    pane.FGridShown.Total = 6;
    // 2 * (128 + 7) + 7 = 277 pixels on each side.
    pane.FUnturnedColumns = pane.FUnturnedRows = 2 * (128 + 7) + 7;
    pane.UpdateOverlayText();
    std::vector<std::string> texts;
    for (const auto& c : canvas.CommandsOf(TCanvasOp::Text)) texts.push_back(c.Text);
    EXPECT_EQ(texts, (std::vector<std::string>{"5:6", "6:6"}));
    // In mosaic mode the corner labels are hidden.
    EXPECT_FALSE(pane.LeftTopLabel1.Visible);

    canvas.Clear();
    // The grid is reset and the mosaic set back to 1 x 1, so the cine text is the only short form
    // left.
    pane.FGridShown = {};
    pane.FFrameMosaicRows = pane.FFrameMosaicCols = 1;
    pane.FCineOverlay = true;
    // A frame time of 40 gives 1000 / 40 = 25 as the recommended rate, drawn last and in white.
    pane.FDicomInfo.FrameTime = 40;
    pane.UpdateOverlayText();
    const auto cmds = canvas.CommandsOf(TCanvasOp::Text);
    ASSERT_FALSE(cmds.empty());
    EXPECT_EQ(cmds.back().Text, "Recomm. Frame Rate: 25");
    EXPECT_EQ(cmds.back().Font.Color, clWhite);
}

TEST(OverlayLayout, FontSizesAndCornerRows) {
    struct Case {
        int w, h, min, max, size;
    };
    // Size follows the pane, clamped between min and max: 512 x 512 gives 7, 1300 x 900 reaches
    // the maximum 14, and 200 x 150 falls to the minimum 4. When the minimum (9) exceeds the
    // maximum (6), the maximum wins.
    for (const Case c : {Case{512, 512, 4, 14, 7}, Case{1300, 900, 4, 14, 14}, Case{200, 150, 4, 14, 4}, Case{200, 150, 9, 6, 6}}) {
        TdView pane;
        pane.TextOverlayMinSize = c.min;
        pane.TextOverlayMaxSize = c.max;
        pane.SetPaneBounds(0, 0, c.w, c.h);
        pane.LayoutOverlayLabels();
        EXPECT_EQ(pane.LeftTopLabel1.Font.Size, c.size) << c.w;
        EXPECT_EQ(pane.LeftTopLabel1.Font.Name, "Tahoma");
        // Rows are size + 6 apart below an 8-pixel margin; at size 7 the third row sits at 2 * 13
        // + 8 = 34.
        EXPECT_EQ(pane.LeftTopLabel3.Top, 2 * (c.size + 6) + 8);
        // The bottom rows count upward from the panel's height in the same steps.
        EXPECT_EQ(pane.LeftBottomLabel2.Top, pane.BgrPanel.Height - 8 - 2 * (c.size + 6));
    }
    // With the link icon shown the first top-right row moves left by its width + 2, the others do not.
    TdView pane;
    pane.SetPaneBounds(0, 0, 512, 512);
    pane.RightTopLabel1.Caption = pane.RightTopLabel2.Caption = "Institution";
    // The first layout without the icon gives the reference positions.
    pane.ChainImage.Visible = false;
    pane.LayoutOverlayLabels();
    const int32_t row1 = pane.RightTopLabel1.Left, row2 = pane.RightTopLabel2.Left;
    // Right-hand rows end 8 pixels inside the panel's right edge.
    EXPECT_EQ(row2, pane.BgrPanel.Width - pane.RightTopLabel2.Width - 8);
    pane.ChainImage.Visible = true;
    pane.LayoutOverlayLabels();
    EXPECT_EQ(pane.RightTopLabel1.Left, row1 - pane.ChainImage.Width - 2);
    EXPECT_EQ(pane.RightTopLabel2.Left, row2);
    // The cine overlay keeps every label where it is.
    pane.FCineOverlay = true;
    // With the cine overlay on, LayoutOverlayLabels leaves this hand-set Top of 99 untouched.
    pane.LeftTopLabel1.Top = 99;
    pane.LayoutOverlayLabels();
    EXPECT_EQ(pane.LeftTopLabel1.Top, 99);
}

// A long image comment (and admitting diagnosis) at the bottom centre: in a narrow pane each line
// is drawn inside the pane and clear of the corner texts on its rows, cut with "..."; in a wide
// pane it is whole and centred. Drawn by the labels themselves on the recording canvas.
TEST(OverlayLayout, BottomCentreLinesStayInsideThePaneAndClearOfTheCorners) {
    // The long comment is cut in all three narrow panes; only at 1800 wide does it fit.
    const std::string comment = "Contrast given at 12:04, patient moved during the late phase; repeat of series 4 advised";
    const std::string diagnosis = "Suspected fracture of the left distal radius after a fall";
    struct Case {
        int w, h;
        bool whole;
    };
    for (const Case c : {Case{300, 300, false}, Case{200, 150, false}, Case{700, 400, false}, Case{1800, 1000, true}}) {
        SCOPED_TRACE(std::to_string(c.w) + " x " + std::to_string(c.h));
        TdView pane;
        pane.SetPaneBounds(0, 0, c.w, c.h);
        pane.MiddleBottomLabel1.Caption = comment;
        pane.MiddleBottomLabel2.Caption = diagnosis;
        // The eight corner labels that share rows with the two bottom-centre lines, each given a
        // typical caption.
        TLabel3D* const corners[] = {&pane.LeftBottomLabel1, &pane.LeftBottomLabel2, &pane.LeftBottomLabel3,
                                     &pane.LeftBottomLabel4, &pane.RightBottomLabel1, &pane.RightBottomLabel2,
                                     &pane.RightBottomLabel3, &pane.RightBottomLabel4};
        const char* const texts[] = {"Slice pos: -77.2  ST: 5.0mm", "ma:170", "KV: 120", "W400 / C40",
                                     "Zoom factor: x0.5", "1 IMA 1", "Position: FFS", "Lossy 10:1"};
        for (size_t i = 0; i < std::size(corners); ++i) corners[i]->Caption = texts[i];
        // All labels are made visible so every corner counts as an obstacle in the layout.
        for (TLabel3D* label : pane.FOverlayLabels) label->Visible = true;
        // Twice: a second layout starts again from the whole line.
        pane.LayoutOverlayLabels();
        // If the second pass started from the already cut text, the result would differ from the
        // first pass.
        pane.LayoutOverlayLabels();
        for (TLabel3D* middle : {&pane.MiddleBottomLabel1, &pane.MiddleBottomLabel2}) {
            SCOPED_TRACE(middle->Name);
            TRecordingCanvas canvas;
            // Painting records the label's TextRect command; only its last command and single line
            // are checked.
            middle->Paint(canvas);
            const auto drawn = canvas.CommandsOf(TCanvasOp::TextRect);
            ASSERT_FALSE(drawn.empty());
            const TCanvasCommand& text = drawn.back();
            ASSERT_EQ(text.Lines.size(), 1u);
            const TTextLine& line = text.Lines[0];
            // The font is copied to the canvas so that TextWidth measures the line as it was
            // drawn.
            canvas.Font = middle->Font;
            // What shows: the line as drawn, within the label's bounds (the widget clips to them).
            const int32_t x0 = std::max(middle->Left + line.At.X, middle->Left);
            const int32_t x1 = std::min(middle->Left + line.At.X + canvas.TextWidth(line.Text), middle->Left + middle->Width);
            const int32_t y0 = middle->Top, y1 = middle->Top + middle->Height;
            EXPECT_GE(x0, 0);
            EXPECT_LE(x1, c.w);
            for (const TLabel3D* corner : corners) {
                // Corners that do not overlap the label's rows vertically cannot collide with it
                // and are skipped.
                if (corner->Top >= y1 || corner->Top + corner->Height <= y0) continue;
                EXPECT_TRUE(x1 <= corner->Left || x0 >= corner->Left + corner->Width)
                    << "over " << corner->Name << ": " << x0 << ".." << x1 << " against " << corner->Left << ".."
                    << corner->Left + corner->Width;
            }
            const std::string& caption = middle->Caption;
            // The comment is too long for the narrow panes; the shorter diagnosis fits some.
            if (c.whole || (middle == &pane.MiddleBottomLabel2 && line.Text == caption)) {
                EXPECT_EQ(line.Text, caption);
                if (c.whole) {
                    // x0 + x1 against the pane width: the line's midpoint lies within one pixel of
                    // the pane's centre.
                    EXPECT_LE(std::abs(2 * x0 + (x1 - x0) - c.w), 2) << "not centred";
                }
            } else {
                ASSERT_GE(line.Text.size(), 3u);
                EXPECT_EQ(line.Text.substr(line.Text.size() - 3), "...");
                // Apart from the "...", the drawn text must be a leading part of the caption.
                EXPECT_EQ(caption.compare(0, line.Text.size() - 3, line.Text, 0, line.Text.size() - 3), 0) << line.Text;
            }
        }
    }
}

}  // namespace
}  // namespace vex
