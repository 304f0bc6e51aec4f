/*
 * Tests the colour look-up tables that BuildSchemeTables fills for a numbered scheme, and the
 * per-index LutScheme. Each test builds a scheme into a TColorTables, whose Red, Green and Blue
 * arrays are read at indexes 0 to 255. It then checks chosen entries against values worked out by
 * hand. The cases cover plain and inverted grey, and negative scheme numbers that run a scheme
 * backwards. They also cover the rounding used between fixed points, and scheme numbers that have
 * no table, which must leave the earlier contents alone.
 */
#include <gtest/gtest.h>

#include "ViewerPlugin/view/render/ColorTables.h"

namespace vex {
namespace {

// One entry of all three channels, so a test can compare a whole colour at a single index.
struct Rgb {
    int r, g, b;
};

Rgb At(const TColorTables& t, int i) { return {t.Red[i], t.Green[i], t.Blue[i]}; }

// Scheme 1 is the identity on every channel, and scheme -1 gives 255 - v, so 1 maps to 254 and 127
// maps to 128.
TEST(ColorTables, GreyAndInvertedGrey) {
    TColorTables t;
    ASSERT_TRUE(BuildSchemeTables(1, t));
    for (int v : {0, 1, 127, 255}) {
        EXPECT_EQ(t.Red[v], v);
        EXPECT_EQ(t.Green[v], v);
        EXPECT_EQ(t.Blue[v], v);
    }
    ASSERT_TRUE(BuildSchemeTables(-1, t));
    for (int v : {0, 1, 127, 255}) {
        EXPECT_EQ(t.Red[v], 255 - v);
        EXPECT_EQ(t.Blue[v], 255 - v);
    }
}

// The negative number runs scheme 8 backwards: index 0 is white (255, 255, 255) and index 255 is
// black.
TEST(ColorTables, ReversedSchemeEightRunsWhiteToBlack) {
    TColorTables t;
    ASSERT_TRUE(BuildSchemeTables(-8, t));
    EXPECT_EQ(At(t, 0).r, 255);
    EXPECT_EQ(At(t, 0).g, 255);
    EXPECT_EQ(At(t, 0).b, 255);
    EXPECT_EQ(At(t, 255).r, 0);
    EXPECT_EQ(At(t, 255).g, 0);
    EXPECT_EQ(At(t, 255).b, 0);
}

// Schemes 14 and 0 return false. The copy taken first shows that a refused build writes nothing,
// so the tables still hold scheme 3.
TEST(ColorTables, SchemeWithoutTableKeepsWhatWasBuilt) {
    TColorTables t;
    ASSERT_TRUE(BuildSchemeTables(3, t));
    const TColorTables before = t;
    EXPECT_FALSE(BuildSchemeTables(14, t));
    EXPECT_FALSE(BuildSchemeTables(0, t));
    EXPECT_EQ(t.Red, before.Red);
    EXPECT_EQ(t.Green, before.Green);
}

// Spot checks of scheme 2 where its channels reach 0, 255 or an intermediate value such as 220 or
// 10.
TEST(ColorTables, SchemeTwoFormulas) {
    TColorTables t;
    ASSERT_TRUE(BuildSchemeTables(2, t));
    EXPECT_EQ(t.Red[52], 0);
    EXPECT_EQ(t.Red[137], 255);
    EXPECT_EQ(t.Green[236], 255);
    EXPECT_EQ(t.Blue[55], 220);
    EXPECT_EQ(t.Blue[125], 10);
    EXPECT_EQ(t.Blue[200], 0);
    EXPECT_EQ(t.Blue[255], 200);
}

TEST(ColorTables, PiecewiseRoundings) {
    TColorTables t;
    // Scheme 3, half even: red between 0:0 and 36:108 is 3i; green 72:0 .. 108:144 is 4(i − 72).
    ASSERT_TRUE(BuildSchemeTables(3, t));
    // Here red is 3i, so 3 × 10 = 30.
    EXPECT_EQ(t.Red[10], 30);
    EXPECT_EQ(t.Green[90], 72);
    EXPECT_EQ(t.Red[180], 252);
    EXPECT_EQ(t.Red[181], 255);
    // Green 228:54 .. 230:51: 229 is 52.5 → 52 (even).
    EXPECT_EQ(t.Green[229], 52);
    // Scheme 4, down: green 63:128 .. 128:0 falls; 64 is 128 − 128/65 = 126.03 → 126.
    ASSERT_TRUE(BuildSchemeTables(4, t));
    EXPECT_EQ(t.Green[64], 126);
    EXPECT_EQ(t.Red[64], 1);   // 255/129 = 1.97 → 1
    // Scheme 13 starts with red and blue 255.
    ASSERT_TRUE(BuildSchemeTables(13, t));
    EXPECT_EQ(t.Red[0], 255);
    EXPECT_EQ(t.Blue[0], 255);
    EXPECT_EQ(t.Green[101], 251);
}

// Red rises with steps that shrink every 16 indexes: 31, 29, 27 and so on down to 3. From index
// 244 up, red stays at 255. Blue rises slowly and then faster, and green is the identity.
TEST(ColorTables, SchemeFiveCurves) {
    TColorTables t;
    ASSERT_TRUE(BuildSchemeTables(5, t));
    const int reds[] = {0, 31, 60, 87, 112, 135, 156, 175, 192, 207, 220, 231, 239, 246, 251, 254};
    for (int k = 0; k < 16; ++k) EXPECT_EQ(t.Red[16 * k], reds[k]) << 16 * k;
    for (int v = 244; v < 256; ++v) EXPECT_EQ(t.Red[v], 255) << v;
    EXPECT_EQ(t.Blue[105], 18);
    EXPECT_EQ(t.Blue[128], 32);
    EXPECT_EQ(t.Blue[160], 63);
    EXPECT_EQ(t.Blue[192], 109);
    EXPECT_EQ(t.Blue[224], 173);
    EXPECT_EQ(t.Blue[255], 255);
    for (int v = 0; v < 256; ++v) EXPECT_EQ(t.Green[v], v);
}

// Scheme 7 is a cycle of colours. The last 16 indexes blend back toward the first colour, so index
// 255 repeats index 0, which is (73, 193, 3).
TEST(ColorTables, SchemeSevenCyclesBackToItsFirstColour) {
    TColorTables t;
    ASSERT_TRUE(BuildSchemeTables(7, t));
    EXPECT_EQ(At(t, 0).r, 73);
    EXPECT_EQ(At(t, 16).b, 139);
    EXPECT_EQ(At(t, 240).r, 177);
    // Half way from (73,193,3) to (51,222,139): 62, 207.5 → 208 (half up), 71.
    EXPECT_EQ(At(t, 8).r, 62);
    EXPECT_EQ(At(t, 8).g, 208);
    EXPECT_EQ(At(t, 8).b, 71);
    // Index 248 lies half way from the last colour back to the first: (125, 207.5 → 208, 7.5 → 8).
    EXPECT_EQ(At(t, 248).r, 125);
    EXPECT_EQ(At(t, 248).g, 208);
    EXPECT_EQ(At(t, 248).b, 8);
    EXPECT_EQ(At(t, 255).r, 73);
    EXPECT_EQ(At(t, 255).g, 193);
    EXPECT_EQ(At(t, 255).b, 3);
}

// Schemes 6 and 12 must give identical arrays. Each row of the table gives an index followed by
// the red, green and blue expected there.
TEST(ColorTables, SchemeSixPassesItsRowsAndTwelveIsTheSame) {
    TColorTables six, twelve;
    ASSERT_TRUE(BuildSchemeTables(6, six));
    ASSERT_TRUE(BuildSchemeTables(12, twelve));
    EXPECT_EQ(six.Red, twelve.Red);
    EXPECT_EQ(six.Green, twelve.Green);
    EXPECT_EQ(six.Blue, twelve.Blue);
    const int rows[9][4] = {{0, 0, 156, 140},    {32, 0, 189, 170},   {64, 45, 174, 231},
                            {96, 127, 113, 249}, {128, 210, 90, 247}, {160, 250, 93, 213},
                            {192, 251, 67, 136}, {224, 250, 32, 92},  {255, 230, 0, 27}};
    for (const auto& r : rows) {
        EXPECT_EQ(six.Red[r[0]], r[1]) << r[0];
        EXPECT_EQ(six.Green[r[0]], r[2]) << r[0];
        EXPECT_EQ(six.Blue[r[0]], r[3]) << r[0];
    }
    for (int v = 0; v <= 41; ++v) EXPECT_EQ(six.Red[v], 0) << v;
    EXPECT_EQ(six.Green[41], 196);
    EXPECT_EQ(six.Green[42], 196);
    EXPECT_EQ(six.Green[115], 81);
    EXPECT_EQ(six.Green[239], 0);
    EXPECT_EQ(six.Blue[66], 234);
    EXPECT_EQ(six.Blue[247], 26);
    for (int v = 156; v <= 239; ++v) EXPECT_GE(six.Red[v], 250) << v;
}

// An index of 256 or -1 falls outside the table, so LutScheme leaves r, g and b at their starting
// values of 1, 2 and 3.
TEST(ColorTables, TableSchemesIgnoreIndexesOutsideTheTable) {
    std::uint8_t r = 1, g = 2, b = 3;
    LutScheme(9, 256, r, g, b);
    LutScheme(3, -1, r, g, b);
    EXPECT_EQ(r, 1);
    EXPECT_EQ(g, 2);
    EXPECT_EQ(b, 3);
}

}  // namespace
}  // namespace vex
