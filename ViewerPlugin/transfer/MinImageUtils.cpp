#include "ViewerPlugin/transfer/MinImageUtils.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace vex {

namespace {

using Real = long double;

// Nearest integer, halves to even (the default rounding mode).
long long RoundEven(Real v) { return static_cast<long long>(std::nearbyintl(v)); }

// The cubic kernels of the distance t (0 <= t <= 2) for modes 2, 3 and 5.
Real CubicWeight(uint8_t mode, Real t) {
    switch (mode) {
        case 2:
            return t < 1 ? (t * t - t - 1) * (t - 1) : -(t - 1) * (t - 2) * (t - 2);
        case 3:
            return t < 1 ? (t - 2) * Real(0.5) * (t + 1) * (t - 1) : -(t - 3) * (t - 2) * (t - 1) / 6;
        default:  // 5: Mitchell-Netravali, B = C = 1/3
            return t < 1 ? 7 * t * t * t / 6 - 2 * t * t + Real(8) / 9
                         : 2 * t * t - 10 * t / 3 - 7 * t * t * t / 18 + Real(16) / 9;
    }
}

// Cubic B-spline weights of the taps N-1 .. N+2 for the fraction u, from truncated powers.
void BSplineColumnWeights(Real u, Real w[4]) {
    Real a[5];
    for (int k = 1; k <= 4; ++k) a[k] = (k - u) * (k - u) * (k - u) / 6;
    w[0] = a[1];
    w[1] = a[2] - 4 * a[1];
    w[2] = a[3] - 4 * a[2] + 6 * a[1];
    w[3] = a[4] - 4 * a[3] + 6 * a[2] - 4 * a[1];
}

void BSplineRowWeights(Real v, Real w[4]) {
    Real b[4];
    for (int k = 0; k <= 3; ++k) b[k] = (v + k) * (v + k) * (v + k) / 6;
    w[0] = b[3] - 4 * b[2] + 6 * b[1] - 4 * b[0];
    w[1] = b[2] - 4 * b[1] + 6 * b[0];
    w[2] = b[1] - 4 * b[0];
    w[3] = b[0];
}

}  // namespace

void TBitmap24::SetSize(int width, int height) {
    if (width <= 0 || height <= 0) {
        Width = Height = Stride = 0;
        Bits.clear();
        return;
    }
    const int stride = StrideFor(width);
    std::vector<uint8_t> bits(static_cast<size_t>(stride) * static_cast<size_t>(height), 0);
    const int keepW = std::min(width, Width), keepH = std::min(height, Height);
    for (int y = 0; y < keepH; ++y)
        std::memcpy(bits.data() + static_cast<size_t>(y) * stride, PixelPtr(0, y), 3 * static_cast<size_t>(keepW));
    Width = width;
    Height = height;
    Stride = stride;
    Bits = std::move(bits);
}

void TBitmap24::Fill(int32_t color) {
    for (int y = 0; y < Height; ++y)
        for (int x = 0; x < Width; ++x) SetPixel(x, y, color);
}

int32_t TBitmap24::Pixel(int x, int y) const {
    const uint8_t* p = PixelPtr(x, y);
    return static_cast<int32_t>(p[2] | (p[1] << 8) | (p[0] << 16));
}

void TBitmap24::SetPixel(int x, int y, int32_t color) {
    uint8_t* p = PixelPtr(x, y);
    p[0] = static_cast<uint8_t>((color >> 16) & 0xFF);
    p[1] = static_cast<uint8_t>((color >> 8) & 0xFF);
    p[2] = static_cast<uint8_t>(color & 0xFF);
}

TBmpData24Custom::TBmpData24Custom(TBitmap24& bitmap) : Width(bitmap.Width), Height(bitmap.Height) {
    Rows.reserve(static_cast<size_t>(std::max(0, Height)));
    for (int y = 0; y < Height; ++y) Rows.push_back(bitmap.PixelPtr(0, y));
}

TBitmap24 CopyBitmap(const TBitmap24& bitmap) { return bitmap; }

uint8_t ClampByte(long double x) {
    if (std::isnan(x) || x < 0) return 0;
    if (x > 255) return 255;
    return static_cast<uint8_t>(RoundEven(x));
}

