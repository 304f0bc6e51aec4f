// Edit mode: picking a measurement by its handles, loading it into the drag state to reshape it,
// writing an edited member of a bilateral template group back in place, and deleting the shown
// image's last measurement. Every list line is checked before it is read: a line too short, with
// a coordinate that is no integer or an index past the list is skipped and logged.

#include <algorithm>
#include <cmath>
#include <stdexcept>

#include "ViewerPlugin/core/Logger.h"
#include "ViewerPlugin/core/Numbers.h"
#include "ViewerPlugin/core/Strings.h"
#include "ViewerPlugin/dicom/BaseObjects.h"
#include "ViewerPlugin/view/pane/TdView.h"
#include "ViewerPlugin/view/tools/ToolGeometry.h"
#include "ViewerPlugin/view/tools/ToolIds.h"

namespace vex {

namespace {

// List lines keep their fields separated by backslashes.
std::vector<std::string_view> Fields(std::string_view line) { return SplitValues(line, '\\'); }

// A rectangle's two corners: the grabbed one follows the pointer (the second corner for the move
// handle), the other stays; only the x decides which was grabbed.
void EditCorners(TPoint p1, TPoint p2, bool moveHandle, int32_t& x, int32_t& y, TRect& rect) {
    // With the move handle grabbed, the second corner moves whatever x, y were. When both corners
    // share an x, the second one is always taken as fixed.
    if (moveHandle) {
        x = p2.X;
        y = p2.Y;
    }
    const TPoint fixed = x == p1.X ? p2 : p1;
    rect = {x, y, fixed.X, fixed.Y};
}

}  // namespace

// Reads the coordinate pair at fields `at` and `at + 1`, so `at` 3 needs at least five fields. It
// throws when the pair is missing, does not convert, or lies beyond kMsmtCoordinateLimit; only
// then is the point zoomed.
TPoint TdView::RecordPoint(std::string_view line, size_t at) const {
    const std::vector<std::string_view> f = Fields(line);
    TPoint p;
    if (at + 1 >= f.size() || !ScreenToImage(f[at], f[at + 1], 0, p))
        throw std::runtime_error("no point at field " + IntToStr(static_cast<int64_t>(at)));
    if (std::abs(p.X) > kMsmtCoordinateLimit || std::abs(p.Y) > kMsmtCoordinateLimit)
        throw std::runtime_error("point at field " + IntToStr(static_cast<int64_t>(at)) + " out of range");
    return {ZoomValue(p.X, FDCMzoomPct), ZoomValue(p.Y, FDCMzoomPct)};
}

// Each handle entry is "x/y/line", and a fourth part marks the move handle. A handle is hit when
// it lies within 7 pixels of the pointer on both axes. The first hit whose line exists and has a
// code wins: the pointer snaps to the handle and the code is returned, or -1 when nothing is hit.
int32_t TdView::HitTestControlPoint(int32_t& x, int32_t& y) {
    for (const std::string& entry : FControlPoints) {
        const std::vector<std::string_view> parts = SplitValues(entry, '/');
        int32_t px = 0, py = 0, n = 0;
        if (parts.size() < 3 || !TryStrToInt(parts[0], px) || !TryStrToInt(parts[1], py) || !TryStrToInt(parts[2], n))
            continue;
        // The differences are taken in 64 bits so that extreme coordinates cannot overflow.
        if (std::abs(static_cast<int64_t>(px) - x) >= 8 || std::abs(static_cast<int64_t>(py) - y) >= 8) continue;
        if (!MsmtList || n < 0 || n >= static_cast<int32_t>(MsmtList->size())) {
            TLogger::GetInstance().Log(TLogger::lvDev, "HitTestControlPoint", "Handle of line " + IntToStr(n) + " skipped: no such line");
            continue;
        }
        const std::string& line = (*MsmtList)[static_cast<size_t>(n)];
        const std::vector<std::string_view> f = Fields(line);
        int32_t code = 0;
        if (f.size() < 2 || !TryStrToInt(f[1], code)) {
            TLogger::GetInstance().Log(TLogger::lvDev, "HitTestControlPoint", "Line " + IntToStr(n) + " skipped: no code");
            continue;
        }
        FSelectedMsmt = n;
        FMoveHandle = parts.size() == 4;
        x = px;
        y = py;
        FGroupMember = MsmtGroupMember(line);
        int32_t first = n, last = n;
        MsmtGroupRange(*MsmtList, n, first, last);
        // A group spanning four lines (last minus first is 3) marks a bilateral template member,
        // e.g. code 12 becomes 112.
        return last - first == 3 ? code + 100 : code;
    }
    return -1;
}

void TdView::BeginEditLine(int32_t& x, int32_t& y, TRect& rect, int32_t index, double& value) {
    const std::string& line = MsmtList->at(static_cast<size_t>(index));
    const std::vector<std::string_view> f = Fields(line);
    // Field 1 holds the code, field 2 the value, and fields 3–6 the two end points, so fewer than
    // seven fields cannot be edited.
    if (f.size() < 7) throw std::runtime_error("too few fields");
    if (!TryStrToFloat(f[2], value) || !std::isfinite(value)) value = 0;
    const TPoint p1 = RecordPoint(line, 3), p2 = RecordPoint(line, 5);
    if (FMoveHandle) {
        x = p2.X;
        y = p2.Y;
    }
    // Unlike EditCorners, both coordinates decide which end was grabbed.
    const TPoint fixed = (x == p1.X && y == p1.Y) ? p2 : p1;
    rect = {x, y, fixed.X, fixed.Y};
    // The same field 2 is read again as text, with "^" standing for a comma.
    FAnnotationText = ReplaceAll(DecodeWideText(f[2], '/'), "^", ",");
}

void TdView::BeginEditRoi(int32_t& x, int32_t& y, TRect& rect, int32_t index) {
    const std::string& line = MsmtList->at(static_cast<size_t>(index));
    // Rectangle corners sit at fields 5 and 7 for a region and at fields 2 and 4 for a shutter.
    EditCorners(RecordPoint(line, 5), RecordPoint(line, 7), FMoveHandle, x, y, rect);
}

void TdView::BeginEditShutter(int32_t& x, int32_t& y, TRect& rect, int32_t index) {
    const std::string& line = MsmtList->at(static_cast<size_t>(index));
    EditCorners(RecordPoint(line, 2), RecordPoint(line, 4), FMoveHandle, x, y, rect);
}

void TdView::BeginEditAngle(int32_t& x, int32_t& y, TRect& rect, int32_t index, int32_t& x5, int32_t& y5) {
    const std::string& line = MsmtList->at(static_cast<size_t>(index));
    // The four side points sit at fields 3–10; a fifth point (the vertex) is read only when the
    // line has more than 12 fields.
    const TPoint p1 = RecordPoint(line, 3), p2 = RecordPoint(line, 5), p3 = RecordPoint(line, 7), p4 = RecordPoint(line, 9);
    if (Fields(line).size() > 12) {
        const TPoint p5 = RecordPoint(line, 11);
        x5 = p5.X;
        y5 = p5.Y;
    }
    if (FMoveHandle) {
        x = p2.X;
        y = p2.Y;
    }
    const TPoint at{x, y};
    // The side holding the grabbed point becomes the rectangle being dragged, and the other side
    // is kept in FFirstSide as already drawn. A point on neither of the first two points is taken
    // to be on the second side.
    if (at == p1 || at == p2) {
        FFirstSide = {p3, p4};
        const TPoint fixed = at == p1 ? p2 : p1;
        rect = {x, y, fixed.X, fixed.Y};
    } else {
        FFirstSide = {p1, p2};
        const TPoint fixed = at == p3 ? p4 : p3;
        rect = {x, y, fixed.X, fixed.Y};
    }
    FFirstSideDone = true;
}

void TdView::RewriteGroupMember() {
    // start is the group's first line, e.g. member 2 at index 9 gives start 8, so the angle lines
    // go to 10 and 11.
    const int32_t k = FGroupMember, i = FGroupIndex, start = i + 1 - k;
    // The drag rectangle holds the pressed point in Right/Bottom and the current point in
    // Left/Top.
    const TPoint press{FDragRect.Right, FDragRect.Bottom}, cur{FDragRect.Left, FDragRect.Top};
    const int32_t cell = GridCellAt(press);
    const std::string key = CellKey(cell);
    auto img = [this, cell](TPoint p) { return PictureToCellPoint(p, cell); };
    if (k == 1 || k == 2) {
        InsertRecord(i, {key, kCircleRoi, {"", "", ""}, {img(press), img(cur)}, k});
        const TPoint centre{FDragRect.Left + (FDragRect.Right - FDragRect.Left) / 2,
                            FDragRect.Top + (FDragRect.Bottom - FDragRect.Top) / 2};
        (k == 1 ? FTemplateCentre1 : FTemplateCentre2) = centre;
        // Moving a circle changes its centre, so both angle lines of the group are rebuilt from
        // the two centres and the two tips.
        const TPoint c1 = FTemplateCentre1, c2 = FTemplateCentre2, t1 = FTemplateTip1, t2 = FTemplateTip2;
        double iy = 0, ix = 0, a1 = 0, a2 = 0;
        LineIntersectionAngle(c1, c2, {t1.X, t1.Y, c1.X, c1.Y}, true, iy, ix, a1);
        LineIntersectionAngle(c2, t2, {c1.X, c1.Y, c2.X, c2.Y}, true, iy, ix, a2);
        const TMsmtLines group = MsmtBilateralGroup(key, img(c1), 0, img(c2), 0, img(t1), img(t2),
                                                    180 - RoundClamp32(a1), 180 - RoundClamp32(a2));
        TMsmtRecord r3, r4;
        std::string error;
        ParseMsmtRecord(group[2], r3, error);
        ParseMsmtRecord(group[3], r4, error);
        InsertRecord(start + 2, r3);
        InsertRecord(start + 3, r4);
        FFirstSideDone = false;
    } else if (k == 3 || k == 4) {
        const size_t slash = FAngleText.find('/');
        const std::string value = slash == std::string::npos ? FAngleText : FAngleText.substr(slash + 1);
        InsertRecord(i, {key, kAngle, {value}, {img(FFirstSide[0]), img(FFirstSide[1]), img(press), img(cur), img(FVertex)}, k});
    }
    FGroupEdit = false;
    RedrawWithMeasurements();
    FFirstSideDone = false;
    // The mouse-up handler runs after the redraw, so it sees the rewritten list, and the tool is
    // restored last.
    if (OndViewMouseUp) OndViewMouseUp(*this);
    RestoreTool();
}

void TdView::DeleteLastMeassurement() {
    if (MsmtList) {
        const std::string uid = MsmtUid();
        // Scans from the end and acts on one line only: the last one of the shown image. A
        // calibration line removes the calibration instead of being deleted. The image is redrawn
        // even when there is no list.
        for (int32_t i = static_cast<int32_t>(MsmtList->size()) - 1; i >= 0; --i) {
            const std::string& line = (*MsmtList)[static_cast<size_t>(i)];
            if (!MsmtOfImage(line, uid)) continue;
            if (MsmtIsCalibrationOf(line, uid)) RemoveCalibration();
            else DeleteRecordAt(i);
            break;
        }
    }
    RedrawImage();
    DisplayMeasurements();
    RequestRepaint();
}

}  // namespace vex
