#pragma once
// DICOMdata: the header values of one image (dimensions, spacing, window, rescale, pixel-data
// position, identification, geometry texts, overlay planes, shutter). A plain value: copied by
// assignment, no owning pointers, safe to hand between threads by copy.
//
// Two readers fill it: the pane's own reading through the dataset tree and the header reader
// (HeaderReader.h), which reads the file directly. Text fields hold UTF-8.
// A window width and centre of -666 mean that the file gave no window; a StudyInstanceUID of
// "666" marks a record that was never filled.

#include <array>
#include <cstdint>
#include <string>

namespace vex {

// Window value meaning "no window given".
inline constexpr int32_t kNoWindow = -666;
// Number of overlay planes the record holds.
inline constexpr int kMaxOverlayPlanes = 16;

using OverlayArray = std::array<int32_t, kMaxOverlayPlanes>;

struct DICOMShutterRect {
    int32_t Left = 0;
    int32_t Top = 0;
    int32_t Right = 0;
    int32_t Bottom = 0;
    bool operator==(const DICOMShutterRect&) const = default;
};

struct DICOMShutterCenter {
    int32_t X = 0;
    int32_t Y = 0;
    bool operator==(const DICOMShutterCenter&) const = default;
};

// Default member values are those of DICOMdataDefaults; the fields DICOMdataDefaults leaves
// alone ("kept": Signed, ImageBytes, EchoNumber, AspectX100/Y100, ImageType, SeriesInstanceUID,
// SOPClassUID, ImagePosition, ImagePositionPatient, FrameOfReferenceUID, SliceThicknessText,
// ViewPosition, Manufacturer) start zero or empty.
struct DICOMdata {
    int32_t Columns = 1;
    int32_t Rows = 1;
    int32_t Frames = 1;
    double SpacingX = 1.0;  // column spacing, mm
    double SpacingY = 1.0;  // row spacing, mm
    double SpacingZ = 1.0;  // slice spacing, mm
    bool RLECompressed = false;
    bool GEGenesisCompressed = false;
    bool JPEGLossless = false;  // pixel data must be decompressed
    bool JPEGLossy = false;
    bool ElscintCompressed = false;
    bool DeltaCoded = false;
    bool MinMaxGiven = false;
    bool Signed = false;  // kept
    float RescaleSlope = 1.0f;
    float RescaleIntercept = 0.0f;
    float KVP = 0.0f;
    float TubeCurrent = 0.0f;
    float RepetitionTime = 0.0f;
    float EchoTime = 0.0f;
    float SpacingBetweenSlices = 0.0f;
    float SliceLocation = 0.0f;
    float FocalSpot = 0.0f;
    int32_t SliceOrder = 2;
    int32_t MosaicSliceCount = 0;
    int32_t MosaicX = 1;
    int32_t MosaicY = 1;
    int32_t CompressedSize = 0;    // largest encapsulated fragment over 1024 bytes
    int32_t CompressedOffset = 0;  // file offset of that fragment's value
    // File offset of the first item of encapsulated pixel data (where the frame table starts),
    // 0 when unknown. The header reader fills it; its ImageStart of such data lies behind them.
    int32_t EncapsulatedStart = 0;
    int32_t SeriesNumber = 1;
    int32_t AcquisitionNumber = 0;
    int32_t ImageNumber = 1;
    int32_t Photometric = 2;  // 1 MONOCHROME1, 2 MONOCHROME2, 3 other (RGB, palette), 4 YBR
    int32_t SamplesPerPixel = 1;
    int32_t PlanarConfig = 0;
    int32_t ImageStart = 0;    // file offset of the pixel data value
    int32_t LittleEndian = 0;  // 1 little endian, 0 big endian
    int32_t BitsAllocated = 16;
    int32_t BitsStored = 16;
    int32_t ImageBytes = 0;  // kept
    int32_t PatientIDNumber = 0;
    int32_t EchoNumber = 0;  // kept
    int32_t WindowWidth = 0;
    int32_t WindowCenter = 0;
    int32_t GELineTable = 0;
    int32_t PatientNamePos = 0;
    int32_t StudyDatePos = 0;
    int32_t MinPixelValue = 0;
    int32_t MaxPixelValue = 0;
    int32_t FrameTime = 0;  // ms
    int32_t PaletteRedOffset = 0;
    int32_t PaletteGreenOffset = 0;
    int32_t PaletteBlueOffset = 0;
    int32_t PaletteRedBytes = 0;
    int32_t PaletteGreenBytes = 0;
    int32_t PaletteBlueBytes = 0;
    int32_t CursorX = -1;
    int32_t CursorY = -1;
    int32_t RowsCopy = 0;
    int32_t ColumnsCopy = 0;
    int32_t PaddingValue = 0;
    int32_t AspectX100 = 0;  // kept
    int32_t AspectY100 = 0;  // kept
    std::string AcquisitionTime;
    std::string AcquisitionDate;
    std::string ImageTime;
    std::string NumberOfFramesText;
    std::string ImageType;  // kept
    std::string ImageDate;
    std::string PatientID = "NO ID";
    std::string AccessionNumber;
    std::string ManufacturerModel;
    std::string ImageComments;
    std::string PatientBirthDate;
    std::string PatientSex = "O";
    std::string PatientAge;
    std::string StudyDate;
    std::string SeriesDate;
    std::string StudyTime;
    std::string SeriesTime;
    std::string Modality;
    std::string SeriesInstanceUID;  // kept
    std::string StudyInstanceUID = "666";
    std::string SOPInstanceUID = "666";
    std::string SOPClassUID;  // kept
    std::string BodyPart;
    std::string PatientPosition;
    std::string StudyID = "0001";
    std::string ImagePosition;         // kept; retired image position
    std::string ImagePositionPatient;  // kept
    std::string PatientOrientation;
    std::string ImageOrientationPatient;
    std::string AdmittingDiagnosis;
    std::string FrameOfReferenceUID;  // kept
    std::string InstitutionName;
    std::string SliceThicknessText;  // kept
    std::string ProtocolName;
    std::string SliceLocationText = "0";
    std::string ImagerPixelSpacingText;
    std::string TransferSyntaxUID = "unknown";
    std::string ViewPosition;  // kept
    std::string Manufacturer;  // kept
    std::string ContrastAgent;
    std::string BodyPartThickness = "0";
    std::string AreaDoseProduct = "0";
    std::string ExposureTime = "0";
    std::string LossyCompression;
    std::string PatientName = "NO NAME";
    std::string ReferringPhysician;
    std::string PerformingPhysician;
    std::string StudyDescription;
    std::string SeriesDescription;
    std::string PixelSpacingText;
    double Sensitivity = 0.0;
    bool SpacingKnown = false;
    bool IsSR = false;
    int32_t LastOverlay = -1;  // index of the last overlay plane kept, -1 = none
    OverlayArray OverlayRows{};
    OverlayArray OverlayColumns{};
    OverlayArray OverlayBitsAllocated{};
    OverlayArray OverlayBitPosition{};
    // The pane's reading stores the overlay's column origin here; the header reader stores the
    // file offset of the overlay data.
    OverlayArray OverlayOriginX{};
    OverlayArray OverlayOriginY{};
    OverlayArray OverlayDataBytes{};  // rows * columns / 8
    std::string ShutterShape;
    DICOMShutterRect ShutterRect;
    DICOMShutterCenter ShutterCenter;
    int32_t ShutterRadius = 0;

    // Not filled by either header reader; the pane's decoders use them (frames decoded one RLE
    // frame at a time, and the GE Genesis decoder's parameter). DICOMdataDefaults clears them.
    bool EncapsulatedRLE = false;
    int32_t GEGenesisParameter = 0;

    bool operator==(const DICOMdata&) const = default;
};

// Writes the default value into every field that has one and leaves the "kept" fields alone.
void DICOMdataDefaults(DICOMdata& info);

}  // namespace vex
