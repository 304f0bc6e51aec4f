// The header record copied from the pane's dataset: the rules between the copies, per-frame values
// of enhanced objects, and the fixtures made with pydicom (tools/make_pane_fixtures.py).

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "ViewerPlugin/dicom/DatasetTree.h"
#include "ViewerPlugin/view/pane/DicomRecord.h"
#include "tests/view/image/HeaderBuilder.h"

namespace vex {
namespace {

DICOMdata FixtureRecord(const std::string& name, int frame) {
    TdcmHdrObj hdr;
    hdr.LoadPixelData = true;
    hdr.SetFilename(std::string(VEX_FIXTURES_DIR) + "/pane/" + name);
    EXPECT_TRUE(hdr.HasElements()) << name;
    DICOMdata info;
    DICOMdataDefaults(info);
    info.WindowWidth = info.WindowCenter = kNoWindow;
    std::string error;
    EXPECT_TRUE(CopyDicomRecord(hdr, info, frame, error)) << error;
    return info;
}

TEST(DicomRecordFixtures, EnhancedFramesTakeTheirOwnValuesWhereTheyHaveThem) {
    DICOMdata info = FixtureRecord("enhanced_ct_measures.dcm", 2);
    EXPECT_DOUBLE_EQ(info.SpacingY, 0.6);
    EXPECT_DOUBLE_EQ(info.SpacingX, 0.35);
    EXPECT_EQ(info.PixelSpacingText, "0.6\\0.35");
    EXPECT_TRUE(info.SpacingKnown);
    EXPECT_EQ(info.WindowWidth, 351);
    EXPECT_EQ(info.WindowCenter, 51);
    EXPECT_EQ(info.ImagePositionPatient, "0.0\\0.0\\5.0");
    // Without a pixel-measures group the plain spacing stays (not 0, which lengths divide by).
    info = FixtureRecord("enhanced_ct_no_measures.dcm", 2);
    EXPECT_DOUBLE_EQ(info.SpacingY, 0.8);
    EXPECT_DOUBLE_EQ(info.SpacingX, 0.8);
    EXPECT_EQ(info.PixelSpacingText, "0.8\\0.8");
    EXPECT_TRUE(info.SpacingKnown);
    EXPECT_EQ(info.WindowWidth, 351);
    // No rescale group: the plain identity rescale stays.
    EXPECT_FLOAT_EQ(info.RescaleSlope, 1);
}

TEST(DicomRecordFixtures, NoPixelRepresentationReadsUnsigned) {
    const DICOMdata info = FixtureRecord("no_pixel_representation.dcm", 1);
    EXPECT_FALSE(info.Signed);
    EXPECT_EQ(info.BitsStored, 12);
}

TEST(DicomRecordFixtures, NativeMultiFrameHeader) {
    const DICOMdata info = FixtureRecord("multiframe_native.dcm", 1);
    EXPECT_EQ(info.Frames, 3);
    EXPECT_EQ(info.ImageBytes, 3 * 4 * 4 * 2);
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
    // Every plane of 6000-601E at its group's place, whatever its size; a group between them
    // without one stays empty, and so does plane 0.
    info = record([](auto& b) {
        b.US(0x6002, 0x0010, 8);
        b.US(0x6002, 0x0011, 16);
        b.US(0x6002, 0x0100, 1);
        b.US(0x6006, 0x0010, 512);
        b.US(0x6006, 0x0011, 4);
        b.US(0x6006, 0x0100, 16);
        b.US(0x6006, 0x0102, 13);
        b.US(0x601E, 0x0010, 2);
        b.US(0x601E, 0x0011, 2);
        b.Value(0x601E, 0x3000, "OW", std::string("\x0F\x00", 2));
    });
    EXPECT_EQ(info.LastOverlay, 15);
    EXPECT_EQ(info.OverlayRows[1], 8);
    EXPECT_EQ(info.OverlayColumns[1], 16);
    EXPECT_EQ(info.OverlayOriginY[1], 1);
    EXPECT_EQ(info.OverlayOriginX[1], 1);
    EXPECT_EQ(info.OverlayRows[2], 0);
    EXPECT_EQ(info.OverlayRows[3], 512);
    EXPECT_EQ(info.OverlayBitsAllocated[3], 16);
    EXPECT_EQ(info.OverlayBitPosition[3], 13);
    EXPECT_EQ(info.OverlayRows[15], 2);
    EXPECT_EQ(info.OverlayDataBytes[15], 2);
    EXPECT_EQ(info.OverlayRows[0], 0);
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
