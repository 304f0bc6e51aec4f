#pragma once
// What a pane should show of a generated object, worked out from the object's own values and the
// operations a user applied, with none of the pane's code: the samples of the frame or frame grid,
// mirrored and turned, filtered with the 3 x 3 kernels, zoomed by the 15-bit bilinear rule and
// windowed by DICOM's linear function; where an image point is drawn; the corner text; the
// orientation markers; the short forms drawn into the picture.

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <map>
#include <numbers>
#include <string>
#include <vector>

#include "tests/view/pane/GeneratedImages.h"

namespace vex::test::ref {

// ---- numbers as the corner text writes them ----------------------------------------------------

// Halves to even, as everywhere in the viewer.
inline int64_t RoundEven(double v) { return static_cast<int64_t>(std::nearbyint(v)); }

// The shortest text that reads back as the value, without exponent.
inline std::string General(double v) {
    char buf[64];
    const auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed);
    return std::string(buf, r.ptr);
}

// One decimal, the value's decimal digits rounded with halves away from zero, as the pane writes
// every length (5.25 is "5.3").
inline std::string Fixed1(double v) {
    char buf[400];
    // Every digit of the value (a double's exact decimal ends within 1074 places; 17 significant
    // digits decide the rounding as the pane decides it).
    const auto r = std::to_chars(buf, buf + sizeof buf, std::fabs(v), std::chars_format::scientific, 17);
    const std::string text(buf, r.ptr);
    const size_t e = text.find('e');
    std::string digits;
    for (char c : text.substr(0, e))
        if (c != '.') digits += c;
    const int exponent = std::stoi(text.substr(e + 1));  // digits[0] stands at 10^exponent
    // Units and tenths: the digits down to 10^-1, the next one rounds.
    const int keep = exponent + 2;
    int64_t tenths = 0;
    for (int k = 0; k < keep && k < static_cast<int>(digits.size()); ++k) tenths = 10 * tenths + (digits[static_cast<size_t>(k)] - '0');
    for (int k = static_cast<int>(digits.size()); k < keep; ++k) tenths *= 10;
    if (keep >= 0 && keep < static_cast<int>(digits.size()) && digits[static_cast<size_t>(keep)] >= '5') ++tenths;
    if (keep < 0) tenths = 0;
    const std::string sign = std::signbit(v) && tenths != 0 ? "-" : "";
    return sign + std::to_string(tenths / 10) + "." + std::to_string(tenths % 10);
}

// "yyyymmdd" as the pane writes dates.
inline std::string Date(const std::string& da) {
    if (da.size() != 8) return da;
    return da.substr(0, 4) + "-" + da.substr(4, 2) + "-" + da.substr(6, 2);
}

inline std::string PersonName(const std::string& pn) {
    std::string out;
    for (char c : pn) {
        if (c == '^') out += ", ";
        else out += c;
    }
    return out;
}

// ---- the 3 x 3 filters ----------------------------------------------------------------------------

struct TKernel {
    const char* Name;
    std::array<int, 9> W;
    int Divisor;
};
inline constexpr TKernel kSharpen{"sharpen", {-1, -1, -1, -1, 16, -1, -1, -1, -1}, 8};
inline constexpr TKernel kSlightlySoften{"slight soften", {0, 1, 0, 1, 2, 1, 0, 1, 0}, 6};
inline constexpr TKernel kBlur{"blur", {3, 3, 3, 3, 8, 3, 3, 3, 3}, 32};
inline constexpr TKernel kEdgeEnhance{"edge enhance", {0, -1, 0, -1, 5, -1, 0, -1, 0}, 1};

// ---- sample buffers ------------------------------------------------------------------------------

