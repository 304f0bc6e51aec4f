/*
 * Sets two fields from page text and joins the server URL with the alias; GetBaseURL and BaseURL
 * build the same string, the first into the caller's buffer.
 */
#include "ViewerPlugin/transfer/ImportData.h"

#include "ViewerPlugin/core/Log.h"

namespace vex {

void TImportData::SetAlias(std::string_view value) {
    Alias = value == "\\" ? std::string() : std::string(value);
    TLog::GetInstance().Log(TLog::Debug, "SetAlias", "Alias set to: " + Alias);
}

void TImportData::SetCanCreateReports(std::string_view value) {
    if (value == "true") CanCreateReports = true;
}

void TImportData::GetBaseURL(std::string& url) const { url = ServerURL + Alias; }

std::string TImportData::BaseURL() const { return ServerURL + Alias; }

}  // namespace vex
