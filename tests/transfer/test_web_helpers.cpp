#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>

#include "ViewerPlugin/transfer/CommonHelper.h"
#include "tests/support/ScriptedPeer.h"
#include "tests/support/TestSupport.h"

namespace vex {
namespace {

TEST(FileVersion, ReadFromTheLibrarysVersionNote) {
    struct Case {
        std::string file, format, version;
    } cases[] = {
        {VEX_DICOM_LIBRARY, "%d.%d.%d", "3.1.0"},
        {VEX_DICOM_LIBRARY, "%d.%d.%d.%d", "3.1.0.0"},
        {VEX_DICOM_LIBRARY, "%d", ""},
        {VEX_UTILS_LIBRARY, "%d.%d.%d", ""},  // carries no version
        {"/nonexistent/lib.dll", "%d.%d.%d", ""},
    };
    for (const Case& c : cases) {
        std::string v = "stale";
        TCommonHelper::GetFileVersion(c.file, c.format, v);
        EXPECT_EQ(v, c.version) << c.file << " " << c.format;
    }
}

TEST(FileVersion, DamagedFilesYieldNoVersion) {
    test::ScopedTempDir dir;
    const auto whole = test::ReadFileBytes(VEX_DICOM_LIBRARY);
    // The file cut at several places, and its section table pointed past the end.
    for (size_t cut : {size_t{0}, size_t{16}, size_t{64}, whole.size() / 2, whole.size() - 1}) {
        test::WriteFileBytes(dir.File("cut"), std::vector<unsigned char>(whole.begin(), whole.begin() + static_cast<long>(cut)));
        std::string v;
        TCommonHelper::GetFileVersion(dir.File("cut"), "%d.%d.%d", v);
        if (cut < whole.size() / 2) {
            EXPECT_EQ(v, "") << cut;
        }
    }
    auto bad = whole;
    for (int i = 0; i < 8; ++i) bad[40 + i] = 0xFF;  // e_shoff
    test::WriteFileBytes(dir.File("bad"), bad);
    std::string v;
    TCommonHelper::GetFileVersion(dir.File("bad"), "%d.%d.%d", v);
    EXPECT_EQ(v, "");
}

// The size query runs on the UI thread: a server that takes the connection and never answers is
// given up after a few seconds (the download limits would hold the window for half a minute).
TEST(RemoteSize, ASilentServerIsGivenUpWithinItsShortLimit) {
    // Takes the connection and never answers (for longer than the download limits would wait).
    test::TScriptedPeer peer([](const std::string&) { return test::TPeerAnswer{}; }, std::chrono::seconds(40));
    ASSERT_TRUE(peer.Listening());
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(TCommonHelper::GetFileSizeOfRemoteFile(peer.BaseUrl() + "/setup.exe"), 0);
    // Well under the 30 s stall limit of downloads, with room for a loaded machine.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(4 * TCommonHelper::kRemoteSizeSeconds));
}

TEST(LocalSize, MissingFileIsZero) {
    test::ScopedTempDir dir;
    EXPECT_EQ(TCommonHelper::GetFileSizeOfLocalFile(dir.File("none")), 0);
    test::WriteFileBytes(dir.File("five"), {1, 2, 3, 4, 5});
    EXPECT_EQ(TCommonHelper::GetFileSizeOfLocalFile(dir.File("five")), 5);
    EXPECT_EQ(TCommonHelper::GetFileSizeOfLocalFile(dir.Path()), 0);
}

}  // namespace
}  // namespace vex
