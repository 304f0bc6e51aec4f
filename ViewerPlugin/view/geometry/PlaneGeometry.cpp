/*
 * Builds an image's patient-space plane from its header texts and measures how far one image's
 * cursor point lies from another image's plane. ParseImagePlane splits and reads the texts, and
 * ParseRecordPlane rebuilds those texts from a DICOMdata record. SignedPlaneDistance parses both
 * records, places B's cursor in space and takes its signed distance from a plane through three
 * points of A. PlaneDistance and CalculateDistance turn that result into an absolute value, or -1.
 */
#include "ViewerPlugin/view/geometry/PlaneGeometry.h"

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "ViewerPlugin/core/Numbers.h"

namespace vex {

namespace {

// The parts between "\" separators: an empty part between two separators counts, nothing
// follows a final separator, an empty text has no part.
std::vector<std::string_view> SplitBackslash(std::string_view text) {
    std::vector<std::string_view> parts;
    size_t start = 0;
    // Example: "1\2\" gives "1" and "2", because start then equals the size; "\3" gives "" and
    // "3".
    while (start < text.size()) {
        const size_t end = text.find('\\', start);
        if (end == std::string_view::npos) {
            parts.push_back(text.substr(start));
            break;
        }
        parts.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return parts;
}

bool ParseVector(const std::vector<std::string_view>& parts, size_t first, TVolumeVector& v) {
    // Parts after the three are ignored, so an orientation of more than six values still parses.
    if (parts.size() < first + 3) return false;
    return TryStrToFloat(parts[first], v.X) && TryStrToFloat(parts[first + 1], v.Y) &&
           TryStrToFloat(parts[first + 2], v.Z);
}

}  // namespace

bool ParseImagePlane(std::string_view orientationText, std::string_view positionText, std::string_view spacingText,
                     std::string_view firstCount, std::string_view secondCount, TImagePlane& plane) {
    // Numbers are read locale-free with "." as the separator, so there is no separator to check.
    const std::vector<std::string_view> orientation = SplitBackslash(orientationText);
    // R is written before C is tried, which is how a failure leaves `plane` partly written.
    if (!ParseVector(orientation, 0, plane.R) || !ParseVector(orientation, 3, plane.C)) return false;
    plane.N = VolumeCross(plane.R, plane.C);

    if (!ParseVector(SplitBackslash(positionText), 0, plane.P)) return false;

    // A backslash anywhere wins over a blank: "0.5\0.7" gives S1 0.5 and S2 0.7.
    const size_t cut = spacingText.find('\\') != std::string_view::npos ? spacingText.find('\\')
                                                                       : spacingText.find(' ');
    if (cut == std::string_view::npos) return false;
    if (!TryStrToFloat(spacingText.substr(0, cut), plane.S1) || !TryStrToFloat(spacingText.substr(cut + 1), plane.S2))
        return false;

    int64_t count1 = 0;
    int64_t count2 = 0;
    if (!TryStrToInt(firstCount, count1) || !TryStrToInt(secondCount, count2)) return false;
    plane.E1 = static_cast<double>(count1) * plane.S1;
    plane.E2 = static_cast<double>(count2) * plane.S2;
    return true;
}

namespace {

bool ParseRecordPlane(const DICOMdata& d, TImagePlane& plane) {
    // Columns is the first count and pairs with SpacingX, so E1 runs along R and E2 along C.
    if (d.Columns <= 0 || d.Rows <= 0) return false;
    const std::string spacing = FloatToStr(d.SpacingX) + "\\" + FloatToStr(d.SpacingY);
    return ParseImagePlane(d.ImageOrientationPatient, d.ImagePositionPatient, spacing, IntToStr(d.Columns),
                           IntToStr(d.Rows), plane);
}

}  // namespace

double SignedPlaneDistance(const DICOMdata& A, const DICOMdata& B, bool& Valid) {
    Valid = false;
    TImagePlane b;
    TImagePlane a;
    // B is parsed first, and the short-circuit skips A when B fails; Valid stays False on each
    // early return.
    if (!ParseRecordPlane(B, b) || !ParseRecordPlane(A, a)) return 0.0;

    // The patient position of B's cursor point.
    const TVolumeVector q = VolumeAdd(
        b.P, VolumeAdd(VolumeScale(b.R, B.CursorX * B.SpacingX), VolumeScale(b.C, B.CursorY * B.SpacingY)));

    // Dir1 = E1 R and Dir2 = E1 R + E2 C, so Normal = E1 E2 (R x C), and a zero extent gives a
    // zero normal. Example: A axial with R (1,0,0), C (0,1,0), P at z = 10 and positive spacings,
    // with q at z = 15, gives 5.
    const TVolumeVector corner1 = VolumeAdd(a.P, VolumeScale(a.R, a.E1));
    const TVolumeVector corner2 = VolumeAdd(corner1, VolumeScale(a.C, a.E2));
    TVolumePlane plane;
    VolumePlaneFrom3Points(plane, a.P, corner1, corner2);
    double distance = 0.0;
    if (!VolumeSignedDistance(q, plane, distance) || !std::isfinite(distance)) return 0.0;
    Valid = true;
    return distance;
}

double PlaneDistance(const DICOMdata& A, const DICOMdata& B) {
    bool valid = false;
    const double d = SignedPlaneDistance(A, B, valid);
    return valid ? std::fabs(d) : -1.0;
}

double CalculateDistance(const DICOMdata& data, const DICOMdata& paneInfo) { return PlaneDistance(data, paneInfo); }

}  // namespace vex
