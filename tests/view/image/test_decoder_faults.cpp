// Faults found in the decoders and the header reader, one row each with the smallest input that
// shows it. Every row failed before its mend.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "ViewerPlugin/core/Log.h"
#include "ViewerPlugin/core/Strings.h"
#include "ViewerPlugin/dicom/DicomHolder.h"
#include "platform/DebugOutput.h"
#include "ViewerPlugin/view/image/DICOMdata.h"
#include "ViewerPlugin/view/image/HeaderReader.h"
#include "ViewerPlugin/view/image/LosslessJpeg.h"
#include "ViewerPlugin/view/image/PixelDecoders.h"
#include "tests/view/image/DecoderTestSupport.h"
#include "tests/view/image/HeaderBuilder.h"
#include "tests/view/image/LosslessJpegEncoder.h"

namespace vex {
namespace {

// The record the header reader makes of a file, its frame table and buffers of the record's size.
struct TDecodedFrame {
    // Whether ReadImageHeader reported the header complete.
    DICOMdata Info;
    bool HeaderComplete = false;
    TFrameDecodeResult Result;
    std::vector<uint8_t> Grey, Rgb;
    std::vector<uint16_t> Samples;
};

// Sizes the buffers from the record's Rows*Columns, with at least one sample per pixel. It fills
// them with 0xEE or 0xEEEE, so untouched entries show, then decodes one 1-based frame through the
// record's frame table.
TDecodedFrame DecodeThroughHeader(std::string path, int frame = 1) {
    TDecodedFrame d;
    d.HeaderComplete = ReadImageHeader(path, d.Info);
    const size_t pixels = static_cast<size_t>(d.Info.Rows) * static_cast<size_t>(d.Info.Columns);
    d.Grey.assign(pixels, 0xEE);
    d.Rgb.assign(3 * pixels, 0xEE);
    d.Samples.assign(pixels * static_cast<size_t>(std::max(d.Info.SamplesPerPixel, 1)), 0xEEEE);
    TImageFile file(path);
    const TFrameTable table = BuildFrameTable(file, d.Info);
    d.Result = DecodeFrame(d.Info, file, table, frame, {d.Grey, d.Rgb, d.Samples});
    return d;
}

// Largest absolute byte difference. Buffers of different sizes give at least 256, above any byte
// difference, so a small bound fails.
int MaxDifference(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
    int m = a.size() == b.size() ? 0 : 256;
    for (size_t i = 0; i < std::min(a.size(), b.size()); ++i) m = std::max(m, std::abs(a[i] - b[i]));
    return m;
}

// Runs the tool as "tool input output" into the directory's reference.dcm and returns its pixel
// element. A failed run is recorded, and the read still goes ahead.
std::vector<uint8_t> DcmtkPixels(const test::ScopedTempDir& dir, const std::string& tool, const std::string& path) {
    const std::string out = dir.File("reference.dcm");
    EXPECT_TRUE(test::RunTool(tool + " " + path + " " + out));
    return test::ReadPixelElement(test::ReadFileBytes(out)).Value;
}

// Big-endian, as JPEG segments are.
void Put16(std::vector<uint8_t>& b, uint32_t v) {
    b.push_back(static_cast<uint8_t>(v >> 8));
    b.push_back(static_cast<uint8_t>(v));
}

// A 16-bit lossless JPEG frame of width x height with no scan data at all, whose one Huffman
// table gives the all-zero bits a 16-bit code of category 15: every sample decoded from padding
// costs 31 bits.
std::vector<uint8_t> EmptyLosslessFrame(int width, int height) {
    std::vector<uint8_t> f = {0xFF, 0xD8, 0xFF, 0xC4};
    Put16(f, 2 + 1 + 16 + 17);
    // Table class 0, id 0.
    f.push_back(0x00);
    // All 17 values get 16-bit codes, so the first value listed, 15, owns the all-zero code.
    for (int len = 1; len <= 16; ++len) f.push_back(len == 16 ? 17 : 0);
    f.push_back(15);
    for (int v = 0; v <= 16; ++v)
        if (v != 15) f.push_back(static_cast<uint8_t>(v));
    f.insert(f.end(), {0xFF, 0xC3});
    Put16(f, 11);
    // Sample precision 16. The single component has id 1, 1x1 sampling and table 0.
    f.push_back(16);
    Put16(f, static_cast<uint32_t>(height));
    Put16(f, static_cast<uint32_t>(width));
    f.insert(f.end(), {1, 1, 0x11, 0});
    f.insert(f.end(), {0xFF, 0xDA});
    Put16(f, 8);
    // One component with table 0, predictor 1, end of selection 0, point transform 0. End of image
    // follows at once, with no entropy-coded bytes.
    f.insert(f.end(), {1, 1, 0x00, 1, 0, 0});
    f.insert(f.end(), {0xFF, 0xD9});
    return f;
}

// The stream of a baseline JPEG with the frame header's height and width replaced.
std::vector<uint8_t> ResizedJpeg(std::vector<uint8_t> jpeg, uint16_t height, uint16_t width) {
    // Finds the first baseline frame marker; height and width sit 5..8 bytes after its 0xFF. The
    // bound keeps all four bytes inside the stream.
    for (size_t i = 0; i + 8 < jpeg.size(); ++i)
        if (jpeg[i] == 0xFF && jpeg[i + 1] == 0xC0) {
            jpeg[i + 5] = height >> 8, jpeg[i + 6] = height & 0xFF;
            jpeg[i + 7] = width >> 8, jpeg[i + 8] = width & 0xFF;
            break;
        }
    return jpeg;
}

// Defect is the number shown in the trace; Check gets a fresh temporary directory for each case.
struct TFaultCase {
    int Defect;
    const char* What;
    std::function<void(const test::ScopedTempDir&)> Check;
};

const std::vector<TFaultCase> kDecoderFaults = {
    {2, "lossless JPEG frame with no scan data is an error, however large", [](const test::ScopedTempDir&) {
         const auto frame = EmptyLosslessFrame(8400, 8400);
         // The buffer fits the full frame, so only the missing scan data can make the decode fail.
         std::vector<uint16_t> samples(size_t{8400} * 8400);
         const TDecodeStatus st = DecodeLosslessJPEG(frame, samples, {});
         EXPECT_FALSE(st.Ok);
         EXPECT_EQ(st.Message, kJpegDataEndsText);
     }},
    {3, "lossy JPEG frame claiming another size is refused before it is decoded", [](const test::ScopedTempDir&) {
         const std::string path = test::PydicomFile("SC_rgb_jpeg_dcmtk.dcm");
         const auto element = test::ReadPixelElement(test::ReadFileBytes(path));
         // Claims 18532 x 11008, far beyond the 100x100 buffer; the message must quote width by
         // height.
         const auto bomb = ResizedJpeg(element.Fragments[1], 11008, 18532);
         std::vector<uint8_t> rgb(3 * 100 * 100, 0xEE);
         TJpegPicture picture;
         const TDecodeStatus st = DecodeJPEGRGB(bomb, rgb, TJpegFrameShape{100 * 100, 3, TJpegColour::FromYbr}, &picture);
         EXPECT_FALSE(st.Ok);
         EXPECT_NE(st.Message.find("18532 x 11008"), std::string::npos) << st.Message;
         // The refusal must come before any output: no picture is kept and the buffer is still all
         // 0xEE.
         EXPECT_TRUE(picture.Rgb.empty());
         EXPECT_EQ(rgb, std::vector<uint8_t>(3 * 100 * 100, 0xEE));
     }},
    {4, "8-bit RGB RLE is decoded from the header reader's record", [](const test::ScopedTempDir& dir) {
         const std::string path = test::PydicomFile("SC_rgb_rle.dcm");
         const TDecodedFrame d = DecodeThroughHeader(path);
         ASSERT_TRUE(d.HeaderComplete);
         ASSERT_TRUE(d.Result.Decoded);
         ASSERT_TRUE(d.Result.Status.Ok) << d.Result.Status.Message;
         EXPECT_EQ(d.Result.Buffer, TPixelBufferKind::Rgb);
         // The decoded RGB must equal the reference tool's decode byte for byte.
         EXPECT_EQ(d.Rgb, DcmtkPixels(dir, "dcmdrle", path));
     }},
    {5, "lossy JPEG of photometric RGB takes the components as stored, as dcmdjpeg does",
     [](const test::ScopedTempDir& dir) {
         for (const char* name : {"SC_jpeg_no_color_transform.dcm", "SC_jpeg_no_color_transform_2.dcm"}) {
             SCOPED_TRACE(name);
             const std::string path = test::PydicomFile(name);
             const auto element = test::ReadPixelElement(test::ReadFileBytes(path));
             DICOMdata info;
             std::string headerPath = path;
             ReadImageHeader(headerPath, info);
             EXPECT_EQ(info.Photometric, 3);  // RGB
             // The test marks the frame lossy and points ImageStart at the pixel element's value
             // itself instead of relying on the record.
             info.JPEGLossy = true;
             info.ImageStart = static_cast<int32_t>(element.ValueOffset);
             std::vector<uint8_t> rgb(3 * static_cast<size_t>(info.Rows) * info.Columns, 0);
             TImageFile file(path);
             const TFrameDecodeResult r = DecodeFrame(info, file, BuildFrameTable(file, info), 1, {{}, rgb, {}});
             ASSERT_TRUE(r.Status.Ok) << r.Status.Message;
             // Allows a difference of 2 between the two lossy decodes.
             EXPECT_LE(MaxDifference(rgb, DcmtkPixels(dir, "dcmdjpeg", path)), 2);
         }
     }},
    {6, "precision-8 lossless frame of a 16-bit image goes into the 16-bit samples", [](const test::ScopedTempDir&) {
         test::TLosslessParams p;
         p.Width = 7;
         p.Height = 5;
         p.Precision = 8;
         const auto source = test::TestSamples(5, 7, 1, 8, 11);
         const auto frame = test::EncodeLossless(source, p);
         test::ScopedTempDir files;
         test::WriteFileBytes(files.File("f"), frame);
         DICOMdata info;
         info.Columns = 7;
         info.Rows = 5;
         info.BitsAllocated = 16;
         info.BitsStored = 8;
         info.JPEGLossless = true;
         // The whole file is the frame, at offset 0, and the decode gets an empty frame table.
         info.CompressedOffset = 0;
         info.CompressedSize = static_cast<int32_t>(frame.size());
         std::vector<uint8_t> grey(35, 0xEE);
         std::vector<uint16_t> samples(35, 0xEEEE);
         TImageFile file(files.File("f"));
         const TFrameDecodeResult r = DecodeFrame(info, file, {}, 1, {grey, {}, samples});
         ASSERT_TRUE(r.Status.Ok) << r.Status.Message;
         EXPECT_EQ(r.Buffer, TPixelBufferKind::Samples);
         EXPECT_EQ(samples, source);
         // Grey still all 0xEE shows nothing went into the 8-bit buffer.
         EXPECT_EQ(grey, std::vector<uint8_t>(35, 0xEE));
     }},
    {7, "32-bit RLE is never shown as a decoded 16-bit picture", [](const test::ScopedTempDir&) {
         for (const char* name : {"SC_rgb_rle_32bit.dcm", "rtdose_rle_1frame.dcm"}) {
             SCOPED_TRACE(name);
             const std::string path = test::PydicomFile(name);
             // The header reader's record, and the record of a reading that keeps the file's values.
             const TDecodedFrame d = DecodeThroughHeader(path);
             ASSERT_TRUE(d.Result.Decoded);
             EXPECT_FALSE(d.Result.Status.Ok);
             EXPECT_FALSE(d.Result.Status.Message.empty());
             DICOMdata info = d.Info;
             // The second pass uses a record with the file's 32-bit layout. The buffer holds
             // 100x100x3 samples of 32 bits as pairs of uint16. The decode must still report a
             // failure that names RLE.
             info.BitsAllocated = info.BitsStored = 32;
             info.SamplesPerPixel = std::string(name) == "rtdose_rle_1frame.dcm" ? 1 : 3;
             info.EncapsulatedStart = static_cast<int32_t>(test::ReadPixelElement(test::ReadFileBytes(path)).ValueOffset);
             std::vector<uint16_t> samples(100 * 100 * 3 * 2);
             TImageFile file(path);
             const TFrameDecodeResult r = DecodeFrame(info, file, BuildFrameTable(file, info), 1, {{}, {}, samples});
             ASSERT_TRUE(r.Decoded);
             EXPECT_FALSE(r.Status.Ok);
             EXPECT_NE(r.Status.Message.find("RLE"), std::string::npos) << r.Status.Message;
         }
     }},
    {8, "the frame table reads the fragment items once, not once a frame", [](const test::ScopedTempDir& dir) {
         constexpr int kFrames = 2000;
         test::TImageSpec shape{1, 1, kFrames, 1, 8, 8, false};
         std::vector<uint8_t> bytes = test::DicomHeader(shape, "1.2.840.10008.1.2.5");
         // Pixel data tag, VR OB with two reserved bytes and undefined length.
         test::PutU16(bytes, 0x7FE0), test::PutU16(bytes, 0x0010);
         bytes.insert(bytes.end(), {'O', 'B', 0, 0});
         test::PutU32(bytes, 0xFFFFFFFFu);
         // Backs up 12 bytes (tag 4, VR 2, reserved 2, length 4) to the element's start.
         const size_t start = bytes.size() - 12;
         test::PutU16(bytes, 0xFFFE), test::PutU16(bytes, 0xE000), test::PutU32(bytes, 4 * kFrames);
         // Offsets are counted from the first fragment item. Each frame has two items of 8 header
         // bytes and 2 value bytes, so frame f starts at 20*f.
         for (int f = 0; f < kFrames; ++f) test::PutU32(bytes, static_cast<uint32_t>(f * 2 * 10));
         for (int f = 0; f < 2 * kFrames; ++f) {  // two fragments a frame
             test::PutU16(bytes, 0xFFFE), test::PutU16(bytes, 0xE000), test::PutU32(bytes, 2);
             // Fragment f holds f as 16 bits; the last frame's fragments are 3998 and 3999, read
             // back as 9E 0F 9F 0F.
             test::PutU16(bytes, static_cast<uint32_t>(f));
         }
         // The sequence delimitation item closes the element.
         test::PutU16(bytes, 0xFFFE), test::PutU16(bytes, 0xE0DD), test::PutU32(bytes, 0);
         test::WriteFileBytes(dir.File("frames.dcm"), bytes);
         TImageFile file(dir.File("frames.dcm"));
         const TFrameTable table = BuildFrameTable(file, static_cast<int64_t>(start), kFrames);
         ASSERT_EQ(table.Frames.size(), static_cast<size_t>(kFrames));
         EXPECT_EQ(table.Frame(kFrames)->Fragments.size(), 2u);
         EXPECT_EQ(ReadFrameBytes(file, *table.Frame(kFrames)), (std::vector<uint8_t>{0x9E, 0x0F, 0x9F, 0x0F}));
         // At most 8 reads for 2000 frames shows the items are not read again for each frame.
         EXPECT_LE(file.ReadCount(), 8);
     }},
};

// pydicom's decoded text of one element of a file (tests/fixtures/dataset_expectations.txt).
std::string PydicomDisplay(const std::string& file, const std::string& tag) {
    std::ifstream in(std::string(VEX_FIXTURES_DIR) + "/dataset_expectations.txt");
    std::string line, current;
    while (std::getline(in, line)) {
        // With no second tab, find returns npos, and the length wraps so substr takes the rest of
        // the line.
        if (line.rfind("F\t", 0) == 0) current = line.substr(2, line.find('\t', 2) - 2);
        else if (current == file && line.rfind("D\t" + tag + "\t", 0) == 0) return line.substr(2 + tag.size() + 1);
    }
    return "(none)";
}

// The fixture's escaping: printable ASCII as is, every other byte and "%" as %XX; a value longer
// than 48 bytes as "#<length>:<FNV-1a 64 hex>".
std::string Escape(const std::string& data) {
    std::string out;
    if (data.size() > 48) {
        uint64_t h = 0xCBF29CE484222325ull;
        for (unsigned char b : data) h = (h ^ b) * 0x100000001B3ull;
        char hex[17];
        for (int i = 15; i >= 0; --i, h >>= 4) hex[i] = "0123456789abcdef"[h & 15];
        return "#" + std::to_string(data.size()) + ":" + std::string(hex, 16);
    }
    for (unsigned char b : data) {
        if (b >= 33 && b <= 126 && b != '%') {
            out.push_back(static_cast<char>(b));
        } else {
            static const char* hex = "0123456789ABCDEF";
            out += {'%', hex[b >> 4], hex[b & 15]};
        }
    }
    return out;
}

using test::DicomBytes;

const std::vector<TFaultCase> kHeaderFaults = {
    {9, "a file full of faulty values logs a few messages and their count", [](const test::ScopedTempDir&) {
         DicomBytes b;
         b.Part10("1.2.840.10008.1.2.1");
         b.Image(4, 4);
         // Each of the 1000 elements holds "1.2.3", which is not a valid decimal string. The log
         // must stay at a few lines plus a summary count, not one line per element.
         for (int i = 0; i < 1000; ++i) b.Text(0x0028, 0x1052, "DS", "1.2.3");
         b.Pixels(32);
         platform::DebugCapture capture;
         DICOMdata d;
         EXPECT_TRUE(ReadImageHeaderFromMemory(b.bytes, d));
         size_t lines = 0;
         bool counted = false;
         for (const auto& line : capture.Lines()) {
             if (line.find("ReadImageHeader") != std::string::npos) ++lines;
             if (line.find("992 further messages") != std::string::npos) counted = true;
         }
         EXPECT_LE(lines, 9u);
         EXPECT_TRUE(counted);
     }},
    {10, "explicit big endian after the meta group, whatever group comes first", [](const test::ScopedTempDir&) {
         DicomBytes b;
         b.Part10("1.2.840.10008.1.2.2");
         // Only the elements written after the meta group are big-endian.
         b.littleEndian = false;
         b.US(0x0028, 0x0002, 1);
         b.US(0x0028, 0x0010, 7);
         b.US(0x0028, 0x0011, 9);
         b.US(0x0028, 0x0100, 16);
         b.Filler();
         // Pixels returns the offset where ImageStart must point.
         const size_t pixels = b.Pixels(7 * 9 * 2);
         DICOMdata d;
         EXPECT_TRUE(ReadImageHeaderFromMemory(b.bytes, d));
         EXPECT_EQ(d.Rows, 7);
         EXPECT_EQ(d.Columns, 9);
         EXPECT_EQ(d.LittleEndian, 0);
         EXPECT_EQ(d.ImageStart, static_cast<int32_t>(pixels));
     }},
    {20, "the record's texts are decoded by the file's character set", [](const test::ScopedTempDir&) {
#ifdef VEX_DICOM_LIBRARY
         TDICOM::GetInstance(std::filesystem::path(VEX_DICOM_LIBRARY).parent_path().string() + "/", "dicom.dll");
#endif
         for (const char* name : {"chrArab.dcm", "chrGreek.dcm", "chrRuss.dcm", "chrHbrw.dcm", "chrH31.dcm", "chrH32.dcm",
                                  "chrI2.dcm", "chrX1.dcm", "chrX2.dcm", "chrJapMulti.dcm", "chrKoreanMulti.dcm"}) {
             SCOPED_TRACE(name);
             std::string path = test::PydicomFile(std::string("../charset_files/") + name);
             DICOMdata d;
             ReadImageHeader(path, d);
             // The trimmed, escaped patient name must equal the text the fixture file records for
             // that file and tag 0010,0010.
             EXPECT_EQ(Escape(Trim(d.PatientName)), PydicomDisplay(std::string("charset_files/") + name, "0010,0010"));
         }
     }},
    {23, "a transfer syntax inside the dataset changes nothing", [](const test::ScopedTempDir&) {
         DicomBytes b;
         b.Part10("1.2.840.10008.1.2.1");
         b.Image(4, 4);
         // A meta-group transfer syntax element claiming big endian sits inside the dataset. The
         // window centre written after it must still be read as little-endian 40.
         b.Text(0x0002, 0x0010, "UI", "1.2.840.10008.1.2.2");
         b.Text(0x0028, 0x1050, "DS", "40");
         b.Pixels(32);
         DICOMdata d;
         EXPECT_TRUE(ReadImageHeaderFromMemory(b.bytes, d));
         EXPECT_EQ(d.TransferSyntaxUID, "1.2.840.10008.1.2.1.");  // the zero pad read as "."
         EXPECT_EQ(d.LittleEndian, 1);
         EXPECT_EQ(d.WindowCenter, 40);
     }},
};

// Each case runs in its own temporary directory, and the trace names its number and description.
TEST(MendedFaults, HeaderReader) {
    for (const TFaultCase& c : kHeaderFaults) {
        SCOPED_TRACE("defect " + std::to_string(c.Defect) + ": " + c.What);
        test::ScopedTempDir dir;
        c.Check(dir);
    }
}

TEST(MendedFaults, DecodersAndFrameTable) {
    for (const TFaultCase& c : kDecoderFaults) {
        SCOPED_TRACE("defect " + std::to_string(c.Defect) + ": " + c.What);
        test::ScopedTempDir dir;
        c.Check(dir);
    }
}

}  // namespace
}  // namespace vex
