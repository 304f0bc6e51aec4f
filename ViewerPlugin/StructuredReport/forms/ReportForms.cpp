/*
 * Lays out the report and template dialogs: a coloured top bar of save, alignment, style and close
 * buttons over a description line and five headed rich-text sections. Bind attaches a record set
 * and LoadRow fills the editors from its current row. After that, each edit is written straight
 * back into that row as RTF, and the loading_ flag keeps LoadRow's own changes from being written
 * back. The event filter tracks which section has focus for the style buttons and swallows tool
 * tips while hints are off. The template form edits the module's template set modally, and the
 * wait box turns Cancel into a single callback.
 */
#include "ViewerPlugin/StructuredReport/forms/ReportForms.h"

#include <QCloseEvent>
#include <QEvent>
#include <QFont>
#include <QPalette>
#include <QResizeEvent>
#include <QTextCursor>
#include <QToolTip>

#include "ViewerPlugin/StructuredReport/DataModule.h"
#include "ViewerPlugin/StructuredReport/ReportUrl.h"
#include "ViewerPlugin/StructuredReport/forms/RichTextQt.h"
#include "ViewerPlugin/core/Log.h"
#include "ViewerPlugin/core/Numbers.h"
#include "platform/Notifier.h"

namespace vex {

namespace {

// $C88200 as the system writes colours ($BBGGRR).
const QColor kPanelColour(0x00, 0x82, 0xC8);

// Makes a 30 by 30 button on the bar's row (y 5) at the given left edge; a null hint leaves the
// button without a tool tip.
QPushButton* Button(QWidget* parent, const char* name, int left, const char* hint) {
    auto* b = new QPushButton(parent);
    b->setObjectName(name);
    b->setGeometry(left, 5, 30, 30);
    if (hint != nullptr) b->setToolTip(hint);
    return b;
}

// A plain QWidget paints no background of its own, so the Window colour only shows once
// autoFillBackground is on.
void Fill(QWidget* w, const QColor& colour) {
    QPalette p = w->palette();
    p.setColor(QPalette::Window, colour);
    w->setPalette(p);
    w->setAutoFillBackground(true);
}

}  // namespace

// The side and bottom panels start at 0 by 0, and resizeEvent reads their sizes back, so all the
// space below the top bar goes to MainPanel.
TStructuredReportBaseForm::TStructuredReportBaseForm(QWidget* parent) : QDialog(parent) {
    setWindowTitle("Structured Report");
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint);
    TopPanel = new QWidget(this);
    TopPanel->setObjectName("TopPanel");
    Fill(TopPanel, kPanelColour);
    LeftPanel = new QWidget(this);
    RightPanel = new QWidget(this);
    BottomPanel = new QWidget(this);
    MainPanel = new QWidget(this);
    LeftPanel->setObjectName("LeftPanel");
    RightPanel->setObjectName("RightPanel");
    BottomPanel->setObjectName("BottomPanel");
    MainPanel->setObjectName("MainPanel");
    LeftPanel->resize(0, 0);
    RightPanel->resize(0, 0);
    BottomPanel->resize(0, 0);
    btnSaveReport = Button(TopPanel, "btnSaveReport", 6, nullptr);
    btnSaveReport->setText("S");
    btnLeftAlign = Button(TopPanel, "btnLeftAlign", 174, "Left align");
    btnCenterText = Button(TopPanel, "btnCenterText", 210, "center text");
    btnRightAlign = Button(TopPanel, "btnRightAlign", 246, "right align");
    btnBoldFont = Button(TopPanel, "btnBoldFont", 282, "bold");
    btnItalicFont = Button(TopPanel, "btnItalicFont", 318, "italic");
    btnUnderlinedFont = Button(TopPanel, "btnUnderlinedFont", 354, "underline");
    btnClose = Button(TopPanel, "btnClose", 566, nullptr);
    btnLeftAlign->setText("L");
    btnCenterText->setText("C");
    btnRightAlign->setText("R");
    btnBoldFont->setText("B");
    btnItalicFont->setText("I");
    btnUnderlinedFont->setText("U");
    btnClose->setText("X");
    for (QPushButton* b : {btnSaveReport, btnLeftAlign, btnCenterText, btnRightAlign, btnBoldFont, btnItalicFont,
                           btnUnderlinedFont, btnClose})
        b->setFocusPolicy(Qt::NoFocus);  // the editor keeps its selection

