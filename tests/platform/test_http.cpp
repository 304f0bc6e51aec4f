#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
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
#include "tests/support/TestSupport.h"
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
