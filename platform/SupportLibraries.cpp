/*
 * Finds the folder the support libraries are loaded from and decides whether a path is fit to load
 * code from. The folder is an override kept in a mutex-guarded global or, when none is set, the
 * folder of the loaded module found through dladdr. SupportLibraryRefusal checks the folder and
 * then the file with stat.
 */
#include "platform/SupportLibraries.h"

#include <dlfcn.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <mutex>

namespace vex::platform {

namespace {

std::mutex g_mutex;
std::string g_folder;  // empty: beside this module

std::string ModuleFolder() {
    Dl_info info{};
    // dladdr on a function of this module names the file that contains it, and realpath resolves
    // symlinks so the real folder is used.
    if (dladdr(reinterpret_cast<void*>(&ModuleFolder), &info) == 0 || info.dli_fname == nullptr) return {};
    std::string path = info.dli_fname;
    char resolved[PATH_MAX];
    if (realpath(path.c_str(), resolved) != nullptr) path = resolved;
    // "/usr/lib/vex/libctl.so" gives "/usr/lib/vex/", keeping the slash; a name with no slash
    // gives "".
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

}  // namespace

std::string SupportLibraryFolder() {
    {
        std::lock_guard lock(g_mutex);
        // The lock covers only the read of the override; ModuleFolder runs unlocked.
        if (!g_folder.empty()) return g_folder;
    }
    return ModuleFolder();
}

void SetSupportLibraryFolder(const std::string& folder) {
    std::lock_guard lock(g_mutex);
    g_folder = folder;
    if (!g_folder.empty() && g_folder.back() != '/') g_folder += '/';
}

std::string UntrustedReason(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return "not found";
    // The order of checks picks the reason: missing first, then permission bits, then owner.
    if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0) return "writable by group or others";
    if (st.st_uid != 0 && st.st_uid != ::geteuid()) return "owned by another user";
    return {};
}

std::string SupportLibraryRefusal(const std::string& folder, const std::string& fileName) {
    // The folder is checked before the file, so a refused folder is reported even when the file
    // would pass.
    if (folder.empty() || folder.front() != '/') return "the support library folder is unknown";
    std::string why = UntrustedReason(folder);
    if (!why.empty()) return "folder " + folder + " " + why;
    why = UntrustedReason(folder + fileName);
    if (!why.empty()) return folder + fileName + " " + why;
    return {};
}

}  // namespace vex::platform
