#pragma once
// A file shown in a pane the way the viewer shows it: the pane's own load (SetDCMfilename), which
// reads the dataset once and builds the header record from it, then draws the frame.

#include <cstdlib>
#include <string>

#include "ViewerPlugin/view/pane/TdView.h"

namespace vex::bench {

// Shows `file` in `pane` at the pane's current zoom; returns the header record. Aborts on a file
// the pane refuses, as a benchmark's input must be valid.
inline const DICOMdata& ShowFileInPane(TdView& pane, const std::string& file) {
    if (!pane.SetDCMfilename(file) || pane.Image.Picture.Empty()) std::abort();
    return pane.FDicomInfo;
}

}  // namespace vex::bench
