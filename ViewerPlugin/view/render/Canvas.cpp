/*
 * Turns the public TCanvas drawing calls into calls on the virtual Do* primitives, passing the
 * current Pen, Brush and Font, and implements the recording back end, which appends each primitive
 * call to commands_ as a TCanvasCommand. MoveTo and LineTo share the pen position, so connected
 * lines chain. Text in a rectangle runs in two steps: LayoutText strips prefixes, splits, expands
 * tabs, wraps, adds ellipses and places the lines, measuring only through DoTextExtent. TextRect
 * then hands those lines to DoTextRect. The recording canvas has fixed metrics, so its layouts can
 * be computed by hand.
 */
#include "ViewerPlugin/view/render/Canvas.h"

#include <algorithm>
#include <iterator>
#include <optional>

namespace vex {

// The pen position moves only after the segment is drawn, so a run of LineTo calls draws connected
// segments.
void TCanvas::LineTo(int32_t x, int32_t y) {
    const TPoint to{x, y};
    DoLine(penPos_, to, Pen);
    penPos_ = to;
}

void TCanvas::Line(int32_t x1, int32_t y1, int32_t x2, int32_t y2) {
    MoveTo(x1, y1);
    LineTo(x2, y2);
}

// An empty span never reaches the back end, so the recording canvas keeps no command for it.
void TCanvas::Polyline(std::span<const TPoint> points) {
    if (!points.empty()) DoPolyline(points, Pen);
}

void TCanvas::Polygon(std::span<const TPoint> points) {
    if (!points.empty()) DoPolygon(points, Pen, Brush);
}

void TCanvas::Rectangle(int32_t x1, int32_t y1, int32_t x2, int32_t y2) {
    DoRectangle({x1, y1}, {x2, y2}, Pen, Brush);
}

void TCanvas::Ellipse(int32_t x1, int32_t y1, int32_t x2, int32_t y2) {
    DoEllipse({x1, y1}, {x2, y2}, Pen, Brush);
}

void TCanvas::FillRect(int32_t x1, int32_t y1, int32_t x2, int32_t y2) {
    DoFillRect({x1, y1}, {x2, y2}, Brush);
}

void TCanvas::TextOut(int32_t x, int32_t y, std::string_view text) {
    DoTextOut({x, y}, text, Font, Brush);
}

std::vector<TCanvasCommand> TRecordingCanvas::CommandsOf(TCanvasOp op) const {
    std::vector<TCanvasCommand> out;
    std::copy_if(commands_.begin(), commands_.end(), std::back_inserter(out),
                 [op](const TCanvasCommand& c) { return c.Op == op; });
    return out;
}

// Size 8 gives (24 + 2) / 4 = 6 pixels; 64-bit arithmetic avoids overflow for huge sizes, and the
// clamp keeps zero or negative sizes at 1.
int32_t TRecordingCanvas::CharWidth(const TCanvasFont& font) {
    const int64_t w = (3 * static_cast<int64_t>(font.Size) + 2) / 4;
    return static_cast<int32_t>(std::clamp<int64_t>(w, 1, 1 << 16));
}

// Size 8 gives 12 pixels, size 1 gives 1 (the clamp's floor).
int32_t TRecordingCanvas::LineHeight(const TCanvasFont& font) {
    const int64_t h = 3 * static_cast<int64_t>(font.Size) / 2;
    return static_cast<int32_t>(std::clamp<int64_t>(h, 1, 1 << 16));
}

// The returned reference points into commands_ and is valid only until the next emplace_back, so
// each Do* fills it at once.
TCanvasCommand& TRecordingCanvas::Add(TCanvasOp op) {
    TCanvasCommand& c = commands_.emplace_back();
    c.Op = op;
    return c;
}

void TRecordingCanvas::DoLine(TPoint from, TPoint to, const TCanvasPen& pen) {
    TCanvasCommand& c = Add(TCanvasOp::Line);
    c.Points = {from, to};
    c.Pen = pen;
}

void TRecordingCanvas::DoPolyline(std::span<const TPoint> points, const TCanvasPen& pen) {
    TCanvasCommand& c = Add(TCanvasOp::Polyline);
    c.Points.assign(points.begin(), points.end());
    c.Pen = pen;
}

void TRecordingCanvas::DoPolygon(std::span<const TPoint> points, const TCanvasPen& pen, const TCanvasBrush& brush) {
    TCanvasCommand& c = Add(TCanvasOp::Polygon);
    c.Points.assign(points.begin(), points.end());
    c.Pen = pen;
    c.Brush = brush;
}

void TRecordingCanvas::DoRectangle(TPoint a, TPoint b, const TCanvasPen& pen, const TCanvasBrush& brush) {
    TCanvasCommand& c = Add(TCanvasOp::Rectangle);
    c.Points = {a, b};
    c.Pen = pen;
    c.Brush = brush;
}

void TRecordingCanvas::DoEllipse(TPoint a, TPoint b, const TCanvasPen& pen, const TCanvasBrush& brush) {
    TCanvasCommand& c = Add(TCanvasOp::Ellipse);
    c.Points = {a, b};
    c.Pen = pen;
    c.Brush = brush;
}

void TRecordingCanvas::DoFillRect(TPoint a, TPoint b, const TCanvasBrush& brush) {
    TCanvasCommand& c = Add(TCanvasOp::FillRect);
    c.Points = {a, b};
    c.Brush = brush;
}

void TRecordingCanvas::DoTextOut(TPoint at, std::string_view text, const TCanvasFont& font, const TCanvasBrush& brush) {
    TCanvasCommand& c = Add(TCanvasOp::Text);
    c.Points = {at};
    c.Text.assign(text);
    c.Font = font;
    c.Brush = brush;
}

// For example, "héllo" is 6 bytes but 5 code points, so at size 8 it measures 30 by 12. The height
// does not depend on the text, even when it is empty.
TSize TRecordingCanvas::DoTextExtent(std::string_view text, const TCanvasFont& font) {
    // Count code points: every byte that does not continue a UTF-8 sequence.
    int64_t chars = std::count_if(text.begin(), text.end(),
                                  [](char ch) { return (static_cast<unsigned char>(ch) & 0xC0) != 0x80; });
    const int64_t width = std::min<int64_t>(chars * CharWidth(font), INT32_MAX);
    return {static_cast<int32_t>(width), LineHeight(font)};
}

}  // namespace vex

