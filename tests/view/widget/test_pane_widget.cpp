/*
 * Tests TdViewWidget, the Qt widget that shows a TdView pane model. The widget paints the pane's
 * background panel and its children. It also passes Qt mouse, enter/leave, drag-and-drop and
 * resize events to the pane's callbacks, in the receiving child's coordinates. Model state such as
 * timers, the redraw lock, the scroll bar, the HTML and PDF viewers and mosaic sub-panes is
 * mirrored into Qt widgets when NotifyStateChange or SyncFromModel runs. Most tests use a shown
 * 200x150 widget over an empty pane and compare grabbed pixels with the model's layout; the tools
 * fixture loads a CT file and drives measurement tools through the widget.
 */
#include "ViewerPlugin/view/widget/PaneWidget.h"

#include "ViewerPlugin/view/widget/ChainBitmaps.h"
#include "ViewerPlugin/view/widget/HtmlView.h"
#include "ViewerPlugin/view/widget/Redraw.h"
#include "platform/DebugOutput.h"
#include "platform/ShellOpen.h"
#include "ViewerPlugin/view/tools/ToolIds.h"
#include "tests/support/TestSupport.h"
#include "tests/view/pane/PaneRenderSupport.h"
#include "tests/view/widget/WidgetTestSupport.h"

#include <gtest/gtest.h>

#include <QDragEnterEvent>
#include <QDropEvent>
#include <QEnterEvent>
#include <QMimeData>
#include <QPdfDocument>
#include <QPdfView>
#include <QPdfWriter>
#include <QPainter>
#include <QScrollBar>
#include <QTimer>
#include <QtTest/QTest>

#include <algorithm>
#include <stdexcept>
#include <string>
#include <vector>

using namespace vex;

namespace {

// Converts the model's RGB triple to a QRgb, so it compares directly with QImage::pixel.
QRgb Rgb(const TRGB& c) { return qRgb(c.r, c.g, c.b); }

// An indexed picture with a palette far from grey, so the colour table visibly applies.
TPicture IndexedPicture(int w, int h) {
    TPicture p;
    p.Reset(w, h, TPixelFormat::Indexed8);
    // Entry i maps to (i, 255 - i, i / 2 + 1); for example, index 8 gives (8, 247, 5), so a
    // grey-palette mistake shows in every channel.
    for (int i = 0; i < 256; ++i)
        p.palette[static_cast<size_t>(i)] = TRGB{static_cast<uint8_t>(i), static_cast<uint8_t>(255 - i),
                                                 static_cast<uint8_t>(i / 2 + 1)};
    // The uint8_t cast wraps x * 7 + y * 13 + 1 modulo 256, which spreads indices over the
    // palette.
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) p.Row(y)[x] = static_cast<uint8_t>(x * 7 + y * 13 + 1);
    return p;
}

// An RGB picture whose rows carry padding (width 13 → 39 bytes in a 40-byte row).
TPicture RgbPicture(int w, int h) {
    TPicture p;
    p.Reset(w, h, TPixelFormat::RGB24);
    for (int y = 0; y < h; ++y) {
        uint8_t* row = p.Row(y);
        for (int x = 0; x < w; ++x) {
            // The channels vary with x and y, so a wrong stride or byte order would show as a
            // mismatch.
            row[3 * x] = static_cast<uint8_t>(200 - x);
            row[3 * x + 1] = static_cast<uint8_t>(10 + y * 3);
            row[3 * x + 2] = static_cast<uint8_t>(x * 5 + 1);
        }
        for (int pad = 3 * w; pad < p.stride; ++pad) row[pad] = 0xEE;  // never shown
    }
    return p;
}

// Expected colour of a model pixel: looked up in the palette for Indexed8, or read as three bytes
// in stored order for RGB24, which WrapPicture must match.
QRgb PicturePixel(const TPicture& p, int x, int y) {
    const uint8_t* row = p.Row(y);
    if (p.format == TPixelFormat::Indexed8) return Rgb(p.palette[row[x]]);
    return qRgb(row[3 * x], row[3 * x + 1], row[3 * x + 2]);
}

class PaneWidgetTest : public ::testing::Test {
protected:
    // Builds the widget over pane_, resizes and shows it, and syncs once, so geometry and children
    // match the model before each test.
    PaneWidgetTest() : widget_(pane_) {
        widget_.resize(200, 150);
        widget_.show();
        widget_.SyncFromModel();
    }

    // Converting to RGB32 gives every grab one format, so pixel values compare alike whatever
    // format the grab came in.
    QImage Grab() { return widget_.grab().toImage().convertToFormat(QImage::Format_RGB32); }
    // A point of BgrPanel's child in widget coordinates.
    QPoint At(const TPaneControl& c, int dx, int dy) const {
        // Children's Left and Top are relative to BgrPanel, so the panel's own offset is added.
        return QPoint(pane_.BgrPanel.Left + c.Left + dx, pane_.BgrPanel.Top + c.Top + dy);
    }
    QPoint Centre(const TPaneControl& c) const { return At(c, c.Width / 2, c.Height / 2); }

