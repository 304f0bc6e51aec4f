#include "ViewerPlugin/view/pane/NumEditFilter.h"

#include <gtest/gtest.h>

#include <string>

using vex::TNumEditFilter;
using vex::TNumKeyResult;

namespace {

// A filter set up as the calibration dialog does: maximum first, then minimum, then the sign.
TNumEditFilter CalibrationFilter() {
    TNumEditFilter f;
    f.SetMaxValue(999999);
    f.SetMinValue(0.00001);
    f.AllowNeg = false;
    return f;
}

}  // namespace

TEST(NumEditFilter, NewEditShowsZeroAndOnlyZeroPassesUntilBoundsAreSet) {
    TNumEditFilter f;
    EXPECT_EQ(f.Text(), "0");
    EXPECT_TRUE(f.AllowDec);
    EXPECT_TRUE(f.AllowNeg);
    EXPECT_EQ(f.MinValue(), 0.0);
    EXPECT_EQ(f.MaxValue(), 0.0);
    f.SetSelection(1, 0);
    for (char32_t d = U'1'; d <= U'9'; ++d) EXPECT_EQ(f.KeyPress(d), TNumKeyResult::Discarded);
    EXPECT_EQ(f.KeyPress(U'0'), TNumKeyResult::Inserted);
    EXPECT_EQ(f.Text(), "00");
}

// Each case: the text with "|" for the caret or "[...]" for the selection, the key, and the text
// and caret afterwards ("|" again); an unchanged expectation means the key was discarded.
struct KeyCase {
    const char* before;
    char32_t key;
    const char* after;
    bool allowDec = true;
    bool allowNeg = true;
    double max = 999999;
    double min = 0.00001;
};

namespace {

void Load(TNumEditFilter& f, const std::string& marked) {
    std::string text;
    int start = 0, length = 0;
    for (char c : marked) {
        if (c == '|' || c == '[') {
            start = static_cast<int>(text.size());
        } else if (c == ']') {
            length = static_cast<int>(text.size()) - start;
        } else {
            text.push_back(c);
        }
    }
    f.SetText(text);
    f.SetSelection(start, length);
}

std::string Marked(const TNumEditFilter& f) {
    std::string t = f.Text();
    const auto& s = f.State();
    if (s.SelLength == 0) return t.insert(static_cast<size_t>(s.SelStart), "|");
    t.insert(static_cast<size_t>(s.SelStart + s.SelLength), "]");
    return t.insert(static_cast<size_t>(s.SelStart), "[");
}

}  // namespace

TEST(NumEditFilter, KeysAgainstTheTextAsItWillBe) {
    const KeyCase cases[] = {
        // Bounds, with the digit typed at the end.
        {"99999|", U'7', "999997|"},
        {"999999|", U'7', "999999|"},
        {"|", U'0', "|"},  // 0 is below the minimum
        {"|", U'.', ".|"},
        {".|", U'5', ".5|"},
        {"12.5|", U'3', "12.53|", true, true, 12.53},
        {"12.5|", U'3', "12.5|", true, true, 12.52},
        // The digit goes in at the caret: 1|9 with 5 is 159, not 195.
        {"1|9", U'5', "15|9", true, true, 160},
        {"19|", U'5', "19|", true, true, 160},
        {"|99999", U'1', "1|99999"},
        {"|99999", U'9', "9|99999"},
        {"|999999", U'1', "|999999"},
        // A selection is replaced by the digit and checked as such.
        {"[999999]", U'7', "7|"},
        {"9[99]999", U'1', "91|999"},
        {"[12]", U'0', "[12]"},  // the text would be 0, below the minimum
        {"-1|2", U'5', "-15|2", true, true, 999999, -1000},
        {"-1|2", U'5', "-1|2", true, true, 999999, -100},  // -152 is below the minimum
        {"|-12", U'5', "|-12", true, true, 999999, -100},  // "5-12" is not a number
        // The separator: either key types ".", once; a separator in the selection may be replaced.
        {"12|", U',', "12.|"},
        {"12.|", U'.', "12.|"},
        {"12.|", U',', "12.|"},
        {"1|2.5", U'.', "1|2.5"},
        {"1[2.]5", U',', "1.|5"},
        {"12|", U'.', "12|", false},
        // The minus key flips the value's sign and moves the caret with the sign.
        {"12|", U'-', "-12|", true, true, 999999, -999999},
        {"-12|", U'-', "12|", true, true, 999999, -999999},
        {"|12", U'-', "-|12", true, true, 999999, -999999},
        {"|-12", U'-', "|12", true, true, 999999, -999999},
        {"12.50|", U'-', "-12.5|", true, true, 999999, -999999},
        {"1[2]", U'-', "-1|2", true, true, 999999, -999999},
        {"12|", U'-', "12|", true, false},
        {"|", U'-', "|"},    // no value to flip: nothing happens, nothing is thrown
        {".|", U'-', ".|"},
        // Backspace passes; everything else is discarded.
        {"12|", U'\b', "1|"},
        {"[12]", U'\b', "|"},
        {"|12", U'\b', "|12"},
        {"12|", U'a', "12|"},
        {"12|", U' ', "12|"},
        {"12|", U'+', "12|"},
        {"12|", U'e', "12|"},
        {"12|", U'\t', "12|"},
        {"12|", U'\x0663', "12|"},  // an Arabic-Indic digit
        {"12|", U'\x0016', "12|"},  // a control character
    };
    for (const KeyCase& c : cases) {
        TNumEditFilter f;
        f.AllowDec = c.allowDec;
        f.AllowNeg = c.allowNeg;
        f.SetMaxValue(c.max);
        f.SetMinValue(c.min);
        Load(f, c.before);
        f.KeyPress(c.key);
        EXPECT_EQ(Marked(f), c.after) << c.before << " + U+" << std::hex << static_cast<uint32_t>(c.key);
    }
}

