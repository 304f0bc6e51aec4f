// The viewer against a hostile archive: the control in-process against the archive stand-in on
// loopback, one fault per case, chosen per endpoint and UID. Per fault: the UI thread never stalls
// longer than a second (a heartbeat posted through the UI dispatcher), every file left in the day
// cache reads whole, requests per image stay bounded, releasing the control ends within 5 s, the
// cookie store stays within its limits, and the status line says what happened; the window is
// shown, so what the panes draw counts. Faults of the report service are met through the report
// button. Each fault is a test of its own (so they can run side by side), which prints its
// measured figures as a table row.

#include <gtest/gtest.h>

#include <QLabel>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>
#include <thread>

#include <sys/syscall.h>
#include <unistd.h>

#include "ViewerPlugin/control/Settings.h"
#include "ViewerPlugin/transfer/CommonHelper.h"
#include "ViewerPlugin/transfer/DownloadThread.h"
#include "ViewerPlugin/transfer/FailedImages.h"
#include "ViewerPlugin/transfer/ThumbDownloadThread.h"
#include "archive/ArchiveServer.h"
#include "platform/CookieStore.h"
#include "platform/Http.h"
#include "platform/Notifier.h"
#include "tests/control/VeXTestEnv.h"
#include "tests/support/TestTls.h"

