/*
 * Presents a Qt-free pane model (TdView) as a QWidget. The constructor installs hooks on the model
 * so that model changes schedule a sync and a repaint. SyncFromModel mirrors the model's scroll
 * bar, HTML view, PDF view, mosaic sub-panes and timers into Qt children, and paintEvent draws the
 * background panel's controls through TPainterCanvas. Mouse, wheel, enter/leave, resize and
 * drag-and-drop events go to the handlers of the control under the pointer, and most handlers end
 * with SyncFromModel. Because model handlers can remove controls or the model itself, the code
 * rechecks pane_ (cleared by Detach) and IsLive after each call into the model.
 */
#include "ViewerPlugin/view/widget/PaneWidget.h"

#include <QDragEnterEvent>
#include <QDragLeaveEvent>
#include <QDragMoveEvent>
#include <QDropEvent>
#include <QEnterEvent>
#include <QImage>
#include <QMimeData>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QPdfDocument>
#include <QPdfPageRenderer>
#include <QPdfView>
#include <QScrollBar>
#include <QSignalBlocker>
#include <QTimer>
#include <QWheelEvent>

#include <algorithm>
#include <fstream>
#include <string>
#include <string_view>

#include "ViewerPlugin/core/Logger.h"
#include "ViewerPlugin/view/pane/Label3D.h"
#include "ViewerPlugin/view/pane/Ruler.h"
#include "ViewerPlugin/view/tools/CanvasReplay.h"
#include "ViewerPlugin/view/tools/ToolIds.h"
#include "ViewerPlugin/view/widget/ChainBitmaps.h"
#include "ViewerPlugin/view/widget/HtmlView.h"
#include "ViewerPlugin/view/widget/MarkBurner.h"
#include "ViewerPlugin/view/widget/PainterCanvas.h"

