/*
 * Shows a horizontal strip of square thumbnails: a QScrollArea whose content widget holds
 * TThumbImage children, kept in insertion order in thumbnails_ as key/widget pairs, plus one
 * TSelectionFrame kept beneath them. AddThumb and Clear change the list and then call Layout,
 * which sizes each thumbnail from the strip height, places them left to right, writes the image
 * count into each real bitmap once, and moves the frame onto the thumbnail with selectedKey_.
 * Thumbnails pass presses, double-clicks and drag ends to the bar, which hands them to the owner's
 * handlers. A 100 ms timer runs only while some placeholder exists and advances the phase that
 * placeholders paint from.
 */
#include "ViewerPlugin/control/ThumbBar.h"

#include <QApplication>
#include <QDrag>
#include <QImage>
#include <QMimeData>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <QScrollBar>
#include <QTimer>

#include <algorithm>
#include <cmath>

#include "ViewerPlugin/core/Numbers.h"
#include "ViewerPlugin/view/widget/PainterCanvas.h"

namespace vex {

namespace {

// A 24-bit bitmap as a QImage over its own bytes (no copy).
QImage WrapBitmap(TBitmap24& bitmap) {
    // The QImage uses the bitmap's bytes and stride directly, so the bitmap must outlive the
    // image; this form lets a painter draw into the bitmap itself.
    return QImage(bitmap.Bits.data(), bitmap.Width, bitmap.Height, bitmap.Stride, QImage::Format_BGR888);
}
// Built over const bytes, so the image is only read.
QImage WrapBitmap(const TBitmap24& bitmap) {
    return QImage(bitmap.Bits.data(), bitmap.Width, bitmap.Height, bitmap.Stride, QImage::Format_BGR888);
}

// The yellow frame round the selected thumbnail: a 4-pixel border over a white ground, which the
// thumbnail on top of it covers.
class TSelectionFrame : public QWidget {
public:
    using QWidget::QWidget;

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.fillRect(rect(), QColor(255, 255, 0));
        // Frames of 8 pixels or less in either direction stay solid yellow.
        if (width() > 8 && height() > 8) p.fillRect(rect().adjusted(4, 4, -4, -4), Qt::white);
    }
};

}  // namespace

// ---- one thumbnail ----

TThumbImage::TThumbImage(TThumbBar* bar, QWidget* parent) : QWidget(parent), bar_(bar) {
    // The paint fills the whole rectangle black first, so Qt need not erase the background.
    setAttribute(Qt::WA_OpaquePaintEvent);
}

void TThumbImage::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.fillRect(rect(), Qt::black);
    if (Placeholder) {
        // The loading sign: eight dots round a circle, the brightest one turning.
        const QPointF centre(width() / 2.0, height() / 2.0);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        for (int i = 0; i < 8; ++i) {
            const double a = i * M_PI / 4.0;
            // Age is how far the dot is behind the current phase, kept non-negative by +8: at
            // phase 3, dot 3 has age 0 (grey 255) and dot 2 has age 7 (grey 87).
            const int age = (i - bar_->LoadingPhase() + 8) % 8;
            const int grey = 255 - age * 24;
            p.setBrush(QColor(grey, grey, grey));
            p.drawEllipse(centre + QPointF(6.0 * std::cos(a), 6.0 * std::sin(a)), 1.5, 1.5);
        }
        return;
    }
    // An empty bitmap leaves the widget plain black.
    if (Bitmap.Empty()) return;
    // Stretched with the aspect kept, centred.
    const QImage image = WrapBitmap(std::as_const(Bitmap));
    // For example, a 200 x 200 bitmap in a 50 x 40 widget is drawn 40 x 40 at (5, 0).
    QSize target = image.size().scaled(size(), Qt::KeepAspectRatio);
    const QRect r(QPoint((width() - target.width()) / 2, (height() - target.height()) / 2), target);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    p.drawImage(r, image);
}

