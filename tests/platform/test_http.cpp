#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/inotify.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include "archive/ArchiveServer.h"
#include "platform/CookieStore.h"
#include "platform/Http.h"
#include "tests/support/ScriptedPeer.h"
#include "tests/support/TestSupport.h"
#include "tests/support/TestTls.h"
#include "tests/transfer/TransferFixtures.h"

namespace vex::platform {
namespace {

namespace fs = std::filesystem;
using archive::TFault;

std::string ReadText(const std::string& path) {
    const auto bytes = test::ReadFileBytes(path);
    return std::string(bytes.begin(), bytes.end());
}

// Two small slices served by the archive stand-in on loopback, and a private cookie store.
class HttpTest : public ::testing::Test {
protected:
    void SetUp() override {
        for (int i = 1; i <= 2; ++i) {
            test::SliceParams slice;
            slice.Sop = "1.2.3.4." + std::to_string(i);
            slice.Rows = slice.Columns = 64;
            slice.Seed = i;
            const std::string bytes = test::CtSlice(slice);
            test::WriteFileBytes(folder_.File("img" + std::to_string(i) + ".dcm"),
                                 std::vector<unsigned char>(bytes.begin(), bytes.end()));
        }
        server_ = std::make_unique<archive::TArchiveServer>(folder_.Path());
        ASSERT_EQ(server_->IndexedCount(), 2u);
        ASSERT_TRUE(server_->Start());
        options_.Cookies = &cookies_;
    }
    std::string Url(const std::string& uid) const { return server_->BaseUrl() + "/viewer.php?uid=" + uid; }

    test::ScopedTempDir folder_, out_;
    CookieStore cookies_{out_.File("cookies.txt")};
    THttpOptions options_;
    std::unique_ptr<archive::TArchiveServer> server_;
};

TEST_F(HttpTest, FaultsOfTheServerEndAsReceivedOrFailedWithNothingLeft) {
    const std::string whole = ReadText(server_->FileOf("1.2.3.4.1"));
    struct Case {
        TFault fault;
        int count;
        THttpOutcome outcome;
        long status;
        int64_t bytes;  // of a received file; -1: none
    };
    const int64_t size = static_cast<int64_t>(whole.size());
    const Case cases[] = {
        {TFault::None, 0, THttpOutcome::Received, 200, size},
        {TFault::NotFound, -1, THttpOutcome::Failed, 404, -1},
        {TFault::ServerError, -1, THttpOutcome::Failed, 500, -1},
        {TFault::Empty, -1, THttpOutcome::Failed, 200, -1},
        // What HTTP itself cannot tell (a cut file, a length that is too small) arrives; the
        // worker's content checks catch it.
        {TFault::Truncated, -1, THttpOutcome::Received, 200, size / 2},
        {TFault::LengthShort, -1, THttpOutcome::Received, 200, size / 2},
        {TFault::LengthLong, -1, THttpOutcome::Failed, 200, -1},
        {TFault::LengthAbsent, -1, THttpOutcome::Received, 200, size},
        {TFault::Reset, -1, THttpOutcome::Failed, 200, -1},
        {TFault::Huge, -1, THttpOutcome::Failed, 200, -1},
        {TFault::HugeUnannounced, -1, THttpOutcome::Failed, 200, -1},
        {TFault::Redirect, 1, THttpOutcome::Received, 200, size},
        {TFault::Redirect, -1, THttpOutcome::Failed, 302, -1},
    };
    options_.MaxBytes = int64_t{8} << 20;
    THttpClient client(options_);
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.fault));
        server_->ClearFaults();
        if (c.fault != TFault::None) server_->SetFault(archive::kViewer, "1.2.3.4.1", c.fault, c.count);
        const std::string file = out_.File("x~");
        const THttpResult r = client.GetToFile(Url("1.2.3.4.1"), file);
        EXPECT_EQ(r.Outcome, c.outcome) << r.Reason;
        EXPECT_EQ(r.Status, c.status);
        if (c.bytes < 0) {
            EXPECT_FALSE(fs::exists(file));
            EXPECT_FALSE(r.Reason.empty());
        } else {
            ASSERT_TRUE(fs::exists(file));
            EXPECT_EQ(static_cast<int64_t>(fs::file_size(file)), c.bytes);
            EXPECT_EQ(ReadText(file), whole.substr(0, static_cast<size_t>(c.bytes)));
            fs::remove(file);
        }
    }
    // The same client still works after every fault.
    server_->ClearFaults();
    EXPECT_TRUE(client.GetToFile(Url("1.2.3.4.2"), out_.File("y")).ok());
}

