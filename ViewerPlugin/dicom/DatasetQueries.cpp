/*
 * Answers questions about a dataset tree: which tag is present and its VR and multiplicity, text
 * values, per-frame attributes of enhanced multi-frame objects, and ultrasound region calibration.
 * Every per-frame query runs through GetFunctionalGroup, which picks the frame's item of the
 * Per-frame Functional Groups Sequence (5200,9230) when it holds the wanted macro and otherwise
 * the single item of the Shared Functional Groups Sequence (5200,9229). FrameMacroItem then takes
 * item 1 of that macro sequence. The Get methods read plain elements from that item as display
 * text (GetElementValue) and parse them with TryStrToFloat or TryStrToInt.
 */
#include <cmath>
#include <limits>
#include <stdexcept>

#include "ViewerPlugin/core/Numbers.h"
#include "ViewerPlugin/core/Strings.h"
#include "ViewerPlugin/dicom/DatasetTree.h"

namespace vex {
namespace {

// The item `index` (from 1) of a node; a node that is not a sequence has none.
TdcmHdrObj* ItemOf(const TdcmHdrObj* node, int32_t index) {
    // A null node yields null, so a missing sequence passes straight through chained lookups such
    // as FrameMacroItem.
    return node ? node->GetItem(index) : nullptr;
}

// The first item of the sequence `seqTag` inside the frame's functional group.
TdcmHdrObj* FrameMacroItem(const TdcmHdrObj& root, int32_t frame, const TTag_Record& seqTag) {
    // The group item holds the macro sequence itself; for example seqTag (0020,9116) finds the
    // Plane Orientation Sequence, and its first item carries the values.
    TdcmHdrObj* group = root.GetFunctionalGroup(frame, seqTag);
    return group ? ItemOf(group->FindSequence(seqTag.Group, seqTag.Element), 1) : nullptr;
}

// False when the node is missing or its value text does not parse as a number; callers then keep
// their own defaults or skip the field.
bool ReadFloat(const TdcmHdrObj* node, int32_t group, int32_t element, double& out) {
    if (!node) return false;
    return TryStrToFloat(node->GetElementValue(group, element), out);
}

bool ReadInt(const TdcmHdrObj* node, int32_t group, int32_t element, int64_t& out) {
    if (!node) return false;
    return TryStrToInt(node->GetElementValue(group, element), out);
}

// Indexed by the region's physical unit code 0..12. Entry 3 reads "mm" because GetUltrasoundRegion
// multiplies both deltas by 10 for that code.
const char* const kUnitTexts[] = {"", "%", "dB", "mm", "s", "Hz", "dB/s", "cm/s", "cm\u00B2", "cm\u00B2/s", "cm\u00B3", "cm\u00B3/s", "\u00B0"};

}  // namespace

// FindElement reports true only for a plain element. For a sequence it returns false but fills
// `seq`, and the second branch then reports that sequence as VR "SQ" with multiplicity "1".
bool TdcmHdrObj::GetTagInfo(const TTag_Record& tag, std::string& name, std::string& vr, std::string& vm) const {
    TdcmTag* t = nullptr;
    TdcmHdrObj* seq = nullptr;
    if (FindElement(tag.Group, tag.Element, t, seq)) {
        name = t->Name;
        vr = t->VR;
        vm = t->GetMultiplicity();
        return true;
    }
    if (seq) {
        name = seq->Name;
        vr = std::string("SQ");
        vm = std::string("1");
        return true;
    }
    return false;
}

// The value is display text from GetElementValue; a sequence yields "SEQUENCE". An index above 0
// selects one part through GetValuePart, and 0 or a negative index returns the whole value.
std::string TdcmHdrObj::GetTagValue(const TTag_Record& tag, int32_t index) const {
    std::string value = GetElementValue(tag.Group, tag.Element);
    if (index > 0) return GetValuePart(value, index);
    return value;
}

// An empty `vr` makes AddElement fetch VR, name and multiplicity from the dictionary; otherwise
// the given texts are stored as they are.
bool TdcmHdrObj::SetTagValue(const TTag_Record& tag, const std::string& value, const std::string& vr,
                             const std::string& name, const std::string& vm) {
    return AddElement(tag.Group, tag.Element, value, vr, name, vm);
}

// True for sequences as well as plain elements, since it relies on GetTagInfo. HasElement below is
// true only for plain elements.
bool TdcmHdrObj::HasTag(const TTag_Record& tag) const {
    std::string n, v, m;
    return GetTagInfo(tag, n, v, m);
}

bool TdcmHdrObj::HasElement(int32_t group, int32_t element) const {
    return FindTag(group, element) != nullptr;
}

TdcmHdrObj* TdcmHdrObj::AddTagSequence(const TTag_Record& tag, const std::string& description, const std::string& vr,
                                       const std::string& name, const std::string& vm) {
    return AddSequence(tag.Group, tag.Element, description, vr, name, vm);
}

// Items are numbered from 1: with ItemCount 3, indexes 1..3 map to list positions 0..2. Any other
// index, or a node that is not a sequence, gives null.
TdcmHdrObj* TdcmHdrObj::GetItem(int32_t index) const {
    if (!IsSequence || index < 1 || index > ItemCount()) return nullptr;
    return ItemList()[static_cast<size_t>(index - 1)].Node.get();
}

// `frame` counts from 1 into the per-frame items. The shared item is used only when the frame's
// own item is missing or lacks the macro tag.
TdcmHdrObj* TdcmHdrObj::GetFunctionalGroup(int32_t frame, const TTag_Record& tag) const {
    if (TdcmHdrObj* perFrame = FindSequence(0x5200, 0x9230)) {
        TdcmHdrObj* item = ItemOf(perFrame, frame);
        if (item && item->HasTag(tag)) return item;
    }
    if (TdcmHdrObj* shared = FindSequence(0x5200, 0x9229)) {
        TdcmHdrObj* item = ItemOf(shared, 1);
        if (item && item->HasTag(tag)) return item;
    }
    return nullptr;
}

// Reads Image Orientation (Patient) (0020,0037) from the frame's Plane Orientation macro as
// backslash-separated text. Returns true only when that text is non-empty.
bool TdcmHdrObj::GetFrameOrientation(int32_t frame, std::string& text) const {
    text.clear();
    if (TdcmHdrObj* item = FrameMacroItem(*this, frame, {0x0020, 0x9116})) text = item->GetElementValue(0x0020, 0x0037);
    return !text.empty();
}

bool TdcmHdrObj::GetFramePosition(int32_t frame, std::string& text) const {
    text.clear();
    if (TdcmHdrObj* item = FrameMacroItem(*this, frame, {0x0020, 0x9113})) text = item->GetElementValue(0x0020, 0x0032);
    return !text.empty();
}

// The spacing text must hold a backslash: "0.5\0.6" gives row 0.5 and column 0.6. Each half is
// written only when it parses, so a partly valid value leaves one output set while the method
// returns false.
bool TdcmHdrObj::GetFramePixelSpacing(int32_t frame, double& row, double& column) const {
    row = 0;
    column = 0;
    TdcmHdrObj* item = FrameMacroItem(*this, frame, {0x0028, 0x9110});
    if (!item) return false;
    const std::string spacing = item->GetElementValue(0x0028, 0x0030);
    const size_t sep = spacing.find('\\');
    if (sep == std::string::npos) return false;
    double r = 0, c = 0;
    const bool okRow = TryStrToFloat(std::string_view(spacing).substr(0, sep), r);
    const bool okCol = TryStrToFloat(std::string_view(spacing).substr(sep + 1), c);
    if (okRow) row = r;
    if (okCol) column = c;
    return okRow && okCol;
}

// Without a readable value, the center stays -1 and the width stays 0. Each value is rounded
// separately, and true requires both to parse.
bool TdcmHdrObj::GetFrameWindow(int32_t frame, int32_t& width, int32_t& center) const {
    width = 0;
    center = -1;
    TdcmHdrObj* item = FrameMacroItem(*this, frame, {0x0028, 0x9132});
    if (!item) return false;
    double c = 0, w = 0;
    const bool okCenter = ReadFloat(item, 0x0028, 0x1050, c);
    if (okCenter) center = RoundToInt32(c);
    const bool okWidth = ReadFloat(item, 0x0028, 0x1051, w);
    if (okWidth) width = RoundToInt32(w);
    return okCenter && okWidth;
}

// The slope is read first. If the slope fails, both outputs stay 0. If only the intercept fails,
// the slope is already set while the method returns false.
bool TdcmHdrObj::GetFrameRescale(int32_t frame, float& slope, float& intercept) const {
    slope = 0;
    intercept = 0;
    TdcmHdrObj* item = FrameMacroItem(*this, frame, {0x0028, 0x9145});
    if (!item) return false;
    double s = 0, i = 0;
    if (!ReadFloat(item, 0x0028, 0x1053, s)) return false;
    slope = static_cast<float>(s);
    if (!ReadFloat(item, 0x0028, 0x1052, i)) return false;
    intercept = static_cast<float>(i);
    return true;
}

// Compares the text exactly, with no trimming. IsEnhancedMultiFrame passes the SOP Class UID
// (0008,0016) as GetElementValue returns it, trimmed.
bool IsEnhancedSOPClass(std::string_view uid) {
    return uid == "1.2.840.10008.5.1.4.1.1.4.1" || uid == "1.2.840.10008.5.1.4.1.1.2.1" ||
           uid == "1.2.840.10008.5.1.4.1.1.12.1.1" || uid == "1.2.840.10008.5.1.4.1.1.12.2.1";
}

bool TdcmHdrObj::IsEnhancedMultiFrame() const {
    return IsEnhancedSOPClass(GetTagValue({0x0008, 0x0016}));
}

// Walks the regions in item order and takes the first whose bounds are all readable and contain
// (x,y). Units text is set only when the X and Y unit codes match and lie in 0..12. Code 3 scales
// both deltas by 10, so 0.02 per pixel becomes 0.2.
bool TdcmHdrObj::GetUltrasoundRegion(int32_t x, int32_t y, double& deltaX, double& deltaY, std::string& units) const {
    TdcmHdrObj* regions = FindSequence(0x0018, 0x6011);
    if (!regions) return false;
    for (int32_t i = 1; i <= regions->ItemCount(); ++i) {
        TdcmHdrObj* item = regions->GetItem(i);
        int64_t x0 = 0, y0 = 0, x1 = 0, y1 = 0;
        if (!ReadInt(item, 0x0018, 0x6018, x0) || !ReadInt(item, 0x0018, 0x601A, y0) ||
            !ReadInt(item, 0x0018, 0x601C, x1) || !ReadInt(item, 0x0018, 0x601E, y1))
            continue;
        // The bounds are inclusive: a region from x0 = 0 to x1 = 639 contains x = 639.
        if (!(x0 <= x && x <= x1 && y0 <= y && y <= y1)) continue;
        ReadFloat(item, 0x0018, 0x602C, deltaX);
        ReadFloat(item, 0x0018, 0x602E, deltaY);
        int64_t unitX = -1, unitY = -1;
        ReadInt(item, 0x0018, 0x6024, unitX);
        ReadInt(item, 0x0018, 0x6026, unitY);
        units.clear();
        if (unitX == unitY && unitX >= 0 && unitX <= 12) units = kUnitTexts[unitX];
        if (unitX == 3) {
            deltaX *= 10;
            deltaY *= 10;
        }
        return true;
    }
    return false;
}

}  // namespace vex
