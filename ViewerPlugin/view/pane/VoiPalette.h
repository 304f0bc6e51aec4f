#pragma once
// The pane-level tables that come with a DICOM header: the VOI lookup table of item 1 of
// (0028,3010) and the palette colour lookup tables (0028,1201..1203).

#include <array>
#include <cstdint>
#include <vector>

#include "ViewerPlugin/view/image/DICOMdata.h"
#include "ViewerPlugin/view/pane/PaneTypes.h"

namespace vex {

class TdcmHdrObj;

// Fills `lut` from the first item of the VOI LUT sequence: a usable table (Bits 16) has more than
// 256 entries, a 16-bit (or 12-bit) descriptor and an output depth of at least 12 bits; entries
// outside the mapped range take the fill value (0 for MONOCHROME2, the top of the output range
// otherwise), and the output is scaled to the image's bits stored when the depths differ by more
// than 1. Every index stays within the 65536 entries; a faulty table is switched off (Bits 0).
void ReadVoiLut(const TdcmHdrObj& hdr, const DICOMdata& info, TVOI_LUT& lut);

// Copies a DICOM palette of an 8-bit image into the colour tables (the high byte of each 16-bit
// entry, from entry 0) and gives 255 as the highest palette index; without 8 bits stored the
// window becomes 256/128 and nothing is copied. Returns the highest palette index (0: none).
int32_t ReadPalette(const TdcmHdrObj& hdr, DICOMdata& info, std::array<std::vector<uint8_t>, 3>& colorTables);

}  // namespace vex
