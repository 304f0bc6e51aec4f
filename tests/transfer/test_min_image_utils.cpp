#include "ViewerPlugin/transfer/MinImageUtils.h"

#include <gtest/gtest.h>

#include <algorithm>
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
