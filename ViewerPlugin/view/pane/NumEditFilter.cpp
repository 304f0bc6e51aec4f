/*
 * Implements the widget-free number edit. KeyPress sends each key to one of four handlers. Digits
 * and the separator are tested against the text as it would be after the key (built by
 * TextWithSelectionReplacedBy), and the state changes only when that text passes. Reading goes
 * through TryStrToFloat and writing through SetText, which puts the caret at the end. The bound
 * setters pull an out-of-range value back only while the minimum is below the maximum.
 */
#include "ViewerPlugin/view/pane/NumEditFilter.h"

#include "ViewerPlugin/core/Numbers.h"

#include <algorithm>
#include <cmath>

namespace vex {

void TNumEditFilter::SetText(std::string text) {
    state_.Text = std::move(text);
    // The caret goes to the end of the new text, so a later key types after the last character.
    state_.SelStart = static_cast<int>(state_.Text.size());
    state_.SelLength = 0;
}

void TNumEditFilter::SetSelection(int selStart, int selLength) {
    const int size = static_cast<int>(state_.Text.size());
    // A negative length selects backwards from selStart.
    if (selLength < 0) {
        // A backwards selection is turned round, e.g. SetSelection(5, -3) becomes start 2, length
        // 3.
        selStart += selLength;
        selLength = -selLength;
    }
    state_.SelStart = std::clamp(selStart, 0, size);
    // The length is cut so the selection ends inside the text, e.g. on "123" SetSelection(2, 5)
    // gives start 2, length 1.
    state_.SelLength = std::clamp(selLength, 0, size - state_.SelStart);
}

std::string TNumEditFilter::TextWithSelectionReplacedBy(std::string_view insert) const {
    std::string t = state_.Text;
    t.replace(static_cast<size_t>(state_.SelStart), static_cast<size_t>(state_.SelLength), insert);
    return t;
}

void TNumEditFilter::ReplaceSelection(std::string_view insert) {
    state_.Text = TextWithSelectionReplacedBy(insert);
    // SelStart was the start of the replaced selection, so adding the inserted length leaves the
    // caret just after the new text.
    state_.SelStart += static_cast<int>(insert.size());
    state_.SelLength = 0;
}

TNumKeyResult TNumEditFilter::KeyPress(char32_t key) {
    if (key == static_cast<char32_t>(kBackspace)) return Backspace();
    if (key == U',' || key == U'.') return TypeSeparator();
    if (key == U'-') return FlipSign();
    if (key >= U'0' && key <= U'9') return TypeDigit(static_cast<char>(key));
    return TNumKeyResult::Discarded;
}

TNumKeyResult TNumEditFilter::Backspace() {
    if (state_.SelLength > 0) {
        ReplaceSelection("");
        return TNumKeyResult::Deleted;
    }
    if (state_.SelStart <= 0) return TNumKeyResult::Discarded;
    // With no selection the character before the caret goes; at caret 0 the key was already
    // discarded above.
    state_.Text.erase(static_cast<size_t>(state_.SelStart - 1), 1);
    --state_.SelStart;
    return TNumKeyResult::Deleted;
}

TNumKeyResult TNumEditFilter::TypeSeparator() {
    if (!AllowDec) return TNumKeyResult::Discarded;
    // A separator inside the selection is replaced, so only the text that stays counts.
    if (TextWithSelectionReplacedBy("").find(kDecimalSeparator) != std::string::npos) return TNumKeyResult::Discarded;
    ReplaceSelection(std::string_view(&kDecimalSeparator, 1));
    return TNumKeyResult::Inserted;
}

TNumKeyResult TNumEditFilter::TypeDigit(char digit) {
    double v = 0;
    // The whole resulting text must parse and lie within the bounds, e.g. with maximum 100, "10"
    // plus a typed "5" gives 105 and the key is discarded.
    if (!TryStrToFloat(TextWithSelectionReplacedBy(std::string_view(&digit, 1)), v)) return TNumKeyResult::Discarded;
    if (v > max_ || v < min_) return TNumKeyResult::Discarded;
    ReplaceSelection(std::string_view(&digit, 1));
    return TNumKeyResult::Inserted;
}

TNumKeyResult TNumEditFilter::FlipSign() {
    if (!AllowNeg) return TNumKeyResult::Discarded;
    // Unlike a digit, a flip is not checked against the bounds.
    const std::optional<double> v = EValue();
    if (!v) return TNumKeyResult::Discarded;  // nothing to flip
    const int caret = state_.SelStart;
    const double flipped = -*v;
    SetEValue(flipped);
    // A minus sign went away (positive now) or came in front.
    const int moved = flipped > 0 ? caret - 1 : caret + 1;
    state_.SelStart = std::clamp(moved, 0, static_cast<int>(state_.Text.size()));
    state_.SelLength = 0;
    return TNumKeyResult::Rewritten;
}

std::optional<double> TNumEditFilter::EValue() const {
    double v = 0;
    if (!TryStrToFloat(state_.Text, v)) return std::nullopt;
    return v;
}

void TNumEditFilter::SetEValue(double value) {
    if (!std::isfinite(value)) return;
    // Adding +0.0 turns -0.0 into +0.0, so flipping 0 writes "0".
    value += 0.0;  // no "-0"
    SetText(AllowDec ? FloatToStr(value) : IntToStr(Round(value)));
}

int32_t TNumEditFilter::IValue() const { return StrToIntDef(state_.Text, 0); }

void TNumEditFilter::SetIValue(int32_t value) {
    // With decimals allowed this call changes nothing.
    if (!AllowDec) SetText(IntToStr(value));
}

void TNumEditFilter::SetMaxValue(double value) {
    max_ = value;
    const std::optional<double> v = EValue();
    // Under the default bounds (both 0) nothing is pulled back.
    if (v && *v > max_ && min_ < max_) SetEValue(max_);
}

void TNumEditFilter::SetMinValue(double value) {
    min_ = value;
    const std::optional<double> v = EValue();
    if (v && *v < min_ && min_ < max_) SetEValue(min_);
}

bool TNumEditFilter::IsAcceptableText(const std::string& text) const {
    if (text.empty()) return true;
    int points = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c >= '0' && c <= '9') continue;
        // Only the first separator passes, because points counts up past 1 after that.
        if (c == kDecimalSeparator && AllowDec && ++points == 1) continue;
        // A minus passes only as the first character.
        if (c == '-' && AllowNeg && i == 0) continue;
        return false;
    }
    double v = 0;
    // The characters alone let through a lone "-" or ".", so the whole text must still parse and
    // lie within the bounds.
    return TryStrToFloat(text, v) && v <= max_ && v >= min_;
}

}  // namespace vex
