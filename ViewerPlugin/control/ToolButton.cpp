/*
 * A square push button that draws a style bevel with a glyph over it, where the glyph is taken by
 * index from a shared list, scaled to the button width minus 6, and drawn transparent wherever it
 * is yellow. Mouse moves test the bottom-right corner region. Entering it arms the button through
 * SetPopupEdge; with more than one glyph, arming also draws the corner marker and starts the
 * one-second hold timer from the cursor position. Leaving disarms the button and stops the timer.
 * PopupEdgeClick then runs when the timer fires with the cursor still within 20 px of where it was
 * armed, or, when OnClick is set, on a left release while armed, in which case no click is
 * emitted.
 */
#include "ViewerPlugin/control/ToolButton.h"

#include <QCursor>
#include <QImage>
#include <QMouseEvent>
#include <QPainter>
#include <QStyleOptionButton>
#include <QStylePainter>

#include <cstdlib>

namespace vex {

namespace {

// ScaleGlyph marks its bottom-left pixel with this colour, and paintEvent clears yellow pixels.
constexpr int32_t kTransparent = 0x00FFFF;  // yellow
constexpr int kEdge = 10;                   // size of the corner region and marker
constexpr int kHoldSlack = 20;              // how far the cursor may wander while held

}  // namespace

TVEToolButton::TVEToolButton(QWidget* parent) : QPushButton(parent) {
    CursorPos = [] { return QCursor::pos(); };
    // At 57 px the glyph side is 51.
    setFixedSize(57, 57);
    setMouseTracking(true);
    holdTimer_.setInterval(1000);
    holdTimer_.setSingleShot(false);
    QObject::connect(&holdTimer_, &QTimer::timeout, [this] { HoldTimerTimer(); });
    holdTimer_.start();  // created enabled: it ticks once, a second from now
    QObject::connect(this, &QPushButton::clicked, [this] {
        if (OnClick) OnClick(this);
    });
    // With no list yet, the index is -1, so this takes the fallback branch that rescales the
    // present glyph.
    SetGlyphIndex(glyphIndex_);
    update();
}

int TVEToolButton::GlyphCount() const { return glyphs_ ? static_cast<int>(glyphs_->size()) : -1; }

void TVEToolButton::SetGlyphs(const std::vector<TBitmap24>* list) {
    glyphs_ = list;
    if (list && !list->empty()) SetGlyphIndex(0);
}

void TVEToolButton::SetGlyphIndex(int index) {
    // -1 here only marks whether the index was valid; the requested index is stored at the end, so
    // GlyphIndex reports it even when it was out of range.
    glyphIndex_ = -1;
    if (glyphs_ && index >= 0 && index < static_cast<int>(glyphs_->size())) {
        glyphIndex_ = index;
        ScaleGlyph((*glyphs_)[static_cast<size_t>(index)], width() - 6);
        update();
    }
    if (glyphIndex_ == -1) {
        // No list or out of range: the present picture stays.
        ScaleGlyph(glyph_, width() - 6);
        update();
    } else {
        // A valid new glyph disarms the corner, which also redraws the marker on the new glyph
        // when the list holds more than one.
        SetPopupEdge(false);
    }
    glyphIndex_ = index;
}

void TVEToolButton::ScaleGlyph(const TBitmap24& bitmap, int size) {
    if (size < 1) return;
    // Working on a copy lets SetGlyphIndex pass glyph_ itself as the source before glyph_ is
    // replaced.
    TBitmap24 copy = CopyBitmap(bitmap);
    if (!ResampleBitmap24(copy, size, size, 2)) copy.SetSize(size, size);
    glyph_ = TBitmap24(size, size);
    // Pixels are copied only where both bitmaps have them, so a smaller copy leaves the rest of
    // the new glyph as it was made.
    const int w = std::min(size, copy.Width), h = std::min(size, copy.Height);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) glyph_.SetPixel(x, y, copy.Pixel(x, y));
    // The bottom-left pixel names the transparent colour.
    glyph_.SetPixel(0, size - 1, kTransparent);
}