bool ResampleBitmap24(TBitmap24& bitmap, int newWidth, int newHeight, uint8_t mode) {
    const int W = bitmap.Width, H = bitmap.Height;
    if (W <= 0 || H <= 0 || newWidth < 1 || newHeight < 1) return false;
    const Real sx = Real(W) / newWidth, sy = Real(H) / newHeight;

    TBitmap24 dst = bitmap;
    dst.SetSize(newWidth, newHeight);
    const TBmpData24Custom src(bitmap), out(dst);

    for (int y = 0; y < newHeight; ++y) {
        const Real fy = y * sy;
        for (int x = 0; x < newWidth; ++x) {
            const Real fx = x * sx;
            uint8_t* d = out.PixelPtr(x, y);
            switch (mode) {
                case 0: {
                    const auto ix = static_cast<int>(std::min<long long>(RoundEven(fx), W - 1));
                    const auto iy = static_cast<int>(std::min<long long>(RoundEven(fy), H - 1));
                    std::memcpy(d, src.PixelPtr(ix, iy), 3);
                    break;
                }
                case 1: {
                    const int x0 = std::max(0, static_cast<int>(fx));
                    const int y0 = std::max(0, static_cast<int>(fy));
                    const int x1 = x0 + 1 > W - 1 ? x0 : x0 + 1;
                    const int y1 = y0 + 1 > H - 1 ? y0 : y0 + 1;
                    const Real dx = fx - x0, dy = fy - y0;
                    const uint8_t *p00 = src.PixelPtr(x0, y0), *p10 = src.PixelPtr(x1, y0);
                    const uint8_t *p01 = src.PixelPtr(x0, y1), *p11 = src.PixelPtr(x1, y1);
                    for (int c = 0; c < 3; ++c) {
                        const Real top = p00[c] * (1 - dx) + p10[c] * dx;
                        const Real bottom = p01[c] * (1 - dx) + p11[c] * dx;
                        d[c] = ClampByte(top * (1 - dy) + bottom * dy);
                    }
                    break;
                }
                case 2:
                case 3:
                case 4:
                case 5: {
                    const int N = static_cast<int>(fx), P = static_cast<int>(fy);
                    Real wx[4], wy[4];
                    if (mode == 4) {
                        BSplineColumnWeights(fx - N, wx);
                        BSplineRowWeights(fy - P, wy);
                    } else {
                        for (int k = 0; k < 4; ++k) {
                            wx[k] = CubicWeight(mode, std::fabs(fx - (N - 1 + k)));
                            wy[k] = CubicWeight(mode, std::fabs(fy - (P - 1 + k)));
                        }
                    }
                    Real sum[3] = {0, 0, 0};
                    for (int j = 0; j < 4; ++j) {
                        const int row = P - 1 + j;
                        const int jj = (row >= 0 && row <= H - 1) ? row : P;
                        for (int i = 0; i < 4; ++i) {
                            const int col = N - 1 + i;
                            const int ii = (col >= 0 && col <= W - 1) ? col : N;
                            const uint8_t* s = src.PixelPtr(ii, jj);
                            for (int c = 0; c < 3; ++c) sum[c] += s[c] * wx[i] * wy[j];
                        }
                    }
                    for (int c = 0; c < 3; ++c) d[c] = ClampByte(sum[c]);
                    break;
                }
                default:
                    break;  // the resized copy stays as it is
            }
        }
    }
    bitmap = std::move(dst);
    return true;
}

void PaintBitmapFitted(TBitmap24& bitmap, int width, int height, int32_t backColor, bool frame) {
    TBitmap24 src = CopyBitmap(bitmap);
    if (src.Empty()) {
        bitmap.SetSize(200, 200);
        return;
    }
    bitmap.SetSize(0, 0);
    bitmap.SetSize(width, height);
    bitmap.Fill(backColor);

    const Real target = Real(width) / height, source = Real(src.Width) / src.Height;
    Real w, h;
    if (source >= target) {
        w = width;
        h = width / source;
    } else {
        w = height * source;
        h = height;
    }
    if (!ResampleBitmap24(src, static_cast<int>(w), static_cast<int>(h), 1)) return;

    const auto left = static_cast<int>(RoundEven((width - w) / 2));
    const auto top = static_cast<int>(RoundEven((height - h) / 2));
    for (int y = 0; y < src.Height; ++y) {
        const int ty = top + y;
        if (ty < 0 || ty >= bitmap.Height) continue;
        const int x0 = std::max(0, -left), x1 = std::min(src.Width, bitmap.Width - left);
        if (x1 > x0) std::memcpy(bitmap.PixelPtr(left + x0, ty), src.PixelPtr(x0, y), 3 * static_cast<size_t>(x1 - x0));
    }
    if (frame) {
        for (int x = 0; x < width; ++x) {
            bitmap.SetPixel(x, 0, 0);
            bitmap.SetPixel(x, height - 1, 0);
        }
        for (int y = 0; y < height; ++y) {
            bitmap.SetPixel(0, y, 0);
            bitmap.SetPixel(width - 1, y, 0);
        }
    }
}

}  // namespace vex
