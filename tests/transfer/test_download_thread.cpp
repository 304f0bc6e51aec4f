#include <gtest/gtest.h>
#include <httplib.h>

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <thread>

#include "ViewerPlugin/core/Log.h"
#include "ViewerPlugin/dicom/DicomHolder.h"
#include "ViewerPlugin/dicom/DatasetTree.h"
#include "ViewerPlugin/transfer/CommonHelper.h"
#include "ViewerPlugin/transfer/Database.h"
#include "ViewerPlugin/transfer/DownloadThread.h"
#include "ViewerPlugin/transfer/FailedImages.h"
#include "ViewerPlugin/transfer/MetaData.h"
#include "ViewerPlugin/transfer/ThumbDownloadThread.h"
#include "ViewerPlugin/view/image/HeaderReader.h"
#include "archive/ArchiveServer.h"
#include "platform/DebugOutput.h"
#include "platform/UiDispatcher.h"
#include "tests/dicom/DicomBytes.h"
#include "tests/support/Deadlines.h"
#include "tests/support/SlowReadSeam.h"
#include "tests/support/TestSupport.h"
#include "tests/transfer/TransferFixtures.h"

namespace vex {
namespace {

namespace fs = std::filesystem;
using archive::TFault;
using Kinds = std::vector<TWorkerEventKind>;

const std::string kStudy = "1.2.826.0.1.3680043.2.9471.7.1";
const std::string kSeries = "1.2.826.0.1.3680043.2.9471.7.2";

std::string Uid(int i) { return "1.2.826.0.1.3680043.2.9471.7.3." + std::to_string(i); }

std::string ReadText(const std::string& path) {
    const auto bytes = test::ReadFileBytes(path);
    return std::string(bytes.begin(), bytes.end());
}

// The pixel data bytes of a native file, as the header reader finds them.
std::string PixelBytes(const std::string& path) {
    DICOMdata d;
    std::string name = path;
    if (!ReadImageHeader(name, d)) return "(no header)";
    const std::string all = ReadText(path);
    const size_t size = size_t(d.RowsCopy) * size_t(d.ColumnsCopy) * size_t(d.BitsAllocated / 8);
    if (d.ImageStart <= 0 || size_t(d.ImageStart) + size > all.size()) return "(no pixels)";
    return all.substr(size_t(d.ImageStart), size);
}

bool HasLine(const platform::DebugCapture& capture, const std::string& part) {
    for (const auto& line : capture.Lines())
        if (line.find(part) != std::string::npos) return true;
    return false;
}

// Twelve 64x64 slices 5 mm apart behind the archive stand-in.
class ArchiveFixture : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        folder_ = new test::ScopedTempDir;
        for (int i = 1; i <= 13; ++i) {
            test::SliceParams slice;
            slice.Sop = Uid(i);
            slice.Rows = slice.Columns = 64;
            slice.Seed = i;
            slice.Position = "0\\0\\" + std::to_string(5 * i);
            const std::string bytes = test::CtSlice(slice);
            test::WriteFileBytes(folder_->File("ct" + std::to_string(i) + ".dcm"),
                                 std::vector<unsigned char>(bytes.begin(), bytes.end()));
        }
        server_ = new archive::TArchiveServer(folder_->Path());
        ASSERT_TRUE(server_->Start());
    }
    static void TearDownTestSuite() {
        delete server_;
        delete folder_;
        server_ = nullptr;
        folder_ = nullptr;
    }
    void SetUp() override {
        FreeSingletons();
        TLog::GetInstance().SetDebugEnabled(true);
        server_->ClearFaults();
        server_->ClearRequests();
    }
    void TearDown() override { FreeSingletons(); }

    static std::vector<std::string> Requests(const std::vector<int>& images) {
        std::vector<std::string> list;
        for (int i : images) list.push_back("/viewer.php?uid=" + Uid(i));
        return list;
    }
    static std::shared_ptr<THashDatabase> Registry(const std::vector<int>& images) {
        TMetaData meta;
        for (int i : images) meta.AddImage(kStudy, "", kSeries, "", Uid(i), "1");
        auto tree = std::make_unique<TStorageContainerAdapter>();
        tree->LoadFromMetaData(meta);
        auto db = std::make_shared<THashDatabase>();
        db->SetReferenceTree(std::move(tree));
        return db;
    }

    // One worker run to its end with its events as the UI thread sees them.
    struct Run {
        std::unique_ptr<TDownloadThread> worker;
        std::vector<TWorkerEvent> events;
        bool finished = false;
        Kinds KindsSeen() const {
            Kinds k;
            for (const auto& e : events) k.push_back(e.Kind);
            return k;
        }
        std::vector<int32_t> Indexes(TWorkerEventKind kind) const {
            std::vector<int32_t> out;
            for (const auto& e : events)
                if (e.Kind == kind) out.push_back(e.Index);
            return out;
        }
    };
    std::unique_ptr<Run> Make(const std::vector<int>& images, const std::string& cacheDir,
                              std::shared_ptr<IDatabase> registry, TDownloadKind kind = TDownloadKind::dkSeries,
                              int32_t compression = 0) {
        TThreadData data;
        data.ImageList = Requests(images);
        data.CacheDir = cacheDir + "/";
        data.BaseURL = server_->BaseUrl();
        data.DicomLibraryPath = VEX_DICOM_LIBRARY;
        data.Kind = kind;
        auto run = std::make_unique<Run>();
        run->worker = std::make_unique<TDownloadThread>(data, &dispatcher_, registry);
        run->worker->SetCompressionMode(compression);
        Run* r = run.get();
        run->worker->SetOnEvent([r](const TWorkerEvent& e) {
            r->events.push_back(e);
            if (e.Kind == TWorkerEventKind::Finish) r->finished = true;
        });
        return run;
    }
    // Drains the dispatcher until every run has finished (30 s at most on a quiet machine).
    void WaitAll(const std::vector<Run*>& runs) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30) * test::kLoadMargin;
        for (;;) {
            dispatcher_.Drain();
            bool all = true;
            for (Run* r : runs) all = all && r->finished;
            if (all || std::chrono::steady_clock::now() > deadline) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        for (Run* r : runs) ASSERT_TRUE(r->finished);
    }

    static test::ScopedTempDir* folder_;
    static archive::TArchiveServer* server_;
    platform::TQueueDispatcher dispatcher_;
};

test::ScopedTempDir* ArchiveFixture::folder_ = nullptr;
archive::TArchiveServer* ArchiveFixture::server_ = nullptr;

TEST_F(ArchiveFixture, TwelveImagesArriveWholeOverOneConnectionInOrder) {
    test::ScopedTempDir cache;
    std::vector<int> images = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
    auto db = Registry(images);
    int completions = 0;
    db->SetDispatcher(&dispatcher_);
    db->SetOnSeriesComplete([&](IDatabase*, const std::string&, const std::string& series) {
        EXPECT_EQ(series, kSeries);
        ++completions;
    });
    auto run = Make(images, cache.Path(), db);
    ASSERT_TRUE(run->worker->Start());
    WaitAll({run.get()});
    Kinds expected = {TWorkerEventKind::Start};
    for (int i = 0; i < 12; ++i) expected.push_back(TWorkerEventKind::ImageDownloaded);
    expected.push_back(TWorkerEventKind::SeriesComplete);
    expected.push_back(TWorkerEventKind::Finish);
    EXPECT_EQ(run->KindsSeen(), expected);
    EXPECT_EQ(run->Indexes(TWorkerEventKind::ImageDownloaded), (std::vector<int32_t>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}));
    for (const auto& e : run->events) EXPECT_EQ(e.Serial, run->worker->Serial());
    for (int i : images) {
        EXPECT_TRUE(ReadText(cache.File(Uid(i))) == ReadText(server_->FileOf(Uid(i))))
            << fs::file_size(cache.File(Uid(i))) << " " << fs::file_size(server_->FileOf(Uid(i)));
        EXPECT_TRUE(db->IsImageRegistered(kStudy, kSeries, Uid(i)));
        EXPECT_FALSE(fs::exists(cache.File(Uid(i) + "~")));
    }
    EXPECT_EQ(completions, 1);
    EXPECT_EQ(run->worker->ConnectionsOpened(), 1);
    std::set<int> ports;
    for (const auto& r : server_->Requests()) ports.insert(r.ClientPort);
    EXPECT_EQ(ports.size(), 1u);
    EXPECT_EQ(run->worker->SeriesProgress(), 12);
}

