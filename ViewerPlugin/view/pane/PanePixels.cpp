// Pixel access and buffers of the pane: rescale, reading one pixel, releasing the image memory,
// the backup picture and the magnifier.

#include <algorithm>
#include <cmath>
#include <limits>
#include <type_traits>

#include "ViewerPlugin/core/Numbers.h"
#include "ViewerPlugin/view/pane/TdView.h"

namespace vex {
namespace {

// Pixel buffers up to this size keep their memory when they are emptied.
constexpr size_t kKeptBufferBytes = size_t{64} << 20;

// Clamps a 64-bit result into the int32 range instead of letting the cast wrap, e.g. 40000 * 60000
// = 2400000000 gives 2147483647.
int32_t Saturate32(int64_t v) {
    return static_cast<int32_t>(
        std::clamp<int64_t>(v, std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max()));
}

// NaN and infinities fail isfinite, so only values that convert to int32 without undefined
// behaviour pass.
bool FitsInt32(double v) {
    return std::isfinite(v) && v >= std::numeric_limits<int32_t>::min() && v <= std::numeric_limits<int32_t>::max();
}

}  // namespace

// Sets an identity integer rescale (slope 1, intercept 0), so StoredToValue returns the stored
// value unchanged until PrepareRescale runs again.
void TdView::ResetRescaleCache() {
    FRescaleSlopeInt = 1;
    FRescaleInterceptInt = 0;
    FIntegerRescale = true;
}

// Chooses the fast integer path only when slope and intercept are both whole numbers within int32,
// e.g. slope 1 with intercept -1024; a slope of 0.5 sends StoredToValue to the floating path.
void TdView::PrepareRescale() {
    ResetRescaleCache();
    // A zero slope would map every sample to the intercept, so the record itself is rewritten to 1
    // and later readers see the same slope.
    if (FDicomInfo.RescaleSlope == 0.0f) FDicomInfo.RescaleSlope = 1.0f;
    const double slope = FDicomInfo.RescaleSlope;
    const double intercept = FDicomInfo.RescaleIntercept;
    if (FitsInt32(slope) && FitsInt32(intercept) && slope == std::nearbyint(slope) &&
        intercept == std::nearbyint(intercept)) {
        FRescaleSlopeInt = static_cast<int32_t>(slope);
        FRescaleInterceptInt = static_cast<int32_t>(intercept);
        FIntegerRescale = true;
    } else {
        FIntegerRescale = false;
    }
}

// Integer path: the product and sum are done in 64 bits, then saturated. Floating path: long
// double, clamped, then rounded, e.g. stored 5, slope 0.5, intercept 0 gives 2.5, which rounds to
// 2.
int32_t TdView::StoredToValue(int32_t stored) const {
    if (FIntegerRescale)
        return Saturate32(static_cast<int64_t>(stored) * FRescaleSlopeInt + static_cast<int64_t>(FRescaleInterceptInt));
    const long double v = static_cast<long double>(stored) * FDicomInfo.RescaleSlope + FDicomInfo.RescaleIntercept;
    // NaN compares false with 0, so it yields the int32 maximum, as +infinity does.
    if (!std::isfinite(static_cast<double>(v))) return v < 0 ? std::numeric_limits<int32_t>::min()
                                                               : std::numeric_limits<int32_t>::max();
    // Clamping before the cast matters because converting an out-of-range floating value to int32
    // is undefined.
    if (v >= std::numeric_limits<int32_t>::max()) return std::numeric_limits<int32_t>::max();
    if (v <= std::numeric_limits<int32_t>::min()) return std::numeric_limits<int32_t>::min();
    return static_cast<int32_t>(std::nearbyint(static_cast<double>(v)));  // halves to even
}

// Inverse of StoredToValue, e.g. value -1000 with intercept -1024 and slope 1 gives 24. A zero
// slope counts as 1 here without changing the record; a non-finite result gives 0; the clamp keeps
// the int64 conversion in range.
int64_t TdView::ValueToStored(float value) const {
    const double slope = FDicomInfo.RescaleSlope == 0.0f ? 1.0 : FDicomInfo.RescaleSlope;
    const double v = (static_cast<double>(value) - FDicomInfo.RescaleIntercept) / slope;
    if (!std::isfinite(v)) return 0;
    return Round(std::clamp(v, -9.0e18, 9.0e18));
}

// Returns 0 for an index outside FCount16 or the buffer, then passes the sample through the 16-bit
// VOI table if it is in use, then sign-extends it by BitsStored.
int32_t TdView::GetStoredPixel(int32_t index) const {
    if (index < 0 || index >= FCount16 || static_cast<size_t>(index) >= FBuffer16.size()) return 0;
    int32_t raw = FBuffer16[static_cast<size_t>(index)];
    const int32_t bitsStored = FDicomInfo.BitsStored;
    if (FVoiLut.Bits == 16 && UseVoiLut) {
        // The table answers only for its own entries: a value below the first mapped one takes
        // the first entry, one beyond the last takes the last (as DICOM's LUT rule has it).
        const int32_t tableSize = static_cast<int32_t>(FVoiLut.Data.size());
        int64_t first = FVoiLut.FirstMapped;
        int64_t last = static_cast<int64_t>(FVoiLut.FirstMapped) + FVoiLut.Entries - 1;
        // Example: FirstMapped 100, Entries 4096, table size 4096 gives first 100 and last 4195,
        // which is clamped to 4095.
        first = std::clamp<int64_t>(first, 0, tableSize - 1);
        last = std::clamp<int64_t>(last, 0, tableSize - 1);
        // An empty or inverted range falls back to the whole table, so lookup always has a valid
        // span.
        if (FVoiLut.Entries <= 0 || last < first) {
            first = 0;
            last = tableSize - 1;
        }
        const auto lookup = [&](int64_t i) { return FVoiLut.Data[static_cast<size_t>(std::clamp(i, first, last))]; };
        // When the table's output depth equals BitsStored, the sample indexes the table as
        // unsigned 16 bits (raw -1 becomes 65535, then is clamped to last); depths outside 12 to
        // 16 give 0.
        if (FVoiLut.OutBits == bitsStored) {
            if (bitsStored < 12 || bitsStored > 16) return 0;
            raw = lookup(static_cast<uint16_t>(raw));
        } else {
            raw = lookup(raw);
        }
    }
    // With 16 bits, the low half-word is taken as int16 or uint16 according to Signed.
    if (bitsStored == 16) return FDicomInfo.Signed ? static_cast<int16_t>(raw) : static_cast<uint16_t>(raw);
    // Sign extension by hand, e.g. BitsStored 12: full 4096, so raw 4095 (at least 2048) becomes
    // -1.
    if (FDicomInfo.Signed && bitsStored > 0 && bitsStored < 31) {
        const int64_t full = int64_t{1} << bitsStored;
        if (raw >= full / 2) raw = static_cast<int32_t>(raw - full);
    }
    return raw;
}

// The third parameter is ignored. Buffers are tried in order 16-bit (rescaled), 8-bit (raw), then
// 24-bit, where the middle byte of the pixel's triplet is returned: x 2, y 1 with 10 columns gives
// i 12 and byte 37.
int32_t TdView::GetPixelValue(int32_t x, int32_t y, bool) const {
    // Both coordinates are checked: a flat index alone lets x = -1 read the previous row.
    if (x < 0 || y < 0 || x >= FBufferColumns || y >= FBufferRows) return 0;
    const int64_t i = static_cast<int64_t>(x) + static_cast<int64_t>(y) * FBufferColumns;
    if (FCount16 > 0 && i < FCount16) return StoredToValue(GetStoredPixel(static_cast<int32_t>(i)));
    if (FCount8 > 0 && i < FCount8 && static_cast<size_t>(i) < FBuffer8.size()) return FBuffer8[static_cast<size_t>(i)];
    if (FCount24 > 0 && 3 * i + 2 < FCount24 && static_cast<size_t>(3 * i + 2) < FBuffer24.size())
        return FBuffer24[static_cast<size_t>(3 * i + 1)];
    return 0;
}

// Counts raw stored samples without LUT or rescale. A signed sample v lands in bin v + 32768 (e.g.
// -1024 goes to 31744); an unsigned one is read as uint16, so the bit pattern of -1 goes to 65535.
std::vector<int32_t> TdView::GetHistogram65k() const {
    std::vector<int32_t> counts(65536, 0);
    const size_t n = std::min(static_cast<size_t>(std::max(0, FCount16)), FBuffer16.size());
    const bool isSigned = FDicomInfo.Signed;
    for (size_t i = 0; i < n; ++i) {
        const int16_t v = FBuffer16[i];
        ++counts[isSigned ? static_cast<size_t>(v + 32768) : static_cast<uint16_t>(v)];
    }
    return counts;
}

void TdView::ReleaseDICOMmemory() {
    FreeBackupBitmap();
    FScanLineDrawing.Clear();  // the reference line belongs to the image that goes
    // The buffers are emptied; their memory is kept for the next image (scrolling a series reads
    // frames of one size), unless it is large.
    const auto release = [](auto& buffer) {
        // Above 64 MiB of capacity, swapping with an empty vector frees the memory; below it,
        // clear keeps the capacity for reuse.
        if (buffer.capacity() * sizeof(buffer[0]) > kKeptBufferBytes)
            std::remove_reference_t<decltype(buffer)>().swap(buffer);
        else
            buffer.clear();
    };
    FCount24 = 0;
    release(FBuffer24);
    FCount16 = 0;
    // The samples are kept as they are (size included) for the next frame of that size.
    FSpareBuffer16.swap(FBuffer16);
    // After the swap the spare holds this image's samples; a spare above the limit is dropped too.
    if (FSpareBuffer16.capacity() * sizeof(int16_t) > kKeptBufferBytes) std::vector<int16_t>().swap(FSpareBuffer16);
    // FBuffer16 now holds the former spare, which is freed whole, so at most one 16-bit sample
    // vector stays allocated.
    std::vector<int16_t>().swap(FBuffer16);
    FCount8 = 0;
    release(FBuffer8);
    FCacheCount16 = 0;
    release(FCacheBuffer16);
    FPaletteMaxIndex = 0;
    FSupplementalPalette.Clear();
    FValueMin = 0;
    FCurrentPR = nullptr;
    FPolyAnno.reset();
}

void TdView::CreateBackupBitmap() {
    // Creates the copy only when absent, so repeated calls keep the picture already saved.
    if (!BackupBitmap) BackupBitmap = std::make_unique<TPicture>();
}

void TdView::FreeBackupBitmap() {
    BackupBitmap.reset();
    // Emptying FRepaintRect leaves the next CopyFromBackup no earlier square to restore.
    FRepaintRect = {};
}

// Magnifier: maps the control point to picture pixels, restores the previously magnified square
// from the backup, then draws a square of half-size d = h * f that stretches the backup square of
// half-size h around the point.
void TdView::CopyFromBackup(int32_t x, int32_t y) {
    if (!BackupBitmap) return;
    TPicture& picture = Image.Picture;
    const TPicture& backup = *BackupBitmap;
    if (picture.Empty() || Image.Width <= 0 || Image.Height <= 0) return;
    // Example: x 100 in a control 400 wide over a picture 800 wide gives px 200.
    const int64_t px = Round(static_cast<double>(x) * picture.width / Image.Width);
    const int64_t py = Round(static_cast<double>(y) * picture.height / Image.Height);
    if (px < 0 || py < 0 || px > picture.width || py > picture.height) return;
    // The backup is a copy of this picture; anything else cannot be copied from.
    if (backup.width != picture.width || backup.height != picture.height || backup.format != picture.format ||
        backup.bits.size() != picture.bits.size())
        return;

    // Example: zoom 200 without smoothing gives h 25 picture pixels, which is 50 screen pixels;
    // factor 0 counts as 2, so d is 50.
    const int64_t h = (FDCMsmoothOn || FDCMzoomPct <= 0) ? 50 : 5000 / FDCMzoomPct;
    const int64_t f = FMagnifyFactor == 0 ? 2 : FMagnifyFactor;
    const int64_t d = h * f;
    const int bpp = TPicture::BytesPerPixel(picture.format);
    const auto copyPixel = [&](int64_t sx, int64_t sy, int64_t dx, int64_t dy) {
        const uint8_t* s = backup.Row(static_cast<int>(sy)) + sx * bpp;
        uint8_t* t = picture.Row(static_cast<int>(dy)) + dx * bpp;
        std::copy(s, s + bpp, t);
    };
    // Every square is clipped to the picture: a point near an edge must not write past it.
    const int64_t w = picture.width;
    const int64_t ht = picture.height;

    // Left differing from Right means a square was drawn before; it is put back pixel for pixel
    // from the backup, clipped to the picture.
    if (FRepaintRect.Left != FRepaintRect.Right) {
        const int64_t x0 = std::max<int64_t>(0, FRepaintRect.Left), x1 = std::min<int64_t>(w, FRepaintRect.Right);
        const int64_t y0 = std::max<int64_t>(0, FRepaintRect.Top), y1 = std::min<int64_t>(ht, FRepaintRect.Bottom);
        for (int64_t yy = y0; yy < y1; ++yy)
            for (int64_t xx = x0; xx < x1; ++xx) copyPixel(xx, yy, xx, yy);
    }
    // The square is stored unclipped; the next call clips it again when it restores.
    FRepaintRect = {static_cast<int32_t>(px - d), static_cast<int32_t>(py - d), static_cast<int32_t>(px + d),
                    static_cast<int32_t>(py + d)};
    if (d > 0) {
        const int64_t x0 = std::max<int64_t>(0, px - d), x1 = std::min<int64_t>(w, px + d);
        const int64_t y0 = std::max<int64_t>(0, py - d), y1 = std::min<int64_t>(ht, py + d);
        for (int64_t dy = y0; dy < y1; ++dy) {
            // Each destination step of 1 moves the source by 1 / f, e.g. with f 2, row py - d + 10
            // reads backup row py - h + 5.
            const int64_t sy = (py - h) + (dy - (py - d)) * (2 * h) / (2 * d);
            if (sy < 0 || sy >= ht) continue;
            for (int64_t dx = x0; dx < x1; ++dx) {
                const int64_t sx = (px - h) + (dx - (px - d)) * (2 * h) / (2 * d);
                if (sx < 0 || sx >= w) continue;
                copyPixel(sx, sy, dx, dy);
            }
        }
    }
    // The screen cursor stays hidden while the magnified square is shown.
    Image.Cursor = crNone;
    Image.Invalidate();
}

void TdView::ClearBitmap24(TPicture& bitmap) { bitmap.Reset(bitmap.width, bitmap.height, TPixelFormat::RGB24); }

bool TdView::BitIsSet(int32_t value, uint8_t bit) {
    // The bit number is masked to 0 to 31 (bit 33 acts on bit 1), and the work is done unsigned,
    // so a shift is never out of range and bit 31 is well defined.
    return (static_cast<uint32_t>(value) & (1u << (bit & 31))) != 0;
}

int32_t TdView::SetBit(int32_t value, uint8_t bit) {
    return static_cast<int32_t>(static_cast<uint32_t>(value) | (1u << (bit & 31)));
}

int32_t TdView::ClearBit(int32_t value, uint8_t bit) {
    return static_cast<int32_t>(static_cast<uint32_t>(value) & ~(1u << (bit & 31)));
}

}  // namespace vex
