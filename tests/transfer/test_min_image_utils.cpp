#include "ViewerPlugin/transfer/MinImageUtils.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

using namespace vex;

namespace {

// A grey picture from a table of levels, row by row.
TBitmap24 Grey(int w, int h, std::initializer_list<int> levels) {
    TBitmap24 b(w, h);
    auto it = levels.begin();
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const int v = it == levels.end() ? 0 : *it++;
            b.SetPixel(x, y, v | (v << 8) | (v << 16));
        }
    return b;
}

int Level(const TBitmap24& b, int x, int y) { return b.PixelPtr(x, y)[0]; }

}  // namespace

TEST(MinImageUtils, ClampByteRoundsHalvesToEvenAndClamps) {
    struct Case { long double in; int out; };
    for (const Case c : {Case{127.5L, 128}, {126.5L, 126}, {-0.2L, 0}, {255.4L, 255}, {300, 255}, {0.5L, 0}, {1.5L, 2}})
        EXPECT_EQ(ClampByte(c.in), c.out) << static_cast<double>(c.in);
}

TEST(MinImageUtils, SameSizeKeepsThePictureForModesZeroToThreeAndSmoothsWithFourAndFive) {
    TBitmap24 single = Grey(4, 4, {0, 0, 0, 0, 0, 180, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0});
    for (uint8_t mode = 0; mode <= 3; ++mode) {
        TBitmap24 b = single;
        ASSERT_TRUE(ResampleBitmap24(b, 4, 4, mode));
        EXPECT_EQ(b.Bits, single.Bits) << int(mode);
    }
    // B-spline: base weight 2/3 per axis, neighbours 1/6.
    TBitmap24 b = single;
    ASSERT_TRUE(ResampleBitmap24(b, 4, 4, 4));
    EXPECT_EQ(Level(b, 1, 1), 80);  // 180 * 4/9
    EXPECT_EQ(Level(b, 0, 1), 20);  // 180 * 1/6 * 2/3
    EXPECT_EQ(Level(b, 2, 2), 5);   // 180 / 36
    EXPECT_EQ(Level(b, 3, 3), 0);
    // Mitchell-Netravali: base weight 8/9 per axis, neighbours 1/18.
    b = single;
    ASSERT_TRUE(ResampleBitmap24(b, 4, 4, 5));
    EXPECT_EQ(Level(b, 1, 1), 142);  // 180 * 64/81 = 142.2
    EXPECT_EQ(Level(b, 2, 1), 9);    // 180 * 1/18 * 8/9 = 8.9
}

TEST(MinImageUtils, NearestAndBilinearSamplePixelCorners) {
    struct Case { int srcW, dstW; uint8_t mode; std::initializer_list<int> src; std::vector<int> expected; };
    const Case cases[] = {
        {3, 2, 0, {10, 20, 30}, {10, 30}},                // Round(1.5) = 2
        {5, 2, 0, {10, 20, 30, 40, 50}, {10, 30}},        // Round(2.5) = 2
        {2, 4, 1, {100, 200}, {100, 150, 200, 200}},      // 0, 0.5, 1, 1.5 (x1 = x0 at the edge)
    };
    for (const auto& c : cases) {
        TBitmap24 b = Grey(c.srcW, 1, c.src);
        ASSERT_TRUE(ResampleBitmap24(b, c.dstW, 1, c.mode));
        ASSERT_EQ(b.Width, c.dstW);
        std::vector<int> got;
        for (int x = 0; x < b.Width; ++x) got.push_back(Level(b, x, 0));
        EXPECT_EQ(got, c.expected) << c.srcW << "->" << c.dstW << " mode " << int(c.mode);
    }
}

