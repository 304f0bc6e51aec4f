#pragma once
// Records the pane shares with its loader, renderer, overlay text and owner.

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace vex {

// The VOI lookup table of the shown image (item 1 of (0028,3010)).
struct TVOI_LUT {
    static constexpr int32_t kSize = 65536;
    std::vector<int32_t> Data = std::vector<int32_t>(kSize, 0);  // index = stored value
    int32_t Entries = 0;
    int32_t FirstMapped = 0;
    int32_t Bits = 0;     // table bit depth: 16 when usable, 0 otherwise (12 in the descriptor becomes 16)
    int32_t OutBits = 0;  // output bit depth 10, 12, 14, 15 or 16; 0 = not yet known
    int32_t MaxValue = 0;
};

// One template set of the text overlay: Text[0] is the SOP Class UID it applies to (or "{ALL}"),
// Text[1..19] the templates of the overlay slots in kOverlaySlotNames order; Color is the
// script's "Color" entry (not read by the overlay text).
struct TdcmOverlay {
    std::array<std::string, 20> Text;
    int32_t Color = 0;
    bool operator==(const TdcmOverlay&) const = default;
};
using TdcmOverlayArray = std::vector<TdcmOverlay>;

inline constexpr std::array<const char*, 19> kOverlaySlotNames = {
    "LeftTopLabel1",     "LeftTopLabel2",     "LeftTopLabel3",     "LeftTopLabel4",     "RightTopLabel1",
    "RightTopLabel2",    "RightTopLabel3",    "RightTopLabel4",    "LeftBottomLabel1",  "LeftBottomLabel2",
    "LeftBottomLabel3",  "LeftBottomLabel4",  "RightBottomLabel1", "RightBottomLabel2", "RightBottomLabel3",
    "RightBottomLabel4", "MiddleTopLabel",    "MiddleBottomLabel1", "MiddleBottomLabel2"};

// Per-file data of a volume made of single-frame files.
struct TFileRecord {
    int64_t ImageStart = 0;
    int32_t WindowCenter = 0;
    int32_t WindowWidth = 0;
    int64_t ImageBytes = 0;
};

// The saved view state read and written through the pane's ImageProperties.
struct TProperties {
    std::string FileName;
    double WindowCenter = 0.0;
    double WindowWidth = 0.0;
    int32_t Zoom = 0;
    int32_t ImageLeft = 0;
    int32_t ImageTop = 0;
    int32_t PaneWidth = 0;
    int32_t PaneHeight = 0;
    double RotationAngle = 0.0;
    bool FlipRight = false;
    bool FlipDown = false;
};

// The number of encapsulated frames (and of volume files) the pane keeps records for.
inline constexpr int32_t kMaxFrameRecords = 5120;

}  // namespace vex