TEST_F(ArchiveFixture, CompressedTransferIsConvertedToDcmdjpegsPixels) {
    test::ScopedTempDir cache, ref;
    const std::vector<int> images = {1, 2, 3, 2};  // the repeated entry is a second frame of image 2
    auto db = Registry(images);
    auto run = Make(images, cache.Path(), db, TDownloadKind::dkSeries, 1);
    ASSERT_TRUE(run->worker->Start());
    WaitAll({run.get()});
    EXPECT_EQ(run->Indexes(TWorkerEventKind::ImageDownloaded), (std::vector<int32_t>{0, 1, 2, 3}));
    EXPECT_EQ(server_->ImageRequestCount(), 3u);
    for (int i : {1, 2, 3}) {
        SCOPED_TRACE(i);
        // The archive's lossless JPEG, expanded by DCMTK's own tool.
        platform::THttpClient http;
        ASSERT_TRUE(http.GetToFile(server_->BaseUrl() + "/viewer.php?uid=" + Uid(i) + "&compression=1", ref.File("c")).ok());
        const std::string cmd = "dcmdjpeg '" + ref.File("c") + "' '" + ref.File("d") + "'";
        ASSERT_EQ(std::system(cmd.c_str()), 0);
        DICOMdata converted;
        std::string name = cache.File(Uid(i));
        ASSERT_TRUE(ReadImageHeader(name, converted));
        EXPECT_EQ(converted.TransferSyntaxUID.substr(0, 19), "1.2.840.10008.1.2.1");
        EXPECT_TRUE(PixelBytes(cache.File(Uid(i))) == PixelBytes(ref.File("d")));
        EXPECT_TRUE(PixelBytes(cache.File(Uid(i))) == PixelBytes(server_->FileOf(Uid(i))));
        EXPECT_FALSE(fs::exists(cache.File(Uid(i) + "~")));
        EXPECT_TRUE(db->IsImageRegistered(kStudy, kSeries, Uid(i)));
    }
    EXPECT_EQ(server_->EncodeCount() >= 3u && server_->EncodeCount() <= 12u, true);
}

TEST_F(ArchiveFixture, FaultsOfTheArchiveLeaveNothingUnderTheFinalNameAndTheWorkerGoesOn) {
    struct Case {
        TFault fault;
        int count;
        bool arrives;
    } cases[] = {
        {TFault::NotFound, -1, false},     {TFault::ServerError, -1, false}, {TFault::NotDicom, -1, false},
        {TFault::Empty, -1, false},        {TFault::Truncated, -1, false},   {TFault::LengthShort, -1, false},
        {TFault::LengthLong, -1, false},   {TFault::Reset, -1, false},       {TFault::Huge, -1, false},
        {TFault::LengthAbsent, -1, true},  {TFault::Redirect, 1, true},      {TFault::NotFound, 2, true},
    };
    // Each case on its own image with its own worker, cache and registry, all at once.
    std::vector<std::unique_ptr<test::ScopedTempDir>> caches;
    std::vector<std::shared_ptr<THashDatabase>> dbs;
    std::vector<std::unique_ptr<Run>> runs;
    platform::DebugCapture capture;
    for (size_t c = 0; c < std::size(cases); ++c) {
        const int bad = static_cast<int>(c) + 1;
        const int good = 13;  // never faulty
        server_->SetFault(archive::kViewer, Uid(bad), cases[c].fault, cases[c].count);
        caches.push_back(std::make_unique<test::ScopedTempDir>());
        dbs.push_back(Registry({good, bad}));
        runs.push_back(Make({good, bad}, caches.back()->Path(), dbs.back()));
    }
    std::vector<Run*> all;
    for (auto& r : runs) {
        ASSERT_TRUE(r->worker->Start());
        all.push_back(r.get());
    }
    WaitAll(all);
    for (size_t c = 0; c < std::size(cases); ++c) {
        SCOPED_TRACE(static_cast<int>(cases[c].fault));
        const int bad = static_cast<int>(c) + 1;
        const std::string file = caches[c]->File(Uid(bad));
        EXPECT_EQ(fs::exists(file), cases[c].arrives);
        EXPECT_FALSE(fs::exists(file + "~"));
        EXPECT_EQ(dbs[c]->IsImageRegistered(kStudy, kSeries, Uid(bad)), cases[c].arrives);
        if (cases[c].arrives) {
            EXPECT_TRUE(ReadText(file) == ReadText(server_->FileOf(Uid(bad))));
            EXPECT_EQ(runs[c]->KindsSeen().back(), TWorkerEventKind::Finish);
            EXPECT_EQ(runs[c]->Indexes(TWorkerEventKind::ImageDownloaded), (std::vector<int32_t>{0, 1}));
        } else {
            // The good image arrived, the bad one was tried three times and given up; the job
            // ends without a completed series.
            EXPECT_EQ(runs[c]->KindsSeen(),
                      (Kinds{TWorkerEventKind::Start, TWorkerEventKind::ImageDownloaded, TWorkerEventKind::Finish}));
        }
    }
    EXPECT_TRUE(HasLine(capture, "Error occurred - status: Server couldn\"t decide what to return"));
    EXPECT_TRUE(HasLine(capture, "Cannot open file for parsing."));
    EXPECT_TRUE(dbs[0]->GetRegisteredImages("666", "").empty());
}

// An answer is kept only when it is the object asked for. Another image's file under the asked
// UID is a failed try (both UIDs logged), given up after three. A second answer that the archive
// sends on the kept-alive connection ahead of the next request's own is refused the same way and
// the connection dropped; as any refused answer that came on a connection used before, it costs
// no try: the image is asked for at once on a fresh connection, and that answer counts (so the
// swapped file, met once on a used connection each time image 3 has arrived before it, costs up to
// two requests a try).
TEST_F(ArchiveFixture, OnlyTheObjectAskedForIsKept) {
    struct Case {
        const char* name;
        TFault fault;
        const char* faulty;    // the image whose answers are faulty ("" all)
        int count;
        bool arrives;          // image 2 in the end
        size_t requestsOfTwo;  // requests for image 2
        long connections;      // the worker opened
        size_t failedTries;    // tries of image 2 that counted as failed
    } cases[] = {
        {"another image's file", TFault::OtherImage, "2", -1, false, 5, 5, 3},
        {"a second answer after image 1", TFault::ExtraAnswer, "1", 1, true, 2, 2, 0},
        {"a second answer after every image", TFault::ExtraAnswer, "", -1, true, 2, 3, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        server_->ClearFaults();
        server_->ClearRequests();
        server_->SetFault(archive::kViewer, *c.faulty ? Uid(std::atoi(c.faulty)) : "", c.fault, c.count);
        test::ScopedTempDir cache;
        const std::vector<int> images = {1, 2, 3};
        auto db = Registry(images);
        platform::DebugCapture capture;
        auto run = Make(images, cache.Path(), db);
        ASSERT_TRUE(run->worker->Start());
        WaitAll({run.get()});
        EXPECT_EQ(fs::exists(cache.File(Uid(2))), c.arrives);
        for (int i : images) {
            if (i == 2 && !c.arrives) continue;
            EXPECT_TRUE(ReadText(cache.File(Uid(i))) == ReadText(server_->FileOf(Uid(i)))) << i;
        }
        EXPECT_EQ(db->IsImageRegistered(kStudy, kSeries, Uid(2)), c.arrives);
        size_t requestsOfTwo = 0;
        for (const auto& r : server_->Requests()) requestsOfTwo += r.Target.find("uid=" + Uid(2)) != std::string::npos;
        EXPECT_EQ(requestsOfTwo, c.requestsOfTwo);
        EXPECT_EQ(run->worker->ConnectionsOpened(), c.connections);
        size_t failedTries = 0;
        for (const auto& line : capture.Lines()) failedTries += line.find("download failed") != std::string::npos;
        EXPECT_EQ(failedTries, c.failedTries);
        const std::string other = c.fault == TFault::OtherImage ? Uid(3) : Uid(1);
        EXPECT_TRUE(HasLine(capture, "asked for " + Uid(2) + ", received " + other));
        for (const auto& entry : fs::directory_iterator(cache.Path()))
            EXPECT_EQ(entry.path().filename().string().find('~'), std::string::npos) << entry.path();
    }
    server_->ClearFaults();
}

// The requests for each image, by the index of its UID.
std::map<int, size_t> RequestsPerImage(const archive::TArchiveServer& server, const std::vector<int>& images) {
    std::map<int, size_t> counts;
    for (const auto& r : server.Requests()) {
        const size_t at = r.Target.find("uid=");
        if (at == std::string::npos) continue;
        const std::string uid = r.Target.substr(at + 4, r.Target.find('&', at) - at - 4);
        for (int i : images) counts[i] += uid == Uid(i) ? 1 : 0;
    }
    for (auto it = counts.begin(); it != counts.end();) it = it->second == 0 ? counts.erase(it) : std::next(it);
    return counts;
}

// Names of temporary files left in a folder.
std::vector<std::string> Temporaries(const std::string& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) {
        const std::string name = entry.path().filename().string();
        if (name.find('~') != std::string::npos) names.push_back(name);
    }
    return names;
}

