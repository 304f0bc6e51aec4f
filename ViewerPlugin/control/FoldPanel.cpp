/*
 * Implements a foldable panel with a frame of bevels, a corner glyph that toggles it between
 * expanded and collapsed, and an inner client that all later child widgets are moved into.
 * Collapsing records the expanded size in lastDim_, hides the client and pins the panel along its
 * axis to the glyph plus frame. Expanding restores lastDim_. Moving over the glyph switches
 * current_ to a hover glyph masked by the active colour, and one timer shared by all panels puts
 * the plain glyph back. The client tiles a picture taken from its own bitmap or from a
 * TBitmapHolder, which notifies registered TLinkChange objects.
 */
#include "ViewerPlugin/control/FoldPanel.h"

#include <QApplication>
#include <QChildEvent>
#include <QCursor>
#include <QImage>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <QTimer>

#include <algorithm>
#include <cstdlib>

namespace vex {

namespace {

// Reads the int as $00BBGGRR: the low byte is red, the next green, the third blue, and the top
// byte is ignored.
QColor ToQColor(int32_t c) { return QColor(c & 0xFF, (c >> 8) & 0xFF, (c >> 16) & 0xFF); }

// Draws a bitmap; pixels of its transparent colour (the bottom-left pixel) take `back`.
void DrawTransparent(QPainter& painter, QPoint at, const TBitmap24& bitmap, int32_t back) {
    if (bitmap.Empty()) return;
    // The bottom-left pixel is the key, and every pixel equal to it is painted with back.
    const int32_t transparent = bitmap.Pixel(0, bitmap.Height - 1);
    QImage image(bitmap.Width, bitmap.Height, QImage::Format_RGB32);
    for (int y = 0; y < bitmap.Height; ++y)
        for (int x = 0; x < bitmap.Width; ++x) {
            const int32_t p = bitmap.Pixel(x, y);
            image.setPixelColor(x, y, ToQColor(p == transparent ? back : p));
        }
    painter.drawImage(at, image);
}

// A default glyph: a black arrow head on a fuchsia ground (fuchsia, the bottom-left pixel, is
// the transparent colour), pointing down, up, right or left.
TBitmap24 MakeDefaultGlyph(int w, int h, char pointing) {
    TBitmap24 b(w, h);
    // The ground is filled first so that the bottom-left pixel, later read as the transparent key,
    // is fuchsia.
    b.Fill(0xFF00FF);
    const int cx = w / 2, cy = h / 2;
    // Rows k = 0 ... 3 are 1, 3, 5 and 7 pixels wide. For 'd', k = 0 sits at cy + 2 and the widest
    // row sits at cy - 1, so the point faces down.
    for (int k = 0; k < 4; ++k)
        for (int s = -k; s <= k; ++s) {
            int x = cx + s, y = cy + s;
            switch (pointing) {
                case 'd': y = cy + 2 - k; break;
                case 'u': y = cy - 2 + k; break;
                case 'r': x = cx + 2 - k; break;
                default: x = cx - 2 + k; break;
            }
            // Pixels outside the bitmap are skipped, and the bottom-left pixel is never
            // overwritten, so it keeps the key colour.
            if (x >= 0 && x < w && y >= 0 && y < h && !(x == 0 && y == h - 1)) b.SetPixel(x, y, 0);
        }
    return b;
}

// The single hover timer, the panel it serves (a QPointer, so it reads null once that panel is
// destroyed), and a count of constructed panels that decides when the timer is freed.
struct SharedHover {
    QTimer* timer = nullptr;
    QPointer<TFoldPanel> handler;
    int livingPanels = 0;
};

// A function-local static, so the shared state is made on the first call.
SharedHover& Hover() {
    static SharedHover hover;
    return hover;
}

// 0, 1 or 2. The frame, the glyph inset and the collapsed size multiply BevelWidth by this count.
int BevelCount(TBevelCut outer, TBevelCut inner) {
    return (outer != TBevelCut::bvNone ? 1 : 0) + (inner != TBevelCut::bvNone ? 1 : 0);
}

}  // namespace

// ---- links and holder ----

TLinkChange::~TLinkChange() {
    // RemoveLink clears Holder, so a link its holder already dropped does nothing here.
    if (Holder) Holder->RemoveLink(this);
}

// Detaching every link clears each link's Holder, so links destroyed later do not reach back into
// this object.
TBitmapHolder::~TBitmapHolder() {
    while (!links_.empty()) RemoveLink(links_.back());
}

void TBitmapHolder::SetBitmap(const TBitmap24& bitmap) {
    bitmap_ = bitmap;
    // Links are told of every new bitmap, empty or not. Links with an empty OnChange are skipped.
    NotifyLinks();
}

void TBitmapHolder::AddLink(TLinkChange* link) {
    // Null links and links already registered are ignored, so a link appears at most once in
    // links_.
    if (!link || std::find(links_.begin(), links_.end(), link) != links_.end()) return;
    links_.push_back(link);
    link->Holder = this;
}

void TBitmapHolder::RemoveLink(TLinkChange* link) {
    auto it = std::find(links_.begin(), links_.end(), link);
    // An unknown link is ignored and keeps its Holder.
    if (it == links_.end()) return;
    (*it)->Holder = nullptr;
    links_.erase(it);
}

void TBitmapHolder::NotifyLinks() {
    // Iterates over a copy so that an OnChange handler that adds or removes links does not disturb
    // the loop.
    const auto links = links_;
    for (TLinkChange* link : links)
        if (link->OnChange) link->OnChange(this);
}

void TileBitmap(QPainter& painter, const QRect& rect, const TBitmap24& bitmap) {
    if (bitmap.Empty()) return;
    // The QImage borrows Bits without copying, using the bitmap's Stride, so it is used only
    // within this call.
    QImage image(bitmap.Bits.data(), bitmap.Width, bitmap.Height, bitmap.Stride, QImage::Format_BGR888);
    // Counts run from the origin past the far edge, plus two. Example: a rect 100 wide at x 10
    // with 32-wide tiles gives 110 / 32 + 2 = 5 columns, drawn from x 10 and clipped.
    const int cols = (rect.x() + rect.width()) / bitmap.Width + 2;
    const int rows = (rect.y() + rect.height()) / bitmap.Height + 2;
    // save and restore keep the clip rectangle from reaching the caller's later painting.
    painter.save();
    painter.setClipRect(rect);
    for (int r = 0; r < rows; ++r)
        for (int c = 0; c < cols; ++c)
            painter.drawImage(QPoint(rect.x() + c * bitmap.Width, rect.y() + r * bitmap.Height), image);
    painter.restore();
}

// ---- TPaneles ----

TPaneles::TPaneles(QWidget* parent) : QWidget(parent), link_([this](TBitmapHolder*) { update(); }) {}

// link_ is declared last, so it is destroyed first and unregisters from any holder it is still
// attached to.
TPaneles::~TPaneles() = default;

void TPaneles::SetBitmap(const TBitmap24& bitmap) {
    bitmap_ = bitmap;
    // An own bitmap takes precedence, so the link is dropped while one is set and added again once
    // it is emptied. holder_ itself is kept either way.
    if (holder_) {
        if (!bitmap_.Empty()) holder_->RemoveLink(&link_);
        else holder_->AddLink(&link_);
    }
    update();
}

void TPaneles::SetBitmapHolder(TBitmapHolder* holder) {
    // Leaves the old holder first, so only the current holder triggers repaints.
    if (holder_) holder_->RemoveLink(&link_);
    holder_ = holder;
    if (holder_) holder_->AddLink(&link_);
    update();
}

void TPaneles::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    // A holder that went away has cleared the link.
    if (holder_ && link_.Holder != holder_ && bitmap_.Empty()) holder_ = nullptr;
    // Precedence: own bitmap, then the holder's non-empty bitmap, then plain Color.
    if (!bitmap_.Empty()) TileBitmap(painter, rect(), bitmap_);
    else if (holder_ && !holder_->IsEmpty()) TileBitmap(painter, rect(), holder_->Bitmap());
    else painter.fillRect(rect(), ToQColor(Color));
}

