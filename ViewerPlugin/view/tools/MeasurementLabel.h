#pragma once
// One measurement label on the pane's picture: kept inside the picture, moved off the labels
// already written in the same measurement pass, drawn with a one-pixel black outline, and joined
// to its point by a dotted red leader in a dotted red frame when it had to move.

#include <cstdint>
#include <string_view>
#include <vector>

#include "ViewerPlugin/view/render/Canvas.h"

namespace vex {

struct TLabelPlacement {
    int32_t PictureWidth = 0;   // the picture the label must stay inside
    int32_t PictureHeight = 0;
    bool Solid = false;         // the text stands on a black box (TextOLSolid)
    bool White = false;         // white text that never gets a leader or frame (the cine overlay)
    std::vector<TRect>* Placed = nullptr;  // the labels of this pass; the new one is appended
};

// Writes `text` (UTF-8) wanted with its top-left corner at (x, y), belonging to the anchor point;
// returns the corner where it was written.
TPoint DrawMeasurementLabel(TCanvas& canvas, const TLabelPlacement& where, int32_t x, int32_t y, int32_t anchorX,
                            int32_t anchorY, std::string_view text);

}  // namespace vex
