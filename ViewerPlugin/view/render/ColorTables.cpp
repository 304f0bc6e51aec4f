/*
 * Fills 256-entry red, green and blue tables for numbered colour schemes. BuildSchemeTables checks
 * the number and the spans before writing, sets grey itself for scheme 1 and asks LutScheme for
 * each other index, then mirrors the entries for a negative number. LutScheme selects by absolute
 * number among closed formulas, breakpoint lists evaluated through Piecewise and Interpolate, and
 * a constant table for 6 and 12.
 */
#include "ViewerPlugin/view/render/ColorTables.h"

#include <algorithm>
#include <cstdlib>
#include <initializer_list>
#include <utility>

namespace vex {
namespace {

// Interpolate expects each list ordered by rising Index.
struct TBreak {
    int Index;
    int Value;
};

// Down floors a value between breakpoints, HalfUp sends an exact half up, and HalfEven sends it to
// the even neighbour.
enum class TRounding { Down, HalfUp, HalfEven };

// Exact rational interpolation between breakpoints: A + (B − A)(i − a)/(b − a) with the scheme's
// rounding, done in integers so no binary fraction decides a half.
int Interpolate(std::initializer_list<TBreak> breaks, int i, TRounding rounding) {
    // An index past every breakpoint leaves the loop and gets the last value.
    const TBreak* prev = breaks.begin();
    for (const TBreak* next = breaks.begin() + 1; next != breaks.end(); prev = next, ++next) {
        if (i == prev->Index) return prev->Value;
        if (i > next->Index) continue;
        if (i == next->Index) return next->Value;
        const long num0 = static_cast<long>(next->Value - prev->Value) * (i - prev->Index);
        const long den = next->Index - prev->Index;
        // value = A + num0/den
        long q = num0 / den;
        long r = num0 % den;
        // Scheme 3 red between (36, 108) and (108, 0) at 37: num0 = −108 and den = 72 give q = −1,
        // r = −36, corrected to q = −2, r = 36; 2r equals den and q is even, so the result is 106
        // for the exact 106.5.
        if (r < 0) {  // floor division
            q -= 1;
            r += den;
        }
        switch (rounding) {
            // Down floors on a falling segment too: scheme 4 green from (63, 128) to (128, 0) at
            // 64 steps by −128/65, floored to −2, giving 126.
            case TRounding::Down: break;
            case TRounding::HalfUp:
                if (2 * r >= den) ++q;
                break;
            case TRounding::HalfEven:
                if (2 * r > den || (2 * r == den && (q & 1) != 0)) ++q;
                break;
        }
        return prev->Value + static_cast<int>(q);
    }
    return prev->Value;
}

// Clipping before narrowing lets formulas run out of range: Scheme2 red at 10 is 3 × (−42), giving
// 0.
std::uint8_t Clamp8(long v) { return static_cast<std::uint8_t>(std::clamp<long>(v, 0, 255)); }

void Scheme2(int v, std::uint8_t& r, std::uint8_t& g, std::uint8_t& b) {
    // v = 100 gives (144, 0, 85); blue climbs to 220 at 55, falls to 10 at 125, stays 0 through
    // 235, then rises by 10 a step.
    r = Clamp8(3L * (v - 52));
    g = Clamp8(2L * (v - 108));
    if (v < 56) b = Clamp8(4L * v);
    else if (v < 126) b = Clamp8(385L - 3L * v);
    else if (v < 236) b = 0;
    else b = Clamp8(10L * (v - 235));
}

void Piecewise(int v, TRounding rd, std::initializer_list<TBreak> red, std::initializer_list<TBreak> green,
               std::initializer_list<TBreak> blue, std::uint8_t& r, std::uint8_t& g, std::uint8_t& b) {
    r = Clamp8(Interpolate(red, v, rd));
    g = Clamp8(Interpolate(green, v, rd));
    b = Clamp8(Interpolate(blue, v, rd));
}

// Red v(510 − v)/255 to nearest (never a half); blue max(17v/100, v³/65025), halves to even,
// compared and rounded exactly on the common denominator 6502500.
void Scheme5(int v, std::uint8_t& r, std::uint8_t& g, std::uint8_t& b) {
    g = static_cast<std::uint8_t>(v);
    const long num = static_cast<long>(v) * (510 - v);
    // Adding 255 before dividing by 510 rounds num/255 to nearest: v = 100 gives 82255 / 510 = 161
    // for the exact 160.78.
    r = Clamp8((2 * num + 255) / 510);
    const long den = 6502500;
    const long a = 17L * v * 65025;            // 17v/100 on den
    const long c = static_cast<long>(v) * v * v * 100;  // v³/65025 on den
    // At v = 100 a wins and is exactly 17 × den; at v = 255 c wins and is exactly 255 × den.
    const long n = std::max(a, c);
    long q = n / den;
    const long rem = n % den;
    if (2 * rem > den || (2 * rem == den && (q & 1) != 0)) ++q;
    b = Clamp8(q);
}

constexpr std::uint8_t kScheme7[16][3] = {
    {73, 193, 3},  {51, 222, 139}, {0, 222, 255}, {0, 132, 255}, {0, 74, 255},    {16, 16, 255},
    {20, 0, 230},  {32, 0, 206},   {90, 0, 165},  {165, 0, 132}, {222, 0, 57},    {255, 33, 0},
    {255, 99, 0},  {255, 165, 0},  {255, 239, 0}, {177, 222, 12}};

// Entries between control colours interpolated over 16 steps, halves up; after the last one
// towards the first as if it stood at 256; entry 255 is the colour of index 0.
void Scheme7(int v, std::uint8_t& r, std::uint8_t& g, std::uint8_t& b) {
    if (v == 255) v = 0;
    // v = 20 gives c = 1, f = 4, and red from 51 towards 0 as (816 − 204 + 8) >> 4 = 38; n wraps
    // from 15 to 0.
    const int c = v / 16, f = v % 16, n = (c + 1) % 16;
    std::uint8_t* out[3] = {&r, &g, &b};
    for (int k = 0; k < 3; ++k) {
        const int a = kScheme7[c][k], z = kScheme7[n][k];
        const int num = a * 16 + (z - a) * f;  // value × 16
        *out[k] = Clamp8((num + 8) >> 4);      // halves up (arithmetic shift floors)
    }
}

// 256 RGB triples, read directly by index for schemes 6 and 12.
constexpr std::uint8_t kScheme6[256][3] = {
#include "ViewerPlugin/view/render/ColorScheme6.inc"
};

}  // namespace

void LutScheme(int scheme, int index, std::uint8_t& r, std::uint8_t& g, std::uint8_t& b) {
    const int k = std::abs(scheme);
    // Scheme 2 clamps any index, so it runs before the range check the others need.
    if (k == 2) {
        Scheme2(index, r, g, b);
        return;
    }
    if (index < 0 || index > 255) return;
    const int v = index;
    using R = TRounding;
    switch (k) {
        case 3:
            Piecewise(v, R::HalfEven, {{0, 0}, {36, 108}, {108, 0}, {180, 252}, {181, 255}, {255, 255}},
                      {{0, 0}, {72, 0}, {108, 144}, {168, 204}, {228, 54}, {230, 51}, {231, 52}, {232, 52},
                       {238, 55}, {239, 65}, {253, 247}, {254, 255}, {255, 255}},
                      {{0, 0}, {72, 216}, {108, 0}, {180, 0}, {252, 252}, {253, 255}, {255, 255}}, r, g, b);
            break;
        case 4:
            Piecewise(v, R::Down, {{0, 0}, {63, 0}, {192, 255}, {255, 255}}, {{0, 0}, {63, 128}, {128, 0}, {255, 255}},
                      {{0, 0}, {128, 255}, {129, 252}, {192, 0}, {255, 255}}, r, g, b);
            break;
        case 5: Scheme5(v, r, g, b); break;
        case 6:
        case 12:
            r = kScheme6[v][0];
            g = kScheme6[v][1];
            b = kScheme6[v][2];
            break;
        case 7: Scheme7(v, r, g, b); break;
        case 8:
            Piecewise(v, R::Down, {{0, 0}, {127, 254}, {128, 255}, {255, 255}}, {{0, 0}, {128, 0}, {255, 255}},
                      {{0, 0}, {191, 0}, {254, 252}, {255, 255}}, r, g, b);
            break;
        case 9:
            Piecewise(v, R::Down,
                      {{0, 0}, {15, 85}, {31, 0}, {127, 0}, {143, 85}, {159, 255}, {217, 255}, {238, 208}, {250, 181},
                       {253, 174}, {254, 173}, {255, 0}},
                      {{0, 0}, {63, 0}, {111, 255}, {159, 255}, {191, 85}, {217, 0}, {255, 0}},
                      {{0, 0}, {15, 170}, {31, 85}, {63, 255}, {79, 255}, {95, 170}, {111, 170}, {127, 0}, {143, 85},
                       {159, 0}, {255, 0}},
                      r, g, b);
            break;
        case 10:
            Piecewise(v, R::Down,
                      {{0, 0}, {15, 13}, {16, 14}, {103, 90}, {104, 91}, {184, 161}, {191, 167}, {255, 255}},
                      {{0, 0}, {15, 13}, {16, 14}, {95, 83}, {109, 100}, {191, 199}, {255, 255}},
                      {{0, 0}, {4, 5}, {13, 16}, {71, 86}, {91, 110}, {102, 121}, {159, 171}, {255, 255}}, r, g, b);
            break;
        case 11:
            Piecewise(v, R::Down, {{0, 0}, {85, 255}, {255, 255}}, {{0, 0}, {85, 0}, {170, 255}, {255, 255}},
                      {{0, 0}, {170, 0}, {255, 255}}, r, g, b);
            break;
        case 13:
            Piecewise(v, R::Down, {{0, 255}, {51, 0}, {153, 0}, {204, 255}, {255, 255}},
                      {{0, 0}, {51, 0}, {101, 251}, {102, 255}, {204, 255}, {255, 0}},
                      {{0, 255}, {102, 255}, {153, 0}, {255, 0}}, r, g, b);
            break;
        // 0, 1 and numbers above 13 write nothing; BuildSchemeTables writes grey for 1 itself.
        default: break;
    }
}

bool BuildSchemeTables(int scheme, TColorTables& t) { return BuildSchemeTables(scheme, t.Red, t.Green, t.Blue); }

bool BuildSchemeTables(int scheme, std::span<std::uint8_t> red, std::span<std::uint8_t> green,
                       std::span<std::uint8_t> blue) {
    const int k = std::abs(scheme);
    // All checks come before the first write, so a rejected call leaves the tables as they were.
    if (k < 1 || k > 13 || red.size() < 256 || green.size() < 256 || blue.size() < 256) return false;
    for (std::size_t v = 0; v < 256; ++v) {
        if (k == 1) {
            red[v] = green[v] = blue[v] = static_cast<std::uint8_t>(v);
        } else {
            LutScheme(k, static_cast<int>(v), red[v], green[v], blue[v]);
        }
    }
    // Mirroring makes entry v the colour of 255 − v; entries past 255 are untouched, as with the
    // 65536-entry TColorTables.
    if (scheme < 0) {
        std::reverse(red.begin(), red.begin() + 256);
        std::reverse(green.begin(), green.begin() + 256);
        std::reverse(blue.begin(), blue.begin() + 256);
    }
    return true;
}

}  // namespace vex
