#include "ViewerPlugin/text/CharacterSets.h"

#include <gtest/gtest.h>

#include <set>

#include "tests/dicom/DicomTestFiles.h"
#include "tests/support/CharsetCases.h"

namespace vex {
namespace {

// Every text element of one file per defined term (and of pydicom's character-set files), decoded
// from its stored bytes, against pydicom's decoding.
TEST(CharacterSets, DecodesEveryDefinedTermLikePydicom)
{
    const std::vector<test::CharsetCase> cases = test::LoadCharsetCases();
    ASSERT_GT(cases.size(), 200u);
    std::set<std::string> terms;
    for (const auto& c : cases) {
        const std::string charset = test::TrimCharsetText(test::RawElementValue(c.path, 0x0008, 0x0005));
        for (std::size_t start = 0; start <= charset.size();) {
            const std::size_t end = std::min(charset.find('\\', start), charset.size());
            terms.insert(test::TrimCharsetText(charset.substr(start, end - start)));
            start = end + 1;
        }
        const std::string raw = test::RawElementValue(c.path, c.group, c.element);
        EXPECT_EQ(test::TrimCharsetText(DecodeDicomText(raw, charset, DicomTextKindOf(c.vr))), c.expected)
            << c.source << " (" << std::hex << c.group << "," << c.element << ") " << charset;
    }
    // The table holds every defined term.
    for (const char* term :
         {"ISO_IR 6", "ISO_IR 100", "ISO_IR 101", "ISO_IR 109", "ISO_IR 110", "ISO_IR 144", "ISO_IR 127",
          "ISO_IR 126", "ISO_IR 138", "ISO_IR 148", "ISO_IR 13", "ISO_IR 166", "ISO_IR 203", "ISO_IR 192", "GB18030",
          "GBK", "ISO 2022 IR 6", "ISO 2022 IR 100", "ISO 2022 IR 101", "ISO 2022 IR 109", "ISO 2022 IR 110",
          "ISO 2022 IR 144", "ISO 2022 IR 127", "ISO 2022 IR 126", "ISO 2022 IR 138", "ISO 2022 IR 148",
          "ISO 2022 IR 13", "ISO 2022 IR 166", "ISO 2022 IR 203", "ISO 2022 IR 87", "ISO 2022 IR 159",
          "ISO 2022 IR 149", "ISO 2022 IR 58"})
        EXPECT_TRUE(terms.count(term)) << term;
}

// What the files do not show: where the sets switch back, bytes a set does not define, escape
// sequences that name nothing, and the system's 8-bit text where no set is named.
TEST(CharacterSets, SwitchBackAndFaultyBytes)
{
    using K = DicomTextKind;
    const struct {
        std::string bytes;
        const char* charset;
        K kind;
        std::string expected;
    } cases[] = {
        {"Doe^John", "ISO 2022 IR 6\\ISO 2022 IR 87", K::PersonName, "Doe^John"},
        {"Caf\xe9\x80", "", K::MultiValue, "Caf\u00e9\u20ac"},            // no term: Windows-1252
        {"Caf\xe9\x80", "ISO_IR 999", K::MultiValue, "Caf\u00e9\u20ac"},  // unknown term likewise
        {"\xe9\x80", "ISO_IR 100", K::MultiValue, "\u00e9\u20ac"},         // C1 under Latin-1
        {"\xc4\xe9", " ISO_IR 126 ", K::MultiValue, "\u0394\u03b9"},       // blanks around the term
        // G1 falls back to the first value's set at "^" in a name, not in other values.
        {"\x1b-F\xc4^\xc4", "ISO 2022 IR 6\\ISO 2022 IR 126", K::PersonName, "\u0394^\u00c4"},
        {"\x1b-F\xc4^\xc4", "ISO 2022 IR 6\\ISO 2022 IR 126", K::MultiValue, "\u0394^\u0394"},
        {"\x1b-F\xc4\\\xc4", "ISO 2022 IR 6\\ISO 2022 IR 126", K::MultiValue, "\u0394\\\u00c4"},
        {"\x1b-F\xc4\\\xc4", "ISO 2022 IR 6\\ISO 2022 IR 126", K::Text, "\u0394\\\u0394"},
        {"\x1b-F\xc4\r\n\xc4", "ISO 2022 IR 6\\ISO 2022 IR 126", K::Text, "\u0394\r\n\u00c4"},
        {"\x1b-F\xc4\t\xbb", "ISO 2022 IR 144\\ISO 2022 IR 126", K::Text, "\u0394\t\u041b"},  // back to IR 144
        // Inside a two-byte G0 set a separator byte is half of a character.
        {"\x1b$B\x30\x5c\x1b(B^A", "\\ISO 2022 IR 87", K::PersonName, "\u79fb^A"},
        {"\x1b$B\x30\x21\x0d\x30\x21", "\\ISO 2022 IR 87", K::Text, "\u4e9c\r0!"},
        // JIS X 0212 has its own table: the same code is another character than in JIS X 0208.
        {"\x1b$(D\x30\x21\x1b$B\x30\x21", "\\ISO 2022 IR 87\\ISO 2022 IR 159", K::MultiValue, "\u4e02\u4e9c"},
        // A G1 multi-byte set named first is in force without escapes.
        {"\xb1\xe8", "ISO 2022 IR 149", K::MultiValue, "\uae40"},
        // Faults: a cut pair, bytes outside the set, escapes that name nothing.
        {"\x1b$B\x30", "\\ISO 2022 IR 87", K::MultiValue, "\ufffd"},
        {"\x1b$)C\xb1", "\\ISO 2022 IR 149", K::MultiValue, "\ufffd"},
        {"\x1b)I\xa0\xb1", "ISO 2022 IR 6\\ISO 2022 IR 13", K::MultiValue, "\ufffd\uff71"},
        {"\xff", "ISO_IR 166", K::MultiValue, "\ufffd"},
        {"a\xff" "b", "ISO_IR 192", K::MultiValue, "a\ufffd" "b"},
        {"\x95\x32\x82\x36", "GB18030", K::MultiValue, "\U00020000"},
        {"\x95\x32\x82", "GB18030", K::MultiValue, "\ufffd" "2\ufffd"},
        {"a\x1b%Gb", "ISO 2022 IR 6\\ISO 2022 IR 87", K::MultiValue, "a\x1b%Gb"},
        {"ab\x1b", "\\ISO 2022 IR 87", K::MultiValue, "ab\x1b"},
        {"\x1b", "ISO_IR 192", K::MultiValue, "\x1b"},
        // JIS X 0201: Roman in G0 reads as ASCII, katakana in G1.
        {"\\\xb1", "ISO_IR 13", K::MultiValue, "\\\uff71"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(DecodeDicomText(c.bytes, c.charset, c.kind), c.expected) << c.charset << " " << c.bytes;
}

TEST(CharacterSets, KindOfValueRepresentation)
{
    EXPECT_EQ(DicomTextKindOf("PN"), DicomTextKind::PersonName);
    for (const char* vr : {"ST", "LT", "UT"})
        EXPECT_EQ(DicomTextKindOf(vr), DicomTextKind::Text) << vr;
    for (const char* vr : {"SH", "LO", "UC", ""})
        EXPECT_EQ(DicomTextKindOf(vr), DicomTextKind::MultiValue) << vr;
}

// Every byte pair under every two-byte set, in G0 and in G1, stays inside the tables (ASan).
TEST(CharacterSets, EveryBytePairStaysInsideTheTables)
{
    std::string pairs;
    for (int hi = 0; hi < 256; ++hi)
        for (int lo = 0; lo < 256; ++lo) {
            pairs.push_back(static_cast<char>(hi));
            pairs.push_back(static_cast<char>(lo));
        }
    for (const char* esc : {"\x1b$B", "\x1b$(D", "\x1b$A", "\x1b$(C", "\x1b$)C", "\x1b$)A", "\x1b)I", "\x1b-T"})
        EXPECT_FALSE(DecodeDicomText(esc + pairs, "ISO 2022 IR 6\\ISO 2022 IR 87", DicomTextKind::Text).empty()) << esc + 1;
}

}  // namespace
}  // namespace vex
