#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "platform/CookieStore.h"
#include "tests/support/TestSupport.h"

namespace vex::platform {
namespace {

constexpr const char* kExpiry = "; expires = Sat, 01-Nov-2107 00:00:00 GMT";

TEST(CookieStore, OriginIsSchemeAndHost) {
    const struct {
        const char* url;
        const char* origin;
    } cases[] = {
        {"http://localhost", "http://localhost"},
        {"HTTP://LocalHost/", "http://localhost"},
        {"https://pacs.example:8443/web/viewer.php?uid=1.2", "https://pacs.example"},
        {"http://user:secret@pacs/x", "http://pacs"},
        {"http://[::1]:8080/x", "http://[::1]"},
        {"http://host?q=1", "http://host"},
        {"pacs.example/web", ""},
        {"http://", ""},
        {"://host", ""},
        {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(CookieStore::OriginOf(c.url), c.origin) << c.url;
}

TEST(CookieStore, CookieDates) {
    const struct {
        const char* text;
        bool ok;
        int64_t seconds;
    } cases[] = {
        {"Sat, 01-Nov-2107 00:00:00 GMT", true, 4349548800},
        {"Thu, 01 Jan 1970 00:00:01 GMT", true, 1},
        {"Sun, 06 Nov 1994 08:49:37 GMT", true, 784111777},
        {"Sunday, 06-Nov-94 08:49:37 GMT", true, 784111777},
        {"Sun Nov  6 08:49:37 1994", true, 784111777},
        {"tomorrow", false, 0},
        {"01-Nov-2107", false, 0},
        {"Sat, 32-Nov-2107 00:00:00 GMT", false, 0},
    };
    for (const auto& c : cases) {
        int64_t seconds = -1;
        EXPECT_EQ(CookieStore::ParseCookieDate(c.text, seconds), c.ok) << c.text;
        if (c.ok) {
            EXPECT_EQ(seconds, c.seconds) << c.text;
        }
    }
}

TEST(CookieStore, PersistentSessionAndExpiredCookies) {
    test::ScopedTempDir tmp;
    const std::string file = tmp.Path() + "/product/cookies.txt";
    {
        CookieStore store(file);
        std::string text = "unchanged";
        EXPECT_FALSE(store.GetCookies("http://localhost", text));
        EXPECT_EQ(text, "unchanged");
        ASSERT_TRUE(store.SetCookie("http://localhost", "CompareMode", std::string("CompareModeOn") + kExpiry));
        ASSERT_TRUE(store.SetCookie("http://localhost/", "Transfer", std::string("compression") + kExpiry));
        ASSERT_TRUE(store.SetCookie("http://localhost", "CompareMode", std::string("CompareModeOff") + kExpiry));
        ASSERT_TRUE(store.SetCookie("http://pacs:8080/web", "VeX_plugin", std::string("1") + kExpiry));
        ASSERT_TRUE(store.SetCookie("http://pacs", "PHPSESSID", "abc123; path=/"));  // a session cookie
        ASSERT_TRUE(store.GetCookies("http://localhost", text));
        EXPECT_EQ(text, "CompareMode=CompareModeOff; Transfer=compression");
        ASSERT_TRUE(store.GetCookies("http://pacs/viewer.php?uid=1.2", text));
        EXPECT_EQ(text, "VeX_plugin=1; PHPSESSID=abc123");
        EXPECT_FALSE(store.GetCookies("https://pacs", text));  // another scheme
        // An expiry in the past removes the cookie.
        ASSERT_TRUE(store.SetCookie("http://localhost", "Transfer", "x; expires=Thu, 01 Jan 1970 00:00:01 GMT"));
        ASSERT_TRUE(store.GetCookies("http://localhost", text));
        EXPECT_EQ(text, "CompareMode=CompareModeOff");
    }
    struct stat st {};
    ASSERT_EQ(::stat(file.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    // A new store (as in the next session) keeps the persistent cookies only; the session secret
    // never reached the disk.
    const auto bytes = test::ReadFileBytes(file);
    const std::string content(bytes.begin(), bytes.end());
    EXPECT_EQ(content.find("abc123"), std::string::npos);
    CookieStore next(file);
    std::string text;
    ASSERT_TRUE(next.GetCookies("http://pacs", text));
    EXPECT_EQ(text, "VeX_plugin=1");

    // A cookie that expired while stored is dropped on reading.
    std::string stale = content + "http://localhost\tOld\tgone\t1000\n";
    test::WriteFileBytes(file, std::vector<unsigned char>(stale.begin(), stale.end()));
    ASSERT_TRUE(next.GetCookies("http://localhost", text));
    EXPECT_EQ(text, "CompareMode=CompareModeOff");
}

TEST(CookieStore, RefusesWhatWouldBreakTheStoreOrTheHeader) {
    test::ScopedTempDir tmp;
    CookieStore store(tmp.File("cookies.txt"));
    const struct {
        const char* url;
        const char* name;
        std::string data;
    } cases[] = {
        {"localhost", "a", "1"},
        {"http://localhost", "", "1"},
        {"http://localhost", "a=b", "1"},
        {"http://localhost", "a b", "1"},
        {"http://localhost", "a", "1\r\nSet-Cookie: x=y"},
        {"http://localhost", "a", std::string("1\tx")},
    };
    for (const auto& c : cases) {
        std::string error;
        EXPECT_FALSE(store.SetCookie(c.url, c.name, c.data, &error)) << c.name << " " << c.data;
        EXPECT_FALSE(error.empty());
    }
    EXPECT_TRUE(store.AllCookies().empty());
}

// Several writers at once, in threads of two processes: no cookie is lost.
TEST(CookieStore, ConcurrentWritersLoseNothing) {
    test::ScopedTempDir tmp;
    const std::string file = tmp.File("cookies.txt");
    constexpr int kPerWriter = 25;
    auto writeMany = [&](const std::string& prefix) {
        CookieStore store(file);
        for (int i = 0; i < kPerWriter; ++i) {
            store.SetCookie("http://localhost", prefix + std::to_string(i), std::to_string(i) + kExpiry);
        }
    };
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        std::thread t([&] { writeMany("childA"); });
        writeMany("childB");
        t.join();
        ::_exit(0);
    }
    std::thread t([&] { writeMany("parentA"); });
    writeMany("parentB");
    t.join();
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);

    CookieStore store(file);
    std::set<std::string> names;
    for (const auto& c : store.AllCookies()) names.insert(c.name);
    EXPECT_EQ(names.size(), 4u * kPerWriter);
    EXPECT_TRUE(names.count("childA0") && names.count("childB24") && names.count("parentA7"));
    // No temporary file is left behind.
    int entries = 0;
    for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(tmp.Path())) ++entries;
    EXPECT_EQ(entries, 2);  // the store and its lock file
}

TEST(CookieStore, SharedStoreFollowsTheUserProductFolder) {
    test::ScopedTempDir tmp;
    test::ScopedEnv data("XDG_DATA_HOME", tmp.Path() + "/data");
    EXPECT_EQ(CookieStore::Shared().FileName(), tmp.Path() + "/data/VeVODI/cookies.txt");
}

}  // namespace
}  // namespace vex::platform
