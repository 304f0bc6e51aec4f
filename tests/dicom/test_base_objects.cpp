// Base, report and document objects: date and time texts, annotation texts, splitting, the root
// character set and the PDF written beside its DICOM file.

#include <gtest/gtest.h>

#include <string>
#include <system_error>
#include <vector>

#include "ViewerPlugin/dicom/DatasetTree.h"
#include "tests/dicom/DicomBytes.h"
#include "tests/support/TestSupport.h"

namespace vex {
namespace {

// Dates format as YYYYMMDD and times as HHMMSS with six fraction digits, of which only the first
// two are filled. So 123 ms becomes .12, 50 ms becomes .05, and 7 ms becomes .00.
TEST(BaseObjects, DateAndTimeTexts) {
    struct Case {
        LocalDateTime t;
        std::string da, tm;
    };
    const std::vector<Case> cases = {
        {{2024, 3, 5, 9, 5, 3, 7}, "20240305", "090503.000000"},
        {{1999, 12, 31, 23, 59, 59, 123}, "19991231", "235959.120000"},
        {{2000, 1, 1, 12, 0, 0, 50}, "20000101", "120000.050000"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(DateToDA(c.t), c.da);
        EXPECT_EQ(TimeToTM(c.t), c.tm);
    }
    // Date-time values count days from 1899-12-30.
    EXPECT_EQ(DateToDA(36525.0), "19991231");
    // The fraction .75 is a time of day and does not change the date.
    EXPECT_EQ(DateToDA(45356.75), "20240305");
    // Half a day is noon, plus 3 seconds; the extra 7 ms is below a hundredth and leaves the
    // fraction at zero.
    EXPECT_EQ(TimeToTM(0.5 + 1.0 / 86400 * 3 + 0.007 / 86400), "120003.000000");
    EXPECT_EQ(TwoDigits(7), "07");
    // A value of more than two digits keeps its first two characters.
    EXPECT_EQ(TwoDigits(123), "12");
    EXPECT_EQ(TdcmBaseObj::GetUIDRoot(), "1.2.826.0.1.3680043.2.9471.111");
}

TEST(BaseObjects, AnnotationTextsSurviveAMeasurementRecord) {
    struct Case {
        std::string text;
        std::string encoded;
        std::string decoded;  // what DecodeWideText gives back
    };
    // Text is stored as 8-bit Latin-1 unless one of its characters falls outside Latin-1, it
    // contains a backslash, it starts with {{, or a character has no Windows-1252 byte. In those
    // cases every character becomes a decimal code in {{code/code/}}, and "café 中" becomes seven
    // codes. A comma becomes ^ and is not turned back.
    const std::vector<Case> cases = {
        {"a,b", "a^b", "a^b"},                                         // "," is not restored
        {"\u05D0\u05D1", "{{1488/1489/}}", "\u05D0\u05D1"},
        {"caf\u00E9 \u4E2D", "{{99/97/102/233/32/20013/}}", "caf\u00E9 \u4E2D"},  // last character outside Latin-1
        {"caf\u00E9", "caf\xE9", "caf\u00E9"},                          // Latin-1: 8-bit text
        // Latin-1 text holding the record separator or starting like a code text is carried as codes.
        {"L\\R", "{{76/92/82/}}", "L\\R"},
        {"{{x}}", "{{123/123/120/125/125/}}", "{{x}}"},
        {"a\u0085", "{{97/133/}}", "a\u0085"},                         // no Windows-1252 byte for U+0085
        {"", "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const std::string encoded = EncodeWideText(c.text, '/');
        EXPECT_EQ(encoded, c.encoded);
        // No encoding may contain a backslash, because the backslash is the record separator.
        EXPECT_EQ(encoded.find('\\'), std::string::npos);
        EXPECT_EQ(DecodeWideText(encoded, '/'), c.decoded);
    }
    EXPECT_EQ(DecodeWideText("{{72/105/}}", '/'), "Hi");
    // Text that merely starts with "{{" reads as itself.
    for (const std::string text : {"{{note", "{{12/abc/}}", "{{70000/}}", "{{}} x"})
        EXPECT_EQ(DecodeWideText(text, '/'), text);
    // Text without the {{ prefix is read as Latin-1 bytes, so 0xE9 becomes U+00E9.
    EXPECT_EQ(DecodeWideText("a\xE9", '/'), "a\u00E9");
    EXPECT_TRUE(IsLatin1("abc\u00FF"));
    EXPECT_FALSE(IsLatin1("\u0100"));
    EXPECT_TRUE(IsLatin1(""));
    EXPECT_EQ(CharCodeToWideString(0x20AC), "\u20AC");
}

// SplitString appends to the list instead of replacing it, which the "kept" first entry checks. It
// keeps inner empty parts and adds none after a final separator.
TEST(BaseObjects, SplitString) {
    struct Case {
        std::string text;
        std::vector<std::string> parts;
    };
    const std::vector<Case> cases = {
        {"a\\\\b", {"a", "", "b"}}, {"a\\", {"a"}}, {"\\a", {"", "a"}}, {"", {}}, {"abc", {"abc"}}, {"\\", {""}},
    };
    for (const Case& c : cases) {
        std::vector<std::string> list = {"kept"};
        SplitString(list, c.text, '\\');
        std::vector<std::string> expected = {"kept"};
        expected.insert(expected.end(), c.parts.begin(), c.parts.end());
        EXPECT_EQ(list, expected) << c.text;
    }
    std::vector<std::string> wide;
    // The split is on a code point, here a three-byte UTF-8 bullet, and the two-byte é stays
    // whole.
    SplitWideString(wide, "\u00E9\u2022x\u2022", U'\u2022');
    EXPECT_EQ(wide, (std::vector<std::string>{"\u00E9", "x"}));
}

// From any nested item, the lookup returns the root's Specific Character Set with the trailing
// space trimmed and ignores the value on the deeper item. A dataset without one gives an empty
// string.
TEST(BaseObjects, RootCharsetIsFoundFromAnyDepth) {
    TdcmHdrObj root;
    root.SetTagValue({0x0008, 0x0005}, "ISO_IR 192 ", "CS", "", "");
    TdcmHdrObj* item = root.AddSequence(0x0040, 0xA730, "", "SQ", "", "")->AddItem();
    TdcmHdrObj* deeper = item->AddSequence(0x0040, 0xA730, "", "SQ", "", "")->AddItem();
    deeper->SetTagValue({0x0008, 0x0005}, "ISO_IR 100", "CS", "", "");
    EXPECT_EQ(GetRootCharset(deeper), "ISO_IR 192");
    EXPECT_EQ(GetRootCharset(&root), "ISO_IR 192");
    TdcmHdrObj bare;
    EXPECT_EQ(GetRootCharset(&bare), "");
}

TEST(BaseObjects, PdfIsWrittenBesideItsFileUnderTheWholeName) {
    test::ScopedTempDir dir;
    const std::string pdf = "%PDF-1.4\n%%EOF\n";
    for (const std::string uid : {"1.2.3.4", "1.2.3.5"}) {
        test::DicomBytes bytes = test::DicomBytes::Part10("1.2.840.10008.1.2.1");
        // The SOP Class UID has 29 characters and is padded with a NUL to 30. The Encapsulated
        // Document value is the PDF text plus the UID, here 15 + 7 = 22 bytes, so it gets no pad.
        bytes.Explicit(0x0008, 0x0016, "UI", std::string("1.2.840.10008.5.1.4.1.1.104.1\0", 30))
            .Explicit(0x0042, 0x0011, "OB", pdf + uid + (((pdf.size() + uid.size()) & 1) ? std::string(1, '\0') : ""));
        test::WriteFileBytes(dir.File(uid), std::vector<unsigned char>(bytes.Bytes().begin(), bytes.Bytes().end()));
    }
    for (const std::string uid : {"1.2.3.4", "1.2.3.5"}) {
        TdcmPDFObj doc(dir.File(uid));
        const std::string target = TdcmPDFObj::PdfFileNameFor(dir.File(uid));
        EXPECT_EQ(target, dir.File(uid + ".pdf"));
        ASSERT_TRUE(doc.SaveToFile(target));
    }
    // Two UIDs that differ only after their last dot keep two documents.
    for (const std::string uid : {"1.2.3.4", "1.2.3.5"}) {
        std::vector<unsigned char> written = test::ReadFileBytes(dir.File(uid + ".pdf"));
        std::string text(written.begin(), written.end());
        // Each output starts with its own UID, so neither save overwrote the other.
        EXPECT_EQ(text.substr(0, pdf.size() + uid.size()), pdf + uid);
    }
    // No document: an empty file; a folder that does not exist: an error.
    TdcmPDFObj empty;
    EXPECT_TRUE(empty.SaveToFile(dir.File("none.pdf")));
    EXPECT_TRUE(test::ReadFileBytes(dir.File("none.pdf")).empty());
    // A path whose folder does not exist makes SaveToFile throw std::system_error.
    EXPECT_THROW(empty.SaveToFile(dir.File("no/such/folder.pdf")), std::system_error);

    TdcmSRObj report;
    // A new report object has a dataset already allocated, with no elements.
    EXPECT_EQ(report.Dataset->ElementCount(), 0);
}

}  // namespace
}  // namespace vex
