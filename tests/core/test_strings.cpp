/*
 * Checks the trimming, case-insensitive and replacement helpers, and SplitValues, which splits on
 * a backslash by default or on a given separator.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ViewerPlugin/core/Strings.h"

namespace vex {
namespace {

TEST(Strings, TrimAndCaseHelpers) {
    EXPECT_EQ(Trim("  a b \t\r\n"), "a b");
    // NUL bytes are trimmed like whitespace: the three-byte string with x between two NULs trims
    // to "x".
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
    // Matches are replaced left to right without overlap: in "aaa" the first "aa" becomes "b" and
    // the last "a" stays.
    EXPECT_EQ(ReplaceAll("aaa", "aa", "b"), "ba");
}

}  // namespace
}  // namespace vex

TEST(Strings, SplitValuesKeepsInnerEmptyPartsAndNoneAfterAFinalSeparator) {
    using V = std::vector<std::string_view>;
    EXPECT_EQ(vex::SplitValues(""), V{});
    EXPECT_EQ(vex::SplitValues("1\\2\\3"), (V{"1", "2", "3"}));
    EXPECT_EQ(vex::SplitValues("1\\\\3"), (V{"1", "", "3"}));
    // A trailing separator adds no empty part, but a lone separator still yields one empty part.
    EXPECT_EQ(vex::SplitValues("1\\2\\"), (V{"1", "2"}));
    EXPECT_EQ(vex::SplitValues("\\"), (V{""}));
    EXPECT_EQ(vex::SplitValues("a/b", '/'), (V{"a", "b"}));
}
