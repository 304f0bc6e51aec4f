/*
 * Drives a TNumEdit with simulated keys, clipboard pastes and setter calls, and checks its text
 * and value after each. Typed characters pass a filter at the caret, the minus key toggles the
 * sign, and a paste must pass the same range check. Setting a value or a bound rewrites the text.
 * Before each test the fixture gives the edit a range from 0.00001 to 999999 with negatives off.
 */
#include "ViewerPlugin/view/widget/NumEdit.h"

#include "tests/view/widget/WidgetTestSupport.h"

#include <gtest/gtest.h>

#include <QClipboard>
#include <QtTest/QTest>

using vex::TNumEdit;

namespace {

class NumEditTest : public ::testing::Test {
protected:
    void SetUp() override {
        // As the calibration dialog sets it up.
        edit_.SetMaxValue(999999);
        edit_.SetMinValue(0.00001);
        edit_.SetAllowNeg(false);
    }
    // This member is declared before edit_, so it is initialised first; the QApplication must
    // exist before any widget is built.
    QApplication& app_ = vex::test::App();  // before any widget
    TNumEdit edit_;
};

}  // namespace

TEST_F(NumEditTest, TypingGoesThroughTheFilterAtTheCaret) {
    edit_.setText("12.5");
    edit_.selectAll();
    // The typed text replaces the selection. The comma becomes a decimal point, while 'x' and '-'
    // (negatives are off) are dropped, leaving 3.2.
    QTest::keyClicks(&edit_, "3,2x-");
    EXPECT_EQ(edit_.text(), "3.2");
    edit_.setCursorPosition(1);
    QTest::keyClicks(&edit_, "7");
    EXPECT_EQ(edit_.text(), "37.2");
    EXPECT_EQ(edit_.cursorPosition(), 2);
    QTest::keyClick(&edit_, Qt::Key_Backspace);
    EXPECT_EQ(edit_.text(), "3.2");
    ASSERT_TRUE(edit_.eValue().has_value());
    EXPECT_DOUBLE_EQ(*edit_.eValue(), 3.2);

    edit_.setText("999999");
    edit_.setCursorPosition(6);
    // A seventh digit would give 9999997, above the maximum of 999999, so the keystroke is
    // refused.
    QTest::keyClicks(&edit_, "7");
    EXPECT_EQ(edit_.text(), "999999");
}

TEST_F(NumEditTest, MinusFlipsTheSignAndMovesTheCaret) {
    edit_.SetAllowNeg(true);
    edit_.SetMinValue(-1000);
    edit_.setText("12");
    edit_.setCursorPosition(2);
    QTest::keyClick(&edit_, Qt::Key_Minus);
    EXPECT_EQ(edit_.text(), "-12");
    EXPECT_EQ(edit_.cursorPosition(), 3);
    QTest::keyClick(&edit_, Qt::Key_Minus);
    EXPECT_EQ(edit_.text(), "12");
    EXPECT_EQ(edit_.cursorPosition(), 2);
    // An empty box: the key does nothing, and no error reaches the event loop.
    edit_.clear();
    QTest::keyClick(&edit_, Qt::Key_Minus);
    EXPECT_EQ(edit_.text(), "");
    EXPECT_FALSE(edit_.eValue().has_value());
}

TEST_F(NumEditTest, PasteIsHeldToTheSameRule) {
    edit_.setText("5");
    edit_.selectAll();
    QGuiApplication::clipboard()->setText("rm -rf");
    // A paste that would give text outside the rule is refused and the text stays 5: letters are
    // rejected, and 1234567 exceeds 999999. Only the valid 42.5 gets through.
    QTest::keyClick(&edit_, Qt::Key_V, Qt::ControlModifier);
    EXPECT_EQ(edit_.text(), "5");
    QGuiApplication::clipboard()->setText("1234567");
    QTest::keyClick(&edit_, Qt::Key_V, Qt::ControlModifier);
    EXPECT_EQ(edit_.text(), "5");
    QGuiApplication::clipboard()->setText("42.5");
    QTest::keyClick(&edit_, Qt::Key_V, Qt::ControlModifier);
    EXPECT_EQ(edit_.text(), "42.5");
}

TEST_F(NumEditTest, ValuesAndBoundsRewriteTheText) {
    edit_.SetEValue(2.5);
    EXPECT_EQ(edit_.text(), "2.5");
    edit_.SetAllowDec(false);
    edit_.SetEValue(3.5);
    // With decimals off, 3.5 is shown as the whole number 4.
    EXPECT_EQ(edit_.text(), "4");
    edit_.SetIValue(17);
    EXPECT_EQ(edit_.iValue(), 17);
    // Lowering the maximum below the current 17 clamps the text to 10.
    edit_.SetMaxValue(10);
    EXPECT_EQ(edit_.text(), "10");
}
