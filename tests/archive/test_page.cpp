// The archive's page: the puts that hand the demo study to the viewer, and the session it opens.

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>

#include "archive/ArchiveServer.h"
#include "platform/CookieStore.h"
#include "platform/Http.h"
#include "tests/support/TestSupport.h"

namespace vex::archive {
namespace {

// Splits a page list whose items each end with "@#": "a@#b@#" gives {"a", "b"} and leaves start at
// 6, the list's size. Text after the last separator is dropped from the result and fails the check
// below; an empty list gives no items and passes.
std::vector<std::string> Items(const std::string& list) {
    std::vector<std::string> items;
    size_t start = 0;
    // Each search begins just past the previous separator, so one "@#" is never matched twice.
    for (size_t at = list.find("@#"); at != std::string::npos; at = list.find("@#", start)) {
        items.push_back(list.substr(start, at - start));
        start = at + 2;
    }
    EXPECT_EQ(start, list.size()) << "every item ends with @#";
    return items;
}

// Reads in binary so that served DICOM bytes compare exactly with the file; a file that cannot be
// opened reads as an empty string.
std::string ReadText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// The demo study is generated once for the whole suite into a temporary folder. Each test builds
// its own server on it, and the folder is deleted after the last test.
class PageTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        folder_ = new test::ScopedTempDir();
        const std::string command = std::string(VEX_PYTHON) + " " + VEX_SOURCE_DIR + "/tools/gen_demo_study.py " +
                                    folder_->Path() + "/study";
        ASSERT_EQ(std::system(command.c_str()), 0) << command;
    }
    static void TearDownTestSuite() {
        delete folder_;
        folder_ = nullptr;
    }
    static std::string Study() { return folder_->Path() + "/study"; }
    static test::ScopedTempDir* folder_;
};
test::ScopedTempDir* PageTest::folder_ = nullptr;

TEST_F(PageTest, ThePageListsTheStudyInSeriesAndInstanceOrderWithTheImageCountLast) {
    TArchiveServer server(Study());
    ASSERT_TRUE(server.Start());
    // Each line of the page is one put, "name TAB value", split at its first tab, so a value may
    // hold further tabs.
    std::istringstream page(server.PageText());
    std::vector<std::pair<std::string, std::string>> puts;
    for (std::string line; std::getline(page, line);) {
        const size_t tab = line.find('\t');
        ASSERT_NE(tab, std::string::npos) << line;
        puts.emplace_back(line.substr(0, tab), line.substr(tab + 1));
    }
    ASSERT_GE(puts.size(), 7u);
    EXPECT_EQ(puts.front(), std::make_pair(std::string("ServerURL"), server.BaseUrl()));
    EXPECT_EQ(puts.back(), std::make_pair(std::string("SetImageCount"), std::string("35")));
    // Built from the puts in order, so if a name repeats, the map keeps its first value.
    std::map<std::string, std::string> values(puts.begin(), puts.end());
    EXPECT_EQ(values["SID"], server.SessionId());
    EXPECT_EQ(values["SID"].size(), 32u);
    // With an alias the report dialog keeps the server URL's port for its service.
    EXPECT_EQ(values["Alias"], kPageAlias);

    const auto series = Items(values["LoadSeries"]);
    const auto images = Items(values["LoadImageUID"]);
    const auto frames = Items(values["NumFrames"]);
    const auto descriptions = Items(values["LoadDesc"]);
    const auto studies = Items(values["LoadStudy"]);
    const auto studyDescriptions = Items(values["LoadDescStudy"]);
    // Every list holds one entry per image, 35 in all, matching the SetImageCount put.
    for (const auto* list : {&series, &images, &frames, &descriptions, &studies, &studyDescriptions})
        ASSERT_EQ(list->size(), 35u);
    const std::string root = "1.2.826.0.1.3680043.8.498.7021";
    EXPECT_EQ(series.front(), root + ".2.1");  // the CT comes first
    // Indices 0 to 19 are the CT's instances 101 to 120. Index 20 is the first MR series entry, 32
    // the multi-frame image, and 33 and 34 the report and the document.
    EXPECT_EQ(images.front(), root + ".3.1.101");
    EXPECT_EQ(images[19], root + ".3.1.120");
    EXPECT_EQ(descriptions[20], "MR demo 12 slices");
    EXPECT_EQ(frames[32], "12");  // the multi-frame image
    EXPECT_EQ(descriptions[33], "SR demo report");
    EXPECT_EQ(descriptions[34], "PDF demo document");
    for (const std::string& s : studies) EXPECT_EQ(s, root + ".1");
    for (const std::string& d : studyDescriptions) EXPECT_EQ(d, "VeX demo study");
    // Every listed image is served.
    for (const std::string& uid : images) EXPECT_FALSE(server.FileOf(uid).empty()) << uid;
}

