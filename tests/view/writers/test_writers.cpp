// The DICOM header composer byte by byte, the TIFF writer read back by libtiff, the bitmap
// writer's layout and the JPEG encoder decoded again by libjpeg.

#include <gtest/gtest.h>

#include <charconv>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include <jpeglib.h>
#include <tiffio.h>

#include "ViewerPlugin/view/image/HeaderReader.h"
#include "ViewerPlugin/view/writers/DicomWriter.h"
#include "ViewerPlugin/view/writers/ImageWriters.h"
#include "tests/support/TestSupport.h"

namespace vex {
namespace {

// One element of an explicit VR little endian header.
struct TElement {
    // Two-letter value representation read straight from the header; Walk uses it to choose
    // between the 2-byte and 4-byte length layouts.
    std::string VR;
    uint32_t Length = 0;
    std::string Value;
    // Byte offset of the length field inside the composed header, so a test can inspect the raw
    // length bytes, e.g. the two bytes of a 300-byte text.
    size_t LengthAt = 0;  // where the length field starts
};

// The elements after the preamble, keyed by (group << 16 | element); the pixel data element's
// value is not in the block.
std::map<uint32_t, TElement> Walk(const std::vector<uint8_t>& b) {
    std::map<uint32_t, TElement> out;
    // Elements start after the 128-byte preamble and the four "DICM" bytes that the first test
    // checks at offset 128.
    size_t i = 132;
    const auto u16 = [&](size_t at) { return static_cast<uint32_t>(b[at] | (b[at + 1] << 8)); };
    // Little-endian 32-bit value built from two 16-bit halves, low half first.
    const auto u32 = [&](size_t at) { return u16(at) | (u16(at + 2) << 16); };
    while (i + 8 <= b.size()) {
        // The key puts the group in the high 16 bits, so (0008,0016) becomes 0x00080016, the form
        // the tests index with.
        const uint32_t key = (u16(i) << 16) | u16(i + 2);
        TElement e;
        e.VR.assign(reinterpret_cast<const char*>(&b[i + 4]), 2);
        size_t value;
        // These value representations carry two reserved bytes and a 4-byte length, so their value
        // starts 12 bytes after the tag; all others have a 2-byte length and an 8-byte element
        // header.
        if (e.VR == "OB" || e.VR == "OW" || e.VR == "SQ" || e.VR == "UT" || e.VR == "UN") {
            e.LengthAt = i + 8;
            e.Length = u32(i + 8);
            value = i + 12;
        } else {
            e.LengthAt = i + 6;
            e.Length = u16(i + 6);
            value = i + 8;
        }
        // Only the header is walked, so the pixel data element's value begins exactly at the end
        // of the buffer; its value is not copied and the walk stops here.
        if (key == 0x7FE00010u) {
            out[key] = e;
            EXPECT_EQ(value, b.size()) << "the pixel data element ends the header";
            break;
        }
        EXPECT_LE(value + e.Length, b.size());
        // A length that overruns the buffer is reported by the line above and ends the walk, so
        // the copy below never reads past the end.
        if (value + e.Length > b.size()) break;
        e.Value.assign(reinterpret_cast<const char*>(&b[value]), e.Length);
        out[key] = e;
        i = value + e.Length;
    }
    return out;
}

DICOMdata CtRecord() {
    DICOMdata d;
    d.SOPClassUID = "1.2.840.10008.5.1.4.1.1.2";
    d.SOPInstanceUID = "1.2.3.4";
    d.Columns = d.Rows = 512;
    d.BitsAllocated = d.BitsStored = 16;
    // 512 × 512 pixels × 2 bytes for 16 bits allocated gives 524288.
    d.ImageBytes = 524288;
    d.SpacingX = d.SpacingY = 0.661468;
    d.SpacingKnown = true;
    d.RescaleIntercept = -1024;
    d.WindowWidth = 400;
    d.WindowCenter = 40;
    return d;
}

TEST(DicomHeader, DefaultsPaddingAndLengths) {
    DICOMdata d = CtRecord();
    d.PatientName.clear();
    d.StudyDescription.assign(300, 'A');
    const std::vector<uint8_t> h = ComposeDicomHeader(d);
    ASSERT_GT(h.size(), 132u);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(&h[128]), 4), "DICM");
    auto e = Walk(h);
    EXPECT_EQ(e[0x00020001].VR, "OB");
    EXPECT_EQ(e[0x00020001].Value, std::string("\x00\x01", 2));
    // An empty patient name gets a default, padded with a space to an even length.
    EXPECT_EQ(e[0x00100010].Value, "NO NAME ");
    EXPECT_EQ(e[0x00100020].Value, "NO ID ");
    EXPECT_EQ(e[0x00080020].Value, "20020202");
    EXPECT_EQ(e[0x00080033].Value, "124500.000000 ");
    EXPECT_EQ(e[0x00020003].Value, std::string("1.2.3.4\0", 8));  // UIDs padded with NUL
    // 300 bytes: the 16-bit length 2C 01.
    EXPECT_EQ(h[e[0x00081030].LengthAt], 0x2C);
    EXPECT_EQ(h[e[0x00081030].LengthAt + 1], 0x01);
    // A CT image is no secondary capture, and has none of the CR/DX elements.
    EXPECT_EQ(e.count(0x00080064), 0u);
    EXPECT_EQ(e.count(0x00181164), 0u);
    EXPECT_EQ(e.count(0x00186000), 0u);
    EXPECT_EQ(e.count(0x00200060), 0u);
    // 17 characters of "0.661468\0.661468" padded to 18; "-1024" below goes from 5 to 6, while
    // "40" is already even and stays unpadded.
    EXPECT_EQ(e[0x00280030].Value, "0.661468\\0.661468 ");
    EXPECT_EQ(e[0x00281052].Value, "-1024 ");
    EXPECT_EQ(e[0x00281050].Value, "40");
    // High bit stored as a little-endian 16-bit 15, one less than the 16 bits stored.
    EXPECT_EQ(e[0x00280102].Value, std::string("\x0F\x00", 2));
    // The pixel group ends the header: its length counts the pixel element's 12-byte header.
    const std::string ul = e[0x7FE00000].Value;
    ASSERT_EQ(ul.size(), 4u);
    uint32_t groupLength;
    std::memcpy(&groupLength, ul.data(), 4);
    // 524288 pixel bytes plus the pixel element's 12 header bytes (tag 4, VR 2, reserved 2, length
    // 4) give 524300.
    EXPECT_EQ(groupLength, 524300u);
    EXPECT_EQ(e[0x7FE00010].VR, "OW");
    EXPECT_EQ(e[0x7FE00010].Length, 524288u);
    // Group lengths count the bytes after their own element.
    uint32_t group8;
    std::memcpy(&group8, e[0x00080000].Value.data(), 4);
    EXPECT_GT(group8, 300u);

