#include "ViewerPlugin/view/pane/DicomRecord.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <stdexcept>
#include <utility>

#include "ViewerPlugin/core/Numbers.h"
#include "ViewerPlugin/dicom/DatasetTree.h"

namespace vex {
namespace {

// Reads element values the way the record wants them: a number field changes only when its text
// converts, a text field takes the text (empty when the element is absent).
class Copier {
public:
    explicit Copier(const TdcmHdrObj& hdr) : hdr_(hdr) {}

    std::string Text(int32_t g, int32_t e, int32_t index = 0) const { return hdr_.GetTagValue({g, e}, index); }
    void Text(std::string& field, int32_t g, int32_t e, int32_t index = 0) const { field = Text(g, e, index); }
    // The whole text must be an integer.
    bool Int(int32_t& field, int32_t g, int32_t e, int32_t index = 0) const {
        return TryStrToInt(Text(g, e, index), field);
    }
    bool Real(double& field, int32_t g, int32_t e, int32_t index = 0) const {
        return TryStrToFloat(Text(g, e, index), field);
    }
    bool Real(float& field, int32_t g, int32_t e, int32_t index = 0) const {
        double v = 0;
        if (!TryStrToFloat(Text(g, e, index), v)) return false;
        field = static_cast<float>(v);
        return true;
    }
    // A real value rounded (halves to even) into 32 bits; false when it does not convert or fit.
    bool Rounded(int32_t& field, int32_t g, int32_t e, int32_t index, double scale = 1.0) const {
        double v = 0;
        if (!TryStrToFloat(Text(g, e, index), v)) return false;
        const double scaled = v * scale;
        if (!(scaled > std::numeric_limits<int32_t>::min() - 0.5 && scaled < std::numeric_limits<int32_t>::max() + 0.5))
            return false;
        field = static_cast<int32_t>(Round(scaled));
        return true;
    }

private:
    const TdcmHdrObj& hdr_;
};

void DeriveAspectFromSpacing(DICOMdata& info) {
    const double row = info.SpacingY, column = info.SpacingX;
    if (!(row > 0 && column > 0 && std::isfinite(row) && std::isfinite(column))) return;
    const double smaller = std::min(row, column);
    const double vertical = 100.0 * (row / smaller), horizontal = 100.0 * (column / smaller);
    // A ratio beyond 32 bits is no shape a picture can take.
    if (!(vertical <= std::numeric_limits<int32_t>::max() && horizontal <= std::numeric_limits<int32_t>::max())) return;
    const int64_t v = Round(vertical), h = Round(horizontal);
    if (v == h) return;
    info.AspectX100 = static_cast<int32_t>(v);
    info.AspectY100 = static_cast<int32_t>(h);
}

}  // namespace

bool IsStructuredReportClass(const std::string& uid) {
    return uid == "1.2.840.10008.5.1.4.1.1.88.11" || uid == "1.2.840.10008.5.1.4.1.1.88.22" ||
           uid == "1.2.840.10008.5.1.4.1.1.88.33";
}

void ResetRecordForRead(DICOMdata& info) {
    DICOMdataDefaults(info);
    info.WindowWidth = kNoWindow;
    info.WindowCenter = kNoWindow;
    info.AspectX100 = 1;
    info.AspectY100 = 1;
    info.LastOverlay = -1;
    info.OverlayOriginX[0] = -1;
    info.RescaleSlope = 1.0f;
    info.RescaleIntercept = 0.0f;
}

bool CopyDicomRecord(const TdcmHdrObj& hdr, DICOMdata& info, int32_t frame, std::string& error) {
    error.clear();
    constexpr int64_t kMax32 = std::numeric_limits<int32_t>::max();
    if (hdr.PixelDataOffset < 0 || hdr.PixelDataOffset > kMax32 || hdr.PixelDataLength < 0 ||
        hdr.PixelDataLength > kMax32) {
        error = "Pixel data beyond 32-bit offsets (offset " + IntToStr(hdr.PixelDataOffset) + ", length " +
                IntToStr(hdr.PixelDataLength) + ")";
        return false;
    }
    info.ImageStart = static_cast<int32_t>(hdr.PixelDataOffset);
    info.ImageBytes = static_cast<int32_t>(hdr.PixelDataLength);

    const Copier c(hdr);
    // 1-3: dimensions.
    c.Int(info.Columns, 0x0028, 0x0011);
    info.ColumnsCopy = info.Columns;
    c.Int(info.Rows, 0x0028, 0x0010);
    info.RowsCopy = info.Rows;
    c.Int(info.Frames, 0x0028, 0x0008);
    // 4-5: pixel spacing, replaced by the imager spacing (row spacing first in both).
    c.Real(info.SpacingX, 0x0028, 0x0030, 2);
    c.Real(info.SpacingY, 0x0028, 0x0030, 1);
    c.Text(info.PixelSpacingText, 0x0028, 0x0030);
    c.Real(info.SpacingX, 0x0018, 0x1164, 2);
    c.Real(info.SpacingY, 0x0018, 0x1164, 1);
    c.Text(info.ImagerPixelSpacingText, 0x0018, 0x1164);
    if (!info.PixelSpacingText.empty() || !info.ImagerPixelSpacingText.empty()) info.SpacingKnown = true;
    if ((info.SpacingX == 0 || info.SpacingY == 0) && info.ImagerPixelSpacingText.empty()) info.SpacingKnown = false;
    // 6-8.
    // The pixel aspect ratio, vertical then horizontal: only two positive values make one; any
    // other value (a single "1", as some CR files carry) leaves the pixels square.
    {
        int32_t vertical = 0, horizontal = 0;
        if (c.Rounded(vertical, 0x0028, 0x0034, 1, 100.0) && c.Rounded(horizontal, 0x0028, 0x0034, 2, 100.0) &&
            vertical > 0 && horizontal > 0 && c.Text(0x0028, 0x0034, 3).empty()) {
            info.AspectX100 = vertical;
            info.AspectY100 = horizontal;
        }
    }
    c.Real(info.Sensitivity, 0x0018, 0x6000);
    c.Text(info.AccessionNumber, 0x0008, 0x0050);
    // 9: transfer syntax and what it says about the pixel data.
    c.Text(info.TransferSyntaxUID, 0x0002, 0x0010);
    {
        const std::string& ts = info.TransferSyntaxUID;
        if (ts != "1.2.840.10008.1.2" && ts != "1.2.840.10008.1.2.1" && ts != "1.2.840.10008.1.2.5")
            info.JPEGLossless = true;
        if (ts == "1.2.840.10008.1.2.5") info.RLECompressed = true;
    }
    // 10: identification.
    c.Text(info.StudyInstanceUID, 0x0020, 0x000D);
    c.Text(info.SeriesInstanceUID, 0x0020, 0x000E);
    c.Text(info.SOPInstanceUID, 0x0008, 0x0018);
    c.Text(info.SOPClassUID, 0x0008, 0x0016);
    if (IsStructuredReportClass(info.SOPClassUID)) info.IsSR = true;
    // 11-19: patient, study, series and image texts.
    c.Text(info.PatientName, 0x0010, 0x0010);
    c.Text(info.PatientID, 0x0010, 0x0020);
    c.Text(info.PatientBirthDate, 0x0010, 0x0030);
    c.Text(info.StudyDate, 0x0008, 0x0020);
    c.Text(info.StudyTime, 0x0008, 0x0030);
    c.Text(info.SeriesDate, 0x0008, 0x0021);
    c.Text(info.SeriesTime, 0x0008, 0x0031);
    c.Text(info.ImageDate, 0x0008, 0x0012);
    c.Text(info.ImageTime, 0x0008, 0x0013);
    c.Text(info.AcquisitionDate, 0x0008, 0x0022);
    c.Text(info.AcquisitionTime, 0x0008, 0x0032);
    c.Text(info.ImageType, 0x0008, 0x0008);
    c.Text(info.BodyPart, 0x0018, 0x0015);
    c.Text(info.ImageComments, 0x0020, 0x4000);
    c.Text(info.StudyDescription, 0x0008, 0x1030);
    c.Text(info.SeriesDescription, 0x0008, 0x103E);
    c.Text(info.ProtocolName, 0x0018, 0x1030);
    c.Text(info.StudyID, 0x0020, 0x0010);
    c.Text(info.InstitutionName, 0x0008, 0x0080);
    c.Text(info.Modality, 0x0008, 0x0060);
    c.Text(info.ReferringPhysician, 0x0008, 0x0090);
    c.Text(info.PerformingPhysician, 0x0008, 0x1050);
    c.Text(info.ManufacturerModel, 0x0008, 0x1090);
    c.Text(info.ContrastAgent, 0x0018, 0x0010);
    c.Text(info.SliceThicknessText, 0x0018, 0x0050);
    c.Text(info.SliceLocationText, 0x0020, 0x1041);
    c.Text(info.AreaDoseProduct, 0x0018, 0x115E);
    // 20-26: numbers.
    c.Real(info.Sensitivity, 0x0018, 0x6000);
    c.Int(info.SeriesNumber, 0x0020, 0x0011);
    c.Int(info.AcquisitionNumber, 0x0020, 0x0012);
    c.Int(info.ImageNumber, 0x0020, 0x0013);
    c.Text(info.PatientSex, 0x0010, 0x0040);
    c.Real(info.KVP, 0x0018, 0x0060);
    c.Real(info.RepetitionTime, 0x0018, 0x0080);
    c.Real(info.EchoTime, 0x0018, 0x0081);
    c.Int(info.FrameTime, 0x0018, 0x1063);
    c.Real(info.TubeCurrent, 0x0018, 0x1151);
    c.Real(info.FocalSpot, 0x0018, 0x1190);
    c.Real(info.SliceLocation, 0x0020, 0x1041, 1);
    c.Text(info.PatientOrientation, 0x0020, 0x0020);
    // 27-30: shutter.
    c.Int(info.ShutterRect.Left, 0x0018, 0x1602);
    c.Int(info.ShutterRect.Right, 0x0018, 0x1604);
    c.Int(info.ShutterRect.Top, 0x0018, 0x1606);
    c.Int(info.ShutterRect.Bottom, 0x0018, 0x1608);
    c.Text(info.ShutterShape, 0x0018, 0x1600);
    if (!c.Rounded(info.ShutterCenter.X, 0x0018, 0x1610, 1)) info.ShutterCenter.X = 0;
    if (!c.Rounded(info.ShutterCenter.Y, 0x0018, 0x1610, 2)) info.ShutterCenter.Y = 0;
    c.Int(info.ShutterRadius, 0x0018, 0x1612);
    // 31: photometric interpretation.
    {
        const std::string p = c.Text(0x0028, 0x0004);
        info.Photometric = 3;
        if (p == "MONOCHROME1") info.Photometric = 1;
        else if (p == "MONOCHROME2") info.Photometric = 2;
        else if (!p.empty() && p[0] == 'Y') info.Photometric = 4;
    }
    // 32: pixel representation. Absent means unsigned, as DICOM has it (read as signed, 12-bit
    // values from 2048 up would turn negative).
    {
        const std::string rep = c.Text(0x0028, 0x0103);
        int32_t value = 0;
        info.Signed = !rep.empty() && (TryStrToInt(rep, value) ? value != 0 : true);
    }
    // 33-35: samples, rescale, window.
    c.Int(info.SamplesPerPixel, 0x0028, 0x0002);
    c.Real(info.RescaleSlope, 0x0028, 0x1053);
    c.Real(info.RescaleIntercept, 0x0028, 0x1052);
    if (!c.Rounded(info.WindowWidth, 0x0028, 0x1051, 1)) info.WindowWidth = kNoWindow;
    if (!c.Rounded(info.WindowCenter, 0x0028, 0x1050, 1)) info.WindowCenter = kNoWindow;
    if (info.SamplesPerPixel == 3) {
        if (info.RescaleSlope != 1.0f || info.RescaleIntercept != 0.0f) {
            info.WindowWidth = 255;
            info.WindowCenter = 127;
        }
        info.RescaleSlope = 1.0f;
        info.RescaleIntercept = 0.0f;
    }
    // 36: planar configuration, bits, padding; then the byte order.
    c.Int(info.PlanarConfig, 0x0028, 0x0006);
    c.Int(info.BitsStored, 0x0028, 0x0101);
    c.Int(info.BitsAllocated, 0x0028, 0x0100);
    c.Int(info.PaddingValue, 0x0028, 0x0120);
    info.LittleEndian = info.TransferSyntaxUID == "1.2.840.10008.1.2.2" ? 0 : 1;
    // 37: geometry.
    c.Text(info.ImagePositionPatient, 0x0020, 0x0032);
    c.Text(info.ImageOrientationPatient, 0x0020, 0x0037);
    c.Text(info.FrameOfReferenceUID, 0x0020, 0x0052);

    // Enhanced multi-frame objects: the frame's own values, each only where the frame has it (a
    // missing pixel-measures group would otherwise leave a spacing of 0, and lengths divided by it).
    if (hdr.IsEnhancedMultiFrame()) {
        double row = 0, column = 0;
        if (hdr.GetFramePixelSpacing(frame, row, column)) {
            info.SpacingY = row;
            info.SpacingX = column;
            info.PixelSpacingText = FormatGeneral(row, 15) + "\\" + FormatGeneral(column, 15);
            info.SpacingKnown = true;
        }
        int32_t width = 0, center = 0;
        try {
            if (hdr.GetFrameWindow(frame, width, center)) {
                info.WindowWidth = width;
                info.WindowCenter = center;
            }
        } catch (const std::range_error&) {
            // A window beyond 32 bits is no window.
        }
        std::string text;
        if (hdr.GetFramePosition(frame, text)) info.ImagePositionPatient = text;
        if (hdr.GetFrameOrientation(frame, text)) info.ImageOrientationPatient = text;
        float slope = 0, intercept = 0;
        if (hdr.GetFrameRescale(frame, slope, intercept)) {
            info.RescaleSlope = slope;
            info.RescaleIntercept = intercept;
        }
    }
    // Without a pixel aspect ratio (DICOM asks for one only where no spacing is given), unequal
    // spacings say the shape of a pixel: row spacing to column spacing, the smaller as 100, so
    // that spacings of any size keep their ratio.
    if (c.Text(0x0028, 0x0034).empty()) DeriveAspectFromSpacing(info);
    if (info.WindowWidth <= 1) {
        info.WindowWidth = kNoWindow;
        info.WindowCenter = kNoWindow;
    }
    if (!(info.RescaleSlope >= 0.00001f)) info.RescaleSlope = 1.0f;
    // Overlay planes, each at its group's place.
    for (const TOverlayPlane& plane : ReadOverlayPlanes(hdr)) {
        const int i = (plane.Group - 0x6000) / 2;
        info.OverlayRows[i] = plane.Rows;
        info.OverlayColumns[i] = plane.Columns;
        info.OverlayBitsAllocated[i] = plane.BitsAllocated;
        info.OverlayBitPosition[i] = plane.BitPosition;
        info.OverlayOriginY[i] = plane.OriginRow;
        info.OverlayOriginX[i] = plane.OriginColumn;
        info.OverlayDataBytes[i] = static_cast<int32_t>(std::min<size_t>(plane.Data.size(), INT32_MAX));
        info.LastOverlay = i;
    }
    return true;
}

std::string FrameVoiFunction(const TdcmHdrObj& hdr, int32_t frame) {
    if (hdr.IsEnhancedMultiFrame()) {
        int32_t width = 0, center = 0;
        bool own = false;
        try {
            own = hdr.GetFrameWindow(frame, width, center);
        } catch (const std::range_error&) {
            // A window beyond 32 bits is no window.
        }
        if (own) {
            const TdcmHdrObj* group = hdr.GetFunctionalGroup(frame, {0x0028, 0x9132});
            const TdcmHdrObj* voi = group ? group->FindSequence(0x0028, 0x9132) : nullptr;
            const TdcmHdrObj* item = voi ? voi->GetItem(1) : nullptr;
            return item ? item->GetElementValue(0x0028, 0x1056) : std::string();
        }
    }
    return hdr.GetTagValue({0x0028, 0x1056}, 1);
}

std::vector<TOverlayPlane> ReadOverlayPlanes(const TdcmHdrObj& hdr) {
    std::vector<TOverlayPlane> planes;
    const Copier c(hdr);
    const bool bigEndian = hdr.GetTagValue({0x0002, 0x0010}) == "1.2.840.10008.1.2.2";
    for (int32_t group = 0x6000; group <= 0x601E; group += 2) {
        TOverlayPlane plane;
        plane.Group = group;
        if (!c.Int(plane.Rows, group, 0x0010) || !c.Int(plane.Columns, group, 0x0011)) continue;
        if (!c.Int(plane.OriginRow, group, 0x0050, 1)) plane.OriginRow = 1;
        if (!c.Int(plane.OriginColumn, group, 0x0050, 2)) plane.OriginColumn = 1;
        c.Int(plane.BitsAllocated, group, 0x0100);
        c.Int(plane.BitPosition, group, 0x0102);
        if (c.Int(plane.Frames, group, 0x0015) && plane.Frames < 1) plane.Frames = 0;
        if (!c.Int(plane.FrameOrigin, group, 0x0051)) plane.FrameOrigin = 1;
        if (const TdcmTag* data = hdr.FindTag(group, 0x3000)) {
            plane.HasData = true;
            plane.Data.assign(data->Value.begin(), data->Value.end());
            // Words of a big endian file hold their bits from the word's lowest on.
            if (bigEndian && data->VR == "OW")
                for (size_t k = 0; k + 1 < plane.Data.size(); k += 2) std::swap(plane.Data[k], plane.Data[k + 1]);
        }
        planes.push_back(std::move(plane));
    }
    return planes;
}

}  // namespace vex
