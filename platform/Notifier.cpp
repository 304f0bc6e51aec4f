/*
 * Keeps the installed notifier as an atomic raw pointer, falling back to a notifier that writes
 * each message's title and text to the debug output.
 */
#include "platform/Notifier.h"

#include <atomic>

#include "platform/DebugOutput.h"

namespace vex::platform {
namespace {

class TDebugNotifier : public INotifier {
public:
    void ShowNotice(const TNotice& notice) override { DebugOutput(notice.Title + ": " + notice.Text); }
};

TDebugNotifier& DefaultNotifier() {
    static TDebugNotifier n;
    return n;
}

std::atomic<INotifier*>& Installed() {
    static std::atomic<INotifier*> installed{nullptr};
    return installed;
}

}  // namespace

INotifier& Notifier() {
    INotifier* n = Installed().load();
    return n != nullptr ? *n : DefaultNotifier();
}

// The pointer is not owned: whoever installs a notifier must keep it alive until it is replaced.
INotifier* SetNotifier(INotifier* notifier) { return Installed().exchange(notifier); }

void ShowNotice(const std::string& text, TNoticeKind kind) { Notifier().ShowNotice({"Notice", text, kind}); }

bool AskYesNo(const std::string& text) { return Notifier().AskYesNo({"Notice", text, TNoticeKind::Warning}); }

}  // namespace vex::platform
