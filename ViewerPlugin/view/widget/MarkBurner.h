#pragma once
// The pane's exports show its marks: the recorded drawing of the measurements and the reference
// line is replayed with QPainter into a 24-bit copy of the picture. The pane model has no Qt; the
// widget layer installs this on every pane it shows.

#include <vector>

#include "ViewerPlugin/view/render/Canvas.h"
#include "ViewerPlugin/view/render/Picture.h"

namespace vex {

class TdView;

// Replays the layers, in order, over the 24-bit picture.
void BurnMarks(TPicture& picture, const std::vector<const TRecordingCanvas*>& layers);

// Sets the pane's OnBurnMarks to BurnMarks.
void InstallMarkBurner(TdView& pane);

}  // namespace vex
