#include "ViewerPlugin/transfer/OverlayScriptThread.h"

#include "ViewerPlugin/transfer/CommonHelper.h"

namespace vex {

TOverlayScriptThread::TOverlayScriptThread(std::string url, std::string localFile, platform::IUiDispatcher* dispatcher)
    : TBaseThread(dispatcher), url_(std::move(url)), localFile_(std::move(localFile)) {}

TOverlayScriptThread::~TOverlayScriptThread() { Stop(); }

void TOverlayScriptThread::Execute() {
    const platform::THttpResult r =
        TCommonHelper::DownloadURL(url_, localFile_, cancelRequested_, TCommonHelper::kScriptCap, kScriptSeconds,
                                   /*optional=*/true);
    Fire(TWorkerEventKind::Finish, r.ok() ? 1 : r.Status == 404 ? kNoScript : 0, r.ok() ? localFile_ : std::string());
}

}  // namespace vex
