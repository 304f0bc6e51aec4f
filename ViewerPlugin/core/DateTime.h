#pragma once
// Local date and time through one replaceable clock, and the system's date and time texts.

#include <functional>
#include <string>
#include <string_view>

namespace vex {

struct LocalDateTime {
    int year = 2000;
    int month = 1;   // 1..12
    int day = 1;     // 1..31
    int hour = 0;    // 0..23
    int minute = 0;
    int second = 0;
    int millisecond = 0;
};

using ClockFunction = std::function<LocalDateTime()>;

// The current local date and time from the installed clock (the system clock by default).
LocalDateTime Now();
// Installs a clock (an empty function restores the system clock); returns the previous one.
ClockFunction SetClock(ClockFunction clock);

// Formats with the tokens yyyy, yy, mm (month), dd, hh, nn (minutes), ss, zzz; other characters
// are copied. "yyyy-mm-dd hh:nn:ss" -> "2026-12-12 13:05:09".
std::string FormatDateTime(std::string_view pattern, const LocalDateTime& t);

// The system's short date ("yyyy-mm-dd") and long time ("hh:nn:ss") formats.
inline constexpr std::string_view kShortDateFormat = "yyyy-mm-dd";
inline constexpr std::string_view kLongTimeFormat = "hh:nn:ss";
std::string ShortDateText(const LocalDateTime& t);
std::string LongTimeText(const LocalDateTime& t);

// True when the fields name a real calendar date (leap years included).
bool IsValidDate(int year, int month, int day);

}  // namespace vex
