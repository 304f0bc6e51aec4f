// Image shapes real archives send, loaded as the viewer loads them (the outside library's
// conversion of compressed data included) and compared with DCMTK's picture (dcm2pnm) and
// pydicom's: palettes, colour of 16 and 32 bits a sample, samples the pane does not draw, 1-bit
// frames that end inside a byte, signed JPEG 2000 under an unsigned header, deflated and RLE
// frames, YBR_FULL_422, lossy JPEG files with a native icon and a grey multi-frame image with
// compressed icons. The files are made by
// tools/make_real_image_cases.py.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "ViewerPlugin/core/Numbers.h"
#include "ViewerPlugin/view/pane/LibraryConvert.h"
#include "ViewerPlugin/view/pane/TdView.h"
#include "ViewerPlugin/view/render/Canvas.h"
#include "tests/view/pane/PaneLoadSupport.h"
#include "tests/view/pane/PaneNoticeText.h"
#include "tests/view/pane/ScriptMadeImages.h"
#include "tests/view/render/RenderTestSupport.h"

namespace vex {
namespace {

namespace fs = std::filesystem;

class RealImages : public test::ScriptMadeImages<RealImages> {
public:
    static constexpr const char* kScript = "make_real_image_cases.py";
};

// Palettes as archives store them: 8-bit entries one byte each (as DICOM has them, and
// pydicom's apply_color_lut reads them), in words, in the words' high bytes, 16-bit entries, a
// first mapped value, 16-bit indices (two frames, also RLE), entries read as US numbers. A
// byte-a-entry palette was read from every second byte, and a palette of 16-bit indices was
// dropped for grey.
TEST_F(RealImages, PalettesShowTheirColours) {
    struct Case {
        const char* file;
        const char* reference;  // pydicom's picture
        int frame;
    } cases[] = {{"pal8_bytes.dcm", "pal8_bytes", 1},   {"pal8_words.dcm", "pal8_words", 1},
                 {"pal8_high.dcm", "pal8_high", 1},     {"pal8_entries16.dcm", "pal8_entries16", 1},
                 {"pal8_first.dcm", "pal8_first", 1},   {"pal16.dcm", "pal16", 1},
                 {"pal16.dcm", "pal16", 2},             {"pal16_first.dcm", "pal16_first", 1},
                 {"pal16_rle.dcm", "pal16", 2},         {"pal16_us.dcm", nullptr, 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.file) + " frame " + std::to_string(c.frame));
        auto s = Load(File(c.file), c.frame);
        EXPECT_TRUE(s->loaded);
        if (!s->loaded) continue;
        const auto shown = s->pane.Shown(3);
        if (c.reference != nullptr) {  // (pydicom's apply_color_lut takes entries as bytes only)
            const auto pydicom = Reference(c.reference, c.frame, "rgb");
            ASSERT_EQ(pydicom.size(), 20u * 30u * 3u);
            EXPECT_EQ(shown, pydicom);
        }
        const auto dcmtk = test::Dcm2pnm(File(c.file), "+F " + std::to_string(c.frame));
        EXPECT_EQ(shown, dcmtk.Bytes);
        // The window of a colour image without one, which leaves every level as it is.
        EXPECT_EQ(s->pane.Pane.FDCMwinWidth, 256);
    }
}

// Palettes that come only as segmented data (discrete runs, ramps up and down, an indirect copy),
// with 8-bit and 16-bit entries, as pydicom's apply_color_lut expands them (DCMTK does not read
// segmented palettes). They were shown grey.
TEST_F(RealImages, SegmentedPalettesShowTheirColours) {
    for (const char* name : {"pal8_segmented16", "pal8_segmented8"}) {
        SCOPED_TRACE(name);
        auto s = Load(File(std::string(name) + ".dcm"));
        ASSERT_TRUE(s->loaded);
        const auto pydicom = Reference(name, 1, "rgb");
        ASSERT_EQ(pydicom.size(), 20u * 30u * 3u);
        EXPECT_EQ(s->pane.Shown(3), pydicom);
    }
}

// A palette image of 16-bit indices turned and mirrored as DCMTK turns it; in a frame grid, which
// tiles grey samples only, its frame shows alone as colour frames do.
TEST_F(RealImages, SixteenBitPaletteTurnsAndStaysAloneInAGrid) {
    {
        auto s = Load(File("pal16.dcm"), 2);
        ASSERT_TRUE(s->loaded);
        s->pane.Pane.DCMSetMosaic(1, 2);
        EXPECT_EQ(s->pane.Pane.FCurrentFrame, 2);
        EXPECT_EQ(s->pane.Shown(3), Reference("pal16", 2, "rgb"));
    }
    for (const auto& [option, angle, right] : {std::tuple{"+Rr", 90, false}, {"+Lh", 0, true}}) {
        SCOPED_TRACE(option);
        auto s = Load(File("pal16.dcm"));
        EXPECT_TRUE(s->loaded);
        if (!s->loaded) continue;
        s->pane.NextSeriesImage();
        s->pane.Pane.FRotationAngle = angle;
        s->pane.Pane.FFlipRight = right;
        s->pane.Show();
        const auto dcmtk = test::Dcm2pnm(File("pal16.dcm"), option);
        EXPECT_EQ(s->pane.Pane.Image.Picture.width, dcmtk.Width);
        EXPECT_EQ(s->pane.Shown(3), dcmtk.Bytes);
    }
}

// Colour of 16 bits a sample (little and big endian, by plane, two frames, 12 bits stored under
// set high bits, RLE) and of 32 bits: each sample by its highest stored bits, as dcm2pnm shows
// it. They were all black.
TEST_F(RealImages, DeepColourShowsAsDcmtkScalesIt) {
    struct Case {
        std::string file;
        int frame;
    } cases[] = {{File("rgb16.dcm"), 1},
                 {File("rgb16.dcm"), 2},
                 {File("rgb16_big.dcm"), 2},
                 {File("rgb16_planar.dcm"), 2},
                 {File("rgb16_rle.dcm"), 2},
                 {File("rgb12.dcm"), 1},
                 {test::PydicomFile("SC_rgb_rle_16bit_2frame.dcm"), 2},
                 {test::PydicomFile("SC_rgb_rle_32bit_2frame.dcm"), 2}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file + " frame " + std::to_string(c.frame));
        auto s = Load(c.file, c.frame);
        EXPECT_TRUE(s->loaded);
        if (!s->loaded) continue;
        const auto dcmtk = test::Dcm2pnm(c.file, "+F " + std::to_string(c.frame));
        ASSERT_FALSE(dcmtk.Bytes.empty());
        EXPECT_EQ(s->pane.Shown(3), dcmtk.Bytes);
    }
}