TFoldPanelClient::TFoldPanelClient(TFoldPanel* panel) : TPaneles(panel), Panel(panel) {}

// ---- TFoldPanel ----

TFoldPanel::TFoldPanel(QWidget* parent) : QWidget(parent) {
    // HoverTimerTimer keeps the hover state while this returns the panel itself.
    WidgetUnderCursor = [] { return QApplication::widgetAt(QCursor::pos()); };
    setMouseTracking(true);
    // With the default vertical orientation, lastDim_ then records 41 as the expanded height.
    resize(185, 41);
    // client_ is a child too, so childEvent queues a move for it, but the deferred handler's
    // client_ check leaves it in place.
    client_ = new TFoldPanelClient(this);
    LoadDefaultGlyph(GlyphKind::Expand);
    LoadDefaultGlyph(GlyphKind::Collaps);
    expandSet_ = collapsSet_ = true;  // creation counts as set until a default is asked for again
    lastDim_ = height();
    status_ = TFoldStatus::fsCollapsed;
    // status_ starts collapsed, so this call sees a change and runs the whole expand path, setting
    // current_ and the client geometry.
    SetFoldStatus(TFoldStatus::fsExpanded);
    // Counts panels so that the last destructor frees the shared timer.
    ++Hover().livingPanels;
}

