/*
 * Decides which addresses may be opened (http, https or mailto, at most 8192 bytes, no control
 * byte or DEL) and passes each accepted one to a process-wide opener, read under a mutex and
 * replaceable with SetShellOpener. Without an installed opener, ShellOpen uses SpawnOpener for
 * kXdgOpenPath, whose closure starts the program with the address as its only argument and records
 * the child's pid so that a later call can reap it.
 */
#include "platform/ShellOpen.h"

#include "platform/DebugOutput.h"

#include <spawn.h>
#include <sys/types.h>
#include <sys/wait.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <vector>

extern char** environ;

namespace vex::platform {
namespace {

constexpr std::size_t kMaxAddress = 8192;

// Only `s` is lowered, so `prefix` must be written in lowercase.
bool StartsWithNoCase(std::string_view s, std::string_view prefix) {
    if (s.size() < prefix.size()) return false;
    for (std::size_t i = 0; i < prefix.size(); ++i) {
        char c = s[i];
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (c != prefix[i]) return false;
    }
    return true;
}

std::mutex& OpenerMutex() {
    static std::mutex m;
    return m;
}

ShellOpener& InstalledOpener() {
    static ShellOpener opener;
    return opener;
}

// Children started by SpawnOpener that have not been reaped yet.
std::mutex& ChildMutex() {
    static std::mutex m;
    return m;
}
std::vector<pid_t>& Children() {
    static std::vector<pid_t> children;
    return children;
}

void ReapEndedChildren() {
    std::lock_guard lock(ChildMutex());
    auto& children = Children();
    // A child leaves the list once waitpid has reaped it or reports ECHILD; a result of 0 means it
    // still runs, and it stays for a later call.
    children.erase(std::remove_if(children.begin(), children.end(),
                                  [](pid_t pid) {
                                      int status = 0;
                                      const pid_t r = waitpid(pid, &status, WNOHANG);
                                      return r == pid || (r < 0 && errno == ECHILD);
                                  }),
                   children.end());
}

}  // namespace

bool IsOpenableAddress(std::string_view address) {
    if (address.empty() || address.size() > kMaxAddress) return false;
    for (char c : address) {
        const auto u = static_cast<unsigned char>(c);
        if (u < 0x20 || u == 0x7F) return false;
    }
    for (std::string_view scheme : {std::string_view("http://"), std::string_view("https://")}) {
        if (StartsWithNoCase(address, scheme)) return address.size() > scheme.size();
    }
    return StartsWithNoCase(address, "mailto:") && address.size() > 7;
}

bool ShellOpen(std::string_view address) {
    if (!IsOpenableAddress(address)) {
        DebugOutput("ShellOpen: address refused (only http, https and mailto are opened)");
        return false;
    }
    ShellOpener opener;
    {
        std::lock_guard lock(OpenerMutex());
        opener = InstalledOpener();
    }
    if (!opener) opener = SpawnOpener(kXdgOpenPath);
    // An exception thrown by the opener becomes a false result instead of leaving ShellOpen.
    try {
        return opener(std::string(address));
    } catch (...) {
        DebugOutput("ShellOpen: the opener failed");
        return false;
    }
}

ShellOpener SetShellOpener(ShellOpener opener) {
    std::lock_guard lock(OpenerMutex());
    ShellOpener previous = std::move(InstalledOpener());
    InstalledOpener() = std::move(opener);
    return previous;
}

ShellOpener SpawnOpener(std::string program) {
    return [program = std::move(program)](const std::string& address) {
        // Children of earlier calls are reaped here, so ended openers do not linger as zombies.
        ReapEndedChildren();
        // posix_spawn does not search PATH, so only an absolute program path is started.
        if (program.empty() || program.front() != '/') return false;
        posix_spawnattr_t attr;
        if (posix_spawnattr_init(&attr) != 0) return false;
        // The child starts with default signal handling and nothing blocked, whatever this
        // process has set up for itself.
        sigset_t none, all;
        sigemptyset(&none);
        sigfillset(&all);
        posix_spawnattr_setsigmask(&attr, &none);
        posix_spawnattr_setsigdefault(&attr, &all);
        posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
        // argv needs writable char pointers, so the program and the address are copied into local
        // strings that outlive the spawn call.
        std::string arg0 = program;
        std::string arg1 = address;
        char* argv[] = {arg0.data(), arg1.data(), nullptr};
        pid_t pid = 0;
        const int rc = posix_spawn(&pid, program.c_str(), nullptr, &attr, argv, environ);
        posix_spawnattr_destroy(&attr);
        // posix_spawn returns its error number instead of setting errno, which is why rc is what
        // goes to strerror.
        if (rc != 0) {
            DebugOutput(std::string("ShellOpen: cannot start ") + program + ": " + std::strerror(rc));
            return false;
        }
        std::lock_guard lock(ChildMutex());
        Children().push_back(pid);
        return true;
    };
}

}  // namespace vex::platform
