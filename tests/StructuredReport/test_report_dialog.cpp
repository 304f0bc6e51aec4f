#include <gtest/gtest.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QPushButton>
#include <QTextCursor>
#include <QThread>
#include <QTimer>
#include <QToolTip>
#include <QHelpEvent>
#include <QLabel>
#include <algorithm>
#include <cstdio>
#include <memory>
#include <string>

#include "ViewerPlugin/StructuredReport/SRDocument.h"
#include "ViewerPlugin/StructuredReport/forms/ReportDialog.h"
#include "ViewerPlugin/StructuredReport/forms/ReportEntry.h"
#include "ViewerPlugin/transfer/ImportData.h"
#include "ViewerPlugin/StructuredReport/forms/RichTextQt.h"
#include "ViewerPlugin/core/DateTime.h"
#include "ViewerPlugin/core/Rtf.h"
#include "ViewerPlugin/dicom/DatasetTree.h"
#include "ViewerPlugin/dicom/Uid.h"
#include "platform/Notifier.h"
#include "tests/StructuredReport/ReportServiceFixture.h"

namespace vex {
namespace {

using archive::TReportFault;
using test::kDatabase;
using test::kLogin;
using test::kSid;
using test::kStudy;

QApplication& App() {
    static int argc = 1;
    static char name[] = "test_report";
    static char* argv[] = {name, nullptr};
    static QApplication* app = QApplication::instance() ? nullptr : new QApplication(argc, argv);
    return app ? *app : *static_cast<QApplication*>(QApplication::instance());
}

std::unique_ptr<TdcmHdrObj> Header(bool withSeriesNumber = true) {
    auto h = std::make_unique<TdcmHdrObj>();
    auto put = [&h](int32_t g, int32_t e, const char* v, const char* vr) { h->SetTagValue({g, e}, v, vr, "", "1"); };
    put(0x0010, 0x0020, "123", "LO");
    put(0x0010, 0x0010, "DOE^JOHN", "PN");
    put(0x0010, 0x0030, "19700101", "DA");
    put(0x0010, 0x0040, "M", "CS");
    put(0x0020, 0x000D, kStudy, "UI");
    put(0x0020, 0x0010, "S1", "SH");
    put(0x0008, 0x0020, "20240305", "DA");
    put(0x0008, 0x0030, "090703", "TM");
    put(0x0008, 0x1030, "CT HEAD", "LO");
    put(0x0008, 0x0090, "Dr^Who", "PN");
    put(0x0008, 0x0080, "General Hospital", "LO");
    if (withSeriesNumber) put(0x0020, 0x0011, "4", "IS");
    return h;
}

TEST(SRDocument, HeaderFieldsCaptionAndFixedClock) {
    auto h = Header();
    TSRDocument doc;
    EXPECT_EQ(doc.ReadHeader(*h, 3), "General Hospital");
    EXPECT_EQ(doc.Get("SeriesNumber"), "7");
    EXPECT_EQ(doc.Get("PatientLastName"), "DOE^JOHN");
    EXPECT_EQ(doc.ReferringPhysician, "Dr^Who");
    TSRDocument missing;
    missing.ReadHeader(*Header(false), 3);
    EXPECT_EQ(missing.Get("SeriesNumber"), "1");
    EXPECT_EQ(ReportCaption("DOE^JOHN", "123"), "Structured Report   -   Patient: DOE,JOHN   ID: 123");

    ClockFunction previous = SetClock([] { return LocalDateTime{2024, 3, 5, 9, 7, 3, 0}; });
    doc.FillMissingInfo("Smith^Anna", "General Hospital", "COMPLETE", "VERIFIED", "FP");
    SetClock(previous);
    EXPECT_EQ(doc.Get("InstanceCreationDate"), "20240305");
    EXPECT_EQ(doc.Get("InstanceCreationTime"), "09:07:03");
    EXPECT_EQ(doc.Get("ObserverDateTime"), "2024-03-05T09:07:03");
    EXPECT_EQ(doc.Get("ContentDate"), "20240305");
    EXPECT_EQ(doc.Get("SeriesDescription"), "TAV Structured Report");
    EXPECT_NE(doc.Get("InstanceUID"), doc.Get("InstanceCreationUID"));
    EXPECT_TRUE(IsDicomUID(doc.Get("InstanceUID")));
    EXPECT_EQ(doc.Get("InstanceUID").rfind(std::string(kReportUidRoot) + ".2", 0), 0u);
    EXPECT_EQ(doc.Get("SeriesUID").rfind(std::string(kReportUidRoot) + ".1", 0), 0u);
}

TEST(RichTextQt, EditorDocumentsKeepStylesAndAlignment) {
    App();
    TRtfDocument doc;
    TRtfParagraph p1;
    p1.Runs = {{"plain ", false, false, false}, {"bold", true, false, false}, {" under", false, false, true}};
    TRtfParagraph p2;
    p2.Align = TRtfAlign::Right;
    p2.Runs = {{"right \xE2\x82\xAC", false, true, false}};
    doc.Paragraphs = {p1, p2};
    QTextDocument qt;
    ToQTextDocument(doc, qt);
    EXPECT_EQ(FromQTextDocument(qt), doc);
}

class ReportDialogTest : public test::ReportServiceFixture {
protected:
    void SetUp() override {
        test::ReportServiceFixture::SetUp();
        App();
        previousClock_ = SetClock([] { return LocalDateTime{2024, 3, 5, 9, 7, 3, 0}; });
    }
    void TearDown() override {
        SetClock(previousClock_);
        test::ReportServiceFixture::TearDown();
    }
    std::unique_ptr<TStructuredReportMainForm> Dialog(const std::string& sid = kSid, const std::string& login = kLogin) {
        auto d = std::make_unique<TStructuredReportMainForm>();
        d->Fingerprint = "FP";
        d->Username = "Smith^Anna";
        d->Login = login;
        d->Database = kDatabase;
        d->SID = sid;
        d->CanCreateReports = true;
        d->SetServerURL(server_->BaseUrl(), "/alias");
        d->SetViewer(header_.get());
        return d;
    }
    void Type(QTextEdit* editor, const QString& text, int caret) {
        editor->setPlainText(text);
        QTextCursor c = editor->textCursor();
        c.setPosition(caret);
        editor->setTextCursor(c);
    }
    std::unique_ptr<TdcmHdrObj> header_ = Header();
    platform::TRecordingNotifier notices_;
    platform::TScopedNotifier scoped_{notices_};
    ClockFunction previousClock_;
};

TEST_F(ReportDialogTest, TemplateReportStoreReopenAndComplete) {
    service().AddTemplate(kLogin, "Normal CT", {PlainTextToRtf("No history."), "", PlainTextToRtf("Normal"), "", ""});
    auto d = Dialog();
    EXPECT_EQ(d->windowTitle().toStdString(), "Structured Report   -   Patient: DOE,JOHN   ID: 123");
    d->show();
    ASSERT_TRUE(notices_.Notices.empty()) << notices_.Notices[0].Text;
    EXPECT_EQ(d->edtInstitution->text().toStdString(), "General Hospital");
    EXPECT_EQ(d->edtReportingPhys->text().toStdString(), "Smith^Anna");
    ASSERT_EQ(d->templatesGrid->model()->rowCount(), 1);
    EXPECT_EQ(d->reportsGrid->model()->rowCount(), 0);

    d->NewReport();
    d->DescriptionDBEdit->setText("CT head");
    Type(d->DBRichEdits[2], "Brain:here", 6);  // caret inside a line: spaces on both sides
    d->SelectTemplate(0);
    d->InsertTemplate();
    EXPECT_EQ(d->DBRichEdits[0]->toPlainText().toStdString(), " No history.");
    EXPECT_EQ(d->DBRichEdits[2]->toPlainText().toStdString(), "Brain: Normal here");
    d->SaveReportClick();
    EXPECT_EQ(d->StatusText(), "Successfully stored report");
    auto rows = service().Rows("vexreports");
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].at("description"), "CT head");
    EXPECT_EQ(rows[0].at("SeriesNumber"), "5");  // 4 + the default offset 1
    EXPECT_EQ(rows[0].at("ObserverDateTime"), "2024-03-05T09:07:03");
    EXPECT_EQ(RtfPlainText(rows[0].at("text_3")), "Brain: Normal here");
    const std::string storedRtf = rows[0].at("text_3");
    d->close();
    EXPECT_TRUE(notices_.Questions.empty());  // nothing was left to store

