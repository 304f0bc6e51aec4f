#include <gtest/gtest.h>

#include <cstdint>
#include <thread>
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

// The 15-bit sum written out plainly, one output pixel at a time.
std::vector<std::uint16_t> PlainIndexes(const std::vector<std::int16_t>& src, int offset, int cols, int rows, int dw,
                                        int dh) {
    const auto ax = BilinearAxis(cols, dw), ay = BilinearAxis(rows, dh);
    std::vector<std::uint16_t> out(static_cast<size_t>(dw) * dh);
    for (int y = 0; y < dh; ++y) {
        const int fy = ay.F[size_t(y)], gy = 32768 - fy;
        for (int x = 0; x < dw; ++x) {
            const int fx = ax.F[size_t(x)];
            const auto at = [&](int r, int c) { return int(src[size_t(r) * cols + c]); };
            const int s00 = at(ay.I0[size_t(y)], ax.I0[size_t(x)]), s01 = at(ay.I0[size_t(y)], ax.I1[size_t(x)]);
            const int s10 = at(ay.I1[size_t(y)], ax.I0[size_t(x)]), s11 = at(ay.I1[size_t(y)], ax.I1[size_t(x)]);
            const int v = gy * s00 + fy * s10 + ((fx * gy) >> 15) * (s01 - s00) + ((fx * fy) >> 15) * (s11 - s10);
            out[size_t(y) * dw + x] = static_cast<std::uint16_t>((v >> 15) + offset);
        }
    }
    return out;
}

TEST(ScaleBilinear, LargePictureDrawnInBandsIsThePlainSum) {
    // Large enough to be drawn in bands on the worker threads, and drawn from two threads at once.
    const int cols = 300, rows = 200, dw = 1100, dh = 730;
    std::vector<std::int16_t> src(size_t(cols) * rows);
    std::uint32_t seed = 7;
    for (auto& v : src) {
        seed = seed * 1664525u + 1013904223u;
        v = static_cast<std::int16_t>(int(seed >> 20) - 2048);
    }
    std::vector<std::uint8_t> table(65536);
    for (size_t i = 0; i < table.size(); ++i) table[i] = static_cast<std::uint8_t>(i * 7 + 3);
    const auto expected = PlainIndexes(src, 4096, cols, rows, dw, dh);
    const auto draw = [&](std::vector<std::uint16_t>& idx, std::vector<std::uint8_t>& pic) {
        idx.assign(expected.size(), 0);
        pic.assign(size_t(dw + 5) * dh, 0);
        ScaleBilinearIndexes(reinterpret_cast<const std::uint16_t*>(src.data()), true, 4096, cols, rows, dw, dh,
                             idx.data(), table.data(), pic.data(), dw + 5);
    };
    std::vector<std::uint16_t> a, b;
    std::vector<std::uint8_t> pa, pb;
    std::thread other([&] { draw(b, pb); });
    draw(a, pa);
    other.join();
    for (const auto* idx : {&a, &b}) {
        ASSERT_EQ(*idx, expected);
    }
    for (const auto* pic : {&pa, &pb})
        for (int y = 0; y < dh; ++y)
            for (int x = 0; x < dw; ++x)
                ASSERT_EQ((*pic)[size_t(y) * (dw + 5) + x], table[expected[size_t(y) * dw + x]]) << x << "," << y;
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
