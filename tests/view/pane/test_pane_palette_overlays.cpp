// Grey images with a supplemental palette and images with several overlay planes, loaded as the
// viewer loads them (compressed copies through the outside library), compared with the pictures
// tools/make_palette_overlay_cases.py computes apart from the viewer (DICOM's palette and window
// rules over the file's own bytes, pydicom's overlay planes) and with DCMTK's (dcm2pnm).

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "ViewerPlugin/dicom/DatasetTree.h"
#include "ViewerPlugin/view/pane/DicomRecord.h"
#include "ViewerPlugin/view/pane/TdView.h"
#include "tests/view/pane/ScriptMadeImages.h"
#include "tests/view/render/RenderTestSupport.h"

namespace vex {
namespace {

class PaletteOverlayImages : public test::ScriptMadeImages<PaletteOverlayImages> {
public:
    static constexpr const char* kScript = "make_palette_overlay_cases.py";

protected:
    // The grey picture with every overlay pixel white.
    static std::vector<uint8_t> WithOverlays(const std::string& name, int frame, int channels) {
        const auto mask = Reference(name, frame, "mask");
        auto picture = Reference(name, frame, "grey");
        for (size_t i = 0; i < mask.size(); ++i)
            if (mask[i] != 0)
                for (int c = 0; c < channels; ++c) picture[static_cast<size_t>(channels) * i + static_cast<size_t>(c)] = 255;
        return picture;
    }
};

// A grey image's palette colours the stored values of its range as they are, and every other
// value shows its grey through the window: an Enhanced CT perfusion map (a window each frame),
// its 12-bit lossy and lossless JPEG copies, 8-bit samples, signed samples under a palette that
// starts below 0. The palette's colours went through the window (the first pixel, stored 1060,
// palette colour (1, 112, 255), showed (104, 174, 255)) and values outside its range took its
// first or last entry instead of their grey.
TEST_F(PaletteOverlayImages, SupplementalPaletteColoursItsRangeAndWindowsTheRest) {
    struct Case {
        const char* name;
        int frame;
    } cases[] = {{"supp_ct", 1},     {"supp_ct", 2},   {"supp_ct_j12", 1}, {"supp_ct_j12", 2},
                 {"supp_ct_jll", 1}, {"supp_ct_jll", 2}, {"supp_8bit", 1},  {"supp_signed", 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.name) + " frame " + std::to_string(c.frame));
        auto s = Load(File(std::string(c.name) + ".dcm"), c.frame);
        ASSERT_TRUE(s->loaded);
        const auto shown = s->pane.Shown(3);
        const auto reference = Reference(c.name, c.frame, "rgb");
        ASSERT_FALSE(reference.empty());
        ASSERT_EQ(shown.size(), reference.size());
        size_t wrong = 0, first = shown.size();
        for (size_t i = 0; i < shown.size(); ++i)
            if (shown[i] != reference[i] && wrong++ == 0) first = i;
        EXPECT_EQ(wrong, 0u) << "first at pixel " << first / 3 << ": shown " << int{shown[first / 3 * 3]} << ","
                             << int{shown[first / 3 * 3 + 1]} << "," << int{shown[first / 3 * 3 + 2]} << " wanted "
                             << int{reference[first / 3 * 3]} << "," << int{reference[first / 3 * 3 + 1]} << ","
                             << int{reference[first / 3 * 3 + 2]};
    }
    // The perfusion map's first pixel, stored 1060, in the palette's own colour.
    auto s = Load(File("supp_ct.dcm"));
    ASSERT_TRUE(s->loaded);
    const auto shown = s->pane.Shown(3);
    EXPECT_EQ((std::vector<uint8_t>(shown.begin(), shown.begin() + 3)), (std::vector<uint8_t>{1, 112, 255}));
}

// A filter or a free turn holds signed samples unsigned (stored value plus half the range) until
// the frame is read again: the palette still colours the values of its range. An identity filter
// leaves the picture as it was.
TEST_F(PaletteOverlayImages, SupplementalPaletteKeepsItsValuesUnderAFilter) {
    auto s = Load(File("supp_signed.dcm"));
    ASSERT_TRUE(s->loaded);
    const auto before = s->pane.Shown(3);
    ASSERT_EQ(before, Reference("supp_signed", 1, "rgb"));
    TKernel3x3 identity;
    identity.W[4] = 1;
    s->pane.Pane.Convolve3x3(identity);
    EXPECT_FALSE(s->pane.Pane.FDicomInfo.Signed);  // the samples are held unsigned now
    s->pane.Pane.RedrawImage();
    EXPECT_EQ(s->pane.Shown(3), before);
}

// Every overlay plane of 6000-601E is drawn, as Overlay Data and in the pixel data's unused
// high bits (little and big endian, and in lossless JPEG copies), at its origin, on a non-square image, each frame of a multi-frame overlay on its own
// image frame (frame 2 of a plane of 35-bit frames starts inside a byte), on 8-bit and RGB
// images. Only group 6000 was drawn, and never a plane held in the samples' bits.
TEST_F(PaletteOverlayImages, EveryOverlayPlaneIsDrawn) {
    struct Case {
        const char* name;
        int frame;
        int channels;
        bool dcmtk;  // DCMTK's picture is the same (it draws planes in the samples' bits of the
                     // first frame on every frame, and dcm2pnm decodes no JPEG here)
        const char* window;
        const char* reference = nullptr;  // the references of another file (the same image)
    } cases[] = {{"ov_data", 1, 1, true, "+Ww 1000 4000"},   {"ov_bits", 1, 1, true, "+Ww 1000 4000"},
                 {"ov_data_big", 1, 1, true, "+Ww 1000 4000", "ov_data"},
                 {"ov_bits_big", 1, 1, true, "+Ww 1000 4000", "ov_bits"},
                 {"ov_data_jll", 1, 1, false, "", "ov_data"},
                 {"ov_bits_jll", 1, 1, false, "", "ov_bits"},
                 {"ov_mixed", 1, 1, true, "+Ww 1000 4000"},  {"ov_frames", 1, 1, true, "+Ww 1000 4000"},
                 {"ov_frames", 2, 1, false, "+Ww 1000 4000"}, {"ov_frames", 3, 1, false, "+Ww 1000 4000"},
                 {"ov_8bit", 1, 1, true, "+Ww 128 256"},      {"ov_8bit", 2, 1, true, "+Ww 128 256"},
                 {"ov_rgb", 1, 3, false, ""}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.name) + " frame " + std::to_string(c.frame));
        const std::string file = std::string(c.name) + ".dcm";
        auto s = Load(File(file), c.frame);
        ASSERT_TRUE(s->loaded);
        const auto shown = s->pane.Shown(c.channels);
        const auto wanted = WithOverlays(c.reference ? c.reference : c.name, c.frame, c.channels);
        ASSERT_EQ(shown.size(), wanted.size());
        EXPECT_EQ(shown, wanted);
        if (c.dcmtk) {
            const auto dcmtk = test::Dcm2pnm(File(file), std::string("+F ") + std::to_string(c.frame) + " " + c.window);
            ASSERT_EQ(dcmtk.Bytes.size(), shown.size());
            EXPECT_LE(test::MaxDifference(shown, dcmtk.Bytes), 1);
        }
    }
}

