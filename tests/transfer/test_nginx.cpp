// The image worker against nginx on loopback: a production server that shares none of the
// stand-in's assumptions about keep-alive, lengths or headers.

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <thread>

#include "ViewerPlugin/core/Singleton.h"
#include "ViewerPlugin/transfer/DownloadThread.h"
#include "tests/support/Deadlines.h"
#include "tests/support/TestSupport.h"
#include "tests/transfer/TransferFixtures.h"

// Declared so that posix_spawn can hand nginx this process's environment unchanged.
extern char** environ;

namespace vex {
namespace {

namespace fs = std::filesystem;

// Binds loopback with port zero, left zero by the value-initialised address, so the kernel chooses
// a free port. It reads the port back with getsockname and closes the socket so nginx can bind it.
// Gives -1 if bind or getsockname fails.
int FreePort() {
    const int s = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    int port = -1;
    if (::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 && ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &len) == 0)
        port = ntohs(a.sin_port);
    ::close(s);
    return port;
}

// A readiness probe that is true once a TCP connect to the loopback port succeeds. The socket is
// closed again at once, so each probe costs nginx one short connection that sends no request.
bool Accepts(int port) {
    const int s = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<uint16_t>(port));
    const bool ok = ::connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    ::close(s);
    return ok;
}

// Reads the whole file as raw bytes. A file that cannot be opened reads as an empty string.
std::string ReadText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// nginx in the foreground, one process, everything under a temporary folder.
class Nginx {
public:
    // The port is picked before the config is written because the listen line needs it. With no
    // daemon and no master process the spawned pid is the serving process itself, so the
    // destructor's SIGTERM stops it. Every temp path points under dir, so nginx writes nothing
    // outside the folder.
    explicit Nginx(const std::string& dir) : dir_(dir) {
        port_ = FreePort();
        fs::create_directories(dir + "/htdocs");
        fs::create_directories(dir + "/tmp");
        std::ofstream conf(dir + "/nginx.conf");
        // The log format puts $connection first, which the test groups by. keepalive_requests 1000
        // leaves room for twelve requests on one connection. /viewer.php?uid=X serves htdocs/X, or
        // 404 if that file is missing.
        conf << "daemon off; master_process off; worker_processes 1;\n"
             << "pid " << dir << "/nginx.pid; error_log " << dir << "/error.log;\n"
             << "events { worker_connections 64; }\n"
             << "http {\n"
             << "  log_format conn '$connection $request';\n"
             << "  access_log " << dir << "/access.log conn;\n"
             << "  client_body_temp_path " << dir << "/tmp; proxy_temp_path " << dir << "/tmp;\n"
             << "  fastcgi_temp_path " << dir << "/tmp; uwsgi_temp_path " << dir << "/tmp; scgi_temp_path " << dir << "/tmp;\n"
             << "  keepalive_requests 1000;\n"
             << "  server {\n"
             << "    listen 127.0.0.1:" << port_ << ";\n"
             << "    root " << dir << "/htdocs;\n"
             << "    location = /viewer.php { default_type application/dicom; try_files /$arg_uid =404; }\n"
             << "  }\n"
             << "}\n";
    }
    // Returns false if the spawn fails or the port never accepts. It polls every 20 ms for up to
    // ten seconds scaled by kLoadMargin.
    bool Start() {
        const std::string conf = dir_ + "/nginx.conf", err = dir_ + "/error.log";
        const char* argv[] = {"/usr/sbin/nginx", "-p", dir_.c_str(), "-e", err.c_str(), "-c", conf.c_str(), nullptr};
        if (::posix_spawn(&pid_, argv[0], nullptr, nullptr, const_cast<char* const*>(argv), environ) != 0) return false;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10) * test::kLoadMargin;
        while (std::chrono::steady_clock::now() < deadline) {
            if (Accepts(port_)) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return false;
    }
    ~Nginx() {
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
            int status = 0;
            ::waitpid(pid_, &status, 0);
        }
    }
    std::string BaseUrl() const { return "http://127.0.0.1:" + std::to_string(port_); }
    std::string Htdocs() const { return dir_ + "/htdocs/"; }
    std::string AccessLog() const { return ReadText(dir_ + "/access.log"); }
    std::string ErrorLog() const { return ReadText(dir_ + "/error.log"); }

private:
    std::string dir_;
    int port_ = -1;
    pid_t pid_ = -1;
};

TEST(Nginx, TwelveImagesOverOneConnection) {
    // A missing binary is a failure, not a skip, so the check cannot pass unnoticed.
    if (!fs::exists("/usr/sbin/nginx")) GTEST_FAIL() << "nginx-light is not installed (scripts/install-deps.sh)";
    test::ScopedTempDir dir, cache;
    Nginx nginx(dir.Path());
    std::vector<std::string> requests;
    for (int i = 1; i <= 12; ++i) {
        test::SliceParams slice;
        slice.Sop = "1.2.840.99." + std::to_string(i);
        slice.Rows = slice.Columns = 128;
        slice.Seed = i;
        const std::string bytes = test::CtSlice(slice);
        // Each slice is stored under its SOP UID, the name that try_files looks up from the uid
        // argument.
        std::ofstream(nginx.Htdocs() + slice.Sop, std::ios::binary) << bytes;
        requests.push_back("/viewer.php?uid=" + slice.Sop);
    }
    ASSERT_TRUE(nginx.Start()) << nginx.ErrorLog();
    TThreadData data;
    data.ImageList = requests;
    data.CacheDir = cache.Path() + "/";
    data.BaseURL = nginx.BaseUrl();
    std::vector<TWorkerEvent> events;
    {
        TDownloadThread worker(data, nullptr, nullptr);
        worker.SetOnEvent([&](const TWorkerEvent& e) { events.push_back(e); });
        ASSERT_TRUE(worker.Start());
        worker.Join();
        // One opened connection proves the worker reused its keep-alive connection for all twelve
        // images.
        EXPECT_EQ(worker.ConnectionsOpened(), 1);
        EXPECT_EQ(worker.SeriesProgress(), 12);
    }
    ASSERT_GE(events.size(), 2u);
    // The event before the last one must report the completed series.
    EXPECT_EQ(events[events.size() - 2].Kind, TWorkerEventKind::SeriesComplete);
    for (int i = 1; i <= 12; ++i) {
        const std::string uid = "1.2.840.99." + std::to_string(i);
        EXPECT_TRUE(ReadText(cache.File(uid)) == ReadText(nginx.Htdocs() + uid)) << uid;
    }
    // nginx numbers its connections: all twelve requests came over one.
    std::istringstream log(nginx.AccessLog());
    std::set<std::string> connections;
    int lines = 0;
    // The text before the first space is nginx's connection serial number. Twelve lines with one
    // distinct serial mean all requests shared a connection.
    for (std::string line; std::getline(log, line); ++lines) connections.insert(line.substr(0, line.find(' ')));
    EXPECT_EQ(lines, 12);
    EXPECT_EQ(connections.size(), 1u);
    FreeSingletons();
}

}  // namespace
}  // namespace vex
