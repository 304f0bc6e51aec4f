#include "ViewerPlugin/transfer/BaseThread.h"

#include "platform/UiDispatcher.h"

namespace vex {

namespace {
std::atomic<uint64_t> g_nextSerial{1};
}

TBaseThread::TBaseThread(platform::IUiDispatcher* dispatcher)
    : dispatcher_(dispatcher), serial_(g_nextSerial.fetch_add(1)) {}

TBaseThread::~TBaseThread() { Stop(); }

bool TBaseThread::Start() {
    if (started_) return false;
    started_ = true;
    running_ = true;
    thread_ = std::thread([this] {
        Execute();
        running_ = false;
    });
    return true;
}

void TBaseThread::Cancel() { cancelRequested_ = true; }

void TBaseThread::Join() {
    if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id()) thread_.join();
}

void TBaseThread::Stop() {
    Cancel();
    Join();
}

void TBaseThread::Fire(TWorkerEventKind kind, int32_t index, std::string fileBase) {
    if (!handler_) return;
    TWorkerEvent event{kind, serial_, index, std::move(fileBase)};
    if (dispatcher_ != nullptr) {
        dispatcher_->Post([handler = handler_, event = std::move(event)] { handler(event); });
    } else {
        handler_(event);
    }
}

}  // namespace vex
