#pragma once
// TCommonHelper: where the viewer keeps its files, the day cache and its clearing, the settings
// cookies, integers in ini files, environment look-ups and small text helpers. Stateless apart
// from the day of the cache folder, which is fixed when the control starts. Folder texts end
// in "/".

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "ViewerPlugin/core/DateTime.h"
#include "platform/Http.h"
#include "ViewerPlugin/transfer/MinImageUtils.h"
#include "ViewerPlugin/view/image/DICOMdata.h"

struct stat;

namespace vex {

// A temporary file of its writer's own, with the writer's lock on it (an exclusive flock) for as
// long as this object lives: the file's name says nothing about who writes it, the lock does, and
// it ends with its holder, also with one that was killed. Let go (destroyed or Release) once the
// file is renamed into place or removed. Empty when it could not be made (errno set).
class TOwnTemporary {
public:
    TOwnTemporary() = default;
    ~TOwnTemporary();
    TOwnTemporary(TOwnTemporary&& other) noexcept;
    TOwnTemporary& operator=(TOwnTemporary&& other) noexcept;
    TOwnTemporary(const TOwnTemporary&) = delete;
    TOwnTemporary& operator=(const TOwnTemporary&) = delete;

    const std::string& Path() const { return path_; }
    bool empty() const { return path_.empty(); }
    const char* c_str() const { return path_.c_str(); }
    bool Locked() const { return lockFd_ >= 0; }
    void Release();

private:
    friend class TCommonHelper;
    std::string path_;
    int lockFd_ = -1;
};

class TCommonHelper {
public:
    // The text appended to every cookie value written.
    static constexpr std::string_view kCookieExpiry = "; expires = Sat, 01-Nov-2107 00:00:00 GMT";
    // The name prefix of every day cache folder.
    static constexpr std::string_view kCachePrefix = "VeX2";

    // Folders and files.
    static bool DirectoryExists(const std::string& path);
    // Creates every missing level (new ones private to the user); false when it cannot.
    static bool ForceDirectories(const std::string& path);
    // The user's private temporary folder; throws std::runtime_error with the reason when it
    // cannot be made (path is then cleared).
    static void GetTempDir(std::string& path);
    // "yyyymmdd"; "20000101" for a date that is not a calendar date.
    static std::string FormatDateYYYYMMDD(const LocalDateTime& date);

    // Fixes the day of the cache folder to today (local time). The control calls it when it
    // starts, so downloads and panes keep one folder past midnight; the next start moves on.
    static void FixCacheDay();
    // The fixed day as "yyyymmdd" (fixed now when no start fixed it yet).
    static std::string CacheDay();
    // The day cache folder: temporary folder + "VeX2" + CacheDay() + "/", created when missing.
    // Throws std::runtime_error when it cannot be made.
    static void GetCacheDir(std::string& path);

    // Deletes the files (and symbolic links, never their targets) directly inside Dir; folders
    // inside, the folder's lock (kDayLockName) and files that cannot be deleted stay. Only folders
    // inside the private temporary folder are emptied, and no symbolic link is followed on the
    // way there.
    static void DeleteAllFilesInDirectory(const std::string& dir);
    // Empties today's cache folder and forgets which of its files were checked. True.
    static bool DeleteCache();
    // Empties and removes every cache folder of another day (real folders only: symbolic links
    // and files named like one are left alone) that no running viewer holds (TDayCacheLock).
    // True; throws when the temporary folder fails.
    static bool DeleteActiveTempDir();

    // The file in a day cache folder on which every viewer using the folder holds a shared lock.
    static constexpr std::string_view kDayLockName = "VeX.lock";

    // A temporary file of the caller's own beside `target`: created anew (never an existing file
    // or link), 0600, named target + "~" + tag + six random characters, so that viewers writing
    // the same image into one day cache never write into each other's file, and locked by its
    // writer until the returned object lets go. Empty, with errno set, when it cannot be made.
    static TOwnTemporary CreateOwnTemporary(const std::string& target, std::string_view tag = {});
    // Whether a name of the day cache is a temporary one: every temporary name holds a "~" (the
    // writers' "target~..." and the DICOM library's and the pane's "target.~..."), no final name
    // does (UIDs, thumbnails, the overlay script, the folder's lock).
    static bool IsTemporaryName(std::string_view name);
    // Removes the temporary files in `folder` whose writer is gone: those on which no process
    // holds a lock (a killed or crashed viewer's, one closed mid-write by an older build). A
    // temporary that a running viewer writes is locked and stays. The number removed.
    static int32_t RemoveOrphanedTemporaries(const std::string& folder);

    // Files of the day cache found checked whole and to be the object of their name, remembered
    // with the identity of the file checked (device, inode, size, modification time): a name
    // whose file changed since counts as unchecked again. The clearing of the cache forgets them.
    static bool IsCheckedInCache(const std::string& path);
    // Notes the file now under the name; the overload notes the file as the checker saw it when
    // it began (so that a replacement during the check is not taken for the file checked).
    static void NoteCheckedInCache(const std::string& path);
    static void NoteCheckedInCache(const std::string& path, const struct stat& checked);
    static void ForgetCheckedInCache(const std::string& path);

    // The variable's value, only when it exists and fits with a terminator into `size` characters.
    static bool GetEnvVariable(const std::string& name, std::string& buffer, size_t size = 261);
    // The machine-wide product folder (support libraries), created; false (path untouched) when
    // it cannot be created.
    static bool GetMachineProductFolder(std::string& path);
    // The user's product folder (log, "config.ini", cookies), created; false when it cannot be.
    static bool GetUserProductFolder(std::string& path);