    // Declared before pane_ and widget_, so the QApplication exists before either is built.
    QApplication& app_ = test::App();  // before any widget
    TdView pane_;
    TdViewWidget widget_;
};

}  // namespace

TEST(PaneWidgetPicture, WrappedWithoutCopyInBothFormats) {
    test::App();
    for (const TPicture& p : {IndexedPicture(13, 5), RgbPicture(13, 5)}) {
        const QImage image = TdViewWidget::WrapPicture(p);
        ASSERT_FALSE(image.isNull());
        // Pointer equality shows the QImage wraps the picture's own buffer. The image stays usable
        // only while that buffer lives unchanged.
        EXPECT_EQ(image.constBits(), p.bits.data());  // the model's bytes, not a copy
        EXPECT_EQ(image.bytesPerLine(), p.stride);
        for (int y = 0; y < p.height; ++y)
            for (int x = 0; x < p.width; ++x) ASSERT_EQ(image.pixel(x, y), PicturePixel(p, x, y)) << x << "," << y;
    }
    TPicture broken = RgbPicture(13, 5);
    // With one byte missing, the last row no longer fits the buffer, so wrapping must return a
    // null image. A default picture with no bits gives null as well.
    broken.bits.resize(broken.bits.size() - 1);  // rows no longer fit
    EXPECT_TRUE(TdViewWidget::WrapPicture(broken).isNull());
    EXPECT_TRUE(TdViewWidget::WrapPicture(TPicture{}).isNull());
}

TEST_F(PaneWidgetTest, GrabHoldsThePictureAtTheImageRectBlackAroundAndABlueFrame) {
    // The 41-pixel RGB rows carry padding, and the Indexed8 picture exercises the palette path.
    for (const TPicture& picture : {IndexedPicture(40, 30), RgbPicture(41, 30)}) {
        pane_.Image.Picture = picture;
        pane_.Image.SetBounds(30, 20, picture.width, picture.height);
        pane_.Image.Visible = true;
        pane_.ShowSelectionFrame();
        const QImage shot = Grab();
        ASSERT_EQ(shot.size(), QSize(200, 150));

        // What must be where: the picture, the 3-pixel blue frame (its edges fill one pixel less
        // than their bounds, as pen-less rectangles did), black elsewhere except under the
        // other visible children (select box, labels), which are not checked here.
        const QRect image(At(pane_.Image, 0, 0), QSize(picture.width, picture.height));
        QRegion others;
        for (TPaneControl* c : pane_.BgrPanelChildren()) {
            if (c == &pane_.Image || !c->Visible) continue;
            bool edge = false;
            for (auto& e : pane_.FFrameShapes) edge = edge || e.get() == c;
            if (!edge) others += QRect(At(*c, 0, 0), QSize(c->Width, c->Height));
        }
        const int w = pane_.BgrPanel.Width, h = pane_.BgrPanel.Height;
        int checked = 0;
        for (int y = 0; y < shot.height(); ++y) {
            for (int x = 0; x < shot.width(); ++x) {
                const QRgb got = shot.pixel(x, y) & 0xFFFFFF;
                // The frame is the outermost three pixels on each side of the panel; for example,
                // x 0..2 and x w-3..w-1.
                const bool frame = x < 3 || y < 3 || x >= w - 3 || y >= h - 3;
                if (frame) {
                    ASSERT_EQ(got, 0x0000FFu) << "frame at " << x << "," << y;
                } else if (image.contains(x, y)) {
                    ASSERT_EQ(got, PicturePixel(picture, x - image.x(), y - image.y()) & 0xFFFFFF) << x << "," << y;
                } else if (!others.contains(QPoint(x, y))) {
                    ASSERT_EQ(got, 0u) << "background at " << x << "," << y;
                }
                ++checked;
            }
        }
        // The count confirms that all 30000 pixels of the 200x150 grab were visited.
        EXPECT_EQ(checked, 200 * 150);
        // Hiding the frame resets the pane for the next picture in the loop.
        pane_.HideSelectionFrame();
    }
}