    int64_t length = 0;
    // With an empty path the call is expected to report no error and still set length to the
    // header size alone, as composed above.
    EXPECT_EQ(WriteDicomFile("", d, length), "");
    EXPECT_EQ(length, static_cast<int64_t>(h.size()));
}

TEST(DicomHeader, SecondaryCaptureAndMissingUids) {
    DICOMdata d;
    d.SOPClassUID.clear();
    d.SOPInstanceUID = "666";
    d.BitsAllocated = d.BitsStored = 8;
    // An instance UID of "666" is replaced in the header, and an empty class becomes secondary
    // capture, as the checks below expect.
    d.ImageBytes = 2;
    auto e = Walk(ComposeDicomHeader(d));
    EXPECT_EQ(e[0x00080016].Value, std::string("1.2.840.10008.5.1.4.1.1.7\0", 26));
    EXPECT_EQ(e[0x00080064].Value, "WSD ");
    // c_str() drops the NUL padding so that only the UID text is compared against the prefix.
    const std::string uid = e[0x00080018].Value.c_str();
    EXPECT_EQ(uid.rfind("1.2.826.0.1.3680043.2.9471.111.", 0), 0u) << uid;
    EXPECT_EQ(e[0x00020003].Value, e[0x00080018].Value);
    // With 8 bits allocated the pixel element is OB, where the 16-bit CT record gives OW.
    EXPECT_EQ(e[0x7FE00010].VR, "OB");
    // No window given: none written.
    d.WindowWidth = d.WindowCenter = kNoWindow;
    // The window width tag is left out entirely when both values are kNoWindow.
    EXPECT_EQ(Walk(ComposeDicomHeader(d)).count(0x00281051), 0u);
}