// ---- text in a rectangle ----------------------------------------------------------------------

namespace vex {
namespace {

// UTF-8 continuation bytes have the form 10xxxxxx.
bool IsContinuation(char ch) { return (static_cast<unsigned char>(ch) & 0xC0) == 0x80; }

// Byte offsets of the code-point starts of `s`, plus s.size() at the end.
std::vector<size_t> CodePointStarts(std::string_view s) {
    // For "aé" this gives {0, 1, 3}; the trailing size lets starts[k] serve as the cut after k
    // code points.
    std::vector<size_t> out;
    for (size_t i = 0; i < s.size(); ++i)
        if (!IsContinuation(s[i])) out.push_back(i);
    out.push_back(s.size());
    return out;
}

// "&&" gives "&", a lone "&" is dropped (it marked the accelerator character).
std::string StripPrefixes(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    for (size_t i = 0; i < s.size(); ++i) {
        // "a&&b" becomes "a&b", "&File" becomes "File", and a trailing lone "&" is dropped.
        if (s[i] == '&') {
            if (i + 1 < s.size() && s[i + 1] == '&') {
                out += '&';
                ++i;
            }
            continue;
        }
        out += s[i];
    }
    return out;
}

std::string ExpandTabsIn(std::string_view line) {
    std::string out;
    size_t column = 0;
    for (size_t i = 0; i < line.size(); ++i) {
        if (line[i] == '\t') {
            // Columns count code points; at column 3 a tab adds 5 spaces, at column 8 a full 8.
            const size_t spaces = 8 - column % 8;
            out.append(spaces, ' ');
            column += spaces;
            continue;
        }
        out += line[i];
        if (!IsContinuation(line[i])) ++column;
    }
    return out;
}

// Splits at CR LF, LF or CR.
std::vector<std::string> SplitLines(std::string_view s) {
    // Starting with one empty line makes empty input yield one empty line; "a\r\nb" gives {"a",
    // "b"} and "a\n" gives {"a", ""}.
    std::vector<std::string> out(1);
    for (size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '\r' || s[i] == '\n') {
            if (s[i] == '\r' && i + 1 < s.size() && s[i + 1] == '\n') ++i;
            out.emplace_back();
            continue;
        }
        out.back() += s[i];
    }
    return out;
}

}  // namespace

