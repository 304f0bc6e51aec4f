/*
 * Implements the TLog singleton. Log drops debug lines unless they are enabled and formats each
 * accepted line through FormatLine. It sends that line to the debug output and passes error and
 * warning lines to WriteLog. WriteLog appends them to error.log under the recursive lock that also
 * guards the folder fields. No line reaches a file until SetLogDir has given a folder.
 */
#include "ViewerPlugin/core/Log.h"

#include "ViewerPlugin/core/DateTime.h"
#include "platform/DebugOutput.h"
#include "platform/FileIo.h"

namespace vex {
namespace {

// Levels outside 0..2 give an empty name, so such a line shows "[] ".
std::string_view LevelName(uint8_t level) {
    switch (level) {
        case TLog::Error: return "ERROR";
        case TLog::Warning: return "WARNING";
        case TLog::Debug: return "DEBUG";
        default: return "";
    }
}

}  // namespace

TLog& TLog::GetInstance() { return AcquireAs<TLog>("TLog"); }

void TLog::Init() {
    TSingleton::Init();
    // Debug lines stay off after Init until SetDebugEnabled turns them on, whatever the flag held
    // before.
    debugEnabled_ = false;
}

void TLog::SetLogDir(std::string_view dir) {
    std::lock_guard<std::recursive_mutex> guard(lock_);
    logDir_ = dir;
}

std::string TLog::LogDir() const {
    std::lock_guard<std::recursive_mutex> guard(lock_);
    return logDir_;
}

std::string TLog::LogFileName() const {
    std::lock_guard<std::recursive_mutex> guard(lock_);
    return logFileName_;
}

std::string TLog::FormatLine(uint8_t level, std::string_view tag, std::string_view text) {
    // Date and time are two separate readings of the clock.
    std::string line = "X:  <";
    line += ShortDateText(Now());
    line += "> ";
    line += " <";
    line += LongTimeText(Now());
    line += "> ";
    line += '[';
    line += LevelName(level);
    line += "] ";
    line += tag;
    line += " -> ";
    line += text;
    return line;
}

void TLog::Log(uint8_t level, std::string_view tag, std::string_view text) {
    // Disabled debug lines are filtered before formatting, so they cost no clock reading.
    if (level == Debug && !debugEnabled_) return;
    const std::string line = FormatLine(level, tag, text);
    platform::DebugOutput(line);
    if (level == Error || level == Warning) WriteLog(line);
}

void TLog::WriteLog(std::string_view line) {
    std::lock_guard<std::recursive_mutex> guard(lock_);
    if (logDir_.empty()) return;
    // The name is rebuilt on every write, so a folder change takes effect at the next line.
    // logDir_ is non-empty here, so back() is valid.
    logFileName_ = logDir_;
    if (logFileName_.back() != '/') logFileName_ += '/';
    logFileName_ += "error.log";
    std::string record(line);
    record += "\r\n";
    std::string error;
    if (!platform::AppendToFile(logFileName_, record, {}, &error))
        platform::DebugOutput("Exception in logger:writelog: " + error);
}

}  // namespace vex
