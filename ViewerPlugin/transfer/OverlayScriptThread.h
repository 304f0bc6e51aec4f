#pragma once
// TOverlayScriptThread: fetches the overlay script off the UI thread, so that a slow, silent or
// endless server never holds the window at start-up. It reports once, with Finish: Index 1 when
// the script arrived whole (its bytes are then in the string given at construction), kNoScript
// when the archive has none (HTTP 404: the script is optional), 0 otherwise.
// The fetch is bounded (kScriptCap bytes, kScriptSeconds in all) and stops on Cancel.
//
// Viewers of one user share the day cache, and each start-up fetches the script again: the fetch
// lands under a name of this viewer's own and is read from there before it takes the shared name
// ("OverlayMapping.script"), so a viewer applies what it fetched itself whatever the others do
// with the shared file meanwhile.

#include <functional>
#include <memory>
#include <string>

#include "ViewerPlugin/transfer/BaseThread.h"

namespace vex {

class TOverlayScriptThread : public TBaseThread {
public:
    static constexpr long kScriptSeconds = 30;
    static constexpr int32_t kNoScript = 2;

    // `localFile`: the shared name in the day cache; `script` receives the bytes (written before
    // Finish is fired, read by its handler).
    TOverlayScriptThread(std::string url, std::string localFile, std::shared_ptr<std::string> script,
                         platform::IUiDispatcher* dispatcher);
    ~TOverlayScriptThread() override;

    // Tests: runs on the worker once the script is in the day cache under its shared name and
    // before Finish is fired (empty: none).
    static void SetFetchedHookForTesting(std::function<void()> hook);

protected:
    void Execute() override;

private:
    const std::string url_;
    const std::string localFile_;
    const std::shared_ptr<std::string> script_;
};

}  // namespace vex
