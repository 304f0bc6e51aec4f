// The control's start-up as the user meets it, offscreen, against the archive stand-in on
// loopback with 20 CT slices (512 x 512, made at start by tools/gen_bench_ct.py):
//  1. From the page's first put to the first image shown in pane 1, the day cache emptied before
//     every run: the archive's own page replayed through the control's dispatch interface as the
//     host does (compressed transfer allowed, so the image arrives as lossless JPEG and is
//     converted), against what that image costs without the viewer: one plain GET of the same
//     file with libcurl, written to a file, and DCMTK's DicomImage of it at the same window. Before
//     timing, the pane's picture of the file the control shows must match DCMTK's picture of the
//     GET's answer within 1. Reported: both times, `speedup_vs_curl_dcmtk`
//     (the peer's time over ours), and the share of our time spent before the first tick of the
//     1000 ms request poll started the download (the poll, not the transfer, sets the figure).
//     The split of the fastest start-up is reported too (`split_*`), so that a change to any part
//     shows: the start-up routine, the thumbnails (asked for first: the image's download waits for
//     them), the first tick to the received file begun in the day cache (worker start, request,
//     the archive's answer), the transfer with the received-file check and the conversion to
//     the file kept, the load into pane 1 (from the file kept to the image shown) and its first
//     paint; and, measured alone, the check of the received (compressed) file, the library's
//     conversion of it and the load of the native file into a fresh pane.
//  2. Releasing the control while the download of that first image is held by the server: the
//     time the release takes (the worker is cancelled, its transfer aborted and joined).
// Times are wall-clock (the start-up spans timers, a worker thread and the server); each side's
// fastest pass is reported.

#include <benchmark/benchmark.h>
#include <curl/curl.h>
#include <poll.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <QApplication>
#include <QEvent>
#include <QThread>
#include <QWidget>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "ViewerPlugin/control/VeX.h"
#include "ViewerPlugin/control/VeXComponent.h"
#include "ViewerPlugin/core/Log.h"
#include "ViewerPlugin/dicom/DicomHolder.h"
#include "ViewerPlugin/transfer/CommonHelper.h"
#include "ViewerPlugin/transfer/DownloadThread.h"
#include "ViewerPlugin/view/pane/LibraryConvert.h"
#include "ViewerPlugin/view/pane/TdView.h"
#include "archive/ArchiveServer.h"
#include "bench/BenchPictures.h"
#include "bench/BenchSeries.h"
#include "bench/BenchControl.h"
#include "host/HostPage.h"
#include "platform/DebugOutput.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr int kSlices = 20;
constexpr double kNone = std::numeric_limits<double>::infinity();

double Since(Clock::time_point t0) { return std::chrono::duration<double>(Clock::now() - t0).count(); }

// Runs the event loop until `done` or `seconds` passed; true when done.
bool WaitFor(const std::function<bool()>& done, double seconds = 20) {
    const auto t0 = Clock::now();
    while (!done()) {
        if (Since(t0) > seconds) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
        QThread::usleep(200);
    }
    return true;
}

// A private world: its own data, cache and machine folders, the archive with the series, the
// support libraries of the build.
struct World {
    std::string dir;
    vex::bench::TBenchSeries series{kSlices};
    std::unique_ptr<vex::archive::TArchiveServer> server;
    vex::host::TPage page;

    World() {
        char tmpl[] = "/tmp/vex_bench_startup_XXXXXX";
        if (!mkdtemp(tmpl)) std::abort();
        dir = tmpl;
        for (const char* sub : {"/data", "/cache", "/common"}) fs::create_directories(dir + sub);
        setenv("XDG_DATA_HOME", (dir + "/data").c_str(), 1);
        setenv("XDG_CACHE_HOME", (dir + "/cache").c_str(), 1);
        setenv("VEX_COMMON_APPDATA", (dir + "/common").c_str(), 1);
        server = std::make_unique<vex::archive::TArchiveServer>(fs::path(series.Files()[0]).parent_path().string());
        if (server->IndexedCount() != kSlices || !server->Start()) std::abort();
        page = vex::host::ParsePage(server->PageText());
        if (!page.Errors.empty()) std::abort();
        vex::TVeX::SetSupportLibraryFolder(VEX_LIB_DIR);
        vex::TDICOM::GetInstance(VEX_LIB_DIR, "dicom.dll");
    }
    ~World() {
        server.reset();
        std::error_code ec;
        fs::remove_all(dir, ec);
    }