// Without the library the pane reads big-endian samples and decodes 16-bit colour RLE itself,
// to the same pictures.
TEST_F(RealImages, DeepColourWithoutTheLibrary) {
    test::UnloadDicomLibrary();
    for (const std::string& file : {File("rgb16_big.dcm"), test::PydicomFile("SC_rgb_rle_16bit_2frame.dcm")}) {
        SCOPED_TRACE(file);
        test::TRenderPane p;
        p.Load(file);
        p.Show(2);
        const auto dcmtk = test::Dcm2pnm(file, "+F 2");
        ASSERT_FALSE(dcmtk.Bytes.empty());
        EXPECT_EQ(p.Shown(3), dcmtk.Bytes);
    }
    test::LoadDicomLibrary();
}

// Grey samples of 32 bits (RT dose, native and RLE), floating-point maps and YBR colour of more
// than 8 bits are not drawn: the pane says so instead of an empty or black picture.
TEST_F(RealImages, SamplesThePaneDoesNotDrawAreRefusedOnScreen) {
    struct Case {
        std::string file;
        const char* reason;
    } cases[] = {{test::PydicomFile("rtdose.dcm"), "Images of 32 bits a sample are not shown."},
                 {test::PydicomFile("rtdose_rle.dcm"), "Images of 32 bits a sample are not shown."},
                 {File("float_map.dcm"), "Images of floating-point samples are not shown."},
                 {File("double_map.dcm"), "Images of floating-point samples are not shown."},
                 {File("ybr16.dcm"), "YBR colour images of 16 bits a sample are not shown."}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        auto s = std::make_unique<Shown>();
        s->pane.Pane.SetDayCacheFolder(s->cache.Path());
        ASSERT_TRUE(s->pane.Pane.SetDCMfilename(test::PydicomFile("MR_small.dcm")));
        ASSERT_FALSE(s->pane.Pane.Image.Picture.Empty());
        EXPECT_FALSE(s->pane.Pane.SetDCMfilename(c.file));
        EXPECT_TRUE(s->pane.Pane.FReadErrorShown);
        EXPECT_TRUE(s->pane.Pane.Image.Picture.Empty()) << "the previous picture stayed";
        EXPECT_EQ(test::NoticeText(s->pane.Pane), std::string("Error reading image.\n") + c.reason + "\n");
        // The next image shows, without the reason.
        ASSERT_TRUE(s->pane.Pane.SetDCMfilename(test::PydicomFile("CT_small.dcm")));
        EXPECT_TRUE(test::NoticeText(s->pane.Pane).empty());
    }
}