    // Settings cookies in the shared cookie store. The value is stored with kCookieExpiry
    // appended (a persistent cookie); a read gives all cookies of the URL as "a=b; c=d",
    // whatever the name, and leaves `value` as it was when there is none.
    static void SetCookie(const std::string& value, const std::string& name, const std::string& url);
    static void GetCookie(const std::string& name, const std::string& url, std::string& value);

    // Integers in an ini file. A write loads the file once, then tries up to 11 times to set the
    // value and write the whole file back (through a temporary file renamed into place).
    static bool WriteIni(const std::string& fileName, const std::string& section, const std::string& key,
                         int32_t value);
    static bool ReadIniInt(const std::string& fileName, const std::string& section, const std::string& key,
                           int32_t& value, int32_t fallback);

    // Image-information checks.
    // False when the study UID is empty or "666" (a record never filled), the series or SOP
    // instance UID is empty, or the rows or columns as read are 0; each failed test logs its own
    // warning, and all four run.
    static bool IsDataComplete(const DICOMdata& data);
    // Same study and series UIDs (exact comparison).
    static bool IsSameSeries(const DICOMdata& a, const DICOMdata& b);
    // Reads the header of a file into a fresh record and hands it over whatever its state
    // (an incomplete one is logged at debug level as "Data incomplete").
    static void PasrseDicomData(const std::string& fileName, DICOMdata& data);

    // The signed distance of Data's point from Origin's image plane, when both records are
    // complete and of one series (tested in this order, stopping at the first failure);
    // otherwise 0.0 with valid false. Safe on download workers.
    static double GetDistance(const DICOMdata& origin, const DICOMdata& data, bool& valid);

    // Three numbers separated by "\" ("1.5\-2\3"), "." as the decimal separator.
    static bool ParsePositionString(std::string_view text, double& x, double& y, double& z);

    // Web retrieval (agent "MyApp" for files, "VeX" for sizes). Size caps of what is fetched:
    static constexpr int64_t kImageCap = int64_t{2} << 30;
    static constexpr int64_t kThumbnailCap = int64_t{8} << 20;
    static constexpr int64_t kScriptCap = int64_t{1} << 20;
    // Fetches url into localFile + "~" and renames it to localFile only when it arrived whole and
    // within maxBytes; otherwise nothing new is left and an existing localFile stays as it was.
    // `cancel` stops it at the next chunk (or within a second while the server is silent).
    // `totalSeconds` bounds the whole request (0: the client's default). With `optional`, a file
    // the server does not have (404) is a normal answer, logged as a debug line.
    static platform::THttpResult DownloadURL(const std::string& url, const std::string& localFile,
                                             const std::atomic<bool>& cancel, int64_t maxBytes = kScriptCap,
                                             long totalSeconds = 0, bool optional = false);
    // As DownloadURL, into a temporary the caller made with CreateOwnTemporary and renames itself:
    // the file fetched stays the one its writer's lock is on, so that no start-up of another viewer
    // takes it away before the caller has read it and renamed it. Not received: the file is removed.
    static platform::THttpResult DownloadToOwnTemporary(const std::string& url, const TOwnTemporary& partial,
                                                        const std::atomic<bool>& cancel, int64_t maxBytes = kScriptCap,
                                                        long totalSeconds = 0, bool optional = false);
    // The size the server declares: 0 without an answer within kRemoteSizeSeconds, a status of
    // 300 or more or no Content-Length; -1 when the header is not a number.
    static constexpr long kRemoteSizeSeconds = 5;
    static int64_t GetFileSizeOfRemoteFile(const std::string& url);
    // Size of a local file; 0 when it is missing or unreadable.
    static int64_t GetFileSizeOfLocalFile(const std::string& fileName);
    // The library's version note as "%d.%d.%d" (major.minor.release) or "%d.%d.%d.%d" (with the
    // build); empty for another format or a file without a version.
    static void GetFileVersion(const std::string& fileName, const std::string& format, std::string& version);

    // Text helpers.
    // The digits of the text joined into a decimal number; 0 without digits or beyond 32 bits.
    static int32_t ExtractNumber(std::string_view text);
    // The text after the first "=", the whole text without one (the UID of a request path).
    static void ValueAfterEquals(std::string_view text, std::string& value);

    // The bitmap routines under the names the helper offers them; one implementation serves both.
    static bool ResizeBitmap(TBitmap24& bitmap, int newWidth, int newHeight, uint8_t mode) {
        return ResampleBitmap24(bitmap, newWidth, newHeight, mode);
    }
    static TBitmap24 CopyBitmap(const TBitmap24& bitmap) { return vex::CopyBitmap(bitmap); }
    static uint8_t ClampToByte(long double x) { return ClampByte(x); }
};

// Held by a running viewer on its day cache folder for as long as it uses it: another
// viewer's start-up, which removes the folders of earlier days, leaves a held folder alone,
// and the first start after its last user ended removes it. A lock (flock) ends with its
// holder, even one that crashed.
class TDayCacheLock {
public:
    // Locks `folder` (ending in "/"), creating it and its lock file when missing, and removes the
    // temporary files in it whose writer is gone (RemoveOrphanedTemporaries).
    explicit TDayCacheLock(const std::string& folder);
    ~TDayCacheLock();
    TDayCacheLock(const TDayCacheLock&) = delete;
    TDayCacheLock& operator=(const TDayCacheLock&) = delete;
    bool Held() const { return fd_ >= 0; }

private:
    int fd_ = -1;
};

// Row table of a 24-bit bitmap (the helper's name for the same table).
using TBmpData24 = TBmpData24Custom;

}  // namespace vex
