/*
 * Checks Text.h's conversions: Windows-1252 to and from UTF-8 for each byte value, the single-byte
 * helper against the string form, and UTF-8/16/32 round trips where malformed input becomes
 * U+FFFD.
 */
#include <gtest/gtest.h>

#include <string>

#include "ViewerPlugin/text/Text.h"

namespace vex {
namespace {

// A round trip over all 256 bytes needs each byte, including those the code page leaves undefined,
// to map to a character that maps back to it.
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
    // A character with no code-page byte becomes '?' by default; the second argument picks the
    // replacement.
    EXPECT_EQ(Utf8ToCp1252("\u20AC \u00E9 \u0416 \U0001F600"), "\x80 \xE9 ? ?");
    EXPECT_EQ(Utf8ToCp1252("\u0416", '_'), "_");
    EXPECT_EQ(Latin1ToUtf8("\x80\xFF"), "\u0080\u00FF");
    // One table serves every decoder: the byte-wise character agrees with the string form.
    for (int b = 0; b < 256; ++b) {
        std::string one;
        AppendUtf8(one, Cp1252Char(static_cast<unsigned char>(b)));
        EXPECT_EQ(one, Cp1252ToUtf8(std::string(1, static_cast<char>(b)))) << b;
    }
}

TEST(Text, Utf16RoundTripsAndRepairsBadInput) {
    const std::string s = "A\u00E9\u4E2D\U0001F600";
    const std::u16string w = Utf8ToUtf16(s);
    EXPECT_EQ(w, u"A\u00E9\u4E2D\U0001F600");
    EXPECT_EQ(Utf16ToUtf8(w), s);
    EXPECT_EQ(Utf8ToUtf16("\xC3"), u"\uFFFD");           // truncated sequence
    // Each byte of the overlong form gets its own U+FFFD, giving two here and three for the
    // encoded surrogate below.
    EXPECT_EQ(Utf8ToUtf16("\xC0\x80"), u"\uFFFD\uFFFD");  // overlong form
    EXPECT_EQ(Utf8ToUtf16("\xED\xA0\x80"), u"\uFFFD\uFFFD\uFFFD");  // encoded surrogate
    EXPECT_EQ(Utf16ToUtf8(std::u16string(1, char16_t(0xD800))), "\uFFFD");
    EXPECT_EQ(Utf32ToUtf8(Utf8ToUtf32(s)), s);
}

}  // namespace
}  // namespace vex
