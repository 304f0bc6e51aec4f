#include "ViewerPlugin/text/ISO2022.h"

#include <gtest/gtest.h>

#include "tests/dicom/DicomTestFiles.h"

namespace vex {
namespace {

TEST(Iso2022, MapJISCodeTable)
{
    const struct {
        uint16_t code;
        char16_t expected;
    } cases[] = {
        {0x0041, u'A'},   {0x007E, u'~'},    {0x007F, 0},        {0x0080, 0x00C7},   {0x00FE, 0x25A0},
        {0x00FF, 0x00A0}, {0x2121, 0x3000},  {0x2140, 0x005C},   {0x2141, 0xFF5E},   {0x2142, 0x2016},
        {0x215D, 0x2212}, {0x2171, 0x00A2},  {0x2172, 0x00A3},   {0x224C, 0x00AC},   {0x227E, 0x25EF},
        {0x222F, 0},      {0x2330, 0xFF10},  {0x2341, 0xFF21},   {0x237A, 0xFF5A},   {0x2421, 0x3041},
        {0x2473, 0x3093}, {0x2521, 0x30A1},  {0x2576, 0x30F6},   {0x2621, 0x0391},   {0x2632, 0x03A3},
        {0x2638, 0x03A9}, {0x2639, 0},       {0x2641, 0x03B1},   {0x2658, 0x03C9},   {0x2721, 0x0410},
        {0x2727, 0x0401}, {0x2728, 0x0416},  {0x2741, 0x042F},   {0x2742, 0},        {0x2751, 0x0430},
        {0x2757, 0x0451}, {0x2771, 0x044F},  {0x2821, 0},        {0x3021, 0x4E9C},   {0x4F53, 0x8155},
        {0x4F54, 0},      {0x7426, 0x7199},  {0x7427, 0},        {0x3B33, 0x5C71},   {0x4544, 0x7530},
        // Low bytes outside the cells 1..94 have no character (and must not index the table).
        {0x73FF, 0},      {0x739F, 0},       {0x3020, 0},        {0x307F, 0},        {0x7420, 0},
        {0xFFFF, 0},      {0x0100, 0},       {0x2120, 0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(static_cast<uint32_t>(MapJISCode(c.code)), static_cast<uint32_t>(c.expected)) << std::hex << c.code;
}

// Every code, and every byte pair in a two-byte set, stays inside the tables (run under ASan).
TEST(Iso2022, EveryCodeStaysInsideTheTables)
{
    for (uint32_t code = 0; code <= 0xFFFF; ++code)
        (void)MapJISCode(static_cast<uint16_t>(code));
    std::string text = "\x1b$B";
    for (int hi = 0; hi < 256; ++hi)
        for (int lo = 0; lo < 256; ++lo) {
            text.push_back(static_cast<char>(hi));
            text.push_back(static_cast<char>(lo));
        }
    EXPECT_FALSE(DecodeISO2022(text).empty());
}

TEST(Iso2022, DecodeCases)
{
    const struct {
        std::string bytes;
        std::string expected;  // UTF-8
    } cases[] = {
        {"\x1b$B\x30\x21\x1b(BA", "\u4E9C" "A"},
        {"\x1b$B\x30\x21\x30\x21", "\u4E9C\u4E9C"},            // no closing ESC ( B
        {"\x1b$B\x30\x21\x41", "\u4E9C" "A"},                  // odd byte at the end maps by itself
        {"\x1b(J\\yen", "\\yen"},                              // JIS X 0201 Roman copied unchanged
        {"\x1b$A\x30\x21", "\u4E9C"},                          // GB 2312 read as JIS X 0208
        {"\x1b$(C\x30\x21", "\u4E9C"},                         // KS X 1001 read as JIS X 0208
        {"\x1b$(D\x30\x21", "\u4E9C"},                         // JIS X 0212 read as JIS X 0208
        {"\x1b$@\x24\x22", "\u3042"},                          // JIS C 6226-1978
        {"\x1b)I", "\x1b)I"},                                  // G1 designation is ordinary text
        {"ab\x1b", "ab\x1b"},                                  // ESC last
        {"ab\x1b(", "ab\x1b("},                                // ESC second-to-last
        {"\x1b$(", "\x1b$("},                                  // too short for a 3-code sequence
        {"plain text^name", "plain text^name"},
        {"", ""},
        {"Caf\xe9 \x80", "Caf\u00e9 \u20AC"},                  // single-byte sets: Windows-1252
        {"\x1b$B\x21\x40\x21\x41\x26\x32\x27\x27", "\\\uFF5E\u03A3\u0401"},
        {"\x1b$B\x21\x21\x1b(B\x0e\x0f", "\u3000\x0e\x0f"},  // SO/SI ordinary
    };
    for (const auto& c : cases)
        EXPECT_EQ(DecodeISO2022(c.bytes), c.expected) << c.bytes;
}

TEST(Iso2022, CharactersFormKeepsWholeCharactersAndUsesLowBytesInTwoByteSets)
{
    // Half-width katakana from a code-page conversion stay whole; in a two-byte set only the low
    // byte of each character counts (U+FF30 U+FF21 -> JIS 0x3021).
    EXPECT_EQ(DecodeISO2022(std::u32string_view(U"\uFF94\uFF8F^")), "\uFF94\uFF8F^");
    EXPECT_EQ(DecodeISO2022(std::u32string_view(U"\x1b$B\uFF30\uFF21\x1b(B\uFF73")), "\u4E9C\uFF73");
}

TEST(Iso2022, ParseEscapeSequenceMovesToItsLastCharacter)
{
    const struct {
        std::u32string text;
        std::size_t pos;
        bool found;
        std::size_t endPos;
        uint8_t state;
    } cases[] = {
        {U"\x1b(B", 0, true, 2, kIso2022Ascii},
        {U"x\x1b(J", 1, true, 3, kIso2022JisRoman},
        {U"\x1b$@", 0, true, 2, kIso2022Jis1978},
        {U"\x1b$B", 0, true, 2, kIso2022Jis1983},
        {U"\x1b$A", 0, true, 2, kIso2022Gb2312},
        {U"\x1b$(C", 0, true, 3, kIso2022Ksx1001},
        {U"\x1b$(D", 0, true, 3, kIso2022Jisx0212},
        {U"\x1b$(E", 0, false, 0, 9},
        {U"\x1b)I", 0, false, 0, 9},
        {U"\x1b(", 0, false, 0, 9},
        {U"A(B", 0, false, 0, 9},
        {U"\x1b(B", 3, false, 3, 9},
    };
    for (const auto& c : cases) {
        std::size_t pos = c.pos;
        uint8_t state = 9;
        EXPECT_EQ(ParseEscapeSequence(c.text, pos, state), c.found);
        EXPECT_EQ(pos, c.endPos);
        EXPECT_EQ(state, c.state);
    }
}

// Patient's Name of pydicom's Japanese files; the expected text is what pydicom decodes.
TEST(Iso2022, PydicomJapaneseNames)
{
    const struct {
        const char* file;
        const char* expected;
    } cases[] = {
        {"../charset_files/chrH31.dcm",
         "Yamada^Tarou=\u5c71\u7530^\u592a\u90ce=\u3084\u307e\u3060^\u305f\u308d\u3046"},
        {"../charset_files/chrJapMulti.dcm", "\u3084\u307e\u3060^\u305f\u308d\u3046 "},
        {"../charset_files/chrJapMultiExplicitIR6.dcm", "\u3084\u307e\u3060^\u305f\u308d\u3046 "},
    };
    for (const auto& c : cases) {
        const std::string path = test::PydicomFile(c.file);
        ASSERT_FALSE(path.empty());
        const std::string raw = test::RawElementValue(path, 0x0010, 0x0010);
        ASSERT_FALSE(raw.empty()) << c.file;
        EXPECT_EQ(DecodeISO2022(raw), c.expected) << c.file;
    }
}

}  // namespace
}  // namespace vex
