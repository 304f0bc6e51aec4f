#pragma once
// TLogger: the logger of the DICOM object model and the image pane. Each accepted line,
//   time + " " + level tag + ("[" + context + "] >> " when a context is given) + text,
// goes to every output named in Targets: the debug output (the default), the file LogFileName
// (UTF-16 little endian with CR LF, a byte-order mark starting a new file; appended through the
// same writer as "error.log") and the OnLog handler.

#include <atomic>
#include <cstdint>
#include <exception>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>

#include "ViewerPlugin/core/Singleton.h"

namespace vex {

class TLogger : public TSingleton {
public:
    enum TLogLevel : uint8_t { lvError = 0, lvWarning = 1, lvInfo = 2, lvDebug = 3, lvDev = 4, lvDicom = 5 };
    // Output targets, as a mask.
    enum : uint32_t { kTargetEvent = 1, kTargetFile = 2, kTargetDebugOutput = 4 };

    static TLogger& GetInstance();

    void Log(uint8_t level, std::string_view context, std::string_view text);
    void LogMessage(uint8_t level, std::string_view text) { Log(level, {}, text); }
    void LogDev(std::string_view text) { Log(lvDev, {}, text); }

    // Logs "<class>: <message>" (+ " (" + extra + ")") at the error level under `context`.
    // A null exception leaves only the extra part.
    void LogException(std::string_view context, const std::exception* e, std::string_view extra = {});
    void LogException(std::string_view context, const std::exception& e, std::string_view extra = {}) {
        LogException(context, &e, extra);
    }
    // The exception being handled (call inside a catch block); non-standard exceptions are
    // reported as "UnknownException".
    void LogCurrentException(std::string_view context, std::string_view extra = {});

    std::string FormatLine(uint8_t level, std::string_view context, std::string_view text) const;
    void WriteToDebugOutput(uint8_t level, std::string_view context, std::string_view text) const;

    // Lines of level 5 pass only while set; nothing in the system sets it.
    std::atomic<bool> DicomEnabled{false};
    std::atomic<uint32_t> Targets{kTargetDebugOutput};

    // The file of the file output; nothing is written while it is empty.
    void SetLogFileName(std::string_view fileName);
    std::string LogFileName() const;
    // The handler of the event output, called with the level and the formatted line on the
    // logging thread; an empty function unassigns it.
    using LogHandler = std::function<void(uint8_t level, std::string_view line)>;
    void SetOnLog(LogHandler handler);

protected:
    void Init() override;

private:
    friend class TSingleton;
    TLogger() = default;
    ~TLogger() override = default;
    void WriteToFile(const std::string& line);

    std::recursive_mutex lock_;    // serialises exception reports
    mutable std::mutex outputs_;   // guards the file name and the handler; serialises file appends
    std::string logFileName_;
    LogHandler onLog_;
};

// The class name of an exception object as C++ spells it ("std::runtime_error").
std::string ExceptionClassName(const std::exception& e);

}  // namespace vex
