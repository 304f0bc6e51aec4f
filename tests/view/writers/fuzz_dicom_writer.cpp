// Fuzz target: a header composed from arbitrary texts and sizes, with its pixel bytes, must read
// back through the header reader with the size, depth and instance UID it was given.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "ViewerPlugin/view/image/HeaderReader.h"
#include "ViewerPlugin/view/writers/DicomWriter.h"
#include "platform/DebugOutput.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const bool quiet = [] {
        vex::platform::SetDebugSink([](std::string_view) {});
        return true;
    }();
    (void)quiet;
    if (size < 6) return 0;
    vex::DICOMdata d;
    d.Columns = 1 + data[0] % 16;
    d.Rows = 1 + data[1] % 16;
    d.SamplesPerPixel = (data[2] & 1) ? 3 : 1;
    d.BitsAllocated = (d.SamplesPerPixel == 1 && (data[2] & 2)) ? 16 : 8;
    d.BitsStored = d.BitsAllocated == 16 ? 1 + data[3] % 16 : 8;
    d.Signed = (data[2] & 4) != 0;
    d.SpacingKnown = (data[2] & 8) != 0;
    d.SpacingX = 0.1 + data[4] / 7.0;
    d.SpacingY = 0.1 + data[5] / 3.0;
    d.SOPInstanceUID = "1.2.3.4";
    // The rest: texts separated by NUL bytes, in a fixed order of fields.
    std::string* fields[] = {&d.PatientName,     &d.PatientID,        &d.StudyDescription, &d.SeriesDescription,
                             &d.InstitutionName, &d.ImageComments,    &d.ReferringPhysician, &d.Modality,
                             &d.StudyDate,       &d.AcquisitionTime,  &d.AccessionNumber,  &d.SOPClassUID};
    std::string_view rest(reinterpret_cast<const char*>(data + 6), size - 6);
    for (std::string* f : fields) {
        const size_t end = rest.find('\0');
        *f = std::string(rest.substr(0, end));
        if (end == std::string_view::npos) break;
        rest.remove_prefix(end + 1);
    }
    const int64_t bytes = int64_t{d.Columns} * d.Rows * d.SamplesPerPixel * (d.BitsAllocated / 8);
    d.ImageBytes = static_cast<int32_t>(bytes + (bytes % 2));
    std::vector<uint8_t> file = vex::ComposeDicomHeader(d);
    file.resize(file.size() + static_cast<size_t>(d.ImageBytes), 0x5A);
    vex::DICOMdata read;
    if (!vex::ReadImageHeaderFromMemory(file, read)) std::abort();
    if (read.Columns != d.Columns || read.Rows != d.Rows || read.BitsAllocated != d.BitsAllocated ||
        read.SamplesPerPixel != d.SamplesPerPixel || read.SOPInstanceUID != d.SOPInstanceUID)
        std::abort();
    return 0;
}
