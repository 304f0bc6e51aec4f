/*
 * Shows the notifier's modal dialogs with Qt: message boxes for notices and yes/no questions, and
 * a small form with a label, a line edit and OK/Cancel buttons for text and number questions. Both
 * ask methods build that form through TAskForm and then add their own checks. Text questions get a
 * typed-length limit. Number questions get a validator and a range check on OK. Each method blocks
 * in exec() until the dialog closes, and the ask methods write value only when the dialog is
 * accepted.
 */
#include "platform/qt/QtNotifier.h"

#include <QDialog>
#include <QDoubleValidator>
#include <QFontMetrics>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QMessageBox>
#include <QPushButton>

namespace vex::platform {

// Kind picks the icon: Warning and Error get their own icons, and any other kind keeps
// Information. An empty title becomes "Notice". parent_ is a QPointer, so a destroyed parent
// yields null and the box opens as a top-level window.
void TQtNotifier::ShowNotice(const TNotice& notice) {
    QMessageBox::Icon icon = QMessageBox::Information;
    if (notice.Kind == TNoticeKind::Warning) icon = QMessageBox::Warning;
    if (notice.Kind == TNoticeKind::Error) icon = QMessageBox::Critical;
    QMessageBox box(icon, QString::fromStdString(notice.Title.empty() ? std::string("Notice") : notice.Title),
                    QString::fromStdString(notice.Text), QMessageBox::Ok, parent_.data());
    box.setObjectName("vexNotice");
    box.exec();
}

namespace {

// Label, edit box and the two buttons laid out as the system's small input forms were.
struct TAskForm {
    QDialog dialog;
    QLabel* label;
    QLineEdit* edit;
    QPushButton* ok;
    QPushButton* cancel;

