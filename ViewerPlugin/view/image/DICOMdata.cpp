#include "ViewerPlugin/view/image/DICOMdata.h"

#include <utility>

namespace vex {

void DICOMdataDefaults(DICOMdata& info) {
    DICOMdata fresh;
    // These fields survive a reset: a reader that meets no such element leaves the previous
    // image's value in place.
    fresh.Signed = info.Signed;
    fresh.ImageBytes = info.ImageBytes;
    fresh.EchoNumber = info.EchoNumber;
    fresh.AspectX100 = info.AspectX100;
    fresh.AspectY100 = info.AspectY100;
    fresh.ImageType = std::move(info.ImageType);
    fresh.SeriesInstanceUID = std::move(info.SeriesInstanceUID);
    fresh.SOPClassUID = std::move(info.SOPClassUID);
    fresh.ImagePosition = std::move(info.ImagePosition);
    fresh.ImagePositionPatient = std::move(info.ImagePositionPatient);
    fresh.FrameOfReferenceUID = std::move(info.FrameOfReferenceUID);
    fresh.SliceThicknessText = std::move(info.SliceThicknessText);
    fresh.ViewPosition = std::move(info.ViewPosition);
    fresh.Manufacturer = std::move(info.Manufacturer);
    info = std::move(fresh);
}

}  // namespace vex