    d->show();
    ASSERT_EQ(d->reportsGrid->model()->rowCount(), 1);
    d->SelectReport(0);
    EXPECT_EQ(d->DescriptionDBEdit->text().toStdString(), "CT head");
    EXPECT_EQ(d->DataModule().ReportClientDataSet.AsString("text_3"), storedRtf);
    EXPECT_FALSE(d->DataModule().ReportClientDataSet.Modified());

    notices_.YesNoAnswers = {true};
    d->SetCompleteClick();
    EXPECT_EQ(notices_.Questions, std::vector<std::string>{"Do you want to create a COMPLETE and VERIFIED report on the PACS?"});
    EXPECT_EQ(d->StatusText(), "Report created and stored on PACS");
    rows = service().Rows("vexreports");
    ASSERT_EQ(rows.size(), 1u);
    const std::string file = server_->FileOf(rows[0].at("InstanceUID"));
    ASSERT_FALSE(file.empty());
    const std::string dump = test::CommandOutput("dsrdump '" + file + "' 2>&1");
    for (const char* part : {"COMPLETE", "VERIFIED", "Smith^Anna", "General Hospital", "DOE^JOHN", "No history.",
                             "Brain: Normal here"})
        EXPECT_NE(dump.find(part), std::string::npos) << part << "\n" << dump;
    EXPECT_NE(test::CommandOutput("dcmdump '" + file + "' 2>&1").find(kStudy), std::string::npos);
    for (const std::string& line : debug_.Lines()) {
        EXPECT_EQ(line.find(kSid), std::string::npos) << line;
        EXPECT_EQ(line.find("FP"), std::string::npos) << line;
    }
}

