// The pane's use of the owner's cache list for rendered pictures: the picture of the shown frame
// is kept under the view it was rendered with, and shown again without rendering while that view
// is unchanged.

#include <cstring>

#include "ViewerPlugin/core/Numbers.h"
#include "ViewerPlugin/view/pane/CacheList.h"
#include "ViewerPlugin/view/pane/TdView.h"

namespace vex {
namespace {

// A kept picture: its format, its 256 palette entries (R, G, B), then its rows.
constexpr size_t kPresHeader = 1 + 256 * 3;

}  // namespace

TCachePresParams TdView::PresentationParams() const {
    TCachePresParams p;
    p.WindowWidth = static_cast<int32_t>(Round(FDCMwinWidth));
    p.WindowCenter = static_cast<int32_t>(Round(FDCMwinCenter));
    p.Zoom = FDCMzoomPct;
    p.RotationAngle = static_cast<int32_t>(Round(FRotationAngle));
    p.FlipRight = FFlipRight ? 1 : 0;
    p.FlipDown = FFlipDown ? 1 : 0;
    p.ColorScheme = FDCMcolorScheme;
    p.EdgeCount = FFilterCounts[fcEdgeEnhance];
    p.SharpenCount = FFilterCounts[fcSharpen];
    p.SoftenCount = FFilterCounts[fcSoften];
    p.BlurCount = FFilterCounts[fcBlur];
    p.LowPassCount = FFilterCounts[fcLowPass];
    p.HighPassCount = FFilterCounts[fcHighPass];
    p.Smooth = FDCMsmoothOn ? 1 : 0;
    p.VoiLut = UseVoiLut && FVoiLut.Entries > 0 ? 1 : 0;
    p.Overlays = FShowBitmapOverlay ? 1 : 0;
    p.PictureWidth = Image.Picture.width;
    p.PictureHeight = Image.Picture.height;
    return p;
}

// Pictures are kept only where the view parameters say all there is to say about them: not a
// draft drawn while scrolling fast, not a grid of frames, not through the display's colour
// tables, and not after a filter that no counter records.
bool TdView::PresentationKeyable() const {
    return FCacheList != nullptr && !FRedrawTimer.Enabled && ICPLutMode < 32 && FFrameMosaicRows <= 1 &&
           FFrameMosaicCols <= 1 && !FUncountedFilter && !FDCMfilename.empty();
}

bool TdView::HasCachedPresentation() const {
    return PresentationKeyable() && FCacheList->HasPresentation(getFilenameWithFRMSuffix(), PresentationParams());
}

bool TdView::HasKeptPresentation(int32_t width, int32_t height, int32_t zoom) const {
    if (!PresentationKeyable() || width <= 0 || height <= 0) return false;
    TCachePresParams params = PresentationParams();
    params.PictureWidth = width;
    params.PictureHeight = height;
    params.Zoom = zoom;
    return FCacheList->HasPresentation(getFilenameWithFRMSuffix(), params);
}

bool TdView::RestorePresentation(int32_t width, int32_t height) {
    if (!PresentationKeyable() || width <= 0 || height <= 0) return false;
    TCachePresParams params = PresentationParams();
    params.PictureWidth = width;
    params.PictureHeight = height;
    const std::vector<uint8_t>* found = FCacheList->PeekPresentation(getFilenameWithFRMSuffix(), params);
    if (found == nullptr || found->size() < kPresHeader) return false;
    const std::vector<uint8_t>& kept = *found;
    const auto format = static_cast<TPixelFormat>(kept[0]);
    if (format != TPixelFormat::Indexed8 && format != TPixelFormat::RGB24) return false;
    const size_t rows = static_cast<size_t>(TPicture::StrideFor(width, format)) * static_cast<size_t>(height);
    if (kept.size() != kPresHeader + rows) return false;
    TPicture& picture = Image.Picture;
    picture.format = format;
    picture.width = width;
    picture.height = height;
    picture.stride = TPicture::StrideFor(width, format);
    for (size_t i = 0; i < 256; ++i) picture.palette[i] = TRGB{kept[1 + 3 * i], kept[2 + 3 * i], kept[3 + 3 * i]};
    picture.bits.assign(kept.begin() + kPresHeader, kept.end());
    return true;
}

void TdView::StorePresentation() {
    if (!PresentationKeyable() || Image.Picture.Empty()) return;
    const TPicture& picture = Image.Picture;
    std::vector<uint8_t> kept(kPresHeader + picture.bits.size());
    kept[0] = static_cast<uint8_t>(picture.format);
    for (size_t i = 0; i < 256; ++i) {
        kept[1 + 3 * i] = picture.palette[i].r;
        kept[2 + 3 * i] = picture.palette[i].g;
        kept[3 + 3 * i] = picture.palette[i].b;
    }
    std::memcpy(kept.data() + kPresHeader, picture.bits.data(), picture.bits.size());
    FCacheList->AddPresentation(getFilenameWithFRMSuffix(), kept.data(), PresentationParams(),
                                static_cast<int64_t>(kept.size()));
}

void TdView::DeleteCachedPresentation() {
    if (FCacheList != nullptr) FCacheList->DeletePresentation(getFilenameWithFRMSuffix());
}

}  // namespace vex
