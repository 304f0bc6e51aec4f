// Fuzz target: the DICOM reader over arbitrary bytes, then every read-back path over what it built.
// The first byte picks the reader options; the rest is the file.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "ViewerPlugin/core/Logger.h"
#include "ViewerPlugin/dicom/DatasetTree.h"

namespace {

void Walk(const vex::TdcmHdrObj& node, int depth) {
    for (const auto& g : node.GroupList())
        for (const auto& e : g.Elements) {
            (void)node.GetElementValue(static_cast<int32_t>(g.Key), static_cast<int32_t>(e.Key));
            if (e.Sequence)
                for (const auto& item : e.Sequence->ItemList()) Walk(*item.Node, depth + 1);
        }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    // Text values decode without the outside library here; its absence is logged on every call.
    static const bool quiet = (vex::TLogger::GetInstance().Targets = 0, true);
    (void)quiet;
    vex::TdcmHdrObj tree;
    tree.LoadPixelData = (data[0] & 1) != 0;
    tree.FirstFrameOnly = (data[0] & 2) != 0;
    // Seeds are whole files: without the option byte the preamble's first byte (0) selects none.
    tree.LoadFromMemory(std::string_view(reinterpret_cast<const char*>(data), size));
    Walk(tree, 0);
    double dx = 0, dy = 0;
    std::string units, text;
    (void)tree.GetUltrasoundRegion(10, 10, dx, dy, units);
    (void)tree.GetFramePosition(1, text);
    return 0;
}