TEST_F(PaneWidgetTest, SelectBoxClickTogglesSelectionAndFiresTheEvents) {
    int selected = 0, deselected = 0;
    pane_.OnSelectImage = [&](TdView&) { ++selected; };
    pane_.OnDeselectImage = [&](TdView&) { ++deselected; };
    ASSERT_TRUE(pane_.SelectBox.Visible);
    ASSERT_GT(pane_.SelectBox.Width, 2);

    // An empty pane ignores the box.
    QTest::mouseClick(&widget_, Qt::LeftButton, {}, Centre(pane_.SelectBox));
    EXPECT_EQ(selected, 0);

    // After a file name is set, a click on the box selects, gives it the kSelectBoxOn brush, and
    // it paints pure red.
    pane_.SetDCMfilename("/data/a.dcm");
    QTest::mouseClick(&widget_, Qt::LeftButton, {}, Centre(pane_.SelectBox));
    EXPECT_EQ(selected, 1);
    EXPECT_EQ(pane_.SelectBox.Brush.Color, kSelectBoxOn);
    EXPECT_EQ(Grab().pixel(Centre(pane_.SelectBox)) & 0xFFFFFF, 0xFF0000u);  // red square

    QTest::mouseClick(&widget_, Qt::LeftButton, {}, Centre(pane_.SelectBox));
    EXPECT_EQ(deselected, 1);
    // Deselected, the box paints grey 0xC0C0C0.
    EXPECT_EQ(Grab().pixel(Centre(pane_.SelectBox)) & 0xFFFFFF, 0xC0C0C0u);
}

TEST_F(PaneWidgetTest, LinkIconShowsItsColourAndAClickHidesIt) {
    pane_.SetChainVisible(true);
    pane_.SetChainLinkType(kChainYellow);
    ASSERT_TRUE(pane_.GetChainVisible());
    QImage shot = Grab();
    const QRect icon(At(pane_.ChainImage, 0, 0), QSize(pane_.ChainImage.Width, pane_.ChainImage.Height));
    int yellow = 0;
    for (int y = icon.top(); y <= icon.bottom(); ++y)
        for (int x = icon.left(); x <= icon.right(); ++x) yellow += (shot.pixel(x, y) & 0xFFFFFF) == 0xFFFF00u;
    EXPECT_GT(yellow, 20);
    // ChainBitmap gives the 20x20 image for the icon's resource.
    EXPECT_EQ(ChainBitmap(pane_.ChainImage.Resource).size(), QSize(20, 20));

    // Clicking the icon hides the chain and resets its link type to 0.
    QTest::mouseClick(&widget_, Qt::LeftButton, {}, Centre(pane_.ChainImage));
    EXPECT_FALSE(pane_.GetChainVisible());
    EXPECT_EQ(pane_.GetChainLinkType(), 0);
    shot = Grab();
    for (int y = icon.top(); y <= icon.bottom(); ++y)
        for (int x = icon.left(); x <= icon.right(); ++x)
            if (!pane_.SelectBox.Visible || !QRect(At(pane_.SelectBox, 0, 0), QSize(pane_.SelectBox.Width, pane_.SelectBox.Height)).contains(x, y)) {
                ASSERT_EQ(shot.pixel(x, y) & 0xFFFFFF, 0u);
            }
}

// Records one callback the pane received. what is "down", "move" or "up", and move records leave
// button at its default.
struct MouseRecord {
    std::string what;
    TMouseButton button = TMouseButton::mbLeft;
    TShiftState shift = 0;
    int x = 0, y = 0;
};

TEST_F(PaneWidgetTest, MouseReachesTheChildUnderThePointerInItsCoordinatesAndStaysWithItUntilRelease) {
    std::vector<MouseRecord> seen;
    pane_.onMouseDown = [&](TdView&, TMouseButton b, TShiftState s, int32_t x, int32_t y) {
        seen.push_back({"down", b, s, x, y});
    };
    pane_.OnMouseMoveEvent = [&](TdView&, TShiftState s, int32_t x, int32_t y) { seen.push_back({"move", {}, s, x, y}); };
    pane_.onMouseUp = [&](TdView&, TMouseButton b, TShiftState s, int32_t x, int32_t y) {
        seen.push_back({"up", b, s, x, y});
    };
    pane_.Image.Picture = IndexedPicture(40, 30);
    pane_.Image.SetBounds(60, 50, 40, 30);

    // The press lands at (5, 7) inside the Image with Shift held; the down callback must get those
    // Image-relative coordinates.
    QTest::mousePress(&widget_, Qt::LeftButton, Qt::ShiftModifier, At(pane_.Image, 5, 7));
    QTest::mouseMove(&widget_, At(pane_.Image, -20, 2));  // outside the picture: still the Image's
    QTest::mouseRelease(&widget_, Qt::LeftButton, Qt::ShiftModifier, At(pane_.Image, -20, 2));
    ASSERT_GE(seen.size(), 3u);
    EXPECT_EQ(seen.front().what, "down");
    EXPECT_EQ(seen.front().button, TMouseButton::mbLeft);
    // On press the shift state also carries ssLeft for the held button. On release only ssShift
    // remains, because the button is no longer down.
    EXPECT_EQ(seen.front().shift, ssShift | ssLeft);
    EXPECT_EQ(seen.front().x, 5);
    EXPECT_EQ(seen.front().y, 7);
    EXPECT_EQ(seen.back().what, "up");
    // The coordinates are negative because the pointer moved 20 pixels left of the Image, yet
    // events stayed with the Image until release.
    EXPECT_EQ(seen.back().x, -20);
    EXPECT_EQ(seen.back().y, 2);
    EXPECT_EQ(seen.back().shift, ssShift);
    bool moved = false;
    for (const auto& r : seen) moved = moved || (r.what == "move" && r.x == -20 && r.y == 2);
    EXPECT_TRUE(moved);

    // On the bare panel too the points are the picture's.
    seen.clear();
    // Panel point (3, 140) is outside the Image at (60, 50), but it is still reported relative to
    // the Image: 3 - 60 = -57 and 140 - 50 = 90.
    QTest::mouseClick(&widget_, Qt::LeftButton, {}, QPoint(pane_.BgrPanel.Left + 3, pane_.BgrPanel.Top + 140));
    ASSERT_FALSE(seen.empty());
    EXPECT_EQ(seen.front().x, 3 - 60);
    EXPECT_EQ(seen.front().y, 140 - 50);
}

