/*
 * Tests the pixel rearrangements in Orientation. RotateQuarter turns bytes with a given channel
 * count, or 16-bit samples, by 90, 180 or 270 degrees, and writes the new row and column counts
 * back through its arguments. FlipPixels mirrors horizontally or vertically, keeping each
 * multi-byte pixel whole. RotatedSize and RotateArbitrary turn by any angle into the enclosing
 * box, and the test expects a 0 in a corner the turned image does not cover.
 */
#include <gtest/gtest.h>

#include <vector>

#include "ViewerPlugin/view/render/Orientation.h"

namespace vex {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Rows {1, 2, 3} and {4, 5, 6} turned 90 degrees give {4, 1}, {5, 2} and {6, 3}: the first column
// read from the bottom up becomes the first row.
TEST(Orientation, QuarterTurnsAndMirrorsOfASmallImage) {
    const Bytes img = {1, 2, 3, 4, 5, 6};  // 2 rows × 3 columns
    struct Case {
        int angle;
        Bytes expected;
        int rows, cols;
    } cases[] = {{90, {4, 1, 5, 2, 6, 3}, 3, 2}, {270, {3, 6, 2, 5, 1, 4}, 3, 2}, {180, {6, 5, 4, 3, 2, 1}, 2, 3}};
    for (const auto& c : cases) {
        Bytes b = img;
        int rows = 2, cols = 3;
        ASSERT_TRUE(RotateQuarter(b, rows, cols, 1, c.angle));
        EXPECT_EQ(b, c.expected) << c.angle;
        EXPECT_EQ(rows, c.rows);
        EXPECT_EQ(cols, c.cols);
    }
    Bytes h = img, v = img;
    FlipPixels(h, 2, 3, 1, true);
    FlipPixels(v, 2, 3, 1, false);
    EXPECT_EQ(h, (Bytes{3, 2, 1, 6, 5, 4}));
    EXPECT_EQ(v, (Bytes{4, 5, 6, 1, 2, 3}));
    Bytes n = img;
    int rows = 2, cols = 3;
    // An angle of -90 is refused with false, and the buffer is left untouched.
    EXPECT_FALSE(RotateQuarter(n, rows, cols, 1, -90));
    EXPECT_EQ(n, img);
}

// With three channels, each 3-byte pixel moves as a group, so a mirror swaps (1, 2, 3) with (4, 5,
// 6) rather than reversing the bytes.
TEST(Orientation, RgbPixelsKeepTheirByteOrder) {
    Bytes rgb = {1, 2, 3, 4, 5, 6};  // one row of two pixels
    FlipPixels(rgb, 1, 2, 3, true);
    EXPECT_EQ(rgb, (Bytes{4, 5, 6, 1, 2, 3}));
    int rows = 1, cols = 2;
    ASSERT_TRUE(RotateQuarter(rgb, rows, cols, 3, 90));
    EXPECT_EQ(rgb, (Bytes{4, 5, 6, 1, 2, 3}));
    EXPECT_EQ(rows, 2);
    EXPECT_EQ(cols, 1);
    std::vector<std::uint16_t> s = {1, 2, 3, 4};
    int r2 = 2, c2 = 2;
    // The 2 × 2 block {1, 2}, {3, 4} turned 270 degrees becomes {2, 4}, {1, 3}.
    ASSERT_TRUE(RotateQuarter(s, r2, c2, 270));
    EXPECT_EQ(s, (std::vector<std::uint16_t>{2, 4, 1, 3}));
}

// 100 × (cos 45° + sin 45°) is about 141.4, and both sides are expected to be 142. Pixel (71, 71)
// is near the centre, so it still maps inside the source and keeps 200.
TEST(Orientation, ArbitraryTurnGrowsToTheBoundingBox) {
    int w = 0, h = 0;
    RotatedSize(100, 100, 45, w, h);
    EXPECT_EQ(w, 142);
    EXPECT_EQ(h, 142);
    Bytes img(100 * 100, 200);
    int rows = 100, cols = 100;
    const Bytes out = RotateArbitrary(img, rows, cols, 1, 45);
    EXPECT_EQ(rows, 142);
    EXPECT_EQ(cols, 142);
    EXPECT_EQ(out[0], 0) << "corners are background";
    EXPECT_EQ(out[71 * 142 + 71], 200);
}

// A full turn must keep the 5 × 7 size and reproduce every sample exactly.
TEST(Orientation, FullTurnKeepsEverySample) {
    std::vector<std::uint16_t> s(7 * 5);
    for (std::size_t i = 0; i < s.size(); ++i) s[i] = static_cast<std::uint16_t>(i * 97 % 4096);
    int rows = 5, cols = 7;
    const auto out = RotateArbitrary16(s, rows, cols, 360, 4095, 0);
    EXPECT_EQ(rows, 5);
    EXPECT_EQ(cols, 7);
    EXPECT_EQ(out, s);
}

TEST(Orientation, ArbitraryTurnInterpolatesFromTheFloor) {
    // A ramp along x turned by a small angle: values stay within the ramp and follow it.
    std::vector<std::uint16_t> s(40 * 40);
    for (int y = 0; y < 40; ++y)
        for (int x = 0; x < 40; ++x) s[static_cast<std::size_t>(y * 40 + x)] = static_cast<std::uint16_t>(x * 10);
    int rows = 40, cols = 40;
    const auto out = RotateArbitrary16(s, rows, cols, 1, 4095, 32767);
    const int cx = cols / 2, cy = rows / 2;
    const int v = out[static_cast<std::size_t>(cy * cols + cx)];
    EXPECT_NEAR(v, 200 - 5, 6);  // centre sample near x = 19.5 of the source
    // Five pixels left of the centre must be darker than five to the right, so the ramp still
    // rises with x after the turn.
    EXPECT_LT(out[static_cast<std::size_t>(cy * cols + cx - 5)], out[static_cast<std::size_t>(cy * cols + cx + 5)]);
}

}  // namespace
}  // namespace vex
