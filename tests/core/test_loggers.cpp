/*
 * Tests two singleton loggers. TLogger takes a level, an optional context and a bit mask of
 * targets (debug output, UTF-16 file, event handler). TLog sends each line to the debug output,
 * and sends warnings and errors to error.log in a folder, if one is set. The fixture frees both
 * singletons and fixes the clock at 13:05:09 on 2026-12-12, so every expected line has a known
 * prefix. DebugCapture collects the debug-output lines written while it lives.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <thread>
#include <vector>

#include "ViewerPlugin/core/DateTime.h"
#include "ViewerPlugin/core/Log.h"
#include "ViewerPlugin/core/Logger.h"
#include "platform/DebugOutput.h"
#include "tests/support/TestSupport.h"

namespace vex {
namespace {

class LoggerTest : public ::testing::Test {
protected:
    void SetUp() override {
        FreeSingletons();  // every test starts from freshly initialised loggers
        // The previous clock is kept so TearDown can put it back.
        previousClock_ = SetClock([] { return LocalDateTime{2026, 12, 12, 13, 5, 9, 0}; });
    }
    void TearDown() override {
        SetClock(previousClock_);
        // Freed again so switches such as Targets or DicomEnabled set by one test do not leak into
        // the next.
        FreeSingletons();
    }
    // Binary mode keeps CR LF and UTF-16 bytes unchanged; the routing test relies on a file that
    // was never created reading as an empty string.
    static std::string ReadText(const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        std::stringstream ss;
        ss << in.rdbuf();
        return ss.str();
    }
    ClockFunction previousClock_;
};

struct ToolkitCase {
    uint8_t level;
    const char* context;
    const char* expected;
};

TEST_F(LoggerTest, ToolkitLoggerLineFormats) {
    // Info lines carry no level tag; a non-empty context adds "[context] >> " before the text.
    const ToolkitCase cases[] = {
        {TLogger::lvError, "", "13:05:09 [ERROR] text"},
        {TLogger::lvWarning, "", "13:05:09 [WARNING] text"},
        {TLogger::lvInfo, "", "13:05:09 text"},
        {TLogger::lvDebug, "", "13:05:09 [DEBUG] text"},
        {TLogger::lvDev, "", "13:05:09 [DEV] text"},
        {TLogger::lvError, "GetRootCharset", "13:05:09 [ERROR] [GetRootCharset] >> text"},
        {TLogger::lvInfo, "Ctx", "13:05:09 [Ctx] >> text"},
    };
    for (const auto& c : cases) {
        // A fresh capture for each case, so each case sees only its own line.
        platform::DebugCapture capture;
        TLogger::GetInstance().Log(c.level, c.context, "text");
        EXPECT_EQ(capture.Lines(), std::vector<std::string>{c.expected}) << "level " << int(c.level);
    }
}

TEST_F(LoggerTest, ToolkitLoggerShortcutsAndSwitches) {
    platform::DebugCapture capture;
    TLogger& log = TLogger::GetInstance();
    log.LogDev("dev text");
    log.LogMessage(TLogger::lvWarning, "warn text");
    // lvDicom lines are dropped until DicomEnabled is set, and with Targets at 0 every line is
    // dropped.
    log.Log(TLogger::lvDicom, "", "dropped while the DICOM switch is off");
    log.DicomEnabled = true;
    log.Log(TLogger::lvDicom, "", "dicom text");
    log.Targets = 0;
    log.LogDev("dropped without targets");
    EXPECT_EQ(capture.Lines(), (std::vector<std::string>{"13:05:09 [DEV] dev text", "13:05:09 [WARNING] warn text",
                                                         "13:05:09 [DICOM] dicom text"}));
}

std::string Utf16Le(std::u16string_view text) {
    std::string bytes;
    for (char16_t u : text) {
        bytes.push_back(static_cast<char>(u & 0xFF));
        bytes.push_back(static_cast<char>(u >> 8));
    }
    return bytes;
}

// The file and event outputs used to drop every line. The file is UTF-16 with CR LF and one
// byte-order mark at the start of a new file; the handler sees the formatted line.
TEST_F(LoggerTest, ToolkitLoggerFileAndEventOutputs) {
    test::ScopedTempDir dir;
    platform::DebugCapture capture;
    TLogger& log = TLogger::GetInstance();
    std::vector<std::pair<int, std::string>> events;
    // The handler receives the level and the formatted line without the trailing CR LF.
    log.SetOnLog([&](uint8_t level, std::string_view line) { events.emplace_back(level, std::string(line)); });
    const std::string file = dir.File("toolkit.log");
    log.SetLogFileName(file);
    EXPECT_EQ(log.LogFileName(), file);

    log.Targets = TLogger::kTargetFile | TLogger::kTargetEvent;
    log.Log(TLogger::lvError, "Ctx", "M\u00FCller \u5C71");
    log.LogDev("second");
    // FF FE is the little-endian byte-order mark, written only once when the file is created.
    const std::string expected = std::string("\xFF\xFE") + Utf16Le(u"13:05:09 [ERROR] [Ctx] >> M\u00FCller \u5C71\r\n") +
                                 Utf16Le(u"13:05:09 [DEV] second\r\n");
    EXPECT_EQ(ReadText(file), expected);
    EXPECT_EQ(events, (std::vector<std::pair<int, std::string>>{
                          {TLogger::lvError, "13:05:09 [ERROR] [Ctx] >> M\u00FCller \u5C71"},
                          {TLogger::lvDev, "13:05:09 [DEV] second"}}));
    EXPECT_TRUE(capture.Lines().empty());  // the debug output is not among the targets

    // Every target at once; an existing file gets no second byte-order mark.
    log.Targets = TLogger::kTargetFile | TLogger::kTargetEvent | TLogger::kTargetDebugOutput;
    // LogMessage has no context, so the line has no "[context] >> " part.
    log.LogMessage(TLogger::lvInfo, "third");
    EXPECT_EQ(ReadText(file), expected + Utf16Le(u"13:05:09 third\r\n"));
    EXPECT_EQ(events.size(), 3u);
    EXPECT_EQ(capture.Lines(), std::vector<std::string>{"13:05:09 third"});

    // A file that cannot be written is reported on the debug output; logging goes on.
    capture.Clear();
    log.Targets = TLogger::kTargetFile;
    // The folder does not exist, so opening the file fails.
    log.SetLogFileName(dir.Path() + "/no/such/folder/toolkit.log");
    log.LogDev("lost");
    ASSERT_EQ(capture.Lines().size(), 1u);
    // The failure is reported once on the debug output with this prefix; the logged line itself is
    // lost.
    EXPECT_EQ(capture.Lines()[0].rfind("Exception in logger:writelog: ", 0), 0u) << capture.Lines()[0];
}

TEST_F(LoggerTest, ToolkitLoggerExceptionReports) {
    platform::DebugCapture capture;
    TLogger& log = TLogger::GetInstance();
    const std::runtime_error boom("boom");
    // A report is the exception's type name, ": " and its what() text, followed by " (extra)" when
    // an extra text is given. With nullptr the exception part is empty, leaving ">> " and then the
    // extra.
    log.LogException("DisplayImage", boom, "Buffer 8");
    log.LogException("ReleaseDICOMmemory", boom);
    log.LogException("C", nullptr, "Buffer 24");
    log.LogException("C", nullptr);
    try {
        // LogCurrentException is called inside the catch block and reports the exception being
        // handled, with its type name.
        throw std::out_of_range("index 7");
    } catch (...) {
        log.LogCurrentException("StringToWideString");
    }
    EXPECT_EQ(capture.Lines(), (std::vector<std::string>{
                                   "13:05:09 [ERROR] [DisplayImage] >> std::runtime_error: boom (Buffer 8)",
                                   "13:05:09 [ERROR] [ReleaseDICOMmemory] >> std::runtime_error: boom",
                                   "13:05:09 [ERROR] [C] >>  (Buffer 24)",
                                   "13:05:09 [ERROR] [C] >> ",
                                   "13:05:09 [ERROR] [StringToWideString] >> std::out_of_range: index 7",
                               }));
}

struct ControlCase {
    uint8_t level;
    bool debugOn;
    bool withDir;
    bool expectDebugLine;
    bool expectFileLine;
};

TEST_F(LoggerTest, ControlLoggerRoutesLinesByLevel) {
    // Debug lines need the debug switch and go only to the debug output; warnings and errors go to
    // both outputs when a folder is set.
    const ControlCase cases[] = {
        {TLog::Debug, false, true, false, false},   // debug off: nothing at all
        {TLog::Debug, true, true, true, false},     // debug on: debug output only
        {TLog::Warning, false, true, true, true},   // warning: both
        {TLog::Error, false, true, true, true},     // error: both
        {TLog::Error, false, false, true, false},   // no folder yet: debug output only
    };
    for (const auto& c : cases) {
        test::ScopedTempDir dir;
        TLog& log = TLog::GetInstance();
        log.SetDebugEnabled(c.debugOn);
        // The folder is given with a trailing slash and error.log is appended to it; an empty
        // string means no folder.
        log.SetLogDir(c.withDir ? dir.Path() + "/" : "");
        platform::DebugCapture capture;
        log.Log(c.level, "SomeOperation", "message");
        const std::string levelName = c.level == TLog::Error ? "ERROR" : c.level == TLog::Warning ? "WARNING" : "DEBUG";
        // TLog line format: "X:", two spaces, the date in angle brackets, two spaces, the time in
        // angle brackets, the bracketed level, the tag, " -> " and the message.
        const std::string expected = "X:  <2026-12-12>  <13:05:09> [" + levelName + "] SomeOperation -> message";
        EXPECT_EQ(capture.Lines(), c.expectDebugLine ? std::vector<std::string>{expected} : std::vector<std::string>{})
            << "level " << int(c.level);
        const std::string file = dir.File("error.log");
        EXPECT_EQ(ReadText(file), c.expectFileLine ? expected + "\r\n" : "") << "level " << int(c.level);
        // Clears the folder so the singleton does not keep pointing at a temporary folder that is
        // removed when this iteration ends.
        log.SetLogDir("");
    }
}

TEST_F(LoggerTest, ControlLoggerAppendsToAnExistingFile) {
    test::ScopedTempDir dir;
    {
        // Existing content must stay in place, with new lines appended after it.
        std::ofstream(dir.File("error.log"), std::ios::binary) << "earlier\r\n";
    }
    platform::DebugCapture capture;
    TLog& log = TLog::GetInstance();
    log.SetLogDir(dir.Path() + "/");
    log.Log(TLog::Error, "A", "one");
    log.Log(TLog::Warning, "B", "two");
    EXPECT_EQ(ReadText(dir.File("error.log")),
              "earlier\r\nX:  <2026-12-12>  <13:05:09> [ERROR] A -> one\r\n"
              "X:  <2026-12-12>  <13:05:09> [WARNING] B -> two\r\n");
    EXPECT_EQ(log.LogFileName(), dir.File("error.log"));
}

TEST_F(LoggerTest, ControlLoggerReportsAMissingFolderInsteadOfFailing) {
    test::ScopedTempDir dir;
    const std::string missing = dir.Path() + "/no/such/folder/";
    platform::DebugCapture capture;
    TLog& log = TLog::GetInstance();
    log.SetLogDir(missing);
    log.Log(TLog::Error, "Tag", "text");
    const auto lines = capture.Lines();
    // The line still reaches the debug output first, and then the failure is reported with the
    // system's error text.
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], "X:  <2026-12-12>  <13:05:09> [ERROR] Tag -> text");
    EXPECT_EQ(lines[1].rfind("Exception in logger:writelog: ", 0), 0u) << lines[1];
    EXPECT_NE(lines[1].find("No such file or directory"), std::string::npos) << lines[1];
}

TEST_F(LoggerTest, ControlLoggerWritesWholeLinesFromTwoThreads) {
    test::ScopedTempDir dir;
    platform::DebugCapture capture;
    TLog& log = TLog::GetInstance();
    log.SetLogDir(dir.Path() + "/");
    constexpr int kLines = 300;
    auto writer = [&](const std::string& tag) {
        // Lines are long (200 characters plus an index) and all differ, so a line that interleaved
        // with another would break the prefix check or the count of distinct lines.
        for (int i = 0; i < kLines; ++i) log.Log(TLog::Error, tag, std::string(200, 'x') + std::to_string(i));
    };
    std::thread a(writer, "ThreadA");
    std::thread b(writer, "ThreadB");
    a.join();
    b.join();
    std::ifstream in(dir.File("error.log"), std::ios::binary);
    std::string line;
    std::set<std::string> seen;
    int count = 0;
    while (std::getline(in, line)) {
        ASSERT_FALSE(line.empty());
        ASSERT_EQ(line.back(), '\r');
        line.pop_back();
        ASSERT_EQ(line.rfind("X:  <2026-12-12>  <13:05:09> [ERROR] Thread", 0), 0u) << line;
        seen.insert(line);
        ++count;
    }
    EXPECT_EQ(count, 2 * kLines);
    EXPECT_EQ(seen.size(), static_cast<size_t>(2 * kLines));
}

}  // namespace
}  // namespace vex
