/*
 * Tests how the sync controller picks, for a source slice, the image of another series to show
 * beside it. In manual mode it takes the registered image nearest in z. In automatic mode it asks
 * utils.dll, loaded from the support library folder, for the nearest position. CanSync compares
 * frames of reference in automatic mode and orientations in manual mode. SetSyncReference succeeds
 * only once the series is complete. The fixture builds one database that the common utils and the
 * controller share, with environment folders in a temporary directory.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "ViewerPlugin/core/Log.h"
#include "ViewerPlugin/transfer/CommonHelper.h"
#include "ViewerPlugin/transfer/Database.h"
#include "ViewerPlugin/transfer/MetaData.h"
#include "ViewerPlugin/transfer/SyncController.h"
#include "ViewerPlugin/view/image/HeaderReader.h"
#include "platform/DebugOutput.h"
#include "platform/SupportLibraries.h"
#include "tests/support/TestSupport.h"
#include "tests/transfer/TransferFixtures.h"

namespace vex {
namespace {

namespace fs = std::filesystem;
using Strings = std::vector<std::string>;

// Counts captured debug lines containing `part`; the comparison adds 0 or 1 per line.
size_t CountLines(const platform::DebugCapture& capture, const std::string& part) {
    size_t n = 0;
    for (const auto& line : capture.Lines()) n += line.find(part) != std::string::npos;
    return n;
}

// The reference-tree test adds its images under this study and reads the sync reference back by
// it, so both uses must match.
const std::string kStudy = "1.2.826.0.1.3680043.2.9471.7.1";

// Builds a CT slice in memory and parses its header. `position` is the backslash-separated x\y\z
// patient position, and `frame` is the frame of reference. Slices built with the default share one
// frame, so CanSync in automatic mode does not reject them.
DICOMdata Slice(const std::string& series, const std::string& sop, const std::string& position,
                const std::string& frame = "1.2.826.0.1.3680043.2.9471.7.4") {
    test::SliceParams slice;
    slice.Series = series;
    slice.Sop = sop;
    slice.Position = position;
    slice.Frame = frame;
    const std::string bytes = test::CtSlice(slice);
    DICOMdata data;
    ReadImageHeaderFromMemory({reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()}, data);
    return data;
}

// A registry and controller with the support library folder (utils.dll) and the day cache in a
// temporary folder.
class SyncTest : public ::testing::Test {
protected:
    // tmp_ is declared before the ScopedEnv members, so it already exists when its Path() builds
    // their values.
    SyncTest()
        : common_("VEX_COMMON_APPDATA", tmp_.Path() + "/common"),
          cache_("XDG_CACHE_HOME", tmp_.Path() + "/cache"),
          data_("XDG_DATA_HOME", tmp_.Path() + "/data") {}
    void SetUp() override {
        // Clears singletons left by earlier tests and enables debug logging so DebugCapture sees
        // the controller's lines.
        FreeSingletons();
        TLog::GetInstance().SetDebugEnabled(true);
        fs::create_directories(libs_);
        // Mode 0750 gives no write to group or others, which the loader demands before it loads
        // utils.dll.
        fs::permissions(libs_, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec);
        platform::SetSupportLibraryFolder(libs_);
    }
    void TearDown() override {
        // Resets the folder so later tests do not look in a removed temporary directory.
        platform::SetSupportLibraryFolder("");
        FreeSingletons();
    }
    // utils.dll where the control ships it: beside the control, in the support library folder.
    void InstallUtils() { fs::copy_file(VEX_UTILS_LIBRARY, libs_ + "utils.dll", fs::copy_options::overwrite_existing); }
    // Registers a series whose images lie at the given z positions (the first is its origin).
    void Series(const std::string& series, const std::vector<int>& z) {
        // Each z value v registers SOP series.(v+100) at 0\0\v; for example series 1.7 with z -10
        // gives 1.7.90 at 0\0\-10. ASSERT_TRUE here returns only from this helper.
        for (int v : z)
            ASSERT_TRUE(db_->RegisterImage(Slice(series, series + "." + std::to_string(v + 100), "0\\0\\" + std::to_string(v))));
    }
    // Uses the same naming as Series, so tests can name the image registered at z.
    std::string Sop(const std::string& series, int z) { return series + "." + std::to_string(z + 100); }

    test::ScopedTempDir tmp_;
    test::ScopedEnv common_, cache_, data_;
    // The trailing slash matters because "utils.dll" is appended directly.
    std::string libs_ = tmp_.Path() + "/lib/vex/";
    // db_, utils_ and sync_ must stay in this declaration order, since each later member is built
    // from the earlier ones.
    std::shared_ptr<THashDatabase> db_ = std::make_shared<THashDatabase>();
    std::shared_ptr<TCommonUtils> utils_ = std::make_shared<TCommonUtils>(db_);
    TSyncController sync_{db_, utils_};
};

TEST(SyncValues, ThousandthsAreCutNotRounded) {
    // Values are cut to thousandths: 0.9999 becomes 0.999, not 1.000, while 0.0004 and -0.0004
    // both become 0.
    EXPECT_FALSE(TSyncController::SameValue(1.0, 0.9999));
    EXPECT_TRUE(TSyncController::SameValue(0.0004, -0.0004));
    DICOMdata a, b;
    struct Case {
        const char* a;
        const char* b;
        bool same;
    } cases[] = {
        {"1\\0\\0\\0\\1\\0", "1\\0\\0\\0\\0.9999\\0", false},
        {"1\\0\\0\\0\\1\\0.0004", "1\\0\\0\\0\\1\\-0.0004", true},
        {"1\\0\\0\\0\\1\\0", "1\\0\\0\\0\\1\\0", true},
        {"1\\0\\0\\0\\1", "1\\0\\0\\0\\1", false},  // five values are no orientation
        {"1\\0\\0\\0\\1\\x", "1\\0\\0\\0\\1\\x", false},
    };
    // a and b are reused across cases; only their orientation changes.
    for (const Case& c : cases) {
        a.ImageOrientationPatient = c.a;
        b.ImageOrientationPatient = c.b;
        EXPECT_EQ(TSyncController::HasSameOrientation(a, b), c.same) << c.a << " / " << c.b;
    }
}

TEST_F(SyncTest, SameSeriesGivesTheSourceItself) {
    const DICOMdata a = Slice("1.5", "1.5.1", "0\\0\\0"), b = Slice("1.5", "1.5.2", "0\\0\\5");
    DICOMdata result;
    platform::DebugCapture capture;
    sync_.GetSynchronizedSlice(a, b, result);
    EXPECT_EQ(result.SOPInstanceUID, "1.5.1");
    EXPECT_EQ(CountLines(capture, "IS_SAME_SERIES"), 1u);
}

TEST_F(SyncTest, ManualModePicksTheNearestOffsetTiesToTheFirstRegistered) {
    sync_.SetSyncMode(TSyncMode::smManual);
    // The positions are registered in this order, so 15 precedes 10 in the database.
    Series("1.7", {0, -10, 15, 10, 20});  // 15 registered before 10
    Series("1.6", {0});
    // z 12.4 is 2.4 from 10 and 2.6 from 15, so it gives 10. z 12.5 is 2.5 from both, so it gives
    // the earlier-registered 15. z -30 is nearest -10. Each source gets a distinct SOP built from
    // its wanted z.
    for (const auto& [z, wanted] : std::vector<std::pair<std::string, int>>{{"12.4", 10}, {"12.5", 15}, {"-30", -10}}) {
        const DICOMdata source = Slice("1.6", "1.6.9" + std::to_string(wanted + 50), "0\\0\\" + z);
        ASSERT_TRUE(db_->RegisterImage(source));
        DICOMdata result = EmptyDICOMdata();
        sync_.GetSynchronizedSlice(source, Slice("1.7", Sop("1.7", 0), "0\\0\\0"), result);
        EXPECT_EQ(result.SOPInstanceUID, Sop("1.7", wanted)) << z;
    }
    platform::DebugCapture capture;
    DICOMdata result = EmptyDICOMdata();
    // Series 1.8 was never registered, so the result stays empty and one line is logged.
    sync_.GetSynchronizedSlice(Slice("1.6", Sop("1.6", 0), "0\\0\\0"), Slice("1.8", "1.8.1", "0\\0\\0"), result);
    EXPECT_TRUE(result.SOPInstanceUID.empty());
    EXPECT_EQ(CountLines(capture, "serieInstUID not found"), 1u);
}

TEST_F(SyncTest, AutomaticModeAsksUtilsForTheNearestPosition) {
    InstallUtils();
    // Three target images; the second has no position, so only two points are added and the
    // nearest index 1 names the third image.
    ASSERT_TRUE(db_->RegisterImage(Slice("1.7", "1.7.1", "0\\0\\0")));
    ASSERT_TRUE(db_->RegisterImage(Slice("1.7", "1.7.2", "")));
    ASSERT_TRUE(db_->RegisterImage(Slice("1.7", "1.7.3", "0\\0\\10")));
    // (1,1,9) is sqrt(3) from (0,0,10) but sqrt(83) from (0,0,0), so utils returns index 1, which
    // maps to 1.7.3.
    const DICOMdata source = Slice("1.6", "1.6.1", "1\\1\\9");
    DICOMdata result = EmptyDICOMdata();
    sync_.GetSynchronizedSlice(source, Slice("1.7", "1.7.1", "0\\0\\0"), result);
    EXPECT_EQ(result.SOPInstanceUID, "1.7.3");
    // z 2 lies nearer 0 than 10.
    sync_.GetSynchronizedSlice(Slice("1.6", "1.6.2", "0\\0\\2"), Slice("1.7", "1.7.1", "0\\0\\0"), result);
    EXPECT_EQ(result.SOPInstanceUID, "1.7.1");
    // A source without a position leaves the result alone.
    platform::DebugCapture capture;
    // The result still holds 1.7.1 from the call above, which shows a failed search does not
    // overwrite it.
    sync_.GetSynchronizedSlice(Slice("1.6", "1.6.3", ""), Slice("1.7", "1.7.1", "0\\0\\0"), result);
    EXPECT_EQ(result.SOPInstanceUID, "1.7.1");
    EXPECT_EQ(CountLines(capture, "Knn search not successful"), 1u);
}

TEST_F(SyncTest, AutomaticModeWithoutUtilsLogsAndLeavesTheResult) {
    ASSERT_TRUE(db_->RegisterImage(Slice("1.7", "1.7.1", "0\\0\\0")));
    platform::DebugCapture capture;
    DICOMdata result = EmptyDICOMdata();
    // Each query logs once, so a failed load is retried on every query rather than remembered.
    for (int i = 0; i < 2; ++i) sync_.GetSynchronizedSlice(Slice("1.6", "1.6.1", "0\\0\\0"), Slice("1.7", "1.7.1", "0\\0\\0"), result);
    EXPECT_TRUE(result.SOPInstanceUID.empty());
    EXPECT_EQ(CountLines(capture, "utils.dlllibrary can not be loaded or not found. "), 2u);
    // Placed later, it is found by the next query.
    InstallUtils();
    sync_.GetSynchronizedSlice(Slice("1.6", "1.6.1", "0\\0\\0"), Slice("1.7", "1.7.1", "0\\0\\0"), result);
    EXPECT_EQ(result.SOPInstanceUID, "1.7.1");
}

// Code is loaded only from a file and folder that no one else may replace; once loaded, the
// library stays for the registry's life.
TEST_F(SyncTest, AutomaticModeRefusesAUtilsLibraryOthersMayReplace) {
    ASSERT_TRUE(db_->RegisterImage(Slice("1.7", "1.7.1", "0\\0\\0")));
    InstallUtils();
    const std::string file = libs_ + "utils.dll";
    const auto query = [&] {
        DICOMdata result = EmptyDICOMdata();
        sync_.GetSynchronizedSlice(Slice("1.6", "1.6.1", "0\\0\\0"), Slice("1.7", "1.7.1", "0\\0\\0"), result);
        return result.SOPInstanceUID;
    };
    struct Case {
        const char* name;
        std::string path;
        fs::perms perms;
    };
    // Same as the folder mode set in SetUp.
    const fs::perms folderMode = fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec;
    const fs::perms fileMode = fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read;
    // Each case loosens one mode, expects a refused query and one log line, then restores the
    // mode.
    for (const Case& c : {Case{"group-writable file", file, fileMode | fs::perms::group_write},
                          Case{"others-writable folder", libs_, folderMode | fs::perms::others_write}}) {
        SCOPED_TRACE(c.name);
        fs::permissions(c.path, c.perms);
        platform::DebugCapture capture;
        EXPECT_TRUE(query().empty());
        EXPECT_EQ(CountLines(capture, "writable by group or others"), 1u);
        // Restoring the mode lets the next case, and the query after the loop, load the library.
        fs::permissions(c.path, c.path == file ? fileMode : folderMode);
    }
    EXPECT_EQ(query(), "1.7.1");
    // Loaded: a later change of the file's mode no longer matters.
    fs::permissions(file, fileMode | fs::perms::group_write);
    EXPECT_EQ(query(), "1.7.1");
}

TEST_F(SyncTest, FramesOfReferenceDecideInAutomaticModeOrientationsInManual) {
    const DICOMdata a = Slice("1.6", "1.6.1", "0\\0\\0", "1.9.1"), b = Slice("1.7", "1.7.1", "0\\0\\0", "1.9.2");
    platform::DebugCapture capture;
    // In automatic mode the differing frames of reference refuse sync, and the log names both.
    EXPECT_FALSE(sync_.CanSync(a, b));
    EXPECT_EQ(CountLines(capture, "FrameOfRef: -> 1.9.1 | 1.9.2"), 1u);
    sync_.SetSyncMode(TSyncMode::smManual);
    // In manual mode the differing frames no longer block sync.
    EXPECT_TRUE(sync_.CanSync(a, b));
}

TEST_F(SyncTest, ReferenceIsSetOnlyOnceTheSeriesIsCompleteFromTheDayCache) {
    TMetaData meta;
    // The reference tree lists two images of series 1.7, but only the first is registered, so the
    // series is incomplete.
    for (const char* sop : {"1.7.1", "1.7.2"}) meta.AddImage(kStudy, "", "1.7", "", sop, "1");
    auto tree = std::make_unique<TStorageContainerAdapter>();
    tree->LoadFromMetaData(meta);
    db_->SetReferenceTree(std::move(tree));
    const DICOMdata first = Slice("1.7", "1.7.1", "0\\0\\0");
    ASSERT_TRUE(db_->RegisterImage(first));
    platform::DebugCapture capture;
    // An incomplete series returns false without logging a failure.
    EXPECT_FALSE(sync_.SetSyncReference(first));
    EXPECT_EQ(CountLines(capture, "Could not set sync reference"), 0u);
    // The second image lies in the day cache: the completion test registers it from there.
    std::string cacheDir;
    TCommonHelper::GetCacheDir(cacheDir);
    test::SliceParams slice;
    slice.Series = "1.7";
    slice.Sop = "1.7.2";
    const std::string bytes = test::CtSlice(slice);
    // The cached file is named by its SOP with no extension.
    test::WriteFileBytes(cacheDir + "1.7.2", std::vector<unsigned char>(bytes.begin(), bytes.end()));
    // The completion check now registers 1.7.2 from the cache, so the reference is set to the
    // given image.
    EXPECT_TRUE(sync_.SetSyncReference(first));
    std::string reference;
    db_->GetSyncReferenceImage(kStudy, "1.7", reference);
    EXPECT_EQ(reference, "1.7.1");
}

}  // namespace
}  // namespace vex
