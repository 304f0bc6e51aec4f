// Start-up, download orchestration and shutdown of the control against the archive stand-in on
// loopback: the page's puts in, the first image in pane 1, the support-library checks, the worker
// requests and their order, the session's end, a busy host, and releasing the control while a
// download is held.

#include <gtest/gtest.h>

#include <QLabel>
#include <QProgressBar>
#include <QTimer>

#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <algorithm>
#include <mutex>
#include <set>
#include <functional>
#include <thread>

#include "ViewerPlugin/control/VeXComponent.h"
#include "ViewerPlugin/core/DateTime.h"
#include "ViewerPlugin/transfer/CommonHelper.h"
#include "ViewerPlugin/transfer/Database.h"
#include "ViewerPlugin/transfer/DownloadThread.h"
#include "ViewerPlugin/transfer/FailedImages.h"
#include "ViewerPlugin/transfer/MetaData.h"
#include "ViewerPlugin/transfer/OverlayScript.h"
#include "ViewerPlugin/transfer/OverlayScriptThread.h"
#include "ViewerPlugin/transfer/ViewManager.h"
#include "ViewerPlugin/view/pane/TdView.h"
#include "archive/ArchiveServer.h"
#include "platform/Notifier.h"
#include "tests/control/VeXTestEnv.h"

namespace vex {
namespace {

namespace fs = std::filesystem;
using test::TVeXTestEnv;

// The archive with pydicom's CT and MR images, its page's puts as the host would replay them.
class VeXStartupTest : public ::testing::Test {
protected:
    void SetUp() override {
        notifier_ = std::make_unique<platform::TScopedNotifier>(notices_);
        server_ = std::make_unique<archive::TArchiveServer>(env_.PydicomArchive());
        ASSERT_TRUE(server_->Start());
        ASSERT_EQ(server_->Images().size(), 2u);
    }
    void TearDown() override {
        form_.reset();
        if (server_) {
            server_->Release();
            server_->Stop();
        }
    }

    void PutPage(TVeX& form, const std::string& studyList = {}) { TVeXTestEnv::PutPage(form, *server_, studyList); }

    TVeX& MakeForm() {
        // The settings these tests were written for: no preloading on idle, the active study as
        // the preloading target, no traffic text over the status line.
        StoreSettingsCookie(cookie::IdleStatus, cookie::IdleOff);
        StoreSettingsCookie(cookie::DownloadTarget, cookie::ActiveStudy);
        StoreSettingsCookie(cookie::ShowTraffic, cookie::False);
        form_ = std::make_unique<TVeX>();
        return *form_;
    }

    bool PaneShowsAFile(TVeX& form) {
        return TVeXTestEnv::WaitFor([&] { return !form.dView1->GetDCMfilename().empty(); }, 8000);
    }

    int32_t StudyCount() const {
        std::set<std::string> studies;
        for (const auto& image : server_->Images()) studies.insert(image.StudyUid);
        return static_cast<int32_t>(studies.size());
    }

    size_t SupportRequests() const {
        size_t n = 0;
        for (const auto& r : server_->Requests())
            if (r.Target.find("/Ve-X/") != std::string::npos) ++n;
        return n;
    }