void TVEToolButton::DrawCornerMarker() {
    // A solid black triangle through (W - 10, H), (W, H - 10), (W, H).
    const int W = glyph_.Width, H = glyph_.Height;
    for (int y = std::max(0, H - kEdge); y < H; ++y)
        for (int x = std::max(0, W - kEdge); x < W; ++x)
            if (x + y >= W + H - kEdge) glyph_.SetPixel(x, y, 0);
}

void TVEToolButton::SetPopupEdge(bool armed) {
    // The marker and the timer only apply with a glyph and more than one list entry, but armed_ is
    // set in every case.
    if (!glyph_.Empty() && GlyphCount() > 1) {
        DrawCornerMarker();
        update();
        if (armed && PopupEdgeClick) {
            holdTimer_.start();
            // The hold is measured from where the cursor was when the corner was entered.
            armPos_ = CursorPos();
        } else if (!armed) {
            holdTimer_.stop();
        }
    }
    armed_ = armed;
}

void TVEToolButton::CheckPopupEdge(int x, int y) {
    // x and y are widget coordinates compared against the glyph size: with a 51-px glyph the
    // region starts at 42 on both axes.
    const bool inside = x > glyph_.Width - kEdge && y > glyph_.Height - kEdge;
    if (inside && !armed_) SetPopupEdge(true);
    else if (!inside && armed_) SetPopupEdge(false);
}

void TVEToolButton::HoldTimerTimer() {
    // Stopped first so each arming fires at most once.
    holdTimer_.stop();
    const QPoint now = CursorPos();
    if (std::abs(now.x() - armPos_.x()) < kHoldSlack && std::abs(now.y() - armPos_.y()) < kHoldSlack && PopupEdgeClick)
        PopupEdgeClick(this);
}

void TVEToolButton::paintEvent(QPaintEvent*) {
    QStylePainter painter(this);
    QStyleOptionButton option;
    initStyleOption(&option);
    // Icon and text are cleared so the style draws only the button bevel.
    option.icon = QIcon();
    option.text.clear();
    painter.drawControl(QStyle::CE_PushButton, option);
    if (glyph_.Empty()) return;
    // Wraps the glyph's rows; yellow pixels become transparent.
    QImage image(glyph_.Bits.data(), glyph_.Width, glyph_.Height, glyph_.Stride, QImage::Format_BGR888);
    // The conversion gives a separate 32-bit image whose alpha can be zeroed without touching
    // glyph_.
    QImage argb = image.convertToFormat(QImage::Format_ARGB32);
    for (int y = 0; y < argb.height(); ++y) {
        auto* row = reinterpret_cast<QRgb*>(argb.scanLine(y));
        for (int x = 0; x < argb.width(); ++x)
            if ((row[x] & 0xFFFFFF) == 0xFFFF00) row[x] = 0;  // RGB yellow
    }
    const int offset = isDown() ? 1 : 0;
    painter.drawImage(QPoint((width() - glyph_.Width) / 2 + offset, (height() - glyph_.Height) / 2 + offset), argb);
}

void TVEToolButton::mousePressEvent(QMouseEvent* event) {
    // A grayed button swallows left presses, so no click follows; other buttons reach the base
    // class.
    if (event->button() == Qt::LeftButton && grayed_) return;
    QPushButton::mousePressEvent(event);
}

void TVEToolButton::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton && OnClick && armed_ && PopupEdgeClick) {
        // The base release is skipped, so the button is lifted by hand and clicked is not emitted.
        setDown(false);
        PopupEdgeClick(this);
        return;
    }
    QPushButton::mouseReleaseEvent(event);
}

void TVEToolButton::mouseMoveEvent(QMouseEvent* event) {
    // The base class runs first so its own hover and press tracking stays intact.
    QPushButton::mouseMoveEvent(event);
    const QPoint p = event->position().toPoint();
    CheckPopupEdge(p.x(), p.y());
}

}  // namespace vex
