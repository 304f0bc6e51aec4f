#include <gtest/gtest.h>

#include "ViewerPlugin/StructuredReport/ReportUrl.h"

namespace vex {
namespace {

TEST(ReportUrl, BaseUrlFromServerUrlAndAlias) {
    struct Case {
        const char* server;
        const char* alias;
        const char* base;
    };
    const Case cases[] = {
        {"http://pacs:8080/web/app", "", "http://pacs"},           // port and path dropped
        {"http://pacs:8080/web/app", "/alias", "http://pacs:8080/web/app"},  // kept whole with an alias
        {"https://pacs.example.org/web", "", "https://pacs.example.org"},    // no port: host ends at "/"
        {"http://pacs", "", "http://pacs"},
        {"http://10.0.0.5:80", "", "http://10.0.0.5"},
        {"http://user:pw@pacs:8080/x", "", "http://pacs"},         // user info is no host
        {"pacs:8080", "", "pacs:8080"},                            // no scheme: kept as given
        {"", "", ""},
    };
    for (const Case& c : cases) EXPECT_EQ(ReportBaseURL(c.server, c.alias), c.base) << c.server;
}

TEST(ReportUrl, LoggedUrlsCarryNoSecrets) {
    EXPECT_EQ(UrlWithoutUserInfo("http://user:pw@host:1/a?b=c"), "http://host:1/a?b=c");
    EXPECT_EQ(UrlWithoutUserInfo("http://host/a@b"), "http://host/a@b");  // "@" in the path stays
    EXPECT_EQ(LoggableUrl("http://user:pw@host:1/a?sid=secret#f"), "http://host:1/a");
    EXPECT_EQ(ReportServiceURL("http://pacs"), "http://pacs/cgi-bin/DataSnap.exe/soap/ISoapDataService");
}

}  // namespace
}  // namespace vex
