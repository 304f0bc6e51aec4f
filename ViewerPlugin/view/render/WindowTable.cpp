#include "ViewerPlugin/view/render/WindowTable.h"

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

template <typename T>
void Fill(T* table, const TWindowKey& key, int yMax) {
    const int off = WindowIndexOffset(key.BitsStored, key.Signed);
    for (int i = 0; i < kWindowTableSize; ++i) {
        const double x = static_cast<double>(i - off) * key.Slope + key.Intercept;
        table[i] = static_cast<T>(VoiLinear(x, key.Center, key.Width, yMax));
    }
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
