/*
 * Handles measurement lines: backslash-separated records whose first field is an image key (a UID,
 * or UID#frame) and whose second is a record code. A line may end in a "member\NOR" pair that
 * marks it as one of four grouped lines. ParseMsmtRecord and FormatMsmtRecord both follow the
 * per-code layout from MsmtLayoutOf: value fields, then a vertex count where the layout asks for
 * one, then x, y pairs. ImageToScreen maps points both ways between image pixels and the shifted,
 * squeezed, mirrored and turned picture, and the zoom functions scale on top of it.
 */
#include "ViewerPlugin/view/tools/MsmtList.h"

#include <cmath>
#include <numbers>

#include "ViewerPlugin/core/Numbers.h"
#include "ViewerPlugin/dicom/BaseObjects.h"
#include "ViewerPlugin/view/render/Orientation.h"
#include "ViewerPlugin/view/tools/ToolIds.h"

namespace vex {

namespace {

constexpr char kSep = '\\';
constexpr std::string_view kGroupMark = "NOR";
constexpr std::string_view kDegree = "\xB0";  // Windows-1252 degree sign

std::vector<std::string> Fields(std::string_view line) {
    std::vector<std::string> fields;
    SplitString(fields, line, kSep);
    return fields;
}

// Skips `index` separators (index 0 is the key). A line with fewer fields gives an empty view: in
// "K\18\2.5", field 1 is "18" and field 5 is empty.
std::string_view FieldAt(std::string_view line, size_t index) {
    for (size_t i = 0; i < index; ++i) {
        const size_t at = line.find(kSep);
        if (at == std::string_view::npos) return {};
        line.remove_prefix(at + 1);
    }
    return line.substr(0, line.find(kSep));
}

// Saturates instead of wrapping, so coordinates pushed past the int32 range by origins, scales or
// turns stop at its ends.
int32_t ClampToInt32(int64_t v) {
    if (v > INT32_MAX) return INT32_MAX;
    if (v < INT32_MIN) return INT32_MIN;
    return static_cast<int32_t>(v);
}

// A missing, non-integer or out-of-range field fails with an error naming its index; `out` is
// written only on success.
bool ReadCoordinate(const std::vector<std::string>& f, size_t index, int32_t& out, std::string& error) {
    if (index >= f.size()) {
        error = "field " + IntToStr(static_cast<int64_t>(index)) + " missing";
        return false;
    }
    int64_t v = 0;
    if (!TryStrToInt(f[index], v)) {
        error = "field " + IntToStr(static_cast<int64_t>(index)) + " is not an integer: \"" + f[index] + "\"";
        return false;
    }
    if (v > kMsmtCoordinateLimit || v < -kMsmtCoordinateLimit) {
        error = "field " + IntToStr(static_cast<int64_t>(index)) + " out of range: " + f[index];
        return false;
    }
    out = static_cast<int32_t>(v);
    return true;
}

}  // namespace

// ---- numbers --------------------------------------------------------------------------------------

std::string MsmtGeneral(double v) { return FormatGeneral(v, 15); }
std::string MsmtFixed1(double v) { return FormatFixed(v, 1, 8); }

// ---- keys and membership ---------------------------------------------------------------------------

std::string MsmtImageKey(std::string_view uid, int32_t frame) {
    std::string key(uid);
    key += '#';
    key += IntToStr(frame);
    return key;
}

std::string_view MsmtKeyOf(std::string_view line) { return line.substr(0, line.find(kSep)); }

// A line keyed by the bare UID belongs to every frame. A frame key belongs only to its own frame,
// compared as whole text, so "1.2.3#4" matches frame 4 but not frame 40.
bool MsmtBelongs(std::string_view line, std::string_view uid, int32_t frame) {
    const std::string_view key = MsmtKeyOf(line);
    if (key == uid) return true;
    return key.size() > uid.size() && key.substr(0, uid.size()) == uid && key[uid.size()] == '#' &&
           key.substr(uid.size() + 1) == IntToStr(frame);
}

bool MsmtOfImage(std::string_view line, std::string_view uid) {
    const std::string_view key = MsmtKeyOf(line);
    // The '#' check keeps UID "1.2" from claiming lines keyed "1.2.3".
    return key == uid || (key.size() > uid.size() && key.substr(0, uid.size()) == uid && key[uid.size()] == '#');
}

bool MsmtIsCalibrationOf(std::string_view line, std::string_view uid) {
    // Only the bare UID is accepted, never a frame key, and field 1 must be the code 18.
    return MsmtKeyOf(line) == uid && line.size() > uid.size() && FieldAt(line, 1) == "18";
}

int32_t MsmtFindCalibration(const TMsmtLines& lines, std::string_view uid) {
    // Searched from the end, so with several calibrations the last one in the list wins.
    for (size_t i = lines.size(); i-- > 0;)
        if (MsmtIsCalibrationOf(lines[i], uid)) return static_cast<int32_t>(i);
    return -1;
}

bool MsmtCalibrationSpacing(std::string_view line, double& spacing) {
    // The value is everything after "UID\18\".
    const size_t first = line.find(kSep);
    if (first == std::string_view::npos) return false;
    const size_t second = line.find(kSep, first + 1);
    if (second == std::string_view::npos) return false;
    double v = 0;
    // `spacing` is left as it was unless the rest of the line is a finite positive number.
    if (!TryStrToFloat(line.substr(second + 1), v) || !std::isfinite(v) || v <= 0) return false;
    spacing = v;
    return true;
}

bool MsmtRemoveCalibration(TMsmtLines& lines, std::string_view uid) {
    const int32_t at = MsmtFindCalibration(lines, uid);
    if (at < 0) return false;
    // The distance line that defined it goes with it, but only that line: a calibration first in
    // the list, or one whose neighbour is another measurement, goes alone.
    const bool withDistance = at > 0 && MsmtOfImage(lines[at - 1], uid) && FieldAt(lines[at - 1], 1) == "5" &&
                              MsmtGroupMember(lines[at - 1]) == 0;
    // The calibration is erased first: it has the higher index, so the distance line at at − 1
    // keeps its place for the second erase.
    lines.erase(lines.begin() + at);
    if (withDistance) lines.erase(lines.begin() + (at - 1));
    return true;
}

// ---- reading and writing ---------------------------------------------------------------------------

TMsmtLayout MsmtLayoutOf(int32_t code) {
    // Each entry gives value fields, then points, matching MsmtBilateralGroup: the circle ROI has
    // three values and two corners, the angle one value and five points. Only kLineAngle ends in a
    // separator, and the polygon's −1 means its vertex count is read from the line.
    switch (code) {
        case kDistance: return {1, 2, false, true};
        case kAngle: return {1, 5, false, true};
        case kRectRoi: return {3, 2, false, true};
        case kShutter: return {0, 2, false, true};
        case kAnnotation: return {1, 2, false, true};
        case kLineAngle: return {1, 10, true, true};
        case kCircleRoi: return {3, 2, false, true};
        case kCalibration: return {1, 0, false, true};
        case kPolygonRoi: return {1, -1, false, true};
        case kRatio: return {1, 5, false, true};
        case kPerpend: return {1, 5, false, true};
        default: return {};
    }
}

bool ParseMsmtRecord(std::string_view line, TMsmtRecord& record, std::string& error) {
    // Both are reset first. On failure, `record` keeps what was read so far and `error` names the
    // first bad field.
    record = {};
    error.clear();
    std::vector<std::string> f = Fields(line);
    if (f.size() < 2) {
        error = "field 1 missing";
        if (!f.empty()) record.Key = f[0];
        return false;
    }
    record.Key = f[0];
    int64_t code = 0;
    if (!TryStrToInt(f[1], code) || code < INT32_MIN || code > INT32_MAX) {
        error = "record code is not an integer: \"" + f[1] + "\"";
        return false;
    }
    record.Code = static_cast<int32_t>(code);

    // The group pair is cut off before the layout is read, so the layout's fields are counted the
    // same with or without it. Requiring four fields keeps the key and code from being taken as
    // the pair.
    if (f.size() >= 4 && f.back() == kGroupMark) {
        int32_t member = 0;
        if (!TryStrToInt(f[f.size() - 2], member) || member < 1 || member > 4) {
            error = "group member is not 1 to 4: \"" + f[f.size() - 2] + "\"";
            return false;
        }
        record.GroupMember = member;
        f.resize(f.size() - 2);
    }

    const TMsmtLayout layout = MsmtLayoutOf(record.Code);
    if (!layout.Known) {
        record.Values.assign(f.begin() + 2, f.end());
        return true;
    }
    size_t next = 2;
    for (int32_t i = 0; i < layout.ValueFields; ++i, ++next) {
        if (next >= f.size()) {
            error = "field " + IntToStr(static_cast<int64_t>(next)) + " missing";
            return false;
        }
        record.Values.push_back(f[next]);
    }
    int64_t points = layout.PointCount;
    if (points < 0) {
        int32_t count = 0;
        if (!ReadCoordinate(f, next, count, error)) return false;
        ++next;
        // A negative count reads as no vertices. A count above half the remaining fields fails
        // before the reserve, so the reserve is bounded by the line: a count of 3 with five fields
        // left fails, as 5 / 2 is 2.
        points = count < 0 ? 0 : count;
        if (points > static_cast<int64_t>((f.size() - next) / 2)) {
            error = "vertex count " + IntToStr(count) + " exceeds the fields";
            return false;
        }
    }
    record.Points.reserve(static_cast<size_t>(points));
    for (int64_t i = 0; i < points; ++i) {
        TPoint p;
        if (!ReadCoordinate(f, next, p.X, error) || !ReadCoordinate(f, next + 1, p.Y, error)) return false;
        next += 2;
        record.Points.push_back(p);
    }
    return true;
}

// The order is key, code, values, the vertex count for a counted layout, the x, y pairs, the
// layout's trailing separator, and last the group pair.
std::string FormatMsmtRecord(const TMsmtRecord& record) {
    std::string line = record.Key;
    line += kSep;
    line += IntToStr(record.Code);
    for (const std::string& v : record.Values) {
        line += kSep;
        line += v;
    }
    const TMsmtLayout layout = MsmtLayoutOf(record.Code);
    if (layout.Known && layout.PointCount < 0) {
        line += kSep;
        line += IntToStr(static_cast<int64_t>(record.Points.size()));
    }
    for (const TPoint& p : record.Points) {
        line += kSep;
        line += IntToStr(p.X);
        line += kSep;
        line += IntToStr(p.Y);
    }
    if (layout.TrailingSeparator) line += kSep;
    if (record.GroupMember > 0) {
        line += kSep;
        line += IntToStr(record.GroupMember);
        line += kSep;
        line += kGroupMark;
    }
    return line;
}

// ---- value texts -------------------------------------------------------------------------------------

std::string MsmtAngleText(int32_t angle) {
    // The angle and its supplement, each followed by the degree mark: 30 gives 30 and 150. The
    // subtraction runs in 64 bits, so INT32_MIN cannot overflow it.
    std::string text = IntToStr(angle);
    text += kDegree;
    text += '/';
    text += IntToStr(180 - static_cast<int64_t>(angle));
    text += kDegree;
    return text;
}

std::string MsmtRatioText(double first, double second) {
    // The result is empty unless `first` is positive (a NaN fails too); otherwise it is second as
    // a percentage of first, then first/second.
    if (!(first > 0)) return {};
    return MsmtFixed1(second / first * 100) + "%" + MsmtFixed1(first) + "/" + MsmtFixed1(second);
}

std::string MsmtLengthsText(double second, double first) {
    // `second` is written first.
    if (!(first > 0)) return {};
    return MsmtFixed1(second) + "/" + MsmtFixed1(first);
}

std::vector<std::string> MsmtRegionValues(int32_t mean, int32_t min, int32_t max, double sd) {
    // Three value fields; the standard deviation shares the third with the maximum.
    return {IntToStr(mean), IntToStr(min), IntToStr(max) + " SD: " + MsmtFixed1(sd)};
}

std::string MsmtPolygonValue(int32_t mean, int32_t min, int32_t max, double sd, double area) {
    return IntToStr(mean) + ">" + IntToStr(min) + ">" + IntToStr(max) + ">" + MsmtFixed1(sd) + ">" + MsmtFixed1(area);
}

// ---- NOR groups --------------------------------------------------------------------------------------

TMsmtLines MsmtBilateralGroup(std::string_view key, TPoint centre1, int32_t r1, TPoint centre2, int32_t r2,
                              TPoint tip1, TPoint tip2, int32_t a1, int32_t a2) {
    // Four lines under one key, members 1 to 4 in order, which MsmtGroupRange relies on. Each
    // circle has three empty values and the corners centre + r and centre − r. Each angle has its
    // text and the points centre1, centre2, vertex, tip, vertex.
    auto circle = [&](TPoint c, int32_t r, int32_t member) {
        TMsmtRecord rec{std::string(key), kCircleRoi, {"", "", ""}, {{c.X + r, c.Y + r}, {c.X - r, c.Y - r}}, member};
        return FormatMsmtRecord(rec);
    };
    auto angle = [&](int32_t a, TPoint vertex, TPoint tip, int32_t member) {
        TMsmtRecord rec{std::string(key), kAngle, {IntToStr(a) + std::string(kDegree)},
                        {centre1, centre2, vertex, tip, vertex}, member};
        return FormatMsmtRecord(rec);
    };
    return {circle(centre1, r1, 1), circle(centre2, r2, 2), angle(a1, centre1, tip1, 3), angle(a2, centre2, tip2, 4)};
}

int32_t MsmtGroupMember(std::string_view line) {
    // Reads the number before a trailing "NOR" field, so "K\5\...\3\NOR" gives 3. It gives 0 when
    // that pair is missing or the number is not 1 to 4. The last == 0 case keeps last − 1 from
    // wrapping.
    const size_t last = line.rfind(kSep);
    if (last == std::string_view::npos || line.substr(last + 1) != kGroupMark) return 0;
    const size_t before = line.rfind(kSep, last == 0 ? 0 : last - 1);
    if (before == std::string_view::npos || before >= last) return 0;
    int32_t member = 0;
    if (!TryStrToInt(line.substr(before + 1, last - before - 1), member) || member < 1 || member > 4) return 0;
    return member;
}

// Member m at index i spans lines i − m + 1 to i − m + 4: member 3 at index 7 gives 5 to 8. A line
// outside a group, or a group that would run past either end of the list, gives just `index`. The
// other three lines are not checked.
void MsmtGroupRange(const TMsmtLines& lines, int32_t index, int32_t& first, int32_t& last) {
    first = last = index;
    if (index < 0 || index >= static_cast<int32_t>(lines.size())) return;
    const int32_t member = MsmtGroupMember(lines[static_cast<size_t>(index)]);
    if (member == 0) return;
    const int32_t start = index - member + 1;
    if (start < 0 || start + 3 >= static_cast<int32_t>(lines.size())) return;
    first = start;
    last = start + 3;
}

// ---- picture pixels and image pixels -------------------------------------------------------------------

namespace {

// A turn of the integer grid onto itself about the origin, clockwise on screen: a half turn when
// the angle lies beyond a quarter turn either way, then three shears (along x, along y, along x)
// whose sum is the rotation. Each shear moves a point by a rounded amount that depends only on
// the coordinate it leaves alone, so it is undone exactly: the turn back is the exact inverse,
// and every point lands within about a pixel of the true turn.
class TGridTurn {
public:
    explicit TGridTurn(double degrees) {
        // The angle is folded into (−180, 180], then into [−90, 90] plus a half turn: 135 becomes
        // −45 with half_ set. This keeps the shear factor tan(t/2) within ±1.
        double t = std::fmod(degrees, 360.0);
        if (t > 180) t -= 360;
        if (t <= -180) t += 360;
        if (t > 90) {
            t -= 180;
            half_ = true;
        } else if (t < -90) {
            t += 180;
            half_ = true;
        }
        const double r = t * std::numbers::pi / 180.0;
        // Shearing x by a·y, then y by b·x, then x by a·y again turns the grid by t.
        a_ = -std::tan(r / 2);
        b_ = std::sin(r);
    }
    TPoint Forward(int64_t x, int64_t y) const {
        if (half_) x = -x, y = -y;
        x += Round(a_ * static_cast<double>(y));
        y += Round(b_ * static_cast<double>(x));
        x += Round(a_ * static_cast<double>(y));
        return {ClampToInt32(x), ClampToInt32(y)};
    }
    // Undoes Forward's steps in reverse order. Each amount depends only on the coordinate its step
    // leaves alone, so it is recomputed exactly, as long as Forward did not clamp.
    TPoint Back(int64_t x, int64_t y) const {
        x -= Round(a_ * static_cast<double>(y));
        y -= Round(b_ * static_cast<double>(x));
        x -= Round(a_ * static_cast<double>(y));
        if (half_) x = -x, y = -y;
        return {ClampToInt32(x), ClampToInt32(y)};
    }

private:
    bool half_ = false;
    double a_ = 0, b_ = 0;
};

// The angle in [0, 360).
double NormalAngle(double angle) {
    double t = std::fmod(angle, 360.0);
    if (t < 0) t += 360;
    // A tiny negative angle plus 360 can round to exactly 360, which this maps to 0.
    return t >= 360 ? 0 : t;
}

}  // namespace

// Mode 0 maps an image pixel to the picture: add the origin, scale from the read size to the shown
// size, mirror, then turn. Any other mode runs the inverse steps in reverse order. A non-finite
// angle means no turn.
TPoint ImageToScreen(const TImageMapping& m, int32_t x, int32_t y, int mode) {
    const double angle = std::isfinite(m.Angle) ? NormalAngle(m.Angle) : 0;
    const int64_t C = m.Columns, R = m.Rows;
    TPoint p{mode == 0 ? ClampToInt32(int64_t{x} + m.OriginX) : x, mode == 0 ? ClampToInt32(int64_t{y} + m.OriginY) : y};
    // Points on pixel edges scale with the squeeze: (0, 0) and the far corner stay corners.
    const bool squeezeX = m.ReadColumns > 0 && m.ReadColumns != m.Columns && m.Columns > 0;
    const bool squeezeY = m.ReadRows > 0 && m.ReadRows != m.Rows && m.Rows > 0;
    auto scale = [](int32_t v, int64_t to, int64_t from) {
        return ClampToInt32(Round(static_cast<double>(v) * static_cast<double>(to) / static_cast<double>(from)));
    };
    if (mode == 0) {
        if (squeezeX) p.X = scale(p.X, m.Columns, m.ReadColumns);
        if (squeezeY) p.Y = scale(p.Y, m.Rows, m.ReadRows);
    }
    auto mirror = [&] {
        if (m.FlipRight) p.X = ClampToInt32(C - p.X);
        if (m.FlipDown) p.Y = ClampToInt32(R - p.Y);
    };
    if (mode == 0) mirror();
    if (angle == 90 || angle == 180 || angle == 270) {
        // Quarter turns move whole pixels: points on pixel edges map exactly.
        const int64_t px = p.X, py = p.Y;
        // The inverse turns by 360 − a, from the turned picture, which is R × C for a quarter
        // turn. With C 4, R 3 and a 90, (0, 0) goes to (3, 0); mode 1, with a 270 and w 3, brings
        // it back to (0, 0).
        const int a = static_cast<int>(mode == 0 ? angle : 360 - angle);
        const int64_t w = mode == 0 ? C : (a == 180 ? C : R), h = mode == 0 ? R : (a == 180 ? R : C);
        if (a == 90) p = {ClampToInt32(h - py), ClampToInt32(px)};
        else if (a == 180) p = {ClampToInt32(w - px), ClampToInt32(h - py)};
        else p = {ClampToInt32(py), ClampToInt32(w - px)};
    } else if (angle != 0) {
        // About the centres the renderer turns about: the source's (the turned picture's centre
        // less the half of the growth, in whole pixels) and the turned picture's.
        int W = 0, H = 0;
        RotatedSize(static_cast<int>(C), static_cast<int>(R), angle, W, H);
        // The centres use integer halves: with C 100 and W 141, cx is 70 and sx is 70 − 20 = 50.
        const int64_t cx = W / 2, cy = H / 2;
        const int64_t sx = cx - (W - C) / 2, sy = cy - (H - R) / 2;
        const TGridTurn turn(angle);
        if (mode == 0) {
            const TPoint t = turn.Forward(p.X - sx, p.Y - sy);
            p = {ClampToInt32(t.X + cx), ClampToInt32(t.Y + cy)};
        } else {
            const TPoint t = turn.Back(p.X - cx, p.Y - cy);
            p = {ClampToInt32(t.X + sx), ClampToInt32(t.Y + sy)};
        }
    }
    if (mode != 0) {
        mirror();
        if (squeezeX) p.X = scale(p.X, m.ReadColumns, m.Columns);
        if (squeezeY) p.Y = scale(p.Y, m.ReadRows, m.Rows);
        p = {ClampToInt32(int64_t{p.X} - m.OriginX), ClampToInt32(int64_t{p.Y} - m.OriginY)};
    }
    return p;
}

bool ScreenToImage(const TImageMapping& m, std::string_view xText, std::string_view yText, int mode, TPoint& p) {
    int32_t x = 0, y = 0;
    // On a parse failure `p` keeps its value; the mode is passed on unchanged.
    if (!TryStrToInt(xText, x) || !TryStrToInt(yText, y)) return false;
    p = ImageToScreen(m, x, y, mode);
    return true;
}

int32_t ZoomValue(int32_t v, int32_t zoom) {
    // The zoom is a percentage: 8 at 150 gives 12.
    return ClampToInt32(Round(static_cast<double>(v) * zoom / 100.0));
}

TPoint ImageToPicture(const TImageMapping& m, TPoint image) {
    const TPoint d = ImageToScreen(m, image.X, image.Y, 0);
    return {ZoomValue(d.X, m.Zoom), ZoomValue(d.Y, m.Zoom)};
}

TPoint PictureToImage(const TImageMapping& m, TPoint picture) {
    // A zoom that is not positive counts as 100, so the division stays defined before the point is
    // mapped back with mode 1.
    const double zoom = m.Zoom > 0 ? m.Zoom : 100;
    const TPoint p{ClampToInt32(Round(picture.X * 100.0 / zoom)), ClampToInt32(Round(picture.Y * 100.0 / zoom))};
    return ImageToScreen(m, p.X, p.Y, 1);
}

}  // namespace vex
