#include "platform/qt/QtUiDispatcher.h"

#include <QMetaObject>

#include <exception>
#include <string>

#include "platform/DebugOutput.h"

namespace vex::platform {

TQtUiDispatcher::TQtUiDispatcher(QObject* context) : context_(context) {}

void TQtUiDispatcher::Post(UiTask task) {
    QObject* context = context_.data();
    if (!task || !context) return;
    // Queued calls to one receiver are delivered in the order they were posted; a call whose
    // receiver has been destroyed is discarded by the event loop.
    QMetaObject::invokeMethod(
        context,
        [task = std::move(task)] {
            try {
                task();
            } catch (const std::exception& e) {
                DebugOutput(std::string("UiDispatcher: task failed: ") + e.what());
            } catch (...) {
                DebugOutput("UiDispatcher: task failed");
            }
        },
        Qt::QueuedConnection);
}

}  // namespace vex::platform
