#include "ViewerPlugin/transfer/CommonHelper.h"
#include "ViewerPlugin/core/Strings.h"
#include "platform/UniqueFd.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <chrono>
#include <mutex>
#include <map>
#include <set>
#include <stdexcept>
#include <thread>
#include <utility>
#include <vector>

#include "ViewerPlugin/core/Log.h"
#include "ViewerPlugin/core/Numbers.h"
#include "ViewerPlugin/view/image/HeaderReader.h"
#include "ViewerPlugin/view/pane/NativeCopy.h"
#include "ViewerPlugin/view/geometry/PlaneGeometry.h"
#include "platform/CookieStore.h"
#include "platform/FileIdentity.h"
#include "platform/FileIo.h"
#include "platform/Folders.h"
#include "platform/IniFile.h"

namespace vex {
namespace {

void LogDebug(std::string_view tag, std::string_view text) { TLog::GetInstance().Log(TLog::Debug, tag, text); }
void LogError(std::string_view tag, std::string_view text) { TLog::GetInstance().Log(TLog::Error, tag, text); }

std::mutex& DayMutex() {
    static std::mutex m;
    return m;
}

std::string& FixedDay() {
    static std::string day;
    return day;
}

std::mutex& CheckedMutex() {
    static std::mutex m;
    return m;
}

// What a check saw: the file's identity. A name whose file was replaced or rewritten since (by
// another program, a viewer of an older build, a copy that set the times back) no longer counts
// as checked.

std::map<std::string, TFileIdentity>& CheckedFiles() {
    static std::map<std::string, TFileIdentity> files;
    return files;
}

using Fd = platform::UniqueFd;

constexpr int kDirFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

// Opens `dir` for emptying: it must be the private temporary root or lie inside it, named
// without "." or ".." components, and no component from the root down may be a symbolic link.
// Returns -1 with the reason in `why` otherwise.
int OpenInsideTempRoot(const std::string& dir, std::string& why) {
    std::string rootError;
    const std::string root = platform::PrivateTempRoot(&rootError);
    if (root.empty()) {
        why = rootError;
        return -1;
    }
    std::string rel;
    if (dir + "/" == root || dir == root) {
        rel.clear();
    } else if (dir.compare(0, root.size(), root) == 0) {
        rel = dir.substr(root.size());
    } else {
        why = "Folder outside the temporary folder: " + dir;
        return -1;
    }
    int fd = ::open(root.c_str(), kDirFlags);
    if (fd < 0) {
        why = "Cannot open " + root + ": " + std::strerror(errno);
        return -1;
    }
    size_t pos = 0;
    while (pos <= rel.size()) {
        size_t end = rel.find('/', pos);
        if (end == std::string::npos) end = rel.size();
        const std::string part = rel.substr(pos, end - pos);
        pos = end + 1;
        if (part.empty()) continue;
        if (part == "." || part == "..") {
            ::close(fd);
            why = "Folder outside the temporary folder: " + dir;
            return -1;
        }
        const int next = ::openat(fd, part.c_str(), kDirFlags);
        const int err = errno;
        ::close(fd);
        if (next < 0) {
            why = "Cannot open " + dir + ": " + std::strerror(err);
            return -1;
        }
        fd = next;
    }
    return fd;
}

}  // namespace

bool TCommonHelper::DirectoryExists(const std::string& path) {
    struct stat st {};
    return !path.empty() && ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool TCommonHelper::ForceDirectories(const std::string& path) { return platform::EnsureDirectory(path); }

void TCommonHelper::GetTempDir(std::string& path) {
    path.clear();
    std::string error;
    std::string root = platform::PrivateTempRoot(&error);
    if (root.empty()) throw std::runtime_error(error);
    path = std::move(root);
}

std::string TCommonHelper::FormatDateYYYYMMDD(const LocalDateTime& date) {
    if (date.year < 1 || date.year > 9999 || !IsValidDate(date.year, date.month, date.day)) return "20000101";
    return FormatDateTime("yyyymmdd", date);
}

void TCommonHelper::FixCacheDay() {
    const std::string day = FormatDateYYYYMMDD(Now());
    std::lock_guard<std::mutex> guard(DayMutex());
    FixedDay() = day;
}

std::string TCommonHelper::CacheDay() {
    std::lock_guard<std::mutex> guard(DayMutex());
    if (FixedDay().empty()) FixedDay() = FormatDateYYYYMMDD(Now());
    return FixedDay();
}

void TCommonHelper::GetCacheDir(std::string& path) {
    std::string temp;
    GetTempDir(temp);
    const std::string dir = temp + std::string(kCachePrefix) + CacheDay() + "/";
    std::string error;
    if (!platform::EnsureDirectory(dir, &error)) throw std::runtime_error(error);
    path = dir;
}

void TCommonHelper::DeleteAllFilesInDirectory(const std::string& dir) {
    static constexpr std::string_view kTag = "DeleteAllFilesInDirectory";
    LogDebug(kTag, dir);
    std::string clean = dir;
    while (clean.size() > 1 && clean.back() == '/') clean.pop_back();
    // A day folder that was never made (a fresh cache) has nothing to empty: no error for that.
    struct stat missing {};
    if (::lstat(clean.c_str(), &missing) != 0 && errno == ENOENT) {
        LogDebug(kTag, "No folder to empty");
        return;
    }
    std::string why;
    const int fd = OpenInsideTempRoot(clean, why);
    if (fd < 0) {
        LogError(kTag, "Folder not emptied: " + why);
        return;
    }
    DIR* d = ::fdopendir(fd);  // owns fd from here
    if (d == nullptr) {
        ::close(fd);
        LogError(kTag, "Folder not emptied: " + std::string(std::strerror(errno)));
        return;
    }
    std::vector<std::string> names;
    while (const dirent* e = ::readdir(d)) {
        const std::string name = e->d_name;
        if (name != "." && name != "..") names.push_back(name);
    }
    for (const auto& name : names) {
        // The lock of the viewers using the folder stays with it.
        if (name == kDayLockName) continue;
        LogDebug("DeleteFile", clean + "/" + name);
        struct stat st {};
        if (::fstatat(::dirfd(d), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || S_ISDIR(st.st_mode)) continue;
        ::unlinkat(::dirfd(d), name.c_str(), 0);  // a link goes, its target stays
    }
    ::closedir(d);
}

bool TCommonHelper::DeleteCache() {
    std::string temp;
    GetTempDir(temp);
    const std::string dir = temp + std::string(kCachePrefix) + CacheDay();
    LogDebug("DeleteCache", "Cache directory: " + dir);
    DeleteAllFilesInDirectory(dir);
    {
        std::lock_guard<std::mutex> guard(CheckedMutex());
        CheckedFiles().clear();
    }
    return true;
}

bool TCommonHelper::DeleteActiveTempDir() {
    LogDebug("DeleteActiveTempDir", "Deleting cache directory...");
    std::string temp;
    GetTempDir(temp);
    const std::string today = std::string(kCachePrefix) + CacheDay();
    Fd root(::open(temp.c_str(), kDirFlags));
    if (root.fd < 0) return true;
    const int listFd = ::dup(root.fd);
    DIR* d = listFd < 0 ? nullptr : ::fdopendir(listFd);
    if (d == nullptr) {
        if (listFd >= 0) ::close(listFd);
        return true;
    }
    std::vector<std::string> names;
    while (const dirent* e = ::readdir(d)) {
        const std::string name = e->d_name;
        if (name.compare(0, kCachePrefix.size(), kCachePrefix) == 0 && name != today) names.push_back(name);
    }
    ::closedir(d);
    for (const auto& name : names) {
        struct stat st {};
        if (::fstatat(root.fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISDIR(st.st_mode)) continue;
        // A folder whose lock a running viewer holds (one open over midnight) is still in use.
        // Holding the lock ourselves while the folder goes keeps a viewer starting on it
        // meanwhile from taking a lock on a file about to vanish (it then makes the folder anew).
        const std::string lockPath = temp + name + "/" + std::string(kDayLockName);
        Fd lock(::open(lockPath.c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC));
        if (lock.fd >= 0 && ::flock(lock.fd, LOCK_EX | LOCK_NB) != 0) {
            LogDebug("DeleteActiveTempDir", "In use by a running viewer: " + temp + name);
            continue;
        }
        DeleteAllFilesInDirectory(temp + name);
        if (lock.fd >= 0) ::unlink(lockPath.c_str());
        ::unlinkat(root.fd, name.c_str(), AT_REMOVEDIR);  // fails, silently, while something stays inside
    }
    return true;
}

TDayCacheLock::TDayCacheLock(const std::string& folder) {
    const std::string path = folder + std::string(TCommonHelper::kDayLockName);
    // A start-up removing the folder just now holds its lock for a moment: wait for that, then
    // make the folder anew. Never long: the UI thread starts the viewer.
    for (int attempt = 0; attempt < 50; ++attempt) {
        if (attempt > 0) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        if (!platform::EnsureDirectory(folder)) continue;
        Fd fd(::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600));
        if (fd.fd < 0) {
            if (errno == ENOENT) continue;
            break;
        }
        if (::flock(fd.fd, LOCK_SH | LOCK_NB) != 0) continue;
        // Locked: still the folder's lock file, not one removed before the lock was taken?
        struct stat held {}, named {};
        if (::fstat(fd.fd, &held) == 0 && ::lstat(path.c_str(), &named) == 0 && held.st_dev == named.st_dev &&
            held.st_ino == named.st_ino) {
            fd_ = fd.fd;
            fd.fd = -1;
            // What writers that are gone left in the folder (a viewer killed mid-download, one
            // closed by an older build mid-conversion) goes now; a running viewer's stays.
            TCommonHelper::RemoveOrphanedTemporaries(folder);
            return;
        }
    }
    LogError("TDayCacheLock", "Cannot lock the day cache folder " + folder + ": " + std::strerror(errno));
}

TDayCacheLock::~TDayCacheLock() {
    if (fd_ >= 0) ::close(fd_);
}

TOwnTemporary::~TOwnTemporary() { Release(); }

TOwnTemporary::TOwnTemporary(TOwnTemporary&& other) noexcept
    : path_(std::move(other.path_)), lockFd_(std::exchange(other.lockFd_, -1)) {}

TOwnTemporary& TOwnTemporary::operator=(TOwnTemporary&& other) noexcept {
    if (this != &other) {
        Release();
        path_ = std::move(other.path_);
        lockFd_ = std::exchange(other.lockFd_, -1);
    }
    return *this;
}

void TOwnTemporary::Release() {
    if (lockFd_ >= 0) ::close(lockFd_);
    lockFd_ = -1;
}

TOwnTemporary TCommonHelper::CreateOwnTemporary(const std::string& target, std::string_view tag) {
    for (int attempt = 0; attempt < 10; ++attempt) {
        std::string name = target + "~" + std::string(tag) + "XXXXXX";
        const int fd = ::mkostemp(name.data(), O_CLOEXEC);
        if (fd < 0) return {};
        if (platform::LockAsWriter(fd, name)) {
            TOwnTemporary own;
            own.path_ = std::move(name);
            own.lockFd_ = fd;
            return own;
        }
        ::close(fd);
    }
    errno = ENOENT;
    return {};
}

bool TCommonHelper::IsTemporaryName(std::string_view name) { return name.find('~') != std::string_view::npos; }

int32_t TCommonHelper::RemoveOrphanedTemporaries(const std::string& folder) {
    static constexpr std::string_view kTag = "RemoveOrphanedTemporaries";
    std::string clean = folder;
    while (clean.size() > 1 && clean.back() == '/') clean.pop_back();
    Fd dir(::open(clean.c_str(), kDirFlags));
    if (dir.fd < 0) return 0;
    const int listFd = ::dup(dir.fd);
    DIR* d = listFd < 0 ? nullptr : ::fdopendir(listFd);
    if (d == nullptr) {
        if (listFd >= 0) ::close(listFd);
        return 0;
    }
    std::vector<std::string> names;
    while (const dirent* e = ::readdir(d)) {
        const std::string name = e->d_name;
        if (name != "." && name != ".." && IsTemporaryName(name)) names.push_back(name);
    }
    ::closedir(d);
    int32_t removed = 0;
    for (const auto& name : names) {
        // The writer holds its lock for as long as it writes (a crash or a kill lets go of it): a
        // lock this start can take at once belongs to nobody.
        Fd file(::openat(dir.fd, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
        if (file.fd < 0) continue;
        struct stat held {}, named {};
        if (::fstat(file.fd, &held) != 0 || !S_ISREG(held.st_mode)) continue;
        if (::flock(file.fd, LOCK_EX | LOCK_NB) != 0) continue;
        // Still the file locked, not one another writer made under the name meanwhile.
        if (::fstatat(dir.fd, name.c_str(), &named, AT_SYMLINK_NOFOLLOW) != 0 || named.st_dev != held.st_dev ||
            named.st_ino != held.st_ino)
            continue;
        if (::unlinkat(dir.fd, name.c_str(), 0) == 0) {
            ++removed;
            LogDebug(kTag, "left by a writer that is gone: " + clean + "/" + name);
        }
    }
    return removed;
}

bool TCommonHelper::IsCheckedInCache(const std::string& path) {
    struct stat st {};
    TFileIdentity now;
    const bool present = ::lstat(path.c_str(), &st) == 0 && TFileIdentity::FromStat(st, now);
    std::lock_guard<std::mutex> guard(CheckedMutex());
    auto it = CheckedFiles().find(path);
    if (it == CheckedFiles().end()) return false;
    if (present && it->second == now) return true;
    // Replaced, rewritten or gone since its check: it is checked again before it is used.
    CheckedFiles().erase(it);
    return false;
}

void TCommonHelper::NoteCheckedInCache(const std::string& path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) return;
    NoteCheckedInCache(path, st);
}

void TCommonHelper::NoteCheckedInCache(const std::string& path, const struct stat& checked) {
    TFileIdentity id;
    if (!TFileIdentity::FromStat(checked, id)) return;
    std::lock_guard<std::mutex> guard(CheckedMutex());
    CheckedFiles()[path] = id;
}

namespace {

// The pane replaced a checked file by its own native copy of the same object: the copy is
// checked as the file was. A file that had changed before the pane wrote stays unchecked.
void CarryCheckOver(const std::string& path, const struct stat& before, const struct stat& after) {
    TFileIdentity was, now;
    if (!TFileIdentity::FromStat(before, was) || !TFileIdentity::FromStat(after, now)) return;
    std::lock_guard<std::mutex> guard(CheckedMutex());
    auto it = CheckedFiles().find(path);
    if (it != CheckedFiles().end() && it->second == was) it->second = now;
}

[[maybe_unused]] const bool g_carryCheckOver = (SetFileReplacedHook(&CarryCheckOver), true);

}  // namespace

void TCommonHelper::ForgetCheckedInCache(const std::string& path) {
    std::lock_guard<std::mutex> guard(CheckedMutex());
    CheckedFiles().erase(path);
}

bool TCommonHelper::GetEnvVariable(const std::string& name, std::string& buffer, size_t size) {
    try {
        const char* value = std::getenv(name.c_str());
        if (value == nullptr) return false;
        const size_t length = std::strlen(value);
        if (length + 1 > size) return false;
        buffer.assign(value, length);
        return true;
    } catch (const std::exception& e) {
        LogError("GetEnvVariable", std::string("Exception thrown: ") + e.what());
        return false;
    }
}

bool TCommonHelper::GetMachineProductFolder(std::string& path) {
    static constexpr std::string_view kTag = "GetMachineProductFolder";
    const std::string dir = platform::MachineProductDir();
    std::string error;
    if (!platform::EnsureDirectory(dir, &error)) {
        LogError(kTag, "Exception: " + error);
        return false;
    }
    path = dir;
    LogDebug(kTag, "machine folder is: " + path);
    return true;
}

bool TCommonHelper::GetUserProductFolder(std::string& path) {
    static constexpr std::string_view kTag = "GetUserProductFolder";
    const std::string dir = platform::UserProductDir();
    std::string error;
    if (!platform::EnsureDirectory(dir, &error)) {
        LogError(kTag, "Exception: " + error);
        return false;
    }
    path = dir;
    LogDebug(kTag, "User folder is: " + path);
    return true;
}

void TCommonHelper::SetCookie(const std::string& value, const std::string& name, const std::string& url) {
    std::string error;
    if (platform::CookieStore::Shared().SetCookie(url, name, value + std::string(kCookieExpiry), &error)) {
        LogDebug("SetCookie", "Setting cookie successfull");
    } else {
        LogError("SetCookie", "Setting cookie for custom settings failed");
    }
}

void TCommonHelper::GetCookie(const std::string& name, const std::string& url, std::string& value) {
    std::string text, why;
    if (platform::CookieStore::Shared().GetCookies(url, text, &why)) {
        value = text;
        LogDebug("GetCookie", "Cookie retrieved successful: " + name);
    } else if (why.rfind("No cookie for ", 0) == 0) {
        // Nothing stored yet (a first start, settings never changed) is the normal case.
        LogDebug("GetCookie", "Could not retrieve cookie: " + name);
    } else {
        LogError("GetCookie", "Could not retrieve cookie: " + name + " (" + why + ")");
    }
}

bool TCommonHelper::WriteIni(const std::string& fileName, const std::string& section, const std::string& key,
                             int32_t value) {
    static constexpr std::string_view kTag = "WriteIni";
    LogDebug(kTag, "Writing: " + fileName);
    LogDebug(kTag, "Writing: " + section + " | " + key + " | " + IntToStr(value));
    platform::IniFile ini(fileName);
    std::string error;
    if (!ini.Load(&error)) {
        LogError(kTag, "Exception :" + error);
        return false;
    }
    for (int attempt = 0; attempt < 11; ++attempt) {
        ini.WriteInteger(section, key, value);
        if (ini.UpdateFile(&error)) return true;
        LogError(kTag, "Exception :" + error);
    }
    return false;
}

bool TCommonHelper::ReadIniInt(const std::string& fileName, const std::string& section, const std::string& key,
                               int32_t& value, int32_t fallback) {
    static constexpr std::string_view kTag = "ReadIniInt";
    LogDebug(kTag, "Reading: " + fileName);
    platform::IniFile ini(fileName);
    std::string error;
    if (!ini.Load(&error)) {
        LogError(kTag, "Exception :" + error);
        return false;
    }
    value = ini.ReadInteger(section, key, fallback);
    LogDebug(kTag, "Reading: " + section + " | " + key + " | " + IntToStr(value));
    return true;
}

bool TCommonHelper::IsDataComplete(const DICOMdata& data) {
    static constexpr std::string_view kTag = "IsDataComplete";
    bool complete = true;
    auto fail = [&](std::string_view text) {
        TLog::GetInstance().Log(TLog::Warning, kTag, text);
        complete = false;
    };
    if (data.StudyInstanceUID.empty() || data.StudyInstanceUID == "666") fail("study uid empty");
    if (data.SeriesInstanceUID.empty()) fail("series uid empty");
    if (data.SOPInstanceUID.empty()) fail("sopInst uid empty");
    if (data.RowsCopy == 0 || data.ColumnsCopy == 0) fail("image properties empty");
    return complete;
}

bool TCommonHelper::IsSameSeries(const DICOMdata& a, const DICOMdata& b) {
    return a.StudyInstanceUID == b.StudyInstanceUID && a.SeriesInstanceUID == b.SeriesInstanceUID;
}

void TCommonHelper::PasrseDicomData(const std::string& fileName, DICOMdata& data) {
    static constexpr std::string_view kTag = "PasrseDicomData";
    LogDebug(kTag, "ENTER");
    DICOMdata fresh;
    std::string name = fileName;  // the reader may turn to a companion file
    ReadImageHeader(name, fresh);
    if (!IsDataComplete(fresh)) LogDebug(kTag, "Data incomplete");
    data = std::move(fresh);
    LogDebug(kTag, "LEAVE");
}

double TCommonHelper::GetDistance(const DICOMdata& origin, const DICOMdata& data, bool& valid) {
    valid = false;
    if (!IsDataComplete(origin) || !IsDataComplete(data) || !IsSameSeries(origin, data)) return 0.0;
    return SignedPlaneDistance(origin, data, valid);
}

bool TCommonHelper::ParsePositionString(std::string_view text, double& x, double& y, double& z) {
    x = y = z = 0;
    // The parts between "\" separators; an empty part between two separators counts, none
    // follows a final separator.
    const std::vector<std::string_view> parts = SplitValues(text);
    if (parts.empty()) return false;
    double* targets[] = {&x, &y, &z};
    for (size_t i = 0; i < 3; ++i) {
        if (i >= parts.size() || !TryStrToFloat(parts[i], *targets[i])) return false;
    }
    return true;
}

int32_t TCommonHelper::ExtractNumber(std::string_view text) {
    std::string digits;
    for (char c : text) {
        if (c >= '0' && c <= '9') digits.push_back(c);
    }
    return StrToIntDef(digits, 0);
}

void TCommonHelper::ValueAfterEquals(std::string_view text, std::string& value) {
    const size_t eq = text.find('=');
    value = eq == std::string_view::npos ? std::string(text) : std::string(text.substr(eq + 1));
}

}  // namespace vex
