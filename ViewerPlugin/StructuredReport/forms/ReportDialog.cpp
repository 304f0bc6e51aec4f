/*
 * Runs the structured-report dialog: TStructuredReportMainForm builds its grids, buttons and
 * fields in code, connects on first show and routes each action to DataModule1's two record sets.
 * TRecordSetModel gives each grid a one-column view of a record set, reset through RefreshGrids
 * after every change. A save runs FillMissingInfo, then AcquireFieldData to copy the document into
 * the current row, then saves a draft, applies the update and deletes the draft. WaitForService
 * becomes the SOAP waiter, so the window keeps painting during calls. Closing offers to store a
 * modified row.
 */
#include "ViewerPlugin/StructuredReport/forms/ReportDialog.h"

#include <QAbstractTableModel>
#include <QApplication>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QHeaderView>
#include <QMenu>
#include <QTextCursor>
#include <chrono>
#include <memory>
#include <thread>

#include "ViewerPlugin/StructuredReport/ReportUrl.h"
#include "ViewerPlugin/StructuredReport/wire/DataPacket.h"
#include "ViewerPlugin/core/Log.h"
#include "ViewerPlugin/core/Rtf.h"
#include "ViewerPlugin/dicom/DatasetTree.h"
#include "platform/Notifier.h"

