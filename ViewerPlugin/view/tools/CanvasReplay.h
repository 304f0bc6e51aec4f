#pragma once
// Draws recorded canvas commands again on another canvas: the pane records what it draws over
// its picture (measurements, labels, markers), and the widget replays that over the picture it
// paints, through its QPainter canvas.

#include <span>

#include "ViewerPlugin/view/render/Canvas.h"

namespace vex {

// Each command with the pen, brush and font it was recorded with; `dx`, `dy` move every point.
void ReplayCanvasCommands(std::span<const TCanvasCommand> commands, TCanvas& canvas, int32_t dx = 0, int32_t dy = 0);

}  // namespace vex