std::vector<TTextLine> TCanvas::LayoutText(const TRect& rect, std::string_view text, const TTextFormat& format) {
    // Every measurement goes through the back end with the current Font, so layout and drawing
    // agree.
    const auto width = [this](std::string_view s) -> int64_t { return DoTextExtent(s, Font).Width; };
    std::string source = format.NoPrefix ? std::string(text) : StripPrefixes(text);

    std::vector<std::string> paragraphs;
    if (format.SingleLine) {
        // Each CR and LF becomes its own space, so a CR LF pair turns into two spaces.
        for (char& ch : source)
            if (ch == '\r' || ch == '\n') ch = ' ';
        paragraphs.push_back(std::move(source));
    } else {
        paragraphs = SplitLines(source);
    }
    if (format.ExpandTabs)
        for (std::string& p : paragraphs) p = ExpandTabsIn(p);

    // A rectangle with negative width counts as width 0.
    const int64_t boxWidth = std::max<int64_t>(0, rect.Width());
    std::vector<std::string> lines;
    for (const std::string& p : paragraphs) {
        if (!format.WordWrap || format.SingleLine || width(p) <= boxWidth) {
            lines.push_back(p);
            continue;
        }
        // Greedy breaking at spaces; the spaces at a break are dropped.
        std::string current;
        size_t pos = 0;
        // The loop runs to pos == size so the last word is handled; pos then passes size. Repeated
        // spaces give empty words that rejoin as extra spaces. With the recording canvas at size 8
        // (6 pixels a character) and a 60-pixel box, "alpha beta gamma" gives "alpha beta" and
        // "gamma".
        while (pos <= p.size()) {
            size_t space = p.find(' ', pos);
            if (space == std::string::npos) space = p.size();
            const std::string word = p.substr(pos, space - pos);
            const std::string candidate = current.empty() ? word : current + " " + word;
            // A word is only moved to a new line when the line already holds text, so a word wider
            // than the box stays alone and overflows.
            if (!current.empty() && width(candidate) > boxWidth) {
                lines.push_back(current);
                current = word;
            } else {
                current = candidate;
            }
            pos = space + 1;
        }
        lines.push_back(current);
    }

    if (format.Ellipsis != TTextEllipsis::None) {
        static constexpr std::string_view kDots = "...";
        // The longest start of `head` (whole code points) such that start + "..." + tail fits;
        // widths grow with the length, so a binary search finds it (captions may be long).
        const auto fitting = [&](const std::string& head, const std::string& tail) -> std::optional<std::string> {
            const std::vector<size_t> starts = CodePointStarts(head);
            const auto candidate = [&](size_t k) { return head.substr(0, starts[k]) + std::string(kDots) + tail; };
            // When even "..." plus the tail is too wide, there is nothing to keep and the caller
            // falls back.
            if (width(candidate(0)) > boxWidth) return std::nullopt;
            // hi is the head's code-point count; candidate(hi) keeps the whole head before the
            // dots.
            size_t lo = 0, hi = starts.size() - 1;  // candidate(lo) fits
            while (lo < hi) {
                // Rounding mid up lets lo advance when hi = lo + 1, so the search ends.
                const size_t mid = lo + (hi - lo + 1) / 2;
                if (width(candidate(mid)) <= boxWidth)
                    lo = mid;
                else
                    hi = mid - 1;
            }
            return candidate(lo);
        };
        for (std::string& line : lines) {
            // Only lines wider than the box are shortened.
            if (width(line) <= boxWidth) continue;
            if (format.Ellipsis == TTextEllipsis::Path) {
                // The tail keeps its separator; sep > 0 leaves a path whose only separator is its
                // first byte to the end ellipsis.
                const size_t sep = line.find_last_of("\\/");
                if (sep != std::string::npos && sep > 0) {
                    if (std::optional<std::string> shortened = fitting(line.substr(0, sep), line.substr(sep))) {
                        line = std::move(*shortened);
                        continue;
                    }
                }
            }
            // End ellipsis (and the fallback of a path that does not fit even as "..." + name).
            line = fitting(line, std::string()).value_or(std::string(kDots));
        }
    }

    // One height, measured on "Wg", spaces every line.
    const int64_t lineHeight = DoTextExtent("Wg", Font).Height;
    const int64_t total = lineHeight * static_cast<int64_t>(lines.size());
    int64_t y = rect.Top;
    // Top 0, height 100 and three 12-pixel lines give total 36 and y = 32; a block taller than the
    // rectangle starts above Top.
    if (format.Layout == TTextLayout::Center) y = rect.Top + (rect.Height() - total) / 2;
    if (format.Layout == TTextLayout::Bottom) y = rect.Bottom - total;

    std::vector<TTextLine> out;
    out.reserve(lines.size());
    for (std::string& line : lines) {
        const int64_t w = width(line);
        int64_t x = rect.Left;
        // A line wider than the box starts left of rect.Left when right-aligned or centred.
        if (format.Align == TTextAlign::Right) x = rect.Right - w;
        if (format.Align == TTextAlign::Center) x = rect.Left + (rect.Width() - w) / 2;
        // Positions are computed in 64 bits and narrowed to the point's 32-bit fields here.
        const auto clamp32 = [](int64_t v) { return static_cast<int32_t>(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX)); };
        out.push_back({{clamp32(x), clamp32(y)}, std::move(line)});
        y += lineHeight;
    }
    return out;
}

// The unprocessed text goes along too, so a back end can keep it next to the lines.
void TCanvas::TextRect(const TRect& rect, std::string_view text, const TTextFormat& format) {
    const std::vector<TTextLine> lines = LayoutText(rect, text, format);
    DoTextRect(rect, text, lines, Font, Brush);
}

// The default ignores the clip rectangle and the raw text, drawing each line where the layout
// placed it.
void TCanvas::DoTextRect(const TRect&, std::string_view, std::span<const TTextLine> lines, const TCanvasFont& font,
                         const TCanvasBrush& brush) {
    for (const TTextLine& line : lines) DoTextOut(line.At, line.Text, font, brush);
}

// Overriding the default records one TextRect command holding the corners, raw text and lines, and
// no Text commands for the lines.
void TRecordingCanvas::DoTextRect(const TRect& clip, std::string_view text, std::span<const TTextLine> lines,
                                  const TCanvasFont& font, const TCanvasBrush& brush) {
    TCanvasCommand& c = Add(TCanvasOp::TextRect);
    c.Points = {{clip.Left, clip.Top}, {clip.Right, clip.Bottom}};
    c.Text.assign(text);
    c.Lines.assign(lines.begin(), lines.end());
    c.Font = font;
    c.Brush = brush;
}

}  // namespace vex