void TThumbImage::mousePressEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton) {
        pressed_ = true;
        pressPos_ = event->position().toPoint();
    }
    // Every press, of any button, reaches the bar's mouse-down handler; only a left press can
    // start a drag.
    bar_->ThumbPressed(this);
}

void TThumbImage::mouseMoveEvent(QMouseEvent* event) {
    if (!pressed_ || !(event->buttons() & Qt::LeftButton)) return;
    if ((event->position().toPoint() - pressPos_).manhattanLength() < QApplication::startDragDistance()) return;
    // Cleared before the drag so that later moves do not start a second one.
    pressed_ = false;
    StartDrag();
}

void TThumbImage::mouseReleaseEvent(QMouseEvent*) { pressed_ = false; }

void TThumbImage::mouseDoubleClickEvent(QMouseEvent*) {
    pressed_ = false;
    bar_->ThumbDoubleClicked(this);
}

void TThumbImage::StartDrag() {
    // QDrag::exec runs a nested event loop; if the thumbnail is deleted meanwhile, self turns null
    // and the end-of-drag handler is skipped.
    QPointer<TThumbImage> self(this);
    auto* drag = new QDrag(this);
    auto* mime = new QMimeData;
    mime->setData(kThumbMimeType, QByteArray::fromStdString(Key));
    drag->setMimeData(mime);
    if (!Bitmap.Empty())
        drag->setPixmap(QPixmap::fromImage(WrapBitmap(std::as_const(Bitmap)).scaled(48, 48, Qt::KeepAspectRatio)));
    drag->exec(Qt::CopyAction | Qt::MoveAction);
    // Null when no widget took the drop.
    QWidget* target = qobject_cast<QWidget*>(drag->target());
    if (self) bar_->ThumbDragEnded(this, target);
}

// ---- the strip ----

TThumbBar::TThumbBar(QWidget* parent)
    : QScrollArea(parent), content_(new QWidget), frame_(nullptr), loadingTimer_(new QTimer(this)) {
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setWidgetResizable(false);
    QPalette pal = palette();
    pal.setColor(QPalette::Window, Qt::black);
    setPalette(pal);
    setAutoFillBackground(true);
    viewport()->setPalette(pal);
    viewport()->setAutoFillBackground(true);
    content_->setPalette(pal);
    content_->setAutoFillBackground(true);
    setWidget(content_);
    frame_ = new TSelectionFrame(content_);
    frame_->hide();
    // Eight phases of 100 ms each, so one turn of the loading sign takes 800 ms.
    loadingTimer_->setInterval(100);
    QObject::connect(loadingTimer_, &QTimer::timeout, this, [this] {
        loadingPhase_ = (loadingPhase_ + 1) % 8;
        // Only placeholders are repainted, since only they draw the phase.
        for (auto& [key, thumb] : thumbnails_)
            if (thumb->Placeholder) thumb->update();
    });
}

TThumbBar::~TThumbBar() = default;

void TThumbBar::BlackenBitmap(TBitmap24& bitmap) {
    std::fill(bitmap.Bits.begin(), bitmap.Bits.end(), uint8_t{0});
}

void TThumbBar::DrawCount(TCanvas& canvas, int count) {
    canvas.Font = TCanvasFont{};
    canvas.Font.Name = "DejaVu Serif";
    canvas.Font.Size = 28;
    canvas.Font.Bold = true;
    canvas.Font.Color = clWhite;
    canvas.Brush.Style = TBrushStyle::Clear;
    canvas.TextOut(1, 1, IntToStr(count));
}