TEST(MinImageUtils, CubicTapBeyondTheEdgeRepeatsTheBasePixelAndSumsAreClamped) {
    // 4 -> 8 wide, cubic convolution: destination x = 1 samples fx = 0.5, N = 0. The tap at
    // column -1 repeats column N (= 0), so the weights of columns -1 and 0 both meet 250.
    TBitmap24 b = Grey(4, 1, {250, 0, 250, 0});
    ASSERT_TRUE(ResampleBitmap24(b, 8, 1, 2));
    // weights at t = 1.5, 0.5, 0.5, 1.5: -0.125, 0.625, 0.625, -0.125
    // 250 * (-0.125 + 0.625) + 0 * 0.625 + 250 * -0.125 = 93.75
    EXPECT_EQ(Level(b, 1, 0), 94);
    // A bright spike overshoots above 255 with the a = -1 kernel and is clamped.
    TBitmap24 spike = Grey(4, 1, {255, 255, 0, 0});
    ASSERT_TRUE(ResampleBitmap24(spike, 16, 1, 2));
    for (int x = 0; x < spike.Width; ++x) EXPECT_LE(Level(spike, x, 0), 255);
}

TEST(MinImageUtils, EmptyPicturesAreRefusedOrBecomeAnUnfilledBox) {
    TBitmap24 empty;
    EXPECT_FALSE(ResampleBitmap24(empty, 10, 10, 1));
    TBitmap24 one = Grey(1, 1, {7});
    EXPECT_FALSE(ResampleBitmap24(one, 0, 10, 1));
    EXPECT_EQ(Level(one, 0, 0), 7);
    PaintBitmapFitted(empty, 200, 200, 0xFFFFFF, true);
    EXPECT_EQ(empty.Width, 200);
    EXPECT_EQ(empty.Height, 200);
    EXPECT_EQ(empty.Pixel(100, 100), 0);  // no background, no frame
}

TEST(MinImageUtils, FittedPictureKeepsItsAspectAndIsCentred) {
    struct Case { int w, h, left, top, fitW, fitH; };
    for (const Case c : {Case{400, 100, 0, 75, 200, 50}, Case{100, 400, 75, 0, 50, 200}}) {
        TBitmap24 b(c.w, c.h);
        b.Fill(0x0000FF);  // red
        PaintBitmapFitted(b, 200, 200, 0x00FF00, false);
        ASSERT_EQ(b.Width, 200);
        ASSERT_EQ(b.Height, 200);
        int minX = 200, minY = 200, maxX = -1, maxY = -1;
        for (int y = 0; y < 200; ++y)
            for (int x = 0; x < 200; ++x) {
                const int32_t p = b.Pixel(x, y);
                if (p == 0x0000FF) {
                    minX = std::min(minX, x); maxX = std::max(maxX, x);
                    minY = std::min(minY, y); maxY = std::max(maxY, y);
                } else {
                    EXPECT_EQ(p, 0x00FF00) << x << "," << y;
                }
            }
        EXPECT_EQ(minX, c.left);
        EXPECT_EQ(minY, c.top);
        EXPECT_EQ(maxX - minX + 1, c.fitW);
        EXPECT_EQ(maxY - minY + 1, c.fitH);
    }
    TBitmap24 framed(10, 10);
    framed.Fill(0xFFFFFF);
    PaintBitmapFitted(framed, 20, 20, 0x808080, true);
    EXPECT_EQ(framed.Pixel(0, 5), 0);
    EXPECT_EQ(framed.Pixel(19, 19), 0);
    EXPECT_EQ(framed.Pixel(10, 10), 0xFFFFFF);
}

#include "ViewerPlugin/transfer/CommonHelper.h"

TEST(MinImageUtils, HelperNamesGiveTheSameResults) {
    TBitmap24 a = Grey(3, 3, {0, 50, 100, 150, 200, 250, 30, 60, 90});
    TBitmap24 b = TCommonHelper::CopyBitmap(a);
    ASSERT_TRUE(ResampleBitmap24(a, 7, 5, 3));
    ASSERT_TRUE(TCommonHelper::ResizeBitmap(b, 7, 5, 3));
    EXPECT_EQ(a.Bits, b.Bits);
    EXPECT_EQ(TCommonHelper::ClampToByte(126.5L), ClampByte(126.5L));
}

