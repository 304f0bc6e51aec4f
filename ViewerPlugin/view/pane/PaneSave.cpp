// Getting the shown image out of the pane: as a DICOM file of the shown frame's buffer, as a
// copy of the shown file, as a JPEG, bitmap or TIFF of the picture with its marks, or as the raw
// samples; the saved view state (ImageProperties) and the raw-to-bitmap conversion. Every file is
// composed in memory and written under a temporary name beside its target, then renamed into
// place: a failure leaves no half-written file and an existing file as it was.

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <limits>
#include <string_view>

#include "ViewerPlugin/core/Logger.h"
#include "ViewerPlugin/core/Numbers.h"
#include "ViewerPlugin/core/Strings.h"
#include "ViewerPlugin/dicom/BaseObjects.h"
#include "ViewerPlugin/dicom/DatasetTree.h"
#include "ViewerPlugin/dicom/Uid.h"
#include "ViewerPlugin/view/pane/TdView.h"
#include "ViewerPlugin/view/writers/DicomWriter.h"
#include "ViewerPlugin/view/writers/ImageWriters.h"
#include "platform/FileIo.h"

namespace vex {
namespace {

constexpr const char* kCTImage = "1.2.840.10008.5.1.4.1.1.2";
constexpr const char* kEnhancedCTImage = "1.2.840.10008.5.1.4.1.1.2.1";
// The largest file the pane copies for the ".HTM" form.
constexpr uint64_t kMaxCopyBytes = uint64_t{1} << 32;

std::string Write(const std::string& fileName, std::string_view bytes) {
    std::string error;
    if (!platform::ReplaceFileContents(fileName, bytes, 0644, false, &error)) return error;
    return std::string();
}

std::string Write(const std::string& fileName, const std::vector<uint8_t>& bytes) {
    return Write(fileName, std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

void PutLE16(std::string& out, uint16_t v) {
    out.push_back(static_cast<char>(v & 0xFF));
    out.push_back(static_cast<char>(v >> 8));
}

// The extension of the name's last part, from its last ".", upper-cased; empty without one.
std::string Extension(const std::string& fileName) {
    const size_t slash = fileName.find_last_of('/');
    const size_t dot = fileName.find_last_of('.');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return std::string();
    return UpperCase(std::string_view(fileName).substr(dot));
}

}  // namespace

std::string TdView::SaveDicomFile(const std::string& fileName) {
    const int64_t pixels = int64_t{FBufferColumns} * FBufferRows;
    if (FBufferColumns <= 0 || FBufferRows <= 0 || (FCount16 <= 0 && FCount8 <= 0 && FCount24 <= 0))
        return "No image to save.";
    if (FBufferColumns > 0xFFFF || FBufferRows > 0xFFFF) return "The image is too large for a DICOM file.";
    DICOMdata d = FDicomInfo;
    d.Columns = FBufferColumns;
    d.Rows = FBufferRows;
    // A window only where the pane has one.
    const int64_t width = std::isfinite(FDCMwinWidth) ? Round(std::clamp(FDCMwinWidth, -1.0e9, 1.0e9)) : 0;
    const int64_t center = std::isfinite(FDCMwinCenter) ? Round(std::clamp(FDCMwinCenter, -1.0e9, 1.0e9)) : 0;
    if (width >= 1 && FDCMwinWidth != kNoWindow) {
        d.WindowWidth = static_cast<int32_t>(width);
        d.WindowCenter = static_cast<int32_t>(center);
    } else {
        d.WindowWidth = d.WindowCenter = kNoWindow;
    }
    if (d.Photometric == 1 && FDCMcolorScheme == 1) d.Photometric = 2;
    else if (d.Photometric == 2 && FDCMcolorScheme == -1) d.Photometric = 1;
    // Squeezed samples (a pixel aspect ratio) lie further apart; the spacing turns with the grid.
    const TSize squeezed = SqueezedSize(FUnturnedColumns, FUnturnedRows);
    if (squeezed.Width > 0 && squeezed.Height > 0) {
        d.SpacingX *= static_cast<double>(FUnturnedColumns) / squeezed.Width;
        d.SpacingY *= static_cast<double>(FUnturnedRows) / squeezed.Height;
    }
    const int64_t angle = ((Round(FRotationAngle) % 360) + 360) % 360;
    if (angle == 90 || angle == 270) std::swap(d.SpacingX, d.SpacingY);
    // The patient's directions along the saved rows and columns; none where a turn leaves them
    // no row or column.
    if (!TurnPatientOrientation(d.PatientOrientation, FFlipRight, FFlipDown, FRotationAngle))
        d.PatientOrientation.clear();

    // The header describes exactly the bytes appended: one frame of the buffer as held.
    std::string pixelBytes;
    d.Frames = 1;
    d.NumberOfFramesText = "1";
    d.LittleEndian = 1;
    d.TransferSyntaxUID = kExplicitLittleEndian;
    d.PlanarConfig = 0;
    if (FCount16 > 0) {
        if (FCount16 < pixels || FBuffer16.size() < static_cast<size_t>(pixels))
            return "The image buffer is smaller than the image.";
        d.SamplesPerPixel = 1;
        d.BitsAllocated = 16;
        d.BitsStored = std::clamp(d.BitsStored, 1, 16);
        pixelBytes.reserve(static_cast<size_t>(pixels) * 2 + 1);
        for (int64_t i = 0; i < pixels; ++i) PutLE16(pixelBytes, static_cast<uint16_t>(FBuffer16[static_cast<size_t>(i)]));
    } else if (FCount8 > 0 && FPaletteMaxIndex > 0) {
        // A palette image's indices mean nothing without its palette: it is saved in the colours
        // shown.
        if (FCount8 < pixels || FBuffer8.size() < static_cast<size_t>(pixels))
            return "The image buffer is smaller than the image.";
        d.SamplesPerPixel = 3;
        d.BitsAllocated = d.BitsStored = 8;
        d.Signed = false;
        d.Photometric = 3;
        pixelBytes.reserve(static_cast<size_t>(3 * pixels) + 1);
        for (int64_t i = 0; i < pixels; ++i)
            for (const auto& table : FColorTables) pixelBytes.push_back(static_cast<char>(table[FBuffer8[static_cast<size_t>(i)]]));
    } else if (FCount8 > 0) {
        if (FCount8 < pixels || FBuffer8.size() < static_cast<size_t>(pixels))
            return "The image buffer is smaller than the image.";
        d.SamplesPerPixel = 1;
        d.BitsAllocated = d.BitsStored = 8;
        d.Signed = false;
        pixelBytes.assign(reinterpret_cast<const char*>(FBuffer8.data()), static_cast<size_t>(pixels));
    } else {
        if (FCount24 < 3 * pixels || FBuffer24.size() < static_cast<size_t>(3 * pixels))
            return "The image buffer is smaller than the image.";
        d.SamplesPerPixel = 3;
        d.BitsAllocated = d.BitsStored = 8;
        d.Signed = false;
        d.Photometric = 3;
        pixelBytes.assign(reinterpret_cast<const char*>(FBuffer24.data()), static_cast<size_t>(3 * pixels));
    }
    if (pixelBytes.size() % 2 != 0) pixelBytes.push_back('\0');
    if (pixelBytes.size() > static_cast<size_t>(std::numeric_limits<int32_t>::max()) - 12)
        return "The image is too large for a DICOM file.";
    d.ImageBytes = static_cast<int32_t>(pixelBytes.size());
    // Other pixels than the file's own make another object: it gets an instance UID of its own
    // (in the meta header too), so that two different images never share one.
    if (!BufferIsFileFrame(pixelBytes, d.Photometric))
        d.SOPInstanceUID = GenerateUID(TdcmBaseObj::GetUIDRoot(), 4, d.PatientID);
    // Grey samples keep the function their window is shown through.
    const char* voiFunction = "";
    if (d.SamplesPerPixel == 1 && FVoiFunction == TVoiFunction::Sigmoid) voiFunction = "SIGMOID";
    if (d.SamplesPerPixel == 1 && FVoiFunction == TVoiFunction::LinearExact) voiFunction = "LINEAR_EXACT";
    std::vector<uint8_t> file = ComposeDicomHeader(d, true, voiFunction);
    file.insert(file.end(), pixelBytes.begin(), pixelBytes.end());
    return Write(fileName, file);
}

bool TdView::BufferIsFileFrame(std::string_view pixelBytes, int32_t photometric) const {
    const DICOMdata& info = FDicomInfo;
    if (info.Frames > 1 || !FGridShown.Frames.empty() || FFlipRight || FFlipDown ||
        FRotationAngle != 0 || FUncountedFilter || !FUnsignedImage.empty() || photometric != info.Photometric ||
        FBufferColumns != info.Columns || FBufferRows != info.Rows || !FHdrObj)
        return false;
    for (int32_t count : FFilterCounts)
        if (count != 0) return false;
    // The samples as the file stores them: a bit burnt in, a colour converted, another frame
    // or another byte order's value all differ.
    const TdcmTag* tag = FHdrObj->FindTag(0x7FE0, 0x0010);
    if (tag == nullptr) return false;
    std::string stored = tag->Value;
    if (info.BitsAllocated == 16 && !info.LittleEndian)
        for (size_t i = 0; i + 1 < stored.size(); i += 2) std::swap(stored[i], stored[i + 1]);
    if (stored.size() % 2 != 0) stored.push_back('\0');
    return stored == pixelBytes;
}

TPicture TdView::ExportPicture() const {
    TPicture picture = PictureToRgb24(Image.Picture);
    // Marks are placed in the picture control's pixels: a picture shown stretched is brought to
    // that size first.
    const int64_t w = Image.Width, h = Image.Height;
    if (!picture.Empty() && w > 0 && h > 0 && (w != picture.width || h != picture.height) &&
        w * h * 3 <= kPictureByteLimit) {
        TPicture scaled;
        scaled.Reset(static_cast<int>(w), static_cast<int>(h), TPixelFormat::RGB24);
        for (int64_t y = 0; y < h; ++y) {
            const uint8_t* src = picture.Row(static_cast<int>(y * picture.height / h));
            uint8_t* dst = scaled.Row(static_cast<int>(y));
            for (int64_t x = 0; x < w; ++x) {
                const int64_t sx = x * picture.width / w;
                std::copy(src + 3 * sx, src + 3 * sx + 3, dst + 3 * x);
            }
        }
        picture = std::move(scaled);
    }
    if (OnBurnMarks && !picture.Empty()) OnBurnMarks(picture, {&FImageDrawing, &FScanLineDrawing});
    return picture;
}

std::string TdView::SaveToFile(const std::string& fileName) {
    if (fileName.empty()) return "No file name given.";
    const std::string ext = Extension(fileName);
    if (ext == ".HTM" || ext == ".HTML") {
        // A plain copy of the shown file, read whole first: a copy onto itself keeps it.
        if (FDCMfilename.empty()) return "No file is shown.";
        std::string data, error;
        if (platform::ReadRegularFile(FDCMfilename, data, kMaxCopyBytes, &error) != platform::ReadResult::Ok)
            return error.empty() ? "Cannot read \"" + FDCMfilename + "\"" : error;
        return Write(fileName, data);
    }
    if (Image.Picture.Empty()) return "No picture to save.";
    if (ext == ".JPG" || ext == ".JPEG") {
        std::vector<uint8_t> jpeg;
        const std::string error = EncodeJpeg(ExportPicture(), 75, jpeg);
        return error.empty() ? Write(fileName, jpeg) : error;
    }
    if (ext == ".BMP") {
        const std::vector<uint8_t> bmp = ComposeBmp(ExportPicture());
        return bmp.empty() ? "The picture is too large for a bitmap file." : Write(fileName, bmp);
    }
    if (ext == ".TIFF") {
        const std::vector<uint8_t> tiff = ComposeTiff24(ExportPicture());
        return tiff.empty() ? "The picture is too large for a TIFF file." : Write(fileName, tiff);
    }

    // The raw samples: 8-bit, the 16-bit ones converted (CT values + 1024, never negative; other
    // negative signed samples + 2^BitsStored), then RGB. "Buffer" converts the pane's own 16-bit
    // buffer and writes nothing; a file gets a converted copy, the buffer stays as it is.
    const bool inPlace = fileName == "Buffer";
    std::vector<uint16_t> converted;
    if (FCount16 > 0) {
        const int64_t n = std::min<int64_t>({int64_t{FBufferColumns} * FBufferRows, FCount16,
                                             static_cast<int64_t>(FBuffer16.size())});
        const bool ct = FDicomInfo.SOPClassUID == kCTImage || FDicomInfo.SOPClassUID == kEnhancedCTImage;
        const int64_t m = Round(std::ldexp(1.0, std::clamp(FDicomInfo.BitsStored, 0, 30)));
        converted.resize(static_cast<size_t>(std::max<int64_t>(0, n)));
        for (int64_t i = 0; i < n; ++i) {
            const auto index = static_cast<int32_t>(i);
            const int16_t sample = FBuffer16[static_cast<size_t>(i)];
            uint16_t out = static_cast<uint16_t>(sample);
            if (ct) {
                const int64_t v = int64_t{StoredToValue(GetStoredPixel(index))} + 1024;
                out = static_cast<uint16_t>(std::clamp<int64_t>(v, 0, 0xFFFF));
            } else if (FDicomInfo.BitsAllocated == 16 && FDicomInfo.Signed && sample < 0) {
                out = static_cast<uint16_t>(GetStoredPixel(index) + m);
            }
            converted[static_cast<size_t>(i)] = out;
        }
        if (inPlace) {
            for (size_t i = 0; i < converted.size(); ++i) FBuffer16[i] = static_cast<int16_t>(converted[i]);
            ++FBufferGeneration;
        }
    }
    if (inPlace) return std::string();
    std::string bytes;
    if (FCount8 > 0)
        bytes.append(reinterpret_cast<const char*>(FBuffer8.data()),
                     std::min(static_cast<size_t>(FCount8), FBuffer8.size()));
    for (uint16_t v : converted) PutLE16(bytes, v);
    if (FCount24 > 0)
        bytes.append(reinterpret_cast<const char*>(FBuffer24.data()),
                     std::min(static_cast<size_t>(FCount24), FBuffer24.size()));
    return Write(fileName, bytes);
}

void TdView::SetDCMsaveToFile(const std::string& fileName) {
    const std::string error = SaveToFile(fileName);
    if (!error.empty()) TLogger::GetInstance().Log(TLogger::lvError, "DCMsaveToFile", error);
}

TProperties TdView::ImageProperties() const {
    TProperties p;
    p.FileName = FDCMfilename;
    p.WindowCenter = FDCMwinCenter;
    p.WindowWidth = FDCMwinWidth;
    p.Zoom = FDCMzoomPct;
    p.ImageLeft = Image.Left;
    p.ImageTop = Image.Top;
    p.PaneWidth = Width;
    p.PaneHeight = Height;
    p.RotationAngle = FRotationAngle;
    p.FlipRight = FFlipRight;
    p.FlipDown = FFlipDown;
    return p;
}

void TdView::SetImageProperties(const TProperties& p) {
    SetPaneBounds(Left, Top, p.PaneWidth, p.PaneHeight);
    // The load takes the custom window and keeps the zoom.
    FDCMbestFitZoom = false;
    FDCMuseRecommendedContrast = false;
    FDCMloadWithCustomWindow = true;
    SetDCMfilename(p.FileName);
    FDCMwinWidth = p.WindowWidth;
    FDCMwinCenter = p.WindowCenter;
    FDCMzoomPct = std::max(1, p.Zoom);
    Image.Left = p.ImageLeft;
    Image.Top = p.ImageTop;
    FKeepImagePosition = true;
    // Stored only: they act when a frame is next displayed.
    FRotationAngle = p.RotationAngle;
    FFlipRight = p.FlipRight;
    FFlipDown = p.FlipDown;
    RedrawImage();
}

std::string TdView::ConvertRAW2BMP(const std::string& rawName, const std::string& bmpName, const DICOMdata& info,
                                   bool flip) {
    const auto fail = [&](const std::string& why) {
        SetDCMfilename(std::string());
        return why;
    };
    const int32_t bits = info.BitsAllocated;
    const int32_t samples = info.SamplesPerPixel;
    if (info.Columns <= 0 || info.Rows <= 0) return fail("The raw image has no size.");
    if ((bits != 8 && bits != 16) || (samples != 1 && samples != 3) || (samples == 3 && bits != 8))
        return fail("The raw image's sample format is not supported.");
    if (info.ImageStart < 0) return fail("The raw image starts before its file.");
    std::error_code ec;
    const uintmax_t size = std::filesystem::file_size(rawName, ec);
    if (ec || !std::filesystem::is_regular_file(rawName, ec)) return fail("Cannot read \"" + rawName + "\"");
    const int64_t frameBytes = int64_t{info.Columns} * info.Rows * samples * (bits / 8);
    if (frameBytes > kPictureByteLimit) return fail("The raw image is too large.");
    if (static_cast<uint64_t>(info.ImageStart) + static_cast<uint64_t>(frameBytes) > size)
        return fail("The raw file holds fewer bytes than its description.");

    // The file is read from disk, never from a dataset of an earlier image.
    auto own = std::make_shared<TdcmHdrObj>();
    own->LoadPixelData = true;
    own->OwnerView = this;
    FHdrObj = own;
    ClearDicomInfo(FDicomInfo);
    FDCMfilename = rawName;
    DICOMdata& d = FDicomInfo;
    d.Columns = d.ColumnsCopy = info.Columns;
    d.Rows = d.RowsCopy = info.Rows;
    d.Frames = std::max(1, info.Frames);
    d.SamplesPerPixel = samples;
    d.PlanarConfig = info.PlanarConfig;
    d.ImageStart = info.ImageStart;
    d.LittleEndian = info.LittleEndian;
    d.BitsAllocated = bits;
    d.BitsStored = std::min(d.BitsStored, bits);
    d.ImageBytes = static_cast<int32_t>(std::min<int64_t>(frameBytes, std::numeric_limits<int32_t>::max()));
    PrepareRescale();
    FDCMuseRecommendedContrast = false;
    FCurrentFrame = 1;
    FImageLoaded = true;
    FUnloaded = false;
    DisplayImage(true, false, 1, -1, 0);
    if (FCount8 <= 0 && FCount16 <= 0 && FCount24 <= 0) return fail("The raw image could not be read.");
    if (flip) FlipImage(FBufferRows, FBufferColumns, false);
    FDCMzoomPct = 100;
    FDCMbestFitZoom = false;
    RedrawImage();
    const std::vector<uint8_t> bmp = ComposeBmp(Image.Picture);
    if (bmp.empty()) return "No picture to save.";
    return Write(bmpName, bmp);
}

}  // namespace vex