void TThumbBar::AddThumb(const TBitmap24* bitmap, const std::string& key, const std::string& description,
                         int imageCount, const std::string& seriesUID) {
    auto* thumb = new TThumbImage(this, content_);
    thumb->Key = key;
    if (bitmap && !bitmap->Empty()) {
        // A nullptr or empty picture takes the else branch and becomes a black 200 x 200
        // placeholder without a count.
        thumb->Bitmap = CopyBitmap(*bitmap);
        PaintBitmapFitted(thumb->Bitmap, kThumbBitmapSide, kThumbBitmapSide, 0x000000, true);
    } else {
        thumb->Bitmap = TBitmap24(kThumbBitmapSide, kThumbBitmapSide);
        BlackenBitmap(thumb->Bitmap);
        thumb->Placeholder = true;
    }
    thumb->Tag = imageCount;
    thumb->Hint = description;
    thumb->ShowHint = ShowSeriesDescription;
    thumb->HelpKeyword = seriesUID;
    // The tool tip depends on ShowSeriesDescription at the time of adding; changing that flag
    // later does not touch existing thumbnails.
    if (thumb->ShowHint) thumb->setToolTip(QString::fromStdString(description));
    // Kept hidden until Layout gives it a place and shows it.
    thumb->hide();
    // Keys are not checked for duplicates; ThumbByKey and SelectThumb find the first match.
    thumbnails_.emplace_back(key, thumb);
    UpdateLoadingTimer();
    Layout();
}

void TThumbBar::Clear() {
    // Each thumbnail widget is deleted, so selected_ is reset below and never left pointing at
    // one.
    for (auto& [key, thumb] : thumbnails_) delete thumb;
    thumbnails_.clear();
    selected_ = nullptr;
    frame_->hide();
    selectedKey_.clear();
    UpdateLoadingTimer();
    Layout();
}

TThumbImage* TThumbBar::Thumb(int index) const {
    // Any index out of range gives nullptr.
    if (index < 0 || index >= Count()) return nullptr;
    return thumbnails_[static_cast<size_t>(index)].second;
}

TThumbImage* TThumbBar::ThumbByKey(const std::string& key) const {
    for (const auto& [k, thumb] : thumbnails_)
        if (k == key) return thumb;
    return nullptr;
}

QRect TThumbBar::SelectionFrameRect() const { return frame_->geometry(); }
bool TThumbBar::SelectionFrameVisible() const { return !frame_->isHidden(); }

void TThumbBar::PlaceFrame(const TThumbImage* thumb) {
    // The frame reaches 4 px beyond the thumbnail on each side; its width is kept for Layout's
    // overflow test.
    frame_->setGeometry(thumb->x() - 4, thumb->y() - 4, thumb->width() + 8, thumb->height() + 8);
    frameWidth_ = thumb->width() + 8;
    // Lowered beneath the sibling thumbnails so only the 4-px yellow border shows round the framed
    // one.
    frame_->lower();
    frame_->show();
}

void TThumbBar::SelectThumb(const std::string& key) {
    TThumbImage* thumb = ThumbByKey(key);
    if (thumb) {
        selected_ = thumb;
        PlaceFrame(thumb);
        selectedKey_ = key;
        ensureWidgetVisible(frame_, 0, 0);
    } else {
        // selectedKey_ is left unchanged here, so the next Layout frames the thumbnail of the
        // earlier key again if it is still in the strip.
        selected_ = nullptr;
        frame_->hide();
    }
}

void TThumbBar::SelectThumbOfSeries(const TThumbImage* thumb) {
    if (!thumb) return;
    const std::string series = thumb->HelpKeyword;
    std::vector<std::string> keys;
    // Matches are selected in strip order, so the last thumbnail of the series ends up framed.
    for (const auto& [key, t] : thumbnails_)
        if (t->HelpKeyword == series) keys.push_back(key);
    for (const std::string& key : keys) SelectThumb(key);
}

void TThumbBar::DrawCountOn(TThumbImage* thumb) {
    // The count is painted into the bitmap itself, so CountDrawn keeps repeated layouts from
    // drawing it twice.
    if (thumb->CountDrawn || thumb->Bitmap.Empty()) return;
    QImage image = WrapBitmap(thumb->Bitmap);
    QPainter painter(&image);
    TPainterCanvas canvas(painter);
    DrawCount(canvas, thumb->Tag);
    thumb->CountDrawn = true;
}

