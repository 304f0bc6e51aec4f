#include <gtest/gtest.h>

#include <vector>

#include "ViewerPlugin/view/render/Scale.h"

namespace vex {
namespace {

TEST(BilinearAxis, FifteenBitSteps) {
    // 2 → 3: step (1 << 15) / 2 = 16384: positions 0, 0.5, 1.
    const auto a = BilinearAxis(2, 3);
    EXPECT_EQ(a.I0, (std::vector<int>{0, 0, 1}));
    EXPECT_EQ(a.I1, (std::vector<int>{1, 1, 1}));
    EXPECT_EQ(a.F, (std::vector<int>{0, 16384, 0}));
    // A zoomed side below 2 takes the nearest sample (the centre of the span).
    const auto one = BilinearAxis(5, 1);
    EXPECT_EQ(one.I0, (std::vector<int>{2}));
    EXPECT_EQ(one.F, (std::vector<int>{0}));
}

TEST(ScaleBilinear, WeightsOfTheFifteenBitScaler) {
    // 2 × 2 → 3 × 3: the centre is the mean of the four corners, edges the mean of two.
    const std::uint8_t src[] = {0, 100, 200, 50};
    std::vector<std::uint8_t> out(9);
    ScaleBilinearBytes(src, 2, 2, 1, 3, 3, out.data(), 3);
    EXPECT_EQ(out, (std::vector<std::uint8_t>{0, 50, 100, 100, 87, 75, 200, 125, 50}));
    // Indexes: the same arithmetic on 16-bit samples plus the table offset.
    const std::uint16_t s16[] = {0, 100, 200, 50};
    std::vector<std::uint16_t> idx(9);
    ScaleBilinearIndexes(s16, false, 10, 2, 2, 3, 3, idx.data());
    EXPECT_EQ(idx, (std::vector<std::uint16_t>{10, 60, 110, 110, 97, 85, 210, 135, 60}));
    // Signed samples interpolate as signed values.
    const std::uint16_t neg[] = {static_cast<std::uint16_t>(-100), static_cast<std::uint16_t>(-100), 100, 100};
    ScaleBilinearIndexes(neg, true, 2048, 2, 2, 3, 3, idx.data());
    EXPECT_EQ(idx[0], 1948);
    EXPECT_EQ(idx[4], 2048);
    EXPECT_EQ(idx[8], 2148);
}

TEST(ScaleBilinear, RgbChannelsSeparately) {
    const std::uint8_t src[] = {255, 0, 10, 0, 255, 20};
    std::vector<std::uint8_t> out(9);
    ScaleBilinearBytes(src, 2, 1, 3, 3, 1, out.data(), 9);
    EXPECT_EQ(out, (std::vector<std::uint8_t>{255, 0, 10, 127, 127, 15, 0, 255, 20}));
}

TEST(ScaleNearestAndBox, EnlargeAndReduce) {
    const std::uint8_t src[] = {1, 2, 3, 4};
    std::vector<std::uint8_t> out(16, 0);
    ScaleNearest(src, 2, 2, 1, 4, 4, out.data(), 4);
    EXPECT_EQ(out, (std::vector<std::uint8_t>{1, 1, 2, 2, 1, 1, 2, 2, 3, 3, 4, 4, 3, 3, 4, 4}));
    // 4 × 2 → 2 × 1: the mean of each 2 × 2 block, halves to even.
    const std::uint8_t big[] = {0, 1, 10, 10, 2, 2, 10, 12};
    std::vector<std::uint8_t> small(2);
    ScaleBox(big, 4, 2, 1, 2, 1, small.data(), 2);
    EXPECT_EQ(small, (std::vector<std::uint8_t>{1, 10}));  // 5/4 = 1.25 → 1; 42/4 = 10.5 → 10
    // Enlarging with the box takes the nearest pixel.
    ScaleBox(src, 2, 2, 1, 4, 4, out.data(), 4);
    EXPECT_EQ(out, (std::vector<std::uint8_t>{1, 1, 2, 2, 1, 1, 2, 2, 3, 3, 4, 4, 3, 3, 4, 4}));
}

}  // namespace
}  // namespace vex
