// vexarchive: serves a folder of DICOM files the way the viewer's web archive does, on loopback.
//   vexarchive <folder> [port]     (port 0 or none: the system chooses one)
// Prints the base URL, then serves until interrupted.

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "archive/ArchiveServer.h"

int main(int argc, char** argv) {
    if (argc < 2 || argc > 3) {
        std::fprintf(stderr, "usage: %s <folder> [port]\n", argv[0]);
        return 2;
    }
    int port = 0;
    if (argc == 3) {
        char* end = nullptr;
        const long v = std::strtol(argv[2], &end, 10);
        if (end == argv[2] || *end != '\0' || v < 0 || v > 65535) {
            std::fprintf(stderr, "not a port: %s\n", argv[2]);
            return 2;
        }
        port = static_cast<int>(v);
    }
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);  // the server's threads inherit the mask

    vex::archive::TArchiveServer server(argv[1]);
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
