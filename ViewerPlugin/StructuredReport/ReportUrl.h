#pragma once
// Addresses of the report service and how they may appear in logs.

#include <string>
#include <string_view>

namespace vex {

// The base URL of the report service: the server URL itself when an alias is set; otherwise the
// scheme, "://" and the host of the server URL (no port, path or user info: the host ends at the
// first ":" or "/"). A server URL without "://" is kept as given.
std::string ReportBaseURL(std::string_view serverURL, std::string_view alias);

// The URL with any "user:password@" part of its authority removed.
std::string UrlWithoutUserInfo(std::string_view url);

// The URL as a log line may show it: no user info, no query, no fragment.
std::string LoggableUrl(std::string_view url);

// The SOAP service endpoint under a base URL.
inline std::string ReportServiceURL(const std::string& baseURL) {
    return baseURL + "/cgi-bin/DataSnap.exe/soap/ISoapDataService";
}

}  // namespace vex
