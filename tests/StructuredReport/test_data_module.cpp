/*
 * Tests the report data module against the loopback archive. It covers session checks on connect,
 * storing reports and writing back their ids, SR files for complete reports, per-login templates,
 * the only accepted query text, fault messages, drafts kept across failed stores, failing deletes,
 * and the removal of empty new rows. Each test connects one or more TDataModule1 objects, which
 * loads the report and template record sets. Tests then edit rows and call ApplyUpdates, checking
 * the service's stored rows, its call log and the archive's files.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <string>
#include <vector>

#include "ViewerPlugin/StructuredReport/DataModule.h"
#include "ViewerPlugin/core/Rtf.h"
#include "tests/StructuredReport/ReportServiceFixture.h"

namespace vex {
namespace {

using archive::TReportFault;
using test::kDatabase;
using test::kLogin;
using test::kSid;
using test::kStudy;

// Fills a report row as the dialog does: header fields, description and five sections.
void FillRow(TRecordSet& set, const std::string& description, const std::string& instanceUid, bool complete) {
    // The series and creation UIDs are derived from instanceUid by appending ".1" and ".2", so
    // each new instance UID gives distinct UIDs. complete sets COMPLETE/VERIFIED, and
    // PARTIAL/UNVERIFIED otherwise.
    const std::vector<std::pair<const char*, std::string>> values = {
        {"PatientID", "123"},          {"PatientFirstName", ""},       {"PatientLastName", "DOE^JOHN"},
        {"PatientBirthday", "19700101"}, {"PatientSex", "M"},            {"StudyUID", kStudy},
        {"StudyID", "S1"},             {"StudyDate", "20240305"},      {"StudyTime", "090703"},
        {"StudyDescription", "CT HEAD"}, {"SeriesUID", std::string(instanceUid) + ".1"}, {"SeriesNumber", "4"},
        {"SeriesDescription", "TAV Structured Report"}, {"InstanceUID", instanceUid}, {"InstanceNumber", "1"},
        {"InstanceCreationUID", std::string(instanceUid) + ".2"}, {"InstanceCreationDate", "20240305"},
        {"InstanceCreationTime", "09:07:03"}, {"CompletionFlag", complete ? "COMPLETE" : "PARTIAL"},
        {"VerificationFlag", complete ? "VERIFIED" : "UNVERIFIED"}, {"ObserverPos", "1"},
        {"ObserverDateTime", "2024-03-05T09:07:03"}, {"ObserverName", "Smith^Anna"},
        {"ObserverOrganization", "General Hospital"}, {"ContentDate", "20240305"}, {"ContentTime", "09:07:03"}};
    for (const auto& [name, value] : values) set.SetValue(name, value);
    set.SetValue("description", description);
    // The third section holds a UTF-8 multibyte character, so tests can check that non-ASCII text
    // survives RTF and the SR file.
    const char* sections[] = {"History text", "Request text", "Findings: caf\xC3\xA9", "Impression text", "Recommend text"};
    for (int i = 0; i < 5; ++i) set.SetValue("text_" + std::to_string(i + 1), PlainTextToRtf(sections[i]));
    // CreateReport is "1" only for complete rows, and the tests expect an SR file only for those.
    set.SetValue("CreateReport", std::string(complete ? "1" : "0"));
}

class DataModuleTest : public test::ReportServiceFixture {
protected:
    // Defaults to the fixture's study and database, so only the session and login vary between
    // tests.
    void ConnectAs(TDataModule1& dm, const std::string& sid, const std::string& login, const std::string& study = kStudy) {
        dm.Connect(ServiceUrl(), login, kDatabase, sid, study);
    }
};

TEST_F(DataModuleTest, StoreWritesBackTheIdSoASecondStoreUpdates) {
    TDataModule1 dm;
    ConnectAs(dm, kSid, kLogin);
    // A fresh study has no reports, and the query is bound to that study's UID.
    EXPECT_EQ(dm.ReportClientDataSet.RecordCount(), 0);
    EXPECT_EQ(dm.ReportCommandText, std::string("SELECT * FROM vexreports WHERE studyUID = '") + kStudy + "'");
    dm.ReportClientDataSet.Insert();
    // A new row must still carry id 0 before its first store.
    dm.CheckIdIsZero(dm.ReportClientDataSet);
    FillRow(dm.ReportClientDataSet, "First", "1.2.3.4.5", false);
    dm.ApplyUpdates(dm.ReportClientDataSet, 0);
    // After a successful store the set is no longer modified, and the row holds the
    // service-assigned id instead of 0.
    EXPECT_FALSE(dm.ReportClientDataSet.Modified());
    const std::string id = dm.ReportClientDataSet.AsString("id");
    EXPECT_NE(id, "0");
    dm.ReportClientDataSet.SetValue("description", "First, revised");
    // Because the id was written back, this second apply updates the existing row; a single row in
    // the table shows that no second insert happened.
    dm.ApplyUpdates(dm.ReportClientDataSet, 0);
    const auto rows = service().Rows("vexreports");
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].at("id"), id);
    EXPECT_EQ(rows[0].at("description"), "First, revised");
    EXPECT_EQ(rows[0].at("login"), kLogin);
    // The stored RTF, read back as plain text, keeps the multibyte character.
    EXPECT_EQ(RtfPlainText(rows[0].at("text_3")), "Findings: caf\xC3\xA9");

    // Reopened: the same row and the same rich text.
    TDataModule1 again;
    ConnectAs(again, kSid, kLogin);
    ASSERT_EQ(again.ReportClientDataSet.RecordCount(), 1);
    EXPECT_EQ(again.ReportClientDataSet.AsString("text_3"), dm.ReportClientDataSet.AsString("text_3"));
    // No captured debug line may contain the session id or the login.
    for (const std::string& line : debug_.Lines()) {
        EXPECT_EQ(line.find(kSid), std::string::npos) << line;
        EXPECT_EQ(line.find(kLogin), std::string::npos) << line;
    }
}

TEST_F(DataModuleTest, CreatedReportIsACompleteVerifiedSrServedByTheArchive) {
    TDataModule1 dm;
    ConnectAs(dm, kSid, kLogin);
    dm.ReportClientDataSet.Insert();
    FillRow(dm.ReportClientDataSet, "Final", "1.2.826.0.1.3680043.2.9471.111.2.99", true);
    dm.ApplyUpdates(dm.ReportClientDataSet, 0);
    // FileOf returns the archive file for an instance UID, or an empty string when none was
    // created.
    const std::string file = server_->FileOf("1.2.826.0.1.3680043.2.9471.111.2.99");
    ASSERT_FALSE(file.empty());
    // dsrdump and dcmdump are DCMTK tools, and their output must contain the header values and all
    // five sections. The findings check stops before the multibyte character, because its printed
    // form depends on the tool.
    const std::string dump = test::CommandOutput("dsrdump '" + file + "' 2>&1");
    for (const char* part : {"Basic Text SR", "COMPLETE", "VERIFIED", "Smith^Anna", "General Hospital", "DOE^JOHN",
                             "History text", "Request text", "Findings: caf", "Impression text", "Recommend text",
                             "Diagnostic Imaging Report"})
        EXPECT_NE(dump.find(part), std::string::npos) << part << "\n" << dump;
    const std::string header = test::CommandOutput("dcmdump '" + file + "' 2>&1");
    EXPECT_NE(header.find(kStudy), std::string::npos) << header;
    EXPECT_NE(header.find("(0040,a073)"), std::string::npos);  // verifying observer sequence
}

TEST_F(DataModuleTest, TheServiceChecksSessionLoginAndRight) {
    struct Case {
        const char* sid;
        const char* login;
        const char* message;
    };
    // Each case must make Connect throw with exactly that message: a session without the right, an
    // unknown session, and a valid session paired with a login that is not its own.
    const Case cases[] = {{"sid-noright", "clerk", "You have no permission to create reports"},
                          {"sid-unknown", kLogin, "Unknown or expired session"},
                          {kSid, "drjones", "The login does not belong to this session"}};
    for (const Case& c : cases) {
        TDataModule1 dm;
        try {
            ConnectAs(dm, c.sid, c.login);
            ADD_FAILURE() << c.sid;
        } catch (const TReportServiceError& e) {
            EXPECT_STREQ(e.what(), c.message);
        }
    }
    // The failed connects must leave the report table empty.
    EXPECT_TRUE(service().Rows("vexreports").empty());
}

TEST_F(DataModuleTest, TemplatesBelongToTheirLogin) {
    service().AddTemplate("drjones", "Jones only", {"a", "b", "c", "d", "e"});
    // Only the connected login's templates load, so the set holds one row with the id that
    // AddTemplate returned.
    const int64_t mine = service().AddTemplate(kLogin, "Mine", {"h", "", "f", "", ""});
    TDataModule1 dm;
    ConnectAs(dm, kSid, kLogin);
    ASSERT_EQ(dm.TemplateClientDataSet.RecordCount(), 1);
    EXPECT_EQ(dm.TemplateClientDataSet.AsString("id"), std::to_string(mine));
    // A change aimed at another login's template (its id in the original row) fails and stores nothing.
    TDataModule1 other;
    ConnectAs(other, "sid-other", "drjones");
    report::TDataPacket delta;
    delta.Fields = {{"id", true}, {"description", false}};
    // The delta carries the original, modified and deleted rows for a template of another login,
    // so the service must refuse both changes.
    delta.Rows = {{report::kRowOriginal, {std::to_string(mine), "Mine"}},
                  {report::kRowModified, {std::to_string(mine), "hijacked"}},
                  {report::kRowDeleted, {std::to_string(mine), "Mine"}}};
    report::TDataPacket result;
    // With -1 as the third argument, the return value counts the errors (2), and result holds two
    // rows, the first with the service's message in its second value.
    EXPECT_EQ(other.Connection.ApplyUpdates("templateDsProvider", delta, -1, result), 2);
    ASSERT_EQ(result.Rows.size(), 2u);
    EXPECT_EQ(result.Rows[0].Values[1], "Record not found or changed by another user");
    bool found = false;
    // The template keeps its original description.
    for (const auto& row : service().Rows("templates")) {
        if (row.at("id") != std::to_string(mine)) continue;
        found = true;
        EXPECT_EQ(row.at("description"), "Mine");
    }
    EXPECT_TRUE(found);
}

TEST_F(DataModuleTest, OnlyTheReportQueryOfACheckedUidIsAccepted) {
    TDataModule1 dm;
    ConnectAs(dm, kSid, kLogin);
    // Three texts must be refused: one without a WHERE clause, one with an injected OR, and one
    // querying the templates table.
    for (const std::string& text : {std::string("SELECT * FROM vexreports"),
                                   std::string("SELECT * FROM vexreports WHERE studyUID = '1' OR '1'='1'"),
                                   std::string("SELECT * FROM templates WHERE studyUID = '1.2'")}) {
        try {
            dm.Connection.GetRecords("reportDsProvider", text);
            ADD_FAILURE() << text;
        } catch (const TReportServiceError& e) {
            EXPECT_STREQ(e.what(), "Command text not accepted");
        }
    }
    // A quote in the study UID makes building the query throw instead of embedding the quote in
    // SQL.
    dm.StudyUID = "1.2.3'--";
    EXPECT_THROW(dm.SetReportQuery(), TReportServiceError);
}

TEST_F(DataModuleTest, RowsOfAnotherStudyAreDropped) {
    TDataModule1 writer;
    ConnectAs(writer, kSid, kLogin);
    writer.ReportClientDataSet.Insert();
    FillRow(writer.ReportClientDataSet, "Other study", "1.2.3.4.6", false);
    // Overriding StudyUID after FillRow stores this row under another study.
    writer.ReportClientDataSet.SetValue("StudyUID", std::string("1.2.999"));
    writer.ApplyUpdates(writer.ReportClientDataSet, 0);
    // The stand-in lists by study, so another study's row never comes back for this one.
    TDataModule1 reader;
    ConnectAs(reader, kSid, kLogin);
    EXPECT_EQ(reader.ReportClientDataSet.RecordCount(), 0);
}

// Every way the service can fail reaches the caller as one clear error, with nothing stored.
TEST_F(DataModuleTest, FaultsOfConnectingAreClearErrors) {
    struct Case {
        TReportFault fault;
        const char* operation;
        const char* message;
    };
    // Transport and envelope faults are armed on "connect". Decoding faults are armed on "open",
    // the loading call, and surface with the decoder's own message; OverCap reports the 16 MiB
    // answer limit.
    const Case cases[] = {
        {TReportFault::NotFound, "connect", "status 404"},
        {TReportFault::ServerError, "connect", "status 500"},
        {TReportFault::Html, "connect", "not a SOAP envelope"},
        {TReportFault::SoapFault, "connect", "The report service is not available"},
        {TReportFault::Malformed, "connect", "malformed XML"},
        {TReportFault::WrongElement, "connect", "unexpected answer element \"SAS_GetParamsResponse\""},
        {TReportFault::BadBase64, "open", "bad base64 in the answer"},
        {TReportFault::BinaryPacket, "open", "unsupported data packet"},
        {TReportFault::MissingFields, "open", "answer without data"},
        {TReportFault::OverCap, "open", "the answer is larger than 16777216 bytes"},
    };
    for (const Case& c : cases) {
        // Clearing first leaves only this case's fault armed.
        service().ClearFaults();
        service().SetFault(c.operation, c.fault, 1);
        TDataModule1 dm;
        try {
            ConnectAs(dm, kSid, kLogin);
            ADD_FAILURE() << c.message;
        } catch (const TReportServiceError& e) {
            EXPECT_STREQ(e.what(), c.message);
        }
    }
    // With the server stopped, connecting must still fail with a TReportServiceError.
    server_->Stop();
    TDataModule1 dm;
    EXPECT_THROW(ConnectAs(dm, kSid, kLogin), TReportServiceError);
}

TEST_F(DataModuleTest, FailedStoreKeepsTheRowAndStoresItOnceLater) {
    struct Case {
        const char* operation;
        TReportFault fault;
        bool complete;
        const char* message;
    };
    // Store faults use partial rows, while the create faults use complete rows, which also produce
    // an SR file.
    const Case cases[] = {{"store", TReportFault::ApplyError, false, "The report could not be stored"},
                          {"store", TReportFault::SoapFault, false, "The report service is not available"},
                          {"create", TReportFault::ApplyError, true, "The report could not be stored"},
                          {"create", TReportFault::MissingFields, true, "answer without an error count"}};
    // stored counts the rows the service holds so far, and it also numbers the instance UIDs so
    // each case has its own file.
    int stored = 0;
    for (const Case& c : cases) {
        TDataModule1 dm;
        ConnectAs(dm, kSid, kLogin);
        dm.ReportClientDataSet.Insert();
        const std::string uid = "1.2.3.7." + std::to_string(stored + 1);
        FillRow(dm.ReportClientDataSet, "Pending", uid, c.complete);
        // The draft is saved before the failing store. A failed apply must keep the row modified,
        // leave the table count unchanged and create no file.
        ASSERT_TRUE(dm.SaveDraft());
        service().SetFault(c.operation, c.fault, 1);
        try {
            dm.ApplyUpdates(dm.ReportClientDataSet, 0);
            ADD_FAILURE() << c.operation;
        } catch (const TReportServiceError& e) {
            EXPECT_STREQ(e.what(), c.message);
        }
        EXPECT_TRUE(dm.ReportClientDataSet.Modified());
        EXPECT_EQ(service().Rows("vexreports").size(), static_cast<size_t>(stored));
        EXPECT_TRUE(server_->FileOf(uid).empty());
        struct stat st {};
        ASSERT_EQ(::stat(dm.DraftFile().c_str(), &st), 0);
        // The draft file must be readable and writable by its owner only.
        EXPECT_EQ(st.st_mode & 0777, 0600u);

        // A new showing of the study restores the draft, and the service, back, stores it once.
        TDataModule1 later;
        ConnectAs(later, kSid, kLogin);
        // A new module for the same study restores the draft as a modified row, and one apply
        // stores it. After DeleteDraft nothing is left to restore.
        ASSERT_TRUE(later.RestoreDraft());
        EXPECT_TRUE(later.ReportClientDataSet.Modified());
        EXPECT_EQ(later.ReportClientDataSet.AsString("description"), "Pending");
        later.ApplyUpdates(later.ReportClientDataSet, 0);
        later.DeleteDraft();
        ++stored;
        EXPECT_EQ(service().Rows("vexreports").size(), static_cast<size_t>(stored));
        // An SR file exists only for the complete cases.
        EXPECT_EQ(server_->FileOf(uid).empty(), !c.complete);
        EXPECT_FALSE(later.RestoreDraft());
    }
}

TEST_F(DataModuleTest, DeleteFailureKeepsTheRow) {
    TDataModule1 dm;
    ConnectAs(dm, kSid, kLogin);
    dm.ReportClientDataSet.Insert();
    FillRow(dm.ReportClientDataSet, "To delete", "1.2.3.8", false);
    dm.ApplyUpdates(dm.ReportClientDataSet, 0);
    // Only the delete fails. The row stays after the throwing apply, the retry removes it, and the
    // call log ends with that delete.
    service().SetFault("delete", TReportFault::ApplyError, 1);
    dm.ReportClientDataSet.Delete();
    EXPECT_THROW(dm.ApplyUpdates(dm.ReportClientDataSet, -1), TReportServiceError);
    EXPECT_EQ(service().Rows("vexreports").size(), 1u);
    dm.ApplyUpdates(dm.ReportClientDataSet, -1);
    EXPECT_TRUE(service().Rows("vexreports").empty());
    const std::vector<std::string> calls = service().Calls();
    EXPECT_EQ(calls.back(), "SAS_ApplyUpdates reportDsProvider delete");
}

TEST_F(DataModuleTest, CleanDataSetDropsOnlyEmptyNewRows) {
    TDataModule1 dm;
    ConnectAs(dm, kSid, kLogin);
    TRecordSet& set = dm.ReportClientDataSet;
    // This first row is stored with an empty description but keeps the sections from FillRow.
    set.Append();
    FillRow(set, "", "1.2.3.9", false);  // stored without a description: kept
    dm.ApplyUpdates(set, 0);
    const char* descriptions[] = {"A", "", "B"};
    // Three unstored rows with id 0 are named "A", empty and "B"; only the empty one has neither a
    // name nor text.
    for (const char* d : descriptions) {
        set.Append();
        dm.CheckIdIsZero(set);
        set.SetValue("description", std::string(d));
    }
    set.Append();
    set.SetValue("description", std::string(""));
    set.SetValue("text_2", PlainTextToRtf("typed but unnamed"));  // text without a name: kept
    // Only the new row without a description or text is removed; the stored row and the named or
    // text-bearing new rows stay in order.
    dm.CleanDataSet(set);
    std::vector<std::string> left;
    for (set.First(); !set.Eof(); set.Next()) left.push_back(set.AsString("description") + "|" + RtfPlainText(set.AsString("text_2")));
    EXPECT_EQ(left, (std::vector<std::string>{"|Request text", "A|", "B|", "|typed but unnamed"}));
    set.First();
    // After cleaning, First() puts the cursor on record 0.
    EXPECT_EQ(set.RecNo(), 0);
}

}  // namespace
}  // namespace vex

namespace vex {
namespace {

// The archive's page user (its session id, login and database "demo") reports from the seeded template.
TEST_F(DataModuleTest, ThePageUserHasTheSeededTemplate) {
    TDataModule1 dm;
    // Connects with the server's own session id, with login and database "demo", instead of one of
    // the fixture's users.
    dm.Connect(ServiceUrl(), "demo", "demo", server_->SessionId(), kStudy);
    ASSERT_EQ(dm.TemplateClientDataSet.RecordCount(), 1);
    EXPECT_EQ(dm.TemplateClientDataSet.AsString("description"), "Normal CT head");
}

}  // namespace
}  // namespace vex
