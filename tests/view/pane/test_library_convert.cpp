// The header record copied from the dataset, and what the outside library does for the pane:
// compressed files written out as explicit VR little endian copies, structured reports as HTML.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "ViewerPlugin/dicom/DatasetTree.h"
#include "ViewerPlugin/view/pane/DicomRecord.h"
#include "ViewerPlugin/view/pane/LibraryConvert.h"
#include "platform/DebugOutput.h"
#include "tests/view/image/HeaderBuilder.h"
#include "tests/view/pane/PaneLoadSupport.h"

namespace vex {
namespace {

namespace fs = std::filesystem;

// The samples of frame `frame` of a dataset's uncompressed pixel data in little-endian order.
std::string FrameBytesLittleEndian(const TdcmHdrObj& hdr, const DICOMdata& info, int frame) {
    const std::string pixels = hdr.GetTagRawValue({0x7FE0, 0x0010});
    const int64_t frameBytes = int64_t(info.Columns) * info.Rows * info.SamplesPerPixel * (info.BitsAllocated / 8);
    if (int64_t(pixels.size()) < frameBytes * frame) return {};
    std::string bytes = pixels.substr(size_t(frameBytes * (frame - 1)), size_t(frameBytes));
    if (info.BitsAllocated == 16 && !info.LittleEndian)
        for (size_t i = 0; i + 1 < bytes.size(); i += 2) std::swap(bytes[i], bytes[i + 1]);
    return bytes;
}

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
    void SetUp() override { test::LoadDicomLibrary(); }
    void TearDown() override { test::LoadDicomLibrary(); }
    test::ScopedTempDir cache_;
};

// Every listed file, compressed ones through a native copy in the day cache, gives pydicom's
// header values and frame samples.
TEST_F(LibraryConvert, PydicomFilesGiveTheirRecordAndFrame) {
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
    EXPECT_FALSE(ConvertToExplicitLittleEndian(local, copy, error));
    EXPECT_FALSE(error.empty());
    EXPECT_EQ(test::ReadFileBytes(local), damaged);
    EXPECT_FALSE(fs::exists(copy));
    EXPECT_EQ(fs::directory_iterator(cache_.Path())->path().filename(), "damaged.dcm");

    test::UnloadDicomLibrary();
    EXPECT_FALSE(ConvertToExplicitLittleEndian(source, copy, error));
    EXPECT_EQ(error, "The DICOM library is not available");
    EXPECT_FALSE(fs::exists(copy));
}

TEST_F(LibraryConvert, StructuredReportsBecomeHtml) {
    const struct {
        const char* file;
        const char* text;
    } cases[] = {{"test-SR.dcm", "A mass of"}, {"reportsi.dcm", "IHE Year 2 - Simple Image Report"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        const std::string path = test::PydicomFile(c.file);
        const auto before = test::ReadFileBytes(path);
        std::string html;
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
    EXPECT_FALSE(ConvertSRToHtml(test::PydicomFile("test-SR.dcm"), html));
    EXPECT_TRUE(html.empty());
    const auto lines = debug.Lines();
    EXPECT_NE(std::find(lines.begin(), lines.end(), "Failed to convert DICOM-SR"), lines.end());
}

TEST(NativeCopy, NamedOnlyByAValidUidInsideTheCache) {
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
    EXPECT_TRUE(IsInsideFolder(dir.File("cache/a"), dir.File("cache")));
    EXPECT_TRUE(IsInsideFolder(dir.File("cache/../cache/a"), dir.File("cache") + "/"));
    EXPECT_FALSE(IsInsideFolder(dir.File("b"), dir.File("cache")));
    EXPECT_FALSE(IsInsideFolder(dir.File("cache/link"), dir.File("cache")));  // judged on the real path
    EXPECT_FALSE(IsInsideFolder(dir.File("cache"), dir.File("cache")));
    EXPECT_FALSE(IsInsideFolder(dir.File("missing"), dir.File("cache")));
}

// The rules between the copies, on datasets built for them.
TEST(DicomRecordRules, RulesBetweenTheCopies) {
    const auto record = [](const std::function<void(test::DicomBytes&)>& add, int frame = 1) {
        test::DicomBytes b;
        b.Part10("1.2.840.10008.1.2.1");
        b.Filler();
        add(b);
        TdcmHdrObj hdr;
        hdr.LoadFromMemory(std::string(b.bytes.begin(), b.bytes.end()));
        DICOMdata info;
        DICOMdataDefaults(info);
        info.WindowWidth = info.WindowCenter = kNoWindow;
        std::string error;
        EXPECT_TRUE(CopyDicomRecord(hdr, info, frame, error));
        return info;
    };
    // Imager spacing wins, and counts as known even over a zero pixel spacing.
    DICOMdata info = record([](auto& b) {
        b.Text(0x0018, 0x1164, "DS", "0.2\\0.1");
        b.Text(0x0028, 0x0030, "DS", "0\\0");
    });
    EXPECT_DOUBLE_EQ(info.SpacingY, 0.2);
    EXPECT_DOUBLE_EQ(info.SpacingX, 0.1);
    EXPECT_TRUE(info.SpacingKnown);
    // A zero pixel spacing alone is not known.
    EXPECT_FALSE(record([](auto& b) { b.Text(0x0028, 0x0030, "DS", "0\\0.5"); }).SpacingKnown);
    // RGB with a slope: window 255/127, rescale reset.
    info = record([](auto& b) {
        b.US(0x0028, 0x0002, 3);
        b.Text(0x0028, 0x1053, "DS", "2");
    });
    EXPECT_EQ(info.WindowWidth, 255);
    EXPECT_EQ(info.WindowCenter, 127);
    EXPECT_FLOAT_EQ(info.RescaleSlope, 1);
    // A width of 1 is no window.
    info = record([](auto& b) {
        b.Text(0x0028, 0x1051, "DS", "1");
        b.Text(0x0028, 0x1050, "DS", "40");
    });
    EXPECT_EQ(info.WindowWidth, kNoWindow);
    EXPECT_EQ(info.WindowCenter, kNoWindow);
    // Halves round to even; the first of several values is taken.
    info = record([](auto& b) {
        b.Text(0x0028, 0x1051, "DS", "400.5\\80");
        b.Text(0x0028, 0x1050, "DS", "40.5\\40");
    });
    EXPECT_EQ(info.WindowWidth, 400);
    EXPECT_EQ(info.WindowCenter, 40);
    // Pixel representation: absent is unsigned, "1" signed.
    EXPECT_FALSE(record([](auto&) {}).Signed);
    EXPECT_TRUE(record([](auto& b) { b.US(0x0028, 0x0103, 1); }).Signed);
    EXPECT_FALSE(record([](auto& b) { b.US(0x0028, 0x0103, 0); }).Signed);
    // Photometric codes.
    EXPECT_EQ(record([](auto& b) { b.Text(0x0028, 0x0004, "CS", "MONOCHROME1"); }).Photometric, 1);
    EXPECT_EQ(record([](auto& b) { b.Text(0x0028, 0x0004, "CS", "YBR_FULL_422"); }).Photometric, 4);
    EXPECT_EQ(record([](auto& b) { b.Text(0x0028, 0x0004, "CS", "PALETTE COLOR"); }).Photometric, 3);
    // A tiny or negative slope is 1.
    EXPECT_FLOAT_EQ(record([](auto& b) { b.Text(0x0028, 0x1053, "DS", "0.000001"); }).RescaleSlope, 1);
    // Overlay plane 0: origin row\column from (6000,0050).
    info = record([](auto& b) {
        b.US(0x6000, 0x0010, 8);
        b.US(0x6000, 0x0011, 16);
        b.Header(0x6000, 0x0050, "SS", 4);
        b.U16(3);
        b.U16(5);
        b.US(0x6000, 0x0100, 1);
        b.US(0x6000, 0x0102, 0);
    });
    EXPECT_EQ(info.LastOverlay, 0);
    EXPECT_EQ(info.OverlayRows[0], 8);
    EXPECT_EQ(info.OverlayColumns[0], 16);
    EXPECT_EQ(info.OverlayOriginY[0], 3);
    EXPECT_EQ(info.OverlayOriginX[0], 5);
    // Transfer syntaxes: big endian is neither compressed nor little endian; JPEG needs the library.
    const auto syntax = [](const char* uid) {
        test::DicomBytes b;
        b.Part10(uid);
        b.Filler();
        TdcmHdrObj hdr;
        hdr.LoadFromMemory(std::string(b.bytes.begin(), b.bytes.end()));
        DICOMdata info;
        std::string error;
        CopyDicomRecord(hdr, info, 1, error);
        return info;
    };
    EXPECT_EQ(syntax("1.2.840.10008.1.2.2").LittleEndian, 0);
    EXPECT_TRUE(syntax("1.2.840.10008.1.2.2").JPEGLossless);
    EXPECT_TRUE(syntax("1.2.840.10008.1.2.5").RLECompressed);
    EXPECT_FALSE(syntax("1.2.840.10008.1.2.5").JPEGLossless);
    EXPECT_TRUE(syntax("1.2.840.10008.1.2.4.70").JPEGLossless);
    EXPECT_FALSE(syntax("1.2.840.10008.1.2").JPEGLossless);
}

}  // namespace
}  // namespace vex
