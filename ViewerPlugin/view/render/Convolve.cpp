#include "ViewerPlugin/view/render/Convolve.h"

#include <algorithm>
#include <vector>

namespace vex {
namespace {

// One pass over the inner pixels. Two saved rows hold the originals of the rows above and at
// the one being written (the row below is still unchanged in the buffer), so no copy of the
// whole frame is made. The divisor and the channel count are template arguments for the kernels
// in use, so the division becomes a multiplication and the inner loop vectorises; a kernel
// symmetric about its centre (every one the pane uses) takes four sums instead of nine products.
template <typename T, int Div, int Ch>
void Pass(T* buf, int cols, int rows, const TKernel3x3& k, int divisor, int maxValue) {
    const std::size_t stride = static_cast<std::size_t>(cols) * Ch;
    const int d = Div > 0 ? Div : divisor;
    std::vector<T> prev(buf, buf + stride), cur(stride);
    const bool symmetric = k.W[0] == k.W[2] && k.W[0] == k.W[6] && k.W[0] == k.W[8] && k.W[1] == k.W[3] &&
                           k.W[1] == k.W[5] && k.W[1] == k.W[7];
    const int a = k.W[0], b = k.W[1], c = k.W[4];
    for (int y = 1; y < rows - 1; ++y) {
        T* out = buf + static_cast<std::size_t>(y) * stride;
        std::copy(out, out + stride, cur.begin());
        const T* __restrict up = prev.data();
        const T* __restrict mid = cur.data();
        const T* __restrict dn = out + stride;
        T* __restrict o = out;
        const std::size_t first = Ch, last = stride - Ch;
        if (symmetric && a >= 0 && b >= 0 && c >= 0) {
            // No negative weight: the sum is never negative and unsigned division (cheaper to
            // vectorise) truncates the same way.
            const unsigned ua = static_cast<unsigned>(a), ub = static_cast<unsigned>(b), uc = static_cast<unsigned>(c);
            const unsigned ud = static_cast<unsigned>(d), um = static_cast<unsigned>(maxValue);
            for (std::size_t i = first; i < last; ++i) {
                const unsigned corners = 0u + up[i - Ch] + up[i + Ch] + dn[i - Ch] + dn[i + Ch];
                const unsigned edges = 0u + up[i] + dn[i] + mid[i - Ch] + mid[i + Ch];
                const unsigned q = (ua * corners + ub * edges + uc * mid[i]) / ud;
                o[i] = static_cast<T>(std::min(q, um));
            }
        } else if (symmetric) {
            for (std::size_t i = first; i < last; ++i) {
                const int corners = up[i - Ch] + up[i + Ch] + dn[i - Ch] + dn[i + Ch];
                const int edges = up[i] + dn[i] + mid[i - Ch] + mid[i + Ch];
                const int q = (a * corners + b * edges + c * mid[i]) / d;
                o[i] = static_cast<T>(std::min(std::max(q, 0), maxValue));
            }
        } else {
            const int k0 = k.W[0], k1 = k.W[1], k2 = k.W[2], k3 = k.W[3], k5 = k.W[5], k6 = k.W[6], k7 = k.W[7],
                      k8 = k.W[8];
            for (std::size_t i = first; i < last; ++i) {
                const int sum = k0 * up[i - Ch] + k1 * up[i] + k2 * up[i + Ch] + k3 * mid[i - Ch] + c * mid[i] +
                                k5 * mid[i + Ch] + k6 * dn[i - Ch] + k7 * dn[i] + k8 * dn[i + Ch];
                const int q = sum / d;
                o[i] = static_cast<T>(std::min(std::max(q, 0), maxValue));
            }
        }
        prev.swap(cur);
    }
}

template <typename T, int Ch>
void ByDivisor(T* buf, int cols, int rows, const TKernel3x3& k, int maxValue) {
    switch (k.Divisor) {
        case 1: Pass<T, 1, Ch>(buf, cols, rows, k, 1, maxValue); break;
        case 6: Pass<T, 6, Ch>(buf, cols, rows, k, 6, maxValue); break;
        case 8: Pass<T, 8, Ch>(buf, cols, rows, k, 8, maxValue); break;
        case 9: Pass<T, 9, Ch>(buf, cols, rows, k, 9, maxValue); break;
        case 16: Pass<T, 16, Ch>(buf, cols, rows, k, 16, maxValue); break;
        case 32: Pass<T, 32, Ch>(buf, cols, rows, k, 32, maxValue); break;
        default: Pass<T, 0, Ch>(buf, cols, rows, k, k.Divisor, maxValue); break;
    }
}

template <typename T>
void Run(std::span<T> buf, int cols, int rows, int ch, const TKernel3x3& k, int maxValue) {
    if (cols < 3 || rows < 3 || (ch != 1 && ch != 3) || k.Divisor < 1) return;
    const std::size_t n = static_cast<std::size_t>(cols) * static_cast<std::size_t>(rows) * static_cast<std::size_t>(ch);
    if (buf.size() < n) return;
    if (ch == 1) ByDivisor<T, 1>(buf.data(), cols, rows, k, maxValue);
    else ByDivisor<T, 3>(buf.data(), cols, rows, k, maxValue);
}

}  // namespace

void Convolve3x3(std::span<std::uint8_t> pixels, int cols, int rows, int channels, const TKernel3x3& kernel) {
    Run(pixels, cols, rows, channels, kernel, 255);
}

void Convolve3x3(std::span<std::uint16_t> samples, int cols, int rows, const TKernel3x3& kernel, int maxValue) {
    Run(samples, cols, rows, 1, kernel, std::clamp(maxValue, 0, 65535));
}

}  // namespace vex