// A file found in the day cache under an asked UID (left by another viewer, an older build or a
// crash) is used only when it passes the checks a download passes: another object, a cut copy
// and a session page are removed and fetched again; a whole copy is used as it is.
TEST_F(ArchiveFixture, FilesFoundInTheDayCacheAreUsedOnlyWhenWholeAndTheObjectOfTheirName) {
    test::ScopedTempDir cache;
    fs::copy_file(server_->FileOf(Uid(2)), cache.File(Uid(1)));
    const std::string three = ReadText(server_->FileOf(Uid(3)));
    test::WriteFileBytes(cache.File(Uid(3)), std::vector<unsigned char>(three.begin(), three.begin() + three.size() / 2));
    fs::copy_file(server_->FileOf(Uid(4)), cache.File(Uid(4)));
    std::ofstream(cache.File(Uid(5))) << "<html>Your session has ended</html>";
    const std::vector<int> images = {1, 3, 4, 5};
    platform::DebugCapture capture;
    auto run = Make(images, cache.Path(), nullptr);
    ASSERT_TRUE(run->worker->Start());
    WaitAll({run.get()});
    EXPECT_FALSE(run->worker->SessionEnded());
    const std::map<int, size_t> expected = {{1, 1}, {3, 1}, {5, 1}};
    EXPECT_EQ(RequestsPerImage(*server_, images), expected);
    for (int i : images) EXPECT_TRUE(ReadText(cache.File(Uid(i))) == ReadText(server_->FileOf(Uid(i)))) << i;
    std::vector<int32_t> done = run->Indexes(TWorkerEventKind::ImageDownloaded);
    std::sort(done.begin(), done.end());
    EXPECT_EQ(done, (std::vector<int32_t>{0, 1, 2, 3}));
    EXPECT_TRUE(HasLine(capture, "The copy of " + Uid(1) + " in the day cache is refused, it is another object (" + Uid(2) + ")"));
    EXPECT_TRUE(HasLine(capture, "The copy of " + Uid(3) + " in the day cache is refused"));
    EXPECT_TRUE(Temporaries(cache.Path()).empty());
    // Checked once: a later worker of the session takes the copies without reading them again.
    server_->ClearRequests();
    auto again = Make(images, cache.Path(), nullptr);
    ASSERT_TRUE(again->worker->Start());
    WaitAll({again.get()});
    EXPECT_EQ(server_->ImageRequestCount(), 0u);
}

// A file checked once is remembered with the identity of the file checked: when another object
// takes its name afterwards (another program, a viewer of an older build on the folder), whether
// renamed over it or written into it, the name counts as unchecked, so no pane shows it, and the
// next worker checks it again, refuses it and fetches the image anew.
TEST_F(ArchiveFixture, ACheckedFileReplacedByAnotherObjectIsFetchedAgainNotShown) {
    struct Case {
        const char* name;
        bool inPlace;
    };
    for (const Case c : {Case{"another object renamed over it", false}, Case{"another object written into it", true}}) {
        SCOPED_TRACE(c.name);
        test::ScopedTempDir cache;
        const std::string file = cache.File(Uid(1));
        auto first = Make({1}, cache.Path(), nullptr);
        ASSERT_TRUE(first->worker->Start());
        WaitAll({first.get()});
        ASSERT_TRUE(TCommonHelper::IsCheckedInCache(file));
        if (c.inPlace) {
            // Another series' image of another size, written into the same file.
            test::SliceParams mr;
            mr.Sop = Uid(40);
            mr.Series = kSeries + ".9";
            mr.Rows = 48;
            const std::string other = test::CtSlice(mr);
            std::ofstream(file, std::ios::binary | std::ios::trunc) << other;
        } else {
            // Of the same size as the checked file, in a new file renamed over it.
            fs::copy_file(server_->FileOf(Uid(2)), file + ".other");
            fs::rename(file + ".other", file);
        }
        EXPECT_FALSE(TCommonHelper::IsCheckedInCache(file));
        server_->ClearRequests();
        auto again = Make({1}, cache.Path(), nullptr);
        ASSERT_TRUE(again->worker->Start());
        WaitAll({again.get()});
        EXPECT_EQ(server_->ImageRequestCount(), 1u);
        EXPECT_TRUE(ReadText(file) == ReadText(server_->FileOf(Uid(1))));
        EXPECT_TRUE(TCommonHelper::IsCheckedInCache(file));
        EXPECT_TRUE(Temporaries(cache.Path()).empty());
    }
}

// An image of `frames` 512 x 512 frames in implicit VR little endian: what the worker converts
// through the DICOM library (half a MiB a frame).
std::string ImplicitImage(const std::string& sop, int frames) {
    test::DicomBytes b = test::DicomBytes::Part10("1.2.840.10008.1.2");
    auto ui = [&](uint16_t g, uint16_t e, const std::string& v) { b.Implicit(g, e, test::Padded(v, '\0')); };
    auto text = [&](uint16_t g, uint16_t e, const std::string& v) { b.Implicit(g, e, test::Padded(v, ' ')); };
    auto us = [&](uint16_t g, uint16_t e, uint16_t v) { b.Implicit(g, e, b.U16(v)); };
    ui(0x0008, 0x0016, "1.2.840.10008.5.1.4.1.1.2");
    ui(0x0008, 0x0018, sop);
    text(0x0008, 0x0060, "CT");
    ui(0x0020, 0x000D, kStudy);
    ui(0x0020, 0x000E, kSeries);
    us(0x0028, 0x0002, 1);
    text(0x0028, 0x0004, "MONOCHROME2");
    text(0x0028, 0x0008, std::to_string(frames));
    us(0x0028, 0x0010, 512);
    us(0x0028, 0x0011, 512);
    us(0x0028, 0x0100, 16);
    us(0x0028, 0x0101, 16);
    us(0x0028, 0x0102, 15);
    us(0x0028, 0x0103, 0);
    std::string pixels(size_t{512} * 512 * 2 * static_cast<size_t>(frames), '\0');
    for (size_t i = 0; i < pixels.size(); i += 2) pixels[i] = static_cast<char>(i / 2 % 251);
    b.Implicit(0x7FE0, 0x0010, pixels);
    return b.Bytes();
}

// How much of the received file the library has read when the viewer closes: well into its pixel
// data, a sixth of it.
constexpr int64_t kWellInto = int64_t{4} << 20;