TFoldPanel::~TFoldPanel() {
    auto& hover = Hover();
    // Stops the shared timer while it still targets this panel, so no timeout reaches it.
    if (hover.handler == this) StopHoverTimer();
    // The last panel deletes the timer. StartHoverTimer makes a new one if a later panel hovers.
    if (--hover.livingPanels == 0) {
        delete hover.timer;
        hover.timer = nullptr;
    }
}

int TFoldPanel::FrameWidth() const {
    // Example: two bevels 2 wide plus a single border give 2 * 2 + 1 = 5 on each side.
    return BevelWidth * BevelCount(BevelOuter, BevelInner) + (BorderSingle ? 1 : 0);
}

void TFoldPanel::SetBevels(TBevelCut outer, TBevelCut inner, int width) {
    BevelOuter = outer;
    BevelInner = inner;
    BevelWidth = width;
    // Assigning the public bevel fields directly skips this relayout of the client.
    UpdateClientArea();
    update();
}

void TFoldPanel::LoadDefaultGlyph(GlyphKind which) {
    const bool horizontal = orientation_ == TFoldOrientation::foHorizontal;
    if (which == GlyphKind::Expand) {
        // EXPAND_H 12 x 41, EXPAND_V 41 x 12
        glyphExpand_ = horizontal ? MakeDefaultGlyph(12, 41, 'r') : MakeDefaultGlyph(41, 12, 'd');
        MakeHoverGlyph(glyphExpand_, hoverExpand_);
        // A false flag marks the glyph as the default, so SetOrientation makes it again for the
        // new orientation.
        expandSet_ = false;
    } else {
        // COLLAPS_H 41 x 12, COLLAPS_V 12 x 41
        glyphCollaps_ = horizontal ? MakeDefaultGlyph(41, 12, 'l') : MakeDefaultGlyph(12, 41, 'u');
        MakeHoverGlyph(glyphCollaps_, hoverCollaps_);
        collapsSet_ = false;
    }
}

// ANDs each pixel with activeColor_. With the default 0xFFFF00 the red byte is cleared: fuchsia
// 0xFF00FF becomes 0xFF0000 and black stays black, and the key pixel is masked like the rest.
void TFoldPanel::MakeHoverGlyph(const TBitmap24& glyph, TBitmap24& hover) const {
    hover = glyph;
    for (int y = 0; y < hover.Height; ++y)
        for (int x = 0; x < hover.Width; ++x) hover.SetPixel(x, y, hover.Pixel(x, y) & activeColor_);
}

