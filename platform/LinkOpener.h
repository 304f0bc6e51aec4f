#pragma once
// Opening a web or mail address in the user's programs (what the shell's "open" did for links).
// Only "http://", "https://" and "mailto:" addresses are handed on; anything else (a file, a
// program, another scheme) is refused here, before any opener sees it. The opener itself is
// injectable: the product installs the one that starts xdg-open, tests a recorder.

#include <functional>
#include <string>

namespace vex::platform {

// Opens one address; returns false when it could not be started.
using LinkOpenerFunction = std::function<bool(const std::string& address)>;

// True for an address this system may open (scheme compared without regard to case).
bool IsOpenableLink(const std::string& address);

// Hands an openable address to the installed opener. False when the address is refused, no
// opener is installed, or the opener failed.
bool OpenLink(const std::string& address);

// Installs the opener (an empty function removes it) and returns the previous one.
LinkOpenerFunction SetLinkOpener(LinkOpenerFunction opener);

}  // namespace vex::platform