// The viewer closes while its worker converts a large object: the stop the control asks for
// (cancel, then at most its 4 s wait) ends the conversion inside the DICOM library, no call is
// left inside the library for the end of the process to meet, nothing the worker wrote stays in
// the day cache, and no failure is counted against the image. The disk is slowed down so that
// the library's read of the received file alone lasts longer than the wait.
TEST(ConversionOnClose, TheWorkerLeavesTheLibraryWithinTheStopWaitAndLeavesNoTemporary) {
    FreeSingletons();
    test::ScopedTempDir archiveFolder;
    const std::string sop = Uid(50);
    const std::string object = ImplicitImage(sop, 48);  // 24 MiB
    test::WriteFileBytes(archiveFolder.File("big.dcm"), std::vector<unsigned char>(object.begin(), object.end()));
    archive::TArchiveServer server(archiveFolder.Path());
    ASSERT_TRUE(server.Start());
    // The slow part: 384 pieces of 64 KiB at 20 ms each, nearly 8 s for the file whole.
    struct Phase {
        const char* name;
        bool writing;
    };
    for (const Phase phase : {Phase{"reading the received file", false}, Phase{"writing the converted copy", true}}) {
        SCOPED_TRACE(phase.name);
        test::ScopedTempDir cache;
        platform::TQueueDispatcher dispatcher;
        TThreadData data;
        data.ImageList = {"/viewer.php?uid=" + sop};
        data.CacheDir = cache.Path() + "/";
        data.BaseURL = server.BaseUrl();
        data.DicomLibraryPath = VEX_DICOM_LIBRARY;
        data.Kind = TDownloadKind::dkSeries;
        data.FailedImages = std::make_shared<TFailedImages>();
        std::optional<test::TSlowReads> slowReads;
        std::optional<test::TSlowWrites> slowWrites;
        if (phase.writing) slowWrites.emplace(cache.Path(), "~converted", 20);
        else slowReads.emplace(cache.Path(), 20);
        const auto done = [&] { return phase.writing ? test::TSlowWrites::Taken() : test::TSlowReads::Served(); };
        auto worker = std::make_unique<TDownloadThread>(data, &dispatcher, nullptr);
        ASSERT_TRUE(worker->Start());
        // Inside the library, well into the slow part.
        const auto inside = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while ((TDICOM::CallsInside() == 0 || done() < kWellInto) && std::chrono::steady_clock::now() < inside)
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        ASSERT_GT(TDICOM::CallsInside(), 0);
        // What the control does when it closes: cancel, then wait up to its limit.
        worker->Cancel();
        const auto limit = std::chrono::steady_clock::now() + std::chrono::milliseconds(4000);
        while (worker->Running() && std::chrono::steady_clock::now() < limit) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        EXPECT_FALSE(worker->Running()) << "still converting when the control's wait ended";
        EXPECT_EQ(TDICOM::CallsInside(), 0);
        worker.reset();
        dispatcher.Drain();
        EXPECT_EQ(Temporaries(cache.Path()), std::vector<std::string>{});
        EXPECT_FALSE(fs::exists(cache.File(sop)));
        EXPECT_EQ(data.FailedImages->Failures(sop), 0);
    }
    FreeSingletons();
}

// The process of a viewer that closes while its worker converts (run by the test below, with
// VEX_TEST_CLOSE_DURING_CONVERSION naming the day cache): the worker is stopped as the control
// stops it (cancel, wait at most 4 s, then leave it to finish on its own), and the process ends.
TEST(ConversionOnClose, ProcessThatEnds) {
    const char* cacheDir = std::getenv("VEX_TEST_CLOSE_DURING_CONVERSION");
    if (cacheDir == nullptr) GTEST_SKIP() << "run by TheProcessEndsCleanlyAndLeavesNoTemporary";
    auto archiveFolder = std::make_unique<test::ScopedTempDir>();
    const std::string sop = Uid(51);
    const std::string object = ImplicitImage(sop, 48);
    test::WriteFileBytes(archiveFolder->File("big.dcm"), std::vector<unsigned char>(object.begin(), object.end()));
    auto server = std::make_unique<archive::TArchiveServer>(archiveFolder->Path());
    ASSERT_TRUE(server->Start());
    auto dispatcher = std::make_shared<platform::TQueueDispatcher>();
    TThreadData data;
    data.ImageList = {"/viewer.php?uid=" + sop};
    data.CacheDir = std::string(cacheDir) + "/";
    data.BaseURL = server->BaseUrl();
    data.DicomLibraryPath = VEX_DICOM_LIBRARY;
    data.Kind = TDownloadKind::dkSeries;
    test::TSlowReads slow(cacheDir, 20);
    auto worker = std::make_shared<TDownloadThread>(data, dispatcher, nullptr);
    ASSERT_TRUE(worker->Start());
    const auto inside = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while ((TDICOM::CallsInside() == 0 || test::TSlowReads::Served() < kWellInto) && std::chrono::steady_clock::now() < inside)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    ASSERT_GT(TDICOM::CallsInside(), 0);
    worker->Cancel();
    const auto limit = std::chrono::steady_clock::now() + std::chrono::milliseconds(4000);
    while (worker->Running() && std::chrono::steady_clock::now() < limit) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    std::shared_ptr<TBaseThread> left = worker;
    worker.reset();
    if (left->Running()) left->Detach(left);
    left.reset();
    // The archive stand-in is no part of the viewer: left running, as a remote archive is, while
    // the process ends.
    (void)server.release();
    std::exit(0);
}

// A browser ends the viewer's process soon after it released the control, whatever its worker
// does: a conversion inside the DICOM library then must not crash the process at its end
// (DCMTK's dictionary goes with it), and nothing the worker wrote stays in the day cache.
TEST(ConversionOnClose, TheProcessEndsCleanlyAndLeavesNoTemporary) {
    test::ScopedTempDir cache;
    std::vector<std::string> env;
    std::string sanitizer = "ASAN_OPTIONS=detect_leaks=0";  // the end is judged, not what it frees
    for (const std::string& e : test::ChildEnvironment()) {
        if (e.rfind("ASAN_OPTIONS=", 0) == 0) sanitizer = e + ":detect_leaks=0";
        else env.push_back(e);
    }
    env.push_back(sanitizer);
    env.push_back("VEX_TEST_CLOSE_DURING_CONVERSION=" + cache.Path());
    std::vector<char*> envp;
    for (std::string& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::string self = "/proc/self/exe", filter = "--gtest_filter=ConversionOnClose.ProcessThatEnds";
    char* argv[] = {self.data(), filter.data(), nullptr};
    pid_t pid = -1;
    ASSERT_EQ(::posix_spawn(&pid, "/proc/self/exe", nullptr, nullptr, argv, envp.data()), 0);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status)) << "ended by signal " << (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
    EXPECT_EQ(WIFEXITED(status) ? WEXITSTATUS(status) : -1, 0);
    EXPECT_EQ(Temporaries(cache.Path()), std::vector<std::string>{});
    EXPECT_FALSE(fs::exists(cache.File(Uid(51))));  // stopped on its way
}

// Viewers of one user share today's cache: two workers fetching the same series into it at once
// (each with its own connection, in the same order) keep only whole objects of their names,
// blame no disk, and both complete, with and without conversion.
TEST_F(ArchiveFixture, TwoViewersOnOneDayCacheKeepOnlyWholeObjectsAndBlameNoDisk) {
    const std::vector<int> images = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
    for (int32_t compression : {0, 1}) {
        for (int round = 0; round < 3; ++round) {
            SCOPED_TRACE("compression " + std::to_string(compression) + ", round " + std::to_string(round));
            test::ScopedTempDir cache;
            auto a = Make(images, cache.Path(), nullptr, TDownloadKind::dkSeries, compression);
            auto b = Make(images, cache.Path(), nullptr, TDownloadKind::dkSeries, compression);
            ASSERT_TRUE(a->worker->Start());
            ASSERT_TRUE(b->worker->Start());
            WaitAll({a.get(), b.get()});
            for (Run* r : {a.get(), b.get()}) {
                EXPECT_EQ(r->worker->StoreFault(), TStoreFault::None);
                EXPECT_EQ(r->Indexes(TWorkerEventKind::ImageDownloaded).size(), images.size());
                EXPECT_EQ(r->Indexes(TWorkerEventKind::SeriesComplete).size(), 1u);
            }
            for (int i : images) {
                DICOMdata d;
                std::string name = cache.File(Uid(i));
                ASSERT_TRUE(ReadImageHeader(name, d)) << i;
                EXPECT_EQ(d.SOPInstanceUID, Uid(i));
                EXPECT_TRUE(PixelBytes(cache.File(Uid(i))) == PixelBytes(server_->FileOf(Uid(i)))) << i;
            }
            EXPECT_EQ(Temporaries(cache.Path()), std::vector<std::string>{});
        }
    }
}