TEST_F(PaneWidgetTest, DoubleClickEnterAndLeaveReachThePane) {
    int dbl = 0, enter = 0, leave = 0;
    pane_.onDblClick = [&](TdView&) { ++dbl; };
    pane_.OnMouseEnter = [&](TdView&) { ++enter; };
    pane_.OnMouseLeave = [&](TdView&) { ++leave; };
    pane_.Image.SetBounds(60, 50, 40, 30);
    QTest::mouseDClick(&widget_, Qt::LeftButton, {}, At(pane_.Image, 3, 3));
    EXPECT_EQ(dbl, 1);

    // An enter event and a leave event, sent straight to the widget, must each reach the pane's
    // callback exactly once.
    QEnterEvent enterEvent(QPointF(10, 10), QPointF(10, 10), QPointF(10, 10));
    QCoreApplication::sendEvent(&widget_, &enterEvent);
    QEvent leaveEvent(QEvent::Leave);
    QCoreApplication::sendEvent(&widget_, &leaveEvent);
    EXPECT_EQ(enter, 1);
    EXPECT_EQ(leave, 1);
}

TEST_F(PaneWidgetTest, DropsReachThePaneWithTheReceivingChildsCoordinatesAndTheDraggedData) {
    struct Drop {
        const void* source;
        int x, y;
    };
    std::vector<Drop> drops;
    std::vector<TDragState> overs;
    // The TPaneControl:: qualifier sets the base control's drag hooks, whose handlers receive a
    // TPaneControl& rather than a TdView&.
    pane_.TPaneControl::OnDragDrop = [&](TPaneControl&, const void* s, int32_t x, int32_t y) { drops.push_back({s, x, y}); };
    pane_.TPaneControl::OnDragOver = [&](TPaneControl&, const void*, int32_t, int32_t, TDragState st, bool& accept) {
        overs.push_back(st);
        accept = true;
    };
    pane_.Image.SetBounds(60, 50, 40, 30);
    QMimeData data;
    data.setText("thumbnail 3");
    // The drag point is (4, 6) inside the Image, which the drop callback must report.
    const QPoint p = At(pane_.Image, 4, 6);
    QDragEnterEvent enterEvent(p, Qt::CopyAction, &data, Qt::LeftButton, {});
    QCoreApplication::sendEvent(&widget_, &enterEvent);
    QDragMoveEvent moveEvent(p, Qt::CopyAction, &data, Qt::LeftButton, {});
    QCoreApplication::sendEvent(&widget_, &moveEvent);
    EXPECT_TRUE(moveEvent.isAccepted());
    QDropEvent dropEvent(QPointF(p), Qt::CopyAction, &data, Qt::LeftButton, {});
    QCoreApplication::sendEvent(&widget_, &dropEvent);
    ASSERT_EQ(drops.size(), 1u);
    // The source handed to the pane is the QMimeData itself, so a handler can read the dragged
    // text.
    EXPECT_EQ(drops[0].source, &data);
    EXPECT_EQ(drops[0].x, 4);
    EXPECT_EQ(drops[0].y, 6);
    ASSERT_GE(overs.size(), 2u);
    // The enter event arrives as dsDragEnter and the move as dsDragMove. The accept flag the
    // handler sets decides whether Qt accepts the move.
    EXPECT_EQ(overs[0], TDragState::dsDragEnter);
    EXPECT_EQ(overs[1], TDragState::dsDragMove);

    // Without a handler the pane refuses the drop.
    pane_.TPaneControl::OnDragOver = nullptr;
    QDragMoveEvent refused(p, Qt::CopyAction, &data, Qt::LeftButton, {});
    QCoreApplication::sendEvent(&widget_, &refused);
    EXPECT_FALSE(refused.isAccepted());
}

