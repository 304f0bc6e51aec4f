#pragma once
// The report editor forms: the shared editor layout (TStructuredReportBaseForm), the template
// editor, the "Connecting to report server..." box and the box of a call that keeps the dialog
// waiting. The report dialog derives from the base
// form too (ReportDialog.h).
//
// An editor form edits the current row of one record set: the description line and the five
// rich-text sections "text_1" … "text_5". Every edit, formatting included, goes straight into that
// row as RTF, so the set knows at once that it holds changes.

#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTextEdit>
#include <QWidget>
#include <array>
#include <functional>
#include <string>

namespace vex {

class TDataModule1;
class TRecordSet;

struct TDialogPlacement {
    int Width = 0;
    int Height = 0;
    int Top = 0;
    int Left = 0;
    int ShowHints = 0;
    bool operator==(const TDialogPlacement&) const = default;
};

class TStructuredReportBaseForm : public QDialog {
public:
    explicit TStructuredReportBaseForm(QWidget* parent = nullptr);

    void GetDialogPlacement(TDialogPlacement& placement) const;
    void SetDialogPlacement(const TDialogPlacement& placement) { Placement = placement; }
    // Hints on: the widgets show their tool tips; off: none shows, but for the widgets that keep a
    // message there (KeepToolTip). Until it is first called, tool tips show.
    virtual void SetShowHints(bool value);
    bool HintsShown() const { return hintsShown_; }
    void SetSeriesCount(int value) { SeriesCount = value; }
    // The report service's base URL (ReportBaseURL), with the log lines of the setter.
    void SetServerURL(const std::string& serverURL, const std::string& alias);
    const std::string& BaseURL() const { return BaseURL_; }

    // Formatting of the current editor's selection.
    void AlignSelection(Qt::Alignment alignment);
    // Bit 0 bold, 1 italic, 2 underline: removed when the selection has it, otherwise added.
    void ToggleStyle(int bit);

    // Lays the sections out in the main panel (Trunc((height − 63) / 5) each).
    void FormResize();

    // Binds the editors to the current row of `set` and shows it.
    void Bind(TDataModule1* module, TRecordSet* set);
    // Shows the bound row again (after the current row changed).
    void LoadRow();

    QWidget* TopPanel;
    QWidget* LeftPanel;
    QWidget* RightPanel;
    QWidget* BottomPanel;
    QWidget* MainPanel;
    QPushButton* btnSaveReport;
    QPushButton* btnLeftAlign;
    QPushButton* btnCenterText;
    QPushButton* btnRightAlign;
    QPushButton* btnBoldFont;
    QPushButton* btnItalicFont;
    QPushButton* btnUnderlinedFont;
    QPushButton* btnClose;
    QLineEdit* DescriptionDBEdit;
    std::array<QWidget*, 5> Panels{};
    std::array<QLineEdit*, 5> Headings{};
    std::array<QTextEdit*, 5> DBRichEdits{};
    QTextEdit* TempRichEdit;
    QTextEdit* CurrentEditor;
    TDialogPlacement Placement;
    int SeriesCount = 0;

protected:
    void resizeEvent(QResizeEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    void SetRed(QWidget* widget, bool red);
    // The widget's tool tip is a message, not a hint: it shows with hints off too.
    static void KeepToolTip(QWidget* widget);
    // Writes the editors into the bound row; called on every change.
    void StoreEditor(int section);
    void StoreDescription();

    TDataModule1* module_ = nullptr;
    TRecordSet* set_ = nullptr;
    bool loading_ = false;
    std::string BaseURL_;

private:
    static constexpr const char* kMessageTip = "vexMessageTip";
    bool hintsShown_ = true;
};

class TStructuredReportTemplateForm : public TStructuredReportBaseForm {
public:
    explicit TStructuredReportTemplateForm(QWidget* parent = nullptr);
    // Shows the form modally on the template set's current row.
    int ShowModalFor(TDataModule1* module);
    void SaveTemplate();
    bool Saved = false;
    // The service's message when the last save failed (shown in the title while the form stays open).
    std::string LastError;

protected:
    void closeEvent(QCloseEvent* event) override;
};

class TConnectionForm : public QDialog {
public:
    explicit TConnectionForm(QWidget* parent = nullptr);
};

// Shown while a call of the report service takes longer than a moment: it says that the dialog
// waits and offers Cancel (the button, Escape or closing the box), which runs `onCancel` once.
// Application-modal: while it shows, the user's input reaches only this box.
class TServiceWaitForm : public QDialog {
public:
    TServiceWaitForm(QWidget* parent, std::function<void()> onCancel);
    // Shows a call after it has run this long.
    static constexpr int kShowAfterMs = 300;
    QLabel* WaitLabel;
    QPushButton* btnCancel;
    bool Cancelled() const { return cancelled_; }

    void reject() override;

private:
    std::function<void()> onCancel_;
    bool cancelled_ = false;
};

}  // namespace vex