// Another viewer clearing the day cache takes a file being received away: no fault of the archive
// or of the disk; the image is fetched again and arrives, and no failure is counted against it.
TEST_F(ArchiveFixture, AReceivedFileTakenAwayIsFetchedAgainAndBlamesNothing) {
    test::ScopedTempDir cache;
    server_->SetFault(archive::kViewer, Uid(1), TFault::Slow, 1);
    TThreadData data;
    data.ImageList = Requests({1});
    data.CacheDir = cache.Path() + "/";
    data.BaseURL = server_->BaseUrl();
    data.DicomLibraryPath = VEX_DICOM_LIBRARY;
    data.FailedImages = std::make_shared<TFailedImages>();
    platform::DebugCapture capture;
    auto run = std::make_unique<Run>();
    run->worker = std::make_unique<TDownloadThread>(data, &dispatcher_, nullptr);
    Run* r = run.get();
    run->worker->SetOnEvent([r](const TWorkerEvent& e) {
        r->events.push_back(e);
        if (e.Kind == TWorkerEventKind::Finish) r->finished = true;
    });
    ASSERT_TRUE(run->worker->Start());
    // The answer has begun: the file being received is cleared away while the rest comes.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10) * test::kLoadMargin;
    while (Temporaries(cache.Path()).empty() || fs::file_size(cache.File(Temporaries(cache.Path())[0])) == 0) {
        ASSERT_LT(std::chrono::steady_clock::now(), deadline);
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    for (const std::string& name : Temporaries(cache.Path())) fs::remove(cache.File(name));
    WaitAll({run.get()});
    EXPECT_EQ(run->worker->StoreFault(), TStoreFault::None);
    EXPECT_TRUE(ReadText(cache.File(Uid(1))) == ReadText(server_->FileOf(Uid(1))));
    EXPECT_EQ(run->Indexes(TWorkerEventKind::SeriesComplete).size(), 1u);
    EXPECT_EQ(server_->ImageRequestCount(), 2u);
    // No failure noted: three more would be needed to give it up.
    for (int i = 1; i < TFailedImages::kLimit; ++i) EXPECT_FALSE(data.FailedImages->NoteFailure(Uid(1))) << i;
    EXPECT_TRUE(HasLine(capture, "fetching it again"));
    EXPECT_TRUE(Temporaries(cache.Path()).empty());
    server_->ClearFaults();
}

TEST_F(ArchiveFixture, SessionPageOnTheThirdImageEndsTheJob) {
    for (TFault fault : {TFault::Html, TFault::HtmlAfterBlanks}) {
        SCOPED_TRACE(static_cast<int>(fault));
        server_->ClearRequests();
        server_->SetFault(archive::kViewer, Uid(3), fault, -1);
        test::ScopedTempDir cache;
        const std::vector<int> images = {1, 2, 3, 4, 5};
        auto db = Registry(images);
        platform::DebugCapture capture;
        auto run = Make(images, cache.Path(), db);
        ASSERT_TRUE(run->worker->Start());
        WaitAll({run.get()});
        EXPECT_EQ(run->KindsSeen(),
                  (Kinds{TWorkerEventKind::Start, TWorkerEventKind::ImageDownloaded, TWorkerEventKind::ImageDownloaded,
                         TWorkerEventKind::SessionTerminated, TWorkerEventKind::Finish}));
        EXPECT_EQ(server_->ImageRequestCount(), 3u);
        EXPECT_FALSE(fs::exists(cache.File(Uid(3))));
        EXPECT_FALSE(fs::exists(cache.File(Uid(3) + "~")));
        EXPECT_TRUE(db->GetRegisteredImages("666", "").empty());
        EXPECT_TRUE(run->worker->SessionEnded());
        EXPECT_TRUE(HasLine(capture, "File contains html code: "));
        EXPECT_TRUE(HasLine(capture, "Your session has ended."));
    }
}

TEST_F(ArchiveFixture, StalledOrHeldAnswersEndOnCancelAndShutdownJoins) {
    for (TFault fault : {TFault::Stall, TFault::Trickle, TFault::Held}) {
        SCOPED_TRACE(static_cast<int>(fault));
        server_->SetFault(archive::kViewer, Uid(1), fault, -1);
        test::ScopedTempDir cache;
        auto run = Make({1, 2}, cache.Path(), Registry({1, 2}));
        ASSERT_TRUE(run->worker->Start());
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10) * test::kLoadMargin;
        while (server_->ImageRequestCount() == 0 && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        const auto start = std::chrono::steady_clock::now();
        run->worker.reset();  // cancels and joins
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(3));
        dispatcher_.Drain();
        EXPECT_EQ(run->events.back().Kind, TWorkerEventKind::Finish);
        EXPECT_FALSE(fs::exists(cache.File(Uid(1))));
        EXPECT_FALSE(fs::exists(cache.File(Uid(1) + "~")));
        server_->ClearRequests();
    }
    server_->Release();
}

// A single-image refresh replaces the cached copy only with a whole new one: an answer cut with a
// matching Content-Length, native or compressed, leaves the old copy and reports nothing.
TEST_F(ArchiveFixture, SingleImageRefreshKeepsTheOldCopyUntilTheNewIsWhole) {
    for (const int32_t compression : {0, 1}) {
        SCOPED_TRACE(compression);
        test::ScopedTempDir cache;
        test::WriteFileBytes(cache.File(Uid(2)), {'o', 'l', 'd'});
        server_->SetFault(archive::kViewer, Uid(2), TFault::Truncated, 1);
        TThreadData data;
        data.ImageList = Requests({1, 2, 3});
        data.CacheDir = cache.Path() + "/";
        data.BaseURL = server_->BaseUrl();
        data.DicomLibraryPath = VEX_DICOM_LIBRARY;
        data.Kind = TDownloadKind::dkSingleImage;
        data.ImageIndex = 1;
        for (int attempt = 0; attempt < 2; ++attempt) {
            std::vector<TWorkerEvent> events;
            {
                TDownloadThread worker(data, nullptr, nullptr);
                worker.SetCompressionMode(compression);
                worker.SetOnEvent([&](const TWorkerEvent& e) { events.push_back(e); });
                worker.Start();
                worker.Join();
            }
            for (const auto& entry : fs::directory_iterator(cache.Path()))
                EXPECT_EQ(entry.path().filename().string(), Uid(2)) << "left behind";
            if (attempt == 0) {
                EXPECT_EQ(ReadText(cache.File(Uid(2))), "old");
                EXPECT_EQ(events.size(), 2u);  // start, finish
            } else {
                // Converted or as sent, the pixels are the archive's.
                EXPECT_TRUE(PixelBytes(cache.File(Uid(2))) == PixelBytes(server_->FileOf(Uid(2))));
                ASSERT_EQ(events.size(), 3u);
                EXPECT_EQ(events[1].Kind, TWorkerEventKind::ImageDownloaded);
            }
        }
    }
}

TEST_F(ArchiveFixture, ThumbnailsSharedUidOnceNotJpegNotKept) {
    test::ScopedTempDir cache;
    server_->SetFault(archive::kThumbnail, Uid(3), TFault::NotDicom, -1);
    const std::vector<std::string> requests = {"/getThumbnail.php?uid=" + Uid(1), "/getThumbnail.php?uid=" + Uid(1),
                                               "/getThumbnail.php?uid=" + Uid(3), "/getThumbnail.php?uid=" + Uid(2)};
    std::vector<TWorkerEvent> events;
    {
        TThumbDownloadThread worker(server_->BaseUrl(), requests, cache.Path() + "/", &dispatcher_);
        worker.SetOnEvent([&](const TWorkerEvent& e) { events.push_back(e); });
        worker.Start();
        worker.Join();
        EXPECT_EQ(worker.ConnectionsOpened(), 1);
    }
    dispatcher_.Drain();
    ASSERT_EQ(events.size(), 5u);
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(events[size_t(i)].Kind, TWorkerEventKind::ThumbLoaded);
        EXPECT_EQ(events[size_t(i)].Index, i);
    }
    EXPECT_EQ(events[0].FileBase, cache.File(Uid(1)));
    EXPECT_EQ(events[1].FileBase, cache.File(Uid(1)));
    EXPECT_EQ(events[4].Kind, TWorkerEventKind::Finish);
    EXPECT_EQ(server_->Requests().size(), 3u);
    EXPECT_TRUE(LooksLikeJpeg(cache.File(Uid(1) + ".jpg")));
    EXPECT_TRUE(LooksLikeJpeg(cache.File(Uid(2) + ".jpg")));
    EXPECT_FALSE(fs::exists(cache.File(Uid(3) + ".jpg")));
    EXPECT_FALSE(fs::exists(cache.File(Uid(3) + ".jpg~")));
}

