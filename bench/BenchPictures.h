#pragma once
// The pane's picture against DCMTK's, as the benchmarks check them before timing: DCMTK's
// DicomImage of a file at the pane's window, as 8-bit grey levels, equal within 1.

#include <dcmtk/dcmimgle/dcmimage.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "ViewerPlugin/view/render/Picture.h"

namespace vex::bench {

// The picture as grey levels (the red channel of an RGB picture).
inline std::vector<uint8_t> Grey(const TPicture& p) {
    std::vector<uint8_t> out;
    for (int y = 0; y < p.height; ++y)
        for (int x = 0; x < p.width; ++x)
            out.push_back(p.format == TPixelFormat::Indexed8 ? p.palette[p.Row(y)[x]].r : p.Row(y)[3 * x]);
    return out;
}

// DCMTK's picture of a file at the given window; empty when DCMTK cannot show it.
inline std::vector<uint8_t> DcmtkPicture(const std::string& file, double center, double width) {
    DicomImage image(file.c_str());
    if (image.getStatus() != EIS_Normal) return {};
    image.setWindow(center, width);
    const auto* data = static_cast<const uint8_t*>(image.getOutputData(8));
    if (data == nullptr) return {};
    return std::vector<uint8_t>(data, data + image.getWidth() * image.getHeight());
}

// Same size, not empty, no grey level more than 1 apart.
inline bool SameWithin1(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
    if (a.size() != b.size() || a.empty()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (std::abs(int(a[i]) - int(b[i])) > 1) return false;
    return true;
}

}  // namespace vex::bench