TEST_F(ReportDialogTest, RefusedConnectionsShowTheServiceMessage) {
    struct Case {
        const char* sid;
        const char* login;
        const char* message;
    };
    const Case cases[] = {{"sid-noright", "clerk", "You have no permission to create reports"},
                          {"sid-unknown", kLogin, "Unknown or expired session"}};
    for (const Case& c : cases) {
        notices_.Notices.clear();
        auto d = Dialog(c.sid, c.login);
        d->show();
        ASSERT_EQ(notices_.Notices.size(), 1u);
        EXPECT_EQ(notices_.Notices[0].Text, std::string("An error occurred while connecting to report manager: ") + c.message);
        d->NewReport();  // nothing to insert into: the sets stay closed
        d->close();
    }
    EXPECT_TRUE(service().Rows("vexreports").empty());
}

TEST_F(ReportDialogTest, FailedStoreShowsWhyKeepsTextAndDraftThenStoresOnce) {
    struct Case {
        const char* operation;
        TReportFault fault;
        bool complete;
        const char* hint;
    };
    const Case cases[] = {{"store", TReportFault::ApplyError, false, "The report could not be stored"},
                          {"store", TReportFault::ServerError, false, "status 500"},
                          {"create", TReportFault::ApplyError, true, "The report could not be stored"},
                          {"create", TReportFault::SoapFault, true, "The report service is not available"}};
    size_t stored = 0;
    for (const Case& c : cases) {
        auto d = Dialog();
        d->show();
        d->NewReport();
        d->DescriptionDBEdit->setText(QString("Report %1").arg(stored));
        d->DBRichEdits[2]->setPlainText("Findings typed");
        service().SetFault(c.operation, c.fault, 1);
        notices_.YesNoAnswers = {true};
        if (c.complete) d->SetCompleteClick();
        else d->SaveReportClick();
        EXPECT_EQ(d->StatusText(), "Failed to store report") << c.operation;
        EXPECT_EQ(d->StatusHint(), c.hint);
        EXPECT_EQ(d->DBRichEdits[2]->toPlainText().toStdString(), "Findings typed");
        EXPECT_EQ(service().Rows("vexreports").size(), stored);
        // Closed without storing: the draft stays, and the next showing brings the report back.
        notices_.YesNoAnswers = {false};
        d.reset();
        auto again = Dialog();
        again->show();
        EXPECT_EQ(again->StatusText(), "Restored the unsaved report of this study");
        EXPECT_EQ(again->DescriptionDBEdit->text().toStdString(), "Report " + std::to_string(stored));
        again->SaveReportClick();
        EXPECT_EQ(again->StatusText(), "Successfully stored report");
        ++stored;
        EXPECT_EQ(service().Rows("vexreports").size(), stored);
        again->close();
    }
}

