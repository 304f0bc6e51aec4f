/*
 * Draws one measurement label and appends its rectangle to Placed. The corner is first clamped 3
 * pixels inside the picture. While the label overlaps one in Placed, it is stepped past that
 * label: below, to the right, above or to the left, whichever first fits. A direction that does
 * not fit sends the label back to the anchor and is dropped for good. The text gets a black
 * outline from six offset copies, then its ink, and a moved yellow label also gets a dotted leader
 * and frame.
 */
#include "ViewerPlugin/view/tools/MeasurementLabel.h"

namespace vex {

namespace {

// The two rectangles share at least 6 pixels in both directions.
bool Overlaps(const TRect& r, const TRect& p) {
    // Each far edge is pulled in by 4 and each near edge pushed in by 2, so the rectangles must
    // share 6 pixels: a bottom at 20 against a top at 14 counts, a top at 15 does not.
    return r.Bottom - 4 >= p.Top + 2 && p.Bottom - 4 >= r.Top + 2 && r.Right - 4 >= p.Left + 2 &&
           p.Right - 4 >= r.Left + 2;
}

}  // namespace

TPoint DrawMeasurementLabel(TCanvas& canvas, const TLabelPlacement& where, int32_t X, int32_t Y, int32_t anchorX,
                            int32_t anchorY, std::string_view text) {
    const TColor ink = where.White ? clWhite : clYellow;
    canvas.Brush.Style = where.Solid ? TBrushStyle::Solid : TBrushStyle::Clear;
    if (where.Solid) canvas.Brush.Color = clBlack;

    const TSize size = canvas.TextExtent(text);
    const int32_t w = size.Width, h = size.Height;
    const int32_t W = where.PictureWidth, H = where.PictureHeight;
    int32_t x = X, y = Y;
    // Right and bottom are clamped before top and left, so a label wider or taller than the
    // picture ends at 3.
    if (x + w >= W) x = W - w - 3;
    if (y + h >= H) y = H - h - 3;
    if (y <= 3) y = 3;
    if (x <= 3) x = 3;

    bool moved = false;
    if (where.Placed) {
        const std::vector<TRect>& placed = *where.Placed;
        int direction = 0;
        // Every successful step moves the label strictly one way past a placed label, so the walk
        // ends; the bound only guards against a list that changes under us.
        for (size_t guard = 0; guard <= 4 * placed.size() + 4 && direction < 4; ++guard) {
            const TRect r{x, y, x + w, y + h};
            const TRect* hit = nullptr;
            for (const TRect& p : placed) {
                if (Overlaps(r, p)) {
                    hit = &p;
                    break;
                }
            }
            if (!hit) break;
            moved = true;
            const TRect p = *hit;
            bool stepped = false;
            while (!stepped && direction < 4) {
                switch (direction) {
                    case 0: stepped = p.Bottom + h < H; if (stepped) y = p.Bottom; break;
                    case 1: stepped = p.Right + w < W; if (stepped) x = p.Right; break;
                    case 2: stepped = p.Top - h - 3 > 3; if (stepped) y = p.Top - h - 3; break;
                    case 3: stepped = p.Left - w - 3 > 3; if (stepped) x = p.Left - w - 3; break;
                }
                if (!stepped) {
                    // Once all four directions have failed, direction is 4 and the label is
                    // written at the anchor.
                    x = anchorX;
                    y = anchorY;
                    ++direction;
                }
            }
        }
    }

    canvas.Font.Color = clBlack;
    for (const TPoint d : {TPoint{1, 1}, TPoint{-1, -1}, TPoint{-1, 0}, TPoint{1, 0}, TPoint{0, -1}, TPoint{0, 1}})
        canvas.TextOut(x + d.X, y + d.Y, text);
    canvas.Font.Color = ink;
    canvas.TextOut(x, y, text);

    if (moved && !where.White) {
        const TCanvasPen pen = canvas.Pen;
        const TCanvasBrush brush = canvas.Brush;
        canvas.Pen = {clRed, 1, TPenStyle::Dot};
        canvas.MoveTo(anchorX, anchorY);
        // The leader runs from the anchor to the label's left edge, ending at its top when the
        // anchor lies above the label and at its bottom otherwise.
        canvas.LineTo(x, anchorY < y ? y : y + h);
        canvas.Brush.Style = TBrushStyle::Clear;
        canvas.Rectangle(x, y, x + w, y + h);
        canvas.Brush = brush;
        canvas.Pen = pen;
    }
    if (where.Placed) where.Placed->push_back({x, y, x + w, y + h});
    return {x, y};
}

}  // namespace vex
