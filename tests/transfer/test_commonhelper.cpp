/*
 * Tests the helper behind the viewer's product folders, day cache, temporary files, cookie store,
 * INI settings and DICOM record checks. The fixture points XDG_DATA_HOME, XDG_CACHE_HOME and
 * VEX_COMMON_APPDATA into a fresh temporary tree, swaps the clock for a settable one and turns
 * debug logging on. Tests then assert on exact paths, dates and the log lines gathered by
 * DebugCapture. Two tests run this same executable again with posix_spawn under a gtest filter and
 * an environment variable, so a second process can hold files or be killed while the parent checks
 * what survives. Singletons are freed around the tests so log settings and helper state from one
 * test do not carry into the next.
 */
#include <gtest/gtest.h>

#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <thread>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "ViewerPlugin/core/DateTime.h"
#include "ViewerPlugin/core/Log.h"
#include "ViewerPlugin/transfer/CommonHelper.h"
#include "ViewerPlugin/view/pane/NativeCopy.h"
#include "platform/DebugOutput.h"
#include "tests/support/TestSupport.h"

namespace vex {
namespace {

namespace fs = std::filesystem;
using Strings = std::vector<std::string>;

// Keeps each captured line that contains `part`, cut after the first "] ", so "[DEBUG] X -> y" is
// compared as "X -> y"; a test that filters on the level tag must put it in `part`.
Strings LinesWith(const platform::DebugCapture& capture, const std::string& part) {
    Strings result;
    for (const auto& line : capture.Lines()) {
        if (line.find(part) != std::string::npos) result.push_back(line.substr(line.find("] ") + 2));
    }
    return result;
}

// Every folder of the helper under a fresh temporary folder, a settable clock, debug logging on.
class CommonHelperTest : public ::testing::Test {
protected:
    // tmp_ is declared before the three ScopedEnv fields, so it is built first and tmp_.Path()
    // already names a real folder here; reordering the fields would break that.
    CommonHelperTest()
        : data_("XDG_DATA_HOME", tmp_.Path() + "/data"),
          cache_("XDG_CACHE_HOME", tmp_.Path() + "/cache"),
          common_("VEX_COMMON_APPDATA", tmp_.Path() + "/common") {}
    void SetUp() override {
        FreeSingletons();
        TLog::GetInstance().SetDebugEnabled(true);
        // SetClock hands back the clock it replaces, kept for TearDown; the lambda captures
        // `this`, so assigning now_ later in a test moves the helper's time at once.
        previousClock_ = SetClock([this] { return now_; });
    }
    void TearDown() override {
        SetClock(previousClock_);
        // Runs after the clock is restored, so the re-fixed day comes from the restored clock
        // rather than from now_.
        TCommonHelper::FixCacheDay();  // leave no fixed test day behind
        FreeSingletons();
    }
    // The cache root the helper builds under XDG_CACHE_HOME, with the trailing slash that the
    // helper's returned paths carry.
    std::string Root() const { return tmp_.Path() + "/cache/VeVODI/"; }
    static void Touch(const std::string& path) { test::WriteFileBytes(path, {'x'}); }