TEST_F(PageTest, ThePageOpensTheSessionThatTheOtherEndpointsThenWant) {
    TArchiveServer server(Study());
    ASSERT_TRUE(server.Start());
    // From here on, a client without the page's session cookie gets the session page instead of an
    // image. The stranger's cookie store never sees the page, so its request shows this.
    server.RequireOwnSession();
    test::ScopedTempDir out;
    platform::CookieStore browser(out.File("browser-cookies.txt"));
    platform::CookieStore stranger(out.File("stranger-cookies.txt"));
    const std::string image = server.BaseUrl() + "/viewer.php?uid=1.2.826.0.1.3680043.8.498.7021.3.1.101";

    platform::THttpOptions strangerOptions;
    strangerOptions.Cookies = &stranger;
    platform::THttpClient strangerClient(strangerOptions);
    ASSERT_TRUE(strangerClient.GetToFile(image, out.File("a")).ok());
    EXPECT_EQ(ReadText(out.File("a")), TArchiveServer::SessionPage());

    platform::THttpOptions options;
    options.Cookies = &browser;
    platform::THttpClient client(options);
    // Loading the page sets PHPSESSID in the browser's store. An expiry of 0 marks a cookie that
    // ends with the browser session.
    ASSERT_TRUE(client.GetToFile(server.BaseUrl() + "/vex.page", out.File("page")).ok());
    EXPECT_EQ(ReadText(out.File("page")), server.PageText());
    const auto cookies = browser.AllCookies();
    ASSERT_EQ(cookies.size(), 1u);
    EXPECT_EQ(cookies[0].name, "PHPSESSID");
    EXPECT_EQ(cookies[0].value, server.SessionId());
    EXPECT_EQ(cookies[0].expires, 0) << "a session cookie";

    // The same client now sends that cookie. A Part 10 file has a 128-byte preamble followed by
    // "DICM", so it needs more than 132 bytes.
    ASSERT_TRUE(client.GetToFile(image, out.File("b")).ok());
    const std::string bytes = ReadText(out.File("b"));
    ASSERT_GT(bytes.size(), 132u);
    EXPECT_EQ(bytes.substr(128, 4), "DICM");
    // The viewer asks at the server URL followed by the page's alias.
    const std::string aliased = server.BaseUrl() + kPageAlias + image.substr(server.BaseUrl().size());
    ASSERT_TRUE(client.GetToFile(aliased, out.File("b2")).ok());
    EXPECT_EQ(ReadText(out.File("b2")), bytes);

    // A report and a document have no pixels to compress: asked compressed, they come as stored.
    for (const char* uid : {"1.2.826.0.1.3680043.8.498.7021.3.4.101", "1.2.826.0.1.3680043.8.498.7021.3.5.101"}) {
        ASSERT_TRUE(client.GetToFile(server.BaseUrl() + "/viewer.php?uid=" + uid + "&compression=1", out.File("c")).ok())
            << uid;
        EXPECT_EQ(ReadText(out.File("c")), ReadText(server.FileOf(uid))) << uid;
    }
    // No encode ran, so both answers were the stored files rather than re-encoded copies.
    EXPECT_EQ(server.EncodeCount(), 0u);
}

TEST(Page, DescriptionsCannotBreakALineOrAList) {
    test::ScopedTempDir dir;
    // pydicom's CT file with a description that holds a tab, a line break and the separator.
    const std::string script = dir.File("make.py");
    // The doubled backslashes put "\t" and "\n" into the Python source, so the description holds a
    // real tab and line break.
    std::ofstream(script) << "import sys, pydicom\n"
                             "from pydicom.data import get_testdata_file\n"
                             "ds = pydicom.dcmread(get_testdata_file('CT_small.dcm'))\n"
                             "ds.SeriesDescription = 'a\\tb\\nc@#d'\n"
                             "ds.save_as(sys.argv[1])\n";
    ASSERT_EQ(std::system((std::string(VEX_PYTHON) + " " + script + " " + dir.File("ct.dcm")).c_str()), 0);
    TArchiveServer server(dir.Path());
    ASSERT_EQ(server.Images().size(), 1u);
    // The tab and the line break become spaces, and the "@#" loses its "#". The page line then
    // holds exactly one item, ended by the only "@#".
    EXPECT_EQ(server.Images()[0].SeriesDescription, "a b c@ d");
    EXPECT_NE(server.PageText().find("LoadDesc\ta b c@ d@#\n"), std::string::npos);
}

}  // namespace
}  // namespace vex::archive