TEST_F(ArchiveFixture, CancelledThumbnailLeavesNoPartialAndFinishes) {
    test::ScopedTempDir cache;
    server_->SetFault(archive::kThumbnail, Uid(1), TFault::Stall, -1);
    std::vector<TWorkerEvent> events;
    {
        TThumbDownloadThread worker(server_->BaseUrl(), {"/getThumbnail.php?uid=" + Uid(1), "/getThumbnail.php?uid=" + Uid(2)},
                                    cache.Path() + "/", nullptr);
        worker.SetOnEvent([&](const TWorkerEvent& e) { events.push_back(e); });
        worker.Start();
        while (server_->Requests().empty()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }  // cancel and join
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.back().Kind, TWorkerEventKind::Finish);
    EXPECT_FALSE(fs::exists(cache.File(Uid(1) + ".jpg")));
    EXPECT_FALSE(fs::exists(cache.File(Uid(1) + ".jpg~")));
    EXPECT_EQ(server_->Requests().size(), 1u);
    server_->Release();
}

// Image downloads wait while thumbnails load: a thumbnail the archive answers at 2 bytes a second,
// or not at all, is given up at its time limit and the next one still arrives.
TEST_F(ArchiveFixture, ASlowOrSilentThumbnailIsGivenUpAtItsLimit) {
    test::ScopedTempDir cache;
    server_->SetFault(archive::kThumbnail, Uid(1), TFault::TrickleSlow, -1);
    server_->SetFault(archive::kThumbnail, Uid(2), TFault::Held, -1);
    std::vector<TWorkerEvent> events;
    platform::DebugCapture capture;
    const auto start = std::chrono::steady_clock::now();
    {
        TThumbDownloadThread worker(server_->BaseUrl(),
                                    {"/getThumbnail.php?uid=" + Uid(1), "/getThumbnail.php?uid=" + Uid(2),
                                     "/getThumbnail.php?uid=" + Uid(3)},
                                    cache.Path() + "/", nullptr);
        worker.SetThumbnailLimit(std::chrono::seconds(1));
        worker.SetOnEvent([&](const TWorkerEvent& e) { events.push_back(e); });
        worker.Start();
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (worker.Running() && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        server_->Release();  // frees a held answer when the limit did not
    }
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_LT(took, std::chrono::milliseconds(5000));
    ASSERT_EQ(events.size(), 4u);
    EXPECT_EQ(events.back().Kind, TWorkerEventKind::Finish);
    EXPECT_FALSE(fs::exists(cache.File(Uid(1) + ".jpg")));
    EXPECT_FALSE(fs::exists(cache.File(Uid(2) + ".jpg")));
    EXPECT_FALSE(fs::exists(cache.File(Uid(1) + ".jpg~")));
    EXPECT_TRUE(LooksLikeJpeg(cache.File(Uid(3) + ".jpg")));
    EXPECT_TRUE(HasLine(capture, "thumbnail " + Uid(1) + ": timed out"));
}

TEST_F(ArchiveFixture, GeneralDownloadKeepsTheOldFileOnFailureAndHonoursItsCap) {
    test::ScopedTempDir dir;
    test::WriteFileBytes(dir.File("OverlayMapping.script"), {'o', 'l', 'd'});
    std::atomic<bool> cancel{false};
    // The stand-in has no overlay script in its folder: 404.
    platform::DebugCapture capture;
    platform::THttpResult r = TCommonHelper::DownloadURL(server_->BaseUrl() + "/getOverlay.php", dir.File("OverlayMapping.script"), cancel);
    EXPECT_EQ(r.Outcome, platform::THttpOutcome::Failed);
    EXPECT_EQ(r.Status, 404);
    EXPECT_EQ(ReadText(dir.File("OverlayMapping.script")), "old");
    EXPECT_TRUE(HasLine(capture, "Error occurred - status: Server couldn\"t decide what to return"));
    r = TCommonHelper::DownloadURL(server_->BaseUrl() + "/viewer.php?uid=" + Uid(1), dir.File("x"), cancel, 1000);
    EXPECT_EQ(r.Outcome, platform::THttpOutcome::Failed);
    EXPECT_FALSE(fs::exists(dir.File("x")));
    r = TCommonHelper::DownloadURL(server_->BaseUrl() + "/viewer.php?uid=" + Uid(1), dir.File("x"), cancel,
                                   TCommonHelper::kImageCap);
    EXPECT_TRUE(r.ok());
    EXPECT_TRUE(ReadText(dir.File("x")) == ReadText(server_->FileOf(Uid(1))));
    EXPECT_FALSE(fs::exists(dir.File("x~")));
    EXPECT_EQ(TCommonHelper::GetFileSizeOfRemoteFile(server_->BaseUrl() + "/viewer.php?uid=" + Uid(1)),
              static_cast<int64_t>(fs::file_size(server_->FileOf(Uid(1)))));
}

TEST(ReceivedFiles, ClassifiedBeforeTheyAreKept) {
    test::ScopedTempDir dir;
    test::SliceParams slice;
    const std::string good = test::CtSlice(slice);
    // Rows patched from 16 to 64: the image needs more pixel data than the file holds.
    std::string overclaim = good;
    const std::string rows("\x28\x00\x10\x00US\x02\x00\x10\x00", 10);
    overclaim.replace(overclaim.find(rows), rows.size(), std::string("\x28\x00\x10\x00US\x02\x00\x40\x00", 10));
    // An encapsulated PDF: no image header, the document in (0042,0011).
    const std::string pdf = "%PDF-1.4\n%%EOF\n";
    const std::string document = test::DicomBytes::Part10("1.2.840.10008.1.2.1")
                                     .Explicit(0x0008, 0x0016, "UI", std::string("1.2.840.10008.5.1.4.1.1.104.1\0", 30))
                                     .Explicit(0x0008, 0x0018, "UI", "1.2.3.4.5\0")
                                     .Explicit(0x0042, 0x0011, "OB", pdf)
                                     .Bytes();
    struct Case {
        std::string name, bytes;
        TDownloadThread::TReceived expected;
    } cases[] = {
        {"dicom", good, TDownloadThread::TReceived::Dicom},
        {"html", "<html>x</html>", TDownloadThread::TReceived::SessionPage},
        {"bom", "\xEF\xBB\xBF\r\n  <!DOCTYPE html>", TDownloadThread::TReceived::SessionPage},
        {"cut", good.substr(0, good.size() - 10), TDownloadThread::TReceived::Bad},
        {"header cut", good.substr(0, 200), TDownloadThread::TReceived::Bad},
        {"overclaim", overclaim, TDownloadThread::TReceived::Bad},
        {"text", std::string(600, 'a'), TDownloadThread::TReceived::Bad},
        // "DICM" at 128 wins over a "<" at the start of the preamble.
        {"dicom with < in preamble", "<" + good.substr(1), TDownloadThread::TReceived::Dicom},
        // A document has no image header; it is kept when it reads whole.
        {"document", document, TDownloadThread::TReceived::Dicom},
        {"document cut", document.substr(0, document.size() - 4), TDownloadThread::TReceived::Bad},
    };
    for (const Case& c : cases) {
        test::WriteFileBytes(dir.File(c.name), std::vector<unsigned char>(c.bytes.begin(), c.bytes.end()));
        std::string why;
        bool native = false;
        EXPECT_EQ(TDownloadThread::ClassifyReceived(dir.File(c.name), why, native), c.expected) << c.name << ": " << why;
        if (c.name == "dicom" || c.name == "document") {
            EXPECT_TRUE(native) << c.name;  // renamed, not converted
        }
    }
}

// Compressed answers from pydicom's files: kept only when every fragment of the pixel data is in
// the file, the sequence ends, and each frame has its fragment. A body cut with a matching
// Content-Length arrives "whole" as far as HTTP can tell; only this check refuses it.
TEST(ReceivedFiles, CompressedFilesAreKeptOnlyWhenEveryFragmentIsInTheFile) {
    test::ScopedTempDir dir;
    // pydicom writes the same object with its last frame's fragment left out.
    const std::string dropLast = dir.File("drop_last.py");
    {
        std::ofstream out(dropLast);
        out << "import sys, pydicom\n"
               "from pydicom.encaps import generate_pixel_data_frame, encapsulate\n"
               "ds = pydicom.dcmread(sys.argv[1])\n"
               "frames = list(generate_pixel_data_frame(ds.PixelData, int(ds.NumberOfFrames)))\n"
               "ds.PixelData = encapsulate(frames[:-1])\n"
               "ds.save_as(sys.argv[2])\n";
    }
    struct Source {
        const char* file;
        bool multiFrame;
    } sources[] = {{"MR_small_RLE.dcm", false},        {"JPEG-lossy.dcm", false},
                   {"MR_small_jpeg_ls_lossless.dcm", false}, {"JPEG2000.dcm", false},
                   {"JPEG2000-embedded-sequence-delimiter.dcm", false}, {"SC_rgb_rle_2frame.dcm", true},
                   {"rtdose_rle.dcm", true}};
    for (const Source& source : sources) {
        SCOPED_TRACE(source.file);
        const std::string path = test::PydicomFile(source.file);
        ASSERT_FALSE(path.empty());
        const std::string whole = ReadText(path);
        struct Case {
            std::string name, bytes;
            TDownloadThread::TReceived expected;
        };
        std::vector<Case> cases = {
            {"whole", whole, TDownloadThread::TReceived::Dicom},
            {"cut in a fragment", whole.substr(0, whole.size() * 2 / 3), TDownloadThread::TReceived::Bad},
            {"cut before the sequence ends", whole.substr(0, whole.size() - 8), TDownloadThread::TReceived::Bad},
        };
        if (source.multiFrame) {
            const std::string shorter = dir.File("short.dcm");
            ASSERT_EQ(std::system(("/usr/bin/python3 '" + dropLast + "' '" + path + "' '" + shorter + "'").c_str()), 0);
            cases.push_back({"a frame without its fragment", ReadText(shorter), TDownloadThread::TReceived::Bad});
        }
        for (const Case& c : cases) {
            const std::string file = dir.File("received");
            test::WriteFileBytes(file, std::vector<unsigned char>(c.bytes.begin(), c.bytes.end()));
            std::string why;
            bool native = true;
            EXPECT_EQ(TDownloadThread::ClassifyReceived(file, why, native), c.expected) << c.name << ": " << why;
            EXPECT_FALSE(native) << c.name;  // compressed: converted, never renamed as it came
        }
    }
}

// The archive stand-in judges a file's pixel data before it makes a thumbnail as the viewer judges
// a file it receives: every file the viewer refuses for its pixel data the stand-in refuses in the
// same words without decoding it, and every file the viewer keeps gets a picture (except streams of
// a few kilobytes declaring gigabytes, which only the stand-in refuses, before its decoder would
// reserve them). Native data short of the dimensions, the frames, the bits or the colour, and fewer
// fragments than frames, beside files of the same shapes that hold their image
// (tests/archive/make_thumbnail_cases.py misfit).
TEST(ReceivedFiles, TheStandInRefusesThePixelDataTheViewerRefusesInTheSameWords) {
    test::ScopedTempDir dir;
    const std::string script = std::string(VEX_PYTHON) + " " + VEX_SOURCE_DIR + "/tests/archive/make_thumbnail_cases.py misfit " + dir.Path();
    ASSERT_EQ(std::system(script.c_str()), 0) << script;
    archive::TArchiveServer server(dir.Path() + "/tree");
    ASSERT_TRUE(server.Start());
    httplib::Client client("127.0.0.1", server.Port());
    client.set_read_timeout(600, 0);
    std::ifstream list(dir.Path() + "/cases.txt");
    int cases = 0;
    for (std::string uid, verdict, name; list >> uid >> verdict >> name; ++cases) {
        SCOPED_TRACE(name);
        std::string why;
        bool native = false;
        const TDownloadThread::TReceived viewer = TDownloadThread::ClassifyReceived(server.FileOf(uid), why, native);
        const size_t decodes = server.DecodeCount();
        const httplib::Result thumbnail = client.Get("/getThumbnail.php?uid=" + uid);
        ASSERT_TRUE(thumbnail);
        if (verdict == "stream-short") {
            EXPECT_EQ(viewer, TDownloadThread::TReceived::Dicom) << why;
            EXPECT_EQ(thumbnail->status, 404);
        } else if (viewer == TDownloadThread::TReceived::Bad) {
            EXPECT_NE(verdict, "picture") << why;
            EXPECT_EQ(thumbnail->status, 404);
            EXPECT_EQ(thumbnail->body, why + "\n");
        } else {
            EXPECT_EQ(verdict, "picture");
            EXPECT_EQ(thumbnail->status, 200);
        }
        EXPECT_EQ(server.DecodeCount(), decodes + (thumbnail->status == 200 ? 1 : 0));
    }
    EXPECT_GE(cases, 10);
}

// Where every element, item and delimiter of each file begins (explicit or implicit VR little
// endian, walked here apart from the viewer's readers), as pydicom reads the file: per file one
// line with its SOP Instance UID, where the object's payload ends (its pixel data, content
// sequence or document bytes) and the offsets.
constexpr const char* kBoundaryScript = R"(import struct, sys, pydicom
LONG = {b'OB', b'OW', b'OF', b'SQ', b'UT', b'UN', b'UC', b'UR', b'OD', b'OL', b'OV', b'SV', b'UV'}
PAYLOAD = {(0x7FE0, 0x0010), (0x0040, 0xA730), (0x0042, 0x0011)}
def walk(pos, end, depth, fragments=False):
    while pos < end:
        out.append(pos)
        g, e, L = struct.unpack_from('<HHI', b, pos)
        if g == 0xFFFE:
            pos += 8
            if e != 0xE000:
                return pos
            if fragments:
                pos += L
            elif L == 0xFFFFFFFF:
                pos = walk(pos, end, depth + 1)
            else:
                walk(pos, pos + L, depth + 1)
                pos += L
            continue
        vr, h = None, 8
        if not (implicit and g != 2):
            vr = b[pos + 4:pos + 6]
            if vr in LONG:
                (L,) = struct.unpack_from('<I', b, pos + 8); h = 12
            else:
                (L,) = struct.unpack_from('<H', b, pos + 6)
        start = pos
        if L == 0xFFFFFFFF:
            pos = walk(pos + h, end, depth + 1, (g, e) == (0x7FE0, 0x0010))
        else:
            if vr == b'SQ' or (vr is None and (g, e) in seqs):
                walk(pos + h, pos + h + L, depth + 1)
            pos += h + L
        if depth == 0 and (g, e) in PAYLOAD:
            payload[0] = pos
    return pos
for name in sys.argv[1:]:
    b = open(name, 'rb').read()
    ds = pydicom.dcmread(name, stop_before_pixels=True)
    implicit = ds.file_meta.TransferSyntaxUID == '1.2.840.10008.1.2'
    seqs = {(e.tag.group, e.tag.elem) for e in ds.iterall() if e.VR == 'SQ'}
    out, payload = [], [0]
    walk(132, len(b), 0)
    print(ds.SOPInstanceUID, payload[0], ' '.join(map(str, out)))
)";