TEST(NumEditFilter, CalibrationDialogTyping) {
    TNumEditFilter f = CalibrationFilter();
    EXPECT_EQ(f.Text(), "0.00001");  // the minimum pulled the start text "0" up
    f.SetText("12.5");
    f.SetSelection(0, 4);  // the dialog selects everything
    EXPECT_EQ(f.KeyPress(U'3'), TNumKeyResult::Inserted);
    EXPECT_EQ(f.KeyPress(U','), TNumKeyResult::Inserted);
    EXPECT_EQ(f.KeyPress(U'2'), TNumKeyResult::Inserted);
    EXPECT_EQ(f.KeyPress(U'-'), TNumKeyResult::Discarded);
    EXPECT_EQ(f.Text(), "3.2");
    ASSERT_TRUE(f.EValue().has_value());
    EXPECT_DOUBLE_EQ(*f.EValue(), 3.2);
}

TEST(NumEditFilter, ValueReadAndWritten) {
    TNumEditFilter f;
    f.SetEValue(2.5);
    EXPECT_EQ(f.Text(), "2.5");
    f.SetEValue(0.1 + 0.2);
    EXPECT_EQ(f.Text(), "0.3");  // 15 significant digits
    f.SetEValue(1.5e-6);
    EXPECT_EQ(f.Text(), "1.5E-6");
    f.SetEValue(-0.0);
    EXPECT_EQ(f.Text(), "0");
    f.SetIValue(7);  // decimals allowed: no effect
    EXPECT_EQ(f.Text(), "0");

    f.AllowDec = false;
    f.SetEValue(2.5);
    EXPECT_EQ(f.Text(), "2");
    f.SetEValue(3.5);
    EXPECT_EQ(f.Text(), "4");
    f.SetEValue(-2.5);
    EXPECT_EQ(f.Text(), "-2");
    f.SetIValue(-17);
    EXPECT_EQ(f.Text(), "-17");
    EXPECT_EQ(f.IValue(), -17);

    for (const char* bad : {"", ".", "-", "1.2.3", "abc"}) {
        f.SetText(bad);
        EXPECT_FALSE(f.EValue().has_value()) << bad;
    }
    f.SetText("12.7");
    EXPECT_EQ(f.IValue(), 0);  // not a whole number
    f.SetText("99999999999");
    EXPECT_EQ(f.IValue(), 0);  // does not fit
}

TEST(NumEditFilter, BoundSettersClampOnlyWhileMinimumIsBelowMaximum) {
    TNumEditFilter f;
    f.SetText("25");
    f.SetMaxValue(10);  // minimum 0 is below 10
    EXPECT_EQ(f.Text(), "10");

    TNumEditFilter g;
    g.SetText("2");
    g.SetMinValue(5);  // maximum 0 is not above 5
    EXPECT_EQ(g.Text(), "2");
    g.SetMaxValue(100);
    EXPECT_EQ(g.Text(), "2");  // the maximum clamps only from above
    g.SetMinValue(5);
    EXPECT_EQ(g.Text(), "5");

    // Text that is not a number: the bound is stored and the text left alone.
    TNumEditFilter h;
    h.SetText("");
    h.SetMaxValue(10);
    h.SetMinValue(1);
    EXPECT_EQ(h.Text(), "");
    EXPECT_EQ(h.MaxValue(), 10);
    EXPECT_EQ(h.MinValue(), 1);
}

TEST(NumEditFilter, PastedTextMustBeATypeableNumberInRange) {
    TNumEditFilter f = CalibrationFilter();
    EXPECT_TRUE(f.IsAcceptableText(""));
    EXPECT_TRUE(f.IsAcceptableText("12.5"));
    EXPECT_TRUE(f.IsAcceptableText(".5"));
    EXPECT_FALSE(f.IsAcceptableText("1000000"));
    EXPECT_FALSE(f.IsAcceptableText("0"));
    EXPECT_FALSE(f.IsAcceptableText("-5"));  // negatives not allowed
    EXPECT_FALSE(f.IsAcceptableText("1e3"));
    EXPECT_FALSE(f.IsAcceptableText(" 12"));
    EXPECT_FALSE(f.IsAcceptableText("1.2.3"));
    EXPECT_FALSE(f.IsAcceptableText("."));
    f.AllowNeg = true;
    f.SetMinValue(-10);
    EXPECT_TRUE(f.IsAcceptableText("-5"));
    EXPECT_FALSE(f.IsAcceptableText("5-"));
    f.AllowDec = false;
    EXPECT_FALSE(f.IsAcceptableText("2.5"));
}