    TVeXTestEnv env_;
    platform::TRecordingNotifier notices_;
    std::unique_ptr<platform::TScopedNotifier> notifier_;
    std::unique_ptr<archive::TArchiveServer> server_;
    std::unique_ptr<TVeX> form_;
};

TEST_F(VeXStartupTest, ThePagesPutsStartTheControlAndPaneOneShowsTheFirstImage) {
    TVeX& form = MakeForm();
    PutPage(form);
    ASSERT_TRUE(TVeXTestEnv::WaitFor([&] { return form.Started; }));
    // Thumbnails load first; downloads wait for them.
    ASSERT_TRUE(TVeXTestEnv::WaitFor([&] { return !form.ThumbnailsLoading; }, 8000));
    EXPECT_FALSE(form.InitializationTimer->isActive());
    EXPECT_TRUE(form.IdleTimer->isActive());
    EXPECT_EQ(form.MetaData->GetStudyCount(), StudyCount());
    ASSERT_TRUE(PaneShowsAFile(form));
    EXPECT_TRUE(TVeXTestEnv::WaitFor([&] { return !form.PrimaryRunning; }, 8000));
    // The series shown is whole; with nothing else to preload the status says so.
    EXPECT_EQ(form.StatusLabel->text(), "Status: preloading finished");
    EXPECT_EQ(SupportRequests(), 0u);
    EXPECT_TRUE(notices_.Notices.empty());
    const std::string log = env_.Log();
    EXPECT_NE(log.find("AppInitialize -> LEAVE"), std::string::npos);
    // No secret reaches the log, even with debug lines on.
    for (const char* secret : {"sid-SECRET-1", "login-SECRET-2", "fp-SECRET-3"})
        EXPECT_EQ(log.find(secret), std::string::npos) << secret;
}

// The first image does not wait for a tick of the request poll: the poll runs as soon as
// start-up ends, and again as soon as the thumbnails that held downloads back are in. With the
// poll's own ticks pushed out of the test's reach, pane 1 still shows its image.

// Neither the start-up nor the first image waits for a tick of the 10 ms polls: the seventh put
// has start-up run at the event loop's next turn, and an image arriving for a pane that still
// shows its placeholder is loaded at once. With both polls slowed to an hour the control still
// starts and pane 1 still shows its first image.
TEST_F(VeXStartupTest, StartUpAndTheFirstImageDoNotWaitForThePollsTicks) {
    TVeX& form = MakeForm();
    form.InitializationTimer->setInterval(3600 * 1000);
    form.ViewUpdatePoll->setInterval(3600 * 1000);
    PutPage(form);
    ASSERT_TRUE(TVeXTestEnv::WaitFor([&] { return form.Started; }));
    EXPECT_FALSE(form.InitializationTimer->isActive());
    ASSERT_TRUE(TVeXTestEnv::WaitFor(
        [&] { return !form.dView1->GetDCMfilename().empty() && !form.dView1->PictureAssigned; }, 8000));
    EXPECT_FALSE(form.dView1->Image.Picture.Empty());
    // The poll itself keeps running at its own pace.
    EXPECT_TRUE(form.ViewUpdatePoll->isActive());
}
TEST_F(VeXStartupTest, TheFirstImageIsRequestedWhenStartUpEndsNotAtThePollsTick) {
    TVeX& form = MakeForm();
    form.ThreadRequestPollTimer->setInterval(24 * 3600 * 1000);
    PutPage(form);
    ASSERT_TRUE(TVeXTestEnv::WaitFor([&] { return form.Started; }));
    EXPECT_TRUE(PaneShowsAFile(form));
    EXPECT_TRUE(TVeXTestEnv::WaitFor([&] { return !form.PrimaryRunning && !form.PrimaryRequested; }, 8000));
    // The poll goes on ticking at its period.
    EXPECT_TRUE(form.ThreadRequestPollTimer->isActive());
}

// Today's day cache is what this page load and any other viewer of today work from; only the
// folders of earlier days go at start-up, with the images in them.
// A viewer left open over midnight keeps its day folder: a second viewer starting after midnight
// removes the folders of earlier days, but not one a running viewer uses; the first start after
// that viewer ended removes it.
TEST_F(VeXStartupTest, ADayFolderInUseSurvivesAnotherViewersStartAfterMidnight) {
    const std::string root = env_.Root() + "/cache/VeVODI/";
    std::atomic<bool> afterMidnight{false};
    const ClockFunction previous = SetClock([&afterMidnight] {
        return afterMidnight ? LocalDateTime{2024, 1, 6, 0, 1, 0, 0} : LocalDateTime{2024, 1, 5, 23, 59, 0, 0};
    });
    struct RestoreClock {
        ClockFunction previous;
        ~RestoreClock() {
            SetClock(previous);
            TCommonHelper::FixCacheDay();
        }
    } restore{previous};
    const std::string evening = root + "VeX220240105/";
    auto first = std::make_unique<TVeX>();
    StoreSettingsCookie(cookie::IdleStatus, cookie::IdleOff);
    PutPage(*first);
    ASSERT_TRUE(TVeXTestEnv::WaitFor([&] { return first->Started; }));
    ASSERT_TRUE(PaneShowsAFile(*first));
    ASSERT_TRUE(TVeXTestEnv::WaitFor([&] { return !first->PrimaryRunning && !first->PrimaryRequested; }, 8000));
    std::map<std::string, uintmax_t> cached;
    for (const auto& image : server_->Images())
        if (fs::exists(evening + image.SopUid)) cached[evening + image.SopUid] = fs::file_size(evening + image.SopUid);
    ASSERT_FALSE(cached.empty());

    afterMidnight = true;
    TVeX& second = MakeForm();
    PutPage(second);
    ASSERT_TRUE(TVeXTestEnv::WaitFor([&] { return second.Started; }));
    for (const auto& [file, size] : cached) {
        ASSERT_TRUE(fs::exists(file)) << file;
        EXPECT_EQ(fs::file_size(file), size) << file;
    }
    first.reset();
    form_.reset();
    TVeX& third = MakeForm();
    PutPage(third);
    ASSERT_TRUE(TVeXTestEnv::WaitFor([&] { return third.Started; }));
    EXPECT_FALSE(fs::exists(evening));
}

TEST_F(VeXStartupTest, StartUpKeepsTodaysCacheAndRemovesEarlierDays) {
    const std::string root = env_.Root() + "/cache/VeVODI/";
    const std::string today = root + "VeX2" + TCommonHelper::CacheDay() + "/";
    const std::string earlier = root + "VeX220000101/";
    fs::create_directories(today);
    fs::create_directories(earlier);
    // Every image of the study is cached already, as after an earlier load of the page today.
    std::map<std::string, uintmax_t> cached;
    for (const auto& image : server_->Images()) {
        fs::copy_file(image.File, today + image.SopUid);
        cached[today + image.SopUid] = fs::file_size(today + image.SopUid);
    }
    std::ofstream(today + "other-viewer.jpg") << "a thumbnail another viewer shows";
    std::ofstream(earlier + "1.2.3.4") << "a patient's image from an earlier day";
    TVeX& form = MakeForm();
    PutPage(form);
    ASSERT_TRUE(TVeXTestEnv::WaitFor([&] { return form.Started; }));
    ASSERT_TRUE(PaneShowsAFile(form));
    ASSERT_TRUE(TVeXTestEnv::WaitFor([&] { return !form.PrimaryRunning && !form.PrimaryRequested; }, 8000));
    EXPECT_FALSE(fs::exists(earlier));
    EXPECT_TRUE(fs::exists(today + "other-viewer.jpg"));
    for (const auto& [file, size] : cached) {
        ASSERT_TRUE(fs::exists(file)) << file;
        EXPECT_EQ(fs::file_size(file), size) << file;
    }
    // The page load found its images in the cache: none was asked for again.
    EXPECT_EQ(server_->ImageRequestCount(), 0u);
}

// A file found in today's folder is used only when it passes the checks a download passes: the
// other image's file under the first image's UID and a cut copy of the second are never shown,
// and both are fetched again; every file the cache holds afterwards is the object of its name.
TEST_F(VeXStartupTest, FilesFoundInTodaysCacheAreShownOnlyWhenWholeAndTheirObject) {
    const std::string today = env_.Root() + "/cache/VeVODI/VeX2" + TCommonHelper::CacheDay() + "/";
    fs::create_directories(today);
    const auto& images = server_->Images();
    fs::copy_file(images[1].File, today + images[0].SopUid);
    const auto cut = test::ReadFileBytes(images[1].File);
    test::WriteFileBytes(today + images[1].SopUid, std::vector<unsigned char>(cut.begin(), cut.begin() + cut.size() / 2));
    // Preloading of every study on idle, so that both images are asked for.
    StoreSettingsCookie(cookie::DownloadTarget, cookie::AllStudies);
    StoreSettingsCookie(cookie::ShowTraffic, cookie::False);
    form_ = std::make_unique<TVeX>();
    TVeX& form = *form_;
    PutPage(form);
    ASSERT_TRUE(TVeXTestEnv::WaitFor([&] { return form.Started; }));
    // Whatever pane 1 shows is the object of the name it was asked for.
    std::set<std::string> shown;
    TVeXTestEnv::WaitFor(
        [&] {
            const std::string file = form.dView1->GetDCMfilename();
            if (!file.empty()) shown.insert(form.dView1->DicomInfo().SOPInstanceUID + " in " + file);
            return form.StatusLabel->text() == "Status: preloading finished";
        },
        12000);
    ASSERT_FALSE(shown.empty());
    for (const std::string& s : shown) {
        const std::string uid = s.substr(0, s.find(' '));
        EXPECT_NE(s.find("/" + uid), std::string::npos) << s;
    }
    std::map<std::string, size_t> requests;
    for (const auto& r : server_->Requests())
        for (const auto& image : images)
            if (r.Target.find("uid=" + image.SopUid) != std::string::npos && r.Target.find("viewer.php") != std::string::npos)
                ++requests[image.SopUid];
    for (const auto& image : images) {
        EXPECT_EQ(requests[image.SopUid], 1u) << image.File;
        std::string why, uid;
        bool native = false;
        EXPECT_EQ(TDownloadThread::ClassifyReceived(today + image.SopUid, why, native, &uid), TDownloadThread::TReceived::Dicom)
            << image.File << ": " << why;
        EXPECT_EQ(uid, image.SopUid);
    }
}

// A clean run of a study with a structured report logs no error: the report's series has no
// thumbnail (the archive answers 404), and no settings cookie is stored yet. Once the
// worker has ended the progress bars show nothing in progress.
TEST_F(VeXStartupTest, ACleanRunLogsNoErrorsAndLeavesTheBarsEmpty) {
    const std::string report = test::PydicomFile("test-SR.dcm");
    ASSERT_FALSE(report.empty());
    // The report belongs to the CT's study, after the CT's series, so the study shows both series
    // in the thumbnails and pane 1 shows the CT.
    const std::string folder = env_.Root() + "/archive/";
    fs::copy_file(report, folder + "test-SR.dcm");
    std::string ctStudy;
    for (const auto& image : server_->Images())
        if (fs::path(image.File).filename() == "CT_small.dcm") ctStudy = image.StudyUid;
    ASSERT_EQ(std::system(("dcmodify -nb -m '(0020,000d)=" + ctStudy + "' -m '(0020,000e)=2.25.99' -i '(0020,0011)=99' '" + folder +
                           "test-SR.dcm'").c_str()),
              0);
    std::ofstream(folder + "OverlayMapping.script") << "BEGIN\r\nSOPClassUID={ALL};\r\nLeftTopLabel1=[0010,0010];\r\n";
    server_->Stop();
    server_ = std::make_unique<archive::TArchiveServer>(env_.Root() + "/archive");
    ASSERT_TRUE(server_->Start());
    ASSERT_EQ(server_->Images().size(), 3u);
    TVeX& form = MakeForm();
    PutPage(form);
    ASSERT_TRUE(TVeXTestEnv::WaitFor([&] { return form.Started; }));
    ASSERT_TRUE(TVeXTestEnv::WaitFor([&] { return !form.ThumbnailsLoading && !form.ThumbUpdateTimer->isActive(); }, 8000));
    ASSERT_TRUE(PaneShowsAFile(form));
    ASSERT_TRUE(TVeXTestEnv::WaitFor([&] { return !form.PrimaryRunning && !form.PrimaryRequested; }, 8000));
    // The thumbnail of the report's series was asked for and refused.
    size_t thumbnails = 0;
    for (const auto& r : server_->Requests()) thumbnails += r.Target.find("/getThumbnail.php") != std::string::npos;
    EXPECT_EQ(thumbnails, 2u);
    ASSERT_TRUE(TVeXTestEnv::WaitFor([&] { return form.ProgressBar1->value() == 0 && form.ProgressBar2->value() == 0; }, 3000))
        << form.ProgressBar1->value() << " " << form.ProgressBar2->value();
    const std::string log = env_.Log();
    // Warnings the record checks prescribe (a report has no rows) may appear; errors may not.
    const size_t at = log.find("[ERROR]");
    EXPECT_EQ(at, std::string::npos) << log.substr(at == std::string::npos ? 0 : at, 300);
}

// An image the archive never delivers is given up for the session after a few tries: neither the
// view's requests nor idle preloading start worker after worker on it, and the status line
// says that images are missing.
TEST_F(VeXStartupTest, AnImageThatAlwaysFailsIsAskedForAFewTimesOnly) {
    const std::string failing = server_->Images()[0].SopUid;
    server_->SetFault(archive::kViewer, failing, archive::TFault::NotFound);
    TVeX& form = MakeForm();
    PutPage(form);
    ASSERT_TRUE(TVeXTestEnv::WaitFor([&] { return form.Started; }));
    form.PreloadinginBackground1->setChecked(true);
    form.ActiveStudy1->setChecked(true);
    auto requestsFor = [&](const std::string& uid) {
        size_t n = 0;
        for (const auto& r : server_->Requests()) n += r.Target.find("/viewer.php?uid=" + uid) != std::string::npos;
        return n;
    };
    // The worker gives up, and the idle timer then has several turns in which it could start it
    // again.
    ASSERT_TRUE(TVeXTestEnv::WaitFor(
        [&] {
            return form.StatusLabel->text() == "Status: images not available: 1" && !form.PrimaryRunning &&
                   !form.SecondaryRunning;
        },
        6000))
        << form.StatusLabel->text().toStdString();
    ASSERT_TRUE(TVeXTestEnv::WaitForTurns(form.IdleTimer, 3));
    EXPECT_LE(requestsFor(failing), static_cast<size_t>(TFailedImages::kLimit));
    EXPECT_GE(requestsFor(failing), 1u);
    EXPECT_FALSE(form.PrimaryRunning || form.SecondaryRunning);
    EXPECT_EQ(form.StatusLabel->text(), "Status: images not available: 1");
    // Clearing the cache is the user asking for everything again: the image gets its tries back.
    form.Now1Click();
    const size_t before = requestsFor(failing);
    form.RequestPrimaryThread();
    EXPECT_TRUE(TVeXTestEnv::WaitFor([&] { return requestsFor(failing) > before; }, 5000));
}

// A worker that does not let go within the stop limit is left to finish on its own: the UI goes
// on at once, the worker keeps what it uses until it ends, even past the control's release.
TEST_F(VeXStartupTest, AWorkerThatDoesNotStopInTimeFinishesOnItsOwn) {
    server_->SetFault(archive::kViewer, "", archive::TFault::Held);
    TVeX& form = MakeForm();
    form.StopLimitMs = 300;
    PutPage(form);
    ASSERT_TRUE(TVeXTestEnv::WaitFor([&] { return form.PrimaryRunning && form.PrimaryThread; }, 8000));
    // The worker's registration of its image blocks in the series-complete handler, where no
    // cancel reaches it.
    std::atomic<bool> inside{false};
    TdbManager::GetInstance().GetDatabase()->SetDispatcher(nullptr);
    TdbManager::GetInstance().GetDatabase()->SetOnSeriesComplete([&](IDatabase*, const std::string&, const std::string&) {
        inside = true;
        std::this_thread::sleep_for(std::chrono::milliseconds(2000));
    });
    std::weak_ptr<TDownloadThread> worker = form.PrimaryThread;
    server_->Release();
    ASSERT_TRUE(TVeXTestEnv::WaitFor([&] { return inside.load(); }, 8000));
    const auto start = std::chrono::steady_clock::now();
    form.RequestPrimaryThread();
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
    EXPECT_LT(ms, 1500);
    EXPECT_EQ(form.PrimaryThread, nullptr);
    EXPECT_FALSE(worker.expired());  // still running, holding itself
    EXPECT_NE(env_.Log().find(" Timeout reached - killing thread"), std::string::npos);
    // The control goes while the worker still runs; the worker ends later and frees itself.
    form_.reset();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10) * TVeXTestEnv::kLoadMargin;
    while (!worker.expired() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_TRUE(worker.expired());
}

TEST_F(VeXStartupTest, TheLastOfTwoLoadStudyPutsIsTheOneUsed) {
    TVeX& form = MakeForm();
    const auto& images = server_->Images();
    // A first LoadStudy with other UIDs, then the page's own list (PutPage's put counts again).
    form.PutCountedList(form.LoadStudyList, "1.2.3@#1.2.3@#");
    PutPage(form);
    EXPECT_EQ(form.InputCount, 8);
    ASSERT_TRUE(TVeXTestEnv::WaitFor([&] { return form.Started; }));
    // Thumbnails load first; downloads wait for them.
    ASSERT_TRUE(TVeXTestEnv::WaitFor([&] { return !form.ThumbnailsLoading; }, 8000));
    std::vector<std::string> studies;
    form.MetaData->GetStudyUIDs(studies);
    ASSERT_EQ(static_cast<int32_t>(studies.size()), StudyCount());
    for (const auto& image : images)
        EXPECT_NE(std::find(studies.begin(), studies.end(), image.StudyUid), studies.end());
}

struct LibraryCase {
    const char* name;
    std::function<void(const std::string& folder)> prepare;
    const char* logged;
};

TEST_F(VeXStartupTest, SupportLibraryChecks) {
    const std::string lib = VEX_LIB_DIR;
    auto copyBoth = [&](const std::string& folder) {
        fs::create_directories(folder);
        fs::copy_file(lib + "dicom.dll", folder + "/dicom.dll");
        fs::copy_file(lib + "utils.dll", folder + "/utils.dll");
        chmod(folder.c_str(), 0755);
    };
    const LibraryCase cases[] = {
        {"missing utils.dll",
         [&](const std::string& f) {
             copyBoth(f);
             fs::remove(f + "/utils.dll");
         },
         "utils.dll refused"},
        {"wrong version of dicom.dll",
         [&](const std::string& f) {
             copyBoth(f);
             fs::remove(f + "/dicom.dll");
             fs::copy_file(lib + "utils.dll", f + "/dicom.dll");
         },
         "dicom.dll incompatible version found: Need version: 3.1.0"},
        {"group-writable dicom.dll",
         [&](const std::string& f) {
             copyBoth(f);
             chmod((f + "/dicom.dll").c_str(), 0664);
         },
         "writable by group or others"},
        {"group-writable folder",
         [&](const std::string& f) {
             copyBoth(f);
             chmod(f.c_str(), 0775);
         },
         "writable by group or others"},
    };
    int n = 0;
    for (const LibraryCase& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string folder = env_.Root() + "/lib" + std::to_string(n++);
        c.prepare(folder);
        TVeX::SetSupportLibraryFolder(folder);
        notices_.Notices.clear();
        env_.ClearLog();
        TVeX& form = MakeForm();
        PutPage(form);
        ASSERT_TRUE(TVeXTestEnv::WaitFor([&] { return !form.InitializationTimer->isActive(); }));
        EXPECT_FALSE(form.Started);
        EXPECT_TRUE(form.FormClosedByControl());
        EXPECT_EQ(form.StatusLabel->text(), "Status: resources error");
        EXPECT_EQ(notices_.Notices.size(), 1u);
        const std::string log = env_.Log();
        EXPECT_NE(log.find(c.logged), std::string::npos) << log;
        EXPECT_NE(log.find("Failed to extract resources"), std::string::npos);
        // The selectors were filled and step 3 ran: the timer is off, the study is listed.
        EXPECT_EQ(form.MetaData->GetStudyCount(), StudyCount());
        // Nothing downloads into a closed control.
        form.PrimaryRequested = true;
        form.ThreadRequestPollTimerTimer();
        EXPECT_FALSE(form.PrimaryRunning);
        form_.reset();
    }
    EXPECT_EQ(SupportRequests(), 0u);
    TVeX::SetSupportLibraryFolder(VEX_LIB_DIR);
}

TEST_F(VeXStartupTest, RequestsAreServedOnePerTickSingleThenPrimaryThenSecondary) {
    TVeX& form = MakeForm();
    PutPage(form);
    ASSERT_TRUE(TVeXTestEnv::WaitFor([&] { return form.Started; }));
    // Thumbnails load first; downloads wait for them.
    ASSERT_TRUE(TVeXTestEnv::WaitFor([&] { return !form.ThumbnailsLoading; }, 8000));
    ASSERT_TRUE(TVeXTestEnv::WaitFor([&] { return !form.PrimaryRunning && !form.PrimaryRequested; }, 8000));
    form.ThreadRequestPollTimer->stop();
    form.IdleTimer->stop();
    // Nothing is served while thumbnails load.
    form.ThumbnailsLoading = true;
    form.SingleRequested = form.PrimaryRequested = form.SecondaryRequested = true;
    form.ThreadRequestPollTimerTimer();
    EXPECT_FALSE(form.SingleRunning || form.PrimaryRunning || form.SecondaryRunning);
    form.ThumbnailsLoading = false;
    form.ThreadRequestPollTimerTimer();
    EXPECT_TRUE(form.SingleRunning);
    EXPECT_TRUE(form.PrimaryRequested);
    EXPECT_EQ(form.StatusLabel->text(), "Status: retrieving original image...");
    ASSERT_TRUE(TVeXTestEnv::WaitFor([&] { return !form.SingleRunning; }));
    form.ThreadRequestPollTimerTimer();
    EXPECT_TRUE(form.PrimaryRunning);
    EXPECT_TRUE(form.SecondaryRequested);
    ASSERT_TRUE(TVeXTestEnv::WaitFor([&] { return !form.PrimaryRunning; }));
    form.ThreadRequestPollTimerTimer();
    EXPECT_TRUE(form.SecondaryRunning || form.SecondaryThread == nullptr);
    EXPECT_FALSE(form.SecondaryRequested);
}

TEST_F(VeXStartupTest, ASecondPrimaryRequestStopsTheFirstWorker) {
    TVeX& form = MakeForm();
    PutPage(form);
    ASSERT_TRUE(TVeXTestEnv::WaitFor([&] { return form.Started; }));
    // Thumbnails load first; downloads wait for them.
    ASSERT_TRUE(TVeXTestEnv::WaitFor([&] { return !form.ThumbnailsLoading; }, 8000));
    ASSERT_TRUE(TVeXTestEnv::WaitFor([&] { return !form.PrimaryRunning && !form.PrimaryRequested; }, 8000));
    form.ThreadRequestPollTimer->stop();
    form.IdleTimer->stop();
    server_->SetFault(archive::kViewer, "", archive::TFault::Held);
    form.SingleRequested = true;  // a forced download that the held answer keeps busy
    form.ThreadRequestPollTimerTimer();
    ASSERT_TRUE(form.SingleRunning);
    form.SingleRequested = false;
    form.PrimaryRequested = false;
    form.ThreadRequestPollTimerTimer();
    // A primary request while a worker runs: the next tick stops it and leaves the request.
    form.RequestPrimaryThread();
    EXPECT_EQ(form.StatusLabel->text(), "Status: requesting...");
    form.ThreadRequestPollTimerTimer();
    EXPECT_FALSE(form.SingleRunning);
    EXPECT_EQ(form.SingleThread, nullptr);
    EXPECT_TRUE(form.PrimaryRequested);
    EXPECT_NE(env_.Log().find(" Thread still running..."), std::string::npos);
    server_->ClearFaults();
    server_->Release();
    form.ThreadRequestPollTimerTimer();
    EXPECT_TRUE(form.PrimaryRunning);
    EXPECT_FALSE(form.PrimaryRequested);
}

// A refresh of the shown image says what came of it: a cut answer or another image's file keeps
// the earlier copy in the cache and on screen, and the line says the refresh failed; only a copy
// that arrived is "original image retrieved".
TEST_F(VeXStartupTest, ASingleImageRefreshSaysWhetherItArrived) {
    TVeX& form = MakeForm();
    PutPage(form);
    ASSERT_TRUE(TVeXTestEnv::WaitFor([&] { return form.Started; }));
    ASSERT_TRUE(PaneShowsAFile(form));
    ASSERT_TRUE(TVeXTestEnv::WaitFor([&] { return !form.PrimaryRunning && !form.PrimaryRequested; }, 8000));
    form.ThreadRequestPollTimer->stop();
    form.IdleTimer->stop();
    const std::string shown = form.dView1->GetDCMfilename();
    const std::string uid = std::filesystem::path(shown).filename().string();
    ASSERT_FALSE(server_->FileOf(uid).empty());
    const struct {
        archive::TFault fault;
        const char* status;
    } cases[] = {
        {archive::TFault::Truncated, "Status: retrieving the original image failed; the earlier copy is still shown"},
        {archive::TFault::OtherImage, "Status: retrieving the original image failed; the earlier copy is still shown"},
        {archive::TFault::None, "Status: original image retrieved"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.status);
        server_->ClearFaults();
        server_->SetFault(archive::kViewer, uid, c.fault);
        form.SingleRequested = true;
        form.ThreadRequestPollTimerTimer();
        ASSERT_TRUE(form.SingleRunning);
        ASSERT_TRUE(TVeXTestEnv::WaitFor([&] { return !form.SingleRunning; }, 8000));
        // The view poll has loaded the pane again.
        ASSERT_TRUE(TVeXTestEnv::WaitFor([&] { return !form.ViewUpdateRequested; }));
        EXPECT_EQ(form.StatusLabel->text().toStdString(), c.status);
        EXPECT_EQ(form.dView1->GetDCMfilename(), shown);
        EXPECT_TRUE(test::ReadFileBytes(shown) == test::ReadFileBytes(server_->FileOf(uid)));
    }
    server_->ClearFaults();
}

TEST_F(VeXStartupTest, TheSessionPageEndsTheSession) {
    TVeX& form = MakeForm();
    server_->SetFault(archive::kViewer, "", archive::TFault::Html);
    PutPage(form);
    ASSERT_TRUE(TVeXTestEnv::WaitFor([&] { return form.SessionTimedOut; }, 8000));
    EXPECT_EQ(form.StatusLabel->text(), "Status: SESSION TIMED OUT!");
    EXPECT_TRUE(form.StatusLabel->styleSheet().contains("#FF0000"));
    EXPECT_TRUE(form.dView1->GetDCMfilename().empty());
    EXPECT_FALSE(form.HasAccess());
    // Later finish callbacks leave the text.
    ASSERT_TRUE(TVeXTestEnv::WaitFor([&] { return form.PrimaryThread == nullptr; }));
    EXPECT_EQ(form.StatusLabel->text(), "Status: SESSION TIMED OUT!");
}

// Worker events reach the form through the UI dispatcher: every effect they have (status
// changes, the series marks, the gate's answers, the session's end) runs on the UI thread.
TEST_F(VeXStartupTest, WorkerEffectsRunOnTheUiThread) {
    std::mutex mutex;
    std::vector<std::pair<std::thread::id, std::string>> seen;
    platform::DebugSink previous;
    previous = platform::SetDebugSink([&](std::string_view line) {
        for (const char* tag : {" SetState -> ", " ReportBatchCompleted -> ", " SessionTimeOutHandler -> ",
                                " HasAccess -> ", " UpdateActiveView -> "}) {
            if (line.find(tag) != std::string_view::npos) {
                std::lock_guard lock(mutex);
                seen.emplace_back(std::this_thread::get_id(), std::string(line));
                break;
            }
        }
        if (previous) previous(line);
    });
    TVeX& form = MakeForm();
    PutPage(form);
    ASSERT_TRUE(TVeXTestEnv::WaitFor([&] { return form.Started; }));
    ASSERT_TRUE(PaneShowsAFile(form));
    ASSERT_TRUE(TVeXTestEnv::WaitFor([&] { return !form.PrimaryRunning && !form.PrimaryRequested; }, 8000));
    // Then the session ends under a forced download of the shown image.
    form.ThreadRequestPollTimer->stop();
    server_->SetFault(archive::kViewer, "", archive::TFault::Html);
    form.SingleRequested = true;
    form.ThreadRequestPollTimerTimer();
    ASSERT_TRUE(TVeXTestEnv::WaitFor([&] { return form.SessionTimedOut && !form.SingleRunning; }, 8000));
    platform::SetDebugSink(previous);
    std::lock_guard lock(mutex);
    const auto has = [&](const char* text) {
        return std::any_of(seen.begin(), seen.end(), [&](const auto& s) { return s.second.find(text) != std::string::npos; });
    };
    EXPECT_TRUE(has("Retrieved from primary thread"));
    EXPECT_TRUE(has("Session handler releases windows"));
    for (const auto& [thread, line] : seen) EXPECT_EQ(thread, std::this_thread::get_id()) << line;
}

class TBusyHost : public IVeXHost {
public:
    bool GetBusy(bool& busy) override {
        busy = Busy;
        return true;
    }
    bool GetLocationURL(std::string& url) override {
        url = "http://user:pw@page.example/view?sid=SECRET";
        return true;
    }
    void FormClosed() override {}
    bool Busy = true;
};

TEST_F(VeXStartupTest, ABusyHostStopsAllWorkers) {
    TVeX& form = MakeForm();
    TBusyHost host;
    host.Busy = false;
    form.SetHost(&host);
    PutPage(form);
    ASSERT_TRUE(TVeXTestEnv::WaitFor([&] { return form.Started; }));
    // Thumbnails load first; downloads wait for them.
    ASSERT_TRUE(TVeXTestEnv::WaitFor([&] { return !form.ThumbnailsLoading; }, 8000));
    form.ThreadRequestPollTimer->stop();
    form.IdleTimer->stop();
    ASSERT_TRUE(TVeXTestEnv::WaitFor([&] { return !form.PrimaryRunning; }, 8000));
    server_->SetFault(archive::kViewer, "", archive::TFault::Held);
    form.SingleRequested = true;
    form.ThreadRequestPollTimerTimer();
    ASSERT_TRUE(form.SingleRunning);
    host.Busy = true;
    env_.ClearLog();
    form.IdleTimerTimer();
    EXPECT_FALSE(form.SingleRunning);
    EXPECT_EQ(form.SingleThread, nullptr);
    const std::string log = env_.Log();
    EXPECT_NE(log.find("Browser busy with navigation? http://page.example/view"), std::string::npos) << log;
    EXPECT_EQ(log.find("SECRET"), std::string::npos);
    form.SetHost(nullptr);
}

TEST_F(VeXStartupTest, PreloadingStatusCountsTheLoadedSeries) {
    TVeX& form = MakeForm();
    PutPage(form);
    ASSERT_TRUE(TVeXTestEnv::WaitFor([&] { return form.Started; }));
    // Thumbnails load first; downloads wait for them.
    ASSERT_TRUE(TVeXTestEnv::WaitFor([&] { return !form.ThumbnailsLoading; }, 8000));
    form.ThreadRequestPollTimer->stop();
    form.IdleTimer->stop();
    ASSERT_TRUE(TVeXTestEnv::WaitFor([&] { return !form.PrimaryRunning; }, 8000));
    // Five series in the study, two of them loaded.
    const std::string study = form.MetaData->Studies.UID(0);
    for (int s = form.MetaData->GetSeriesCount(0); s < 5; ++s)
        form.MetaData->AddImage(study, "", "1.2.9." + std::to_string(s), "", "1.2.9.9", "1");
    const int32_t count = form.MetaData->GetSeriesCount(0);
    ASSERT_EQ(count, 5);
    for (int s = 0; s < count; ++s) form.MetaData->SetSeriesLoadedWithIndex(0, s, false);
    form.MetaData->SetSeriesLoadedWithIndex(0, 0, true);
    form.MetaData->SetSeriesLoadedWithIndex(0, 1, true);
    form.PreloadinginBackground1->setChecked(true);
    form.AllLoaded = false;
    form.PrimaryRequested = false;  // pane 1's series is in the cache already
    form.IdleTimerTimer();
    EXPECT_EQ(form.StatusLabel->text(), "Status: jobs waiting");
    EXPECT_TRUE(form.SecondaryRequested);
    form.ThreadRequestPollTimerTimer();
    EXPECT_EQ(form.StatusLabel->text(), "Status: preloading series: 2|5");
    EXPECT_TRUE(form.SecondaryRunning);
}

TEST_F(VeXStartupTest, ReleasingTheControlDuringAHeldDownloadIsPrompt) {
    server_->SetFault(archive::kViewer, "", archive::TFault::Held);
    TVeX& form = MakeForm();
    PutPage(form);
    ASSERT_TRUE(TVeXTestEnv::WaitFor([&] { return form.PrimaryRunning; }, 8000));
    // While its image is held, pane 1 shows the form's loading picture, not an empty one.
    EXPECT_TRUE(form.dView1->PictureAssigned);
    const TPicture loading = TVeX::PictureOf(form.Image3);
    ASSERT_FALSE(loading.Empty());
    EXPECT_EQ(form.dView1->Image.Picture.bits, loading.bits);
    EXPECT_NE(std::count(loading.bits.begin(), loading.bits.end(), 0), static_cast<long>(loading.bits.size()));
    const TPicture blank = TVeX::PictureOf(form.Image2);
    ASSERT_FALSE(blank.Empty());
    EXPECT_EQ(std::count(blank.bits.begin(), blank.bits.end(), 0), static_cast<long>(blank.bits.size()));
    const auto start = std::chrono::steady_clock::now();
    form_.reset();
    const auto ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
    EXPECT_LT(ms, 3000);
    // A second control gets a fresh registry.
    const auto first = TdbManager::GetInstance().GetDatabase();
    TVeX& again = MakeForm();
    EXPECT_NE(TdbManager::GetInstance().GetDatabase(), first);
    EXPECT_FALSE(again.Started);
}

// Runs the event loop until `done` or `ms` milliseconds passed; *worst is the longest time one
// pass of the loop took, that is the longest the UI thread was held.
bool WaitMeasuringStalls(const std::function<bool()>& done, int ms, int64_t* worst) {
    QElapsedTimer clock;
    clock.start();
    while (!done()) {
        if (clock.elapsed() > ms) return false;
        const int64_t before = clock.elapsed();
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        *worst = std::max<int64_t>(*worst, clock.elapsed() - before);
        QThread::msleep(2);
    }
    return true;
}

// A server that holds the overlay script holds neither the start-up nor the release of the
// control; the script is applied once it arrives whole, and a Windows-1252 script reaches the
// labels as UTF-8.
TEST_F(VeXStartupTest, TheOverlayScriptNeverHoldsTheUiThreadAndReachesTheLabelsAsUtf8) {
    // "Größe" and "µ" in Windows-1252, as an editor on Windows saves them.
    const std::string script = "BEGIN\r\nSOPClassUID={ALL};\r\nLeftTopLabel1=Gr\xF6\xDF" "e \xB5: ;\r\n";
    {
        std::ofstream out(env_.Root() + "/archive/OverlayMapping.script", std::ios::binary);
        out << script;
    }
    for (const bool releaseFirst : {true, false}) {
        SCOPED_TRACE(releaseFirst ? "the script arrives" : "the control goes while the script is held");
        server_->Release();  // the request held in the round before goes
        server_->ClearFaults();
        server_->SetFault(archive::kOverlay, "", archive::TFault::Held);
        TVeX& form = MakeForm();
        PutPage(form);
        int64_t worst = 0;
        ASSERT_TRUE(WaitMeasuringStalls([&] { return form.Started; }, 8000 * TVeXTestEnv::kLoadMargin, &worst));
        // Far below the stall limit a held fetch on the UI thread would wait.
        EXPECT_LT(worst, 2000);
        // Held: nothing applied, however long we wait.
        EXPECT_FALSE(WaitMeasuringStalls([&] { return !form.ViewManager->GetOverlays().empty(); }, 300, &worst));
        if (releaseFirst) {
            server_->Release();
            ASSERT_TRUE(WaitMeasuringStalls([&] { return !form.ViewManager->GetOverlays().empty(); },
                                            5000 * TVeXTestEnv::kLoadMargin, &worst));
            const auto& overlays = form.ViewManager->GetOverlays();
            ASSERT_EQ(overlays.size(), 1u);
            EXPECT_EQ(overlays[0].Text[0], "{ALL}");
            EXPECT_EQ(overlays[0].Text[1], "[EMPTY]Gr\u00f6\u00dfe \u00b5: ;");
            EXPECT_EQ(form.dView1->FOverlayFormats, overlays);
        }
        const auto start = std::chrono::steady_clock::now();
        form_.reset();
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(3));
    }
}

// Viewers of one user starting together share the day cache and each fetch the overlay script into
// it. Each applies the archive's script, also when the others' start-ups come between its fetch
// and the moment it applies it: the first viewer's fetch waits there until the other three have
// started (their fetches held by the archive, so none of them has put a script of its own back).
TEST_F(VeXStartupTest, ViewersStartingTogetherEachApplyTheArchivesOverlayScript) {
    const std::string script = "BEGIN\r\nSOPClassUID={ALL};\r\nLeftTopLabel1=[0010,0010];\r\nRightTopLabel1=[0008,1030];\r\n";
    {
        std::ofstream out(env_.Root() + "/archive/OverlayMapping.script", std::ios::binary);
        out << script;
    }
    TdcmOverlayArray expected;
    ASSERT_TRUE(ParseOverlayScript(OverlayScriptLines(script), expected));
    ASSERT_FALSE(expected.empty());

    std::atomic<int> fetched{0};
    std::atomic<bool> othersStarted{false};
    TOverlayScriptThread::SetFetchedHookForTesting([&] {
        if (fetched++ != 0) return;
        // The first fetch waits (on its worker) for the test's state, a minute at most.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
        while (!othersStarted && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
    });
    struct HookReset {
        ~HookReset() { TOverlayScriptThread::SetFetchedHookForTesting({}); }
    } hookReset;

    std::vector<std::unique_ptr<TVeX>> others;
    TVeX& first = MakeForm();
    for (int i = 0; i < 3; ++i) others.push_back(std::make_unique<TVeX>());
    PutPage(first);
    ASSERT_TRUE(TVeXTestEnv::WaitFor([&] { return fetched >= 1; }, 10000));
    server_->SetFault(archive::kOverlay, "", archive::TFault::Held);
    for (auto& form : others) PutPage(*form);
    EXPECT_TRUE(TVeXTestEnv::WaitFor([&] {
        return first.Started && std::all_of(others.begin(), others.end(), [](const auto& f) { return f->Started; });
    }, 20000));
    othersStarted = true;
    EXPECT_TRUE(TVeXTestEnv::WaitFor([&] { return !first.ViewManager->GetOverlays().empty(); }, 10000));
    EXPECT_EQ(first.ViewManager->GetOverlays(), expected);
    // The others' fetches go on.
    server_->ClearFaults();
    server_->Release();
    for (size_t i = 0; i < others.size(); ++i) {
        SCOPED_TRACE("viewer " + std::to_string(i + 2));
        EXPECT_TRUE(TVeXTestEnv::WaitFor([&] { return !others[i]->ViewManager->GetOverlays().empty(); }, 10000));
        EXPECT_EQ(others[i]->ViewManager->GetOverlays(), expected);
    }
    EXPECT_EQ(fetched, 4);
    while (!others.empty()) others.pop_back();
}

// The overlay script is fetched into the viewer's own temporary and stays that writer's (locked)
// until the viewer has read it and renamed it: another viewer's start-up in between, which removes
// the temporaries no writer holds, leaves it whole.
TEST_F(VeXStartupTest, TheFetchedOverlayScriptStaysItsWritersUntilItTakesTheSharedName) {
    const std::string script = "BEGIN\r\nSOPClassUID={ALL};\r\nLeftTopLabel1=[0010,0010];\r\n";
    {
        std::ofstream out(env_.Root() + "/archive/OverlayMapping.script", std::ios::binary);
        out << script;
    }
    const std::string day = env_.Root() + "/day/";
    fs::create_directories(day);
    TOwnTemporary own = TCommonHelper::CreateOwnTemporary(day + "OverlayMapping.script");
    ASSERT_FALSE(own.empty());
    std::atomic<bool> cancel{false};
    const platform::THttpResult r =
        TCommonHelper::DownloadToOwnTemporary(server_->BaseUrl() + "/getOverlay.php", own, cancel,
                                              TCommonHelper::kScriptCap, TOverlayScriptThread::kScriptSeconds, true);
    ASSERT_TRUE(r.ok()) << r.Reason;
    EXPECT_EQ(TCommonHelper::RemoveOrphanedTemporaries(day), 0);
    std::ifstream in(own.Path(), std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), script);
    // Once its writer lets go (a viewer killed before the rename), the next start-up removes it.
    own.Release();
    EXPECT_EQ(TCommonHelper::RemoveOrphanedTemporaries(day), 1);
    EXPECT_FALSE(fs::exists(own.Path()));
}

TEST_F(VeXStartupTest, ReleaseBeforeStartUpWaitsForNothingAndLeavesConfigAlone) {
    std::string userFolder = env_.Root() + "/data/VeVODI/";
    fs::create_directories(userFolder);
    const std::string config = userFolder + "config.ini";
    {
        std::ofstream out(config);
        out << "[ReportDialog]\nWidth=640\n";
    }
    const auto before = fs::last_write_time(config);
    MakeForm();
    const auto start = std::chrono::steady_clock::now();
    form_.reset();
    const auto ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
    EXPECT_LT(ms, 500);
    EXPECT_EQ(fs::last_write_time(config), before);
    std::ifstream in(config);
    std::string text((std::istreambuf_iterator<char>(in)), {});
    EXPECT_EQ(text, "[ReportDialog]\nWidth=640\n");
}

// After a start-up that read "config.ini", the release writes the placement back: what was read,
// with what changed since.
TEST_F(VeXStartupTest, ReleaseAfterStartUpWritesBackTheConfigurationItRead) {
    const std::string userFolder = env_.Root() + "/data/VeVODI/";
    fs::create_directories(userFolder);
    const std::string config = userFolder + "config.ini";
    std::ofstream(config) << "[Report]\nDialogWidth=640\nDialogHeight=480\n[General]\nShowHints=0\n";
    TVeX& form = MakeForm();
    PutPage(form);
    ASSERT_TRUE(TVeXTestEnv::WaitFor([&] { return form.Started; }));
    EXPECT_TRUE(form.ConfigurationRead);
    EXPECT_EQ(form.ReportDialogPlacement.Width, 640);
    EXPECT_EQ(form.ReportDialogPlacement.ShowHints, 0);
    form.ReportDialogPlacement.Left = 33;
    form_.reset();
    std::ifstream in(config);
    const std::string text((std::istreambuf_iterator<char>(in)), {});
    for (const char* line : {"DialogWidth=640", "DialogHeight=480", "DialogLeft=33", "DialogTop=0", "ShowHints=0"})
        EXPECT_NE(text.find(line), std::string::npos) << line << "\n" << text;
}

}  // namespace
}  // namespace vex
