/*
 * Tests of TFoldPanel, the panel that folds down to a strip holding its expand glyph: collapsed
 * and expanded heights, the order of the fold callbacks, folding switched off, a glyph at the
 * bottom, folding by mouse on the glyph with a handler that may refuse, the hover glyph and its
 * shared timer, children moved into the client area, and bitmap holders notifying their links.
 * Each test makes the one QApplication first, hangs panels on an 800x600 parent and drives them
 * through setters or mouse events sent straight to the panel, then reads geometry and state.
 */
#include "ViewerPlugin/control/FoldPanel.h"

#include <gtest/gtest.h>

#include <QLabel>
#include <QMouseEvent>
#include <QTimer>

#include "tests/control/ControlTestApp.h"

using namespace vex;

namespace {

// Delivers the event synchronously, so the panel's handler has finished on return; a move carries
// no button, a press holds the left button, and a release names the left button with none still
// held.
void SendMouse(QWidget& w, QEvent::Type type, QPoint at) {
    QMouseEvent e(type, QPointF(at), w.mapToGlobal(QPointF(at)), type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton,
                  type == QEvent::MouseButtonPress ? Qt::LeftButton : Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(&w, &e);
}

// The thumbnails panel of the control: vertical, glyph top-left, raised outer bevel of 1, 95 high.
std::unique_ptr<TFoldPanel> ThumbnailPanel(QWidget* parent) {
    // The 95 set here is the height that expanding restores.
    auto p = std::make_unique<TFoldPanel>(parent);
    p->setGeometry(0, 0, 600, 95);
    return p;
}

}  // namespace

TEST(FoldPanel, CollapsesToTheGlyphStripAndExpandsBackKeepingTheFoldedSizeLocked) {
    test::EnsureApp();
    QWidget form;
    form.resize(800, 600);
    auto panel = ThumbnailPanel(&form);
    ASSERT_EQ(panel->GlyphExpand().Width, 41);
    ASSERT_EQ(panel->GlyphExpand().Height, 12);
    EXPECT_EQ(panel->Client()->geometry().left(), 15);  // glyph 12 + bevel 1 + separator 2
    std::vector<std::string> events;
    panel->BeforeCollaps = [&](TFoldPanel*) { events.push_back("before collapse"); };
    panel->AfterCollaps = [&](TFoldPanel*) { events.push_back("after collapse"); };
    panel->BeforeExpand = [&](TFoldPanel*) { events.push_back("before expand"); };
    panel->AfterExpand = [&](TFoldPanel*) { events.push_back("after expand"); };

    panel->SetFoldStatus(TFoldStatus::fsCollapsed);
    // Collapsed, the panel is the glyph strip only, 14 high.
    EXPECT_EQ(panel->height(), 14);
    EXPECT_TRUE(panel->Client()->isHidden());
    // A resize while collapsed does not stick: the folded height stays locked.
    panel->resize(600, 60);
    EXPECT_EQ(panel->height(), 14);
    panel->SetFoldStatus(TFoldStatus::fsExpanded);
    EXPECT_EQ(panel->height(), 95);
    EXPECT_FALSE(panel->Client()->isHidden());
    EXPECT_EQ(events, (std::vector<std::string>{"before collapse", "after collapse", "before expand", "after expand"}));
}

TEST(FoldPanel, WithoutFoldingItStaysOpenAndAGlyphAtTheBottomKeepsTheBottomEdge) {
    test::EnsureApp();
    QWidget form;
    form.resize(800, 600);
    auto panel = ThumbnailPanel(&form);
    panel->SetFoldStatus(TFoldStatus::fsCollapsed);
    // Switching folding off reopens a collapsed panel, and later requests to collapse are ignored.
    panel->SetFolding(false);
    EXPECT_EQ(panel->FoldStatus(), TFoldStatus::fsExpanded);
    EXPECT_EQ(panel->height(), 95);
    panel->SetFoldStatus(TFoldStatus::fsCollapsed);
    EXPECT_EQ(panel->FoldStatus(), TFoldStatus::fsExpanded);

    auto bottom = std::make_unique<TFoldPanel>(&form);
    bottom->setGeometry(0, 300, 600, 95);
    bottom->SetFoldPosition(TFoldPosition::fpLeftBottom);
    bottom->SetFoldStatus(TFoldStatus::fsCollapsed);
    // QRect::bottom is top + height - 1, so 300 + 95 - 1 = 394: collapsing to 14 moved the top
    // down to 381 and kept the bottom edge.
    EXPECT_EQ(bottom->geometry().bottom(), 394);
    EXPECT_EQ(bottom->height(), 14);
    bottom->SetFoldStatus(TFoldStatus::fsExpanded);
    EXPECT_EQ(bottom->geometry().top(), 300);
    EXPECT_EQ(bottom->height(), 95);
}

TEST(FoldPanel, OnlyAPressAndReleaseOnTheGlyphFoldsAndTheHandlerMayCancel) {
    test::EnsureApp();
    QWidget form;
    form.resize(800, 600);
    auto panel = ThumbnailPanel(&form);
    const QRect glyph = panel->GlyphRect();
    ASSERT_FALSE(glyph.isEmpty());
    const QPoint in = glyph.center();
    SendMouse(*panel, QEvent::MouseButtonPress, in);
    // A press on the glyph with its release elsewhere does not fold.
    SendMouse(*panel, QEvent::MouseButtonRelease, QPoint(300, 50));
    EXPECT_EQ(panel->FoldStatus(), TFoldStatus::fsExpanded);

    bool allow = false;
    int asked = 0;
    // The handler gets the current status and an out flag; the panel folds only when the handler
    // sets it true.
    panel->OnFoldClick = [&](TFoldPanel*, TFoldStatus status, bool& doFold) {
        ++asked;
        EXPECT_EQ(status, TFoldStatus::fsExpanded);
        doFold = allow;
    };
    SendMouse(*panel, QEvent::MouseButtonPress, in);
    SendMouse(*panel, QEvent::MouseButtonRelease, in);
    EXPECT_EQ(asked, 1);
    EXPECT_EQ(panel->FoldStatus(), TFoldStatus::fsExpanded);
    allow = true;
    SendMouse(*panel, QEvent::MouseButtonPress, in);
    SendMouse(*panel, QEvent::MouseButtonRelease, in);
    EXPECT_EQ(panel->FoldStatus(), TFoldStatus::fsCollapsed);
}

TEST(FoldPanel, HoverShowsTheGlyphAndedWithTheActiveColourAndASecondPanelResetsTheFirst) {
    test::EnsureApp();
    QWidget form;
    form.resize(800, 600);
    auto first = ThumbnailPanel(&form);
    auto second = ThumbnailPanel(&form);
    second->move(0, 200);
    QWidget* under = nullptr;
    // Both panels ask the same lambda, so `under` alone decides which widget the cursor is over.
    first->WidgetUnderCursor = second->WidgetUnderCursor = [&] { return under; };

    const TBitmap24& hover = first->HoverCollaps();
    const TBitmap24& plain = first->GlyphCollaps();
    // The hover glyph is the plain glyph with its low byte cleared, e.g. 0x123456 becomes
    // 0x123400.
    for (int y = 0; y < plain.Height; ++y)
        for (int x = 0; x < plain.Width; ++x) ASSERT_EQ(hover.Pixel(x, y), plain.Pixel(x, y) & 0xFFFF00);

    under = first.get();
    SendMouse(*first, QEvent::MouseMove, first->GlyphRect().center());
    EXPECT_EQ(first->CurrentGlyph(), &first->HoverCollaps());
    ASSERT_NE(SharedHoverTimer(), nullptr);
    EXPECT_TRUE(SharedHoverTimer()->isActive());
    // Calls the timer's handler directly instead of waiting for the timer.
    first->HoverTimerTimer();  // still under the cursor: nothing changes
    EXPECT_EQ(first->CurrentGlyph(), &first->HoverCollaps());

    under = second.get();
    SendMouse(*second, QEvent::MouseMove, second->GlyphRect().center());
    // Hovering the second panel restores the first's plain glyph without waiting for the timer.
    EXPECT_EQ(first->CurrentGlyph(), &first->GlyphCollaps());  // reset at once
    EXPECT_EQ(second->CurrentGlyph(), &second->HoverCollaps());
    under = &form;
    // With the cursor off both panels, the handler restores the plain glyph and stops the shared
    // timer.
    second->HoverTimerTimer();
    EXPECT_EQ(second->CurrentGlyph(), &second->GlyphCollaps());
    EXPECT_FALSE(SharedHoverTimer()->isActive());
}

TEST(FoldPanel, ChildrenEndInTheClientAndTheCollapsedHeightFollowsTheGlyph) {
    test::EnsureApp();
    QWidget form;
    auto panel = ThumbnailPanel(&form);
    auto* label = new QLabel("thumbnails", panel.get());
    // The move into the client area is checked only once queued events have run.
    QApplication::processEvents();
    EXPECT_EQ(label->parent(), panel->Client());

    TBitmap24 small(30, 8);
    small.Fill(0x00FF00);
    panel->SetGlyphExpand(small);
    // An 8-high glyph still leaves a collapsed height of 12.
    EXPECT_EQ(panel->CollapsedHeight(), 12);
    // An empty bitmap brings back the default 41x12 glyph.
    panel->SetGlyphExpand(TBitmap24());  // back to the default
    EXPECT_EQ(panel->GlyphExpand().Height, 12);
}

TEST(FoldPanel, HolderBitmapReachesItsLinksUntilTheyGo) {
    TBitmapHolder holder;
    int notified = 0;
    {
        // The link counts its notifications; it is destroyed at the end of this block.
        TLinkChange link([&](TBitmapHolder*) { ++notified; });
        holder.AddLink(&link);
        holder.SetBitmap(TBitmap24(4, 4));
        EXPECT_EQ(notified, 1);
        EXPECT_EQ(link.Holder, &holder);
    }
    // The holder still takes the new bitmap, but the count stays 1 because the link has gone.
    holder.SetBitmap(TBitmap24(2, 2));  // the destroyed link unregistered itself
    EXPECT_EQ(notified, 1);
    EXPECT_FALSE(holder.IsEmpty());
}
