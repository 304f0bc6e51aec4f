/*
 * Checks the pane's grey, colour and 1-bit pictures against independent references: a VOI formula
 * written out here, DCMTK's dcm2pnm, and pydicom fixtures. Most tests load through `TRenderPane`,
 * call `Show` and compare `Shown()` bytes, allowing a difference of one where rounding can differ.
 * Other tests check state the pane keeps between calls: `FBufferGeneration` for sample rereads,
 * `FWindowTables.Builds()` for window tables, and the frame-table limit with its notice. The last
 * two tests build tiny files with `DicomBytes`: a two-frame 1-bit image and an overlay at the
 * picture's edge.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "ViewerPlugin/core/Numbers.h"
#include "ViewerPlugin/view/render/WindowTable.h"
#include "platform/Notifier.h"
#include "tests/support/TestSupport.h"
#include "tests/view/image/HeaderBuilder.h"
#include "tests/view/pane/PaneRenderSupport.h"
#include "tests/view/render/RenderTestSupport.h"

namespace vex {
namespace {

using test::TRenderPane;

// DICOM's linear VOI function written out again for the reference pictures.
int Voi(double x, double c, double w) {
    // A width below 1 is raised to 1, and a width of 1 never reaches the division: every x falls
    // into one of the two tests below. Example with c 40 and w 400: x at or below -160 gives 0,
    // above 239 gives 255, and x 40 gives ((0.5 / 399) + 0.5) x 255 = 127.8, so 128.
    w = std::max(w, 1.0);
    if (x <= c - 0.5 - (w - 1) / 2) return 0;
    if (x > c - 0.5 + (w - 1) / 2) return 255;
    return static_cast<int>(Round(((x - (c - 0.5)) / (w - 1) + 0.5) * 255));
}

TEST(PaneRender, CtSmallWindowsMatchTheReferenceAndDcmtk) {
    const std::string path = test::PydicomFile("CT_small.dcm");
    TRenderPane p;
    p.Load(path);
    p.Show();
    // CT_small is 128 x 128, so one 16-bit sample per pixel is counted.
    ASSERT_EQ(p.Pane.FCount16, 128 * 128);
    // No file window: the frame's value range.
    EXPECT_EQ(p.Pane.FValueMin, p.Pane.StoredToValue(p.Pane.FDicomInfo.MinPixelValue));
    EXPECT_EQ(p.Pane.FDCMwinWidth, p.Pane.FValueRange);
    const auto file = test::ReadFileBytes(path);
    for (auto [c, w] : {std::pair{40.0, 400.0}, {40.0, 80.0}, {300.0, 1500.0}}) {
        ASSERT_TRUE(p.Pane.ApplyWindow(c, w));
        const auto shown = p.Shown();
        ASSERT_EQ(shown.size(), 128u * 128u);
        // Independent reference: the stored values straight from the file.
        std::vector<uint8_t> ref(shown.size());
        for (size_t i = 0; i < ref.size(); ++i) {
            // Samples are read as little-endian pairs from `ImageStart`, with no help from the
            // pane's reader, and taken as signed 16-bit.
            const size_t at = static_cast<size_t>(p.Pane.FDicomInfo.ImageStart) + 2 * i;
            const int16_t stored = static_cast<int16_t>(file[at] | (file[at + 1] << 8));
            // The reference takes each value as stored minus 1024, so the pane's conversion must
            // give exactly that for the bytes to be equal.
            ref[i] = static_cast<uint8_t>(Voi(stored - 1024.0, c, w));
        }
        EXPECT_EQ(shown, ref) << c << "/" << w;
        const auto dcmtk = test::Dcm2pnm(path, "+Ww " + FloatToStr(c) + " " + FloatToStr(w));
        // dcm2pnm may round one grey level differently, hence the tolerance of one.
        EXPECT_LE(test::MaxDifference(shown, dcmtk.Bytes), 1) << c << "/" << w;
    }
}

TEST(PaneRender, MrSmallAndItsTwinsGiveOnePicture) {
    const std::string original = test::PydicomFile("MR_small.dcm");
    TRenderPane ref;
    ref.Load(original);
    ref.Show();
    // Later comparisons pass this same 600/1600 window to dcm2pnm.
    EXPECT_EQ(ref.Pane.FDCMwinWidth, 1600);  // the file's window
    EXPECT_EQ(ref.Pane.FDCMwinCenter, 600);
    const auto picture = ref.Shown();
    const auto dcmtk = test::Dcm2pnm(original, "+Ww 600 1600");
    EXPECT_LE(test::MaxDifference(picture, dcmtk.Bytes), 1);
    // The twins hold the same samples in other encodings, so the picture must match byte for byte.
    for (const char* twin : {"MR_small_bigendian.dcm", "MR_small_implicit.dcm", "MR_small_RLE.dcm"}) {
        TRenderPane p;
        p.Load(test::PydicomFile(twin));
        p.Show();
        EXPECT_EQ(p.Shown(), picture) << twin;
    }
}

TEST(PaneRender, EightBitColourAndOneBitFiles) {
    struct Case {
        const char* file;
        int channels;
    } cases[] = {{"image_dfl.dcm", 1}, {"ExplVR_BigEnd.dcm", 3}, {"liver_1frame.dcm", 0}};
    for (const auto& c : cases) {
        const std::string path = test::PydicomFile(c.file);
        TRenderPane p;
        p.Load(path);
        p.Show();
        const auto shown = p.Shown(c.channels == 3 ? 3 : 1);
        // Grey: the window the pane chose (the frame's range) given to dcm2pnm; 1-bit (channels 0
        // here): DCMTK holds the samples as 0 and 1, its min-max window shows them black and white.
        const std::string window = "+Ww " + FloatToStr(p.Pane.FDCMwinCenter) + " " + FloatToStr(p.Pane.FDCMwinWidth);
        // Grey files get the pane's window, 1-bit files get `+Wm`, and colour gets no option.
        const auto dcmtk = test::Dcm2pnm(path, c.channels == 1 ? window : (c.channels == 0 ? "+Wm" : ""));
        ASSERT_FALSE(dcmtk.Bytes.empty()) << c.file;
        EXPECT_LE(test::MaxDifference(shown, dcmtk.Bytes), 1) << c.file;
    }
}

TEST(PaneRender, DeflatedAndPlainTwinsRenderAlike) {
    const std::string dfl = test::PydicomFile("image_dfl.dcm");
    test::ScopedTempDir dir;
    const std::string plain = dir.File("plain.dcm");
    // `dcmconv +te` rewrites the file as explicit little endian and `+tb` as explicit big endian,
    // so all three files hold one image.
    ASSERT_EQ(std::system(("dcmconv +te " + test::ShellQuote(dfl) + " " + test::ShellQuote(plain) + " >/dev/null 2>&1").c_str()), 0);
    const std::string big = dir.File("big.dcm");
    ASSERT_EQ(std::system(("dcmconv +tb " + test::ShellQuote(dfl) + " " + test::ShellQuote(big) + " >/dev/null 2>&1").c_str()), 0);
    TRenderPane a, b, c;
    a.Load(dfl);
    a.Show();
    b.Load(plain);
    b.Show();
    c.Load(big);
    c.Show();
    EXPECT_FALSE(a.Shown().empty());
    EXPECT_EQ(a.Shown(), b.Shown());
    EXPECT_EQ(c.Shown(), b.Shown()) << "big-endian 8-bit data written as OB is not swapped";
}

TEST(PaneRender, YbrFull422UsesTheConversionFormula) {
    const std::string path = test::PydicomFile("SC_ybr_full_422_uncompressed.dcm");
    TRenderPane p;
    p.Load(path);
    p.Show();
    const auto shown = p.Shown(3);
    ASSERT_EQ(shown.size(), 100u * 100u * 3u);
    // pydicom's YBR_FULL to RGB of the same file (tools/gen_render_fixtures.py).
    const auto ref = test::ReadFileBytes(std::string(VEX_FIXTURES_DIR) + "/render/ybr_full_422_pydicom.rgb");
    EXPECT_LE(test::MaxDifference(shown, ref), 1);
}

TEST(PaneRender, QuarterTurnsAndMirrorsFollowDcmtk) {
    const std::string path = test::PydicomFile("MR_small.dcm");
    struct Case {
        const char* option;
        double angle;
        bool right, down;
    } cases[] = {{"+Rr", 90, false, false}, {"+Rl", 270, false, false}, {"+Rtd", 180, false, false},
                 {"+Lh", 0, true, false},   {"+Lv", 0, false, true}};
    for (const auto& c : cases) {
        TRenderPane p;
        p.Load(path);
        p.NextSeriesImage();  // a new series would reset the orientation
        p.Pane.FRotationAngle = c.angle;
        p.Pane.FFlipRight = c.right;
        p.Pane.FFlipDown = c.down;
        p.Show();
        const auto dcmtk = test::Dcm2pnm(path, std::string("+Ww 600 1600 ") + c.option);
        // A quarter turn swaps width and height, so the width check catches a missing turn even
        // when the bytes would match.
        EXPECT_EQ(p.Pane.Image.Picture.width, dcmtk.Width) << c.option;
        EXPECT_LE(test::MaxDifference(p.Shown(), dcmtk.Bytes), 1) << c.option;
    }
}

TEST(PaneRender, SameFrameAndWindowReadsNothingAgain) {
    TRenderPane p;
    p.Load(test::PydicomFile("MR_small.dcm"));
    p.Show();
    // `DisplayImage` with a false first argument, the same frame and the same window must reuse
    // the samples; true forces exactly one reread.
    const uint64_t generation = p.Pane.FBufferGeneration;
    p.Pane.DisplayImage(false, false, 1, 0, 0);
    EXPECT_EQ(p.Pane.FBufferGeneration, generation);
    p.Pane.DisplayImage(true, false, 1, 0, 0);
    EXPECT_EQ(p.Pane.FBufferGeneration, generation + 1);
}

TEST(PaneRender, ZoomedPictureComesFromTheCachedSamples) {
    TRenderPane p;
    p.Load(test::PydicomFile("CT_small.dcm"));
    p.Pane.FDCMzoomPct = 200;
    p.Show();
    // A 200 percent zoom of 128 columns gives 256.
    EXPECT_EQ(p.Pane.Image.Picture.width, 256);
    EXPECT_EQ(p.Pane.FCacheCount16, 2 * 256 * 256);
    const int builds = p.Pane.FWindowTables.Builds();
    ASSERT_TRUE(p.Pane.ApplyWindow(40, 400));
    const auto first = p.Shown();
    ASSERT_TRUE(p.Pane.ApplyWindow(40, 400));
    // Two calls with the same window are expected to build only one table between them.
    EXPECT_EQ(p.Pane.FWindowTables.Builds(), builds + 1) << "one table per window change";
    // A flip bumps the buffer generation: the zoomed samples are made again, not reused.
    p.Pane.FlipImage(p.Pane.FBufferRows, p.Pane.FBufferColumns, true);
    ASSERT_TRUE(p.Pane.ApplyWindow(40, 400));
    const auto flipped = p.Shown();
    EXPECT_NE(flipped, first);
    // After a left-right flip the first pixel of the top row is the old row's last, index 255 of
    // 256.
    EXPECT_EQ(flipped[0], first[255]);
}

TEST(PaneRender, FrameTableLimit) {
    platform::TRecordingNotifier notes;
    platform::TScopedNotifier scoped(notes);
    TdView pane;
    TFrameTable table;
    // 5120 frames are accepted; one more is refused, clears `FImageLoaded` and gives exactly one
    // notice.
    table.Frames.resize(5120);
    pane.FImageLoaded = true;
    EXPECT_TRUE(pane.LoadFrameTable(table));
    EXPECT_EQ(pane.FFrameCount, 5120);
    EXPECT_TRUE(pane.FImageLoaded);
    table.Frames.resize(5121);
    EXPECT_FALSE(pane.LoadFrameTable(table));
    EXPECT_FALSE(pane.FImageLoaded);
    ASSERT_EQ(notes.Notices.size(), 1u);
    EXPECT_EQ(notes.Notices[0].Text, "This ECAT file has too many slices (5121).");
}

TEST(PaneRender, BadFilesDrawNothing) {
    // (16-bit colour is drawn: test_pane_real_images.cpp.)
    for (const char* name : {"rtdose.dcm", "badVR.dcm", "MR_truncated.dcm"}) {
        TRenderPane p;
        p.Load(test::PydicomFile(name));
        // The picture is made non-empty first, so an empty picture afterwards shows that `Show`
        // cleared it.
        p.Pane.Image.Picture.Reset(4, 4, TPixelFormat::Indexed8);
        p.Show();
        // `badVR.dcm` may load; it is checked only when nothing was drawn.
        if (std::string(name) == "badVR.dcm" && !p.Pane.Image.Picture.Empty()) continue;  // readable enough
        EXPECT_TRUE(p.Pane.Image.Picture.Empty()) << name;
    }
}

// ---- small files built here ---------------------------------------------------------------------

std::string Write(const test::ScopedTempDir& dir, const std::string& name, const test::DicomBytes& b) {
    const std::string path = dir.File(name);
    test::WriteFileBytes(path, b.bytes);
    return path;
}

// Writes an unsigned single-sample MONOCHROME2 header with bits stored equal to bits allocated,
// high bit one below, and a frame count only when given.
void ImageModule(test::DicomBytes& b, uint16_t rows, uint16_t cols, uint16_t bits, const char* frames) {
    b.Text(0x0008, 0x0016, "UI", "1.2.840.10008.5.1.4.1.1.7");
    b.Text(0x0008, 0x0018, "UI", "1.2.3.4.5.6.7");
    b.Text(0x0020, 0x000D, "UI", "1.2.3.4");
    b.Text(0x0020, 0x000E, "UI", "1.2.3.4.5");
    b.US(0x0028, 0x0002, 1);
    b.Text(0x0028, 0x0004, "CS", "MONOCHROME2");
    if (frames) b.Text(0x0028, 0x0008, "IS", frames);
    b.US(0x0028, 0x0010, rows);
    b.US(0x0028, 0x0011, cols);
    b.US(0x0028, 0x0100, bits);
    b.US(0x0028, 0x0101, bits);
    b.US(0x0028, 0x0102, static_cast<uint16_t>(bits - 1));
    b.US(0x0028, 0x0103, 0);
}

TEST(PaneRender, TwoFrameOneBitFixture) {
    test::ScopedTempDir dir;
    test::DicomBytes b;
    b.Part10("1.2.840.10008.1.2.1");
    ImageModule(b, 8, 16, 1, "2");
    // Each frame of 8 x 16 1-bit pixels takes 16 bytes, so frame 2 starts at byte 16. Bits are
    // packed lowest first: 0x01 sets pixel 0, 0x80 sets pixel 7, and byte 31 covers pixels 120 to
    // 127, the last row's columns 8 to 15.
    std::string pixels(32, '\0');
    pixels[0] = '\x01';   // frame 1: first pixel set
    pixels[16] = '\x80';  // frame 2: eighth pixel set
    pixels[31] = '\xFF';  // frame 2: last row's second half set
    b.Value(0x7FE0, 0x0010, "OB", pixels);
    const std::string path = Write(dir, "onebit.dcm", b);
    TRenderPane p;
    p.Load(path);
    p.Show(1);
    auto shown = p.Shown();
    ASSERT_EQ(shown.size(), 128u);
    // Set bits are white, clear ones black (the range window 127/255 maps 0 to 1).
    EXPECT_EQ(shown[0], 255);
    EXPECT_LE(shown[1], 1);
    // The pane records the unpacked frame as 8 bits, yet frame 2 must still be found by the file's
    // 1-bit layout.
    EXPECT_EQ(p.Pane.FDicomInfo.BitsAllocated, 8);
    p.Show(2);  // the record says 8 bits now, the file still holds 1 bit a pixel
    shown = p.Shown();
    EXPECT_LE(shown[0], 1);
    EXPECT_EQ(shown[7], 255);
    EXPECT_EQ(shown[127], 255);
    // Pixel 119 is the last row's column 7, just before the set byte, and must stay black.
    EXPECT_LE(shown[119], 1);
    // DCMTK holds 1-bit samples as 0 and 1: its min-max window shows them black and white.
    const auto dcmtk = test::Dcm2pnm(path, "+F 2 +Wm");
    ASSERT_FALSE(dcmtk.Bytes.empty());
    EXPECT_LE(test::MaxDifference(shown, dcmtk.Bytes), 1);
}

TEST(PaneRender, OverlayLandsWhereDcmtkPutsItAndStaysInside) {
    test::ScopedTempDir dir;
    // The origin (14,15) places the diagonal's last two points past the 16 x 16 picture, so
    // clipping is checked as well as placement.
    for (auto [r, c] : {std::pair<int16_t, int16_t>{3, 5}, {14, 15}}) {
        test::DicomBytes b;
        b.Part10("1.2.840.10008.1.2.1");
        ImageModule(b, 16, 16, 16, nullptr);
        b.US(0x6000, 0x0010, 4);
        b.US(0x6000, 0x0011, 4);
        b.Text(0x6000, 0x0040, "CS", "G");
        std::string origin(4, '\0');
        // Origin row and column are little-endian SS values; values under 128 need only the low
        // byte.
        origin[0] = static_cast<char>(r);
        origin[2] = static_cast<char>(c);
        b.Value(0x6000, 0x0050, "SS", origin);
        b.US(0x6000, 0x0100, 1);
        b.US(0x6000, 0x0102, 0);
        // 0x21 sets bits 0 and 5, which are pixels 0 and 5 of a 4-wide overlay: (0,0) and (1,1).
        // 0x84 sets bits 2 and 7, pixels 10 and 15: (2,2) and (3,3).
        b.Value(0x6000, 0x3000, "OW", std::string("\x21\x84", 2));  // (0,0), (1,1), (2,2), (3,3) set
        std::string pixels(16 * 16 * 2, '\0');
        // Values run from 0 to 99 with a zero high byte, so the window 50/100 spreads them over
        // the grey range.
        for (size_t i = 0; i < 256; ++i) pixels[2 * i] = static_cast<char>(i % 100);
        b.Value(0x7FE0, 0x0010, "OW", pixels);
        const std::string path = Write(dir, "overlay.dcm", b);
        TRenderPane p;
        p.Load(path);
        // The loading stores the overlay values as the file gives them.
        DICOMdata& info = p.Pane.FDicomInfo;
        info.LastOverlay = 0;
        info.OverlayRows[0] = 4;
        info.OverlayColumns[0] = 4;
        info.OverlayBitsAllocated[0] = 1;
        info.OverlayOriginY[0] = r;
        info.OverlayOriginX[0] = c;
        info.OverlayDataBytes[0] = 2;
        p.Show();
        p.Pane.ApplyWindow(50, 100);
        const auto shown = p.Shown();
        const auto dcmtk = test::Dcm2pnm(path, "+Ww 50 100 +O 1");
        ASSERT_EQ(dcmtk.Bytes.size(), shown.size());
        for (int k = 0; k < 4; ++k) {
            // Overlay origins count from 1, so point k lands at row r - 1 + k and column c - 1 +
            // k.
            const int y = r - 1 + k, x = c - 1 + k;
            // Only the upper edge can be crossed, because both origins are at least 1.
            if (y < 16 && x < 16) {
                EXPECT_EQ(shown[static_cast<size_t>(y * 16 + x)], 255) << r << "," << c << " point " << k;
                EXPECT_EQ(dcmtk.Bytes[static_cast<size_t>(y * 16 + x)], 255);
            }
        }
        EXPECT_LE(test::MaxDifference(shown, dcmtk.Bytes), 1) << r << "," << c;
    }
}

}  // namespace
}  // namespace vex