    // Lays the widgets out top to bottom from the given pixel values. The label's height follows
    // its wrapped text at that width, the edit sits 5 pixels below the label, and the buttons sit
    // 15 pixels below the edit. QRect::bottom() is the last pixel row, hence each +1. The child
    // widgets are parented to the member dialog, so they are freed with the form.
    TAskForm(QWidget* parent, const std::string& caption, const std::string& prompt, int left, int top, int width,
             int buttonWidth, int buttonHeight, int okLeft, int cancelLeft)
        : dialog(parent, Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint) {
        dialog.setWindowTitle(QString::fromStdString(caption));
        label = new QLabel(QString::fromStdString(prompt), &dialog);
        label->setWordWrap(true);
        // heightForWidth returns -1 when the label reports no height-for-width; the guard turns
        // that into a height of 0.
        label->setGeometry(left, top, width, label->heightForWidth(width) > 0 ? label->heightForWidth(width) : 0);
        edit = new QLineEdit(&dialog);
        edit->setObjectName("value");
        edit->setGeometry(left, label->geometry().bottom() + 1 + 5, width, edit->sizeHint().height());
        const int buttonsTop = edit->geometry().bottom() + 1 + 15;
        ok = new QPushButton("OK", &dialog);
        ok->setObjectName("ok");
        // As the default button, OK is pressed by Enter in the edit.
        ok->setDefault(true);
        ok->setGeometry(okLeft, buttonsTop, buttonWidth, buttonHeight);
        cancel = new QPushButton("Cancel", &dialog);
        cancel->setObjectName("cancel");
        cancel->setGeometry(cancelLeft, buttonsTop, buttonWidth, buttonHeight);
        QObject::connect(ok, &QPushButton::clicked, &dialog, &QDialog::accept);
        QObject::connect(cancel, &QPushButton::clicked, &dialog, &QDialog::reject);
    }
};

}  // namespace

// Uses fixed pixel positions and a width of 300. The offered value is preselected, so typing
// replaces it. The method returns false when the dialog is not accepted, leaving value untouched.
bool TQtNotifier::AskText(const TTextQuestion& question, std::string& value) {
    TAskForm form(parent_.data(), question.Caption, question.Prompt, 5, 10, 290, 70, 20, 5, 80);
    form.dialog.setObjectName("vexAskText");
    const QString offered = QString::fromStdString(question.Value);
    form.edit->setText(offered);
    form.edit->selectAll();
    if (question.MaxLength > 0) {
        // A longer offered text stays whole; typing may not make the text longer than the limit
        // (or than the offered text, when that is longer).
        const int limit = question.MaxLength;
        // Example with MaxLength 5 and offered "abcdefg" (7 characters): typing an eighth
        // character exceeds max(5, 7) and is reverted. Deleting one character leaves 6, which
        // becomes last, so a seventh character is then refused; the allowance shrinks until it
        // reaches the limit. textEdited fires only on user edits, so setText(last) does not
        // re-enter this lambda.
        QObject::connect(form.edit, &QLineEdit::textEdited, form.edit, [edit = form.edit, limit, last = offered](const QString& text) mutable {
            if (text.size() > std::max<qsizetype>(limit, last.size()) && text.size() > last.size()) {
                // Steps the cursor back by the number of refused characters, so it stays where
                // typing began; it is clamped at 0.
                const int cursor = edit->cursorPosition() - static_cast<int>(text.size() - last.size());
                edit->setText(last);
                edit->setCursorPosition(std::max(0, cursor));
                return;
            }
            last = text;
        });
    }
    // The height ends 13 pixels below the buttons.
    form.dialog.resize(300, form.cancel->geometry().bottom() + 1 + 13);
    if (question.AtPosition) form.dialog.move(question.X, question.Y);
    if (form.dialog.exec() != QDialog::Accepted) return false;
    value = form.edit->text().toStdString();
    return true;
}

// Builds the same form, but sizes it in dialog units of the default dialog font, so it scales with
// that font. OK accepts only an empty field or a number from Min to Max.
bool TQtNotifier::AskNumber(const TNumberQuestion& question, std::string& value) {
    // Dialog units of the form's font: a quarter of an average character across, an eighth down.
    QFontMetrics metrics(QDialog().font());
    // Integer average width over the 52 letters. Example: with cx 7 and cy 16, hx(164) is 287
    // pixels and vy(14) is 28, with the divisions truncating.
    const int cx = metrics.horizontalAdvance("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz") / 52;
    const int cy = metrics.height();
    auto hx = [cx](int units) { return units * cx / 4; };
    auto vy = [cy](int units) { return units * cy / 8; };
    TAskForm form(parent_.data(), question.Caption, question.Prompt, hx(8), vy(8), hx(164), hx(50), vy(14), hx(38),
                  hx(92));
    form.dialog.setObjectName("vexAskNumber");
    auto* validator = new QDoubleValidator(0, question.Max, 5, form.edit);
    validator->setNotation(QDoubleValidator::StandardNotation);
    validator->setLocale(QLocale::c());
    form.edit->setValidator(validator);
    form.edit->setText(QString::fromStdString(question.Value));
    form.edit->selectAll();
    // OK only takes a number within the limits.
    QObject::disconnect(form.ok, &QPushButton::clicked, &form.dialog, &QDialog::accept);
    // Without the disconnect above, the constructor's connection would accept on any click. A
    // QDoubleValidator still lets intermediate text, including out-of-range numbers, sit in the
    // field, so the click checks again. A refused click leaves the dialog open, and an empty field
    // is accepted and returned as an empty string.
    QObject::connect(form.ok, &QPushButton::clicked, &form.dialog, [&form, &question] {
        bool ok = false;
        const double v = QLocale::c().toDouble(form.edit->text(), &ok);
        // Example with Min 1 and Max 10: "0.5" parses but is below Min and is refused, while "10"
        // is accepted.
        if (form.edit->text().isEmpty() || (ok && v >= question.Min && v <= question.Max)) form.dialog.accept();
    });
    form.dialog.resize(hx(180), form.cancel->geometry().bottom() + 1 + 13);
    if (form.dialog.exec() != QDialog::Accepted) return false;
    value = form.edit->text().toStdString();
    return true;
}

// Shows a warning box with Yes and No and returns true only for Yes; any other result from exec()
// gives false.
bool TQtNotifier::AskYesNo(const TNotice& question) {
    QMessageBox box(QMessageBox::Warning,
                    QString::fromStdString(question.Title.empty() ? std::string("Notice") : question.Title),
                    QString::fromStdString(question.Text), QMessageBox::Yes | QMessageBox::No, parent_.data());
    box.setObjectName("vexQuestion");
    return box.exec() == QMessageBox::Yes;
}

}  // namespace vex::platform