void TFoldPanel::SetGlyphExpand(const TBitmap24& glyph) {
    // An empty glyph brings back the default and counts as not set. A given glyph is copied and
    // counts as set, so orientation changes keep it.
    if (glyph.Empty()) {
        LoadDefaultGlyph(GlyphKind::Expand);
    } else {
        glyphExpand_ = glyph;
        MakeHoverGlyph(glyphExpand_, hoverExpand_);
        expandSet_ = true;
    }
    // The current glyph's size feeds the client margin, so the client is laid out again before the
    // repaint.
    UpdateClientArea();
    update();
}

void TFoldPanel::SetGlyphCollaps(const TBitmap24& glyph) {
    if (glyph.Empty()) {
        LoadDefaultGlyph(GlyphKind::Collaps);
    } else {
        glyphCollaps_ = glyph;
        MakeHoverGlyph(glyphCollaps_, hoverCollaps_);
        collapsSet_ = true;
    }
    UpdateClientArea();
    update();
}

void TFoldPanel::SetFoldActiveColor(int32_t color) {
    activeColor_ = color;
    // Both hover glyphs are rebuilt from the plain ones. No repaint is requested here.
    MakeHoverGlyph(glyphExpand_, hoverExpand_);
    MakeHoverGlyph(glyphCollaps_, hoverCollaps_);
}

int TFoldPanel::CollapsedHeight() const {
    // The collapsed thickness follows the expand glyph (shown while collapsed) on the fold axis,
    // never below 12. The other axis keeps the panel's size.
    const int h = orientation_ == TFoldOrientation::foVertical ? glyphExpand_.Height : height();
    return std::max(12, h);
}

int TFoldPanel::CollapsedWidth() const {
    const int w = orientation_ == TFoldOrientation::foHorizontal ? glyphExpand_.Width : width();
    return std::max(12, w);
}

void TFoldPanel::UpdateClientArea() {
    if (!client_) return;
    int margin = 0;
    // The margin is the glyph strip: the current glyph's thickness plus each present bevel, plus 2
    // for a separator. Example: vertical, a 12-wide collapse glyph and one raised bevel of 1 give
    // 12 + 1 + 2 = 15.
    if (current_) margin = orientation_ == TFoldOrientation::foHorizontal ? current_->Height : current_->Width;
    if (BevelInner != TBevelCut::bvNone) margin += BevelWidth;
    if (BevelOuter != TBevelCut::bvNone) margin += BevelWidth;
    if (folding_ && seperated_) margin += 2;
    client_->Margin = margin;

    const int f = FrameWidth();
    const int L = f, T = f, W = std::max(0, width() - 2 * f), H = std::max(0, height() - 2 * f);
    QRect r(L, T, W, H);
    // With NoFold set, the client fills the whole inside of the frame.
    if (!client_->NoFold) {
        const bool right = position_ == TFoldPosition::fpRightTop || position_ == TFoldPosition::fpRightBottom;
        const bool top = position_ == TFoldPosition::fpLeftTop || position_ == TFoldPosition::fpRightTop;
        // Example: vertical fpLeftTop on a 185-wide panel with frame 1 and margin 15 gives
        // QRect(15, 1, 183 - 14 = 169, H), ending at x 184.
        if (orientation_ == TFoldOrientation::foVertical)
            r = right ? QRect(L, T, W - margin, H) : QRect(margin, T, W - std::abs(L - margin), H);
        else
            r = top ? QRect(L, margin, W, H - std::abs(T - margin)) : QRect(L, T, W, H - margin);
    }
    // normalized() turns a negative width or height, from a margin larger than the panel, into a
    // valid rectangle.
    client_->setGeometry(r.normalized());
}

