/*
 * Supplies the local date and time, plus text built from them. Now reads a replaceable clock
 * function under a shared lock and falls back to the system clock when none is set; SetClock swaps
 * it under an exclusive lock and returns the previous one, so the caller can put it back.
 * FormatDateTime expands tokens in a pattern, and IsValidDate checks Gregorian ranges.
 */
#include "ViewerPlugin/core/DateTime.h"

#include <chrono>
#include <ctime>
#include <mutex>
#include <shared_mutex>

namespace vex {
namespace {

// Function-local statics are built on first use, so callers never depend on the order of static
// initialisation.
std::shared_mutex& ClockMutex() {
    static std::shared_mutex m;
    return m;
}

ClockFunction& Clock() {
    static ClockFunction clock;
    return clock;
}

LocalDateTime SystemNow() {
    const auto now = std::chrono::system_clock::now();
    const std::time_t secs = std::chrono::system_clock::to_time_t(now);
    std::tm tm{};
    localtime_r(&secs, &tm);
    // The remainder is negative for times before the epoch; the assignment below adds 1000 to it.
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000;
    LocalDateTime t;
    t.year = tm.tm_year + 1900;
    t.month = tm.tm_mon + 1;
    t.day = tm.tm_mday;
    t.hour = tm.tm_hour;
    t.minute = tm.tm_min;
    t.second = tm.tm_sec;
    t.millisecond = static_cast<int>(ms < 0 ? ms + 1000 : ms);
    return t;
}

void AppendPadded(std::string& out, int value, int width) {
    // The sign goes before the zeros: -5 at width 2 gives -05, and 123 at width 2 stays 123.
    std::string digits = std::to_string(value < 0 ? -value : value);
    if (value < 0) out.push_back('-');
    for (int i = static_cast<int>(digits.size()); i < width; ++i) out.push_back('0');
    out += digits;
}

}  // namespace

LocalDateTime Now() {
    {
        std::shared_lock<std::shared_mutex> lock(ClockMutex());
        if (Clock()) return Clock()();
    }
    return SystemNow();
}

ClockFunction SetClock(ClockFunction clock) {
    std::unique_lock<std::shared_mutex> lock(ClockMutex());
    ClockFunction previous = std::move(Clock());
    Clock() = std::move(clock);
    return previous;
}

std::string FormatDateTime(std::string_view pattern, const LocalDateTime& t) {
    std::string out;
    size_t i = 0;
    // Tokens are case-sensitive and tested longest first, so yyyy wins over yy; mm is the month
    // and nn the minute. With hour 9 and minute 5, hh:nn gives 09:05, and a single m is copied as
    // it stands.
    auto starts = [&](std::string_view token) { return pattern.substr(i, token.size()) == token; };
    while (i < pattern.size()) {
        if (starts("yyyy")) {
            AppendPadded(out, t.year, 4);
            i += 4;
        } else if (starts("yy")) {
            AppendPadded(out, t.year % 100, 2);
            i += 2;
        } else if (starts("mm")) {
            AppendPadded(out, t.month, 2);
            i += 2;
        } else if (starts("dd")) {
            AppendPadded(out, t.day, 2);
            i += 2;
        } else if (starts("hh")) {
            AppendPadded(out, t.hour, 2);
            i += 2;
        } else if (starts("nn")) {
            AppendPadded(out, t.minute, 2);
            i += 2;
        } else if (starts("ss")) {
            AppendPadded(out, t.second, 2);
            i += 2;
        } else if (starts("zzz")) {
            AppendPadded(out, t.millisecond, 3);
            i += 3;
        } else {
            out.push_back(pattern[i]);
            ++i;
        }
    }
    return out;
}

std::string ShortDateText(const LocalDateTime& t) { return FormatDateTime(kShortDateFormat, t); }

std::string LongTimeText(const LocalDateTime& t) { return FormatDateTime(kLongTimeFormat, t); }

bool IsValidDate(int year, int month, int day) {
    if (year < 1 || year > 9999 || month < 1 || month > 12 || day < 1) return false;
    static constexpr int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    int limit = kDays[month - 1];
    // Gregorian leap rule: year 100 is not a leap year, year 400 is.
    const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    if (month == 2 && leap) limit = 29;
    return day <= limit;
}

}  // namespace vex
