#pragma once
// TLog: the logger of the control's own units (transfer, control, reports). Every accepted line
// goes to the debug output; errors and warnings are also appended to "error.log" in the log folder:
//   "X:  <" + date + "> " + " <" + time + "> " + "[" + level name + "] " + tag + " -> " + text

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>

#include "ViewerPlugin/core/Singleton.h"

namespace vex {

class TLog : public TSingleton {
public:
    enum : uint8_t { Error = 0, Warning = 1, Debug = 2 };

    static TLog& GetInstance();

    void SetDebugEnabled(bool value) { debugEnabled_ = value; }
    bool DebugEnabled() const { return debugEnabled_; }
    // The folder of "error.log"; no file is written while it is empty.
    void SetLogDir(std::string_view dir);
    std::string LogDir() const;
    // LogDir + "error.log", as the last file write built it.
    std::string LogFileName() const;

    void Log(uint8_t level, std::string_view tag, std::string_view text);
    // Appends one line and CR LF to the log file; failures go to the debug output as
    // "Exception in logger:writelog: " + message and never reach the caller.
    void WriteLog(std::string_view line);

    static std::string FormatLine(uint8_t level, std::string_view tag, std::string_view text);

protected:
    void Init() override;

private:
    friend class TSingleton;
    TLog() = default;
    ~TLog() override = default;

    std::atomic<bool> debugEnabled_{false};
    mutable std::recursive_mutex lock_;  // serialises file writes and guards the folder fields
    std::string logDir_;
    std::string logFileName_;
};

}  // namespace vex
