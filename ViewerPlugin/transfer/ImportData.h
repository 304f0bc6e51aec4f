#pragma once
// TImportData: what the hosting page tells the control about the server and the user, plus the
// user's compare-mode, scout-line and conversion-after-receipt settings. A plain record: the
// control's property setters and settings handlers write it on the user-interface thread, and a
// download thread receives the values it needs copied into its own record.

#include <string>
#include <string_view>

namespace vex {

class TImportData {
public:
    bool CompareMode = false;
    bool ScoutLines = false;
    bool CanCreateReports = false;
    bool DecompressAfterReceive = true;
    std::string ServerURL;
    std::string Alias;
    std::string Username;
    std::string Fingerprint;
    std::string Database;
    std::string Login;
    std::string SID;

    // Stores the alias; "\" counts as no alias. Logs the stored value (debug, tag "SetAlias").
    void SetAlias(std::string_view value);
    // Only the exact text "true" switches reporting on; nothing switches it off again.
    void SetCanCreateReports(std::string_view value);

    // The server URL immediately followed by the alias, with no separator added or removed.
    // Every server request is this base URL followed by a path beginning with "/".
    void GetBaseURL(std::string& url) const;
    std::string BaseURL() const;
};

}  // namespace vex