namespace vex {
namespace {

namespace fs = std::filesystem;
using archive::TFault;
using Clock = std::chrono::steady_clock;

int64_t MsSince(Clock::time_point start) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

// Nanoseconds the thread has spent runnable but waiting for a core (the second figure of its
// schedstat), or -1 where the kernel does not tell.
int64_t RunQueueWaitNs(pid_t tid) {
    std::ifstream in("/proc/self/task/" + std::to_string(tid) + "/schedstat");
    int64_t onCpu = 0, waiting = -1;
    if (!(in >> onCpu >> waiting)) return -1;
    return waiting;
}

// Posts a task through the UI dispatcher every 20 ms from its own thread; each task measures how
// long it waited for the UI thread. A stall is the time the UI thread was busy or blocked: the
// time it stood runnable while other programs had the cores (the tests run side by side on a
// loaded machine) is taken off, as it says nothing of the viewer. The wall figure is kept too.
class THeartbeat {
public:
    // Made on the UI thread, whose wait for a core it follows.
    explicit THeartbeat(platform::IUiDispatcher* dispatcher)
        : state_(std::make_shared<State>()), uiThread_(static_cast<pid_t>(::syscall(SYS_gettid))),
          thread_([this, dispatcher] {
              while (!stop_) {
                  const Clock::time_point posted = Clock::now();
                  const int64_t queuedAtPost = RunQueueWaitNs(uiThread_);
                  dispatcher->Post([state = state_, posted, queuedAtPost, tid = uiThread_] {
                      const int64_t waited = MsSince(posted);
                      const int64_t queuedNow = RunQueueWaitNs(tid);
                      const int64_t starved =
                          queuedAtPost >= 0 && queuedNow >= queuedAtPost ? (queuedNow - queuedAtPost) / 1000000 : 0;
                      std::lock_guard<std::mutex> lock(state->mutex);
                      state->worst = std::max(state->worst, std::max<int64_t>(0, waited - starved));
                      state->worstWall = std::max(state->worstWall, waited);
                      ++state->beats;
                  });
                  std::this_thread::sleep_for(std::chrono::milliseconds(20));
              }
          }) {}
    ~THeartbeat() { Stop(); }
    void Stop() {
        stop_ = true;
        if (thread_.joinable()) thread_.join();
    }
    int64_t Worst() const {
        std::lock_guard<std::mutex> lock(state_->mutex);
        return state_->worst;
    }
    int64_t WorstWall() const {
        std::lock_guard<std::mutex> lock(state_->mutex);
        return state_->worstWall;
    }
    int64_t Beats() const {
        std::lock_guard<std::mutex> lock(state_->mutex);
        return state_->beats;
    }

private:
    struct State {
        std::mutex mutex;
        int64_t worst = 0;
        int64_t worstWall = 0;
        int64_t beats = 0;
    };
    std::shared_ptr<State> state_;
    const pid_t uiThread_;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

enum class TWhich { All, First };

struct TFaultAt {
    const char* endpoint;
    TWhich which;
    TFault fault;
};

struct TFaultCase {
    const char* name;
    std::vector<TFaultAt> faults;
    bool compression;
    const char* status;          // the status line once the viewer has dealt with the fault
    size_t maxRequestsPerImage;  // image requests for any one UID
};

// Whether the case switches on a fault at the endpoint (any when empty) of the kind (any when none).
bool HasFault(const TFaultCase& c, std::string_view endpoint, std::optional<TFault> fault = std::nullopt) {
    return std::any_of(c.faults.begin(), c.faults.end(), [&](const TFaultAt& f) {
        return (endpoint.empty() || f.endpoint == endpoint) && (!fault || f.fault == *fault);
    });
}

// The https side of a redirect away from it: the viewer trusts the test's authority while it lives.
struct TLoopbackTrust {
    explicit TLoopbackTrust(const std::string& caFile) { platform::SetLoopbackTrustFile(caFile); }
    ~TLoopbackTrust() { platform::SetLoopbackTrustFile(""); }
};

// The report button on the study shown, as the archive's page enables it (its user may report;
// with the alias the dialog keeps the port for its service).
void OpenReportDialog(TVeX& form) {
    form.SetAlias(archive::kPageAlias);
    form.SetCanCreateReports("true");
    form.ReportButtonClick();
}

struct TMeasured {
    std::string name, status, notice;
    int64_t worstStall = 0, wallStall = 0, shutdownMs = 0, firstImageMs = -1;
    size_t maxRequests = 0, cookies = 0;
};

const std::vector<TFaultCase>& FaultCases() {
    // Three tries an image (each a chain of at most six redirect hops).
    const size_t tries = TFailedImages::kLimit;
    static const std::vector<TFaultCase> cases = {
        {"silence", {{archive::kViewer, TWhich::All, TFault::Held}}, false, "Status: downloading...", 1},
        {"trickle 2 bytes/s", {{archive::kViewer, TWhich::All, TFault::TrickleSlow}}, false, "Status: downloading...", 1},
        {"silent overlay script", {{archive::kOverlay, TWhich::All, TFault::Held}}, false, "Status: preloading finished", 1},
        {"thumbnail trickle", {{archive::kThumbnail, TWhich::All, TFault::TrickleSlow}}, false,
         "Status: preloading finished", 1},
        {"endless 200", {{archive::kViewer, TWhich::First, TFault::Endless}}, false, "Status: downloading...", tries},
        {"endless 500", {{archive::kViewer, TWhich::First, TFault::EndlessError}}, false, "Status: images not available: 1",
         tries},
        {"cut, native", {{archive::kViewer, TWhich::All, TFault::Truncated}}, false, "Status: images not available: 2", tries},
        {"cut, compressed", {{archive::kViewer, TWhich::All, TFault::Truncated}}, true, "Status: images not available: 2",
         tries},
        {"reset mid-body", {{archive::kViewer, TWhich::First, TFault::Reset}}, false, "Status: images not available: 1",
         tries},
        {"huge Set-Cookie", {{archive::kViewer, TWhich::All, TFault::CookieHuge}}, false, "Status: preloading finished", 1},
        {"many Set-Cookie", {{archive::kViewer, TWhich::All, TFault::CookieMany}}, false, "Status: preloading finished", 1},
        {"redirect loop", {{archive::kViewer, TWhich::All, TFault::Redirect}}, false, "Status: images not available: 2",
         tries * 6},
        {"404 for everything",
         {{archive::kViewer, TWhich::All, TFault::NotFound},
          {archive::kThumbnail, TWhich::All, TFault::NotFound},
          {archive::kOverlay, TWhich::All, TFault::NotFound}},
         false, "Status: images not available: 2", tries},
        {"HTML instead of DICOM", {{archive::kViewer, TWhich::First, TFault::Html}}, false, "Status: SESSION TIMED OUT!", 1},
        {"slow progressive thumb", {{archive::kThumbnail, TWhich::All, TFault::ManyScans}}, false,
         "Status: preloading finished", 1},
        {"1 MiB overlay label", {{archive::kOverlay, TWhich::All, TFault::LongLabel}}, false, "Status: preloading finished", 1},
        {"16 MiB report answer", {{archive::kReport, TWhich::All, TFault::ManyElements}}, false,
         "Status: preloading finished", 1},
        {"report answer over cap", {{archive::kReport, TWhich::All, TFault::ElementsOverCap}}, false,
         "Status: preloading finished", 1},
        {"silent thumbnail strip", {{archive::kThumbnail, TWhich::All, TFault::Held}}, false, "Status: preloading finished", 1},
        {"https to http redirect", {{archive::kViewer, TWhich::All, TFault::RedirectAway}}, false,
         "Status: images not available: 2", tries},
    };
    return cases;
}

// The case's name as a test name: letters and digits, every other run of characters one '_'.
std::string CaseTestName(const ::testing::TestParamInfo<TFaultCase>& info) {
    std::string name;
    for (const char* p = info.param.name; *p; ++p) {
        const unsigned char ch = static_cast<unsigned char>(*p);
        if (std::isalnum(ch))
            name += static_cast<char>(ch);
        else if (!name.empty() && name.back() != '_')
            name += '_';
    }
    while (!name.empty() && name.back() == '_') name.pop_back();
    return name;
}

class HostileArchive : public ::testing::TestWithParam<TFaultCase> {};

TEST_P(HostileArchive, FaultLeavesTheViewerResponsiveItsCacheWholeAndItsRequestsBounded) {
    const TFaultCase& c = GetParam();
    {
        TMeasured m;
        m.name = c.name;
        test::TVeXTestEnv env;  // fresh cache, cookies and settings
        platform::TRecordingNotifier notices;
        platform::TScopedNotifier notifier(notices);
        const std::string folder = env.PydicomArchive();
        archive::TArchiveServer server(folder);
        // A redirect away from https: the archive speaks https with an authority made here, which
        // the viewer trusts for loopback only; the redirect points at the same files over http.
        std::unique_ptr<archive::TArchiveServer> plain;
        std::unique_ptr<TLoopbackTrust> trust;
        if (HasFault(c, "", TFault::RedirectAway)) {
            std::filesystem::create_directories(env.Root() + "/tls");
            const test::TLoopbackTls tls = test::MakeLoopbackTls(env.Root() + "/tls");
            server.UseTls(tls.CertFile, tls.KeyFile);
            trust = std::make_unique<TLoopbackTrust>(tls.CaFile);
            plain = std::make_unique<archive::TArchiveServer>(folder);
            ASSERT_TRUE(plain->Start());
            server.SetRedirectBase(plain->BaseUrl());
        }
        ASSERT_TRUE(server.Start());
        ASSERT_EQ(server.Images().size(), 2u);
        for (const TFaultAt& f : c.faults)
            server.SetFault(f.endpoint, f.which == TWhich::First ? server.Images()[0].SopUid : "", f.fault);
        // Preloading on idle, the whole study list as its target: the timers drive everything.
        StoreSettingsCookie(cookie::ShowTraffic, cookie::False);
        StoreSettingsCookie(cookie::DownloadTarget, cookie::AllStudies);
        auto form = std::make_unique<TVeX>();
        form->SetCompression(c.compression ? "true" : "false");
        // The strip's budget, shortened below one thumbnail's limit: images that waited for a
        // silent strip would come only after its first thumbnail was given up.
        form->ThumbnailBudgetMs = 1000;
        // Shown, as the host shows it: what the panes draw counts in the stalls.
        form->resize(1024, 768);
        form->show();
        THeartbeat heartbeat(form->Dispatcher());
        const auto pageAt = Clock::now();
        // When the first image was asked for, counted from the page.
        auto watch = [&] {
            if (m.firstImageMs < 0 && server.ImageRequestCount() > 0) m.firstImageMs = MsSince(pageAt);
        };
        test::TVeXTestEnv::PutPage(*form, server);
        ASSERT_TRUE(test::TVeXTestEnv::WaitFor([&] { return form->Started; }, 10000));
        // The viewer runs until its status line tells the fault's outcome, then a while longer:
        // long enough for the idle timer to start workers again if it were going to.
        const QString expected = QString::fromUtf8(c.status);
        test::TVeXTestEnv::WaitFor([&] { watch(); return form->StatusLabel->text() == expected; }, 12000);
        if (HasFault(c, archive::kReport)) OpenReportDialog(*form);
        test::TVeXTestEnv::WaitFor([&] { watch(); return false; }, 2000);
        // Preloading may be telling its progress just now; it says the outcome again when done.
        test::TVeXTestEnv::WaitFor([&] { watch(); return form->StatusLabel->text() == expected; }, 8000);
        m.status = form->StatusLabel->text().toStdString();
        EXPECT_EQ(m.status, c.status);
        if (!notices.Notices.empty()) m.notice = notices.Notices.back().Text;
        heartbeat.Stop();
        test::TVeXTestEnv::WaitFor([] { return false; }, 50);  // the last beats run
        m.worstStall = heartbeat.Worst();
        m.wallStall = heartbeat.WorstWall();
        EXPECT_GT(heartbeat.Beats(), 20);
        EXPECT_LE(m.worstStall, 1000);

        const auto start = Clock::now();
        form.reset();
        m.shutdownMs = MsSince(start);
        EXPECT_LE(m.shutdownMs, 5000);
        server.Release();

        // What the day cache holds reads whole: images to their last fragment, thumbnails to
        // their end marker; nothing half received is left.
        const std::string cache = env.Root() + "/cache/VeVODI/VeX2" + TCommonHelper::CacheDay() + "/";
        if (fs::exists(cache)) {
            for (const auto& entry : fs::directory_iterator(cache)) {
                const std::string file = entry.path().string();
                const std::string name = entry.path().filename().string();
                SCOPED_TRACE(name);
                EXPECT_NE(name.back(), '~') << "a partial file is left";
                if (name == "OverlayMapping.script" || name.back() == '~') continue;
                if (entry.path().extension() == ".jpg") {
                    EXPECT_TRUE(LooksLikeJpeg(file));
                    continue;
                }
                std::string why;
                bool native = false;
                EXPECT_EQ(TDownloadThread::ClassifyReceived(file, why, native), TDownloadThread::TReceived::Dicom) << why;
            }
        }
        std::map<std::string, size_t> perImage;
        for (const auto& r : server.Requests()) {
            const size_t at = r.Target.find("/viewer.php?uid=");
            if (at == std::string::npos) continue;
            std::string uid = r.Target.substr(at + 16);
            uid = uid.substr(0, uid.find('&'));
            ++perImage[uid];
        }
        for (const auto& [uid, n] : perImage) m.maxRequests = std::max(m.maxRequests, n);
        EXPECT_LE(m.maxRequests, c.maxRequestsPerImage);
        if (HasFault(c, archive::kThumbnail, TFault::Held)) {
            // Images went first once the strip's budget was used, long before the silent
            // thumbnail was given up.
            EXPECT_GE(m.firstImageMs, 0);
            EXPECT_LT(m.firstImageMs, std::chrono::milliseconds(TThumbDownloadThread::kThumbnailLimit).count());
        }
        if (plain) {
            // Nothing asked for over https went out in clear.
            for (const auto& r : plain->Requests()) ADD_FAILURE() << "asked over http: " << r.Target;
            plain->Stop();
        }
        // The cookie store keeps what browsers keep: 4096 bytes a cookie, 50 a host, 3000 in all.
        const auto cookies = platform::CookieStore::Shared().AllCookies();
        m.cookies = cookies.size();
        EXPECT_LE(cookies.size(), 3000u);
        std::map<std::string, size_t> perHost;
        for (const auto& cookie : cookies) {
            EXPECT_LE(cookie.name.size() + cookie.value.size(), 4096u) << cookie.name;
            ++perHost[cookie.origin];
        }
        for (const auto& [origin, n] : perHost) EXPECT_LE(n, 50u) << origin;
        server.Stop();
        std::printf("\n%-22s %10s %10s %12s %14s %8s %10s  %s\n", "fault", "UI stall", "(wall)", "shutdown", "requests/img",
                    "cookies", "1st image", "status line");
        std::printf("%-22s %7lld ms %7lld ms %9lld ms %14zu %8zu %7lld ms  %s\n", m.name.c_str(),
                    static_cast<long long>(m.worstStall), static_cast<long long>(m.wallStall),
                    static_cast<long long>(m.shutdownMs), m.maxRequests, m.cookies, static_cast<long long>(m.firstImageMs),
                    (m.status + (m.notice.empty() ? "" : " | " + m.notice)).c_str());
    }
}

INSTANTIATE_TEST_SUITE_P(Faults, HostileArchive, ::testing::ValuesIn(FaultCases()), CaseTestName);

}  // namespace
}  // namespace vex
