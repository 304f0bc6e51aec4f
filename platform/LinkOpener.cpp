/*
 * Checks an address against three schemes and hands it to one process-wide opener function, which
 * SetLinkOpener swaps under a mutex; OpenLink refuses anything else before any opener sees it.
 */
#include "platform/LinkOpener.h"

#include <algorithm>
#include <cctype>
#include <mutex>

namespace vex::platform {
namespace {

std::mutex& OpenerMutex() {
    static std::mutex m;
    return m;
}

LinkOpenerFunction& Installed() {
    static LinkOpenerFunction opener;
    return opener;
}

bool StartsNoCase(const std::string& s, const std::string& prefix) {
    if (s.size() < prefix.size()) return false;
    return std::equal(prefix.begin(), prefix.end(), s.begin(), [](char a, char b) {
        return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
    });
}

}  // namespace

bool IsOpenableLink(const std::string& address) {
    // Control characters never belong in an address handed to another program.
    if (std::any_of(address.begin(), address.end(), [](char c) { return static_cast<unsigned char>(c) < 0x20; }))
        return false;
    if (StartsNoCase(address, "mailto:")) return address.size() > 7;
    if (StartsNoCase(address, "http://")) return address.size() > 7;
    if (StartsNoCase(address, "https://")) return address.size() > 8;
    return false;
}

bool OpenLink(const std::string& address) {
    if (!IsOpenableLink(address)) return false;
    LinkOpenerFunction opener;
    {
        std::lock_guard lock(OpenerMutex());
        // Copied under the lock and called after it is released, so a slow opener never blocks
        // SetLinkOpener, and an opener calling SetLinkOpener cannot deadlock.
        opener = Installed();
    }
    return opener ? opener(address) : false;
}

LinkOpenerFunction SetLinkOpener(LinkOpenerFunction opener) {
    std::lock_guard lock(OpenerMutex());
    LinkOpenerFunction previous = std::move(Installed());
    Installed() = std::move(opener);
    return previous;
}

}  // namespace vex::platform
