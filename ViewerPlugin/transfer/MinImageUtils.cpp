#include "ViewerPlugin/transfer/MinImageUtils.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <exception>
#include <thread>

namespace vex {

namespace {

using Real = long double;

// Nearest integer, halves to even (the default rounding mode).
long long RoundEven(Real v) { return static_cast<long long>(std::nearbyintl(v)); }

// The cubic kernels of the distance t (0 <= t <= 2) for modes 2, 3 and 5, in the extended
// arithmetic that defines the result (R = Real) or in doubles for the fast evaluation.
template <typename R>
R CubicWeight(uint8_t mode, R t) {
    switch (mode) {
        case 2:
            return t < 1 ? (t * t - t - 1) * (t - 1) : -(t - 1) * (t - 2) * (t - 2);
        case 3:
            return t < 1 ? (t - 2) * R(0.5) * (t + 1) * (t - 1) : -(t - 3) * (t - 2) * (t - 1) / 6;
        default:  // 5: Mitchell-Netravali, B = C = 1/3
            return t < 1 ? 7 * t * t * t / 6 - 2 * t * t + R(8) / 9
                         : 2 * t * t - 10 * t / 3 - 7 * t * t * t / 18 + R(16) / 9;
    }
}

// Cubic B-spline weights of the taps N-1 .. N+2 for the fraction u, from truncated powers.
template <typename R>
void BSplineColumnWeights(R u, R w[4]) {
    R a[5];
    for (int k = 1; k <= 4; ++k) a[k] = (k - u) * (k - u) * (k - u) / 6;
    w[0] = a[1];
    w[1] = a[2] - 4 * a[1];
    w[2] = a[3] - 4 * a[2] + 6 * a[1];
    w[3] = a[4] - 4 * a[3] + 6 * a[2] - 4 * a[1];
}

template <typename R>
void BSplineRowWeights(R v, R w[4]) {
    R b[4];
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
// weights, worked out once in the extended arithmetic that defines the result.
struct TAxis {
    int Taps = 0;
    std::vector<int> Index;
    std::vector<Real> Weight;
    // Every weight a multiple of 2^-16 of magnitude at most 16 (whole and half steps of an
    // enlargement by 2, say): with both axes so, the doubles and the extended arithmetic both
    // compute the sum without any rounding (its terms need at most 52 bits), so they agree on
    // it exactly, ties included.
    std::vector<uint8_t> Dyadic;
};

// Trunc(f) for 0 <= f < 2^31, through doubles: an extended value converts to an integer only
// after a switch of the rounding mode, which is slow; the double's truncation is corrected by one
// where the rounding to a double crossed a whole number.
int TruncNonNegative(Real f) {
    int n = static_cast<int>(static_cast<double>(f));
    if (static_cast<Real>(n) > f) --n;
    else if (static_cast<Real>(n) + 1 <= f) ++n;
    return n;
}

// The source taps of destination position p (it samples the source at f = p * scale) and their
// weights; `row` picks the B-spline's row form. The position and the taps are found in the
// extended arithmetic; the weights come out in R (doubles only for the fast evaluation, which
// certifies its own rounding). Returns the number of taps.
template <typename R>
int AxisTaps(uint8_t mode, int p, int size, Real scale, bool row, int idx[4], R w[4]) {
    const Real f = p * scale;
    if (mode == 1) {
        const int i0 = TruncNonNegative(f);
        idx[0] = i0;
        idx[1] = i0 + 1 > size - 1 ? i0 : i0 + 1;
        const R d = static_cast<R>(f - i0);
        w[0] = 1 - d;
        w[1] = d;
        return 2;
    }
    const int N = TruncNonNegative(f);
    if (mode == 4) {
        if (row) BSplineRowWeights(static_cast<R>(f - N), w);
        else BSplineColumnWeights(static_cast<R>(f - N), w);
    } else {
        for (int k = 0; k < 4; ++k) w[k] = CubicWeight(mode, static_cast<R>(std::fabs(f - (N - 1 + k))));
    }
    for (int k = 0; k < 4; ++k) {
        const int at = N - 1 + k;
        idx[k] = (at >= 0 && at <= size - 1) ? at : N;
    }
    return 4;
}

// Every weight a multiple of 2^-16 of magnitude at most 16.
bool DyadicWeights(const Real* w, int taps) {
    for (int k = 0; k < taps; ++k) {
        // Such a weight is a double as it stands; the test stays in doubles.
        const double d = static_cast<double>(w[k]);
        const double scaled = d * 65536;  // exact: a power of two
        if (!(std::fabs(d) <= 16 && static_cast<Real>(d) == w[k] &&
              scaled == static_cast<double>(static_cast<int64_t>(scaled))))
            return false;
    }
    return true;
}

TAxis MakeAxis(uint8_t mode, int count, int size, Real scale, bool row) {
    TAxis a;
    a.Taps = mode == 1 ? 2 : 4;
    const size_t T = static_cast<size_t>(a.Taps);
    a.Index.resize(T * count);
    a.Weight.resize(T * count);
    a.Dyadic.resize(static_cast<size_t>(count));
    for (int p = 0; p < count; ++p) {
        AxisTaps(mode, p, size, scale, row, &a.Index[T * p], &a.Weight[T * p]);
        a.Dyadic[static_cast<size_t>(p)] = DyadicWeights(&a.Weight[T * p], a.Taps) ? 1 : 0;
    }
    return a;
}

// Whether every position of the axis may have dyadic weights: the first two decide most axes
// without working out the rest.
bool MaybeDyadic(uint8_t mode, int count, int size, Real scale, bool row) {
    for (int p = 0; p < std::min(count, 2); ++p) {
        int idx[4];
        Real w[4];
        if (!DyadicWeights(w, AxisTaps(mode, p, size, scale, row, idx, w))) return false;
    }
    return true;
}

// The defining computation of one channel of destination pixel (x, y), in extended arithmetic
// and in its order of operations.
uint8_t ExactSample(const TBmpData24Custom& src, uint8_t mode, const int* ix, const Real* wx, const int* iy,
                    const Real* wy, int c) {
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

// The separable filter: each source row a destination row needs is filtered along x once (and
// kept in one of the tap slots while the following destination rows need it), then the rows are
// combined; `emit` receives each destination row's combined channels, for the rows y0 to y1 - 1.
// H is the type of the filtered rows and of the weights, V that of the combined sums.
template <typename H, typename V, typename Emit>
void SeparablePass(const TBmpData24Custom& src, int newWidth, int newHeight, int y0, int y1, const TAxis& ax,
                   const TAxis& ay, const std::vector<H>& wxs, const std::vector<H>& wys, Emit emit) {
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
        for (int y = y0; y < y1; ++y) {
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
    for (int y = y0; y < y1; ++y) {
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

// Four floats: one pixel's three channels and a spare lane, the unit the filters work in.
using F4 = float __attribute__((vector_size(16)));

inline F4 Load4(const float* p) {
    F4 v;
    std::memcpy(&v, p, sizeof v);
    return v;
}
inline void Store4(float* p, F4 v) { std::memcpy(p, &v, sizeof v); }

// One axis in single precision for the fast evaluation: destination position p reads the `Taps`
// source samples from Start[p] on with the weights W[Taps * p ...] (and the same weights in all
// four lanes, Lanes[Taps * p ...]). A tap that repeats the base pixel at an edge is merged into the
// base pixel's weight, so the taps are always contiguous.
struct TFastAxis {
    int Taps = 0;
    std::vector<int> Start;
    std::vector<float> W;
    std::vector<F4> Lanes;
    std::vector<double> Magnitude;  // the sum of the weights' absolute values
};

TFastAxis MakeFastAxis(uint8_t mode, int count, int size, Real scale, bool row) {
    TFastAxis f;
    const int T = mode == 1 ? 2 : 4;
    f.Taps = std::min(T, size);
    const size_t F = static_cast<size_t>(f.Taps);
    f.Start.resize(static_cast<size_t>(count));
    f.W.assign(F * count, 0.0f);
    f.Magnitude.resize(static_cast<size_t>(count));
    for (int p = 0; p < count; ++p) {
        int idx[4];
        double w[4];
        AxisTaps(mode, p, size, scale, row, idx, w);
        int lowest = idx[0];
        for (int k = 1; k < T; ++k) lowest = std::min(lowest, idx[k]);
        const int start = std::clamp(lowest, 0, size - f.Taps);
        double merged[4] = {0, 0, 0, 0};
        double m = 0;
        for (int k = 0; k < T; ++k) {
            merged[idx[k] - start] += w[k];
            m += std::fabs(w[k]);
        }
        f.Start[static_cast<size_t>(p)] = start;
        f.Magnitude[static_cast<size_t>(p)] = m;
        for (size_t k = 0; k < F; ++k) f.W[F * p + k] = static_cast<float>(merged[k]);
    }
    f.Lanes.resize(f.W.size());
    for (size_t k = 0; k < f.W.size(); ++k) f.Lanes[k] = F4{f.W[k], f.W[k], f.W[k], f.W[k]};
    return f;
}

// Filters one row of float channels (3 a pixel, one spare float at the end) along x into `out`
// (3 a destination pixel, one spare float): four lanes a tap, the spare lane overwritten by the
// next pixel.
template <int Taps>
void FilterRowX(const float* __restrict line, const TFastAxis& ax, int newWidth, float* __restrict out) {
    const int* start = ax.Start.data();
    const F4* w = ax.Lanes.data();
    for (int x = 0; x < newWidth; ++x, w += Taps) {
        const float* p = line + 3 * static_cast<size_t>(start[x]);
        F4 acc = Load4(p) * w[0];
        for (int i = 1; i < Taps; ++i) acc += Load4(p + 3 * i) * w[i];
        Store4(out + 3 * static_cast<size_t>(x), acc);
    }
}

void FilterRowX(const float* line, const TFastAxis& ax, int newWidth, float* out) {
    switch (ax.Taps) {
        case 1: FilterRowX<1>(line, ax, newWidth, out); break;
        case 2: FilterRowX<2>(line, ax, newWidth, out); break;
        case 3: FilterRowX<3>(line, ax, newWidth, out); break;
        default: FilterRowX<4>(line, ax, newWidth, out); break;
    }
}

// out[k] = sum over the taps j of rows[j][k] * w[j], k < n: one straight, vectorisable pass.
template <int Taps, typename S>
void CombineRows(const S* const* rows, const float* w, size_t n, float* __restrict out) {
    const S* __restrict r[Taps];
    float wj[Taps];
    for (int j = 0; j < Taps; ++j) {
        r[j] = rows[j];
        wj[j] = w[j];
    }
    for (size_t k = 0; k < n; ++k) {
        float v = static_cast<float>(r[0][k]) * wj[0];
        for (int j = 1; j < Taps; ++j) v += static_cast<float>(r[j][k]) * wj[j];
        out[k] = v;
    }
}

template <typename S>
void CombineRows(int taps, const S* const* rows, const float* w, size_t n, float* out) {
    switch (taps) {
        case 1: CombineRows<1>(rows, w, n, out); break;
        case 2: CombineRows<2>(rows, w, n, out); break;
        case 3: CombineRows<3>(rows, w, n, out); break;
        default: CombineRows<4>(rows, w, n, out); break;
    }
}

// Rounds n sums to bytes, halves up, and marks in `near` the sums within mx[k] * my of a half;
// true when it marked any.
int RoundRow(const float* __restrict v, const float* __restrict mx, float my, uint8_t* __restrict d,
             uint8_t* __restrict near, size_t n) {
    int any = 0;
    for (size_t k = 0; k < n; ++k) {
        const float m = mx[k] * my;
        const int r = static_cast<int>(v[k] + 0.5f);  // floor for every sum above -0.5
        const float below = v[k] - (static_cast<float>(r) - 0.5f);
        const int close = static_cast<int>(std::fabs(below) <= m) | static_cast<int>(std::fabs(below - 1.0f) <= m);
        near[k] = static_cast<uint8_t>(close);
        any |= close;
        d[k] = static_cast<uint8_t>(r < 0 ? 0 : (r > 255 ? 255 : r));
    }
    return any;
}

// Runs band(y0, y1) over the destination rows: in one go for a picture of ordinary size, in
// bands on several threads for a large one (the bands share nothing they write but their rows of
// the destination).
template <typename Band>
void RunBands(int newWidth, int newHeight, Band band) {
    constexpr double kPixelsPerBand = 512.0 * 1024;
    const double pixelBands = std::floor(double(newWidth) * newHeight / kPixelsPerBand);
    // Asking for the processor count reads the system's tables: only for a large picture.
    const int bands = pixelBands < 2 ? 1
                                     : static_cast<int>(std::min<double>(
                                           {double(std::max(1u, std::thread::hardware_concurrency())), 8.0,
                                            double(newHeight), pixelBands}));
    if (bands <= 1) {
        band(0, newHeight);
        return;
    }
    std::vector<std::exception_ptr> failed(static_cast<size_t>(bands));
    {
        std::vector<std::jthread> threads;
        threads.reserve(static_cast<size_t>(bands - 1));
        auto run = [&](int k) {
            try {
                band(static_cast<int>(int64_t{newHeight} * k / bands), static_cast<int>(int64_t{newHeight} * (k + 1) / bands));
            } catch (...) {
                failed[static_cast<size_t>(k)] = std::current_exception();
            }
        };
        for (int k = 1; k < bands; ++k) threads.emplace_back(run, k);
        run(0);
    }
    for (const auto& e : failed)
        if (e) std::rethrow_exception(e);
}

// When every weight of both axes is a short dyadic fraction (whole and half steps of an
// enlargement by 2 or 4, say), the sums are computed exactly in integers, in units of 2^-32, and
// rounded with halves to even: the extended arithmetic computes that same exact value. False,
// with nothing written, for any other weights.
bool ResampleDyadic(const TBmpData24Custom& src, const TBmpData24Custom& out, uint8_t mode, Real sx, Real sy) {
    const int W = src.Width, H = src.Height, newWidth = out.Width, newHeight = out.Height;
    if (!MaybeDyadic(mode, newWidth, W, sx, false) || !MaybeDyadic(mode, newHeight, H, sy, true)) return false;
    const TAxis ax = MakeAxis(mode, newWidth, W, sx, false);
    const TAxis ay = MakeAxis(mode, newHeight, H, sy, true);
    auto dyadic = [](const TAxis& a) { return std::all_of(a.Dyadic.begin(), a.Dyadic.end(), [](uint8_t d) { return d != 0; }); };
    if (!dyadic(ax) || !dyadic(ay)) return false;
    // |weight| <= 16 in units of 2^-16: a filtered sample stays below 2^30, a sum below 2^52.
    auto scaled = [](const std::vector<Real>& w) {
        std::vector<int32_t> v(w.size());
        for (size_t k = 0; k < w.size(); ++k) v[k] = static_cast<int32_t>(w[k] * 65536);
        return v;
    };
    const std::vector<int32_t> wx = scaled(ax.Weight), wy = scaled(ay.Weight);
    auto emit = [&](int y, const int64_t* combined) {
        uint8_t* d = out.PixelPtr(0, y);
        for (size_t k = 0; k < 3 * static_cast<size_t>(newWidth); ++k) {
            const int64_t v = combined[k];
            int64_t q = v >> 32;  // floor
            const int64_t rest = v - q * (int64_t{1} << 32);
            if (rest > (int64_t{1} << 31)) ++q;
            else if (rest == (int64_t{1} << 31)) q += q & 1;  // halves to even
            d[k] = static_cast<uint8_t>(q < 0 ? 0 : (q > 255 ? 255 : q));
        }
    };
    RunBands(newWidth, newHeight, [&](int y0, int y1) {
        SeparablePass<int32_t, int64_t>(src, newWidth, newHeight, y0, y1, ax, ay, wx, wy, emit);
    });
    return true;
}

// Modes 1 to 5: exactly in integers when the weights allow (above); otherwise in single
// precision: the float sum differs from the exact one by less than 32 x 2^-24 x 255 x the
// weights' magnitudes (a filter pass along each axis of at most four taps, the weights' own
// rounding, the tie test), and the extended arithmetic's sum lies far closer still; a channel
// whose float sum lies within that margin of a rounding boundary (k + 0.5) is computed the
// defining way, so every byte equals the extended result.
void ResampleSeparable(const TBmpData24Custom& src, TBitmap24& dst, uint8_t mode, Real sx, Real sy) {
    const int W = src.Width, H = src.Height, newWidth = dst.Width, newHeight = dst.Height;
    const TBmpData24Custom out(dst);
    if (ResampleDyadic(src, out, mode, sx, sy)) return;

    const TFastAxis fx = MakeFastAxis(mode, newWidth, W, sx, false);
    const TFastAxis fy = MakeFastAxis(mode, newHeight, H, sy, true);
    const size_t rowLen = 3 * static_cast<size_t>(newWidth);
    const size_t lineLen = 3 * static_cast<size_t>(W);
    const size_t TY = static_cast<size_t>(fy.Taps);
    // The margin of each channel of a row, before the row's own factor.
    constexpr float kMargin = 255.0f / (1 << 19);
    std::vector<float> marginX(rowLen);
    for (int x = 0; x < newWidth; ++x)
        for (int c = 0; c < 3; ++c)
            marginX[3 * static_cast<size_t>(x) + c] = static_cast<float>(fx.Magnitude[static_cast<size_t>(x)]) * kMargin;

    // Rounds a row of sums to bytes, halves up, and marks the channels too near a half; those are
    // then computed the defining way.
    auto emit = [&](int y, const float* v, uint8_t* flag) {
        const int any = RoundRow(v, marginX.data(), static_cast<float>(fy.Magnitude[static_cast<size_t>(y)]),
                                 out.PixelPtr(0, y), flag, rowLen);
        if (!any) return;
        uint8_t* d = out.PixelPtr(0, y);
        int iy[4], ix[4];
        Real wy[4], wx[4];
        AxisTaps(mode, y, H, sy, true, iy, wy);
        for (const uint8_t* at = flag; (at = static_cast<const uint8_t*>(std::memchr(at, 1, rowLen - (at - flag)))); ++at) {
            const size_t k = static_cast<size_t>(at - flag);
            AxisTaps(mode, static_cast<int>(k / 3), W, sx, false, ix, wx);
            d[k] = ExactSample(src, mode, ix, wx, iy, wy, static_cast<int>(k % 3));
        }
    };

    // Source row r as floats in slot r mod taps of `rows` (each `len` long), converted only when
    // the slot holds another row: consecutive destination rows move the window of rows on.
    auto slotOf = [&](int r, float* rows, size_t len, std::vector<int>& slotRow, auto&& fill) {
        const size_t slot = static_cast<size_t>(r) % TY;
        float* h = rows + slot * len;
        if (slotRow[slot] != r) {
            fill(src.Rows[static_cast<size_t>(r)], h);
            slotRow[slot] = r;
        }
        return h;
    };
    auto toFloats = [&](const uint8_t* __restrict s, float* __restrict l) {
        for (size_t k = 0; k < lineLen; ++k) l[k] = s[k];
    };

    // Shrinking, the source rows a destination row needs are first combined down the columns
    // (one straight pass over whole rows), then filtered along x once; otherwise each source row
    // is filtered along x once and the filtered rows are combined. The cheaper order is taken: a
    // straight pass over a row of channels costs about a quarter of the filter of as many pixels.
    const double straight = 0.25;
    const double rowsFiltered = std::min<double>(H, double(newHeight) * fy.Taps);
    const double columnsFirst = double(newHeight) * (straight * 3 * W * fy.Taps + double(newWidth) * fx.Taps);
    const double rowsFirst = rowsFiltered * (straight * 3 * W + double(newWidth) * fx.Taps) +
                             double(newHeight) * straight * 3 * newWidth * fy.Taps;
    RunBands(newWidth, newHeight, [&](int y0, int y1) {
        std::vector<float> combined(rowLen + 1);
        std::vector<uint8_t> near(rowLen);
        std::vector<int> slotRow(TY, -1);
        const float* rows[4];
        if (columnsFirst <= rowsFirst) {
            std::vector<float> column(lineLen + 1);
            std::vector<float> converted(TY * lineLen);
            for (int y = y0; y < y1; ++y) {
                const int first = fy.Start[static_cast<size_t>(y)];
                for (size_t j = 0; j < TY; ++j)
                    rows[j] = slotOf(first + static_cast<int>(j), converted.data(), lineLen, slotRow, toFloats);
                CombineRows(fy.Taps, rows, &fy.W[TY * y], lineLen, column.data());
                FilterRowX(column.data(), fx, newWidth, combined.data());
                emit(y, combined.data(), near.data());
            }
            return;
        }
        std::vector<float> line(lineLen + 1);
        std::vector<float> filtered(TY * (rowLen + 1));
        auto filterRow = [&](const uint8_t* s, float* h) {
            toFloats(s, line.data());
            FilterRowX(line.data(), fx, newWidth, h);
        };
        for (int y = y0; y < y1; ++y) {
            const int first = fy.Start[static_cast<size_t>(y)];
            for (size_t j = 0; j < TY; ++j)
                rows[j] = slotOf(first + static_cast<int>(j), filtered.data(), rowLen + 1, slotRow, filterRow);
            CombineRows(fy.Taps, rows, &fy.W[TY * y], rowLen, combined.data());
            emit(y, combined.data(), near.data());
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
