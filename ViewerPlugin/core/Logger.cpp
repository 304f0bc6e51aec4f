/*
 * Implements TLogger. Log formats a line once, with a single clock reading, and sends it to each
 * target selected in the Targets mask. It drops everything when the mask is zero, and drops
 * DICOM-level lines unless DicomEnabled is set. The outputs_ mutex guards the file name and
 * handler and serialises appends. The recursive lock_ serialises exception reports, which build
 * their message and then pass through Log. WriteToFile turns the UTF-8 line into UTF-16
 * little-endian bytes before appending.
 */
#include "ViewerPlugin/core/Logger.h"

#include <cxxabi.h>

#include <cstdlib>
#include <memory>
#include <typeinfo>

#include "ViewerPlugin/core/DateTime.h"
#include "ViewerPlugin/text/Text.h"
#include "platform/DebugOutput.h"
#include "platform/FileIo.h"

namespace vex {
namespace {

// lvInfo and unknown levels have no tag, so their lines run straight from the time to the context.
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
    // __cxa_demangle allocates its result with malloc, hence std::free as the deleter. A status of
    // 0 means it succeeded.
    std::unique_ptr<char, void (*)(void*)> demangled(abi::__cxa_demangle(mangled, nullptr, nullptr, &status), std::free);
    // When demangling fails, the raw typeid name is returned unchanged.
    return (status == 0 && demangled) ? std::string(demangled.get()) : std::string(mangled);
}

TLogger& TLogger::GetInstance() { return AcquireAs<TLogger>("TLogger"); }

void TLogger::Init() {
    TSingleton::Init();
    // Init returns the logger to its defaults: debug output only, no file, no handler and DICOM
    // lines off.
    DicomEnabled = false;
    Targets = kTargetDebugOutput;
    std::lock_guard<std::mutex> guard(outputs_);
    logFileName_.clear();
    onLog_ = nullptr;
}

void TLogger::SetLogFileName(std::string_view fileName) {
    std::lock_guard<std::mutex> guard(outputs_);
    logFileName_ = fileName;
}

std::string TLogger::LogFileName() const {
    std::lock_guard<std::mutex> guard(outputs_);
    return logFileName_;
}

void TLogger::SetOnLog(LogHandler handler) {
    std::lock_guard<std::mutex> guard(outputs_);
    onLog_ = std::move(handler);
}

void TLogger::WriteToFile(const std::string& line) {
    std::u16string units = Utf8ToUtf16(line);
    units += u"\r\n";
    std::string bytes;
    // Each UTF-16 unit becomes two bytes, low byte first, so U+00E9 gives E9 00. The conversion
    // runs before the lock, so only the append is serialised.
    bytes.reserve(units.size() * 2);
    for (char16_t u : units) {
        bytes.push_back(static_cast<char>(u & 0xFF));
        bytes.push_back(static_cast<char>(u >> 8));
    }
    std::lock_guard<std::mutex> guard(outputs_);
    if (logFileName_.empty()) return;
    std::string error;
    // FF FE is the UTF-16 little-endian byte-order mark, which the writer puts at the start of a
    // new file.
    if (!platform::AppendToFile(logFileName_, bytes, std::string_view("\xFF\xFE", 2), &error))
        platform::DebugOutput("Exception in logger:writelog: " + error);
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
    // A zero mask returns before any formatting is done.
    if (targets == 0) return;
    if (level == lvDicom && !DicomEnabled.load()) return;
    const std::string line = FormatLine(level, context, text);  // one clock reading for every output
    if (targets & kTargetDebugOutput) platform::DebugOutput(line);
    if (targets & kTargetFile) WriteToFile(line);
    if (targets & kTargetEvent) {
        LogHandler handler;
        {
            std::lock_guard<std::mutex> guard(outputs_);
            handler = onLog_;
        }
        if (handler) handler(level, line);  // outside the lock: the handler may log again
    }
}

void TLogger::LogException(std::string_view context, const std::exception* e, std::string_view extra) {
    // The lock is held across the Log call. Because it is recursive, a handler on the same thread
    // can report another exception without deadlock.
    std::lock_guard<std::recursive_mutex> guard(lock_);
    std::string message;
    // With a null exception and empty extra, the logged text is empty.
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
        // Rethrowing the active exception is how its type is recovered. Outside a handler there is
        // no active exception, and this calls std::terminate.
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
