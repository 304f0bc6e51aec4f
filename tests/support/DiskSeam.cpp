/*
 * Defines write(), fwrite(), fflush() and fclose() over the C library's own and forwards to the
 * real ones found with dlsym(RTLD_NEXT). While a TFullDisk is alive, writes to files whose
 * /proc/self/fd link lies under its folder draw on one shared byte budget through Take(). Once the
 * budget is spent, write() fails with ENOSPC. fwrite() either writes short or, for a shortfall of
 * up to kBufferBytes, reports success and marks the stream so that its next fflush() and fclose()
 * fail. The folder, budget and lost streams sit under g_mutex, and g_armed is read without the
 * lock on every call. TNoPermissionOverride clears CAP_DAC_OVERRIDE from the effective set for its
 * life and restores it only if it was the one that cleared it.
 */
#include "tests/support/DiskSeam.h"

#include <dlfcn.h>
#include <linux/capability.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <mutex>
#include <set>

namespace vex::test {
namespace {

using WriteFn = ssize_t (*)(int, const void*, size_t);
using FwriteFn = size_t (*)(const void*, size_t, size_t, FILE*);
using FileFn = int (*)(FILE*);

WriteFn RealWrite() {
    // Looked up once, on first use. RTLD_NEXT skips this program's definition and finds the next
    // one in lookup order.
    static const auto fn = reinterpret_cast<WriteFn>(::dlsym(RTLD_NEXT, "write"));
    return fn;
}
FwriteFn RealFwrite() {
    static const auto fn = reinterpret_cast<FwriteFn>(::dlsym(RTLD_NEXT, "fwrite"));
    return fn;
}
FileFn RealFflush() {
    static const auto fn = reinterpret_cast<FileFn>(::dlsym(RTLD_NEXT, "fflush"));
    return fn;
}
FileFn RealFclose() {
    static const auto fn = reinterpret_cast<FileFn>(::dlsym(RTLD_NEXT, "fclose"));
    return fn;
}

// The C library's buffer: what does not fit of one fwrite() and is no more than this is taken.
constexpr size_t kBufferBytes = 4096;

std::atomic<bool> g_armed{false};
std::mutex g_mutex;
std::string g_folder;  // ends in "/"
int64_t g_left = 0;
std::atomic<int64_t> g_refused{0};
std::set<FILE*> g_lost;  // streams holding bytes that will never reach the disk

// Whether the open file lies under the armed folder.
bool Under(int fd) {
    char link[64];
    std::snprintf(link, sizeof(link), "/proc/self/fd/%d", fd);
    char path[4096];
    const ssize_t n = ::readlink(link, path, sizeof(path) - 1);
    if (n <= 0) return false;
    std::lock_guard<std::mutex> lock(g_mutex);
    // The path must be strictly longer than the folder and start with it, so only entries inside
    // the folder match, not the folder itself.
    return static_cast<size_t>(n) > g_folder.size() && std::string(path, static_cast<size_t>(n)).compare(0, g_folder.size(), g_folder) == 0;
}

// How many of `n` bytes still fit; counts them as written.
size_t Take(size_t n) {
    std::lock_guard<std::mutex> lock(g_mutex);
    // With 100 bytes left and n = 250, allowed is 100, g_left drops to 0 and 150 bytes are counted
    // as refused. Every later call gets 0.
    const size_t allowed = static_cast<size_t>(std::min<int64_t>(g_left, static_cast<int64_t>(n)));
    g_left -= static_cast<int64_t>(allowed);
    g_refused += static_cast<int64_t>(n - allowed);
    return allowed;
}

}  // namespace

TFullDisk::TFullDisk(const std::string& folder, int64_t bytes) {
    {
        std::lock_guard<std::mutex> lock(g_mutex);
        // The trailing "/" keeps "/tmp/a" from matching "/tmp/ab/x". An empty folder stays empty.
        g_folder = folder.empty() || folder.back() == '/' ? folder : folder + "/";
        g_left = bytes;
        g_refused = 0;
    }
    g_armed = true;
}

TFullDisk::~TFullDisk() { g_armed = false; }

int64_t TFullDisk::Refused() { return g_refused.load(); }

TNoPermissionOverride::TNoPermissionOverride() {
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[2]{};
    // If capget fails or the capability is not in effect, there is nothing to give up. dropped_
    // stays false and the destructor then does nothing.
    if (::syscall(SYS_capget, &header, data) != 0 || (data[0].effective & (1u << CAP_DAC_OVERRIDE)) == 0) return;
    data[0].effective &= ~(1u << CAP_DAC_OVERRIDE);
    dropped_ = ::syscall(SYS_capset, &header, data) == 0;
}

TNoPermissionOverride::~TNoPermissionOverride() {
    if (!dropped_) return;
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[2]{};
    if (::syscall(SYS_capget, &header, data) != 0) return;
    data[0].effective |= 1u << CAP_DAC_OVERRIDE;
    (void)::syscall(SYS_capset, &header, data);
}

}  // namespace vex::test

// The C library's entry points, defined by this program over the library's own.
extern "C" ssize_t write(int fd, const void* data, size_t n) {
    using namespace vex::test;
    if (!g_armed.load(std::memory_order_relaxed) || n == 0 || !Under(fd)) return RealWrite()(fd, data, n);
    const size_t allowed = Take(n);
    if (allowed == 0) {
        errno = ENOSPC;
        return -1;
    }
    return RealWrite()(fd, data, allowed);
}

extern "C" size_t fwrite(const void* data, size_t size, size_t count, FILE* file) {
    using namespace vex::test;
    if (!g_armed.load(std::memory_order_relaxed) || size == 0 || count == 0 || !Under(::fileno(file)))
        return RealFwrite()(data, size, count, file);
    const size_t bytes = size * count;
    // Take() spends the budget in bytes, and dividing by size keeps only whole items. With size 8
    // and 20 bytes allowed, 2 items are written.
    const size_t allowed = Take(bytes) / size;
    const size_t written = allowed == 0 ? 0 : RealFwrite()(data, size, allowed, file);
    if (written == count) return written;
    // With count 1, size 5000 and 1000 bytes allowed, nothing is written and the 5000-byte
    // shortfall exceeds kBufferBytes, so the call fails with ENOSPC and returns 0. With size 3000
    // instead, it returns 1 and the stream is marked lost.
    if (bytes - written * size <= kBufferBytes) {
        // Taken into the buffer; the flush will fail.
        std::lock_guard<std::mutex> lock(g_mutex);
        g_lost.insert(file);
        return count;
    }
    errno = ENOSPC;
    return written;
}

// A stream that lost bytes fails its flush and its close.
static bool Lost(FILE* file, bool forget) {
    using namespace vex::test;
    std::lock_guard<std::mutex> lock(g_mutex);
    const auto it = g_lost.find(file);
    if (it == g_lost.end()) return false;
    if (forget) g_lost.erase(it);
    return true;
}

extern "C" int fflush(FILE* file) {
    using namespace vex::test;
    const int result = RealFflush()(file);
    // The real flush runs first in every case. fflush(nullptr) is passed through unchanged and
    // never reports a lost stream.
    if (file == nullptr || !Lost(file, false)) return result;
    errno = ENOSPC;
    return EOF;
}

extern "C" int fclose(FILE* file) {
    using namespace vex::test;
    // The stream is looked up and forgotten before the real close, because once closed its FILE
    // pointer can be handed out again by a later open.
    const bool lost = Lost(file, true);
    const int result = RealFclose()(file);
    if (!lost) return result;
    errno = ENOSPC;
    return EOF;
}
