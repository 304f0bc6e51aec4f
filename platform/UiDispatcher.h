#pragma once
// How worker threads reach the user-interface thread: they post tasks, and the UI thread runs
// them in the order they were posted. The plain queue here is drained by its owner (tests, or a
// timer); the Qt back end that posts into the event loop lives with the control.

#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>

namespace vex::platform {

using UiTask = std::function<void()>;

class IUiDispatcher {
public:
    virtual ~IUiDispatcher() = default;
    // Queues a task for the UI thread. Safe from any thread; never runs the task inline.
    virtual void Post(UiTask task) = 0;
};

// A plain FIFO: Post from any thread, Drain on the thread that plays the UI thread.
class TQueueDispatcher : public IUiDispatcher {
public:
    void Post(UiTask task) override;
    // Runs every task queued so far, in posting order, including tasks those tasks post.
    // Returns how many ran. A task that throws is dropped; the others still run.
    std::size_t Drain();
    std::size_t Pending() const;

private:
    mutable std::mutex mutex_;
    std::deque<UiTask> tasks_;
};

// Forwards to another dispatcher until closed; after Close nothing more is posted. A control
// closes its dispatcher when it goes, so a worker that outlives it (left to finish on its own,
// holding the dispatcher) posts into nothing.
class TClosableDispatcher : public IUiDispatcher {
public:
    explicit TClosableDispatcher(std::unique_ptr<IUiDispatcher> target) : target_(std::move(target)) {}
    void Post(UiTask task) override;
    void Close();

private:
    std::mutex mutex_;
    std::unique_ptr<IUiDispatcher> target_;
};

}  // namespace vex::platform
