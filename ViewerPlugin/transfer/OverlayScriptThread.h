#pragma once
// TOverlayScriptThread: fetches the overlay script into the day cache off the UI thread, so that a
// slow, silent or endless server never holds the window at start-up. It reports once, with
// Finish: Index 1 when the script arrived whole (FileBase is then the local file), kNoScript when
// the archive has none (HTTP 404: the script is optional), 0 otherwise.
// The fetch is bounded (kScriptCap bytes, kScriptSeconds in all) and stops on Cancel.

#include <string>

#include "ViewerPlugin/transfer/BaseThread.h"

namespace vex {

class TOverlayScriptThread : public TBaseThread {
public:
    static constexpr long kScriptSeconds = 30;
    static constexpr int32_t kNoScript = 2;

    TOverlayScriptThread(std::string url, std::string localFile, platform::IUiDispatcher* dispatcher);
    ~TOverlayScriptThread() override;

protected:
    void Execute() override;

private:
    const std::string url_;
    const std::string localFile_;
};

}  // namespace vex
