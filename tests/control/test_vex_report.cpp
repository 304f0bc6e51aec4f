// The report button of a running control: the control, made through its component entry, gets
// the archive stand-in's own page (pydicom's CT and MR images on loopback, the page's user with
// its seeded template, CanCreateReports "true"), the button opens the report dialog for the
// study in the active pane, a report is written from the template, stored, completed and
// verified through the archive's SOAP report service, and the Structured Report the archive then
// serves is read back with dcmtk's dsrdump.

#include <gtest/gtest.h>

#include <httplib.h>

#include <QAction>
#include <QComboBox>
#include <QTextCursor>
#include <QTextEdit>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "ViewerPlugin/StructuredReport/forms/ReportDialog.h"
#include "ViewerPlugin/StructuredReport/forms/ReportEntry.h"
#include "ViewerPlugin/control/Settings.h"
#include "ViewerPlugin/control/VeXComponent.h"
#include "ViewerPlugin/core/DateTime.h"
#include "ViewerPlugin/core/Rtf.h"
#include "ViewerPlugin/dicom/DatasetTree.h"
#include "ViewerPlugin/dicom/DicomHolder.h"
#include "ViewerPlugin/transfer/CommonHelper.h"
#include "ViewerPlugin/transfer/ImportData.h"
#include "ViewerPlugin/view/pane/TdView.h"
#include "archive/ArchiveServer.h"
#include "archive/ReportService.h"
#include "platform/Notifier.h"
#include "platform/component/Component.h"
#include "tests/control/VeXTestEnv.h"

namespace vex {
namespace {

using namespace vex::component;
using test::TVeXTestEnv;

constexpr const char* kFingerprint = "fp-SECRET-43";

class VeXReportTest : public ::testing::Test {
protected:
    void SetUp() override {
        notifier_ = std::make_unique<platform::TScopedNotifier>(notices_);
        server_ = std::make_unique<archive::TArchiveServer>(env_.PydicomArchive());
        ASSERT_TRUE(server_->Start());
        previousClock_ = SetClock([] { return LocalDateTime{2024, 3, 5, 9, 7, 3, 0}; });
    }
    void TearDown() override {
        SetClock(previousClock_);
        dispatch_.reset();
        control_.reset();
        if (server_) {
            server_->Release();
            server_->Stop();
        }
    }

    HRESULT Put(const std::string& name, const TVariant& value) {
        DISPID id = 0;
        const HRESULT hr = dispatch_->GetIDsOfNames(name, id);
        if (Failed(hr)) return hr;
        return dispatch_->Invoke(id, TInvokeKind::PropertyPut, std::span<const TVariant>(&value, 1), nullptr);
    }

    // The control as a host makes it, given the archive's page line by line ("Name<TAB>Value",
    // the image count as a number) without the put `leftOut`, then `extra` puts; returns its form
    // once pane 1 shows a file.
    TVeX& StartFromPage(const std::vector<std::pair<std::string, std::string>>& extra, const std::string& leftOut = {}) {
        control_ = TComPtr<IUnknown>(CreateVeXControl());
        EXPECT_TRUE(Succeeded(control_->QueryInterface(IID_IDispatch, dispatch_.put())));
        TVeX& form = *FormOfControl(control_.get());
        std::istringstream page(server_->PageText());
        for (std::string line; std::getline(page, line);) {
            const size_t tab = line.find('\t');
            const std::string name = line.substr(0, tab), value = line.substr(tab + 1);
            if (name == "SetImageCount" || name == leftOut) continue;  // the count last, after the extra puts
            EXPECT_TRUE(Succeeded(Put(name, TVariant(value)))) << name;
        }
        for (const auto& [name, value] : extra) EXPECT_TRUE(Succeeded(Put(name, TVariant(value)))) << name;
        EXPECT_TRUE(Succeeded(Put("SetImageCount", TVariant(static_cast<int32_t>(server_->Images().size())))));
        EXPECT_TRUE(TVeXTestEnv::WaitFor([&] { return form.Started; }));
        EXPECT_TRUE(TVeXTestEnv::WaitFor([&] { return !form.dView1->GetDCMfilename().empty(); }, 8000));
        return form;
    }

