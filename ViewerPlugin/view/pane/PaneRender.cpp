// Frame rendering of the pane: the window choice, the frame (or frame grid) read into the pixel
// buffers from the pane's dataset, the image file or a frame decoder, and the draw step.

#include <algorithm>
#include <cmath>
#include <cstring>
#include <exception>
#include <limits>
#include <span>
#include <stdexcept>
#include <vector>

#include "ViewerPlugin/core/Logger.h"
#include "ViewerPlugin/core/Numbers.h"
#include "ViewerPlugin/dicom/DatasetTree.h"
#include "ViewerPlugin/dicom/PresentationState.h"
#include "ViewerPlugin/view/image/HeaderReader.h"
#include "ViewerPlugin/view/image/PixelDecoders.h"
#include "ViewerPlugin/view/pane/DicomRecord.h"
#include "ViewerPlugin/view/pane/TdView.h"
#include "ViewerPlugin/view/render/FrameFormats.h"
#include "platform/Notifier.h"

namespace vex {
namespace {

constexpr const char* kContext = "DisplayImage";

void LogError(const std::string& text) { TLogger::GetInstance().Log(TLogger::lvError, kContext, text); }

// Why a frame was not drawn; the picture is cleared.
class EFrameMissing : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

bool Compressed(const DICOMdata& info) {
    return info.JPEGLossless || info.JPEGLossy || info.RLECompressed || info.GEGenesisCompressed ||
           info.EncapsulatedRLE || info.DeltaCoded || info.ElscintCompressed;
}

}  // namespace

// Where one frame's bytes come from.
struct TdView::TFrameSource {
    std::string FileName;
    int64_t StartOffset = 0;  // of the image's pixel data in the file
    int64_t DataLength = 0;   // the image's (or file record's) pixel bytes
    bool FixedOffset = false;
    bool FromFile = false;  // a file of a volume: never in the pane's dataset
};

bool TdView::LoadFrameTable(TFrameTable table) {
    const size_t count = table.Frames.size();
    if (count > static_cast<size_t>(kMaxFrameTableFrames)) {
        FImageLoaded = false;
        platform::ShowNotice("This ECAT file has too many slices (" + IntToStr(static_cast<int64_t>(count)) + ").");
        FFrameTable = {};
        FFrameOffsets.clear();
        FFrameLengths.clear();
        FFrameCount = 0;
        return false;
    }
    FFrameCount = static_cast<int32_t>(count);
    FFrameOffsets.assign(count, 0);
    FFrameLengths.assign(count, 0);
    for (size_t i = 0; i < count; ++i) {
        FFrameOffsets[i] = table.Frames[i].Offset;
        FFrameLengths[i] = table.Frames[i].Length;
    }
    FFrameTable = std::move(table);
    return true;
}

namespace {

// A frame read from the file of the pane's dataset comes from the file the dataset was read from:
// one replaced since (renamed into place, written over) holds another object, whose bytes at the
// old offsets are never drawn under the dataset's header.
void ExpectFileRead(const TImageFile& file, const TdcmHdrObj* hdr, const std::string& name) {
    if (!hdr || !hdr->FileId.Known() || hdr->Filename != name) return;
    TFileIdentity opened;
    if (!file.Identity(opened) || !(opened == hdr->FileId))
        throw EFrameMissing("the file was replaced since it was read: " + name);
}

// The bytes of one uncompressed frame: a view into the pane's dataset when it holds them, else
// read from the file. Offsets and lengths are checked in 64 bits; a frame that is not wholly
// there raises EFrameMissing.
class TFrameBytes {
public:
    std::span<const uint8_t> Bytes;
    bool HeldAsOW = false;

