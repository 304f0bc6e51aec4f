#pragma once
// The number edit's logic without any widget: its text, selection and caret, the key filter that
// lets only a number be typed, and the value read from and written to the text. The Qt line edit
// (TNumEdit, view/widget/) keeps one of these and mirrors its own text and selection into it.
//
// The filter only lets a number within [MinValue, MaxValue] come about by typing: digits are
// checked against the text as it will be (typed at the caret, replacing the selection), "," and
// "." both type the decimal point (once), and "-" flips the sign of the value. Reading the value
// never throws: text that is not a number gives no value.

#include <cstdint>
#include <optional>
#include <string>

namespace vex {

// The edit's text (ASCII; positions are byte offsets) and its selection [SelStart,
// SelStart + SelLength); with no selection SelStart is the caret.
struct TNumEditState {
    std::string Text = "0";
    int SelStart = 0;
    int SelLength = 0;
    bool operator==(const TNumEditState&) const = default;
};

enum class TNumKeyResult {
    Discarded,  // the key changes nothing
    Inserted,   // the character was typed at the caret, replacing the selection
    Rewritten,  // the minus key rewrote the whole text (sign flipped)
    Deleted,    // backspace removed the selection or the character before the caret
};

class TNumEditFilter {
public:
    static constexpr char kBackspace = '\b';
    static constexpr char kDecimalSeparator = '.';

    bool AllowDec = true;
    bool AllowNeg = true;

    TNumEditState& State() { return state_; }
    const TNumEditState& State() const { return state_; }
    const std::string& Text() const { return state_.Text; }
    // Sets the text; the caret goes to its end (selection cleared).
    void SetText(std::string text);
    // Puts selection and caret inside the text.
    void SetSelection(int selStart, int selLength);

    // One typed character (a UTF-32 code point; '\b' is backspace). The state changes as the
    // result says.
    TNumKeyResult KeyPress(char32_t key);

    // The text as a number; nothing when it is not one (empty, a lone separator, a lone sign).
    std::optional<double> EValue() const;
    // With decimals allowed the text becomes the value in the general format (up to 15 significant
    // digits); otherwise the value rounded to a whole number, halves to even. A non-finite value
    // changes nothing.
    void SetEValue(double value);
    // The text as a whole number; 0 when it is not one.
    int32_t IValue() const;
    // Only without decimals: the text becomes the number.
    void SetIValue(int32_t value);

    double MaxValue() const { return max_; }
    double MinValue() const { return min_; }
    // Store the bound; then, while the minimum is below the maximum, a value past it is pulled
    // back to it. Text that is not a number is left alone.
    void SetMaxValue(double value);
    void SetMinValue(double value);

    // Whether a pasted or dropped text may become the edit's text: empty, or a number within the
    // bounds that the keys could have typed (digits, one point, a leading minus when allowed).
    bool IsAcceptableText(const std::string& text) const;

private:
    TNumKeyResult TypeDigit(char digit);
    TNumKeyResult TypeSeparator();
    TNumKeyResult FlipSign();
    TNumKeyResult Backspace();
    // The text with the selection replaced by `insert`.
    std::string TextWithSelectionReplacedBy(std::string_view insert) const;
    void ReplaceSelection(std::string_view insert);

    TNumEditState state_;
    double max_ = 0.0;
    double min_ = 0.0;
};

}  // namespace vex
