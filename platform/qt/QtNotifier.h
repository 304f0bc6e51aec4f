#pragma once
// The product's notifier: message boxes on the UI thread, parented to the control's window.

#include <QPointer>
#include <QWidget>

#include "platform/Notifier.h"

namespace vex::platform {

class TQtNotifier : public INotifier {
public:
    explicit TQtNotifier(QWidget* parent = nullptr) : parent_(parent) {}
    void ShowNotice(const TNotice& notice) override;
    // Modal dialogs named "vexAskText" and "vexAskNumber", with the line edit "value" and the
    // buttons "ok" and "cancel".
    bool AskText(const TTextQuestion& question, std::string& value) override;
    bool AskNumber(const TNumberQuestion& question, std::string& value) override;
    bool AskYesNo(const TNotice& question) override;

private:
    QPointer<QWidget> parent_;
};

}  // namespace vex::platform