TEST_F(HttpTest, OneConnectionServesManyRequestsWithAgentAndOriginCookiesOnly) {
    std::string error;
    ASSERT_TRUE(cookies_.SetCookie("http://127.0.0.1/", "PHPSESSID", "abc", &error)) << error;
    ASSERT_TRUE(cookies_.SetCookie("http://elsewhere.example/", "other", "secret", &error)) << error;
    THttpClient client(options_);
    for (int i = 0; i < 6; ++i)
        ASSERT_TRUE(client.GetToFile(Url(i % 2 ? "1.2.3.4.1" : "1.2.3.4.2"), out_.File("f" + std::to_string(i))).ok());
    const auto log = server_->Requests();
    ASSERT_EQ(log.size(), 6u);
    for (const auto& r : log) {
        EXPECT_EQ(r.ClientPort, log[0].ClientPort);
        EXPECT_EQ(r.Cookies, "PHPSESSID=abc");
        EXPECT_EQ(r.UserAgent, "MyApp");
    }
    EXPECT_EQ(client.ConnectionsOpened(), 1);
}

TEST_F(HttpTest, SessionCookieFromTheStoreOpensTheArchive) {
    server_->RequireSession("PHPSESSID", "s1");
    THttpClient client(options_);
    ASSERT_TRUE(client.GetToFile(Url("1.2.3.4.1"), out_.File("a")).ok());
    EXPECT_EQ(ReadText(out_.File("a")), archive::TArchiveServer::SessionPage());
    ASSERT_TRUE(cookies_.SetCookie("http://127.0.0.1", "PHPSESSID", "s1"));
    ASSERT_TRUE(client.GetToFile(Url("1.2.3.4.1"), out_.File("b")).ok());
    EXPECT_EQ(ReadText(out_.File("b")), ReadText(server_->FileOf("1.2.3.4.1")));
}

TEST_F(HttpTest, CancelEndsAStalledOrTricklingAnswerAndRemovesThePart) {
    for (TFault fault : {TFault::Stall, TFault::Trickle}) {
        SCOPED_TRACE(static_cast<int>(fault));
        server_->SetFault(archive::kViewer, "1.2.3.4.1", fault, 1);
        THttpClient client(options_);
        std::atomic<bool> cancel{false};
        THttpProgress progress;
        std::thread stopper([&] {
            while (progress.Received.load() == 0) std::this_thread::sleep_for(std::chrono::milliseconds(5));
            cancel = true;
        });
        const auto start = std::chrono::steady_clock::now();
        const THttpResult r = client.GetToFile(Url("1.2.3.4.1"), out_.File("s~"), &cancel, &progress);
        stopper.join();
        EXPECT_EQ(r.Outcome, THttpOutcome::Cancelled);
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
        EXPECT_FALSE(fs::exists(out_.File("s~")));
    }
}

// A peer that takes the connection and then says nothing (a hung service behind a live port): the
// request ends as failed once no byte arrived for the stall limit (libcurl judges the speed over a
// few seconds, so the request's own bytes delay it a little), for a POST as for a GET, and nothing
// of the missing answer is kept.
TEST_F(HttpTest, ASilentPeerFailsAfterTheStallLimit) {
    const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(listener, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ASSERT_EQ(::listen(listener, 8), 0);  // the kernel completes the handshakes; nobody ever answers
    socklen_t len = sizeof addr;
    ASSERT_EQ(::getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len), 0);
    const std::string base = "http://127.0.0.1:" + std::to_string(ntohs(addr.sin_port));

    THttpOptions options = options_;
    options.StallSeconds = 1;
    THttpClient client(options);
    std::string answer = "old";
    const THttpResult post = client.PostToMemory(base + "/soap", "<x/>", {"Content-Type: text/xml"}, answer);
    EXPECT_EQ(post.Outcome, THttpOutcome::Failed);
    EXPECT_FALSE(post.Reason.empty());
    EXPECT_EQ(post.Status, 0);
    EXPECT_TRUE(answer.empty());
    const THttpResult get = client.GetToFile(base + "/viewer.php?uid=1", out_.File("silent"));
    EXPECT_EQ(get.Outcome, THttpOutcome::Failed);
    EXPECT_FALSE(fs::exists(out_.File("silent")));
    ::close(listener);
}

