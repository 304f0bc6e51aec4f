// vexarchive: serves a folder of DICOM files the way the viewer's web archive does, on loopback.
//   vexarchive [--require-session] <folder> [port]     (port 0 or none: the system chooses one)
// Prints the base URL, then serves until interrupted. The viewer's page is <base URL>/vex.page;
// with --require-session every other endpoint wants the session cookie that page sets.

#include <csignal>
#include <cstdio>
#include <charconv>
#include <string>
#include <vector>

#include "archive/ArchiveServer.h"

int main(int argc, char** argv) {
    bool requireSession = false;
    std::vector<std::string> args;
    for (int i = 1; i < argc; ++i) {
        if (std::string(argv[i]) == "--require-session")
            requireSession = true;
        else
            args.emplace_back(argv[i]);
    }
    if (args.empty() || args.size() > 2) {
        std::fprintf(stderr, "usage: %s [--require-session] <folder> [port]\n", argv[0]);
        return 2;
    }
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

    vex::archive::TArchiveServer server(args[0]);
    if (requireSession) server.RequireOwnSession();
    std::string error;
    if (!server.Start(port, &error)) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return 1;
    }
    std::printf("%s (%zu images)\n", server.BaseUrl().c_str(), server.IndexedCount());
    std::fflush(stdout);
    int sig = 0;
    sigwait(&signals, &sig);
    server.Stop();
    return 0;
}
