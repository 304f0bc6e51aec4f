/*
 * Checks how TImportData joins the server URL and alias into the base URL that image request paths
 * are appended to, and how its flags start out and change. The base URL is plain concatenation,
 * with a lone backslash alias counted as empty; the second test reads the debug log through a
 * capture to see which alias was stored.
 */
#include <gtest/gtest.h>

#include <string>

#include "ViewerPlugin/core/Log.h"
#include "ViewerPlugin/transfer/ImportData.h"
#include "ViewerPlugin/transfer/MetaData.h"
#include "platform/DebugOutput.h"

namespace vex {
namespace {

TEST(ImportData, BaseUrlIsServerFollowedByAlias) {
    const struct {
        const char* server;
        const char* alias;
        const char* base;
    } cases[] = {
        {"http://pacs:8080", "/pacs", "http://pacs:8080/pacs"},
        {"http://pacs:8080", "", "http://pacs:8080"},
        {"http://pacs:8080", "\\", "http://pacs:8080"},  // "\" counts as no alias
        {"http://pacs/", "/web", "http://pacs//web"},    // both slashes stay
        {"", "/web", "/web"},
    };
    for (const auto& c : cases) {
        TImportData data;
        data.ServerURL = c.server;
        data.SetAlias(c.alias);
        // Seeded with other text to show that GetBaseURL replaces its output rather than appending
        // to it.
        std::string url = "stale";
        data.GetBaseURL(url);
        EXPECT_EQ(url, c.base) << c.server << " + " << c.alias;
        EXPECT_EQ(data.BaseURL(), c.base);
    }
    // The request of an image is the base URL followed by the tree's request path.
    TImportData data;
    data.ServerURL = "https://archive.example:8080";
    data.SetAlias("/pacs");
    TMetaData tree;
    ASSERT_TRUE(tree.AddImage("1", "", "1.1", "", "1.2.3", "1"));
    std::vector<std::string> requests;
    tree.GetImageRequestListWithIndex(0, 0, requests);
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(data.BaseURL() + requests[0], "https://archive.example:8080/pacs/viewer.php?uid=1.2.3");
}

TEST(ImportData, DefaultsAliasLogAndReportSwitch) {
    // Frees singletons so the log starts fresh with debug on; freed again at the end so later
    // tests see no leftover state.
    FreeSingletons();
    TLog::GetInstance().SetDebugEnabled(true);
    TImportData data;
    EXPECT_FALSE(data.CompareMode);
    EXPECT_FALSE(data.ScoutLines);
    EXPECT_FALSE(data.CanCreateReports);
    EXPECT_TRUE(data.DecompressAfterReceive);
    {
        platform::DebugCapture capture;
        data.SetAlias("\\");
        ASSERT_EQ(capture.Lines().size(), 1u);
        EXPECT_NE(capture.Lines()[0].find("[DEBUG] SetAlias -> Alias set to: "), std::string::npos);
        // The logged alias is empty, because the backslash was stored as no alias.
        EXPECT_TRUE(capture.Lines()[0].ends_with("Alias set to: "));
    }
    // Only the exact lowercase "true" turns reports on, and a later "false" does not turn them off
    // again.
    data.SetCanCreateReports("TRUE");
    EXPECT_FALSE(data.CanCreateReports);
    data.SetCanCreateReports("true");
    data.SetCanCreateReports("false");
    EXPECT_TRUE(data.CanCreateReports);
    FreeSingletons();
}

}  // namespace
}  // namespace vex
