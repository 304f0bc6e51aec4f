#pragma once
// A file shown in a pane the way the load does it, without the view manager: header read,
// pixel data loaded with the picture, rescale prepared, displayed once.

#include <cstdlib>
#include <memory>
#include <string>

#include "ViewerPlugin/dicom/DatasetTree.h"
#include "ViewerPlugin/view/image/HeaderReader.h"
#include "ViewerPlugin/view/pane/TdView.h"

namespace vex::bench {

// Shows `file` in `pane` at the pane's current zoom; returns the header read. Aborts on a file
// the header reader refuses, as a benchmark's input must be valid.
inline DICOMdata ShowFileInPane(TdView& pane, const std::string& file) {
    auto hdr = std::make_shared<TdcmHdrObj>();
    hdr->LoadPixelData = true;
    hdr->OwnerView = &pane;
    hdr->SetFilename(file);
    DICOMdata info;
    std::string name = file;
    if (!ReadImageHeader(name, info)) std::abort();
    pane.FHdrObj = hdr;
    pane.FDicomInfo = info;
    pane.FDCMfilename = file;
    pane.FImageLoaded = true;
    pane.PrepareRescale();
    pane.DisplayImage(true, false, 1, 0, 0);
    return info;
}

}  // namespace vex::bench
