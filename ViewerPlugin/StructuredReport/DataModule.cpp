/*
 * Holds the report service connection and its three record sets, and moves report rows between
 * them. Connect gives each provider its request, builds the report query from StudyUID and opens
 * the sets. Disconnect closes the sets before the connection. Open, ApplyUpdates and the Check and
 * Clean helpers work on whichever set the caller passes. The draft methods touch only the report
 * set and a per-study file named after StudyUID. StudyUID must be set to a valid UID before the
 * report query or a draft path can be made.
 */
#include "ViewerPlugin/StructuredReport/DataModule.h"

#include <unistd.h>

#include "ViewerPlugin/StructuredReport/ReportUrl.h"
#include "ViewerPlugin/core/Log.h"
#include "ViewerPlugin/core/Rtf.h"
#include "ViewerPlugin/dicom/Uid.h"
#include "platform/FileIo.h"
#include "platform/Folders.h"

namespace vex {

namespace {

void Log(uint8_t level, const char* tag, const std::string& text) { TLog::GetInstance().Log(level, tag, text); }

// A missing value and an empty string both count as blank.
bool Blank(const std::optional<std::string>& v) { return !v || v->empty(); }

}  // namespace

TDataModule1::~TDataModule1() = default;

void TDataModule1::Connect(const std::string& URL, const std::string& ReportRequest, const std::string& ConfigRequest,
                           const std::string& TemplateRequest, const std::string& studyUID) {
    // StudyUID is stored first because SetReportQuery and Open both read it.
    StudyUID = studyUID;
    // The session value itself is a secret and stays out of the log.
    Log(TLog::Debug, "Connect", "SessionID: ");
    Log(TLog::Debug, "Connect", "Connecting to SOAP service at: " + LoggableUrl(URL));
    Connection.SetURL(URL);
    // Every provider gets its request before anything is opened, and SetReportQuery runs before
    // any Open. A bad UID therefore throws while all three sets are still closed.
    Connection.DataRequest(configClientDataSet.ProviderName(), ConfigRequest);
    Connection.DataRequest(TemplateClientDataSet.ProviderName(), TemplateRequest);
    Connection.DataRequest(ReportClientDataSet.ProviderName(), ReportRequest);
    SetReportQuery();
    Open(configClientDataSet);
    Open(ReportClientDataSet);
    Open(TemplateClientDataSet);
}

void TDataModule1::Disconnect() {
    // The sets are closed before the connection, so none is left active over a closed connection.
    TemplateClientDataSet.Close();
    ReportClientDataSet.Close();
    configClientDataSet.Close();
    Connection.Close();
    Log(TLog::Debug, "Disconnect", "Disconnecting from SOAP service");
}

void TDataModule1::DataModuleDestroy() { Disconnect(); }

void TDataModule1::SetReportQuery() {
    // The UID check comes before the text is built, so the query only ever holds a checked UID.
    if (!IsDicomUID(StudyUID)) throw TReportServiceError("The study has no valid Study Instance UID");
    std::string quoted;
    for (const char c : StudyUID) {
        quoted += c;
        if (c == '\'') quoted += '\'';  // never for a checked UID, kept for the query's form
    }
    ReportCommandText = "SELECT * FROM vexreports WHERE studyUID = '" + quoted + "'";
}

void TDataModule1::Open(TRecordSet& set) {
    // Only the report set gets the query. The other providers are asked with an empty command
    // text.
    const bool reports = &set == &ReportClientDataSet;
    report::TDataPacket packet = Connection.GetRecords(set.ProviderName(), reports ? ReportCommandText : "");
    if (reports) {
        const int field = packet.FieldIndex("StudyUID");
        size_t dropped = 0;
        std::vector<report::TPacketRow> kept;
        for (report::TPacketRow& row : packet.Rows) {
            // Without a StudyUID field every row is kept. A null StudyUID compares as "" and is
            // dropped. For example, with StudyUID "1.2.3", rows holding "1.2.3", "1.2.4" and null
            // keep only the first and log 2 dropped rows.
            if (field >= 0 && row.Values[static_cast<size_t>(field)].value_or("") != StudyUID) {
                ++dropped;
                continue;
            }
            kept.push_back(std::move(row));
        }
        packet.Rows = std::move(kept);
        if (dropped > 0)
            Log(TLog::Warning, "Open", "Dropped " + std::to_string(dropped) + " report rows of another study");
    }
    set.Load(packet);
}

void TDataModule1::ApplyUpdates(TRecordSet& set, int32_t maxErrors) {
    // Post ends an edit in progress first, so its values count in Modified and Delta. A set with
    // nothing pending makes no service call.
    set.Post();
    if (!set.Modified()) return;
    report::TDataPacket result;
    const int32_t errors = Connection.ApplyUpdates(set.ProviderName(), set.Delta(), maxErrors, result);
    // The answer is merged before any throw, so the changes that were applied become the new
    // originals, and only the failed ones stay pending.
    const std::string message = set.Merge(result);
    if (errors > 0) throw TReportServiceError(message.empty() ? "The service reported an error" : message);
    // Even with no error count, a non-empty merge message throws. One example is an answer with
    // fewer rows than changes.
    if (!message.empty()) throw TReportServiceError(message);
}

void TDataModule1::CheckIdIsZero(TRecordSet& set) {
    try {
        // Only a null id leads to a new row. CheckSetIsInInsertMode calls Insert unless the set is
        // already inserting, and "0" is then written into that current row.
        if (set.IsNull("id")) {
            CheckSetIsInInsertMode(set);
            Log(TLog::Debug, "CheckSetIdIsZero", "id is zero, inserting");
            set.SetValue("id", std::string("0"));
        }
    } catch (const std::exception& e) {
        Log(TLog::Error, "CheckIdIsZero", std::string("Exception: ") + e.what());
    }
}

void TDataModule1::CheckSetIsInInsertMode(TRecordSet& set) {
    if (set.State() != TRecordSet::TState::Insert) {
        Log(TLog::Debug, "CheckSetIsInInsertMode", "Changing dataset to insert mode");
        set.Insert();
    }
}

void TDataModule1::CheckSetIsInEditMode(TRecordSet& set) {
    // A row being inserted already takes values, so Insert is left as it is instead of being
    // switched to Edit.
    if (set.State() != TRecordSet::TState::Edit && set.State() != TRecordSet::TState::Insert) {
        Log(TLog::Debug, "CheckSetIsInInsertMode", "Changing dataset to edit mode");
        set.Edit();
    }
}

void TDataModule1::CleanDataSet(TRecordSet& set) {
    try {
        // A set that is not open holds no row of ours: there is nothing to clean, and fetching
        // the rows only to look at them would make a closing dialog wait on the service.
        if (!set.Active()) return;
        // The row being worked on stays current (the callers go on to write into it); only when it
        // was itself removed does the first row become current.
        int keep = set.RecNo();
        // index follows the position of the row under examination. After a Delete the next row
        // slides into the same position, so index only grows on Next.
        int index = 0;
        set.First();
        while (!set.Eof()) {
            // Only a never-stored row with a blank description and no plain text in any of text_1
            // to text_5 counts as empty. A field the set lacks counts as empty.
            bool empty = set.RowState() == TRecordSet::TRowState::Inserted && Blank(set.Value("description"));
            for (int i = 1; empty && i <= 5; ++i) {
                const std::string field = "text_" + std::to_string(i);
                if (set.HasField(field) && !RtfPlainText(set.AsString(field)).empty()) empty = false;
            }
            if (!empty) {
                set.Next();
                ++index;
                continue;
            }
            Log(TLog::Debug, "CleanDataSet", "Deleting record");
            // The kept position moves with deletions before it. For example, with 4 rows, current
            // 2 and row 0 empty, keep becomes 1, which is still the same row.
            if (index < keep) --keep;
            else if (index == keep) keep = -1;
            // Delete on the last row makes the new last row current. That row was already kept,
            // and without the break it would be looked at again under a wrong index.
            const bool last = index == set.RecordCount() - 1;
            set.Delete();
            if (last) break;
        }
        // A current row that was deleted leaves keep at -1, so the first row becomes current.
        if (keep >= 0 && keep < set.RecordCount()) set.MoveTo(keep);
        else set.First();
    } catch (const std::exception& e) {
        Log(TLog::Error, "CleanDataSet", std::string("Exception: ") + e.what());
    }
}

std::string TDataModule1::DraftFile() const {
    // An empty path tells every caller that there is no draft for this study.
    if (!IsDicomUID(StudyUID)) return {};
    return platform::UserProductDir() + "ReportDrafts/" + StudyUID + ".xml";
}

bool TDataModule1::SaveDraft() {
    const std::string file = DraftFile();
    // Without a current row there is nothing to write. The failing step fills error, and the file
    // is written with mode 0600.
    if (file.empty() || ReportClientDataSet.RecNo() < 0) return false;
    std::string error;
    if (!platform::EnsureDirectory(platform::UserProductDir() + "ReportDrafts", &error) ||
        !platform::ReplaceFileContents(file, report::WritePacket(ReportClientDataSet.CurrentRowPacket()), 0600, false,
                                       &error)) {
        Log(TLog::Error, "SaveDraft", "Cannot keep the report draft: " + error);
        return false;
    }
    return true;
}

void TDataModule1::DeleteDraft() {
    const std::string file = DraftFile();
    // The unlink result is not checked, so a missing draft file counts the same as a removed one.
    if (!file.empty()) ::unlink(file.c_str());
}

bool TDataModule1::RestoreDraft() {
    const std::string file = DraftFile();
    if (file.empty() || !ReportClientDataSet.Active()) return false;
    std::string text, error;
    // Reading stops at report::kMaxAnswerBytes. A file that is missing, unreadable or too large
    // counts as no draft.
    if (platform::ReadRegularFile(file, text, report::kMaxAnswerBytes, &error) != platform::ReadResult::Ok) return false;
    report::TDataPacket draft;
    // A draft must hold exactly one row, the one SaveDraft wrote.
    if (!report::ReadPacket(text, draft, error) || draft.Rows.size() != 1) {
        Log(TLog::Warning, "RestoreDraft", "Unreadable report draft ignored: " + error);
        return false;
    }
    const report::TPacketRow& row = draft.Rows.front();
    auto draftValue = [&](const std::string& name) -> std::optional<std::string> {
        const int i = draft.FieldIndex(name);
        return i < 0 ? std::nullopt : row.Values[static_cast<size_t>(i)];
    };
    // A draft without a StudyUID field is accepted. One that names another study is refused.
    if (draftValue("StudyUID").value_or(StudyUID) != StudyUID) return false;
    TRecordSet& set = ReportClientDataSet;
    const std::string id = draftValue("id").value_or("");
    bool found = false;
    // An empty id or "0" means the row was never stored. Any other id is searched for, and the
    // loop leaves a found row current, so the draft's values go over it.
    if (!id.empty() && id != "0") {
        for (set.First(); !set.Eof(); set.Next()) {
            if (set.AsString("id") == id) {
                found = true;
                break;
            }
        }
    }
    // A stored row that is no longer in the set is also restored as a new row.
    if (!found) set.Append();
    for (const report::TPacketField& f : draft.Fields)
        if (set.HasField(f.Name)) set.SetValue(f.Name, draftValue(f.Name));
    // A new row carries id "0", the same mark CheckIdIsZero gives an unsaved row.
    if (!found) set.SetValue("id", std::string("0"));
    Log(TLog::Debug, "RestoreDraft", "Restored the unsaved report of this study");
    return true;
}

}  // namespace vex
