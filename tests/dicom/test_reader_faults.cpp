// Faults found in the dataset reader, one row each with the smallest input that shows it. Every
// row failed before its mend.

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "ViewerPlugin/dicom/DatasetTree.h"
#include "ViewerPlugin/dicom/DicomHolder.h"
#include "tests/dicom/DicomBytes.h"
#include "tests/support/TestSupport.h"

namespace vex {
namespace {

using test::DicomBytes;

// One row: the defect's number (numbers may repeat, as 19 does), what it shows, and a check run
// under a trace naming both.
struct TFaultCase {
    int Defect;
    const char* What;
    std::function<void()> Check;
};

// Each Check is a lambda, so a failed ASSERT returns only from its own row and the rows after it
// still run.
const std::vector<TFaultCase> kReaderFaults = {
    {10, "explicit big endian from the end of the meta group: a DICOMDIR whose dataset starts with group 0004", [] {
         TdcmHdrObj tree;
         // The meta group is little endian and the dataset is big endian, so the reader must
         // change byte order where group 0002 ends.
         tree.SetFilename(test::PydicomFile("dicomdirtests/DICOMDIR-bigEnd"));
         EXPECT_EQ(tree.ReadError, "");
         const TdcmHdrObj* records = tree.FindSequence(0x0004, 0x1220);
         ASSERT_NE(records, nullptr);
         EXPECT_EQ(records->ItemCount(), 52);
         EXPECT_EQ(tree.GetElementValue(0x0004, 0x1130), "PYDICOM_TEST");
     }},
    {11, "a sequence item's own character set decodes the item's texts", [] {
#ifdef VEX_DICOM_LIBRARY
         // Only when VEX_DICOM_LIBRARY is defined: passes that library's folder, with a trailing
         // slash, and the library's file name before any text is decoded.
         TDICOM::GetInstance(std::filesystem::path(VEX_DICOM_LIBRARY).parent_path().string() + "/", "dicom.dll");
#endif
         TdcmHdrObj tree;
         tree.SetFilename(test::PydicomFile("../charset_files/chrSQEncoding.dcm"));
         const TdcmHdrObj* seq = tree.FindSequence(0x0032, 0x1064);
         ASSERT_NE(seq, nullptr);
         const TdcmHdrObj* item = seq->GetItem(1);
         ASSERT_NE(item, nullptr);
         // The item carries its own character set, two values joined by a backslash, which differs
         // from the root's.
         EXPECT_EQ(GetNodeCharset(item), "ISO 2022 IR 13\\ISO 2022 IR 87");
         EXPECT_EQ(item->GetElementValue(0x0010, 0x0010),
                   "\xEF\xBE\x94\xEF\xBE\x8F\xEF\xBE\x80\xEF\xBE\x9E^\xEF\xBE\x80\xEF\xBE\x9B\xEF\xBD\xB3="
                   "\xE5\xB1\xB1\xE7\x94\xB0^\xE5\xA4\xAA\xE9\x83\x8E="
                   "\xE3\x82\x84\xE3\x81\xBE\xE3\x81\xA0^\xE3\x81\x9F\xE3\x82\x8D\xE3\x81\x86");
         // An element of the root read after the item is still decoded with the root's character
         // set.
         EXPECT_EQ(tree.GetElementValue(0x0032, 0x1032), "Doctor^Who^^MD");
     }},
    {19, "a UN value keeps its zero bytes", [] {
         DicomBytes f = DicomBytes::Part10("1.2.840.10008.1.2.1");
         // The private creator (0009,0010) reserves block 10, so (0009,1012) falls inside it; the
         // UN value is four bytes, two of them zero.
         f.Explicit(0x0009, 0x0010, "LO", "ACME").Explicit(0x0009, 0x1012, "UN", std::string("a\0b\0", 4));
         TdcmHdrObj tree;
         tree.LoadFromMemory(f.Bytes());
         EXPECT_EQ(tree.ReadError, "");
         // The whole four bytes must come back; a value ending at its first zero byte would read
         // as "a".
         EXPECT_EQ(tree.GetTagRawValue({0x0009, 0x1012}), std::string("a\0b\0", 4));
     }},
    {19, "implicit VR: sequences of every group of the registry are read as sequences", [] {
         DicomBytes item;
         // Implicit VR stores no VR, so the reader has to know from its registry that (0062,0002)
         // and (0048,021A) are sequences.
         item.Implicit(0x0062, 0x0004, std::string("\1\0", 2)).Implicit(0x0062, 0x0005, "Liver ");
         DicomBytes f = DicomBytes::Part10("1.2.840.10008.1.2");
         DicomBytes body;
         body.Item(static_cast<uint32_t>(item.Size())).Append(item);
         // (0048,021A) has length zero: an empty sequence must still be found as a sequence.
         f.Implicit(0x0062, 0x0002, body.Bytes()).Implicit(0x0048, 0x021A, "", 0);
         // An element after both sequences shows the read resumed at the right offset.
         f.Implicit(0x0010, 0x0010, "Doe^J ");
         TdcmHdrObj tree;
         tree.LoadFromMemory(f.Bytes());
         EXPECT_EQ(tree.ReadError, "");
         const TdcmHdrObj* segments = tree.FindSequence(0x0062, 0x0002);
         ASSERT_NE(segments, nullptr);
         ASSERT_EQ(segments->ItemCount(), 1);
         // The two bytes "\1\0" read as a little endian number, giving "1".
         EXPECT_EQ(segments->GetItem(1)->GetElementValue(0x0062, 0x0004), "1");
         EXPECT_EQ(segments->GetItem(1)->GetElementValue(0x0062, 0x0005), "Liver");
         EXPECT_NE(tree.FindSequence(0x0048, 0x021A), nullptr);
         EXPECT_EQ(tree.GetElementValue(0x0010, 0x0010), "Doe^J");
     }},
    {21, "big endian: an undefined-length UN sequence's first item tag is read little endian", [] {
         DicomBytes f = DicomBytes::Part10("1.2.840.10008.1.2.2");
         DicomBytes big(false), little(true);
         big.Explicit(0x0008, 0x0060, "CS", "OT").Explicit(0x0009, 0x0010, "LO", "ACME");
         // Undefined length UN: its content must be read as implicit VR little endian although the
         // dataset is big endian.
         big.Explicit(0x0009, 0x1010, "UN", "", 0xFFFFFFFF);
         little.Item().Implicit(0x0009, 0x1011, "ab").ItemEnd().SequenceEnd();
         DicomBytes after(false);
         after.Explicit(0x0010, 0x0010, "PN", "Doe^J ");
         // The parts are joined in order: big endian head, the little endian sequence content,
         // then a big endian element.
         f.Append(big).Append(little).Append(after);
         TdcmHdrObj tree;
         tree.LoadFromMemory(f.Bytes());
         EXPECT_EQ(tree.ReadError, "");
         const TdcmHdrObj* seq = tree.FindSequence(0x0009, 0x1010);
         ASSERT_NE(seq, nullptr);
         EXPECT_EQ(seq->ItemCount(), 1);
         // After the sequence delimiter the reader must go back to big endian for (0010,0010).
         EXPECT_EQ(tree.GetElementValue(0x0010, 0x0010), "Doe^J");
     }},
};

TEST(MendedFaults, DatasetReader) {
    for (const TFaultCase& c : kReaderFaults) {
        SCOPED_TRACE("defect " + std::to_string(c.Defect) + ": " + c.What);
        c.Check();
    }
}

}  // namespace
}  // namespace vex
