#include "ViewerPlugin/view/widget/PainterCanvas.h"

#include <QFontMetrics>
#include <QGuiApplication>
#include <QPainter>
#include <QPalette>
#include <QPolygon>

#include <algorithm>
#include <cstdlib>

namespace vex {
namespace {

QString ToQString(std::string_view s) { return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size())); }

Qt::PenStyle ToQtPenStyle(TPenStyle s) {
    switch (s) {
        case TPenStyle::Solid: return Qt::SolidLine;
        case TPenStyle::Dash: return Qt::DashLine;
        case TPenStyle::Dot: return Qt::DotLine;
        case TPenStyle::DashDot: return Qt::DashDotLine;
        case TPenStyle::DashDotDot: return Qt::DashDotDotLine;
        case TPenStyle::Clear: return Qt::NoPen;
    }
    return Qt::SolidLine;
}

// The rectangle covering x1..x2-1, y1..y2-1 whatever the order of the corners.
QRect CoveredRect(TPoint a, TPoint b) {
    const int left = std::min(a.X, b.X), right = std::max(a.X, b.X);
    const int top = std::min(a.Y, b.Y), bottom = std::max(a.Y, b.Y);
    return QRect(left, top, right - left, bottom - top);
}

QPolygon ToQPolygon(std::span<const TPoint> points) {
    QPolygon poly;
    poly.reserve(static_cast<qsizetype>(points.size()));
    for (const TPoint& p : points) poly << QPoint(p.X, p.Y);
    return poly;
}

}  // namespace

QColor ToQColor(TColor color) {
    const auto u = static_cast<uint32_t>(color);
    if ((u >> 24) == 0xFF) {
        // System colours by their index in the low byte.
        const QPalette pal = qGuiApp ? QGuiApplication::palette() : QPalette();
        switch (u & 0xFF) {
            case 5: return pal.color(QPalette::Active, QPalette::Base);          // window
            case 8: return pal.color(QPalette::Active, QPalette::Text);          // window text
            case 15: return pal.color(QPalette::Active, QPalette::Button);       // button face
            case 17: return qGuiApp ? pal.color(QPalette::Disabled, QPalette::Text) : QColor(0x80, 0x80, 0x80);
            default: return QColor(0, 0, 0);
        }
    }
    return QColor(ColorRed(color), ColorGreen(color), ColorBlue(color));
}

int FontPixelSize(const TCanvasFont& font) {
    const long long px = (static_cast<long long>(font.Size) * 96 + 36) / 72;
    return static_cast<int>(std::clamp<long long>(px, 1, 4096));
}

QFont ToQFont(const TCanvasFont& font) {
    QFont f(ToQString(font.Name));
    // A missing family falls back to a sans-serif one, as the dialog fonts did.
    f.setStyleHint(QFont::SansSerif);
    f.setPixelSize(FontPixelSize(font));
    f.setBold(font.Bold);
    f.setItalic(font.Italic);
    f.setUnderline(font.Underline);
    return f;
}

TSize MeasureText(std::string_view text, const TCanvasFont& font) {
    // Fonts are set in pixels, so the metrics do not depend on the device.
    const QFontMetrics fm(ToQFont(font));
    return {fm.horizontalAdvance(ToQString(text)), fm.height()};
}

TPainterCanvas::TPainterCanvas(QPainter& painter) : painter_(painter) {
    painter_.setRenderHint(QPainter::Antialiasing, false);
}

void TPainterCanvas::Use(const TCanvasPen& pen, const TCanvasBrush* brush) {
    QPen p(ToQColor(pen.Color));
    p.setStyle(ToQtPenStyle(pen.Style));
    // Width 0 draws one pixel, as a cosmetic pen.
    p.setWidth(std::clamp(pen.Width, 0, 1000));
    // Thin lines end short of their last point; wide ones have round ends and joins.
    p.setCapStyle(pen.Width <= 1 ? Qt::FlatCap : Qt::RoundCap);
    p.setJoinStyle(pen.Width <= 1 ? Qt::MiterJoin : Qt::RoundJoin);
    painter_.setPen(p);
    if (brush == nullptr || brush->Style == TBrushStyle::Clear) {
        painter_.setBrush(Qt::NoBrush);
    } else {
        painter_.setBrush(ToQColor(brush->Color));
    }
}

