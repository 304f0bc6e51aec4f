/*
 * Answers the report dialog's SOAP calls from an in-memory SQLite database that holds report rows,
 * templates and per-database config rows. Handle takes the service lock and hands each call to
 * Dispatch, which parses the SOAP body, reads the session cookie, names the operation and applies
 * any fault set for it. A connect call (SAS_DataRequest) fills the session one field per provider,
 * an open call (SAS_GetRecords) queries rows for the checked user, and an apply call
 * (SAS_ApplyUpdates) runs each changed row in its own savepoint inside one transaction. Rows
 * flagged CreateReport also become Basic Text SR files, which are renamed into the folder only
 * after the commit. Users come from AddUser or LoadUsers and must be added before their sessions
 * can open or change anything.
 */
#include "archive/ReportService.h"

#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmdata/dcfilefo.h>
#include <dcmtk/dcmsr/dsrdoc.h>
#include <sqlite3.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <random>
#include <sstream>

#include "ViewerPlugin/StructuredReport/wire/DataPacket.h"
#include "ViewerPlugin/core/Rtf.h"

namespace vex::archive {

using report::TDataPacket;
using report::TPacketField;
using report::TPacketRow;

namespace {

// Cookie that carries the session id: Dispatch sets it on a connect call that has no known session
// and reads it back on every call.
constexpr const char* kCookieName = "DSSESSION";
// The status Dispatch gives a call the silent service holds.
constexpr int kHeld = -1;
// The only accepted providers. A connect call stores its Data value in the session field this name
// selects: config sets Database, templates sets SID, reports sets Login.
constexpr const char* kConfig = "configDsProvider";
constexpr const char* kTemplates = "templateDsProvider";
constexpr const char* kReports = "reportDsProvider";

// Accepts 1 to 64 characters of digits and single dots, with no dot at either end. Because the
// last character is never a dot, s[i + 1] is always inside the string. "1.2.840" passes, while
// "1..2", ".1" and "1.2a" fail. Passing this check is what lets a UID become a file name under the
// folder.
bool IsUid(const std::string& s) {
    if (s.empty() || s.size() > 64 || s.front() == '.' || s.back() == '.') return false;
    for (size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '.') {
            if (s[i + 1] == '.') return false;
        } else if (s[i] < '0' || s[i] > '9') {
            return false;
        }
    }
    return true;
}

// Shared column order for templates and reports; Query, UPDATE and INSERT all bind values by this
// order.
std::vector<std::string> TemplateColumns() {
    return {"id", "description", "text_1", "text_2", "text_3", "text_4", "text_5"};
}

// The template columns, then the report header fields, then the CreateReport flag. The constructor
// builds the vexreports table from this list, so a field added here also becomes a table column.
std::vector<std::string> ReportColumns() {
    std::vector<std::string> c = TemplateColumns();
    for (const char* f : report::kReportHeaderFields) c.emplace_back(f);
    c.emplace_back("CreateReport");
    return c;
}

// A prepared statement that finalises itself.
class Statement {
public:
    // A failed prepare throws with SQLite's message; Handle turns that exception into a SOAP fault
    // with status 500.
    Statement(sqlite3* db, const std::string& sql) {
        if (sqlite3_prepare_v2(db, sql.c_str(), -1, &stmt_, nullptr) != SQLITE_OK)
            throw std::runtime_error(std::string("database: ") + sqlite3_errmsg(db));
    }
    ~Statement() { sqlite3_finalize(stmt_); }
    // nullopt binds NULL. SQLITE_TRANSIENT makes SQLite copy the text, so a temporary string may
    // be bound.
    Statement& Bind(int i, const std::optional<std::string>& v) {
        if (v) sqlite3_bind_text(stmt_, i, v->data(), static_cast<int>(v->size()), SQLITE_TRANSIENT);
        else sqlite3_bind_null(stmt_, i);
        return *this;
    }
    Statement& Bind(int i, int64_t v) {
        sqlite3_bind_int64(stmt_, i, v);
        return *this;
    }
    // Returns true for each row and false when the statement is done; any other result code
    // throws.
    bool Step() {
        const int rc = sqlite3_step(stmt_);
        if (rc == SQLITE_ROW) return true;
        if (rc == SQLITE_DONE) return false;
        throw std::runtime_error(std::string("database: ") + sqlite3_errmsg(sqlite3_db_handle(stmt_)));
    }
    // A NULL column gives nullopt, kept apart from empty text. The text is read by its byte count,
    // so an embedded NUL does not cut it.
    std::optional<std::string> Column(int i) const {
        if (sqlite3_column_type(stmt_, i) == SQLITE_NULL) return std::nullopt;
        const auto* t = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, i));
        return std::string(t, static_cast<size_t>(sqlite3_column_bytes(stmt_, i)));
    }
    int Columns() const { return sqlite3_column_count(stmt_); }
    std::string ColumnName(int i) const { return sqlite3_column_name(stmt_, i); }

