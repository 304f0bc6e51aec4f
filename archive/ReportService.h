#pragma once
// The archive stand-in's report service: the SOAP data service the report forms talk to, kept in
// an in-memory SQLite database (prepared statements only).
//
// Users (session id, login, database, report right) come from the archive's configuration; the
// three data requests of a connection bind the database, session id and login to a session cookie,
// and every later call is checked against that user: known session id, matching login and
// database, the report right. Templates belong to their login. The only command text accepted is
// the report query of one study, whose UID is checked and bound.
//
// A report row applied with "CreateReport" 1 becomes a Basic Text SR (dcmsr), completed and
// verified as the row says, stored under the row's "InstanceUID" in the served folder. A failing
// change set stores nothing.

#include <cstdint>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

struct sqlite3;

namespace vex::archive {

struct TReportUser {
    std::string SID;
    std::string Login;
    std::string Database;
    bool CanReport = true;
};

// Faults a test switches on per operation: "connect" (the data requests), "open" (fetching
// rows), "store", "create", "delete" (report changes without and with CreateReport, deletions),
// "template" (template changes).
enum class TReportFault {
    None,
    NotFound,       // 404
    ServerError,    // 500 with a plain text page
    Html,           // 200 with an HTML page
    SoapFault,      // 500 with a SOAP fault
    Malformed,      // 200 with broken XML
    BadBase64,      // the packet variant is no base64
    BinaryPacket,   // the packet in the binary form
    WrongElement,   // the answer element of another call
    MissingFields,  // the answer without its values
    OverCap,        // an answer over 16 MiB
    ApplyError,     // the change set fails in the service: error count 1, nothing stored
    Silent,         // no answer until the faults are cleared (a minute at most), then 503; nothing done
};

struct TReportAnswer {
    int Status = 200;
    std::string ContentType = "text/xml; charset=utf-8";
    std::string Body;
    std::string SetCookie;  // "name=value" or empty
};

class TReportService {
public:
    // `folder`: where created SRs are stored (the served folder).
    explicit TReportService(std::string folder);
    ~TReportService();
    TReportService(const TReportService&) = delete;
    TReportService& operator=(const TReportService&) = delete;

    void AddUser(const TReportUser& user);
    // Users from a file of lines "sid login database right" (right 1 or 0; "#" starts a comment).
    bool LoadUsers(const std::string& fileName, std::string* error = nullptr);
    // A template owned by `login`, for demos and tests; returns its id.
    int64_t AddTemplate(const std::string& login, const std::string& description, const std::vector<std::string>& texts);

    // One POST of the service: the request body and its Cookie header.
    TReportAnswer Handle(const std::string& body, const std::string& cookieHeader);

    // The fault answers the next `count` calls of `operation` (count < 0: for good).
    void SetFault(const std::string& operation, TReportFault fault, int count = -1);
    // Also lets the calls held by Silent end.
    void ClearFaults();

    // "method provider [operation]" of every call handled, in order.
    std::vector<std::string> Calls() const;
    // Rows of a table as name → value maps ("vexreports", "templates").
    std::vector<std::map<std::string, std::string>> Rows(const std::string& table) const;
    // Called with UID and file of every SR stored.
    void SetOnStored(std::function<void(const std::string& uid, const std::string& file)> onStored);

private:
    struct Session {
        std::string Database, SID, Login;
    };
    TReportAnswer Dispatch(const std::string& body, const std::string& cookieHeader, std::string& operation);
    std::string CheckUser(const Session& s, TReportUser& user) const;
    TReportFault TakeFault(const std::string& operation);

    std::string folder_;
    mutable std::mutex mutex_;
    std::condition_variable faultsCleared_;
    uint64_t clearings_ = 0;
    sqlite3* db_ = nullptr;
    std::vector<TReportUser> users_;
    std::map<std::string, Session> sessions_;
    std::map<std::string, std::pair<TReportFault, int>> faults_;
    std::vector<std::string> calls_;
    std::function<void(const std::string&, const std::string&)> onStored_;
    uint64_t sessionCounter_ = 0;
};

}  // namespace vex::archive