// A picture written from any pane reads back as the picture it is: the class it carries is the
// shown image's own, or a secondary capture when the shown object is no picture (a report, a
// document, a presentation state, a waveform), since readers stop early on a report's class.
TEST(DicomHeader, EveryWrittenPictureReadsBackWithItsSize) {
    const struct {
        const char* shownClass;
        const char* writtenClass;
    } cases[] = {
        {"1.2.840.10008.5.1.4.1.1.2", "1.2.840.10008.5.1.4.1.1.2"},          // CT image
        {"1.2.840.10008.5.1.4.1.1.1.1", "1.2.840.10008.5.1.4.1.1.1.1"},      // DX image
        {"1.2.840.10008.5.1.4.1.1.7", "1.2.840.10008.5.1.4.1.1.7"},          // secondary capture
        {"1.2.840.10008.5.1.4.1.1.88.11", "1.2.840.10008.5.1.4.1.1.7"},      // basic text SR
        {"1.2.840.10008.5.1.4.1.1.88.22", "1.2.840.10008.5.1.4.1.1.7"},      // enhanced SR
        {"1.2.840.10008.5.1.4.1.1.88.33", "1.2.840.10008.5.1.4.1.1.7"},      // comprehensive SR
        {"1.2.840.10008.5.1.4.1.1.88.59", "1.2.840.10008.5.1.4.1.1.7"},      // key object selection
        {"1.2.840.10008.5.1.4.1.1.104.1", "1.2.840.10008.5.1.4.1.1.7"},      // encapsulated PDF
        {"1.2.840.10008.5.1.4.1.1.11.1", "1.2.840.10008.5.1.4.1.1.7"},       // presentation state
        {"1.2.840.10008.5.1.4.1.1.9.1.1", "1.2.840.10008.5.1.4.1.1.7"},      // waveform
        {"1.2.840.10008.5.1.4.1.1.128", "1.2.840.10008.5.1.4.1.1.128"},      // PET image (not 1.1...)
        {"1.2.840.10008.5.1.4.1.1.110", "1.2.840.10008.5.1.4.1.1.110"},      // not waveform/doc family
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.shownClass);
        DICOMdata d;
        d.SOPClassUID = c.shownClass;
        d.SOPInstanceUID = "1.2.3.4";
        d.Columns = 4;
        d.Rows = 3;
        d.SamplesPerPixel = 3;
        d.BitsAllocated = d.BitsStored = 8;
        // 4 × 3 pixels × 3 samples × 1 byte gives 36, already even, so no pad byte is needed.
        d.ImageBytes = 36;
        std::vector<uint8_t> file = ComposeDicomHeader(d);
        // The reader is given the pixel bytes too, so the file it parses has a full pixel data
        // element.
        file.resize(file.size() + 36, 0x5A);
        DICOMdata read;
        ASSERT_TRUE(ReadImageHeaderFromMemory(file, read));
        EXPECT_EQ(read.SOPClassUID, c.writtenClass);
        EXPECT_EQ(read.Columns, 4);
        EXPECT_EQ(read.Rows, 3);
        EXPECT_EQ(read.SamplesPerPixel, 3);
        EXPECT_EQ(read.BitsAllocated, 8);
        EXPECT_EQ(read.SOPInstanceUID, "1.2.3.4");
        EXPECT_FALSE(read.IsSR);
    }
}

TEST(DicomHeader, CharacterSetFollowsTheTexts) {
    DICOMdata d = CtRecord();
    d.PatientName = "M\xC3\xBCller^Hans";  // Müller
    auto latin = Walk(ComposeDicomHeader(d));
    // Text that fits Latin-1 is written as single bytes under ISO_IR 100: the two UTF-8 bytes of ü
    // become one byte.
    EXPECT_EQ(latin[0x00080005].Value, "ISO_IR 100");
    EXPECT_EQ(latin[0x00100010].Value, "M\xFCller^Hans ");
    d.PatientName = "\xE7\x94\xB0\xE4\xB8\xAD";  // two Kanji
    d.ReferringPhysician = "M\xC3\xBCller";
    auto utf8 = Walk(ComposeDicomHeader(d));
    // One character outside Latin-1 switches the whole header to UTF-8, so the Latin name in
    // another field keeps its UTF-8 bytes too; its 7 bytes are padded to 8.
    EXPECT_EQ(utf8[0x00080005].Value, "ISO_IR 192");
    EXPECT_EQ(utf8[0x00100010].Value, "\xE7\x94\xB0\xE4\xB8\xAD");
    EXPECT_EQ(utf8[0x00080090].Value, "M\xC3\xBCller ");
}