// A silent service holds the call: the dialog keeps taking events, shows after a moment that it
// waits, and its Cancel (the button, or Escape on the box) ends the call at once with the report
// as it was: text in the editor, nothing stored, still to be stored. A normal call then works.
TEST_F(ReportDialogTest, ASilentServiceCanBeCancelledAndLeavesTheReportAsItWas) {
    struct Case {
        const char* operation;
        bool complete;
        bool escape;
    };
    const Case cases[] = {{"store", false, false}, {"create", true, true}};
    size_t stored = 0;
    for (const Case& c : cases) {
        auto d = Dialog();
        d->show();
        d->NewReport();
        d->DescriptionDBEdit->setText("Held report");
        d->DBRichEdits[2]->setPlainText("Findings typed");
        service().SetFault(c.operation, TReportFault::Silent);
        // A beat every 20 ms on the UI thread: its longest gap is the dialog's longest stall, less
        // the time the thread stood runnable while other programs had the cores (the tests run
        // side by side on a loaded machine). Once the wait box shows, it is cancelled as the user
        // would; without a box after three seconds the service is let go, so that a dialog
        // without one fails here quickly.
        QElapsedTimer clock;
        clock.start();
        qint64 last = 0, worst = 0, worstWall = 0, cancelledAt = -1;
        int64_t queuedAtLast = test::RunQueueWaitNs();
        std::string waitText;
        bool otherInputBlocked = false;
        QTimer beat;
        QObject::connect(&beat, &QTimer::timeout, [&] {
            const qint64 now = clock.elapsed();
            const int64_t queued = test::RunQueueWaitNs();
            const qint64 starved = queuedAtLast >= 0 && queued >= queuedAtLast ? (queued - queuedAtLast) / 1000000 : 0;
            worst = std::max(worst, now - last - starved);
            worstWall = std::max(worstWall, now - last);
            last = now;
            queuedAtLast = queued;
            if (cancelledAt >= 0) return;
            if (now > 3000) {
                service().ClearFaults();
                cancelledAt = now;
                return;
            }
            if (now < 600) return;
            for (QWidget* w : QApplication::topLevelWidgets()) {
                auto* box = qobject_cast<QDialog*>(w);
                if (box == nullptr || w->objectName() != "ServiceWaitForm" || !w->isVisible()) continue;
                waitText = box->findChild<QLabel*>()->text().toStdString();
                otherInputBlocked = QApplication::activeModalWidget() == box;
                cancelledAt = now;
                if (c.escape) box->reject();
                else box->findChild<QPushButton*>("btnCancelServiceCall")->click();
                return;
            }
        });
        beat.start(20);
        notices_.YesNoAnswers = {true};
        if (c.complete) d->SetCompleteClick();
        else d->SaveReportClick();
        const qint64 ended = clock.elapsed();
        beat.stop();
        EXPECT_EQ(waitText, "Waiting for the report service...") << c.operation;
        EXPECT_TRUE(otherInputBlocked);
        ASSERT_GE(cancelledAt, 0);
        EXPECT_LT(ended - cancelledAt, 2500) << "the call did not end at the cancel";
        EXPECT_LT(worst, 500) << "the UI thread stalled (" << worstWall << " ms of wall time)";
        EXPECT_EQ(d->StatusText(), "Failed to store report");
        EXPECT_EQ(d->StatusHint(), "cancelled while waiting for the report service");
        EXPECT_EQ(d->DescriptionDBEdit->text().toStdString(), "Held report");
        EXPECT_EQ(d->DBRichEdits[2]->toPlainText().toStdString(), "Findings typed");
        EXPECT_TRUE(d->DataModule().ReportClientDataSet.Modified());
        EXPECT_EQ(service().Rows("vexreports").size(), stored);
        for (QWidget* w : QApplication::topLevelWidgets())
            EXPECT_FALSE(w->objectName() == "ServiceWaitForm" && w->isVisible()) << "the wait box stays";

        // The service answers again: the same report is stored once.
        service().ClearFaults();
        d->SaveReportClick();
        EXPECT_EQ(d->StatusText(), "Successfully stored report");
        ++stored;
        EXPECT_EQ(service().Rows("vexreports").size(), stored);
        d->close();
    }
}

