// What the outside library does for the pane: compressed files written out as explicit VR little
// endian copies in the day cache, structured reports as HTML.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "ViewerPlugin/dicom/DatasetTree.h"
#include "ViewerPlugin/view/pane/DicomRecord.h"
#include "ViewerPlugin/view/pane/LibraryConvert.h"
#include "platform/DebugOutput.h"
#include "ViewerPlugin/view/image/HeaderReader.h"
#include "tests/view/image/DecoderTestSupport.h"
#include "tests/view/image/HeaderBuilder.h"
#include "tests/view/pane/PaneLoadSupport.h"

namespace vex {
namespace {

namespace fs = std::filesystem;

// The samples of frame `frame` of a dataset's uncompressed pixel data in little-endian order.
std::string FrameBytesLittleEndian(const TdcmHdrObj& hdr, const DICOMdata& info, int frame) {
    const std::string pixels = hdr.GetTagRawValue({0x7FE0, 0x0010});
    // The frame size is columns x rows x samples x bytes per sample; for a 30 x 20 single-sample
    // 16-bit frame that is 1200 bytes, and frame n starts at (n - 1) x 1200.
    const int64_t frameBytes = int64_t(info.Columns) * info.Rows * info.SamplesPerPixel * (info.BitsAllocated / 8);
    // A pixel value too short to hold the whole requested frame gives an empty string rather than
    // a partial frame.
    if (int64_t(pixels.size()) < frameBytes * frame) return {};
    std::string bytes = pixels.substr(size_t(frameBytes * (frame - 1)), size_t(frameBytes));
    // 16-bit samples from a big-endian dataset are swapped pairwise so hashes and comparisons
    // always see one byte order.
    if (info.BitsAllocated == 16 && !info.LittleEndian)
        for (size_t i = 0; i + 1 < bytes.size(); i += 2) std::swap(bytes[i], bytes[i + 1]);
    return bytes;
}

// The window starts at kNoWindow so a file without one keeps that mark, which the expected values
// compare against.
DICOMdata ReadRecord(TdcmHdrObj& hdr, const std::string& path, int frame) {
    hdr.LoadPixelData = true;
    hdr.SetFilename(path);
    DICOMdata info;
    DICOMdataDefaults(info);
    info.WindowWidth = info.WindowCenter = kNoWindow;
    std::string error;
    EXPECT_TRUE(CopyDicomRecord(hdr, info, frame, error)) << error;
    return info;
}

class LibraryConvert : public ::testing::Test {
protected:
    // The library is loaded before and after every test because some tests unload it partway, and
    // the next test must start with it available.
    void SetUp() override { test::LoadDicomLibrary(); }
    void TearDown() override { test::LoadDicomLibrary(); }
    test::ScopedTempDir cache_;
};

// Every listed file, compressed ones through a native copy in the day cache, gives pydicom's
// header values and frame samples.
TEST_F(LibraryConvert, PydicomFilesGiveTheirRecordAndFrame) {
    // Exactly eight files are expected; a compressed one is converted into a copy named by its
    // instance UID inside the day cache, and the record is then read again from that copy.
    const auto rows = test::LoadExpectations();
    ASSERT_EQ(rows.size(), 8u);
    for (const auto& e : rows) {
        SCOPED_TRACE(e.File);
        const std::string source = test::PydicomFile(e.File);
        const auto before = test::ReadFileBytes(source);
        TdcmHdrObj hdr;
        DICOMdata info = ReadRecord(hdr, source, e.Frame);
        if (info.JPEGLossless || info.RLECompressed) {
            const std::string copy = NativeCopyPath(cache_.Path(), info.SOPInstanceUID);
            ASSERT_FALSE(copy.empty());
            std::string error;
            ASSERT_TRUE(ConvertToExplicitLittleEndian(source, copy, error)) << error;
            EXPECT_NE(test::DcmdumpTransferSyntax(copy).find("=LittleEndianExplicit"), std::string::npos)
                << test::DcmdumpTransferSyntax(copy);
            info = ReadRecord(hdr, copy, e.Frame);
            EXPECT_EQ(info.TransferSyntaxUID, "1.2.840.10008.1.2.1");
            EXPECT_FALSE(info.JPEGLossless || info.RLECompressed || info.JPEGLossy);
        }
        // The source must come through byte for byte: conversion writes only the copy.
        EXPECT_EQ(test::ReadFileBytes(source), before) << "the source file was written";
        EXPECT_EQ(info.Columns, e.Columns);
        EXPECT_EQ(info.Rows, e.Rows);
        EXPECT_EQ(info.Frames, e.Frames);
        EXPECT_EQ(info.SamplesPerPixel, e.Samples);
        EXPECT_EQ(info.BitsAllocated, e.BitsAllocated);
        EXPECT_EQ(info.BitsStored, e.BitsStored);
        EXPECT_EQ(info.Signed, e.Signed);
        EXPECT_EQ(info.Photometric, e.Photometric);
        EXPECT_EQ(info.PlanarConfig, 0);
        EXPECT_FLOAT_EQ(info.RescaleSlope, e.Slope);
        EXPECT_FLOAT_EQ(info.RescaleIntercept, e.Intercept);
        EXPECT_EQ(info.WindowWidth, e.WindowWidth);
        EXPECT_EQ(info.WindowCenter, e.WindowCenter);
        EXPECT_EQ(info.SOPInstanceUID, e.SOPInstanceUID);
        const std::string frame = FrameBytesLittleEndian(hdr, info, e.Frame);
        // The frame's little-endian samples are hashed with FNV-1a 64 and compared with the hash
        // recorded from pydicom's samples.
        EXPECT_EQ(test::HashText(test::Fnv1a64(reinterpret_cast<const uint8_t*>(frame.data()), frame.size())),
                  e.FrameHash);
    }
}

TEST_F(LibraryConvert, FailedConversionWritesNothing) {
    const std::string source = test::PydicomFile("MR_small_RLE.dcm");
    // A copy whose RLE segments are cut short: DCMTK refuses to decompress it.
    std::vector<unsigned char> damaged = test::ReadFileBytes(source);
    damaged.resize(damaged.size() - 2000);
    const std::string local = cache_.File("damaged.dcm");
    test::WriteFileBytes(local, damaged);
    const std::string copy = cache_.File("1.2.3");
    std::string error;
    // A failed conversion reports an error, leaves the damaged source unchanged and writes no
    // copy; the folder's first entry is still the damaged file.
    EXPECT_FALSE(ConvertToExplicitLittleEndian(local, copy, error));
    EXPECT_FALSE(error.empty());
    EXPECT_EQ(test::ReadFileBytes(local), damaged);
    EXPECT_FALSE(fs::exists(copy));
    EXPECT_EQ(fs::directory_iterator(cache_.Path())->path().filename(), "damaged.dcm");

    test::UnloadDicomLibrary();
    // With the library unloaded the conversion fails at once with a fixed message and again writes
    // nothing.
    EXPECT_FALSE(ConvertToExplicitLittleEndian(source, copy, error));
    EXPECT_EQ(error, "The DICOM library is not available");
    EXPECT_FALSE(fs::exists(copy));
}

TEST_F(LibraryConvert, StructuredReportsBecomeHtml) {
    const struct {
        const char* file;
        const char* text;
    } cases[] = {{"test-SR.dcm", "A mass of"},
                 // Declared ISO_IR 100: the observer's Latin-1 name arrives as UTF-8.
                 {"test-SR.dcm", "J\xC3\xB6rg Riesmeier"},
                 {"reportsi.dcm", "IHE Year 2 - Simple Image Report"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        const std::string path = test::PydicomFile(c.file);
        const auto before = test::ReadFileBytes(path);
        std::string html;
        // Each report converts to HTML containing its expected text, the file stays unchanged, and
        // the record marks it as a structured report.
        ASSERT_TRUE(ConvertSRToHtml(path, html));
        EXPECT_NE(html.find("<html"), std::string::npos);
        EXPECT_NE(html.find(c.text), std::string::npos) << html.substr(0, 2000);
        EXPECT_EQ(test::ReadFileBytes(path), before);
        TdcmHdrObj hdr;
        EXPECT_TRUE(ReadRecord(hdr, path, 1).IsSR);
    }
    test::UnloadDicomLibrary();
    platform::DebugCapture debug;
    std::string html = "old";
    // Without the library the conversion fails, empties the output string it was given (here
    // "old") and writes a debug line.
    EXPECT_FALSE(ConvertSRToHtml(test::PydicomFile("test-SR.dcm"), html));
    EXPECT_TRUE(html.empty());
    const auto lines = debug.Lines();
    EXPECT_NE(std::find(lines.begin(), lines.end(), "Failed to convert DICOM-SR"), lines.end());
}

// The end of a Part 10 file's meta group by its group length (0 when the file has none).
size_t MetaGroupEnd(const std::vector<unsigned char>& f) {
    // A Part 10 file has a 128-byte preamble and DICM before offset 132, where the first meta
    // element must be (0002,0000); in explicit VR its 4-byte little-endian value sits at 140 and
    // counts the rest of the group, which therefore ends at 144 plus that value.
    if (f.size() < 144 || f[132] != 0x02 || f[133] != 0x00 || f[134] != 0x00 || f[135] != 0x00) return 0;
    return 144 + (size_t{f[140]} | size_t{f[141]} << 8 | size_t{f[142]} << 16 | size_t{f[143]} << 24);
}

// A lossless JPEG file made by dcmcjpeg, with another file's whole meta group (explicit VR little
// endian, another instance UID) copied in front of its dataset: the file's own meta group decides,
// for the header reader, the dataset reader and the pane's conversion alike.
TEST_F(LibraryConvert, AStaleMetaGroupAfterTheRealOneChangesNothing) {
    test::TImageSpec shape{20, 30, 1, 1, 16, 12, false};
    test::WriteUncompressedDicom(cache_.File("plain.dcm"), shape,
                                 test::SamplesToBytes(test::TestSamples(20, 30, 1, 12, 5), 16));
    // dcmcjpeg +e1 writes the JPEG file that the checks below expect to carry the 4.70 syntax, and
    // dcmdjpeg decompresses it back to give the reference pixels the pane's copy must match.
    ASSERT_TRUE(test::RunTool("dcmcjpeg +e1 " + cache_.File("plain.dcm") + " " + cache_.File("jpeg.dcm")));
    ASSERT_TRUE(test::RunTool("dcmdjpeg " + cache_.File("jpeg.dcm") + " " + cache_.File("reference.dcm")));
    const auto reference = test::ReadPixelElement(test::ReadFileBytes(cache_.File("reference.dcm"))).Value;
    auto file = test::ReadFileBytes(cache_.File("jpeg.dcm"));
    const auto other = test::ReadFileBytes(test::PydicomFile("CT_small.dcm"));
    const size_t end = MetaGroupEnd(file), otherEnd = MetaGroupEnd(other);
    ASSERT_GT(end, 0u);
    ASSERT_GT(otherEnd, 0u);
    // The other file's whole meta group, from its first element at 132 to its end, is inserted
    // right after this file's own meta group, ahead of the dataset.
    file.insert(file.begin() + static_cast<long>(end), other.begin() + 132, other.begin() + static_cast<long>(otherEnd));
    std::string path = cache_.File("stale.dcm");
    test::WriteFileBytes(path, file);

    DICOMdata header;
    ReadImageHeader(path, header);
    EXPECT_EQ(header.TransferSyntaxUID, "1.2.840.10008.1.2.4.70");
    EXPECT_EQ(header.Rows, 20);
    EXPECT_EQ(header.Columns, 30);

    TdcmHdrObj hdr;
    DICOMdata info = ReadRecord(hdr, path, 1);
    // The dataset reader keeps the first meta group's values, the JPEG syntax and this file's own
    // (0002,0003), not the inserted group's.
    EXPECT_EQ(hdr.GetTagValue({0x0002, 0x0010}), "1.2.840.10008.1.2.4.70");
    EXPECT_EQ(hdr.GetTagValue({0x0002, 0x0003}), "1.2.826.0.1.3680043.2.1143.1.1.1");
    EXPECT_EQ(info.TransferSyntaxUID, "1.2.840.10008.1.2.4.70");
    ASSERT_TRUE(info.JPEGLossless);

    const std::string copy = NativeCopyPath(cache_.Path(), info.SOPInstanceUID);
    std::string error;
    // The conversion follows the same first meta group, so the copy is native and its frame equals
    // dcmdjpeg's pixels byte for byte.
    ASSERT_TRUE(ConvertToExplicitLittleEndian(path, copy, error)) << error;
    info = ReadRecord(hdr, copy, 1);
    EXPECT_EQ(info.TransferSyntaxUID, "1.2.840.10008.1.2.1");
    const std::string frame = FrameBytesLittleEndian(hdr, info, 1);
    EXPECT_EQ(std::vector<unsigned char>(frame.begin(), frame.end()), reference);
}

TEST(NativeCopy, NamedOnlyByAValidUidInsideTheCache) {
    // A copy path is the folder joined to the UID with one slash, whether or not the folder ends
    // in one; a UID with a slash or upward dots, an empty UID or an empty folder gives an empty
    // path.
    EXPECT_EQ(NativeCopyPath("/c/day", "1.2.3"), "/c/day/1.2.3");
    EXPECT_EQ(NativeCopyPath("/c/day/", "1.2.3"), "/c/day/1.2.3");
    EXPECT_EQ(NativeCopyPath("/c/day", "../../etc/passwd"), "");
    EXPECT_EQ(NativeCopyPath("/c/day", "1.2.3/4"), "");
    EXPECT_EQ(NativeCopyPath("/c/day", ""), "");
    EXPECT_EQ(NativeCopyPath("", "1.2.3"), "");

    test::ScopedTempDir dir;
    fs::create_directory(dir.File("cache"));
    test::WriteFileBytes(dir.File("cache/a"), {1});
    test::WriteFileBytes(dir.File("b"), {1});
    fs::create_symlink(dir.File("b"), dir.File("cache/link"));
    // IsInsideFolder judges real paths: upward segments that land back inside and a trailing slash
    // are accepted, while a link inside pointing out, the folder itself and a missing file are not
    // inside.
    EXPECT_TRUE(IsInsideFolder(dir.File("cache/a"), dir.File("cache")));
    EXPECT_TRUE(IsInsideFolder(dir.File("cache/../cache/a"), dir.File("cache") + "/"));
    EXPECT_FALSE(IsInsideFolder(dir.File("b"), dir.File("cache")));
    EXPECT_FALSE(IsInsideFolder(dir.File("cache/link"), dir.File("cache")));  // judged on the real path
    EXPECT_FALSE(IsInsideFolder(dir.File("cache"), dir.File("cache")));
    EXPECT_FALSE(IsInsideFolder(dir.File("missing"), dir.File("cache")));
}

}  // namespace
}  // namespace vex
