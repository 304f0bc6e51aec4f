#pragma once
// From the pane's dataset to its image information record: the header values the pane needs,
// copied element by element with the rules that tie them together.

#include <cstdint>
#include <string>
#include <vector>

#include "ViewerPlugin/view/image/DICOMdata.h"
#include "ViewerPlugin/view/render/FrameFormats.h"

namespace vex {

class TdcmHdrObj;

inline constexpr const char* kEncapsulatedPdfClass = "1.2.840.10008.5.1.4.1.1.104.1";

// True for the three structured-report storage classes the pane shows as HTML.
bool IsStructuredReportClass(const std::string& sopClassUID);

// The record before a read: the defaults, no window, square pixels, no overlay plane, the
// identity rescale.
void ResetRecordForRead(DICOMdata& info);

// Copies the header of `hdr` into `info` (which the caller has reset): dimensions, spacing,
// identification, dates, texts, shutter, photometric, sign, rescale, window, bits, geometry, the
// compression flags of the transfer syntax, the per-frame values of frame `frame` (from 1) of an
// enhanced multi-frame object where that frame has them, and the overlay planes (plane i of group
// 6000 + 2i, LastOverlay the last the file holds; OverlayOriginX holds the origin's column and
// stays -1 at plane 0 when the file has no plane). The pixel data's
// position and length come from the reader. False, with `error` set, when the pixel data lies
// beyond what the record can address (offsets and lengths are 32-bit).
bool CopyDicomRecord(const TdcmHdrObj& hdr, DICOMdata& info, int32_t frame, std::string& error);

// The VOI LUT Function (0028,1056) named for the window frame `frame` (from 1) is shown with: an
// enhanced image's frame that has a window of its own names its function beside it in its Frame
// VOI LUT item (none: LINEAR, whatever the top level says); other images name it once. Empty when
// none is named.
std::string FrameVoiFunction(const TdcmHdrObj& hdr, int32_t frame);

// The overlay planes of groups 6000 to 601E (even) that the dataset holds, a plane being a group
// with Overlay Rows and Columns, in group order. Origin 1\1 and one bit at position 0 where the
// file gives none.
std::vector<TOverlayPlane> ReadOverlayPlanes(const TdcmHdrObj& hdr);

}  // namespace vex
