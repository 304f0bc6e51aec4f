#include "ViewerPlugin/view/render/Canvas.h"

#include <algorithm>
#include <iterator>

namespace vex {

void TCanvas::LineTo(int32_t x, int32_t y) {
    const TPoint to{x, y};
    DoLine(penPos_, to, Pen);
    penPos_ = to;
}

void TCanvas::Line(int32_t x1, int32_t y1, int32_t x2, int32_t y2) {
    MoveTo(x1, y1);
    LineTo(x2, y2);
}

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

int32_t TRecordingCanvas::CharWidth(const TCanvasFont& font) {
    const int64_t w = (3 * static_cast<int64_t>(font.Size) + 2) / 4;
    return static_cast<int32_t>(std::clamp<int64_t>(w, 1, 1 << 16));
}

int32_t TRecordingCanvas::LineHeight(const TCanvasFont& font) {
    const int64_t h = 3 * static_cast<int64_t>(font.Size) / 2;
    return static_cast<int32_t>(std::clamp<int64_t>(h, 1, 1 << 16));
}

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

TSize TRecordingCanvas::DoTextExtent(std::string_view text, const TCanvasFont& font) {
    // Count code points: every byte that does not continue a UTF-8 sequence.
    int64_t chars = std::count_if(text.begin(), text.end(),
                                  [](char ch) { return (static_cast<unsigned char>(ch) & 0xC0) != 0x80; });
    const int64_t width = std::min<int64_t>(chars * CharWidth(font), INT32_MAX);
    return {static_cast<int32_t>(width), LineHeight(font)};
}

}  // namespace vex
