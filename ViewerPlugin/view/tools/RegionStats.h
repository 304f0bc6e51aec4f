#pragma once
// Region statistics of the region tools: mean, minimum, maximum and standard deviation of the
// pixel values inside a rectangle, an ellipse or a polygon, the window a rectangle's value range
// gives, and the histogram of the stored 16-bit values. Plain functions over the pane's pixel
// values: the pane passes its GetPixelValue (modality value for 16-bit data, the byte for 8-bit
// data, the green byte for RGB; 0 outside the buffer) and the buffer's size as displayed.

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "ViewerPlugin/view/geometry/PolyAnno.h"

namespace vex {

struct TPixelSource {
    int32_t Columns = 0;
    int32_t Rows = 0;
    std::function<int32_t(int32_t x, int32_t y)> Value;
};

struct TRegionRect {
    int32_t Left = 0;
    int32_t Top = 0;
    int32_t Right = 0;
    int32_t Bottom = 0;
    bool operator==(const TRegionRect&) const = default;
};

struct TRegionStats {
    int64_t Count = 0;
    double MeanExact = 0;
    int32_t Mean = 0;  // rounded, halves to even
    int32_t Min = 0;
    int32_t Max = 0;
    double SD = 0;     // sample deviation (n - 1); 0 for one value
};

// A drag rectangle in picture pixels as buffer pixels: each side x 100 / zoom rounded, sorted,
// clamped to [0, size - 1].
TRegionRect RegionFromPicture(const TRegionRect& drag, int32_t zoom, int32_t columns, int32_t rows);

// Columns Left … Right - 1 and rows Top … Bottom - 1 (the right and bottom edges are left out).
// False when the region holds no pixel.
bool RectStats(const TPixelSource& src, const TRegionRect& region, TRegionStats& stats);
// The pixels of that box whose centre lies in or on the inscribed ellipse (an exact integer test).
bool EllipseStats(const TPixelSource& src, const TRegionRect& region, TRegionStats& stats);
// Pixel (x, y) counts when the polygon (picture pixels) contains (x x zoom div 100, y x zoom div 100).
bool PolygonStats(const TPixelSource& src, const TPolyAnno& poly, int32_t zoom, TRegionStats& stats);
// Pixel count x column spacing x row spacing.
inline double RegionArea(int64_t count, double spacingX, double spacingY) {
    return static_cast<double>(count) * spacingX * spacingY;
}

// The window of a rectangle's values (both edges included, corners clamped, not sorted).
struct TRegionWindow {
    int32_t Min = 0;
    int32_t Max = 0;
    int32_t Width = 0;   // Max - Min
    int32_t Center = 0;  // Min + Width div 2
};
// `rect` in picture pixels; while smoothing each side becomes v x 100 div zoom first.
// False when the rectangle is empty in either direction or the source has no pixels.
bool RegionWindow(const TPixelSource& src, const TRegionRect& rect, bool smoothing, int32_t zoom, TRegionWindow& window);

// 65,536 counters of the stored values; a signed image's values are shifted by 32,768.
std::vector<int32_t> GetHistogram65k(std::span<const uint16_t> samples, bool isSigned);

}  // namespace vex
