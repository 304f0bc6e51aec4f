#include "ViewerPlugin/view/render/WindowTable.h"

#include <algorithm>
#include <cmath>

#include "ViewerPlugin/core/Numbers.h"

namespace vex {

int VoiLinear(double x, double center, double width, int yMax) {
    if (!(width >= 1.0)) width = 1.0;  // also NaN
    const double mid = center - 0.5;
    const double half = (width - 1.0) / 2.0;
    if (!(x > mid - half)) return 0;
    if (x > mid + half) return yMax;
    const double y = ((x - mid) / (width - 1.0) + 0.5) * yMax;
    const int64_t r = Round(y);
    return r < 0 ? 0 : (r > yMax ? yMax : static_cast<int>(r));
}

namespace {

// The first index in [lo, hi) at which `pred` holds, for a predicate that once true stays true
// (hi when it never holds).
template <typename P>
int FirstWhere(int lo, int hi, P pred) {
    while (lo < hi) {
        const int mid = lo + (hi - lo) / 2;
        if (pred(mid)) hi = mid;
        else lo = mid + 1;
    }
    return lo;
}

template <typename T>
void Fill(T* table, const TWindowKey& key, int yMax) {
    const int off = WindowIndexOffset(key.BitsStored, key.Signed);
    auto value = [&](int i) { return static_cast<double>(i - off) * key.Slope + key.Intercept; };
    auto entry = [&](int i) { return static_cast<T>(VoiLinear(value(i), key.Center, key.Width, yMax)); };
    if (!(key.Slope > 0) || !std::isfinite(key.Slope) || !std::isfinite(key.Intercept)) {
        for (int i = 0; i < kWindowTableSize; ++i) table[i] = entry(i);
        return;
    }
    // With a positive slope the modality value rises with the index (each rounded product and
    // sum is monotonic), so the table is 0 up to the ramp, yMax after it, and only the ramp's
    // entries need the function: a narrow window costs a few hundred evaluations, not 64 K.
    const double width = key.Width >= 1.0 ? key.Width : 1.0;
    const double mid = key.Center - 0.5, half = (width - 1.0) / 2.0;
    const int rampStart = FirstWhere(0, kWindowTableSize, [&](int i) { return value(i) > mid - half; });
    const int rampEnd = FirstWhere(rampStart, kWindowTableSize, [&](int i) { return value(i) > mid + half; });
    if (!std::isfinite(mid) || !std::isfinite(half)) {
        for (int i = 0; i < kWindowTableSize; ++i) table[i] = entry(i);
        return;
    }
    std::fill(table, table + rampStart, T{0});
    for (int i = rampStart; i < rampEnd; ++i) table[i] = entry(i);
    std::fill(table + rampEnd, table + kWindowTableSize, static_cast<T>(yMax));
}

}  // namespace

const std::uint8_t* TWindowTableCache::Grey(const TWindowKey& key) {
    if (!grey_ || !(greyKey_ == key)) {
        if (!grey_) grey_ = std::make_unique<std::array<std::uint8_t, kWindowTableSize>>();
        Fill(grey_->data(), key, 255);
        greyKey_ = key;
        ++builds_;
    }
    return grey_->data();
}

const std::uint16_t* TWindowTableCache::Positions(const TWindowKey& key) {
    if (!positions_ || !(positionsKey_ == key)) {
        if (!positions_) positions_ = std::make_unique<std::array<std::uint16_t, kWindowTableSize>>();
        Fill(positions_->data(), key, 65535);
        positionsKey_ = key;
        ++builds_;
    }
    return positions_->data();
}

void TWindowTableCache::Clear() {
    grey_.reset();
    positions_.reset();
}

}  // namespace vex
