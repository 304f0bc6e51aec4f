// Keyboard input for the whole control: an application-wide event filter takes the place of a
// keyboard hook on the UI thread. Every key event tells whether Shift is held; Up and Down step
// the series, Delete removes the last measurement, on every press (auto-repeats included). Keys
// typed into a text input or aimed at another window (a report or annotation dialog) are left
// alone, so Delete there edits text and never removes a measurement.

#include <QAbstractSpinBox>
#include <QApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPointer>
#include <QScrollBar>
#include <QTextEdit>
#include <QWheelEvent>

#include "ViewerPlugin/control/VeX.h"
#include "ViewerPlugin/core/Log.h"
#include "ViewerPlugin/view/pane/TdView.h"
#include "ViewerPlugin/view/widget/PaneWidget.h"

namespace vex {

namespace {

class TKeyboardFilter : public QObject {
public:
    explicit TKeyboardFilter(TVeX* form) : form_(form) {}

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() != QEvent::KeyPress && event->type() != QEvent::KeyRelease) return false;
        auto* key = static_cast<QKeyEvent*>(event);
        // An event the focus widget ignores climbs to its parents and passes here again.
        auto* widget = qobject_cast<QWidget*>(watched);
        if (key == last_ && lastTarget_ && widget && widget != lastTarget_ && widget->isAncestorOf(lastTarget_))
            return false;
        last_ = key;
        lastTarget_ = widget;
        if (form_) form_->KeyboardEvent(watched, key);
        return false;
    }

private:
    QPointer<TVeX> form_;
    const QKeyEvent* last_ = nullptr;
    QPointer<QWidget> lastTarget_;
};

// The wheel over a pane: one image step per 120 units of angle (one notch of a common wheel; a
// fine-grained wheel or touch pad adds its small deltas up first).
class TWheelFilter : public QObject {
public:
    TWheelFilter(TVeX* form, QObject* owner) : QObject(owner), form_(form) {}

protected:
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() != QEvent::Wheel) return false;
        auto* wheel = static_cast<QWheelEvent*>(event);
        accumulated_ += wheel->angleDelta().y();
        while (accumulated_ <= -120) {
            accumulated_ += 120;
            form_->dView9MouseWheelDown();
        }
        while (accumulated_ >= 120) {
            accumulated_ -= 120;
            form_->dView9MouseWheelUp();
        }
        wheel->accept();
        return true;
    }

private:
    TVeX* form_;
    int accumulated_ = 0;
};

bool IsTextInput(const QObject* target) {
    return qobject_cast<const QLineEdit*>(target) || qobject_cast<const QTextEdit*>(target) ||
           qobject_cast<const QPlainTextEdit*>(target) || qobject_cast<const QAbstractSpinBox*>(target);
}

}  // namespace

bool TVeX::InstallKeyboardHook() {
    if (!KeyboardFilter) {
        KeyboardFilter = std::make_unique<TKeyboardFilter>(this);
        qApp->installEventFilter(KeyboardFilter.get());
    }
    TLog::GetInstance().Log(TLog::Debug, "AppInititalize", "Keyboard hooked successfully");
    return true;
}

void TVeX::InstallWheelFilter() {
    auto* filter = new TWheelFilter(this, UiGuard.get());
    for (QWidget* pane : dViewWidget) pane->installEventFilter(filter);
}

bool TVeX::KeyboardEvent(QObject* target, QKeyEvent* event) {
    const auto* widget = qobject_cast<const QWidget*>(target);
    if (!widget || widget->window() != window() || IsTextInput(target)) return false;
    if (event->key() == Qt::Key_Shift)
        ShiftDown = event->type() == QEvent::KeyPress;
    else
        ShiftDown = (event->modifiers() & Qt::ShiftModifier) != 0;
    if (event->type() != QEvent::KeyPress) return false;
    switch (event->key()) {
        case Qt::Key_Up: WMPrevImage(); break;
        case Qt::Key_Down: WMNextImage(); break;
        case Qt::Key_Delete: WMDeleteLastMeasurement(); break;
        default: break;
    }
    return false;
}

void TVeX::WMPrevImage() {
    if (ScrollBar1->value() > 0) ScrollBar1->setValue(ScrollBar1->value() - 1);
}

void TVeX::WMNextImage() {
    if (ScrollBar1->value() < ScrollBar1->maximum()) ScrollBar1->setValue(ScrollBar1->value() + 1);
}

void TVeX::WMDeleteLastMeasurement() {
    TdView* view = GetActiveView();
    if (!view->MsmtList || view->MsmtList->empty()) return;
    view->MsmtList->pop_back();
    view->ReloadCurrentFrame();
}

}  // namespace vex
