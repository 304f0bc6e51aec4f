// Filters, mirrors and turns of the pane's pixel buffer, and the presentation state's filter
// levels applied when a frame is drawn.

#include <algorithm>
#include <cmath>
#include <vector>

#include "ViewerPlugin/core/Logger.h"
#include "ViewerPlugin/core/Numbers.h"
#include "ViewerPlugin/dicom/DatasetTree.h"
#include "ViewerPlugin/dicom/PresentationState.h"
#include "ViewerPlugin/view/pane/TdView.h"
#include "ViewerPlugin/view/render/Orientation.h"

namespace vex {
namespace {

// Presentation-state filter types.
constexpr uint8_t kPrSharpen = 0, kPrSoften = 1, kPrEdge = 2, kPrBlur = 3, kPrLowPass = 4, kPrHighPass = 5;

}  // namespace

// Returns the largest sample value that BitsStored allows, with BitsStored clamped to 1..16. For
// signed data it also rewrites the 16-bit buffer as unsigned samples and moves the record's
// intercept to match. For example, with 12 bits stored, maxValue is 4095 and half is 2048, so a
// stored -2048 becomes 0 and 2047 becomes 4095. With slope 1, an intercept of 0 becomes -2048. A
// second call finds Signed false and changes nothing.
int32_t TdView::UnsignedSamples() {
    DICOMdata& info = FDicomInfo;
    const int bs = std::clamp(info.BitsStored, 1, 16);
    const int32_t maxValue = bs >= 16 ? 65535 : (1 << bs) - 1;
    if (!info.Signed) return maxValue;
    // Stored value + 2^(BitsStored−1) keeps every modality value once the intercept is lowered by
    // that amount times the slope.
    const int32_t half = 1 << (bs - 1);
    // A negative FCount16 counts as zero, and a count larger than the buffer is cut to the
    // buffer's size.
    const size_t n = std::min(static_cast<size_t>(std::max(0, FCount16)), FBuffer16.size());
    for (size_t i = 0; i < n; ++i) {
        const int32_t v = std::clamp(GetStoredPixel(static_cast<int32_t>(i)) + half, 0, maxValue);
        // The value is kept as a uint16 bit pattern in the int16 buffer, so the 16-bit filters and
        // rotation read it through a uint16 view.
        FBuffer16[i] = static_cast<int16_t>(static_cast<uint16_t>(v));
    }
    info.Signed = false;
    const double shift = static_cast<double>(half) * info.RescaleSlope;
    info.RescaleIntercept = static_cast<float>(static_cast<double>(info.RescaleIntercept) - shift);
    // The rescale is prepared again because the intercept and sign it was built from have just
    // changed.
    PrepareRescale();
    // Records which image was shifted and by how much; LoadImage clears both when a new record is
    // read.
    FUnsignedImage = FDCMfilename + "|" + info.SOPInstanceUID;
    FUnsignedShift = shift;
    return maxValue;
}

// An 8-bit palette image's samples are indices: a filter or a resampling turn mixes the colours
// they stand for, so the buffer becomes those colours first (an index between two others names
// an unrelated colour).
void TdView::PaletteToRgb() {
    // Does nothing unless there are 8-bit samples, a palette and a non-empty buffer.
    if (FCount8 <= 0 || FPaletteMaxIndex <= 0 || FBuffer8.empty()) return;
    // Only one byte per pixel of the picture is converted; any bytes beyond it are dropped.
    const size_t n = std::min(FBuffer8.size(), static_cast<size_t>(FBufferColumns) * static_cast<size_t>(FBufferRows));
    FBuffer24.resize(3 * n);
    for (size_t i = 0; i < n; ++i)
        for (size_t c = 0; c < 3; ++c) FBuffer24[3 * i + c] = FColorTables[c][FBuffer8[i]];
    FBuffer8.clear();
    FCount8 = 0;
    FCount24 = static_cast<int32_t>(FBuffer24.size());
    ++FBufferGeneration;
}

void TdView::Convolve3x3(const TKernel3x3& kernel) {
    // The palette is turned into colours first, so the 8-bit branch below runs only for samples
    // that are not palette indices.
    PaletteToRgb();
    // The first buffer that holds samples is filtered, tried as 8-bit, then 16-bit, then 24-bit;
    // the generation rises only if one was filtered.
    if (FCount8 > 0 && !FBuffer8.empty()) {
        vex::Convolve3x3(FBuffer8, FBufferColumns, FBufferRows, 1, kernel);
    } else if (FCount16 > 0 && !FBuffer16.empty()) {
        // Signed samples are made unsigned first, and maxValue bounds the filtered results.
        const int32_t maxValue = UnsignedSamples();
        vex::Convolve3x3(std::span<uint16_t>(reinterpret_cast<uint16_t*>(FBuffer16.data()), FBuffer16.size()),
                         FBufferColumns, FBufferRows, kernel, maxValue);
    } else if (FCount24 > 0 && !FBuffer24.empty()) {
        vex::Convolve3x3(FBuffer24, FBufferColumns, FBufferRows, 3, kernel);
    } else {
        return;
    }
    ++FBufferGeneration;
}

void TdView::StoreFilterLevel(uint8_t prType, int32_t level) {
    // Nothing is stored without a current presentation state, a header object and its SOP Instance
    // UID element (0008,0018).
    if (!FCurrentPR || !FHdrObj || !FHdrObj->FindTag(0x0008, 0x0018)) return;
    auto ref = TdcmPRObj::MakeImageReference(FHdrObj.get(), FCurrentFrame, std::string());
    FCurrentPR->SetFilterLevel(ref.get(), prType, level);
}

void TdView::CountedFilter(int32_t count, bool noRedraw, const TKernel3x3& kernel, int32_t counterIndex,
                           uint8_t prType, int32_t limit, bool negativeAdds) {
    // A count of zero does nothing. A negative count is taken only when negativeAdds is set; it
    // runs no pass (the loop needs i < count) but lowers the counter. For example, with a counter
    // of 2 and a count of -1, the stored level becomes 1.
    if (count == 0) return;
    if (count < 0 && !negativeAdds) return;
    // A positive limit caps each call. For example, Soften with a count of 3 runs one pass and
    // adds 1.
    if (limit > 0) count = std::min(count, limit);
    // Each pass filters the result of the previous one, so the passes add up.
    for (int32_t i = 0; i < count; ++i) Convolve3x3(kernel);
    FFilterCounts[static_cast<size_t>(counterIndex)] += count;
    StoreFilterLevel(prType, FFilterCounts[static_cast<size_t>(counterIndex)]);
    if (!noRedraw) RedrawImage();
    // The update event fires even when noRedraw skips the redraw.
    DoPRUpdate(6);
}

void TdView::DCMSharpenImage(int32_t count, bool noRedraw) {
    CountedFilter(count, noRedraw, kernels::Sharpen, fcSharpen, kPrSharpen, 0, true);
}
void TdView::DCMSoftenImage(int32_t count, bool noRedraw) {
    // Soften is capped at one pass per call.
    CountedFilter(count, noRedraw, kernels::Soften, fcSoften, kPrSoften, 1, true);
}
void TdView::DCMEdgeEnhance(int32_t count, bool noRedraw) {
    CountedFilter(count, noRedraw, kernels::EdgeEnhance, fcEdgeEnhance, kPrEdge, 0, true);
}
void TdView::DCMBlurImage(int32_t count, bool noRedraw) {
    CountedFilter(count, noRedraw, kernels::Blur, fcBlur, kPrBlur, 0, true);
}
void TdView::DCMLowPassFilter(int32_t count, bool noRedraw) {
    // Low pass is capped at 10 passes per call and refuses negative counts.
    CountedFilter(count, noRedraw, kernels::LowPass, fcLowPass, kPrLowPass, 10, false);
}
void TdView::DCMHighPassFilter(int32_t count, bool noRedraw) {
    // High pass has no cap but refuses negative counts.
    CountedFilter(count, noRedraw, kernels::HighPass, fcHighPass, kPrHighPass, 0, false);
}

void TdView::DCMSlightlySoftenImage(int32_t count, bool reloadFirst) {
    // Reloading first redraws the frame at the current window, dropping any filtering applied
    // before.
    if (reloadFirst) DisplayImage(true, false, FCurrentFrame, FDCMwinWidth, FDCMwinCenter);
    // Any count of 1 or more runs exactly one pass. The flag marks the buffer as holding a filter
    // that no counter records.
    if (count >= 1) {
        Convolve3x3(kernels::SlightlySoften);
        FUncountedFilter = true;
    }
    RedrawImage();
}

void TdView::DCMLaplaceFilter(int32_t count, bool reloadFirst) {
    if (reloadFirst) DisplayImage(true, false, FCurrentFrame, FDCMwinWidth, FDCMwinCenter);
    if (count >= 1) {
        Convolve3x3(kernels::Laplace);
        FUncountedFilter = true;
    }
    RedrawImage();
    // No view parameter counts this filter: a kept picture of the view no longer describes it.
    DeleteCachedPresentation();
}

void TdView::DCMResetAllFilter() {
    // The levels are written while FCurrentPR still points at the state, because the reload below
    // passes through LoadName, which clears it. Low and high pass are stored as -1, the other four
    // as 0.
    StoreFilterLevel(kPrEdge, 0);
    StoreFilterLevel(kPrSoften, 0);
    StoreFilterLevel(kPrSharpen, 0);
    StoreFilterLevel(kPrBlur, 0);
    StoreFilterLevel(kPrLowPass, -1);
    StoreFilterLevel(kPrHighPass, -1);
    FFilterCounts.fill(0);
    // Loading the current name again, frame suffix included, reads the unfiltered pixels back.
    SetDCMfilename(getFilenameWithFRMSuffix());
    DoPRUpdate(6);
}

// The stored levels are applied to the frame just read and become the counters; nothing is
// stored and no event fires (the levels are already in the presentation state).
void TdView::ApplyPRFilters() {
    // Without a presentation state, neither the counters nor the buffer change.
    if (!FCurrentPR) return;
    struct Step {
        uint8_t prType;
        const TKernel3x3* kernel;
        int32_t counter;
        int32_t limit;
    } steps[] = {{kPrSharpen, &kernels::Sharpen, fcSharpen, 0}, {kPrBlur, &kernels::Blur, fcBlur, 0},
                 {kPrEdge, &kernels::EdgeEnhance, fcEdgeEnhance, 0}, {kPrSoften, &kernels::Soften, fcSoften, 1},
                 {kPrLowPass, &kernels::LowPass, fcLowPass, 10}, {kPrHighPass, &kernels::HighPass, fcHighPass, 0}};
    for (const auto& s : steps) {
        int32_t level = FCurrentPR->GetFilterLevel(FHdrObj.get(), s.prType, FCurrentFrame);
        // A negative stored level, such as the -1 that DCMResetAllFilter writes, means no passes.
        if (level < 0) level = 0;
        // These are the same caps as the counted filters use. A stored soften level of 3 runs one
        // pass, and a low-pass level of 12 runs ten.
        const int32_t passes = s.limit > 0 ? std::min(level, s.limit) : level;
        for (int32_t i = 0; i < passes; ++i) Convolve3x3(*s.kernel);
        // The counter takes the number of passes actually run, not the stored level.
        FFilterCounts[static_cast<size_t>(s.counter)] = passes;
    }
}

TSize TdView::SqueezedSize(int32_t columns, int32_t rows) const {
    // Pixel aspect ratio vertical : horizontal. The longer side of a pixel keeps its samples; the
    // other axis is narrowed in proportion, to one sample at least.
    const int64_t v = FDicomInfo.AspectX100, h = FDicomInfo.AspectY100;
    // A missing or non-positive ratio, or equal sides, leaves the size unchanged.
    if (v <= 0 || h <= 0 || v == h) return {columns, rows};
    // When h < v, the columns are narrowed. For example, v=100 and h=50 turn 512 columns into
    // round(512*50/100)=256, and the rows stay as they are.
    if (h < v) return {static_cast<int32_t>(std::max<int64_t>(1, Round(static_cast<double>(columns) * h / v))), rows};
    // Otherwise the rows are scaled by v/h. For example, v=50 and h=100 turn 512 rows into 256.
    return {columns, static_cast<int32_t>(std::max<int64_t>(1, Round(static_cast<double>(rows) * v / h)))};
}

namespace {

// Nearest-sample resampling of a packed buffer of `size` samples a pixel, by pixel centres.
template <typename T>
void ResampleNearest(std::vector<T>& buffer, int32_t columns, int32_t rows, int32_t size, int32_t toColumns,
                     int32_t toRows) {
    std::vector<T> out(static_cast<size_t>(toColumns) * static_cast<size_t>(toRows) * static_cast<size_t>(size));
    for (int64_t y = 0; y < toRows; ++y) {
        // Each output centre maps back to a source row. Going from 512 rows to 256, y=0 takes row
        // 1 and y=1 takes row 3. Because 2y+1 is always below 2*toRows, sy always stays below
        // rows.
        const int64_t sy = (2 * y + 1) * rows / (2 * int64_t{toRows});
        for (int64_t x = 0; x < toColumns; ++x) {
            const int64_t sx = (2 * x + 1) * columns / (2 * int64_t{toColumns});
            for (int32_t c = 0; c < size; ++c)
                out[static_cast<size_t>((y * toColumns + x) * size + c)] = buffer[static_cast<size_t>((sy * columns + sx) * size + c)];
        }
    }
    buffer = std::move(out);
}

}  // namespace

void TdView::SqueezeBuffers() {
    const TSize to = SqueezedSize(FBufferColumns, FBufferRows);
    // Returns when the size does not change, which also covers a missing or square aspect ratio.
    if (to.Width == FBufferColumns && to.Height == FBufferRows) return;
    const size_t pixels = static_cast<size_t>(FBufferColumns) * static_cast<size_t>(FBufferRows);
    // The chosen buffer must hold a whole picture at the current size, or nothing is resampled.
    if (FCount8 > 0 && FBuffer8.size() >= pixels) {
        ResampleNearest(FBuffer8, FBufferColumns, FBufferRows, 1, to.Width, to.Height);
        FCount8 = static_cast<int32_t>(FBuffer8.size());
    } else if (FCount16 > 0 && FBuffer16.size() >= pixels) {
        ResampleNearest(FBuffer16, FBufferColumns, FBufferRows, 1, to.Width, to.Height);
        FCount16 = static_cast<int32_t>(FBuffer16.size());
    } else if (FCount24 > 0 && FBuffer24.size() >= 3 * pixels) {
        ResampleNearest(FBuffer24, FBufferColumns, FBufferRows, 3, to.Width, to.Height);
        FCount24 = static_cast<int32_t>(FBuffer24.size());
    } else {
        return;
    }
    // The size changes only after a buffer was resampled, so the buffer and its dimensions stay in
    // step.
    FBufferColumns = to.Width;
    FBufferRows = to.Height;
    ++FBufferGeneration;
}

void TdView::FlipImage(int32_t rows, int32_t columns, bool horizontal) {
    // The first buffer with a positive count is flipped, using the rows and columns the caller
    // gives.
    if (FCount8 > 0) FlipPixels(FBuffer8, rows, columns, 1, horizontal);
    else if (FCount16 > 0) FlipPixels(FBuffer16, rows, columns, horizontal);
    else if (FCount24 > 0) FlipPixels(FBuffer24, rows, columns, 3, horizontal);
    else return;
    ++FBufferGeneration;
}

void TdView::RotateImage(int32_t rows, int32_t columns, double angle) {
    // Angles of zero or below do nothing. Angles other than 90, 180 and 270, such as 45 or 450,
    // take the resampling paths.
    if (angle <= 0) return;
    if (angle != 90 && angle != 180 && angle != 270) {
        // 16-bit samples take their own path; every other buffer takes the arbitrary rotation.
        if (FCount16 > 0) RotateImage16(angle);
        else RotateImageArbitrary(angle);
        return;
    }
    const int a = static_cast<int>(angle);
    bool done = false;
    if (FCount8 > 0) done = RotateQuarter(FBuffer8, rows, columns, 1, a);
    else if (FCount16 > 0) done = RotateQuarter(FBuffer16, rows, columns, a);
    else if (FCount24 > 0) done = RotateQuarter(FBuffer24, rows, columns, 3, a);
    // When no quarter turn was made, the buffer size stays as it was.
    if (!done) return;
    // Only the picture takes the turned size: the record keeps the image's own, which every
    // later frame read needs.
    FBufferRows = rows;
    FBufferColumns = columns;
    ++FBufferGeneration;
}

void TdView::RotateImageArbitrary(double angle) {
    // Palette indices become colours first, since interpolated rotation mixes neighbouring
    // samples.
    PaletteToRgb();
    int32_t rows = FBufferRows, cols = FBufferColumns;
    if (FCount8 > 0) {
        // rows and cols are handed to the rotation and then become the buffer's size.
        FBuffer8 = vex::RotateArbitrary(FBuffer8, rows, cols, 1, angle);
        FCount8 = static_cast<int32_t>(FBuffer8.size());
    } else if (FCount24 > 0) {
        FBuffer24 = vex::RotateArbitrary(FBuffer24, rows, cols, 3, angle);
        FCount24 = static_cast<int32_t>(FBuffer24.size());
    } else {
        // A buffer with only 16-bit samples is left unchanged here; RotateImage sends those to
        // RotateImage16.
        return;
    }
    FBufferRows = rows;
    FBufferColumns = cols;
    ++FBufferGeneration;
}

void TdView::RotateImage16(double angle) {
    if (FCount16 <= 0) return;
    // The rotation works on unsigned samples in 0..maxValue.
    const int32_t maxValue = UnsignedSamples();
    const uint16_t background =
        FDicomInfo.Photometric == 2 ? uint16_t{0} : static_cast<uint16_t>(std::min(32767, maxValue));
    int32_t rows = FBufferRows, cols = FBufferColumns;
    // The int16 buffer is copied into a uint16 vector for the rotation and assigned back
    // afterwards.
    const std::vector<uint16_t> src(FBuffer16.begin(), FBuffer16.end());
    const std::vector<uint16_t> out = vex::RotateArbitrary16(src, rows, cols, angle, maxValue, background);
    FBuffer16.assign(out.begin(), out.end());
    FCount16 = static_cast<int32_t>(FBuffer16.size());
    FBufferRows = rows;
    FBufferColumns = cols;
    ++FBufferGeneration;
}

bool TdView::GetDCMflipImageRight() const {
    // In a mosaic, the flag comes from the last selected child in the map's order, and is false
    // when no child is selected.
    if (FMosaicRows > 0 || FMosaicCols > 0) {
        bool flag = false;
        for (const auto& child : FMosaicViews)
            if (child.second->FSelected) flag = child.second->FFlipRight;
        return flag;
    }
    return FFlipRight;
}

bool TdView::GetDCMflipImageDown() const {
    // The same rule as GetDCMflipImageRight applies, reading each child's FFlipDown.
    if (FMosaicRows > 0 || FMosaicCols > 0) {
        bool flag = false;
        for (const auto& child : FMosaicViews)
            if (child.second->FSelected) flag = child.second->FFlipDown;
        return flag;
    }
    return FFlipDown;
}

}  // namespace vex