TEST(DicomHeader, LongTextIsCutNotWrapped) {
    DICOMdata d = CtRecord();
    d.ImageComments.assign(70000, 'c');
    const std::vector<uint8_t> h = ComposeDicomHeader(d);
    auto e = Walk(h);
    // 70000 characters are cut to 65534, an even length that still fits the 16-bit length field.
    EXPECT_EQ(e[0x00204000].Length, 65534u);
    // The CT pixel length still reads 524288, showing the cut text kept every later element
    // aligned.
    EXPECT_EQ(e[0x7FE00010].Length, 524288u);  // the walk reached the end intact
    // A multi-byte character is never split.
    d.ImageComments.clear();
    for (int i = 0; i < 30000; ++i) d.ImageComments += "\xE7\x94\xB0";
    auto cut = Walk(ComposeDicomHeader(d));
    // 90000 bytes of three-byte characters are cut at a character boundary, so the kept length is
    // a multiple of 3.
    EXPECT_EQ(cut[0x00204000].Length % 3, 0u);
}

TEST(DicomHeader, DecimalStringsReadBackTheSameValue) {
    for (double v : {0.661468, -1024.0, 1.0 / 3.0, 0.1, 1e-7, 123456789.125, 2.5}) {
        const std::string s = FormatDecimalString(v);
        // Decimal strings must stay within 16 characters yet parse back to within a relative 1e-14
        // of the input.
        EXPECT_LE(s.size(), 16u) << s;
        double back = 0;
        std::from_chars(s.data(), s.data() + s.size(), back);
        EXPECT_NEAR(back, v, std::abs(v) * 1e-14) << s;
    }
    EXPECT_EQ(FormatDecimalString(0.661468), "0.661468");
}

TPicture Gradient(int w, int h) {
    TPicture p;
    p.Reset(w, h, TPixelFormat::RGB24);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            uint8_t* px = p.Row(y) + 3 * x;
            // max(1, w - 1) avoids a division by zero for one-pixel sides, as in the 70000 × 1
            // "wide" case below.
            px[0] = static_cast<uint8_t>(x * 255 / std::max(1, w - 1));
            px[1] = static_cast<uint8_t>(y * 255 / std::max(1, h - 1));
            px[2] = static_cast<uint8_t>(std::min(255, (x + y) * 3));
        }
    return p;
}

TEST(TiffWriter, TwoPixelsMakeTheDocumentedFile) {
    const std::vector<uint8_t> t = ComposeTiff24(Gradient(2, 1));
    ASSERT_EQ(t.size(), 232u);
    // Bytes 4 and 5 are the low half of the little-endian offset of the first directory, expected
    // at 46.
    EXPECT_EQ(t[4] | (t[5] << 8), 46);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(&t[30]), 10), "TAVOR SYST");
}

std::vector<uint8_t> ReadTiffRows(const std::string& path, uint32_t& w, uint32_t& h) {
    std::vector<uint8_t> pixels;
    // Warnings are silenced; if the open fails the result is empty and w and h stay 0, so the size
    // checks in the caller fail.
    TIFFSetWarningHandler(nullptr);
    TIFF* tif = TIFFOpen(path.c_str(), "r");
    if (tif == nullptr) return pixels;
    TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &w);
    TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &h);
    std::vector<uint8_t> row(TIFFScanlineSize(tif));
    for (uint32_t y = 0; y < h; ++y) {
        TIFFReadScanline(tif, row.data(), y);
        pixels.insert(pixels.end(), row.begin(), row.end());
    }
    TIFFClose(tif);
    return pixels;
}