    void Load(const TdcmHdrObj* hdr, const TdView::TFrameSource& src, int64_t frameOffset, int64_t length) {
        if (length <= 0) throw EFrameMissing("empty frame");
        if (!src.FromFile && hdr) {
            const TdcmTag* tag = hdr->FindTag(0x7FE0, 0x0010);
            if (tag && !tag->Value.empty()) {
                HeldAsOW = tag->VR == "OW";
                const int64_t size = static_cast<int64_t>(tag->Value.size());
                if (frameOffset >= 0 && frameOffset <= size && length <= size - frameOffset) {
                    Bytes = {reinterpret_cast<const uint8_t*>(tag->Value.data()) + frameOffset,
                             static_cast<size_t>(length)};
                    return;
                }
                if (!hdr->FirstFrameOnlyLoaded)
                    throw EFrameMissing("frame beyond the pixel data (" + IntToStr(frameOffset) + " + " +
                                        IntToStr(length) + " of " + IntToStr(size) + " bytes)");
            }
        }
        // Not in the dataset (a first-frame-only read, or a file of a volume): from the file, and
        // only from within the pixel data's value (what follows it is another element).
        const int64_t start = src.StartOffset + frameOffset;
        if (src.StartOffset < 0 || frameOffset < 0 || start < 0) throw EFrameMissing("negative frame offset");
        if (src.DataLength > 0 && (frameOffset > src.DataLength || length > src.DataLength - frameOffset))
            throw EFrameMissing("frame beyond the pixel data (" + IntToStr(frameOffset) + " + " + IntToStr(length) +
                                " of " + IntToStr(src.DataLength) + " bytes)");
        TImageFile file(src.FileName);
        if (!src.FromFile) ExpectFileRead(file, hdr, src.FileName);
        if (start > file.Size() || length > file.Size() - start)
            throw EFrameMissing("frame beyond the end of the file (" + IntToStr(start) + " + " + IntToStr(length) +
                                " of " + IntToStr(file.Size()) + " bytes)");
        own_ = file.ReadAt(start, length);
        if (static_cast<int64_t>(own_.size()) != length) throw EFrameMissing("short read of the frame");
        Bytes = own_;
    }

private:
    std::vector<uint8_t> own_;
};

std::string PhotometricText(const TdcmHdrObj* hdr) {
    if (!hdr) return {};
    const TdcmTag* tag = hdr->FindTag(0x0028, 0x0004);
    if (!tag) return {};
    std::string v = tag->Value;
    while (!v.empty() && (v.back() == ' ' || v.back() == '\0')) v.pop_back();
    return v;
}

}  // namespace

void TdView::DisplayImage(bool Reload, bool BuffersOnly, int32_t Frame, double, double) {
    if (FDCMfilename.empty()) return;
    DICOMdata& info = FDicomInfo;
    try {
        // ---- preparation
        if (FScope == 1) {
            FDCMloadWithCustomWindow = false;
            FDCMuseLastWindow = false;
            FDCMuseRecommendedContrast = true;
        }
        const bool voi16 = UseVoiLut && FVoiLut.Bits == 16;
        if (voi16) {
            info.WindowWidth = static_cast<int32_t>(Round(std::ldexp(1.0, std::clamp(info.BitsStored, 0, 30))));
            info.WindowCenter = info.WindowWidth / 2;
        }
        BuildColorTables();
        double W = -1.0, C = 0.0;
        // Another series has its own orientation; a pane whose last load failed (or showed no
        // picture) holds no series, and keeps the orientation of the image shown before.
        if (FImageLoaded && !FUnloaded && FLastSeriesUID != info.SeriesInstanceUID) {
            FFlipRight = false;
            FFlipDown = false;
            FRotationAngle = 0;
        }
        // ---- window choice
        // A redisplay that draws nothing (the same frame under the same window, or a pane whose
        // load failed) leaves the window's carry to the next image of the series as it was: it
        // holds the window shown, the only one when the file has none of its own.
        const double widthOffset = FWindowWidthOffset, centerOffset = FWindowCenterOffset;
        const double customWidth = FDCMcustomWidth, customCenter = FDCMcustomCenter;
        const auto keepCarry = [&] {
            FWindowWidthOffset = widthOffset;
            FWindowCenterOffset = centerOffset;
            FDCMcustomWidth = customWidth;
            FDCMcustomCenter = customCenter;
        };
        const bool noFileWindow = info.WindowWidth == kNoWindow && info.WindowCenter == kNoWindow;
        if (Autcontrast) {
            if (info.SamplesPerPixel == 3) {
                W = kColourWindowWidth;
                C = kColourWindowCenter;
            }
        } else {
            if ((FDCMuseRecommendedContrast && !FDCMuseLastWindow && !FKeepSeriesWindow && !FDCMloadWithCustomWindow &&
                 !noFileWindow) ||
                (info.SeriesInstanceUID != FLastSeriesUID && !FDCMloadWithCustomWindow)) {
                W = info.WindowWidth;
                C = info.WindowCenter;
                FWindowWidthOffset = 0;
                FWindowCenterOffset = 0;
            }
            if (FCurrentPR) {
                if (voi16) {
                    W = static_cast<double>(Round(std::ldexp(1.0, std::clamp(info.BitsStored, 0, 30))));
                    C = static_cast<double>(Round(W / 2));
                } else {
                    W = info.WindowWidth;
                    C = info.WindowCenter;
                }
                FCurrentPR->GetWindow(FHdrObj.get(), W, C, FCurrentFrame);
                if (voi16) {
                    info.WindowWidth = static_cast<int32_t>(Round(W));
                    info.WindowCenter = static_cast<int32_t>(Round(C));
                    FWindowWidthOffset = 0;
                    FWindowCenterOffset = 0;
                }
                FRotationAngle = FCurrentPR->GetRotation(FHdrObj.get(), FCurrentFrame);
                FFlipRight = FCurrentPR->GetFlip(FHdrObj.get(), 1);
            }
            FDCMcustomWidth = W;
            FDCMcustomCenter = C;
            if (FDCMuseLastWindow || (FKeepSeriesWindow && FScope == 0) || FDCMloadWithCustomWindow) {
                if (FKeepSeriesWindow && info.SeriesInstanceUID == FLastSeriesUID &&
                    info.SamplesPerPixel == FLastSamplesPerPixel) {
                    W = info.WindowWidth + FWindowWidthOffset;
                    C = info.WindowCenter + FWindowCenterOffset;
                    if (info.WindowWidth == kNoWindow || info.WindowCenter == kNoWindow) {
                        FWindowWidthOffset = 0;
                        FWindowCenterOffset = 0;
                    }
                    FDCMcustomWidth = W;
                    FDCMcustomCenter = C;
                } else {
                    FWindowWidthOffset = 0;
                    FWindowCenterOffset = 0;
                }
            }
        }
        // A colour image without a window (none chosen, or the file's "none") is shown as it is;
        // a palette image's colours too (the range of its indices is no window).
        if ((info.SamplesPerPixel == 3 || FPaletteMaxIndex > 0) && W < 0) {
            W = kColourWindowWidth;
            C = kColourWindowCenter;
        }
        // ---- start of the read
        if (Reload) {
            FContrastSlope8 = 128;
            FBrightness8 = 128;
            if (!BuffersOnly) WindowFromContrastSlope(false, 0);
            if (info.BitsAllocated > 8) {
                FContrastSlope8 = 512;
                FBrightness8 = 512;
            }
        }
        // A window left to the samples (none chosen) is the one the read of the shown frame chose
        // from them: a redisplay of that frame under it changes nothing, and keeps the buffers as
        // they are, filters and all.
        const bool samplesWindow = W < 0 && !FUnloaded && FVolumeFileCount < 2 &&
                                   (FCount8 > 0 || FCount16 > 0 || FCount24 > 0) &&
                                   FDCMwinWidth == FValueRange && FDCMwinCenter == FValueMid;
        if (!Reload && Frame == FCurrentFrame && (samplesWindow || (C == FDCMwinCenter && W == FDCMwinWidth))) {
            keepCarry();
            return;
        }
        FValueMin = 0;
        FValueMax = info.SamplesPerPixel > 1 || info.PaletteRedBytes > 0 ? 255 : 0;
        FValueMid = 0;
        FValueRange = 0;
        FWindowLow = FValueMin;
        FWindowHigh = FValueMax;
        if (FDCMcustomWidth == -666 && FDCMcustomCenter == -666) {
            FDCMcustomWidth = W;
            FDCMcustomCenter = C;
        }
        FDCMwinCenter = C;
        FDCMwinWidth = W;
        FLastSamplesPerPixel = info.SamplesPerPixel;
        if (!FImageLoaded || FUnloaded) return keepCarry();
        ReadAndDraw(BuffersOnly, std::max(Frame, 1), W);
    } catch (const EFrameMissing& e) {
        LogError(std::string("Frame ") + IntToStr(FCurrentFrame) + " not drawn: " + e.what());
        DropFramePixels();
    } catch (const std::exception& e) {
        TLogger::GetInstance().LogException(kContext, e);
        DropFramePixels();
    }
}

// A frame that could not be read leaves nothing of the frame before: no picture, no samples
// that a later window change, statistics or export would show under the new frame's number, no
// marks drawn over the old picture. The corner text still names what the pane now holds.
void TdView::DropFramePixels() {
    FGridShown = {};
    Image.Picture.Clear();
    FReadPicture = TReadPicture{};
    FImageDrawing.Clear();
    FreeBackupBitmap();
    FCount8 = FCount16 = FCount24 = 0;
    FBuffer8.clear();
    FBuffer16.clear();
    FBuffer24.clear();
    FCacheCount16 = 0;
    FLossyPicture = false;
    ++FBufferGeneration;
    UpdateOverlayText();
    RequestRepaint();
}

void TdView::ReadAndDraw(bool BuffersOnly, int32_t Frame, double W) {
    DICOMdata& info = FDicomInfo;
    if (!FUnsignedImage.empty()) {
        // The file's samples are signed again: the sign and intercept as read come back.
        if (FUnsignedImage == FDCMfilename + "|" + info.SOPInstanceUID) {
            info.Signed = true;
            info.RescaleIntercept = static_cast<float>(static_cast<double>(info.RescaleIntercept) + FUnsignedShift);
            PrepareRescale();
        }
        FUnsignedImage.clear();
        FUnsignedShift = 0;
    }
    FBufferColumns = FUnturnedColumns = info.Columns;
    FBufferRows = FUnturnedRows = info.Rows;
    FCurrentFrame = Frame;
    FLossyPicture = false;
    FReadPicture = TReadPicture{};
    FDrawAfterRead = false;
    TFrameSource src;
    src.FileName = FDCMfilename;
    src.StartOffset = info.ImageStart;
    src.DataLength = info.ImageBytes;
    src.FixedOffset = info.EncapsulatedRLE;
    // A volume of single-frame files: the frame number picks the file.
    const bool grid = FFrameMosaicRows > 1 || FFrameMosaicCols > 1;
    if (!grid && FVolumeFileCount >= Frame && info.Frames < 2 && FVolumeFileCount > 1) {
        SelectVolumeFile(Frame, src, W);
        Frame = 1;
    }
    if (info.Columns <= 0 || info.Rows <= 0) throw EFrameMissing("no image size");
    // The grid's cells in 64 bits: a grid larger than any image's frames is still no overflow.
    const int64_t cells = int64_t{std::max(1, FFrameMosaicRows)} * std::max(1, FFrameMosaicCols);
    int32_t tiles = 1;
    int32_t total = info.Frames;
    bool tilesFromFiles = false;
    // Colour frames are read into the 24-bit buffer, which the grid does not tile: such an image
    // shows its current frame alone (a grid size with one frame's bytes would be read past).
    if (cells > 1 && info.SamplesPerPixel <= 1 && !Palette16()) {
        if (info.Frames >= 2) {
            tiles = static_cast<int32_t>(std::min<int64_t>(cells, info.Frames));
        } else if (FVolumeFileCount > 1) {
            tiles = static_cast<int32_t>(std::min<int64_t>(cells, FVolumeFileCount));
            total = FVolumeFileCount;
            tilesFromFiles = tiles > 1;
        }
    }
    TGrid g;
    if (tiles > 1) {
        const int32_t K = std::max(1, FFrameMosaicCols), R = std::max(1, FFrameMosaicRows);
        g.Columns = int64_t{K} * (info.Columns + 7) + 7;
        g.Rows = int64_t{R} * (info.Rows + 7) + 7;
        g.K = K;
        const int64_t bytes = g.Columns * g.Rows * (info.BitsAllocated > 8 ? 2 : 1);
        if (g.Columns > std::numeric_limits<int32_t>::max() || g.Rows > std::numeric_limits<int32_t>::max() ||
            bytes > kPictureByteLimit) {
            TLogger::GetInstance().Log(TLogger::lvError, "ScaleStretch",
                                       "Out of resources with image size " + IntToStr(g.Columns) + ":" + IntToStr(g.Rows));
            DropFramePixels();
            return;
        }
        g.Active = true;
        g.FromFiles = tilesFromFiles;
        // An enhanced object's frames carry rescales of their own: each tile is read through its
        // frame's and brought to the grid's scale, as the files of a list are.
        g.OwnRescales = !tilesFromFiles && FHdrObj && FHdrObj->IsEnhancedMultiFrame();
    }
    // A frame alone after a grid of an enhanced object's frames: the record held the grid's
    // scale; the frame is read through its own rescale again.
    if (!g.Active && !FGridShown.Frames.empty() && FVolumeFileCount < 2) UseFrameRescale(Frame);
    // The frames (or files) of the cells, worked out first: counted on from the frame asked for,
    // one a cell, row by row, as long as there are frames; the tile that ends the grid is the
    // last one drawn.
    FGridShown = {};
    std::vector<int32_t> tileFrames;
    if (g.Active) {
        FGridShown.CellsAcross = g.K;
        FGridShown.TileColumns = info.Columns;
        FGridShown.TileRows = info.Rows;
        FGridShown.Total = total;
        FGridShown.Frames = FrameGridCells(Frame, total);
        for (int32_t f : FGridShown.Frames)
            if (f > 0) tileFrames.push_back(f);
        if (tileFrames.empty()) throw EFrameMissing("frame " + IntToStr(Frame) + " of " + IntToStr(total));
        FFrameMosaicFirst = tileFrames.front();
        FFrameMosaicLast = tileFrames.back();
    } else {
        tileFrames.push_back(Frame);
    }
    // A frame the pixel data does not hold is refused as a load at that frame refuses it, before
    // anything of it is read: the bytes past the pixel data are another element's.
    if (FVolumeFileCount < 2 && !tilesFromFiles && FHdrObj && FHdrObj->HasElements()) {
        for (int32_t f : tileFrames) {
            std::string why;
            if (!HasFramePixels(why, f)) {
                RefuseMissingFrame(f, why);
                return;
            }
        }
    }
    if (FMissingFrameShown && FImageLoaded) {
        // The frames are there again: the refusal of the one before goes.
        FMissingFrameShown = false;
        FReadErrorShown = false;
        FNoticeHeadline.clear();
        FNoticeReason.clear();
        if (FDCMoverlayOn && FMosaicRows == 0 && FMosaicCols == 0) ShowOverlayLabels(true);
    }
    FDrawAfterRead = !BuffersOnly && tileFrames.size() == 1 && !g.Active && !FFlipDown && !FFlipRight &&
                     FRotationAngle == 0 && !FCurrentPR;
    for (int pass = 0; pass < 2; ++pass) {
        for (size_t t = 0; t < tileFrames.size(); ++t) {
            int32_t frame = tileFrames[t];
            if (tilesFromFiles) {
                SelectVolumeFile(frame, src, W);
                frame = 1;
            }
            if (g.OwnRescales) UseFrameRescale(frame);
            g.Tile = static_cast<int32_t>(t) + 1;
            g.Last = t + 1 == tileFrames.size();
            if (!ReadFrame(src, frame, W, g)) {
                DropFramePixels();
                return;
            }
        }
        // Files of a list with other rescales than the first's: when the first's scale could not
        // hold every tile's values, the grid is composed again on a scale that holds them all.
        if (!g.Clipped || g.ForcedScale) break;
        g.ForcedScale = true;
        g.Intercept = static_cast<float>(g.MinValue);
        g.Slope = static_cast<float>(std::max((g.MaxValue - g.MinValue) / 65535.0, g.SmallestSlope));
        g.Signed = false;
        g.BitsStored = 16;
        g.Clipped = false;
    }
    if (g.Active) {
        FBufferColumns = static_cast<int32_t>(g.Columns);
        FBufferRows = static_cast<int32_t>(g.Rows);
    }
    FUnturnedColumns = FBufferColumns;
    FUnturnedRows = FBufferRows;
    ++FBufferGeneration;
    FDrawAfterRead = false;
    if (FReadPicture.Valid) FReadPicture.Generation = FBufferGeneration;
    FUncountedFilter = false;
    if (BuffersOnly) return;
    // ---- draw step
    ApplyPRFilters();
    SqueezeBuffers();
    if (FFlipDown) FlipImage(FBufferRows, FBufferColumns, false);
    if (FFlipRight) FlipImage(FBufferRows, FBufferColumns, true);
    if (FRotationAngle != 0) RotateImage(FBufferRows, FBufferColumns, FRotationAngle);
    if (FCount24 > 0) {
        ScaleStretch(FBufferRows, FBufferColumns, 24, FBuffer24.data(), false);
    } else if (FCount16 > 0) {
        ApplyWindow(FDCMwinCenter, FDCMwinWidth);
    } else if (FCount8 > 0) {
        ScaleStretch(FBufferRows, FBufferColumns, 8, FBuffer8.data(), true);
    }
    FitAndCenter();
    RequestRepaint();
}

void TdView::SelectVolumeFile(int32_t index, TFrameSource& src, double& W) {
    if (index < 1 || index > static_cast<int32_t>(FFileList.size())) throw EFrameMissing("no file for this frame");
    src.FixedOffset = true;
    src.FromFile = true;
    if (!FListInName) {
        if (index > static_cast<int32_t>(FFileRecords.size())) throw EFrameMissing("no file record for this frame");
        const TFileRecord& rec = FFileRecords[static_cast<size_t>(index - 1)];
        src.FileName = FFolder + FFileList[static_cast<size_t>(index - 1)];
        src.StartOffset = rec.ImageStart;
        src.DataLength = rec.ImageBytes;
        if (W < 0 && FDCMuseRecommendedContrast && rec.WindowWidth != 0) {
            W = rec.WindowWidth;
            FDCMwinWidth = rec.WindowWidth;
            FDCMwinCenter = rec.WindowCenter;
        }
        return;
    }
    std::string name = FFileList[static_cast<size_t>(index - 1)];
    DICOMdata scratch;
    ReadImageHeader(name, scratch);
    src.FileName = name;
    src.StartOffset = scratch.ImageStart;
    src.DataLength = scratch.ImageBytes;
    if (W < 0 && FDCMuseRecommendedContrast && scratch.WindowWidth != 0) {
        W = scratch.WindowWidth;
        FDCMwinWidth = scratch.WindowWidth;
        FDCMwinCenter = scratch.WindowCenter;
    }
    // The file's own rescale: every value read from its samples goes through it.
    FDicomInfo = scratch;
    PrepareRescale();
}

// Reads one frame (or tile) into its buffer. False when nothing can be drawn.
bool TdView::ReadFrame(const TFrameSource& src, int32_t frame, double W, TGrid& g) {
    DICOMdata& info = FDicomInfo;
    const std::string oneBitKey = FDCMfilename + "|" + info.SOPInstanceUID;
    int32_t bitsAllocated = info.BitsAllocated;
    if (bitsAllocated == 8 && FOneBitImage == oneBitKey) bitsAllocated = 1;  // the file's depth
    const int64_t pixels = int64_t{info.Columns} * info.Rows;
    const int64_t frameBytes = (pixels * bitsAllocated + 7) / 8;
    if (frameBytes < 1) return false;
    if (frame > std::max(1, info.Frames) && FVolumeFileCount < 2)
        throw EFrameMissing("frame " + IntToStr(frame) + " of " + IntToStr(info.Frames));
    // The overlay planes of the shown image (a file of a volume has its own, not read here): each
    // format marks them from the frame's samples as stored, before their unused bits go.
    FOverlayMask.clear();
    const bool overlays = info.LastOverlay >= 0 && FShowBitmapOverlay && FHdrObj && !src.FromFile;
    const auto markOverlays = [&](std::span<const uint16_t> samples) {
        if (overlays) MarkOverlays(frame, samples);
    };
    // A palette image of 16 bits allocated becomes RGB through its palette as it is read.
    const bool colour = (info.PaletteRedOffset != 0 && info.SamplesPerPixel == 3) ||
                        (info.RLECompressed && info.PaletteRedOffset != 0) ||
                        (info.SamplesPerPixel == 3 && (bitsAllocated == 8 || bitsAllocated > 8)) || Palette16();
    const int64_t samplesBytes = colour ? 3 * pixels : (bitsAllocated > 8 ? 2 * pixels : pixels);
    if (samplesBytes > kPictureByteLimit) {
        TLogger::GetInstance().Log(TLogger::lvError, "ScaleStretch",
                                   "Out of resources with image size " + IntToStr(info.Columns) + ":" +
                                       IntToStr(info.Rows));
        Image.Picture.Clear();
        return false;
    }
    const int64_t frameIndex = frame - 1;
    int64_t frameOffset = 0;
    if (!src.FixedOffset && !g.FromFiles) frameOffset = frameIndex * info.SamplesPerPixel * frameBytes;

    if (colour) {
        // Deeper colour (16 or 32 bits a sample, or a palette of 16-bit indices) from the pane's
        // dataset, a native file, or the pane's own 16-bit decoders.
        // (A header-reader record of samples deeper than it reads says 24 bits stored: refused.)
        const bool deep = (bitsAllocated == 16 || bitsAllocated == 32) && info.PaletteRedOffset == 0 &&
                          info.BitsStored <= bitsAllocated && (info.SamplesPerPixel == 3 || Palette16());
        if (bitsAllocated != 8 && !deep) {
            LogError("Colour image with " + IntToStr(bitsAllocated) + " bits allocated is not drawn");
            Image.Picture.Clear();
            return false;
        }
        markOverlays({});
        return ReadColourFrame(src, frame, pixels, frameIndex);
    }
    switch (bitsAllocated) {
        case 1: {
            // Frames follow one another bit by bit: frame k starts at bit (k - 1) x rows x columns,
            // which need not begin a byte.
            const int64_t firstBit = src.FixedOffset ? 0 : frameIndex * pixels;
            TFrameBytes fb;
            fb.Load(FHdrObj.get(), src, firstBit / 8, (firstBit % 8 + pixels + 7) / 8);
            FBuffer8.assign(static_cast<size_t>(8 * frameBytes), 0);
            FCount8 = static_cast<int32_t>(8 * frameBytes);
            ExpandOneBit(fb.Bytes, static_cast<int>(firstBit % 8), std::span<uint8_t>(FBuffer8.data(), static_cast<size_t>(pixels)));
            FCount16 = 0;
            FCount24 = 0;
            info.BitsAllocated = 8;
            FOneBitImage = oneBitKey;
            markOverlays({});
            return Finish8(pixels, W, g);
        }
        case 8: {
            FBuffer8.resize(static_cast<size_t>(frameBytes));
            FCount8 = static_cast<int32_t>(frameBytes);
            FCount16 = 0;
            FCount24 = 0;
            bool swapPairs = false;
            if (Compressed(info)) {
                if (!Decode(frame)) return false;
            } else {
                TFrameBytes fb;
                fb.Load(FHdrObj.get(), src, frameOffset, frameBytes);
                std::memcpy(FBuffer8.data(), fb.Bytes.data(), static_cast<size_t>(frameBytes));
                swapPairs = info.LittleEndian == 0 && fb.HeldAsOW;
            }
            if (swapPairs) SwapBytePairs(std::span<uint8_t>(FBuffer8.data(), static_cast<size_t>(pixels / 2 * 2)));
            if (overlays) markOverlays(std::vector<uint16_t>(FBuffer8.begin(), FBuffer8.begin() + pixels));
            return Finish8(pixels, W, g);
        }
        case 12:
        case 16: {
            // A plain copy writes every sample: the last image's buffer of the same size serves
            // as it is.
            const bool plainCopy = bitsAllocated == 16 && !Compressed(info);
            if (plainCopy && FBuffer16.empty() && FSpareBuffer16.size() == static_cast<size_t>(pixels))
                FBuffer16.swap(FSpareBuffer16);
            else
                FBuffer16.resize(static_cast<size_t>(pixels));
            FCount16 = static_cast<int32_t>(pixels);
            FCount8 = 0;
            FCount24 = 0;
            auto* samples = reinterpret_cast<uint16_t*>(FBuffer16.data());
            const std::span<uint16_t> span(samples, static_cast<size_t>(pixels));
            TSampleRange range;
            if (Compressed(info) && bitsAllocated == 16) {
                if (!Decode(frame)) return false;
                if (info.GEGenesisCompressed == false && info.RLECompressed) info.MaxPixelValue = 32767;
                markOverlays(span);
                range = NormalizeSamples(span, info.BitsStored, info.Signed);
            } else if (bitsAllocated == 12) {
                TFrameBytes fb;
                fb.Load(FHdrObj.get(), src, src.FixedOffset ? 0 : frameIndex * frameBytes, frameBytes);
                Unpack12(fb.Bytes, span, info.LittleEndian != 0);
                markOverlays(span);
                range = NormalizeSamples(span, info.BitsStored, info.Signed);
            } else {
                TFrameBytes fb;
                fb.Load(FHdrObj.get(), src, frameOffset, 2 * pixels);
                if (info.LittleEndian != 1 && !info.GEGenesisCompressed) {
                    std::memcpy(samples, fb.Bytes.data(), static_cast<size_t>(2 * pixels));
                    SwapSamples(span);
                    markOverlays(span);
                    range = NormalizeSamples(span, info.BitsStored, info.Signed);
                } else if (DrawsInOneTablePass(W)) {
                    range = CopySamplesIntoPicture(fb.Bytes.data(), span);
                } else {
                    if (overlays) {
                        std::vector<uint16_t> stored(static_cast<size_t>(pixels));
                        for (size_t i = 0; i < stored.size(); ++i)
                            stored[i] = static_cast<uint16_t>(fb.Bytes[2 * i] | (fb.Bytes[2 * i + 1] << 8));
                        markOverlays(stored);
                    }
                    range = CopyNormalizeSamples(fb.Bytes.data(), span, info.BitsStored, info.Signed);
                }
            }
            info.MinPixelValue = range.Min;
            info.MaxPixelValue = range.Max;
            return Finish16(pixels, W, g);
        }
        default:
            LogError("Images with " + IntToStr(bitsAllocated) + " bits allocated are not drawn");
            Image.Picture.Clear();
            return false;
    }
}

bool TdView::Decode(int32_t frame) {
    const DICOMdata& info = FDicomInfo;
    TImageFile file(FDCMfilename);
    ExpectFileRead(file, FHdrObj.get(), FDCMfilename);
    TPixelBuffers buffers;
    const TPixelBufferKind kind = FrameBufferKind(info);
    if (kind == TPixelBufferKind::Grey) buffers.Grey = FBuffer8;
    if (kind == TPixelBufferKind::Rgb) buffers.Rgb = FBuffer24;
    if (kind == TPixelBufferKind::Samples)
        buffers.Samples = std::span<uint16_t>(reinterpret_cast<uint16_t*>(FBuffer16.data()), FBuffer16.size());
    TFrameDecodeResult r = DecodeFrame(info, file, FFrameTable, frame, buffers);
    if (!r.Decoded) throw EFrameMissing("no decoder for this frame");
    if (!r.Status.Ok) {
        if (!r.Status.Message.empty()) platform::ShowNotice(r.Status.Message, platform::TNoticeKind::Error);
        Image.Picture.Clear();
        return false;
    }
    if (r.LossyPicture) {
        FLossyPicture = true;
        if (r.Picture.Width > 0 && r.Picture.Height > 0 &&
            static_cast<int64_t>(r.Picture.Rgb.size()) == int64_t{3} * r.Picture.Width * r.Picture.Height) {
            // Shown as decoded, also when its size differs from the record's.
            FBuffer24 = std::move(r.Picture.Rgb);
            FCount24 = static_cast<int32_t>(FBuffer24.size());
            FCount8 = 0;
            FCount16 = 0;
            FBufferColumns = r.Picture.Width;
            FBufferRows = r.Picture.Height;
        }
    }
    return true;
}

bool TdView::ReadColourFrame(const TFrameSource& src, int32_t frame, int64_t pixels, int64_t frameIndex) {
    DICOMdata& info = FDicomInfo;
    FBuffer24.resize(static_cast<size_t>(3 * pixels));
    FCount24 = static_cast<int32_t>(3 * pixels);
    FCount8 = 0;
    FCount16 = 0;
    if (info.BitsAllocated > 8) {
        if (!ReadDeepColourFrame(src, frame, pixels, frameIndex)) return false;
    } else if (Compressed(info)) {
        if (!Decode(frame)) return false;
    } else if (PhotometricText(FHdrObj.get()) == "YBR_FULL_422") {
        TFrameBytes fb;
        fb.Load(FHdrObj.get(), src, src.FixedOffset ? 0 : frameIndex * 2 * pixels, 2 * pixels);
        ExpandYbr422(fb.Bytes, FBuffer24, pixels);
    } else {
        TFrameBytes fb;
        fb.Load(FHdrObj.get(), src, src.FixedOffset ? 0 : frameIndex * 3 * pixels, 3 * pixels);
        if (info.PlanarConfig == 0) std::memcpy(FBuffer24.data(), fb.Bytes.data(), static_cast<size_t>(3 * pixels));
        else InterleavePlanes(fb.Bytes, FBuffer24, pixels);
    }
    if (info.Photometric == 4 && !FLossyPicture) YbrToRgb(FBuffer24);
    BestFitZoom();
    if (!FLossyPicture) {
        const size_t n = std::min(FOverlayMask.size(), FBuffer24.size() / 3);
        for (size_t i = 0; i < n; ++i)
            if (FOverlayMask[i]) std::memset(FBuffer24.data() + 3 * i, 255, 3);
    }
    return true;
}

bool TdView::Palette16() const {
    return FPaletteMaxIndex > 0 && FDicomInfo.BitsAllocated == 16 && FDicomInfo.SamplesPerPixel == 1;
}

// Colour of more than 8 bits a sample: each sample shows by its 8 highest stored bits, as DCMTK
// renders such images. A palette image of 16 bits allocated: each stored value through the
// palette. Into the 24-bit buffer either way.
bool TdView::ReadDeepColourFrame(const TFrameSource& src, int32_t frame, int64_t pixels, int64_t frameIndex) {
    const DICOMdata& info = FDicomInfo;
    const int64_t samples = Palette16() ? pixels : 3 * pixels;
    const int bytes = info.BitsAllocated / 8;
    if (info.Photometric == 4) {
        LogError("YBR colour with " + IntToStr(info.BitsAllocated) + " bits allocated is not drawn");
        return false;
    }
    std::vector<uint8_t> own;
    std::span<const uint8_t> data;
    TFrameBytes fb;
    if (Compressed(info)) {
        // The pane's own decoders give 16-bit samples in the machine's order.
        if (bytes != 2) {
            LogError("Compressed colour with " + IntToStr(info.BitsAllocated) + " bits allocated is not drawn");
            return false;
        }
        FBuffer16.assign(static_cast<size_t>(samples), 0);
        FCount16 = static_cast<int32_t>(samples);
        const bool decoded = Decode(frame);
        FCount16 = 0;
        if (!decoded) return false;
        own.resize(static_cast<size_t>(2 * samples));
        std::memcpy(own.data(), FBuffer16.data(), own.size());
        FBuffer16.clear();
        data = own;
    } else {
        fb.Load(FHdrObj.get(), src, src.FixedOffset ? 0 : frameIndex * samples * bytes, samples * bytes);
        data = fb.Bytes;
    }
    const bool littleEndian = Compressed(info) || info.LittleEndian != 0;
    if (Palette16()) {
        const uint32_t mask = info.BitsStored >= 1 && info.BitsStored < 16 ? (1u << info.BitsStored) - 1 : 0xFFFFu;
        for (int64_t i = 0; i < pixels; ++i) {
            const uint8_t* p = data.data() + 2 * i;
            const uint32_t v = (littleEndian ? p[0] | (p[1] << 8) : (p[0] << 8) | p[1]) & mask;
            for (int c = 0; c < 3; ++c) FBuffer24[static_cast<size_t>(3 * i + c)] = FColorTables[static_cast<size_t>(c)][v];
        }
        return true;
    }
    // The decoders give the samples of a pixel together, whatever the header says.
    DeepColourToRgb(data, FBuffer24, pixels, bytes, info.BitsStored, !Compressed(info) && info.PlanarConfig == 1,
                    littleEndian);
    return true;
}

bool TdView::Finish8(int64_t pixels, double W, TGrid& g) {
    const size_t n = static_cast<size_t>(std::min<int64_t>(pixels, static_cast<int64_t>(FBuffer8.size())));
    uint8_t lo = 255, hi = 0;
    for (size_t i = 0; i < n; ++i) {
        lo = std::min(lo, FBuffer8[i]);
        hi = std::max(hi, FBuffer8[i]);
    }
    if (n == 0) lo = hi = 0;
    FValueMin = lo;
    FValueMax = hi;
    FWindowLow = lo;
    FWindowHigh = hi;
    FValueRange = hi - lo;
    FValueMid = lo + FValueRange / 2;
    if (W < 0) {
        FDCMwinWidth = FValueRange;
        FDCMwinCenter = FValueMid;
    }
    // The overlay planes over the frame (each tile of a grid its own frame's).
    for (size_t i = 0; i < std::min(n, FOverlayMask.size()); ++i)
        if (FOverlayMask[i]) FBuffer8[i] = 255;
    if (g.Active) {
        if (g.Tile == 1) g.Bytes.assign(static_cast<size_t>(g.Columns * g.Rows), hi);
        CopyTile(FBuffer8.data(), g.Bytes.data(), 1, g);
        if (!g.Last) return true;
        FBuffer8 = std::move(g.Bytes);
        FCount8 = static_cast<int32_t>(FBuffer8.size());
    }
    return true;
}

void TdView::MarkOverlays(int32_t frame, std::span<const uint16_t> samples) {
    const DICOMdata& info = FDicomInfo;
    FOverlayMask.clear();
    if (!FHdrObj || info.Rows <= 0 || info.Columns <= 0) return;
    for (const TOverlayPlane& plane : ReadOverlayPlanes(*FHdrObj)) {
        const std::vector<uint8_t> bits = OverlayFrameBits(plane, frame, samples);
        if (bits.empty()) continue;
        if (FOverlayMask.empty()) FOverlayMask.assign(static_cast<size_t>(info.Rows) * static_cast<size_t>(info.Columns), 0);
        ForEachOverlayPoint(bits, plane.Rows, plane.Columns, plane.OriginRow, plane.OriginColumn, info.Rows,
                            info.Columns, [&](int64_t i) { FOverlayMask[static_cast<size_t>(i)] = 1; });
    }
}

bool TdView::Finish16(int64_t pixels, double W, TGrid& g) {
    DICOMdata& info = FDicomInfo;
    auto* samples = reinterpret_cast<uint16_t*>(FBuffer16.data());
    const int bs = std::clamp(info.BitsStored, 1, 16);
    if (UseVoiLut && FVoiLut.Bits == 16) {
        info.MinPixelValue = 0;
        info.MaxPixelValue = 0;
    }
    if (g.Active) {
        // The grid holds stored values under the first tile's rescale, so it windows, measures
        // and saves as each frame alone does (modality values in unsigned samples would turn the
        // air of a CT, -1000, into 64536). A tile from a file with another rescale is brought to
        // that scale, or all of them to one that holds every tile's values.
        if (g.FromFiles || g.OwnRescales) {
            // Each file's (or frame's) values, for a scale that holds them all.
            const double slope = info.RescaleSlope == 0.0f ? 1.0 : info.RescaleSlope;
            g.SmallestSlope = std::min(g.SmallestSlope, std::fabs(slope));
            for (int64_t i = 0; i < pixels; ++i) {
                const double value = (info.Signed ? static_cast<int16_t>(samples[i]) : samples[i]) * slope +
                                     info.RescaleIntercept;
                g.MinValue = std::min(g.MinValue, value);
                g.MaxValue = std::max(g.MaxValue, value);
            }
        }
        if (g.Tile == 1 && !g.ForcedScale) {
            g.Slope = info.RescaleSlope;
            g.Intercept = info.RescaleIntercept;
            g.Signed = info.Signed;
            g.BitsStored = bs;
        } else if (info.RescaleSlope != g.Slope || info.RescaleIntercept != g.Intercept || info.Signed != g.Signed ||
                   bs != g.BitsStored) {
            RescaleTile(std::span<uint16_t>(samples, static_cast<size_t>(pixels)), g);
        }
    }
    // Overlay planes burnt in above every stored value.
    if (!FOverlayMask.empty()) {
        uint16_t mark;
        if (bs < 16) mark = static_cast<uint16_t>(info.Signed ? (1 << (bs - 1)) : (1 << bs));
        else mark = info.Signed ? 0x7FFF : 0xFFFF;
        const int64_t n = std::min<int64_t>(pixels, static_cast<int64_t>(FOverlayMask.size()));
        for (int64_t i = 0; i < n; ++i)
            if (FOverlayMask[static_cast<size_t>(i)]) samples[i] = mark;
    }
    // Overlay bits embedded in the stored values are removed when overlays are not shown.
    for (int32_t plane = 0; plane <= std::min(info.LastOverlay, kMaxOverlayPlanes - 1); ++plane) {
        const int bitPos = info.OverlayBitPosition[static_cast<size_t>(plane)];
        if (bitPos > 0 && bitPos < 16 && !FShowBitmapOverlay && !info.Signed && bs > bitPos) {
            const uint16_t keep = static_cast<uint16_t>(~(1u << bitPos));
            for (int64_t i = 0; i < pixels; ++i) samples[i] &= keep;
        }
    }
    int lo = info.MinPixelValue, hi = info.MaxPixelValue;
    if (lo == hi) {
        if (info.Signed) {
            hi = static_cast<int>(Round(std::ldexp(1.0, bs) / 2));
            lo = -hi;
        } else {
            hi = static_cast<int>(Round(std::ldexp(1.0, bs)));
            lo = 0;
        }
    }
    FValueMin = StoredToValue(lo);
    FValueMax = StoredToValue(hi);
    FValueRange = FValueMax - FValueMin;
    FValueMid = FValueMin + FValueRange / 2;
    if (W < 0) {
        FWindowLow = FValueMin;
        FWindowHigh = FValueMax;
        FDCMwinCenter = FValueMid;
        FDCMwinWidth = FValueRange;
        FBrightness8 = FValueMid;
    }
    if (g.Active) {
        if (g.Tile == 1) {
            // On a forced scale the tile's samples are already the grid's unsigned ones.
            auto stored = [&](int64_t i) {
                return g.ForcedScale ? int{samples[i]} : GetStoredPixel(static_cast<int32_t>(i));
            };
            uint16_t background = samples[0];
            int best = stored(0);
            for (int64_t i = 1; i < pixels; ++i) {
                const int v = stored(i);
                if (v > best) {
                    best = v;
                    background = samples[i];
                }
            }
            g.Samples.assign(static_cast<size_t>(g.Columns * g.Rows), background);
        }
        CopyTile(reinterpret_cast<const uint8_t*>(samples), reinterpret_cast<uint8_t*>(g.Samples.data()), 2, g);
        if (!g.Last) return true;
        FBuffer16.resize(g.Samples.size());
        std::memcpy(FBuffer16.data(), g.Samples.data(), 2 * g.Samples.size());
        FCount16 = static_cast<int32_t>(FBuffer16.size());
        if (info.RescaleSlope != g.Slope || info.RescaleIntercept != g.Intercept || info.Signed != g.Signed ||
            bs != g.BitsStored) {
            info.RescaleSlope = g.Slope;
            info.RescaleIntercept = g.Intercept;
            info.Signed = g.Signed;
            info.BitsStored = g.BitsStored;
            PrepareRescale();
        }
    }
    return true;
}

void TdView::RescaleTile(std::span<uint16_t> samples, TGrid& g) const {
    const DICOMdata& info = FDicomInfo;
    const double slope = info.RescaleSlope == 0.0f ? 1.0 : info.RescaleSlope;
    const double gridSlope = g.Slope == 0.0f ? 1.0 : g.Slope;
    const int64_t full = int64_t{1} << std::clamp(g.BitsStored, 1, 16);
    const int64_t lo = g.Signed ? -full / 2 : 0, hi = g.Signed ? full / 2 - 1 : full - 1;
    for (uint16_t& s : samples) {
        // Normalised samples: sign-extended when signed, masked when not.
        const double stored = info.Signed ? static_cast<int16_t>(s) : s;
        const double value = stored * slope + info.RescaleIntercept;
        const double v = (value - g.Intercept) / gridSlope;
        const int64_t r = std::isfinite(v) ? Round(std::clamp(v, -1.0e9, 1.0e9)) : lo;
        if (r < lo || r > hi) g.Clipped = true;
        s = static_cast<uint16_t>(std::clamp<int64_t>(r, lo, hi));
    }
}

std::vector<int32_t> TdView::FrameGridCells(int32_t first, int32_t total) const {
    const int64_t cells = int64_t{std::max(1, FFrameMosaicRows)} * std::max(1, FFrameMosaicCols);
    std::vector<int32_t> frames(static_cast<size_t>(cells), 0);
    for (int64_t k = 0; k < cells && first + k <= total; ++k) frames[static_cast<size_t>(k)] = static_cast<int32_t>(first + k);
    return frames;
}

void TdView::CopyTile(const uint8_t* frame, uint8_t* grid, int32_t sampleSize, const TGrid& g) const {
    const TPoint origin = FGridShown.Origin(static_cast<size_t>(g.Tile - 1));
    const int64_t x0 = origin.X, y0 = origin.Y;
    const size_t rowBytes = static_cast<size_t>(FDicomInfo.Columns) * static_cast<size_t>(sampleSize);
    for (int32_t y = 0; y < FDicomInfo.Rows; ++y) {
        if (y0 + y >= g.Rows || x0 + FDicomInfo.Columns > g.Columns) break;
        std::memcpy(grid + static_cast<size_t>(((y0 + y) * g.Columns + x0) * sampleSize),
                    frame + static_cast<size_t>(y) * rowBytes, rowBytes);
    }
}

}  // namespace vex