    // The file the archive serves for `uid`, fetched with the page's address.
    std::string Fetch(const std::string& uid) {
        httplib::Client client("127.0.0.1", server_->Port());
        client.set_read_timeout(10, 0);
        auto answer = client.Get(std::string(archive::kPageAlias) + "/viewer.php?uid=" + uid);
        if (!answer || answer->status != 200) return {};
        const std::string file = env_.Root() + "/fetched-" + uid + ".dcm";
        std::ofstream(file, std::ios::binary) << answer->body;
        return file;
    }

    TVeXTestEnv env_;
    platform::TRecordingNotifier notices_;
    std::unique_ptr<platform::TScopedNotifier> notifier_;
    std::unique_ptr<archive::TArchiveServer> server_;
    TComPtr<IUnknown> control_;
    TComPtr<IDispatch> dispatch_;
    ClockFunction previousClock_;
};

TEST_F(VeXReportTest, TheButtonReportsOnTheShownStudyAndTheArchiveServesTheVerifiedReport) {
    TVeX& form = StartFromPage({{"Fingerprint", kFingerprint}});
    ASSERT_FALSE(HasFatalFailure());
    const TdcmHdrObj& header = *form.GetActiveView()->FHdrObj;
    const std::string studyUid = header.GetTagValue({0x0020, 0x000D});
    const std::string patient = header.GetTagValue({0x0010, 0x0010});
    ASSERT_FALSE(studyUid.empty());

    form.ReportButtonClick();
    ASSERT_TRUE(form.ReportEntry_);
    TStructuredReportMainForm* d = form.ReportEntry_->ReportForm();
    ASSERT_NE(d, nullptr);
    ASSERT_TRUE(d->isVisible());
    ASSERT_TRUE(notices_.Notices.empty()) << notices_.Notices[0].Text;
    EXPECT_NE(d->windowTitle().toStdString().find("Patient: "), std::string::npos);
    EXPECT_EQ(d->Doc.Get("StudyUID"), studyUid);
    EXPECT_EQ(d->edtReportingPhys->text().toStdString(), "demo");  // the page's user
    ASSERT_EQ(d->templatesGrid->model()->rowCount(), 1);
    EXPECT_EQ(d->reportsGrid->model()->rowCount(), 0);

    // A new report from the template, with a line typed after the inserted findings.
    d->NewReport();
    d->DescriptionDBEdit->setText("CT head, first read");
    d->SelectTemplate(0);
    d->InsertTemplate();
    QTextEdit* findings = d->DBRichEdits[2];
    QTextCursor end = findings->textCursor();
    end.movePosition(QTextCursor::End);
    findings->setTextCursor(end);
    findings->insertPlainText(" Sinuses clear.");
    d->DBRichEdits[4]->setPlainText("Follow-up in 6 months \xE2\x80\x93 MRI.");
    const std::string history = d->DBRichEdits[0]->toPlainText().toStdString();
    const std::string typedFindings = findings->toPlainText().toStdString();
    d->SaveReportClick();
    EXPECT_EQ(d->StatusText(), "Successfully stored report");

    notices_.YesNoAnswers = {true};
    d->SetCompleteClick();
    ASSERT_EQ(d->StatusText(), "Report created and stored on PACS") << d->StatusHint();
    const auto rows = server_->Reports().Rows("vexreports");
    ASSERT_EQ(rows.size(), 1u);  // the created report updated the stored row
    EXPECT_EQ(rows[0].at("StudyUID"), studyUid);
    EXPECT_EQ(RtfPlainText(rows[0].at("text_3")), typedFindings);

    const std::string file = Fetch(rows[0].at("InstanceUID"));
    ASSERT_FALSE(file.empty());
    const std::string dump = test::CommandOutput("dsrdump +Pl +Pc '" + file + "' 2>&1");
    // A template section goes into an empty editor after a space.
    const std::string parts[] = {"Basic Text SR",
                                 "Completion Flag     : COMPLETE",
                                 "Verification Flag   : VERIFIED",
                                 "Verifying Observers : 2024-03-05 09:07:03, demo, ",
                                 "(18748-4,LN,\"Diagnostic Imaging Report\")",
                                 "(121060,DCM,\"History\")=\"" + history + "\"",
                                 "(121070,DCM,\"Findings\")=\"" + typedFindings + "\"",
                                 "(121062,DCM,\"Request\")=\" Exclusion of bleeding.\"",
                                 "(121072,DCM,\"Impressions\")=\" Normal CT of the head.\"",
                                 "(121074,DCM,\"Recommendations\")=\"Follow-up in 6 months \xE2\x80\x93 MRI.\""};
    for (const std::string& part : parts)
        EXPECT_NE(dump.find(part), std::string::npos) << part << "\n" << dump;
    const std::string header2 = test::CommandOutput("dcmdump +P 0020,000d +P 0010,0010 '" + file + "' 2>&1");
    EXPECT_NE(header2.find(studyUid), std::string::npos) << header2;
    EXPECT_NE(header2.find(patient), std::string::npos) << header2;

    // Closing hides the dialog; the next click shows the same dialog with the stored report.
    d->close();
    form.ReportButtonClick();
    EXPECT_EQ(form.ReportEntry_->ReportForm(), d);
    EXPECT_TRUE(d->isVisible());
    EXPECT_EQ(d->reportsGrid->model()->rowCount(), 1);

    // Neither the session nor the fingerprint reached the log.
    const std::string log = env_.Log();
    for (const std::string& secret : {server_->SessionId(), std::string(kFingerprint)})
        EXPECT_EQ(log.find(secret), std::string::npos) << secret;
}

// An earlier start the same day left the study in the day cache: the workers take the files from
// there without converting them, and the pane reads them through the checked DICOM library from
// the first image on, so the report button finds its image (no "empty view" notice).
TEST_F(VeXReportTest, ADayCacheFromAnEarlierStartShowsItsImageAndReportsAtOnce) {
    // As in a new process: no DICOM library loaded yet.
    TDICOM::GetInstance("", "dicom.dll").Unload();
    TDICOM::ClearLibraryDir();
    ASSERT_FALSE(TDICOM::GetInstance("", "dicom.dll").Loaded());
    std::string cache;
    TCommonHelper::GetCacheDir(cache);
    for (const auto& image : server_->Images()) std::filesystem::copy_file(image.File, cache + image.SopUid);

    TVeX& form = StartFromPage({{"Fingerprint", kFingerprint}});
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_FALSE(form.GetActiveView()->GetDCMfilename().empty());
    ASSERT_TRUE(form.GetActiveView()->FHdrObj);
    EXPECT_FALSE(form.GetActiveView()->FHdrObj->GetTagValue({0x0020, 0x000D}).empty());
    form.ReportButtonClick();
    EXPECT_TRUE(notices_.Notices.empty()) << notices_.Notices[0].Text;
    ASSERT_NE(form.ReportEntry_->ReportForm(), nullptr);
    EXPECT_TRUE(form.ReportEntry_->ReportForm()->isVisible());
}

// With "Decompress on loading" the workers keep the compressed files as they came and the pane
// expands them through the DICOM library: start-up has pointed that library at its checked folder,
// so the first image shows and the report button finds it.
TEST_F(VeXReportTest, CompressedFilesKeptAsTheyCameShowThroughTheCheckedLibrary) {
    // As in a new process: no DICOM library loaded yet.
    TDICOM::GetInstance("", "dicom.dll").Unload();
    TDICOM::ClearLibraryDir();
    ASSERT_FALSE(TDICOM::GetInstance("", "dicom.dll").Loaded());
    StoreSettingsCookie(cookie::DownloadStyle, cookie::OnTheFly);

    TVeX& form = StartFromPage({{"Fingerprint", kFingerprint}});
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_FALSE(form.ImportData->DecompressAfterReceive);
    ASSERT_FALSE(form.GetActiveView()->GetDCMfilename().empty());
    form.ReportButtonClick();
    EXPECT_TRUE(notices_.Notices.empty()) << notices_.Notices[0].Text;
    ASSERT_NE(form.ReportEntry_->ReportForm(), nullptr);
    EXPECT_TRUE(form.ReportEntry_->ReportForm()->isVisible());
}

// The dialog is modeless: the user may turn to another study while it is open. A report never
// takes the header of another study than its own, and the dialog then works on the study shown.
TEST_F(VeXReportTest, TurningToAnotherStudyStoresTheOpenReportWithItsOwnStudyAndReloadsTheDialog) {
    TVeX& form = StartFromPage({{"Fingerprint", kFingerprint}});
    ASSERT_FALSE(HasFatalFailure());
    auto shown = [&](int32_t tag) {
        const TdView* view = form.GetActiveView();
        return view->FHdrObj && !view->GetDCMfilename().empty() ? view->FHdrObj->GetTagValue({0x0010, tag}) : "";
    };
    auto shownStudy = [&] {
        const TdView* view = form.GetActiveView();
        return view->FHdrObj && !view->GetDCMfilename().empty() ? view->FHdrObj->GetTagValue({0x0020, 0x000D}) : "";
    };
    const std::string firstStudy = shownStudy(), firstPatient = shown(0x0010);
    ASSERT_FALSE(firstStudy.empty());
    ASSERT_EQ(form.StudyComboBox->count(), 2);

    form.ReportButtonClick();
    TStructuredReportMainForm* d = form.ReportEntry_->ReportForm();
    ASSERT_NE(d, nullptr);
    d->NewReport();
    d->DescriptionDBEdit->setText("First study, not yet stored");
    d->DBRichEdits[2]->setPlainText("Finding of the first study.");

    // The other study in the active pane, the dialog still open with the unsaved report.
    form.StudyComboBox->setCurrentIndex(1);
    ASSERT_TRUE(TVeXTestEnv::WaitFor([&] { return !shownStudy().empty() && shownStudy() != firstStudy; }, 8000));
    const std::string secondStudy = shownStudy(), secondPatient = shown(0x0010);
    ASSERT_NE(secondPatient, firstPatient);
    notices_.YesNoAnswers = {true};
    form.ReportButtonClick();
    ASSERT_EQ(notices_.Questions.size(), 1u);
    EXPECT_EQ(notices_.Questions[0], "Changes have been made to the current report. Do you want to store the report?");
    auto rows = server_->Reports().Rows("vexreports");
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].at("StudyUID"), firstStudy);
    EXPECT_EQ(rows[0].at("PatientLastName"), firstPatient);
    EXPECT_EQ(RtfPlainText(rows[0].at("text_3")), "Finding of the first study.");

