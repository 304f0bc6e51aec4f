// Keyboard input for the whole control: an application-wide event filter takes the place of a
// keyboard hook on the UI thread. Every key event tells whether Shift is held; Up and Down step
// the series, Delete removes the last measurement, on every press (auto-repeats included). Keys
// typed into a text input or aimed at another window (a report or annotation dialog) are left
// alone, so Delete there edits text and never removes a measurement.
//
// The form also previews every character typed in it, whichever of its widgets has the focus (the
// study selector, a check box, a pane): the page's OnKeyPress hears it first, as the system's
// 8-bit character, and may swallow it (0) or put another character in its place.

#include <QAbstractSpinBox>
#include <QApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPointer>
#include <QScrollBar>
#include <QTextEdit>
#include <QWheelEvent>
#include <QWindow>

#include "ViewerPlugin/control/VeX.h"
#include "ViewerPlugin/core/Log.h"
#include "ViewerPlugin/text/Text.h"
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

// The 8-bit character a key press types, when it types one the system's code page holds. Delete
// types none (it is a key, not a character, to the page as to the system).
bool CharacterOf(const QKeyEvent& key, int32_t& character) {
    const QString text = key.text();
    if (text.size() != 1 || text[0].unicode() == 0 || text[0].unicode() == 0x7F) return false;
    const std::string byte = Utf8ToCp1252(text.toStdString(), '\0');
    if (byte.size() != 1 || byte[0] == '\0') return false;
    character = static_cast<unsigned char>(byte[0]);
    return true;
}

// The key of a replacement character: the named keys of the control characters the system types
// (Backspace, Tab, Return, Escape, Ctrl with a letter), otherwise the character's upper case, as
// Qt names the keys of characters.
int QtKeyOf(unsigned char character) {
    switch (character) {
        case 8: return Qt::Key_Backspace;
        case 9: return Qt::Key_Tab;
        case 13: return Qt::Key_Return;
        case 27: return Qt::Key_Escape;
        default: break;
    }
    if (character >= 1 && character <= 26) return Qt::Key_A + (character - 1);
    const char32_t c = Cp1252Char(character);
    return c <= 0xFFFF ? static_cast<int>(QChar::toUpper(static_cast<char16_t>(c))) : Qt::Key_unknown;
}

// A key press reaches its window once, before Qt hands it to the focus widget and up the widget's
// parents; there the form looks at it first, when that focus widget is the form or inside it.
class TKeyPreview : public QObject {
public:
    TKeyPreview(TVeX* form, QObject* owner) : QObject(owner), form_(form) {}

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() != QEvent::KeyPress || replaying_ || !watched->isWindowType() || !form_) return false;
        auto* window = static_cast<QWindow*>(watched);
        auto* target = qobject_cast<QWidget*>(window->focusObject());
        if (target == nullptr || (target != form_ && !form_->isAncestorOf(target))) return false;
        auto* key = static_cast<QKeyEvent*>(event);
        int32_t character = 0;
        if (!CharacterOf(*key, character)) return false;
        const int32_t typed = character;
        if (!form_->KeyPressEvent(character) || character == typed) return false;
        if (character == 0) return true;  // the page swallowed it
        const auto replaced = static_cast<unsigned char>(character);
        QKeyEvent replacement(QEvent::KeyPress, QtKeyOf(replaced), key->modifiers(),
                              QString::fromStdString(Cp1252ToUtf8(std::string(1, static_cast<char>(replaced)))),
                              key->isAutoRepeat());
        replaying_ = true;
        QCoreApplication::sendEvent(window, &replacement);
        replaying_ = false;
        return true;
    }

private:
    QPointer<TVeX> form_;
    bool replaying_ = false;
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

void TVeX::InstallKeyPreview() { qApp->installEventFilter(new TKeyPreview(this, UiGuard.get())); }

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