namespace vex {
namespace {

// The repaint hook a widget installs; its type and pointer tell which widget serves a model.
struct RepaintHook {
    // The widget that installed the hook; ServedBy compares it with a candidate widget.
    TdViewWidget* widget;
    void operator()() const;
};

// target<RepaintHook>() yields null when the stored callable is of another type or empty, so a
// cleared hook or a hook set by other code counts as not served.
bool ServedBy(const TdView& pane, const TdViewWidget* widget) {
    const RepaintHook* hook = pane.OnRepaintRequest.target<RepaintHook>();
    return hook != nullptr && hook->widget == widget;
}

// Any other button, NoButton included, is reported as the left one.
TMouseButton ToButton(Qt::MouseButton b) {
    switch (b) {
        case Qt::RightButton: return TMouseButton::mbRight;
        case Qt::MiddleButton: return TMouseButton::mbMiddle;
        default: return TMouseButton::mbLeft;
    }
}

// Modifiers and held buttons merge into one set; for example, Shift with the left button held
// gives ssShift | ssLeft. The Meta modifier is not carried over.
TShiftState ToShift(Qt::KeyboardModifiers mods, Qt::MouseButtons buttons) {
    TShiftState s = 0;
    if (mods & Qt::ShiftModifier) s |= ssShift;
    if (mods & Qt::AltModifier) s |= ssAlt;
    if (mods & Qt::ControlModifier) s |= ssCtrl;
    if (buttons & Qt::LeftButton) s |= ssLeft;
    if (buttons & Qt::RightButton) s |= ssRight;
    if (buttons & Qt::MiddleButton) s |= ssMiddle;
    return s;
}

// Several model cursors share one Qt shape, and any value not listed shows the arrow.
Qt::CursorShape ToCursorShape(TCursor c) {
    switch (c) {
        case crNone: return Qt::BlankCursor;
        case crCross: return Qt::CrossCursor;
        case crSizeAll: return Qt::SizeAllCursor;
        case crHandPoint: return Qt::PointingHandCursor;
        case crAppStart: return Qt::BusyCursor;
        case -4: return Qt::IBeamCursor;      // crIBeam
        case -7: return Qt::SizeVerCursor;    // crSizeNS
        case -9: return Qt::SizeHorCursor;    // crSizeWE
        case -11: return Qt::WaitCursor;      // crHourGlass
        case -18: return Qt::ForbiddenCursor;  // crNo
        case crUpDown: return Qt::SizeVerCursor;
        case crZoom: return Qt::SizeVerCursor;
        case crWindow: return Qt::SizeAllCursor;
        case crMagnify: return Qt::CrossCursor;
        case crMeasure: return Qt::CrossCursor;
        case crErase: return Qt::PointingHandCursor;
        default: return Qt::ArrowCursor;
    }
}

// Left and Top are taken as they stand, relative to whatever the control's parent is.
QRect Bounds(const TPaneControl& c) { return QRect(c.Left, c.Top, c.Width, c.Height); }

// Handlers receive only the mime data's address, which identifies the drag.
const void* DragSource(const QDropEvent* event) { return static_cast<const void*>(event->mimeData()); }

}  // namespace

TPoint TQtPanePointer::PaneOrigin() const {
    // The widget's top-left corner in global screen coordinates.
    const QPoint o = widget_.mapToGlobal(QPoint(0, 0));
    return {o.x(), o.y()};
}

void TQtPanePointer::SetScreenCursor(TCursor cursor) {
    cursor_ = cursor;
    widget_.setCursor(ToCursorShape(cursor));
}

// Only whether a rectangle is given matters here. The grab is released only when this widget holds
// it, so another widget's grab is left alone.
void TQtPanePointer::Confine(const std::optional<TRect>& screen) {
    // The grab keeps the moves coming while the pointer is outside the widget.
    if (screen) widget_.grabMouse();
    else if (QWidget::mouseGrabber() == &widget_) widget_.releaseMouse();
}

void RepaintHook::operator()() const {
    // A repaint may be asked for in the middle of a model operation: the Qt children follow once
    // the operation is over, the painting in the next paint cycle.
    widget->ScheduleSync();
    // update() only queues a paint event, so several requests in a row paint once.
    widget->update();
}

TdViewWidget::TdViewWidget(TdView& pane, QWidget* parent) : QWidget(parent), pane_(&pane) {
    InstallMarkBurner(pane);  // exports show the marks drawn over the picture
    setMouseTracking(true);
    setAcceptDrops(true);
    // paintEvent fills the whole rectangle first, so Qt does not need to erase the background.
    setAttribute(Qt::WA_OpaquePaintEvent);

    // Stays hidden until SyncScrollBar finds the model's bar visible with a positive size.
    scrollBar_ = new QScrollBar(Qt::Vertical, this);
    scrollBar_->hide();
    connect(scrollBar_, &QScrollBar::valueChanged, this, [this](int value) {
        // Values set during a sync are ignored, and after Detach there is no model to write to.
        if (syncing_ || pane_ == nullptr) return;
        pane_->ScrollBar.SetPosition(value);
        SyncFromModel();
        update();
    });

    html_ = new THtmlBrowser(this);
    html_->hide();
    html_->setAcceptDrops(true);
    // Mouse and drop events land on the browser's viewport, not on the browser itself, so the
    // filter goes there.
    htmlViewport_ = html_->viewport();
    htmlViewport_->setAcceptDrops(true);
    htmlViewport_->installEventFilter(this);

    redrawTimer_ = new QTimer(this);
    zoomTimer_ = new QTimer(this);
    // Each tick runs the model's timer handler, then resyncs because the handler may have changed
    // the timer state or other parts of the model.
    connect(redrawTimer_, &QTimer::timeout, this, [this] {
        if (pane_ && pane_->FRedrawTimer.OnTimer) pane_->FRedrawTimer.OnTimer();
        SyncFromModel();
    });
    connect(zoomTimer_, &QTimer::timeout, this, [this] {
        if (pane_ && pane_->FZoomTimer.OnTimer) pane_->FZoomTimer.OnTimer();
        SyncFromModel();
    });

    // The widget owns the pointer adapter and the pane keeps only a raw pointer to it; the
    // destructor takes it back from the pane.
    pointer_ = std::make_unique<TQtPanePointer>(*this);
    pane.SetPointer(pointer_.get());
    // Hooks go in before the first sync, so changes made during it already reach this widget.
    InstallHooks();
    // A model without a positive size leaves the geometry Qt gave the widget.
    if (pane.Width > 0 && pane.Height > 0) setGeometry(pane.Left, pane.Top, pane.Width, pane.Height);
    SyncFromModel();
}

TdViewWidget::~TdViewWidget() {
    // Sub-pane widgets are Qt children and go with this one; their models go with ours.
    htmlViewport_->removeEventFilter(this);
    if (pdfViewport_ != nullptr) pdfViewport_->removeEventFilter(this);
    RemoveHooks();
    // The pane's pointer is cleared only when it is still this widget's adapter.
    if (pane_ != nullptr && &pane_->Pointer() == pointer_.get()) pane_->SetPointer(nullptr);
}

void TdViewWidget::Detach() {
    // After this, every handler returns early and the model is never touched again. The hooks stay
    // on the model because the model may already be gone. Sub-panes are detached down the whole
    // tree.
    pane_ = nullptr;
    pressed_ = hovered_ = dragTarget_ = nullptr;
    redrawTimer_->stop();
    zoomTimer_->stop();
    for (auto& [model, widget] : subPanes_) widget->Detach();
}

void TdViewWidget::InstallHooks() {
    // Labels take the room their text takes in the font they are painted in.
    pane_->FTextMeasure = MeasureText;
    pane_->OnRepaintRequest = RepaintHook{this};
    pane_->OnStateChange = [this] {
        SyncFromModel();
        update();
    };
    // While the model holds its redraw lock, Qt paints nothing for this widget.
    pane_->OnRedrawLockChange = [this](bool locked) { setUpdatesEnabled(!locked); };
}

void TdViewWidget::RemoveHooks() {
    // Hooks are cleared only while the repaint hook still names this widget. A newer widget on the
    // same model keeps its own hooks.
    if (pane_ == nullptr || !ServedBy(*pane_, this)) return;
    pane_->OnRepaintRequest = nullptr;
    pane_->OnStateChange = nullptr;
    pane_->OnRedrawLockChange = nullptr;
}

TdViewWidget* TdViewWidget::SubPaneWidget(const TdView& child) const {
    // Returns null for a model that is not a current sub-pane of this widget.
    auto it = subPanes_.find(&child);
    return it == subPanes_.end() ? nullptr : it->second;
}

// The QImage shares the picture's bytes without copying them, so it is valid only while the
// picture is unchanged. PaintControl draws it at once and then drops it.
QImage TdViewWidget::WrapPicture(const TPicture& picture) {
    if (picture.Empty()) return {};
    const int bpp = TPicture::BytesPerPixel(picture.format);
    // A picture whose rows do not fit its bytes is not painted.
    if (picture.stride < static_cast<long long>(picture.width) * bpp ||
        static_cast<long long>(picture.stride) * picture.height > static_cast<long long>(picture.bits.size()))
        return {};
    // Every format other than RGB24 is treated as 8-bit indexed.
    const QImage::Format format =
        picture.format == TPixelFormat::RGB24 ? QImage::Format_RGB888 : QImage::Format_Indexed8;
    QImage image(picture.bits.data(), picture.width, picture.height, picture.stride, format);
    if (format == QImage::Format_Indexed8) {
        QList<QRgb> table;
        table.reserve(256);
        // Indices past the end of a short palette get no colour entry.
        for (const TRGB& c : picture.palette) table.push_back(qRgb(c.r, c.g, c.b));
        image.setColorTable(table);
    }
    return image;
}

// ------------------------------------------------------------------------------- model → widget

void TdViewWidget::ScheduleSync() {
    if (syncPending_) return;
    // Repeated requests before the event loop runs collapse into one queued sync; the flag is
    // reset when that sync runs.
    syncPending_ = true;
    // Dropped by Qt when the widget goes first.
    QMetaObject::invokeMethod(
        this,
        [this] {
            syncPending_ = false;
            SyncFromModel();
        },
        Qt::QueuedConnection);
}

void TdViewWidget::SyncFromModel() {
    // A sync started from inside a sync, for example by a handler it triggers, is ignored instead
    // of recursing.
    if (pane_ == nullptr || syncing_) return;
    syncing_ = true;
    SyncScrollBar();
    SyncHtml();
    SyncPdf();
    SyncSubPanes();
    SyncTimer(redrawTimer_, pane_->FRedrawTimer);
    SyncTimer(zoomTimer_, pane_->FZoomTimer);
    // The model may have removed the hovered control since the last event; dropping the pointer
    // keeps it from being read.
    if (!IsLive(hovered_)) hovered_ = nullptr;
    SyncCursor(hovered_);
    syncing_ = false;
}

void TdViewWidget::SyncScrollBar() {
    const TScrollBarControl& bar = pane_->ScrollBar;
    // Blocking signals keeps setValue from echoing back into the model through valueChanged.
    const QSignalBlocker block(scrollBar_);
    scrollBar_->setOrientation(bar.Vertical ? Qt::Vertical : Qt::Horizontal);
    // An inverted range collapses to one value: Min 10 and Max 5 give the range 10..10.
    scrollBar_->setRange(bar.Min, std::max(bar.Min, bar.Max));
    scrollBar_->setValue(bar.Position);
    // Steps of 0 or less become 1.
    scrollBar_->setSingleStep(std::max(1, bar.SmallChange));
    scrollBar_->setPageStep(std::max(1, bar.LargeChange));
    scrollBar_->setGeometry(Bounds(bar));
    scrollBar_->setEnabled(bar.Enabled);
    scrollBar_->setVisible(bar.Visible && bar.Width > 0 && bar.Height > 0);
    // Raising keeps the bar above viewers and sub-pane widgets created after it.
    scrollBar_->raise();
}

void TdViewWidget::SyncHtml() {
    const THtmlViewControl& view = pane_->HTMLview;
    const QRect panel = Bounds(pane_->BgrPanel);
    // The cached copy keeps the document from being reloaded on every sync.
    if (view.Html != htmlShown_) {
        html_->setHtml(QString::fromStdString(view.Html));
        htmlShown_ = view.Html;
    }
    if (view.DefaultBackground != htmlBackground_) {
        QPalette pal = html_->palette();
        pal.setColor(QPalette::Base, ToQColor(view.DefaultBackground));
        html_->setPalette(pal);
        htmlBackground_ = view.DefaultBackground;
    }
    // A size of 0 or less leaves the browser's current font alone.
    if (view.DefaultFontSize > 0 && view.DefaultFontSize != htmlFontSize_) {
        QFont font = html_->font();
        font.setPointSize(view.DefaultFontSize);
        html_->setFont(font);
        htmlFontSize_ = view.DefaultFontSize;
    }
    // With VerticalScrollBarOnly set, the horizontal bar is off and the vertical one appears as
    // needed; otherwise the reverse.
    html_->setHorizontalScrollBarPolicy(view.VerticalScrollBarOnly ? Qt::ScrollBarAlwaysOff : Qt::ScrollBarAsNeeded);
    html_->setVerticalScrollBarPolicy(view.VerticalScrollBarOnly ? Qt::ScrollBarAsNeeded : Qt::ScrollBarAlwaysOff);
    // The view's bounds are relative to the background panel; the translation moves them into this
    // widget's coordinates.
    html_->setGeometry(Bounds(view).translated(panel.topLeft()));
    html_->setVisible(pane_->BgrPanel.Visible && view.Visible && view.Width > 0 && view.Height > 0);
}

namespace {

// A PDF file carries "%PDF-" within its first kilobyte.
bool LooksLikePdf(const std::string& fileName) {
    // A missing or unreadable file reads 0 bytes and is not taken for a PDF. A file shorter than
    // 1024 bytes is searched only as far as gcount reports.
    std::ifstream in(fileName, std::ios::binary);
    char head[1024] = {};
    in.read(head, sizeof head);
    const std::string_view text(head, static_cast<size_t>(in.gcount()));
    return text.find("%PDF-") != std::string_view::npos;
}

}  // namespace

void TdViewWidget::SyncPdf() {
    const TPdfViewControl* view = pane_->AcroPDF.get();
    if (view == nullptr) {
        // The filter goes first: the viewer's parts still send events while it is torn down.
        if (pdfViewport_ != nullptr) pdfViewport_->removeEventFilter(this);
        pdfViewport_ = nullptr;
        // The view goes before the document it shows.
        delete pdfView_;
        delete pdfDocument_;
        pdfView_ = nullptr;
        pdfDocument_ = nullptr;
        pdfShown_.clear();
        return;
    }
    if (pdfView_ == nullptr) {
        // The viewer is built on the first sync that finds a PDF control in the model, then reused
        // until the control goes away.
        pdfDocument_ = new QPdfDocument(this);
        pdfView_ = new QPdfView(this);
        pdfView_->setDocument(pdfDocument_);
        // Pages are rendered on the UI thread: the view's own render thread is never freed by
        // Qt 6.4 once started, and reports are short.
        for (auto* renderer : pdfView_->findChildren<QPdfPageRenderer*>())
            renderer->setRenderMode(QPdfPageRenderer::RenderMode::SingleThreaded);
        pdfView_->setPageMode(QPdfView::PageMode::MultiPage);
        pdfView_->setZoomMode(QPdfView::ZoomMode::FitToWidth);
        pdfView_->setAcceptDrops(true);
        pdfViewport_ = pdfView_->viewport();
        pdfViewport_->setAcceptDrops(true);
        pdfViewport_->installEventFilter(this);
    }
    // The file is loaded again only when the name changes; an empty name closes the document.
    if (view->FileName != pdfShown_) {
        pdfShown_ = view->FileName;
        if (pdfShown_.empty()) {
            pdfDocument_->close();
        } else {
            // Only a file that starts as a PDF reaches Qt's reader (which keeps memory of files
            // it fails on); a refusal is logged and the viewer stays empty.
            QPdfDocument::Error error = QPdfDocument::Error::InvalidFileFormat;
            // The error starts as InvalidFileFormat, so a file that fails the header check is
            // logged with that code.
            if (LooksLikePdf(pdfShown_)) error = pdfDocument_->load(QString::fromStdString(pdfShown_));
            if (error != QPdfDocument::Error::None) {
                pdfDocument_->close();
                TLogger::GetInstance().Log(TLogger::lvError, "Set_DCMfilename",
                                           "The PDF document cannot be shown (error " +
                                               std::to_string(static_cast<int>(error)) + "): " + pdfShown_);
            }
        }
    }
    pdfView_->setGeometry(Bounds(*view).translated(Bounds(pane_->BgrPanel).topLeft()));
    pdfView_->setVisible(pane_->BgrPanel.Visible && view->Visible && view->Width > 0 && view->Height > 0);
}

void TdViewWidget::SyncSubPanes() {
    // The map is rebuilt on each sync. Reused widgets are taken out of subPanes_, so what remains
    // afterwards serves only models that are gone.
    std::map<const TdView*, TdViewWidget*> next;
    for (auto& entry : pane_->FMosaicViews) {
        TdView* child = entry.second.get();
        if (child == nullptr) continue;
        TdViewWidget* widget = nullptr;
        auto it = subPanes_.find(child);
        // A freed sub-pane's place may have been taken by a new one at the same address: only a
        // model still carrying this widget's hooks is the one the widget was made for.
        if (it != subPanes_.end() && ServedBy(*child, it->second)) {
            widget = it->second;
            subPanes_.erase(it);
        } else {
            // The new widget's constructor installs its hooks on the child and runs its first
            // sync.
            widget = new TdViewWidget(*child, this);
        }
        widget->setGeometry(Bounds(*child));
        widget->setVisible(child->Visible);
        next.emplace(child, widget);
    }
    // What is left served sub-panes that are gone: never touch their models again.
    for (auto& [model, widget] : subPanes_) {
        // Detach comes before deleteLater, so events that arrive before the deferred delete cannot
        // reach the freed model.
        widget->Detach();
        widget->hide();
        widget->deleteLater();
    }
    subPanes_ = std::move(next);
    // New sub-pane widgets are created above the scroll bar, so it is raised again.
    scrollBar_->raise();
}

void TdViewWidget::SyncTimer(QTimer* timer, const TTimerState& state) {
    // Timers are restarted only when they are stopped or the interval differs, because start()
    // restarts the countdown. An interval of 0 or less stops the timer.
    if (state.Enabled && state.Interval > 0) {
        if (!timer->isActive() || timer->interval() != state.Interval) timer->start(state.Interval);
    } else if (timer->isActive()) {
        timer->stop();
    }
}

void TdViewWidget::SyncCursor(const TPaneControl* hovered) {
    // The hovered control's cursor wins; with nothing hovered, the pane's cursor shows.
    const TCursor c = hovered != nullptr ? hovered->Cursor : pane_->Cursor;
    const Qt::CursorShape shape = ToCursorShape(c);
    if (cursor().shape() != shape) setCursor(shape);
}

// ---------------------------------------------------------------------------------- painting

void TdViewWidget::paintEvent(QPaintEvent*) {
    // Painting goes in layers: the pane colour over the whole widget, then the panel, then its
    // children in BgrPanelChildren order, so later children cover earlier ones.
    QPainter painter(this);
    if (pane_ == nullptr) {
        painter.fillRect(rect(), Qt::black);
        return;
    }
    painter.fillRect(rect(), ToQColor(pane_->Color));
    TPaneControl& panel = pane_->BgrPanel;
    // A hidden or empty panel leaves only the pane colour.
    if (!panel.Visible || panel.Width <= 0 || panel.Height <= 0) return;
    painter.fillRect(Bounds(panel), ToQColor(panel.Color));
    painter.save();
    painter.translate(panel.Left, panel.Top);
    painter.setClipRect(QRect(0, 0, panel.Width, panel.Height));
    for (TPaneControl* child : pane_->BgrPanelChildren()) {
        if (child != nullptr && child->Visible && child->Width > 0 && child->Height > 0) PaintControl(painter, *child);
    }
    painter.restore();
}

void TdViewWidget::PaintControl(QPainter& painter, TPaneControl& control) {
    // Bounds relative to the panel, which matches the painter's translation at this point.
    const QRect bounds = Bounds(control);
    if (auto* image = dynamic_cast<TImageControl*>(&control)) {
        // While a read error is shown, it replaces both the picture and its drawn layers.
        if (image == &pane_->Image && pane_->FReadErrorShown) {
            // The read error is drawn on the picture control, under the labels and boxes.
            painter.save();
            painter.translate(bounds.topLeft());
            painter.setClipRect(QRect(0, 0, bounds.width(), bounds.height()), Qt::IntersectClip);
            TPainterCanvas canvas(painter);
            pane_->DrawReadError(canvas);
            painter.restore();
            return;
        }
        // A picture that WrapPicture refuses draws nothing, not even the marks over it.
        const QImage picture = WrapPicture(image->Picture);
        if (picture.isNull()) return;
        // Only a pan/zoom drag on the main image with a size mismatch is scaled; everything else
        // is drawn unscaled.
        if (image == &pane_->Image && pane_->FDragging && pane_->DCMtool == kPanZoom &&
            (bounds.width() != picture.width() || bounds.height() != picture.height())) {
            // A zoom drag resizes the control before the picture is rendered again.
            painter.drawImage(bounds, picture);
        } else {
            // 1:1 from the top-left corner, cut to the control.
            const QSize size(std::min(bounds.width(), picture.width()), std::min(bounds.height(), picture.height()));
            // For example, bounds 200×100 and a picture 300×80 draw the picture's top-left 200×80
            // pixels.
            painter.drawImage(bounds.topLeft(), picture, QRect(QPoint(0, 0), size));
        }
        if (image == &pane_->Image) {
            // The layers over the picture, in its pixels: measurements, the reference line, then
            // the drag's rubber band.
            painter.save();
            painter.translate(bounds.topLeft());
            painter.setClipRect(QRect(0, 0, bounds.width(), bounds.height()), Qt::IntersectClip);
            TPainterCanvas canvas(painter);
            // The order sets the stacking: measurements under the reference line, and both under
            // the rubber band.
            ReplayCanvasCommands(pane_->FImageDrawing.Commands(), canvas);
            ReplayCanvasCommands(pane_->FScanLineDrawing.Commands(), canvas);
            ReplayCanvasCommands(pane_->FRubberBand.Commands(), canvas);
            painter.restore();
        }
        return;
    }
    if (auto* chain = dynamic_cast<TChainImageControl*>(&control)) {
        // Chain bitmaps are scaled to the control's bounds.
        const QImage& picture = ChainBitmap(chain->Resource);
        if (!picture.isNull()) painter.drawImage(bounds, picture);
        return;
    }
    painter.save();
    painter.translate(bounds.topLeft());
    painter.setClipRect(QRect(0, 0, bounds.width(), bounds.height()), Qt::IntersectClip);
    TPainterCanvas canvas(painter);
    if (auto* label = dynamic_cast<TLabel3D*>(&control)) {
        // The size is compared with the bounds taken before painting; if it changed, update()
        // queues another paint.
        label->Paint(canvas);
        // A rotated label sizes itself while it paints: paint again with the new size.
        if (Bounds(control) != bounds) update();
    } else if (auto* ruler = dynamic_cast<TRuler*>(&control)) {
        ruler->Paint(canvas);
    } else if (auto* shape = dynamic_cast<TShapeControl*>(&control)) {
        // A shape's rectangle sits inside its bounds by half the pen, as the platform's shape did.
        canvas.Pen = shape->Pen;
        canvas.Brush = shape->Brush;
        // A negative pen width counts as 0. With bounds 20×10 and pen width 3: x = 1, w = 18, h =
        // 8, so the corners are (1,1) and (19,9).
        const int32_t penWidth = std::max(0, shape->Pen.Width);
        const int32_t x = penWidth / 2;
        int32_t w = bounds.width() - penWidth + 1;
        int32_t h = bounds.height() - penWidth + 1;
        // With pen width 0, w and h drop to the full bounds, so the corners are (0,0) and (20,10)
        // for a 20×10 control.
        if (penWidth == 0) {
            --w;
            --h;
        }
        canvas.Rectangle(x, x, x + w, x + h);
    }
    painter.restore();
}

// ------------------------------------------------------------------------------------- input

TdViewWidget::Hit TdViewWidget::HitTest(QPoint pos) const {
    // A point inside the panel but on no child gives an empty hit, and the input is dropped.
    const TPaneControl& panel = pane_->BgrPanel;
    // Outside the panel (a strip the panel leaves free) the pane itself takes the input.
    if (!panel.Visible || !Bounds(panel).contains(pos)) return {pane_, pos};
    const QPoint p = pos - QPoint(panel.Left, panel.Top);
    TPaneControl* c = pane_->ChildAt(p.x(), p.y());
    if (c == nullptr) return {};
    return {c, ToControl(*c, pos)};
}

QPoint TdViewWidget::ToControl(const TPaneControl& control, QPoint pos) const {
    // The pane uses widget coordinates, the panel uses panel coordinates, and a child uses its own
    // coordinates inside the panel.
    if (&control == pane_) return pos;
    const TPaneControl& panel = pane_->BgrPanel;
    QPoint p = pos - QPoint(panel.Left, panel.Top);
    if (&control != &panel) p -= QPoint(control.Left, control.Top);
    return p;
}

// Only pointer identity is checked against the current controls, so a stale pointer is never
// dereferenced after a handler removes its control.
bool TdViewWidget::IsLive(const TPaneControl* control) const {
    if (control == nullptr || pane_ == nullptr) return false;
    if (control == pane_ || control == &pane_->BgrPanel) return true;
    const std::vector<TPaneControl*> children = pane_->BgrPanelChildren();
    return std::find(children.begin(), children.end(), control) != children.end();
}

void TdViewWidget::SetHovered(TPaneControl* control) {
    if (control == hovered_) return;
    // The old control gets MouseLeave only if it still exists.
    TPaneControl* old = IsLive(hovered_) ? hovered_ : nullptr;
    hovered_ = control;
    if (auto* label = dynamic_cast<TLabel3D*>(old)) {
        label->MouseLeave();
    } else if (auto* ruler = dynamic_cast<TRuler*>(old)) {
        ruler->MouseLeave();
    }
    // pane_ is rechecked because MouseLeave runs model code.
    if (pane_ == nullptr || !IsLive(control)) return;
    if (auto* label = dynamic_cast<TLabel3D*>(control)) {
        label->MouseEnter();
    } else if (auto* ruler = dynamic_cast<TRuler*>(control)) {
        ruler->MouseEnter();
    }
}

void TdViewWidget::mousePressEvent(QMouseEvent* event) {
    if (pane_ == nullptr) return;
    const QPoint pos = event->position().toPoint();
    // While a button is held, further presses go to the control first pressed. pressedButton_
    // keeps that first button.
    if (pressed_ == nullptr || !IsLive(pressed_)) {
        const Hit hit = HitTest(pos);
        pressed_ = hit.control;
        pressedButton_ = event->button();
    }
    // A press inside the panel on no control goes nowhere.
    if (pressed_ == nullptr) return;
    TPaneControl& target = *pressed_;
    const QPoint local = ToControl(target, pos);
    if (target.OnMouseDown)
        target.OnMouseDown(target, ToButton(event->button()), ToShift(event->modifiers(), event->buttons()), local.x(),
                           local.y());
    SyncFromModel();
}

void TdViewWidget::mouseDoubleClickEvent(QMouseEvent* event) {
    if (pane_ == nullptr) return;
    const QPoint pos = event->position().toPoint();
    const Hit hit = HitTest(pos);
    if (hit.control == nullptr) return;
    pressed_ = hit.control;
    // Clearing the button keeps the release that follows from counting as a click.
    pressedButton_ = Qt::NoButton;  // the release after a double click is no click
    TPaneControl& target = *hit.control;
    // The platform ran the double click first, then the press with the double flag.
    if (event->button() == Qt::LeftButton && target.OnDblClick) target.OnDblClick(target);
    // The double-click handler may have removed the control or detached the widget, so both are
    // checked again.
    if (pane_ != nullptr && IsLive(&target) && target.OnMouseDown)
        target.OnMouseDown(target, ToButton(event->button()),
                           static_cast<TShiftState>(ToShift(event->modifiers(), event->buttons()) | ssDouble),
                           hit.local.x(), hit.local.y());
    SyncFromModel();
}

void TdViewWidget::mouseMoveEvent(QMouseEvent* event) {
    if (pane_ == nullptr) return;
    const QPoint pos = event->position().toPoint();
    TPaneControl* target = nullptr;
    // While a press is live, moves go to the pressed control and hover is not updated, as under a
    // mouse capture.
    if (pressed_ != nullptr && IsLive(pressed_)) {
        target = pressed_;
    } else {
        target = HitTest(pos).control;
        SetHovered(target);
    }
    // SetHovered may have run model code that removed the target.
    if (pane_ == nullptr || target == nullptr || !IsLive(target)) return;
    const QPoint local = ToControl(*target, pos);
    if (target->OnMouseMove) target->OnMouseMove(*target, ToShift(event->modifiers(), event->buttons()), local.x(), local.y());
    SyncFromModel();
}

void TdViewWidget::mouseReleaseEvent(QMouseEvent* event) {
    if (pane_ == nullptr) return;
    const QPoint pos = event->position().toPoint();
    TPaneControl* target = IsLive(pressed_) ? pressed_ : HitTest(pos).control;
    // A click needs both the press and the release to be the left button. After a double click,
    // pressedButton_ is NoButton, so no click follows.
    const bool click = event->button() == Qt::LeftButton && pressedButton_ == Qt::LeftButton;
    // The capture ends only when every button is up.
    if (event->buttons() == Qt::NoButton) {
        pressed_ = nullptr;
        pressedButton_ = Qt::NoButton;
    }
    if (target == nullptr) return;
    // The click also needs the release inside the target: for example, local (-1, 5) or x equal to
    // Width gives no click.
    const QPoint local = ToControl(*target, pos);
    // A left press and release on the same control is a click; it runs before the release.
    if (click && local.x() >= 0 && local.y() >= 0 && local.x() < target->Width && local.y() < target->Height) {
        // Labels get their own Click(), never OnClick.
        if (auto* label = dynamic_cast<TLabel3D*>(target)) {
            label->Click();
        } else if (target->OnClick) {
            target->OnClick(*target);
        }
    }
    // The click handler may have removed the target, so it is checked before OnMouseUp.
    if (pane_ != nullptr && IsLive(target) && target->OnMouseUp)
        target->OnMouseUp(*target, ToButton(event->button()), ToShift(event->modifiers(), event->buttons()), local.x(),
                          local.y());
    SyncFromModel();
}

void TdViewWidget::wheelEvent(QWheelEvent* event) {
    if (pane_ == nullptr) return;
    // Only the sign of the vertical delta counts: one handler call per event whatever its size.
    // Horizontal scrolling and a delta of 0 do nothing.
    const int dy = event->angleDelta().y();
    if (dy < 0 && pane_->OnMouseWheelDown) pane_->OnMouseWheelDown(*pane_);
    if (dy > 0 && pane_ != nullptr && pane_->OnMouseWheelUp) pane_->OnMouseWheelUp(*pane_);
    event->accept();
    SyncFromModel();
}

void TdViewWidget::enterEvent(QEnterEvent*) {
    if (pane_ == nullptr) return;
    pane_->MouseEnterPane();
    SyncFromModel();
}

void TdViewWidget::leaveEvent(QEvent*) {
    if (pane_ == nullptr) return;
    // Hover is cleared first, so the hovered control gets its MouseLeave before the pane does.
    SetHovered(nullptr);
    if (pane_ == nullptr) return;
    pane_->MouseLeavePane();
    SyncFromModel();
}

void TdViewWidget::resizeEvent(QResizeEvent*) {
    if (pane_ == nullptr) return;
    // Only a size change is pushed to the model, along with the position; a pure move is not.
    if (width() != pane_->Width || height() != pane_->Height) pane_->SetPaneBounds(x(), y(), width(), height());
    SyncFromModel();
}

// ------------------------------------------------------------------------------ drag and drop

void TdViewWidget::ForwardDrag(TPaneControl& control, QPoint local, QDropEvent* event, TDragState state) {
    // As the platform did: a control without a drag-over handler refuses the drop.
    bool accept = static_cast<bool>(control.OnDragOver);
    // The handler may change accept; with no handler it stays false.
    if (control.OnDragOver) control.OnDragOver(control, DragSource(event), local.x(), local.y(), state, accept);
    if (accept) {
        event->acceptProposedAction();
    } else {
        event->ignore();
    }
}

void TdViewWidget::DragOver(QDropEvent* event, TDragState state) {
    if (pane_ == nullptr) {
        event->ignore();
        return;
    }
    const QPoint pos = event->position().toPoint();
    const Hit hit = HitTest(pos);
    TPaneControl* old = IsLive(dragTarget_) ? dragTarget_ : nullptr;
    // When the pointer moves to another control, the old one gets a leave and the new one gets an
    // enter in place of a move.
    if (old != nullptr && old != hit.control && old->OnDragOver) {
        // The old control's answer to the leave is discarded.
        bool ignored = false;
        old->OnDragOver(*old, DragSource(event), ToControl(*old, pos).x(), ToControl(*old, pos).y(),
                        TDragState::dsDragLeave, ignored);
        state = TDragState::dsDragEnter;
    }
    dragTarget_ = hit.control;
    // A drag over empty panel space, or after a handler removed the control, is refused here.
    if (pane_ == nullptr || hit.control == nullptr || !IsLive(hit.control)) {
        event->ignore();
        return;
    }
    ForwardDrag(*hit.control, hit.local, event, state);
}

void TdViewWidget::dragEnterEvent(QDragEnterEvent* event) {
    // The target is reset so that a stale control from an earlier drag gets no leave.
    dragTarget_ = nullptr;
    DragOver(event, TDragState::dsDragEnter);
    // Qt sends the moves only to a widget that took the enter; whether a drop is accepted is
    // decided position by position in the moves.
    event->acceptProposedAction();
}

void TdViewWidget::dragMoveEvent(QDragMoveEvent* event) { DragOver(event, TDragState::dsDragMove); }

void TdViewWidget::dragLeaveEvent(QDragLeaveEvent*) {
    TPaneControl* old = IsLive(dragTarget_) ? dragTarget_ : nullptr;
    dragTarget_ = nullptr;
    if (old != nullptr && old->OnDragOver) {
        bool ignored = false;
        // A leave carries no source and the point (0,0).
        old->OnDragOver(*old, nullptr, 0, 0, TDragState::dsDragLeave, ignored);
    }
}

void TdViewWidget::dropEvent(QDropEvent* event) {
    // A drop with no OnDragDrop handler is not accepted, but the model is still synced.
    dragTarget_ = nullptr;
    if (pane_ == nullptr) return;
    const Hit hit = HitTest(event->position().toPoint());
    if (hit.control == nullptr) return;
    if (hit.control->OnDragDrop) {
        hit.control->OnDragDrop(*hit.control, DragSource(event), hit.local.x(), hit.local.y());
        event->acceptProposedAction();
    }
    SyncFromModel();
}

// The HTML and PDF viewers are Qt widgets of their own: their presses, double clicks and drops
// reach the model's handlers of HTMLview and AcroPDF in the viewer's coordinates.
bool TdViewWidget::eventFilter(QObject* watched, QEvent* event) {
    if (pane_ == nullptr) return QWidget::eventFilter(watched, event);
    TPaneControl* control = nullptr;
    if (watched == htmlViewport_) {
        control = &pane_->HTMLview;
    } else if (watched == pdfViewport_ && pdfViewport_ != nullptr && pane_->AcroPDF) {
        control = pane_->AcroPDF.get();
    }
    if (control == nullptr) return QWidget::eventFilter(watched, event);
    auto* viewport = static_cast<QWidget*>(watched);
    // Viewport pixels to the control's own pixels.
    const QPoint shift = viewport->mapTo(this, QPoint(0, 0)) - Bounds(*control).translated(Bounds(pane_->BgrPanel).topLeft()).topLeft();
    switch (event->type()) {
        case QEvent::MouseButtonPress: {
            auto* e = static_cast<QMouseEvent*>(event);
            // For example, a viewport at (5,30) in this widget and a control at (5,25) after the
            // panel offset give a shift of (0,5), so a press at (10,10) reaches the model as
            // (10,15).
            const QPoint p = e->position().toPoint() + shift;
            if (control->OnMouseDown)
                control->OnMouseDown(*control, ToButton(e->button()), ToShift(e->modifiers(), e->buttons()), p.x(), p.y());
            SyncFromModel();
            return false;  // the viewer still selects text
        }
        case QEvent::MouseButtonDblClick: {
            // HTMLview's OnMouseDouble takes precedence over its OnDblClick.
            if (control == &pane_->HTMLview && pane_->HTMLview.OnMouseDouble) {
                pane_->HTMLview.OnMouseDouble(pane_->HTMLview);
            } else if (control->OnDblClick) {
                control->OnDblClick(*control);
            }
            SyncFromModel();
            return false;
        }
        case QEvent::DragEnter:
        case QEvent::DragMove: {
            auto* e = static_cast<QDragMoveEvent*>(event);
            const QPoint p = e->position().toPoint() + shift;
            ForwardDrag(*control, p, e,
                        event->type() == QEvent::DragEnter ? TDragState::dsDragEnter : TDragState::dsDragMove);
            // The enter is always accepted, so the viewport receives the moves; each move decides
            // acceptance for its own position.
            if (event->type() == QEvent::DragEnter) e->acceptProposedAction();
            // Drag events are consumed, so the viewer's own drop handling never runs.
            return true;
        }
        case QEvent::DragLeave:
            if (control->OnDragOver) {
                bool ignored = false;
                control->OnDragOver(*control, nullptr, 0, 0, TDragState::dsDragLeave, ignored);
            }
            return true;
        case QEvent::Drop: {
            auto* e = static_cast<QDropEvent*>(event);
            const QPoint p = e->position().toPoint() + shift;
            if (control->OnDragDrop) {
                control->OnDragDrop(*control, DragSource(e), p.x(), p.y());
                e->acceptProposedAction();
            }
            SyncFromModel();
            return true;
        }
        default:
            // All other viewport events pass on unchanged.
            return QWidget::eventFilter(watched, event);
    }
}

}  // namespace vex
