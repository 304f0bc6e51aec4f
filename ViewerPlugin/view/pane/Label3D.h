#pragma once
// TLabel3D: the pane's overlay text label. Unicode text with 3D text styles (the text drawn again,
// offset by a pixel or more, in an outline or shadow colour), an optional frame, text rotated by
// an angle, ellipsis trimming, and a link mode in which a click opens a web or mail address.
//
// Plain state painted through TCanvas in the label's own pixels; the widget moves the origin.

#include <cstdint>
#include <string>

#include "ViewerPlugin/view/pane/PaneControls.h"

namespace vex {

enum class TTextStyle : uint8_t { tsNone, tsRaised, tsLightRaised, tsRecessed, tsHeavyRecessed, tsShadow };
enum class TBorderType : uint8_t { btDefault, btRecessed, btRaised };
enum class TLabelStyle : uint8_t { lsDefault, lsWWWAddress, lsEMailAddress };
enum class TEllipsesStyle : uint8_t { esNone, esEnd, esPath };
enum class TAlignment : uint8_t { taLeftJustify, taRightJustify, taCenter };
enum class TTextLayoutStyle : uint8_t { tlTop, tlCenter, tlBottom };

// The colour a disabled label's text takes (the system's grey-text colour).
inline constexpr TColor clGrayText = static_cast<TColor>(0xFF000011u);
inline constexpr TColor clBtnShadow = 0x808080;
inline constexpr TColor clBtnHighlight = 0xFFFFFF;

class TLabel3D : public TPaneControl {
public:
    explicit TLabel3D(std::string name = {});

    // ---- the platform label's state -------------------------------------------------------
    std::string Caption;  // UTF-8
    TCanvasFont Font;     // the constructor sets "Arial"
    int32_t FontHeight = -11;  // the font's height as the platform gave it (negative: pixels)
    bool ParentFont = true;
    bool Transparent = false;
    TAlignment Alignment = TAlignment::taLeftJustify;
    TTextLayoutStyle Layout = TTextLayoutStyle::tlTop;
    bool WordWrap = false;
    bool AutoSize = true;
    bool ShowAccelChar = true;

    // ---- properties of its own ------------------------------------------------------------
    int32_t Escapement() const { return escapement_; }
    // Stored in 0..360 (360 kept): a negative angle is raised by 360 until it is -360 or more,
    // then once more; an angle above 360 is lowered until it is 360 or less.
    void SetEscapement(int32_t value);
    TTextStyle TextStyle() const { return textStyle_; }
    void SetTextStyle(TTextStyle value);
    TLabelStyle LabelStyle() const { return labelStyle_; }
    void SetLabelStyle(TLabelStyle value) { labelStyle_ = value; }
    std::string Address;
    TColor BorderColor() const { return borderColor_; }
    void SetBorderColor(TColor value);
    int32_t BorderWidth() const { return borderWidth_; }
    void SetBorderWidth(int32_t value);
    TPenStyle BorderPenStyle() const { return borderPenStyle_; }
    void SetBorderPenStyle(TPenStyle value);
    TBorderType BorderType() const { return borderType_; }
    void SetBorderType(TBorderType value);
    bool Border() const { return border_; }
    void SetBorder(bool value);
    TEllipsesStyle EllipsesStyle() const { return ellipsesStyle_; }
    // A style other than esNone first switches AutoSize off.
    void SetEllipsesStyle(TEllipsesStyle value);
    int32_t Shift() const { return shift_; }
    void SetShift(int32_t value);

    // The three unpublished colours (nothing changes them after construction).
    TColor ShadowColor = clBlack;
    TColor HighlightColor = clBlack;
    TColor LinkColor = clRed;

    TControlNotify OnMouseEnter;
    TControlNotify OnMouseExit;

    // Paints the label in its own pixels. A rotated label with AutoSize on takes the size of its
    // rotated text box while painting.
    void Paint(TCanvas& canvas);
    // With AutoSize on, an unrotated label takes the size of its text as the canvas measures it
    // with the label's font (an empty caption measures as one space): the width of the longest
    // line (kept as it is under WordWrap) and the height of its lines. A right-justified label
    // keeps its right edge, a centred one its centre. Rotated labels size themselves in Paint.
    void AdjustBounds(TCanvas& canvas);
    // The click: a link label opens its address ("mailto:" + address for a mail label) through
    // the platform link opener, then OnClick fires whatever happened.
    void Click();
    void MouseEnter();
    void MouseLeave();

    // The font colour kept while the mouse is over a link.
    TColor SavedFontColor = clBlack;

private:
    void DrawTextPass(TCanvas& canvas, TRect rect, TColor color);
    // The pen the frame is drawn with; the border setters change it as the platform's did.
    TCanvasPen framePen_;
    int32_t escapement_ = 0;
    TTextStyle textStyle_ = TTextStyle::tsHeavyRecessed;
    TLabelStyle labelStyle_ = TLabelStyle::lsDefault;
    TColor borderColor_ = clRed;
    int32_t borderWidth_ = 1;
    TPenStyle borderPenStyle_ = TPenStyle::Solid;
    TBorderType borderType_ = TBorderType::btDefault;
    bool border_ = false;
    TEllipsesStyle ellipsesStyle_ = TEllipsesStyle::esNone;
    int32_t shift_ = 1;
};

}  // namespace vex
