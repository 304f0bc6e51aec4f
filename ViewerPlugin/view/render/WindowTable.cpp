#include "ViewerPlugin/view/render/WindowTable.h"

#include <algorithm>
#include <cmath>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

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

TVoiFunction VoiFunctionNamed(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\0')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\0')) text.remove_suffix(1);
    if (text == "LINEAR_EXACT") return TVoiFunction::LinearExact;
    if (text == "SIGMOID") return TVoiFunction::Sigmoid;
    return TVoiFunction::Linear;
}

namespace {

// A value of the range 0 .. yMax, halves to even; NaN gives 0.
int ToLevel(double y, int yMax) {
    if (!(y > 0)) return 0;
    const int64_t r = Round(y);
    return r > yMax ? yMax : static_cast<int>(r);
}

// The limit of both functions as the width goes to 0.
int Split(double x, double center, int yMax) {
    if (x < center) return 0;
    if (x > center) return yMax;
    return x == center ? ToLevel(yMax / 2.0, yMax) : 0;
}

}  // namespace

int VoiLinearExact(double x, double center, double width, int yMax) {
    if (!(width > 0) || !std::isfinite(width)) return Split(x, center, yMax);
    if (!(x > center - width / 2)) return 0;
    if (x > center + width / 2) return yMax;
    return ToLevel(((x - center) / width + 0.5) * yMax, yMax);
}

int VoiSigmoid(double x, double center, double width, int yMax) {
    if (!(width > 0) || !std::isfinite(width)) return Split(x, center, yMax);
    // exp of a large argument is infinite and the level 0, as the function has it.
    return ToLevel(yMax / (1.0 + std::exp(-4.0 * (x - center) / width)), yMax);
}

int VoiValue(TVoiFunction function, double x, double center, double width, int yMax) {
    switch (function) {
        case TVoiFunction::LinearExact:
            return VoiLinearExact(x, center, width, yMax);
        case TVoiFunction::Sigmoid:
            return VoiSigmoid(x, center, width, yMax);
        case TVoiFunction::Linear:
            break;
    }
    return VoiLinear(x, center, width, yMax);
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

// The entries below the ramp and from its end on: every index below `Low` holds 0, every index
// from `High` on holds yMax. Without a ramp found (a slope that is not positive) no end is known.
struct TRamp {
    int Low = 0;
    int High = kWindowTableSize;
};

template <typename T>
TRamp Fill(T* table, const TWindowKey& key, int yMax) {
    const int off = WindowIndexOffset(key.BitsStored, key.Signed);
    auto value = [&](int i) { return static_cast<double>(i - off) * key.Slope + key.Intercept; };
    auto entry = [&](int i) { return static_cast<T>(VoiValue(key.Function, value(i), key.Center, key.Width, yMax)); };
    if (!(key.Slope > 0) || !std::isfinite(key.Slope) || !std::isfinite(key.Intercept)) {
        for (int i = 0; i < kWindowTableSize; ++i) table[i] = entry(i);
        return {};
    }
    if (key.Function != TVoiFunction::Linear) {
        // The levels rise with the index as the modality value does: the flat ends are where the
        // level first leaves 0 and first reaches yMax (a sigmoid has them too, once rounded).
        const int rampStart = FirstWhere(0, kWindowTableSize, [&](int i) { return entry(i) > 0; });
        const int rampEnd = FirstWhere(rampStart, kWindowTableSize, [&](int i) { return entry(i) >= yMax; });
        std::fill(table, table + rampStart, T{0});
        for (int i = rampStart; i < rampEnd; ++i) table[i] = entry(i);
        std::fill(table + rampEnd, table + kWindowTableSize, static_cast<T>(yMax));
        return {rampStart, rampEnd};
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
        return {};
    }
    std::fill(table, table + rampStart, T{0});
    for (int i = rampStart; i < rampEnd; ++i) table[i] = entry(i);
    std::fill(table + rampEnd, table + kWindowTableSize, static_cast<T>(yMax));
    return {rampStart, rampEnd};
}

}  // namespace

void LookUpGrey(const std::uint16_t* samples, std::size_t n, const TGreyTable& table, int offset, std::uint8_t* out) {
    const std::uint8_t* entries = table.Entries;
    const auto off = static_cast<std::uint16_t>(offset);
    std::size_t i = 0;
#if defined(__SSE2__)
    // Indexes compared as signed 16-bit lanes after their top bit is flipped, which orders them
    // as unsigned. An end that does not exist gets a bound no index passes.
    const __m128i add = _mm_set1_epi16(static_cast<short>(off));
    const __m128i flip = _mm_set1_epi16(static_cast<short>(0x8000));
    const int low = std::clamp(table.Low, 0, kWindowTableSize - 1);
    const bool hasHigh = table.High < kWindowTableSize;
    const __m128i below = _mm_set1_epi16(static_cast<short>(low ^ 0x8000));
    const __m128i above = _mm_set1_epi16(static_cast<short>(std::clamp(table.High, 0, kWindowTableSize - 1) ^ 0x8000));
    const __m128i first = _mm_set1_epi8(static_cast<char>(entries[0]));
    const __m128i last = _mm_set1_epi8(static_cast<char>(entries[kWindowTableSize - 1]));
    for (; i + 8 <= n; i += 8) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(samples + i));
        const __m128i index = _mm_xor_si128(_mm_add_epi16(v, add), flip);
        if (_mm_movemask_epi8(_mm_cmplt_epi16(index, below)) == 0xFFFF) {
            _mm_storel_epi64(reinterpret_cast<__m128i*>(out + i), first);
            continue;
        }
        if (hasHigh && _mm_movemask_epi8(_mm_cmplt_epi16(index, above)) == 0) {
            _mm_storel_epi64(reinterpret_cast<__m128i*>(out + i), last);
            continue;
        }
        for (std::size_t k = i; k < i + 8; ++k) out[k] = entries[static_cast<std::uint16_t>(samples[k] + off)];
    }
#endif
    for (; i < n; ++i) out[i] = entries[static_cast<std::uint16_t>(samples[i] + off)];
}

const std::uint8_t* TWindowTableCache::Grey(const TWindowKey& key) {
    if (!grey_ || !(greyKey_ == key)) {
        if (!grey_) grey_ = std::make_unique<std::array<std::uint8_t, kWindowTableSize>>();
        const TRamp ramp = Fill(grey_->data(), key, 255);
        greyLow_ = ramp.Low;
        greyHigh_ = ramp.High;
        greyKey_ = key;
        ++builds_;
    }
    return grey_->data();
}

TGreyTable TWindowTableCache::GreyTable(const TWindowKey& key) {
    const std::uint8_t* t = Grey(key);
    return {t, greyLow_, greyHigh_};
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