// pydicom's MR image with its frame deflated (raw deflate), as the deflated image frame
// compression stores it.
constexpr const char* kDeflatedFrameScript = R"(import sys, zlib, pydicom
import pydicom._uid_dict as uids
from pydicom.encaps import encapsulate
from pydicom.uid import UID
uids.UID_dictionary['1.2.840.10008.1.2.8.1'] = ('Deflated Image Frame Compression', 'Transfer Syntax', '', '', '')
ds = pydicom.dcmread(sys.argv[1])
packer = zlib.compressobj(9, zlib.DEFLATED, -15)
ds.PixelData = encapsulate([packer.compress(ds.PixelData) + packer.flush()])
ds['PixelData'].VR = 'OB'
ds.file_meta.TransferSyntaxUID = UID('1.2.840.10008.1.2.8.1')
ds.is_little_endian, ds.is_implicit_VR = True, False
ds.save_as(sys.argv[2], write_like_original=False)
)";

// Objects cut where an element, an item or a delimiter begins pass every length check; they are
// whole only when they read to their end with every sequence closed and hold what their class
// needs. Every such cut before the end of the object's payload is refused: a native or
// compressed image before its pixel data ends, a report anywhere before its content sequence
// ends (inside it too), a PDF before its document bytes end. The whole objects are kept, with
// their SOP Instance UID: native 4:2:2 colour (two bytes a pixel) and deflated frames too.
TEST(ReceivedFiles, ObjectsCutWhereAnElementBeginsAreNotWhole) {
    test::ScopedTempDir dir;
    auto write = [&](const char* name, const char* text) {
        std::ofstream(dir.File(name)) << text;
        return dir.File(name);
    };
    const std::string boundaries = write("boundaries.py", kBoundaryScript);
    const std::string deflate = write("deflate.py", kDeflatedFrameScript);
    const std::string pdf = write("document.pdf", "%PDF-1.4\n1 0 obj\n<< /Type /Catalog >>\nendobj\ntrailer\n<< /Root 1 0 R >>\n%%EOF\n");
    ASSERT_EQ(std::system(("pdf2dcm -q '" + pdf + "' '" + dir.File("document.dcm") + "'").c_str()), 0);
    ASSERT_EQ(std::system(("/usr/bin/python3 '" + deflate + "' '" + test::PydicomFile("MR_small.dcm") + "' '" +
                           dir.File("deflated.dcm") + "'").c_str()),
              0);
    struct Source {
        std::string name, file;
        bool native;  // kept as it came, not converted
    };
    const Source sources[] = {
        {"native CT", test::PydicomFile("CT_small.dcm"), true},
        {"native MR", test::PydicomFile("MR_small.dcm"), true},
        {"RLE MR", test::PydicomFile("MR_small_RLE.dcm"), false},
        {"deflated frame", dir.File("deflated.dcm"), false},
        {"native YBR_FULL_422", test::PydicomFile("SC_ybr_full_422_uncompressed.dcm"), false},
        {"report", test::PydicomFile("test-SR.dcm"), true},
        {"report of another kind", test::PydicomFile("reportsi.dcm"), true},
        {"PDF", dir.File("document.dcm"), true},
    };
    std::string files;
    for (const Source& source : sources) files += " '" + source.file + "'";
    std::istringstream layouts(test::CommandOutput("/usr/bin/python3 '" + boundaries + "'" + files));
    const std::string received = dir.File("received");
    for (const Source& source : sources) {
        SCOPED_TRACE(source.name);
        std::string line;
        std::getline(layouts, line);
        std::istringstream layout(line);
        std::string uid;
        size_t payloadEnd = 0;
        layout >> uid >> payloadEnd;
        std::vector<size_t> cuts;
        for (size_t at = 0; layout >> at;)
            if (at < payloadEnd) cuts.push_back(at);
        ASSERT_GT(cuts.size(), 5u);
        const std::string whole = ReadText(source.file);
        test::WriteFileBytes(received, std::vector<unsigned char>(whole.begin(), whole.end()));
        std::string why, sop;
        bool native = !source.native;
        EXPECT_EQ(TDownloadThread::ClassifyReceived(received, why, native, &sop), TDownloadThread::TReceived::Dicom) << why;
        EXPECT_EQ(sop, uid);
        EXPECT_EQ(native, source.native);
        size_t kept = 0;
        for (size_t cut : cuts) {
            test::WriteFileBytes(received, std::vector<unsigned char>(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(cut)));
            if (TDownloadThread::ClassifyReceived(received, why, native, &sop) != TDownloadThread::TReceived::Bad) {
                ADD_FAILURE() << "kept when cut at " << cut << " of " << whole.size();
                if (++kept > 3) break;
            }
        }
    }
}

