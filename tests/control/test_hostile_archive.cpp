// The viewer against a hostile archive: the control in-process against the archive stand-in on
// loopback, one fault per case, chosen per endpoint and UID. Per fault: the UI thread never stalls
// longer than a second (a heartbeat posted through the UI dispatcher), every file left in the day
// cache reads whole, requests per image stay bounded, releasing the control ends within 5 s, the
// cookie store stays within its limits, and the status line says what happened. Each fault is a
// test of its own (so they can run side by side), which prints its measured figures as a table row.

#include <gtest/gtest.h>

#include <QLabel>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

#include "ViewerPlugin/control/Settings.h"
#include "ViewerPlugin/transfer/CommonHelper.h"
#include "ViewerPlugin/transfer/DownloadThread.h"
#include "ViewerPlugin/transfer/FailedImages.h"
#include "ViewerPlugin/transfer/ThumbDownloadThread.h"
#include "archive/ArchiveServer.h"
#include "platform/CookieStore.h"
#include "platform/Notifier.h"
#include "tests/control/VeXTestEnv.h"

namespace vex {
namespace {

namespace fs = std::filesystem;
using archive::TFault;
using Clock = std::chrono::steady_clock;

int64_t MsSince(Clock::time_point start) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

// Posts a task through the UI dispatcher every 20 ms from its own thread; each task measures how
// long it waited for the UI thread.
class THeartbeat {
public:
    explicit THeartbeat(platform::IUiDispatcher* dispatcher)
        : state_(std::make_shared<State>()), thread_([this, dispatcher] {
              while (!stop_) {
                  const Clock::time_point posted = Clock::now();
                  dispatcher->Post([state = state_, posted] {
                      const int64_t waited = MsSince(posted);
                      std::lock_guard<std::mutex> lock(state->mutex);
                      state->worst = std::max(state->worst, waited);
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
    int64_t Beats() const {
        std::lock_guard<std::mutex> lock(state_->mutex);
        return state_->beats;
    }

private:
    struct State {
        std::mutex mutex;
        int64_t worst = 0;
        int64_t beats = 0;
    };
    std::shared_ptr<State> state_;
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

struct TMeasured {
    std::string name, status;
    int64_t worstStall = 0, shutdownMs = 0;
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
        archive::TArchiveServer server(env.PydicomArchive());
        ASSERT_TRUE(server.Start());
        ASSERT_EQ(server.Images().size(), 2u);
        for (const TFaultAt& f : c.faults)
            server.SetFault(f.endpoint, f.which == TWhich::First ? server.Images()[0].SopUid : "", f.fault);
        // Preloading on idle, the whole study list as its target: the timers drive everything.
        StoreSettingsCookie(cookie::ShowTraffic, cookie::False);
        StoreSettingsCookie(cookie::DownloadTarget, cookie::AllStudies);
        auto form = std::make_unique<TVeX>();
        form->SetCompression(c.compression ? "true" : "false");
        THeartbeat heartbeat(form->Dispatcher());
        test::TVeXTestEnv::PutPage(*form, server);
        ASSERT_TRUE(test::TVeXTestEnv::WaitFor([&] { return form->Started; }, 10000));
        // The viewer runs until its status line tells the fault's outcome, then a while longer:
        // long enough for the idle timer to start workers again if it were going to.
        const QString expected = QString::fromUtf8(c.status);
        test::TVeXTestEnv::WaitFor([&] { return form->StatusLabel->text() == expected; }, 12000);
        test::TVeXTestEnv::WaitFor([] { return false; }, 2000);
        // Preloading may be telling its progress just now; it says the outcome again when done.
        test::TVeXTestEnv::WaitFor([&] { return form->StatusLabel->text() == expected; }, 8000);
        m.status = form->StatusLabel->text().toStdString();
        EXPECT_EQ(m.status, c.status);
        heartbeat.Stop();
        test::TVeXTestEnv::WaitFor([] { return false; }, 50);  // the last beats run
        m.worstStall = heartbeat.Worst();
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
        std::printf("\n%-22s %10s %12s %14s %8s  %s\n", "fault", "UI stall", "shutdown", "requests/img", "cookies",
                    "status line");
        std::printf("%-22s %7lld ms %9lld ms %14zu %8zu  %s\n", m.name.c_str(), static_cast<long long>(m.worstStall),
                    static_cast<long long>(m.shutdownMs), m.maxRequests, m.cookies, m.status.c_str());
    }
}

INSTANTIATE_TEST_SUITE_P(Faults, HostileArchive, ::testing::ValuesIn(FaultCases()), CaseTestName);

}  // namespace
}  // namespace vex
