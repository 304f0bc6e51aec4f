// TCommonHelper's web retrieval, remote and local sizes and library versions.

#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "ViewerPlugin/core/Log.h"
#include "ViewerPlugin/core/Numbers.h"
#include "ViewerPlugin/transfer/CommonHelper.h"
#include "platform/FileVersion.h"

namespace vex {

namespace {

void Log(uint8_t level, std::string_view tag, std::string_view text) { TLog::GetInstance().Log(level, tag, text); }

constexpr std::string_view kDownloadTag = "DownloadURL";

}  // namespace

// Makes the caller's own locked temporary beside localFile, fetches into it through
// DownloadToOwnTemporary and renames it onto localFile only on Received. The temporary object
// lives until the function returns, so the writer's lock stays on the file through the rename.
platform::THttpResult TCommonHelper::DownloadURL(const std::string& url, const std::string& localFile,
                                                 const std::atomic<bool>& cancel, int64_t maxBytes, long totalSeconds,
                                                 bool optional) {
    // The writer's own temporary: another viewer fetching the same file into the day cache
    // writes into a file of its own.
    const TOwnTemporary partial = TCommonHelper::CreateOwnTemporary(localFile);
    // errno is read into the result and the reason before the log call, because logging may change
    // errno.
    if (partial.empty()) {
        platform::THttpResult r;
        r.Outcome = platform::THttpOutcome::Failed;
        r.LocalError = errno;
        r.Reason = "cannot create local file: " + std::string(std::strerror(errno));
        Log(TLog::Error, kDownloadTag, "Cannot create local file");
        return r;
    }
    // Any outcome but Received has already removed the temporary, so only the rename path below is
    // left to handle.
    platform::THttpResult r = DownloadToOwnTemporary(url, partial, cancel, maxBytes, totalSeconds, optional);
    // A failed rename removes the temporary and turns the result into Failed, so a caller never
    // sees Received without localFile in place. An existing localFile is left as it was.
    if (r.Outcome == platform::THttpOutcome::Received && std::rename(partial.c_str(), localFile.c_str()) != 0) {
        ::unlink(partial.c_str());
        r.Outcome = platform::THttpOutcome::Failed;
        r.Reason = "Cannot create local file";
        Log(TLog::Error, kDownloadTag, "Cannot create local file");
    }
    return r;
}

// The client writes the body into the temporary's path. On any outcome but Received the file is
// removed, and a single log line is chosen by testing the cases in order: cancelled, no HTTP
// answer (status 0), an optional 404, a status of 300 or more, a local write failure, then
// anything else.
platform::THttpResult TCommonHelper::DownloadToOwnTemporary(const std::string& url, const TOwnTemporary& partial,
                                                            const std::atomic<bool>& cancel, int64_t maxBytes,
                                                            long totalSeconds, bool optional) {
    platform::THttpOptions options;
    options.UserAgent = "MyApp";
    options.MaxBytes = maxBytes;
    // With 0 or less the client keeps its own whole-request limit.
    if (totalSeconds > 0) options.TotalSeconds = totalSeconds;
    platform::THttpClient client(options);
    // By its name, which holds the locked file: the client writes into that very file.
    platform::THttpResult r = client.GetToFile(url, partial.Path(), &cancel);
    // Received leaves the file in place for the caller to read and rename.
    if (r.Outcome == platform::THttpOutcome::Received) return r;
    ::unlink(partial.c_str());
    if (r.Outcome == platform::THttpOutcome::Cancelled) {
        Log(TLog::Debug, kDownloadTag, "download was canceled.");
    } else if (r.Status == 0) {
        Log(TLog::Error, kDownloadTag, "Internet session initialization failed!");
        Log(TLog::Error, kDownloadTag, r.Reason);
    } else if (optional && r.Status == 404) {
        Log(TLog::Debug, kDownloadTag, "not on the server (status 404)");
    } else if (r.Status >= 300) {
        Log(TLog::Error, kDownloadTag, "Error occurred - status: Server couldn\"t decide what to return");
        Log(TLog::Error, kDownloadTag, "status " + IntToStr(r.Status));
    } else if (r.Reason.rfind("cannot create", 0) == 0) {
        Log(TLog::Error, kDownloadTag, "Cannot create local file");
    } else {
        Log(TLog::Error, kDownloadTag, "download failed: " + r.Reason);
    }
    return r;
}

// Connect, total and stall limits are all kRemoteSizeSeconds, so a silent server costs about five
// seconds before the 0 answer.
int64_t TCommonHelper::GetFileSizeOfRemoteFile(const std::string& url) {
    platform::THttpOptions options;
    options.UserAgent = "VeX";
    // Asked on the UI thread (the dictation button): a server that does not answer a HEAD request
    // at once is taken as one without the file, rather than freezing the window for the download
    // limits.
    options.ConnectTimeoutSeconds = kRemoteSizeSeconds;
    options.TotalSeconds = kRemoteSizeSeconds;
    options.StallSeconds = kRemoteSizeSeconds;
    platform::THttpClient client(options);
    return client.RemoteSize(url);
}

// stat follows symbolic links, so a link to a regular file gives the target's size. A missing path
// returns 0 without logging; a folder or device is logged and also gives 0.
int64_t TCommonHelper::GetFileSizeOfLocalFile(const std::string& fileName) {
    struct stat st {};
    if (::stat(fileName.c_str(), &st) != 0) return 0;
    if (!S_ISREG(st.st_mode)) {
        Log(TLog::Error, "GetFileSizeOfLocalFile", "Exception: not a file: " + fileName);
        return 0;
    }
    return static_cast<int64_t>(st.st_size);
}

// The version is cleared first, so every failure path, and any format other than the two exact
// texts compared, leaves it empty. The format is matched as a string, never used as a printf
// pattern.
void TCommonHelper::GetFileVersion(const std::string& fileName, const std::string& format, std::string& version) {
    version.clear();
    std::array<uint16_t, 4> v{};
    if (!platform::ReadFileVersion(fileName, v)) return;
    if (format == "%d.%d.%d") {
        version = IntToStr(v[0]) + "." + IntToStr(v[1]) + "." + IntToStr(v[2]);
    } else if (format == "%d.%d.%d.%d") {
        version = IntToStr(v[0]) + "." + IntToStr(v[1]) + "." + IntToStr(v[2]) + "." + IntToStr(v[3]);
    }
}

}  // namespace vex
