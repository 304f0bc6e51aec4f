// DICOM RLE frames against Debian's dcmdrle and pydicom, the frame table, and the decoder
// selection for RLE images.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ViewerPlugin/view/image/DICOMdata.h"
#include "ViewerPlugin/view/image/PixelDecoders.h"
#include "tests/view/image/DecoderTestSupport.h"

namespace vex {
namespace {

// One pydicom test file and the shape the decoder is told it has: frame count, samples per pixel
// and bytes per sample; with the dcmdrle output size these fix each frame's pixel count.
struct TRleFile {
    const char* Name;
    int Frames, Samples, BytesPerSample;
};

// pydicom's pixel array of each file as little-endian bytes, frames one after the other, all read
// in one run of pydicom (whose start costs more than its reading).
std::vector<std::vector<uint8_t>> PydicomPixels(const test::ScopedTempDir& dir, const std::vector<std::string>& paths) {
    // The script takes the output folder as its first argument and the files after it, and writes
    // file i's array as pydicom<i>.raw, so the index follows the order of `paths`.
    const std::string script =
        "import sys, pydicom\n"
        "for i, path in enumerate(sys.argv[2:]):\n"
        "    a = pydicom.dcmread(path).pixel_array\n"
        "    open('%s/pydicom%d.raw' % (sys.argv[1], i), 'wb').write(a.astype(a.dtype.newbyteorder('<')).tobytes())\n";
    const std::string file = dir.File("pydicom_pixels.py");
    test::WriteFileBytes(file, std::vector<unsigned char>(script.begin(), script.end()));
    std::string command = "/usr/bin/python3 " + file + " " + dir.Path();
    for (const std::string& path : paths) command += " " + path;
    // EXPECT rather than ASSERT, because gtest's ASSERT macros only work in functions returning
    // void.
    EXPECT_TRUE(test::RunTool(command));
    std::vector<std::vector<uint8_t>> pixels;
    // Read back in the order of `paths`, so pixels[i] is the reference for paths[i].
    for (size_t i = 0; i < paths.size(); ++i) pixels.push_back(test::ReadFileBytes(dir.File("pydicom" + std::to_string(i) + ".raw")));
    return pixels;
}

// dcmdrle writes a decompressed copy; its pixel element's value is every frame's samples one after
// the other, the reference the decoded frames are compared with.
std::vector<uint8_t> DcmdrlePixels(const test::ScopedTempDir& dir, const std::string& path) {
    const std::string out = dir.File("dcmdrle.dcm");
    EXPECT_TRUE(test::RunTool("dcmdrle " + path + " " + out));
    return test::ReadPixelElement(test::ReadFileBytes(out)).Value;
}

TEST(RleDecoder, EveryFrameOfPydicomsFilesMatchesDcmdrleAndPydicom) {
    const std::vector<TRleFile> files = {
        {"MR_small_RLE.dcm", 1, 1, 2},        {"SC_rgb_rle.dcm", 1, 3, 1},
        {"SC_rgb_rle_2frame.dcm", 2, 3, 1},   {"SC_rgb_rle_16bit.dcm", 1, 3, 2},
        {"SC_rgb_rle_16bit_2frame.dcm", 2, 3, 2}, {"SC_rgb_rle_32bit.dcm", 1, 3, 4},
        {"SC_rgb_rle_32bit_2frame.dcm", 2, 3, 4}, {"rtdose_rle.dcm", 15, 1, 4},
    };
    test::ScopedTempDir dir;
    std::vector<std::string> paths;
    for (const auto& f : files) {
        paths.push_back(test::PydicomFile(f.Name));
        // An empty path means the file was not found; the test stops there and names it.
        ASSERT_FALSE(paths.back().empty()) << f.Name;
    }
    // All files go through one pydicom run before the loop.
    const std::vector<std::vector<uint8_t>> pydicomPixels = PydicomPixels(dir, paths);
    for (size_t i = 0; i < files.size(); ++i) {
        const TRleFile& f = files[i];
        SCOPED_TRACE(f.Name);
        const std::string& path = paths[i];
        const auto element = test::ReadPixelElement(test::ReadFileBytes(path));
        ASSERT_TRUE(element.Encapsulated);
        TImageFile file(path);
        // ValueOffset - 12 is the start of the pixel element itself: an explicit-VR OB element has
        // a 12-byte header (tag, VR, two reserved bytes, 32-bit length).
        const TFrameTable table = BuildFrameTable(file, element.ValueOffset - 12, f.Frames);
        ASSERT_EQ(table.Frames.size(), static_cast<size_t>(f.Frames));

        const auto dcmtk = DcmdrlePixels(dir, path);
        const auto& pydicom = pydicomPixels[i];
        ASSERT_FALSE(dcmtk.empty());
        // Each frame's share of the reference; for SC_rgb_rle_16bit, 60000 bytes over 3 samples of
        // 2 bytes gives 10000 pixels.
        const size_t frameBytes = dcmtk.size() / f.Frames;
        const int64_t pixels = static_cast<int64_t>(frameBytes / (f.Samples * f.BytesPerSample));
        std::vector<uint8_t> all;
        for (int k = 1; k <= f.Frames; ++k) {
            // Filled with 0xCD so any byte the decoder leaves unwritten makes the comparison fail.
            std::vector<uint8_t> out(frameBytes, 0xCD);
            // Frames are numbered from 1 in the table.
            const auto bytes = ReadFrameBytes(file, *table.Frame(k));
            ASSERT_TRUE(DecodeRLE(bytes, out, f.Samples, f.BytesPerSample, pixels).Ok);
            all.insert(all.end(), out.begin(), out.end());
        }
        EXPECT_EQ(all, dcmtk);
        EXPECT_EQ(all, pydicom);
    }
}

// The 16-bit path keeps all bits: the signed MR image comes out as stored, not halved.
TEST(RleDecoder, SixteenBitSamplesKeepEveryBit) {
    // Two pixels: 0xFFFF and 0x0103, as two literal segments.
    std::vector<uint8_t> frame(64, 0);
    // RLE header: a little-endian segment count, then each segment's offset; segment 2 starts 3
    // bytes after segment 1.
    frame[0] = 2;
    frame[4] = 64;  // segment 1: high bytes
    frame[8] = 67;  // segment 2: low bytes
    // Header byte 1 is a literal run of two bytes; high bytes FF, 01 and low bytes FF, 03 combine
    // to 0xFFFF and 0x0103.
    for (uint8_t b : {1, 0xFF, 0x01}) frame.push_back(b);
    for (uint8_t b : {1, 0xFF, 0x03}) frame.push_back(b);
    std::vector<uint16_t> out(2, 0);
    ASSERT_TRUE(DecodeRLE16(frame, out, 2).Ok);
    EXPECT_EQ(out, (std::vector<uint16_t>{0xFFFF, 0x0103}));
    // Read as signed, all sixteen bits set is -1.
    EXPECT_EQ(static_cast<int16_t>(out[0]), -1);
}

// Runs and segments that end early or overflow their share stay inside the buffer; missing
// segments leave their bytes alone.
TEST(RleDecoder, DamagedFramesStayInsideTheBuffer) {
    struct TCase {
        const char* Name;
        std::vector<uint8_t> Body;  // segment 1 from byte 64
        std::vector<uint8_t> Expected;
    };
    // 0x81 repeats 7 128 times but only 4 fit; 0x05 asks for six literals with two present, so the
    // last two bytes keep 0xEE; 0x80 does nothing, 0x01 copies 4, 5 and 0xFF repeats 6 twice.
    const std::vector<TCase> cases = {
        {"replicate run longer than the share", {0x81, 7}, {7, 7, 7, 7}},
        {"literal run cut by the frame end", {0x05, 1, 2}, {1, 2, 0xEE, 0xEE}},
        {"no-op header bytes", {0x80, 0x80, 0x01, 4, 5, 0xFF, 6}, {4, 5, 6, 6}},
        {"exactly the share", {0x03, 9, 8, 7, 6}, {9, 8, 7, 6}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        // A 64-byte header naming one segment at byte 64.
        std::vector<uint8_t> frame(64, 0);
        frame[0] = 1;
        frame[4] = 64;
        frame.insert(frame.end(), c.Body.begin(), c.Body.end());
        std::vector<uint8_t> out(4, 0xEE);
        // One sample of four pixels, so the share is exactly the 4-byte buffer.
        ASSERT_TRUE(DecodeRLE8(frame, out, 1, 4).Ok);
        EXPECT_EQ(out, c.Expected);
    }
    // Segment offsets that point outside the frame, and a header cut short.
    std::vector<uint8_t> frame(64, 0);
    // Three segments: one at 255 and one at 65535, both past the 64-byte frame, and one at 10,
    // inside the header; none of them may write a byte, and the call still reports Ok.
    frame[0] = 3;
    frame[4] = 0xFF;
    frame[8] = 0xFF;
    frame[9] = 0xFF;
    frame[12] = 10;
    std::vector<uint8_t> rgb(6, 0xEE);
    EXPECT_TRUE(DecodeRLE8(frame, rgb, 3, 2).Ok);
    EXPECT_EQ(rgb, std::vector<uint8_t>(6, 0xEE));
    // 63 bytes cannot hold the 64-byte header, so this call fails.
    EXPECT_FALSE(DecodeRLE8(std::vector<uint8_t>(63, 0), rgb, 3, 2).Ok);

    // A real frame cut and damaged at many places, into buffers of the exact size.
    const std::string path = test::PydicomFile("SC_rgb_rle_16bit.dcm");
    ASSERT_FALSE(path.empty());
    // Fragment 0 is the basic offset table; fragment 1 holds the first frame.
    const auto good = test::ReadPixelElement(test::ReadFileBytes(path)).Fragments.at(1);
    // Cuts every 97 bytes; from the second cut on, 0x81 flips the top and bottom bits of the
    // middle byte, changing run headers. Results are ignored: the calls must only stay within
    // their buffers.
    for (size_t cut = 0; cut < good.size(); cut += 97) {
        std::vector<uint8_t> damaged(good.begin(), good.begin() + static_cast<long>(cut));
        if (cut > 80) damaged[cut / 2] ^= 0x81;
        std::vector<uint8_t> out(100 * 100 * 6);
        (void)DecodeRLE(damaged, out, 3, 2, 100 * 100);
        // One sample fewer than the count passed to DecodeRLE16.
        std::vector<uint16_t> samples(100 * 100 * 3 - 1);
        (void)DecodeRLE16(damaged, samples, 100 * 100 * 3, 3);
    }
}

// Multi-frame 8-bit grey and RGB images compressed by dcmcrle: the selection decodes the frame
// asked for from the frame table, and an 8-bit grey frame is decoded, not copied raw.
TEST(RleDecoder, DecodeFrameTakesTheFrameAskedFor) {
    struct TCase {
        int Samples, BitsAllocated;
    };
    test::ScopedTempDir dir;
    // 8-bit grey, 8-bit RGB and 16-bit grey, one case for each buffer DecodeFrame can choose.
    for (const TCase c : {TCase{1, 8}, TCase{3, 8}, TCase{1, 16}}) {
        SCOPED_TRACE("samples " + std::to_string(c.Samples) + " bits " + std::to_string(c.BitsAllocated));
        test::TImageSpec shape{19, 23, 3, c.Samples, c.BitsAllocated, c.BitsAllocated, c.BitsAllocated == 16};
        // Samples for all frames as one image of Rows * Frames rows, so frame f is a consecutive
        // run of frameSamples values.
        const auto source = test::TestSamples(shape.Rows * shape.Frames, shape.Columns, shape.Samples, c.BitsAllocated, 5);
        const std::string src = dir.File("src.dcm"), enc = dir.File("rle.dcm");
        test::WriteUncompressedDicom(src, shape, test::SamplesToBytes(source, c.BitsAllocated));
        ASSERT_TRUE(test::RunTool("dcmcrle " + src + " " + enc));
        const auto element = test::ReadPixelElement(test::ReadFileBytes(enc));
        ASSERT_TRUE(element.Encapsulated);

        DICOMdata info;
        info.Columns = shape.Columns;
        info.Rows = shape.Rows;
        info.Frames = shape.Frames;
        info.SamplesPerPixel = shape.Samples;
        info.BitsAllocated = shape.BitsAllocated;
        info.BitsStored = shape.BitsAllocated;
        info.RLECompressed = true;
        info.LittleEndian = 1;
        info.ImageStart = static_cast<int32_t>(element.ValueOffset);
        // The first frame's fragment; index 0 is the offset table.
        info.CompressedOffset = static_cast<int32_t>(element.FragmentOffsets[1]);
        info.CompressedSize = static_cast<int32_t>(element.Fragments[1].size());
        TImageFile file(enc);
        const TFrameTable table = BuildFrameTable(file, info);
        ASSERT_EQ(table.Frames.size(), 3u);

        // 19 x 23 = 437 pixels; an RGB frame has 1311 samples.
        const size_t pixels = static_cast<size_t>(shape.Rows) * shape.Columns;
        const size_t frameSamples = pixels * shape.Samples;
        for (int f = 1; f <= 3; ++f) {
            // All three buffers are passed, prefilled so the ones left alone are easy to spot;
            // r.Buffer names the one that received the frame.
            std::vector<uint8_t> grey(pixels, 0xEE), rgb(3 * pixels, 0xEE);
            std::vector<uint16_t> samples(pixels, 0xEEEE);
            const TFrameDecodeResult r = DecodeFrame(info, file, table, f, {grey, rgb, samples});
            ASSERT_TRUE(r.Decoded);
            ASSERT_TRUE(r.Status.Ok) << r.Status.Message;
            // Frame f's slice; frame 2 of RGB is samples 1311 to 2621.
            const std::vector<uint16_t> expected(source.begin() + static_cast<long>((f - 1) * frameSamples),
                                                 source.begin() + static_cast<long>(f * frameSamples));
            // 16 bits allocated picks Samples, three 8-bit samples pick Rgb, and anything else
            // picks Grey.
            if (c.BitsAllocated == 16) {
                EXPECT_EQ(r.Buffer, TPixelBufferKind::Samples);
                EXPECT_EQ(samples, expected);
            } else if (c.Samples == 3) {
                EXPECT_EQ(r.Buffer, TPixelBufferKind::Rgb);
                EXPECT_EQ(rgb, test::SamplesToBytes(expected, 8));
            } else {
                EXPECT_EQ(r.Buffer, TPixelBufferKind::Grey);
                EXPECT_EQ(grey, test::SamplesToBytes(expected, 8));
            }
        }
        // A frame beyond the table fails with a clear text.
        std::vector<uint8_t> grey(pixels), rgb(3 * pixels);
        std::vector<uint16_t> samples(pixels);
        // The image is RLE, so the call still reports Decoded, but frame 4 is not among the
        // table's three.
        const TFrameDecodeResult missing = DecodeFrame(info, file, table, 4, {grey, rgb, samples});
        EXPECT_TRUE(missing.Decoded);
        EXPECT_FALSE(missing.Status.Ok);
        EXPECT_FALSE(missing.Status.Message.empty());
    }
}

// Uncompressed images are left to the renderer.
TEST(RleDecoder, UncompressedFramesAreNotDecoded) {
    // RLECompressed keeps its default, so the image counts as uncompressed.
    DICOMdata info;
    info.Columns = 2;
    info.Rows = 2;
    test::ScopedTempDir dir;
    test::WriteFileBytes(dir.File("x"), std::vector<uint8_t>(8, 0));
    TImageFile file(dir.File("x"));
    std::vector<uint16_t> samples(4, 7);
    // An empty frame table and empty grey and RGB buffers; the samples must keep their 7s, since
    // nothing is decoded.
    const TFrameDecodeResult r = DecodeFrame(info, file, {}, 1, {{}, {}, samples});
    EXPECT_FALSE(r.Decoded);
    EXPECT_EQ(samples, std::vector<uint16_t>(4, 7));
}

}  // namespace
}  // namespace vex
