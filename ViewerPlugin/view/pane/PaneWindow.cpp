// Windowing, scaling and zoom of the pane: buffers to the picture. Only this integer code writes
// the picture's pixels; the widget paints it 1:1.

#include <algorithm>
#include <cmath>
#include <cstring>
#include <exception>
#include <numbers>
#include <utility>

#include "ViewerPlugin/core/Logger.h"
#include "ViewerPlugin/core/Numbers.h"
#include "ViewerPlugin/dicom/PRContainer.h"
#include "ViewerPlugin/dicom/PresentationState.h"
#include "ViewerPlugin/view/pane/TdView.h"
#include "ViewerPlugin/view/render/ColorTables.h"
#include "ViewerPlugin/view/render/FrameFormats.h"
#include "ViewerPlugin/view/render/Scale.h"

namespace vex {
namespace {

// Sizes the picture, keeping its bytes when the size and format stay (every byte is written).
void Prepare(TPicture& pic, int32_t w, int32_t h, TPixelFormat f) {
    if (pic.width != w || pic.height != h || pic.format != f || pic.bits.empty()) pic.Reset(w, h, f);
}

// The size of the picture ScaleStretch draws from columns x rows at the zoom.
void ZoomedSize(int32_t zoomPct, int32_t columns, int32_t rows, int64_t& dw, int64_t& dh) {
    const float z = static_cast<float>(zoomPct) / 100.0f;
    dw = std::max<int64_t>(1, Round(static_cast<double>(z) * columns));
    dh = std::max<int64_t>(1, Round(static_cast<double>(z) * rows));
}

}  // namespace

void TdView::BuildColorTables() {
    if (FPaletteMaxIndex > 0) return;
    for (auto& t : FColorTables)
        if (t.size() < static_cast<size_t>(kColorTableSize)) t.resize(static_cast<size_t>(kColorTableSize), 0);
    if (FPRContainer && FCurrentPR) {
        const int32_t scheme = FCurrentPR->GetColorScheme(FHdrObj.get(), FCurrentFrame);
        if (scheme != -666) FDCMcolorScheme = scheme;
    }
    BuildSchemeTables(FDCMcolorScheme, FColorTables[0], FColorTables[1], FColorTables[2]);
}

bool TdView::ApplyWindow(double Center, double Width) {
    // A picture the read wrote is good for this draw only.
    const TReadPicture read = std::exchange(FReadPicture, TReadPicture{});
    if (FCount16 == 0 || FBuffer16.empty()) return false;
    const bool icp = ICPLutMode >= 32 && FICPTables[0].size() >= 65536 && FICPTables[1].size() >= 65536 &&
                     FICPTables[2].size() >= 65536;
    FDCMwinCenter = Center;
    FDCMwinWidth = Width;
    BestFitZoom();
    // The stored values at which the window's ramp starts and ends.
    const double w = Width >= 1 ? Width : 1.0;
    FWindowLow = static_cast<int32_t>(std::clamp<int64_t>(ValueToStored(static_cast<float>(Center - 0.5 - (w - 1) / 2)),
                                                          INT32_MIN, INT32_MAX));
    FWindowHigh = static_cast<int32_t>(std::clamp<int64_t>(ValueToStored(static_cast<float>(Center - 0.5 + (w - 1) / 2)),
                                                           INT32_MIN, INT32_MAX));
    if (PresentationKeyable() && FBufferColumns > 0 && FBufferRows > 0) {
        // The picture of this view may be kept: then no pass over the samples.
        int64_t dw = 0, dh = 0;
        ZoomedSize(FDCMzoomPct, FBufferColumns, FBufferRows, dw, dh);
        if (dw <= INT32_MAX && dh <= INT32_MAX && ShowKeptPresentation(static_cast<int32_t>(dw), static_cast<int32_t>(dh)))
            return true;
    }
    const DICOMdata& info = FDicomInfo;
    const bool voi = UseVoiLut && FVoiLut.Bits == 16;
    // The file's VOI function shapes its window, not the ramp over a VOI table's output.
    const TWindowKey key{Center, Width, info.RescaleSlope, info.RescaleIntercept, info.BitsStored, info.Signed, false,
                         voi ? TVoiFunction::Linear : FVoiFunction};
    const bool direct = icp || FRedrawTimer.Enabled || FDCMzoomPct == 100 || !FDCMsmoothOn;
    const size_t n = static_cast<size_t>(FBufferColumns) * static_cast<size_t>(FBufferRows);
    if (n > FBuffer16.size()) return false;
    const int off = WindowIndexOffset(info.BitsStored, info.Signed);
    auto index = [&](size_t i) -> uint16_t {
        if (voi) return static_cast<uint16_t>(std::clamp(GetStoredPixel(static_cast<int32_t>(i)) + off, 0, 65535));
        return static_cast<uint16_t>(FBuffer16[i] + off);
    };
    if (FSupplementalPalette.Active()) {
        // A grey image's palette: the values in its range show its colours as they are, the
        // others their grey through the window (and the colour scheme).
        const TGreyTable grey = FWindowTables.GreyTable(key);
        std::vector<uint8_t> levels(n);
        if (voi) {
            for (size_t i = 0; i < n; ++i) levels[i] = grey.Entries[index(i)];
        } else {
            LookUpGrey(reinterpret_cast<const uint16_t*>(FBuffer16.data()), n, grey, off, levels.data());
        }
        // Signed samples that a filter or a free turn made unsigned hold their stored value plus
        // half the range until the frame is read again.
        const bool shifted = !FUnsignedImage.empty() && FUnsignedImage == FDCMfilename + "|" + info.SOPInstanceUID;
        const int64_t offset = shifted ? -(int64_t{1} << (std::clamp(info.BitsStored, 1, 16) - 1)) : 0;
        std::vector<uint8_t> rgb(3 * n);
        ColourSupplemental(reinterpret_cast<const uint16_t*>(FBuffer16.data()), info.Signed, offset, levels.data(), n,
                           FSupplementalPalette, FColorTables, rgb.data());
        ScaleStretch(FBufferRows, FBufferColumns, 24, rgb.data(), false);
        return true;
    }
    if (!direct) {
        ScaleStretch(FBufferRows, FBufferColumns, 8, FWindowTables.Grey(key), false);
        return true;
    }
    if (icp) {
        TWindowKey pk = key;
        pk.DisplayTable = true;
        const uint16_t* pos = FWindowTables.Positions(pk);
        std::vector<uint8_t> out(3 * n);
        for (size_t i = 0; i < n; ++i) {
            const uint16_t p = pos[index(i)];
            out[3 * i] = FColorTables[0][FICPTables[0][p]];
            out[3 * i + 1] = FColorTables[1][FICPTables[1][p]];
            out[3 * i + 2] = FColorTables[2][FICPTables[2][p]];
        }
        ScaleStretch(FBufferRows, FBufferColumns, 24, out.data(), false);
        return true;
    }
    const TGreyTable table = FWindowTables.GreyTable(key);
    if (!voi && FDCMzoomPct == 100 && FPaletteMaxIndex == 0 && FBufferColumns > 0 &&
        FBufferRows > 0) {
        // The common case, one pass: table lookups straight into the picture's rows (done by the
        // read when it wrote this picture from these samples under this window).
        TPicture& pic = Image.Picture;
        const bool written = read.Valid && read.Generation == FBufferGeneration && read.Key == key &&
                             pic.width == FBufferColumns && pic.height == FBufferRows &&
                             pic.format == TPixelFormat::Indexed8 && !pic.bits.empty();
        if (written) {
            ++FPicturesDrawnByRead;
        } else {
            Prepare(pic, FBufferColumns, FBufferRows, TPixelFormat::Indexed8);
            const auto* s = reinterpret_cast<const uint16_t*>(FBuffer16.data());
            const size_t columns = static_cast<size_t>(FBufferColumns);
            for (int32_t y = 0; y < FBufferRows; ++y)
                LookUpGrey(s + static_cast<size_t>(y) * columns, columns, table, off, pic.Row(y));
        }
        FPictureWritten = true;
        ScaleStretch(FBufferRows, FBufferColumns, 8, pic.bits.data(), false);
        FPictureWritten = false;
        return true;
    }
    std::vector<uint8_t> out(n);
    if (voi) {
        for (size_t i = 0; i < n; ++i) out[i] = table.Entries[index(i)];
    } else {
        LookUpGrey(reinterpret_cast<const uint16_t*>(FBuffer16.data()), n, table, off, out.data());
    }
    ScaleStretch(FBufferRows, FBufferColumns, 8, out.data(), false);
    return true;
}

bool TdView::DrawsInOneTablePass(double W) const {
    const DICOMdata& info = FDicomInfo;
    // A picture kept under this view is shown instead of any pass.
    return FDrawAfterRead && W >= 0 && info.LastOverlay < 0 && !(UseVoiLut && FVoiLut.Bits == 16) && ICPLutMode < 32 &&
           FPaletteMaxIndex == 0 && !FSupplementalPalette.Active() && FBufferColumns > 0 && FBufferRows > 0 &&
           SqueezedSize(FBufferColumns, FBufferRows) == TSize{FBufferColumns, FBufferRows} &&
           FittedZoom() == 100 && !HasKeptPresentation(FBufferColumns, FBufferRows, 100);
}

TSampleRange TdView::CopySamplesIntoPicture(const uint8_t* src, std::span<uint16_t> samples) {
    const DICOMdata& info = FDicomInfo;
    const TWindowKey key{FDCMwinCenter, FDCMwinWidth, info.RescaleSlope, info.RescaleIntercept, info.BitsStored,
                         info.Signed, false, FVoiFunction};
    TPicture& pic = Image.Picture;
    Prepare(pic, FBufferColumns, FBufferRows, TPixelFormat::Indexed8);
    const TSampleRange range =
        CopyNormalizeWindowRows(src, samples, info.BitsStored, info.Signed, FBufferColumns, FBufferRows,
                                FWindowTables.GreyTable(key), WindowIndexOffset(info.BitsStored, info.Signed),
                                pic.bits.data(), static_cast<size_t>(pic.stride));
    FReadPicture = TReadPicture{true, 0, key};
    return range;
}

void TdView::WindowFromContrastSlope(bool Redraw, int32_t Width) {
    const DICOMdata& info = FDicomInfo;
    if (info.BitsAllocated > 8 && FCount24 == 0) {
        if (Redraw) RedrawImage();
        return;
    }
    int64_t lo = 0, hi = 0;
    if (Width == 0) {
        const float a = static_cast<float>(FContrastSlope8 * 0.352059 * std::numbers::pi / 180.0);
        const float t = static_cast<float>(std::sin(a) / std::cos(a));
        if (t != 0) {
            const int64_t half = Round(128.0 / t);
            lo = FBrightness8 - half;
            hi = FBrightness8 + half;
        }
    } else {
        lo = FBrightness8 - (Width >> 1);
        hi = lo + Width;
        const float at = static_cast<float>(std::atan(static_cast<float>(255.0 / Width)));
        FContrastSlope8 = static_cast<int32_t>(Round(at / (std::numbers::pi / 180.0) / 0.352059));
    }
    if (info.BitsAllocated < 9 || info.PaletteRedBytes > 0) {
        FDCMwinCenter = FBrightness8;
        FDCMwinWidth = (hi - lo >= 2147483647 || (lo == 0 && hi == 0)) ? 2147483647.0 : static_cast<double>(hi - lo);
    }
    if (FCount8 > 0) {
        ScaleStretch(FBufferRows, FBufferColumns, 8, FBuffer8.data(), true);
        FitAndCenter();
    } else if (FCount24 > 0) {
        ScaleStretch(FBufferRows, FBufferColumns, 24, FBuffer24.data(), true);
        FitAndCenter();
    }
}

bool TdView::ScaleStretch(int32_t Rows, int32_t Columns, int32_t Bits, const uint8_t* Buffer, bool PaletteWindow) {
    TPicture& pic = Image.Picture;
    const DICOMdata& info = FDicomInfo;
    try {
        BeginStretch();
        const float Z = static_cast<float>(FDCMzoomPct) / 100.0f;
        if (Rows <= 0 || Columns <= 0 || !Buffer) {
            pic.Clear();
            return true;
        }
        const bool icp = ICPLutMode >= 32;
        const bool palette8 = Bits == 8 && FPaletteMaxIndex > 0;
        const bool scaled = (Z != 1.0f && FDCMsmoothOn && !FRedrawTimer.Enabled && Bits == 8) || (!icp && Bits != 8) ||
                            palette8;
        const int64_t DW = std::max<int64_t>(1, Round(static_cast<double>(Z) * Columns));
        const int64_t DH = std::max<int64_t>(1, Round(static_cast<double>(Z) * Rows));
        const int64_t bytesPerPixel = (Bits == 8 && !palette8) ? 1 : 3;
        if (DW * DH * bytesPerPixel > kPictureByteLimit || DW > INT32_MAX / 4 || DH > INT32_MAX / 4) {
            TLogger::GetInstance().Log(TLogger::lvError, "ScaleStretch",
                                       "Out of resources with image size " + IntToStr(DW) + ":" + IntToStr(DH));
            pic.Clear();
            return true;
        }
        const int32_t dw = static_cast<int32_t>(DW), dh = static_cast<int32_t>(DH);
        const size_t srcPixels = static_cast<size_t>(Rows) * static_cast<size_t>(Columns);
        // The pane's buffers must hold Rows x Columns samples: a size that describes other
        // bytes is an error, never a read past them.
        const bool short24 = Buffer == FBuffer24.data() && FBuffer24.size() < 3 * srcPixels;
        const bool short8 = Buffer == FBuffer8.data() && FBuffer8.size() < srcPixels;
        const bool short16 = Bits == 8 && !palette8 && FCount16 > 0 && FBuffer16.size() < srcPixels;
        if (short24 || short8 || short16) {
            TLogger::GetInstance().Log(TLogger::lvError, "ScaleStretch",
                                       "Buffer smaller than the image size " + IntToStr(Columns) + ":" + IntToStr(Rows));
            pic.Clear();
            return true;
        }
        if (RestorePresentation(dw, dh)) return true;

        if (Bits == 8 && !palette8) {
            // The palette: the colour tables, through the window for 8-bit images.
            std::array<TRGB, 256> pal;
            const bool windowed = PaletteWindow && FDCMwinWidth > 0;
            for (int i = 0; i < 256; ++i) {
                int e = i;
                if (windowed)
                    e = VoiValue(FVoiFunction, i * static_cast<double>(info.RescaleSlope) + info.RescaleIntercept,
                                 FDCMwinCenter, FDCMwinWidth, 255);
                pal[static_cast<size_t>(i)] = {FColorTables[0][static_cast<size_t>(e)],
                                               FColorTables[1][static_cast<size_t>(e)],
                                               FColorTables[2][static_cast<size_t>(e)]};
            }
            if (FSupplementalPalette.Active() && FCount16 == 0 && Buffer == FBuffer8.data()) {
                // An 8-bit grey image's palette: its colours, unwindowed, for the values it maps.
                for (int i = 0; i < 256; ++i) {
                    const int stored = info.Signed ? static_cast<int8_t>(i) : i;
                    if (!FSupplementalPalette.Holds(stored)) continue;
                    const auto k = static_cast<size_t>(stored - FSupplementalPalette.First);
                    pal[static_cast<size_t>(i)] = {FSupplementalPalette.Colours[0][k], FSupplementalPalette.Colours[1][k],
                                                   FSupplementalPalette.Colours[2][k]};
                }
            }
            // Non-square pixels are squeezed in the buffers before the turn (SqueezeBuffers).
            TPicture& target = pic;
            if (scaled) {
                Prepare(target, dw, dh, TPixelFormat::Indexed8);
                if (FCount16 > 0) {
                    // Buffer is the window table: zoomed samples (kept while the buffers and the
                    // size stay) mapped through it.
                    const size_t outN = static_cast<size_t>(dw) * static_cast<size_t>(dh);
                    bool drawn = false;
                    if (!(FCacheGeneration == FBufferGeneration && FCacheWidth == dw && FCacheHeight == dh &&
                          FCacheCount16 == static_cast<int32_t>(2 * outN) && FCacheBuffer16.size() == outN)) {
                        FCacheBuffer16.resize(outN);
                        auto* out = reinterpret_cast<uint16_t*>(FCacheBuffer16.data());
                        const int off = WindowIndexOffset(info.BitsStored, info.Signed);
                        if (UseVoiLut && FVoiLut.Bits == 16) {
                            std::vector<uint16_t> idx(srcPixels);
                            for (size_t i = 0; i < srcPixels; ++i)
                                idx[i] = static_cast<uint16_t>(
                                    std::clamp(GetStoredPixel(static_cast<int32_t>(i)) + off, 0, 65535));
                            ScaleBilinearIndexes(idx.data(), false, 0, Columns, Rows, dw, dh, out);
                        } else {
                            // Zoomed samples kept and looked up in one pass.
                            ScaleBilinearIndexes(reinterpret_cast<const uint16_t*>(FBuffer16.data()), info.Signed, off,
                                                 Columns, Rows, dw, dh, out, Buffer, target.bits.data(), target.stride);
                            drawn = true;
                        }
                        FCacheCount16 = static_cast<int32_t>(2 * outN);
                        FCacheGeneration = FBufferGeneration;
                        FCacheWidth = dw;
                        FCacheHeight = dh;
                    }
                    const auto* idx = reinterpret_cast<const uint16_t*>(FCacheBuffer16.data());
                    for (int32_t y = 0; y < dh && !drawn; ++y) {
                        uint8_t* row = target.Row(y);
                        const uint16_t* in = idx + static_cast<size_t>(y) * static_cast<size_t>(dw);
                        for (int32_t x = 0; x < dw; ++x) row[x] = Buffer[in[x]];
                    }
                } else {
                    ScaleBilinearBytes(Buffer, Columns, Rows, 1, dw, dh, target.bits.data(), target.stride);
                }
            } else {
                FDCMsmoothOn = true;
                if (FPictureWritten && &target == &pic && pic.width == dw && pic.height == dh &&
                    pic.format == TPixelFormat::Indexed8) {
                    // Written in place by ApplyWindow.
                } else if (Prepare(target, dw, dh, TPixelFormat::Indexed8), dw == Columns && dh == Rows) {
                    for (int32_t y = 0; y < Rows; ++y)
                        std::memcpy(target.Row(y), Buffer + static_cast<size_t>(y) * static_cast<size_t>(Columns),
                                    static_cast<size_t>(Columns));
                } else {
                    ScaleNearest(Buffer, Columns, Rows, 1, dw, dh, target.bits.data(), target.stride);
                }
            }
            target.palette = pal;
            StorePresentation();
            return true;
        }

        // RGB sources (an 8-bit palette image becomes RGB through its colour tables).
        std::vector<uint8_t> own;
        const uint8_t* src = Buffer;
        if (palette8) {
            own.resize(3 * srcPixels);
            for (size_t i = 0; i < srcPixels; ++i) {
                own[3 * i] = FColorTables[0][Buffer[i]];
                own[3 * i + 1] = FColorTables[1][Buffer[i]];
                own[3 * i + 2] = FColorTables[2][Buffer[i]];
            }
            src = own.data();
        }
        if ((info.PaletteRedBytes != 0 || info.SamplesPerPixel > 1 || FPaletteMaxIndex > 0) && !FLossyPicture) {
            const int64_t c = Round(FDCMwinCenter), w = Round(FDCMwinWidth);
            // Either window that leaves every level as it is costs no pass.
            const bool unchanged = (c == 127 && w == 255) || (c == kColourWindowCenter && w == kColourWindowWidth);
            if (!unchanged && w != 0) {
                if (own.empty()) {
                    own.assign(Buffer, Buffer + 3 * srcPixels);
                    src = own.data();
                }
                const int64_t k = Trunc(256.0 / static_cast<double>(w) * 65536.0);
                uint8_t L[256];
                for (int i = 0; i < 256; ++i) L[i] = static_cast<uint8_t>(std::clamp<int64_t>((i - c) * k / 65536 + 128, 0, 255));
                for (auto& v : own) v = L[v];
            }
        }
        if (!icp) {
            Prepare(pic, dw, dh, TPixelFormat::RGB24);
            if (dw == Columns && dh == Rows) {
                for (int32_t y = 0; y < Rows; ++y)
                    std::memcpy(pic.Row(y), src + 3 * static_cast<size_t>(y) * static_cast<size_t>(Columns),
                                3 * static_cast<size_t>(Columns));
            } else {
                ScaleBilinearBytes(src, Columns, Rows, 3, dw, dh, pic.bits.data(), pic.stride);
            }
        } else {
            Prepare(pic, dw, dh, TPixelFormat::RGB24);
            if (FRedrawTimer.Enabled) ScaleNearest(src, Columns, Rows, 3, dw, dh, pic.bits.data(), pic.stride);
            else ScaleBox(src, Columns, Rows, 3, dw, dh, pic.bits.data(), pic.stride);
        }
        StorePresentation();
    } catch (const std::bad_alloc&) {
        TLogger::GetInstance().Log(TLogger::lvError, "ScaleStretch",
                                   "Out of resources with image size " + IntToStr(Round(Columns * FDCMzoomPct / 100.0)) +
                                       ":" + IntToStr(Round(Rows * FDCMzoomPct / 100.0)));
        pic.Clear();
    } catch (const std::exception& e) {
        TLogger::GetInstance().LogException("SetDimension", e);
    }
    return true;
}

// What every stretch does before it draws: the backup picture and the measuring state go, the
// zoom follows the pane, and the drawn window becomes the custom one (and its distance from the
// file's, which carries it to the next image of the series).
void TdView::BeginStretch() {
    const DICOMdata& info = FDicomInfo;
    FreeBackupBitmap();
    // What was drawn over the old picture goes with it, and the places its labels took: the
    // text of the new one is placed on its own.
    FImageDrawing.Clear();
    FPlacedLabels.clear();
    FDragRect.Left = -666;
    FMeasuredLength = 0;
    BestFitZoom();
    FDCMcustomWidth = FDCMwinWidth;
    FDCMcustomCenter = FDCMwinCenter;
    FWindowWidthOffset = FDCMwinWidth - info.WindowWidth;
    FWindowCenterOffset = FDCMwinCenter - info.WindowCenter;
    if (FWindowLabel) {
        FWindowLabel->Caption = "W" + FloatToStr(FDCMwinWidth) + " / C" + FloatToStr(FDCMwinCenter);
        RequestRepaint();
    }
}

bool TdView::ShowKeptPresentation(int32_t width, int32_t height) {
    if (!RestorePresentation(width, height)) return false;
    BeginStretch();
    return true;
}

void TdView::RedrawImage() {
    if (FCount24 > 0) {
        ScaleStretch(FBufferRows, FBufferColumns, 24, FBuffer24.data(), false);
    } else if (FCount16 > 0) {
        ApplyWindow(FDCMwinCenter, FDCMwinWidth);
    } else if (FCount8 > 0) {
        ScaleStretch(FBufferRows, FBufferColumns, 8, FBuffer8.data(), true);
    } else {
        Image.Height = static_cast<int32_t>(Round(static_cast<double>(Image.Picture.height) * FDCMzoomPct / 100));
        Image.Width = static_cast<int32_t>(Round(static_cast<double>(Image.Picture.width) * FDCMzoomPct / 100));
        // No picture (a frame that cannot be read): the corner text still follows what changed,
        // the zoom factor say.
        UpdateOverlayText();
        RequestRepaint();
        return;
    }
    FitAndCenter();
    UpdateSpacingRuler();
    if (FMosaicRows > 0 || FMosaicCols > 0)
        for (auto& child : FMosaicViews) child.second->ReloadCurrentFrame();
    RequestRepaint();
}

int32_t TdView::FittedZoom() const {
    if (!FDCMbestFitZoom || FBufferRows == 0 || FBufferColumns == 0) return FDCMzoomPct;
    float f = static_cast<float>(ClientWidth()) / static_cast<float>(FBufferColumns);
    const float fy = static_cast<float>(ClientHeight()) / static_cast<float>(FBufferRows);
    if (fy < f) f = fy;
    return static_cast<int32_t>(std::clamp<int64_t>(Round(f * 100.0), 5, 500));
}

void TdView::BestFitZoom() {
    if (!FDCMbestFitZoom || FBufferRows == 0 || FBufferColumns == 0) return;
    const int32_t zoom = FittedZoom();
    const bool changed = zoom != FDCMzoomPct;
    FDCMzoomPct = zoom;
    if (FCurrentPR && FCurrentPR->Modified && changed) StorePRDisplayedArea();
}

void TdView::FitAndCenter() {
    const int32_t w0 = Image.Width, h0 = Image.Height;
    if (FDCMsmoothOn) {
        Image.Height = Image.Picture.height;
        Image.Width = Image.Picture.width;
        if (!FKeepImagePosition) {
            if (w0 <= 0) {
                Image.Left = Width / 2 - Image.Width / 2;
                Image.Top = Height / 2 - Image.Height / 2;
            } else {
                Image.Left -= static_cast<int32_t>(Round((Image.Width - w0) / 2.0));
                Image.Top -= static_cast<int32_t>(Round((Image.Height - h0) / 2.0));
            }
        }
        FKeepImagePosition = false;
    } else {
        Image.Height = static_cast<int32_t>(Round(static_cast<double>(Image.Picture.height * FDCMzoomPct / 100)));
        Image.Width = static_cast<int32_t>(Round(static_cast<double>(Image.Picture.width * FDCMzoomPct / 100)));
        Image.Left -= (Image.Width - w0) / 2;
        Image.Top -= (Image.Height - h0) / 2;
    }
    if (FDCMbestFitZoom) CenterImage();
    // Every picture drawn gets its own corner text (or the short form drawn into it): the text of
    // the image or frame shown before must never stand beside a new one, not even the frame
    // counter the scroll tool shows with the overlay off.
    UpdateOverlayText();
}

}  // namespace vex
