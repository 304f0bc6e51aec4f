/*
 * Checks the region statistics, region window and 65536-bin histogram functions in two ways. The
 * first test reads a tab-separated fixture whose lines name an image file, a kind and numpy's
 * expected figures, then compares the computed values field by field. The other tests use small
 * synthetic pixel sources, mostly a ramp with value 10 x + y, so every count, extreme and mean can
 * be traced by hand.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <sstream>

#include "ViewerPlugin/dicom/BaseObjects.h"
#include "ViewerPlugin/view/tools/MsmtList.h"
#include "ViewerPlugin/view/tools/RegionStats.h"
#include "tests/view/tools/ToolsTestImages.h"

namespace vex {
namespace {

// A field that does not parse becomes 0, so a malformed coordinate list yields zeros here instead
// of failing.
std::vector<int32_t> Ints(const std::string& text) {
    std::vector<std::string> parts;
    SplitString(parts, text, ',');
    std::vector<int32_t> v;
    for (const std::string& p : parts) v.push_back(StrToIntDef(p, 0));
    return v;
}

std::vector<std::vector<std::string>> ExpectationLines() {
    // A missing fixture leaves the stream failed and the result empty, which the size check of the
    // first test then reports.
    std::ifstream in(std::string(VEX_FIXTURES_DIR) + "/region_stats.txt");
    std::vector<std::vector<std::string>> lines;
    std::string line;
    while (std::getline(in, line)) {
        std::vector<std::string> f;
        SplitString(f, line, '\t');
        lines.push_back(f);
    }
    return lines;
}

// Every region of tools/gen_region_stats.py: numpy's figures on pydicom's pixel_array.
TEST(RegionStats, EqualNumpyOnPydicomFiles) {
    const auto lines = ExpectationLines();
    ASSERT_GE(lines.size(), 20u);
    // A file is loaded on its first mention and reused by later lines naming it, so each image is
    // decoded once.
    std::map<std::string, test::TFrameBuffers> images;
    int regions = 0, windows = 0, histograms = 0;
    for (const auto& f : lines) {
        ASSERT_GE(f.size(), 3u);
        SCOPED_TRACE(f[0] + " " + f[1] + " " + f[2] + " " + (f.size() > 4 ? f[3] + " " + f[4] : ""));
        if (!images.count(f[0])) {
            ASSERT_TRUE(test::LoadFrame(f[0], images[f[0]]));
        }
        const test::TFrameBuffers& img = images[f[0]];
        const TPixelSource src = img.Source();
        if (f[1] == "region") {
            // Region lines hold file, "region", shape, zoom, coordinates, count, mean, min, max
            // and SD, in that order.
            ASSERT_EQ(f.size(), 10u);
            const int32_t zoom = StrToIntDef(f[3], 0);
            const std::vector<int32_t> c = Ints(f[4]);
            TRegionStats s;
            bool ok = false;
            if (f[2] == "polygon") {
                TPolyAnno poly;
                // Coordinates are read as x, y pairs; an odd trailing value is ignored.
                for (size_t i = 0; i + 1 < c.size(); i += 2) poly.AddPoint(c[i], c[i + 1]);
                poly.Close();
                ok = PolygonStats(src, poly, zoom, s);
            } else {
                // Rect and ellipse use the first four coordinates as a picture-space drag,
                // converted to image pixels at the line's zoom and clamped to the image.
                const TRegionRect r = RegionFromPicture({c[0], c[1], c[2], c[3]}, zoom, src.Columns, src.Rows);
                ok = f[2] == "rect" ? RectStats(src, r, s) : EllipseStats(src, r, s);
            }
            ASSERT_TRUE(ok);
            EXPECT_EQ(s.Count, StrToIntDef(f[5], -1));
            const double mean = StrToFloatDef(f[6], 0), sd = StrToFloatDef(f[9], -1);
            // The tolerance scales with the mean, plus 1 so that means near zero still get a
            // margin of about 1e-9.
            EXPECT_NEAR(s.MeanExact, mean, 1e-9 * (1 + std::abs(mean)));
            EXPECT_EQ(s.Mean, Round(mean));
            EXPECT_EQ(s.Min, StrToIntDef(f[7], 0));
            EXPECT_EQ(s.Max, StrToIntDef(f[8], 0));
            EXPECT_NEAR(s.SD, sd, 1e-9 * (1 + sd));
            ++regions;
        } else if (f[1] == "window") {
            const std::vector<int32_t> c = Ints(f[2]);
            TRegionWindow w;
            ASSERT_TRUE(RegionWindow(src, {c[0], c[1], c[2], c[3]}, false, 100, w));
            EXPECT_EQ(w.Min, StrToIntDef(f[3], 0));
            EXPECT_EQ(w.Max, StrToIntDef(f[4], 0));
            // Center uses integer division, so min 10 and max 15 give center 12.
            EXPECT_EQ(w.Width, w.Max - w.Min);
            EXPECT_EQ(w.Center, w.Min + (w.Max - w.Min) / 2);
            ++windows;
        } else if (f[1] == "histogram") {
            const std::vector<int32_t> counts = GetHistogram65k(img.Samples, img.Info.Signed);
            ASSERT_EQ(counts.size(), 65536u);
            std::vector<std::string> bins;
            SplitString(bins, f[2], ',');
            // Bins missing from the fixture's "bin:count" list are expected to be zero.
            std::vector<int32_t> expected(65536, 0);
            for (const std::string& b : bins) {
                const size_t colon = b.find(':');
                expected[static_cast<size_t>(StrToIntDef(b.substr(0, colon), 0))] = StrToIntDef(b.substr(colon + 1), 0);
            }
            EXPECT_EQ(counts, expected);
            ++histograms;
        }
    }
    EXPECT_EQ(histograms, 2);
    EXPECT_GE(windows, 3);
    EXPECT_GE(regions, 15);
}

// A small synthetic image: value = 10 x column + row.
TPixelSource Ramp(int32_t cols, int32_t rows) {
    return {cols, rows, [cols, rows](int32_t x, int32_t y) {
                // Reads outside the image return 0 instead of failing.
                return (x < 0 || y < 0 || x >= cols || y >= rows) ? 0 : 10 * x + y;
            }};
}

TEST(RegionStats, EdgesSinglePixelsAndEmptyRegions) {
    const TPixelSource src = Ramp(8, 6);
    TRegionStats s;
    // A 2 x 2 region reads 4 values; the right and bottom edges stay out.
    ASSERT_TRUE(RectStats(src, {2, 3, 4, 5}, s));
    EXPECT_EQ(s.Count, 4);
    EXPECT_EQ(s.Min, 23);
    EXPECT_EQ(s.Max, 34);
    // One pixel: its value three times and deviation 0.0.
    ASSERT_TRUE(RectStats(src, {5, 1, 6, 2}, s));
    EXPECT_EQ(s.Count, 1);
    EXPECT_EQ(s.Mean, 51);
    EXPECT_EQ(s.Min, 51);
    EXPECT_EQ(s.Max, 51);
    EXPECT_EQ(s.SD, 0.0);
    EXPECT_EQ(MsmtRegionValues(s.Mean, s.Min, s.Max, s.SD)[2], "51 SD: 0.0");
    // A drag along one axis holds no pixel.
    EXPECT_FALSE(RectStats(src, {3, 2, 3, 5}, s));
    EXPECT_FALSE(EllipseStats(src, {3, 2, 6, 2}, s));
    // The mean rounds halves to even: values 20 and 21 give 20.5 → 20, 21 and 22 give 22.
    ASSERT_TRUE(RectStats(src, {2, 0, 3, 2}, s));
    EXPECT_EQ(s.Mean, 20);
    ASSERT_TRUE(RectStats(src, {2, 1, 3, 3}, s));
    EXPECT_EQ(s.Mean, 22);

    // Drag rectangles: sides scaled by the zoom, sorted, clamped to the last pixel.
    EXPECT_EQ(RegionFromPicture({30, 20, -10, 5}, 200, 8, 6), (TRegionRect{0, 2, 7, 5}));
    EXPECT_EQ(RegionFromPicture({1, 1, 3, 5}, 200, 8, 6), (TRegionRect{0, 0, 2, 2}));  // 0.5→0, 1.5→2, 2.5→2
}

TEST(RegionStats, EllipseTakesPixelsWhoseCentreIsInside) {
    // A 4 x 4 box: the corner pixels (centres 1.5 from the middle in both axes) are outside.
    const TPixelSource src = Ramp(10, 10);
    TRegionStats s;
    ASSERT_TRUE(EllipseStats(src, {0, 0, 4, 4}, s));
    EXPECT_EQ(s.Count, 12);
    // A 1-pixel-wide box keeps its whole column (centres on the axis lie on the ellipse).
    ASSERT_TRUE(EllipseStats(src, {2, 0, 3, 5}, s));
    EXPECT_EQ(s.Count, 5);
}

TEST(RegionStats, PolygonAreaAndZoom) {
    // At 1000 % the picture rectangle (20, 30)-(70, 50) holds the 5 x 2 image pixels (2…6, 3…4).
    TPolyAnno poly;
    for (TPoint p : {TPoint{20, 30}, TPoint{70, 30}, TPoint{70, 50}, TPoint{20, 50}}) poly.AddPoint(p.X, p.Y);
    poly.Close();
    const TPixelSource src = Ramp(40, 40);
    TRegionStats s;
    ASSERT_TRUE(PolygonStats(src, poly, 1000, s));
    EXPECT_EQ(s.Count, 10);
    // Ten pixels at 0.5 by 0.5 give 10 × 0.25 = 2.5.
    EXPECT_DOUBLE_EQ(RegionArea(s.Count, 0.5, 0.5), 2.5);
    // The values 10 x + y average x = 4 and y = 3.5, so the mean is 43.5, shown rounded to 44.
    EXPECT_EQ(MsmtPolygonValue(s.Mean, s.Min, s.Max, s.SD, RegionArea(s.Count, 0.5, 0.5)).substr(0, 3), "44>");  // mean 43.5
    // At 250 % the same picture polygon covers 20 x 8 image pixels.
    ASSERT_TRUE(PolygonStats(src, poly, 250, s));
    // The sides divide by 2.5 to columns 8 to 28 and rows 12 to 20, giving 20 x 8 = 160 pixels.
    EXPECT_EQ(s.Count, 160);
    // A polygon beyond the image, and no polygon at all, give nothing.
    TPolyAnno far;
    for (TPoint p : {TPoint{500, 500}, TPoint{600, 500}, TPoint{600, 600}}) far.AddPoint(p.X, p.Y);
    far.Close();
    EXPECT_FALSE(PolygonStats(src, far, 100, s));
    EXPECT_FALSE(PolygonStats(src, TPolyAnno{}, 100, s));
}

TEST(RegionStats, RegionWindowAndHistogramEdges) {
    const TPixelSource flat{4, 4, [](int32_t, int32_t) { return 100; }};
    TRegionWindow w;
    // All values are 100, so the window collapses to width 0 centred on 100.
    ASSERT_TRUE(RegionWindow(flat, {0, 0, 3, 3}, false, 100, w));
    EXPECT_EQ(w.Width, 0);
    EXPECT_EQ(w.Center, 100);
    EXPECT_FALSE(RegionWindow(flat, {2, 0, 2, 3}, false, 100, w));
    // While smoothing the sides are picture pixels: 300 % → div 3, then clamped.
    const TPixelSource ramp = Ramp(8, 6);
    // Dividing by 3 gives (1, 1) to (33, 2), and 33 clamps to column 7. The expected maximum at
    // (7, 2) shows that column 7 and row 2 are both read here.
    ASSERT_TRUE(RegionWindow(ramp, {3, 3, 100, 8}, true, 300, w));
    EXPECT_EQ(w.Min, 11);  // (1, 1)
    EXPECT_EQ(w.Max, 72);  // (7, 2)

    const std::vector<uint16_t> samples = {0, 1, 1, 0xFFFF, 0x8000};
    std::vector<int32_t> h = GetHistogram65k(samples, false);
    EXPECT_EQ(h[0], 1);
    EXPECT_EQ(h[1], 2);
    EXPECT_EQ(h[65535], 1);
    EXPECT_EQ(h[32768], 1);
    // Signed mode reads each sample as a 16-bit two's complement value and adds 32768, so 0x8000
    // lands in bin 0 and 0xFFFF in bin 32767.
    h = GetHistogram65k(samples, true);
    EXPECT_EQ(h[32768], 1);  // 0
    EXPECT_EQ(h[32769], 2);  // 1
    EXPECT_EQ(h[32767], 1);  // -1
    EXPECT_EQ(h[0], 1);      // -32768
    // An empty sample list still yields all 65536 bins, each zero.
    EXPECT_EQ(GetHistogram65k({}, false), std::vector<int32_t>(65536, 0));
}

}  // namespace
}  // namespace vex
