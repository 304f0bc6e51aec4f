/*
 * Computes pixel statistics for rectangle, ellipse and polygon regions, plus the value window of a
 * rectangle and a 16-bit histogram. Each region function hands Collect a visitor that walks its
 * pixels. Collect runs the visitor twice: first for count, sum, minimum and maximum, then for
 * squared deviations from the mean, so the visitor must yield the same values both times.
 * RegionFromPicture turns a picture-pixel drag into buffer indices of the kind the rectangle and
 * ellipse functions take.
 */
#include "ViewerPlugin/view/tools/RegionStats.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "ViewerPlugin/core/Numbers.h"

namespace vex {

namespace {

// Values below 0 give 0 and values at or above limit give limit - 1, e.g. 700 with limit 512 gives
// 511.
int32_t ClampIndex(int64_t v, int32_t limit) {
    if (v < 0) return 0;
    if (v >= limit) return limit - 1;
    return static_cast<int32_t>(v);
}

// Two passes over the same pixels: the sum (exact in 64 bits), then the squared deviations.
template <typename Visit>
bool Collect(Visit visit, TRegionStats& stats) {
    // Reset first so that a false return leaves every field at zero.
    stats = {};
    int64_t sum = 0;
    int32_t lo = std::numeric_limits<int32_t>::max(), hi = std::numeric_limits<int32_t>::min();
    visit([&](int32_t v) {
        ++stats.Count;
        sum += v;
        lo = std::min(lo, v);
        hi = std::max(hi, v);
    });
    // An empty region, e.g. Left == Right, stops here before the mean would divide by zero.
    if (stats.Count == 0) return false;
    const double mean = static_cast<double>(sum) / static_cast<double>(stats.Count);
    double squares = 0;
    visit([&](int32_t v) {
        const double d = v - mean;
        squares += d * d;
    });
    stats.MeanExact = mean;
    stats.Mean = static_cast<int32_t>(Round(mean));
    stats.Min = lo;
    stats.Max = hi;
    // Values 1 and 3 give mean 2, squares 2 and SD = sqrt(2 / 1) ≈ 1.414.
    stats.SD = stats.Count > 1 ? std::sqrt(squares / static_cast<double>(stats.Count - 1)) : 0.0;
    return true;
}

}  // namespace

TRegionRect RegionFromPicture(const TRegionRect& drag, int32_t zoom, int32_t columns, int32_t rows) {
    // A zoom of 0 or below is read as 100, so the drag is then only sorted and clamped. At zoom
    // 200 a side at 300 becomes 150.
    const double z = zoom > 0 ? zoom : 100;
    auto image = [z](int32_t v) { return Round(v * 100.0 / z); };
    const int64_t x1 = image(drag.Left), x2 = image(drag.Right), y1 = image(drag.Top), y2 = image(drag.Bottom);
    TRegionRect r;
    // Sorting with min/max makes a drag from bottom-right to top-left give the same rectangle as
    // the opposite drag.
    r.Left = ClampIndex(std::min(x1, x2), columns);
    r.Right = ClampIndex(std::max(x1, x2), columns);
    r.Top = ClampIndex(std::min(y1, y2), rows);
    r.Bottom = ClampIndex(std::max(y1, y2), rows);
    return r;
}

bool RectStats(const TPixelSource& src, const TRegionRect& region, TRegionStats& stats) {
    return Collect([&](auto&& add) {
        for (int32_t x = region.Left; x < region.Right; ++x)
            for (int32_t y = region.Top; y < region.Bottom; ++y) add(src.Value(x, y));
    }, stats);
}

bool EllipseStats(const TPixelSource& src, const TRegionRect& region, TRegionStats& stats) {
    // Widths are taken in 64 bits so Right - Left cannot overflow. A width or height of 0 or below
    // makes the loops empty, and the call returns false.
    const int64_t w = static_cast<int64_t>(region.Right) - region.Left;
    const int64_t h = static_cast<int64_t>(region.Bottom) - region.Top;
    // Centre (i + 1/2, j + 1/2) inside the ellipse of semi-axes w/2, h/2 round (w/2, h/2), times
    // (2wh)^2 to stay in integers; 128 bits hold the product for any 32-bit size.
    const __int128 limit = static_cast<__int128>(w * w) * (h * h);
    auto inside = [&](int64_t i, int64_t j) {
        // dx and dy are twice the centre's offset. With w = h = 4 the limit is 256. Pixel (0,0)
        // has dx = dy = -3, giving 144 + 144 = 288, so it is outside. Pixel (1,0) gives 16 + 144 =
        // 160, so it is inside.
        const int64_t dx = 2 * i + 1 - w, dy = 2 * j + 1 - h;
        return static_cast<__int128>(dx * dx) * (h * h) + static_cast<__int128>(dy * dy) * (w * w) <= limit;
    };
    return Collect([&](auto&& add) {
        for (int64_t i = 0; i < w; ++i)
            for (int64_t j = 0; j < h; ++j)
                if (inside(i, j)) add(src.Value(static_cast<int32_t>(region.Left + i), static_cast<int32_t>(region.Top + j)));
    }, stats);
}

bool PolygonStats(const TPixelSource& src, const TPolyAnno& poly, int32_t zoom, TRegionStats& stats) {
    const int32_t count = poly.GetCount();
    // This also keeps zoom from being a divisor of 0 in first, last and the point mapping.
    if (count < 1 || zoom <= 0 || src.Columns <= 0 || src.Rows <= 0) {
        stats = {};
        return false;
    }
    // Only pixels whose picture point can lie in the polygon's box are tested: the rest are
    // outside anyway, and a large image at high zoom is not walked whole.
    int64_t minX = INT64_MAX, minY = INT64_MAX, maxX = INT64_MIN, maxY = INT64_MIN;
    for (int32_t i = 0; i < count; ++i) {
        TPoint p;
        poly.GetPoint(i, p);
        minX = std::min<int64_t>(minX, p.X);
        maxX = std::max<int64_t>(maxX, p.X);
        minY = std::min<int64_t>(minY, p.Y);
        maxY = std::max<int64_t>(maxY, p.Y);
    }
    // first and last widen the box by a pixel each way, since the picture point truncates. At zoom
    // 200 a box from x 100 to 140 gives first 49 and last (141·100/200) + 1 = 71, an exclusive
    // end.
    auto first = [zoom](int64_t v, int32_t limit) { return static_cast<int32_t>(std::clamp<int64_t>(v * 100 / zoom - 1, 0, limit)); };
    auto last = [zoom](int64_t v, int32_t limit) { return static_cast<int32_t>(std::clamp<int64_t>((v + 1) * 100 / zoom + 1, 0, limit)); };
    const int32_t x0 = first(minX, src.Columns), x1 = last(maxX, src.Columns);
    const int32_t y0 = first(minY, src.Rows), y1 = last(maxY, src.Rows);
    return Collect([&](auto&& add) {
        for (int32_t y = y0; y < y1; ++y)
            for (int32_t x = x0; x < x1; ++x) {
                // This is the buffer-to-picture mapping the polygon is tested in; at zoom 200,
                // pixel 50 maps to point 100.
                const TPoint p{static_cast<int32_t>(static_cast<int64_t>(x) * zoom / 100),
                               static_cast<int32_t>(static_cast<int64_t>(y) * zoom / 100)};
                if (poly.Contains(p)) add(src.Value(x, y));
            }
    }, stats);
}

bool RegionWindow(const TPixelSource& src, const TRegionRect& rect, bool smoothing, int32_t zoom, TRegionWindow& window) {
    // On false the window is left untouched.
    if (rect.Left == rect.Right || rect.Top == rect.Bottom || src.Columns <= 0 || src.Rows <= 0) return false;
    auto side = [&](int32_t v, int32_t limit) {
        // Without smoothing the sides are used as buffer indices directly. With smoothing at zoom
        // 50, a side at 100 becomes 200.
        const int64_t b = smoothing && zoom > 0 ? static_cast<int64_t>(v) * 100 / zoom : v;
        return ClampIndex(b, limit);
    };
    const int32_t left = side(rect.Left, src.Columns), right = side(rect.Right, src.Columns);
    const int32_t top = side(rect.Top, src.Rows), bottom = side(rect.Bottom, src.Rows);
    // Starting from a real value needs no sentinel. If the sides come out reversed, the loops run
    // zero times and the window is this single value.
    int32_t lo = src.Value(left, top), hi = lo;
    for (int32_t x = left; x <= right; ++x)
        for (int32_t y = top; y <= bottom; ++y) {
            const int32_t v = src.Value(x, y);
            lo = std::min(lo, v);
            hi = std::max(hi, v);
        }
    window.Min = lo;
    window.Max = hi;
    // The difference is taken in 64 bits. For -100 … 300 the width is 400 and the centre is 100. A
    // full 32-bit span is capped at INT32_MAX.
    const int64_t width = static_cast<int64_t>(hi) - lo;
    window.Width = static_cast<int32_t>(std::min<int64_t>(width, INT32_MAX));
    window.Center = static_cast<int32_t>(lo + width / 2);
    return true;
}

std::vector<int32_t> GetHistogram65k(std::span<const uint16_t> samples, bool isSigned) {
    std::vector<int32_t> counts(65536, 0);
    for (const uint16_t s : samples) {
        // Signed data is read as int16 and shifted, so stored 0x8000 lands in bin 0 and 0xFFFF
        // (-1) lands in bin 32767. Unsigned data uses the stored value as the bin.
        const uint32_t bin = isSigned ? static_cast<uint32_t>(static_cast<int16_t>(s) + 32768) : s;
        ++counts[bin];
    }
    return counts;
}

}  // namespace vex