// The planes as a big endian file holds them (the library converts such a file before it is shown;
// read as it stands, its Overlay Data words give the same bits).
TEST_F(PaletteOverlayImages, BigEndianPlanesReadAsTheLittleEndianOnes) {
    for (const char* name : {"ov_data", "ov_bits"}) {
        SCOPED_TRACE(name);
        TdcmHdrObj little, big;
        little.SetFilename(File(std::string(name) + ".dcm"));
        big.SetFilename(File(std::string(name) + "_big.dcm"));
        const auto a = ReadOverlayPlanes(little), b = ReadOverlayPlanes(big);
        ASSERT_EQ(a.size(), 2u);
        ASSERT_EQ(b.size(), a.size());
        for (size_t i = 0; i < a.size(); ++i) {
            EXPECT_EQ(b[i].Group, a[i].Group);
            EXPECT_EQ(b[i].Rows, a[i].Rows);
            EXPECT_EQ(b[i].Columns, a[i].Columns);
            EXPECT_EQ(b[i].OriginRow, a[i].OriginRow);
            EXPECT_EQ(b[i].OriginColumn, a[i].OriginColumn);
            EXPECT_EQ(b[i].BitPosition, a[i].BitPosition);
            EXPECT_EQ(b[i].HasData, a[i].HasData);
            EXPECT_EQ(b[i].Data, a[i].Data);
        }
    }
}

// In a frame grid each tile shows the planes of its own frame where they lie on that frame, 16-bit
// and 8-bit alike. The 8-bit grid had its planes drawn once, at the grid's top-left corner.
TEST_F(PaletteOverlayImages, EachTileOfAFrameGridShowsItsFramesPlanes) {
    struct Case {
        const char* name;
        int rows, columns, frames;
    } cases[] = {{"ov_frames", 24, 40, 3}, {"ov_8bit", 15, 21, 2}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto s = Load(File(std::string(c.name) + ".dcm"));
        ASSERT_TRUE(s->loaded);
        s->pane.Pane.DCMSetMosaic(1, c.frames);
        const int width = c.frames * (c.columns + 7) + 7;
        ASSERT_EQ(s->pane.Pane.Image.Picture.width, width);
        ASSERT_EQ(s->pane.Pane.Image.Picture.height, c.rows + 14);
        const auto shown = s->pane.Shown();
        for (int t = 0; t < c.frames; ++t) {
            const auto wanted = WithOverlays(c.name, t + 1, 1);
            int wrong = 0;
            for (int y = 0; y < c.rows; ++y)
                for (int x = 0; x < c.columns; ++x)
                    wrong += shown[static_cast<size_t>((7 + y) * width + 7 + t * (c.columns + 7) + x)] !=
                             wanted[static_cast<size_t>(y * c.columns + x)];
            EXPECT_EQ(wrong, 0) << "tile " << t + 1;
        }
    }
}

// The planes are part of the picture the pane turns and mirrors, and they go when overlays are
// switched off (the bits they held in the samples too).
TEST_F(PaletteOverlayImages, OverlayPlanesFollowTheMirrorAndSwitchOff) {
    constexpr int kRows = 24, kColumns = 40;
    auto s = Load(File("ov_mixed.dcm"));
    ASSERT_TRUE(s->loaded);
    const auto wanted = WithOverlays("ov_mixed", 1, 1);
    s->pane.Pane.SetDCMflipImageRight(true);
    auto shown = s->pane.Shown();
    ASSERT_EQ(shown.size(), wanted.size());
    for (int y = 0; y < kRows; ++y)
        for (int x = 0; x < kColumns; ++x)
            EXPECT_EQ(shown[static_cast<size_t>(y * kColumns + x)], wanted[static_cast<size_t>(y * kColumns + kColumns - 1 - x)])
                << y << "," << x;
    s->pane.Pane.SetDCMflipImageRight(false);
    s->pane.Pane.SetShowBitmapOverlay(false);
    EXPECT_EQ(s->pane.Shown(), Reference("ov_mixed", 1, "grey"));
}

}  // namespace
}  // namespace vex
