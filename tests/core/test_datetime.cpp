/*
 * Checks the date and time helpers: pattern formatting of one fixed LocalDateTime, the short-date
 * and long-time texts, the replaceable clock and calendar validity. SetClock returns the clock it
 * replaces, so a test can put it back before it reads the real time.
 */
#include <gtest/gtest.h>

#include "ViewerPlugin/core/DateTime.h"
#include "tests/support/TestSupport.h"

namespace vex {
namespace {

TEST(DateTime, PatternsAndTheSystemFormats) {
    // Fields run year, month, day, hour, minute, second, millisecond, so "zzz" pads 45 to "045"
    // and "yy" keeps the last two year digits, "03".
    const LocalDateTime t{2003, 1, 5, 7, 8, 9, 45};
    EXPECT_EQ(FormatDateTime("yyyymmdd", t), "20030105");
    // The quoted T comes through with its quotation marks still in the text.
    EXPECT_EQ(FormatDateTime("yyyy-mm-dd\"T\"hh:nn:ss.zzz", t), "2003-01-05\"T\"07:08:09.045");
    EXPECT_EQ(FormatDateTime("yy", t), "03");
    EXPECT_EQ(ShortDateText(t), "2003-01-05");
    EXPECT_EQ(LongTimeText(t), "07:08:09");
}

TEST(DateTime, InjectedClockAndLocaleIndependence) {
    // Under a German locale the short date and long time keep the same fixed form.
    test::ScopedLocale german("de_DE.UTF-8");
    ASSERT_TRUE(german.Active()) << "de_DE.UTF-8 is not installed (Debian locales-all)";
    ClockFunction previous = SetClock([] { return LocalDateTime{2026, 12, 31, 23, 59, 59, 999}; });
    EXPECT_EQ(ShortDateText(Now()), "2026-12-31");
    EXPECT_EQ(LongTimeText(Now()), "23:59:59");
    // The fixed clock is restored before Now() is read again, so real comes from the system clock.
    SetClock(previous);
    const LocalDateTime real = Now();
    EXPECT_TRUE(IsValidDate(real.year, real.month, real.day));
    EXPECT_GE(real.year, 2024);
}

TEST(DateTime, CalendarValidity) {
    EXPECT_TRUE(IsValidDate(2024, 2, 29));
    EXPECT_FALSE(IsValidDate(2023, 2, 29));
    // 1900 is a century year not divisible by 400, so it has no 29 February; 2000 is divisible by
    // 400 and does.
    EXPECT_FALSE(IsValidDate(1900, 2, 29));
    EXPECT_TRUE(IsValidDate(2000, 2, 29));
    EXPECT_FALSE(IsValidDate(2003, 13, 1));
    EXPECT_FALSE(IsValidDate(2003, 4, 31));
    EXPECT_FALSE(IsValidDate(0, 1, 1));
}

}  // namespace
}  // namespace vex
