// Segmented palettes against pydicom, palette colour RLE images, GE Genesis packing, lossy JPEG
// against dcmdjpeg, delta-coded samples, and frames split over several fragments.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <string>
#include <vector>

#include "ViewerPlugin/view/image/DICOMdata.h"
#include "ViewerPlugin/view/image/HeaderReader.h"
#include "ViewerPlugin/view/image/LosslessJpeg.h"
#include "ViewerPlugin/view/image/PixelDecoders.h"
#include "tests/support/JpegScans.h"
#include "tests/view/image/DecoderTestSupport.h"

namespace vex {
namespace {

// Packs each value as one 16-bit word through test::PutU16, so segmented palettes and coded
// streams can be written as plain lists of opcodes, counts and entries.
std::vector<uint8_t> Words(std::initializer_list<uint32_t> words) {
    std::vector<uint8_t> b;
    for (uint32_t w : words) test::PutU16(b, w);
    return b;
}

// The reference side is a Python script run once per palette file: for each colour it reads the
// segmented data, expands it with pydicom's helper, and writes both the raw segment bytes and the
// expanded table as little-endian 16-bit words. The C++ side expands the same raw bytes and must
// match entry for entry.
TEST(PaletteDecoder, SegmentedPalettesMatchPydicom) {
    test::ScopedTempDir dir;
    const std::string script =
        "import sys, struct, pydicom\n"
        "from pydicom.pixel_data_handlers.util import _expand_segmented_lut\n"
        "d = pydicom.dcmread(sys.argv[1])\n"
        "for c in ('Red', 'Green', 'Blue'):\n"
        "    data = getattr(d, 'Segmented' + c + 'PaletteColorLookupTableData')\n"
        "    bits = getattr(d, c + 'PaletteColorLookupTableDescriptor')[2]\n"
        "    f = 'B' if bits == 8 else 'H'\n"
        "    n = len(data) // (bits // 8)\n"
        "    lut = _expand_segmented_lut(struct.unpack('<%d%s' % (n, f), data[:n * (bits // 8)]), '<' + f)\n"
        "    open(sys.argv[2] + c + '.data', 'wb').write(data)\n"
        "    open(sys.argv[2] + c + '.lut', 'wb').write(struct.pack('<%dH' % len(lut), *lut))\n";
    test::WriteFileBytes(dir.File("expand.py"), std::vector<uint8_t>(script.begin(), script.end()));
    for (const char* name : {"fall.dcm", "spring.dcm", "summer.dcm", "winter.dcm"}) {
        SCOPED_TRACE(name);
        const std::string path = test::PydicomTestFilesDir() + "/../palettes/" + name;
        // dir.File("") serves as an output prefix: the script appends Red.data, Red.lut and so on,
        // which the loop below reads back through dir.File under the same names.
        ASSERT_TRUE(test::RunTool("/usr/bin/python3 " + dir.File("expand.py") + " " + path + " " + dir.File("")));
        for (const char* colour : {"Red", "Green", "Blue"}) {
            const auto data = test::ReadFileBytes(dir.File(std::string(colour) + ".data"));
            const auto lut = test::ReadFileBytes(dir.File(std::string(colour) + ".lut"));
            // A 65536-entry table is 128 KiB, so it lives on the heap; zero-filling makes any
            // entry the expansion does not write read as 0.
            auto table = std::make_unique<std::array<uint16_t, 65536>>();
            table->fill(0);
            // The third argument is 8 for these files; the size assertion that follows pins each
            // pydicom table at 512 bytes, 256 entries, which is all the loop compares.
            ASSERT_TRUE(ExpandSegmentedPalette(data, *table, 8).Ok);
            ASSERT_EQ(lut.size(), 512u);
            // Rebuilds each pydicom entry from two bytes, low byte first, because the script
            // packed the table with '<H'.
            for (size_t i = 0; i < 256; ++i) EXPECT_EQ((*table)[i], lut[2 * i] | (lut[2 * i + 1] << 8)) << colour << " " << i;
        }
    }
}

// Each case is a word list. As the expected tables show, opcode 0 is a discrete segment (count,
// then that many entries), 1 a linear segment (count, end value) and 2 an indirect segment (count
// of segments, then a byte offset given as low word, then high word).
TEST(PaletteDecoder, SegmentsOfSixteenBitEntries) {
    struct TCase {
        const char* Name;
        std::vector<uint8_t> Data;
        std::vector<uint16_t> Expected;  // the first entries of the table
        std::string Message;
    };
    // Four discrete entries end at 3000; the linear segment then steps (65535 - 3000) / 4 =
    // 15633.75 per entry, giving 18633.75, 34267.5, 49901.25 and 65535, which the expected values
    // show rounded to the nearest integer.
    std::vector<uint8_t> smooth = Words({0, 4, 0, 1000, 2000, 3000, 1, 4, 65535});
    // Indirect offsets count bytes from the start of the data. Offset 0 replays 100, 200. Offset 6
    // lands on the indirect opcode itself, which is skipped rather than followed, so only the
    // later discrete 9 is added. Offset 0x7FFFFFFF lies past the data and is skipped the same way.
    // A discrete count of 50 with three entries present stores those three and still succeeds.
    // Only opcode 3 fails, with the opcode appended to kPaletteOpcodeText.
    const std::vector<TCase> cases = {
        {"discrete then linear to the top", smooth, {0, 1000, 2000, 3000, 18634, 34268, 49901, 65535}, ""},
        {"indirect copies earlier segments", Words({0, 2, 100, 200, 2, 1, 0, 0, 0, 1, 7}), {100, 200, 100, 200, 7, 0}, ""},
        {"indirect pointing at itself is not followed", Words({0, 1, 5, 2, 1, 6, 0, 0, 1, 9}), {5, 9, 0}, ""},
        {"indirect beyond the data is ignored", Words({0, 1, 5, 2, 1, 0xFFFF, 0x7FFF, 0, 1, 9}), {5, 9, 0}, ""},
        {"discrete segment cut by the data end", Words({0, 50, 1, 2, 3}), {1, 2, 3, 0}, ""},
        {"unknown opcode", Words({0, 1, 5, 3, 1, 1}), {}, std::string(kPaletteOpcodeText) + "3"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        // A fresh zeroed table for each case, so the trailing 0 that several cases list shows that
        // nothing was written past the expected entries.
        auto table = std::make_unique<std::array<uint16_t, 65536>>();
        table->fill(0);
        const TDecodeStatus st = ExpandSegmentedPalette(c.Data, *table);
        EXPECT_EQ(st.Message, c.Message);
        // Success and an empty message go together: each case either fails with text or succeeds
        // with none.
        EXPECT_EQ(st.Ok, c.Message.empty());
        for (size_t i = 0; i < c.Expected.size(); ++i) EXPECT_EQ((*table)[i], c.Expected[i]) << i;
    }
}

// A palette colour image: 16-bit indices compressed by dcmcrle, three segmented palettes. Each
// pixel takes the colours at its own index.
TEST(PaletteDecoder, PaletteColourImageTakesEachPixelsIndex) {
    test::ScopedTempDir dir;
    test::TImageSpec shape{7, 9, 1, 1, 16, 16, false};
    std::vector<uint16_t> indices(63);
    // Multiplying by 37 modulo 512 spreads the 63 indices over 0..511, so pixels hit both red's
    // 256 discrete entries and the linear segment above them.
    for (size_t k = 0; k < indices.size(); ++k) indices[k] = static_cast<uint16_t>((k * 37) % 512);
    test::WriteUncompressedDicom(dir.File("idx.dcm"), shape, test::SamplesToBytes(indices, 16));
    ASSERT_TRUE(test::RunTool("dcmcrle " + dir.File("idx.dcm") + " " + dir.File("idx_rle.dcm")));
    const auto element = test::ReadPixelElement(test::ReadFileBytes(dir.File("idx_rle.dcm")));
    // Fragment 1 is handed to the decoder as the RLE frame, so the encapsulated data must hold at
    // least two fragments.
    ASSERT_GE(element.Fragments.size(), 2u);

    // Red: 256 discrete entries i * 256, then linear to 65535; green: constant 0x1200; blue: the
    // red segments through an indirect segment.
    std::vector<uint32_t> red = {0, 256};
    // Entry i of the discrete part is i * 256, so its high byte is i; the linear segment then runs
    // from 255 * 256 up to 65535 over indices 256..511.
    for (uint32_t i = 0; i < 256; ++i) red.push_back(i * 256);
    red.insert(red.end(), {1, 256, 65535});
    std::vector<uint8_t> redData;
    for (uint32_t w : red) test::PutU16(redData, w);
    // Green is one discrete 0x1200 followed by a linear run to the same value, so all 601 entries
    // are 0x1200 and every pixel's green byte is 0x12.
    const auto green = Words({0, 1, 0x1200, 1, 600, 0x1200});
    // Blue is one discrete 0 and then an indirect segment of two segments. The red words appended
    // below replay red's segments from entry 1 on, so blue entry i equals red entry i - 1.
    const auto blue = Words({0, 1, 0, 2, 2, 14, 0});  // byte 14: where the red segments begin
    std::vector<uint8_t> blueData = blue;
    blueData.insert(blueData.end(), redData.begin(), redData.end());

    auto expandedRed = std::make_unique<std::array<uint16_t, 65536>>();
    expandedRed->fill(0);
    // The expected red table comes from ExpandSegmentedPalette itself, so this part checks how
    // DecodePaletteColor applies the tables, not the expansion, which the cases above cover.
    ASSERT_TRUE(ExpandSegmentedPalette(redData, *expandedRed).Ok);

    std::vector<uint8_t> rgb(3 * 63, 0xEE);
    // The checks show that each output byte is the high byte of the 16-bit entry looked up at the
    // pixel's index.
    ASSERT_TRUE(DecodePaletteColor(element.Fragments[1], {redData, green, blueData, 16}, rgb, 63).Ok);
    for (size_t k = 0; k < 63; ++k) {
        const uint16_t i = indices[k];
        EXPECT_EQ(rgb[3 * k], (*expandedRed)[i] >> 8) << k;
        EXPECT_EQ(rgb[3 * k + 1], 0x12) << k;
        // Index 0 is skipped for blue, since blue's entry 0 comes from its own discrete segment
        // and not from red.
        if (i >= 1) {
            EXPECT_EQ(rgb[3 * k + 2], (*expandedRed)[i - 1] >> 8) << k;
        }
    }

    // An unknown opcode leaves the picture as it was.
    std::vector<uint8_t> untouched(3 * 63, 0xEE);
    // Red here is a bare opcode 3, so the failure must come before any pixel is written and the
    // 0xEE fill survives intact.
    const TDecodeStatus st = DecodePaletteColor(element.Fragments[1], {Words({3, 1, 1}), green, blue, 16}, untouched, 63);
    EXPECT_EQ(st.Message, std::string(kPaletteOpcodeText) + "3");
    EXPECT_EQ(untouched, std::vector<uint8_t>(3 * 63, 0xEE));
}

// Each case decodes a standalone file through TImageFile. It gives the file offset of the coded
// data, the offset of the line table (0 when there is none) and the frame shape.
TEST(GEGenesisDecoder, CodesAndLineTable) {
    test::ScopedTempDir dir;
    struct TCase {
        const char* Name;
        std::vector<uint8_t> File;
        int64_t Offset, LineTable;
        int Columns, Rows;
        std::vector<uint16_t> Expected;
        std::string Message;
    };
    // In "codes" the expected values read as follows. 0xAA gives 0 and 0x05 adds 5. 0x7F, 0x40 and
    // 0x3F are one-byte deltas of -1, -64 and +63, giving 4, then 0xFFC4 (-60), then 3. 0xC1 takes
    // 0x02 0x03 as the absolute value 515. 0xA0 0x00 subtracts 8192. The last 0x9F 0xFF is left
    // over once seven columns are filled. In the 14-bit case, 0x9F 0xFF adds 8191.
    const std::vector<TCase> cases = {
        // The first byte of each block reads as 0; 7-bit, 14-bit and absolute codes.
        {"codes", {0xAA, 0x05, 0x7F, 0x40, 0x3F, 0xC1, 0x02, 0x03, 0xA0, 0x00, 0x9F, 0xFF, 0x9F, 0xFF},
         0, 0, 7, 1, {0, 5, 4, 0xFFC4, 3, 515, static_cast<uint16_t>(515 - 8192)}, ""},
        {"14-bit positive delta", {0xAA, 0x9F, 0xFF, 0, 0, 0}, 0, 0, 4, 1, {0, 8191, 8191}, ""},
        // A pad byte, the line table (row 1 starts at column 1 with two samples, row 2 has five,
        // the fifth dropped), then the coded data.
        {"line table", {0xEE, 0, 1, 0, 2, 0, 0, 0, 5, 0xAA, 0x01, 0x01, 0x02, 0x02, 0x02, 0x02, 0x02, 0x02, 0, 0, 0},
         9, 1, 4, 2, {0, 0, 1, 0, 2, 4, 6, 8}, ""},
        {"data ends early", {0xAA, 0x01, 0x01}, 0, 0, 4, 4, {0, 0, 1}, kGEGenesisText},
    };
    // In the line table case, row 1's run covers columns 1 and 2, and the running value carries
    // into row 2 (1, then 2, 4, 6, 8). Columns 0 and 3 of row 1 are expected as 0, not left at
    // 0xEEEE.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        test::WriteFileBytes(dir.File("ge"), c.File);
        TImageFile file(dir.File("ge"));
        // 0xEEEE marks samples the decoder never touched. Only the listed prefix is compared, so
        // the "data ends early" case checks just the three samples before the failure.
        std::vector<uint16_t> out(static_cast<size_t>(c.Columns * c.Rows), 0xEEEE);
        const TDecodeStatus st = DecodeGEGenesis(file, out, c.Offset, c.Columns, c.Rows, c.LineTable);
        EXPECT_EQ(st.Message, c.Message);
        for (size_t i = 0; i < c.Expected.size(); ++i) EXPECT_EQ(out[i], c.Expected[i]) << i;
    }
}

// Gives the largest absolute byte difference over the common length. A size mismatch starts at
// 256, above any byte difference, so it fails every tolerance used here. For example, {10, 20}
// against {12, 19} gives 2, and {10} against {10, 20} gives 256.
int MaxDifference(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
    int m = a.size() == b.size() ? 0 : 256;
    for (size_t i = 0; i < std::min(a.size(), b.size()); ++i) m = std::max(m, std::abs(a[i] - b[i]));
    return m;
}

// Each pydicom file's frame is decoded and compared with dcmdjpeg's uncompressed output, accepting
// a difference of up to 2 per byte.
TEST(LossyJpegDecoder, MatchesDcmdjpegWithinIjgTolerance) {
    test::ScopedTempDir dir;
    // Colour: pydicom's baseline files (YCbCr, RGB, subsampled).
    for (const char* name : {"SC_rgb_jpeg_dcmtk.dcm", "SC_rgb_dcmtk_+eb+cr.dcm", "SC_rgb_dcmtk_+eb+cy+s2.dcm",
                             "SC_rgb_dcmtk_+eb+cy+s4.dcm", "SC_rgb_dcmtk_+eb+cy+np.dcm"}) {
        SCOPED_TRACE(name);
        const std::string path = test::PydicomFile(name);
        // Fragment 0 of encapsulated pixel data is the basic offset table, so the single frame is
        // Fragment 1.
        const auto element = test::ReadPixelElement(test::ReadFileBytes(path));
        ASSERT_GE(element.Fragments.size(), 2u);
        ASSERT_TRUE(test::RunTool("dcmdjpeg " + path + " " + dir.File("ref.dcm")));
        const auto reference = test::ReadPixelElement(test::ReadFileBytes(dir.File("ref.dcm"))).Value;
        std::vector<uint8_t> rgb(3 * 100 * 100, 0);
        TJpegPicture picture;
        // Passing &picture asks for the decoded picture as well; its size must be the files' 100 x
        // 100.
        ASSERT_TRUE(DecodeJPEGRGB(element.Fragments[1], rgb, 100 * 100, &picture).Ok);
        EXPECT_EQ(picture.Width, 100);
        EXPECT_EQ(picture.Height, 100);
        EXPECT_LE(MaxDifference(rgb, reference), 2);
    }
    // Grey: a baseline image made by dcmcjpeg.
    test::TImageSpec shape{41, 57, 1, 1, 8, 8, false};
    // 41 x 57 gives odd dimensions, neither a multiple of the 8-pixel JPEG block.
    const auto source = test::TestSamples(41, 57, 1, 8, 3);
    test::WriteUncompressedDicom(dir.File("g.dcm"), shape, test::SamplesToBytes(source, 8));
    ASSERT_TRUE(test::RunTool("dcmcjpeg +eb " + dir.File("g.dcm") + " " + dir.File("gj.dcm")));
    ASSERT_TRUE(test::RunTool("dcmdjpeg " + dir.File("gj.dcm") + " " + dir.File("gr.dcm")));
    const auto element = test::ReadPixelElement(test::ReadFileBytes(dir.File("gj.dcm")));
    auto reference = test::ReadPixelElement(test::ReadFileBytes(dir.File("gr.dcm"))).Value;
    // 41 * 57 = 2337 bytes is odd, and DICOM pads an odd-length value with one byte, so the
    // reference is cut to the pixel count before comparing.
    reference.resize(41 * 57);
    std::vector<uint8_t> grey(41 * 57, 0);
    ASSERT_TRUE(DecodeJPEGGray(element.Fragments[1], grey, 41 * 57).Ok);
    EXPECT_LE(MaxDifference(grey, reference), 2);
}

TEST(LossyJpegDecoder, SizeMismatchAndCorruptStreams) {
    const std::string path = test::PydicomFile("SC_rgb_jpeg_dcmtk.dcm");
    const auto element = test::ReadPixelElement(test::ReadFileBytes(path));
    // A picture of another size, or with another component count, is refused undecoded: the
    // buffer stays as it was and no picture is handed back.
    std::vector<uint8_t> rgb(3 * 50 * 50, 0xEE);
    TJpegPicture picture;
    // A 50 x 50 request against the stream's 100 x 100 picture fails with the stream's size in the
    // text.
    const TDecodeStatus other = DecodeJPEGRGB(element.Fragments[1], rgb, 50 * 50, &picture);
    EXPECT_FALSE(other.Ok);
    EXPECT_NE(other.Message.find("100 x 100"), std::string::npos) << other.Message;
    EXPECT_EQ(rgb, std::vector<uint8_t>(3 * 50 * 50, 0xEE));
    EXPECT_TRUE(picture.Rgb.empty());
    std::vector<uint8_t> grey(50 * 50, 0xEE);
    // The grey decoder refuses this three-component stream at the wrong size. The next call gives
    // the right pixel count but asks for one component, which the colour stream also does not
    // meet.
    EXPECT_FALSE(DecodeJPEGGray(element.Fragments[1], grey, 50 * 50).Ok);
    EXPECT_EQ(grey, std::vector<uint8_t>(50 * 50, 0xEE));
    std::vector<uint8_t> one(100 * 100, 0xEE);
    EXPECT_FALSE(DecodeJPEGGray(element.Fragments[1], one, TJpegFrameShape{100 * 100, 1, TJpegColour::AsStored}).Ok);
    EXPECT_EQ(one, std::vector<uint8_t>(100 * 100, 0xEE));

    // Not JPEG at all, and a stream cut after its header: failures with the library's text.
    for (size_t keep : {size_t{0}, size_t{16}, size_t{300}}) {
        SCOPED_TRACE(keep);
        std::vector<uint8_t> cut(element.Fragments[1].begin(), element.Fragments[1].begin() + static_cast<long>(keep));
        std::vector<uint8_t> out(3 * 100 * 100);
        const TDecodeStatus st = DecodeJPEGRGB(cut, out, 100 * 100);
        if (!st.Ok) {
            EXPECT_FALSE(st.Message.empty());
        }
        if (keep < 300) {
            EXPECT_FALSE(st.Ok);
        }
    }
}

// A multi-frame lossy JPEG image written in the test, read back through the header reader and
// decoded frame by frame as the pane does.
struct TLossyFrames {
    // Info holds what the header reader made of the file, patched afterwards; Path is where the
    // image was written.
    DICOMdata Info;
    std::string Path;
};

// Writes one frame per stream into an encapsulated file with the JPEG Baseline transfer syntax and
// 8 bits allocated and stored, then reads its header back.
TLossyFrames WriteLossyImage(const test::ScopedTempDir& dir, const std::string& name, int rows, int columns, int samples,
                             const std::vector<std::vector<uint8_t>>& streams) {
    TLossyFrames f;
    f.Path = dir.File(name);
    test::TImageSpec shape{rows, columns, static_cast<int>(streams.size()), samples, 8, 8, false};
    test::WriteEncapsulatedDicom(f.Path, shape, "1.2.840.10008.1.2.4.50", streams);
    ReadImageHeader(f.Path, f.Info);
    // The header reader stops before the pixel data of a JPEG file; the pane's reading marks it.
    f.Info.ImageStart = static_cast<int32_t>(test::ReadPixelElement(test::ReadFileBytes(f.Path)).ValueOffset);
    f.Info.JPEGLossy = true;
    return f;
}

// Frame `frame` (from 1) as the pane gets it: RGB for colour, the grey bytes widened to RGB.
std::vector<uint8_t> DecodeLossyFrame(const TLossyFrames& f, int frame, TFrameDecodeResult& r) {
    // Both buffers start at 0xEE, and the result's Buffer says which one was filled. The frame
    // table is rebuilt for each call.
    const size_t pixels = static_cast<size_t>(f.Info.Rows) * static_cast<size_t>(f.Info.Columns);
    std::vector<uint8_t> rgb(3 * pixels, 0xEE), grey(pixels, 0xEE);
    TImageFile file(f.Path);
    r = DecodeFrame(f.Info, file, BuildFrameTable(file, f.Info), frame, {grey, rgb, {}});
    if (r.Buffer == TPixelBufferKind::Rgb) return rgb;
    std::vector<uint8_t> widened;
    // Grey bytes become equal RGB triples, so colour and grey frames compare against the same
    // djpeg output.
    for (uint8_t g : grey) widened.insert(widened.end(), {g, g, g});
    return widened;
}

// The header's Photometric is overwritten for each case. Exact equality with djpeg shows that the
// colours follow the stream's own markers, whatever the header says.
TEST(LossyJpegDecoder, StreamMarkersDecideTheColoursBeforeTheHeader) {
    test::ScopedTempDir dir;
    // 40 = 2 * 16 + 8 and 24 = 16 + 8, so a 4:2:0 stream has partial chroma blocks on both the
    // right and the bottom edge.
    const int rows = 24, columns = 40;  // not square, not a multiple of the 16-pixel chroma blocks
    const auto source = test::SamplesToBytes(test::TestSamples(rows, columns, 3, 8, 11), 8);
    struct Case {
        const char* What;
        const char* CjpegOptions;
        int Photometric;  // what the header says: 3 RGB, 4 YBR
    };
    const Case cases[] = {
        {"JFIF YCbCr 4:2:0 in a header saying RGB", "-quality 90", 3},
        {"JFIF YCbCr 4:4:4 in a header saying RGB", "-quality 90 -sample 1x1", 3},
        {"JFIF YCbCr 4:2:0 in a header saying YBR", "-quality 90", 4},
        {"RGB stream (Adobe marker, ids R G B) in a header saying YBR", "-quality 90 -rgb", 4},
        {"RGB stream (Adobe marker, ids R G B) in a header saying RGB", "-quality 90 -rgb", 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.What);
        const auto stream = test::Cjpeg(dir, source, columns, rows, c.CjpegOptions);
        ASSERT_FALSE(stream.empty());
        int w = 0, h = 0;
        const auto expected = test::Djpeg(dir, stream, w, h);
        ASSERT_EQ(w, columns);
        ASSERT_EQ(h, rows);
        // The image is rewritten to the same file name for each case.
        TLossyFrames f = WriteLossyImage(dir, "colour.dcm", rows, columns, 3, {stream});
        f.Info.Photometric = c.Photometric;
        TFrameDecodeResult r;
        const auto rgb = DecodeLossyFrame(f, 1, r);
        // r.Picture must match djpeg as well, so the picture handed back is the same as the
        // decoded buffer.
        ASSERT_TRUE(r.Status.Ok) << r.Status.Message;
        EXPECT_EQ(MaxDifference(rgb, expected), 0);
        EXPECT_EQ(MaxDifference(r.Picture.Rgb, expected), 0);
    }
}

// A progressive stream of as many scans as the limit decodes to djpeg's picture; one more scan
// (each walks the whole picture again: endless scans would hold the pane for minutes) is refused,
// as djpeg -maxscans refuses it.
TEST(LossyJpegDecoder, ProgressiveStreamsStopAtTheScanLimit) {
    test::ScopedTempDir dir;
    const int rows = 16, columns = 24;
    const auto source = test::SamplesToBytes(test::TestSamples(rows, columns, 3, 8, 62), 8);
    for (const char* options : {"-progressive", "-progressive -grayscale"}) {
        SCOPED_TRACE(options);
        const auto stream = test::Cjpeg(dir, source, columns, rows, options);
        // The stream is split into its scans so WithScans can rebuild it with a chosen count; at
        // least six scans must exist.
        const test::TScans scans = test::SplitScans(std::string(stream.begin(), stream.end()));
        ASSERT_GE(scans.Scans.size(), 6u);
        const std::string limit = std::to_string(kMaxJpegScans);
        // At exactly the limit the stream must decode; one scan more must be refused.
        for (const int count : {kMaxJpegScans, kMaxJpegScans + 1}) {
            SCOPED_TRACE(count);
            const std::string bytes = test::WithScans(scans, static_cast<size_t>(count));
            const std::vector<uint8_t> many(bytes.begin(), bytes.end());
            test::WriteFileBytes(dir.File("many.jpg"), many);
            // djpeg ends with 0, or 2 after warnings (the repeated scan refines nothing new); 1 refuses.
            const bool djpegRefuses = test::CommandOutput("djpeg -maxscans " + limit + " -outfile /dev/null '" +
                                                          dir.File("many.jpg") + "' 2>/dev/null; echo $?") == "1\n";
            // Cross-checks that djpeg with -maxscans draws the line at the same count, so both
            // decoders are held to one rule.
            EXPECT_EQ(djpegRefuses, count > kMaxJpegScans);
            std::vector<uint8_t> rgb(3 * rows * columns, 0xEE);
            // The stream is decoded straight from bytes, with no DICOM file, and must agree with
            // djpeg on both success and refusal.
            const TDecodeStatus st = DecodeJPEGRGB(many, rgb, TJpegFrameShape{rows * columns, 0, TJpegColour::Guess});
            EXPECT_EQ(st.Ok, !djpegRefuses) << st.Message;
            if (djpegRefuses) {
                EXPECT_NE(st.Message.find("more than " + limit + " scans"), std::string::npos) << st.Message;
            } else {
                int w = 0, h = 0;
                // On success the picture must equal djpeg's output byte for byte.
                const auto picture = test::Djpeg(dir, many, w, h, true);
                ASSERT_EQ(w, columns);
                EXPECT_EQ(MaxDifference(rgb, picture), 0);
            }
        }
    }
}

// Each frame of a 32 x 32 tiled image gets its own stream. The smaller edge tiles must land in the
// top-left corner, with the rest of the frame black (0).
TEST(LossyJpegDecoder, EdgeTilesSmallerThanTheFrameLieTopLeftOnBlack) {
    test::ScopedTempDir dir;
    // Tiles of a 32 x 32 tiled image: full tiles, a right edge tile 7 wide and a bottom one 5 high.
    struct Tile {
        int Width, Height;
    };
    const Tile tiles[] = {{32, 32}, {7, 32}, {32, 5}, {32, 32}};
    for (const char* options : {"-quality 95", "-quality 95 -grayscale"}) {
        SCOPED_TRACE(options);
        const bool grey = std::string(options).find("grayscale") != std::string::npos;
        std::vector<std::vector<uint8_t>> streams, expected;
        for (size_t t = 0; t < std::size(tiles); ++t) {
            const Tile& tile = tiles[t];
            const auto source = test::SamplesToBytes(test::TestSamples(tile.Height, tile.Width, 3, 8, 20 + static_cast<uint32_t>(t)), 8);
            streams.push_back(test::Cjpeg(dir, source, tile.Width, tile.Height, options));
            ASSERT_FALSE(streams.back().empty());
            int w = 0, h = 0;
            const auto picture = test::Djpeg(dir, streams.back(), w, h);
            ASSERT_EQ(w, tile.Width);
            ASSERT_EQ(h, tile.Height);
            // The expected frame starts all zero, the black the decoder must leave around a small
            // tile.
            std::vector<uint8_t> frame(3 * 32 * 32, 0);
            for (int y = 0; y < h; ++y)
                std::copy_n(picture.begin() + 3 * y * w, 3 * w, frame.begin() + 3 * y * 32);
            expected.push_back(std::move(frame));
        }
        // Grey streams are written with one sample per pixel, so the grey buffer is used and
        // DecodeLossyFrame widens the result.
        const TLossyFrames f = WriteLossyImage(dir, "tiles.dcm", 32, 32, grey ? 1 : 3, streams);
        for (int frame = 1; frame <= static_cast<int>(std::size(tiles)); ++frame) {
            SCOPED_TRACE(frame);
            TFrameDecodeResult r;
            const auto rgb = DecodeLossyFrame(f, frame, r);
            ASSERT_TRUE(r.Status.Ok) << r.Status.Message;
            EXPECT_EQ(MaxDifference(rgb, expected[static_cast<size_t>(frame - 1)]), 0);
            // The handed-back picture is checked only for colour frames, where it must be the full
            // 32 x 32 frame, black margin included.
            if (!grey) {
                EXPECT_EQ(r.Picture.Width, 32);
                EXPECT_EQ(r.Picture.Height, 32);
                EXPECT_EQ(MaxDifference(r.Picture.Rgb, expected[static_cast<size_t>(frame - 1)]), 0);
            }
        }
    }
    // A picture wider than the frame is refused, however few pixels it has.
    const auto wide = test::Cjpeg(dir, std::vector<uint8_t>(3 * 40 * 4, 90), 40, 4, "");
    const TLossyFrames f = WriteLossyImage(dir, "wide.dcm", 32, 32, 3, {wide});
    TFrameDecodeResult r;
    const auto rgb = DecodeLossyFrame(f, 1, r);
    EXPECT_FALSE(r.Status.Ok);
    EXPECT_NE(r.Status.Message.find("40 x 4"), std::string::npos) << r.Status.Message;
    // Whichever buffer DecodeLossyFrame returns, all 3 * 32 * 32 bytes must still hold 0xEE.
    EXPECT_EQ(rgb, std::vector<uint8_t>(3 * 32 * 32, 0xEE));
}

// As the cases show, DecodeRLEBuffer returns the sample count on success and 0 on failure. It
// writes 16-bit samples as it goes, so a failing block can leave a written prefix.
TEST(DeltaDecoder, CodesRunsAndLimits) {
    struct TCase {
        const char* Name;
        std::vector<uint8_t> Block;
        int64_t Result;
        std::vector<uint16_t> Expected;  // the buffer afterwards (4 samples, 0xEEEE before)
    };
    // A block header is the sample count and the type as 32-bit values. Types 2 and 4 get a
    // 20-byte header, zero-padded here.
    auto head = [](uint32_t n, uint32_t type) {
        std::vector<uint8_t> b;
        test::PutU32(b, n);
        test::PutU32(b, type);
        if (type == 2 || type == 4) b.resize(20, 0);
        return b;
    };
    auto with = [](std::vector<uint8_t> b, std::initializer_list<uint8_t> tail) {
        b.insert(b.end(), tail);
        return b;
    };
    const uint16_t E = 0xEEEE;
    // Each block starts with its first sample as two bytes, low byte first: 0x10 0x00 is 16, 0x00
    // 0x10 is 0x1000. In the cases, 0x05 adds 5 and 0xFF subtracts 1 (wrapping 0 to 0xFFFF). 0x80
    // n repeats the last sample n times. 0x7F takes the next two bytes, high byte first, as an
    // absolute sample (0x1234). 0x40 0x10 adds 16 and 0xBF 0xFF subtracts 1. In type 3, 0xC0 2
    // takes two 4-bit deltas from 0x1F: +1, then -1.
    const std::vector<TCase> cases = {
        {"type 1 delta", with(head(2, 1), {0x10, 0x00, 0x05}), 2, {16, 21, E, E}},
        {"type 5 is refused", with(head(2, 5), {0x10, 0x00, 0x05}), 0, {E, E, E, E}},
        {"run longer than the samples missing", with(head(4, 1), {0x10, 0x00, 0x80, 9}), 0, {16, E, E, E}},
        {"repeat run", with(head(4, 1), {0x10, 0x00, 0x80, 3}), 4, {16, 16, 16, 16}},
        {"absolute and two-byte delta", with(head(3, 2), {0x01, 0x00, 0x7F, 0x12, 0x34, 0x40, 0x10}), 3, {1, 0x1234, 0x1244, E}},
        {"negative two-byte delta", with(head(2, 1), {0x00, 0x10, 0xBF, 0xFF}), 2, {0x1000, 0x0FFF, E, E}},
        {"packed nibbles", with(head(3, 3), {0x05, 0x00, 0xC0, 2, 0x1F}), 3, {5, 6, 5, E}},
        {"wraps to 16 bits", with(head(2, 1), {0x00, 0x00, 0xFF}), 2, {0, 0xFFFF, E, E}},
        {"block ends early", with(head(3, 1), {0x00, 0x00, 0x01}), 0, {0, 1, E, E}},
        {"no samples", with(head(0, 1), {0x00, 0x00}), 0, {E, E, E, E}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        std::vector<uint16_t> out(4, E);
        EXPECT_EQ(DecodeRLEBuffer(out, c.Block), c.Result);
        EXPECT_EQ(out, c.Expected);
    }
    // More samples than the buffer holds: nothing is written past it.
    std::vector<uint16_t> small(2, E);
    // The return still counts all four announced samples, while only the first two are stored.
    EXPECT_EQ(DecodeRLEBuffer(small, with(head(4, 1), {0x10, 0x00, 0x80, 3})), 4);
    EXPECT_EQ(small, (std::vector<uint16_t>{16, 16}));
}

TEST(DeltaDecoder, FrameOfAMultiFrameBlock) {
    test::ScopedTempDir dir;
    std::vector<uint8_t> block;
    test::PutU32(block, 4);
    test::PutU32(block, 1);
    block.insert(block.end(), {0x10, 0x00, 0x01, 0x01, 0x01});  // 16, 17, 18, 19
    std::vector<uint8_t> file = {0xAB, 0xCD};
    file.insert(file.end(), block.begin(), block.end());
    test::WriteFileBytes(dir.File("delta"), file);
    TImageFile f(dir.File("delta"));
    // The decoder starts reading at the file's current position, so the seek skips the two leading
    // bytes.
    f.Seek(2);
    std::vector<uint8_t> out(4, 0xEE);
    // Frame numbers count from 0 here, so frame 1 of 4 bytes holds the bytes of samples 18 and 19,
    // little endian.
    ASSERT_TRUE(DecodeRLEFrame(f, out, static_cast<int64_t>(block.size()), 1, 4).Ok);
    EXPECT_EQ(out, (std::vector<uint8_t>{18, 0, 19, 0}));
}

// A delta-coded block is decoded only as far as the frame asked for, into memory of the frame's
// size: the frames before a damaged tail come out whole, the frame in the damaged part does not,
// a block that announces 2^31 - 1 samples gives its first frame, and a frame of an odd byte
// count starts inside a sample. Samples 16, 17, ... 23 (first sample 16, then seven deltas of 1),
// little endian.
TEST(DeltaDecoder, DecodesOnlyUpToTheFrameAskedFor) {
    test::ScopedTempDir dir;
    // Whatever count is announced, the block holds only eight samples, 16 bytes. With 12
    // announced, the third 8-byte frame falls in the missing part.
    auto blockOf = [](uint32_t count) {
        std::vector<uint8_t> block;
        test::PutU32(block, count);
        test::PutU32(block, 1);
        block.insert(block.end(), {0x10, 0x00, 1, 1, 1, 1, 1, 1, 1});
        return block;
    };
    struct TCase {
        const char* Name;
        uint32_t Count;      // samples the block announces
        int32_t Frame;
        int64_t FrameBytes;
        bool Ok;
        std::vector<uint8_t> Expected;
    };
    // For the 3-byte cases, frame k covers bytes 3k to 3k + 2. Frame 1 is the high byte of 17,
    // then 18 and its high byte, giving 0, 18, 0. Frame 4 is bytes 12 to 14, giving 22, 0, 23. The
    // 2^31 - 1 case shows that the announced count alone does not make the first frame fail.
    const std::vector<TCase> cases = {
        {"first frame of three, third missing", 12, 0, 8, true, {16, 0, 17, 0, 18, 0, 19, 0}},
        {"second frame of three, third missing", 12, 1, 8, true, {20, 0, 21, 0, 22, 0, 23, 0}},
        {"the missing third frame", 12, 2, 8, false, {}},
        {"first frame of 2^31 - 1 samples", 0x7FFFFFFF, 0, 8, true, {16, 0, 17, 0, 18, 0, 19, 0}},
        {"odd frame inside samples", 12, 1, 3, true, {0, 18, 0}},
        {"odd frame at the end", 8, 4, 3, true, {22, 0, 23}},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        const std::vector<uint8_t> block = blockOf(c.Count);
        test::WriteFileBytes(dir.File("delta"), block);
        TImageFile f(dir.File("delta"));
        std::vector<uint8_t> out(static_cast<size_t>(c.FrameBytes), 0xEE);
        const TDecodeStatus status = DecodeRLEFrame(f, out, static_cast<int64_t>(block.size()), c.Frame, c.FrameBytes);
        EXPECT_EQ(status.Ok, c.Ok);
        // The output of a failed frame is not checked.
        if (c.Ok) {
            out.resize(c.Expected.size());
            EXPECT_EQ(out, c.Expected);
        }
    }
}

// Lossless JPEG frames split into 1 KB fragments, with and without a basic offset table: the
// frame table joins each frame's fragments and the selection decodes the frame asked for.
TEST(FrameTable, FramesOverSeveralFragments) {
    // Three frames of 40 x 36 16-bit samples. TestSamples is asked for one image 120 rows tall, so
    // frame f is the f-th run of 1440 samples.
    test::ScopedTempDir dir;
    test::TImageSpec shape{40, 36, 3, 1, 16, 16, false};
    const auto source = test::TestSamples(shape.Rows * shape.Frames, shape.Columns, 1, 16, 9);
    test::WriteUncompressedDicom(dir.File("src.dcm"), shape, test::SamplesToBytes(source, 16));
    for (const char* options : {"+fs 1", "+fs 1 -ot"}) {
        SCOPED_TRACE(options);
        // +el with +sv 1 gives lossless JPEG, and +fs 1 limits fragments to 1 KB. Adding -ot gives
        // the variant without an offset table.
        ASSERT_TRUE(test::RunTool(std::string("dcmcjpeg +el +sv 1 ") + options + " " + dir.File("src.dcm") + " " +
                                  dir.File("enc.dcm")));
        const auto element = test::ReadPixelElement(test::ReadFileBytes(dir.File("enc.dcm")));
        ASSERT_GT(element.Fragments.size(), 4u);  // several fragments a frame
        DICOMdata info;
        info.Columns = shape.Columns;
        info.Rows = shape.Rows;
        info.Frames = shape.Frames;
        info.BitsAllocated = 16;
        info.BitsStored = 16;
        info.JPEGLossless = true;
        // The header is filled by hand rather than through ReadImageHeader. ImageStart is the
        // offset of the pixel data value.
        info.ImageStart = static_cast<int32_t>(element.ValueOffset);
        TImageFile file(dir.File("enc.dcm"));
        const TFrameTable table = BuildFrameTable(file, info);
        // One entry per frame, however many fragments each frame spans.
        ASSERT_EQ(table.Frames.size(), 3u);
        const size_t n = static_cast<size_t>(shape.Rows) * shape.Columns;
        for (int f = 1; f <= 3; ++f) {
            std::vector<uint16_t> samples(n, 0);
            // Frames count from 1 here, and only the 16-bit sample buffer is offered.
            const TFrameDecodeResult r = DecodeFrame(info, file, table, f, {{}, {}, samples});
            ASSERT_TRUE(r.Status.Ok) << r.Status.Message;
            // Frame f must equal the source from sample (f - 1) * 1440 on.
            EXPECT_TRUE(std::equal(samples.begin(), samples.end(), source.begin() + static_cast<long>((f - 1) * n))) << f;
        }
    }
}

}  // namespace
}  // namespace vex

namespace vex {
namespace {

// The selection by buffer and marks, for the rows not covered by the RLE and lossless tests.
TEST(DecoderSelection, LossyPaletteGenesisAndDeltaRows) {
    // Each block sets the marks in DICOMdata by hand and passes buffers to DecodeFrame, which
    // reports through the result which buffer it filled and whether it decoded.
    test::ScopedTempDir dir;
    const size_t n = 100 * 100;

    {  // RGB + lossy JPEG: the picture is decoded into the RGB buffer and handed back to be shown.
        const std::string path = test::PydicomFile("SC_rgb_jpeg_dcmtk.dcm");
        TImageFile file(path);
        DICOMdata info;
        info.Columns = info.Rows = 100;
        info.SamplesPerPixel = 3;
        info.BitsAllocated = 8;
        info.JPEGLossy = true;
        info.ImageStart = static_cast<int32_t>(test::ReadPixelElement(test::ReadFileBytes(path)).ValueOffset);
        std::vector<uint8_t> grey(n), rgb(3 * n, 0);
        std::vector<uint16_t> samples(n);
        // All three buffers are offered; the RGB one must be chosen, and the picture handed back
        // must equal it.
        const TFrameDecodeResult r = DecodeFrame(info, file, BuildFrameTable(file, info), 1, {grey, rgb, samples});
        ASSERT_TRUE(r.Decoded && r.Status.Ok) << r.Status.Message;
        EXPECT_EQ(r.Buffer, TPixelBufferKind::Rgb);
        EXPECT_TRUE(r.LossyPicture);
        EXPECT_EQ(r.Picture.Rgb, rgb);
        // rgb started all zero, so at least one non-zero byte shows the buffer was written.
        EXPECT_NE(std::count(rgb.begin(), rgb.end(), 0), static_cast<long>(rgb.size()));
    }
    {  // Grey + lossy JPEG.
        test::TImageSpec shape{100, 100, 1, 1, 8, 8, false};
        test::WriteUncompressedDicom(dir.File("g.dcm"), shape, test::SamplesToBytes(test::TestSamples(100, 100, 1, 8, 4), 8));
        ASSERT_TRUE(test::RunTool("dcmcjpeg +eb " + dir.File("g.dcm") + " " + dir.File("gj.dcm")));
        TImageFile file(dir.File("gj.dcm"));
        DICOMdata info;
        info.Columns = info.Rows = 100;
        info.BitsAllocated = 8;
        info.JPEGLossy = true;
        info.ImageStart = static_cast<int32_t>(test::ReadPixelElement(test::ReadFileBytes(dir.File("gj.dcm"))).ValueOffset);
        std::vector<uint8_t> grey(n, 0), expected(n, 0);
        // Only a grey buffer is given; the result must equal a direct DecodeJPEGGray of fragment
        // 1.
        const TFrameDecodeResult r = DecodeFrame(info, file, BuildFrameTable(file, info), 1, {grey, {}, {}});
        ASSERT_TRUE(r.Decoded && r.Status.Ok) << r.Status.Message;
        EXPECT_EQ(r.Buffer, TPixelBufferKind::Grey);
        const auto element = test::ReadPixelElement(test::ReadFileBytes(dir.File("gj.dcm")));
        ASSERT_TRUE(DecodeJPEGGray(element.Fragments[1], expected, static_cast<int64_t>(n)).Ok);
        EXPECT_EQ(grey, expected);
    }
    {  // 16-bit + GE Genesis: the coded data of frame 2 start one frame's bytes behind the first.
        std::vector<uint8_t> bytes(8, 0);                                   // frame 1 (2 x 2 samples)
        bytes.insert(bytes.end(), {0xAA, 0x05, 0x05, 0xC1, 0x02, 0x03, 0, 0});  // frame 2
        test::WriteFileBytes(dir.File("ge"), bytes);
        TImageFile file(dir.File("ge"));
        DICOMdata info;
        info.Columns = info.Rows = 2;
        info.GEGenesisCompressed = true;
        std::vector<uint16_t> samples(4, 0xEEEE);
        // No frame table is passed. Frame 2's coded data lie 2 * 2 samples * 2 bytes = 8 bytes in
        // and decode as 0, +5, +5, then the absolute value 515.
        const TFrameDecodeResult r = DecodeFrame(info, file, {}, 2, {{}, {}, samples});
        ASSERT_TRUE(r.Decoded && r.Status.Ok) << r.Status.Message;
        EXPECT_EQ(samples, (std::vector<uint16_t>{0, 5, 10, 515}));
    }
    {  // Grey + delta coding: frame 2 of a block of two 3-pixel frames, from the image start.
        // Two bytes precede the block, matched by ImageStart = 2; ImageBytes is the size of the
        // block alone.
        std::vector<uint8_t> bytes = {0xAB, 0xCD};
        test::PutU32(bytes, 6);
        test::PutU32(bytes, 1);
        bytes.insert(bytes.end(), {0x01, 0x02, 0x01, 0x01, 0x01, 0x01, 0x01});
        test::WriteFileBytes(dir.File("delta"), bytes);
        TImageFile file(dir.File("delta"));
        DICOMdata info;
        info.Columns = 3;
        info.Rows = 1;
        info.BitsAllocated = 8;
        info.DeltaCoded = true;
        info.ImageStart = 2;
        info.ImageBytes = static_cast<int32_t>(bytes.size() - 2);
        std::vector<uint8_t> grey(3, 0xEE);
        // Frames count from 1 here, so frame 2 is the second 3-byte frame.
        const TFrameDecodeResult r = DecodeFrame(info, file, {}, 2, {grey, {}, {}});
        ASSERT_TRUE(r.Decoded && r.Status.Ok);
        // Samples 0x0201, 0x0202, ... 0x0206: frame 2 is bytes 3..5 of the little-endian samples.
        EXPECT_EQ(grey, (std::vector<uint8_t>{0x02, 0x03, 0x02}));
    }
    {  // RGB palette + RLE: the index frame from the frame table, the palettes from file offsets.
        // 3 rows and 4 columns of 16-bit indices from 0 to 3.
        test::TImageSpec shape{3, 4, 1, 1, 16, 16, false};
        const std::vector<uint16_t> indices = {0, 1, 2, 3, 3, 2, 1, 0, 1, 1, 2, 2};
        test::WriteUncompressedDicom(dir.File("p.dcm"), shape, test::SamplesToBytes(indices, 16));
        ASSERT_TRUE(test::RunTool("dcmcrle " + dir.File("p.dcm") + " " + dir.File("prle.dcm")));
        auto bytes = test::ReadFileBytes(dir.File("prle.dcm"));
        const int32_t itemsAt = static_cast<int32_t>(test::ReadPixelElement(bytes).ValueOffset);
        // The palettes are appended after the DICOM data, at offsets the decoder learns only
        // through DICOMdata's palette fields; each palette is six words, 12 bytes.
        const int32_t paletteAt = static_cast<int32_t>(bytes.size());
        // Red's entries 0x1000 to 0x4000 have high bytes 0x10 * (i + 1), and green's 0xFF00 to
        // 0xFC00 give 0xFF - i. Blue is 0 followed by a linear run of 3 up to 0x0300, giving
        // 0x0100, 0x0200 and 0x0300, whose high bytes equal i.
        const auto red = Words({0, 4, 0x1000, 0x2000, 0x3000, 0x4000});
        const auto green = Words({0, 4, 0xFF00, 0xFE00, 0xFD00, 0xFC00});
        const auto blue = Words({0, 1, 0, 1, 3, 0x0300});
        for (const auto* p : {&red, &green, &blue}) bytes.insert(bytes.end(), p->begin(), p->end());
        test::WriteFileBytes(dir.File("prle.dcm"), bytes);
        TImageFile file(dir.File("prle.dcm"));
        DICOMdata info;
        info.Columns = 4;
        info.Rows = 3;
        info.BitsAllocated = 16;
        info.RLECompressed = true;
        info.ImageStart = itemsAt;
        info.PaletteRedOffset = paletteAt;
        info.PaletteRedBytes = 12;
        info.PaletteGreenOffset = paletteAt + 12;
        info.PaletteGreenBytes = 12;
        info.PaletteBlueOffset = paletteAt + 24;
        info.PaletteBlueBytes = 12;
        std::vector<uint8_t> rgb(3 * 12, 0xEE);
        // Only an RGB buffer is given. The RLE index frame comes from the frame table and the
        // palettes from the file offsets.
        const TFrameDecodeResult r = DecodeFrame(info, file, BuildFrameTable(file, info), 1, {{}, rgb, {}});
        ASSERT_TRUE(r.Decoded && r.Status.Ok) << r.Status.Message;
        EXPECT_EQ(r.Buffer, TPixelBufferKind::Rgb);
        for (size_t k = 0; k < 12; ++k) {
            const uint16_t i = indices[k];
            EXPECT_EQ(rgb[3 * k], 0x10 * (i + 1)) << k;
            EXPECT_EQ(rgb[3 * k + 1], 0xFF - i) << k;
            EXPECT_EQ(rgb[3 * k + 2], i) << k;
        }
    }
}

}  // namespace
}  // namespace vex
