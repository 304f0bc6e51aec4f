// vexarchive: serves a folder of DICOM files the way the viewer's web archive does, on loopback.
//   vexarchive [--require-session] <folder> [port]     (port 0 or none: the system chooses one)
// Serves the folder's tree. Prints the base URL and what the page holds on one line, lists on
// standard error each file it left off the page and why, then serves until interrupted. The
// viewer's page is <base URL>/vex.page; with --require-session every other endpoint wants the
// session cookie that page sets.

#include <csignal>
#include <cstdio>
#include <charconv>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include <dcmtk/oflog/oflog.h>

#include "archive/ArchiveServer.h"

namespace {

constexpr const char* kUsage =
    "usage: %s [--require-session] <folder> [port]\n"
    "  Serves the DICOM files of <folder> and its sub-folders as the viewer's web archive on\n"
    "  127.0.0.1 and prints its base URL; the viewer's page is <base URL>/vex.page. Port 0 or none:\n"
    "  the system chooses one. Files left off the page are listed on standard error with the reason.\n"
    "  --require-session  every other endpoint wants the session cookie the page sets\n"
    "  --help             this text\n";

int Usage(const char* self, bool asked) {
    std::fprintf(asked ? stdout : stderr, kUsage, self);
    return asked ? 0 : 2;
}

}  // namespace

int main(int argc, char** argv) {
    bool requireSession = false;
    std::vector<std::string> args;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--help" || a == "-h") return Usage(argv[0], true);
        if (a == "--require-session")
            requireSession = true;
        else if (a.size() > 1 && a[0] == '-')
            return Usage(argv[0], false);  // an option it does not know is no folder
        else
            args.push_back(a);
    }
    if (args.empty() || args.size() > 2) return Usage(argv[0], false);
    int port = 0;
    if (args.size() == 2) {
        const std::string& text = args[1];
        int v = -1;
        const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
        if (text.empty() || ec != std::errc() || end != text.data() + text.size() || v < 0 || v > 65535) {
            std::fprintf(stderr, "not a port: %s\n", text.c_str());
            return 2;
        }
        port = v;
    }
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);  // the server's threads inherit the mask

    std::error_code ec;
    if (!std::filesystem::is_directory(args[0], ec)) {
        std::fprintf(stderr, "vexarchive: %s is no folder\n", args[0].c_str());
        return 1;
    }
    // The program names each file it leaves out and why; DCMTK's own complaints about files that
    // are no DICOM would only bury that list.
    OFLog::configure(OFLogger::FATAL_LOG_LEVEL);
    vex::archive::TArchiveServer server(args[0]);
    for (const vex::archive::TLeftOut& left : server.LeftOut())
        std::fprintf(stderr, "vexarchive: left out %s: %s\n", left.File.empty() ? args[0].c_str() : left.File.c_str(),
                     left.Reason.c_str());
    if (server.Images().empty()) {
        std::fprintf(stderr, "vexarchive: %s holds no DICOM file to serve\n", args[0].c_str());
        return 1;
    }
    if (requireSession) server.RequireOwnSession();
    std::string error;
    if (!server.Start(port, &error)) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return 1;
    }
    const size_t left = server.LeftOut().size();
    std::printf("%s (%s%s)\n", server.BaseUrl().c_str(), server.Summary().c_str(),
                left == 0 ? ""
                          : ("; " + std::to_string(left) + (left == 1 ? " file" : " files") +
                             " left out, listed on standard error")
                                .c_str());
    std::fflush(stdout);
    int sig = 0;
    sigwait(&signals, &sig);
    server.Stop();
    return 0;
}