// 1-bit frames of 5 x 7 and 510 x 510 pixels end inside a byte: frame k starts at bit
// (k - 1) x rows x columns. Frame 2 was read from the next byte boundary and frame 3 refused;
// native, RLE (decoded by the library; DCMTK's decoder refuses 1 bit) and deflated frames alike.
TEST_F(RealImages, OneBitFramesFollowEachOtherBitByBit) {
    for (const char* base : {"onebit_5x7", "onebit_510"}) {
        for (const char* form : {"", "_rle", "_dfl"}) {
            const std::string file = File(std::string(base) + form + ".dcm");
            for (int frame = 1; frame <= 3; ++frame) {
                SCOPED_TRACE(file + " frame " + std::to_string(frame));
                auto s = Load(file, frame);
                EXPECT_TRUE(s->loaded);
                if (!s->loaded) continue;
                const auto shown = s->pane.Shown();
                const auto bits = Reference(base, frame, "raw");  // pydicom's 0 and 1
                ASSERT_EQ(shown.size(), bits.size());
                std::vector<uint8_t> expected(bits.size());
                for (size_t i = 0; i < bits.size(); ++i) expected[i] = bits[i] ? 255 : 0;
                EXPECT_LE(test::MaxDifference(shown, expected), 1);
                if (form[0] == '\0') {
                    const auto dcmtk = test::Dcm2pnm(file, "+Wm +F " + std::to_string(frame));
                    EXPECT_LE(test::MaxDifference(shown, dcmtk.Bytes), 1);
                }
            }
        }
    }
}

// A CT whose JPEG 2000 codestream holds signed samples under Pixel Representation 0: the
// codestream is right (air at -1024 showed as salt and pepper). Shown as its native twin.
TEST_F(RealImages, SignedJpeg2000FollowsTheCodestream) {
    auto s = Load(File("ct_j2k_signed_pr0.dcm"));
    ASSERT_TRUE(s->loaded);
    EXPECT_TRUE(s->pane.Pane.FDicomInfo.Signed);
    for (const auto& [center, width] : {std::pair{40.0, 400.0}, {-600.0, 1500.0}}) {
        ASSERT_TRUE(s->pane.Pane.ApplyWindow(center, width));
        const auto dcmtk =
            test::Dcm2pnm(File("ct_signed.dcm"), "+Ww " + FloatToStr(center) + " " + FloatToStr(width));
        ASSERT_FALSE(dcmtk.Bytes.empty());
        EXPECT_LE(test::MaxDifference(s->pane.Shown(), dcmtk.Bytes), 1) << center << "/" << width;
    }
}

// Deflated image frames of 16-bit grey and 8-bit colour show as their native twins.
TEST_F(RealImages, DeflatedFramesShowAsTheirNativeTwins) {
    struct Case {
        const char* file;
        const char* twin;
        int frame;
        int channels;
    } cases[] = {{"mr2_dfl.dcm", "mr2.dcm", 1, 1},
                 {"mr2_dfl.dcm", "mr2.dcm", 2, 1},
                 {"rgb2_dfl.dcm", "rgb2.dcm", 2, 3}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.file) + " frame " + std::to_string(c.frame));
        auto s = Load(File(c.file), c.frame);
        EXPECT_TRUE(s->loaded);
        if (!s->loaded) continue;
        std::string options = "+F " + std::to_string(c.frame);
        if (c.channels == 1) {
            EXPECT_EQ(s->pane.Pane.FDCMwinWidth, 1600);  // MR_small's own window
            options += " +Ww 600 1600";
        }
        const auto dcmtk = test::Dcm2pnm(File(c.twin), options);
        ASSERT_FALSE(dcmtk.Bytes.empty());
        EXPECT_LE(test::MaxDifference(s->pane.Shown(c.channels), dcmtk.Bytes), 1);
    }
}

