/*
 * Mirrors and turns row-major pixel buffers. FlipPixels swaps whole pixels or whole rows in place,
 * and hands one-byte pixels to the typed template. RotatedSize chooses the output size for a
 * resampling turn. The two RotateArbitrary functions allocate an output of that size and run every
 * output pixel through the shared Resample helper, which maps it back to a source position; they
 * then blend the four neighbouring samples bilinearly. Positions outside the source keep the fill
 * value the output was created with, and rows and cols change only when a new buffer is returned.
 */
#include "ViewerPlugin/view/render/Orientation.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numbers>

#include "ViewerPlugin/core/Numbers.h"

namespace vex {

void FlipPixels(std::vector<std::uint8_t>& buf, int rows, int cols, int pixelSize, bool horizontal) {
    const std::size_t r = static_cast<std::size_t>(rows), c = static_cast<std::size_t>(cols),
                      p = static_cast<std::size_t>(pixelSize);
    // This size check bounds every memcpy offset below; a short or empty buffer is left untouched.
    if (rows <= 0 || cols <= 0 || pixelSize <= 0 || buf.size() < r * c * p) return;
    if (pixelSize == 1) {
        FlipPixels<std::uint8_t>(buf, rows, cols, horizontal);
        return;
    }
    const std::size_t stride = c * p;
    if (horizontal) {
        std::uint8_t tmp[8];
        for (std::size_t y = 0; y < r; ++y) {
            std::uint8_t* row = buf.data() + y * stride;
            // a and b walk inwards from both ends and stop when they meet, so with c = 5 the pairs
            // 0↔4 and 1↔3 are swapped and pixel 2 stays; with c = 1 nothing is swapped.
            for (std::size_t a = 0, b = c - 1; a < b; ++a, --b) {
                std::memcpy(tmp, row + a * p, p);
                std::memcpy(row + a * p, row + b * p, p);
                std::memcpy(row + b * p, tmp, p);
            }
        }
    } else {
        // Vertical mirroring swaps whole rows of stride bytes through a row-sized scratch buffer,
        // pairing row a with row r − 1 − a.
        std::vector<std::uint8_t> tmp(stride);
        for (std::size_t a = 0, b = r - 1; a < b; ++a, --b) {
            std::memcpy(tmp.data(), buf.data() + a * stride, stride);
            std::memcpy(buf.data() + a * stride, buf.data() + b * stride, stride);
            std::memcpy(buf.data() + b * stride, tmp.data(), stride);
        }
    }
}

void RotatedSize(int w, int h, double angle, int& outW, int& outH) {
    // Exact comparison picks quarter and half turns, so that rounding in cos and sin cannot change
    // their size.
    if (angle == 90 || angle == 270) {
        outW = h;
        outH = w;
        return;
    }
    if (angle == 180 || angle == 360) {
        outW = w;
        outH = h;
        return;
    }
    // The centred rectangle's corners are turned, and by symmetry two corners per axis give the
    // box. For w = h = 100 at 45°: x2 = −70.71 rounds to −71 and y2 to 71, so the output is 142 ×
    // 142.
    const double t = angle * std::numbers::pi / 180.0;
    const double cs = std::cos(t), sn = std::sin(t);
    const double a = w / 2, b = h / 2;
    const int64_t x1 = Round(cs * (-a) - sn * (-b)), x2 = Round(cs * (-a) - sn * b);
    const int64_t y1 = Round(cs * (-b) - sn * (-a)), y2 = Round(cs * b - sn * (-a));
    outW = static_cast<int>(2 * std::max(std::llabs(x1), std::llabs(x2)));
    outH = static_cast<int>(2 * std::max(std::llabs(y1), std::llabs(y2)));
}

namespace {

// Source position of output (x, y); floor gives the top-left sample and fractions in [0, 1).
template <typename Emit>
void Resample(int w, int h, int W, int H, double angle, Emit&& emit) {
    // cx, cy is the output centre, and dx, dy is the margin by which the output exceeds the source
    // on each side, so the source sits centred in the output.
    const int cx = W / 2, cy = H / 2, dx = (W - w) / 2, dy = (H - h) / 2;
    // The angle is negated because each output position is turned back into the source.
    const double phi = -angle * std::numbers::pi / 180.0;
    const double cs = std::cos(phi), sn = std::sin(phi);
    for (int y = 0; y < H; ++y) {
        const double ty = 2.0 * (y - cy) + 1.0;
        for (int x = 0; x < W; ++x) {
            // Doubled coordinates from the centre (2(x − cx) + 1) put pixel centres on odd
            // integers. With angle 0 and W = w, sx works out to exactly x.
            const double tx = 2.0 * (x - cx) + 1.0;
            double sx = (tx * cs - ty * sn - 1.0) / 2.0 + cx - dx;
            double sy = (tx * sn + ty * cs - 1.0) / 2.0 + cy - dy;
            // The sine and cosine of whole turns are not exact: a position a rounding error off a
            // sample is that sample (a 360° turn keeps every value, the first row and column too).
            if (std::fabs(sx - std::nearbyint(sx)) < 1e-9) sx = std::nearbyint(sx);
            if (std::fabs(sy - std::nearbyint(sy)) < 1e-9) sy = std::nearbyint(sy);
            const double fa = std::floor(sx), fb = std::floor(sy);
            // Written as a negation, so a NaN position also counts as outside.
            if (!(fa >= 0 && fa < w && fb >= 0 && fb < h)) {
                emit(x, y, -1, -1, 0.0, 0.0);
                continue;
            }
            emit(x, y, static_cast<int>(fa), static_cast<int>(fb), sx - fa, sy - fb);
        }
    }
}

}  // namespace

std::vector<std::uint8_t> RotateArbitrary(const std::vector<std::uint8_t>& src, int& rows, int& cols, int channels,
                                          double angle) {
    const int w = cols, h = rows;
    const std::size_t ch = static_cast<std::size_t>(channels);
    // On a bad size or a short buffer the source comes back unchanged, with rows and cols
    // untouched.
    if (w <= 0 || h <= 0 || channels <= 0 || src.size() < static_cast<std::size_t>(w) * h * ch) return src;
    int W = 0, H = 0;
    RotatedSize(w, h, angle, W, H);
    if (W <= 0 || H <= 0) return src;
    // The zero fill is the background, because the callback skips outside pixels.
    std::vector<std::uint8_t> out(static_cast<std::size_t>(W) * H * ch, 0);
    auto at = [&](int x, int y, std::size_t c) { return static_cast<double>(src[(static_cast<std::size_t>(y) * w + x) * ch + c]); };
    Resample(w, h, W, H, angle, [&](int x, int y, int a, int b, double fx, double fy) {
        if (a < 0) return;
        // At the last column or row the neighbour is clamped to itself, so edge samples never read
        // past the source.
        const int a1 = std::min(a + 1, w - 1), b1 = std::min(b + 1, h - 1);
        for (std::size_t c = 0; c < ch; ++c) {
            // Each channel blends along x on both rows, then along y. For samples 10, 20 above,
            // 20, 40 below and fx 0.5, fy 0.25: top 15, bottom 30, result 18.75, rounded to 19.
            const double top = at(a, b, c) + (at(a1, b, c) - at(a, b, c)) * fx;
            const double bottom = at(a, b1, c) + (at(a1, b1, c) - at(a, b1, c)) * fx;
            const int64_t v = Round(top + (bottom - top) * fy);
            out[(static_cast<std::size_t>(y) * W + x) * ch + c] = static_cast<std::uint8_t>(std::clamp<int64_t>(v, 0, 255));
        }
    });
    rows = H;
    cols = W;
    return out;
}

std::vector<std::uint16_t> RotateArbitrary16(const std::vector<std::uint16_t>& src, int& rows, int& cols,
                                             double angle, int maxValue, std::uint16_t background) {
    const int w = cols, h = rows;
    if (w <= 0 || h <= 0 || src.size() < static_cast<std::size_t>(w) * h) return src;
    int W = 0, H = 0;
    RotatedSize(w, h, angle, W, H);
    if (W <= 0 || H <= 0) return src;
    // Outside pixels keep the caller's background value.
    std::vector<std::uint16_t> out(static_cast<std::size_t>(W) * H, background);
    auto at = [&](int x, int y) {
        // A sample above maxValue blends as maxValue.
        return static_cast<double>(std::min<int>(src[static_cast<std::size_t>(y) * w + x], maxValue));
    };
    Resample(w, h, W, H, angle, [&](int x, int y, int a, int b, double fx, double fy) {
        if (a < 0) return;
        const int a1 = std::min(a + 1, w - 1), b1 = std::min(b + 1, h - 1);
        const double top = at(a, b) + (at(a1, b) - at(a, b)) * fx;
        const double bottom = at(a, b1) + (at(a1, b1) - at(a, b1)) * fx;
        const int64_t v = Round(top + (bottom - top) * fy);
        // The blend is clamped into 0 .. maxValue before narrowing to 16 bits.
        out[static_cast<std::size_t>(y) * W + x] = static_cast<std::uint16_t>(std::clamp<int64_t>(v, 0, maxValue));
    });
    rows = H;
    cols = W;
    return out;
}

}  // namespace vex
