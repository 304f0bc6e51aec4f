// The DICOM file reader on byte-built fixtures (what no real file shows) and on pydicom's files
// for the pixel-data options.

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

#include "ViewerPlugin/dicom/DatasetTree.h"
#include "ViewerPlugin/dicom/DicomReader.h"
#include "tests/dicom/DicomBytes.h"
#include "tests/support/TestSupport.h"

namespace vex {
namespace {

using test::DicomBytes;

constexpr const char* kImplicitLE = "1.2.840.10008.1.2";
constexpr const char* kExplicitLE = "1.2.840.10008.1.2.1";

// "<absent>" separates a missing tag from one that is present with an empty value. For example,
// "FL of 2 bytes is empty" expects "" with VR FL, so the tag must exist.
std::string ValueOf(const TdcmHdrObj& node, int32_t g, int32_t e) {
    TdcmTag* t = node.FindTag(g, e);
    return t ? t->Value : std::string("<absent>");
}
std::string VROf(const TdcmHdrObj& node, int32_t g, int32_t e) {
    TdcmTag* t = node.FindTag(g, e);
    return t ? t->VR : std::string("<absent>");
}
// Two- and four-byte values in the byte order of a default DicomBytes, which the fixtures here
// write little endian.
std::string LE16(uint16_t v) { return DicomBytes().U16(v); }
std::string LE32(uint32_t v) { return DicomBytes().U32(v); }
// Copies the float's in-memory bytes unchanged, in host byte order, so the reader sees the exact
// bit pattern of 0.1f.
std::string FloatBytes(float f) {
    std::string s(4, '\0');
    std::memcpy(s.data(), &f, 4);
    return s;
}
std::string DoubleBytes(double d) {
    std::string s(8, '\0');
    std::memcpy(s.data(), &d, 8);
    return s;
}

// A row of the value table: a label for the trace, the fixture bytes, the tag to look up, and the
// value string and VR the reader must give it.
struct ValueCase {
    const char* what;
    DicomBytes bytes;
    int32_t group, element;
    std::string value;
    std::string vr;
};

// Binary values become text, and multiple values are joined by a backslash. FL 0.1f is widened and
// printed to 15 significant digits as 0.100000001490116. FD 1.5 and -2e-7 give "1.5\-2E-7". 0xFFFF
// reads as 65535 under US and as -1 under SS. SL 0xFFFFFFFE gives -2. A 2-byte FL or a 0-length US
// gives an empty value. Text stops at its first zero byte, so "AB\0D" gives "AB".
TEST(DicomReader, ValueConversionAndVRHandling) {
    // Other rows check byte values. An odd OB of 3 bytes gains a zero pad byte to 4. AT stays as
    // its 4 raw bytes. UV of eight 0xFF bytes is 2^64-1 = 18446744073709551615, and SV FE FF… is
    // -2. In implicit files, 0x8000 reads as 32768 (US) or -32768 (SS) depending on the preceding
    // (0028,0103). Big-endian explicit "\x01\x02" reads as 0x0102 = 258. Rows with a trailing "OK"
    // element check that the reader skipped exactly the value before it.
    const std::vector<ValueCase> cases = {
        {"FL 0.1 widened", DicomBytes::Part10(kExplicitLE).Explicit(0x0018, 0x9087, "FL", FloatBytes(0.1f)), 0x0018, 0x9087,
         "0.100000001490116", "FL"},
        {"FD pair", DicomBytes::Part10(kExplicitLE).Explicit(0x0018, 0x9089, "FD", DoubleBytes(1.5) + DoubleBytes(-2e-7)),
         0x0018, 0x9089, "1.5\\-2E-7", "FD"},
        {"FL of 2 bytes is empty", DicomBytes::Part10(kExplicitLE).Explicit(0x0018, 0x9087, "FL", "ab"), 0x0018, 0x9087, "", "FL"},
        {"US pair", DicomBytes::Part10(kExplicitLE).Explicit(0x0028, 0x0010, "US", LE16(1) + LE16(0xFFFF)), 0x0028, 0x0010,
         "1\\65535", "US"},
        {"SS pair", DicomBytes::Part10(kExplicitLE).Explicit(0x0028, 0x0106, "SS", LE16(1) + LE16(0xFFFF)), 0x0028, 0x0106,
         "1\\-1", "SS"},
        {"UL and SL", DicomBytes::Part10(kExplicitLE).Explicit(0x0009, 0x1001, "SL", LE32(0xFFFFFFFE)), 0x0009, 0x1001, "-2", "SL"},
        {"US of length 0", DicomBytes::Part10(kExplicitLE).Explicit(0x0028, 0x0010, "US", ""), 0x0028, 0x0010, "", "US"},
        {"text cut at zero", DicomBytes::Part10(kExplicitLE).Explicit(0x0010, 0x0020, "LO", std::string("AB\0D", 4)), 0x0010,
         0x0020, "AB", "LO"},
        {"odd OB padded", DicomBytes::Part10(kExplicitLE).Explicit(0x0009, 0x1002, "OB", "abc"), 0x0009, 0x1002,
         std::string("abc\0", 4), "OB"},
        {"AT kept whole", DicomBytes::Part10(kExplicitLE).Explicit(0x0020, 0x5000, "AT", LE16(0x0010) + LE16(0x0010)), 0x0020,
         0x5000, std::string("\x10\0\x10\0", 4), "AT"},
        // The 13,0,0,0 rule: four bytes 13 0 0 0 in an explicit file give a 10-byte value.
        {"13,0,0,0", DicomBytes::Part10(kExplicitLE).Raw(LE16(0x0008) + LE16(0x0020) + std::string("\x0D\0\0\0", 4) + "2024030512")
                         .Explicit(0x0008, 0x0030, "TM", "120000"),
         0x0008, 0x0030, "120000", "TM"},
        // Long-form VRs of newer editions: the element after each is read correctly.
        {"OF", DicomBytes::Part10(kExplicitLE).Explicit(0x0064, 0x0009, "OF", FloatBytes(0) + FloatBytes(1)).Explicit(0x0070, 0x0001, "CS", "OK"),
         0x0070, 0x0001, "OK", "CS"},
        {"OF whole", DicomBytes::Part10(kExplicitLE).Explicit(0x0064, 0x0009, "OF", FloatBytes(0) + FloatBytes(1)), 0x0064, 0x0009,
         FloatBytes(0) + FloatBytes(1), "OF"},
        {"OD", DicomBytes::Part10(kExplicitLE).Explicit(0x0064, 0x0009, "OD", DoubleBytes(2)).Explicit(0x0070, 0x0001, "CS", "OK"),
         0x0070, 0x0001, "OK", "CS"},
        {"OL", DicomBytes::Part10(kExplicitLE).Explicit(0x0066, 0x0040, "OL", LE32(7)).Explicit(0x0070, 0x0001, "CS", "OK"), 0x0070,
         0x0001, "OK", "CS"},
        {"OV", DicomBytes::Part10(kExplicitLE).Explicit(0x0009, 0x1004, "OV", DoubleBytes(3)).Explicit(0x0070, 0x0001, "CS", "OK"),
         0x0009, 0x1004, DoubleBytes(3), "OV"},
        {"UC", DicomBytes::Part10(kExplicitLE).Explicit(0x0008, 0x0119, "UC", "LONG CODE "), 0x0008, 0x0119, "LONG CODE ", "UC"},
        {"UR", DicomBytes::Part10(kExplicitLE).Explicit(0x0008, 0x0120, "UR", "http://x/").Explicit(0x0070, 0x0001, "CS", "OK"),
         0x0008, 0x0120, "http://x/", "UR"},
        {"UV", DicomBytes::Part10(kExplicitLE).Explicit(0x0009, 0x1003, "UV", DoubleBytes(0) .replace(0, 8, "\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF", 8)),
         0x0009, 0x1003, "18446744073709551615", "UV"},
        {"SV", DicomBytes::Part10(kExplicitLE).Explicit(0x0009, 0x1003, "SV", std::string("\xFE\xFF\xFF\xFF\xFF\xFF\xFF\xFF", 8)),
         0x0009, 0x1003, "-2", "SV"},
        // Implicit "xs" follows the pixel representation; palette descriptors are numbers.
        {"xs unsigned", DicomBytes::Part10(kImplicitLE).Implicit(0x0028, 0x0103, LE16(0)).Implicit(0x0028, 0x0104, LE16(0x8000)),
         0x0028, 0x0104, "32768", "US"},
        {"xs signed", DicomBytes::Part10(kImplicitLE).Implicit(0x0028, 0x0103, LE16(1)).Implicit(0x0028, 0x0104, LE16(0x8000)),
         0x0028, 0x0104, "-32768", "SS"},
        {"US or SS by dictionary SS", DicomBytes::Part10(kImplicitLE).Implicit(0x0028, 0x0103, LE16(0)).Implicit(0x0028, 0x0107, LE16(40000)),
         0x0028, 0x0107, "40000", "US"},
        {"US or SS, signed image", DicomBytes::Part10(kImplicitLE).Implicit(0x0028, 0x0103, LE16(1)).Implicit(0x0028, 0x0107, LE16(0xFFFF)),
         0x0028, 0x0107, "-1", "SS"},
        {"palette descriptor", DicomBytes::Part10(kImplicitLE).Implicit(0x0028, 0x1101, LE16(256) + LE16(0) + LE16(16)), 0x0028,
         0x1101, "256\\0\\16", "US"},
        // The meta group is explicit; the dataset follows the transfer syntax.
        {"implicit after meta", DicomBytes::Part10(kImplicitLE).Implicit(0x0010, 0x0010, "Doe^John"), 0x0010, 0x0010, "Doe^John", "PN"},
        // Zero-length sequences are empty sequences; the elements after them read normally.
        {"zero-length SQ", DicomBytes::Part10(kExplicitLE).Explicit(0x0008, 0x1115, "SQ", "", 0).Explicit(0x0008, 0x1140, "SQ", "", 0)
                               .Explicit(0x0010, 0x0010, "PN", "AB"),
         0x0010, 0x0010, "AB", "PN"},
        {"zero-length implicit SQ", DicomBytes::Part10(kImplicitLE).Implicit(0x0008, 0x1115, "").Implicit(0x0010, 0x0010, "AB"),
         0x0010, 0x0010, "AB", "PN"},
        {"bare dataset of group 0008", DicomBytes().Explicit(0x0008, 0x0060, "CS", "MR"), 0x0008, 0x0060, "MR", "CS"},
        {"bare implicit dataset", DicomBytes().Implicit(0x0008, 0x0060, "MR"), 0x0008, 0x0060, "MR", "CS"},
        // A first length of 0x04000000 read little endian is 4 in big endian: the order flips.
        {"bare implicit big-endian", DicomBytes(false).Implicit(0x0004, 0x1130, "ABCD").Implicit(0x0008, 0x0060, "MR"), 0x0008,
         0x0060, "MR", "CS"},
        {"meta without group length", DicomBytes().Raw(std::string(128, '\0') + "DICM").Explicit(0x0002, 0x0001, "OB", std::string("\0\1", 2))
                                         .Explicit(0x0002, 0x0010, "UI", std::string("1.2.840.10008.1.2\0", 18)).Implicit(0x0010, 0x0020, "ID42"),
         0x0010, 0x0020, "ID42", "LO"},
        {"bare big-endian explicit", DicomBytes(false).Explicit(0x0008, 0x0060, "CS", "MR").Explicit(0x0028, 0x0010, "US", "\x01\x02"),
         0x0028, 0x0010, "258", "US"},
    };
    for (const ValueCase& c : cases) {
        SCOPED_TRACE(c.what);
        TdcmHdrObj tree;
        // Each case gets a new tree, so no state carries over from one row to the next.
        tree.LoadFromMemory(c.bytes.Bytes());
        EXPECT_EQ(ValueOf(tree, c.group, c.element), c.value);
        EXPECT_EQ(VROf(tree, c.group, c.element), c.vr);
        EXPECT_EQ(tree.ReadError, "");
        // find(...) == 0 is a prefix test, so only the two "zero-length" rows also check that
        // (0008,1115) became a sequence with no items.
        if (std::string(c.what).find("zero-length") == 0) {
            TdcmHdrObj* seq = tree.FindSequence(0x0008, 0x1115);
            ASSERT_NE(seq, nullptr);
            EXPECT_EQ(seq->ItemCount(), 0);
            EXPECT_EQ(seq->Description, "Empty sequence with explicit length 0");
            EXPECT_EQ(tree.GetElementValue(0x0008, 0x1115), "SEQUENCE");
        }
    }
}

// A bare dataset is read only if its start passes a header test. One that opens with group 0010,
// or plain text, yields no elements and a non-empty ReadError instead of a partly filled tree.
TEST(DicomReader, HeaderTestRejectsWhatIsNoDataset) {
    TdcmHdrObj tree;
    tree.LoadFromMemory(DicomBytes().Explicit(0x0010, 0x0010, "PN", "AB").Bytes());  // group 0010 first: not read
    EXPECT_EQ(tree.ElementCount(), 0);
    EXPECT_NE(tree.ReadError, "");
    tree.LoadFromMemory("%PDF-1.4 not dicom at all");
    EXPECT_EQ(tree.ElementCount(), 0);
    EXPECT_NE(tree.ReadError, "");
}

// The fixture mixes a defined-length item, an undefined-length item holding an undefined-length
// sequence, and an empty undefined-length sequence. The element after all of them must still be
// found at top level.
TEST(DicomReader, SequencesOfDefinedAndUndefinedLength) {
    DicomBytes item1;
    item1.Explicit(0x0008, 0x1150, "UI", "1.2").Explicit(0x0008, 0x1155, "UI", "3.4");
    // Item() with no length, closed by ItemEnd and SequenceEnd, writes undefined lengths with
    // delimiters. Item(n) writes a defined length, so its body must be exactly n bytes.
    DicomBytes nested;  // undefined-length sequence in an undefined-length item
    nested.Item().Explicit(0x0020, 0x000E, "UI", "5.6").ItemEnd().SequenceEnd();
    DicomBytes bytes = DicomBytes::Part10(kExplicitLE);
    bytes.Explicit(0x0008, 0x1115, "SQ", "", 0xFFFFFFFF)
        .Item(static_cast<uint32_t>(item1.Size()))
        .Append(item1)
        .Item()
        .Explicit(0x0008, 0x1199, "SQ", "", 0xFFFFFFFF)
        .Append(nested)
        .ItemEnd()
        .SequenceEnd()
        .Explicit(0x0008, 0x1140, "SQ", "", 0xFFFFFFFF)  // empty sequence
        .SequenceEnd()
        .Explicit(0x0010, 0x0010, "PN", "AB");
    TdcmHdrObj tree;
    tree.LoadFromMemory(bytes.Bytes());
    EXPECT_EQ(tree.ReadError, "");
    TdcmHdrObj* seq = tree.FindSequence(0x0008, 0x1115);
    ASSERT_NE(seq, nullptr);
    EXPECT_EQ(seq->Description, "Sequence with undefined length");
    // Items are numbered from 1: GetItem(1) is the defined-length item and GetItem(2) the
    // undefined-length one.
    ASSERT_EQ(seq->ItemCount(), 2);
    EXPECT_EQ(ValueOf(*seq->GetItem(1), 0x0008, 0x1155), "3.4");
    TdcmHdrObj* inner = seq->GetItem(2)->FindSequence(0x0008, 0x1199);
    ASSERT_NE(inner, nullptr);
    EXPECT_EQ(ValueOf(*inner->GetItem(1), 0x0020, 0x000E), "5.6");
    TdcmHdrObj* empty = tree.FindSequence(0x0008, 0x1140);
    ASSERT_NE(empty, nullptr);
    // An undefined-length sequence closed at once gets the same description as one of explicit
    // length 0.
    EXPECT_EQ(empty->Description, "Empty sequence with explicit length 0");
    EXPECT_EQ(ValueOf(tree, 0x0010, 0x0010), "AB");
    // A sequence element's value reads as the word "SEQUENCE", not as its content.
    EXPECT_EQ(tree.GetElementValue(0x0008, 0x1115), "SEQUENCE");
}

// An undefined-length UN value is read as a sequence encoded implicit VR little endian inside an
// explicit file. This holds for both a private tag and a known tag sent as UN, and the same
// content bytes are appended for each.
TEST(DicomReader, UndefinedLengthUNHoldsAnImplicitSequence) {
    DicomBytes content;  // implicit VR little endian, as the standard wants inside UN
    content.Item().Implicit(0x0029, 0x1001, "AB").Implicit(0x0008, 0x1150, std::string("1.2.3\0", 6)).ItemEnd().SequenceEnd();
    DicomBytes bytes = DicomBytes::Part10(kExplicitLE);
    bytes.Explicit(0x0029, 0x0010, "LO", "ACME").Explicit(0x0029, 0x1010, "UN", "", 0xFFFFFFFF).Append(content)
        .Explicit(0x0029, 0x1020, "US", LE16(7))
        .Explicit(0x0008, 0x1111, "UN", "", 0xFFFFFFFF).Append(content)  // a known SQ sent as UN
        .Explicit(0x0010, 0x0010, "PN", "AB");
    TdcmHdrObj tree;
    tree.LoadFromMemory(bytes.Bytes());
    EXPECT_EQ(tree.ReadError, "");
    for (auto [g, e] : std::vector<std::pair<int, int>>{{0x0029, 0x1010}, {0x0008, 0x1111}}) {
        TdcmHdrObj* seq = tree.FindSequence(g, e);
        ASSERT_NE(seq, nullptr);
        ASSERT_EQ(seq->ItemCount(), 1);
        EXPECT_EQ(ValueOf(*seq->GetItem(1), 0x0008, 0x1150), "1.2.3");
        EXPECT_EQ(ValueOf(*seq->GetItem(1), 0x0029, 0x1001), "AB");
    }
    // "7" proves the reader went back to explicit VR after the UN sequence; reading on as implicit
    // would misplace the US element's value.
    EXPECT_EQ(ValueOf(tree, 0x0029, 0x1020), "7");  // explicit VR again after the sequence
    EXPECT_EQ(ValueOf(tree, 0x0010, 0x0010), "AB");

    // Defined length: the same content parsed as implicit.
    DicomBytes itemBody;
    // The second item element has length 0, so the defined-length parse must handle an empty value
    // inside the item.
    itemBody.Implicit(0x0008, 0x1150, std::string("1.2.3\0", 6)).Implicit(0x0008, 0x1155, "", 0);
    DicomBytes defined;
    defined.Item(static_cast<uint32_t>(itemBody.Size())).Append(itemBody);
    DicomBytes bytes2 = DicomBytes::Part10(kExplicitLE);
    // The whole item, header included, is the UN's defined-length value, so the reader has to
    // notice that the value is a sequence.
    bytes2.Explicit(0x0008, 0x1111, "UN", defined.Bytes()).Explicit(0x0010, 0x0010, "PN", "AB");
    TdcmHdrObj tree2;
    tree2.LoadFromMemory(bytes2.Bytes());
    TdcmHdrObj* seq = tree2.FindSequence(0x0008, 0x1111);
    ASSERT_NE(seq, nullptr);
    ASSERT_EQ(seq->ItemCount(), 1);
    EXPECT_EQ(ValueOf(*seq->GetItem(1), 0x0008, 0x1150), "1.2.3");
    EXPECT_EQ(ValueOf(tree2, 0x0010, 0x0010), "AB");
}

// Little-endian 0x4C55 is the bytes 55 4C, which spell "UL". An item header's length field must
// stay a length, even where an explicit element header would have its VR letters.
TEST(DicomReader, ItemLengthsAreNeverTakenForVRLetters) {
    // An item of 0x4C55 bytes: its length bytes spell "UL".
    DicomBytes content;
    // An explicit OB header takes 12 bytes (tag 4, VR 2, reserved 2, length 4), so this value
    // makes the content exactly 0x4C55 bytes, as the next assert checks.
    content.Explicit(0x0009, 0x1010, "OB", std::string(0x4C55 - 12, 'x'));
    ASSERT_EQ(content.Size(), 0x4C55u);
    DicomBytes bytes = DicomBytes::Part10(kExplicitLE);
    bytes.Explicit(0x0009, 0x0010, "LO", "ACME").Explicit(0x0009, 0x1001, "SQ", "", 0xFFFFFFFF).Item(0x4C55).Append(content)
        .SequenceEnd().Explicit(0x0010, 0x0010, "PN", "AB");
    TdcmHdrObj tree;
    tree.LoadFromMemory(bytes.Bytes());
    EXPECT_EQ(tree.ReadError, "");
    TdcmHdrObj* seq = tree.FindSequence(0x0009, 0x1001);
    ASSERT_NE(seq, nullptr);
    ASSERT_EQ(seq->ItemCount(), 1);
    // 0x4C55 - 12 = 19529 is odd, so the stored value gains the pad byte: 19530.
    EXPECT_EQ(seq->GetItem(1)->FindTag(0x0009, 0x1010)->Value.size(), 0x4C55u - 12 + 1);  // odd OB padded
    EXPECT_EQ(ValueOf(tree, 0x0010, 0x0010), "AB");
}

// A damaged-input row: the elements that must survive because they were read before the fault, and
// the prefix the ReadError must start with.
struct FaultCase {
    const char* what;
    std::string bytes;
    std::vector<std::pair<int32_t, int32_t>> kept;  // elements read before the fault
    std::string errorStart;
};

// Each level opens an undefined-length sequence and an undefined-length item and never closes
// them, so only the depth limit can end the read; the file ends with everything still open.
std::string DeepNesting(int levels) {
    DicomBytes b = DicomBytes::Part10(kExplicitLE);
    b.Explicit(0x0008, 0x0060, "CS", "CT");
    for (int i = 0; i < levels; ++i) b.Explicit(0x0040, 0xA730, "SQ", "", 0xFFFFFFFF).Item();
    return b.Bytes();
}

// Builds from the inside out: the innermost SH is wrapped, level by level, in a defined-length
// item and then a defined-length SQ. No delimiters are involved, so the depth limit must work on
// lengths alone.
std::string DeepDefinedNesting(int levels) {
    // Defined lengths all the way down: each level wraps the one below.
    std::string inner = DicomBytes().Explicit(0x0008, 0x0100, "SH", "X ").Bytes();
    for (int i = 0; i < levels; ++i) {
        std::string item = DicomBytes().Item(static_cast<uint32_t>(inner.size())).Bytes() + inner;
        inner = DicomBytes().Explicit(0x0040, 0xA730, "SQ", item).Bytes();
    }
    return DicomBytes::Part10(kExplicitLE).Explicit(0x0008, 0x0060, "CS", "CT").Bytes() + inner;
}

// A length of 0xFFFFFFF0 or 200 with only 4 bytes after it, a header cut to 5 bytes, and an item
// length past the end each give a "Truncated" error naming the element. Eight 0xFF bytes under the
// deflated syntax fail to inflate, so only the meta element survives. Both nesting fixtures hit
// the depth cap. A stray item is reported, but reading goes on, so (0010,0010) after it is still
// kept.
TEST(DicomReader, DamagedFilesKeepWhatWasReadAndSayWhy) {
    const std::string good = DicomBytes::Part10(kExplicitLE).Explicit(0x0008, 0x0060, "CS", "CT").Bytes();
    const std::vector<FaultCase> cases = {
        {"length near 4 GiB", good + DicomBytes().Explicit(0x0009, 0x1010, "OB", "", 0xFFFFFFF0).Bytes() + "abcd",
         {{0x0008, 0x0060}}, "Truncated DICOM file: element (0009,1010)"},
        {"length past the end", good + DicomBytes().Explicit(0x0010, 0x0010, "PN", "", 200).Bytes() + "abcd",
         {{0x0008, 0x0060}}, "Truncated DICOM file: element (0010,0010)"},
        {"cut inside a header", good + DicomBytes().Explicit(0x0010, 0x0010, "PN", "AB").Bytes().substr(0, 5),
         {{0x0008, 0x0060}}, "Truncated DICOM file: incomplete element header"},
        {"sequence item past the end", good + DicomBytes().Explicit(0x0008, 0x1115, "SQ", "", 0xFFFFFFFF).Item(0xFFFFFFF8).Bytes(),
         {{0x0008, 0x0060}}, "Truncated DICOM file: element (FFFE,E000)"},
        {"damaged deflated dataset", DicomBytes::Part10("1.2.840.10008.1.2.1.99").Raw(std::string(8, '\xFF')).Bytes(),
         {{0x0002, 0x0010}}, "Damaged deflated dataset"},
        {"deep undefined nesting", DeepNesting(5000), {{0x0008, 0x0060}}, "DICOM file nests sequences deeper than"},
        {"deep defined nesting", DeepDefinedNesting(2000), {{0x0008, 0x0060}}, "DICOM file nests sequences deeper than"},
        {"item outside a sequence",
         good + DicomBytes().Item(4).Raw("abcd").Explicit(0x0010, 0x0010, "PN", "AB").Bytes(),
         {{0x0008, 0x0060}, {0x0010, 0x0010}}, "Exception: Sequence item in dataset, but not in a sequence context."},
    };
    for (const FaultCase& c : cases) {
        SCOPED_TRACE(c.what);
        TdcmHdrObj tree;
        std::vector<std::string> events;
        // OnError must name this tree as sender, and its first message must equal ReadError, so a
        // listener sees the same text the tree stores.
        tree.OnError = [&](TdcmBaseObj* sender, const std::string& message) {
            EXPECT_EQ(sender, &tree);
            events.push_back(message);
        };
        tree.LoadFromMemory(c.bytes);
        for (auto [g, e] : c.kept) EXPECT_NE(tree.FindTag(g, e), nullptr) << std::hex << g << "," << e;
        EXPECT_EQ(tree.ReadError.substr(0, c.errorStart.size()), c.errorStart) << tree.ReadError;
        ASSERT_FALSE(events.empty());
        EXPECT_EQ(events.front(), tree.ReadError);
    }
    // Nesting within the cap is read in full.
    TdcmHdrObj tree;
    // kMaxDatasetDepth / 2 - 1 defined-length levels stay inside the cap. The walk below follows
    // the first item at each level, counts them, and ends at the innermost SH.
    tree.LoadFromMemory(DeepDefinedNesting(kMaxDatasetDepth / 2 - 1));
    EXPECT_EQ(tree.ReadError, "");
    const TdcmHdrObj* node = &tree;
    int levels = 0;
    while (TdcmHdrObj* seq = node->FindSequence(0x0040, 0xA730)) {
        node = seq->GetItem(1);
        ++levels;
    }
    EXPECT_EQ(levels, kMaxDatasetDepth / 2 - 1);
    EXPECT_EQ(ValueOf(*node, 0x0008, 0x0100), "X ");
}

// A file cut short inside its pixel data keeps the header read before the cut, such as Rows = 64,
// drops the pixel element, and names (7FE0,0010) in the error.
TEST(DicomReader, TruncatedRealFileKeepsItsHeader) {
    TdcmHdrObj tree;
    tree.LoadPixelData = true;
    tree.SetFilename(test::PydicomFile("MR_truncated.dcm"));
    EXPECT_EQ(ValueOf(tree, 0x0028, 0x0010), "64");
    EXPECT_EQ(tree.FindTag(0x7FE0, 0x0010), nullptr);
    EXPECT_NE(tree.ReadError.find("Truncated DICOM file: element (7FE0,0010)"), std::string::npos) << tree.ReadError;
}

// Without LoadPixelData, pixel data is kept as the marker "PIXEL buffer" together with its offset
// and length in the file: 128 × 128 pixels × 2 bytes = 32768. The full read must return exactly
// the file's bytes at that offset.
TEST(DicomReader, NativePixelDataOptions) {
    const std::string path = test::PydicomFile("CT_small.dcm");
    TdcmHdrObj header(path);
    EXPECT_EQ(ValueOf(header, 0x7FE0, 0x0010), "PIXEL buffer");
    EXPECT_EQ(header.PixelDataLength, 128 * 128 * 2);
    const std::vector<unsigned char> file = test::ReadFileBytes(path);
    ASSERT_LE(header.PixelDataOffset + header.PixelDataLength, static_cast<int64_t>(file.size()));
    const std::string pixels(file.begin() + header.PixelDataOffset, file.begin() + header.PixelDataOffset + header.PixelDataLength);

    TdcmHdrObj full;
    full.LoadPixelData = true;
    full.SetFilename(path);
    EXPECT_EQ(VROf(full, 0x7FE0, 0x0010), "OW");
    EXPECT_EQ(ValueOf(full, 0x7FE0, 0x0010), pixels);
    // With pixels loaded, the reader goes on past (7FE0,0010) and keeps the trailing (FFFC,FFFC)
    // padding element.
    EXPECT_NE(full.FindTag(0xFFFC, 0xFFFC), nullptr);  // the trailing padding after the pixels
}

// Pixel data is read into the memory of an earlier read: the tree's own last value when it reads
// again, else the value of the last tree that went on this thread. Whatever that memory held
// before, the value is the file's bytes alone (an odd length gets its zero pad byte), however
// long the earlier value was.
TEST(DicomReader, PixelDataReadIntoEarlierMemoryHoldsOnlyItsOwnBytes) {
    test::ScopedTempDir dir;
    struct File {
        size_t length;
        char fill;
        std::string path;
    };
    // The fills differ, so stale bytes from an earlier value would show. 199999 is odd and gets a
    // zero pad byte to 200000, and 100000 is shorter than the earlier values, so a value that kept
    // the old size would fail.
    std::vector<File> files = {{200000, '\xAA', {}}, {199999, '\x55', {}}, {100000, '\x11', {}}, {200000, '\x22', {}}};
    for (size_t i = 0; i < files.size(); ++i) {
        DicomBytes b = DicomBytes::Part10(kExplicitLE);
        b.Explicit(0x0008, 0x0060, "CS", "OT");
        b.Explicit(0x7FE0, 0x0010, "OB", std::string(files[i].length, files[i].fill));
        files[i].path = dir.File("f" + std::to_string(i) + ".dcm");
        test::WriteFileBytes(files[i].path, std::vector<unsigned char>(b.Bytes().begin(), b.Bytes().end()));
    }
    auto expected = [](const File& f) {
        std::string v(f.length, f.fill);
        if (f.length & 1) v.push_back('\0');
        return v;
    };
    // Each step reads a file into the kept tree (read again) or into a new tree (the kept one
    // goes after the read, as a pane replaces its dataset).
    const struct {
        size_t file;
        bool newTree;
    } steps[] = {{0, true}, {1, true}, {2, true}, {3, true}, {1, false}, {2, false}, {0, false}, {1, true}, {2, true}};
    auto kept = std::make_unique<TdcmHdrObj>();
    kept->LoadPixelData = true;
    for (const auto& step : steps) {
        const File& f = files[step.file];
        SCOPED_TRACE(f.path + (step.newTree ? " into a new tree" : " into the same tree"));
        if (step.newTree) {
            auto tree = std::make_unique<TdcmHdrObj>();
            tree->LoadPixelData = true;
            tree->SetFilename(f.path);
            // The new tree is read while the previous one still exists; only the move then
            // destroys the old one.
            kept = std::move(tree);
        } else {
            kept->SetFilename(f.path);
        }
        EXPECT_TRUE(kept->ReadError.empty()) << kept->ReadError;
        EXPECT_EQ(ValueOf(*kept, 0x7FE0, 0x0010), expected(f));
        EXPECT_EQ(ValueOf(*kept, 0x0008, 0x0060), "OT");
    }
}

// With the first-frame option, only the first frame of native little-endian pixel data is kept.
// The other file is read whole, and FirstFrameOnlyLoaded stays false for it.
TEST(DicomReader, FirstFrameOnlyKeepsOneFrameOfNativeLittleEndianData) {
    struct Case {
        const char* file;
        bool truncated;
    };
    for (const Case& c : {Case{"rtdose.dcm", true}, Case{"rtdose_expb.dcm", false}}) {
        SCOPED_TRACE(c.file);
        const std::string path = test::PydicomFile(c.file);
        TdcmHdrObj all;
        all.LoadPixelData = true;
        all.SetFilename(path);
        TdcmHdrObj first;
        first.LoadPixelData = true;
        first.SetFirstFrameOnly(true);
        first.SetFilename(path);
        const std::string& whole = all.FindTag(0x7FE0, 0x0010)->Value;
        const std::string& kept = first.FindTag(0x7FE0, 0x0010)->Value;
        // One frame's size is rows × columns × bits allocated / 8; a 10 × 10 frame of 32-bit
        // values would be 400 bytes.
        const int64_t frameBytes = std::stoll(ValueOf(all, 0x0028, 0x0010)) * std::stoll(ValueOf(all, 0x0028, 0x0011)) *
                                   std::stoll(ValueOf(all, 0x0028, 0x0100)) / 8;
        // More than one frame is required, otherwise a cut to the first frame could not be told
        // apart from the whole value.
        ASSERT_GT(std::stoll(all.GetElementValue(0x0028, 0x0008)), 1);
        EXPECT_EQ(first.FirstFrameOnlyLoaded, c.truncated);
        EXPECT_FALSE(all.FirstFrameOnlyLoaded);
        // PixelDataLength still reports the file's full pixel length even when only one frame was
        // kept.
        EXPECT_EQ(first.PixelDataLength, static_cast<int64_t>(whole.size()));
        if (c.truncated) {
            EXPECT_EQ(static_cast<int64_t>(kept.size()), frameBytes);
            EXPECT_EQ(kept, whole.substr(0, kept.size()));
        } else {
            EXPECT_EQ(kept, whole);
        }
        EXPECT_EQ(first.ReadError, "");
    }
}

// Encapsulated pixel data becomes a sequence named PixelSequence. Item 1 is the empty offset table
// and item 2 a fragment. With LoadPixelData, the fragment's bytes are held in its Description;
// otherwise a marker text is.
TEST(DicomReader, EncapsulatedPixelDataBecomesAPixelSequence) {
    for (bool load : {false, true}) {
        TdcmHdrObj tree;
        tree.LoadPixelData = load;
        tree.SetFilename(test::PydicomFile("JPEG2000.dcm"));
        TdcmHdrObj* seq = tree.FindSequence(0x7FE0, 0x0010);
        ASSERT_NE(seq, nullptr);
        EXPECT_EQ(seq->Name, "PixelSequence");
        ASSERT_EQ(seq->ItemCount(), 2);  // offset table and one fragment
        EXPECT_EQ(seq->GetItem(1)->Description, "");
        if (load) {
            // Each item header takes 8 bytes: 266 - 2 × 8 = 250.
            EXPECT_EQ(seq->GetItem(2)->Description.size(), 250u);  // 266 bytes less the two item headers
            EXPECT_EQ(seq->GetItem(2)->Description.substr(0, 4), std::string("\xFF\x4F\xFF\x51", 4));  // J2K codestream
        } else {
            EXPECT_EQ(seq->GetItem(2)->Description, "Pixel data not displayed");
        }
        EXPECT_EQ(tree.ReadError, "");
    }
}

// LoadFromFile throws std::system_error for a missing path or a folder. An empty file loaded
// through SetFilename throws nothing and leaves the tree without elements.
TEST(DicomReader, UnreadableFilesThrow) {
    test::ScopedTempDir dir;
    TdcmHdrObj tree;
    EXPECT_THROW(tree.LoadFromFile(dir.File("missing")), std::system_error);
    EXPECT_THROW(tree.LoadFromFile(dir.Path()), std::system_error);  // a folder
    test::WriteFileBytes(dir.File("empty"), {});
    tree.SetFilename(dir.File("empty"));
    EXPECT_EQ(tree.ElementCount(), 0);
}

}  // namespace
}  // namespace vex
