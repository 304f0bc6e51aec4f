#pragma once
// Number helpers that never depend on the C locale ("." is always the decimal separator).

#include <cstdint>
#include <string>
#include <string_view>

namespace vex {

// Nearest integer, halves to the even neighbour (2.5 -> 2, 3.5 -> 4, -2.5 -> -2).
// Values outside the 64-bit range are clamped; NaN gives 0.
int64_t Round(double v);
// Round into 32 bits, halves to even; a value beyond the 32-bit range, or NaN, throws
// std::range_error (a window or frame value that does not fit is an error, not a clamp).
int32_t RoundToInt32(double v);
// Round into 32 bits, halves to even, clamped to the 32-bit range; NaN and the infinities give 0
// (for values that only place or describe a picture, where an extreme value must not stop it).
int32_t RoundClampInt32(double v);
// Toward zero, clamped like Round.
int64_t Trunc(double v);

std::string IntToStr(int64_t v);

// General float text: at most `precision` significant digits, trailing zeros and a trailing point
// dropped; fixed notation when the magnitude is at least 0.00001 and at most `precision` digits
// stand before the point, else scientific ("1.5E-6", "1.23456789012346E20").
// NaN, +Inf and -Inf give "NAN", "INF" and "-INF".
std::string FormatGeneral(double v, int precision = 15);
inline std::string FloatToStr(double v) { return FormatGeneral(v, 15); }
// The shortest general text that reads back as the same 32-bit float (4.6f gives "4.6", not the
// widened double's 4.59999990463257); the layout rules of FormatGeneral at 15 digits.
std::string FormatFloatShortest(float v);

// Fixed-point text with exactly `decimals` decimals, at most `precision` significant digits;
// general (scientific) text when more than `precision` digits stand before the point.
// Halves round away from zero, as the system's formatter does (0.25 -> "0.3").
std::string FormatFixed(double v, int decimals, int precision = 15);

// Parses a decimal number ("12", "-1.5", "+.5", "1e-3"); blanks around it are ignored.
// No hexadecimal, no "inf"/"nan", no thousands separators. False leaves `out` unchanged.
bool TryStrToFloat(std::string_view s, double& out);
double StrToFloatDef(std::string_view s, double fallback);

// Parses a decimal integer with optional sign; blanks around it are ignored. False when the text
// is not a number or the value does not fit; `out` is then unchanged.
bool TryStrToInt(std::string_view s, int64_t& out);
bool TryStrToInt(std::string_view s, int32_t& out);
int32_t StrToIntDef(std::string_view s, int32_t fallback);

}  // namespace vex