TEST_F(ReportDialogTest, RequiredFieldsTurnRedAndNothingIsSent) {
    auto d = Dialog();
    d->show();
    d->NewReport();
    const size_t calls = service().Calls().size();
    d->SaveReportClick();  // no description
    EXPECT_EQ(d->StatusText(), "Please fill out empty fields (red)");
    EXPECT_TRUE(d->DescriptionDBEdit->property("red").toBool());
    d->DescriptionDBEdit->setText("Named");
    d->edtInstitution->clear();
    d->SetCompleteClick();
    EXPECT_TRUE(d->edtInstitution->property("red").toBool());
    EXPECT_TRUE(notices_.Questions.empty());
    EXPECT_EQ(service().Calls().size(), calls);

    // Closing with text but no description asks for the description and stays open.
    d->DescriptionDBEdit->clear();
    d->DBRichEdits[0]->setPlainText("typed");
    notices_.YesNoAnswers = {true};
    EXPECT_FALSE(d->close());
    EXPECT_TRUE(d->isVisible());
    EXPECT_EQ(d->StatusText(), "Please fill out empty fields (red)");
}

TEST_F(ReportDialogTest, TemplateFormSavesOrDropsTheNewTemplate) {
    auto d = Dialog();
    d->show();
    // Unnamed: the description turns red and the form stays; closing drops the new row.
    QTimer::singleShot(0, [&] {
        auto* f = d->TemplateForm();
        f->SaveTemplate();
        EXPECT_TRUE(f->DescriptionDBEdit->property("red").toBool());
        EXPECT_TRUE(f->isVisible());
        f->close();
    });
    d->NewTemplate();
    EXPECT_EQ(d->templatesGrid->model()->rowCount(), 0);
    QTimer::singleShot(0, [&] {
        auto* f = d->TemplateForm();
        f->DescriptionDBEdit->setText("Chest");
        f->DBRichEdits[1]->setPlainText("Cough");
        f->SaveTemplate();
    });
    d->NewTemplate();
    std::vector<std::map<std::string, std::string>> rows;
    for (const auto& row : service().Rows("templates"))
        if (row.at("login") == kLogin) rows.push_back(row);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].at("description"), "Chest");
    EXPECT_EQ(rows[0].at("login"), kLogin);
    EXPECT_EQ(RtfPlainText(rows[0].at("text_2")), "Cough");
    EXPECT_EQ(d->templatesGrid->model()->rowCount(), 1);
}

TEST_F(ReportDialogTest, LayoutAndPlacement) {
    auto d = Dialog();
    d->MainPanel->resize(500, 514);
    d->FormResize();
    EXPECT_EQ(d->Panels[0]->height(), 90);  // Trunc(451 / 5)
    EXPECT_EQ(d->Panels[1]->y(), d->Panels[0]->y() + 90 + 7);
    TDialogPlacement p{1, 2, 3, 4, 5};
    d->GetDialogPlacement(p);
    EXPECT_EQ(p, (TDialogPlacement{1, 2, 3, 4, 5}));  // nothing remembered yet
    d->SetDialogPlacement({800, 600, 10, 20, 0});
    d->GetDialogPlacement(p);
    EXPECT_EQ(p, (TDialogPlacement{800, 600, 10, 20, 0}));
}

// The tool tip a widget shows when the pointer rests on it ("" when none shows).
std::string ToolTipShown(QWidget* widget) {
    // A tip goes after a short fade: the last one is gone before the pointer rests again.
    QToolTip::hideText();
    for (int i = 0; i < 200 && QToolTip::isVisible(); ++i) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QThread::msleep(5);
    }
    const QPoint at = widget->rect().center();
    QHelpEvent help(QEvent::ToolTip, at, widget->mapToGlobal(at));
    QApplication::sendEvent(widget, &help);
    return QToolTip::isVisible() ? QToolTip::text().toStdString() : std::string();
}

TEST_F(ReportDialogTest, HintsOffShowNoToolTipsButTheStatusLineKeepsItsMessage) {
    auto d = Dialog();
    d->show();
    QTimer::singleShot(0, [&] { d->TemplateForm()->close(); });
    d->NewTemplate();  // the template form, made once
    QLabel* physician = nullptr;
    for (QLabel* label : d->findChildren<QLabel*>())
        if (label->text() == "Reporting phys:") physician = label;
    ASSERT_NE(physician, nullptr);
    const std::pair<QWidget*, const char*> hinted[] = {
        {d->btnSetComplete, "Send complete and verified report to pacs"},
        {d->btnNewTemplate, "Create a new template"},
        {d->btnBoldFont, "bold"},
        {d->btnClose, "Close report dialog"},
        {d->edtInstitution, "The verifying institution"},
        {d->cbbVerification, "select the verification status"},
        {d->reportsGrid, "This menu has right click options"},
        {d->DescriptionDBEdit, "Type a descriptive name for your report"},
        {physician, "The verifying physician"},
    };
    d->SetShowHints(true);
    for (const auto& [widget, hint] : hinted) EXPECT_EQ(ToolTipShown(widget), hint);
    d->SetShowHints(false);
    for (const auto& [widget, hint] : hinted) EXPECT_EQ(ToolTipShown(widget), "") << hint;
    ASSERT_NE(d->TemplateForm(), nullptr);
    EXPECT_EQ(ToolTipShown(d->TemplateForm()->btnSaveReport), "");
    // The reason of a failure is a message, not a hint.
    service().SetFault("store", TReportFault::ApplyError, 1);
    d->NewReport();
    d->DescriptionDBEdit->setText("CT");
    d->SaveReportClick();
    EXPECT_EQ(d->StatusHint(), "The report could not be stored");
    EXPECT_EQ(ToolTipShown(d->edtStatus), d->StatusHint());
    d->SetShowHints(true);
    EXPECT_EQ(ToolTipShown(d->TemplateForm()->btnSaveReport), "Save template");
    QToolTip::hideText();
}

