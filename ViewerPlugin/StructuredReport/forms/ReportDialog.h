#pragma once
// TStructuredReportMainForm: the report dialog. It lists the study's reports and the user's
// templates, edits the current report, inserts template sections, stores the report and, once it
// is complete and verified, has the service create the DICOM Structured Report on the archive.
//
// Every store and creation first keeps the row in a draft; a failure leaves the text in the editor
// and the draft, shows the service's message in the status line, and the next showing of the
// study restores it.

#include <QComboBox>
#include <QLabel>
#include <QTableView>
#include <memory>
#include <string>

#include "ViewerPlugin/StructuredReport/DataModule.h"
#include "ViewerPlugin/StructuredReport/SRDocument.h"
#include "ViewerPlugin/StructuredReport/forms/ReportForms.h"

namespace vex {

class TdcmHdrObj;
class TRecordSetModel;

class TStructuredReportMainForm : public TStructuredReportBaseForm {
public:
    explicit TStructuredReportMainForm(QWidget* parent = nullptr);
    ~TStructuredReportMainForm() override;

    // Connection values, set by the control before showing the dialog.
    std::string Fingerprint, Username, Database, SID, Login;
    bool CanCreateReports = false;
    int SeriesNumberOffset = 1;
    bool ShowHints = false;
    std::string Institution;
    TSRDocument Doc;

    void SetShowHints(bool value) override;
    // Patient and study data from the active pane's header; the caption names the patient.
    void SetViewer(const TdcmHdrObj* header);

    // The commands (also reached through the buttons and menus).
    void NewReport();
    bool StoreReport();
    void SaveReportClick();
    void SetCompleteClick();
    void CreateReport();
    void DeleteReport();
    void NewTemplate();
    void EditTemplate();
    void DeleteTemplate();
    void InsertTemplate();
    // Selects a row of a grid (and shows it).
    void SelectReport(int row);
    void SelectTemplate(int row);

    TDataModule1& DataModule() { return *DataModule1; }
    std::string StatusText() const { return edtStatus->text().toStdString(); }
    std::string StatusHint() const { return edtStatus->toolTip().toStdString(); }
    // The template form, once made (tests close it from a timer).
    TStructuredReportTemplateForm* TemplateForm() { return templateForm_; }

    QTableView* reportsGrid;
    QTableView* templatesGrid;
    QComboBox* FilterComboBox;
    QLineEdit* edtStatus;
    QPushButton* btnNewTemplate;
    QPushButton* btnSetComplete;
    QPushButton* btnAddReport;
    QPushButton* btnDeleteReport;
    QLineEdit* edtReportingPhys;
    QLineEdit* edtInstitution;
    QComboBox* cbbCompletion;
    QComboBox* cbbVerification;

protected:
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void FormShow();
    void ResetEditFields();
    bool FillMissingInfo();
    bool AcquireFieldData();
    bool CheckRequiredFields();
    void SetStatus(const std::string& text, const std::string& hint = {});
    void RefreshGrids();
    void LazyConstruction();

    std::unique_ptr<TDataModule1> DataModule1;
    TRecordSetModel* reportsModel_ = nullptr;
    TRecordSetModel* templatesModel_ = nullptr;
    TStructuredReportTemplateForm* templateForm_ = nullptr;
    bool shown_ = false;
};

}  // namespace vex