// A server that answers slowly, endlessly or with headers that never end: every request, GET or
// POST, ends as failed within its limits of time and bytes, whatever the status, and nothing of
// the answer is kept. Small limits keep the test short; the defaults work the same way.
TEST_F(HttpTest, TricklesAndEndlessAnswersFailWithinTheLimitsWhateverTheStatus) {
    using namespace std::chrono_literals;
    const std::string line(1000, 'x');
    struct Case {
        const char* name;
        test::TPeerAnswer answer;
        bool post;
        long totalSeconds, minBytesPerSecond;
        long status;                      // the status the client saw
        std::chrono::milliseconds within;  // the request ended after at most this long
    };
    const Case cases[] = {
        // Trickles: below the minimum speed, never silent.
        {"a body at 20 bytes/s", {"HTTP/1.1 200 OK\r\nContent-Length: 1000\r\n\r\n", line, "", 20}, false, 60, 64, 200, 4s},
        {"headers at 20 bytes/s", {"HTTP/1.1 200 OK\r\nContent-Length: 4\r\nX-Slow: " + line + "\r\n\r\n", "DICM", "", 20}, false, 60, 64, 200, 4s},
        {"a POST answered at 20 bytes/s", {"HTTP/1.1 200 OK\r\nContent-Length: 1000\r\n\r\n", line, "", 20}, true, 60, 64, 200, 4s},
        // Fast enough for the low-speed limit, too slow for the overall one.
        {"a body at 100 bytes/s", {"HTTP/1.1 200 OK\r\nContent-Length: 100000\r\n\r\n", std::string(100000, 'y'), "", 100}, false, 2, 1, 200, 4s},
        {"an endless 200 body", {"HTTP/1.1 200 OK\r\n\r\n", "", line}, false, 60, 64, 200, 3s},
        {"an endless 500 body", {"HTTP/1.1 500 Internal Server Error\r\n\r\n", "", line}, false, 60, 64, 500, 3s},
        {"an endless 404 body with a length", {"HTTP/1.1 404 Not Found\r\nContent-Length: 100000000\r\n\r\n", "", line}, false, 60, 64, 404, 3s},
        {"an endless POST answer", {"HTTP/1.1 500 Internal Server Error\r\n\r\n", "", line}, true, 60, 64, 500, 3s},
        {"endless headers", {"HTTP/1.1 200 OK\r\n", "", "X-Filler: " + line + "\r\n"}, false, 60, 64, 200, 3s},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::TScriptedPeer peer([&](const std::string&) { return c.answer; }, 10s);
        ASSERT_TRUE(peer.Listening());
        THttpOptions options = options_;
        options.StallSeconds = 2;
        options.TotalSeconds = c.totalSeconds;
        options.MinBytesPerSecond = c.minBytesPerSecond;
        options.MaxBytes = 256 << 10;
        THttpClient client(options);
        const auto start = std::chrono::steady_clock::now();
        std::string answer;
        const THttpResult r = c.post ? client.PostToMemory(peer.BaseUrl() + "/soap", "<x/>", {}, answer)
                                     : client.GetToFile(peer.BaseUrl() + "/viewer.php?uid=1", out_.File("t~"));
        const auto took = std::chrono::steady_clock::now() - start;
        EXPECT_EQ(r.Outcome, THttpOutcome::Failed) << r.Reason;
        EXPECT_FALSE(r.Reason.empty());
        EXPECT_EQ(r.Status, c.status);
        EXPECT_LT(took, c.within) << r.Reason;
        EXPECT_LE(r.Bytes, options.MaxBytes);
        EXPECT_LE(static_cast<int64_t>(answer.size()), options.MaxBytes);
        // What the peer could push into the socket buffers before the client let go, no more.
        EXPECT_LT(peer.BytesSent(), int64_t{32} << 20);
        EXPECT_FALSE(fs::exists(out_.File("t~")));
    }
}

