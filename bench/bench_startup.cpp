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
//  2. Releasing the control while the download of that first image is held by the server: the
//     time the release takes (the worker is cancelled, its transfer aborted and joined).
// Times are wall-clock (the start-up spans timers, a worker thread and the server); each side's
// fastest pass is reported.

#include <benchmark/benchmark.h>
#include <curl/curl.h>

#include <QApplication>
#include <QThread>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "ViewerPlugin/control/VeX.h"
#include "ViewerPlugin/control/VeXComponent.h"
#include "ViewerPlugin/core/Log.h"
#include "ViewerPlugin/dicom/DicomHolder.h"
#include "ViewerPlugin/transfer/CommonHelper.h"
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

struct StartupRun {
    double total = -1;      // puts to the first image shown
    double firstTick = -1;  // puts to the primary worker's start (the first request-poll tick)
    std::string file;       // the file pane 1 shows
};

// One start-up on an empty cache. The control is made (and later released) outside the timing.
StartupRun StartUp() {
    World& world = TheWorld();
    World::EmptyCache();
    StartupRun run;
    Control control;
    vex::TVeX& form = *control.form;
    form.resize(1304, 702);
    form.show();
    const auto t0 = Clock::now();
    if (!control.Put(world.page)) return run;
    bool started = false;
    const bool shown = WaitFor([&] {
        if (!started && form.PrimaryRunning) {
            started = true;
            run.firstTick = Since(t0);
        }
        return Shown(form);
    });
    if (shown) {
        run.total = Since(t0);
        run.file = form.dView1->GetDCMfilename();
    }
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
    double ours = kNone, tick = 0, theirs = kNone;
    for (auto _ : state) {
        const StartupRun run = StartUp();
        if (run.total < 0) {
            state.SkipWithError("the control showed no image");
            return;
        }
        if (run.total < ours) {
            ours = run.total;
            tick = run.firstTick;
        }
        for (int i = 0; i < 5; ++i) {
            const auto t0 = Clock::now();
            benchmark::DoNotOptimize(peer.Show(url, peerFile, center, width));
            theirs = std::min(theirs, Since(t0));
        }
    }
    state.counters["ours_ms"] = ours * 1e3;
    state.counters["curl_dcmtk_ms"] = theirs * 1e3;
    state.counters["speedup_vs_curl_dcmtk"] = theirs / ours;
    state.counters["first_poll_tick_ms"] = tick * 1e3;
    state.counters["first_poll_tick_share"] = tick / ours;
    state.counters["tick_to_image_ms"] = (ours - tick) * 1e3;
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