void TFoldPanel::SetFoldedDimension(int size) {
    const bool vertical = orientation_ == TFoldOrientation::foVertical;
    // On the far side (bottom or right) the opposite edge stays put. Example: bottom 200 and size
    // 14 give top 187.
    const bool farSide = vertical ? (position_ == TFoldPosition::fpLeftBottom || position_ == TFoldPosition::fpRightBottom)
                                  : (position_ == TFoldPosition::fpRightTop || position_ == TFoldPosition::fpRightBottom);
    QRect g = geometry();
    if (vertical) {
        if (farSide) g.setTop(g.bottom() + 1 - size);
        g.setHeight(size);
        // While the size is locked, minimum and maximum pin it so layouts cannot stretch a
        // collapsed panel. When unlocked, the limits are lifted.
        setMinimumHeight(sizeLocked_ ? size : 0);
        setMaximumHeight(sizeLocked_ ? size : QWIDGETSIZE_MAX);
    } else {
        if (farSide) g.setLeft(g.right() + 1 - size);
        g.setWidth(size);
        setMinimumWidth(sizeLocked_ ? size : 0);
        setMaximumWidth(sizeLocked_ ? size : QWIDGETSIZE_MAX);
    }
    lockedSize_ = size;
    // inResize_ stops resizeEvent from forcing lockedSize_ back while this call sets the geometry.
    inResize_ = true;
    setGeometry(g);
    inResize_ = false;
}

void TFoldPanel::SetFoldStatus(TFoldStatus s) {
    // Collapsing is refused while folding is off. Any other call, even one that changes nothing,
    // clears current_.
    if (s == TFoldStatus::fsCollapsed && !folding_) return;
    current_ = nullptr;
    if (s == status_) return;
    if (s == TFoldStatus::fsExpanded) {
        if (BeforeExpand) BeforeExpand(this);
        status_ = TFoldStatus::fsExpanded;
        // Unlocking comes before SetFoldedDimension so the restored lastDim_ is not pinned. The
        // client is laid out before it is shown.
        sizeLocked_ = false;
        current_ = &glyphCollaps_;
        SetFoldedDimension(lastDim_);
        UpdateClientArea();
        client_->show();
    } else {
        if (BeforeCollaps) BeforeCollaps(this);
        // Every bounds change while expanded is the expanded size (a hidden widget gets no
        // resize events, so take it from the geometry).
        lastDim_ = orientation_ == TFoldOrientation::foHorizontal ? width() : height();
        status_ = TFoldStatus::fsCollapsed;
        client_->hide();
        current_ = &glyphExpand_;
        // With the defaults (vertical, 41 x 12 expand glyph, one raised bevel of width 1, no
        // border) this gives 12 + 2 * 1 * 1 = 14.
        int d = orientation_ == TFoldOrientation::foHorizontal ? CollapsedWidth() : CollapsedHeight();
        if (BorderSingle) d += 2;
        d += 2 * BevelWidth * BevelCount(BevelOuter, BevelInner);
        // Set before SetFoldedDimension so that the minimum and maximum pin the collapsed size.
        sizeLocked_ = true;
        SetFoldedDimension(d);
    }
    // glyphRect_ stays at the corner until DrawGlyph stores the real target on the next paint.
    glyphRect_ = QRect(0, 0, current_->Width, current_->Height);
    update();
    // The After events fire only once the state, the geometry and the repaint request are in
    // place.
    if (status_ == TFoldStatus::fsCollapsed) {
        if (AfterCollaps) AfterCollaps(this);
    } else if (AfterExpand) {
        AfterExpand(this);
    }
}

void TFoldPanel::SetFolding(bool value) {
    if (value == folding_) return;
    folding_ = value;
    if (value) {
        client_->NoFold = false;
        UpdateClientArea();
        update();
    } else {
        client_->NoFold = true;
        // A collapsed panel is expanded so that its client is shown again. NoFold is already set,
        // so the layout fills the frame.
        if (status_ == TFoldStatus::fsCollapsed) SetFoldStatus(TFoldStatus::fsExpanded);
        UpdateClientArea();
    }
}

void TFoldPanel::SetOrientation(TFoldOrientation o) {
    if (o == orientation_) return;
    lastDim_ = orientation_ == TFoldOrientation::foHorizontal ? width() : height();
    const bool wasCollapsed = status_ == TFoldStatus::fsCollapsed;
    if (wasCollapsed) SetFoldStatus(TFoldStatus::fsExpanded);
    orientation_ = o;
    // After any re-expansion, lastDim_ is taken along the new axis.
    lastDim_ = o == TFoldOrientation::foHorizontal ? width() : height();
    // Only glyphs still at their default are made again. Glyphs that were set are kept.
    if (!expandSet_) LoadDefaultGlyph(GlyphKind::Expand);
    if (!collapsSet_) LoadDefaultGlyph(GlyphKind::Collaps);
    // A panel that was collapsed folds again along the new axis with the new glyph.
    if (wasCollapsed) SetFoldStatus(TFoldStatus::fsCollapsed);
    UpdateClientArea();
}

