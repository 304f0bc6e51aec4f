#pragma once
// TBaseThread: a worker that owns its std::thread. Start runs Execute once on the new thread;
// Cancel asks it to stop (a running transfer lets go at its next chunk, or within a second while
// the server is silent); Join waits for it. Derived destructors call Join. A worker that does not
// stop in time can be left to finish on its own (Detach): it then holds itself, and with it
// everything it uses (its dispatcher, its registry), until its Execute returns; the end of the
// process waits for it (30 s at most), so it never runs into what the end destroys.
//
// Workers report through events that the UI dispatcher runs on the UI thread in firing order,
// OnFinish last. An event carries values (what happened, the job's serial, an index, a file),
// never the worker, so a handler may drop the worker without racing it.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace vex {

namespace platform {
class IUiDispatcher;
}

enum class TWorkerEventKind { Start, Finish, ImageDownloaded, SeriesComplete, SessionTerminated, ThumbLoaded };

struct TBitmap24;

struct TWorkerEvent {
    TWorkerEventKind Kind = TWorkerEventKind::Start;
    uint64_t Serial = 0;    // the job's serial, unique in the process
    int32_t Index = -1;     // entry (images) or request (thumbnails)
    std::string FileBase;   // thumbnails: cache folder + UID, without ".jpg"
    std::shared_ptr<const TBitmap24> Picture;  // thumbnails: the decoded picture, none to show
};

using TWorkerEventHandler = std::function<void(const TWorkerEvent&)>;

// The dispatcher a worker posts to: shared with its owner (a worker left to finish keeps it), or
// a plain pointer that the caller keeps alive (tests).
struct TDispatcherRef {
    std::shared_ptr<platform::IUiDispatcher> Ptr;
    TDispatcherRef(platform::IUiDispatcher* raw) : Ptr(raw, [](platform::IUiDispatcher*) {}) {}  // NOLINT
    TDispatcherRef(std::nullptr_t) {}                                                             // NOLINT
    template <class D>
    TDispatcherRef(std::shared_ptr<D> shared) : Ptr(std::move(shared)) {}  // NOLINT
};

// Scheduling weight of a worker. Each maps to a step of the thread's nice value (+19 ... -15)
// from the one it inherited; raising a thread above normal needs the right to (CAP_SYS_NICE or
// RLIMIT_NICE), without it the thread keeps the weight it has.
enum class TThreadPriority : int32_t { Idle, Lowest, Lower, Normal, Higher, Highest, TimeCritical };
int32_t NiceValueOf(TThreadPriority priority);

class TBaseThread {
public:
    TBaseThread(const TBaseThread&) = delete;
    TBaseThread& operator=(const TBaseThread&) = delete;
    virtual ~TBaseThread();

    // Set before Start.
    void SetOnEvent(TWorkerEventHandler handler) { handler_ = std::move(handler); }
    // Runs Execute on a new thread; false when it ran already.
    bool Start();
    virtual void Cancel();
    // Cancels nothing; waits for the thread to end (not from the worker itself).
    void Join();
    // Lets a running worker finish on its own: `self` (the owner's reference to this worker) is
    // kept by the worker until Execute returns, then released on the worker's thread. A worker
    // that has ended already is joined instead. The owner drops its reference afterwards.
    void Detach(std::shared_ptr<TBaseThread> self);
    bool CancelRequested() const { return cancelRequested_.load(); }
    uint64_t Serial() const { return serial_; }
    // True from Start until Execute has returned.
    bool Running() const { return running_.load(); }
    // Before Start: applied when the thread begins. While it runs: applied now. False when the
    // system refused it (the thread keeps its weight) or the thread has ended.
    bool SetPriority(TThreadPriority priority);
    TThreadPriority Priority() const { return priority_.load(); }
    // The kernel's id of the running thread (0 before it began or after it ended).
    int32_t NativeId() const { return tid_.load(); }

protected:
    explicit TBaseThread(TDispatcherRef dispatcher);
    virtual void Execute() = 0;
    // Hands an event to the dispatcher (or, without one, to the handler on this thread).
    void Fire(TWorkerEventKind kind, int32_t index = -1, std::string fileBase = {});
    // The same with every value of the event given (its serial is the worker's).
    void Fire(TWorkerEvent event);
    // Cancel and Join; derived destructors call it first.
    void Stop();

    std::atomic<bool> cancelRequested_{false};

private:
    std::shared_ptr<platform::IUiDispatcher> dispatcher_;
    TWorkerEventHandler handler_;
    std::thread thread_;
    std::atomic<bool> running_{false};
    std::atomic<TThreadPriority> priority_{TThreadPriority::Normal};
    std::atomic<int32_t> tid_{0};
    std::atomic<int32_t> baseNice_{0};
    bool started_ = false;
    std::mutex detachMutex_;
    bool ended_ = false;                     // Execute has returned (under detachMutex_)
    std::shared_ptr<TBaseThread> keepAlive_;  // set by Detach (under detachMutex_)
    uint64_t serial_;
};

}  // namespace vex