    // The same dialog, now on the second study: its patient, its (empty) list of reports.
    EXPECT_EQ(form.ReportEntry_->ReportForm(), d);
    EXPECT_TRUE(d->isVisible());
    EXPECT_EQ(d->Doc.Get("StudyUID"), secondStudy);
    EXPECT_EQ(d->reportsGrid->model()->rowCount(), 0);
    d->NewReport();
    d->DescriptionDBEdit->setText("Second study");
    d->SaveReportClick();
    EXPECT_EQ(d->StatusText(), "Successfully stored report");
    rows = server_->Reports().Rows("vexreports");
    ASSERT_EQ(rows.size(), 2u);
    for (const auto& row : rows)
        EXPECT_EQ(row.at("PatientLastName"), row.at("StudyUID") == firstStudy ? firstPatient : secondPatient)
            << row.at("description");

    // Back on the first study, nothing unsaved: no question, the first study's report listed.
    form.StudyComboBox->setCurrentIndex(0);
    ASSERT_TRUE(TVeXTestEnv::WaitFor([&] { return shownStudy() == firstStudy; }, 8000));
    form.ReportButtonClick();
    EXPECT_EQ(notices_.Questions.size(), 1u);
    EXPECT_EQ(d->Doc.Get("StudyUID"), firstStudy);
    ASSERT_EQ(d->reportsGrid->model()->rowCount(), 1);
    d->SelectReport(0);
    EXPECT_EQ(d->DescriptionDBEdit->text().toStdString(), "First study, not yet stored");
}