namespace {

// The defining computation, pixel by pixel in extended arithmetic: the resampler's weights are
// worked out per column and row and its sums in doubles, and every byte must still equal this.
using Real = long double;
Real RefCubic(int mode, Real t) {
    switch (mode) {
        case 2: return t < 1 ? (t * t - t - 1) * (t - 1) : -(t - 1) * (t - 2) * (t - 2);
        case 3: return t < 1 ? (t - 2) * Real(0.5) * (t + 1) * (t - 1) : -(t - 3) * (t - 2) * (t - 1) / 6;
        default:
            return t < 1 ? 7 * t * t * t / 6 - 2 * t * t + Real(8) / 9
                         : 2 * t * t - 10 * t / 3 - 7 * t * t * t / 18 + Real(16) / 9;
    }
}
// The resampled picture worked out pixel by pixel; with `rows`, only the rows it marks (the others
// stay black).
TBitmap24 ReferenceResample(const TBitmap24& s, int nw, int nh, int mode, const std::vector<bool>* rows = nullptr) {
    const int W = s.Width, H = s.Height;
    const Real sx = Real(W) / nw, sy = Real(H) / nh;
    TBitmap24 d(nw, nh);
    for (int y = 0; y < nh; ++y) {
        if (rows != nullptr && !(*rows)[static_cast<size_t>(y)]) continue;
        const Real fy = y * sy;
        for (int x = 0; x < nw; ++x) {
            const Real fx = x * sx;
            uint8_t* o = d.PixelPtr(x, y);
            if (mode == 0) {
                const int ix = static_cast<int>(std::min<long long>(static_cast<long long>(std::nearbyintl(fx)), W - 1));
                const int iy = static_cast<int>(std::min<long long>(static_cast<long long>(std::nearbyintl(fy)), H - 1));
                for (int c = 0; c < 3; ++c) o[c] = s.PixelPtr(ix, iy)[c];
            } else if (mode == 1) {
                const int x0 = std::max(0, static_cast<int>(fx)), y0 = std::max(0, static_cast<int>(fy));
                const int x1 = x0 + 1 > W - 1 ? x0 : x0 + 1, y1 = y0 + 1 > H - 1 ? y0 : y0 + 1;
                const Real dx = fx - x0, dy = fy - y0;
                for (int c = 0; c < 3; ++c) {
                    const Real top = s.PixelPtr(x0, y0)[c] * (1 - dx) + s.PixelPtr(x1, y0)[c] * dx;
                    const Real bottom = s.PixelPtr(x0, y1)[c] * (1 - dx) + s.PixelPtr(x1, y1)[c] * dx;
                    o[c] = ClampByte(top * (1 - dy) + bottom * dy);
                }
            } else {
                const int N = static_cast<int>(fx), P = static_cast<int>(fy);
                Real wx[4], wy[4];
                if (mode == 4) {
                    const Real u = fx - N, v = fy - P;
                    Real a[5], b[4];
                    for (int k = 1; k <= 4; ++k) a[k] = (k - u) * (k - u) * (k - u) / 6;
                    for (int k = 0; k <= 3; ++k) b[k] = (v + k) * (v + k) * (v + k) / 6;
                    wx[0] = a[1], wx[1] = a[2] - 4 * a[1], wx[2] = a[3] - 4 * a[2] + 6 * a[1];
                    wx[3] = a[4] - 4 * a[3] + 6 * a[2] - 4 * a[1];
                    wy[0] = b[3] - 4 * b[2] + 6 * b[1] - 4 * b[0], wy[1] = b[2] - 4 * b[1] + 6 * b[0];
                    wy[2] = b[1] - 4 * b[0], wy[3] = b[0];
                } else {
                    for (int k = 0; k < 4; ++k) {
                        wx[k] = RefCubic(mode, std::fabs(fx - (N - 1 + k)));
                        wy[k] = RefCubic(mode, std::fabs(fy - (P - 1 + k)));
                    }
                }
                Real sum[3] = {0, 0, 0};
                for (int j = 0; j < 4; ++j) {
                    const int row = P - 1 + j, jj = (row >= 0 && row <= H - 1) ? row : P;
                    for (int i = 0; i < 4; ++i) {
                        const int col = N - 1 + i, ii = (col >= 0 && col <= W - 1) ? col : N;
                        for (int c = 0; c < 3; ++c) sum[c] += s.PixelPtr(ii, jj)[c] * wx[i] * wy[j];
                    }
                }
                for (int c = 0; c < 3; ++c) o[c] = ClampByte(sum[c]);
            }
        }
    }
    return d;
}

}  // namespace

