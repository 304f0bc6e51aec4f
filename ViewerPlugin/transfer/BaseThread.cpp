#include "ViewerPlugin/transfer/BaseThread.h"

#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>


#include "platform/UiDispatcher.h"

namespace vex {

namespace {
std::atomic<uint64_t> g_nextSerial{1};

// Workers left to finish on their own that still run.
std::atomic<int32_t> g_detachedRunning{0};

// The end of the process (or the unloading of the library holding the workers) waits for them,
// 30 s at most: one still running (a conversion inside the DICOM library, a last log line)
// would meet the objects the end destroys.
void WaitForDetachedWorkers() {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (g_detachedRunning.load() > 0 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
}

// Linux schedules each thread on its own: its nice value, counted from the one it began with,
// is set through its kernel id.
bool ApplyNice(int32_t tid, int32_t base, TThreadPriority priority) {
    if (tid <= 0) return false;
    const int32_t nice = std::clamp(base + NiceValueOf(priority), -20, 19);
    return setpriority(PRIO_PROCESS, static_cast<id_t>(tid), nice) == 0;
}
}  // namespace

int32_t NiceValueOf(TThreadPriority priority) {
    switch (priority) {
        case TThreadPriority::Idle: return 19;
        case TThreadPriority::Lowest: return 10;
        case TThreadPriority::Lower: return 5;
        case TThreadPriority::Normal: return 0;
        case TThreadPriority::Higher: return -5;
        case TThreadPriority::Highest: return -10;
        case TThreadPriority::TimeCritical: return -15;
    }
    return 0;
}

bool TBaseThread::SetPriority(TThreadPriority priority) {
    priority_ = priority;
    if (!started_) return true;
    return ApplyNice(tid_.load(), baseNice_.load(), priority);
}

TBaseThread::TBaseThread(TDispatcherRef dispatcher)
    : dispatcher_(std::move(dispatcher.Ptr)), serial_(g_nextSerial.fetch_add(1)) {}

TBaseThread::~TBaseThread() { Stop(); }

bool TBaseThread::Start() {
    if (started_) return false;
    started_ = true;
    running_ = true;
    thread_ = std::thread([this] {
        errno = 0;
        const int inherited = getpriority(PRIO_PROCESS, 0);
        baseNice_ = errno == 0 ? inherited : 0;
        tid_ = static_cast<int32_t>(syscall(SYS_gettid));
        // A weight the system refuses leaves the thread at the one it inherited.
        if (priority_.load() != TThreadPriority::Normal) ApplyNice(tid_.load(), baseNice_.load(), priority_.load());
        Execute();
        tid_ = 0;
        std::shared_ptr<TBaseThread> self;
        {
            std::lock_guard<std::mutex> lock(detachMutex_);
            ended_ = true;
            running_ = false;
            self = std::move(keepAlive_);
        }
        const bool detached = self != nullptr;
        // A detached worker may be the last owner of itself: it goes here, on its own thread,
        // and nothing of it is touched after this line.
        self.reset();
        if (detached) --g_detachedRunning;
    });
    return true;
}

void TBaseThread::Cancel() { cancelRequested_ = true; }

void TBaseThread::Join() {
    if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id()) thread_.join();
}

void TBaseThread::Detach(std::shared_ptr<TBaseThread> self) {
    if (self.get() != this || !thread_.joinable()) return;
    {
        std::lock_guard<std::mutex> lock(detachMutex_);
        if (!ended_) {
            keepAlive_ = std::move(self);
            ++g_detachedRunning;
            // Registered after everything the worker uses was loaded: it runs before their end.
            static std::once_flag atEnd;
            std::call_once(atEnd, [] { std::atexit(WaitForDetachedWorkers); });
            thread_.detach();
            return;
        }
    }
    Join();  // it has just ended
}

void TBaseThread::Stop() {
    Cancel();
    Join();
}

void TBaseThread::Fire(TWorkerEventKind kind, int32_t index, std::string fileBase) {
    TWorkerEvent event;
    event.Kind = kind;
    event.Index = index;
    event.FileBase = std::move(fileBase);
    Fire(std::move(event));
}

void TBaseThread::Fire(TWorkerEvent event) {
    if (!handler_) return;
    event.Serial = serial_;
    if (dispatcher_) {
        dispatcher_->Post([handler = handler_, event = std::move(event)] { handler(event); });
    } else {
        handler_(event);
    }
}

}  // namespace vex
