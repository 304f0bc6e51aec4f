#pragma once
// Resampling of pixel buffers into a zoomed size, all in integer arithmetic:
// - the bilinear scaler with 15-bit fractions (smooth zoom);
// - nearest neighbour (the fast stretch used while scrolling, and plain unsmoothed zoom);
// - a box average (the final-quality stretch of RGB pictures through the display table).
// Sources are rows of `cols` pixels of `channels` samples, packed (row stride cols × channels).

#include <cstdint>
#include <vector>

namespace vex {

// Per output coordinate of one axis: the two source indexes and the 15-bit fraction.
struct TBilinearAxis {
    std::vector<int> I0, I1, F;
};

// Steps of ((src − 1) << 15) div (dst − 1); with dst < 2 (or src < 2) every output takes the
// nearest source sample (fraction 0).
TBilinearAxis BilinearAxis(int src, int dst);

// The scaler: out(x, y) = (s00 w00 + s01 w01 + s10 w10 + s11 w11) >> 15 with
// w01 = fx(32768 − fy) >> 15, w00 = (32768 − fy) − w01, w11 = fx fy >> 15, w10 = fy − w11.
// `emit(y, row)` receives each output row of dw × channels values (int32).
template <typename T, typename Emit>
void ScaleBilinear15(const T* src, int cols, int rows, int channels, int dw, int dh, Emit&& emit) {
    if (cols <= 0 || rows <= 0 || dw <= 0 || dh <= 0 || channels <= 0) return;
    const TBilinearAxis ax = BilinearAxis(cols, dw);
    const TBilinearAxis ay = BilinearAxis(rows, dh);
    std::vector<std::int32_t> out(static_cast<std::size_t>(dw) * channels);
    std::vector<std::int32_t> w01(static_cast<std::size_t>(dw)), w11(static_cast<std::size_t>(dw));
    const std::size_t stride = static_cast<std::size_t>(cols) * channels;
    for (int y = 0; y < dh; ++y) {
        const std::int32_t fy = ay.F[static_cast<std::size_t>(y)];
        const T* r0 = src + static_cast<std::size_t>(ay.I0[static_cast<std::size_t>(y)]) * stride;
        const T* r1 = src + static_cast<std::size_t>(ay.I1[static_cast<std::size_t>(y)]) * stride;
        for (int x = 0; x < dw; ++x) {
            const std::int32_t fx = ax.F[static_cast<std::size_t>(x)];
            w01[static_cast<std::size_t>(x)] = (fx * (32768 - fy)) >> 15;
            w11[static_cast<std::size_t>(x)] = (fx * fy) >> 15;
        }
        std::int32_t* o = out.data();
        for (int x = 0; x < dw; ++x) {
            const std::int64_t a01 = w01[static_cast<std::size_t>(x)];
            const std::int64_t a00 = (32768 - fy) - a01;
            const std::int64_t a11 = w11[static_cast<std::size_t>(x)];
            const std::int64_t a10 = fy - a11;
            const std::size_t x0 = static_cast<std::size_t>(ax.I0[static_cast<std::size_t>(x)]) * channels;
            const std::size_t x1 = static_cast<std::size_t>(ax.I1[static_cast<std::size_t>(x)]) * channels;
            for (int c = 0; c < channels; ++c) {
                const std::int64_t v = r0[x0 + c] * a00 + r0[x1 + c] * a01 + r1[x0 + c] * a10 + r1[x1 + c] * a11;
                *o++ = static_cast<std::int32_t>(v >> 15);
            }
        }
        emit(y, static_cast<const std::int32_t*>(out.data()));
    }
}

// The bilinear scaler for one-sample 16-bit data, specialised for speed: `out` receives
// dw × dh table indexes (sample + offset, as 16 bits), the values a window table maps.
// With `table`, each index is also looked up and written to `picture` (rows of `pictureStride`
// bytes) in the same pass.
void ScaleBilinearIndexes(const std::uint16_t* src, bool isSigned, int offset, int cols, int rows, int dw, int dh,
                          std::uint16_t* out, const std::uint8_t* table = nullptr, std::uint8_t* picture = nullptr,
                          int pictureStride = 0);
// The bilinear scaler for bytes (grey: channels 1, RGB: channels 3) into packed rows of `outStride` bytes.
void ScaleBilinearBytes(const std::uint8_t* src, int cols, int rows, int channels, int dw, int dh, std::uint8_t* out,
                        int outStride);

// Nearest neighbour: out(x, y) = src(x × cols div dw, y × rows div dh).
void ScaleNearest(const std::uint8_t* src, int cols, int rows, int channels, int dw, int dh, std::uint8_t* out,
                  int outStride);

// Box average: each output pixel is the mean (halves to even) of the source pixels its area
// covers; enlarging falls back to the nearest source pixel.
void ScaleBox(const std::uint8_t* src, int cols, int rows, int channels, int dw, int dh, std::uint8_t* out,
              int outStride);

}  // namespace vex
