#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>

#include "platform/Folders.h"
#include "tests/support/TestSupport.h"

namespace vex::platform {
namespace {

mode_t ModeOf(const std::string& path) {
    struct stat st {};
    ::lstat(path.c_str(), &st);
    return st.st_mode & 0777;
}

TEST(Folders, XdgVariablesChooseTheBaseFolders) {
    test::ScopedTempDir tmp;
    test::ScopedEnv data("XDG_DATA_HOME", tmp.Path() + "/data");
    test::ScopedEnv cache("XDG_CACHE_HOME", tmp.Path() + "/cache");
    test::ScopedEnv common("VEX_COMMON_APPDATA", tmp.Path() + "/common");
    EXPECT_EQ(UserDataDir(), tmp.Path() + "/data/");
    EXPECT_EQ(UserProductDir(), tmp.Path() + "/data/VeVODI/");
    EXPECT_EQ(MachineProductDir(), tmp.Path() + "/common/VeVODI/");
    EXPECT_EQ(UserCacheDir(), tmp.Path() + "/cache/");
}

TEST(Folders, DefaultsFollowHomeAndIgnoreRelativeValues) {
    test::ScopedEnv home("HOME", "/home/someone");
    test::ScopedEnv data("XDG_DATA_HOME", "relative/path");
    test::ScopedEnv cache("XDG_CACHE_HOME", std::nullopt);
    test::ScopedEnv common("VEX_COMMON_APPDATA", std::nullopt);
    EXPECT_EQ(UserProductDir(), "/home/someone/.local/share/VeVODI/");
    EXPECT_EQ(UserCacheDir(), "/home/someone/.cache/");
    EXPECT_EQ(MachineProductDir(), "/var/lib/VeVODI/");
}

TEST(Folders, PrivateTempRootIsCreatedPrivate) {
    test::ScopedTempDir tmp;
    test::ScopedEnv cache("XDG_CACHE_HOME", tmp.Path() + "/cache");
    std::string error;
    const std::string root = PrivateTempRoot(&error);
    ASSERT_EQ(root, tmp.Path() + "/cache/VeVODI/") << error;
    EXPECT_EQ(ModeOf(root), 0700u);
    // A folder left open to others is tightened.
    ::chmod(root.c_str(), 0755);
    EXPECT_EQ(PrivateTempRoot(&error), root);
    EXPECT_EQ(ModeOf(root), 0700u);
}

TEST(Folders, PrivateTempRootRefusesASymbolicLink) {
    test::ScopedTempDir tmp;
    test::ScopedEnv cache("XDG_CACHE_HOME", tmp.Path() + "/cache");
    std::filesystem::create_directories(tmp.Path() + "/cache");
    std::filesystem::create_directories(tmp.Path() + "/elsewhere");
    std::filesystem::create_directory_symlink(tmp.Path() + "/elsewhere", tmp.Path() + "/cache/VeVODI");
    std::string error;
    EXPECT_EQ(PrivateTempRoot(&error), "");
    EXPECT_NE(error.find("not a real folder"), std::string::npos) << error;
}

TEST(Folders, EnsureDirectoryCreatesParents) {
    test::ScopedTempDir tmp;
    const std::string deep = tmp.Path() + "/a/b/c";
    EXPECT_TRUE(EnsureDirectory(deep));
    EXPECT_TRUE(std::filesystem::is_directory(deep));
    EXPECT_TRUE(EnsureDirectory(deep));
    test::WriteFileBytes(tmp.File("file"), {1});
    std::string error;
    EXPECT_FALSE(EnsureDirectory(tmp.File("file") + "/sub", &error));
    EXPECT_FALSE(error.empty());
}

}  // namespace
}  // namespace vex::platform