    DescriptionDBEdit = new QLineEdit(MainPanel);
    DescriptionDBEdit->setObjectName("DescriptionDBEdit");
    // The leading space keeps each heading's text off the edge of its read-only line.
    const char* headings[5] = {" History", " Request", " Findings", " Impression", " Recommendation"};
    for (int i = 0; i < 5; ++i) {
        Panels[i] = new QWidget(MainPanel);
        Panels[i]->setObjectName(QString("Panel%1").arg(i + 1));
        Headings[i] = new QLineEdit(headings[i], Panels[i]);
        Headings[i]->setReadOnly(true);
        Headings[i]->setFocusPolicy(Qt::NoFocus);
        QPalette p = Headings[i]->palette();
        p.setColor(QPalette::Base, kPanelColour);
        p.setColor(QPalette::Text, palette().color(QPalette::Base));
        Headings[i]->setPalette(p);
        DBRichEdits[i] = new QTextEdit(Panels[i]);
        DBRichEdits[i]->setObjectName(QString("DBRichEdit%1").arg(i + 1));
        DBRichEdits[i]->setAcceptRichText(false);  // pasted text comes plain; styles come from the buttons
        // The filter lets a focus-in on this section make it CurrentEditor, which the style and
        // alignment buttons act on.
        DBRichEdits[i]->installEventFilter(this);
        connect(DBRichEdits[i], &QTextEdit::textChanged, this, [this, i] { StoreEditor(i); });
    }
    TempRichEdit = new QTextEdit(this);
    TempRichEdit->hide();
    // The buttons have a target even before any section has had focus.
    CurrentEditor = DBRichEdits[0];
    // Typing a description clears the red mark that SaveTemplate sets for an empty one.
    connect(DescriptionDBEdit, &QLineEdit::textChanged, this, [this] {
        SetRed(DescriptionDBEdit, false);
        StoreDescription();
    });
    connect(btnLeftAlign, &QPushButton::clicked, this, [this] { AlignSelection(Qt::AlignLeft); });
    connect(btnCenterText, &QPushButton::clicked, this, [this] { AlignSelection(Qt::AlignHCenter); });
    connect(btnRightAlign, &QPushButton::clicked, this, [this] { AlignSelection(Qt::AlignRight); });
    connect(btnBoldFont, &QPushButton::clicked, this, [this] { ToggleStyle(0); });
    connect(btnItalicFont, &QPushButton::clicked, this, [this] { ToggleStyle(1); });
    connect(btnUnderlinedFont, &QPushButton::clicked, this, [this] { ToggleStyle(2); });
    connect(btnClose, &QPushButton::clicked, this, [this] { close(); });
    resize(594, 554);
}

// A form whose placement has no width and no height leaves the caller's placement untouched, so an
// unset dialog never overwrites a stored one.
void TStructuredReportBaseForm::GetDialogPlacement(TDialogPlacement& placement) const {
    if (Placement.Width != 0 || Placement.Height != 0) placement = Placement;
}

// Only the widgets that exist at the time of the call get the filter; eventFilter then decides per
// tool tip.
void TStructuredReportBaseForm::SetShowHints(bool value) {
    hintsShown_ = value;
    // Every widget of the form asks it before it shows a tool tip (installing twice installs once).
    for (QWidget* w : findChildren<QWidget*>()) w->installEventFilter(this);
    if (!value) QToolTip::hideText();
}

void TStructuredReportBaseForm::KeepToolTip(QWidget* widget) { widget->setProperty(kMessageTip, true); }