// Samples of the pane's buffer as the reference holds them: grey values shifted to be unsigned
// (stored + Offset), or R, G, B.
struct TBuffer {
    int W = 0, H = 0, Channels = 1;
    std::vector<int32_t> V;
    void Reset(int w, int h, int channels, int32_t fill = 0) {
        W = w, H = h, Channels = channels;
        V.assign(static_cast<size_t>(w) * h * channels, fill);
    }
    int32_t& At(int x, int y, int c = 0) { return V[(static_cast<size_t>(y) * W + x) * Channels + c]; }
    int32_t At(int x, int y, int c = 0) const { return V[(static_cast<size_t>(y) * W + x) * Channels + c]; }
};

// How a grey image's samples are held: shifted by Offset to be unsigned, clamped to MaxValue by a
// filter; a modality value is (u - Offset) x slope + intercept.
struct TSampleScale {
    int32_t Offset = 0;
    int32_t MaxValue = 255;
};
inline TSampleScale ScaleOf(const TGenImage& g) {
    if (g.Colour || g.Bits <= 8) return {0, 255};
    const int bits = g.Signed ? 16 : 12;
    return {g.Signed ? 1 << (bits - 1) : 0, (1 << bits) - 1};
}

// The frame grid's layout: tiles of the image's size with 7-sample gaps and border.
struct TGridLayout {
    int Rows = 1, Cols = 1;
    bool Active() const { return Rows > 1 || Cols > 1; }
    int Width(const TGenImage& g) const { return Active() ? Cols * (g.Columns + 7) + 7 : g.Columns; }
    int Height(const TGenImage& g) const { return Active() ? Rows * (g.Rows + 7) + 7 : g.Rows; }
    // The top-left sample of tile t (0-based, row-major).
    int TileX(const TGenImage& g, int t) const { return Active() ? 7 + (t % Cols) * (g.Columns + 7) : 0; }
    int TileY(const TGenImage& g, int t) const { return Active() ? 7 + (t / Cols) * (g.Rows + 7) : 0; }
};

// The samples before mirrors and turns: the frame, or the tiles of `frames` laid out in the grid
// on the background, the largest value of the first tile. A grid of a list's files (or of an
// enhanced object's frames) holds every tile on the first tile's rescale (its modality values through that rescale backwards, rounded
// half to even); a frame alone is its file's own stored values.
inline TBuffer Compose(const TGenImage& g, const TGridLayout& grid, const std::vector<int32_t>& frames) {
    const TSampleScale s = ScaleOf(g);
    TBuffer b;
    const int ch = g.Colour ? 3 : 1;
    const int32_t first = frames.front();
    auto sample = [&](int x, int y, int32_t f, int c) -> int32_t {
        // An overlay plane is burnt in above every stored value (12 bits here).
        if (c == 0 && g.OverlayAt(x, y)) return (1 << 12) + s.Offset;
        if (c > 0 || !g.OwnFrameValues() || !grid.Active() || f == first) return g.Stored(x, y, f, c) + (c == 0 ? s.Offset : 0);
        const double m = g.ModalityValue(g.Stored(x, y, f), f);
        return static_cast<int32_t>(RoundEven((m - g.FileIntercept(first)) / g.FileSlope(first))) + s.Offset;
    };
    int32_t background = 0;
    if (grid.Active()) {
        double best = -1e300;
        for (int y = 0; y < g.Rows; ++y)
            for (int x = 0; x < g.Columns; ++x)
                if (g.ModalityValue(g.Stored(x, y, first), first) > best) {
                    best = g.ModalityValue(g.Stored(x, y, first), first);
                    background = g.Stored(x, y, first) + s.Offset;
                }
    }
    b.Reset(grid.Width(g), grid.Height(g), ch, background);
    for (size_t t = 0; t < frames.size(); ++t) {
        const int x0 = grid.TileX(g, static_cast<int>(t)), y0 = grid.TileY(g, static_cast<int>(t));
        for (int y = 0; y < g.Rows; ++y)
            for (int x = 0; x < g.Columns; ++x)
                for (int c = 0; c < ch; ++c) b.At(x0 + x, y0 + y, c) = sample(x, y, frames[t], c);
    }
    return b;
}