TEST_F(PaneWidgetTest, TimersFollowTheModel) {
    int ticks = 0;
    // The model's timer holds the handler, interval and enabled state; NotifyStateChange copies
    // these to the widget's QTimer.
    pane_.FRedrawTimer.OnTimer = [&] { ++ticks; };
    pane_.FRedrawTimer.Interval = 5;
    pane_.FRedrawTimer.Enabled = true;
    pane_.NotifyStateChange();
    EXPECT_TRUE(widget_.RedrawTimer()->isActive());
    EXPECT_EQ(widget_.RedrawTimer()->interval(), 5);
    EXPECT_FALSE(widget_.ZoomTimer()->isActive());
    // QTRY_VERIFY_WITH_TIMEOUT processes events until the condition holds or 5000 ms pass, so the
    // 5 ms timer gets to fire.
    QTRY_VERIFY_WITH_TIMEOUT(ticks > 0, 5000);
    pane_.FRedrawTimer.Enabled = false;
    pane_.NotifyStateChange();
    EXPECT_FALSE(widget_.RedrawTimer()->isActive());

    // The zoom timer switches itself off in its handler; the widget follows at once.
    pane_.FZoomTimer.Interval = 5;
    pane_.FZoomTimer.Enabled = true;
    pane_.NotifyStateChange();
    // The wait ends when the pane's zoom handler clears Enabled. The widget's QTimer must then
    // already be stopped, with no further NotifyStateChange.
    QTRY_VERIFY_WITH_TIMEOUT(!pane_.FZoomTimer.Enabled, 5000);
    EXPECT_FALSE(widget_.ZoomTimer()->isActive());
}

TEST_F(PaneWidgetTest, RedrawLockSuspendsPaintingAndAThrowCannotLeaveItLocked) {
    pane_.SetRedraw(true);
    EXPECT_FALSE(widget_.updatesEnabled());
    pane_.SetRedraw(true);
    pane_.SetRedraw(false);  // locks do not nest
    EXPECT_TRUE(widget_.updatesEnabled());
    try {
        // The lock disables updates while it lives. Its destructor runs during unwinding, so the
        // throw still leaves the widget updating.
        TRedrawLock lock(pane_);
        EXPECT_FALSE(widget_.updatesEnabled());
        throw std::runtime_error("load failed");
    } catch (const std::runtime_error&) {
    }
    EXPECT_TRUE(widget_.updatesEnabled());

    // The free SetRedraw switches updates directly on any QWidget.
    SetRedraw(&widget_, true);
    EXPECT_FALSE(widget_.updatesEnabled());
    SetRedraw(&widget_, false);
    EXPECT_TRUE(widget_.updatesEnabled());
}

TEST_F(PaneWidgetTest, ScrollBarMirrorsTheModelAndMovesIt) {
    int changes = 0;
    pane_.OnScrollbarChange = [&](TdView&) { ++changes; };
    pane_.ScrollBar.Visible = true;
    pane_.ScrollBar.Enabled = true;
    pane_.ScrollBar.SetRange(1, 20);
    pane_.ScrollBar.SetPosition(4);
    // AlignChildren places the scroll bar, and NotifyStateChange then copies its geometry, range,
    // position and visibility to the QScrollBar.
    pane_.AlignChildren();
    pane_.NotifyStateChange();
    QScrollBar* bar = widget_.ScrollBarWidget();
    EXPECT_TRUE(bar->isVisible());
    EXPECT_EQ(bar->geometry(), QRect(pane_.ScrollBar.Left, pane_.ScrollBar.Top, pane_.ScrollBar.Width, pane_.ScrollBar.Height));
    EXPECT_EQ(bar->minimum(), 1);
    EXPECT_EQ(bar->maximum(), 20);
    EXPECT_EQ(bar->value(), 4);
    const int before = changes;
    // Moving the Qt bar writes the position back into the model and fires OnScrollbarChange once.
    bar->setValue(9);
    EXPECT_EQ(pane_.ScrollBar.Position, 9);
    EXPECT_EQ(changes, before + 1);
}

TEST_F(PaneWidgetTest, HtmlViewShowsTheDocumentAndFetchesNothing) {
    // The document points at a local file, an HTTP address and a local stylesheet, and none of
    // them may be fetched.
    pane_.HTMLview.Html = "<p>Report text</p><img src=\"file:///etc/hostname\"><img src=\"http://127.0.0.1:9/x.png\">"
                          "<link rel=\"stylesheet\" href=\"file:///etc/style.css\">";
    pane_.HTMLview.SetBounds(0, 0, 150, 100);
    pane_.HTMLview.Visible = true;
    pane_.NotifyStateChange();
    THtmlBrowser* html = widget_.HtmlWidget();
    EXPECT_TRUE(html->isVisible());
    EXPECT_TRUE(html->toPlainText().contains("Report text"));
    html->grab();  // lays out and paints: every image is asked for
    // RefusedResources counts the resource requests the browser declined, and both images must be
    // among them.
    EXPECT_GE(html->RefusedResources(), 2);
    // With openLinks off, clicking a link does not navigate away from the shown document.
    EXPECT_FALSE(html->openLinks());

    int doubles = 0;
    pane_.onDblClick = [&](TdView&) { ++doubles; };
    // A double click on the HTML viewport reaches the pane's onDblClick just like one on the
    // panel.
    QTest::mouseDClick(html->viewport(), Qt::LeftButton, {}, QPoint(10, 10));
    EXPECT_EQ(doubles, 1);
}

