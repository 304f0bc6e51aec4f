#include <gtest/gtest.h>

#include <vector>

#include "ViewerPlugin/view/render/FrameFormats.h"

namespace vex {
namespace {

using Bytes = std::vector<std::uint8_t>;

TEST(FrameFormats, YbrConversion) {
    Bytes p = {128, 128, 128, 255, 128, 255};
    YbrToRgb(p);
    EXPECT_EQ(p, (Bytes{128, 128, 128, 255, 164, 255}));
    // 422: Y1 Y2 Cb Cr → two pixels sharing the chroma.
    const Bytes src = {10, 20, 30, 40, 50, 60, 70, 80};
    Bytes ybr(4 * 3);
    ExpandYbr422(src, ybr, 4);
    EXPECT_EQ(ybr, (Bytes{10, 30, 40, 20, 30, 40, 50, 70, 80, 60, 70, 80}));
    Bytes odd(3 * 3, 9);
    ExpandYbr422(src, odd, 3);  // stops at the pixel count
    EXPECT_EQ(odd, (Bytes{10, 30, 40, 20, 30, 40, 50, 70, 80}));
}

TEST(FrameFormats, PlanesOneBitAndTwelveBit) {
    const Bytes planes = {1, 2, 10, 20, 100, 200};
    Bytes rgb(6);
    InterleavePlanes(planes, rgb, 2);
    EXPECT_EQ(rgb, (Bytes{1, 10, 100, 2, 20, 200}));
    Bytes bits(8);
    ExpandOneBit(Bytes{0x01}, bits);
    EXPECT_EQ(bits, (Bytes{255, 0, 0, 0, 0, 0, 0, 0}));
    std::vector<std::uint16_t> s(2);
    Unpack12(Bytes{0x23, 0x41, 0x56}, s, true);
    EXPECT_EQ(s, (std::vector<std::uint16_t>{0x123, 0x564}));
    Unpack12(Bytes{0x12, 0x34, 0x56}, s, false);
    EXPECT_EQ(s, (std::vector<std::uint16_t>{0x123, 0x456}));
}

TEST(FrameFormats, NormalizeSignAndRange) {
    // Signed 12-bit: 0xFFF is −1, 0x800 is −2048; bits above 12 are ignored.
    std::vector<std::uint16_t> s = {0xFFF, 0x800, 0x7FF, 0xF005};
    auto r = NormalizeSamples(s, 12, true);
    EXPECT_EQ(static_cast<std::int16_t>(s[0]), -1);
    EXPECT_EQ(static_cast<std::int16_t>(s[1]), -2048);
    EXPECT_EQ(s[3], 5);
    EXPECT_EQ(r.Min, -2048);
    EXPECT_EQ(r.Max, 2047);
    // Signed 16-bit: nothing changes; extremes are the signed ones.
    std::vector<std::uint16_t> t = {0x8000, 0x7FFF, 0};
    r = NormalizeSamples(t, 16, true);
    EXPECT_EQ(t, (std::vector<std::uint16_t>{0x8000, 0x7FFF, 0}));
    EXPECT_EQ(r.Min, -32768);
    EXPECT_EQ(r.Max, 32767);
    // Unsigned 12-bit keeps only the stored bits.
    std::vector<std::uint16_t> u = {0xF123, 7};
    r = NormalizeSamples(u, 12, false);
    EXPECT_EQ(u[0], 0x123);
    EXPECT_EQ(r.Min, 7);
    EXPECT_EQ(r.Max, 0x123);
}

TEST(FrameFormats, OverlayPointsFromTheirOrigin) {
    // Bit 9 of a plane with 4 columns is row 2, column 1; at origin (1, 1) it lands there.
    const Bytes bits = {0x00, 0x02};
    std::vector<std::int64_t> hits;
    ForEachOverlayPoint(bits, 4, 4, 1, 1, 10, 10, [&](std::int64_t i) { hits.push_back(i); });
    EXPECT_EQ(hits, (std::vector<std::int64_t>{2 * 10 + 1}));
    // Origin (3, 5): row 3 − 1 + 2, column 5 − 1 + 1.
    hits.clear();
    ForEachOverlayPoint(bits, 4, 4, 3, 5, 10, 10, [&](std::int64_t i) { hits.push_back(i); });
    EXPECT_EQ(hits, (std::vector<std::int64_t>{4 * 10 + 5}));
    // Outside the frame: skipped; a plane longer than its data reads no further bit.
    hits.clear();
    ForEachOverlayPoint(bits, 4, 4, 9, 10, 10, 10, [&](std::int64_t i) { hits.push_back(i); });
    EXPECT_TRUE(hits.empty());
    ForEachOverlayPoint(Bytes{0xFF}, 100, 100, 1, 1, 10, 10, [&](std::int64_t i) { hits.push_back(i); });
    EXPECT_EQ(hits.size(), 8u);
}

}  // namespace
}  // namespace vex