private:
    sqlite3_stmt* stmt_ = nullptr;
};

// Runs a statement to its end and discards its rows; used for table creation and for BEGIN,
// SAVEPOINT, ROLLBACK and COMMIT.
void Exec(sqlite3* db, const std::string& sql) {
    Statement s(db, sql);
    while (s.Step()) {
    }
}

// Column names are quoted, but table and where are pasted into the SQL as given, and only args are
// bound. Rows come in id order, and the packet's field flag is set only for id and CreateReport.
TDataPacket Query(sqlite3* db, const std::vector<std::string>& columns, const std::string& table,
                  const std::string& where, const std::vector<std::string>& args) {
    std::string sql = "SELECT ";
    for (size_t i = 0; i < columns.size(); ++i) sql += (i ? ", \"" : "\"") + columns[i] + "\"";
    sql += " FROM " + table + " WHERE " + where + " ORDER BY id";
    Statement s(db, sql);
    for (size_t i = 0; i < args.size(); ++i) s.Bind(static_cast<int>(i + 1), args[i]);
    TDataPacket p;
    for (const std::string& c : columns) p.Fields.push_back({c, c == "id" || c == "CreateReport"});
    while (s.Step()) {
        TPacketRow row;
        for (size_t i = 0; i < columns.size(); ++i) row.Values.push_back(s.Column(static_cast<int>(i)));
        p.Rows.push_back(std::move(row));
    }
    return p;
}

// Gives an empty string when the field is absent, when the row is shorter than the field list, or
// when the value is NULL.
std::string Value(const TDataPacket& p, const TPacketRow& r, const char* name) {
    const int i = p.FieldIndex(name);
    return i < 0 || i >= static_cast<int>(r.Values.size()) ? std::string() : r.Values[static_cast<size_t>(i)].value_or("");
}

// Keeps only the digits, so "12:30:05" becomes "123005" before it reaches the DICOM date and time
// setters.
std::string DigitsOnly(const std::string& s) {
    std::string out;
    for (char c : s)
        if (c >= '0' && c <= '9') out += c;
    return out;
}

// Turns a bad DCMTK condition into an exception that names the step; Dispatch records its text as
// that change's error.
void Check(const OFCondition& c, const char* what) {
    if (c.bad()) throw std::runtime_error(std::string("cannot create the report (") + what + "): " + c.text());
}