// Non-square pixels (a Pixel Aspect Ratio "vertical\horizontal" of two positive values, or
// without one a Pixel Spacing "row\column" of two unequal ones) are squeezed before mirrors and
// turns: the longer side of a pixel keeps its samples, the other axis is narrowed in proportion
// (rounded, one sample at least).
inline void SqueezedSize(const TGenImage& g, int w, int h, int& sw, int& sh) {
    sw = w, sh = h;
    const std::string a = *g.Aspect ? g.Aspect : g.PixelSpacing;
    const size_t sep = a.find('\\');
    if (sep == std::string::npos) return;
    const double v = std::stod(a.substr(0, sep)), hz = std::stod(a.substr(sep + 1));
    if (!(v > 0) || !(hz > 0) || v == hz) return;
    if (hz < v) sw = static_cast<int>(std::max<int64_t>(1, RoundEven(w * hz / v)));
    else sh = static_cast<int>(std::max<int64_t>(1, RoundEven(h * v / hz)));
}
// The squeeze takes the nearest sample to each new pixel's centre.
inline TBuffer Squeeze(const TBuffer& in, int w, int h) {
    if (w == in.W && h == in.H) return in;
    TBuffer out;
    out.Reset(w, h, in.Channels);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            for (int c = 0; c < in.Channels; ++c)
                out.At(x, y, c) = in.At(static_cast<int>((2LL * x + 1) * in.W / (2LL * w)),
                                        static_cast<int>((2LL * y + 1) * in.H / (2LL * h)), c);
    return out;
}

// Mirrors (top-bottom, then left-right) and a quarter turn clockwise.
inline TBuffer Orient(const TBuffer& in, bool flipRight, bool flipDown, int angle) {
    TBuffer out;
    const bool swap = angle == 90 || angle == 270;
    out.Reset(swap ? in.H : in.W, swap ? in.W : in.H, in.Channels);
    for (int Y = 0; Y < out.H; ++Y)
        for (int X = 0; X < out.W; ++X) {
            // The sample of the mirrored buffer shown at (X, Y).
            int x = X, y = Y;
            if (angle == 90) x = Y, y = in.H - 1 - X;
            else if (angle == 180) x = in.W - 1 - X, y = in.H - 1 - Y;
            else if (angle == 270) x = in.W - 1 - Y, y = X;
            if (flipRight) x = in.W - 1 - x;
            if (flipDown) y = in.H - 1 - y;
            for (int c = 0; c < in.Channels; ++c) out.At(X, Y, c) = in.At(x, y, c);
        }
    return out;
}

// One pass of a 3 x 3 filter: the border keeps its values; inner samples become the weighted sum
// of their neighbourhood as it was, divided (toward zero) and clamped to 0 .. maxValue.
inline void Convolve(TBuffer& b, const TKernel& k, int32_t maxValue) {
    if (b.W < 3 || b.H < 3) return;
    const TBuffer before = b;
    for (int y = 1; y + 1 < b.H; ++y)
        for (int x = 1; x + 1 < b.W; ++x)
            for (int c = 0; c < b.Channels; ++c) {
                int64_t sum = 0;
                for (int j = 0; j < 9; ++j) sum += int64_t{k.W[static_cast<size_t>(j)]} * before.At(x + j % 3 - 1, y + j / 3 - 1, c);
                b.At(x, y, c) = static_cast<int32_t>(std::clamp<int64_t>(sum / k.Divisor, 0, maxValue));
            }
}

