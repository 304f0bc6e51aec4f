/*
 * Tests number conversion: rounding to 64- and 32-bit integers, general and fixed formatting, and
 * strict parsing. All of these always use a decimal point, whatever the C locale is.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <stdexcept>
#include <string>

#include "ViewerPlugin/core/Numbers.h"
#include "tests/support/TestSupport.h"

namespace vex {
namespace {

// Round sends halves to the even neighbour (2.5 gives 2, 3.5 gives 4), Trunc cuts toward zero, and
// values beyond int64 saturate at its limits.
TEST(Numbers, RoundHalvesToEvenAndTruncTowardZero) {
    const struct {
        double v;
        int64_t round;
        int64_t trunc;
    } cases[] = {
        {0.5, 0, 0},   {1.5, 2, 1},   {2.5, 2, 2},     {3.5, 4, 3},      {-0.5, 0, 0},
        {-1.5, -2, -1}, {-2.5, -2, -2}, {2.4999, 2, 2}, {-2.6, -3, -2},  {1e300, INT64_MAX, INT64_MAX},
        {-1e300, INT64_MIN, INT64_MIN},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Round(c.v), c.round) << c.v;
        EXPECT_EQ(Trunc(c.v), c.trunc) << c.v;
    }
    // NaN rounds to 0.
    EXPECT_EQ(Round(std::nan("")), 0);
}

// The one rounding into 32 bits that window and frame values use: halves to even, and a value
// that does not fit is an error rather than a silently clamped window.
TEST(Numbers, RoundToInt32RefusesWhatDoesNotFit) {
    EXPECT_EQ(RoundToInt32(2.5), 2);
    EXPECT_EQ(RoundToInt32(-3.5), -4);
    // 2147483647.4 rounds down to INT32_MAX. 2147483647.5 below rounds to the even 2147483648,
    // which does not fit, so it throws.
    EXPECT_EQ(RoundToInt32(2147483647.4), INT32_MAX);
    EXPECT_EQ(RoundToInt32(-2147483648.0), INT32_MIN);
    for (double v : {2147483647.5, -2147483649.0, 1e300, std::nan(""), std::numeric_limits<double>::infinity()})
        EXPECT_THROW(RoundToInt32(v), std::range_error) << v;
}

// The rounding of picture places and angles: never an error, the range's end instead.
TEST(Numbers, RoundClampInt32KeepsToTheRange) {
    EXPECT_EQ(RoundClampInt32(2.5), 2);
    EXPECT_EQ(RoundClampInt32(-3.5), -4);
    EXPECT_EQ(RoundClampInt32(1e300), INT32_MAX);
    EXPECT_EQ(RoundClampInt32(-2147483649.0), INT32_MIN);
    EXPECT_EQ(RoundClampInt32(std::nan("")), 0);
    // Negative infinity gives 0, like NaN, rather than INT32_MIN.
    EXPECT_EQ(RoundClampInt32(-std::numeric_limits<double>::infinity()), 0);
}

// Default output has 15 significant digits: 1/3 gives fifteen threes, and a 16-digit integer
// switches to E form. 0.000015 stays plain, while 0.0000015 uses E.
TEST(Numbers, GeneralFormat) {
    const struct {
        double v;
        const char* text;
    } cases[] = {
        {0.0, "0"},
        {-0.0, "0"},
        {1.0, "1"},
        {-12.5, "-12.5"},
        {0.1, "0.1"},
        {static_cast<double>(0.1f), "0.100000001490116"},  // a single widened before formatting
        {1.0 / 3.0, "0.333333333333333"},
        {2.0 / 3.0, "0.666666666666667"},
        {123456789012345.0, "123456789012345"},
        {1234567890123456.0, "1.23456789012346E15"},
        {1e20, "1E20"},
        {0.00001, "0.00001"},
        {0.000015, "0.000015"},
        {0.0000015, "1.5E-6"},
        {-0.0000015, "-1.5E-6"},
        {9.99999999999999999, "10"},
        {0.999999999999999944, "1"},
        {3.14159265358979, "3.14159265358979"},
        {100.0, "100"},
        {std::numeric_limits<double>::infinity(), "INF"},
        {-std::numeric_limits<double>::infinity(), "-INF"},
        {std::nan(""), "NAN"},
    };
    for (const auto& c : cases) EXPECT_EQ(FloatToStr(c.v), c.text) << c.v;
    // The second argument is the number of significant digits. 123456 needs six digits before the
    // point, more than 4, so it becomes 1.235E5.
    EXPECT_EQ(FormatGeneral(123.456, 4), "123.5");
    EXPECT_EQ(FormatGeneral(123456.0, 4), "1.235E5");
}

// Halves round away from zero, and a result that rounds to zero shows no minus sign. When the
// integer digits exceed the precision (9 against 8), the output falls back to E form with that
// many digits.
TEST(Numbers, FixedFormat) {
    const struct {
        double v;
        int decimals;
        int precision;
        const char* text;
    } cases[] = {
        {12.0, 1, 8, "12.0"},
        {12.34, 1, 8, "12.3"},
        {0.25, 1, 8, "0.3"},  // halves away from zero
        {-0.25, 1, 8, "-0.3"},
        {0.04, 1, 8, "0.0"},
        {-0.04, 1, 8, "0.0"},
        {0.06, 1, 8, "0.1"},
        {9.96, 1, 8, "10.0"},
        {1.005, 2, 15, "1.00"},  // 1.005 is stored just below the half
        {123.456789, 1, 8, "123.5"},
        {1234567.89, 1, 8, "1234567.9"},
        {123456789.0, 1, 8, "1.2345679E8"},  // more digits before the point than the precision
        {0.0, 3, 15, "0.000"},
        {5.0, 0, 15, "5"},
    };
    for (const auto& c : cases) EXPECT_EQ(FormatFixed(c.v, c.decimals, c.precision), c.text) << c.v;
}

// Surrounding spaces and one sign are allowed. Commas, inf, nan, hex, trailing text and overflow
// such as 1e400 fail, and on failure the target keeps its old value (-7).
TEST(Numbers, ParsingAcceptsPlainDecimalTextOnly) {
    const struct {
        const char* text;
        bool ok;
        double value;
    } cases[] = {
        {"12", true, 12},      {" -1.5 ", true, -1.5}, {"+.5", true, 0.5},  {"1e-3", true, 0.001},
        {"2.", true, 2},       {"1E5", true, 1e5},     {"", false, 0},      {"  ", false, 0},
        {"1,5", false, 0},     {"abc", false, 0},      {"inf", false, 0},   {"nan", false, 0},
        {"0x10", false, 0},    {"1.5x", false, 0},     {"+-1", false, 0},   {"1e400", false, 0},
    };
    for (const auto& c : cases) {
        double v = -7;
        EXPECT_EQ(TryStrToFloat(c.text, v), c.ok) << c.text;
        EXPECT_EQ(v, c.ok ? c.value : -7) << c.text;
    }
    EXPECT_EQ(StrToFloatDef("x", 2.5), 2.5);

    // The int32 overload checks the range exactly, so INT32_MIN parses but 2147483648 fails; a
    // fraction is rejected, not truncated.
    int32_t i = -1;
    EXPECT_TRUE(TryStrToInt(" 42 ", i));
    EXPECT_EQ(i, 42);
    EXPECT_TRUE(TryStrToInt("-2147483648", i));
    EXPECT_EQ(i, INT32_MIN);
    EXPECT_FALSE(TryStrToInt("2147483648", i));
    EXPECT_FALSE(TryStrToInt("4.5", i));
    EXPECT_FALSE(TryStrToInt("+-3", i));
    EXPECT_EQ(StrToIntDef("", 9), 9);
    int64_t big = 0;
    EXPECT_TRUE(TryStrToInt("9223372036854775807", big));
    EXPECT_EQ(big, INT64_MAX);
}

TEST(Numbers, GermanLocaleStillUsesThePoint) {
    test::ScopedLocale german("de_DE.UTF-8");
    ASSERT_TRUE(german.Active()) << "de_DE.UTF-8 is not installed (Debian locales-all)";
    // Confirms the C library really formats with a comma under this locale, so the checks below
    // prove that the point does not depend on the locale.
    char probe[32];
    std::snprintf(probe, sizeof probe, "%.1f", 1.5);
    ASSERT_STREQ(probe, "1,5") << "the locale did not take effect";

    EXPECT_EQ(FloatToStr(-1234.5), "-1234.5");
    EXPECT_EQ(FormatFixed(12.25, 1, 8), "12.3");
    double v = 0;
    EXPECT_TRUE(TryStrToFloat("0.75", v));
    EXPECT_EQ(v, 0.75);
    // A comma is rejected even under the German locale.
    EXPECT_FALSE(TryStrToFloat("0,75", v));
}

}  // namespace
}  // namespace vex