TEST_F(PaneWidgetTest, PdfViewIsMadeOnDemandAndGoesWithTheModelsViewer) {
    test::ScopedTempDir dir;
    const std::string file = dir.File("report.pdf");
    {
        // Writes a two-page PDF. The inner scope closes the painter and writer before the file is
        // loaded.
        QPdfWriter writer(QString::fromStdString(file));
        QPainter p(&writer);
        p.fillRect(QRect(0, 0, writer.width() / 2, writer.height() / 4), Qt::black);
        p.drawText(100, 100, "page one");
        writer.newPage();
        p.drawText(100, 100, "page two");
    }
    // No PDF viewer exists until the model holds a PDF control.
    EXPECT_EQ(widget_.PdfWidget(), nullptr);
    pane_.AcroPDF = std::make_unique<TPdfViewControl>("AcroPDF");
    pane_.AcroPDF->FileName = file;
    pane_.AcroPDF->SetBounds(0, 0, 180, 140);
    pane_.AddBgrPanelChild(*pane_.AcroPDF);
    pane_.NotifyStateChange();
    ASSERT_NE(widget_.PdfWidget(), nullptr);
    EXPECT_TRUE(widget_.PdfWidget()->isVisible());
    ASSERT_NE(widget_.PdfWidget()->document(), nullptr);
    EXPECT_EQ(widget_.PdfWidget()->document()->pageCount(), 2);
    // The page is drawn: dark text on a white page inside the viewer.
    QImage shot;
    int dark = 0;
    // The page may appear only after a delay, so the grab is retried every 20 ms, up to 100 times,
    // until dark ink is found.
    for (int attempt = 0; attempt < 100 && dark == 0; ++attempt) {
        QTest::qWait(20);
        shot = widget_.PdfWidget()->grab().toImage();
        bool white = false;
        for (int y = 0; y < shot.height(); ++y)
            for (int x = 0; x < shot.width(); ++x) {
                const int g = qGray(shot.pixel(x, y));
                white = white || g == 255;
                // A dark pixel counts only after a white page pixel has been seen in scan order,
                // so dark viewer chrome before the page is not taken for text.
                dark += white && g < 64;
            }
    }
    EXPECT_GT(dark, 0);

    // Removing the child, freeing the control and then notifying must leave the widget with no PDF
    // viewer.
    pane_.RemoveBgrPanelChild(*pane_.AcroPDF);
    pane_.AcroPDF.reset();
    pane_.NotifyStateChange();
    EXPECT_EQ(widget_.PdfWidget(), nullptr);
}

TEST_F(PaneWidgetTest, SubPanesGetWidgetsAtTheirCellsAndLoseThemWithTheGrid) {
    // A 17-pixel scroll bar on a 1003-wide widget, split into one row of three cells, gives cells
    // 327 wide at x 0, 327 and 654, each the panel's full height.
    widget_.resize(1003, 300);
    pane_.ScrollBar.Visible = true;
    pane_.ScrollBar.Width = 17;
    pane_.AlignChildren();
    pane_.SetMosaicGrid(1, 3);
    pane_.LayoutMosaicViews();
    pane_.NotifyStateChange();
    ASSERT_EQ(pane_.FMosaicViews.size(), 3u);
    for (size_t i = 0; i < 3; ++i) {
        TdView& child = *pane_.FMosaicViews[i].second;
        TdViewWidget* w = widget_.SubPaneWidget(child);
        ASSERT_NE(w, nullptr);
        EXPECT_EQ(w->geometry(), QRect(327 * static_cast<int>(i), 0, 327, pane_.BgrPanel.Height));
        EXPECT_TRUE(w->isVisible());
        EXPECT_EQ(w->Pane(), &child);
    }
    // QPointer turns null when its widget is deleted, which lets the test watch the sub-pane
    // widget's lifetime.
    QPointer<TdViewWidget> first = widget_.SubPaneWidget(*pane_.FMosaicViews[0].second);
    pane_.SetMosaicGrid(0, 0);  // frees the children; their widgets must let go of them
    // The widget drops its pane pointer at once, before its own deletion, so nothing can reach the
    // freed child.
    EXPECT_EQ(first->Pane(), nullptr);
    // The sub-pane widget is deleted through a posted DeferredDelete event; sending posted events
    // runs that deletion now.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(first.isNull());
}

