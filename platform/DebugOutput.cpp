/*
 * Keeps one process-wide sink function behind a reader-writer lock. DebugOutput holds the lock
 * shared while it calls the sink, or writes to stderr when the sink is empty. SetDebugSink holds
 * the lock exclusively to swap the sink. DebugCapture installs a sink that appends to its own
 * guarded list, and puts the previous sink back when it is destroyed.
 */
#include "platform/DebugOutput.h"

#include <cstdio>
#include <mutex>
#include <shared_mutex>

namespace vex::platform {
namespace {

std::shared_mutex& SinkMutex() {
    static std::shared_mutex m;
    return m;
}

DebugSink& Sink() {
    static DebugSink sink;
    return sink;
}

std::mutex& StderrMutex() {
    static std::mutex m;
    return m;
}

void WriteStderr(std::string_view line) {
    // Several threads can write here at once under the shared sink lock, so this lock keeps the
    // text of each line together with its line end.
    std::lock_guard<std::mutex> lock(StderrMutex());
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fputc('\n', stderr);
    std::fflush(stderr);
}

}  // namespace

void DebugOutput(std::string_view line) {
    std::shared_lock<std::shared_mutex> lock(SinkMutex());
    const DebugSink& sink = Sink();
    if (sink) {
        sink(line);
    } else {
        WriteStderr(line);
    }
}

DebugSink SetDebugSink(DebugSink sink) {
    std::unique_lock<std::shared_mutex> lock(SinkMutex());
    DebugSink previous = std::move(Sink());
    Sink() = std::move(sink);
    return previous;
}

DebugCapture::DebugCapture() {
    previous_ = SetDebugSink([this](std::string_view line) {
        std::lock_guard<std::mutex> lock(mutex_);
        lines_.emplace_back(line);
    });
}

DebugCapture::~DebugCapture() { SetDebugSink(std::move(previous_)); }

std::vector<std::string> DebugCapture::Lines() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return lines_;
}

void DebugCapture::Clear() {
    std::lock_guard<std::mutex> lock(mutex_);
    lines_.clear();
}

}  // namespace vex::platform
