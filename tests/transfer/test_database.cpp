/*
 * Tests the image registry and its manager. Each test builds a CT slice's header from generated
 * bytes and registers it, then checks four things: that incomplete or repeated records are
 * refused, which lines reach the captured debug log, the sync origin and closest-slice lookup, and
 * series completion against a reference tree. SetUp and TearDown free the singletons around every
 * test, so the manager and the log start fresh each time. Debug logging is switched on so that the
 * log lines the tests look for are written at all.
 */
#include <gtest/gtest.h>

#include <thread>

#include "ViewerPlugin/core/Log.h"
#include "ViewerPlugin/transfer/Database.h"
#include "ViewerPlugin/transfer/MetaData.h"
#include "ViewerPlugin/transfer/SyncController.h"
#include "platform/DebugOutput.h"
#include "platform/UiDispatcher.h"
#include "tests/support/TestSupport.h"
#include "tests/transfer/TransferFixtures.h"
#include "ViewerPlugin/view/image/HeaderReader.h"

namespace vex {
namespace {

using Strings = std::vector<std::string>;

// The text after the level of every captured line that holds `part`.
Strings LinesWith(const platform::DebugCapture& capture, const std::string& part) {
    Strings result;
    // Keeps the text after the first "] ", which ends the level prefix of a captured line.
    for (const auto& line : capture.Lines())
        if (line.find(part) != std::string::npos) result.push_back(line.substr(line.find("] ") + 2));
    return result;
}

// A record read by the header reader from a generated slice.
DICOMdata Slice(const std::string& sop, double z, const std::string& series = "1.2.826.0.1.3680043.2.9471.7.2") {
    test::SliceParams slice;
    slice.Sop = sop;
    slice.Series = series;
    // The position is a backslash-separated x\y\z value with z cut to an integer; for example, z =
    // -5 gives "0\0\-5".
    slice.Position = "0\\0\\" + std::to_string(static_cast<int>(z));
    const std::string bytes = test::CtSlice(slice);
    DICOMdata data;
    // The record holds whatever the reader parsed from the bytes; a slice built without a series
    // gives a record without one.
    ReadImageHeaderFromMemory({reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()}, data);
    return data;
}

const std::string kStudy = "1.2.826.0.1.3680043.2.9471.7.1";
const std::string kSeries = "1.2.826.0.1.3680043.2.9471.7.2";

// An expected tree of one series with the given images (a UID repeated is a second frame).
std::unique_ptr<TStorageContainer> Expected(const Strings& images, const std::string& series = kSeries) {
    TMetaData meta;
    // Each entry gets instance number i + 1, so a repeated UID becomes a second frame. For
    // example, {a, b, b, c} gives four entries but three distinct images.
    for (size_t i = 0; i < images.size(); ++i) meta.AddImage(kStudy, "", series, "", images[i], std::to_string(i + 1));
    auto tree = std::make_unique<TStorageContainerAdapter>();
    tree->LoadFromMetaData(meta);
    return tree;
}

class RegistryTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Freed before the test too, so a singleton left by an earlier suite cannot leak its state
        // into this one.
        FreeSingletons();
        TLog::GetInstance().SetDebugEnabled(true);
    }
    void TearDown() override { FreeSingletons(); }
    // A fresh registry for each test, built by the fixture's constructor.
    THashDatabase db_;
};

TEST_F(RegistryTest, SecondRegistrationOfAnImageIsRefusedAndOnlyEntersTheLog) {
    const DICOMdata a = Slice("1.2.3.1", 0);
    EXPECT_TRUE(db_.RegisterImage(a));
    // Capture starts after the first registration, so only the lines of the refused second call
    // are counted.
    platform::DebugCapture capture;
    EXPECT_FALSE(db_.RegisterImage(a));
    // A repeated image is turned away silently: the only line logged is the ENTER trace.
    EXPECT_EQ(LinesWith(capture, "RegisterImage"), Strings{"RegisterImage(data) -> ENTER"});
    EXPECT_TRUE(db_.IsImageRegistered(kStudy, kSeries, "1.2.3.1"));
}

