#pragma once
// The pane writes the view manager makes, in one place: window, flips, rotation, zoom, colour
// scheme, overlay and reference-line source. Each stores the pane's value, writes the shown
// image's presentation state where the pane has one, shows the result and tells the other panes
// through the pane's OnPRUpdate, as the pane's own property writes do.

#include <cstdint>

namespace vex {

class TdView;
struct DICOMdata;

namespace paneops {

// A file is shown (the pane's name without frame suffix is not empty).
bool HasFile(const TdView& view);
// Loads the shown file and frame again; nothing without a file.
void Reload(TdView& view);
void SetWindow(TdView& view, int32_t width, int32_t center);
void SetFlipDown(TdView& view, bool value);
void SetFlipRight(TdView& view, bool value);
// Angles of 360 and more are brought into 0..360, negative ones into 0..360 as well.
void SetRotation(TdView& view, double degrees);
void SetZoomPct(TdView& view, int32_t percent);
void SetColorScheme(TdView& view, int32_t scheme);
void SetOverlayOn(TdView& view, bool value);
void SetUseLastWindow(TdView& view, bool value);
void SetUseRecommendedContrast(TdView& view, bool value);
// The image whose plane the pane draws as its reference line, drawn at once.
void DrawReferenceLineOf(TdView& view, const DICOMdata& source);

}  // namespace paneops
}  // namespace vex