// A redirect whose body never ends is still followed: its body is not worth reading.
TEST_F(HttpTest, ARedirectWithAnEndlessBodyIsFollowed) {
    test::TScriptedPeer peer([](const std::string& head) {
        if (head.rfind("GET /new ", 0) == 0) return test::TPeerAnswer{"HTTP/1.1 200 OK\r\nContent-Length: 4\r\n\r\n", "DICM", ""};
        return test::TPeerAnswer{"HTTP/1.1 302 Found\r\nLocation: /new\r\n\r\n", "", std::string(1000, 'r')};
    });
    THttpClient client(options_);
    const auto start = std::chrono::steady_clock::now();
    const THttpResult r = client.GetToFile(peer.BaseUrl() + "/old", out_.File("r"));
    EXPECT_TRUE(r.ok()) << r.Reason;
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(3));
    EXPECT_EQ(ReadText(out_.File("r")), "DICM");
    EXPECT_EQ(r.FinalUrl, peer.BaseUrl() + "/new");
}

// An https archive: a redirect to another https address is followed; one to http is refused before
// anything is asked in clear. The archive's certificate is trusted only through the loopback trust
// file: without it the same request fails its verification.
TEST_F(HttpTest, HttpsRedirectsStayOnHttps) {
    const test::TLoopbackTls tls = test::MakeLoopbackTls(out_.Path());
    archive::TArchiveServer secure(folder_.Path());
    secure.UseTls(tls.CertFile, tls.KeyFile);
    ASSERT_TRUE(secure.Start());
    ASSERT_EQ(secure.BaseUrl().rfind("https://127.0.0.1:", 0), 0u);
    secure.SetRedirectBase(server_->BaseUrl());
    const std::string url = secure.BaseUrl() + "/viewer.php?uid=1.2.3.4.1";
    const std::string whole = ReadText(server_->FileOf("1.2.3.4.1"));
    // The client goes before the server stops: a TLS server waits out its kept-alive connections.
    auto client = std::make_unique<THttpClient>(options_);
    {
        const THttpResult r = client->GetToFile(url, out_.File("untrusted"));
        EXPECT_EQ(r.Outcome, THttpOutcome::Failed);
        EXPECT_EQ(r.Status, 0);
        EXPECT_TRUE(secure.Requests().empty());
    }
    SetLoopbackTrustFile(tls.CaFile);
    struct Case {
        TFault fault;
        bool received;
    };
    for (const Case& c : {Case{TFault::None, true}, Case{TFault::Redirect, true}, Case{TFault::RedirectAway, false}}) {
        SCOPED_TRACE(static_cast<int>(c.fault));
        secure.SetFault(archive::kViewer, "", c.fault, 1);
        const std::string file = out_.File("image" + std::to_string(static_cast<int>(c.fault)));
        const THttpResult r = client->GetToFile(url, file);
        EXPECT_EQ(r.ok(), c.received) << r.Reason;
        if (c.received) {
            EXPECT_EQ(ReadText(file), whole);
            EXPECT_EQ(r.FinalUrl, url);
        } else {
            EXPECT_EQ(r.Reason, "redirect from https to http");
            EXPECT_EQ(r.Status, 302);
            EXPECT_FALSE(fs::exists(file));
        }
    }
    SetLoopbackTrustFile("");
    client.reset();
    // Nothing reached the http server.
    EXPECT_TRUE(server_->Requests().empty());
    EXPECT_EQ(secure.Requests().size(), 4u);
    secure.Stop();
}