// Random pictures (noise, and flat areas with hard edges, where ties at x.5 are common) at sizes
// that shrink (columns or rows first), enlarge by whole (2, 4: exact integer sums) and odd
// factors, halve, and keep one side: every mode, byte for byte.
TEST(MinImageUtils, EveryModeEqualsTheExtendedArithmeticByteForByte) {
    struct Size { int w, h, nw, nh; } sizes[] = {{57, 43, 51, 20}, {57, 57, 20, 20}, {32, 24, 64, 48}, {17, 9, 51, 27},
                                                 {40, 30, 40, 30}, {1, 1, 5, 3},    {5, 1, 2, 7},     {64, 64, 37, 101},
                                                 {3, 3, 8, 8},     {100, 3, 1, 1},   {24, 16, 96, 32},
                                                 {64, 48, 32, 24}, {7, 5, 14, 5},    {64, 48, 32, 12},
                                                 {90, 40, 30, 9}};
    uint32_t seed = 12345;
    auto next = [&] { return (seed = seed * 1664525u + 1013904223u) >> 24; };
    for (const Size& z : sizes)
        for (bool flat : {false, true}) {
            TBitmap24 src(z.w, z.h);
            for (int y = 0; y < z.h; ++y)
                for (int x = 0; x < z.w; ++x)
                    for (int c = 0; c < 3; ++c)
                        src.PixelPtr(x, y)[c] = static_cast<uint8_t>(flat ? ((x / 3 + y / 2 + c) % 2 ? 255 : (next() & 1) * 3) : next());
            for (int mode = 0; mode <= 6; ++mode) {
                SCOPED_TRACE(testing::Message() << z.w << "x" << z.h << " -> " << z.nw << "x" << z.nh << " mode " << mode
                                                << (flat ? " flat" : " noise"));
                TBitmap24 b = src;
                ASSERT_TRUE(ResampleBitmap24(b, z.nw, z.nh, static_cast<uint8_t>(mode)));
                ASSERT_EQ(b.Width, z.nw);
                ASSERT_EQ(b.Height, z.nh);
                if (mode == 6) {
                    TBitmap24 kept = src;
                    kept.SetSize(z.nw, z.nh);
                    EXPECT_EQ(b.Bits, kept.Bits);
                } else {
                    EXPECT_EQ(b.Bits, ReferenceResample(src, z.nw, z.nh, mode).Bits);
                }
            }
        }
}

// A picture large enough to be resampled in bands on several threads (just over a million
// pixels, the least that is), at a scale whose weights are not dyadic: the bands meet without a
// seam. Every row where two of up to eight bands could meet, and the rows beside it, and the first
// and last rows, equal the defining sum byte for byte; the sums themselves are checked on every
// byte of the smaller pictures above.
TEST(MinImageUtils, LargePictureResampledInBandsEqualsTheExtendedArithmetic) {
    constexpr int kWidth = 1103, kHeight = 1021;
    TBitmap24 src(300, 211);
    uint32_t seed = 777;
    for (uint8_t& b : src.Bits) b = static_cast<uint8_t>((seed = seed * 1664525u + 1013904223u) >> 24);
    std::vector<bool> rows(kHeight, false);
    for (int bands = 1; bands <= 8; ++bands)
        for (int k = 0; k <= bands; ++k)
            for (int y = k * kHeight / bands - 2; y <= k * kHeight / bands + 1; ++y)
                if (y >= 0 && y < kHeight) rows[static_cast<size_t>(y)] = true;
    for (int mode : {1, 2, 4}) {
        SCOPED_TRACE(mode);
        TBitmap24 b = src;
        ASSERT_TRUE(ResampleBitmap24(b, kWidth, kHeight, static_cast<uint8_t>(mode)));
        const TBitmap24 reference = ReferenceResample(src, kWidth, kHeight, mode, &rows);
        int wrong = 0;
        for (int y = 0; y < kHeight; ++y) {
            if (!rows[static_cast<size_t>(y)]) continue;
            const uint8_t* got = b.PixelPtr(0, y);
            const uint8_t* want = reference.PixelPtr(0, y);
            if (!std::equal(got, got + 3 * kWidth, want) && ++wrong <= 5) ADD_FAILURE() << "row " << y << " differs";
        }
        EXPECT_EQ(wrong, 0);
    }
}