void TThumbBar::Layout() {
    // A call made while a layout is already running returns at once.
    if (inLayout_) return;
    inLayout_ = true;
    const int stripWidth = width();
    const int stripHeight = height();
    long selectedIndex = -1;
    for (size_t i = 0; i < thumbnails_.size(); ++i)
        if (!selectedKey_.empty() && thumbnails_[i].first == selectedKey_) selectedIndex = static_cast<long>(i);
    // The test uses the last frame width (65 before any frame is placed), not the side computed
    // below: 10 thumbnails x 65 = 650 exceeds a 600-px strip, so 30 px rather than 15 is kept free
    // below the thumbnails.
    overflowing_ = static_cast<int64_t>(thumbnails_.size()) * frameWidth_ > stripWidth;
    const int side = std::max(1, stripHeight - (overflowing_ ? 30 : 15));
    int left = 5;
    for (size_t i = 0; i < thumbnails_.size(); ++i) {
        TThumbImage* thumb = thumbnails_[i].second;
        // Thumbnails start 5 px in and step side + 5: with side 60 the lefts are 5, 70, 135.
        if (i > 0) left += side + 5;
        thumb->setGeometry(left, 5, side, side);
        if (!thumb->Placeholder && ShowNumberOfImages) DrawCountOn(thumb);
        thumb->show();
        thumb->update();
        // The frame follows the selected thumbnail to its new geometry.
        if (static_cast<long>(i) == selectedIndex) PlaceFrame(thumb);
    }
    // Three thumbnails of side 60 give 135 + 60 + 5 = 200.
    const int contentWidth = thumbnails_.empty() ? 0 : left + side + 5;
    // Never smaller than the viewport, so the black content fills it.
    content_->resize(std::max(contentWidth, viewport()->width()), std::max(side + 10, viewport()->height()));
    viewport()->update();
    inLayout_ = false;
}

void TThumbBar::resizeEvent(QResizeEvent* event) {
    // The base class runs first so the scroll area's sizes are updated before Layout reads them.
    QScrollArea::resizeEvent(event);
    Layout();
}

void TThumbBar::ThumbDoubleClicked(TThumbImage* thumb) {
    SelectThumb(thumb->Key);
    if (OnDblClick) OnDblClick();
}

void TThumbBar::ThumbPressed(TThumbImage* thumb) {
    if (mouseDown_) mouseDown_(thumb);
}

void TThumbBar::ThumbDragEnded(TThumbImage* thumb, QWidget* target) {
    if (endDrag_) endDrag_(thumb, target);
}

void TThumbBar::UpdateLoadingTimer() {
    // The timer is started only when idle, so adding another placeholder does not restart its
    // period.
    const bool any = std::any_of(thumbnails_.begin(), thumbnails_.end(), [](const auto& e) { return e.second->Placeholder; });
    if (any && !loadingTimer_->isActive()) loadingTimer_->start();
    if (!any) loadingTimer_->stop();
}

// ---- reading a thumbnail ----

TBitmap24 NoPreviewBitmap() {
    TBitmap24 bitmap(kThumbBitmapSide, kThumbBitmapSide);
    bitmap.Fill(0x404040);
    // Two crossing diagonals, each 5 pixels thick (d from -2 to 2), over rows 40 to 159; the
    // second is mirrored left to right.
    for (int i = 40; i < kThumbBitmapSide - 40; ++i)
        for (int d = -2; d <= 2; ++d) {
            bitmap.SetPixel(i + d, i, 0x909090);
            bitmap.SetPixel(kThumbBitmapSide - 1 - i - d, i, 0x909090);
        }
    return bitmap;
}

}  // namespace vex