// A certificate the client refuses is named as such, with libcurl's reason (OpenSSL's words), so
// that the user hears why an https archive gives nothing: an authority nobody trusts, a server
// that signed its own certificate, a certificate for another host. Nothing is asked, nothing kept.
TEST_F(HttpTest, ARefusedCertificateIsNamedWithLibcurlsReason) {
    const test::TLoopbackTls authority = test::MakeLoopbackTls(out_.Path());
    const test::TLoopbackTls self = test::MakeSelfSignedTls(out_.Path());
    struct Case {
        const char* what;
        const test::TLoopbackTls& tls;
        bool trustAuthority;
        const char* host;
        const char* reason;
    } cases[] = {
        {"an authority nobody trusts", authority, false, "127.0.0.1",
         "SSL certificate problem: unable to get local issuer certificate"},
        {"a self-signed certificate", self, false, "127.0.0.1", "SSL certificate problem: self-signed certificate"},
        {"a certificate for another host", authority, true, "localhost",
         "SSL: no alternative certificate subject name matches target host name 'localhost'"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        archive::TArchiveServer secure(folder_.Path());
        secure.UseTls(c.tls.CertFile, c.tls.KeyFile);
        ASSERT_TRUE(secure.Start());
        SetLoopbackTrustFile(c.trustAuthority ? authority.CaFile : "");
        std::string url = secure.BaseUrl() + "/viewer.php?uid=1.2.3.4.1";
        url.replace(url.find("127.0.0.1"), 9, c.host);
        {
            THttpClient client(options_);
            const THttpResult r = client.GetToFile(url, out_.File("image"));
            EXPECT_EQ(r.Outcome, THttpOutcome::Failed);
            EXPECT_TRUE(r.CertificateRefused);
            EXPECT_EQ(r.Reason, c.reason);
            EXPECT_EQ(r.Status, 0);
            EXPECT_FALSE(fs::exists(out_.File("image")));
        }
        SetLoopbackTrustFile("");
        EXPECT_TRUE(secure.Requests().empty());
        secure.Stop();
    }
    // A failure of another kind is no certificate's.
    THttpClient client(options_);
    const THttpResult r = client.GetToFile(server_->BaseUrl() + "/viewer.php?uid=9.9", out_.File("missing"));
    EXPECT_FALSE(r.CertificateRefused);
}

// Counts the times a file of the given name is put into place in a folder (the store replaces its
// file by renaming a new one over it).
class ReplacementCounter {
public:
    ReplacementCounter(const std::string& folder, std::string name) : name_(std::move(name)) {
        fd_ = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        if (fd_ >= 0) ::inotify_add_watch(fd_, folder.c_str(), IN_MOVED_TO);
    }
    ~ReplacementCounter() {
        if (fd_ >= 0) ::close(fd_);
    }
    int Count() {
        alignas(inotify_event) char buffer[64 * 1024];
        for (ssize_t n; (n = ::read(fd_, buffer, sizeof buffer)) > 0;) {
            for (char* p = buffer; p < buffer + n;) {
                const auto* e = reinterpret_cast<const inotify_event*>(p);
                if (e->len > 0 && name_ == e->name) ++count_;
                p += sizeof(inotify_event) + e->len;
            }
        }
        return count_;
    }

private:
    std::string name_;
    int fd_ = -1;
    int count_ = 0;
};

// Set-Cookie floods: cookies too large for the store are dropped and never sent back; thousands
// of cookies in one answer cost one write of the store and keep the newest 50; a cancel during a
// slow flood ends the request at once and stores nothing of the unfinished answer.
TEST_F(HttpTest, SetCookieFloodsAreBoundedStoredOnceAndCancellable) {
    using namespace std::chrono_literals;
    const std::string ok = "HTTP/1.1 200 OK\r\nContent-Length: 4\r\n";
    std::string huge, many, other;
    for (int i = 0; i < 3; ++i) huge += "Set-Cookie: big" + std::to_string(i) + "=" + std::string(99000, 'b') + "; Expires=Sat, 01-Nov-2107 00:00:00 GMT\r\n";
    for (int i = 0; i < 3000; ++i) {
        many += "Set-Cookie: c" + std::to_string(i) + "=v; Expires=Sat, 01-Nov-2107 00:00:00 GMT\r\n";
        other += "Set-Cookie: d" + std::to_string(i) + "=v; Expires=Sat, 01-Nov-2107 00:00:00 GMT\r\n";
    }
    std::atomic<int> answer{0};
    test::TScriptedPeer peer([&](const std::string&) {
        switch (answer.load()) {
            case 0: return test::TPeerAnswer{ok + huge + "\r\n", "DICM", ""};
            case 1: return test::TPeerAnswer{ok + many + "\r\n", "DICM", ""};
            case 2: return test::TPeerAnswer{"HTTP/1.1 200 OK\r\n" + other + "\r\n", "", "", 1000};
            default: return test::TPeerAnswer{ok + "\r\n", "DICM", ""};
        }
    });
    ReplacementCounter writes(out_.Path(), "cookies.txt");
    THttpClient client(options_);
    const std::string url = peer.BaseUrl() + "/viewer.php?uid=1";
    const std::string origin = "http://127.0.0.1";

    // Three cookies of 99 KB: refused, the answer is still good, the next request is not swollen.
    EXPECT_TRUE(client.GetToFile(url, out_.File("a")).ok());
    EXPECT_TRUE(cookies_.AllCookies().empty());
    EXPECT_EQ(writes.Count(), 0);

    answer = 1;
    auto start = std::chrono::steady_clock::now();
    EXPECT_TRUE(client.GetToFile(url, out_.File("b")).ok());
    EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);
    EXPECT_EQ(writes.Count(), 1);
    std::string names;
    for (const auto& c : cookies_.AllCookies()) names += c.name + " ";
    std::string newest;
    for (int i = 2950; i < 3000; ++i) newest += "c" + std::to_string(i) + " ";
    EXPECT_EQ(names, newest);

    answer = 3;
    EXPECT_TRUE(client.GetToFile(url, out_.File("c")).ok());
    const std::string head = peer.RequestHeads().back();
    const size_t cookie = head.find("\r\nCookie: ");
    ASSERT_NE(cookie, std::string::npos);
    EXPECT_LT(head.size() - cookie, 1000u);  // 50 small cookies

    // A slow flood of new cookies, cancelled after a moment.
    answer = 2;
    std::atomic<bool> cancel{false};
    std::thread stopper([&] {
        std::this_thread::sleep_for(300ms);
        cancel = true;
    });
    start = std::chrono::steady_clock::now();
    const THttpResult r = client.GetToFile(url, out_.File("d"), &cancel);
    const auto took = std::chrono::steady_clock::now() - start;
    stopper.join();
    EXPECT_EQ(r.Outcome, THttpOutcome::Cancelled);
    EXPECT_LT(took, 1300ms);
    EXPECT_EQ(writes.Count(), 1);
    names.clear();
    for (const auto& c : cookies_.AllCookies()) names += c.name + " ";
    EXPECT_EQ(names, newest);
}

