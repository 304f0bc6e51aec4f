/*
 * Tests conversions between Windows-1252, Latin-1, UTF-8, UTF-16 and UTF-32. All 256 Windows-1252
 * byte values must survive a round trip through UTF-8. Characters with no target byte must become
 * a replacement character, and malformed UTF-8 or lone surrogates must become U+FFFD.
 */
#include <gtest/gtest.h>

#include <string>

#include "ViewerPlugin/core/Strings.h"
#include "ViewerPlugin/core/Text.h"

namespace vex {
namespace {

// Every byte value must map to a UTF-8 form that maps back to the same byte, so no byte is lost.
TEST(Text, Cp1252RoundTripsEveryByte) {
    std::string all;
    for (int b = 0; b < 256; ++b) all.push_back(static_cast<char>(b));
    const std::string utf8 = Cp1252ToUtf8(all);
    EXPECT_EQ(Utf8ToCp1252(utf8), all);
}

TEST(Text, Cp1252KnownCharacters) {
    EXPECT_EQ(Cp1252ToUtf8("\x80"), "\u20AC");
    EXPECT_EQ(Cp1252ToUtf8("M\xFCller"), "M\u00FCller");
    EXPECT_EQ(Cp1252ToUtf8("\x9F"), "\u0178");
    // A character with no Windows-1252 byte becomes '?' by default, and the four-byte emoji gives
    // a single '?'.
    EXPECT_EQ(Utf8ToCp1252("\u20AC \u00E9 \u0416 \U0001F600"), "\x80 \xE9 ? ?");
    EXPECT_EQ(Utf8ToCp1252("\u0416", '_'), "_");
    // Latin-1 maps each byte to the code point of the same value, so 0x80 is U+0080 here but the
    // euro sign under Windows-1252.
    EXPECT_EQ(Latin1ToUtf8("\x80\xFF"), "\u0080\u00FF");
}

TEST(Text, Utf16RoundTripsAndRepairsBadInput) {
    const std::string s = "A\u00E9\u4E2D\U0001F600";
    const std::u16string w = Utf8ToUtf16(s);
    EXPECT_EQ(w, u"A\u00E9\u4E2D\U0001F600");
    EXPECT_EQ(Utf16ToUtf8(w), s);
    EXPECT_EQ(Utf8ToUtf16("\xC3"), u"\uFFFD");           // truncated sequence
    // Each byte of a rejected sequence gets its own U+FFFD: two for the overlong form, three for
    // the encoded surrogate.
    EXPECT_EQ(Utf8ToUtf16("\xC0\x80"), u"\uFFFD\uFFFD");  // overlong form
    EXPECT_EQ(Utf8ToUtf16("\xED\xA0\x80"), u"\uFFFD\uFFFD\uFFFD");  // encoded surrogate
    EXPECT_EQ(Utf16ToUtf8(std::u16string(1, char16_t(0xD800))), "\uFFFD");
    EXPECT_EQ(Utf32ToUtf8(Utf8ToUtf32(s)), s);
}

TEST(Strings, TrimAndCaseHelpers) {
    EXPECT_EQ(Trim("  a b \t\r\n"), "a b");
    EXPECT_EQ(Trim(std::string("\0x\0", 3)), "x");
    EXPECT_EQ(TrimLeft("  a "), "a ");
    EXPECT_EQ(TrimRight("  a "), "  a");
    EXPECT_EQ(UpperCase("iso_ir 100"), "ISO_IR 100");
    EXPECT_EQ(LowerCase("TLog"), "tlog");
    EXPECT_TRUE(SameText("TLogger", "tlogger"));
    EXPECT_FALSE(SameText("TLogger", "TLogge"));
    EXPECT_TRUE(StartsText("iso 2022", "ISO 2022 IR 87"));
    EXPECT_TRUE(EndsText(".DCM", "a.dcm"));
    EXPECT_EQ(ReplaceAll("a,b,,c", ",", "^"), "a^b^^c");
    EXPECT_EQ(ReplaceAll("aaa", "aa", "b"), "ba");
}

}  // namespace
}  // namespace vex