// The Basic Text SR of a report row, written to `file`.
void WriteStructuredReport(const TDataPacket& p, const TPacketRow& r, const std::string& file) {
    // Reads a row field as OFString; a missing field gives an empty value.
    auto v = [&](const char* name) { return OFString(Value(p, r, name).c_str()); };
    DSRDocument doc(DSRTypes::DT_BasicTextSR);
    Check(doc.setSpecificCharacterSetType(DSRTypes::CS_UTF8), "character set");
    Check(doc.setPatientName(v("PatientLastName")), "patient name");
    Check(doc.setPatientID(v("PatientID")), "patient id");
    Check(doc.setPatientBirthDate(v("PatientBirthday")), "birth date");
    Check(doc.setPatientSex(v("PatientSex")), "sex");
    // Starts a series in the given study. The Series Instance UID it makes is later replaced by
    // the row's own value.
    Check(doc.createNewSeriesInStudy(v("StudyUID")), "study");
    Check(doc.setStudyID(v("StudyID")), "study id");
    Check(doc.setStudyDate(v("StudyDate")), "study date");
    Check(doc.setStudyTime(v("StudyTime")), "study time");
    Check(doc.setStudyDescription(v("StudyDescription")), "study description");
    Check(doc.setSeriesDescription(v("SeriesDescription")), "series description");
    Check(doc.setSeriesNumber(v("SeriesNumber")), "series number");
    Check(doc.setInstanceNumber(v("InstanceNumber")), "instance number");
    Check(doc.setContentDate(OFString(DigitsOnly(Value(p, r, "ContentDate")).c_str())), "content date");
    Check(doc.setContentTime(OFString(DigitsOnly(Value(p, r, "ContentTime")).c_str())), "content time");
    DSRDocumentTree& tree = doc.getTree();
    // The root container carries the report title; each non-empty section is added below it.
    if (tree.addContentItem(DSRTypes::RT_isRoot, DSRTypes::VT_Container) == 0) throw std::runtime_error("cannot create the report tree");
    Check(tree.getCurrentContentItem().setConceptName(DSRCodedEntryValue("18748-4", "LN", "Diagnostic Imaging Report")), "title");
    struct Section {
        const char* field;
        const char* code;
        const char* meaning;
    };
    const Section sections[] = {{"text_1", "121060", "History"},
                                {"text_2", "121062", "Request"},
                                {"text_3", "121070", "Findings"},
                                {"text_4", "121072", "Impressions"},
                                {"text_5", "121074", "Recommendations"}};
    // The first section goes below the root and every later one after the previous section. goUp
    // leaves the text item, so the next AM_afterCurrent adds a sibling section rather than a
    // second text. A section whose RTF gives no plain text is skipped; if every section is empty,
    // the root has no children.
    bool first = true;
    for (const Section& s : sections) {
        const std::string text = RtfPlainText(Value(p, r, s.field));
        if (text.empty()) continue;
        if (tree.addContentItem(DSRTypes::RT_contains, DSRTypes::VT_Container,
                                first ? DSRTypes::AM_belowCurrent : DSRTypes::AM_afterCurrent) == 0)
            throw std::runtime_error("cannot create the report tree");
        first = false;
        Check(tree.getCurrentContentItem().setConceptName(DSRCodedEntryValue(s.code, "DCM", s.meaning)), "section");
        if (tree.addContentItem(DSRTypes::RT_contains, DSRTypes::VT_Text, DSRTypes::AM_belowCurrent) == 0)
            throw std::runtime_error("cannot create the report tree");
        Check(tree.getCurrentContentItem().setConceptName(DSRCodedEntryValue(s.code, "DCM", s.meaning)), "text");
        Check(tree.getCurrentContentItem().setStringValue(OFString(text.c_str()), false), "text");
        tree.goUp();
    }
    // Only the exact values COMPLETE and VERIFIED trigger completion and verification; any other
    // value leaves the document as created.
    if (Value(p, r, "CompletionFlag") == "COMPLETE") Check(doc.completeDocument(), "completion");
    if (Value(p, r, "VerificationFlag") == "VERIFIED") {
        const std::string dt = DigitsOnly(Value(p, r, "ObserverDateTime"));
        Check(doc.verifyDocument(v("ObserverName"), v("ObserverOrganization"), OFString(dt.c_str())), "verification");
    }
    // After the document is written, the series and SOP Instance UIDs are overwritten with the
    // row's values. This way the file's SOP Instance UID equals the UID in its name, <uid>.dcm.
    DcmFileFormat fileFormat;
    DcmDataset* dataset = fileFormat.getDataset();
    Check(doc.write(*dataset), "writing");
    Check(dataset->putAndInsertString(DCM_SeriesInstanceUID, v("SeriesUID").c_str()), "series uid");
    Check(dataset->putAndInsertString(DCM_SOPInstanceUID, v("InstanceUID").c_str()), "instance uid");
    Check(fileFormat.saveFile(file.c_str(), EXS_LittleEndianExplicit), "saving");
}

}  // namespace

// The database lives in memory only, so nothing survives this object. vexreports gets an
// autoincrement id, a login column and one TEXT column per report column except id.
TReportService::TReportService(std::string folder) : folder_(std::move(folder)) {
    if (sqlite3_open(":memory:", &db_) != SQLITE_OK) throw std::runtime_error("cannot open the report database");
    std::string reports = "CREATE TABLE vexreports (id INTEGER PRIMARY KEY AUTOINCREMENT, login TEXT";
    for (const std::string& c : ReportColumns())
        if (c != "id") reports += ", \"" + c + "\" TEXT";
    Exec(db_, reports + ")");
    Exec(db_, "CREATE TABLE templates (id INTEGER PRIMARY KEY AUTOINCREMENT, login TEXT, description TEXT, "
              "text_1 TEXT, text_2 TEXT, text_3 TEXT, text_4 TEXT, text_5 TEXT)");
    Exec(db_, "CREATE TABLE config (id INTEGER PRIMARY KEY AUTOINCREMENT, database TEXT, name TEXT, value TEXT)");
}

