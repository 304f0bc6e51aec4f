#pragma once
// Opening a web or mail address with the user's desktop handler (what the shell's "open" verb
// was). Only "http://", "https://" and "mailto:" addresses are opened: a label's address comes
// from outside (templates, studies), and a "file:" or other scheme could start a local program.
//
// The product opens through "xdg-open", started with posix_spawn (no shell; the address is one
// argument). Tests install their own opener to see what would have been opened.

#include <functional>
#include <string>
#include <string_view>

namespace vex::platform {

// Receives an address that passed the check; returns whether the opening was started.
using ShellOpener = std::function<bool(const std::string& address)>;

// True for "http://…", "https://…" (scheme letters in any case, something after "//") and
// "mailto:…"; false for every other scheme, for text with control characters, and for text longer
// than 8192 bytes.
bool IsOpenableAddress(std::string_view address);

// Hands the address to the installed opener when IsOpenableAddress; false (nothing started)
// otherwise or when the opener fails. An opener that throws counts as a failure.
bool ShellOpen(std::string_view address);

// Installs an opener (an empty function restores the xdg-open one) and returns the previous.
ShellOpener SetShellOpener(ShellOpener opener);

// An opener that starts `program` with the address as its only argument and does not wait for
// it; children that have ended are reaped on later calls. `program` is an absolute path.
ShellOpener SpawnOpener(std::string program);

// The program the product opens addresses with.
inline constexpr const char* kXdgOpenPath = "/usr/bin/xdg-open";

// Installs an opener for the current scope and restores the previous one on destruction.
class ScopedShellOpener {
public:
    explicit ScopedShellOpener(ShellOpener opener) : previous_(SetShellOpener(std::move(opener))) {}
    ~ScopedShellOpener() { SetShellOpener(std::move(previous_)); }
    ScopedShellOpener(const ScopedShellOpener&) = delete;
    ScopedShellOpener& operator=(const ScopedShellOpener&) = delete;

private:
    ShellOpener previous_;
};

}  // namespace vex::platform
