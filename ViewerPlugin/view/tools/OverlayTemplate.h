#pragma once
// The overlay template language: how a template from the server's overlay script rewrites one
// corner label of the pane. A template is a list of alternatives ended by ";"; each may carry a
// condition ($IF(TAGEXISTS[G,E]) or $IF(TAGCONTAINS[G,E]text)), tag references [G,E] (also inside
// one item of a sequence: $SEQ_BEG([G,E],n)…$SEQ_END), the placeholders {WINWIDTH}, {WINCEN} and
// {ZOOMFACTOR}, and the switches $BOLD and $AUTOTRIM. The last alternative whose condition holds
// gives the text. Anything that does not parse stays as literal text; work is bounded (6 sequence
// and 6 reference passes per alternative).
//
// Templates and values are UTF-8.

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace vex {

class TdcmHdrObj;

struct TOverlayTemplateContext {
    const TdcmHdrObj* Dataset = nullptr;  // the shown image's dataset
    std::string HeaderText;               // the header text (looked up when the dataset is empty)
    int32_t CurrentFrame = 1;
    double WinWidth = 0;
    double WinCenter = 0;
    int32_t ZoomPct = 100;
    int32_t PanelWidth = 0;  // the background panel and the picture, for $AUTOTRIM
    int32_t ImageWidth = 0;
    // The width of the label when it shows a text (autosized); none: $AUTOTRIM leaves the text.
    std::function<int32_t(std::string_view text)> LabelWidth;
};

struct TOverlayTemplateResult {
    bool Changed = false;      // false for "[EMPTY]": the label keeps its text
    std::string Caption;
    bool Bold = false;         // the label becomes bold (and stays so)
    bool WindowLabel = false;  // the label becomes the pane's window label
    bool AutoSize = false;     // $AUTOTRIM switched the label's automatic sizing on
};

TOverlayTemplateResult ApplyOverlayTemplate(const TOverlayTemplateContext& ctx, std::string_view templ);

// The tag references of `body` expanded against item `item` + 1 of sequence (group, element) of
// `dataset`, or against `dataset` itself when either number is not above 0. Empty when the
// sequence or the item is missing.
std::string ExpandSequenceItem(const TOverlayTemplateContext& ctx, const TdcmHdrObj* dataset, int32_t group,
                               int32_t element, int32_t item, std::string body);
// The display value of a reference "GGGG,EEEE" in a dataset node: person names, times and dates
// formatted; the frame number for (0020,0013) on frames after the first; the header-text
// look-up when the node holds no elements.
std::string ReadTagValue(const TOverlayTemplateContext& ctx, std::string_view reference, const TdcmHdrObj* dataset);
// ReadTagValue on the shown image's dataset.
std::string GetTagText(const TOverlayTemplateContext& ctx, std::string_view reference);
// The header-text look-up: the text between the "=" and the carriage return after the first
// occurrence of the reference, carets shown as ", ".
std::string HeaderTextValue(std::string_view headerText, std::string_view reference);
// The number of characters (code points) of a UTF-8 text.
size_t Utf8CodePoints(std::string_view text);
// FAMILY^GIVEN → "FAMILY, GIVEN": "^^" removed until none is left, "^" → ", ", a trailing
// lone "," dropped.
std::string FormatPersonName(std::string_view name);

}  // namespace vex