TEST(TiffWriter, LibtiffReadsThePicturesBack) {
    test::ScopedTempDir dir;
    TPicture indexed;
    indexed.Reset(3, 2, TPixelFormat::Indexed8);
    indexed.SetGreyPalette();
    for (int i = 0; i < 3; ++i) indexed.Row(0)[i] = static_cast<uint8_t>(10 * i), indexed.Row(1)[i] = 200;
    struct Case {
        const char* name;
        TPicture picture;
    } cases[] = {{"gradient", Gradient(7, 5)}, {"indexed", indexed}, {"wide", Gradient(70000, 1)}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = dir.File(std::string(c.name) + ".tif");
        const std::vector<uint8_t> bytes = ComposeTiff24(c.picture);
        test::WriteFileBytes(path, std::vector<unsigned char>(bytes.begin(), bytes.end()));
        uint32_t w = 0, h = 0;
        const std::vector<uint8_t> read = ReadTiffRows(path, w, h);
        const TPicture rgb = PictureToRgb24(c.picture);
        ASSERT_EQ(w, static_cast<uint32_t>(rgb.width));
        ASSERT_EQ(h, static_cast<uint32_t>(rgb.height));
        std::vector<uint8_t> expected;
        for (int y = 0; y < rgb.height; ++y) expected.insert(expected.end(), rgb.Row(y), rgb.Row(y) + 3 * rgb.width);
        EXPECT_EQ(read, expected);
    }
    // An empty picture yields no bytes rather than a malformed file.
    EXPECT_TRUE(ComposeTiff24(TPicture()).empty());
}

TEST(BmpWriter, RowsBottomUpPaddedToFour) {
    const TPicture p = Gradient(3, 2);
    const std::vector<uint8_t> b = ComposeBmp(p);
    // 54 header bytes, rows of 9 bytes padded to 12.
    ASSERT_EQ(b.size(), 54u + 2 * 12);
    EXPECT_EQ(b[0], 'B');
    // Offset 28 holds the bits-per-pixel field of the bitmap info header.
    EXPECT_EQ(b[28], 24);
    // The file's first row is the picture's bottom row, blue first.
    EXPECT_EQ(b[54], p.Row(1)[2]);
    // Pixels are stored blue first, so file byte 54 is the bottom row's third channel and byte 56
    // its first.
    EXPECT_EQ(b[56], p.Row(1)[0]);
    // 54 + 12 skips one padded row, reaching the picture's top row.
    EXPECT_EQ(b[66], p.Row(0)[2]);
    TPicture indexed;
    indexed.Reset(5, 1, TPixelFormat::Indexed8);
    indexed.SetGreyPalette();
    // An indexed picture carries a 256-entry palette of 4 bytes each (1024), and its 5-byte row is
    // padded to 8.
    EXPECT_EQ(ComposeBmp(indexed).size(), 54u + 1024 + 8);
}

TEST(JpegWriter, DecodesToClosePixels) {
    const TPicture p = Gradient(32, 24);
    std::vector<uint8_t> jpeg;
    ASSERT_EQ(EncodeJpeg(p, 75, jpeg), "");
    ASSERT_GT(jpeg.size(), 100u);
    jpeg_decompress_struct cinfo;
    jpeg_error_mgr err;
    cinfo.err = jpeg_std_error(&err);
    jpeg_create_decompress(&cinfo);
    jpeg_mem_src(&cinfo, jpeg.data(), static_cast<unsigned long>(jpeg.size()));
    ASSERT_EQ(jpeg_read_header(&cinfo, TRUE), JPEG_HEADER_OK);
    // The output colour space is set after the header is read and before decompression starts, so
    // the decoded rows are RGB in the same order as the source.
    cinfo.out_color_space = JCS_RGB;
    jpeg_start_decompress(&cinfo);
    ASSERT_EQ(cinfo.output_width, 32u);
    ASSERT_EQ(cinfo.output_height, 24u);
    std::vector<uint8_t> row(32 * 3);
    int worst = 0;
    while (cinfo.output_scanline < cinfo.output_height) {
        const int y = static_cast<int>(cinfo.output_scanline);
        JSAMPROW r = row.data();
        jpeg_read_scanlines(&cinfo, &r, 1);
        // Each decoded channel is compared with the source pixel at the same row, and the worst
        // absolute difference is kept.
        for (int i = 0; i < 32 * 3; ++i) worst = std::max(worst, std::abs(row[i] - p.Row(y)[i]));
    }
    jpeg_finish_decompress(&cinfo);
    jpeg_destroy_decompress(&cinfo);
    // At quality 75 a smooth gradient is expected to stay within 24 levels on every channel.
    EXPECT_LE(worst, 24);
    // An empty picture makes the encoder return an error message instead of an empty one.
    EXPECT_NE(EncodeJpeg(TPicture(), 75, jpeg), "");
}

}  // namespace
}  // namespace vex
