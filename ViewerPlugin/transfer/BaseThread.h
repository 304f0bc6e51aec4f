#pragma once
// TBaseThread: a worker that owns its std::thread. Start runs Execute once on the new thread;
// Cancel asks it to stop (a running transfer lets go at its next chunk, or within a second while
// the server is silent); Join waits for it. Derived destructors call Join, so a worker is never
// left running or detached.
//
// Workers report through events that the UI dispatcher runs on the UI thread in firing order,
// OnFinish last. An event carries values (what happened, the job's serial, an index, a file),
// never the worker, so a handler may drop the worker without racing it.

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <thread>

namespace vex {

namespace platform {
class IUiDispatcher;
}

enum class TWorkerEventKind { Start, Finish, ImageDownloaded, SeriesComplete, SessionTerminated, ThumbLoaded };

struct TWorkerEvent {
    TWorkerEventKind Kind = TWorkerEventKind::Start;
    uint64_t Serial = 0;    // the job's serial, unique in the process
    int32_t Index = -1;     // entry (images) or request (thumbnails)
    std::string FileBase;   // thumbnails: cache folder + UID, without ".jpg"
};

using TWorkerEventHandler = std::function<void(const TWorkerEvent&)>;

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
    bool CancelRequested() const { return cancelRequested_.load(); }
    uint64_t Serial() const { return serial_; }
    // True from Start until Execute has returned.
    bool Running() const { return running_.load(); }

protected:
    explicit TBaseThread(platform::IUiDispatcher* dispatcher);
    virtual void Execute() = 0;
    // Hands an event to the dispatcher (or, without one, to the handler on this thread).
    void Fire(TWorkerEventKind kind, int32_t index = -1, std::string fileBase = {});
    // Cancel and Join; derived destructors call it first.
    void Stop();

    std::atomic<bool> cancelRequested_{false};

private:
    platform::IUiDispatcher* dispatcher_;
    TWorkerEventHandler handler_;
    std::thread thread_;
    std::atomic<bool> running_{false};
    bool started_ = false;
    uint64_t serial_;
};

}  // namespace vex