    test::ScopedTempDir tmp_;
    test::ScopedEnv data_, cache_, common_;
    // Noon on 5 Jan 2024; tests that care about the day overwrite it before calling FixCacheDay.
    LocalDateTime now_{2024, 1, 5, 12, 0, 0, 0};
    ClockFunction previousClock_;
};

TEST_F(CommonHelperTest, FoldersFollowTheXdgFolders) {
    std::string path;
    TCommonHelper::GetTempDir(path);
    EXPECT_EQ(path, Root());
    struct stat st {};
    ASSERT_EQ(::stat(Root().c_str(), &st), 0);
    // The temporary root is made with mode 0700, so only its owner can list or enter it.
    EXPECT_EQ(st.st_mode & 0777, 0700u);

    platform::DebugCapture capture;
    ASSERT_TRUE(TCommonHelper::GetUserProductFolder(path));
    EXPECT_EQ(path, tmp_.Path() + "/data/VeVODI/");
    EXPECT_TRUE(TCommonHelper::DirectoryExists(path));
    ASSERT_TRUE(TCommonHelper::GetMachineProductFolder(path));
    EXPECT_EQ(path, tmp_.Path() + "/common/VeVODI/");
    EXPECT_TRUE(TCommonHelper::DirectoryExists(path));
    // Only two lines match: GetTempDir ran before the capture began, and each product folder call
    // logs its path once.
    EXPECT_EQ(LinesWith(capture, "folder is"),
              (Strings{"GetUserProductFolder -> User folder is: " + tmp_.Path() + "/data/VeVODI/",
                       "GetMachineProductFolder -> machine folder is: " + tmp_.Path() + "/common/VeVODI/"}));

    // A product folder that cannot be made: false, the path untouched, the reason logged.
    Touch(tmp_.File("blocker"));
    // blocker is a regular file, so no product folder can be made beneath it; the helper catches
    // the failure and logs one ERROR line.
    test::ScopedEnv blocked("VEX_COMMON_APPDATA", tmp_.File("blocker"));
    path = "kept";
    EXPECT_FALSE(TCommonHelper::GetMachineProductFolder(path));
    EXPECT_EQ(path, "kept");
    EXPECT_EQ(LinesWith(capture, "[ERROR] GetMachineProductFolder -> Exception: ").size(), 1u);

    EXPECT_TRUE(TCommonHelper::ForceDirectories(tmp_.Path() + "/a/b/c"));
    EXPECT_TRUE(TCommonHelper::DirectoryExists(tmp_.Path() + "/a/b/c/"));
    // A regular file under the name does not count as a directory.
    EXPECT_FALSE(TCommonHelper::DirectoryExists(tmp_.File("blocker")));
}

TEST_F(CommonHelperTest, TemporaryFolderThatIsALinkIsRefused) {
    fs::create_directories(tmp_.Path() + "/cache");
    fs::create_directories(tmp_.Path() + "/elsewhere");
    fs::create_directory_symlink(tmp_.Path() + "/elsewhere", tmp_.Path() + "/cache/VeVODI");
    std::string path = "old";
    // A symlink in place of the cache root makes GetTempDir throw, and the out path is cleared
    // rather than left at its old value.
    EXPECT_THROW(TCommonHelper::GetTempDir(path), std::runtime_error);
    EXPECT_EQ(path, "");
    // The day cache and the cleanup also throw instead of following the link to a folder outside
    // the cache.
    EXPECT_THROW(TCommonHelper::GetCacheDir(path), std::runtime_error);
    EXPECT_THROW(TCommonHelper::DeleteActiveTempDir(), std::runtime_error);
}

TEST_F(CommonHelperTest, DayCacheStaysOnTheDayOfTheStart) {
    now_ = {2024, 1, 5, 23, 59, 59, 0};
    TCommonHelper::FixCacheDay();
    std::string path;
    TCommonHelper::GetCacheDir(path);
    // The day folder is "VeX2" plus the day fixed by FixCacheDay, here 5 Jan from 23:59:59.
    EXPECT_EQ(path, Root() + "VeX220240105/");
    EXPECT_TRUE(TCommonHelper::DirectoryExists(path));
    // Past midnight the running control keeps its folder...
    now_ = {2024, 1, 6, 0, 0, 1, 0};
    // Two seconds later the clock reads 6 Jan, but GetCacheDir still uses the fixed day, not the
    // current time.
    TCommonHelper::GetCacheDir(path);
    EXPECT_EQ(path, Root() + "VeX220240105/");
    EXPECT_EQ(TCommonHelper::CacheDay(), "20240105");
    // ...and the next start moves on.
    TCommonHelper::FixCacheDay();
    TCommonHelper::GetCacheDir(path);
    // Only a new FixCacheDay reads the clock again and moves to 6 Jan.
    EXPECT_EQ(path, Root() + "VeX220240106/");

    const struct {
        LocalDateTime date;
        const char* text;
    } dates[] = {
        {{2024, 1, 5}, "20240105"},
        {{1999, 12, 31}, "19991231"},
        {{2024, 2, 29}, "20240229"},
        {{2023, 2, 29}, "20000101"},
        {{2024, 13, 1}, "20000101"},
        {{0, 1, 1}, "20000101"},
    };
    // Valid dates come back as zero-padded YYYYMMDD (2024 is a leap year, so 29 Feb stands); an
    // impossible date such as 29 Feb 2023, month 13 or year 0 gives "20000101".
    for (const auto& d : dates) EXPECT_EQ(TCommonHelper::FormatDateYYYYMMDD(d.date), d.text) << d.text;
}

TEST_F(CommonHelperTest, OldCachesGoLinksAndOutsideFoldersStay) {
    now_ = {2024, 1, 5, 8, 0, 0, 0};
    TCommonHelper::FixCacheDay();
    const std::string root = Root();
    // Today is fixed to 5 Jan, so 3 Jan and 4 Jan are earlier days the cleanup may touch and 5 Jan
    // is today.
    fs::create_directories(root + "VeX220240103");
    Touch(root + "VeX220240103/1.2.3");
    Touch(root + "VeX220240103/1.2.4~");
    fs::create_directories(root + "VeX220240104/sub");
    Touch(root + "VeX220240104/1.2.5");
    Touch(root + "VeX220240104/sub/1.2.6");
    fs::create_directories(root + "VeX220240105");
    Touch(root + "VeX220240105/1.2.7");
    // Planted: a link named like a cache folder, a link inside a cache folder, a file named like
    // a cache folder; their targets lie outside the temporary folder.
    fs::create_directories(tmp_.Path() + "/precious");
    Touch(tmp_.Path() + "/precious/keep.dcm");
    fs::create_directory_symlink(tmp_.Path() + "/precious", root + "VeX220240102");
    fs::create_symlink(tmp_.Path() + "/precious/keep.dcm", root + "VeX220240104/link");
    Touch(root + "VeX2notes");

    platform::DebugCapture capture;
    // Cleanup removes plain files and links in earlier day folders, removes a folder left empty,
    // and leaves today's folder, a subfolder, anything not a real directory named like a day
    // folder, and every link target.
    EXPECT_TRUE(TCommonHelper::DeleteActiveTempDir());
    EXPECT_FALSE(fs::exists(root + "VeX220240103"));
    EXPECT_TRUE(fs::is_directory(root + "VeX220240104"));  // a sub-folder keeps it
    EXPECT_FALSE(fs::exists(root + "VeX220240104/1.2.5"));
    // The link itself is deleted; the next checks show its target outside the cache survives.
    EXPECT_FALSE(fs::is_symlink(root + "VeX220240104/link"));
    EXPECT_TRUE(fs::exists(root + "VeX220240104/sub/1.2.6"));
    EXPECT_TRUE(fs::exists(root + "VeX220240105/1.2.7"));
    // A link named like an old day folder is neither followed nor removed.
    EXPECT_TRUE(fs::is_symlink(root + "VeX220240102"));
    EXPECT_TRUE(fs::exists(tmp_.Path() + "/precious/keep.dcm"));
    EXPECT_TRUE(fs::exists(root + "VeX2notes"));
    EXPECT_EQ(LinesWith(capture, "DeleteActiveTempDir"), Strings{"DeleteActiveTempDir -> Deleting cache directory..."});
    // One DeleteFile line for each of the two files in the 3 Jan folder, the "~" temporary
    // included.
    EXPECT_EQ(LinesWith(capture, "DeleteFile -> " + root + "VeX220240103/").size(), 2u);

    // Today's folder is emptied by the clear-cache command.
    EXPECT_TRUE(TCommonHelper::DeleteCache());
    EXPECT_FALSE(fs::exists(root + "VeX220240105/1.2.7"));
    EXPECT_TRUE(fs::is_directory(root + "VeX220240105"));
}

// A viewer open over midnight holds its day folder: another viewer starting after midnight
// removes the folders of earlier days but that one, clearing the cache keeps the lock, and the
// first start after the last user ended removes the folder.
TEST_F(CommonHelperTest, AFolderOfAnEarlierDayStaysWhileARunningViewerHoldsIt) {
    now_ = {2024, 1, 5, 23, 59, 0, 0};
    TCommonHelper::FixCacheDay();
    std::string evening;
    TCommonHelper::GetCacheDir(evening);
    // A lock on the evening folder stands for a viewer started on 5 Jan and still running.
    auto first = std::make_unique<TDayCacheLock>(evening);
    ASSERT_TRUE(first->Held());
    // Two viewers of one day hold it side by side.
    auto second = std::make_unique<TDayCacheLock>(evening);
    // The lock is shared: a second viewer of the same day holds it too.
    ASSERT_TRUE(second->Held());
    Touch(evening + "1.2.3");
    EXPECT_TRUE(TCommonHelper::DeleteCache());
    EXPECT_FALSE(fs::exists(evening + "1.2.3"));
    // Clearing the cache removes the day's files but leaves the lock file, so both locks stay
    // valid.
    EXPECT_TRUE(fs::exists(evening + std::string(TCommonHelper::kDayLockName)));
    Touch(evening + "1.2.4");

    now_ = {2024, 1, 6, 0, 1, 0, 0};
    TCommonHelper::FixCacheDay();
    std::string morning;
    TCommonHelper::GetCacheDir(morning);
    TDayCacheLock third(morning);
    // The morning cleanup skips the 5 Jan folder while any lock on it is held.
    EXPECT_TRUE(TCommonHelper::DeleteActiveTempDir());
    EXPECT_TRUE(fs::exists(evening + "1.2.4"));
    second.reset();
    // One holder is still left, so the folder and its file stay.
    EXPECT_TRUE(TCommonHelper::DeleteActiveTempDir());
    EXPECT_TRUE(fs::exists(evening + "1.2.4"));
    first.reset();
    // With no holder left the earlier day's folder goes whole, while the morning folder keeps its
    // lock file.
    EXPECT_TRUE(TCommonHelper::DeleteActiveTempDir());
    EXPECT_FALSE(fs::exists(evening));
    EXPECT_TRUE(fs::exists(morning + std::string(TCommonHelper::kDayLockName)));

    // A viewer taking the lock of a folder removed meanwhile makes the folder anew.
    fs::remove_all(morning);
    // Taking a lock recreates the day folder and its lock file when the folder is missing.
    TDayCacheLock fresh(morning);
    EXPECT_TRUE(fresh.Held());
    EXPECT_TRUE(fs::exists(morning + std::string(TCommonHelper::kDayLockName)));
}

// Every temporary file of the day cache is its writer's own: a new file under a name of its own.
TEST_F(CommonHelperTest, TemporariesAreNewFilesOfTheirOwn) {
    const std::string dir = tmp_.Path() + "/";
    const std::string target = dir + "1.2.3";
    Touch(target + "~");  // as an older build named its temporary
    // Each call makes a new file, so two calls for one target give two paths.
    const TOwnTemporary ownA = TCommonHelper::CreateOwnTemporary(target), ownB = TCommonHelper::CreateOwnTemporary(target);
    // The optional tag follows the "~", making names of the form "1.2.3~converted...".
    const TOwnTemporary ownC = TCommonHelper::CreateOwnTemporary(target, "converted");
    const std::string a = ownA.Path(), b = ownB.Path(), c = ownC.Path();
    for (const std::string& t : {a, b, c}) {
        ASSERT_FALSE(t.empty());
        EXPECT_EQ(t.rfind(target + "~", 0), 0u) << t;
        EXPECT_EQ(fs::file_size(t), 0u) << t;
        // Temporaries are created empty and readable and writable by their owner only.
        EXPECT_EQ(fs::status(t).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write) << t;
    }
    EXPECT_NE(a, b);
    // The existing bare "~" file is never reused as a new temporary.
    EXPECT_NE(a, target + "~");
    EXPECT_EQ(c.rfind(target + "~converted", 0), 0u);
    // A target in a missing folder gives an empty result rather than creating the folder.
    EXPECT_TRUE(TCommonHelper::CreateOwnTemporary(dir + "missing/1.2.3").empty());
}

// A viewer's writer in a process of its own (this program run again for the test below): with
// VEX_TEST_TEMPORARY_WRITER set to a target, it writes into two temporaries of that target, as a
// worker receiving and converting an image does, says so with "<target>.ready" and writes on
// until it is killed.
TEST(TemporaryWriter, WritesUntilKilled) {
    const char* target = std::getenv("VEX_TEST_TEMPORARY_WRITER");
    if (target == nullptr) GTEST_SKIP() << "run by TemporariesOfWritersThatAreGoneGoAtTheNextStart";
    // Two temporaries held for the life of this process: in the parent test, the next lock must
    // leave them while the process runs.
    const TOwnTemporary received = TCommonHelper::CreateOwnTemporary(target);
    const TOwnTemporary converted = TCommonHelper::CreateOwnTemporary(target, "converted");
    ASSERT_FALSE(received.empty());
    ASSERT_FALSE(converted.empty());
    test::WriteFileBytes(received.Path(), std::vector<unsigned char>(40000, 'r'));
    test::WriteFileBytes(converted.Path(), std::vector<unsigned char>(1000, 'c'));
    // Written only after both temporaries hold data, so the parent never sees a half-made state.
    test::WriteFileBytes(std::string(target) + ".ready", {'1'});
    // pause returns after any handled signal, so the loop keeps the process, and its temporaries,
    // alive until SIGKILL.
    for (;;) ::pause();
}

// Names the helper counts as temporaries, sorted so comparisons do not depend on directory order.
std::vector<std::string> TemporariesIn(const std::string& folder) {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(folder))
        if (TCommonHelper::IsTemporaryName(e.path().filename().string())) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// Runs the writer above for `target`; waits until its temporaries are there.
pid_t StartWriter(const std::string& target) {
    // The child gets the test environment plus the target; envp points into env's strings, so env
    // must live until posix_spawn returns.
    std::vector<std::string> env = test::ChildEnvironment();
    env.push_back("VEX_TEST_TEMPORARY_WRITER=" + target);
    std::vector<char*> envp;
    for (std::string& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    // Runs only the writer test in the child, which skips itself unless the variable is set.
    std::string self = "/proc/self/exe", filter = "--gtest_filter=TemporaryWriter.WritesUntilKilled";
    char* argv[] = {self.data(), filter.data(), nullptr};
    pid_t pid = -1;
    if (::posix_spawn(&pid, "/proc/self/exe", nullptr, nullptr, argv, envp.data()) != 0) return -1;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (!fs::exists(target + ".ready") && std::chrono::steady_clock::now() < deadline) {
        int status = 0;
        // A child that exits before writing the ready file is reaped here and reported as failure
        // instead of waiting out the deadline.
        if (::waitpid(pid, &status, WNOHANG) == pid) return -1;  // it ended early
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // Returns the pid only when the ready file exists; a timeout gives -1 with the child left
    // running.
    return fs::exists(target + ".ready") ? pid : -1;
}

// Waits after SIGKILL so the process is certainly gone, and reaped, before a test checks what it
// left.
void Kill(pid_t pid) {
    ::kill(pid, SIGKILL);
    int status = 0;
    ::waitpid(pid, &status, 0);
}

// Viewers of one user share today's folder. What a writer that is gone left there (a viewer
// killed mid-download, a close that cut a conversion, an older build's "~" file, the library's
// save of a crashed process) goes at the next start; the temporaries of writers that still run,
// in another process or in this one, stay, and so does every final file.
TEST_F(CommonHelperTest, TemporariesOfWritersThatAreGoneGoAtTheNextStart) {
    std::string day;
    TCommonHelper::GetCacheDir(day);
    const Strings finals = {"1.2.9", "1.2.9.jpg", "OverlayMapping.script"};
    for (const std::string& f : finals) Touch(day + f);
    // This writer is killed below, so its two temporaries belong to a writer that is gone.
    const pid_t killed = StartWriter(day + "1.2.10");
    ASSERT_GT(killed, 0);
    const pid_t running = StartWriter(day + "1.2.11");
    ASSERT_GT(running, 0);
    Kill(killed);
    Touch(day + "1.2.12~");          // an older build's name
    Touch(day + "1.2.13.~4242-7");    // the DICOM library's save in a process that crashed
    Touch(day + "1.2.9.jpg~AbC123");  // a thumbnail's
    const TOwnTemporary mine = TCommonHelper::CreateOwnTemporary(day + "1.2.14", "converted");
    ASSERT_FALSE(mine.empty());
    const Strings before = TemporariesIn(day);
    // Eight temporaries: two each for writers 1.2.10 and 1.2.11, the old "~", the crashed save,
    // the thumbnail's and this process's own.
    ASSERT_EQ(before.size(), 8u);

    // Taking the day lock is the start that sweeps the temporaries of writers that are gone.
    auto start = std::make_unique<TDayCacheLock>(day);
    ASSERT_TRUE(start->Held());
    Strings expected;
    for (const std::string& name : before)
        if (name.rfind("1.2.11~", 0) == 0 || name.rfind("1.2.14~", 0) == 0) expected.push_back(name);
    // Three survive: the two of the still-running writer and this process's own.
    ASSERT_EQ(expected.size(), 3u);
    EXPECT_EQ(TemporariesIn(day), expected);
    for (const std::string& f : finals) EXPECT_TRUE(fs::exists(day + f)) << f;
    EXPECT_TRUE(fs::exists(day + std::string(TCommonHelper::kDayLockName)));

    // The running writer ends; this one lets go too: the next start finds nothing of theirs.
    Kill(running);
    TOwnTemporary released = TCommonHelper::CreateOwnTemporary(day + "1.2.15");
    // After Release the file no longer counts as held, so the next start treats it like a gone
    // writer's.
    released.Release();
    TDayCacheLock next(day);
    // Only this process's own temporary remains; substr strips the folder to compare by name.
    EXPECT_EQ(TemporariesIn(day), (Strings{mine.Path().substr(day.size())}));
}

// A check is remembered with the file checked: another file under the name, or the file written
// anew, is unchecked; the pane's own native copy written over a checked file keeps the check (it
// holds the object checked), but not over a file that had changed since its check.
TEST_F(CommonHelperTest, ACheckHoldsForTheFileCheckedAndThePanesOwnCopyOfIt) {
    std::string day;
    TCommonHelper::GetCacheDir(day);
    const std::string file = day + "1.2.20";
    std::string error;
    ASSERT_TRUE(WriteWholeFile(file, "checked object", error)) << error;
    // A freshly written file has never been noted, so it is unchecked.
    EXPECT_FALSE(TCommonHelper::IsCheckedInCache(file));
    TCommonHelper::NoteCheckedInCache(file);
    EXPECT_TRUE(TCommonHelper::IsCheckedInCache(file));
    // Asking does not use up the note: a second query gives the same answer.
    EXPECT_TRUE(TCommonHelper::IsCheckedInCache(file));
    // The pane's native copy of it.
    ASSERT_TRUE(WriteWholeFile(file, "its native copy, longer", error)) << error;
    // WriteWholeFile over a checked file keeps the check even though content and size changed.
    EXPECT_TRUE(TCommonHelper::IsCheckedInCache(file));
    // Another program writes into it: unchecked, and a native copy over it then stays so.
    test::WriteFileBytes(file, {'o', 't', 'h', 'e', 'r'});
    // Any other write over the file drops the check.
    EXPECT_FALSE(TCommonHelper::IsCheckedInCache(file));
    TCommonHelper::NoteCheckedInCache(file);
    fs::rename(day + "1.2.20", day + "aside");
    test::WriteFileBytes(file, {'o', 't', 'h', 'e', 'r'});  // same size, another file
    // A different file with the same name and size is still unchecked, so the note tracks the file
    // itself, not only its name and size.
    EXPECT_FALSE(TCommonHelper::IsCheckedInCache(file));
    ASSERT_TRUE(WriteWholeFile(file, "a copy of the other", error)) << error;
    // The pane's copy over an unchecked file does not make it checked.
    EXPECT_FALSE(TCommonHelper::IsCheckedInCache(file));
    // Gone: unchecked.
    TCommonHelper::NoteCheckedInCache(file);
    fs::remove(file);
    // A removed file is unchecked even though its name was noted.
    EXPECT_FALSE(TCommonHelper::IsCheckedInCache(file));
}

TEST_F(CommonHelperTest, EmptyingNeverLeavesTheTemporaryFolder) {
    const std::string root = Root();
    std::string temp;
    TCommonHelper::GetTempDir(temp);
    fs::create_directories(tmp_.Path() + "/outside");
    Touch(tmp_.Path() + "/outside/keep");
    fs::create_directory_symlink(tmp_.Path() + "/outside", root + "linked");
    fs::create_directories(root + "inner/deeper");
    Touch(root + "inner/deeper/gone");

    platform::DebugCapture capture;
    // Each of these reaches outside the temporary root, directly, through "..", or through a link
    // with or without a trailing slash; all are refused.
    const Strings refused = {tmp_.Path() + "/outside", root + "../../outside", root + "linked",
                             root + "inner/../linked", root + "linked/"};
    for (const auto& dir : refused) TCommonHelper::DeleteAllFilesInDirectory(dir);
    EXPECT_TRUE(fs::exists(tmp_.Path() + "/outside/keep"));
    // One ERROR line per refused folder, and the file outside stays.
    EXPECT_EQ(LinesWith(capture, "[ERROR] DeleteAllFilesInDirectory -> Folder not emptied").size(), refused.size());

    TCommonHelper::DeleteAllFilesInDirectory(root + "inner/deeper/");
    EXPECT_FALSE(fs::exists(root + "inner/deeper/gone"));
    // Emptying a folder inside the root leaves the root's link untouched.
    EXPECT_TRUE(fs::is_symlink(root + "linked"));

    // A fresh cache has no day folder yet: nothing to empty, and no error about it.
    platform::DebugCapture fresh;
    TCommonHelper::DeleteAllFilesInDirectory(root + "never-made/");
    // A missing folder inside the root is simply skipped.
    EXPECT_TRUE(LinesWith(fresh, "[ERROR]").empty());
}

TEST_F(CommonHelperTest, SettingsCookiesThroughTheSharedStore) {
    platform::DebugCapture capture;
    std::string value = "before";
    TCommonHelper::GetCookie("*", "http://localhost", value);
    // With no cookies yet the value is left as it was, and the failure is logged.
    EXPECT_EQ(value, "before");
    TCommonHelper::SetCookie("CompareModeOn", "CompareMode", "http://localhost");
    TCommonHelper::SetCookie("compression", "Transfer", "http://localhost");
    TCommonHelper::SetCookie("1", "VeX_plugin", "http://pacs.example");
    // A value containing a newline is refused and logged as failed.
    TCommonHelper::SetCookie("bad\nvalue", "X", "http://localhost");
    TCommonHelper::GetCookie("*", "http://localhost", value);
    // "*" returns every cookie of that address as "name=value" pairs joined by "; ", in the order
    // set; the cookie of the other address is left out.
    EXPECT_EQ(value, "CompareMode=CompareModeOn; Transfer=compression");
    EXPECT_EQ(LinesWith(capture, "Cookie"),
              (Strings{"GetCookie -> Could not retrieve cookie: *", "SetCookie -> Setting cookie successfull",
                       "SetCookie -> Setting cookie successfull", "SetCookie -> Setting cookie successfull",
                       "SetCookie -> Setting cookie for custom settings failed",
                       "GetCookie -> Cookie retrieved successful: *"}));
    // Stored persistent, in the user product folder.
    const auto bytes = test::ReadFileBytes(tmp_.Path() + "/data/VeVODI/cookies.txt");
    const std::string text(bytes.begin(), bytes.end());
    // The file holds tab-separated fields: address, name, value, then a number.
    EXPECT_NE(text.find("http://localhost\tTransfer\tcompression\t4349548800"), std::string::npos);
}

TEST_F(CommonHelperTest, IniIntegers) {
    const std::string file = tmp_.File("config.ini");
    ASSERT_TRUE(TCommonHelper::WriteIni(file, "Report", "DialogWidth", 640));
    // Section and key names ignore case, so this write replaces the 640 above.
    ASSERT_TRUE(TCommonHelper::WriteIni(file, "REPORT", "dialogwidth", 700));
    ASSERT_TRUE(TCommonHelper::WriteIni(file, "General", "ShowHints", 0));
    int32_t value = 0;
    ASSERT_TRUE(TCommonHelper::ReadIniInt(file, "report", "DIALOGWIDTH", value, 0));
    EXPECT_EQ(value, 700);
    // A key that is missing still returns true, with the default.
    ASSERT_TRUE(TCommonHelper::ReadIniInt(file, "Report", "DialogTop", value, 0));
    EXPECT_EQ(value, 0);
    // A missing file is not an error either: true, with the default.
    ASSERT_TRUE(TCommonHelper::ReadIniInt(tmp_.File("none.ini"), "General", "ShowHints", value, 1));
    EXPECT_EQ(value, 1);

    platform::DebugCapture capture;
    EXPECT_FALSE(TCommonHelper::WriteIni(tmp_.Path() + "/no-folder/config.ini", "General", "ShowHints", 1));
    // A failed write logs a fixed number of exception lines, pinned at 11 here.
    EXPECT_EQ(LinesWith(capture, "[ERROR] WriteIni -> Exception :").size(), 11u);
    EXPECT_EQ(LinesWith(capture, "[DEBUG] WriteIni -> Writing: "),
              (Strings{"WriteIni -> Writing: " + tmp_.Path() + "/no-folder/config.ini",
                       "WriteIni -> Writing: General | ShowHints | 1"}));
    // A folder in place of the file cannot be read.
    value = 5;
    // A folder given as the file fails the read and logs one exception.
    EXPECT_FALSE(TCommonHelper::ReadIniInt(tmp_.Path(), "General", "ShowHints", value, 1));
    EXPECT_EQ(LinesWith(capture, "[ERROR] ReadIniInt -> Exception :").size(), 1u);
}

TEST(CommonHelperRecords, CompletenessAndSeries) {
    FreeSingletons();
    DICOMdata full;
    full.StudyInstanceUID = "1.2";
    full.SeriesInstanceUID = "1.2.3";
    full.SOPInstanceUID = "1.2.3.4";
    full.RowsCopy = 512;
    full.ColumnsCopy = 256;
    // Copies the complete record and applies one change, so each case differs from full in only
    // the fields it names.
    auto with = [&](auto change) {
        DICOMdata d = full;
        change(d);
        return d;
    };
    const struct {
        const char* name;
        DICOMdata data;
        Strings warnings;
    } cases[] = {
        {"complete", full, {}},
        {"default record", DICOMdata{}, {"study uid empty", "series uid empty", "image properties empty"}},
        {"study 666", with([](DICOMdata& d) { d.StudyInstanceUID = "666"; }), {"study uid empty"}},
        {"no SOP UID", with([](DICOMdata& d) { d.SOPInstanceUID.clear(); }), {"sopInst uid empty"}},
        {"no columns as read", with([](DICOMdata& d) { d.ColumnsCopy = 0; }), {"image properties empty"}},
        {"everything missing",
         with([](DICOMdata& d) {
             d.StudyInstanceUID.clear();
             d.SeriesInstanceUID.clear();
             d.SOPInstanceUID.clear();
             d.RowsCopy = 0;
         }),
         {"study uid empty", "series uid empty", "sopInst uid empty", "image properties empty"}},
    };
    for (const auto& c : cases) {
        platform::DebugCapture capture;
        EXPECT_EQ(TCommonHelper::IsDataComplete(c.data), c.warnings.empty()) << c.name;
        Strings warnings;
        // Each captured line is a warning; the text after "IsDataComplete -> " (18 characters) is
        // compared, in the order study, series, SOP, image properties.
        for (const auto& line : capture.Lines()) warnings.push_back(line.substr(line.find("IsDataComplete -> ") + 18));
        EXPECT_EQ(warnings, c.warnings) << c.name;
    }
    // Only study and series are compared; a different SOP UID is still the same series.
    EXPECT_TRUE(TCommonHelper::IsSameSeries(full, with([](DICOMdata& d) { d.SOPInstanceUID = "9"; })));
    EXPECT_FALSE(TCommonHelper::IsSameSeries(full, with([](DICOMdata& d) { d.SeriesInstanceUID = "1.2.4"; })));
    EXPECT_FALSE(TCommonHelper::IsSameSeries(full, with([](DICOMdata& d) { d.StudyInstanceUID = "1.3"; })));
    FreeSingletons();
}

// Expected values as pydicom reads them.
TEST(CommonHelperRecords, ParsedHeadersOfRealFiles) {
    FreeSingletons();
    TLog::GetInstance().SetDebugEnabled(true);
    const struct {
        const char* file;
        const char* study;
        const char* series;
        const char* sop;
        int32_t rows, columns;
    } cases[] = {
        {"CT_small.dcm", "1.3.6.1.4.1.5962.1.2.1.20040119072730.12322", "1.3.6.1.4.1.5962.1.3.1.1.20040119072730.12322",
         "1.3.6.1.4.1.5962.1.1.1.1.1.20040119072730.12322", 128, 128},
        {"MR_small.dcm", "1.3.6.1.4.1.5962.1.2.4.20040826185059.5457", "1.3.6.1.4.1.5962.1.3.4.1.20040826185059.5457",
         "1.3.6.1.4.1.5962.1.1.4.1.1.20040826185059.5457", 64, 64},
    };
    for (const auto& c : cases) {
        const std::string path = test::PydicomFile(c.file);
        // Without the sample files the test ends here, skipping the remaining cases too.
        if (path.empty()) return;
        platform::DebugCapture capture;
        DICOMdata data;
        // A stale field shows the parse replaces the whole record, not just the fields it finds.
        data.PatientName = "stale";
        TCommonHelper::PasrseDicomData(path, data);
        EXPECT_EQ(data.StudyInstanceUID, c.study);
        EXPECT_EQ(data.SeriesInstanceUID, c.series);
        EXPECT_EQ(data.SOPInstanceUID, c.sop);
        EXPECT_EQ(data.RowsCopy, c.rows);
        EXPECT_EQ(data.ColumnsCopy, c.columns);
        EXPECT_NE(data.PatientName, "stale");
        EXPECT_TRUE(TCommonHelper::IsDataComplete(data));
        EXPECT_EQ(LinesWith(capture, "PasrseDicomData"), (Strings{"PasrseDicomData -> ENTER", "PasrseDicomData -> LEAVE"}));
    }
    // A file that is not an image: the fresh record comes back, marked incomplete in the log.
    test::ScopedTempDir tmp;
    const std::string text = "<html>session ended</html>";
    test::WriteFileBytes(tmp.File("1.2.3"), std::vector<unsigned char>(text.begin(), text.end()));
    platform::DebugCapture capture;
    DICOMdata data;
    data.StudyInstanceUID = "1.2";
    TCommonHelper::PasrseDicomData(tmp.File("1.2.3"), data);
    // A file that is not DICOM leaves the record as a fresh one with study "666", overwriting
    // "1.2".
    EXPECT_EQ(data.StudyInstanceUID, "666");
    EXPECT_EQ(LinesWith(capture, "PasrseDicomData"),
              (Strings{"PasrseDicomData -> ENTER", "PasrseDicomData -> Data incomplete", "PasrseDicomData -> LEAVE"}));
    FreeSingletons();
}

TEST(CommonHelperRecords, DistanceWithinOneSeries) {
    FreeSingletons();
    auto slice = [](const char* series, const char* position) {
        DICOMdata d;
        d.StudyInstanceUID = "1.2";
        d.SeriesInstanceUID = series;
        d.SOPInstanceUID = std::string("1.2.3.") + position;
        d.Rows = d.RowsCopy = 256;
        d.Columns = d.ColumnsCopy = 256;
        d.SpacingX = d.SpacingY = 0.5;
        d.ImageOrientationPatient = "1\\0\\0\\0\\1\\0";
        // Rows lie along x and columns along y, so slices of one series differ only in z: 15 - 10
        // = 5, and the reverse gives -5.
        d.ImagePositionPatient = std::string("0\\0\\") + position;
        return d;
    };
    DICOMdata incomplete = slice("1.2.3", "10");
    incomplete.SOPInstanceUID.clear();
    const struct {
        const char* name;
        DICOMdata origin, data;
        double distance;
        bool valid;
        size_t warnings;
    } cases[] = {
        {"next slice", slice("1.2.3", "10"), slice("1.2.3", "15"), 5.0, true, 0},
        {"previous slice", slice("1.2.3", "15"), slice("1.2.3", "10"), -5.0, true, 0},
        {"another series", slice("1.2.3", "10"), slice("1.2.4", "15"), 0.0, false, 0},
        // The first failing test stops the checks: only the origin's warning appears.
        {"incomplete origin", incomplete, incomplete, 0.0, false, 1},
        {"incomplete data", slice("1.2.3", "10"), incomplete, 0.0, false, 1},
        {"no position", slice("1.2.3", "10"), slice("1.2.3", ""), 0.0, false, 0},
    };
    for (const auto& c : cases) {
        platform::DebugCapture capture;
        // valid starts at the opposite of the expected value, so the check proves GetDistance set
        // it.
        bool valid = !c.valid;
        EXPECT_NEAR(TCommonHelper::GetDistance(c.origin, c.data, valid), c.distance, 1e-9) << c.name;
        EXPECT_EQ(valid, c.valid) << c.name;
        // The incomplete origin is checked first and stops the checks, so only one warning appears
        // even though both records lack a SOP UID.
        EXPECT_EQ(LinesWith(capture, "IsDataComplete").size(), c.warnings) << c.name;
    }
    FreeSingletons();
}

TEST(CommonHelperText, NumbersAndValues) {
    const struct {
        const char* text;
        int32_t number;
    } numbers[] = {
        {"ab12c3", 123}, {"no digits", 0}, {"12345678901", 0}, {"2147483647", 2147483647},
        {"2147483648", 0}, {"-5", 5},     {"007", 7},          {"", 0},
    };
    // Digits are joined with everything else dropped: "ab12c3" gives 123 and "-5" gives 5; a
    // result beyond 2147483647, or 11 digits, gives 0.
    for (const auto& n : numbers) EXPECT_EQ(TCommonHelper::ExtractNumber(n.text), n.number) << n.text;

    const struct {
        const char* text;
        const char* value;
    } values[] = {
        {"/viewer.php?uid=1.2.3", "1.2.3"}, {"a=b=c", "b=c"}, {"no equals", "no equals"}, {"x=", ""}};
    for (const auto& v : values) {
        std::string value = "stale";
        // Takes what follows the first "=", so "a=b=c" gives "b=c"; text without "=" comes back
        // whole and a trailing "=" gives an empty value.
        TCommonHelper::ValueAfterEquals(v.text, value);
        EXPECT_EQ(value, v.value) << v.text;
    }
}

TEST(CommonHelperText, PositionStrings) {
    const struct {
        const char* text;
        bool ok;
        double x, y, z;
    } cases[] = {
        {"1.5\\-2\\3", true, 1.5, -2, 3},
        {"-125.5\\-96.2\\12.25e1", true, -125.5, -96.2, 122.5},
        {"1\\2", false, 1, 2, 0},
        {"1\\x\\3", false, 1, 0, 0},
        {"", false, 0, 0, 0},
        {"\\\\", false, 0, 0, 0},
        {"1,5\\2\\3", false, 0, 0, 0},
        {"1\\2\\3\\4", true, 1, 2, 3},
    };
    for (const auto& c : cases) {
        double x = 9, y = 9, z = 9;
        // Three backslash-separated numbers are needed; a fourth is ignored.
        EXPECT_EQ(TCommonHelper::ParsePositionString(c.text, x, y, z), c.ok) << c.text;
        // On failure the values read before the bad field remain and the rest become 0: "1\\2"
        // gives 1, 2, 0 and "1\\x\\3" gives 1, 0, 0.
        EXPECT_EQ(x, c.x) << c.text;
        EXPECT_EQ(y, c.y) << c.text;
        EXPECT_EQ(z, c.z) << c.text;
    }
    // The C locale does not change the decimal separator.
    test::ScopedLocale german("de_DE.UTF-8");
    double x = 0, y = 0, z = 0;
    EXPECT_TRUE(TCommonHelper::ParsePositionString("0.5\\1.25\\2", x, y, z));
    EXPECT_EQ(y, 1.25);
}

TEST(CommonHelperText, EnvironmentVariables) {
    test::ScopedEnv set("VEX_TEST_VARIABLE", "abcdef");
    test::ScopedEnv unset("VEX_TEST_MISSING", std::nullopt);
    std::string value = "old";
    EXPECT_TRUE(TCommonHelper::GetEnvVariable("VEX_TEST_VARIABLE", value));
    EXPECT_EQ(value, "abcdef");
    value = "old";
    EXPECT_FALSE(TCommonHelper::GetEnvVariable("VEX_TEST_MISSING", value));
    // The limit counts the terminator, so six characters need a limit of 7; on refusal the value
    // is left unchanged.
    EXPECT_FALSE(TCommonHelper::GetEnvVariable("VEX_TEST_VARIABLE", value, 6));  // no room for the terminator
    EXPECT_EQ(value, "old");
    EXPECT_TRUE(TCommonHelper::GetEnvVariable("VEX_TEST_VARIABLE", value, 7));
}

}  // namespace
}  // namespace vex
