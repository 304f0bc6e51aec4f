#pragma once
// Mirroring and turning of pixel buffers (rows from the top, `pixelSize` bytes a pixel: 1 grey,
// 2 a 16-bit sample, 3 RGB). A positive angle turns clockwise on the screen.

#include <cstdint>
#include <utility>
#include <vector>

namespace vex {

// Mirrors left–right (`horizontal`) or top–bottom in place; whole pixels keep their byte order.
void FlipPixels(std::vector<std::uint8_t>& buf, int rows, int cols, int pixelSize, bool horizontal);
template <typename T>
void FlipPixels(std::vector<T>& buf, int rows, int cols, bool horizontal) {
    const std::size_t r = static_cast<std::size_t>(rows), c = static_cast<std::size_t>(cols);
    if (rows <= 0 || cols <= 0 || buf.size() < r * c) return;
    if (horizontal) {
        for (std::size_t y = 0; y < r; ++y) {
            T* row = buf.data() + y * c;
            for (std::size_t a = 0, b = c - 1; a < b; ++a, --b) std::swap(row[a], row[b]);
        }
    } else {
        for (std::size_t a = 0, b = r - 1; a < b; ++a, --b)
            for (std::size_t x = 0; x < c; ++x) std::swap(buf[a * c + x], buf[b * c + x]);
    }
}

// Turns by 90, 180 or 270 degrees (other angles do nothing and return false). For 90 and 270
// `rows` and `cols` are exchanged.
template <typename T>
bool RotateQuarterPixels(std::vector<T>& buf, int& rows, int& cols, std::size_t p, int angle) {
    if (angle != 90 && angle != 180 && angle != 270) return false;
    const std::size_t r = static_cast<std::size_t>(rows), c = static_cast<std::size_t>(cols);
    if (rows <= 0 || cols <= 0 || p == 0 || buf.size() < r * c * p) return false;
    std::vector<T> out(r * c * p);
    if (angle == 180) {
        const std::size_t n = r * c;
        for (std::size_t k = 0; k < n; ++k)
            for (std::size_t b = 0; b < p; ++b) out[k * p + b] = buf[(n - 1 - k) * p + b];
    } else {
        // New size: c rows of r columns. 90: new (y, x) = old (r − 1 − x, y); 270: old (x, c − 1 − y).
        for (std::size_t y = 0; y < c; ++y)
            for (std::size_t x = 0; x < r; ++x) {
                const std::size_t src = angle == 90 ? ((r - 1 - x) * c + y) : (x * c + (c - 1 - y));
                for (std::size_t b = 0; b < p; ++b) out[(y * r + x) * p + b] = buf[src * p + b];
            }
        std::swap(rows, cols);
    }
    std::copy(out.begin(), out.end(), buf.begin());
    return true;
}
inline bool RotateQuarter(std::vector<std::uint8_t>& buf, int& rows, int& cols, int pixelSize, int angle) {
    return pixelSize > 0 && RotateQuarterPixels(buf, rows, cols, static_cast<std::size_t>(pixelSize), angle);
}
template <typename T>
bool RotateQuarter(std::vector<T>& buf, int& rows, int& cols, int angle) {
    return RotateQuarterPixels(buf, rows, cols, 1, angle);
}

// The output size of a resampling turn of a w × h image by `angle` degrees: the exchanged size
// for 90 and 270, the same size for 180 and 360, else the bounding box of the turned rectangle.
void RotatedSize(int w, int h, double angle, int& outW, int& outH);

// Resampling turn of bytes (`channels` 1 or 3): bilinear from floor(sx), floor(sy); outside
// the source the background 0. Returns the new buffer; `rows`/`cols` become its size.
std::vector<std::uint8_t> RotateArbitrary(const std::vector<std::uint8_t>& src, int& rows, int& cols, int channels,
                                          double angle);
// The same for 16-bit values in 0 .. maxValue (samples read clamped to it); outside the source
// the value `background`.
std::vector<std::uint16_t> RotateArbitrary16(const std::vector<std::uint16_t>& src, int& rows, int& cols,
                                             double angle, int maxValue, std::uint16_t background);

}  // namespace vex
