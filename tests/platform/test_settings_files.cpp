// Settings and cookie files as editors and other programs leave them: Windows and old Mac line
// ends, a byte-order mark, and something other than a regular file in the file's place.

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "platform/CookieStore.h"
#include "platform/FileIo.h"
#include "platform/IniFile.h"
#include "tests/support/TestSupport.h"

namespace vex::platform {
namespace {

// Writes the string byte for byte, so the line ends and byte-order mark of each case reach the
// file unchanged.
void WriteText(const std::string& path, const std::string& text) {
    test::WriteFileBytes(path, std::vector<unsigned char>(text.begin(), text.end()));
}

std::string ReadText(const std::string& path) {
    const auto bytes = test::ReadFileBytes(path);
    return std::string(bytes.begin(), bytes.end());
}

TEST(SettingsFiles, IniLineEndsAndByteOrderMark) {
    // Every case holds the same two sections with different line ends, some with no final line
    // end; all must load to the same values and to the same LF-only Text, which drops the mark and
    // keeps general in its written case.
    const struct {
        const char* name;
        std::string text;
    } cases[] = {
        {"LF", "[Report]\nDialogWidth=640\n[general]\nShowHints=0\n"},
        {"CR LF", "[Report]\r\nDialogWidth=640\r\n[general]\r\nShowHints=0\r\n"},
        {"CR only", "[Report]\rDialogWidth=640\r[general]\rShowHints=0\r"},
        {"BOM and CR LF", "\xEF\xBB\xBF[Report]\r\nDialogWidth=640\r\n[general]\r\nShowHints=0"},
        {"BOM and mixed", "\xEF\xBB\xBF[Report]\rDialogWidth=640\n[general]\r\nShowHints=0\r"},
    };
    test::ScopedTempDir tmp;
    for (const auto& c : cases) {
        // The same path is rewritten for each case, so each fresh IniFile loads only that case's
        // text.
        const std::string file = tmp.File("config.ini");
        WriteText(file, c.text);
        IniFile ini(file);
        ASSERT_TRUE(ini.Load()) << c.name;
        EXPECT_EQ(ini.ReadInteger("Report", "DialogWidth", -1), 640) << c.name;
        EXPECT_EQ(ini.ReadInteger("General", "ShowHints", -1), 0) << c.name;
        EXPECT_EQ(ini.Text(), "[Report]\nDialogWidth=640\n[general]\nShowHints=0\n") << c.name;
    }
}

TEST(SettingsFiles, CookieLinesEndingInCrLfAreKept) {
    test::ScopedTempDir tmp;
    const std::string file = tmp.File("cookies.txt");
    WriteText(file,
              "# VeX cookie store 1\r\n"
              "http://localhost\tCompareMode\tCompareModeOn\t9999999999\r\n"
              "http://localhost\tTransfer\tcompression\t9999999999\r\n");
    CookieStore store(file);
    std::string text;
    // The CR before each LF must not end up in the stored values; the result joins name=value
    // pairs with a semicolon and a space, in file order.
    ASSERT_TRUE(store.GetCookies("http://localhost", text));
    EXPECT_EQ(text, "CompareMode=CompareModeOn; Transfer=compression");
}

// A FIFO in the file's place must not stall start-up (opening it for reading would wait for a
// writer), and a link must not make the reader take its settings from somewhere else.
TEST(SettingsFiles, NeitherAFifoNorALinkIsRead) {
    test::ScopedTempDir tmp;
    const std::string elsewhere = tmp.File("elsewhere.ini");
    // The target holds both an ini section and a cookie line, so either reader taking its content
    // through the link would find something to return.
    WriteText(elsewhere, "[Report]\nDialogWidth=1\nhttp://localhost\tSecret\tx\t9999999999\n");
    const std::string fifo = tmp.File("fifo");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const std::string link = tmp.File("link");
    ASSERT_EQ(::symlink(elsewhere.c_str(), link.c_str()), 0);
    // Each path is tried with IniFile, CookieStore, ReadRegularFile and AppendToFile, and each
    // must fail and leave nothing loaded.
    for (const std::string& path : {fifo, link}) {
        SCOPED_TRACE(path);
        IniFile ini(path);
        std::string error;
        EXPECT_FALSE(ini.Load(&error));
        EXPECT_FALSE(error.empty());
        EXPECT_FALSE(ini.ReadString("Report", "DialogWidth").has_value());

        CookieStore store(path);
        std::string text;
        EXPECT_FALSE(store.GetCookies("http://localhost", text, &error));
        EXPECT_TRUE(store.AllCookies().empty());

        std::string content;
        EXPECT_EQ(ReadRegularFile(path, content, 1024, &error), ReadResult::Failed);
        EXPECT_FALSE(AppendToFile(path, "line\n", {}, &error));
    }
    // Nothing reached the target through the link, so it stays exactly as written.
    EXPECT_EQ(ReadText(elsewhere), "[Report]\nDialogWidth=1\nhttp://localhost\tSecret\tx\t9999999999\n");
}

TEST(SettingsFiles, ReplacingWritesTheWholeFileAndKeepsOrSetsTheMode) {
    test::ScopedTempDir tmp;
    const std::string file = tmp.File("settings.ini");
    // A new file gets the mode passed in, here 0600.
    ASSERT_TRUE(ReplaceFileContents(file, "one\n", 0600));
    struct stat st {};
    ASSERT_EQ(::stat(file.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    ASSERT_EQ(::chmod(file.c_str(), 0640), 0);
    // With the last argument true, the existing mode, 0640 set just above, is kept in place of the
    // 0600 passed in.
    ASSERT_TRUE(ReplaceFileContents(file, "two\n", 0600, true));
    ASSERT_EQ(::stat(file.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0640u);
    EXPECT_EQ(ReadText(file), "two\n");

    // A link in the target's place is replaced, never written through.
    const std::string target = tmp.File("target");
    WriteText(target, "untouched");
    const std::string link = tmp.File("linked.ini");
    ASSERT_EQ(::symlink(target.c_str(), link.c_str()), 0);
    // The link itself is swapped for a regular file: the link path now reads the new text while
    // the target keeps its own.
    ASSERT_TRUE(ReplaceFileContents(link, "new\n", 0600, true));
    EXPECT_EQ(ReadText(target), "untouched");
    EXPECT_EQ(ReadText(link), "new\n");

    std::string error;
    EXPECT_FALSE(ReplaceFileContents(tmp.File("no/such/folder/x"), "x", 0600, false, &error));
    // The message shows the new content goes first to a temporary file, which cannot be created in
    // a folder that does not exist.
    EXPECT_NE(error.find("Cannot create a temporary file"), std::string::npos) << error;
    std::string content;
    // A path that does not exist gives Missing, distinct from the Failed result for the FIFO and
    // the link above.
    EXPECT_EQ(ReadRegularFile(tmp.File("missing"), content, 10), ReadResult::Missing);
}

}  // namespace
}  // namespace vex::platform
