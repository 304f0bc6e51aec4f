/*
 * Keeps the number rules in a TNumEditFilter and the visible text in the QLineEdit, and copies one
 * into the other around every operation. Each setter or reader first pulls the current text and
 * selection into the filter, lets the filter act, then pushes its state back. Typed and
 * input-method characters reach the filter one at a time. The shortcut, context-menu and
 * middle-button pastes all pass through PasteChecked.
 */
#include "ViewerPlugin/view/widget/NumEdit.h"

#include <QAction>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QGuiApplication>
#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QMenu>

namespace vex {

TNumEdit::TNumEdit(QWidget* parent) : QLineEdit(parent) {
    setAcceptDrops(false);
    setText(QString::fromStdString(filter_.Text()));
}

// The filter holds the selection as a start and a length; with no selection the cursor position is
// the start and the length is 0. The method can be const because filter_ is mutable.
void TNumEdit::Pull() const {
    filter_.SetText(text().toStdString());
    if (hasSelectedText()) {
        filter_.SetSelection(selectionStart(), static_cast<int>(selectedText().size()));
    } else {
        filter_.SetSelection(cursorPosition(), 0);
    }
}

void TNumEdit::Push() {
    const TNumEditState& s = filter_.State();
    const QString t = QString::fromStdString(s.Text);
    // setText is skipped when the text is unchanged, and the cursor or selection is set after it
    // either way.
    if (t != text()) setText(t);
    if (s.SelLength > 0) {
        setSelection(s.SelStart, s.SelLength);
    } else {
        setCursorPosition(s.SelStart);
    }
}

void TNumEdit::SetMaxValue(double value) {
    // Pulling first lets the filter see edits made since the last push; pushing afterwards shows
    // whatever text the filter leaves.
    Pull();
    filter_.SetMaxValue(value);
    Push();
}

void TNumEdit::SetMinValue(double value) {
    Pull();
    filter_.SetMinValue(value);
    Push();
}

std::optional<double> TNumEdit::eValue() const {
    Pull();
    return filter_.EValue();
}

void TNumEdit::SetEValue(double value) {
    Pull();
    filter_.SetEValue(value);
    Push();
}

int32_t TNumEdit::iValue() const {
    Pull();
    return filter_.IValue();
}

void TNumEdit::SetIValue(int32_t value) {
    Pull();
    filter_.SetIValue(value);
    Push();
}

void TNumEdit::PasteChecked(const QString& pasted) {
    if (isReadOnly()) return;
    QString wouldBe = text();
    const int start = hasSelectedText() ? selectionStart() : cursorPosition();
    const int length = hasSelectedText() ? static_cast<int>(selectedText().size()) : 0;
    // The would-be text is checked before anything changes. For example, text "12" with the cursor
    // at 1 and " 5 " pasted gives "152".
    wouldBe.replace(start, length, pasted.trimmed());
    Pull();
    if (!filter_.IsAcceptableText(wouldBe.toStdString())) return;
    insert(pasted.trimmed());
}

void TNumEdit::keyPressEvent(QKeyEvent* event) {
    if (event->matches(QKeySequence::Paste)) {
        PasteChecked(QGuiApplication::clipboard()->text());
        event->accept();
        return;
    }
    const QString typed = event->text();
    const bool command = (event->modifiers() & (Qt::ControlModifier | Qt::MetaModifier)) != 0;
    // Navigation, deletion, copy and the other commands keep the line edit's handling (backspace
    // there removes what the filter would); printable characters go through the filter.
    if (command || isReadOnly() || event->key() == Qt::Key_Backspace || typed.isEmpty() || !typed.at(0).isPrint()) {
        QLineEdit::keyPressEvent(event);
        return;
    }
    event->accept();
    TypeCharacters(typed);
}

void TNumEdit::TypeCharacters(const QString& typed) {
    // Each code point is one key press. The text is pulled again each time because the previous
    // push may have changed it; a discarded key leaves the edit as it was.
    for (const char32_t key : typed.toUcs4()) {
        Pull();
        if (filter_.KeyPress(key) != TNumKeyResult::Discarded) Push();
    }
}

void TNumEdit::inputMethodEvent(QInputMethodEvent* event) {
    // Composed input is typed through the filter like keys; nothing is left pending in the edit.
    if (!isReadOnly() && !event->commitString().isEmpty()) TypeCharacters(event->commitString());
    event->accept();
}

void TNumEdit::contextMenuEvent(QContextMenuEvent* event) {
    QMenu* menu = createStandardContextMenu();
    // The standard paste would skip the number check.
    for (QAction* action : menu->actions()) {
        if (action->objectName() == QLatin1String("edit-paste")) {
            // Dropping the standard slot keeps the unchecked paste from running beside the checked
            // one.
            action->disconnect();
            connect(action, &QAction::triggered, this, [this] { PasteChecked(QGuiApplication::clipboard()->text()); });
        }
    }
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->popup(event->globalPos());
}

void TNumEdit::mouseReleaseEvent(QMouseEvent* event) {
    // The middle button pastes the X selection; hold it to the same check.
    if (event->button() == Qt::MiddleButton) {
        const QClipboard* cb = QGuiApplication::clipboard();
        // The event is accepted even where there is no selection clipboard, so the line edit's own
        // middle-button paste never runs.
        if (cb->supportsSelection()) PasteChecked(cb->text(QClipboard::Selection));
        event->accept();
        return;
    }
    QLineEdit::mouseReleaseEvent(event);
}

}  // namespace vex