void TFoldPanel::SetFoldPosition(TFoldPosition p) {
    // Position changes only reach layout and painting while folding is on.
    position_ = p;
    if (folding_) {
        UpdateClientArea();
        update();
    }
}

void TFoldPanel::SetSeperated(bool value) {
    seperated_ = value;
    if (folding_) {
        UpdateClientArea();
        update();
    }
}

void TFoldPanel::SetSeperatorLineStyle(TBevelCut style) {
    separatorStyle_ = style;
    if (folding_) update();
}

// Needs a non-null current_, which DrawGlyph checks. Example: fpRightTop on a 185-wide panel with
// a 12 x 41 glyph and one bevel of 1 gives (185 - 12 - 1, 0 + 1) = (172, 1).
QRect TFoldPanel::GlyphTarget() const {
    const int w = current_->Width, h = current_->Height;
    int L = 0, T = 0;
    switch (position_) {
        case TFoldPosition::fpLeftTop: break;
        case TFoldPosition::fpRightTop: L = width() - w; break;
        case TFoldPosition::fpLeftBottom: T = height() - h; break;
        case TFoldPosition::fpRightBottom: L = width() - w; T = height() - h; break;
    }
    const int inset = BevelWidth * BevelCount(BevelOuter, BevelInner);
    const bool right = position_ == TFoldPosition::fpRightTop || position_ == TFoldPosition::fpRightBottom;
    const bool bottom = position_ == TFoldPosition::fpLeftBottom || position_ == TFoldPosition::fpRightBottom;
    L += right ? -inset : inset;
    T += bottom ? -inset : inset;
    return QRect(L, T, w, h);
}

void TFoldPanel::DrawGlyph(QPainter& painter) {
    if (!current_ || current_->Empty()) return;
    const QRect target = GlyphTarget();
    DrawTransparent(painter, target.topLeft(), *current_, Color);
    if (folding_ && seperated_) {
        const int L = target.left(), T = target.top(), R = L + target.width(), B = T + target.height();
        const bool right = position_ == TFoldPosition::fpRightTop || position_ == TFoldPosition::fpRightBottom;
        const bool top = position_ == TFoldPosition::fpLeftTop || position_ == TFoldPosition::fpRightTop;
        // The pair is shadow then highlight for a lowered vertical strip. Horizontal orientation
        // and a raised style each swap it, so both together keep the vertical order.
        int32_t first = clBtnShadowColor, second = clBtnHighlightColor;  // lowered, vertical strip
        if (orientation_ == TFoldOrientation::foHorizontal) std::swap(first, second);
        if (separatorStyle_ == TBevelCut::bvRaised) std::swap(first, second);
        if (orientation_ == TFoldOrientation::foHorizontal) {
            const int y = top ? B : T;
            // Both branches span inset ... width - inset - 1, for example 1 ... 183 on a 185-wide
            // panel with one bevel. The line lies at the glyph's bottom edge for top positions and
            // at its top edge otherwise.
            const int x1 = right ? width() - R : L, x2 = right ? R : width() - L;
            painter.setPen(ToQColor(first));
            painter.drawLine(x1, y, x2 - 1, y);
            painter.setPen(ToQColor(second));
            painter.drawLine(x1, y - 1, x2 - 1, y - 1);
        } else {
            const int x = right ? L : R;
            // As with x1 and x2, both branches span inset ... height - inset - 1.
            const int y1 = top ? T : height() - B, y2 = top ? height() - T : B;
            painter.setPen(ToQColor(first));
            painter.drawLine(x, y1, x, y2 - 1);
            painter.setPen(ToQColor(second));
            painter.drawLine(x + 1, y1, x + 1, y2 - 1);
        }
    }
    // Stores where the glyph was drawn, so mouse hit tests use the same rectangle.
    glyphRect_ = target;
}