TEST_F(ReportDialogTest, BoldTwiceRestoresTheSelection) {
    auto d = Dialog();
    d->show();
    d->NewReport();
    QTextEdit* e = d->DBRichEdits[1];
    e->setPlainText("abc def");
    d->CurrentEditor = e;
    QTextCursor c = e->textCursor();
    c.setPosition(0);
    c.setPosition(3, QTextCursor::KeepAnchor);
    e->setTextCursor(c);
    const std::string before = d->DataModule().ReportClientDataSet.AsString("text_2");
    d->ToggleStyle(0);
    EXPECT_TRUE(ReadRtf(d->DataModule().ReportClientDataSet.AsString("text_2")).Paragraphs[0].Runs[0].Bold);
    d->ToggleStyle(0);
    EXPECT_EQ(d->DataModule().ReportClientDataSet.AsString("text_2"), before);
}

TEST_F(ReportDialogTest, ReportButtonRefusalsPlacementAndReopening) {
    TImportData import;
    import.ServerURL = server_->BaseUrl();
    import.Alias = "/pacs";
    import.Username = "Smith^Anna";
    import.Login = kLogin;
    import.Database = kDatabase;
    import.SID = kSid;
    import.Fingerprint = "FP";
    TReportEntry entry;
    TReportButtonContext c;
    c.Header = header_.get();
    c.Import = &import;
    c.SeriesItems = 3;
    c.SeriesIndex = 1;
    c.Control = QRect(40, 30, 1000, 700);

    entry.ReportButtonClick(c);  // no file in the active pane
    ASSERT_EQ(notices_.Notices.size(), 1u);
    EXPECT_EQ(notices_.Notices[0].Text, "Active selected view is empty. Select a valid view first");
    EXPECT_EQ(notices_.Notices[0].Title, "Notice");
    c.PaneFile = "/cache/1.2.3";
    entry.ReportButtonClick(c);  // reporting never enabled
    EXPECT_EQ(notices_.Notices.back().Text, "Creating structured reports is not enabled for your account.");
    EXPECT_EQ(entry.ReportForm(), nullptr);
    EXPECT_TRUE(service().Calls().empty());

    import.SetCanCreateReports("true");
    entry.ReportButtonClick(c);
    TStructuredReportMainForm* form = entry.ReportForm();
    ASSERT_NE(form, nullptr);
    EXPECT_EQ(form->geometry(), QRect(40 + 125, 30 + 50, 750, 600));
    EXPECT_EQ(form->SeriesNumberOffset, 2);
    EXPECT_EQ(form->BaseURL(), server_->BaseUrl());
    EXPECT_TRUE(form->isVisible());
    form->setGeometry(200, 100, 800, 640);
    form->close();
    entry.ReportButtonClick(c);
    EXPECT_EQ(entry.ReportForm(), form);  // made once
    EXPECT_EQ(form->geometry(), QRect(200, 100, 800, 640));
    EXPECT_EQ(entry.ReportDialogPlacement, (TDialogPlacement{800, 640, 100, 200, 0}));
    entry.CloseDialog();
    EXPECT_FALSE(form->isVisible());

    entry.Glyph = 1;  // dictation: an empty pane only logs
    c.PaneFile.clear();
    entry.ReportButtonClick(c);
    bool warned = false;
    for (const std::string& line : debug_.Lines())
        warned |= line.find("Active View does not have data assigned!") != std::string::npos;
    EXPECT_TRUE(warned);
}

}  // namespace
}  // namespace vex
