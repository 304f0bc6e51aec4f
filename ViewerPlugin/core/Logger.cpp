#include "ViewerPlugin/core/Logger.h"

#include <cxxabi.h>

#include <cstdlib>
#include <memory>
#include <typeinfo>

#include "ViewerPlugin/core/DateTime.h"
#include "platform/DebugOutput.h"

namespace vex {
namespace {

std::string_view LevelTag(uint8_t level) {
    switch (level) {
        case TLogger::lvError: return "[ERROR] ";
        case TLogger::lvWarning: return "[WARNING] ";
        case TLogger::lvDebug: return "[DEBUG] ";
        case TLogger::lvDev: return "[DEV] ";
        case TLogger::lvDicom: return "[DICOM] ";
        default: return "";
    }
}

}  // namespace

std::string ExceptionClassName(const std::exception& e) {
    const char* mangled = typeid(e).name();
    int status = 0;
    std::unique_ptr<char, void (*)(void*)> demangled(abi::__cxa_demangle(mangled, nullptr, nullptr, &status), std::free);
    return (status == 0 && demangled) ? std::string(demangled.get()) : std::string(mangled);
}

TLogger& TLogger::GetInstance() { return AcquireAs<TLogger>("TLogger"); }

void TLogger::Init() {
    TSingleton::Init();
    DicomEnabled = false;
    Targets = kTargetDebugOutput;
}

std::string TLogger::FormatLine(uint8_t level, std::string_view context, std::string_view text) const {
    std::string line = LongTimeText(Now());
    line += ' ';
    line += LevelTag(level);
    if (!context.empty()) {
        line += '[';
        line += context;
        line += "] >> ";
    }
    line += text;
    return line;
}

void TLogger::WriteToDebugOutput(uint8_t level, std::string_view context, std::string_view text) const {
    platform::DebugOutput(FormatLine(level, context, text));
}

void TLogger::Log(uint8_t level, std::string_view context, std::string_view text) {
    const uint32_t targets = Targets.load();
    if (targets == 0) return;
    if (level == lvDicom && !DicomEnabled.load()) return;
    if (targets & kTargetDebugOutput) WriteToDebugOutput(level, context, text);
}

void TLogger::LogException(std::string_view context, const std::exception* e, std::string_view extra) {
    std::lock_guard<std::recursive_mutex> guard(lock_);
    std::string message;
    if (e != nullptr) message = ExceptionClassName(*e) + ": " + e->what();
    if (!extra.empty()) {
        message += " (";
        message += extra;
        message += ')';
    }
    Log(lvError, context, message);
}

void TLogger::LogCurrentException(std::string_view context, std::string_view extra) {
    try {
        throw;
    } catch (const std::exception& e) {
        LogException(context, &e, extra);
    } catch (...) {
        std::lock_guard<std::recursive_mutex> guard(lock_);
        std::string message = "UnknownException: unknown error";
        if (!extra.empty()) message += " (" + std::string(extra) + ")";
        Log(lvError, context, message);
    }
}

}  // namespace vex
