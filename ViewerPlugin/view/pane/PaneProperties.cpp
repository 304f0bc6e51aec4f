// The pane's display properties: what writing each one does to the pane (store, render again
// from the buffers, reload the file, write the presentation state, fire OnPRUpdate), the frame
// mosaic, unloading, and the values the control form's stored layout gives its panes.

#include <algorithm>
#include <cmath>
#include <exception>
#include <memory>
#include <stdexcept>

#include "ViewerPlugin/core/Logger.h"
#include "ViewerPlugin/core/Numbers.h"
#include "ViewerPlugin/dicom/DatasetTree.h"
#include "ViewerPlugin/dicom/PresentationState.h"
#include "ViewerPlugin/view/pane/DicomRecord.h"
#include "ViewerPlugin/view/pane/TdView.h"

namespace vex {
namespace {

// OnPRUpdate types raised here.
constexpr int32_t kPRWindow = 0;
constexpr int32_t kPRFlip = 2;
constexpr int32_t kPRColorScheme = 3;
constexpr int32_t kPRRotation = 4;

// The grey ramp an unloaded pane renders: 128 rows of 128 samples, row r holding r.
constexpr int32_t kRampSize = 128;

// The image reference of one presentation-state write: made for the shown dataset and frame,
// freed when it leaves scope.
std::unique_ptr<TdcmHdrObj> PRReference(const TdView& pane, int32_t frame) {
    return TdcmPRObj::MakeImageReference(pane.FHdrObj.get(), frame, std::string());
}

}  // namespace

// ---- helpers shared by the setters ---------------------------------------------------------------

namespace {

// Measurements drawn again and the picture repainted, when the pane repaints at once.
void Refresh(TdView& pane) {
    if (!pane.FImmediateRepaint) return;
    pane.DisplayMeasurements();
    pane.RequestRepaint();
}

// The buffers read again at the size the image has unturned, without flips or rotation; the
// caller puts its flips and angle back and turns the buffers itself.
void RestoreUnrotated(TdView& pane) {
    pane.FFlipRight = false;
    pane.FFlipDown = false;
    pane.FRotationAngle = 0.0;
    pane.FBufferRows = pane.FDicomInfo.Rows;
    pane.FBufferColumns = pane.FDicomInfo.Columns;
    pane.DisplayImage(true, true, pane.FCurrentFrame, pane.FDCMwinWidth, pane.FDCMwinCenter);
}

// Flips and turn applied to buffers that were just read unturned.
void TurnBuffers(TdView& pane, bool downFirst) {
    pane.SqueezeBuffers();
    if (downFirst && pane.FFlipDown) pane.FlipImage(pane.FBufferRows, pane.FBufferColumns, false);
    if (pane.FFlipRight) pane.FlipImage(pane.FBufferRows, pane.FBufferColumns, true);
    if (!downFirst && pane.FFlipDown) pane.FlipImage(pane.FBufferRows, pane.FBufferColumns, false);
    if (pane.FRotationAngle != 0) pane.RotateImage(pane.FBufferRows, pane.FBufferColumns, pane.FRotationAngle);
}

}  // namespace

// ---- setters, in the order of the published list -------------------------------------------------

void TdView::SetCineOverlay(bool value) {
    if (value == FCineOverlay) return;
    FCineOverlay = value;
    ReloadCurrentFrame();
    for (auto& child : FMosaicViews) child.second->SetCineOverlay(value);
}

void TdView::SetScrollZoom(bool value) {
    FScrollZoom = value;
    if (FMosaicRows > 0 && FMosaicCols > 0)
        for (auto& child : FMosaicViews) child.second->SetScrollZoom(value);
}

void TdView::SetKPactImgNb(int32_t value) {
    FKPactImgNb = value;
    // Moving the bar fires OnScrollbarChange through its change handler.
    if (value >= 0 && ScrollBar.Visible) ScrollBar.SetPosition(value);
}

void TdView::SetDCMbestFitZoom(bool value) {
    FDCMbestFitZoom = value;
    if (value) FDCMcenterImage = true;
    RedrawImage();
    if (FDCMcenterImage) CenterImage();
    Refresh(*this);
}

void TdView::SetDCMsmoothOn(bool value) {
    FDCMsmoothOn = value;
    RedrawImage();
    DisplayMeasurements();
}

void TdView::SetDCMimageRotationAngle(double value) {
    if (!std::isfinite(value)) return;
    // Every angle, negative ones too, is brought into 0 ... 360: the picture, the measurements and
    // the reference lines all read the same stored angle.
    value -= std::floor(value / 360.0) * 360.0;
    if (value >= 360.0) value = 0.0;
    if (FCurrentPR != nullptr) {
        auto ref = PRReference(*this, FCurrentFrame);
        FCurrentPR->SetImageRotation(ref.get(), RoundClampInt32(value));
    }
    if (FDCMfilename.empty()) {
        FRotationAngle = 0.0;
        return;
    }
    FRotationAngle = value;
    if (FCurrentPR != nullptr) {
        FDCMbestFitZoom = true;
        ReloadCurrentFrame();
        SetDCMbestFitZoom(true);
        DoPRUpdate(kPRRotation);
        return;
    }
    if (value == 0.0) {
        FBufferRows = FDicomInfo.Rows;
        FBufferColumns = FDicomInfo.Columns;
        DisplayImage(true, false, FCurrentFrame, FDCMwinWidth, FDCMwinCenter);
        Refresh(*this);
        return;
    }
    const bool right = FFlipRight, down = FFlipDown;
    RestoreUnrotated(*this);
    FFlipRight = right;
    FFlipDown = down;
    FRotationAngle = value;
    TurnBuffers(*this, false);
    ApplyPRFilters();
    RedrawImage();
    Refresh(*this);
}

void TdView::SetDCMflipImageRight(bool value) {
    if (FCurrentPR != nullptr) {
        auto ref = PRReference(*this, FCurrentFrame);
        FCurrentPR->SetImageFlip(ref.get(), value);
    }
    if (FDCMfilename.empty()) {
        FFlipRight = value;
        return;
    }
    if (FCurrentPR != nullptr) {
        ReloadCurrentFrame();
        DoPRUpdate(kPRFlip);
        return;
    }
    const bool down = FFlipDown;
    const double angle = FRotationAngle;
    RestoreUnrotated(*this);
    FFlipDown = down;
    FRotationAngle = angle;
    FFlipRight = value;
    TurnBuffers(*this, false);
    RedrawImage();
    Refresh(*this);
}

void TdView::SetDCMflipImageDown(bool value) {
    if (FCurrentPR != nullptr) {
        // The state knows a left-right mirror and a turn: top-bottom is a half turn and a mirror.
        int32_t r = RoundClampInt32(FRotationAngle + 180.0);
        if (r >= 360) r -= 360;
        auto ref = PRReference(*this, FCurrentFrame);
        FCurrentPR->SetImageRotation(ref.get(), r);
        FCurrentPR->SetImageFlip(ref.get(), !GetDCMflipImageRight());
    }
    if (FDCMfilename.empty()) {
        FFlipDown = value;
        return;
    }
    if (FCurrentPR != nullptr) {
        ReloadCurrentFrame();
        DoPRUpdate(kPRFlip);
        return;
    }
    const bool right = FFlipRight;
    const double angle = FRotationAngle;
    RestoreUnrotated(*this);
    FFlipRight = right;
    FRotationAngle = angle;
    FFlipDown = value;
    TurnBuffers(*this, true);
    RedrawImage();
    Refresh(*this);
}

void TdView::SetDCMcolorScheme(int32_t value) {
    FDCMcolorScheme = value;
    if (value == 1) BuildColorTables();
    const int32_t f = FCurrentFrame;
    FCurrentFrame = 0;
    if (FCurrentPR != nullptr) {
        {
            auto ref = PRReference(*this, f);
            FCurrentPR->SetColorScheme(ref.get(), value);
        }
        FCurrentFrame = f;
        ReloadCurrentFrame();
        DoPRUpdate(kPRColorScheme);
        return;
    }
    DisplayImage(true, true, f, FDCMwinWidth, FDCMwinCenter);
    if (FCurrentFrame == 0) FCurrentFrame = f;  // nothing was read: the frame stays
    SetDCMimageRotationAngle(FRotationAngle);
    DisplayMeasurements();
}

void TdView::SetDCMloadMultipleFiles(bool value) {
    FListInName = false;
    FDCMloadMultipleFiles = value;
}

void TdView::SetDCMoverlayColor(int32_t value) {
    FDCMoverlayColor = value;
    DisplayImage(true, false, FCurrentFrame, FDCMwinWidth, FDCMwinCenter);
}

void TdView::SetDCMoverlayOn(bool value) {
    if (value == FDCMoverlayOn) return;
    FDCMoverlayOn = value;
    if (!FDCMfilename.empty()) {
        // The short form of a grid or of cine is written into the picture's drawing: switched
        // off, the picture and its marks are drawn again without it.
        if (!value && (FFrameMosaicRows > 1 || FFrameMosaicCols > 1 || FCineOverlay)) {
            RedrawImage();
            DisplayMeasurements();
        }
        UpdateOverlayText();
        ShowOverlayLabels(value);
    } else {
        ShowOverlayLabels(false);
    }
    LayoutOverlayLabels();
    for (auto& child : FMosaicViews) child.second->SetDCMoverlayOn(value);
}

void TdView::SetDCMslice(int32_t frame) {
    if (FDCMfilename.empty()) return;
    if (!FImageLoaded) {
        // A pane that refused a frame its pixel data does not hold goes on to another frame as a
        // load at that frame does.
        if (FMissingFrameShown && FReadErrorShown && frame >= 1 && frame <= FDicomInfo.Frames && frame != FCurrentFrame)
            SetDCMfilename(FDCMfilename + "#FRM" + IntToStr(frame));
        return;
    }
    if (frame > FFileCount && frame > FDicomInfo.Frames) return;
    // The frame would be read from a file that no longer holds the object read: the file is read
    // again whole at that frame, through the owner's check, never one frame of it under the
    // header read before.
    if (FVolumeFileCount < 2 && frame != FCurrentFrame && FileReplacedSinceRead()) {
        SetDCMfilename(FDCMfilename + "#FRM" + IntToStr(frame));
        return;
    }
    // An enhanced object's frames carry their own rescale, spacing and place: the record follows
    // the frame shown (a grid's first), as a load at that frame fills it, so the values read
    // out, the picture, lengths and the plane handed on to reference lines and slice sync are the
    // frame's own. The window shown is chosen as before, from the window the image was loaded
    // with, and drawn through the frame's own VOI LUT Function.
    int32_t ownWidth = 0, ownCenter = 0;
    const bool ownRecord = frame != FCurrentFrame && TakeFrameRecord(frame, ownWidth, ownCenter);
    if (FFrameMosaicRows > 1 || FFrameMosaicCols > 1) {
        FCurrentFrame = frame;
        DCMSetMosaic(FFrameMosaicRows, FFrameMosaicCols);
    } else {
        DisplayImage(false, false, frame, FDCMwinWidth, FDCMwinCenter);
    }
    if (FReadErrorShown) return;
    if (ownRecord) {
        // A VOI table's window (the stored range) stands in for the frame's, as at a load.
        if (!(UseVoiLut && FVoiLut.Bits == 16)) RebaseRecordWindow(ownWidth, ownCenter);
        UpdateSpacingRuler();
    }
}

bool TdView::EnhancedFrameRecord(int32_t frame, DICOMdata& own) const {
    if (!FHdrObj || !FHdrObj->IsEnhancedMultiFrame() || frame < 1 || frame > FDicomInfo.Frames || FVolumeFileCount > 1)
        return false;
    ResetRecordForRead(own);
    std::string error;
    if (!CopyDicomRecord(*FHdrObj, own, frame, error)) return false;
    // The imager spacing, row spacing first, wins over the frame's, as at a load.
    if (!own.ImagerPixelSpacingText.empty()) {
        const std::string& text = own.ImagerPixelSpacingText;
        const size_t sep = text.find('\\');
        double row = 0, column = 0;
        if (sep != std::string::npos && TryStrToFloat(std::string_view(text).substr(0, sep), row) &&
            TryStrToFloat(std::string_view(text).substr(sep + 1), column)) {
            own.SpacingY = row;
            own.SpacingX = column;
        }
    }
    return true;
}

void TdView::UseFrameRescale(int32_t frame) {
    DICOMdata own;
    if (!EnhancedFrameRecord(frame, own)) return;
    DICOMdata& info = FDicomInfo;
    info.RescaleSlope = own.RescaleSlope;
    info.RescaleIntercept = own.RescaleIntercept;
    info.Signed = own.Signed;
    info.BitsStored = own.BitsStored;
    PrepareRescale();
}

void TdView::FrameSpacing(int32_t frame, double& columnSpacing, double& rowSpacing) const {
    columnSpacing = FDicomInfo.SpacingX;
    rowSpacing = FDicomInfo.SpacingY;
    DICOMdata own;
    if (frame != FCurrentFrame && EnhancedFrameRecord(frame, own)) {
        columnSpacing = own.SpacingX;
        rowSpacing = own.SpacingY;
    }
}

bool TdView::TakeFrameRecord(int32_t frame, int32_t& ownWidth, int32_t& ownCenter) {
    DICOMdata& info = FDicomInfo;
    DICOMdata own;
    if (!EnhancedFrameRecord(frame, own)) return false;
    // Samples a filter or a turn holds unsigned are read again as stored: the record's sign comes
    // back, and the intercept is the new frame's own (not the shifted one raised back).
    if (!FUnsignedImage.empty()) {
        if (FUnsignedImage == FDCMfilename + "|" + info.SOPInstanceUID) info.Signed = true;
        FUnsignedImage.clear();
        FUnsignedShift = 0;
    }
    info.SpacingX = own.SpacingX;
    info.SpacingY = own.SpacingY;
    info.PixelSpacingText = own.PixelSpacingText;
    info.SpacingKnown = own.SpacingKnown;
    info.AspectX100 = own.AspectX100;
    info.AspectY100 = own.AspectY100;
    info.ImagePositionPatient = own.ImagePositionPatient;
    info.ImageOrientationPatient = own.ImageOrientationPatient;
    info.RescaleSlope = own.RescaleSlope;
    info.RescaleIntercept = own.RescaleIntercept;
    PrepareRescale();
    // Every window on this frame, the one kept and its own alike, is drawn through the function
    // the frame names beside its window, as when the file is opened at the frame.
    FVoiFunction = VoiFunctionNamed(FrameVoiFunction(*FHdrObj, frame));
    ownWidth = own.WindowWidth;
    ownCenter = own.WindowCenter;
    // A colour image without a window is shown as it is, as at a load.
    if ((info.PaletteRedBytes > 0 || info.SamplesPerPixel > 1 || FPaletteMaxIndex > 0) && ownWidth == kNoWindow &&
        ownCenter == kNoWindow) {
        ownWidth = kColourWindowWidth;
        ownCenter = kColourWindowCenter;
    }
    if (!FLoadedWindow.Kept) FLoadedWindow = {true, info.WindowWidth, info.WindowCenter};
    RebaseRecordWindow(FLoadedWindow.Width, FLoadedWindow.Center);
    return true;
}

void TdView::RebaseRecordWindow(int32_t width, int32_t center) {
    FWindowWidthOffset += static_cast<double>(FDicomInfo.WindowWidth) - width;
    FWindowCenterOffset += static_cast<double>(FDicomInfo.WindowCenter) - center;
    FDicomInfo.WindowWidth = width;
    FDicomInfo.WindowCenter = center;
}

void TdView::SetDCMuseRecommendedContrast(bool value) {
    FDCMuseRecommendedContrast = value;
    if (!FDCMfilename.empty()) DisplayImage(false, false, FCurrentFrame, -1, 0);
}

namespace {

// The window written into the presentation state: only for a dataset with an instance UID. A
// window beyond 32 bits is an error: logged, and the state keeps the window it had.
void StorePRWindow(TdView& pane, double width, double center) {
    if (pane.FCurrentPR == nullptr || pane.FHdrObj == nullptr) return;
    if (pane.FHdrObj->GetElementValue(0x0008, 0x0018).empty()) return;
    try {
        const int32_t w = RoundToInt32(width), c = RoundToInt32(center);
        auto ref = PRReference(pane, pane.FCurrentFrame);
        pane.FCurrentPR->SetWindow(ref.get(), w, c);
    } catch (const std::range_error& e) {
        TLogger::GetInstance().LogException("SetWindow", e);
    }
}

}  // namespace

void TdView::SetDCMwinCenter(double value) {
    FDCMwinCenter = value;
    FDCMcustomCenter = value;
    FWindowCenterOffset = value - FDicomInfo.WindowCenter;
    RedrawImage();
    Refresh(*this);
    StorePRWindow(*this, FDCMwinWidth, FDCMwinCenter);
    DoPRUpdate(kPRWindow);
}

void TdView::SetDCMwinWidth(double value) {
    FDCMwinWidth = value;
    FDCMcustomWidth = value;
    FWindowWidthOffset = value - FDicomInfo.WindowWidth;
    RedrawImage();
    Refresh(*this);
    StorePRWindow(*this, FDCMwinWidth, FDCMwinCenter);
    DoPRUpdate(kPRWindow);
}

void TdView::SetWindow(int32_t width, int32_t center) {
    FDCMwinCenter = FDCMcustomCenter = center;
    FWindowCenterOffset = static_cast<double>(center) - FDicomInfo.WindowCenter;
    FDCMwinWidth = FDCMcustomWidth = width;
    FWindowWidthOffset = static_cast<double>(width) - FDicomInfo.WindowWidth;
    RedrawImage();
    Refresh(*this);
    StorePRWindow(*this, width, center);
    DoPRUpdate(kPRWindow);
}

void TdView::SetDCMzoomPct(int32_t value) {
    // Every picture coordinate is divided by the zoom: it never goes below 1 %.
    FDCMzoomPct = std::max(1, value);
    FDCMbestFitZoom = false;
    RedrawImage();
    DisplayMeasurements();
    StorePRDisplayedArea();
}

void TdView::SetDCMunloadImages(int32_t value) {
    try {
        ReleaseDICOMmemory();
        ResetRescaleCache();
    } catch (const std::exception& e) {
        TLogger::GetInstance().LogException("Set_DCMunloadImages", e);
    }
    if (value != 1) {
        FFileList.clear();
        FFileCount = 0;
    }
    FDCMcolorScheme = 1;
    FCurrentFrame = 1;
    FImageLoaded = false;
    FDCMfilename.clear();
    FUnloaded = true;
    if (value != 1) {
        std::vector<uint8_t> ramp(static_cast<size_t>(kRampSize) * kRampSize);
        for (int32_t r = 0; r < kRampSize; ++r)
            std::fill_n(ramp.begin() + static_cast<ptrdiff_t>(r) * kRampSize, kRampSize, static_cast<uint8_t>(r));
        ScaleStretch(kRampSize, kRampSize, 8, ramp.data(), false);
    }
    Image.Picture.Clear();
    SelectBox.Brush.Color = kSelectBoxOff;
    std::vector<uint8_t>().swap(FOverlayMask);
    RequestRepaint();
}

void TdView::SetDCMcustomCenter(double value) {
    FDCMcustomCenter = value;
    FDCMloadWithCustomWindow = true;
}

void TdView::SetDCMcustomWidth(double value) {
    FDCMcustomWidth = value;
    FDCMloadWithCustomWindow = true;
    FDCMuseRecommendedContrast = true;
}

void TdView::SetDCMuseLastWindow(bool value) {
    FDCMuseLastWindow = value;
    FDCMuseRecommendedContrast = true;
}

void TdView::SetDCMcenterImage(bool value) {
    FDCMcenterImage = value;
    if (value) CenterImage();
    DisplayMeasurements();
}

void TdView::SetDCMprintOverlay(bool value) {
    FDCMprintOverlay = value;
    FDCMoverlayOn = value;
    DisplayImage(false, false, FCurrentFrame, FDCMwinWidth, FDCMwinCenter);
    FDCMprintOverlay = false;
}

void TdView::SetPrintPreviewMode(bool value) {
    FPrintPreviewMode = value;
    HTMLview.DefaultBackground = value ? 0xFFFFFF : 0xF0CAA6;
}

void TdView::SetShowBitmapOverlay(bool value) {
    if (value == FShowBitmapOverlay) return;
    FShowBitmapOverlay = value;
    DeleteCachedPresentation();
    ReloadCurrentFrame();
}

void TdView::DCMSetMosaic(int32_t rows, int32_t cols) {
    rows = std::max(1, rows);
    cols = std::max(1, cols);
    if (int64_t{rows} * cols > kMaxGridTiles) {
        // More cells than any image has frames: every later walk over the cells (tiles, their
        // numbers, the measurement mapping) would run for billions of steps or overflow.
        TLogger::GetInstance().Log(TLogger::lvError, "DCMSetMosaic",
                                   "Frame grid of " + IntToStr(rows) + " x " + IntToStr(cols) + " refused");
        return;
    }
    FFrameMosaicRows = rows;
    FFrameMosaicCols = cols;
    FFrameMosaicFirst = FCurrentFrame;
    const int64_t last = static_cast<int64_t>(FFrameMosaicFirst) + int64_t{FFrameMosaicRows} * FFrameMosaicCols;
    FFrameMosaicLast = static_cast<int32_t>(std::min<int64_t>(last, FFileCount));
    const int32_t f = FCurrentFrame;
    FCurrentFrame = 0;
    DisplayImage(false, false, f, FDCMwinWidth, FDCMwinCenter);
    if (FCurrentFrame == 0) FCurrentFrame = f;
    if (FReadErrorShown) return;
    ShowOverlayLabels(FDCMoverlayOn);
    DisplayMeasurements();
}

void TdView::ApplyFormSettings() {
    // The stored layout holds the values that differ from the pane's start, and every window
    // value; it runs them through the setters in the published order.
    SetPaneBounds(3, 3, 179, 235);
    Color = clBlack;
    SetDCMbestFitZoom(false);
    SetDCMoverlayOn(false);
    SetDCMwinWidth(-1.0);
    SetDCMcustomCenter(-666.0);
    SetDCMcustomWidth(-666.0);
    dcmOverlayTextColor = 16768991;
}

}  // namespace vex