TEST_F(HttpTest, UnwritableTargetAndBadUrlsFail) {
    THttpClient client(options_);
    const THttpResult r = client.GetToFile(Url("1.2.3.4.1"), out_.File("missing/folder/x"));
    EXPECT_EQ(r.Outcome, THttpOutcome::Failed);
    EXPECT_NE(r.Reason.find("cannot create"), std::string::npos);
    EXPECT_EQ(client.GetToFile("file:///etc/passwd", out_.File("p")).Outcome, THttpOutcome::Failed);
    EXPECT_FALSE(fs::exists(out_.File("p")));
    // Nobody listens on port 1.
    EXPECT_EQ(client.GetToFile("http://127.0.0.1:1/viewer.php?uid=1", out_.File("q")).Status, 0);
}

TEST_F(HttpTest, RemoteSizeIsTheDeclaredLength) {
    THttpOptions options = options_;
    options.UserAgent = "VeX";
    THttpClient client(options);
    EXPECT_EQ(client.RemoteSize(Url("1.2.3.4.2")), static_cast<int64_t>(fs::file_size(server_->FileOf("1.2.3.4.2"))));
    EXPECT_EQ(client.RemoteSize(Url("9.9")), 0);  // 404
    server_->SetFault(archive::kViewer, "1.2.3.4.2", TFault::LengthAbsent, 1);
    EXPECT_EQ(client.RemoteSize(Url("1.2.3.4.2")), 0);
    EXPECT_EQ(client.RemoteSize("http://127.0.0.1:1/x"), 0);
    EXPECT_EQ(server_->Requests().back().UserAgent, "VeX");
}

}  // namespace
}  // namespace vex::platform