// "Show Hints" reaches the report dialog, at once when it is open, and what the user chose last is
// what "config.ini" keeps, whatever the dialog remembered when it was closed.
TEST_F(VeXReportTest, TheHintsSwitchReachesTheDialogAndIsKeptAsChosen) {
    {
        TVeX& form = StartFromPage({{"Fingerprint", kFingerprint}});
        ASSERT_FALSE(HasFatalFailure());
        ASSERT_TRUE(form.ShowHints1->isChecked());
        form.ReportButtonClick();
        TStructuredReportMainForm* d = form.ReportEntry_->ReportForm();
        ASSERT_NE(d, nullptr);
        EXPECT_TRUE(d->HintsShown());
        form.ShowHints1->trigger();  // off, with the dialog open
        EXPECT_FALSE(d->HintsShown());
        d->close();
        form.ShowHints1->trigger();  // on, after it closed with hints off
        form.ReportButtonClick();
        EXPECT_TRUE(d->HintsShown());
        d->close();
        form.ShowHints1->trigger();  // off again, the dialog closed with hints on
        EXPECT_EQ(form.ReportDialogPlacement.ShowHints, 0);
        form.ReportButtonClick();
        EXPECT_FALSE(d->HintsShown());
        EXPECT_EQ(form.ReportDialogPlacement.ShowHints, 0);
        d->close();
    }
    dispatch_.reset();
    control_.reset();  // shutdown writes "config.ini"
    std::ifstream in(env_.Root() + "/data/VeVODI/config.ini");
    const std::string config((std::istreambuf_iterator<char>(in)), {});
    EXPECT_NE(config.find("ShowHints=0"), std::string::npos) << config;
}