TReportService::~TReportService() { sqlite3_close(db_); }

// Each user also adds a config row for their database, with ReportType 'Structured Report'. Two
// users of the same database add two rows, and an open on config returns both.
void TReportService::AddUser(const TReportUser& user) {
    std::lock_guard lock(mutex_);
    users_.push_back(user);
    Statement s(db_, "INSERT INTO config (database, name, value) VALUES (?, 'ReportType', 'Structured Report')");
    s.Bind(1, user.Database).Step();
}

// Each line holds SID, Login, Database and a right separated by whitespace; blank lines and lines
// starting with '#' are skipped, and only a right of "1" grants reporting. Fields after the fourth
// are ignored. The first bad line returns false, but users read before it stay added.
bool TReportService::LoadUsers(const std::string& fileName, std::string* error) {
    std::ifstream in(fileName);
    if (!in) {
        if (error) *error = "cannot read " + fileName;
        return false;
    }
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#') continue;
        std::istringstream fields(line);
        TReportUser u;
        std::string right;
        if (!(fields >> u.SID >> u.Login >> u.Database >> right)) {
            if (error) *error = "bad user line in " + fileName;
            return false;
        }
        u.CanReport = right == "1";
        AddUser(u);
    }
    return true;
}

// Missing texts are stored as empty strings rather than NULL, and texts beyond five are ignored.
// Returns the new row id.
int64_t TReportService::AddTemplate(const std::string& login, const std::string& description,
                                    const std::vector<std::string>& texts) {
    std::lock_guard lock(mutex_);
    Statement s(db_, "INSERT INTO templates (login, description, text_1, text_2, text_3, text_4, text_5) "
                     "VALUES (?, ?, ?, ?, ?, ?, ?)");
    s.Bind(1, login).Bind(2, description);
    for (int i = 0; i < 5; ++i) s.Bind(3 + i, i < static_cast<int>(texts.size()) ? texts[i] : std::string());
    s.Step();
    return sqlite3_last_insert_rowid(db_);
}

// Replaces any earlier fault for the same operation. TakeFault reads the count: a negative count
// keeps the fault for good, and zero answers nothing.
void TReportService::SetFault(const std::string& operation, TReportFault fault, int count) {
    std::lock_guard lock(mutex_);
    faults_[operation] = {fault, count};
}

// Raising clearings_ and notifying wakes every call held by Silent; each then answers 503.
void TReportService::ClearFaults() {
    std::lock_guard lock(mutex_);
    faults_.clear();
    ++clearings_;
    faultsCleared_.notify_all();
}

// Called from Dispatch while Handle holds mutex_. With count 2, the first two calls get the fault;
// the third sees 0 and gets None.
TReportFault TReportService::TakeFault(const std::string& operation) {
    const auto it = faults_.find(operation);
    if (it == faults_.end() || it->second.first == TReportFault::None || it->second.second == 0) return TReportFault::None;
    if (it->second.second > 0) --it->second.second;
    return it->second.first;
}

std::vector<std::string> TReportService::Calls() const {
    std::lock_guard lock(mutex_);
    return calls_;
}

// The callback gets the file name without folder and ".dcm", which is the instance UID, and the
// full path. It runs on Dispatch's thread with mutex_ held.
void TReportService::SetOnStored(std::function<void(const std::string&, const std::string&)> onStored) {
    std::lock_guard lock(mutex_);
    onStored_ = std::move(onStored);
}

// Only the two named tables are accepted, because the name is pasted into the SQL; any other name
// gives no rows. NULL values come back as empty strings.
std::vector<std::map<std::string, std::string>> TReportService::Rows(const std::string& table) const {
    std::lock_guard lock(mutex_);
    if (table != "vexreports" && table != "templates") return {};
    Statement s(db_, "SELECT * FROM " + table + " ORDER BY id");
    std::vector<std::map<std::string, std::string>> rows;
    while (s.Step()) {
        std::map<std::string, std::string> row;
        for (int i = 0; i < s.Columns(); ++i) row[s.ColumnName(i)] = s.Column(i).value_or("");
        rows.push_back(std::move(row));
    }
    return rows;
}

