#pragma once
// The small drawing interface through which the pane and its helpers draw lines, shapes and
// text, and the recording back end that tests use to check what was drawn.
//
// It works like the canvas the system was written against: the caller sets the pen, brush and
// font, then draws; lines run from the current pen position (MoveTo, LineTo). A back end only
// implements the protected Do* primitives, which receive the state to draw with. Colours are
// integers $00BBGGRR (red in the low byte), as the system writes them.
//
// Plain C++: no Qt here. The Qt back end (QPainter) lives with the widget code.

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vex {

// The integer pixel point.
struct TPoint {
    int32_t X = 0;
    int32_t Y = 0;
    bool operator==(const TPoint&) const = default;
};

struct TSize {
    int32_t Width = 0;
    int32_t Height = 0;
    bool operator==(const TSize&) const = default;
};

// A rectangle by its edges; Right and Bottom lie just outside it, as the platform had them.
struct TRect {
    int32_t Left = 0;
    int32_t Top = 0;
    int32_t Right = 0;
    int32_t Bottom = 0;
    int32_t Width() const { return Right - Left; }
    int32_t Height() const { return Bottom - Top; }
    bool IsEmpty() const { return Right <= Left || Bottom <= Top; }
    bool Contains(TPoint p) const { return p.X >= Left && p.X < Right && p.Y >= Top && p.Y < Bottom; }
    bool operator==(const TRect&) const = default;
};

// How TCanvas::TextRect places text in its rectangle.
enum class TTextAlign : uint8_t { Left, Right, Center };
enum class TTextLayout : uint8_t { Top, Center, Bottom };  // vertical place of the whole block
enum class TTextEllipsis : uint8_t {
    None,
    End,  // a line too wide loses its end to "..."
    Path  // a line too wide loses the middle before its last "\\" or "/" part to "..."
};

struct TTextFormat {
    TTextAlign Align = TTextAlign::Left;
    TTextLayout Layout = TTextLayout::Top;
    bool WordWrap = false;    // break lines at spaces to fit the width (a word wider stays whole)
    bool SingleLine = false;  // line ends are drawn as spaces; no wrapping
    TTextEllipsis Ellipsis = TTextEllipsis::None;
    bool ExpandTabs = true;   // a tab moves to the next multiple of 8 characters
    bool NoPrefix = false;    // when false, "&&" draws "&" and a lone "&" is dropped
    bool operator==(const TTextFormat&) const = default;
};

// One laid-out line: its top-left corner and its text.
struct TTextLine {
    TPoint At;
    std::string Text;
    bool operator==(const TTextLine&) const = default;
};

// $00BBGGRR.
using TColor = int32_t;

inline constexpr TColor clBlack = 0x000000;
inline constexpr TColor clMaroon = 0x000080;
inline constexpr TColor clGreen = 0x008000;
inline constexpr TColor clNavy = 0x800000;
inline constexpr TColor clGray = 0x808080;
inline constexpr TColor clSilver = 0xC0C0C0;
inline constexpr TColor clRed = 0x0000FF;
inline constexpr TColor clLime = 0x00FF00;
inline constexpr TColor clYellow = 0x00FFFF;
inline constexpr TColor clBlue = 0xFF0000;
inline constexpr TColor clFuchsia = 0xFF00FF;
inline constexpr TColor clAqua = 0xFFFF00;
inline constexpr TColor clWhite = 0xFFFFFF;

constexpr TColor RGBToColor(uint8_t r, uint8_t g, uint8_t b) {
    return static_cast<TColor>(static_cast<uint32_t>(r) | (static_cast<uint32_t>(g) << 8) |
                               (static_cast<uint32_t>(b) << 16));
}
constexpr uint8_t ColorRed(TColor c) { return static_cast<uint8_t>(c & 0xFF); }
constexpr uint8_t ColorGreen(TColor c) { return static_cast<uint8_t>((c >> 8) & 0xFF); }
constexpr uint8_t ColorBlue(TColor c) { return static_cast<uint8_t>((c >> 16) & 0xFF); }

enum class TPenStyle { Solid, Dash, Dot, DashDot, DashDotDot, Clear };
enum class TBrushStyle { Solid, Clear };

struct TCanvasPen {
    TColor Color = clBlack;
    int32_t Width = 1;
    TPenStyle Style = TPenStyle::Solid;
    bool operator==(const TCanvasPen&) const = default;
};

// The brush fills the inside of rectangles and ellipses and the background of text;
// a Clear brush leaves both untouched.
struct TCanvasBrush {
    TColor Color = clWhite;
    TBrushStyle Style = TBrushStyle::Solid;
    bool operator==(const TCanvasBrush&) const = default;
};

struct TCanvasFont {
    std::string Name = "Arial";
    int32_t Size = 8;  // points
    TColor Color = clBlack;
    bool Bold = false;
    bool Italic = false;
    bool Underline = false;
    int32_t Orientation = 0;  // text angle in tenths of a degree, counter-clockwise
    bool operator==(const TCanvasFont&) const = default;
};

class TCanvas {
public:
    virtual ~TCanvas() = default;

    // The drawing state; set these fields directly before drawing.
    TCanvasPen Pen;
    TCanvasBrush Brush;
    TCanvasFont Font;

    TPoint PenPos() const { return penPos_; }
    void MoveTo(int32_t x, int32_t y) { penPos_ = {x, y}; }
    // A line from the pen position to (x, y) with the pen; the pen position becomes (x, y).
    void LineTo(int32_t x, int32_t y);
    // MoveTo(x1, y1) then LineTo(x2, y2).
    void Line(int32_t x1, int32_t y1, int32_t x2, int32_t y2);
    // Connected segments through the points with the pen; the pen position is left alone.
    void Polyline(std::span<const TPoint> points);
    // The closed outline of the points, filled with the brush.
    void Polygon(std::span<const TPoint> points);
    // Outline with the pen, inside with the brush. (x1, y1) and (x2, y2) are opposite corners;
    // the pen position is left alone.
    void Rectangle(int32_t x1, int32_t y1, int32_t x2, int32_t y2);
    // The ellipse inscribed in the rectangle, outline with the pen and inside with the brush.
    void Ellipse(int32_t x1, int32_t y1, int32_t x2, int32_t y2);
    // Fills the rectangle with the brush, no outline.
    void FillRect(int32_t x1, int32_t y1, int32_t x2, int32_t y2);
    // Text with the font, its top-left corner at (x, y); the background follows the brush.
    void TextOut(int32_t x, int32_t y, std::string_view text);
    // The size in pixels the text takes with the current font.
    TSize TextExtent(std::string_view text) { return DoTextExtent(text, Font); }
    int32_t TextWidth(std::string_view text) { return TextExtent(text).Width; }
    int32_t TextHeight(std::string_view text) { return TextExtent(text).Height; }
    // Text laid out in a rectangle (alignment, layout, wrapping, ellipsis) with the font; the
    // background of each line follows the brush. Lines are clipped to the rectangle by the back
    // end; the layout is the same for every back end (see LayoutText).
    void TextRect(const TRect& rect, std::string_view text, const TTextFormat& format);
    // The lines TextRect draws, measured with the current font through the back end.
    std::vector<TTextLine> LayoutText(const TRect& rect, std::string_view text, const TTextFormat& format);

protected:
    virtual void DoLine(TPoint from, TPoint to, const TCanvasPen& pen) = 0;
    virtual void DoPolyline(std::span<const TPoint> points, const TCanvasPen& pen) = 0;
    virtual void DoPolygon(std::span<const TPoint> points, const TCanvasPen& pen, const TCanvasBrush& brush) = 0;
    virtual void DoRectangle(TPoint a, TPoint b, const TCanvasPen& pen, const TCanvasBrush& brush) = 0;
    virtual void DoEllipse(TPoint a, TPoint b, const TCanvasPen& pen, const TCanvasBrush& brush) = 0;
    virtual void DoFillRect(TPoint a, TPoint b, const TCanvasBrush& brush) = 0;
    virtual void DoTextOut(TPoint at, std::string_view text, const TCanvasFont& font, const TCanvasBrush& brush) = 0;
    virtual TSize DoTextExtent(std::string_view text, const TCanvasFont& font) = 0;
    // Draws laid-out lines clipped to `clip`. The default draws each line with DoTextOut and
    // leaves clipping to the line layout (lines never start outside the rectangle's width).
    virtual void DoTextRect(const TRect& clip, std::string_view text, std::span<const TTextLine> lines,
                            const TCanvasFont& font, const TCanvasBrush& brush);

private:
    TPoint penPos_;
};

enum class TCanvasOp { Line, Polyline, Polygon, Rectangle, Ellipse, FillRect, Text, TextRect };

// The size in pixels a text takes in a font as a drawing back end sets it; the pane sizes its
// labels with it (an empty function: the recording canvas's fixed metrics).
using TTextMeasure = std::function<TSize(std::string_view text, const TCanvasFont& font)>;

// One drawing call as the recording canvas keeps it. Points: Line (from, to); Rectangle,
// Ellipse and FillRect (the two corners as given); Polyline and Polygon (all points); Text (its
// position); TextRect (the rectangle's top-left and bottom-right, the whole text in Text and the
// laid-out lines in Lines). Pen, brush and font are the state the call drew with.
struct TCanvasCommand {
    TCanvasOp Op = TCanvasOp::Line;
    std::vector<TPoint> Points;
    std::string Text;
    std::vector<TTextLine> Lines;
    TCanvasPen Pen;
    TCanvasBrush Brush;
    TCanvasFont Font;
};

// Keeps every drawing call in order. Text metrics are fixed and font-independent apart from the
// size, so layouts computed against it are deterministic: each UTF-8 code point is
// CharWidth(font) pixels wide, the text LineHeight(font) pixels high.
class TRecordingCanvas : public TCanvas {
public:
    const std::vector<TCanvasCommand>& Commands() const { return commands_; }
    void Clear() { commands_.clear(); }
    // The commands of one kind, in order.
    std::vector<TCanvasCommand> CommandsOf(TCanvasOp op) const;

    static int32_t CharWidth(const TCanvasFont& font);   // (3 * size + 2) / 4, at least 1
    static int32_t LineHeight(const TCanvasFont& font);  // 3 * size / 2, at least 1

protected:
    void DoLine(TPoint from, TPoint to, const TCanvasPen& pen) override;
    void DoPolyline(std::span<const TPoint> points, const TCanvasPen& pen) override;
    void DoPolygon(std::span<const TPoint> points, const TCanvasPen& pen, const TCanvasBrush& brush) override;
    void DoRectangle(TPoint a, TPoint b, const TCanvasPen& pen, const TCanvasBrush& brush) override;
    void DoEllipse(TPoint a, TPoint b, const TCanvasPen& pen, const TCanvasBrush& brush) override;
    void DoFillRect(TPoint a, TPoint b, const TCanvasBrush& brush) override;
    void DoTextOut(TPoint at, std::string_view text, const TCanvasFont& font, const TCanvasBrush& brush) override;
    TSize DoTextExtent(std::string_view text, const TCanvasFont& font) override;
    void DoTextRect(const TRect& clip, std::string_view text, std::span<const TTextLine> lines,
                    const TCanvasFont& font, const TCanvasBrush& brush) override;

private:
    TCanvasCommand& Add(TCanvasOp op);
    std::vector<TCanvasCommand> commands_;
};

}  // namespace vex