void TFoldPanel::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), ToQColor(Color));
    // Outer bevel, then inner bevel.
    auto bevel = [&](TBevelCut cut, int inset) {
        if (cut == TBevelCut::bvNone) return;
        const int32_t tl = cut == TBevelCut::bvRaised ? clBtnHighlightColor : clBtnShadowColor;
        const int32_t br = cut == TBevelCut::bvRaised ? clBtnShadowColor : clBtnHighlightColor;
        // Each ring i lies one pixel further in. Top and left take tl, right and bottom take br,
        // so a raised cut is light at the top-left.
        for (int i = 0; i < BevelWidth; ++i) {
            const int a = inset + i, r = width() - 1 - a, b = height() - 1 - a;
            painter.setPen(ToQColor(tl));
            painter.drawLine(a, a, r, a);
            painter.drawLine(a, a, a, b);
            painter.setPen(ToQColor(br));
            painter.drawLine(r, a, r, b);
            painter.drawLine(a, b, r, b);
        }
    };
    bevel(BevelOuter, 0);
    // The inner bevel starts inside the outer one only when an outer bevel exists.
    bevel(BevelInner, BevelOuter != TBevelCut::bvNone ? BevelWidth : 0);
    if (!folding_) return;
    current_ = status_ == TFoldStatus::fsExpanded ? &glyphCollaps_ : &glyphExpand_;
    // A collapsed panel without bevels gets a two-tone outline. The shadow drawn from -1, -1 shows
    // only its bottom and right edges, and the highlight from 0, 0 shows only its top and left
    // edges.
    if (status_ == TFoldStatus::fsCollapsed && BevelCount(BevelOuter, BevelInner) == 0) {
        painter.setPen(ToQColor(clBtnShadowColor));
        painter.drawRect(-1, -1, width(), height());
        painter.setPen(ToQColor(clBtnHighlightColor));
        painter.drawRect(0, 0, width(), height());
    }
    DrawGlyph(painter);
    // While pressed, a shadow block covers the glyph, inset 2 at the top-left and 1 at the
    // bottom-right.
    if (pressedLook_) {
        painter.fillRect(QRect(QPoint(glyphRect_.left() + 2, glyphRect_.top() + 2),
                               QPoint(glyphRect_.right() - 1, glyphRect_.bottom() - 1)),
                         ToQColor(clBtnShadowColor));
    }
}

void TFoldPanel::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    const bool vertical = orientation_ == TFoldOrientation::foVertical;
    const int dim = vertical ? height() : width();
    // A locked panel snaps back to lockedSize_ on its axis, and inResize_ keeps the snap-back's
    // own resize from repeating it. Otherwise an expanded panel remembers the new size in
    // lastDim_.
    if (sizeLocked_ && dim != lockedSize_ && !inResize_) {
        inResize_ = true;
        vertical ? resize(width(), lockedSize_) : resize(lockedSize_, height());
        inResize_ = false;
    } else if (status_ == TFoldStatus::fsExpanded) {
        lastDim_ = dim;
    }
    UpdateClientArea();
}

void TFoldPanel::mousePressEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton) {
        // The press point is kept so that the release can require both ends of the click to be on
        // the glyph.
        pressPoint_ = event->position().toPoint();
        if (glyphRect_.contains(pressPoint_)) {
            pressedLook_ = true;
            buttonDown_ = true;
            update();
        }
    }
    QWidget::mousePressEvent(event);
}

void TFoldPanel::mouseReleaseEvent(QMouseEvent* event) {
    bool foldClick = false;
    if (event->button() == Qt::LeftButton && folding_) {
        // A fold click needs both the press and the release inside glyphRect_, so dragging off the
        // glyph cancels it.
        foldClick = glyphRect_.contains(pressPoint_) && glyphRect_.contains(event->position().toPoint());
        buttonDown_ = false;
        if (pressedLook_) {
            pressedLook_ = false;
            update();
        }
    }
    QWidget::mouseReleaseEvent(event);
    // FoldClick runs after the base handler, so the status change comes last.
    if (foldClick) FoldClick();
}