// The URL is logged only in its loggable form. An empty alias is just warned about, and the base
// URL is still built from both values.
void TStructuredReportBaseForm::SetServerURL(const std::string& serverURL, const std::string& alias) {
    TLog::GetInstance().Log(TLog::Debug, "SetServerURL", "ServerURL passed: " + LoggableUrl(serverURL));
    if (alias.empty())
        TLog::GetInstance().Log(TLog::Warning, "SetServerURL", "Alias is empty, seems like old interface was called. ");
    BaseURL_ = ReportBaseURL(serverURL, alias);
}

// The top bar is 40 high and the bottom panel keeps its height; for example, a height of 554 with
// an empty bottom panel leaves 514 for the middle panels, clamped at 0.
void TStructuredReportBaseForm::resizeEvent(QResizeEvent* event) {
    QDialog::resizeEvent(event);
    const int w = width(), h = height();
    TopPanel->setGeometry(0, 0, w, 40);
    const int bottom = BottomPanel->height();
    BottomPanel->setGeometry(0, h - bottom, w, bottom);
    const int middle = std::max(0, h - 40 - bottom);
    LeftPanel->setGeometry(0, 40, LeftPanel->width(), middle);
    RightPanel->setGeometry(w - RightPanel->width(), 40, RightPanel->width(), middle);
    MainPanel->setGeometry(LeftPanel->width(), 40, std::max(0, w - LeftPanel->width() - RightPanel->width()), middle);
    FormResize();
}

// 63 is the description's top gap and height (7 + 21) plus a 7 gap above each of the five panels,
// so the panels fill MainPanel. For example, 514 gives trunc(451 / 5) = 90 per panel: a 21 high
// heading and a 69 high editor.
void TStructuredReportBaseForm::FormResize() {
    // Keeps the close button 5 pixels from the bar's right edge at any width.
    btnClose->move(TopPanel->x() + TopPanel->width() - btnClose->width() - 5, btnClose->y());
    const int h = static_cast<int>(Trunc((MainPanel->height() - 63) / 5.0));
    const int w = MainPanel->width() - 14;
    DescriptionDBEdit->setGeometry(7, 7, w, 21);
    const QWidget* previous = DescriptionDBEdit;
    for (QWidget* panel : Panels) {
        panel->setGeometry(7, previous->y() + previous->height() + 7, w, std::max(0, h));
        previous = panel;
    }
    for (int i = 0; i < 5; ++i) {
        Headings[i]->setGeometry(0, 0, w, 21);
        DBRichEdits[i]->setGeometry(0, 21, w, std::max(0, h - 21));
    }
}

// Returning true swallows the tool-tip event, so no hint shows at all.
bool TStructuredReportBaseForm::eventFilter(QObject* watched, QEvent* event) {
    // With hints off no hint shows; a message kept in a tool tip (the status line's) still does.
    if (event->type() == QEvent::ToolTip && !hintsShown_ && !watched->property(kMessageTip).toBool()) return true;
    if (event->type() == QEvent::FocusIn)
        for (QTextEdit* e : DBRichEdits)
            if (watched == e) CurrentEditor = e;
    return QDialog::eventFilter(watched, event);
}

void TStructuredReportBaseForm::SetRed(QWidget* widget, bool red) {
    QPalette p = widget->palette();
    p.setColor(QPalette::Base, red ? QColor(Qt::red) : palette().color(QPalette::Base));
    widget->setPalette(p);
    widget->setProperty("red", red);
}

// The set is put into edit mode first, so the change lands in an editable row.
void TStructuredReportBaseForm::AlignSelection(Qt::Alignment alignment) {
    QTextEdit* editor = CurrentEditor;
    if (module_ != nullptr && set_ != nullptr) module_->CheckSetIsInEditMode(*set_);
    editor->setFocus();
    editor->setAlignment(alignment);
}