TEST_F(PaneWidgetTest, MailLabelClickOpensOnlyThroughThePlatformOpener) {
    std::vector<std::string> opened;
    // For this scope the platform opener is replaced by a recorder that reports success.
    platform::ScopedShellOpener opener([&](const std::string& a) {
        opened.push_back(a);
        return true;
    });
    TLabel3D& label = pane_.LeftTopLabel1;
    label.Caption = "mail";
    label.SetBounds(10, 10, 60, 14);
    label.Visible = true;
    label.SetLabelStyle(TLabelStyle::lsEMailAddress);
    label.Address = "radiology@example.org";
    pane_.BringToFront(label);
    QTest::mouseClick(&widget_, Qt::LeftButton, {}, Centre(label));
    ASSERT_EQ(opened.size(), 1u);
    // The e-mail label opens its address with a mailto: prefix.
    EXPECT_EQ(opened[0], "mailto:radiology@example.org");

    label.SetLabelStyle(TLabelStyle::lsWWWAddress);
    // A web-address label whose address is a file URL opens nothing, so the count stays at one.
    label.Address = "file:///usr/bin/xterm";
    QTest::mouseClick(&widget_, Qt::LeftButton, {}, Centre(label));
    EXPECT_EQ(opened.size(), 1u);
}

TEST_F(PaneWidgetTest, HoveringALinkLabelShowsTheHandAndTheLinkColourUntilThePointerLeaves) {
    TLabel3D& label = pane_.LeftTopLabel1;
    label.Caption = "www";
    label.Font.Color = clWhite;
    label.SetBounds(10, 10, 60, 14);
    label.Visible = true;
    label.SetLabelStyle(TLabelStyle::lsWWWAddress);
    label.Address = "https://example.org";
    pane_.BringToFront(label);
    int entered = 0, left = 0;
    label.OnMouseEnter = [&](TPaneControl&) { ++entered; };
    label.OnMouseExit = [&](TPaneControl&) { ++left; };

    // Moving onto the link label fires its enter handler, shows the hand cursor, and switches the
    // font to LinkColor with underline.
    QTest::mouseMove(&widget_, Centre(label));
    EXPECT_EQ(entered, 1);
    EXPECT_EQ(widget_.cursor().shape(), Qt::PointingHandCursor);
    EXPECT_EQ(label.Font.Color, label.LinkColor);
    EXPECT_TRUE(label.Font.Underline);

    // Moving to panel point (100, 100) leaves the label; the font returns to white and the hand
    // cursor goes.
    QTest::mouseMove(&widget_, At(pane_.BgrPanel, 100, 100));
    EXPECT_EQ(left, 1);
    EXPECT_EQ(label.Font.Color, clWhite);
    EXPECT_NE(widget_.cursor().shape(), Qt::PointingHandCursor);
}

TEST_F(PaneWidgetTest, ResizingTheWidgetResizesThePaneAndRunsItsResizeHandler) {
    int resized = 0;
    pane_.OnResize = [&](TdView&) { ++resized; };
    // Resizing the Qt widget gives the pane and its panel the same size and fires OnResize exactly
    // once.
    widget_.resize(321, 123);
    EXPECT_EQ(pane_.Width, 321);
    EXPECT_EQ(pane_.Height, 123);
    EXPECT_EQ(pane_.BgrPanel.Width, 321);
    EXPECT_EQ(pane_.BgrPanel.Height, 123);
    EXPECT_EQ(resized, 1);
    EXPECT_EQ(Grab().size(), QSize(321, 123));
}

TEST_F(PaneWidgetTest, LabelsPaintTheirCaptionInsideTheirBounds) {
    TLabel3D& label = pane_.MiddleTopLabel;
    label.Caption = "HEAD 1";
    label.Font.Color = clWhite;
    label.SetBounds(40, 60, 80, 16);
    label.Visible = true;
    pane_.BringToFront(label);
    const QImage shot = Grab();
    // Every bright pixel outside the select box must lie within the label's bounds. More than ten
    // of them show the caption was drawn.
    const QRect bounds(At(label, 0, 0), QSize(label.Width, label.Height));
    const QRect box(At(pane_.SelectBox, 0, 0), QSize(pane_.SelectBox.Width, pane_.SelectBox.Height));
    int white = 0;
    for (int y = 0; y < shot.height(); ++y)
        for (int x = 0; x < shot.width(); ++x)
            if (qGray(shot.pixel(x, y)) > 128 && !box.contains(x, y)) {
                ++white;
                ASSERT_TRUE(bounds.contains(x, y)) << x << "," << y;
            }
    EXPECT_GT(white, 10);
}

