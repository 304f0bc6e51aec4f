/*
 * Implements integer scalers for the viewer. BilinearAxis precomputes, for each output coordinate,
 * two source indexes and a 15-bit fraction. ScaleBilinearIndexes builds one axis per direction and
 * passes row ranges to InBands, which splits a large output across the process-wide TBandPool
 * threads and the calling thread. IndexesImpl computes each row for signed or unsigned 16-bit
 * samples and can also map the results through a byte table into a picture. ScaleBilinearBytes
 * clamps the header's template scaler to bytes, while ScaleNearest and ScaleBox run on one thread.
 */
#include "ViewerPlugin/view/render/Scale.h"

#include <algorithm>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <functional>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

namespace vex {

TBilinearAxis BilinearAxis(int src, int dst) {
    TBilinearAxis a;
    // Non-positive sizes give empty vectors.
    if (dst <= 0 || src <= 0) return a;
    const auto n = static_cast<std::size_t>(dst);
    a.I0.resize(n);
    a.I1.resize(n);
    a.F.assign(n, 0);
    if (dst < 2 || src < 2) {
        // Too small for a step: the nearest sample of each output position's centre.
        for (std::size_t i = 0; i < n; ++i) {
            // The centre of output i maps to (2i + 1)·src / (2·dst); for src 5, dst 1 that is 2,
            // the middle sample.
            const long long s = (static_cast<long long>(2 * i + 1) * src) / (2LL * dst);
            a.I0[i] = a.I1[i] = static_cast<int>(std::min<long long>(s, src - 1));
        }
        return a;
    }
    // The step is in 1/32768 units. For src 3, dst 5 it is 16384, so output 1 gets I0 = 0 with F =
    // 16384 (halfway), and output 4 lands exactly on sample 2 with F = 0.
    const long long step = (static_cast<long long>(src - 1) << 15) / (dst - 1);
    for (std::size_t i = 0; i < n; ++i) {
        const long long p = static_cast<long long>(i) * step;
        const int i0 = static_cast<int>(std::min<long long>(p >> 15, src - 1));
        a.I0[i] = i0;
        // I1 repeats I0 only at the last sample, where the fraction is 0.
        a.I1[i] = i0 + 1 < src ? i0 + 1 : i0;
        a.F[i] = static_cast<int>(p & 0x7FFF);
    }
    return a;
}

namespace {

// Workers that draw bands of a large picture, started on first use and joined when the process
// ends. The caller takes bands too, so a busy machine costs at most the one-thread time.
class TBandPool {
public:
    // A function-local static is initialised once, even with concurrent first calls, and its
    // destructor joins the workers at process exit.
    static TBandPool& Instance() {
        static TBandPool pool;
        return pool;
    }
    int Workers() const { return static_cast<int>(threads_.size()); }

