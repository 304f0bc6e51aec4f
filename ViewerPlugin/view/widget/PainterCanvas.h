#pragma once
// The QPainter back end of the pane's canvas: what the pane, its labels and its ruler draw lands
// on a widget or an image through Qt.
//
// The calls keep the device-independent meaning the drawing code was written against: corners
// given as (x1, y1)-(x2, y2) cover x1..x2-1 and y1..y2-1, 1-pixel pens draw without smoothing,
// font sizes are points at 96 pixels per inch whatever the screen says, so a layout looks the
// same on every display. Font names go through Qt's font matching, which substitutes an
// installed family for one that is missing ("Tahoma", "Arial" on a Linux desktop). A rectangle
// drawn without a pen fills one pixel less to the right and below, as the platform's did.

#include "ViewerPlugin/view/render/Canvas.h"

#include <QColor>
#include <QFont>

class QPainter;

namespace vex {

// $00BBGGRR to a Qt colour. A system colour (high byte $FF) maps to the application palette:
// grey text to the disabled text colour, window/face colours to theirs; others to black.
QColor ToQColor(TColor color);
// The font's pixel size: points at 96 per inch, at least 1.
int FontPixelSize(const TCanvasFont& font);
QFont ToQFont(const TCanvasFont& font);
// The size the text takes in the font as this back end draws it (its advance and line height),
// without a painter: what the pane sizes its labels by.
TSize MeasureText(std::string_view text, const TCanvasFont& font);

class TPainterCanvas : public TCanvas {
public:
    // Draws through `painter`, which must outlive the canvas and be active.
    explicit TPainterCanvas(QPainter& painter);

protected:
    void DoLine(TPoint from, TPoint to, const TCanvasPen& pen) override;
    void DoPolyline(std::span<const TPoint> points, const TCanvasPen& pen) override;
    void DoPolygon(std::span<const TPoint> points, const TCanvasPen& pen, const TCanvasBrush& brush) override;
    void DoRectangle(TPoint a, TPoint b, const TCanvasPen& pen, const TCanvasBrush& brush) override;
    void DoEllipse(TPoint a, TPoint b, const TCanvasPen& pen, const TCanvasBrush& brush) override;
    void DoFillRect(TPoint a, TPoint b, const TCanvasBrush& brush) override;
    void DoTextOut(TPoint at, std::string_view text, const TCanvasFont& font, const TCanvasBrush& brush) override;
    TSize DoTextExtent(std::string_view text, const TCanvasFont& font) override;
    // The laid-out lines, cut to the rectangle as the platform's text drawing did.
    void DoTextRect(const TRect& clip, std::string_view text, std::span<const TTextLine> lines,
                    const TCanvasFont& font, const TCanvasBrush& brush) override;

private:
    void Use(const TCanvasPen& pen, const TCanvasBrush* brush);
    QPainter& painter_;
};

}  // namespace vex