void TFoldPanel::FoldClick() {
    bool doFold = true;
    // OnFoldClick sees the status before the toggle and can cancel it by clearing doFold.
    if (OnFoldClick) OnFoldClick(this, status_, doFold);
    if (doFold)
        SetFoldStatus(status_ == TFoldStatus::fsExpanded ? TFoldStatus::fsCollapsed : TFoldStatus::fsExpanded);
}

void TFoldPanel::mouseMoveEvent(QMouseEvent* event) {
    if (folding_) {
        const TBitmap24* before = current_;
        const TBitmap24& plain = status_ == TFoldStatus::fsCollapsed ? glyphExpand_ : glyphCollaps_;
        const TBitmap24& hover = status_ == TFoldStatus::fsCollapsed ? hoverExpand_ : hoverCollaps_;
        // Over the glyph, the hover variant for the state is chosen and the shared timer restarts.
        // Elsewhere the plain variant is chosen. A repaint happens only when the pointer changes.
        if (glyphRect_.contains(event->position().toPoint())) {
            current_ = &hover;
            StartHoverTimer(this);
        } else {
            current_ = &plain;
        }
        if (current_ != before) update();
    }
    QWidget::mouseMoveEvent(event);
}

void TFoldPanel::leaveEvent(QEvent* event) {
    // Only requests a repaint. current_ is put back by HoverTimerTimer.
    if (folding_) update();
    QWidget::leaveEvent(event);
}

void TFoldPanel::childEvent(QChildEvent* event) {
    QWidget::childEvent(event);
    // Only widgets newly added directly to the panel are moved. Other objects and removals pass
    // straight through.
    if (event->type() != QEvent::ChildAdded || !event->child()->isWidgetType()) return;
    // The child may still be under construction: move it once the event loop runs.
    QPointer<QObject> child = event->child();
    QPointer<TFoldPanel> self = this;
    QTimer::singleShot(0, this, [child, self] {
        // Gives up if either side was destroyed, if the child is the client, or if the child was
        // reparented meanwhile.
        if (!child || !self || child == self->client_ || child->parent() != self) return;
        auto* w = static_cast<QWidget*>(child.data());
        // Read before setParent, which hides a widget, so a visible child is shown again under the
        // client.
        const bool visible = !w->isHidden();
        w->setParent(self->client_);
        if (visible) w->show();
    });
}

void TFoldPanel::HoverTimerTimer() {
    // Keeps waiting while the panel itself is under the cursor. A child widget under the cursor
    // counts as away.
    if (WidgetUnderCursor && WidgetUnderCursor() == this) return;
    StopHoverTimer();
    // Otherwise the plain glyph for the state comes back.
    if (folding_) current_ = status_ == TFoldStatus::fsExpanded ? &glyphCollaps_ : &glyphExpand_;
    update();
}

// ---- the shared hover timer ----

QTimer* SharedHoverTimer() { return Hover().timer; }

void StartHoverTimer(TFoldPanel* panel) {
    auto& hover = Hover();
    // Made on first use, with a timeout that forwards to whichever panel is the handler when it
    // fires.
    if (!hover.timer) {
        hover.timer = new QTimer();
        hover.timer->setInterval(300);
        QObject::connect(hover.timer, &QTimer::timeout, [] {
            if (auto p = Hover().handler) p->HoverTimerTimer();
        });
    } else if (hover.timer->isActive() && hover.handler && hover.handler != panel) {
        // The previous panel puts its plain glyph back at once.
        hover.handler->HoverTimerTimer();
    }
    // Stopping and starting restarts the 300 ms countdown, so each move over a glyph postpones the
    // restore.
    hover.timer->stop();
    hover.handler = panel;
    hover.timer->start();
}

void StopHoverTimer() {
    auto& hover = Hover();
    if (hover.timer) hover.timer->stop();
    // With no handler, a pending timeout does nothing.
    hover.handler = nullptr;
}

}  // namespace vex