// The first user whose SID matches decides; a session with an empty SID matches nobody. If that
// user fails on login, database or right, the call is refused without trying a later user with the
// same SID. An empty result means the session is accepted.
std::string TReportService::CheckUser(const Session& s, TReportUser& user) const {
    for (const TReportUser& u : users_) {
        if (u.SID != s.SID || s.SID.empty()) continue;
        if (u.Login != s.Login) return "The login does not belong to this session";
        if (u.Database != s.Database) return "The database does not belong to this session";
        if (!u.CanReport) return "You have no permission to create reports";
        user = u;
        return {};
    }
    return "Unknown or expired session";
}

// The whole call runs under mutex_. Any exception from Dispatch becomes a 500 SOAP fault, with the
// exception text as its message.
TReportAnswer TReportService::Handle(const std::string& body, const std::string& cookieHeader) {
    std::unique_lock lock(mutex_);
    std::string operation;
    TReportAnswer answer;
    try {
        answer = Dispatch(body, cookieHeader, operation);
    } catch (const std::exception& e) {
        answer.Status = 500;
        answer.Body = report::BuildSoapFault("SOAP-ENV:Server", e.what());
    }
    if (answer.Status == kHeld) {
        // A silent service: the call is held, other calls go on meanwhile.
        const uint64_t clearings = clearings_;
        // wait_for releases mutex_ while it waits, so other calls go on. The saved counter means
        // only a ClearFaults made after the hold began wakes the call. Whether cleared or timed
        // out after a minute, the answer is 503.
        faultsCleared_.wait_for(lock, std::chrono::minutes(1), [&] { return clearings_ != clearings; });
        answer.Status = 503;
        answer.ContentType = "text/plain";
        answer.Body = "Service Unavailable";
    }
    return answer;
}

