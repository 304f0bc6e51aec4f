/*
 * Builds and cleans report-service URLs with plain string searches on a copy. The helper finds the
 * authority, which runs from after "://" to the first "/", "?" or "#". Each function then cuts
 * user info, the port, the query or the fragment out of it. Input without "://" comes back
 * unchanged.
 */
#include "ViewerPlugin/StructuredReport/ReportUrl.h"

namespace vex {

namespace {

// Start and end of the authority (after "://", up to the first "/", "?" or "#").
bool Authority(std::string_view url, size_t& begin, size_t& end) {
    const size_t scheme = url.find("://");
    if (scheme == std::string_view::npos) return false;
    begin = scheme + 3;
    end = url.find_first_of("/?#", begin);
    if (end == std::string_view::npos) end = url.size();
    return true;
}

}  // namespace

std::string ReportBaseURL(std::string_view serverURL, std::string_view alias) {
    if (!alias.empty()) return std::string(serverURL);
    size_t begin = 0, end = 0;
    if (!Authority(serverURL, begin, end)) return std::string(serverURL);
    const size_t at = serverURL.substr(begin, end - begin).rfind('@');
    const size_t hostBegin = at == std::string_view::npos ? begin : begin + at + 1;
    size_t hostEnd = serverURL.find(':', hostBegin);
    // A ":" past the authority, in the path, is no port, so the host then runs to the authority's
    // end.
    if (hostEnd == std::string_view::npos || hostEnd > end) hostEnd = end;
    return std::string(serverURL.substr(0, begin)) + std::string(serverURL.substr(hostBegin, hostEnd - hostBegin));
}

std::string UrlWithoutUserInfo(std::string_view url) {
    size_t begin = 0, end = 0;
    if (!Authority(url, begin, end)) return std::string(url);
    const size_t at = url.substr(begin, end - begin).rfind('@');
    if (at == std::string_view::npos) return std::string(url);
    return std::string(url.substr(0, begin)) + std::string(url.substr(begin + at + 1));
}

std::string LoggableUrl(std::string_view url) {
    std::string clean = UrlWithoutUserInfo(url);
    const size_t cut = clean.find_first_of("?#");
    if (cut != std::string::npos) clean.erase(cut);
    return clean;
}

}  // namespace vex
