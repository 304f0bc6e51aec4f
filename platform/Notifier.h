#pragma once
// Messages to the user (the message boxes of the system) through an injectable notifier: the
// product installs one that shows Qt dialogs on the UI thread; tests install a recorder. Never
// call it off the UI thread: workers post to the UI dispatcher first.
//
// The interface is kept small; later needs (input dialogs, questions) add operations with a
// default so that existing notifiers keep working.

#include <string>
#include <vector>

namespace vex::platform {

enum class TNoticeKind { Information, Warning, Error };

struct TNotice {
    std::string Title;  // "Notice" unless the caller names one
    std::string Text;   // UTF-8
    TNoticeKind Kind = TNoticeKind::Information;
    bool operator==(const TNotice&) const = default;
};

class INotifier {
public:
    virtual ~INotifier() = default;
    // Shows a message and returns when the user has closed it.
    virtual void ShowNotice(const TNotice& notice) = 0;
};

// The notifier in force: the installed one, or one that writes each message to the debug output.
INotifier& Notifier();
// Installs a notifier (nullptr restores the default) and returns the one installed before.
INotifier* SetNotifier(INotifier* notifier);

// Shorthand: a "Notice" message box with `text`.
void ShowNotice(const std::string& text, TNoticeKind kind = TNoticeKind::Information);

// Keeps every message shown; for tests.
class TRecordingNotifier : public INotifier {
public:
    void ShowNotice(const TNotice& notice) override { Notices.push_back(notice); }
    std::vector<TNotice> Notices;
};

// Installs a notifier for a scope and puts the previous one back.
class TScopedNotifier {
public:
    explicit TScopedNotifier(INotifier& notifier) : previous_(SetNotifier(&notifier)) {}
    ~TScopedNotifier() { SetNotifier(previous_); }
    TScopedNotifier(const TScopedNotifier&) = delete;
    TScopedNotifier& operator=(const TScopedNotifier&) = delete;

private:
    INotifier* previous_;
};

}  // namespace vex::platform
