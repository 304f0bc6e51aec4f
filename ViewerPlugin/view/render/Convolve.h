#pragma once
// The 3 × 3 convolution behind the pane's filters. Border pixels (first and last row and column)
// keep their values; every inner pixel becomes the weighted sum of its neighbourhood, taken from
// the buffer as it was before the pass, divided by the divisor (truncating toward zero) and
// clamped to the sample range. Buffers of fewer than 3 rows or columns stay unchanged.

#include <array>
#include <cstdint>
#include <span>

namespace vex {

// Nine weights in row order (top left, top, top right, left, centre, ... bottom right).
struct TKernel3x3 {
    std::array<int, 9> W{};
    int Divisor = 1;  // 1 .. 65535
};

namespace kernels {
inline constexpr TKernel3x3 Sharpen{{-1, -1, -1, -1, 16, -1, -1, -1, -1}, 8};
inline constexpr TKernel3x3 Soften{{2, 2, 2, 2, 0, 2, 2, 2, 2}, 16};
inline constexpr TKernel3x3 EdgeEnhance{{0, -1, 0, -1, 5, -1, 0, -1, 0}, 1};
inline constexpr TKernel3x3 Blur{{3, 3, 3, 3, 8, 3, 3, 3, 3}, 32};
inline constexpr TKernel3x3 LowPass{{1, 1, 1, 1, 1, 1, 1, 1, 1}, 9};
inline constexpr TKernel3x3 HighPass{{-1, -1, -1, -1, 9, -1, -1, -1, -1}, 1};
inline constexpr TKernel3x3 SlightlySoften{{0, 1, 0, 1, 2, 1, 0, 1, 0}, 6};
inline constexpr TKernel3x3 Laplace{{-1, -1, -1, -1, 8, -1, -1, -1, -1}, 1};
}  // namespace kernels

// Bytes of `channels` samples a pixel (1 grey, 3 RGB), each channel from its own neighbours.
void Convolve3x3(std::span<std::uint8_t> pixels, int cols, int rows, int channels, const TKernel3x3& kernel);
// Unsigned 16-bit samples, results clamped to 0 .. maxValue.
void Convolve3x3(std::span<std::uint16_t> samples, int cols, int rows, const TKernel3x3& kernel,
                 int maxValue = 65535);

}  // namespace vex