TEST_F(PaneWidgetTest, ReadErrorIsDrawnOverThePanelAndRefusedPdfsAreLogged) {
    test::ScopedTempDir dir;
    pane_.SetDayCacheFolder(dir.Path());
    // Loading a missing file fails, and the pane then shows a read-error notice.
    EXPECT_FALSE(pane_.SetDCMfilename(dir.File("missing.dcm")));
    widget_.SyncFromModel();
    const QImage shot = Grab();
    // The notice: white text on black over the panel, its corner black.
    EXPECT_EQ(shot.pixel(pane_.BgrPanel.Left + 5, pane_.BgrPanel.Top + 5), qRgb(0, 0, 0));
    const QRect box(At(pane_.SelectBox, 0, 0), QSize(pane_.SelectBox.Width, pane_.SelectBox.Height));
    int white = 0;
    for (int y = pane_.BgrPanel.Top; y < pane_.BgrPanel.Top + pane_.BgrPanel.Height; ++y)
        for (int x = pane_.BgrPanel.Left; x < pane_.BgrPanel.Left + pane_.BgrPanel.Width; ++x)
            white += qGray(shot.pixel(x, y)) > 200 && !box.contains(x, y);
    EXPECT_GT(white, 20) << "no text drawn";

    // A file Qt cannot read as PDF: the viewer stays empty and the failure is logged.
    const std::string bad = dir.File("broken.pdf");
    // A hundred 'x' bytes cannot be read as a PDF.
    test::WriteFileBytes(bad, std::vector<unsigned char>(100, 'x'));
    // DebugCapture collects the debug lines written while it lives, so the log can be searched
    // afterwards.
    platform::DebugCapture debug;
    pane_.SetDCMfilename(bad);
    widget_.SyncFromModel();
    const auto lines = debug.Lines();
    EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [&](const std::string& l) {
        // The logged line must name the setter, the file and PDF.
        return l.find("[Set_DCMfilename]") != std::string::npos && l.find("broken.pdf") != std::string::npos &&
               l.find("PDF") != std::string::npos;
    }));
    // The refused file must be left byte for byte as it was written.
    EXPECT_EQ(test::ReadFileBytes(bad), std::vector<unsigned char>(100, 'x'));
}

// ---- pointer tools through the widget ----------------------------------------------------------------

namespace {

class PaneWidgetToolsTest : public ::testing::Test {
protected:
    // Loads a CT test file and connects the measurement list before building the 600x600 widget.
    // It centres the image before the first sync, so At maps picture points correctly.
    PaneWidgetToolsTest() {
        view_.Load(test::PydicomFile("CT_small.dcm"));
        view_.Show();
        // Measurements are appended to list_ as strings.
        view_.Pane.MsmtList = &list_;
        widget_ = std::make_unique<TdViewWidget>(view_.Pane);
        widget_->resize(600, 600);
        widget_->show();
        view_.Pane.CenterImage();
        widget_->SyncFromModel();
    }
    QPoint At(int x, int y) const {
        const TdView& p = view_.Pane;
        // Coordinates are relative to the centred image, so (x, y) is a picture point.
        return QPoint(p.BgrPanel.Left + p.Image.Left + x, p.BgrPanel.Top + p.Image.Top + y);
    }

    QApplication& app_ = test::App();
    test::TRenderPane view_;
    std::vector<std::string> list_;
    std::unique_ptr<TdViewWidget> widget_;
};

}  // namespace

TEST_F(PaneWidgetToolsTest, ADragAddsOneLineAndADoubleClickIsReportedOnce) {
    TdView& pane = view_.Pane;
    pane.SetTool(kDistance);
    QTest::mousePress(widget_.get(), Qt::LeftButton, {}, At(10, 10));
    // A press with the distance tool starts a drag.
    ASSERT_TRUE(pane.FDragging);
    QTest::mouseMove(widget_.get(), At(20, 30));
    QTest::mouseMove(widget_.get(), At(40, 50));
    QTest::mouseRelease(widget_.get(), Qt::LeftButton, {}, At(40, 50));
    ASSERT_EQ(list_.size(), 1u);
    // The single recorded line must hold the start (10, 10) and end (40, 50) picture points among
    // its backslash-separated fields.
    EXPECT_NE(list_[0].find("\\5\\33.0734\\10\\10\\40\\50"), std::string::npos) << list_[0];
    EXPECT_EQ(widget_->grab().size(), QSize(600, 600));  // paints picture, measurements and band

    int dbl = 0, ups = 0;
    pane.onDblClick = [&](TdView&) { ++dbl; };
    pane.onMouseUp = [&](TdView&, TMouseButton, TShiftState, int32_t, int32_t) { ++ups; };
    QTest::mouseDClick(widget_.get(), Qt::LeftButton, {}, At(60, 60));
    EXPECT_EQ(dbl, 1);
    // The latch marks the double click, so the release that follows is swallowed; that release
    // clears the latch.
    EXPECT_TRUE(pane.FDblClickLatch);
    QTest::mouseRelease(widget_.get(), Qt::LeftButton, {}, At(60, 60));
    EXPECT_EQ(ups, 0);  // the release after the double click is ignored
    EXPECT_FALSE(pane.FDblClickLatch);
    // The double click adds no measurement.
    EXPECT_EQ(list_.size(), 1u);
}
