#pragma once
// The UI dispatcher of the running program: a task posted from any thread runs on the thread of
// the context object's event loop, in posting order. Tasks still queued when the context object
// goes are dropped, so a worker's late callback never reaches a destroyed control.

#include <QObject>
#include <QPointer>

#include "platform/UiDispatcher.h"

namespace vex::platform {

class TQtUiDispatcher : public IUiDispatcher {
public:
    // `context` is the object whose thread runs the tasks (the control's form, or the application).
    explicit TQtUiDispatcher(QObject* context);
    void Post(UiTask task) override;

private:
    QPointer<QObject> context_;
};

}  // namespace vex::platform
