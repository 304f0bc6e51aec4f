/*
 * Resolves per-user and machine-wide folder paths from environment variables, which are used only
 * when they hold absolute paths; otherwise home-based or fixed fallbacks apply, and every result
 * ends in a slash. EnsureDirectory creates a folder chain one component at a time. PrivateTempRoot
 * uses EnsureDirectory for the cache base, then creates the product folder itself and checks it
 * with lstat, so a link in its place is refused. It also requires that the folder belongs to the
 * effective user and has mode 0700.
 */
#include "platform/Folders.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <system_error>

namespace vex::platform {
namespace {

std::string WithSlash(std::string path) {
    if (path.empty() || path.back() != '/') path.push_back('/');
    return path;
}

std::string AbsoluteEnv(const char* name) {
    const char* v = std::getenv(name);
    // A relative value is treated as unset; for example, HOME=home/me falls through to the
    // password entry.
    if (v == nullptr || v[0] != '/') return {};
    return v;
}

std::string HomeDir() {
    std::string home = AbsoluteEnv("HOME");
    if (!home.empty()) return home;
    // Tries the password entry of the effective user, and falls back to /tmp only when that entry
    // is also missing.
    if (const passwd* pw = getpwuid(geteuid()); pw != nullptr && pw->pw_dir != nullptr) return pw->pw_dir;
    return "/tmp";
}

}  // namespace

std::string UserDataDir() {
    std::string dir = AbsoluteEnv("XDG_DATA_HOME");
    if (dir.empty()) dir = HomeDir() + "/.local/share";
    return WithSlash(dir);
}

std::string UserProductDir() { return UserDataDir() + kProductFolderName + "/"; }

std::string CommonAppDataDir() {
    std::string dir = AbsoluteEnv("VEX_COMMON_APPDATA");
    if (dir.empty()) dir = "/var/lib";
    return WithSlash(dir);
}

std::string MachineProductDir() { return CommonAppDataDir() + kProductFolderName + "/"; }

std::string UserCacheDir() {
    std::string dir = AbsoluteEnv("XDG_CACHE_HOME");
    if (dir.empty()) dir = HomeDir() + "/.cache";
    return WithSlash(dir);
}

bool EnsureDirectory(const std::string& path, std::string* error) {
    std::error_code ec;
    std::filesystem::path p(path);
    // An existing folder returns at once, and its mode is left as it is.
    if (std::filesystem::is_directory(p, ec)) return true;
    std::string partial;
    for (const auto& part : p) {
        // For "/a/b", partial becomes "/", then "/a", then "/a/b"; the root itself is skipped.
        partial = (std::filesystem::path(partial) / part).string();
        if (part == "/" || part.empty()) continue;
        // EEXIST is accepted even when a file holds that name, and the check after the loop
        // catches that case.
        if (::mkdir(partial.c_str(), 0700) != 0 && errno != EEXIST) {
            if (error) *error = "Cannot create folder \"" + partial + "\": " + std::strerror(errno);
            return false;
        }
    }
    if (!std::filesystem::is_directory(p, ec)) {
        if (error) *error = "Not a folder: \"" + path + "\"";
        return false;
    }
    return true;
}

std::string PrivateTempRoot(std::string* error) {
    const std::string root = UserCacheDir() + kProductFolderName + "/";
    if (!EnsureDirectory(UserCacheDir(), error)) return {};
    // The trailing slash is removed so that lstat examines the folder entry itself rather than
    // following a link there.
    std::string dir = root.substr(0, root.size() - 1);
    if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) {
        if (error) *error = "Cannot create folder \"" + dir + "\": " + std::strerror(errno);
        return {};
    }
    struct stat st {};
    if (::lstat(dir.c_str(), &st) != 0) {
        if (error) *error = "Cannot read folder \"" + dir + "\": " + std::strerror(errno);
        return {};
    }
    if (!S_ISDIR(st.st_mode)) {
        if (error) *error = "Temporary root is not a real folder: \"" + dir + "\"";
        return {};
    }
    if (st.st_uid != geteuid()) {
        if (error) *error = "Temporary root belongs to another user: \"" + dir + "\"";
        return {};
    }
    // chmod runs only when the permission bits differ from 0700.
    if ((st.st_mode & 0777) != 0700 && ::chmod(dir.c_str(), 0700) != 0) {
        if (error) *error = "Cannot make the temporary root private: " + std::string(std::strerror(errno));
        return {};
    }
    return root;
}

}  // namespace vex::platform
