/*
 * A painted label with rotation, raised or recessed text effects, a plain or 3D frame, ellipsis
 * trimming and link behaviour. Setters store a value and call Invalidate. Paint then draws the
 * background, the frame and one to three text passes through DrawTextPass, each in its own colour
 * and offset rectangle. With AutoSize on, AdjustBounds sizes unrotated text and the rotated branch
 * of DrawTextPass sizes rotated text.
 */
#include "ViewerPlugin/view/pane/Label3D.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <numbers>

#include "ViewerPlugin/core/Numbers.h"
#include "platform/ShellOpen.h"

namespace vex {

TLabel3D::TLabel3D(std::string name) : TPaneControl(std::move(name)) {
    Font.Name = "Arial";
    Color = clSilver;  // the platform label's default background
}

void TLabel3D::SetEscapement(int32_t value) {
    if (value == escapement_) return;
    int64_t v = value;
    // Brings any angle into 0..360: -30 and -390 become 330, 400 becomes 40, and 720 stops at 360.
    if (v < 0) {
        while (v < -360) v += 360;
        v += 360;
    }
    while (v > 360) v -= 360;
    escapement_ = static_cast<int32_t>(v);
    Invalidate();
}

void TLabel3D::SetTextStyle(TTextStyle value) {
    if (value == textStyle_) return;
    textStyle_ = value;
    Invalidate();
}

void TLabel3D::SetBorderColor(TColor value) {
    borderColor_ = value;
    // Each border setter also copies its value into framePen_, the pen the frame is drawn with.
    framePen_.Color = value;
    Invalidate();
}

void TLabel3D::SetBorderWidth(int32_t value) {
    borderWidth_ = value;
    framePen_.Width = value;
    Invalidate();
}

void TLabel3D::SetBorderPenStyle(TPenStyle value) {
    borderPenStyle_ = value;
    framePen_.Style = value;
    Invalidate();
}

void TLabel3D::SetBorderType(TBorderType value) {
    if (value == borderType_) return;
    borderType_ = value;
    Invalidate();
}

void TLabel3D::SetBorder(bool value) {
    border_ = value;
    Invalidate();
}

void TLabel3D::SetEllipsesStyle(TEllipsesStyle value) {
    if (value == ellipsesStyle_) return;
    // An ellipsis only appears within a fixed width, and AutoSize without word wrap would widen
    // the label to the whole text.
    if (value != TEllipsesStyle::esNone) AutoSize = false;
    ellipsesStyle_ = value;
    Invalidate();
}

void TLabel3D::SetShift(int32_t value) {
    if (value == shift_) return;
    shift_ = value;
    Invalidate();
}

void TLabel3D::Paint(TCanvas& canvas) {
    if (!Transparent) {
        canvas.Brush = {Color, TBrushStyle::Solid};
        canvas.FillRect(0, 0, Width, Height);
    }
    // Cleared after the fill, so the frame rectangle and the text passes paint no background of
    // their own.
    canvas.Brush.Style = TBrushStyle::Clear;

    if (border_ && borderWidth_ > 0) {
        // Top and left edges take the first colour, bottom and right the second, with framePen_'s
        // width and style; swapping the colours turns recessed into raised.
        const auto frame3D = [&](TColor topLeft, TColor bottomRight) {
            const int32_t l = 0, t = 0, r = Width - 1, b = Height - 1;
            canvas.Pen = framePen_;
            canvas.Pen.Color = topLeft;
            canvas.Line(l, t, r, t);
            canvas.Line(l, t, l, b);
            canvas.Pen.Color = bottomRight;
            canvas.Line(r, b, r, t);
            canvas.Line(r, b, l, b);
        };
        switch (borderType_) {
            case TBorderType::btDefault:
                canvas.Pen = framePen_;
                canvas.Rectangle(0, 0, Width, Height);
                break;
            case TBorderType::btRecessed: frame3D(clBtnShadow, clBtnHighlight); break;
            case TBorderType::btRaised: frame3D(clBtnHighlight, clBtnShadow); break;
        }
    }

    if (!Visible) return;
    canvas.Font = Font;

    const TRect client = ClientRect();
    const auto shifted = [&](int32_t dx, int32_t dy) {
        return TRect{client.Left + dx, client.Top + dy, client.Right + dx, client.Bottom + dy};
    };
    // Effect passes come first, offset by one pixel, or by shift_ for tsShadow, so the unshifted
    // final pass lands on top. A disabled label draws that pass in clGrayText.
    switch (textStyle_) {
        case TTextStyle::tsNone: break;
        case TTextStyle::tsRaised: DrawTextPass(canvas, shifted(1, 1), ShadowColor); break;
        case TTextStyle::tsLightRaised:
            DrawTextPass(canvas, shifted(1, 1), ShadowColor);
            DrawTextPass(canvas, shifted(-1, -1), HighlightColor);
            break;
        case TTextStyle::tsRecessed: DrawTextPass(canvas, shifted(1, 1), HighlightColor); break;
        case TTextStyle::tsHeavyRecessed:
            DrawTextPass(canvas, shifted(1, 1), HighlightColor);
            DrawTextPass(canvas, shifted(-1, -1), clBlack);
            break;
        case TTextStyle::tsShadow: DrawTextPass(canvas, shifted(shift_, shift_), ShadowColor); break;
    }
    DrawTextPass(canvas, client, Enabled ? Font.Color : clGrayText);
}

void TLabel3D::AdjustBounds(TCanvas& canvas) {
    // Rotated text is sized by DrawTextPass instead.
    if (!AutoSize || escapement_ != 0) return;
    const TCanvasFont saved = canvas.Font;
    canvas.Font = Font;
    TTextFormat format;
    format.WordWrap = WordWrap;
    format.NoPrefix = !ShowAccelChar;
    // An empty caption is measured as one space, so the label keeps one line's height.
    const std::string text = Caption.empty() ? std::string(" ") : Caption;
    // Without word wrap the layout width is too large for any line to break, so each line keeps
    // its natural width.
    const int32_t room = WordWrap ? Width : INT32_MAX / 2;
    const std::vector<TTextLine> lines = canvas.LayoutText({0, 0, room, INT32_MAX / 2}, text, format);
    int32_t w = 0;
    for (const TTextLine& line : lines) w = std::max(w, canvas.TextWidth(line.Text));
    const int32_t h = static_cast<int32_t>(lines.size()) * canvas.TextHeight("Wg");
    canvas.Font = saved;
    if (!WordWrap) {
        // Keeps the aligned edge in place: with Width 100 and text 60 wide, right-justified moves
        // Left by 40 and centred by 20, then Width becomes 60.
        if (Alignment == TAlignment::taRightJustify) Left += Width - w;
        if (Alignment == TAlignment::taCenter) Left += (Width - w) / 2;
        Width = w;
    }
    Height = h;
}

void TLabel3D::DrawTextPass(TCanvas& canvas, TRect rect, TColor color) {
    canvas.Font.Color = color;
    if (escapement_ == 0) {
        TTextFormat format;
        format.ExpandTabs = true;
        format.WordWrap = WordWrap;
        format.Align = Alignment == TAlignment::taRightJustify ? TTextAlign::Right
                       : Alignment == TAlignment::taCenter     ? TTextAlign::Center
                                                               : TTextAlign::Left;
        format.NoPrefix = !ShowAccelChar;
        format.Ellipsis = ellipsesStyle_ == TEllipsesStyle::esEnd    ? TTextEllipsis::End
                          : ellipsesStyle_ == TEllipsesStyle::esPath ? TTextEllipsis::Path
                                                                     : TTextEllipsis::None;
        // Both of these layouts also force a single line.
        if (Layout == TTextLayoutStyle::tlCenter) {
            format.Layout = TTextLayout::Center;
            format.SingleLine = true;
        } else if (Layout == TTextLayoutStyle::tlBottom) {
            format.Layout = TTextLayout::Bottom;
            format.SingleLine = true;
        }
        canvas.TextRect(rect, Caption, format);
        return;
    }

    // Rotated text starts inside the rectangle whatever the angle.
    canvas.Font.Orientation = 0;
    // Measured with Orientation 0, so cx is the text's length along its baseline and cy its
    // height.
    const TSize extent = canvas.TextExtent(Caption);
    const double a = escapement_;
    const double rad = a * std::numbers::pi / 180.0;
    const double cx = extent.Width;
    const double cy = extent.Height;
    const auto deg = [](double d) { return d * std::numbers::pi / 180.0; };
    int64_t dx = 0;
    int64_t dy = 0;
    // Each quadrant moves the start point by the parts of the rotated box that would stick out
    // above or to the left. At 90 degrees dy is cx and dx is 0, so upward text begins cx pixels
    // down. At 180 degrees dx is cx and dy is cy.
    if (a <= 90) {
        dy = Trunc(std::sin(rad) * cx);
    } else if (a <= 180) {
        dx = Trunc(-std::cos(rad) * cx);
        dy = Trunc(std::sin(rad) * cx + std::cos(deg(180 - a)) * cy);
    } else if (a <= 270) {
        dx = Trunc(-std::cos(rad) * cx + std::sin(deg(a - 180)) * cy);
        dy = Trunc(std::sin(deg(270 - a)) * cy);
    } else {
        dx = Trunc(std::sin(deg(360 - a)) * cy);
    }
    // The rotated text's bounding box: at 90 degrees w is cy and h is cx.
    const int64_t w = std::llabs(Trunc(std::cos(rad) * cx)) + std::llabs(Trunc(std::sin(rad) * cy));
    const int64_t h = std::llabs(Trunc(std::sin(rad) * cx)) + std::llabs(Trunc(std::cos(rad) * cy));
    int64_t left = rect.Left + dx;
    if (AutoSize) {
        Width = static_cast<int32_t>(w);
        Height = static_cast<int32_t>(h);
    } else if (Alignment == TAlignment::taRightJustify) {
        left += Width - w;
    } else if (Alignment == TAlignment::taCenter) {
        left += (Width - w) / 2;
    }
    // Orientation is in tenths of a degree; afterwards the canvas takes back the Font's own
    // orientation.
    canvas.Font.Orientation = escapement_ * 10;
    canvas.TextOut(static_cast<int32_t>(left), static_cast<int32_t>(rect.Top + dy), Caption);
    canvas.Font.Orientation = Font.Orientation;
}

void TLabel3D::Click() {
    if ((labelStyle_ == TLabelStyle::lsWWWAddress || labelStyle_ == TLabelStyle::lsEMailAddress) &&
        !Address.empty()) {
        try {
            Cursor = crAppStart;
            const std::string target = labelStyle_ == TLabelStyle::lsEMailAddress ? "mailto:" + Address : Address;
            platform::ShellOpen(target);
            Cursor = crHandPoint;
        } catch (...) {
            // A link that cannot be opened leaves the label as it is; the click still counts.
        }
    }
    // OnClick runs whether or not a link was opened.
    if (OnClick) OnClick(*this);
}

void TLabel3D::MouseEnter() {
    if (labelStyle_ != TLabelStyle::lsDefault) {
        // The colour saved here is put back by MouseLeave, which relies on this call having come
        // first.
        SavedFontColor = Font.Color;
        Font.Underline = true;
        Cursor = crHandPoint;
        Font.Color = LinkColor;
        Invalidate();
    }
    if (OnMouseEnter) OnMouseEnter(*this);
}

void TLabel3D::MouseLeave() {
    if (labelStyle_ != TLabelStyle::lsDefault) {
        Cursor = crDefault;
        Font.Underline = false;
        Font.Color = SavedFontColor;
        Invalidate();
    }
    if (OnMouseExit) OnMouseExit(*this);
}

}  // namespace vex