    // Today's cache folder, emptied.
    static void EmptyCache() {
        std::string cache;
        vex::TCommonHelper::GetCacheDir(cache);
        std::error_code ec;
        for (const auto& entry : fs::directory_iterator(cache, ec)) fs::remove_all(entry.path(), ec);
    }
};

using Control = vex::bench::TBenchControl;

World& TheWorld() {
    static World world;
    return world;
}

bool Shown(const vex::TVeX& form) { return !form.dView1->GetDCMfilename().empty() && !form.dView1->PictureAssigned; }

// Times the first paint of pane 1's widget once it shows the image: the paint event is handed
// on to the widget from here, so its end is known too.
class PaintTimer : public QObject {
public:
    PaintTimer(const vex::TVeX& form, Clock::time_point t0) : form_(form), t0_(t0) {}
    double start = -1, end = -1;  // from t0

protected:
    bool eventFilter(QObject* target, QEvent* event) override {
        if (event->type() != QEvent::Paint || inside_ || end >= 0 || !Shown(form_)) return false;
        inside_ = true;
        start = Since(t0_);
        QCoreApplication::sendEvent(target, event);
        end = Since(t0_);
        inside_ = false;
        return true;
    }

private:
    const vex::TVeX& form_;
    Clock::time_point t0_;
    bool inside_ = false;
};

// The marks of one start-up, from the puts (-1: not seen): the start-up routine done, the
// thumbnails asked for and all arrived, the first request-poll tick that starts the primary
// worker, the image's received file begun in the day cache, that file checked and kept under its
// name, the image shown in pane 1 (loaded), and the first paint of pane 1 after that.
struct StartupRun {
    double total = -1;      // puts to the first image shown
    double firstTick = -1;  // puts to the primary worker's start (the first request-poll tick)
    double routine = -1, thumbsAsked = -1, thumbsDone = -1, transferStart = -1, fileKept = -1;
    double paintStart = -1, paintEnd = -1;
    std::string file;  // the file pane 1 shows
};

// Calls `look` before every event the application handles: a change of the control's state is
// seen when the handler that made it has returned.
class EveryEvent : public QObject {
public:
    explicit EveryEvent(std::function<void()> look) : look_(std::move(look)) { qApp->installEventFilter(this); }
    ~EveryEvent() override { qApp->removeEventFilter(this); }

protected:
    bool eventFilter(QObject*, QEvent*) override {
        look_();
        return false;
    }

private:
    std::function<void()> look_;
};

// One start-up on an empty cache. The control is made (and later released) outside the timing.
// `expected`: the name of the cache file of the image pane 1 shows, when known. The control's
// state is looked at on the UI thread before every event; the day cache's notices are read by a
// thread of its own.
StartupRun StartUp(const std::string& expected = {}) {
    World& world = TheWorld();
    World::EmptyCache();
    std::string cache;
    vex::TCommonHelper::GetCacheDir(cache);
    StartupRun run;
    Control control;
    vex::TVeX& form = *control.form;
    form.resize(1304, 702);
    form.show();
    const auto t0 = Clock::now();
    PaintTimer paints(form, t0);
    QWidget* pane1 = form.findChild<QWidget*>("dView1");
    if (pane1 != nullptr) pane1->installEventFilter(&paints);
    auto mark = [&](double& at, bool now) {
        if (at < 0 && now) at = Since(t0);
    };
    auto look = [&] {
        mark(run.routine, form.Started);
        mark(run.thumbsAsked, form.ThumbnailsLoading);
        mark(run.thumbsDone, run.thumbsAsked >= 0 && !form.ThumbnailsLoading);
        mark(run.firstTick, form.PrimaryRunning);
        mark(run.total, Shown(form));
    };
    // The day cache's side, from the kernel's notices: the received file created (its transfer
    // begins) and renamed to its name once checked.
    std::atomic<double> transferStart{-1}, fileKept{-1};
    std::atomic<bool> stop{false};
    const int notices = inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
    if (notices >= 0 && inotify_add_watch(notices, cache.c_str(), IN_CREATE | IN_MOVED_TO) < 0) std::abort();
    std::thread outside([&] {
        alignas(inotify_event) char buffer[4096];
        while (!stop && notices >= 0 && fileKept < 0) {
            pollfd p{notices, POLLIN, 0};
            if (::poll(&p, 1, 5) <= 0) continue;
            const double now = Since(t0);
            const ssize_t n = ::read(notices, buffer, sizeof buffer);
            for (ssize_t at = 0; n > 0 && at < n;) {
                const auto* e = reinterpret_cast<const inotify_event*>(buffer + at);
                const std::string name = e->len > 0 ? std::string(e->name) : std::string();
                if (!expected.empty() && name == expected + "~" && transferStart < 0) transferStart = now;
                if (!expected.empty() && name == expected && (e->mask & IN_MOVED_TO) && fileKept < 0) fileKept = now;
                at += static_cast<ssize_t>(sizeof(inotify_event) + e->len);
            }
        }
    });
    bool shown = false;
    {
        EveryEvent watch(look);
        if (control.Put(world.page)) {
            shown = WaitFor([&] {
                look();
                return run.total >= 0;
            });
            if (shown) WaitFor([&] { return paints.end >= 0; }, 2);
        }
    }
    stop = true;
    outside.join();
    if (notices >= 0) ::close(notices);
    run.transferStart = transferStart;
    run.fileKept = fileKept;
    if (shown) {
        run.file = form.dView1->GetDCMfilename();
        run.paintStart = paints.start;
        run.paintEnd = paints.end;
    } else {
        run.total = -1;
    }
    if (pane1 != nullptr) pane1->removeEventFilter(&paints);
    control.Release();
    return run;
}