// Native YBR_FULL_422 (two bytes a pixel) through the whole load, both frames: it was refused
// as shorter than three bytes a pixel.
TEST_F(RealImages, YbrFull422ShowsThroughTheLoad) {
    // Native, and as deflated frames of two bytes a pixel (they were inflated to three).
    for (const char* file : {"ybr422_2f.dcm", "ybr422_2f_dfl.dcm"}) {
        for (int frame = 1; frame <= 2; ++frame) {
            SCOPED_TRACE(std::string(file) + " frame " + std::to_string(frame));
            auto s = Load(File(file), frame);
            EXPECT_TRUE(s->loaded);
            if (!s->loaded) continue;
            const auto pydicom = Reference("ybr422_2f", frame, "rgb");
            ASSERT_EQ(pydicom.size(), 100u * 100u * 3u);
            EXPECT_LE(test::MaxDifference(s->pane.Shown(3), pydicom), 1);
        }
    }
    auto s = Load(test::PydicomFile("SC_ybr_full_422_uncompressed.dcm"));
    ASSERT_TRUE(s->loaded);
    const auto fixture = test::ReadFileBytes(std::string(VEX_FIXTURES_DIR) + "/render/ybr_full_422_pydicom.rgb");
    EXPECT_LE(test::MaxDifference(s->pane.Shown(3), fixture), 1);
}

// Lossy JPEG files carrying a native icon, as scanners write them (8-bit colour through the
// library's own decoder, 12-bit grey through DCMTK's): they never showed.
TEST_F(RealImages, LossyJpegWithANativeIconShows) {
    for (const char* file : {"icon_jpeg8.dcm", "icon_jpeg12.dcm"}) {
        SCOPED_TRACE(file);
        auto s = Load(File(file));
        EXPECT_TRUE(s->loaded);
        if (!s->loaded) continue;
        const bool colour = s->pane.Pane.FDicomInfo.SamplesPerPixel == 3;
        const std::string plain = s->cache.File("plain.dcm");
        ASSERT_EQ(std::system(("dcmdjpeg " + test::ShellQuote(File(file)) + " " + test::ShellQuote(plain) + " >/dev/null 2>&1").c_str()), 0);
        const std::string window =
            colour ? "" : "+Ww " + FloatToStr(s->pane.Pane.FDCMwinCenter) + " " + FloatToStr(s->pane.Pane.FDCMwinWidth);
        const auto dcmtk = test::Dcm2pnm(plain, window);
        ASSERT_FALSE(dcmtk.Bytes.empty());
        EXPECT_LE(test::MaxDifference(s->pane.Shown(colour ? 3 : 1), dcmtk.Bytes), 1);
    }
}

// A grey multi-frame image whose icons are compressed as the image is (RLE, and lossless JPEG as
// dcmcjpeg writes it) goes through the library's conversion, which refused it ("Cannot decompress
// RLE Lossless"): no native copy came into the day cache. The pane shows the copy, each frame as
// DCMTK shows the native twin's.
TEST_F(RealImages, MultiFrameImageWithCompressedIconsShows) {
    for (const char* file : {"mr3_icon_rle.dcm", "mr3_icon_jpegll.dcm"}) {
        for (int frame = 1; frame <= 3; ++frame) {
            SCOPED_TRACE(std::string(file) + " frame " + std::to_string(frame));
            auto s = Load(File(file), frame);
            EXPECT_TRUE(s->loaded) << test::NoticeText(s->pane.Pane);
            if (!s->loaded) continue;
            EXPECT_EQ(s->pane.Pane.FCurrentFrame, frame);
            const std::string copy = NativeCopyPath(s->cache.Path(), s->pane.Pane.FDicomInfo.SOPInstanceUID);
            EXPECT_EQ(s->pane.Pane.GetDCMfilename(), copy);
            EXPECT_NE(test::DcmdumpTransferSyntax(copy).find("=LittleEndianExplicit"), std::string::npos);
            const auto dcmtk = test::Dcm2pnm(File("mr3_icon.dcm"), "+F " + std::to_string(frame) + " +Ww " +
                                                                       FloatToStr(s->pane.Pane.FDCMwinCenter) + " " +
                                                                       FloatToStr(s->pane.Pane.FDCMwinWidth));
            ASSERT_FALSE(dcmtk.Bytes.empty());
            EXPECT_LE(test::MaxDifference(s->pane.Shown(), dcmtk.Bytes), 1);
        }
    }
}

}  // namespace
}  // namespace vex
