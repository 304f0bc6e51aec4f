#pragma once
// The header of a DICOM file for the shown image, composed from its image record: the file meta
// group and the patient, study, series, equipment and image attributes, ending with the pixel
// data element's header, so that the caller appends the pixel bytes. Always explicit VR little
// endian with a preamble; the implicit form (no preamble, no meta group) is kept for callers
// that ask for it. Plain C++: no DCMTK.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "ViewerPlugin/view/image/DICOMdata.h"

namespace vex {

inline constexpr const char* kSecondaryCaptureClass = "1.2.840.10008.5.1.4.1.1.7";
inline constexpr const char* kExplicitLittleEndian = "1.2.840.10008.1.2.1";
// Who wrote a file: this system's implementation class UID and version name (meta group).
inline constexpr const char* kImplementationClassUID = "1.2.826.0.1.3680043.2.9471.1.1";
inline constexpr const char* kImplementationVersion = "Ve-VIEW";

// The header bytes. Empty names, IDs, dates and times get their defaults ("NO NAME", "NO ID",
// "20020202", "124500.000000"); a record without SOP class, or whose class is not a picture's (a
// report, a document, a presentation state, a waveform), is a secondary capture; one without
// instance UID (empty or "666") gets a new UID under the system's root. Texts are written in
// Latin-1 under "ISO_IR 100", or all in UTF-8 under "ISO_IR 192" when one needs more; a text too
// long for its 16-bit length is cut at a whole character. `info.ImageBytes` is the length of the
// pixel bytes that follow (padded to even by the caller). `voiFunction`, when not empty, is the
// VOI LUT Function written with the window (none without a window).
std::vector<uint8_t> ComposeDicomHeader(const DICOMdata& info, bool explicitVR = true,
                                        std::string_view voiFunction = {});

// The defaults above written into the record (the header composer applies them itself; a
// caller that needs to know the instance UID the file gets applies them first).
void CompleteDicomRecord(DICOMdata& info);

// Composes the header and, when fileName is not empty, writes it as the whole file (replacing an
// existing one only when complete). headerLength receives the header's size. Returns an error
// text, empty on success.
std::string WriteDicomFile(const std::string& fileName, const DICOMdata& info, int64_t& headerLength,
                           bool explicitVR = true);

// Patient Orientation (0020,0020) "row\\column" of an image mirrored left to right and/or top to
// bottom, then turned `angle` degrees clockwise: true with `value` describing the result (each
// mirror or quarter turn makes a direction its opposite, letter by letter: L/R, A/P, H/F), false
// when no value can say it (an angle that is no multiple of 90, a value that is not two
// directions of those letters). Untouched, any value stays as it is.
bool TurnPatientOrientation(std::string& value, bool flipRight, bool flipDown, double angle);

// A decimal string (DS, at most 16 characters) that reads back as the same double where 16
// characters allow it.
std::string FormatDecimalString(double v);

}  // namespace vex
