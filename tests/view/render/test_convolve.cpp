/*
 * Tests Convolve3x3, which filters an image in place with a 3 × 3 kernel. It handles 8-bit images
 * with one or three interleaved channels and also 16-bit samples. Only inner pixels change, and
 * the one-pixel border keeps its values. The cases check clamping to 0 and to the top of the byte
 * or stored range, and a flat image under each kernel. They also check images too small to have an
 * inner pixel, and that each colour channel is filtered only from its own neighbours.
 */
#include <gtest/gtest.h>

#include <vector>

#include "ViewerPlugin/view/render/Convolve.h"

namespace vex {
namespace {

// In a 3 × 3 image only index 4 is inner, so every other pixel must keep its 100.
TEST(Convolve3x3, SharpenClampsAndBordersStay) {
    std::vector<std::uint8_t> img(9, 100);
    img[4] = 200;
    Convolve3x3(img, 3, 3, 1, kernels::Sharpen);
    EXPECT_EQ(img[4], 255);  // (16 × 200 − 8 × 100) div 8 = 300
    for (int i : {0, 1, 2, 3, 5, 6, 7, 8}) EXPECT_EQ(img[i], 100);
}

TEST(Convolve3x3, FlatImagesUnderEveryKernel) {
    struct Case {
        TKernel3x3 k;
        int expected;
    } cases[] = {{kernels::Sharpen, 77},  {kernels::Soften, 77},   {kernels::Blur, 77},
                 {kernels::LowPass, 77},  {kernels::SlightlySoften, 77}, {kernels::EdgeEnhance, 77},
                 {kernels::HighPass, 77}, {kernels::Laplace, 0}};
    // Every kernel except Laplace leaves a flat 77 at 77, and Laplace gives 0.
    for (const auto& c : cases) {
        std::vector<std::uint8_t> rgb(5 * 4 * 3, 77);
        Convolve3x3(rgb, 5, 4, 3, c.k);
        for (int y = 0; y < 4; ++y)
            for (int x = 0; x < 5; ++x) {
                const bool inner = x > 0 && x < 4 && y > 0 && y < 3;
                for (int ch = 0; ch < 3; ++ch) ASSERT_EQ(rgb[(y * 5 + x) * 3 + ch], inner ? c.expected : 77);
            }
        std::vector<std::uint16_t> s(5 * 4, 77);
        Convolve3x3(s, 5, 4, c.k);
        // In the 5-wide 16-bit image, s[6] is at column 1, row 1, an inner pixel, while s[0] is a
        // corner.
        EXPECT_EQ(s[6], c.expected);
        EXPECT_EQ(s[0], 77);
    }
}

// A 3 × 2 or 2 × 3 image has no pixel with neighbours on all sides, so the call leaves every byte
// as it was.
TEST(Convolve3x3, NarrowImagesStayUnchanged) {
    std::vector<std::uint8_t> img = {1, 50, 3, 4, 90, 6};
    const auto before = img;
    Convolve3x3(img, 3, 2, 1, kernels::Sharpen);
    EXPECT_EQ(img, before);
    Convolve3x3(img, 2, 3, 1, kernels::Sharpen);
    EXPECT_EQ(img, before);
}

TEST(Convolve3x3, RgbChannelsFromTheirOwnNeighbours) {
    // Red channel a spike, green flat: only red changes.
    std::vector<std::uint8_t> rgb(3 * 3 * 3, 0);
    for (int p = 0; p < 9; ++p) rgb[3 * p + 1] = 90;
    rgb[3 * 4] = 90;
    Convolve3x3(rgb, 3, 3, 3, kernels::LowPass);
    // rgb[12..14] are the channels of the centre pixel, 4 × 3. Red becomes 90 / 9 = 10, green
    // stays flat at 90, and blue stays 0.
    EXPECT_EQ(rgb[12], 10);
    EXPECT_EQ(rgb[13], 90);
    EXPECT_EQ(rgb[14], 0);
}

TEST(Convolve3x3, SixteenBitTruncatesTowardZeroAndClamps) {
    std::vector<std::uint16_t> s(9, 0);
    s[4] = 10;
    Convolve3x3(s, 3, 3, kernels::LowPass);
    EXPECT_EQ(s[4], 1);  // 10 / 9
    std::vector<std::uint16_t> hi(9, 4000);
    hi[4] = 4095;
    // The last argument, 4095, is the limit a result is clamped to.
    Convolve3x3(hi, 3, 3, kernels::HighPass, 4095);
    EXPECT_EQ(hi[4], 4095);  // 9 × 4095 − 8 × 4000 = 4855, kept within the stored range
    std::vector<std::uint16_t> lo(9, 4000);
    lo[4] = 0;
    // 9 × 0 − 8 × 4000 is negative, so the result is clamped to 0.
    Convolve3x3(lo, 3, 3, kernels::HighPass);
    EXPECT_EQ(lo[4], 0);
}

}  // namespace
}  // namespace vex
