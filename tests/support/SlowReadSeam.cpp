/*
 * Defines fread() and fwrite() over the C library's own. While a TSlowReads is alive, an fread()
 * of a file under its folder is split into pieces of whole items totalling about kPiece bytes,
 * each after a sleep of g_pauseMs. While a TSlowWrites is alive, fwrite() does the same for files
 * under its folder whose path after the folder holds the name part. Both guards share g_pauseMs,
 * so whichever was armed last sets the pause for both. Folders and the name part sit under
 * g_mutex, while flags and counters are atomics.
 */
#include "tests/support/SlowReadSeam.h"

#include <dlfcn.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <mutex>
#include <thread>

namespace vex::test {
namespace {

using FreadFn = size_t (*)(void*, size_t, size_t, FILE*);
using FwriteFn = size_t (*)(const void*, size_t, size_t, FILE*);

FwriteFn RealFwrite() {
    static const auto fn = reinterpret_cast<FwriteFn>(::dlsym(RTLD_NEXT, "fwrite"));
    return fn;
}

FreadFn RealFread() {
    static const auto fn = reinterpret_cast<FreadFn>(::dlsym(RTLD_NEXT, "fread"));
    return fn;
}

constexpr size_t kPiece = size_t{64} << 10;

std::atomic<bool> g_armed{false};
std::atomic<int32_t> g_pauseMs{0};
std::atomic<int64_t> g_served{0};
std::mutex g_mutex;
std::string g_folder;  // ends in "/"
std::atomic<bool> g_writesArmed{false};
std::atomic<int64_t> g_taken{0};
std::string g_writeFolder, g_writePart;

// The path of an open file; empty when unknown.
std::string PathOf(int fd) {
    char link[64];
    std::snprintf(link, sizeof(link), "/proc/self/fd/%d", fd);
    char path[4096];
    const ssize_t n = ::readlink(link, path, sizeof(path) - 1);
    return n <= 0 ? std::string() : std::string(path, static_cast<size_t>(n));
}

bool WrittenSlowly(int fd) {
    const std::string path = PathOf(fd);
    std::lock_guard<std::mutex> lock(g_mutex);
    // The name part is searched for only after the folder prefix, so a match within the folder's
    // own path does not count.
    return path.size() > g_writeFolder.size() && path.compare(0, g_writeFolder.size(), g_writeFolder) == 0 &&
           path.find(g_writePart, g_writeFolder.size()) != std::string::npos;
}

bool Under(int fd) {
    char link[64];
    std::snprintf(link, sizeof(link), "/proc/self/fd/%d", fd);
    char path[4096];
    const ssize_t n = ::readlink(link, path, sizeof(path) - 1);
    if (n <= 0) return false;
    std::lock_guard<std::mutex> lock(g_mutex);
    return static_cast<size_t>(n) > g_folder.size() &&
           std::string(path, static_cast<size_t>(n)).compare(0, g_folder.size(), g_folder) == 0;
}

}  // namespace

TSlowReads::TSlowReads(const std::string& folder, int32_t pauseMs) {
    {
        std::lock_guard<std::mutex> lock(g_mutex);
        // A trailing "/" is added so that Under() matches only entries inside the folder.
        g_folder = folder.empty() || folder.back() == '/' ? folder : folder + "/";
    }
    g_pauseMs = pauseMs;
    // Reset at each arming, so Served() counts only bytes read since this guard was made.
    g_served = 0;
    g_armed = true;
}

TSlowReads::~TSlowReads() { g_armed = false; }

int64_t TSlowReads::Served() { return g_served.load(); }

TSlowWrites::TSlowWrites(const std::string& folder, const std::string& namePart, int32_t pauseMs) {
    {
        std::lock_guard<std::mutex> lock(g_mutex);
        g_writeFolder = folder.empty() || folder.back() == '/' ? folder : folder + "/";
        g_writePart = namePart;
    }
    g_pauseMs = pauseMs;
    g_taken = 0;
    g_writesArmed = true;
}

TSlowWrites::~TSlowWrites() { g_writesArmed = false; }

int64_t TSlowWrites::Taken() { return g_taken.load(); }

}  // namespace vex::test

// The C library's entry point, defined by this program over the library's own.
extern "C" size_t fread(void* data, size_t size, size_t count, FILE* file) {
    using namespace vex::test;
    if (!g_armed.load(std::memory_order_relaxed) || size == 0 || count == 0 || !Under(::fileno(file)))
        return RealFread()(data, size, count, file);
    // Whole items, in pieces of about kPiece bytes, each after the pause.
    const size_t perPiece = std::max<size_t>(1, kPiece / size);
    size_t done = 0;
    while (done < count) {
        // The pause comes before each piece, so even a read at end of file waits once.
        std::this_thread::sleep_for(std::chrono::milliseconds(g_pauseMs.load()));
        const size_t want = std::min(perPiece, count - done);
        const size_t got = RealFread()(static_cast<char*>(data) + done * size, size, want, file);
        done += got;
        g_served += static_cast<int64_t>(got * size);
        // A short piece means end of file or an error. done holds the items read so far, and the
        // real fread() has set the stream's flags.
        if (got < want) break;
    }
    return done;
}

extern "C" size_t fwrite(const void* data, size_t size, size_t count, FILE* file) {
    using namespace vex::test;
    if (!g_writesArmed.load(std::memory_order_relaxed) || size == 0 || count == 0 || !WrittenSlowly(::fileno(file)))
        return RealFwrite()(data, size, count, file);
    const size_t perPiece = std::max<size_t>(1, kPiece / size);
    size_t done = 0;
    while (done < count) {
        std::this_thread::sleep_for(std::chrono::milliseconds(g_pauseMs.load()));
        const size_t want = std::min(perPiece, count - done);
        // Same piece-by-piece loop as fread(), with bytes counted in g_taken.
        const size_t put = RealFwrite()(static_cast<const char*>(data) + done * size, size, want, file);
        done += put;
        g_taken += static_cast<int64_t>(put * size);
        if (put < want) break;
    }
    return done;
}