size_t ToString(char* data, size_t size, size_t count, void* user) {
    static_cast<std::string*>(user)->append(data, size * count);
    return size * count;
}

// The peer: one GET into a file, then DCMTK's picture of it at the pane's window.
struct Peer {
    CURL* curl = curl_easy_init();
    ~Peer() { curl_easy_cleanup(curl); }
    bool Get(const std::string& url, std::string& body) {
        body.clear();
        curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
        curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, ToString);
        curl_easy_setopt(curl, CURLOPT_WRITEDATA, &body);
        long code = 0;
        return curl_easy_perform(curl) == CURLE_OK && curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &code) == CURLE_OK &&
               code == 200;
    }
    std::vector<uint8_t> Show(const std::string& url, const std::string& file, double center, double width) {
        std::string body;
        if (!Get(url, body)) return {};
        {
            std::ofstream out(file, std::ios::binary | std::ios::trunc);
            out.write(body.data(), static_cast<std::streamsize>(body.size()));
        }
        return vex::bench::DcmtkPicture(file, center, width);
    }
};

void BM_PutsToFirstImage(benchmark::State& state) {
    World& world = TheWorld();
    // A first start-up gives the file shown; the peer must show the same pixels.
    StartupRun check = StartUp();
    if (check.total < 0) {
        state.SkipWithError("the control showed no image");
        return;
    }
    const std::string uid = fs::path(check.file).filename().string();
    const std::string url = world.server->BaseUrl() + "/viewer.php?uid=" + uid;
    const std::string peerFile = world.dir + "/peer.dcm";
    Peer peer;
    vex::TdView pane;
    pane.SetPaneBounds(0, 0, 700, 700);
    pane.FDCMbestFitZoom = false;
    pane.FDCMzoomPct = 100;
    pane.SetDCMfilename(check.file);
    const double center = pane.FDCMwinCenter, width = pane.FDCMwinWidth;
    if (!vex::bench::SameWithin1(vex::bench::Grey(pane.Image.Picture), peer.Show(url, peerFile, center, width))) {
        state.SkipWithError("the pane's picture differs from DCMTK's by more than 1");
        return;
    }
    // The parts of the worker's and the pane's share measured alone, as the start-up does them:
    // the received-file check of the image as it arrives (compressed), the library's conversion
    // of it to native data (the worker converts before it keeps the file), and the load of the
    // native file into a fresh pane.
    std::string received;
    if (!peer.Get(url + "&compression=1", received)) {
        state.SkipWithError("the archive sent no compressed image");
        return;
    }
    const std::string receivedFile = world.dir + "/received.dcm", nativeFile = world.dir + "/native.dcm";
    std::ofstream(receivedFile, std::ios::binary).write(received.data(), static_cast<std::streamsize>(received.size()));
    double checkAlone = kNone, convertAlone = kNone, loadAlone = kNone;
    for (int i = 0; i < 5; ++i) {
        std::string why;
        bool native = false;
        auto t0 = Clock::now();
        const auto kind = vex::TDownloadThread::ClassifyReceived(receivedFile, why, native);
        checkAlone = std::min(checkAlone, Since(t0));
        if (kind != vex::TDownloadThread::TReceived::Dicom) {
            state.SkipWithError(("the received image fails the check: " + why).c_str());
            return;
        }
        t0 = Clock::now();
        if (!vex::ConvertToExplicitLittleEndian(receivedFile, nativeFile, why)) {
            state.SkipWithError(("the library does not convert the received image: " + why).c_str());
            return;
        }
        convertAlone = std::min(convertAlone, Since(t0));
        vex::TdView fresh;
        fresh.SetPaneBounds(0, 0, 700, 700);
        t0 = Clock::now();
        fresh.SetDCMfilename(nativeFile);
        loadAlone = std::min(loadAlone, Since(t0));
    }
    double theirs = kNone;
    StartupRun best;
    best.total = kNone;
    for (auto _ : state) {
        const StartupRun run = StartUp(uid);
        if (run.total < 0) {
            state.SkipWithError("the control showed no image");
            return;
        }
        if (run.total < best.total) best = run;
        for (int i = 0; i < 5; ++i) {
            const auto t0 = Clock::now();
            benchmark::DoNotOptimize(peer.Show(url, peerFile, center, width));
            theirs = std::min(theirs, Since(t0));
        }
    }
    const double ours = best.total, tick = best.firstTick;
    state.counters["ours_ms"] = ours * 1e3;
    state.counters["curl_dcmtk_ms"] = theirs * 1e3;
    state.counters["speedup_vs_curl_dcmtk"] = theirs / ours;
    state.counters["first_poll_tick_ms"] = tick * 1e3;
    state.counters["first_poll_tick_share"] = tick / ours;
    state.counters["tick_to_image_ms"] = (ours - tick) * 1e3;
    // The split of the fastest start-up (a part not seen is reported as -1).
    auto span = [](double from, double to) { return from >= 0 && to >= from ? (to - from) * 1e3 : -1.0; };
    state.counters["split_routine_ms"] = span(0, best.routine);
    state.counters["split_thumbnails_ms"] = span(best.thumbsAsked, best.thumbsDone);
    state.counters["split_thumbnails_done_at_ms"] = span(0, best.thumbsDone);
    state.counters["split_tick_to_transfer_ms"] = span(best.firstTick, best.transferStart);
    state.counters["split_transfer_and_check_ms"] = span(best.transferStart, best.fileKept);
    state.counters["split_check_alone_ms"] = checkAlone * 1e3;
    state.counters["split_convert_alone_ms"] = convertAlone * 1e3;
    state.counters["split_kept_to_shown_ms"] = span(best.fileKept, best.total);
    state.counters["split_load_alone_ms"] = loadAlone * 1e3;
    state.counters["split_paint_ms"] = span(best.paintStart, best.paintEnd);
    state.counters["split_painted_at_ms"] = span(0, best.paintEnd);
}
BENCHMARK(BM_PutsToFirstImage)->Iterations(5)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ReleaseDuringDownload(benchmark::State& state) {
    World& world = TheWorld();
    double fastest = kNone, slowest = 0;
    for (auto _ : state) {
        state.PauseTiming();
        World::EmptyCache();
        world.server->SetFault(vex::archive::kViewer, "", vex::archive::TFault::Held);
        Control control;
        if (!control.Put(world.page) || !WaitFor([&] { return control.form->PrimaryRunning; })) {
            state.SkipWithError("no download started");
            return;
        }
        QThread::msleep(20);  // the worker waits in its transfer
        state.ResumeTiming();
        const auto t0 = Clock::now();
        control.Release();
        const double took = Since(t0);
        state.PauseTiming();
        fastest = std::min(fastest, took);
        slowest = std::max(slowest, took);
        world.server->ClearFaults();
        world.server->Release();
        state.ResumeTiming();
    }
    state.counters["release_ms"] = fastest * 1e3;
    state.counters["slowest_release_ms"] = slowest * 1e3;
}
BENCHMARK(BM_ReleaseDuringDownload)->Iterations(5)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    vex::platform::SetDebugSink([](std::string_view) {});
    QApplication app(argc, argv);
    curl_global_init(CURL_GLOBAL_DEFAULT);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
