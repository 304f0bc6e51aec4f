/*
 * Converts between doubles and text, and rounds doubles to integers, without the C locale.
 * Formatting goes through a Decimal of significant digits and a power of ten. ToDecimal takes 18
 * digits from std::to_chars and rounds them half away from zero, and GeneralText and Scientific
 * lay the digits out. FormatFixed calls ToDecimal twice: first to measure the magnitude, then to
 * keep only the digits its decimals need. Parsing trims blanks, strips one leading "+" and lets
 * std::from_chars do the rest, accepting only input that is consumed whole.
 */
#include "ViewerPlugin/core/Numbers.h"

#include <charconv>
#include <cmath>
#include <algorithm>
#include <limits>
#include <stdexcept>

#include "ViewerPlugin/core/Strings.h"

namespace vex {
namespace {

int64_t ClampToInt64(double r) {
    // The cast of NaN would be undefined, so NaN maps to 0.
    if (std::isnan(r)) return 0;
    // 2^63 is exactly representable; anything at or above it does not fit.
    if (r >= 9223372036854775808.0) return std::numeric_limits<int64_t>::max();
    if (r < -9223372036854775808.0) return std::numeric_limits<int64_t>::min();
    // Values in [-2^63, 2^63) fit. At every caller here r is already integral, from nearbyint or
    // trunc.
    return static_cast<int64_t>(r);
}

// |v| as decimal digits: value = 0.DIGITS x 10^exponent, digits without trailing zeros.
struct Decimal {
    bool negative = false;
    std::string digits;  // empty for zero
    int exponent = 0;
};

// 18 significant digits, as the system's extended-precision formatter produced, then rounded
// half away from zero to the requested number of significant digits.
Decimal ToDecimal(double v, int sigDigits) {
    Decimal d;
    d.negative = std::signbit(v);
    double a = std::fabs(v);
    if (a == 0.0) return d;
    char buf[64];
    // Seventeen digits after the point give 18 significant digits. For example, 0.25 gives
    // "2.50000000000000000e-01", so the digits are "250000000000000000" and the exponent is -1 + 1
    // = 0.
    auto res = std::to_chars(buf, buf + sizeof buf, a, std::chars_format::scientific, 17);
    std::string_view text(buf, static_cast<size_t>(res.ptr - buf));
    size_t ePos = text.find('e');
    std::string digits;
    for (char c : text.substr(0, ePos)) {
        if (c != '.') digits.push_back(c);
    }
    int exp10 = 0;
    std::string_view expText = text.substr(ePos + 1);
    if (!expText.empty() && expText.front() == '+') expText.remove_prefix(1);
    std::from_chars(expText.data(), expText.data() + expText.size(), exp10);
    // The exponent is one more than the scientific exponent, because the digits are read as 0.DDD
    // rather than D.DDD.
    d.exponent = exp10 + 1;

    if (sigDigits < static_cast<int>(digits.size())) {
        // A negative count leaves no digits, so the value reads as zero. FormatFixed asks for this
        // when the whole value lies below its last decimal.
        if (sigDigits < 0) {
            digits.clear();
        } else {
            // Rounding looks only at the first dropped digit. For 0.25 at 1 digit it sees '5' and
            // turns "2" into "3".
            bool up = digits[static_cast<size_t>(sigDigits)] >= '5';
            digits.resize(static_cast<size_t>(sigDigits));
            if (up) {
                int i = sigDigits - 1;
                while (i >= 0 && digits[static_cast<size_t>(i)] == '9') {
                    digits[static_cast<size_t>(i)] = '0';
                    --i;
                }
                if (i >= 0) {
                    ++digits[static_cast<size_t>(i)];
                } else {
                    // All nines: 0.99..9 rounds up to 0.1 x 10^(exponent + 1).
                    digits.assign(1, '1');
                    ++d.exponent;
                }
            }
        }
    }
    while (!digits.empty() && digits.back() == '0') digits.pop_back();
    d.digits = digits;
    return d;
}

std::string NonFinite(double v) {
    if (std::isnan(v)) return "NAN";
    return v < 0 ? "-INF" : "INF";
}

std::string Scientific(const Decimal& d) {
    std::string r = d.negative ? "-" : "";
    // digits is non-empty here, because GeneralText handles zero before calling.
    r.push_back(d.digits[0]);
    if (d.digits.size() > 1) {
        r.push_back('.');
        r.append(d.digits, 1);
    }
    // The exponent is written without '+' or leading zeros. For 1.5e-6 the digits are "15" and the
    // exponent is -5, giving "1.5E-6".
    r.push_back('E');
    int e = d.exponent - 1;
    if (e < 0) r.push_back('-');
    r += std::to_string(e < 0 ? -e : e);
    return r;
}

}  // namespace

// nearbyint follows the current rounding mode, which rounds halves to even by default.
int64_t Round(double v) { return ClampToInt64(std::nearbyint(v)); }

int32_t RoundClampInt32(double v) {
    if (!std::isfinite(v)) return 0;
    // Clamping to ±4e9 first keeps the value far inside int64 before rounding. The result is then
    // clamped to the int32 limits, so 3e9 gives 2147483647.
    return static_cast<int32_t>(std::clamp<int64_t>(Round(std::clamp(v, -4.0e9, 4.0e9)),
                                                    std::numeric_limits<int32_t>::min(),
                                                    std::numeric_limits<int32_t>::max()));
}

int32_t RoundToInt32(double v) {
    const double r = std::nearbyint(v);  // the default rounding mode: nearest, halves to even
    // The range test is negated so that NaN, which fails both comparisons, also throws.
    if (!(r >= static_cast<double>(std::numeric_limits<int32_t>::min()) &&
          r <= static_cast<double>(std::numeric_limits<int32_t>::max())))
        throw std::range_error("Value out of the 32-bit integer range");
    return static_cast<int32_t>(r);
}

int64_t Trunc(double v) { return ClampToInt64(std::trunc(v)); }

std::string IntToStr(int64_t v) { return std::to_string(v); }

namespace {

// The general text of decimal digits: fixed notation while at most `precision` digits stand
// before the point and the magnitude is at least 0.00001, else scientific.
std::string GeneralText(const Decimal& d, int precision) {
    // Zero, including -0.0, prints as "0" with no sign.
    if (d.digits.empty()) return "0";
    // An exponent of -4 means 0.0000DDD, the smallest fixed case. For example, 1e20 at precision
    // 15 has exponent 21 and goes scientific.
    if (d.exponent > precision || d.exponent < -4) return Scientific(d);
    std::string r = d.negative ? "-" : "";
    // For example, 0.0012 has digits "12" and exponent -2, giving "0." + "00" + "12".
    if (d.exponent <= 0) {
        r += "0.";
        r.append(static_cast<size_t>(-d.exponent), '0');
        r += d.digits;
        return r;
    }
    const size_t intDigits = static_cast<size_t>(d.exponent);
    // Digits "15" with exponent 3 print as 150; with exponent 1 they print as "1.5".
    if (d.digits.size() <= intDigits) {
        r += d.digits;
        r.append(intDigits - d.digits.size(), '0');
    } else {
        r.append(d.digits, 0, intDigits);
        r.push_back('.');
        r.append(d.digits, intDigits);
    }
    return r;
}

}  // namespace

std::string FormatGeneral(double v, int precision) {
    if (!std::isfinite(v)) return NonFinite(v);
    if (precision < 1) precision = 1;
    // ToDecimal never produces more than 18 digits, so a higher precision could add nothing.
    if (precision > 18) precision = 18;
    return GeneralText(ToDecimal(v, precision), precision);
}

std::string FormatFloatShortest(float v) {
    if (!std::isfinite(v)) return NonFinite(v);
    Decimal d;
    d.negative = std::signbit(v);
    const float a = std::fabs(v);
    if (a != 0.0f) {
        // Without a precision, to_chars writes the fewest digits that read back as this float.
        char buf[64];
        const auto res = std::to_chars(buf, buf + sizeof buf, a, std::chars_format::scientific);
        const std::string_view text(buf, static_cast<size_t>(res.ptr - buf));
        const size_t ePos = text.find('e');
        for (char c : text.substr(0, ePos))
            if (c != '.') d.digits.push_back(c);
        std::string_view expText = text.substr(ePos + 1);
        if (!expText.empty() && expText.front() == '+') expText.remove_prefix(1);
        int exp10 = 0;
        std::from_chars(expText.data(), expText.data() + expText.size(), exp10);
        d.exponent = exp10 + 1;
        while (d.digits.size() > 1 && d.digits.back() == '0') d.digits.pop_back();
    }
    // 15 is the precision FloatToStr uses. Shortest float text has at most 9 digits, so here the
    // precision only decides the layout.
    return GeneralText(d, 15);
}

std::string FormatFixed(double v, int decimals, int precision) {
    if (!std::isfinite(v)) return NonFinite(v);
    if (precision < 1) precision = 1;
    if (precision > 18) precision = 18;
    if (decimals < 0) decimals = 0;
    if (decimals > 18) decimals = 18;
    Decimal probe = ToDecimal(v, precision);
    // For example, 1e20 at precision 15 has 21 integer digits, which cannot all be significant, so
    // the general text is used instead.
    if (!probe.digits.empty() && probe.exponent > precision) return FormatGeneral(v, precision);
    // Keep the digits down to 10^-decimals, but never more than `precision` of them.
    const int keep = probe.digits.empty() ? 0 : std::min(precision, probe.exponent + decimals);
    Decimal d = probe.digits.empty() ? probe : ToDecimal(v, keep);
    // A value that rounds away entirely prints without a minus sign, so -0.0004 gives "0.00".
    std::string r = (d.negative && !d.digits.empty()) ? "-" : "";
    // Integer part.
    if (d.digits.empty() || d.exponent <= 0) {
        r.push_back('0');
    } else {
        // Integer places beyond the stored digits are zeros. For 1500 the digits are "15" with
        // exponent 4, so two '0' follow.
        for (int i = 0; i < d.exponent; ++i) {
            r.push_back(i < static_cast<int>(d.digits.size()) ? d.digits[static_cast<size_t>(i)] : '0');
        }
    }
    if (decimals > 0) {
        r.push_back('.');
        for (int k = 1; k <= decimals; ++k) {
            // Digit at 10^-k: index exponent + k - 1 in the digit string.
            int idx = d.digits.empty() ? -1 : d.exponent + k - 1;
            char c = (idx >= 0 && idx < static_cast<int>(d.digits.size())) ? d.digits[static_cast<size_t>(idx)] : '0';
            r.push_back(c);
        }
    }
    return r;
}

bool TryStrToFloat(std::string_view s, double& out) {
    std::string_view t = TrimView(s);
    // from_chars rejects a leading '+', so one is removed here. A second sign after it, as in
    // "+-1", is refused.
    if (!t.empty() && t.front() == '+') {
        t.remove_prefix(1);
        if (!t.empty() && (t.front() == '-' || t.front() == '+')) return false;
    }
    if (t.empty()) return false;
    // from_chars would take "inf", "nan" and hexadecimal forms under other formats; the system's
    // conversion takes only plain decimal text.
    for (char c : t) {
        if (!((c >= '0' && c <= '9') || c == '.' || c == '-' || c == '+' || c == 'e' || c == 'E')) return false;
    }
    double v = 0;
    auto res = std::from_chars(t.data(), t.data() + t.size(), v, std::chars_format::general);
    // "1e999" reports out of range. "1e" stops before the 'e', so it fails the full-consumption
    // test.
    if (res.ec != std::errc() || res.ptr != t.data() + t.size() || !std::isfinite(v)) return false;
    out = v;
    return true;
}

double StrToFloatDef(std::string_view s, double fallback) {
    double v = fallback;
    return TryStrToFloat(s, v) ? v : fallback;
}

bool TryStrToInt(std::string_view s, int64_t& out) {
    std::string_view t = TrimView(s);
    if (!t.empty() && t.front() == '+') {
        t.remove_prefix(1);
        if (!t.empty() && (t.front() == '-' || t.front() == '+')) return false;
    }
    if (t.empty()) return false;
    int64_t v = 0;
    // from_chars accepts a leading '-' for signed types and reports overflow, as for
    // "9223372036854775808", through its error code.
    auto res = std::from_chars(t.data(), t.data() + t.size(), v, 10);
    if (res.ec != std::errc() || res.ptr != t.data() + t.size()) return false;
    out = v;
    return true;
}

bool TryStrToInt(std::string_view s, int32_t& out) {
    int64_t v = 0;
    // The text is parsed at 64 bits first, so values just beyond int32 are refused rather than
    // wrapped.
    if (!TryStrToInt(s, v) || v < std::numeric_limits<int32_t>::min() || v > std::numeric_limits<int32_t>::max()) {
        return false;
    }
    out = static_cast<int32_t>(v);
    return true;
}

int32_t StrToIntDef(std::string_view s, int32_t fallback) {
    int32_t v = fallback;
    return TryStrToInt(s, v) ? v : fallback;
}

}  // namespace vex
