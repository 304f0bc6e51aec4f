// Frame grids (DCMSetMosaic) over colour and multi-frame images: whatever buffer a frame lands in
// (grey, samples, colour, a lossy decoder's picture), the stretch reads only bytes the buffer
// holds, and the picture shows the grid or the frame alone, never garbage.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ViewerPlugin/view/pane/TdView.h"
#include "tests/view/image/DecoderTestSupport.h"
#include "tests/view/pane/PaneLoadSupport.h"

namespace vex {
namespace {

struct TGridCase {
    int32_t Rows, Cols;
};
constexpr TGridCase kGrids[] = {{1, 2}, {2, 1}, {2, 2}, {3, 3}, {1, 1}};

// The picture the pane shows is consistent with the buffer it was drawn from.
void ExpectConsistent(const TdView& pane) {
    const int64_t cells = int64_t{pane.FBufferColumns} * pane.FBufferRows;
    if (pane.FCount24 > 0) EXPECT_GE(static_cast<int64_t>(pane.FBuffer24.size()), 3 * cells);
    else if (pane.FCount16 > 0) EXPECT_GE(static_cast<int64_t>(pane.FBuffer16.size()), cells);
    else if (pane.FCount8 > 0) EXPECT_GE(static_cast<int64_t>(pane.FBuffer8.size()), cells);
    const TPicture& pic = pane.Image.Picture;
    if (pic.width > 0) {
        EXPECT_GE(pic.bits.size(), static_cast<size_t>(pic.stride) * static_cast<size_t>(pic.height));
    }
}

class PaneFrameGrid : public ::testing::Test {
protected:
    void SetUp() override {
        test::LoadDicomLibrary();
        pane_.SetPaneBounds(0, 0, 300, 300);
        pane_.SetDayCacheFolder(dir_.Path());
    }
    // Every grid at two zooms, first from frame 1 then from the last frame.
    void RunGrids(const std::string& file) {
        for (const TGridCase& g : kGrids) {
            for (int zoom : {100, 150}) {
                SCOPED_TRACE(testing::Message() << file << " grid " << g.Rows << "x" << g.Cols << " zoom " << zoom);
                TdView pane;
                pane.SetPaneBounds(0, 0, 300, 300);
                pane.SetDayCacheFolder(dir_.Path());
                if (!pane.SetDCMfilename(file)) continue;  // files the pane refuses are the loading tests' matter
                pane.FDCMbestFitZoom = false;
                pane.FDCMzoomPct = zoom;
                pane.DCMSetMosaic(g.Rows, g.Cols);
                ExpectConsistent(pane);
                pane.RedrawImage();
                ExpectConsistent(pane);
                if (pane.DCMgetZDim() > 1) {
                    pane.FCurrentFrame = pane.DCMgetZDim();
                    pane.DCMSetMosaic(g.Rows, g.Cols);
                    ExpectConsistent(pane);
                }
            }
        }
    }

    test::ScopedTempDir dir_;
    TdView pane_;
};

TEST_F(PaneFrameGrid, PydicomColourAndMultiFrameFilesInEveryGrid) {
    for (const char* name :
         {"SC_rgb_rle_2frame.dcm", "SC_rgb_rle_16bit_2frame.dcm", "SC_rgb_rle_32bit_2frame.dcm", "SC_rgb_rle.dcm",
          "SC_rgb_small_odd.dcm", "SC_rgb_jpeg_dcmtk.dcm", "SC_rgb_jpeg_gdcm.dcm", "SC_ybr_full_422_uncompressed.dcm",
          "ExplVR_BigEnd.dcm", "rtdose.dcm", "rtdose_rle.dcm", "CT_small.dcm", "MR_small.dcm"})
        RunGrids(test::PydicomFile(name));
}

TEST_F(PaneFrameGrid, TwoColourFramesShowTheCurrentFrameAlone) {
    // The grid tiles grey samples; a colour frame is shown alone at its own size.
    ASSERT_TRUE(pane_.SetDCMfilename(test::PydicomFile("SC_rgb_rle_2frame.dcm") + "#FRM2"));
    pane_.FDCMbestFitZoom = false;
    pane_.FDCMzoomPct = 100;
    pane_.RedrawImage();
    const std::vector<uint8_t> frame2 = pane_.Image.Picture.bits;
    pane_.DCMSetMosaic(1, 2);
    EXPECT_EQ(pane_.FCurrentFrame, 2);
    EXPECT_EQ(pane_.Image.Picture.width, 100);
    EXPECT_EQ(pane_.Image.Picture.height, 100);
    EXPECT_EQ(pane_.Image.Picture.bits, frame2);
}

// Two frames of 8-bit samples written here, then encoded lossy (baseline) and lossless by dcmcjpeg:
// a lossy frame arrives as a decoded picture in the colour buffer, with the grid's grey buffer
// beside it.
TEST_F(PaneFrameGrid, JpegMultiFrameFilesInEveryGrid) {
    for (int samples : {1, 3}) {
        test::TImageSpec shape;
        shape.Rows = 40;
        shape.Columns = 48;
        shape.Frames = 2;
        shape.Samples = samples;
        const auto px = test::SamplesToBytes(test::TestSamples(shape.Rows * shape.Frames, shape.Columns, samples, 8, 7), 8);
        const std::string src = dir_.File("grid" + std::to_string(samples) + ".dcm");
        test::WriteUncompressedDicom(src, shape, px);
        RunGrids(src);
        for (const char* mode : {"+eb", "+el"}) {
            const std::string enc = dir_.File("grid" + std::to_string(samples) + mode + ".dcm");
            ASSERT_TRUE(test::RunTool(std::string("dcmcjpeg ") + mode + " " + src + " " + enc));
            RunGrids(enc);
        }
    }
}

}  // namespace
}  // namespace vex