// Parses the call, names the operation, applies a fault if one is set, then runs connect, open or
// apply. Errors throw, and Handle turns them into SOAP faults.
TReportAnswer TReportService::Dispatch(const std::string& body, const std::string& cookieHeader, std::string& operation) {
    TReportAnswer answer;
    report::TSoapMessage call;
    std::string error;
    if (!report::ParseSoap(body, call, error) || call.Fault) throw std::runtime_error("Bad request: " + error);
    const std::string provider = call.Values["ProviderName"];
    if (provider != kConfig && provider != kTemplates && provider != kReports)
        throw std::runtime_error("Unknown provider");

    // The session of this connection, from its cookie.
    std::string sessionId;
    // Splits the header on ';' and strips leading spaces; if DSSESSION appears more than once, the
    // last one wins. "a=1; DSSESSION=abc" gives "abc", and an empty header gives no session.
    for (size_t pos = 0; pos <= cookieHeader.size();) {
        size_t end = cookieHeader.find(';', pos);
        if (end == std::string::npos) end = cookieHeader.size();
        std::string item = cookieHeader.substr(pos, end - pos);
        while (!item.empty() && item.front() == ' ') item.erase(0, 1);
        if (item.rfind(std::string(kCookieName) + "=", 0) == 0) sessionId = item.substr(std::string(kCookieName).size() + 1);
        pos = end + 1;
    }

    // Which operation this is, for faults and the call log.
    TDataPacket delta;
    // Operations are connect, open, template, store, delete and create. In an apply call each row
    // may reset the name, so when both delete and create rows appear, the later row decides.
    if (call.Method == "SAS_DataRequest") {
        operation = "connect";
    } else if (call.Method == "SAS_GetRecords") {
        operation = "open";
    } else if (call.Method == "SAS_ApplyUpdates") {
        if (!report::DecodePacketVariant(call.Values["Delta"], delta, error)) throw std::runtime_error("Bad change set: " + error);
        operation = provider == kTemplates ? "template" : "store";
        for (const TPacketRow& r : delta.Rows) {
            if (r.RowState == report::kRowDeleted && provider == kReports) operation = "delete";
            if ((r.RowState == report::kRowInserted || r.RowState == report::kRowModified) &&
                Value(delta, r, "CreateReport") == "1" && provider == kReports)
                operation = "create";
        }
    } else {
        throw std::runtime_error("Unknown method " + call.Method);
    }
    // The call is logged before its fault is taken, so faulted calls appear in Calls too.
    calls_.push_back(call.Method + " " + provider + " " + operation);

    // ApplyError is not answered in the switch. It reaches the change loop, where it makes every
    // change fail.
    const TReportFault fault = TakeFault(operation);
    auto response = [&](const std::vector<report::TSoapValue>& values) {
        answer.Body = report::BuildSoapResponse(call.Method, values);
        return answer;
    };
    switch (fault) {
        case TReportFault::NotFound:
            answer.Status = 404;
            answer.ContentType = "text/plain";
            answer.Body = "Not Found";
            return answer;
        case TReportFault::ServerError:
            answer.Status = 500;
            answer.ContentType = "text/plain";
            answer.Body = "Internal Server Error";
            return answer;
        case TReportFault::Html:
            answer.ContentType = "text/html";
            answer.Body = "<html><head><title>Login</title></head><body><p>Please log in.</p></body></html>";
            return answer;
        case TReportFault::SoapFault:
            answer.Status = 500;
            answer.Body = report::BuildSoapFault("SOAP-ENV:Server", "The report service is not available");
            return answer;
        case TReportFault::Malformed:
            answer.Body = "<SOAP-ENV:Envelope><SOAP-ENV:Body><broken";
            return answer;
        case TReportFault::BadBase64:
            return response({{"return", "xsd:base64Binary", "!!not*base64"}, {"ErrorCount", "xsd:int", "0"}});
        case TReportFault::BinaryPacket:
            return response({{"return", "xsd:base64Binary", report::Base64Encode(std::string("\x96\x19\xE0\xBD\x01\x00\x00\x00", 8))},
                             {"ErrorCount", "xsd:int", "0"}});
        case TReportFault::WrongElement:
            answer.Body = report::BuildSoapResponse("SAS_GetParams", {{"return", "xsd:string", ""}});
            return answer;
        case TReportFault::MissingFields:
            return response({});
        // Marks the call as held; Handle then waits until ClearFaults or the one-minute limit.
        case TReportFault::Silent:
            answer.Status = kHeld;
            return answer;
        case TReportFault::OverCap:
            // A 17 MiB string (17 << 20 bytes) as the return value.
            answer.Body = report::BuildSoapResponse(call.Method, {{"return", "xsd:string", std::string(17u << 20, 'A')}});
            return answer;
        default:
            break;
    }

    // A missing or unknown cookie starts a new session. Its id is two random 32-bit values and a
    // 16-bit counter in hex, 20 characters, which fits the 40-byte buffer, and it goes back as a
    // cookie. One connect per provider is needed to fill Database, SID and Login.
    if (call.Method == "SAS_DataRequest") {
        if (sessionId.empty() || sessions_.count(sessionId) == 0) {
            std::random_device rd;
            char buffer[40];
            std::snprintf(buffer, sizeof buffer, "%08x%08x%04llx", rd(), rd(),
                          static_cast<unsigned long long>(++sessionCounter_ & 0xFFFF));
            sessionId = buffer;
            sessions_[sessionId] = {};
            answer.SetCookie = std::string(kCookieName) + "=" + sessionId;
        }
        Session& s = sessions_[sessionId];
        const std::string& data = call.Values["Data"];
        if (provider == kConfig) s.Database = data;
        else if (provider == kTemplates) s.SID = data;
        else s.Login = data;
        return response({{"return", "xsd:string", ""}});
    }

    // Every open or apply call needs a known session that passes CheckUser; a refusal is thrown
    // with its reason.
    const auto session = sessions_.find(sessionId);
    if (session == sessions_.end()) throw std::runtime_error("Unknown or expired session");
    TReportUser user;
    const std::string refusal = CheckUser(session->second, user);
    if (!refusal.empty()) throw std::runtime_error(refusal);

    if (call.Method == "SAS_GetRecords") {
        TDataPacket packet;
        if (provider == kConfig) {
            packet = Query(db_, {"id", "name", "value"}, "config", "database = ?", {user.Database});
        } else if (provider == kTemplates) {
            packet = Query(db_, TemplateColumns(), "templates", "login = ?", {user.Login});
        } else {
            // Only this exact command text is accepted, with a UID between the quotes: "SELECT *
            // FROM vexreports WHERE studyUID = '1.2.3'" gives "1.2.3". The size check ensures at
            // least one character sits between the quotes. The UID is then bound, not pasted into
            // the SQL.
            const std::string prefix = "SELECT * FROM vexreports WHERE studyUID = '";
            const std::string& text = call.Values["CommandText"];
            const std::string uid = text.size() > prefix.size() + 1 && text.compare(0, prefix.size(), prefix) == 0 &&
                                            text.back() == '\''
                                        ? text.substr(prefix.size(), text.size() - prefix.size() - 1)
                                        : std::string();
            if (!IsUid(uid)) throw std::runtime_error("Command text not accepted");
            packet = Query(db_, ReportColumns(), "vexreports", "StudyUID = ?", {uid});
        }
        // RecsOut carries the row count alongside the base64 packet.
        return response({{"return", "xsd:base64Binary", report::Base64Encode(report::WritePacket(packet))},
                         {"RecsOut", "xsd:int", std::to_string(packet.Rows.size())}});
    }

    // SAS_ApplyUpdates: each change in a savepoint; over the error limit everything is undone.
    int32_t maxErrors = 0;
    {
        // Accepts an optional '-' and 1 to 9 digits, so the value always fits in int32. A negative
        // limit means no limit. "0" undoes the whole change set at the first error, and "-1" never
        // does.
        const std::string& text = call.Values["MaxErrors"];
        const bool negative = !text.empty() && text[0] == '-';
        const std::string digits = negative ? text.substr(1) : text;
        if (digits.empty() || digits.size() > 9 || digits.find_first_not_of("0123456789") != std::string::npos)
            throw std::runtime_error("Bad error limit");
        for (char c : digits) maxErrors = maxErrors * 10 + (c - '0');
        if (negative) maxErrors = -maxErrors;
    }
    const bool templates = provider == kTemplates;
    const std::vector<std::string> columns = templates ? TemplateColumns() : ReportColumns();
    const std::string table = templates ? "templates" : "vexreports";
    TDataPacket result;
    // The answer packet holds one row per change: the row id when known, and the error message or
    // NULL.
    result.Fields = {{"id", true}, {"ErrorMessage", false}};
    std::vector<std::pair<std::string, std::string>> pendingFiles;  // temporary → final
    int32_t errors = 0;
    std::string firstError;
    // The whole change set runs in one transaction. Each change gets its own savepoint, so a
    // failed change undoes only itself.
    Exec(db_, "BEGIN");
    std::optional<TPacketRow> original;
    for (const TPacketRow& r : delta.Rows) {
        // An original row comes before the modified row it belongs to. It is kept for that one
        // change and dropped after it.
        if (r.RowState == report::kRowOriginal) {
            original = r;
            continue;
        }
        std::optional<std::string> id;
        std::string message;
        Exec(db_, "SAVEPOINT change");
        try {
            if (fault == TReportFault::ApplyError) throw std::runtime_error("The report could not be stored");
            auto columnValue = [&](const std::string& c) -> std::optional<std::string> {
                const int i = delta.FieldIndex(c);
                return i < 0 ? std::nullopt : r.Values[static_cast<size_t>(i)];
            };
            // A delete takes the id from its own row, while a modify takes the id from the
            // original row that preceded it.
            if (r.RowState == report::kRowDeleted || r.RowState == report::kRowModified) {
                const TPacketRow& old = r.RowState == report::kRowDeleted ? r : *original;
                const std::string oldId = Value(delta, old, "id");
                if (r.RowState == report::kRowModified && !original) throw std::runtime_error("Change without its original row");
                std::string sql;
                if (r.RowState == report::kRowDeleted) {
                    // Templates are limited to the caller's login; reports may be deleted or
                    // changed by any accepted user.
                    sql = "DELETE FROM " + table + " WHERE id = ?" + (templates ? " AND login = ?" : "");
                    Statement s(db_, sql);
                    s.Bind(1, oldId);
                    if (templates) s.Bind(2, user.Login);
                    s.Step();
                } else {
                    // Sets every column except id. A column absent from the change set is bound as
                    // NULL.
                    sql = "UPDATE " + table + " SET ";
                    bool firstColumn = true;
                    for (const std::string& c : columns) {
                        if (c == "id") continue;
                        sql += (firstColumn ? "\"" : ", \"") + c + "\" = ?";
                        firstColumn = false;
                    }
                    sql += " WHERE id = ?" + std::string(templates ? " AND login = ?" : "");
                    Statement s(db_, sql);
                    int i = 1;
                    for (const std::string& c : columns)
                        if (c != "id") s.Bind(i++, columnValue(c));
                    s.Bind(i++, oldId);
                    if (templates) s.Bind(i++, user.Login);
                    s.Step();
                }
                // Exactly one row must change. An unknown id, or a template that belongs to
                // another login, makes this change fail.
                if (sqlite3_changes(db_) != 1) throw std::runtime_error("Record not found or changed by another user");
                id = oldId;
            } else if (r.RowState == report::kRowInserted) {
                // Stores the caller's login with all columns; the new id is the last inserted
                // rowid.
                std::string sql = "INSERT INTO " + table + " (login";
                std::string marks = "?";
                for (const std::string& c : columns) {
                    if (c == "id") continue;
                    sql += ", \"" + c + "\"";
                    marks += ", ?";
                }
                Statement s(db_, sql + ") VALUES (" + marks + ")");
                int i = 1;
                s.Bind(i++, user.Login);
                for (const std::string& c : columns)
                    if (c != "id") s.Bind(i++, columnValue(c));
                s.Step();
                id = std::to_string(sqlite3_last_insert_rowid(db_));
            } else {
                throw std::runtime_error("Bad row state");
            }
            // A report file is written to a ".part" file and removed if writing fails. It is
            // renamed to its final name only after COMMIT, so a rolled-back change set leaves no
            // file.
            if (!templates && r.RowState != report::kRowDeleted && Value(delta, r, "CreateReport") == "1") {
                const std::string uid = Value(delta, r, "InstanceUID");
                if (!IsUid(uid) || !IsUid(Value(delta, r, "StudyUID")))
                    throw std::runtime_error("The report has no valid instance or study UID");
                // The name comes from the instance UID, which IsUid limits to digits and dots.
                const std::string target = folder_ + "/" + uid + ".dcm";
                const std::string temporary = target + ".part";
                try {
                    WriteStructuredReport(delta, r, temporary);
                } catch (...) {
                    ::unlink(temporary.c_str());
                    throw;
                }
                pendingFiles.emplace_back(temporary, target);
            }
            Exec(db_, "RELEASE change");
        } catch (const std::exception& e) {
            // Rolls back to the savepoint, then releases it, so the outer transaction stays open
            // for the next change.
            Exec(db_, "ROLLBACK TO change");
            Exec(db_, "RELEASE change");
            message = e.what();
            ++errors;
            if (firstError.empty()) firstError = message;
        }
        original.reset();
        result.Rows.push_back({report::kRowPlain, {id, message.empty() ? std::nullopt : std::optional<std::string>(message)}});
        // Stops once errors exceed the limit: with a limit of 1, the second error ends the loop.
        if (maxErrors >= 0 && errors > maxErrors) break;
    }
    // Over the limit, the transaction is rolled back and the ".part" files are removed. Every row
    // without a message gets "Not applied: " plus the first error, and further rows are added for
    // changes never reached, so the answer still has one row per change.
    if (maxErrors >= 0 && errors > maxErrors) {
        // Over the limit: nothing of this change set stays.
        Exec(db_, "ROLLBACK");
        for (const auto& f : pendingFiles) ::unlink(f.first.c_str());
        for (TPacketRow& row : result.Rows)
            if (!row.Values[1]) row.Values[1] = "Not applied: " + firstError;
        // Changes not reached yet are reported as not applied too.
        size_t changes = 0;
        for (const TPacketRow& r : delta.Rows)
            if (r.RowState != report::kRowOriginal) ++changes;
        while (result.Rows.size() < changes) result.Rows.push_back({report::kRowPlain, {std::nullopt, "Not applied: " + firstError}});
    } else {
        // After commit each file is renamed, and onStored runs only for a rename that worked. With
        // folder "/data" and target "/data/1.2.3.dcm", the name is "1.2.3.dcm" and the UID passed
        // is "1.2.3".
        Exec(db_, "COMMIT");
        for (const auto& f : pendingFiles) {
            if (std::rename(f.first.c_str(), f.second.c_str()) == 0 && onStored_) {
                const std::string name = f.second.substr(folder_.size() + 1);
                onStored_(name.substr(0, name.size() - 4), f.second);
            }
        }
    }
    // ErrorCount reports every failed change, including when the whole set was rolled back.
    return response({{"return", "xsd:base64Binary", report::Base64Encode(report::WritePacket(result))},
                     {"ErrorCount", "xsd:int", std::to_string(errors)}});
}

}  // namespace vex::archive
