#pragma once
// TdViewWidget: the Qt face of one image pane. It paints the pane model (TdView) and hands the
// user's input back to it; the model decides everything.
//
// Painting, bottom to top: the pane's black, BgrPanel, then BgrPanel's children in the model's
// order: the picture 1:1 at the Image rectangle (wrapped in a QImage over the model's bytes),
// labels and the scale bar through the QPainter canvas, shapes (selection square and frame) and
// the link icon. The frame scroll bar, the HTML viewer and the PDF viewer are real Qt widgets
// placed where the model puts them; sub-panes get widgets of their own.
//
// Input: mouse presses, moves, releases, clicks, double clicks and drag-and-drop reach the
// handlers of the child of BgrPanel under the pointer (the one pressed keeps the mouse until the
// release), in that child's coordinates; entering and leaving reach the pane and the hovered
// label or ruler. The model's two timers run as QTimers; its redraw lock suspends painting.
//
// The model must outlive the widget (or be detached from it first); the widget installs the
// model's widget hooks and removes them when it goes.

#include <QWidget>

#include <map>
#include <memory>

#include "ViewerPlugin/view/pane/TdView.h"

class QImage;
class QPdfDocument;
class QPdfView;
class QScrollBar;
class QTimer;

namespace vex {

class THtmlBrowser;
class TdViewWidget;

// The pane's pointer on a real screen: where the widget lies, the widget's cursor, and a mouse
// grab while a drag is confined (the model clamps the points; the pointer is never warped).
class TQtPanePointer : public IPanePointer {
public:
    explicit TQtPanePointer(TdViewWidget& widget) : widget_(widget) {}
    TPoint PaneOrigin() const override;
    void SetScreenCursor(TCursor cursor) override;
    TCursor ScreenCursor() const override { return cursor_; }
    void Confine(const std::optional<TRect>& screen) override;

private:
    TdViewWidget& widget_;
    TCursor cursor_ = crDefault;
};

class TdViewWidget : public QWidget {
public:
    explicit TdViewWidget(TdView& pane, QWidget* parent = nullptr);
    ~TdViewWidget() override;

    TdView* Pane() const { return pane_; }
    // Forgets the model without touching it (it is gone or belongs to another widget now).
    void Detach();

    // Brings the Qt children (scroll bar, viewers, sub-panes, timers, cursor) in line with the
    // model. Runs after every forwarded event and whenever the model reports a change.
    void SyncFromModel();
    // SyncFromModel once the event loop runs again (at most one pending).
    void ScheduleSync();

    QScrollBar* ScrollBarWidget() const { return scrollBar_; }
    THtmlBrowser* HtmlWidget() const { return html_; }
    QPdfView* PdfWidget() const { return pdfView_; }
    QTimer* RedrawTimer() const { return redrawTimer_; }
    QTimer* ZoomTimer() const { return zoomTimer_; }
    // The widget of a sub-pane, or nullptr.
    TdViewWidget* SubPaneWidget(const TdView& child) const;

    // The model's picture as a QImage over its own bytes (no copy): Indexed8 with the palette as
    // colour table, or RGB888 with the picture's stride. Null when the picture is empty.
    static QImage WrapPicture(const TPicture& picture);

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dragLeaveEvent(QDragLeaveEvent* event) override;
    void dropEvent(QDropEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    struct Hit {
        TPaneControl* control = nullptr;
        QPoint local;  // in the control's own pixels
    };
    // The child of BgrPanel under a point of the widget (or BgrPanel itself); the pane itself
    // for a point outside BgrPanel.
    Hit HitTest(QPoint pos) const;
    // The control's pixels for a point of the widget.
    QPoint ToControl(const TPaneControl& control, QPoint pos) const;
    // The control is still one of the model's (it may have been freed since it was remembered).
    bool IsLive(const TPaneControl* control) const;

    void InstallHooks();
    void RemoveHooks();
    void SyncScrollBar();
    void SyncHtml();
    void SyncPdf();
    void SyncSubPanes();
    void SyncTimer(QTimer* timer, const TTimerState& state);
    void SyncCursor(const TPaneControl* hovered);
    void SetHovered(TPaneControl* control);
    void PaintControl(QPainter& painter, TPaneControl& control);
    void DragOver(QDropEvent* event, TDragState state);
    void ForwardDrag(TPaneControl& control, QPoint local, QDropEvent* event, TDragState state);

    TdView* pane_;
    QScrollBar* scrollBar_ = nullptr;
    THtmlBrowser* html_ = nullptr;
    QWidget* htmlViewport_ = nullptr;
    std::string htmlShown_;
    TColor htmlBackground_ = -1;
    int32_t htmlFontSize_ = 0;
    QPdfDocument* pdfDocument_ = nullptr;
    QPdfView* pdfView_ = nullptr;
    QWidget* pdfViewport_ = nullptr;
    std::string pdfShown_;
    QTimer* redrawTimer_ = nullptr;
    QTimer* zoomTimer_ = nullptr;
    std::map<const TdView*, TdViewWidget*> subPanes_;
    std::unique_ptr<TQtPanePointer> pointer_;
    TPaneControl* pressed_ = nullptr;  // keeps the mouse from press to release
    Qt::MouseButton pressedButton_ = Qt::NoButton;
    TPaneControl* hovered_ = nullptr;
    TPaneControl* dragTarget_ = nullptr;
    bool syncing_ = false;
    bool syncPending_ = false;
};

}  // namespace vex
