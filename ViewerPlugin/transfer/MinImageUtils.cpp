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

namespace {

// One axis of a resampling: for each destination column (or row) its source taps and their
// weights, worked out once in the extended arithmetic that defines the result. `Fast` holds the
// weights as doubles and `Magnitude` the sum of their absolute values.
struct TAxis {
    int Taps = 0;
    std::vector<int> Index;
    std::vector<Real> Weight;
    std::vector<double> Fast;
    std::vector<double> Magnitude;
    // Every weight a multiple of 2^-16 of magnitude at most 16 (whole and half steps of an
    // enlargement by 2, say): with both axes so, the doubles and the extended arithmetic both
    // compute the sum without any rounding (its terms need at most 52 bits), so they agree on
    // it exactly, ties included.
    std::vector<uint8_t> Dyadic;
};

// Destination position p samples the source at f = p * scale; `row` picks the B-spline's row form.
TAxis MakeAxis(uint8_t mode, int count, int size, Real scale, bool row) {
    TAxis a;
    a.Taps = mode == 1 ? 2 : 4;
    const size_t T = static_cast<size_t>(a.Taps);
    a.Index.resize(T * count);
    a.Weight.resize(T * count);
    a.Fast.resize(T * count);
    a.Magnitude.resize(static_cast<size_t>(count));
    a.Dyadic.resize(static_cast<size_t>(count));
    for (int p = 0; p < count; ++p) {
        const Real f = p * scale;
        int* idx = &a.Index[T * p];
        Real* w = &a.Weight[T * p];
        if (mode == 1) {
            const int i0 = std::max(0, static_cast<int>(f));
            idx[0] = i0;
            idx[1] = i0 + 1 > size - 1 ? i0 : i0 + 1;
            const Real d = f - i0;
            w[0] = 1 - d;
            w[1] = d;
        } else {
            const int N = static_cast<int>(f);
            if (mode == 4) {
                if (row) BSplineRowWeights(f - N, w);
                else BSplineColumnWeights(f - N, w);
            } else {
                for (int k = 0; k < 4; ++k) w[k] = CubicWeight(mode, std::fabs(f - (N - 1 + k)));
            }
            for (int k = 0; k < 4; ++k) {
                const int at = N - 1 + k;
                idx[k] = (at >= 0 && at <= size - 1) ? at : N;
            }
        }
        double m = 0;
        bool dyadic = true;
        for (size_t k = 0; k < T; ++k) {
            a.Fast[T * p + k] = static_cast<double>(w[k]);
            m += std::fabs(static_cast<double>(w[k]));
            const Real scaled = w[k] * 65536;  // exact: a power of two
            dyadic = dyadic && std::fabs(w[k]) <= 16 && scaled == std::truncl(scaled);
        }
        a.Magnitude[static_cast<size_t>(p)] = m;
        a.Dyadic[static_cast<size_t>(p)] = dyadic ? 1 : 0;
    }
    return a;
}

// The defining computation of one channel of destination pixel (x, y), in extended arithmetic
// and in its order of operations.
uint8_t ExactSample(const TBmpData24Custom& src, uint8_t mode, const TAxis& ax, int x, const TAxis& ay, int y,
                    int c) {
    const size_t T = static_cast<size_t>(ax.Taps);
    const int* ix = &ax.Index[T * x];
    const int* iy = &ay.Index[T * y];
    const Real* wx = &ax.Weight[T * x];
    const Real* wy = &ay.Weight[T * y];
    if (mode == 1) {
        const Real top = src.PixelPtr(ix[0], iy[0])[c] * wx[0] + src.PixelPtr(ix[1], iy[0])[c] * wx[1];
        const Real bottom = src.PixelPtr(ix[0], iy[1])[c] * wx[0] + src.PixelPtr(ix[1], iy[1])[c] * wx[1];
        return ClampByte(top * wy[0] + bottom * wy[1]);
    }
    Real sum = 0;
    for (int j = 0; j < 4; ++j)
        for (int i = 0; i < 4; ++i) sum += src.PixelPtr(ix[i], iy[j])[c] * wx[i] * wy[j];
    return ClampByte(sum);
}

// Far more than the rounding error of the double evaluation plus that of the extended one,
// relative to 255 times the weights' magnitudes (both errors are a few units in the last place of
// that bound; 2^-53 is 1.1e-16).
constexpr double kTieMargin = 1e-12;

// The separable filter: each source row a destination row needs is filtered along x once (and
// kept in one of the tap slots while the following destination rows need it), then the rows are
// combined; `emit` receives each destination row's combined channels. H is the type of the
// filtered rows and of the weights, V that of the combined sums.
template <typename H, typename V, typename Emit>
void SeparablePass(const TBmpData24Custom& src, int newWidth, int newHeight, const TAxis& ax, const TAxis& ay,
                   const std::vector<H>& wxs, const std::vector<H>& wys, Emit emit) {
    const size_t T = static_cast<size_t>(ax.Taps);
    const size_t rowLen = 3 * static_cast<size_t>(newWidth);
    std::vector<V> combined(rowLen);
    // Shrinking, the source rows a destination row needs are first combined down the columns
    // (one straight pass over whole rows), then filtered along x once: fewer operations than
    // filtering nearly every source row along x. The sums are the same, in another order.
    const double rowsFiltered = std::min<double>(src.Height, double(newHeight) * T);
    if (double(newHeight) * src.Width < rowsFiltered * newWidth) {
        const size_t lineLen = 3 * static_cast<size_t>(src.Width);
        std::vector<H> column(lineLen);
        for (int y = 0; y < newHeight; ++y) {
            const int* iy = &ay.Index[T * y];
            const H* wy = &wys[T * y];
            const uint8_t* line0 = src.Rows[static_cast<size_t>(iy[0])];
            for (size_t k = 0; k < lineLen; ++k) column[k] = line0[k] * wy[0];
            for (size_t j = 1; j < T; ++j) {
                const uint8_t* line = src.Rows[static_cast<size_t>(iy[j])];
                for (size_t k = 0; k < lineLen; ++k) column[k] += line[k] * wy[j];
            }
            for (int x = 0; x < newWidth; ++x) {
                const int* ix = &ax.Index[T * x];
                const H* w = &wxs[T * x];
                V s0 = 0, s1 = 0, s2 = 0;
                for (size_t i = 0; i < T; ++i) {
                    const H* p = column.data() + 3 * static_cast<size_t>(ix[i]);
                    s0 += static_cast<V>(p[0]) * w[i];
                    s1 += static_cast<V>(p[1]) * w[i];
                    s2 += static_cast<V>(p[2]) * w[i];
                }
                combined[3 * static_cast<size_t>(x)] = s0;
                combined[3 * static_cast<size_t>(x) + 1] = s1;
                combined[3 * static_cast<size_t>(x) + 2] = s2;
            }
            emit(y, combined.data());
        }
        return;
    }
    std::vector<H> filtered(T * rowLen);
    std::vector<int> slotRow(T, -1);
    auto filterRow = [&](int r, H* h) {
        const uint8_t* line = src.Rows[static_cast<size_t>(r)];
        for (int x = 0; x < newWidth; ++x) {
            const int* ix = &ax.Index[T * x];
            const H* w = &wxs[T * x];
            H s0 = 0, s1 = 0, s2 = 0;
            for (size_t i = 0; i < T; ++i) {
                const uint8_t* p = line + 3 * static_cast<size_t>(ix[i]);
                s0 += p[0] * w[i];
                s1 += p[1] * w[i];
                s2 += p[2] * w[i];
            }
            h[3 * x] = s0;
            h[3 * x + 1] = s1;
            h[3 * x + 2] = s2;
        }
    };
    const H* rows[4];
    for (int y = 0; y < newHeight; ++y) {
        const int* iy = &ay.Index[T * y];
        // Slots holding a row this destination row needs stay; the others take the missing rows.
        bool keep[4] = {false, false, false, false};
        int slotOf[4] = {-1, -1, -1, -1};
        for (size_t j = 0; j < T; ++j)
            for (size_t k = 0; k < T; ++k)
                if (slotRow[k] == iy[j]) {
                    slotOf[j] = static_cast<int>(k);
                    keep[k] = true;
                }
        for (size_t j = 0; j < T; ++j) {
            if (slotOf[j] >= 0) continue;
            for (size_t j2 = 0; j2 < j; ++j2)
                if (iy[j2] == iy[j]) slotOf[j] = slotOf[j2];
            if (slotOf[j] >= 0) continue;
            size_t k = 0;
            while (keep[k]) ++k;
            keep[k] = true;
            slotRow[k] = iy[j];
            slotOf[j] = static_cast<int>(k);
            filterRow(iy[j], filtered.data() + k * rowLen);
        }
        for (size_t j = 0; j < T; ++j) rows[j] = filtered.data() + static_cast<size_t>(slotOf[j]) * rowLen;
        const H* wy = &wys[T * y];
        // The rows combined in one straight pass over the row's channels.
        for (size_t k = 0; k < rowLen; ++k) {
            V v = static_cast<V>(rows[0][k]) * wy[0];
            for (size_t j = 1; j < T; ++j) v += static_cast<V>(rows[j][k]) * wy[j];
            combined[k] = v;
        }
        emit(y, combined.data());
    }
}

// Modes 1 to 5. When every weight of both axes is a short dyadic fraction (whole and half steps
// of an enlargement by 2 or 4, say), the sums are computed exactly in integers, in units of
// 2^-32, and rounded with halves to even: the extended arithmetic computes that same exact value.
// Otherwise in doubles: the double result differs from the extended one by far less than
// kTieMargin x 255 x the weights' magnitudes, and where it lies that close to a rounding boundary
// (k + 0.5) the channel is computed the defining way, so every byte equals the extended result.
void ResampleSeparable(const TBmpData24Custom& src, TBitmap24& dst, uint8_t mode, Real sx, Real sy) {
    const int W = src.Width, H = src.Height, newWidth = dst.Width, newHeight = dst.Height;
    const TAxis ax = MakeAxis(mode, newWidth, W, sx, false);
    const TAxis ay = MakeAxis(mode, newHeight, H, sy, true);
    const TBmpData24Custom out(dst);
    const bool allDyadic = std::all_of(ax.Dyadic.begin(), ax.Dyadic.end(), [](uint8_t d) { return d != 0; }) &&
                           std::all_of(ay.Dyadic.begin(), ay.Dyadic.end(), [](uint8_t d) { return d != 0; });
    if (allDyadic) {
        // |weight| <= 16 in units of 2^-16: a filtered sample stays below 2^30, a sum below 2^52.
        auto scaled = [](const std::vector<Real>& w) {
            std::vector<int32_t> v(w.size());
            for (size_t k = 0; k < w.size(); ++k) v[k] = static_cast<int32_t>(w[k] * 65536);
            return v;
        };
        SeparablePass<int32_t, int64_t>(src, newWidth, newHeight, ax, ay, scaled(ax.Weight), scaled(ay.Weight),
                                        [&](int y, const int64_t* combined) {
                                            uint8_t* d = out.PixelPtr(0, y);
                                            for (size_t k = 0; k < 3 * static_cast<size_t>(newWidth); ++k) {
                                                const int64_t v = combined[k];
                                                int64_t q = v >> 32;  // floor
                                                const int64_t rest = v - q * (int64_t{1} << 32);
                                                if (rest > (int64_t{1} << 31)) ++q;
                                                else if (rest == (int64_t{1} << 31)) q += q & 1;  // halves to even
                                                d[k] = static_cast<uint8_t>(q < 0 ? 0 : (q > 255 ? 255 : q));
                                            }
                                        });
        return;
    }
    SeparablePass<double, double>(
        src, newWidth, newHeight, ax, ay, ax.Fast, ay.Fast, [&](int y, const double* combined) {
            const double my = ay.Magnitude[static_cast<size_t>(y)] * 255 * kTieMargin;
            const bool dyadicRow = ay.Dyadic[static_cast<size_t>(y)] != 0;
            uint8_t* d = out.PixelPtr(0, y);
            for (int x = 0; x < newWidth; ++x) {
                const double margin = ax.Magnitude[static_cast<size_t>(x)] * my;
                const bool exact = dyadicRow && ax.Dyadic[static_cast<size_t>(x)] != 0;
                for (int c = 0; c < 3; ++c) {
                    const size_t at = 3 * static_cast<size_t>(x) + static_cast<size_t>(c);
                    const double v = combined[at];
                    // floor(v), |v| being far below 2^62.
                    const auto whole = static_cast<int64_t>(v);
                    const int64_t below = whole - (v < static_cast<double>(whole) ? 1 : 0);
                    const double fraction = v - static_cast<double>(below);
                    int64_t r;
                    if (std::fabs(fraction - 0.5) > margin) {
                        r = fraction < 0.5 ? below : below + 1;
                    } else if (exact) {
                        r = fraction != 0.5 ? (fraction < 0.5 ? below : below + 1) : below + (below & 1);
                    } else {
                        d[at] = ExactSample(src, mode, ax, x, ay, y, c);
                        continue;
                    }
                    d[at] = static_cast<uint8_t>(r < 0 ? 0 : (r > 255 ? 255 : r));
                }
            }
        });
}

}  // namespace

