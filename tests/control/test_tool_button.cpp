/*
 * Exercises TVEToolButton with test-built glyph lists. The button scales 57-pixel gray squares to
 * 51 pixels, and draws a corner marker only when a list holds several glyphs. A hover in the popup
 * edge arms the button and starts a hold timer whose tick fires PopupEdgeClick. The tests also
 * cover left presses while grayed and painting that leaves yellow pixels out. The cursor source is
 * swapped for a lambda and the timer slot is called directly, so no real time has to pass. Each
 * test calls test::EnsureApp before making a widget.
 */
#include "ViewerPlugin/control/ToolButton.h"

#include <gtest/gtest.h>

#include <QMouseEvent>

#include "tests/control/ControlTestApp.h"

using namespace vex;

namespace {

// Each bitmap is 57 by 57 and filled with 0x101010 times its one-based position, so index 3 holds
// 0x404040, the value the scaling test reads back.
std::vector<TBitmap24> GlyphList(int count) {
    std::vector<TBitmap24> list;
    for (int i = 0; i < count; ++i) {
        TBitmap24 b(57, 57);
        b.Fill(0x101010 * (i + 1));
        list.push_back(b);
    }
    return list;
}

// Reads two pixels of the bottom-right corner, (W-1, H-1) and (W-5, H-2); both black counts as the
// marker being drawn.
bool MarkerShown(const TBitmap24& g) { return g.Pixel(g.Width - 1, g.Height - 1) == 0 && g.Pixel(g.Width - 5, g.Height - 2) == 0; }

void SendMouse(QWidget& w, QEvent::Type type, QPoint at, Qt::MouseButton button) {
    // A release reports no buttons still held, while a press reports the pressed button as held;
    // the local point and its global mapping are both filled in.
    QMouseEvent e(type, QPointF(at), w.mapToGlobal(QPointF(at)), button,
                  type == QEvent::MouseButtonRelease ? Qt::NoButton : button, Qt::NoModifier);
    QApplication::sendEvent(&w, &e);
}

}  // namespace

TEST(ToolButton, GlyphIndexScalesTheChosenImageAndAnOutOfRangeIndexKeepsIt) {
    test::EnsureApp();
    const auto list = GlyphList(9);
    TVEToolButton button;
    button.SetGlyphs(&list);
    // Picks the fourth glyph: the 57-pixel 0x404040 square comes back scaled to 51 by 51.
    button.SetGlyphIndex(3);
    ASSERT_EQ(button.Glyph().Width, 51);
    ASSERT_EQ(button.Glyph().Height, 51);
    EXPECT_EQ(button.Glyph().Pixel(20, 20), 0x404040);
    EXPECT_EQ(button.Glyph().Pixel(0, 50), 0x00FFFF);  // the transparent-colour pixel
    EXPECT_TRUE(MarkerShown(button.Glyph()));           // shown before the cursor comes near

    // Index 12 is past the nine-item list: the index is stored as given, but the shown image stays
    // the one from the last valid index.
    button.SetGlyphIndex(12);
    EXPECT_EQ(button.GlyphIndex(), 12);
    EXPECT_EQ(button.Glyph().Pixel(20, 20), 0x404040);
    EXPECT_EQ(button.Glyph().Width, 51);
}

TEST(ToolButton, OnlyAListOfSeveralGlyphsGetsTheCornerMarker) {
    test::EnsureApp();
    const auto one = GlyphList(1);
    TVEToolButton single;
    single.SetGlyphs(&one);
    // (45, 45) lies in the edge zone, so even a one-glyph button arms; only the marker is
    // withheld.
    single.CheckPopupEdge(45, 45);
    EXPECT_FALSE(MarkerShown(single.Glyph()));
    EXPECT_TRUE(single.Armed());

    TVEToolButton none;
    TBitmap24 own(30, 30);
    own.Fill(0x00FF00);
    // With no glyph list at all, the image scaled by hand survives SetGlyphIndex and gets no
    // marker.
    none.ScaleGlyph(own, 51);
    none.SetGlyphIndex(2);
    EXPECT_EQ(none.Glyph().Width, 51);
    EXPECT_EQ(none.Glyph().Pixel(25, 25), 0x00FF00);
    EXPECT_FALSE(MarkerShown(none.Glyph()));
}

