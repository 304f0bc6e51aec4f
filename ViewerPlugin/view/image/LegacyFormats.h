#pragma once
// Older fixed-layout image formats that the header reader recognises by file size and byte
// signatures before it tries DICOM: Siemens Somatom, Siemens Somatom Plus and Picker.

#include "ViewerPlugin/view/image/DICOMdata.h"
#include "ViewerPlugin/view/image/HeaderReader.h"

namespace vex::header {

enum class LegacyResult {
    NotLegacy,  // no legacy signature: go on with the DICOM / ACR-NEMA parse
    NotRead,    // a known layout that is not read: stop, header not complete
    Complete,   // the record was filled from the layout
    Failed,     // a number in the layout did not convert, or the file ended early
};

// Tests the signatures in order and fills `info` for a recognised layout. `info.LittleEndian`
// is 0 afterwards unless a layout before the Picker test matched.
LegacyResult ReadLegacyFormat(THeaderWindow& window, DICOMdata& info);

}  // namespace vex::header