namespace vex {

namespace {

void Log(uint8_t level, const char* tag, const std::string& text) { TLog::GetInstance().Log(level, tag, text); }

// While a service call runs on its worker the dialog keeps painting. A call that takes longer
// than a moment shows the wait box, whose Cancel ends it; until then the user's input waits, and
// while the box shows it reaches only the box.
void WaitForService(const std::function<bool()>& done, const std::function<void()>& cancel) {
    // Without a QApplication, as in a console or test run, there is nothing to paint, so it only
    // polls done every 2 ms.
    if (qobject_cast<QApplication*>(QCoreApplication::instance()) == nullptr) {
        while (!done()) std::this_thread::sleep_for(std::chrono::milliseconds(2));
        return;
    }
    const auto start = std::chrono::steady_clock::now();
    std::unique_ptr<TServiceWaitForm> box;
    while (!done()) {
        // The wait box is made at most once, only after kShowAfterMs has passed, so fast calls
        // never show it. It opens over the active modal widget, or else over the active window.
        if (!box && std::chrono::steady_clock::now() - start >= std::chrono::milliseconds(TServiceWaitForm::kShowAfterMs)) {
            QWidget* over = QApplication::activeModalWidget();
            if (over == nullptr) over = QApplication::activeWindow();
            box = std::make_unique<TServiceWaitForm>(over, cancel);
            box->show();
            Log(TLog::Debug, "WaitForService", "Waiting for the report service");
        }
        // Until the box shows, user input is held back so a click cannot start a second action
        // during the call. Once it shows, all events run so its Cancel can be pressed. The 20 ms
        // cap and the 2 ms sleep keep the loop from spinning.
        QCoreApplication::processEvents(box ? QEventLoop::AllEvents : QEventLoop::ExcludeUserInputEvents, 20);
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    // The box still exists here, so Cancelled can be read before it is destroyed at the end of the
    // scope.
    if (box && box->Cancelled()) Log(TLog::Debug, "WaitForService", "Call cancelled by the user");
}

}  // namespace

// One grid column: the "description" of every row of a record set.
class TRecordSetModel : public QAbstractTableModel {
public:
    // Holds a reference and no copy, so the record set must outlive the model and the views that
    // read it.
    TRecordSetModel(TRecordSet& set, QString heading, QObject* parent)
        : QAbstractTableModel(parent), set_(set), heading_(std::move(heading)) {}
    // A table model has no child items: only the invisible root reports rows and the single
    // column.
    int rowCount(const QModelIndex& parent = {}) const override { return parent.isValid() ? 0 : set_.RecordCount(); }
    int columnCount(const QModelIndex& parent = {}) const override { return parent.isValid() ? 0 : 1; }
    QVariant data(const QModelIndex& index, int role) const override {
        if (role != Qt::DisplayRole || !index.isValid()) return {};
        // Each description is shown cut to 255 characters; the value in the record set is not
        // changed.
        return QString::fromStdString(set_.ValueAt(index.row(), "description")).left(255);
    }
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override {
        if (role == Qt::DisplayRole && orientation == Qt::Horizontal && section == 0) return heading_;
        return {};
    }
    // An empty reset is enough because the model has no cache: the views re-read the count and
    // values from the record set afterwards.
    void Refresh() {
        beginResetModel();
        endResetModel();
    }

private:
    TRecordSet& set_;
    QString heading_;
};

TStructuredReportMainForm::TStructuredReportMainForm(QWidget* parent)
    : TStructuredReportBaseForm(parent), DataModule1(std::make_unique<TDataModule1>()) {
    setWindowFlags(windowFlags() | Qt::WindowStaysOnTopHint);
    setMinimumWidth(968);
    LeftPanel->resize(200, 0);
    RightPanel->resize(200, 0);
    BottomPanel->resize(0, 40);

    // The models are children of the form and are deleted with it; the record sets they read
    // belong to DataModule1.
    reportsModel_ = new TRecordSetModel(DataModule1->ReportClientDataSet, "Reports", this);
    templatesModel_ = new TRecordSetModel(DataModule1->TemplateClientDataSet, "Templates", this);
    auto makeGrid = [this](QWidget* parent, TRecordSetModel* model, const char* name) {
        auto* grid = new QTableView(parent);
        grid->setObjectName(name);
        grid->setModel(model);
        grid->setSelectionBehavior(QAbstractItemView::SelectRows);
        grid->setSelectionMode(QAbstractItemView::SingleSelection);
        grid->setEditTriggers(QAbstractItemView::NoEditTriggers);
        grid->horizontalHeader()->setStretchLastSection(true);
        grid->verticalHeader()->hide();
        grid->setToolTip("This menu has right click options");
        grid->setContextMenuPolicy(Qt::CustomContextMenu);
        return grid;
    };
    reportsGrid = makeGrid(LeftPanel, reportsModel_, "reportsGrid");
    FilterComboBox = new QComboBox(RightPanel);
    FilterComboBox->addItems({"Show All", "Full Report", "Fragments"});
    FilterComboBox->hide();
    templatesGrid = makeGrid(RightPanel, templatesModel_, "templatesGrid");
    // A click moves the record set's cursor. For reports it also loads the row into the editors;
    // for templates it only selects.
    connect(reportsGrid, &QTableView::clicked, this, [this](const QModelIndex& i) { SelectReport(i.row()); });
    connect(templatesGrid, &QTableView::clicked, this, [this](const QModelIndex& i) { SelectTemplate(i.row()); });
    // The double-clicked template is made current first, so InsertTemplate reads that row and not
    // the previously selected one.
    connect(templatesGrid, &QTableView::doubleClicked, this, [this](const QModelIndex& i) {
        SelectTemplate(i.row());
        InsertTemplate();
    });
    connect(reportsGrid, &QWidget::customContextMenuRequested, this, [this](const QPoint& at) {
        QMenu menu(this);
        menu.addAction("New report", this, [this] { NewReport(); });
        menu.addAction("Delete report", this, [this] { DeleteReport(); });
        // exec blocks until the menu closes; the click point is mapped from the viewport to screen
        // coordinates.
        menu.exec(reportsGrid->viewport()->mapToGlobal(at));
    });
    connect(templatesGrid, &QWidget::customContextMenuRequested, this, [this](const QPoint& at) {
        QMenu menu(this);
        menu.addAction("Create New Template", this, [this] { NewTemplate(); });
        menu.addAction("Edit Template", this, [this] { EditTemplate(); });
        menu.addAction("Delete Template", this, [this] { DeleteTemplate(); });
        menu.exec(templatesGrid->viewport()->mapToGlobal(at));
    });

    edtStatus = new QLineEdit(TopPanel);
    edtStatus->setObjectName("edtStatus");
    edtStatus->setEnabled(false);
    edtStatus->setGeometry(390, 9, 360, 22);
    KeepToolTip(edtStatus);  // why the last call failed
    auto topButton = [this](const char* name, int left, const char* text, const char* hint) {
        auto* b = new QPushButton(text, TopPanel);
        b->setObjectName(name);
        b->setGeometry(left, 5, 30, 30);
        b->setToolTip(hint);
        b->setFocusPolicy(Qt::NoFocus);
        return b;
    };
    btnSaveReport->setToolTip("Save Report in database for further modification");
    btnAddReport = topButton("btnAddReport", 42, "+", "Add a new report to the list");
    btnDeleteReport = topButton("btnDeleteReport", 78, "-", "Remove current selected report from database");
    btnSetComplete = topButton("btnSetComplete", 114, "OK", "Send complete and verified report to pacs");
    btnNewTemplate = topButton("btnNewTemplate", 760, "T", "Create a new template");
    btnClose->setToolTip("Close report dialog");
    connect(btnSaveReport, &QPushButton::clicked, this, [this] { SaveReportClick(); });
    connect(btnAddReport, &QPushButton::clicked, this, [this] {
        reportsGrid->setFocus();
        NewReport();
    });
    connect(btnDeleteReport, &QPushButton::clicked, this, [this] {
        reportsGrid->setFocus();
        DeleteReport();
    });
    connect(btnSetComplete, &QPushButton::clicked, this, [this] { SetCompleteClick(); });
    connect(btnNewTemplate, &QPushButton::clicked, this, [this] { NewTemplate(); });

    auto label = [this](const char* text, int left, const char* hint) {
        auto* l = new QLabel(text, BottomPanel);
        l->setGeometry(left, 10, 95, 21);
        if (hint != nullptr) l->setToolTip(hint);
        return l;
    };
    label("Reporting phys:", 8, "The verifying physician");
    edtReportingPhys = new QLineEdit(BottomPanel);
    edtReportingPhys->setObjectName("edtReportingPhys");
    edtReportingPhys->setGeometry(105, 10, 180, 21);
    edtReportingPhys->setToolTip("The verifying physician");
    label("Institution:", 295, "The verifying institution");
    edtInstitution = new QLineEdit(BottomPanel);
    edtInstitution->setObjectName("edtInstitution");
    edtInstitution->setGeometry(380, 10, 180, 21);
    edtInstitution->setToolTip("The verifying institution");
    label("Completion:", 570, nullptr);
    cbbCompletion = new QComboBox(BottomPanel);
    cbbCompletion->addItems({"PARTIAL", "COMPLETE"});
    cbbCompletion->setGeometry(650, 10, 110, 21);
    cbbCompletion->setToolTip("Select the completion status");
    label("Verification:", 770, nullptr);
    cbbVerification = new QComboBox(BottomPanel);
    cbbVerification->addItems({"UNVERIFIED", "VERIFIED"});
    cbbVerification->setGeometry(850, 10, 110, 21);
    cbbVerification->setToolTip("select the verification status");
    for (QLineEdit* e : {edtReportingPhys, edtInstitution})
        connect(e, &QLineEdit::textChanged, this, [this, e] {
            SetRed(e, false);
            edtStatus->clear();
        });
    connect(DescriptionDBEdit, &QLineEdit::textChanged, this, [this] {
        // While loading_ is set, text written into the description leaves the status alone, so a
        // status written around the load survives.
        if (!loading_) edtStatus->clear();
    });
    connect(cbbCompletion, &QComboBox::currentIndexChanged, this,
            [this](int i) { Doc.Set("CompletionFlag", i == 1 ? "COMPLETE" : "PARTIAL"); });
    connect(cbbVerification, &QComboBox::currentIndexChanged, this,
            [this](int i) { Doc.Set("VerificationFlag", i == 1 ? "VERIFIED" : "UNVERIFIED"); });
    DescriptionDBEdit->setToolTip("Type a descriptive name for your report");
    resize(960, 554);
    Bind(DataModule1.get(), &DataModule1->ReportClientDataSet);
}

TStructuredReportMainForm::~TStructuredReportMainForm() {
    // The grids read the data module, which goes before the widgets do.
    hide();
    reportsGrid->setModel(nullptr);
    templatesGrid->setModel(nullptr);
    // templateForm_ is made with this form's parent widget and not with the form itself, so it is
    // deleted here explicitly.
    delete templateForm_;
    DataModule1->DataModuleDestroy();
}

void TStructuredReportMainForm::resizeEvent(QResizeEvent* event) {
    TStructuredReportBaseForm::resizeEvent(event);
    // The grids sit in no layout, so each resize sets their geometry to fill their panels. The
    // template button follows the right panel's left edge.
    reportsGrid->setGeometry(0, 0, LeftPanel->width(), LeftPanel->height());
    templatesGrid->setGeometry(0, 0, RightPanel->width(), RightPanel->height());
    btnNewTemplate->move(RightPanel->x(), btnNewTemplate->y());
}

void TStructuredReportMainForm::SetShowHints(bool value) {
    ShowHints = value;
    TStructuredReportBaseForm::SetShowHints(value);
    // The template form may not exist yet; LazyConstruction passes ShowHints on when it is made.
    if (templateForm_ != nullptr) templateForm_->SetShowHints(value);
}

void TStructuredReportMainForm::SetViewer(const TdcmHdrObj* header) {
    try {
        // A null header is turned into an exception so it takes the same logging path. The
        // document, Institution and the caption then keep their previous values.
        if (header == nullptr) throw std::runtime_error("the active pane holds no header");
        Institution = Doc.ReadHeader(*header, SeriesNumberOffset);
        setWindowTitle(QString::fromStdString(ReportCaption(Doc.Get("PatientLastName"), Doc.Get("PatientID"))));
    } catch (const std::exception& e) {
        Log(TLog::Error, "SetViewer", e.what());
    }
}

void TStructuredReportMainForm::showEvent(QShowEvent* event) {
    TStructuredReportBaseForm::showEvent(event);
    // shown_ makes FormShow run once per opening. closeEvent clears it, so the next show connects
    // again.
    if (!shown_) {
        shown_ = true;
        FormShow();
    }
}

void TStructuredReportMainForm::SetStatus(const std::string& text, const std::string& hint) {
    edtStatus->setText(QString::fromStdString(text));
    edtStatus->setToolTip(QString::fromStdString(hint));
}

void TStructuredReportMainForm::ResetEditFields() {
    FilterComboBox->hide();
    SetStatus("");
    for (QWidget* w : std::initializer_list<QWidget*>{DescriptionDBEdit, edtReportingPhys, edtInstitution}) SetRed(w, false);
    cbbCompletion->setCurrentIndex(0);
    cbbVerification->setCurrentIndex(0);
    edtReportingPhys->setText(QString::fromStdString(Username));
    edtInstitution->setText(QString::fromStdString(Institution));
}

void TStructuredReportMainForm::FormShow() {
    // The fingerprint is a secret of the session: only the fact is logged.
    Log(TLog::Debug, "FormShow", "FingerPrint: ");
    // The waiter is installed before any service call, so Connect below already waits through
    // WaitForService. SetWaiter is static, so it applies to every TSoapClient.
    TSoapClient::SetWaiter(WaitForService);
    TConnectionForm connecting(this);
    connecting.show();
    // One pass of events, with user input excluded, lets the connection box paint before Connect
    // blocks.
    QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
    try {
        // The fields are reset before connecting, so a failed connect still shows the user name
        // and the header's institution.
        ResetEditFields();
        DataModule1->Connect(ReportServiceURL(BaseURL()), Login, Database, SID, Doc.Get("StudyUID"));
        if (DataModule1->RestoreDraft()) SetStatus("Restored the unsaved report of this study");
    } catch (const std::exception& e) {
        Log(TLog::Error, "ReportFormShow", std::string("Exception: ") + e.what());
        platform::ShowNotice(std::string("An error occurred while connecting to report manager: ") + e.what());
    }
    // The grids and editors are refreshed even after a failed connect, and show whatever the
    // record sets then hold.
    RefreshGrids();
    LoadRow();
    connecting.hide();
}

void TStructuredReportMainForm::RefreshGrids() {
    reportsModel_->Refresh();
    templatesModel_->Refresh();
    const int r = DataModule1->ReportClientDataSet.RecNo();
    // A RecNo below zero means there is no current row, and the grid is left without a selection.
    if (r >= 0) reportsGrid->selectRow(r);
    const int t = DataModule1->TemplateClientDataSet.RecNo();
    if (t >= 0) templatesGrid->selectRow(t);
}

void TStructuredReportMainForm::SelectReport(int row) {
    DataModule1->ReportClientDataSet.MoveTo(row);
    LoadRow();
}

void TStructuredReportMainForm::SelectTemplate(int row) { DataModule1->TemplateClientDataSet.MoveTo(row); }

void TStructuredReportMainForm::NewReport() {
    try {
        Log(TLog::Debug, "ReportFormShow", "Inserting new table");
        TRecordSet& set = DataModule1->ReportClientDataSet;
        // With the set closed no row is added: the exception is only logged, and the grids and
        // editors are refreshed anyway.
        if (!set.Active()) throw std::runtime_error("The report service is not connected");
        set.Append();  // a new row, shown at the end of the list
        DataModule1->CheckIdIsZero(set);
        // Ties the new row to the active image's study; AcquireFieldData later refuses a row whose
        // StudyUID differs from it.
        set.SetValue("StudyUID", Doc.Get("StudyUID"));
    } catch (const std::exception& e) {
        Log(TLog::Error, "NewReport", std::string("Exception: ") + e.what());
    }
    RefreshGrids();
    LoadRow();
}

bool TStructuredReportMainForm::FillMissingInfo() {
    try {
        // The combo boxes' current text goes in as given, so the flags are the literal item
        // strings such as "PARTIAL" or "VERIFIED".
        Doc.FillMissingInfo(edtReportingPhys->text().toStdString(), edtInstitution->text().toStdString(),
                            cbbCompletion->currentText().toStdString(), cbbVerification->currentText().toStdString(),
                            Fingerprint);
        return true;
    } catch (const std::exception& e) {
        Log(TLog::Error, "FillMissingInfo", std::string("Exception: ") + e.what());
        return false;
    }
}

bool TStructuredReportMainForm::AcquireFieldData() {
    try {
        TRecordSet& set = DataModule1->ReportClientDataSet;
        // A report keeps the header of its own study: a header read from another study's image
        // never goes into it.
        const std::string rowStudy = set.AsString("StudyUID");
        // An empty StudyUID, as on a row not yet stamped, is accepted. Any other value must equal
        // the document's, so row "1.2" with document "1.3" is refused before anything is written.
        if (!rowStudy.empty() && rowStudy != Doc.Get("StudyUID"))
            throw std::runtime_error("The report belongs to another study than the active image");
        DataModule1->CheckSetIsInEditMode(set);
        // Every header field is copied from the document into the row, and a field missing from
        // the document is written as an empty string.
        for (const char* field : report::kReportHeaderFields) {
            if (std::string(field) == "ObserverName") continue;  // written after the observer's date and time
            set.SetValue(field, Doc.Get(field));
            if (std::string(field) == "ObserverDateTime") set.SetValue("ObserverName", Doc.Get("ObserverName"));
        }
        return true;
    } catch (const std::exception& e) {
        Log(TLog::Error, "AcquireFieldData", std::string("Exception: ") + e.what());
        SetStatus("Failed to store report", e.what());
        return false;
    }
}

bool TStructuredReportMainForm::CheckRequiredFields() {
    // Only empty text fails, so a field holding only spaces counts as filled. Nothing is marked
    // red here.
    if (DescriptionDBEdit->text().isEmpty() || edtReportingPhys->text().isEmpty() || edtInstitution->text().isEmpty()) {
        Log(TLog::Error, "AquireFieldData", "A required field is empty");
        return false;
    }
    return true;
}

bool TStructuredReportMainForm::StoreReport() {
    TRecordSet& set = DataModule1->ReportClientDataSet;
    bool ok = false;
    try {
        DataModule1->CleanDataSet(set);
        // With no current row after CleanDataSet there is nothing to store. The method returns
        // before RefreshGrids and without a status.
        if (set.RecNo() < 0) return false;
        if (FillMissingInfo() && AcquireFieldData()) {
            DataModule1->CheckIdIsZero(set);
            Log(TLog::Debug, "StoreReport", "Storing report in db");
            // The draft is saved before the service call and deleted only after ApplyUpdates
            // returns. A failed update therefore leaves the draft for RestoreDraft on the next
            // opening.
            DataModule1->SaveDraft();
            SetStatus("Sending report to database storage");
            DataModule1->CheckSetIsInEditMode(set);
            // The flag is "0" here and "1" in CreateReport, whose status text speaks of sending
            // the report to the PACS.
            set.SetValue("CreateReport", std::string("0"));
            DataModule1->ApplyUpdates(set, 0);
            DataModule1->DeleteDraft();
            SetStatus("Successfully stored report");
            ok = true;
        }
    } catch (const TReportServiceError& e) {
        Log(TLog::Error, "StoreReport", std::string("eRem: ") + e.what());
        SetStatus("Failed to store report", e.what());
    } catch (const std::exception& e) {
        Log(TLog::Error, "StoreReport", std::string("Exception: ") + e.what());
        SetStatus("Failed to store report", e.what());
    }
    RefreshGrids();
    return ok;
}

void TStructuredReportMainForm::SaveReportClick() {
    Log(TLog::Debug, "SaveReport", "ENTER");
    // Saving needs only a description; the physician and institution are checked only for a
    // complete report.
    if (DescriptionDBEdit->text().isEmpty()) {
        SetRed(DescriptionDBEdit, true);
        SetStatus("Please fill out empty fields (red)");
        return;
    }
    StoreReport();
}

void TStructuredReportMainForm::SetCompleteClick() {
    bool empty = false;
    for (QLineEdit* e : {DescriptionDBEdit, edtReportingPhys, edtInstitution}) {
        if (e->text().isEmpty()) {
            SetRed(e, true);
            empty = true;
        }
    }
    if (empty) {
        SetStatus("Please fill out empty fields (red)");
        return;
    }
    // Setting index 1 fires the combo handlers, so the document already holds COMPLETE and
    // VERIFIED before the question. A No answer leaves them set.
    cbbCompletion->setCurrentIndex(1);
    cbbVerification->setCurrentIndex(1);
    if (platform::AskYesNo("Do you want to create a COMPLETE and VERIFIED report on the PACS?")) CreateReport();
}

void TStructuredReportMainForm::CreateReport() {
    TRecordSet& set = DataModule1->ReportClientDataSet;
    if (!CheckRequiredFields()) return;
    DataModule1->CleanDataSet(set);
    // These early returns skip RefreshGrids and LoadRow. AcquireFieldData sets its own status when
    // it fails, FillMissingInfo only logs.
    if (set.RecNo() < 0 || !FillMissingInfo() || !AcquireFieldData()) return;
    bool failed = false;
    try {
        DataModule1->CheckIdIsZero(set);
        DataModule1->SaveDraft();
        SetStatus("Creating and sending report to PACS");
        DataModule1->CheckSetIsInEditMode(set);
        set.SetValue("CreateReport", std::string("1"));
        DataModule1->ApplyUpdates(set, 0);
        Log(TLog::Debug, "CreateReport", "Updates applied");
        DataModule1->DeleteDraft();
    } catch (const std::exception& e) {
        failed = true;
        SetStatus("Failed to store report", e.what());
        Log(TLog::Error, "Create Report", e.what());
    }
    // The row is fetched again only after a successful update, and only when the row reports no
    // pending modification.
    if (!failed && !set.Modified()) {
        // Only a report the service has whole is fetched again; after a failure the row and its
        // text stay as they are.
        try {
            Log(TLog::Debug, "CreateReport", "Trying to refresh");
            // The id is read before Close, and the reopened set is searched for the row with that
            // id. If id "42" is no longer present the loop ends at Eof, and the cursor falls back
            // to the first row.
            const std::string id = set.AsString("id");
            set.Close();
            DataModule1->SetReportQuery();
            DataModule1->Open(set);
            for (set.First(); !set.Eof(); set.Next())
                if (set.AsString("id") == id) break;
            if (set.Eof()) set.First();
        } catch (const std::exception& e) {
            Log(TLog::Error, "Create Report", e.what());
        }
    }
    if (!failed) SetStatus("Report created and stored on PACS");
    RefreshGrids();
    LoadRow();
}

void TStructuredReportMainForm::DeleteReport() {
    TRecordSet& set = DataModule1->ReportClientDataSet;
    // With no current row there is nothing to delete, and no question is asked.
    if (set.RecNo() < 0) return;
    if (!platform::AskYesNo("Do you really want to delete the report?")) return;
    try {
        DataModule1->CheckSetIsInEditMode(set);
        set.Delete();
        // A report deletion passes -1 to ApplyUpdates, while saves and template deletions pass 0.
        DataModule1->ApplyUpdates(set, -1);
        SetStatus("Report deleted");
    } catch (const std::exception& e) {
        Log(TLog::Error, "DeleteReport", e.what());
        SetStatus("Failed to delete report", e.what());
    }
    RefreshGrids();
    LoadRow();
}

void TStructuredReportMainForm::LazyConstruction() {
    // Made once and then reused. Its geometry and hints are copied on every use, so it opens where
    // the dialog stands.
    if (templateForm_ == nullptr) templateForm_ = new TStructuredReportTemplateForm(parentWidget());
    templateForm_->setGeometry(geometry());
    templateForm_->SetShowHints(ShowHints);
}

void TStructuredReportMainForm::NewTemplate() {
    try {
        LazyConstruction();
        TRecordSet& set = DataModule1->TemplateClientDataSet;
        if (!set.Active()) throw std::runtime_error("The report service is not connected");
        DataModule1->CheckSetIsInEditMode(set);
        set.Append();
        set.SetValue("id", std::string("0"));
        templateForm_->ShowModalFor(DataModule1.get());
    } catch (const std::exception& e) {
        Log(TLog::Error, "NewTemplate", e.what());
    }
    RefreshGrids();
}

void TStructuredReportMainForm::EditTemplate() {
    LazyConstruction();
    // LazyConstruction runs even with no template selected; in that case the form is made but not
    // shown.
    if (DataModule1->TemplateClientDataSet.RecNo() < 0) return;
    templateForm_->ShowModalFor(DataModule1.get());
    RefreshGrids();
}

void TStructuredReportMainForm::DeleteTemplate() {
    TRecordSet& set = DataModule1->TemplateClientDataSet;
    if (set.RecNo() < 0) return;
    if (!platform::AskYesNo("Do you really want to delete the template?")) return;
    try {
        DataModule1->CheckSetIsInEditMode(set);
        set.Delete();
        DataModule1->ApplyUpdates(set, 0);
        SetStatus("Template deleted");
    } catch (const std::exception& e) {
        Log(TLog::Error, "DeleteTemplate", e.what());
        SetStatus("Failed to delete template", e.what());
    }
    RefreshGrids();
}

void TStructuredReportMainForm::InsertTemplate() {
    TRecordSet& templates = DataModule1->TemplateClientDataSet;
    try {
        if (templates.RecNo() < 0) return;
        for (int i = 0; i < 5; ++i) {
            // Template field text_1 to text_5 goes into rich edit 0 to 4. The RTF is reduced to
            // plain text, so its formatting is not inserted.
            const std::string text = RtfPlainText(templates.AsString("text_" + std::to_string(i + 1)));
            if (text.empty()) {
                Log(TLog::Debug, "TemplateDoubleClick", "InsertLength is empty");
                continue;
            }
            // The report row is put into edit mode only when there is text to insert.
            DataModule1->CheckSetIsInEditMode(DataModule1->ReportClientDataSet);
            QTextEdit* editor = DBRichEdits[i];
            QTextCursor cursor = editor->textCursor();
            const QString whole = editor->toPlainText();
            auto isBlank = [](QChar c) { return c == ' ' || c == '\n' || c == QChar::ParagraphSeparator || c == QChar::LineSeparator; };
            QString insert = QString::fromStdString(text);
            // A cursor at position 0 or 1 counts as not placed: the text goes to the end, after a
            // space.
            if (cursor.position() <= 1) {
                cursor.movePosition(QTextCursor::End);
                insert.prepend(' ');
            } else if (!isBlank(whole.at(cursor.position() - 1))) {
                insert.prepend(' ');
            }
            const int after = cursor.position();
            // A space is added after the text only when a non-blank character follows. After a
            // move to End, position equals the length, so no trailing space is added.
            if (after < whole.size() && !isBlank(whole.at(after))) insert.append(' ');
            cursor.insertText(insert);
            // Writing the cursor back puts the visible caret after the inserted text.
            editor->setTextCursor(cursor);
        }
    } catch (const std::exception& e) {
        Log(TLog::Error, "TemplateDoubleClick", e.what());
    }
}

void TStructuredReportMainForm::closeEvent(QCloseEvent* event) {
    TRecordSet& set = DataModule1->ReportClientDataSet;
    // The prompt appears only for an open set with a current, modified row. The draft is written
    // before asking, so a Yes whose store fails still keeps it, while No deletes it.
    if (set.Active() && set.Modified() && set.RecNo() >= 0) {
        DataModule1->SaveDraft();
        if (platform::AskYesNo("Changes have been made to the current report. Do you want to store the report?")) {
            // True when any of the five text fields holds non-empty plain text.
            const bool text = [&] {
                for (int i = 1; i <= 5; ++i)
                    if (!RtfPlainText(set.AsString("text_" + std::to_string(i))).empty()) return true;
                return false;
            }();
            if (text && DescriptionDBEdit->text().isEmpty()) {
                // Text without a name would be lost by the clean-up: the name is asked for.
                SetRed(DescriptionDBEdit, true);
                SetStatus("Please fill out empty fields (red)");
                // Ignoring the event keeps the dialog open, with the draft already saved.
                event->ignore();
                return;
            }
            StoreReport();
        } else {
            DataModule1->DeleteDraft();
        }
    }
    DataModule1->CleanDataSet(set);
    // Placement holds width, height, top and left, then the hints as 1 or 0.
    Placement = {geometry().width(), geometry().height(), geometry().y(), geometry().x(), ShowHints ? 1 : 0};
    DataModule1->Disconnect();
    // Cleared so that the next show runs FormShow and connects again.
    shown_ = false;
    TStructuredReportBaseForm::closeEvent(event);
}

}  // namespace vex
