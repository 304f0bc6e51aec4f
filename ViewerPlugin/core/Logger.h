#pragma once
// TLogger: the logger of the DICOM object model and the image pane. Lines go to the debug output:
//   time + " " + level tag + ("[" + context + "] >> " when a context is given) + text

#include <atomic>
#include <cstdint>
#include <exception>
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

protected:
    void Init() override;

private:
    friend class TSingleton;
    TLogger() = default;
    std::recursive_mutex lock_;  // serialises exception reports
};

// The class name of an exception object as C++ spells it ("std::runtime_error").
std::string ExceptionClassName(const std::exception& e);

}  // namespace vex
