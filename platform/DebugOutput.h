#pragma once
// The process-wide debug-output sink: where the debugger output of the original system goes.
// By default every line is written to stderr; tests and hosts can install their own sink.

#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace vex::platform {

using DebugSink = std::function<void(std::string_view line)>;

// Sends one line (UTF-8, without a line end) to the current sink. Safe from any thread.
void DebugOutput(std::string_view line);

// Installs a sink (an empty function restores stderr) and returns the previous one.
DebugSink SetDebugSink(DebugSink sink);

// Collects every debug line while it lives (and nothing reaches stderr); restores the previous
// sink when destroyed. Lines from several threads are kept whole.
class DebugCapture {
public:
    DebugCapture();
    ~DebugCapture();
    DebugCapture(const DebugCapture&) = delete;
    DebugCapture& operator=(const DebugCapture&) = delete;

    std::vector<std::string> Lines() const;
    void Clear();

private:
    mutable std::mutex mutex_;
    std::vector<std::string> lines_;
    DebugSink previous_;
};

}  // namespace vex::platform