bool ResampleBitmap24(TBitmap24& bitmap, int newWidth, int newHeight, uint8_t mode) {
    const int W = bitmap.Width, H = bitmap.Height;
    if (W <= 0 || H <= 0 || newWidth < 1 || newHeight < 1) return false;
    const Real sx = Real(W) / newWidth, sy = Real(H) / newHeight;

    if (mode > 5) {
        bitmap.SetSize(newWidth, newHeight);  // the resized copy stays as it is
        return true;
    }
    TBitmap24 dst(newWidth, newHeight);
    const TBmpData24Custom src(bitmap), out(dst);
    if (mode == 0) {
        std::vector<int> columns(static_cast<size_t>(newWidth));
        for (int x = 0; x < newWidth; ++x)
            columns[static_cast<size_t>(x)] = static_cast<int>(std::min<long long>(RoundEven(x * sx), W - 1));
        for (int y = 0; y < newHeight; ++y) {
            const auto iy = static_cast<int>(std::min<long long>(RoundEven(y * sy), H - 1));
            uint8_t* d = out.PixelPtr(0, y);
            for (int x = 0; x < newWidth; ++x) std::memcpy(d + 3 * x, src.PixelPtr(columns[static_cast<size_t>(x)], iy), 3);
        }
    } else {
        ResampleSeparable(src, dst, mode, sx, sy);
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