TEST_F(RegistryTest, RecordsWithoutTheirKeysAreRefusedReportsAreKept) {
    DICOMdata unfilled;  // study and SOP "666", no series
    DICOMdata noSeries = Slice("1.2.3.9", 0);
    noSeries.SeriesInstanceUID.clear();
    platform::DebugCapture capture;
    EXPECT_FALSE(db_.RegisterImage(unfilled));
    EXPECT_FALSE(db_.RegisterImage(noSeries));
    // Each refused record logs its own line, one for the default record and one for the slice
    // without a series.
    EXPECT_EQ(LinesWith(capture, "Cannot register incomplete data").size(), 2u);
    EXPECT_TRUE(db_.GetRegisteredImages("666", "").empty());
    DICOMdata report = Slice("1.2.3.8", 0);  // a report has no rows or columns
    // Zero rows and columns do not stop a record from registering; only the missing keys above do.
    report.RowsCopy = report.ColumnsCopy = 0;
    EXPECT_TRUE(db_.RegisterImage(report));
}

TEST_F(RegistryTest, DistancesAreSignedFromTheSeriesOrigin) {
    ASSERT_TRUE(db_.RegisterImage(Slice("1.2.3.1", 0)));
    ASSERT_TRUE(db_.RegisterImage(Slice("1.2.3.2", 5)));
    ASSERT_TRUE(db_.RegisterImage(Slice("1.2.3.3", -5)));
    std::string origin;
    // The origin is the first image registered, not the one with the lowest position.
    db_.GetSyncOrigin(kStudy, kSeries, origin);
    EXPECT_EQ(origin, "1.2.3.1");
    // The distances show through the manual closest-slice search: a source 5 mm above its own
    // origin finds the 5 mm image, one 5 mm below the -5 mm image.
    const DICOMdata other0 = Slice("1.2.4.1", 0, "1.2.4"), otherUp = Slice("1.2.4.2", 5, "1.2.4"),
                    otherDown = Slice("1.2.4.3", -5, "1.2.4");
    for (const DICOMdata& d : {other0, otherUp, otherDown}) ASSERT_TRUE(db_.RegisterImage(d));
    DICOMdata result = EmptyDICOMdata();
    db_.GetClosestSlice(otherUp, Slice("1.2.3.1", 0), result);
    EXPECT_EQ(result.SOPInstanceUID, "1.2.3.2");
    db_.GetClosestSlice(otherDown, Slice("1.2.3.1", 0), result);
    EXPECT_EQ(result.SOPInstanceUID, "1.2.3.3");
}

TEST_F(RegistryTest, SeriesCompletesAtTheThirdDistinctImageOnTheDispatchersThread) {
    // Four entries but three distinct UIDs, so the third new image completes the series.
    db_.SetReferenceTree(Expected({"1.2.3.1", "1.2.3.2", "1.2.3.2", "1.2.3.3"}));  // 1.2.3.2 has two frames
    platform::TQueueDispatcher dispatcher;
    db_.SetDispatcher(&dispatcher);
    std::vector<std::pair<std::thread::id, std::string>> events;
    db_.SetOnSeriesComplete([&](IDatabase* sender, const std::string& study, const std::string& series) {
        EXPECT_EQ(sender, &db_);
        EXPECT_EQ(study, kStudy);
        events.emplace_back(std::this_thread::get_id(), series);
    });
    std::thread worker([&] {
        EXPECT_TRUE(db_.RegisterImage(Slice("1.2.3.1", 0)));
        EXPECT_TRUE(db_.RegisterImage(Slice("1.2.3.2", 5)));
    });
    worker.join();
    // Drain returns the number of queued tasks it ran; none are queued before completion.
    EXPECT_EQ(dispatcher.Drain(), 0u);
    EXPECT_FALSE(db_.IsSeriesComplete(kStudy, kSeries));
    std::thread third([&] { EXPECT_TRUE(db_.RegisterImage(Slice("1.2.3.3", 10))); });
    third.join();
    // The completion handler is queued on the dispatcher, not run on the registering thread.
    EXPECT_TRUE(events.empty());
    EXPECT_EQ(dispatcher.Drain(), 1u);
    ASSERT_EQ(events.size(), 1u);
    // The handler ran on this thread, the one that drained the dispatcher.
    EXPECT_EQ(events[0].first, std::this_thread::get_id());
    EXPECT_EQ(events[0].second, kSeries);
    // The reference images come back as request paths in tree order, with the repeated frame
    // listed once.
    EXPECT_EQ(db_.GetReferenceImages(kStudy, kSeries),
              (Strings{"/viewer.php?uid=1.2.3.1", "/viewer.php?uid=1.2.3.2", "/viewer.php?uid=1.2.3.3"}));
}

