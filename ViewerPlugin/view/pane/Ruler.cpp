/*
 * Converts between the length the scale bar stands for and its pixel height, and draws the bar.
 * SetPixelSpacing and SetValue change state and then Invalidate. Paint lays out the bracket, ticks
 * and caption from Width, Height and the pen width. Pixel spacing is kept non-zero so that
 * SetValue can divide by it.
 */
#include "ViewerPlugin/view/pane/Ruler.h"

#include <cmath>
#include <limits>

#include "ViewerPlugin/core/Numbers.h"

namespace vex {

TRuler::TRuler(std::string name) : TPaneControl(std::move(name)) {
    Width = 65;
    Height = 65;
}

void TRuler::SetPixelSpacing(double value) {
    pixelSpacing_ = value == 0.0 ? 1.0 : value;
    Invalidate();
}

double TRuler::Value() const { return static_cast<double>(Height - Width) * pixelSpacing_; }

bool TRuler::SetValue(double value) {
    if (pixelSpacing_ == 0.0) pixelSpacing_ = 1.0;
    const double bar = value / pixelSpacing_;
    // NaN, infinite, and quotients beyond half the int32 range are refused before they are
    // rounded.
    if (!std::isfinite(bar) || std::fabs(bar) > static_cast<double>(std::numeric_limits<int32_t>::max() / 2))
        return false;
    // Example: spacing 0.5 and value 20 give bar 40; with Width 65, Height becomes 105, and
    // Value() gives back (105 - 65) * 0.5 = 20.
    const int64_t height = Round(bar) + Width;
    if (height > std::numeric_limits<int32_t>::max() || height < std::numeric_limits<int32_t>::min()) return false;
    Height = static_cast<int32_t>(height);
    Invalidate();
    return true;
}

void TRuler::MouseEnter() {
    if (OnMouseEnter) OnMouseEnter(*this);
    Invalidate();
}

void TRuler::MouseLeave() {
    if (OnMouseLeave) OnMouseLeave(*this);
    Invalidate();
}

void TRuler::Paint(TCanvas& canvas) const {
    canvas.Pen = Pen;
    canvas.Brush = Brush;
    const int32_t p = canvas.Pen.Width;
    const int32_t a = p / 2;
    int32_t w = Width - p;
    // The lower Width pixels are left for the caption. a is half the pen width, so thick strokes
    // stay inside the control.
    int32_t h = Height - p - Width;
    if (p == 0) {
        --w;
        --h;
    }
    // The bracket, open to the left.
    canvas.Line(a, a, a + w, a);
    canvas.Line(a + w, a, a + w, a + h);
    canvas.Line(a + w, a + h, a, a + h);
    // Middle tick as long as the arms, quarter ticks half-way from the spine.
    const int32_t y = a + (h - a) / 2;
    canvas.Line(a + w, y, a, y);
    const int32_t q = (h - a) / 4;
    const int32_t x = a + (w - a) / 2;
    canvas.Line(a + w, a + q, x, a + q);
    canvas.Line(a + w, h - q, x, h - q);
    // Caption on a black background.
    canvas.Brush.Color = clBlack;
    canvas.Brush.Style = TBrushStyle::Solid;
    canvas.Font.Color = clYellow;
    canvas.Font.Name = "Arial";
    canvas.Font.Size = Width / 3;
    canvas.TextOut(0, h + 2, "4cm");
}

}  // namespace vex
