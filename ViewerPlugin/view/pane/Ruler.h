#pragma once
// TRuler: the pane's scale bar. A vertical bracket open to the left whose height stands for a
// length in millimetres at the current display scale, with three ticks and the caption "4cm"
// under it. Invariant: Height is the bracket's height plus Width (the lower Width pixels hold
// the caption).

#include "ViewerPlugin/view/pane/PaneControls.h"

namespace vex {

class TRuler : public TPaneControl {
public:
    explicit TRuler(std::string name = {});

    TCanvasPen Pen;      // bracket and ticks
    TCanvasBrush Brush;  // only its style would reach the drawing: the caption sets black

    double PixelSpacing() const { return pixelSpacing_; }
    // Millimetres per screen pixel; 0 is taken as 1.0. The pane assigns Value right after.
    void SetPixelSpacing(double value);
    // The length the bracket stands for: (Height - Width) * pixel spacing.
    double Value() const;
    // Height := Round(value / pixel spacing) + Width, halves to even. A result that does not fit
    // leaves Height alone and reports false (the pane then hides the bar).
    bool SetValue(double value);

    TControlNotify OnMouseEnter;
    TControlNotify OnMouseLeave;
    void MouseEnter();
    void MouseLeave();

    void Paint(TCanvas& canvas) const;

private:
    double pixelSpacing_ = 1.0;
};

}  // namespace vex
