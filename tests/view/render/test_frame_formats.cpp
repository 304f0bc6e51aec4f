#include <gtest/gtest.h>

#include <vector>

#include "ViewerPlugin/view/render/FrameFormats.h"
#include "ViewerPlugin/view/render/WindowTable.h"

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

// The copy that writes the picture in the same pass gives the samples, range and picture of a
// copy followed by a look-up of every sample, over the shapes frames have: odd and one-sample
// widths, one row, signed and unsigned 8, 12 and 16 bits stored, rows padded in the picture.
TEST(FrameFormats, CopyWithPictureEqualsCopyThenLookUp) {
    struct Case {
        int columns, rows, bitsStored;
        bool isSigned;
        double center, width, intercept;
    } cases[] = {{7, 5, 16, true, 40, 400, -1024},   {513, 3, 12, false, 40, 400, -1024},
                 {1, 9, 12, true, 0, 100, 0},        {31, 17, 16, false, 30000, 20000, 0},
                 {64, 1, 8, true, 0, 50, 0},         {33, 8, 16, true, -500, 1, 0}};
    std::uint32_t seed = 99;
    for (const Case& c : cases) {
        const std::size_t n = static_cast<std::size_t>(c.columns) * static_cast<std::size_t>(c.rows);
        // Random bytes, with runs of the least and largest values so that both flat ends occur.
        Bytes src(2 * n);
        for (std::size_t i = 0; i < src.size(); ++i) {
            seed = seed * 1664525u + 1013904223u;
            src[i] = static_cast<std::uint8_t>(seed >> 24);
        }
        for (std::size_t i = 0; i + 1 < src.size() && i < 40; i += 2) src[i] = 0, src[i + 1] = 0x80;
        for (std::size_t i = src.size() / 2 & ~std::size_t{1}; i + 1 < src.size() && i < src.size() / 2 + 40; i += 2)
            src[i] = 0xFF, src[i + 1] = 0x7F;
        TWindowTableCache cache;
        const TWindowKey key{c.center, c.width, 1, c.intercept, c.bitsStored, c.isSigned, false};
        const TGreyTable table = cache.GreyTable(key);
        const int offset = WindowIndexOffset(c.bitsStored, c.isSigned);
        // Reference: the copy alone, then one table entry a sample.
        std::vector<std::uint16_t> refSamples(n);
        const TSampleRange refRange = CopyNormalizeSamples(src.data(), refSamples, c.bitsStored, c.isSigned);
        const std::size_t stride = (static_cast<std::size_t>(c.columns) + 3) & ~std::size_t{3};
        Bytes refPicture(stride * static_cast<std::size_t>(c.rows), 0xAB);
        for (int y = 0; y < c.rows; ++y)
            for (int x = 0; x < c.columns; ++x)
                refPicture[static_cast<std::size_t>(y) * stride + static_cast<std::size_t>(x)] = table.Entries[static_cast<std::uint16_t>(
                    refSamples[static_cast<std::size_t>(y) * static_cast<std::size_t>(c.columns) + static_cast<std::size_t>(x)] + offset)];
        std::vector<std::uint16_t> samples(n, 0x5A5A);
        Bytes picture(refPicture.size(), 0xAB);
        const TSampleRange range = CopyNormalizeWindowRows(src.data(), samples, c.bitsStored, c.isSigned, c.columns, c.rows,
                                                           table, offset, picture.data(), stride);
        EXPECT_EQ(samples, refSamples) << c.columns << "x" << c.rows;
        EXPECT_EQ(range.Min, refRange.Min) << c.columns << "x" << c.rows;
        EXPECT_EQ(range.Max, refRange.Max) << c.columns << "x" << c.rows;
        EXPECT_EQ(picture, refPicture) << c.columns << "x" << c.rows << " (padding included)";
    }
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
