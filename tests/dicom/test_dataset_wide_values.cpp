// Writing text values in the character set they need, and copying patient and study attributes
// into a new object (both go through the outside DICOM library's character conversion).

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "ViewerPlugin/dicom/DatasetTree.h"
#include "ViewerPlugin/dicom/DicomHolder.h"

namespace vex {
namespace {

#ifdef VEX_DICOM_LIBRARY

// Each test loads the outside library from the folder that holds VEX_DICOM_LIBRARY; the setup
// assert stops the test when no folder was remembered, as happens when the load fails, because
// both tests depend on the library's character conversion.
class DatasetWideValues : public ::testing::Test {
protected:
    void SetUp() override {
        // The folder keeps its trailing "/" because the holder joins the folder and the file name
        // as plain strings.
        TDICOM::GetInstance(std::filesystem::path(VEX_DICOM_LIBRARY).parent_path().string() + "/", "dicom.dll");
        ASSERT_NE(TDICOM::LibraryDir(), "");
    }
};

TEST_F(DatasetWideValues, TextAboveLatin1SwitchesTheCharacterSet) {
    TdcmHdrObj tree;
    // Latin-1 (ISO_IR 100) is declared first, so the first name can be stored without switching
    // the character set.
    tree.SetTagValue({0x0008, 0x0005}, "ISO_IR 100", "CS", "", "");
    // é and ô both lie inside Latin-1, so each is stored as one byte and the declared set stays
    // ISO_IR 100.
    ASSERT_TRUE(tree.SetTagWideValue({0x0010, 0x0010}, "J\u00e9r\u00f4me", "", "", ""));
    EXPECT_EQ(tree.GetTagRawValue({0x0010, 0x0010}), "J\xe9r\xf4me");  // Latin-1 bytes
    EXPECT_EQ(tree.GetTagValue({0x0008, 0x0005}), "ISO_IR 100");
    EXPECT_EQ(tree.GetTagValue({0x0010, 0x0010}), "J\u00e9r\u00f4me");

    // These characters lie outside Latin-1, so the write switches (0008,0005) to ISO_IR 192 and
    // stores UTF-8 bytes; the value read back is the same text in both cases.
    ASSERT_TRUE(tree.SetTagWideValue({0x0010, 0x0010}, "\u738b^\u5c0f\u6771", "", "", ""));
    EXPECT_EQ(tree.GetTagValue({0x0008, 0x0005}), "ISO_IR 192");
    EXPECT_EQ(tree.GetTagRawValue({0x0010, 0x0010}), "\u738b^\u5c0f\u6771");  // UTF-8 bytes
    EXPECT_EQ(tree.GetTagValue({0x0010, 0x0010}), "\u738b^\u5c0f\u6771");
    // The VR was passed empty, and the element still ends up as PN.
    EXPECT_EQ(tree.FindTag(0x0010, 0x0010)->VR, "PN");
}

TEST_F(DatasetWideValues, CopyPatientStudyAttributes) {
    TdcmHdrObj image;
    image.SetTagValue({0x0010, 0x0010}, "Doe^John", "PN", "", "");
    image.SetTagValue({0x0020, 0x000D}, "1.2.3", "UI", "", "");
    image.SetTagValue({0x0008, 0x0020}, "20240305", "DA", "", "");
    TdcmHdrObj copy;
    copy.CopyPatientStudyAttributes(image);
    EXPECT_EQ(copy.GetTagValue({0x0010, 0x0010}), "Doe^John");
    EXPECT_EQ(copy.GetTagValue({0x0020, 0x000D}), "1.2.3");
    EXPECT_EQ(copy.GetTagValue({0x0008, 0x0020}), "20240305");
    EXPECT_TRUE(copy.HasElement(0x0008, 0x0050));  // absent in the source: written empty
    EXPECT_EQ(copy.GetTagValue({0x0008, 0x0050}), "");
    // With no rescale slope in the source, none is copied, yet the copy's rescale type still reads
    // "US".
    EXPECT_FALSE(copy.HasTag({0x0028, 0x1053}));  // no rescale values: none copied
    EXPECT_EQ(copy.GetTagValue({0x0028, 0x1054}), "US");

    image.SetTagValue({0x0028, 0x1053}, "2", "DS", "", "");
    image.SetTagValue({0x0028, 0x1052}, "-1024", "DS", "", "");
    image.SetTagValue({0x0028, 0x1054}, "HU", "LO", "", "");
    // The ID holds characters outside Latin-1 under a declared UTF-8 set; the copy needs both so
    // the text reads back unchanged.
    image.SetTagValue({0x0010, 0x0020}, "\u00c4\u4e2d", "LO", "", "");
    image.SetTagValue({0x0008, 0x0005}, "ISO_IR 192", "CS", "", "");
    TdcmHdrObj second;
    second.CopyPatientStudyAttributes(image);
    EXPECT_EQ(second.GetTagValue({0x0028, 0x1053}), "2");
    EXPECT_EQ(second.GetTagValue({0x0028, 0x1052}), "-1024");
    EXPECT_EQ(second.GetTagValue({0x0028, 0x1054}), "HU");
    EXPECT_EQ(second.GetTagValue({0x0010, 0x0020}), "\u00c4\u4e2d");
    EXPECT_EQ(second.GetTagValue({0x0008, 0x0005}), "ISO_IR 192");
}

#endif  // VEX_DICOM_LIBRARY

}  // namespace
}  // namespace vex
