#pragma once
// The patient-space plane of an image and the signed distance of a point from it. The image
// registry uses the distance for slice synchronisation (also on download workers), the
// reference lines use the planes. No state, no logging: safe on any thread.

#include <string_view>

#include "ViewerPlugin/view/image/DICOMdata.h"
#include "ViewerPlugin/view/geometry/VolumeGeometry.h"

namespace vex {

// An image's plane as parsed from its header texts.
struct TImagePlane {
    TVolumeVector R;  // row direction: the column index grows along it
    TVolumeVector C;  // column direction: the row index grows along it
    TVolumeVector N;  // R x C, not normalised
    TVolumeVector P;  // centre of the first pixel
    double S1 = 0.0;  // the two numbers of the spacing text, in their order
    double S2 = 0.0;
    double E1 = 0.0;  // extents: first count x S1, second count x S2
    double E2 = 0.0;
};

// Parses the orientation text (six direction cosines separated by "\"), the position text
// (three coordinates), the spacing text (two numbers separated by "\", or else by the first
// blank) and the two counts (decimal integers; each multiplies its spacing value). Numbers
// always use "." whatever the locale. False on any missing or non-numeric value, including an
// orientation of fewer than six values; `plane` may then be partly written.
bool ParseImagePlane(std::string_view orientationText, std::string_view positionText, std::string_view spacingText,
                     std::string_view firstCount, std::string_view secondCount, TImagePlane& plane);

// The signed distance in millimetres of B's cursor point (CursorX, CursorY, in B's pixels) from
// the plane of image A, positive on the side R_A x C_A points to. Any cursor value is accepted
// (the default -1, -1 too: for parallel slices the result does not depend on it). Valid is False
// when a plane does not parse, when either image has no rows or columns, when A's plane is
// degenerate (zero extent or parallel directions) or when the result is not finite.
double SignedPlaneDistance(const DICOMdata& A, const DICOMdata& B, bool& Valid);

// |SignedPlaneDistance(A, B)|, or -1.0 when it cannot be computed.
double PlaneDistance(const DICOMdata& A, const DICOMdata& B);

// The pane's distance query: the distance of the pane's cursor point (paneInfo is the pane's own
// record) from the plane of `data`; -1.0 when it cannot be computed.
double CalculateDistance(const DICOMdata& data, const DICOMdata& paneInfo);

}  // namespace vex