TEST_F(RegistryTest, HandlerWithoutDispatcherMayCallTheRegistryAgain) {
    db_.SetReferenceTree(Expected({"1.2.3.1"}));
    int calls = 0;
    // With no dispatcher set, the handler runs inside RegisterImage on the worker thread, and it
    // queries the registry from there.
    db_.SetOnSeriesComplete([&](IDatabase* sender, const std::string& study, const std::string& series) {
        ++calls;
        EXPECT_EQ(sender->GetRegisteredImages(study, series), Strings{"1.2.3.1"});
        EXPECT_TRUE(sender->IsImageRegistered(study, series, "1.2.3.1"));
    });
    std::thread worker([&] { EXPECT_TRUE(db_.RegisterImage(Slice("1.2.3.1", 0))); });
    worker.join();
    EXPECT_EQ(calls, 1);
}

TEST_F(RegistryTest, MissingImagesAndSeriesAreLoggedAndAnsweredEmpty) {
    platform::DebugCapture capture;
    DICOMdata data = Slice("1.2.3.1", 0);
    // An unknown study clears the caller's record instead of leaving the slice's values in it.
    db_.GetDicomData(kStudy, kSeries, "1.2.3.1", data);
    EXPECT_TRUE(data.StudyInstanceUID.empty());
    EXPECT_TRUE(TCommonUtils::IsDataEmpty(data));
    EXPECT_EQ(LinesWith(capture, "studyInstUID not found in container: " + kStudy).size(), 1u);
    EXPECT_EQ(LinesWith(capture, "data is empty").size(), 1u);
    EXPECT_FALSE(db_.IsSeriesComplete(kStudy, "1.9"));
    EXPECT_EQ(LinesWith(capture, "Series (1.9) does not exist or has zero images").size(), 1u);
    ASSERT_TRUE(db_.RegisterImage(Slice("1.2.3.1", 0)));
    EXPECT_FALSE(db_.UpdateSyncReferenceImage(kStudy, "1.9", "1.2.3.1"));
    EXPECT_EQ(LinesWith(capture, "seriesUID not found: 1.9").size(), 1u);
    // The series must exist, but the SOP given need not be registered.
    EXPECT_TRUE(db_.UpdateSyncReferenceImage(kStudy, kSeries, "1.2.3.7"));  // need not be registered
    std::string sop;
    db_.GetSyncReferenceImage(kStudy, kSeries, sop);
    EXPECT_EQ(sop, "1.2.3.7");
}

TEST_F(RegistryTest, ManagerGivesAFreshRegistryAfterRelease) {
    TdbManager& manager = TdbManager::GetInstance();
    ASSERT_TRUE(manager.Initialized());
    std::shared_ptr<IDatabase> first = manager.GetDatabase();
    ASSERT_TRUE(first->RegisterImage(Slice("1.2.3.1", 0)));
    ASSERT_NE(manager.GetSyncController(), nullptr);
    manager.Release();
    EXPECT_FALSE(manager.Initialized());
    EXPECT_EQ(manager.GetSyncController(), nullptr);
    // Release drops the controller but keeps the old database until InitDatabase replaces it with
    // an empty one.
    EXPECT_EQ(manager.GetDatabase(), first);  // stays until the next start
    manager.InitDatabase();
    EXPECT_FALSE(manager.GetDatabase()->IsImageRegistered(kStudy, kSeries, "1.2.3.1"));
}

}  // namespace
}  // namespace vex