// The selection is captured before the edit-mode switch and focus change, then set again on the
// editor, so the style applies to what the user had marked.
void TStructuredReportBaseForm::ToggleStyle(int bit) {
    QTextEdit* editor = CurrentEditor;
    QTextCursor cursor = editor->textCursor();
    const int start = cursor.selectionStart(), length = cursor.selectionEnd() - cursor.selectionStart();
    if (module_ != nullptr && set_ != nullptr) module_->CheckSetIsInEditMode(*set_);
    editor->setFocus();
    cursor.setPosition(start);
    cursor.setPosition(start + length, QTextCursor::KeepAnchor);
    editor->setTextCursor(cursor);
    // The style of the selection as a whole: what its end carries (the caret's style without one).
    const QTextCharFormat current = cursor.charFormat();
    QTextCharFormat change;
    // A selection whose end is bold becomes Normal as a whole; one whose end is not bold becomes
    // Bold.
    if (bit == 0) change.setFontWeight(current.fontWeight() >= QFont::Bold ? QFont::Normal : QFont::Bold);
    if (bit == 1) change.setFontItalic(!current.fontItalic());
    if (bit == 2) change.setFontUnderline(!current.fontUnderline());
    if (length > 0) cursor.mergeCharFormat(change);
    // This also sets the caret's typing format, so with no selection the next typed text takes the
    // style.
    editor->mergeCurrentCharFormat(change);
    // The format change is stored explicitly. An editor not among the sections gives index 5,
    // which StoreEditor ignores.
    StoreEditor(static_cast<int>(std::find(DBRichEdits.begin(), DBRichEdits.end(), editor) - DBRichEdits.begin()));
}

void TStructuredReportBaseForm::Bind(TDataModule1* module, TRecordSet* set) {
    module_ = module;
    set_ = set;
    LoadRow();
}

// Without a current row, or when a text_N field is missing, that section is cleared. Sections 0 to
// 4 map to fields text_1 to text_5.
void TStructuredReportBaseForm::LoadRow() {
    // The setText and clear calls below fire the change handlers; the flag stops them from writing
    // back into the row.
    loading_ = true;
    const bool row = set_ != nullptr && set_->RecNo() >= 0;
    DescriptionDBEdit->setText(row ? QString::fromStdString(set_->AsString("description")) : QString());
    for (int i = 0; i < 5; ++i) {
        QTextDocument* doc = DBRichEdits[i]->document();
        const std::string field = "text_" + std::to_string(i + 1);
        if (row && set_->HasField(field)) ToQTextDocument(ReadRtf(set_->AsString(field)), *doc);
        else doc->clear();
    }
    loading_ = false;
}

// Out-of-range sections and an inactive or missing set are ignored. Exceptions are logged and not
// rethrown, so a failed write leaves the text in the editor but not in the row.
void TStructuredReportBaseForm::StoreEditor(int section) {
    if (loading_ || set_ == nullptr || !set_->Active() || section < 0 || section >= 5) return;
    try {
        // With no current row, the first keystroke appends one, and the module checks that its id
        // is zero.
        if (set_->RecNo() < 0) {
            set_->Append();
            if (module_ != nullptr) module_->CheckIdIsZero(*set_);
        }
        const std::string field = "text_" + std::to_string(section + 1);
        const std::string rtf = WriteRtf(FromQTextDocument(*DBRichEdits[section]->document()));
        // Text that reads the same as the stored one leaves the row as it is (NULL stays NULL).
        if (WriteRtf(ReadRtf(set_->AsString(field))) == rtf) return;
        if (set_->AsString(field) != rtf) set_->SetValue(field, rtf);
    } catch (const std::exception& e) {
        TLog::GetInstance().Log(TLog::Error, "StoreEditor", std::string("Exception: ") + e.what());
    }
}

// Follows the same pattern as StoreEditor for the plain-text description, comparing the text as it
// is.
void TStructuredReportBaseForm::StoreDescription() {
    if (loading_ || set_ == nullptr || !set_->Active()) return;
    try {
        if (set_->RecNo() < 0) {
            set_->Append();
            if (module_ != nullptr) module_->CheckIdIsZero(*set_);
        }
        const std::string text = DescriptionDBEdit->text().toStdString();
        if (set_->AsString("description") != text) set_->SetValue("description", text);
    } catch (const std::exception& e) {
        TLog::GetInstance().Log(TLog::Error, "StoreDescription", std::string("Exception: ") + e.what());
    }
}