TEST(ToolButton, RestingInTheCornerFiresThePopupClickOnceUnlessTheCursorMoved) {
    test::EnsureApp();
    const auto list = GlyphList(3);
    struct Case { QPoint wander; int expected; };
    // Each case moves the cursor between arming and the timer tick: a shift of (5, 19) still
    // counts as resting and fires once, while 20 across or 25 down counts as moved and fires
    // nothing.
    for (const Case c : {Case{QPoint(5, 19), 1}, Case{QPoint(20, 0), 0}, Case{QPoint(0, 25), 0}}) {
        TVEToolButton button;
        button.SetGlyphs(&list);
        QPoint cursor(500, 500);
        // The button asks this lambda for the cursor position, so the test moves the cursor by
        // changing the captured point.
        button.CursorPos = [&] { return cursor; };
        int popups = 0;
        button.PopupEdgeClick = [&](TVEToolButton*) { ++popups; };
        button.CheckPopupEdge(41, 45);  // X must exceed 51 - 10
        EXPECT_FALSE(button.Armed());
        button.CheckPopupEdge(45, 45);
        EXPECT_TRUE(button.Armed());
        EXPECT_TRUE(button.HoldTimer().isActive());
        cursor += c.wander;
        // The timer slot is called directly rather than waiting for the interval; it stops the
        // timer whether or not it fired.
        button.HoldTimerTimer();
        EXPECT_EQ(popups, c.expected);
        EXPECT_FALSE(button.HoldTimer().isActive());
        button.CheckPopupEdge(10, 10);
        EXPECT_FALSE(button.Armed());
    }
}

TEST(ToolButton, GrayedIgnoresLeftPressesAndAnArmedReleaseFiresOnlyThePopup) {
    test::EnsureApp();
    const auto list = GlyphList(2);
    TVEToolButton button;
    button.SetGlyphs(&list);
    int clicks = 0, popups = 0;
    button.OnClick = [&](TVEToolButton*) { ++clicks; };
    button.SetGrayed(true);
    SendMouse(button, QEvent::MouseButtonPress, {10, 10}, Qt::LeftButton);
    SendMouse(button, QEvent::MouseButtonRelease, {10, 10}, Qt::LeftButton);
    EXPECT_EQ(clicks, 0);
    button.SetGrayed(false);
    SendMouse(button, QEvent::MouseButtonPress, {10, 10}, Qt::LeftButton);
    SendMouse(button, QEvent::MouseButtonRelease, {10, 10}, Qt::LeftButton);
    EXPECT_EQ(clicks, 1);

    button.PopupEdgeClick = [&](TVEToolButton*) { ++popups; };
    // Arming at (46, 46) turns the next left press and release there into a popup click instead of
    // an OnClick.
    button.CheckPopupEdge(46, 46);
    SendMouse(button, QEvent::MouseButtonPress, {46, 46}, Qt::LeftButton);
    SendMouse(button, QEvent::MouseButtonRelease, {46, 46}, Qt::LeftButton);
    EXPECT_EQ(popups, 1);
    EXPECT_EQ(clicks, 1);  // no ordinary click follows
}

TEST(ToolButton, YellowGlyphPixelsAreNotPainted) {
    test::EnsureApp();
    std::vector<TBitmap24> list(1, TBitmap24(51, 51));
    list[0].Fill(0x00FFFF);                          // all yellow
    // In $BBGGRR order 0x0000FF is red, hence QColor(255, 0, 0) in the grabbed image.
    for (int x = 0; x < 51; ++x) list[0].SetPixel(x, 25, 0x0000FF);  // one red row
    TVEToolButton button;
    button.SetGlyphs(&list);
    const QImage shot = button.grab().toImage();
    // The 51-pixel glyph sits centred in the 57-pixel face, 3 pixels down, so glyph row 25 lands
    // at y 28.
    const int top = (57 - 51) / 2;
    EXPECT_EQ(shot.pixelColor(28, top + 25), QColor(255, 0, 0));
    for (int y = 0; y < shot.height(); ++y)  // the button face shows through
        for (int x = 0; x < shot.width(); ++x) ASSERT_NE(shot.pixelColor(x, y), QColor(255, 255, 0)) << x << "," << y;
}