    // Runs job(0) ... job(count - 1) and returns when all have run; the first exception of a job
    // reaches the caller.
    void Run(int count, const std::function<void(int)>& job) {
        // runMutex_ lets only one Run use the shared job fields at a time.
        std::lock_guard<std::mutex> one(runMutex_);
        std::unique_lock<std::mutex> lock(m_);
        // job_ points at the caller's function, valid only during Run; it is cleared only after
        // every band has finished.
        job_ = &job;
        next_ = 0;
        count_ = count;
        pending_ = count;
        error_ = nullptr;
        work_.notify_all();
        while (next_ < count_) RunOne(lock);
        done_.wait(lock, [&] { return pending_ == 0; });
        job_ = nullptr;
        // Only the first failure is kept, and the remaining bands still run.
        if (error_) std::rethrow_exception(error_);
    }

private:
    TBandPool() {
        const unsigned cores = std::thread::hardware_concurrency();
        // Up to seven workers, one fewer than the cores: 4 cores give 3 and 16 give 7. A reported
        // count of 0 or 1 gives none.
        const unsigned workers = std::min(cores > 1 ? cores - 1 : 0u, 7u);
        try {
            // If a thread fails to start, the workers started so far stay.
            for (unsigned i = 0; i < workers; ++i) threads_.emplace_back([this] { Loop(); });
        } catch (const std::system_error&) {
            // fewer workers (or none): the caller draws what they do not
        }
    }
    ~TBandPool() {
        {
            std::lock_guard<std::mutex> lock(m_);
            // stop_ is set under m_, so a worker cannot miss the wake-up between its predicate
            // check and its wait.
            stop_ = true;
        }
        work_.notify_all();
        for (auto& t : threads_) t.join();
    }
    // Takes the next band under the lock and draws it without.
    void RunOne(std::unique_lock<std::mutex>& lock) {
        // The index and the job are read under the lock, and the job runs unlocked so other
        // threads can claim bands.
        const int index = next_++;
        const std::function<void(int)>* job = job_;
        lock.unlock();
        std::exception_ptr failure;
        try {
            (*job)(index);
        } catch (...) {
            failure = std::current_exception();
        }
        lock.lock();
        if (failure && !error_) error_ = failure;
        if (--pending_ == 0) done_.notify_all();
    }
    void Loop() {
        std::unique_lock<std::mutex> lock(m_);
        for (;;) {
            // Workers wake only for a live job that still has unclaimed bands, or to stop.
            work_.wait(lock, [&] { return stop_ || (job_ != nullptr && next_ < count_); });
            if (stop_) return;
            RunOne(lock);
        }
    }

