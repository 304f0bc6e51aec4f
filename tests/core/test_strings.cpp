#include <gtest/gtest.h>

#include <string>

#include "ViewerPlugin/core/Strings.h"

namespace vex {
namespace {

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
