/*
 * Exercises IniFile end to end on files in a scoped temporary folder: raw text is written, loaded,
 * queried, edited in memory and written back with UpdateFile. The first test pins the lookup
 * rules, where section and key names match without regard to case while string values keep their
 * surrounding spaces. The second pins how writes merge into the loaded text, which permission bits
 * kept and new files end up with, and the error text when the file cannot be written.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <string>
#include <vector>

#include "platform/IniFile.h"
#include "tests/support/TestSupport.h"

namespace vex::platform {
namespace {

// Builds the string one byte per char, so the comparisons below see CR and LF exactly as stored.
std::string ReadText(const std::string& path) {
    const auto bytes = test::ReadFileBytes(path);
    return std::string(bytes.begin(), bytes.end());
}

void WriteText(const std::string& path, const std::string& text) {
    test::WriteFileBytes(path, std::vector<unsigned char>(text.begin(), text.end()));
}

TEST(IniFile, NamesIgnoreCaseValuesStayAsWritten) {
    test::ScopedTempDir tmp;
    const std::string file = tmp.File("config.ini");
    WriteText(file,
              "; settings\r\n"
              "[Report]\r\n"
              "DialogWidth=640\r\n"
              " DialogHeight = 480 \r\n"
              "Title= Mixed Case \r\n"
              "Broken=12px\r\n"
              "\r\n"
              "[general]\r\n"
              "ShowHints=0\r\n");
    IniFile ini(file);
    ASSERT_TRUE(ini.Load());
    // Each row gives a lookup and the integer expected back, with -1 passed as the default, so a
    // row expecting -1 means the lookup fell back: Broken holds 12px and is not read as 12, and a
    // key present in one section is not found through another.
    const struct {
        const char* section;
        const char* key;
        int32_t integer;
    } cases[] = {
        {"Report", "DialogWidth", 640}, {"REPORT", "dialogwidth", 640}, {"report", "DIALOGHEIGHT", 480},
        {"General", "ShowHints", 0},    {"Report", "Broken", -1},       {"Report", "Missing", -1},
        {"Nowhere", "DialogWidth", -1}, {"General", "DialogWidth", -1},
    };
    for (const auto& c : cases) EXPECT_EQ(ini.ReadInteger(c.section, c.key, -1), c.integer) << c.section << "/" << c.key;
    // Only the separator is cut: the spaces around Mixed Case come back unchanged, even though the
    // lower-case name title matched Title.
    EXPECT_EQ(ini.ReadString("report", "title", ""), " Mixed Case ");
    // With no default given, a missing key yields std::nullopt rather than an empty string.
    EXPECT_EQ(ini.ReadString("Report", "Nope"), std::nullopt);
}

TEST(IniFile, WritesKeepTheRestAndReplaceTheFileWhole) {
    test::ScopedTempDir tmp;
    const std::string file = tmp.File("config.ini");
    WriteText(file, "; keep me\n[Report]\nDialogWidth=640\n\n[General]\nShowHints=1\n");
    ::chmod(file.c_str(), 0640);
    IniFile ini(file);
    ASSERT_TRUE(ini.Load());
    ini.WriteInteger("REPORT", "dialogwidth", 800);  // the key keeps its spelling
    ini.WriteInteger("report", "DialogTop", -5);     // added after the section's last line
    ini.WriteInteger("Extra", "Value", 7);           // a new section at the end
    ini.WriteString("Extra", "Text", "a\nb");        // nothing after a line break survives
    std::string error;
    // The expected text shows DialogTop placed before the blank line that closes Report, and Extra
    // appended after a blank line of its own.
    ASSERT_TRUE(ini.UpdateFile(&error)) << error;
    EXPECT_EQ(ReadText(file),
              "; keep me\n[Report]\nDialogWidth=800\nDialogTop=-5\n\n[General]\nShowHints=1\n\n[Extra]\nValue=7\nText=a\n");
    struct stat st {};
    ASSERT_EQ(::stat(file.c_str(), &st), 0);
    // The 0640 mode set before loading survives the rewrite.
    EXPECT_EQ(st.st_mode & 0777, 0640u);

    // A missing file is an empty ini; a new file is private.
    IniFile fresh(tmp.File("new.ini"));
    ASSERT_TRUE(fresh.Load());
    EXPECT_EQ(fresh.ReadInteger("General", "ShowHints", 1), 1);
    fresh.WriteInteger("General", "ShowHints", 0);
    ASSERT_TRUE(fresh.UpdateFile());
    ASSERT_EQ(::stat(tmp.File("new.ini").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(ReadText(tmp.File("new.ini")), "[General]\nShowHints=0\n");

    // A file that cannot be replaced reports why and leaves nothing behind.
    IniFile blocked(tmp.File("missing-folder/config.ini"));
    // Load was never called and the folder does not exist; the error names the path so a caller
    // can show where writing failed.
    EXPECT_FALSE(blocked.UpdateFile(&error));
    EXPECT_NE(error.find("missing-folder"), std::string::npos);
}

}  // namespace
}  // namespace vex::platform
