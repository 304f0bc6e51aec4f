/*
 * Draws recorded canvas commands onto a canvas with every point moved by dx, dy. Each command
 * first sets the pen, brush and font it was recorded with, and its op then decides how many of its
 * points it uses.
 */
#include "ViewerPlugin/view/tools/CanvasReplay.h"

#include <vector>

namespace vex {

void ReplayCanvasCommands(std::span<const TCanvasCommand> commands, TCanvas& canvas, int32_t dx, int32_t dy) {
    std::vector<TPoint> pts;
    for (const TCanvasCommand& c : commands) {
        // Set for every command, so each shape is drawn with its own pen, brush and font, whatever
        // the previous command left on the canvas.
        canvas.Pen = c.Pen;
        canvas.Brush = c.Brush;
        canvas.Font = c.Font;
        // One buffer is reused across commands and holds only this command's points, already
        // shifted.
        pts.clear();
        for (const TPoint& p : c.Points) pts.push_back({p.X + dx, p.Y + dy});
        const size_t n = pts.size();
        switch (c.Op) {
            case TCanvasOp::Line:
                // Shapes given by two corners need both of them; a command recorded with fewer
                // points draws nothing.
                if (n >= 2) canvas.Line(pts[0].X, pts[0].Y, pts[1].X, pts[1].Y);
                break;
            case TCanvasOp::Polyline: canvas.Polyline(pts); break;
            case TCanvasOp::Polygon: canvas.Polygon(pts); break;
            case TCanvasOp::Rectangle:
                if (n >= 2) canvas.Rectangle(pts[0].X, pts[0].Y, pts[1].X, pts[1].Y);
                break;
            case TCanvasOp::Ellipse:
                if (n >= 2) canvas.Ellipse(pts[0].X, pts[0].Y, pts[1].X, pts[1].Y);
                break;
            case TCanvasOp::FillRect:
                if (n >= 2) canvas.FillRect(pts[0].X, pts[0].Y, pts[1].X, pts[1].Y);
                break;
            case TCanvasOp::Text:
                if (n >= 1) canvas.TextOut(pts[0].X, pts[0].Y, c.Text);
                break;
            case TCanvasOp::TextRect:
                // The lines as laid out when recorded (the pane's drawing never clips them).
                for (const TTextLine& line : c.Lines) canvas.TextOut(line.At.X + dx, line.At.Y + dy, line.Text);
                break;
        }
    }
}

}  // namespace vex
