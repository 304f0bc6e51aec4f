// Display operations around the picture: which labels show, centring, the scale bar, the
// overlay-template table, the link icon's visibility, and date and time texts.

#include <cmath>
#include <limits>

#include "ViewerPlugin/core/DateTime.h"
#include "ViewerPlugin/core/Numbers.h"
#include "ViewerPlugin/view/pane/TdView.h"

namespace vex {

// Shows only the labels that have a caption. A captioned label stays as it is, so an empty-caption
// label keeps whatever visibility it had.
void TdView::ShowOverlayLabels(bool show) {
    const auto showIfText = [](TLabel3D& l) {
        if (!l.Caption.empty()) l.Visible = true;
    };
    // Over a read error, a report or a document the labels would name an image that is not shown.
    if (show && !FCineOverlay && !FDCMfilename.empty() && !FReadErrorShown && !ShowsDocument()) {
        for (TLabel3D* l : {&MiddleTopLabel, &MiddleTopLabel2, &LeftMiddleLabel2, &MiddleBottomLabel1,
                            &MiddleBottomLabel2, &RightMiddleLabel, &LeftTopLabel1, &LeftTopLabel2, &LeftTopLabel3,
                            &LeftTopLabel4, &RightTopLabel1, &RightTopLabel2, &RightTopLabel3, &RightTopLabel4})
            showIfText(*l);
        // A single frame shows the bottom corner labels and always shows LeftMiddleLabel,
        // captioned or not. A frame grid hides the bottom corner labels and leaves
        // LeftBottomLabel5 as it was.
        if (FFrameMosaicRows == 1 && FFrameMosaicCols == 1) {
            for (TLabel3D* l : {&LeftBottomLabel1, &LeftBottomLabel2, &LeftBottomLabel3, &LeftBottomLabel4,
                                &RightBottomLabel1, &RightBottomLabel2, &RightBottomLabel3, &RightBottomLabel4,
                                &LeftBottomLabel5})
                showIfText(*l);
            LeftMiddleLabel.Visible = true;
        } else {
            for (TLabel3D* l : {&LeftBottomLabel1, &LeftBottomLabel2, &LeftBottomLabel3, &LeftBottomLabel4,
                                &RightBottomLabel1, &RightBottomLabel2, &RightBottomLabel3, &RightBottomLabel4})
                l->Visible = false;
        }
    } else {
        for (TLabel3D* l : {&LeftMiddleLabel, &MiddleTopLabel2, &LeftMiddleLabel2, &LeftBottomLabel5, &MiddleTopLabel,
                            &MiddleBottomLabel1, &RightMiddleLabel, &MiddleBottomLabel2, &LeftTopLabel1,
                            &LeftTopLabel2, &LeftTopLabel3, &LeftTopLabel4, &RightTopLabel1, &RightTopLabel2,
                            &RightTopLabel3, &RightTopLabel4, &LeftBottomLabel1, &LeftBottomLabel2, &LeftBottomLabel3,
                            &LeftBottomLabel4})
            l->Visible = false;
        // The window label may be absent. It stays visible only while DCMtool is 1, even with the
        // other labels hidden.
        if (FWindowLabel != nullptr) FWindowLabel->Visible = DCMtool == 1;
        for (TLabel3D* l : {&RightBottomLabel1, &RightBottomLabel2, &RightBottomLabel3, &RightBottomLabel4})
            l->Visible = false;
    }
    RequestRepaint();
}

void TdView::CenterImage() {
    if (Image.Width > 0 && Image.Height > 0) {
        // For example, a client 800 wide and an image 300 wide give Left 250.
        Image.Left = static_cast<int32_t>(Round(ClientWidth() / 2.0 - Image.Width / 2.0));
        Image.Top = static_cast<int32_t>(Round(ClientHeight() / 2.0 - Image.Height / 2.0));
        RequestRepaint();
    }
    // Labels are laid out even when the image has no size yet, so they follow the client area.
    LayoutOverlayLabels();
}

void TdView::UpdateSpacingRuler() {
    if (!ShowSpacingRuler || !FDicomInfo.SpacingKnown || FDCMfilename.empty()) {
        FRuler.Visible = false;
        RequestRepaint();
        return;
    }
    // A calibrated spacing counts only when above -1; otherwise the file's X spacing is used.
    const double s = FCalibratedSpacing > -1.0 ? FCalibratedSpacing : FDicomInfo.SpacingX;
    // A spacing that is not a positive finite number cannot give a bar length.
    if (!std::isfinite(s) || s <= 0.0) {
        FRuler.Visible = false;
        RequestRepaint();
        return;
    }
    // The spacing is turned into spacing per screen pixel, e.g. 0.5 at 200% gives 0.25. With a
    // zoom of 0 the ruler keeps its previous spacing.
    if (FDCMzoomPct > 0) FRuler.SetPixelSpacing(s / (FDCMzoomPct / 100.0));
    // The bar is hidden when the ruler refuses the value 40.
    if (!FRuler.SetValue(40.0)) {
        FRuler.Visible = false;
        RequestRepaint();
        return;
    }
    // The bar is a thirtieth of the pane wide, 10 pixels in from the panel's right edge, and
    // centred on the pane vertically.
    FRuler.Width = Width / 30;
    FRuler.Left = BgrPanel.Width - FRuler.Width - 10;
    FRuler.Top = Height / 2 - FRuler.Height / 2;
    // Yellow marks the file's own spacing, red a calibrated one. A calibration equal to the file's
    // spacing also shows yellow.
    FRuler.Pen.Color = s == FDicomInfo.SpacingX ? clYellow : clRed;
    FRuler.Visible = true;
    RequestRepaint();
}

// Non-digits are skipped, e.g. "12-3" gives 123. Any value past the int32 maximum gives 0. The
// check runs after each digit, and the 64-bit accumulator cannot overflow before it does.
int32_t TdView::DigitsToInt(std::string_view text) {
    if (text.empty()) return 0;
    int64_t value = 0;
    for (char ch : text) {
        if (ch < '0' || ch > '9') continue;
        value = value * 10 + (ch - '0');
        if (value > std::numeric_limits<int32_t>::max()) return 0;
    }
    return static_cast<int32_t>(value);
}

// Year is characters 0–3, month 4–5, and day from 6 on (up to 8 characters). A zero or impossible
// part returns the text unchanged, and a day with extra digits attached makes the date invalid.
std::string TdView::FormatDA(std::string_view text) {
    const auto part = [&](size_t from, size_t count) {
        return from < text.size() ? text.substr(from, count) : std::string_view();
    };
    const int32_t y = DigitsToInt(part(0, 4));
    const int32_t m = DigitsToInt(part(4, 2));
    const int32_t d = DigitsToInt(part(6, 8));
    if (y == 0 || m == 0 || d == 0 || !IsValidDate(y, m, d)) return std::string(text);
    LocalDateTime t;
    t.year = y;
    t.month = m;
    t.day = d;
    return ShortDateText(t);
}

// Only the first six characters are used, in pairs joined by colons, so fractional seconds are
// dropped. A short text leaves empty parts, e.g. "1230" gives "12:30:".
std::string TdView::FormatTM(std::string_view text) {
    const std::string_view t = text.substr(0, std::min<size_t>(6, text.size()));
    const auto part = [&](size_t from) { return from < t.size() ? t.substr(from, 2) : std::string_view(); };
    std::string out;
    out.append(part(0));
    out += ':';
    out.append(part(2));
    out += ':';
    out.append(part(4));
    return out;
}

// The table is reset to a single default entry coloured with the overlay text colour.
void TdView::InitOverlayFormats() {
    TdcmOverlay entry;
    entry.Color = dcmOverlayTextColor;
    FOverlayFormats.assign(1, entry);
}

void TdView::OverlayFormats(const TdcmOverlayArray& formats) { FOverlayFormats = formats; }

void TdView::SetChainVisible(bool value) {
    ChainImage.Visible = value;
    LayoutOverlayLabels();
    // Hiding the icon resets the link type, so showing it again starts from blue.
    if (!value) FChainLinkType = kChainBlue;
    RequestRepaint();
}

}  // namespace vex
