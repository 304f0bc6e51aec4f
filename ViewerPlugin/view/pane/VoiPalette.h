#pragma once
// The pane-level tables that come with a DICOM header: the VOI lookup table of item 1 of
// (0028,3010) and the palette colour lookup tables (0028,1201..1203).

#include <array>
#include <cstdint>
#include <vector>

#include "ViewerPlugin/view/image/DICOMdata.h"
#include "ViewerPlugin/view/pane/PaneTypes.h"
#include "ViewerPlugin/view/render/SupplementalPalette.h"

namespace vex {

class TdcmHdrObj;

// Fills `lut` from the first item of the VOI LUT sequence: a usable table (Bits 16) has more than
// 256 entries, a 16-bit (or 12-bit) descriptor and an output depth of at least 12 bits; entries
// outside the mapped range take the fill value (0 for MONOCHROME2, the top of the output range
// otherwise), and the output is scaled to the image's bits stored when the depths differ by more
// than 1. Every index stays within the 65536 entries; a faulty table is switched off (Bits 0).
void ReadVoiLut(const TdcmHdrObj& hdr, const DICOMdata& info, TVOI_LUT& lut);

// Copies the DICOM palette of a colour-palette image of 8 or 16 bits allocated into the colour tables, indexed
// by stored value: the descriptor's first mapped value takes entry 0, values below it the first
// entry, values past the table its last. Entries stored one byte each are taken as they are;
// entries stored one 16-bit word each show by their high byte (8-bit entries whose words all fit a
// byte, by their value). Returns the highest palette index (255 or 65535; 0: none, and for other
// depths the window becomes 256/128 and nothing is copied). A grey image's palette is left to
// ReadSupplementalPalette.
int32_t ReadPalette(const TdcmHdrObj& hdr, DICOMdata& info, std::array<std::vector<uint8_t>, 3>& colorTables);

// The palette of a grey (MONOCHROME1/2) image of 8 or 16 bits allocated: its entries as display
// bytes, read as ReadPalette reads them, and the stored values they map (from the descriptor's
// first mapped value, signed when the samples are). False, and `palette` cleared, when there is
// none.
bool ReadSupplementalPalette(const TdcmHdrObj& hdr, const DICOMdata& info, TSupplementalPalette& palette);

}  // namespace vex