    std::mutex runMutex_;  // one picture at a time
    std::mutex m_;
    std::condition_variable work_, done_;
    const std::function<void(int)>* job_ = nullptr;
    int next_ = 0, count_ = 0, pending_ = 0;
    std::exception_ptr error_;
    bool stop_ = false;
    std::vector<std::thread> threads_;
};

// A large picture is drawn in bands of rows (each row depends only on the source, so the bands
// give the same bytes as one pass).
template <typename Band>
void InBands(int dw, int dh, Band&& band) {
    // There is one band per 131072 pixels, capped by the pool. 1024 × 768 gives 6 bands, cut to 4
    // with 3 workers; fewer than 262144 pixels draw in one pass.
    constexpr long long kPixelsPerBand = 1 << 17;
    const long long pixels = static_cast<long long>(dw) * dh;
    long long bands = std::min<long long>(pixels / kPixelsPerBand, dh);
    if (bands >= 2) bands = std::min<long long>(bands, TBandPool::Instance().Workers() + 1);
    if (bands < 2) {
        band(0, dh);
        return;
    }
    const int n = static_cast<int>(bands);
    TBandPool::Instance().Run(n, [&](int i) {
        // The bounds dh·i/n tile the rows without gaps; dh 10 and n 3 give [0,3), [3,6), [6,10).
        band(static_cast<int>(static_cast<long long>(dh) * i / n), static_cast<int>(static_cast<long long>(dh) * (i + 1) / n));
    });
}

// The same sum regrouped: s00 w00 + s01 w01 + s10 w10 + s11 w11
//   = (32768 − fy) s00 + fy s10 + w01 (s01 − s00) + w11 (s11 − s10),
// so each output row first combines its two source rows once per source column (a pass the
// compiler vectorises) and each output pixel then needs one source column's three values.
template <typename S>
void IndexesImpl(const S* src, int offset, int cols, int dw, const TBilinearAxis& ax, const TBilinearAxis& ay, int yBegin,
                 int yEnd, std::uint16_t* out, const std::uint8_t* table, std::uint8_t* picture, int pictureStride) {
    const auto n = static_cast<std::size_t>(dw);
    const auto c = static_cast<std::size_t>(cols);
    // Per source column: the vertical mix and the two horizontal differences (0 past the last column).
    struct Column {
        std::int32_t mix, d0, d1;
    };
    // The column cache is local to each call, so concurrent bands do not share it.
    std::vector<Column> col(c);
    std::vector<std::int32_t> x0(n);
    for (std::size_t x = 0; x < n; ++x) x0[x] = ax.I0[x];
    const int* fxs = ax.F.data();
    int lastR0 = -1, lastR1 = -1;
    std::int32_t lastFy = -1;
    for (int y = yBegin; y < yEnd; ++y) {
        const std::int32_t fy = ay.F[static_cast<std::size_t>(y)];
        const std::int32_t gy = 32768 - fy;
        const int i0 = ay.I0[static_cast<std::size_t>(y)], i1 = ay.I1[static_cast<std::size_t>(y)];
        // Columns are rebuilt only when the source rows or the fraction change, so consecutive
        // output rows with the same pair reuse them.
        if (i0 != lastR0 || i1 != lastR1 || fy != lastFy) {
            const S* r0 = src + static_cast<std::size_t>(i0) * c;
            const S* r1 = src + static_cast<std::size_t>(i1) * c;
            for (std::size_t k = 0; k + 1 < c; ++k) {
                // gy + fy = 32768, so the largest mix is 65535 × 32768 = 2147450880, which fits
                // int32.
                col[k].mix = gy * r0[k] + fy * r1[k];
                col[k].d0 = r0[k + 1] - r0[k];
                col[k].d1 = r1[k + 1] - r1[k];
            }
            // The last column has no right neighbour; its differences are 0, and its fraction is 0
            // as well.
            col[c - 1] = {gy * r0[c - 1] + fy * r1[c - 1], 0, 0};
            lastR0 = i0, lastR1 = i1, lastFy = fy;
        }
        std::uint16_t* __restrict o = out + static_cast<std::size_t>(y) * n;
        const Column* __restrict cc = col.data();
        const std::int32_t* __restrict xs = x0.data();
        if (table) {
            std::uint8_t* __restrict p = picture + static_cast<std::size_t>(y) * static_cast<std::size_t>(pictureStride);
            for (std::size_t x = 0; x < n; ++x) {
                const std::int32_t fx = fxs[x];
                const Column& k = cc[xs[x]];
                const std::int32_t v = k.mix + ((fx * gy) >> 15) * k.d0 + ((fx * fy) >> 15) * k.d1;
                // The shift returns to sample units, and the offset is added with wrap to 16 bits;
                // a signed −5 with offset 32768 gives index 32763.
                const auto idx = static_cast<std::uint16_t>((v >> 15) + offset);
                o[x] = idx;
                p[x] = table[idx];
            }
        } else {
            for (std::size_t x = 0; x < n; ++x) {
                const std::int32_t fx = fxs[x];
                const Column& k = cc[xs[x]];
                const std::int32_t v = k.mix + ((fx * gy) >> 15) * k.d0 + ((fx * fy) >> 15) * k.d1;
                o[x] = static_cast<std::uint16_t>((v >> 15) + offset);
            }
        }
    }
}

}  // namespace

void ScaleBilinearIndexes(const std::uint16_t* src, bool isSigned, int offset, int cols, int rows, int dw, int dh,
                          std::uint16_t* out, const std::uint8_t* table, std::uint8_t* picture, int pictureStride) {
    if (cols <= 0 || rows <= 0 || dw <= 0 || dh <= 0) return;
    // A table without a picture is dropped, so only indexes are written.
    if (table && !picture) table = nullptr;
    const TBilinearAxis ax = BilinearAxis(cols, dw);
    const TBilinearAxis ay = BilinearAxis(rows, dh);
    auto band = [&](int y0, int y1) {
        // Signed data is read as int16 so that mixes and differences keep their sign.
        if (isSigned)
            IndexesImpl(reinterpret_cast<const std::int16_t*>(src), offset, cols, dw, ax, ay, y0, y1, out, table,
                        picture, pictureStride);
        else
            IndexesImpl(src, offset, cols, dw, ax, ay, y0, y1, out, table, picture, pictureStride);
    };
    InBands(dw, dh, band);
}

void ScaleBilinearBytes(const std::uint8_t* src, int cols, int rows, int channels, int dw, int dh, std::uint8_t* out,
                        int outStride) {
    ScaleBilinear15(src, cols, rows, channels, dw, dh, [&](int y, const std::int32_t* row) {
        std::uint8_t* o = out + static_cast<std::size_t>(y) * static_cast<std::size_t>(outStride);
        const std::size_t n = static_cast<std::size_t>(dw) * static_cast<std::size_t>(channels);
        // Each value is clamped into 0 .. 255 before narrowing.
        for (std::size_t i = 0; i < n; ++i) o[i] = static_cast<std::uint8_t>(std::clamp(row[i], 0, 255));
    });
}

void ScaleNearest(const std::uint8_t* src, int cols, int rows, int channels, int dw, int dh, std::uint8_t* out,
                  int outStride) {
    if (cols <= 0 || rows <= 0 || dw <= 0 || dh <= 0 || channels <= 0) return;
    std::vector<std::size_t> xs(static_cast<std::size_t>(dw));
    for (int x = 0; x < dw; ++x)
        xs[static_cast<std::size_t>(x)] =
            static_cast<std::size_t>(static_cast<long long>(x) * cols / dw) * static_cast<std::size_t>(channels);
    const std::size_t stride = static_cast<std::size_t>(cols) * static_cast<std::size_t>(channels);
    for (int y = 0; y < dh; ++y) {
        const std::uint8_t* r = src + static_cast<std::size_t>(static_cast<long long>(y) * rows / dh) * stride;
        std::uint8_t* o = out + static_cast<std::size_t>(y) * static_cast<std::size_t>(outStride);
        if (channels == 1) {
            for (int x = 0; x < dw; ++x) o[x] = r[xs[static_cast<std::size_t>(x)]];
        } else {
            for (int x = 0; x < dw; ++x)
                for (int c = 0; c < channels; ++c) *o++ = r[xs[static_cast<std::size_t>(x)] + static_cast<std::size_t>(c)];
        }
    }
}

void ScaleBox(const std::uint8_t* src, int cols, int rows, int channels, int dw, int dh, std::uint8_t* out,
              int outStride) {
    if (cols <= 0 || rows <= 0 || dw <= 0 || dh <= 0 || channels <= 0) return;
    // Source span [lo, hi) of each output position; at least one sample.
    auto spans = [](int src, int dst) {
        std::vector<std::pair<int, int>> s(static_cast<std::size_t>(dst));
        for (int i = 0; i < dst; ++i) {
            // lo is rounded down and hi up, so neighbouring spans can share a sample: src 5 and
            // dst 2 give [0,3) and [2,5). When enlarging, hi ≤ lo becomes a single sample.
            int lo = static_cast<int>(static_cast<long long>(i) * src / dst);
            int hi = static_cast<int>((static_cast<long long>(i + 1) * src + dst - 1) / dst);
            if (hi <= lo) hi = lo + 1;
            s[static_cast<std::size_t>(i)] = {lo, std::min(hi, src)};
        }
        return s;
    };
    const auto sx = spans(cols, dw);
    const auto sy = spans(rows, dh);
    const std::size_t stride = static_cast<std::size_t>(cols) * static_cast<std::size_t>(channels);
    for (int y = 0; y < dh; ++y) {
        std::uint8_t* o = out + static_cast<std::size_t>(y) * static_cast<std::size_t>(outStride);
        const auto [y0, y1] = sy[static_cast<std::size_t>(y)];
        for (int x = 0; x < dw; ++x) {
            const auto [x0, x1] = sx[static_cast<std::size_t>(x)];
            const long long count = static_cast<long long>(x1 - x0) * (y1 - y0);
            for (int c = 0; c < channels; ++c) {
                long long sum = 0;
                for (int yy = y0; yy < y1; ++yy) {
                    const std::uint8_t* r = src + static_cast<std::size_t>(yy) * stride;
                    for (int xx = x0; xx < x1; ++xx) sum += r[static_cast<std::size_t>(xx) * channels + c];
                }
                long long q = sum / count;
                const long long rem = sum % count;
                // Halves round to even: 5 / 2 gives 2, and 7 / 2 gives 4.
                if (2 * rem > count || (2 * rem == count && (q & 1))) ++q;
                *o++ = static_cast<std::uint8_t>(q);
            }
        }
    }
}

}  // namespace vex