TEST(TrafficText, PlainTextWithoutTrafficDisplay) {
    TThreadData data;
    TDownloadThread worker(data, nullptr, nullptr);
    std::string text;
    worker.GetTrafficText(text);
    EXPECT_EQ(text, "Status: downloading...");
    worker.SetShowTraffic(true);
    worker.GetTrafficText(text);
    EXPECT_EQ(text, "0kb | 0kb @0kb/s");
}

// pydicom's CT image with (0008,1110) holding one empty item (length 0), in a sequence of
// explicit length (argv[1]) and of undefined length (argv[2]), each under a UID of its own.
constexpr const char* kEmptyItemScript = R"(import sys, pydicom
from pydicom.data import get_testdata_file
from pydicom.dataset import Dataset
from pydicom.sequence import Sequence
for undefined, name, number in ((False, sys.argv[1], '1'), (True, sys.argv[2], '2')):
    ds = pydicom.dcmread(get_testdata_file('CT_small.dcm'))
    ds.ReferencedStudySequence = Sequence([Dataset()])
    ds[0x00081110].is_undefined_length = undefined
    ds.SOPInstanceUID = '1.2.826.0.1.3680043.2.9471.47.' + number
    ds.file_meta.MediaStorageSOPInstanceUID = ds.SOPInstanceUID
    ds.save_as(name)
)";

// An empty item is an item: the images read whole through the download path, received as they
// are stored and converted from the archive's lossless JPEG, and the image beside them arrives too.
TEST(EmptyItems, ImagesWithAnEmptySequenceItemArriveWithAndWithoutConversion) {
    test::ScopedTempDir folder;
    std::ofstream(folder.File("empty_item.py")) << kEmptyItemScript;
    const std::string make = std::string(VEX_PYTHON) + " '" + folder.File("empty_item.py") + "' '" +
                             folder.File("explicit.dcm") + "' '" + folder.File("undefined.dcm") + "'";
    ASSERT_EQ(std::system(make.c_str()), 0) << make;
    for (const char* name : {"explicit.dcm", "undefined.dcm"}) {
        std::string why;
        bool native = false;
        EXPECT_EQ(TDownloadThread::ClassifyReceived(folder.File(name), why, native), TDownloadThread::TReceived::Dicom)
            << name << ": " << why;
        TdcmHdrObj tree;
        tree.LoadFromFile(folder.File(name));
        const TdcmHdrObj* sequence = tree.FindSequence(0x0008, 0x1110);
        ASSERT_NE(sequence, nullptr) << name;
        EXPECT_EQ(sequence->ItemCount(), 1) << name;
        EXPECT_FALSE(tree.OpenAtEnd) << name;
    }
    fs::copy_file(test::PydicomFile("MR_small.dcm"), folder.File("mr.dcm"));
    const std::string archiveFolder = folder.Path() + "/archive";
    fs::create_directories(archiveFolder);
    for (const char* name : {"explicit.dcm", "undefined.dcm", "mr.dcm"}) fs::rename(folder.File(name), archiveFolder + "/" + name);
    archive::TArchiveServer server(archiveFolder);
    ASSERT_TRUE(server.Start());
    ASSERT_EQ(server.Images().size(), 3u);
    for (int32_t compression : {0, 1}) {
        SCOPED_TRACE("compression " + std::to_string(compression));
        test::ScopedTempDir cache;
        TThreadData data;
        for (const auto& image : server.Images()) data.ImageList.push_back("/viewer.php?uid=" + image.SopUid);
        data.CacheDir = cache.Path() + "/";
        data.BaseURL = server.BaseUrl();
        data.DicomLibraryPath = VEX_DICOM_LIBRARY;
        data.FailedImages = std::make_shared<TFailedImages>();
        {
            TDownloadThread worker(data, nullptr, nullptr);
            worker.SetCompressionMode(compression);
            ASSERT_TRUE(worker.Start());
            worker.Join();
            EXPECT_EQ(worker.StoreFault(), TStoreFault::None);
        }
        for (const auto& image : server.Images()) {
            const std::string cached = cache.File(image.SopUid);
            DICOMdata d;
            std::string name = cached;
            if (!fs::exists(cached) || !ReadImageHeader(name, d)) {
                ADD_FAILURE() << image.File << " did not arrive";
                continue;
            }
            EXPECT_EQ(d.SOPInstanceUID, image.SopUid);
            EXPECT_TRUE(PixelBytes(cached) == PixelBytes(image.File)) << image.File;
            EXPECT_FALSE(data.FailedImages->GivenUp(image.SopUid));
        }
        EXPECT_TRUE(Temporaries(cache.Path()).empty());
    }
}

}  // namespace
}  // namespace vex
