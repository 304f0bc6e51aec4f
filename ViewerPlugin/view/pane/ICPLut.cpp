/*
 * Finds, vets and loads an optional lookup-table library beside the running program, once per
 * process and only on first request. ICPLutLibrary guards all shared state with one mutex.
 * Injected entry points win over the file. Otherwise LoadFromFile runs a single time, and its
 * result is kept even when empty, so a refused or missing library is never retried or logged
 * again.
 */
#include "ViewerPlugin/view/pane/ICPLut.h"

#include <sys/stat.h>
#include <unistd.h>

#include <mutex>
#include <vector>

#include "ViewerPlugin/core/Logger.h"
#include "platform/DynamicLibrary.h"

namespace vex {
namespace {

// Function-local statics are built on first use, so the lock and the state exist before any
// caller, whatever the order of static initialisation.
std::mutex& LibraryMutex() {
    static std::mutex m;
    return m;
}

struct TLibraryState {
    bool loaded = false;
    TICPLutEntryPoints fromFile;
    std::optional<TICPLutEntryPoints> injected;
};

TLibraryState& State() {
    static TLibraryState s;
    return s;
}

std::string ProgramFolder() {
    std::vector<char> buf(4096);
    // readlink adds no terminator and returns the byte count, so the string is built from that
    // count. A failure gives an empty folder and so no library.
    const ssize_t n = ::readlink("/proc/self/exe", buf.data(), buf.size() - 1);
    if (n <= 0) return {};
    std::string path(buf.data(), static_cast<size_t>(n));
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

using TLutFn = int32_t (*)(int32_t, uint8_t*, uint8_t*, uint8_t*);
using TVerFn = int32_t (*)();

TICPLutEntryPoints LoadFromFile() {
    TICPLutEntryPoints out;
    const std::string path = ICPLutLibraryPath();
    // A missing file returns quietly with empty functions; only a refused or failing library is
    // logged.
    if (path.empty() || ::access(path.c_str(), F_OK) != 0) return out;
    std::string why;
    if (!IsProtectedLibraryLocation(path, &why)) {
        TLogger::GetInstance().Log(TLogger::lvWarning, "ICPLUT", "Not loading " + path + ": " + why);
        return out;
    }
    std::string error;
    void* handle = platform::OpenLibrary(path, &error);
    if (handle == nullptr) {
        TLogger::GetInstance().Log(TLogger::lvWarning, "ICPLUT", error);
        return out;
    }
    // The library stays loaded until the process ends.
    if (void* lut = platform::LibrarySymbol(handle, "ICP_LUT12bit")) {
        // A symbol the library lacks leaves its std::function empty; a found one is wrapped so
        // callers need not know the raw pointer type.
        auto fn = reinterpret_cast<TLutFn>(lut);
        out.Lut12bit = [fn](int32_t mode, uint8_t* a, uint8_t* b, uint8_t* c) { return fn(mode, a, b, c); };
    }
    if (void* ver = platform::LibrarySymbol(handle, "ICP_LUT_VER")) {
        auto fn = reinterpret_cast<TVerFn>(ver);
        out.Version = [fn]() { return fn(); };
    }
    return out;
}

}  // namespace

std::string ICPLutLibraryPath() {
    const std::string folder = ProgramFolder();
    return folder.empty() ? std::string() : folder + "displays/ICPLUT.dll";
}

bool IsProtectedLibraryLocation(const std::string& path, std::string* why) {
    // Only root may change the file or its folder: owned by root and not writable by group or
    // others (a user-owned file is writable by that user whatever its mode says).
    const auto protectedEntry = [](const std::string& p) {
        struct stat st {};
        // stat follows symbolic links, so the owner and mode checked are those of the link's
        // target.
        if (::stat(p.c_str(), &st) != 0) return false;
        return st.st_uid == 0 && (st.st_mode & (S_IWGRP | S_IWOTH)) == 0;
    };
    if (!protectedEntry(path)) {
        if (why) *why = "the file is missing or can be changed by a user other than root";
        return false;
    }
    const size_t slash = path.rfind('/');
    // The folder is the text before the last slash; a file directly under the root, or a path with
    // no slash, is checked against "/".
    const std::string folder = slash == std::string::npos || slash == 0 ? std::string("/") : path.substr(0, slash);
    if (!protectedEntry(folder)) {
        if (why) *why = "its folder can be changed by a user other than root";
        return false;
    }
    return true;
}

const TICPLutEntryPoints& ICPLutLibrary() {
    std::lock_guard lock(LibraryMutex());
    TLibraryState& s = State();
    if (s.injected) return *s.injected;
    if (!s.loaded) {
        s.fromFile = LoadFromFile();
        s.loaded = true;
    }
    return s.fromFile;
}

void SetICPLutLibraryForTesting(std::optional<TICPLutEntryPoints> entryPoints) {
    std::lock_guard lock(LibraryMutex());
    State().injected = std::move(entryPoints);
}

}  // namespace vex
