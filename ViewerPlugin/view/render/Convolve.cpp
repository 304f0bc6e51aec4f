#include "ViewerPlugin/view/render/Convolve.h"

#include <algorithm>
#include <vector>

namespace vex {
namespace {

// One pass over the inner pixels of one channel layout. The divisor is a template argument for
// the kernels in use, so the division becomes a multiplication; any other divisor goes through
// the generic instance.
template <typename T, int Div>
void Pass(const T* copy, T* out, int cols, int rows, int ch, const TKernel3x3& k, int divisor, int maxValue) {
    const std::size_t stride = static_cast<std::size_t>(cols) * static_cast<std::size_t>(ch);
    const int k0 = k.W[0], k1 = k.W[1], k2 = k.W[2], k3 = k.W[3], k4 = k.W[4], k5 = k.W[5], k6 = k.W[6], k7 = k.W[7],
              k8 = k.W[8];
    const int d = Div > 0 ? Div : divisor;
    const std::size_t first = static_cast<std::size_t>(ch), last = stride - static_cast<std::size_t>(ch);
    for (int y = 1; y < rows - 1; ++y) {
        const T* up = copy + static_cast<std::size_t>(y - 1) * stride;
        const T* mid = up + stride;
        const T* dn = mid + stride;
        T* o = out + static_cast<std::size_t>(y) * stride;
        for (std::size_t i = first; i < last; ++i) {
            const std::size_t l = i - static_cast<std::size_t>(ch), r = i + static_cast<std::size_t>(ch);
            const int s = k0 * up[l] + k1 * up[i] + k2 * up[r] + k3 * mid[l] + k4 * mid[i] + k5 * mid[r] + k6 * dn[l] +
                          k7 * dn[i] + k8 * dn[r];
            const int q = s / d;
            o[i] = static_cast<T>(q < 0 ? 0 : (q > maxValue ? maxValue : q));
        }
    }
}

template <typename T>
void Run(std::span<T> buf, int cols, int rows, int ch, const TKernel3x3& k, int maxValue) {
    if (cols < 3 || rows < 3 || ch < 1 || k.Divisor < 1) return;
    const std::size_t n = static_cast<std::size_t>(cols) * static_cast<std::size_t>(rows) * static_cast<std::size_t>(ch);
    if (buf.size() < n) return;
    const std::vector<T> copy(buf.begin(), buf.begin() + static_cast<std::ptrdiff_t>(n));
    T* out = buf.data();
    switch (k.Divisor) {
        case 1: Pass<T, 1>(copy.data(), out, cols, rows, ch, k, 1, maxValue); break;
        case 6: Pass<T, 6>(copy.data(), out, cols, rows, ch, k, 6, maxValue); break;
        case 8: Pass<T, 8>(copy.data(), out, cols, rows, ch, k, 8, maxValue); break;
        case 9: Pass<T, 9>(copy.data(), out, cols, rows, ch, k, 9, maxValue); break;
        case 16: Pass<T, 16>(copy.data(), out, cols, rows, ch, k, 16, maxValue); break;
        case 32: Pass<T, 32>(copy.data(), out, cols, rows, ch, k, 32, maxValue); break;
        default: Pass<T, 0>(copy.data(), out, cols, rows, ch, k, k.Divisor, maxValue); break;
    }
}

}  // namespace

void Convolve3x3(std::span<std::uint8_t> pixels, int cols, int rows, int channels, const TKernel3x3& kernel) {
    Run(pixels, cols, rows, channels, kernel, 255);
}

void Convolve3x3(std::span<std::uint16_t> samples, int cols, int rows, const TKernel3x3& kernel, int maxValue) {
    Run(samples, cols, rows, 1, kernel, std::clamp(maxValue, 0, 65535));
}

}  // namespace vex
