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

// The store is replaced through a new file (written, synced, renamed over the old one), so the
// file's inode tells whether a store was written. The cookies each start-up stores again with the
// same value and expiry write nothing; a new value, a new expiry or a new cookie do.
TEST(CookieStore, StoringWhatIsStoredWritesNothing) {
    test::ScopedTempDir tmp;
    const std::string file = tmp.Path() + "/cookies.txt";
    CookieStore store(file);
    auto inode = [&] {
        struct stat st {};
        return ::stat(file.c_str(), &st) == 0 ? st.st_ino : ino_t{0};
    };
    const std::string later = "; expires = Sun, 02-Nov-2108 00:00:00 GMT";
    ASSERT_TRUE(store.SetCookie("http://pacs", "VeX_plugin", std::string("1") + kExpiry));
    const struct {
        const char* name;
        std::string data;
        bool written;
    } steps[] = {
        {"VeX_plugin", std::string("1") + kExpiry, false},
        {"VeX_plugin", std::string("2") + kExpiry, true},
        {"VeX_plugin", std::string("2") + later, true},
        {"VeX_plugin", std::string("2") + later, false},
        {"VeX_certificate", std::string("1") + kExpiry, true},
        {"VeX_certificate", std::string("1") + kExpiry, false},
    };
    for (const auto& step : steps) {
        const ino_t before = inode();
        ASSERT_NE(before, ino_t{0});
        ASSERT_TRUE(store.SetCookie("http://pacs/viewer.php", step.name, step.data)) << step.name;
        EXPECT_EQ(inode() != before, step.written) << step.name << " " << step.data;
    }
    std::string text;
    ASSERT_TRUE(CookieStore(file).GetCookies("http://pacs", text));
    EXPECT_EQ(text, "VeX_plugin=2; VeX_certificate=1");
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

std::string Names(const std::vector<StoredCookie>& cookies, const std::string& origin) {
    std::string text;
    for (const auto& c : cookies) {
        if (c.origin == origin) text += c.name + " ";
    }
    return text;
}

std::string NameRange(const std::string& prefix, int from, int to) {
    std::string text;
    for (int i = from; i < to; ++i) text += prefix + std::to_string(i) + " ";
    return text;
}

// What browsers keep: a cookie of at most 4096 bytes, 50 an origin, 3000 in all; over a limit the
// oldest go first (an updated cookie keeps its age). Persistent and session cookies alike.
TEST(CookieStore, KeepsWhatBrowsersKeepDroppingTheOldestFirst) {
    test::ScopedTempDir tmp;
    CookieStore store(tmp.File("cookies.txt"));
    const std::string expiry = kExpiry;
    // Size: name, value and attributes together.
    const std::string fits(kMaxCookieBytes - 1 - expiry.size(), 'v');
    EXPECT_TRUE(store.SetCookie("http://a", "n", fits + expiry));
    std::string error;
    EXPECT_FALSE(store.SetCookie("http://a", "n", fits + "v" + expiry, &error));
    EXPECT_NE(error.find("4096"), std::string::npos);
    EXPECT_FALSE(store.SetCookie("http://a", "huge", std::string(99 * 1024, 'h')));
    EXPECT_EQ(Names(store.AllCookies(), "http://a"), "n ");

    for (const bool persistent : {true, false}) {
        SCOPED_TRACE(persistent ? "persistent" : "session");
        const std::string origin = persistent ? "http://p" : "http://s";
        const std::string tail = persistent ? expiry : "";
        for (int i = 0; i < 50; ++i) ASSERT_TRUE(store.SetCookie(origin, "c" + std::to_string(i), "1" + tail));
        ASSERT_TRUE(store.SetCookie(origin, "c0", "2" + tail));  // updated, still the oldest
        std::vector<std::pair<std::string, std::string>> more;
        for (int i = 50; i < 60; ++i) more.emplace_back("c" + std::to_string(i), "1" + tail);
        ASSERT_TRUE(store.SetCookies(origin, more));
        EXPECT_EQ(Names(store.AllCookies(), origin), NameRange("c", 10, 60));
    }

    // 61 origins of 50 cookies each, one answer each: 3101 persistent cookies, of which the 101
    // oldest go.
    std::vector<std::pair<std::string, std::string>> fifty;
    for (int i = 0; i < 50; ++i) fifty.emplace_back("k" + std::to_string(i), "1" + expiry);
    for (int host = 0; host < 61; ++host) ASSERT_TRUE(store.SetCookies("http://h" + std::to_string(host), fifty));
    const auto all = store.AllCookies();
    size_t persistent = 0;
    for (const auto& c : all) persistent += c.expires != 0;
    EXPECT_EQ(persistent, kMaxCookies);
    EXPECT_EQ(Names(all, "http://a"), "");
    EXPECT_EQ(Names(all, "http://p"), "");
    EXPECT_EQ(Names(all, "http://h0"), "");
    EXPECT_EQ(Names(all, "http://h1"), NameRange("k", 0, 50));
    EXPECT_EQ(Names(all, "http://h60"), NameRange("k", 0, 50));
    EXPECT_EQ(Names(all, "http://s"), NameRange("c", 10, 60));  // session cookies count on their own
}

// As browsers do, the store keeps a host's cookies for all its ports: set on one port, they go to
// the others, and the limit of 50 counts every port of the scheme and host together.
TEST(CookieStore, PortsOfAHostShareItsCookiesAndItsLimit) {
    test::ScopedTempDir tmp;
    CookieStore store(tmp.File("cookies.txt"));
    for (int i = 0; i < 30; ++i) ASSERT_TRUE(store.SetCookie("http://pacs:8080/a", "a" + std::to_string(i), "1"));
    for (int i = 0; i < 30; ++i) ASSERT_TRUE(store.SetCookie("http://pacs:9090/b", "b" + std::to_string(i), "1"));
    ASSERT_TRUE(store.SetCookie("https://pacs:8443/", "s", "1"));
    const auto all = store.AllCookies();
    EXPECT_EQ(Names(all, "http://pacs"), NameRange("a", 10, 30) + NameRange("b", 0, 30));
    EXPECT_EQ(Names(all, "https://pacs"), "s ");
    std::string sent;
    ASSERT_TRUE(store.GetCookies("http://pacs:1234/viewer.php", sent));
    EXPECT_EQ(sent.rfind("a10=1; ", 0), 0u) << sent;
    ASSERT_TRUE(store.GetCookies("https://pacs/", sent));
    EXPECT_EQ(sent, "s=1");
}

// A store file written beyond the limits (by hand, or by an older version) reads back within
// them, and the next write brings the file within them; one too large to be a store at all is
// read as empty and replaced, so the viewer never stays without cookies.
TEST(CookieStore, AStoreOverTheLimitsReadsBackWithinThem) {
    test::ScopedTempDir tmp;
    const std::string file = tmp.File("cookies.txt");
    std::string text = "# VeX cookie store 1\n";
    for (int i = 0; i < 100; ++i) text += "http://pacs\tc" + std::to_string(i) + "\tv\t4350000000\n";
    text += "http://pacs\thuge\t" + std::string(100000, 'h') + "\t4350000000\n";
    for (int host = 0; host < 70; ++host) {
        for (int i = 0; i < 50; ++i)
            text += "http://h" + std::to_string(host) + "\tk" + std::to_string(i) + "\tv\t4350000000\n";
    }
    test::WriteFileBytes(file, std::vector<unsigned char>(text.begin(), text.end()));
    {
        CookieStore store(file);
        std::string cookies;
        ASSERT_TRUE(store.GetCookies("http://h69", cookies));
        std::string expected;
        for (int i = 0; i < 50; ++i) expected += (i ? "; k" : "k") + std::to_string(i) + "=v";
        EXPECT_EQ(cookies, expected);
        EXPECT_EQ(store.AllCookies().size(), kMaxCookies);
        EXPECT_FALSE(store.GetCookies("http://pacs", cookies));  // the oldest went first
        ASSERT_TRUE(store.SetCookie("http://new", "n", std::string("1") + kExpiry));
        const auto bytes = test::ReadFileBytes(file);
        EXPECT_EQ(std::count(bytes.begin(), bytes.end(), '\n'), 1 + static_cast<long>(kMaxCookies));
        EXPECT_LT(bytes.size(), size_t{200} << 10);
    }
    // Larger than any store within the limits: nothing sent from it, and it does not stop writes.
    std::string big = "# VeX cookie store 1\n";
    while (big.size() <= (size_t{17} << 20)) big += "http://pacs\tc\t" + std::string(4000, 'x') + "\t4350000000\n";
    test::WriteFileBytes(file, std::vector<unsigned char>(big.begin(), big.end()));
    CookieStore store(file);
    std::string cookies;
    EXPECT_FALSE(store.GetCookies("http://pacs", cookies));
    std::string error;
    ASSERT_TRUE(store.SetCookie("http://pacs", "s", std::string("1") + kExpiry, &error)) << error;
    ASSERT_TRUE(store.GetCookies("http://pacs", cookies));
    EXPECT_EQ(cookies, "s=1");
    EXPECT_LT(std::filesystem::file_size(file), 1000u);
}

// Several writers at once, in threads of two processes: no cookie is lost.
TEST(CookieStore, ConcurrentWritersLoseNothing) {
    test::ScopedTempDir tmp;
    const std::string file = tmp.File("cookies.txt");
    constexpr int kPerWriter = 25;
    // One origin per writer, each within the per-origin limit.
    auto writeMany = [&](const std::string& prefix) {
        CookieStore store(file);
        for (int i = 0; i < kPerWriter; ++i) {
            store.SetCookie("http://" + prefix, prefix + std::to_string(i), std::to_string(i) + kExpiry);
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