// The bilinear zoom with 15-bit fractions: output i takes source p = i x step, step =
// ((src - 1) << 15) div (dst - 1), between samples p >> 15 and the next (the last one stays).
struct TAxis {
    std::vector<int> I0, I1, F;
};
inline TAxis Axis(int src, int dst) {
    TAxis a;
    a.I0.resize(static_cast<size_t>(dst));
    a.I1.resize(static_cast<size_t>(dst));
    a.F.assign(static_cast<size_t>(dst), 0);
    if (dst < 2 || src < 2) {
        for (int i = 0; i < dst; ++i)
            a.I0[static_cast<size_t>(i)] = a.I1[static_cast<size_t>(i)] =
                std::min<int>(static_cast<int>((2LL * i + 1) * src / (2LL * dst)), src - 1);
        return a;
    }
    const int64_t step = (int64_t{src - 1} << 15) / (dst - 1);
    for (int i = 0; i < dst; ++i) {
        const int64_t p = i * step;
        const int i0 = static_cast<int>(std::min<int64_t>(p >> 15, src - 1));
        a.I0[static_cast<size_t>(i)] = i0;
        a.I1[static_cast<size_t>(i)] = i0 + 1 < src ? i0 + 1 : i0;
        a.F[static_cast<size_t>(i)] = static_cast<int>(p & 0x7FFF);
    }
    return a;
}
inline TBuffer Zoom(const TBuffer& in, int dw, int dh) {
    if (dw == in.W && dh == in.H) return in;
    const TAxis ax = Axis(in.W, dw), ay = Axis(in.H, dh);
    TBuffer out;
    out.Reset(dw, dh, in.Channels);
    for (int y = 0; y < dh; ++y) {
        const int64_t fy = ay.F[static_cast<size_t>(y)];
        for (int x = 0; x < dw; ++x) {
            const int64_t fx = ax.F[static_cast<size_t>(x)];
            const int64_t w01 = (fx * (32768 - fy)) >> 15, w00 = (32768 - fy) - w01;
            const int64_t w11 = (fx * fy) >> 15, w10 = fy - w11;
            const int x0 = ax.I0[static_cast<size_t>(x)], x1 = ax.I1[static_cast<size_t>(x)];
            const int y0 = ay.I0[static_cast<size_t>(y)], y1 = ay.I1[static_cast<size_t>(y)];
            for (int c = 0; c < in.Channels; ++c)
                out.At(x, y, c) = static_cast<int32_t>(
                    (in.At(x0, y0, c) * w00 + in.At(x1, y0, c) * w01 + in.At(x0, y1, c) * w10 + in.At(x1, y1, c) * w11) >> 15);
        }
    }
    return out;
}

// The picture's size at a zoom: each side x zoom / 100, rounded, at least 1.
inline int Zoomed(int side, int zoomPct) {
    return static_cast<int>(std::max<int64_t>(1, RoundEven(static_cast<double>(static_cast<float>(zoomPct) / 100.0f) * side)));
}

// DICOM's linear window onto 0 .. 255 for a modality value, inverted for MONOCHROME1.
inline int GreyOf(const TGenImage& g, double value, double width, double center) {
    const int v = VoiFunction(g.VoiFunction, value, center, width);
    return g.Mono1 ? 255 - v : v;
}
// The same for a grey sample u of the buffer, on the rescale of `frame` (the first tile's in a
// grid).
inline int Grey(const TGenImage& g, double u, double width, double center, int32_t frame = 1) {
    return GreyOf(g, g.ModalityValue(u - ScaleOf(g).Offset, frame), width, center);
}

// The turned picture's size for another angle: the bounding box of the turned rectangle, about
// whole-pixel half sizes.
inline void TurnedSize(int w, int h, double angle, int& W, int& H) {
    const double t = angle * std::numbers::pi / 180.0, cs = std::cos(t), sn = std::sin(t);
    const double a = w / 2, b = h / 2;
    const int64_t x1 = RoundEven(cs * (-a) - sn * (-b)), x2 = RoundEven(cs * (-a) - sn * b);
    const int64_t y1 = RoundEven(cs * (-b) - sn * (-a)), y2 = RoundEven(cs * b - sn * (-a));
    W = static_cast<int>(2 * std::max(std::llabs(x1), std::llabs(x2)));
    H = static_cast<int>(2 * std::max(std::llabs(y1), std::llabs(y2)));
}

// ---- where an image point is drawn ----------------------------------------------------------------

struct TOrientation {
    double Angle = 0;
    bool FlipRight = false, FlipDown = false;
    bool Quarter() const { return std::fmod(Angle, 90.0) == 0; }
};

