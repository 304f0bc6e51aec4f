// The presentation state's displayed area: applying it after a load and writing it back after
// zoom, pan and fit; the state's list of referenced images.

#include <algorithm>
#include <cmath>
#include <limits>

#include "ViewerPlugin/core/Numbers.h"
#include "ViewerPlugin/dicom/DatasetTree.h"
#include "ViewerPlugin/dicom/PRContainer.h"
#include "ViewerPlugin/dicom/PresentationState.h"
#include "ViewerPlugin/view/pane/TdView.h"

namespace vex {
// Writes the visible client area back in picture pixels: client point c lies at (c - Left) * 100 /
// zoom. Example: Left -200, zoom 200, client 400 wide gives x 100 to 300. Under best fit the whole
// image is stored, with width and height swapped for a turn of 90 or 270.
void TdView::StorePRDisplayedArea() {
    if (FCurrentPR == nullptr || !Image.Visible) return;
    // Without a positive zoom there is no visible region to describe.
    const int32_t z = FDCMzoomPct;
    if (z <= 0) return;
    const double l = Image.Left;
    const double t = Image.Top;
    TPRPoint topLeft{RoundClampInt32(-l * 100.0 / z), RoundClampInt32(-t * 100.0 / z)};
    TPRPoint bottomRight{RoundClampInt32((ClientWidth() - l) * 100.0 / z), RoundClampInt32((ClientHeight() - t) * 100.0 / z)};
    if (FDCMbestFitZoom) {
        topLeft = {0, 0};
        const int32_t angle = static_cast<int32_t>(Round(FRotationAngle));
        if (angle == 90 || angle == 270)
            bottomRight = {FBufferRows, FBufferColumns};
        else
            bottomRight = {FBufferColumns, FBufferRows};
    }
    {
        // The image reference lives only for this block and is freed right after the area is
        // written.
        std::unique_ptr<TdcmHdrObj> ref = TdcmPRObj::MakeImageReference(FHdrObj.get(), FCurrentFrame, std::string());
        FCurrentPR->SetDisplayedArea(ref.get(), topLeft, bottomRight, 0, 0.0);
    }
    // A Photometric value of 1 also sets the state's presentation LUT shape before OnPRUpdate type
    // 1 fires.
    if (FDicomInfo.Photometric == 1) FCurrentPR->SetPresentationLUTShape(true);
    DoPRUpdate(1);
}

// Finds or creates the state for the loaded header. With no state the pane falls back to best fit.
// A size change counts only when both columns and rows differ and FScope is 0. Otherwise the
// stored area is read: mode 0 zooms to a partial area or resets the position, and mode 2 uses the
// magnification as the zoom percent.
void TdView::ApplyPresentationState(bool redraw) {
    const int32_t columns = FDicomInfo.ColumnsCopy;
    const int32_t rows = FDicomInfo.RowsCopy;
    if (FPRContainer != nullptr && !FDCMfilename.empty()) {
        FPRContainer->GetOrCreate(FHdrObj.get());
        FCurrentPR = FPRContainer->Find(FHdrObj.get());
        if (FCurrentPR == nullptr) {
            SetDCMbestFitZoom(true);
        } else if (FLastImageSize.X != 0 && FLastImageSize.Y != 0 && columns != FLastImageSize.X &&
                   rows != FLastImageSize.Y && FScope == 0) {
            // A differently sized image of the series: the stored area does not fit it; refit.
            FLastImageSize = {columns, rows};
            SetDCMbestFitZoom(true);
            StorePRDisplayedArea();
            // This early return skips the redraw, because SetDCMbestFitZoom has already redrawn
            // and the new size is already recorded.
            return;
        } else {
            FCurrentPR->SetScope(FScope);
            uint8_t mode = 0;
            double magnification = 0.0;
            TPRRect area;
            FCurrentPR->GetDisplayedArea(FHdrObj.get(), mode, magnification, FCurrentFrame, area);
            const int64_t areaW = static_cast<int64_t>(area.Right) - area.Left;
            const int64_t areaH = static_cast<int64_t>(area.Bottom) - area.Top;
            // An area without width or height cannot be zoomed to: it stands for the whole image.
            const bool partial = areaW > 0 && areaH > 0 &&
                                 (area.Left > 0 || area.Top > 0 || (area.Bottom > 0 && area.Bottom < rows) ||
                                  (area.Right > 0 && area.Right < columns));
            // Example: client 400x300, area 200x100 gives zw 200 and zh 300; 512 columns at 200 %
            // is 1024, at least 400, so the zoom is 200. The area centre (300 - 100) * 2 = 400
            // puts X at 200 - 400 = -200.
            if (mode == 0 && partial) {
                const int32_t zh = RoundClampInt32(static_cast<double>(ClientHeight()) / static_cast<double>(areaH) * 100.0);
                const int32_t zw = RoundClampInt32(static_cast<double>(ClientWidth()) / static_cast<double>(areaW) * 100.0);
                int32_t zoom = zw;
                if (static_cast<int64_t>(columns) * zw / 100 >= ClientWidth() ||
                    static_cast<int64_t>(rows) * zw / 100 >= ClientHeight())
                    zoom = std::min(zw, zh);
                else
                    zoom = std::max(zw, zh);
                FDCMzoomPct = zoom;
                const int64_t cx = (area.Right - areaW / 2) * static_cast<int64_t>(zoom) / 100;
                const int64_t cy = (area.Bottom - areaH / 2) * static_cast<int64_t>(zoom) / 100;
                FDCMimagePosX = static_cast<int32_t>(std::clamp<int64_t>(ClientWidth() / 2 - cx, INT32_MIN, INT32_MAX));
                FDCMimagePosY = static_cast<int32_t>(std::clamp<int64_t>(ClientHeight() / 2 - cy, INT32_MIN, INT32_MAX));
                Image.Left = FDCMimagePosX;
                Image.Top = FDCMimagePosY;
                FKeepImagePosition = true;
                FDCMbestFitZoom = false;
                FDCMcenterImage = false;
            } else if (mode == 0) {
                FDCMimagePosX = 0;
                FDCMimagePosY = 0;
                // A whole-image area at a zoom other than 100 % is refitted; at exactly 100 % the
                // zoom stays and the position is no longer kept.
                if (FDCMzoomPct != 100) {
                    FDCMbestFitZoom = true;
                } else {
                    FDCMbestFitZoom = false;
                    FKeepImagePosition = false;
                }
            } else if (mode == 2) {
                FDCMzoomPct = RoundClampInt32(magnification);
                FDCMbestFitZoom = false;
                FKeepImagePosition = false;
            }
        }
    }
    // The size is recorded on every path that reaches this line, so the next load can compare
    // against it.
    FLastImageSize = {columns, rows};
    if (redraw) RedrawImage();
}

// Without a state the loaded file is returned. The caller's zero-based index becomes the state's
// one-based one; a negative index, or the int32 maximum that would overflow index + 1, gives an
// empty string.
std::string TdView::GetPRImageFile(int32_t index) const {
    if (FCurrentPR == nullptr) return GetDCMfilename();
    if (index < 0 || index == std::numeric_limits<int32_t>::max()) return std::string();
    return FCurrentPR->GetReferencedFileName(FDicomInfo.SeriesInstanceUID, index + 1);
}

// Counts only the referenced images of the loaded series, and gives 0 when there is no state.
int32_t TdView::GetPRImageCount() const {
    if (FCurrentPR == nullptr) return 0;
    return FCurrentPR->GetReferencedImageCount(FDicomInfo.SeriesInstanceUID);
}

}  // namespace vex