void TPainterCanvas::DoLine(TPoint from, TPoint to, const TCanvasPen& pen) {
    // A 1-pixel line leaves its end point out (flat caps), so lines that meet do not paint their
    // corner twice.
    if (from == to) return;
    Use(pen, nullptr);
    painter_.drawLine(QPoint(from.X, from.Y), QPoint(to.X, to.Y));
}

void TPainterCanvas::DoPolyline(std::span<const TPoint> points, const TCanvasPen& pen) {
    Use(pen, nullptr);
    painter_.drawPolyline(ToQPolygon(points));
}

void TPainterCanvas::DoPolygon(std::span<const TPoint> points, const TCanvasPen& pen, const TCanvasBrush& brush) {
    Use(pen, &brush);
    painter_.drawPolygon(ToQPolygon(points));
}

void TPainterCanvas::DoRectangle(TPoint a, TPoint b, const TCanvasPen& pen, const TCanvasBrush& brush) {
    const QRect r = CoveredRect(a, b);
    if (r.width() <= 0 || r.height() <= 0) return;
    if (pen.Style == TPenStyle::Clear) {
        // Without a pen the filled area is one pixel narrower and lower, as the platform's was.
        if (brush.Style != TBrushStyle::Clear) painter_.fillRect(r.adjusted(0, 0, -1, -1), ToQColor(brush.Color));
        return;
    }
    if (brush.Style != TBrushStyle::Clear) painter_.fillRect(r, ToQColor(brush.Color));
    Use(pen, nullptr);
    // A 1-pixel outline on the outermost pixels of the covered area.
    painter_.drawRect(r.adjusted(0, 0, -1, -1));
}

void TPainterCanvas::DoEllipse(TPoint a, TPoint b, const TCanvasPen& pen, const TCanvasBrush& brush) {
    const QRect r = CoveredRect(a, b);
    if (r.width() <= 0 || r.height() <= 0) return;
    Use(pen, &brush);
    painter_.drawEllipse(r.adjusted(0, 0, -1, -1));
}

void TPainterCanvas::DoFillRect(TPoint a, TPoint b, const TCanvasBrush& brush) {
    const QRect r = CoveredRect(a, b);
    if (r.isEmpty() || brush.Style == TBrushStyle::Clear) return;
    painter_.fillRect(r, ToQColor(brush.Color));
}

void TPainterCanvas::DoTextOut(TPoint at, std::string_view text, const TCanvasFont& font, const TCanvasBrush& brush) {
    if (text.empty()) return;
    const QString s = ToQString(text);
    const QFont f = ToQFont(font);
    const QFontMetrics fm(f, painter_.device());
    painter_.save();
    painter_.translate(at.X, at.Y);
    // Orientation counts counter-clockwise; Qt's angles turn clockwise on a y-down surface.
    if (font.Orientation % 3600 != 0) painter_.rotate(-font.Orientation / 10.0);
    if (brush.Style != TBrushStyle::Clear)
        painter_.fillRect(QRect(0, 0, fm.horizontalAdvance(s), fm.height()), ToQColor(brush.Color));
    painter_.setFont(f);
    painter_.setPen(ToQColor(font.Color));
    painter_.drawText(QPoint(0, fm.ascent()), s);
    painter_.restore();
}

void TPainterCanvas::DoTextRect(const TRect& clip, std::string_view text, std::span<const TTextLine> lines,
                                const TCanvasFont& font, const TCanvasBrush& brush) {
    if (clip.IsEmpty()) return;
    painter_.save();
    painter_.setClipRect(QRect(clip.Left, clip.Top, clip.Width(), clip.Height()), Qt::IntersectClip);
    TCanvas::DoTextRect(clip, text, lines, font, brush);
    painter_.restore();
}

TSize TPainterCanvas::DoTextExtent(std::string_view text, const TCanvasFont& font) {
    const QFontMetrics fm(ToQFont(font), painter_.device());
    return {fm.horizontalAdvance(ToQString(text)), fm.height()};
}

}  // namespace vex
