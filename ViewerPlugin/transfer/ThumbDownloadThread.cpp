#include "ViewerPlugin/transfer/ThumbDownloadThread.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>

#include "ViewerPlugin/core/Log.h"
#include "ViewerPlugin/dicom/Uid.h"
#include "ViewerPlugin/transfer/CommonHelper.h"
#include "platform/Http.h"
#include "platform/UniqueFd.h"

namespace vex {

bool LooksLikeJpeg(const std::string& fileName) {
    platform::UniqueFd fd(::open(fileName.c_str(), O_RDONLY | O_CLOEXEC));
    if (fd.fd < 0) return false;
    struct stat st {};
    if (::fstat(fd.fd, &st) != 0 || st.st_size < 4) return false;
    unsigned char head[3] = {}, tail[2] = {};
    if (::pread(fd.fd, head, 3, 0) != 3 || ::pread(fd.fd, tail, 2, st.st_size - 2) != 2) return false;
    return head[0] == 0xFF && head[1] == 0xD8 && head[2] == 0xFF && tail[0] == 0xFF && tail[1] == 0xD9;
}

TThumbDownloadThread::TThumbDownloadThread(std::string baseURL, std::vector<std::string> thumbRequests,
                                           std::string cacheDir, TDispatcherRef dispatcher)
    : TBaseThread(std::move(dispatcher)), baseURL_(std::move(baseURL)), requests_(std::move(thumbRequests)), cacheDir_(std::move(cacheDir)) {}

TThumbDownloadThread::~TThumbDownloadThread() { Stop(); }

void TThumbDownloadThread::Execute() {
    static constexpr std::string_view kTag = "DownloadURL";
    platform::THttpOptions options;
    options.UserAgent = "MyApp";
    options.MaxBytes = TCommonHelper::kThumbnailCap;
    options.TotalSeconds = static_cast<long>(limit_.count());
    platform::THttpClient http(options);
    for (size_t i = 0; i < requests_.size(); ++i) {
        if (cancelRequested_) break;
        std::string uid;
        TCommonHelper::ValueAfterEquals(requests_[i], uid);
        if (!IsDicomUID(uid)) {
            TLog::GetInstance().Log(TLog::Error, kTag, "not an image UID in a thumbnail request");
            Fire(TWorkerEventKind::ThumbLoaded, static_cast<int32_t>(i), std::string());
            continue;
        }
        const std::string fileBase = cacheDir_ + uid;
        const std::string file = fileBase + ".jpg";
        struct stat st {};
        if (::stat(file.c_str(), &st) != 0) {
            const std::string partial = file + "~";
            const platform::THttpResult r = http.GetToFile(baseURL_ + requests_[i], partial, &cancelRequested_);
            if (r.ok() && LooksLikeJpeg(partial)) {
                if (std::rename(partial.c_str(), file.c_str()) != 0) ::unlink(partial.c_str());
            } else {
                ::unlink(partial.c_str());
                if (r.Outcome == platform::THttpOutcome::Cancelled)
                    TLog::GetInstance().Log(TLog::Debug, kTag, "download was canceled.");
                else if (r.Status == 404)
                    // Reports and documents have no picture: the archive says so with a 404.
                    TLog::GetInstance().Log(TLog::Debug, kTag, "no thumbnail for " + uid);
                else
                    TLog::GetInstance().Log(TLog::Error, kTag, "thumbnail " + uid + ": " + (r.ok() ? "not a JPEG picture" : r.Reason));
            }
            connections_ = http.ConnectionsOpened();
            if (r.Outcome == platform::THttpOutcome::Cancelled) break;
        }
        Fire(TWorkerEventKind::ThumbLoaded, static_cast<int32_t>(i), fileBase);
    }
    Fire(TWorkerEventKind::Finish);
}

}  // namespace vex