// An image point (on pixel edges, 0 .. columns) of an unturned buffer of w x h as turned, at
// 100 %: exact for quarter turns, about the centres for other angles.
inline std::pair<double, double> Turned(int w, int h, const TOrientation& o, double x, double y) {
    if (o.FlipRight) x = w - x;
    if (o.FlipDown) y = h - y;
    if (o.Angle == 0) return {x, y};
    if (o.Angle == 90) return {h - y, x};
    if (o.Angle == 180) return {w - x, h - y};
    if (o.Angle == 270) return {y, w - x};
    int W = 0, H = 0;
    TurnedSize(w, h, o.Angle, W, H);
    const double t = o.Angle * std::numbers::pi / 180.0;
    const double dx = x - w / 2.0, dy = y - h / 2.0;
    return {std::cos(t) * dx - std::sin(t) * dy + W / 2.0, std::sin(t) * dx + std::cos(t) * dy + H / 2.0};
}

// ---- orientation markers ----------------------------------------------------------------------------

// The patient direction of a letter as a vector (x left, y posterior, z head).
inline std::array<int, 3> Direction(char letter) {
    switch (letter) {
        case 'L': return {1, 0, 0};
        case 'R': return {-1, 0, 0};
        case 'P': return {0, 1, 0};
        case 'A': return {0, -1, 0};
        case 'H': return {0, 0, 1};
        case 'F': return {0, 0, -1};
        default: return {0, 0, 0};
    }
}
inline std::string Letters(const std::array<int, 3>& d) {
    std::string out;
    if (d[0]) out += d[0] > 0 ? 'L' : 'R';
    if (d[1]) out += d[1] > 0 ? 'P' : 'A';
    if (d[2]) out += d[2] > 0 ? 'H' : 'F';
    return out;
}

// The patient's side that lies toward a screen direction (sx, sy) (one unit right or down, or
// the opposites), from the directions of the image's rows and columns (Patient Orientation,
// row\column) and the view's mirrors and turn; empty for other turns or without orientation.
inline std::string Toward(const std::string& orientation, const TOrientation& o, int sx, int sy) {
    const size_t sep = orientation.find('\\');
    if (!o.Quarter() || sep == std::string::npos) return {};
    std::array<int, 3> row{}, column{};
    for (char c : orientation.substr(0, sep))
        for (int k = 0; k < 3; ++k) row[static_cast<size_t>(k)] += Direction(c)[static_cast<size_t>(k)];
    for (char c : orientation.substr(sep + 1))
        for (int k = 0; k < 3; ++k) column[static_cast<size_t>(k)] += Direction(c)[static_cast<size_t>(k)];
    // The image direction the screen direction shows: turned back, then mirrored back.
    const double t = -o.Angle * std::numbers::pi / 180.0;
    double dx = std::cos(t) * sx - std::sin(t) * sy, dy = std::sin(t) * sx + std::cos(t) * sy;
    if (o.FlipRight) dx = -dx;
    if (o.FlipDown) dy = -dy;
    const int ix = static_cast<int>(std::lround(dx)), iy = static_cast<int>(std::lround(dy));
    std::array<int, 3> p{};
    for (int k = 0; k < 3; ++k) p[static_cast<size_t>(k)] = ix * row[static_cast<size_t>(k)] + iy * column[static_cast<size_t>(k)];
    return Letters(p);
}

// The markers of the left and the top edge: the patient's side toward that edge, then the notes
// of the mirrors and the turn.
inline void EdgeMarkers(const std::string& orientation, const TOrientation& o, std::string& left, std::string& top) {
    left = Toward(orientation, o, -1, 0);
    top = Toward(orientation, o, 0, -1);
    const std::string turn = "\rRotation: " + std::to_string(RoundEven(o.Angle)) + "\xC2\xB0";
    if (o.FlipDown) top += "\rFlipped vert.";
    if (o.FlipRight) {
        left += "\rFlipped hor.";
        if (o.Angle != 0) left += turn;
    } else if (o.Angle != 0) {
        left += turn;
    }
}