// Ending the viewer while the report service has fallen silent waits on the service a moment, not
// its silence limit of 30 s: a dialog whose rows never came asks the service nothing more, and a
// report the user has not stored is still offered for storing and, not getting through, stays in
// its draft for the next showing.
TEST_F(VeXReportTest, EndingTheViewerWaitsOnASilentReportServiceOnlyAMoment) {
    struct Case {
        const char* name;
        bool rowsCame;  // the dialog's rows came before the service fell silent
    };
    for (const Case& c : {Case{"the dialog's rows never came", false}, Case{"a report not yet stored", true}}) {
        SCOPED_TRACE(c.name);
        archive::TReportService& service = server_->Reports();
        service.ClearFaults();
        if (!c.rowsCame) service.SetFault("open", archive::TReportFault::ServerError);
        notices_.Notices.clear();
        notices_.Questions.clear();
        TVeX& form = StartFromPage({{"Fingerprint", kFingerprint}});
        ASSERT_FALSE(HasFatalFailure());
        form.ReportButtonClick();
        TStructuredReportMainForm* d = form.ReportEntry_->ReportForm();
        ASSERT_NE(d, nullptr);
        ASSERT_TRUE(d->isVisible());
        ASSERT_EQ(d->DataModule().ReportClientDataSet.Active(), c.rowsCame);
        std::string draft;
        if (c.rowsCame) {
            d->NewReport();
            d->DescriptionDBEdit->setText("Unstored read");
            d->DBRichEdits[2]->setPlainText("Sinuses clear.");
            draft = d->DataModule().DraftFile();
            ASSERT_FALSE(draft.empty());
            notices_.YesNoAnswers = {true};
        }
        for (const char* operation : {"connect", "open", "store", "create", "delete", "template"})
            service.SetFault(operation, archive::TReportFault::Silent);
        const size_t callsBefore = service.Calls().size();

        const auto start = std::chrono::steady_clock::now();
        dispatch_.reset();
        control_.reset();
        const auto ended = std::chrono::steady_clock::now() - start;
        // A second of the service's time and the control's own ending; generous for a loaded
        // machine under sanitizers, far below the silence limit.
        EXPECT_LT(ended, std::chrono::seconds(8));
        const std::vector<std::string> calls = service.Calls();
        if (c.rowsCame) {
            ASSERT_EQ(notices_.Questions.size(), 1u);
            EXPECT_EQ(notices_.Questions[0], "Changes have been made to the current report. Do you want to store the report?");
            // The store was tried, and the report is kept where the next showing finds it.
            ASSERT_EQ(calls.size(), callsBefore + 1);
            EXPECT_EQ(calls.back(), "SAS_ApplyUpdates reportDsProvider store");
            std::ifstream in(draft);
            const std::string kept((std::istreambuf_iterator<char>(in)), {});
            EXPECT_NE(kept.find("Unstored read"), std::string::npos) << kept;
            EXPECT_NE(kept.find("Sinuses clear."), std::string::npos) << kept;
        } else {
            EXPECT_TRUE(notices_.Questions.empty());
            EXPECT_EQ(calls.size(), callsBefore);  // nothing fetched only to be cleaned
        }
        service.ClearFaults();  // the held call ends
    }
}

TEST_F(VeXReportTest, WithoutTheReportRightTheButtonOpensNoDialogAndSendsNothing) {
    // A page that never puts "true" (a later "false" would not take the right back).
    TVeX& form = StartFromPage({}, "CanCreateReports");
    ASSERT_FALSE(HasFatalFailure());
    form.ReportButtonClick();
    ASSERT_EQ(notices_.Notices.size(), 1u);
    EXPECT_EQ(notices_.Notices[0].Text, "Creating structured reports is not enabled for your account.");
    EXPECT_EQ(notices_.Notices[0].Title, "Notice");
    EXPECT_EQ(form.ReportEntry_->ReportForm(), nullptr);
    EXPECT_TRUE(server_->Reports().Calls().empty());
}

}  // namespace
}  // namespace vex