// Keeps the template dialog above other windows; its save button stores the template set instead
// of a report.
TStructuredReportTemplateForm::TStructuredReportTemplateForm(QWidget* parent) : TStructuredReportBaseForm(parent) {
    setWindowTitle("Create new template");
    setWindowFlags(windowFlags() | Qt::WindowStaysOnTopHint);
    btnSaveReport->setToolTip("Save template");
    btnClose->setToolTip("Close");
    connect(btnSaveReport, &QPushButton::clicked, this, [this] { SaveTemplate(); });
}

// The editors' base fonts are reset to plain, so a new template starts unstyled. Saved and
// LastError tell the caller after exec returns whether the template was stored and why not.
int TStructuredReportTemplateForm::ShowModalFor(TDataModule1* module) {
    Bind(module, &module->TemplateClientDataSet);
    module->CheckSetIsInEditMode(module->TemplateClientDataSet);
    for (QTextEdit* e : DBRichEdits) {
        QFont f = e->font();
        f.setBold(false);
        f.setItalic(false);
        f.setUnderline(false);
        e->setFont(f);
    }
    Saved = false;
    LastError.clear();
    return exec();
}

void TStructuredReportTemplateForm::SaveTemplate() {
    // An empty description is marked red and nothing is sent to the service.
    if (DescriptionDBEdit->text().isEmpty()) {
        SetRed(DescriptionDBEdit, true);
        return;
    }
    try {
        module_->ApplyUpdates(module_->TemplateClientDataSet, 0);
        Saved = true;
        close();
    } catch (const std::exception& e) {
        // The form stays open with the text; the user learns why.
        LastError = e.what();
        TLog::GetInstance().Log(TLog::Error, "SaveTemplate", "Exception: " + LastError);
        platform::ShowNotice("The template could not be saved: " + LastError, platform::TNoticeKind::Error);
    }
}

// On a close without saving, a row the form inserted that still has id "0" is deleted, so a
// cancelled new template leaves nothing behind. Edits to an existing row stay in the set.
void TStructuredReportTemplateForm::closeEvent(QCloseEvent* event) {
    if (!Saved && module_ != nullptr) {
        TRecordSet& set = module_->TemplateClientDataSet;
        if (set.RecNo() >= 0 && !set.Eof() && set.AsString("id") == "0" &&
            set.RowState() == TRecordSet::TRowState::Inserted)
            set.Delete();
    }
    QDialog::closeEvent(event);
}

// A caption-only box shown while the connection is made.
TConnectionForm::TConnectionForm(QWidget* parent) : QDialog(parent) {
    setWindowTitle("Connecting to report server...");
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint);
    resize(262, 23);
}

// Application-modal and on top, so the user can do nothing but wait or cancel. Cancel is the
// default button, so Enter cancels too.
TServiceWaitForm::TServiceWaitForm(QWidget* parent, std::function<void()> onCancel)
    : QDialog(parent), onCancel_(std::move(onCancel)) {
    setObjectName("ServiceWaitForm");
    setWindowTitle("Report service");
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowStaysOnTopHint);
    setWindowModality(Qt::ApplicationModal);
    WaitLabel = new QLabel("Waiting for the report service...", this);
    WaitLabel->setGeometry(12, 12, 276, 21);
    btnCancel = new QPushButton("Cancel", this);
    btnCancel->setObjectName("btnCancelServiceCall");
    btnCancel->setGeometry(110, 42, 80, 26);
    btnCancel->setDefault(true);
    connect(btnCancel, &QPushButton::clicked, this, [this] { reject(); });
    setFixedSize(300, 80);
}

// Escape and the Cancel button both end up here. The flag makes any later press a no-op, so
// onCancel_ runs at most once, and the dialog is not closed here.
void TServiceWaitForm::reject() {
    // The box stays until the call has ended; the call ends within about a second.
    if (cancelled_) return;
    cancelled_ = true;
    WaitLabel->setText("Cancelling...");
    btnCancel->setEnabled(false);
    if (onCancel_) onCancel_();
}

}  // namespace vex
