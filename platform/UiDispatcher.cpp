/*
 * Runs tasks posted from any thread on whichever thread calls Drain, and forwards posts to a
 * target until Close drops it. Each dispatcher keeps its state behind its own mutex.
 */
#include "platform/UiDispatcher.h"

#include <exception>
#include <string>
#include <utility>

#include "platform/DebugOutput.h"

namespace vex::platform {

void TQueueDispatcher::Post(UiTask task) {
    // Empty functions are dropped here, so Drain never calls one.
    if (!task) return;
    std::lock_guard lock(mutex_);
    tasks_.push_back(std::move(task));
}

std::size_t TQueueDispatcher::Drain() {
    std::size_t ran = 0;
    for (;;) {
        UiTask task;
        {
            std::lock_guard lock(mutex_);
            if (tasks_.empty()) return ran;
            task = std::move(tasks_.front());
            tasks_.pop_front();
        }
        ++ran;
        try {
            // The task runs with the mutex released, so it may Post; those tasks join the back of
            // the queue and run in this same Drain.
            task();
        } catch (const std::exception& e) {
            DebugOutput(std::string("UiDispatcher: task failed: ") + e.what());
        } catch (...) {
            DebugOutput("UiDispatcher: task failed");
        }
    }
}

std::size_t TQueueDispatcher::Pending() const {
    std::lock_guard lock(mutex_);
    return tasks_.size();
}

void TClosableDispatcher::Post(UiTask task) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (target_) target_->Post(std::move(task));
}

void TClosableDispatcher::Close() {
    // target is declared before the lock, so it is destroyed after the lock is released. The
    // target's destructor runs without mutex_ held, while later Post calls already see a null
    // target.
    std::unique_ptr<IUiDispatcher> target;
    std::lock_guard<std::mutex> lock(mutex_);
    target = std::move(target_);
}

}  // namespace vex::platform