// ---- the corner text ------------------------------------------------------------------------------

struct TTextState {
    int32_t Frame = 1;
    double WinWidth = 0, WinCenter = 0;
    int32_t Zoom = 100;
    TOrientation View;
};

inline bool MrOrCt(const TGenImage& g) {
    const std::string c = g.SopClass;
    return c == "1.2.840.10008.5.1.4.1.1.2" || c == "1.2.840.10008.5.1.4.1.1.4" || c == "1.2.840.10008.5.1.4.1.1.20";
}

// Every label's caption, by the label's name, for an image shown alone (no grid, no cine text).
inline std::map<std::string, std::string> CornerText(const TGenImage& g, const TTextState& s) {
    std::map<std::string, std::string> t;
    t["LeftTopLabel1"] = PersonName(g.Patient);
    t["LeftTopLabel2"] = std::string(g.Sex) + " " + Date(g.Birth);
    t["LeftTopLabel3"] = std::string("ID: ") + g.Id;
    t["LeftTopLabel4"] = std::string("Acc: ") + kGenAccession;
    t["RightTopLabel1"] = kGenInstitution;
    t["RightTopLabel2"] = "Ref: " + PersonName(kGenReferring) + " / Perf: " + PersonName(kGenPerforming);
    t["RightTopLabel3"] = "Study date: " + Date(kGenStudyDate);
    const std::string tm = kGenStudyTime;
    t["RightTopLabel4"] = *g.CreationTime ? "Study time: " + tm.substr(0, 2) + ":" + tm.substr(2, 2) + ":" + tm.substr(4, 2) : "";
    std::string slice;
    if (*g.SliceLocation && std::stod(g.SliceLocation) != 0) slice = "Slice pos: " + Fixed1(std::stod(g.SliceLocation));
    if (MrOrCt(g)) slice += "  ST: " + Fixed1(std::stod(g.Thickness)) + "mm";
    t["LeftBottomLabel1"] = slice;
    t["LeftBottomLabel2"] = g.RepetitionTime ? "TR: " + std::to_string(g.RepetitionTime)
                            : g.TubeCurrent  ? "ma:" + std::to_string(g.TubeCurrent)
                                             : "";
    t["LeftBottomLabel3"] = g.EchoTime ? "TE: " + std::to_string(g.EchoTime) : g.Kvp ? "KV: " + std::to_string(g.Kvp) : "";
    t["LeftBottomLabel4"] = "W" + General(s.WinWidth) + " / C" + General(s.WinCenter);
    t["RightBottomLabel1"] = "Zoom factor: x" + General(s.Zoom / 100.0);
    t["RightBottomLabel2"] = std::to_string(g.Series) + " IMA " + std::to_string(g.Instance + s.Frame - 1);
    t["RightBottomLabel3"] = std::string("Position: ") + g.Position;
    t["RightBottomLabel4"] = g.BodyPart;
    t["MiddleTopLabel"] = *g.Description ? g.Description : " ";
    t["MiddleBottomLabel1"] = "";
    t["MiddleBottomLabel2"] = "";
    std::string left, top;
    EdgeMarkers(g.Orientation, s.View, left, top);
    t["LeftMiddleLabel2"] = left;
    t["MiddleTopLabel2"] = top;
    return t;
}

// The lines of the cine text, top to bottom, over `frame` (a list's file names its own instance).
inline std::vector<std::string> CineLines(const TGenImage& g, int32_t frame) {
    std::vector<std::string> lines{PersonName(g.Patient) + ", ID: " + g.Id,
                                   "Study Date: " + Date(kGenStudyDate) + ", Ser. No.: " + std::to_string(g.Series),
                                   "Img: " + std::to_string(g.Instance + (g.ListFiles ? frame - 1 : 0))};
    if (g.FrameTime > 0) lines.push_back("Recomm. Frame Rate: " + std::to_string(RoundEven(1000.0 / g.FrameTime)));
    return lines;
}

}  // namespace vex::test::ref
