/*
 * Fetches the overlay script on the worker into a temporary of this viewer's own, reads it back
 * into the shared string, then renames it over the shared cache name and fires Finish once with
 * the outcome. A process-wide test hook, kept behind a mutex, runs between that rename and Finish.
 */
#include "ViewerPlugin/transfer/OverlayScriptThread.h"

#include <unistd.h>

#include <cstdio>
#include <mutex>

#include "ViewerPlugin/core/Log.h"
#include "ViewerPlugin/transfer/CommonHelper.h"
#include "platform/FileIo.h"

namespace vex {

namespace {

std::mutex g_hookMutex;
std::function<void()>& FetchedHook() {
    static std::function<void()> hook;
    return hook;
}

}  // namespace

TOverlayScriptThread::TOverlayScriptThread(std::string url, std::string localFile, std::shared_ptr<std::string> script,
                                           platform::IUiDispatcher* dispatcher)
    : TBaseThread(dispatcher), url_(std::move(url)), localFile_(std::move(localFile)), script_(std::move(script)) {}

TOverlayScriptThread::~TOverlayScriptThread() { Stop(); }

void TOverlayScriptThread::SetFetchedHookForTesting(std::function<void()> hook) {
    std::lock_guard<std::mutex> lock(g_hookMutex);
    FetchedHook() = std::move(hook);
}

void TOverlayScriptThread::Execute() {
    static constexpr std::string_view kTag = "DownloadAndApplyOverlayScript";
    // Stays 0 unless the script is read (1) or the server answers 404 (kNoScript); every other
    // failure reports 0.
    int32_t outcome = 0;
    // A name of this viewer's own beside the shared one: no other viewer's start-up touches it.
    const std::string own = TCommonHelper::CreateOwnTemporary(localFile_);
    if (own.empty()) {
        TLog::GetInstance().Log(TLog::Error, kTag, "Cannot create local file");
    } else {
        bool renamed = false;
        const platform::THttpResult r = TCommonHelper::DownloadURL(url_, own, cancelRequested_, TCommonHelper::kScriptCap,
                                                                   kScriptSeconds, /*optional=*/true);
        if (r.ok()) {
            std::string bytes, error;
            if (platform::ReadRegularFile(own, bytes, TCommonHelper::kScriptCap, &error) == platform::ReadResult::Ok) {
                *script_ = std::move(bytes);
                outcome = 1;
                // The shared copy is the latest fetched; what this viewer applies is already read.
                renamed = std::rename(own.c_str(), localFile_.c_str()) == 0;
                if (renamed) {
                    std::function<void()> hook;
                    {
                        std::lock_guard<std::mutex> lock(g_hookMutex);
                        // The hook is copied under the lock and called after the lock is released,
                        // so a hook that sets the hook again does not block on the non-recursive
                        // mutex.
                        hook = FetchedHook();
                    }
                    if (hook) hook();
                }
            } else {
                TLog::GetInstance().Log(TLog::Error, kTag, "Cannot read the received script: " + error);
            }
        } else if (r.Status == 404) {
            outcome = kNoScript;
        }
        // Every path that did not rename removes the temporary, including a failed download and a
        // failed read.
        if (!renamed) ::unlink(own.c_str());
    }
    // The file name goes with the event only for outcome 1; kNoScript and 0 carry an empty name.
    Fire(TWorkerEventKind::Finish, outcome, outcome == 1 ? localFile_ : std::string());
}

}  // namespace vex
