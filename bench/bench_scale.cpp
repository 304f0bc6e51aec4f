// The control opening a long series, offscreen: 500 CT slices of 512 x 512 x 16 bits (262 MB of
// pixels, made once by tools/gen_bench_ct.py into bench-data/ under the build tree and reused)
// served by the archive stand-in, the program vexarchive, on loopback in a process of its own, so
// that the server's memory stays out of ours.
//  1. From the page's first put to every slice in the day cache: the archive's own page replayed
//     through the control's dispatch interface as the host does, the day cache emptied before
//     every run. The page puts Compression=false, so the slices travel as stored and the day cache
//     keeps them byte for byte (a compressed answer would be converted, and the peer would fetch
//     other bytes). The peer: one libcurl easy handle, reused (keep-alive), fetching the same 500
//     files one after the other from the same server into files. Before timing, every cached file
//     and every file of the peer must equal the archive's stored file. Reported: both times,
//     `speedup_vs_curl` (the peer's time over ours), and when the first request-poll tick started
//     the download.
//  2. The process's peak resident memory during our run, from before the control is made to the
//     last slice cached (VmHWM of /proc/self/status, reset through /proc/self/clear_refs before
//     each run), over the series' pixel bytes: `peak_rss_share` is the first run of the process,
//     which also pays what a process sets up once (the form, fonts, the DICOM library; the form's
//     own part is `form_rss_MB`). Later runs find the memory freed by the one before still kept
//     by the allocator and grow by little (`reopen_peak_rss_share`, the largest of them). The
//     peer's peak is reported beside it.
// Times are wall-clock (the run spans timers, worker threads and the server); each side's fastest
// of ten passes is reported, the passes of the two sides taking turns: on a shared machine a
// single pass of either side may take a third longer.

#include <benchmark/benchmark.h>
#include <curl/curl.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QApplication>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "ViewerPlugin/control/VeX.h"
#include "ViewerPlugin/control/VeXComponent.h"
#include "ViewerPlugin/transfer/CommonHelper.h"
#include "ViewerPlugin/transfer/MetaData.h"
#include "bench/BenchControl.h"
#include "bench/BenchSeries.h"
#include "host/HostPage.h"
#include "platform/DebugOutput.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr int kSlices = 500;
constexpr double kPixelBytes = static_cast<double>(kSlices) * 512 * 512 * 2;
constexpr double kNone = std::numeric_limits<double>::infinity();
const std::string kSeriesRoot = "1.2.826.0.1.3680043.2.9471.111.9.2";

double Since(Clock::time_point t0) { return std::chrono::duration<double>(Clock::now() - t0).count(); }

std::string ReadBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// Runs the event loop as the host does, sleeping until something happens (the control's 10 ms
// timers wake it at the latest), until `done` or `seconds` passed; true when done. A loop that
// polled would take a core from the workers and the server.
bool WaitFor(const std::function<bool()>& done, double seconds) {
    const auto t0 = Clock::now();
    while (!done()) {
        if (Since(t0) > seconds) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
    }
    return true;
}

// ---------------------------------------------------------------------------------------- memory

// A "VmHWM:" or "VmRSS:" figure of this process in bytes, or -1.
double StatusBytes(const char* key) {
    std::ifstream in("/proc/self/status");
    std::string line;
    const size_t n = std::strlen(key);
    while (std::getline(in, line)) {
        if (line.compare(0, n, key) == 0) return std::strtod(line.c_str() + n, nullptr) * 1024.0;
    }
    return -1;
}

// Starts a new high-water mark at the present resident size (Linux 4.0 and later); returns that
// size, or -1 when /proc/self/clear_refs cannot be written.
double ResetPeak() {
    const int fd = ::open("/proc/self/clear_refs", O_WRONLY | O_CLOEXEC);
    if (fd < 0) return -1;
    const bool written = ::write(fd, "5", 1) == 1;
    ::close(fd);
    return written ? std::max(StatusBytes("VmRSS:"), StatusBytes("VmHWM:")) : -1;
}

// True when a reset really lowers the mark: 64 MB touched and given back must leave it.
bool PeakResetWorks() {
    constexpr size_t kSize = 64u << 20;
    void* block = ::mmap(nullptr, kSize, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (block == MAP_FAILED) return false;
    std::memset(block, 1, kSize);
    const double raised = StatusBytes("VmHWM:");
    ::munmap(block, kSize);
    return ResetPeak() > 0 && StatusBytes("VmHWM:") < raised - static_cast<double>(kSize) / 2;
}

// ---------------------------------------------------------------------------------------- world

// The series, made once under the build tree; a marker beside it says it was made whole.
std::string SeriesFolder() {
    const std::string root = VEX_BENCH_DATA_DIR, folder = root + "/ct500", marker = root + "/ct500.complete";
    if (fs::exists(marker)) return folder;
    std::error_code ec;
    fs::remove_all(folder, ec);
    fs::create_directories(folder);
    std::fprintf(stderr, "making %d slices in %s (once)\n", kSlices, folder.c_str());
    vex::bench::GenerateCtSeries(folder, kSlices);
    std::ofstream(marker) << kSlices << "\n";
    return folder;
}

// vexarchive serving `folder`, in a child process that ends with this one.
struct Archive {
    pid_t pid = -1;
    std::string base;  // "http://127.0.0.1:<port>"

    explicit Archive(const std::string& folder) {
        int out[2];
        if (::pipe2(out, O_CLOEXEC) != 0) std::abort();
        const pid_t parent = ::getpid();
        pid = ::fork();
        if (pid < 0) std::abort();
        if (pid == 0) {
            // Only async-signal-safe calls until exec.
            ::prctl(PR_SET_PDEATHSIG, SIGTERM);
            if (::getppid() != parent) ::_exit(127);
            ::dup2(out[1], STDOUT_FILENO);
            const char* argv[] = {VEX_ARCHIVE_PROGRAM, folder.c_str(), "0", nullptr};
            ::execv(argv[0], const_cast<char* const*>(argv));
            ::_exit(127);
        }
        ::close(out[1]);
        // Its first line: "<base URL> (<n> images)".
        std::string line;
        char c = 0;
        while (::read(out[0], &c, 1) == 1 && c != '\n') line.push_back(c);
        ::close(out[0]);
        base = line.substr(0, line.find(' '));
        const std::string indexed = std::to_string(kSlices) + " images)";
        if (base.rfind("http://127.0.0.1:", 0) != 0 || line.find(indexed) == std::string::npos) {
            std::fprintf(stderr, "vexarchive did not start: %s\n", line.c_str());
            std::abort();
        }
    }
    ~Archive() {
        ::kill(pid, SIGTERM);
        int status = 0;
        ::waitpid(pid, &status, 0);
    }
    Archive(const Archive&) = delete;
    Archive& operator=(const Archive&) = delete;
};

// A private world: its own data, cache and machine folders, the archive with the series and its
// page (uncompressed transfer), the support libraries of the build.
struct World {
    std::string dir, series;
    std::unique_ptr<Archive> archive;
    vex::host::TPage page;
    std::vector<std::string> uids, urls;
    double fileBytes = 0;  // the stored files, headers and pixels

    World() {
        char tmpl[] = "/tmp/vex_bench_scale_XXXXXX";
        if (!mkdtemp(tmpl)) std::abort();
        dir = tmpl;
        for (const char* sub : {"/data", "/cache", "/common", "/peer"}) fs::create_directories(dir + sub);
        setenv("XDG_DATA_HOME", (dir + "/data").c_str(), 1);
        setenv("XDG_CACHE_HOME", (dir + "/cache").c_str(), 1);
        setenv("VEX_COMMON_APPDATA", (dir + "/common").c_str(), 1);
        series = SeriesFolder();
        archive = std::make_unique<Archive>(series);
        std::string text, error;
        if (!vex::host::LoadPage(archive->base + "/vex.page", text, error)) {
            std::fprintf(stderr, "no page: %s\n", error.c_str());
            std::abort();
        }
        page = vex::host::ParsePage(text);
        if (!page.Errors.empty()) std::abort();
        std::string server, alias, list;
        for (vex::host::TPagePut& put : page.Puts) {
            if (put.Name == "Compression") put.Value = "false";
            if (put.Name == "ServerURL") server = put.Value;
            if (put.Name == "Alias") alias = put.Value;
            if (put.Name == "LoadImageUID") list = put.Value;
        }
        for (size_t at = 0, end; (end = list.find("@#", at)) != std::string::npos; at = end + 2) {
            uids.push_back(list.substr(at, end - at));
            urls.push_back(server + alias + "/viewer.php?uid=" + uids.back());
        }
        if (uids.size() != static_cast<size_t>(kSlices)) std::abort();
        for (const std::string& uid : uids) fileBytes += static_cast<double>(fs::file_size(Stored(uid)));
        // The control loads the DICOM library itself, during the first run.
        vex::TVeX::SetSupportLibraryFolder(VEX_LIB_DIR);
    }
    ~World() {
        archive.reset();
        std::error_code ec;
        fs::remove_all(dir, ec);
    }

    // The archive's stored file of a slice (the generator names slice i "CT<i>.dcm").
    std::string Stored(const std::string& uid) const {
        char name[32];
        std::snprintf(name, sizeof name, "/CT%04d.dcm", std::atoi(uid.substr(kSeriesRoot.size() + 1).c_str()));
        return series + name;
    }

    static std::string CacheDir() {
        std::string cache;
        vex::TCommonHelper::GetCacheDir(cache);
        return cache;
    }
    static void Empty(const std::string& folder) {
        std::error_code ec;
        for (const auto& entry : fs::directory_iterator(folder, ec)) fs::remove_all(entry.path(), ec);
    }
};

World& TheWorld() {
    static World world;
    return world;
}

using Control = vex::bench::TBenchControl;

// ---------------------------------------------------------------------------------------- runs

struct Run {
    double seconds = -1;    // puts to the last slice cached
    double firstTick = -1;  // puts to the primary worker's start
    double peakGrowth = 0;  // peak bytes above the resident size before the run
    double formGrowth = 0;  // of which the control made and shown, before the first put
};

// Our run: a control made on an emptied day cache opens the page's series.
Run OpenSeries() {
    World& world = TheWorld();
    const std::string cache = World::CacheDir();
    World::Empty(cache);
    Run run;
    const double before = ResetPeak();
    if (before < 0) return run;
    {
        Control control;
        vex::TVeX& form = *control.form;
        form.resize(1304, 702);
        form.show();
        run.formGrowth = StatusBytes("VmHWM:") - before;
        const auto t0 = Clock::now();
        if (!control.Put(world.page)) return run;
        const bool loaded = WaitFor(
            [&] {
                if (run.firstTick < 0 && form.PrimaryRunning) run.firstTick = Since(t0);
                return form.MetaData && form.MetaData->IsSeriesLoadedWithIndex(0, 0);
            },
            600);
        const double seconds = Since(t0);
        run.peakGrowth = StatusBytes("VmHWM:") - before;
        control.Release();
        if (!loaded) return run;
        run.seconds = seconds;
    }
    for (const std::string& uid : world.uids) {
        if (!fs::is_regular_file(cache + uid)) run.seconds = -1;
    }
    return run;
}

size_t WriteToFile(char* data, size_t size, size_t count, void* user) {
    return std::fwrite(data, size, count, static_cast<FILE*>(user)) * size;
}

// The peer: the reused handle fetches every slice in page order into its own file.
Run CurlPass(CURL* curl) {
    World& world = TheWorld();
    const std::string folder = world.dir + "/peer/";
    World::Empty(folder);
    Run run;
    const double before = ResetPeak();
    if (before < 0) return run;
    const auto t0 = Clock::now();
    for (size_t i = 0; i < world.uids.size(); ++i) {
        FILE* f = std::fopen((folder + world.uids[i]).c_str(), "wb");
        if (f == nullptr) return run;
        curl_easy_setopt(curl, CURLOPT_URL, world.urls[i].c_str());
        curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, WriteToFile);
        curl_easy_setopt(curl, CURLOPT_WRITEDATA, f);
        const CURLcode code = curl_easy_perform(curl);
        long status = 0;
        curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
        const bool closed = std::fclose(f) == 0;
        if (code != CURLE_OK || status != 200 || !closed) return run;
    }
    run.seconds = Since(t0);
    run.peakGrowth = StatusBytes("VmHWM:") - before;
    return run;
}

void BM_OpenLongSeries(benchmark::State& state) {
    World& world = TheWorld();
    if (!PeakResetWorks()) {
        state.SkipWithError("the peak resident size cannot be reset through /proc/self/clear_refs");
        return;
    }
    CURL* curl = curl_easy_init();
    // A first run of each side; both must hold the archive's files byte for byte.
    const Run first = OpenSeries();
    if (first.seconds < 0 || CurlPass(curl).seconds < 0) {
        state.SkipWithError("a pass did not fetch every slice");
        curl_easy_cleanup(curl);
        return;
    }
    const std::string cache = World::CacheDir();
    for (const std::string& uid : world.uids) {
        const std::string stored = ReadBytes(world.Stored(uid));
        if (stored.empty() || ReadBytes(cache + uid) != stored || ReadBytes(world.dir + "/peer/" + uid) != stored) {
            state.SkipWithError("a cached or fetched slice differs from the archive's file");
            curl_easy_cleanup(curl);
            return;
        }
    }
    double ours = kNone, theirs = kNone, tick = 0, reopenPeak = 0, peerPeak = 0;
    for (auto _ : state) {
        const Run a = OpenSeries();
        const Run b = CurlPass(curl);
        if (a.seconds < 0 || b.seconds < 0) {
            state.SkipWithError("a pass failed");
            break;
        }
        if (a.seconds < ours) {
            ours = a.seconds;
            tick = a.firstTick;
        }
        theirs = std::min(theirs, b.seconds);
        reopenPeak = std::max(reopenPeak, a.peakGrowth);
        peerPeak = std::max(peerPeak, b.peakGrowth);
        state.SetIterationTime(a.seconds);
    }
    curl_easy_cleanup(curl);
    World::Empty(cache);
    World::Empty(world.dir + "/peer/");
    state.counters["ours_s"] = ours;
    state.counters["curl_s"] = theirs;
    state.counters["speedup_vs_curl"] = theirs / ours;
    state.counters["MB_per_s"] = world.fileBytes / 1e6 / ours;
    state.counters["curl_MB_per_s"] = world.fileBytes / 1e6 / theirs;
    state.counters["first_poll_tick_ms"] = tick * 1e3;
    state.counters["peak_rss_MB"] = first.peakGrowth / 1e6;
    state.counters["peak_rss_share"] = first.peakGrowth / kPixelBytes;
    state.counters["form_rss_MB"] = first.formGrowth / 1e6;
    state.counters["reopen_peak_rss_share"] = reopenPeak / kPixelBytes;
    state.counters["curl_peak_rss_MB"] = peerPeak / 1e6;
}
BENCHMARK(BM_OpenLongSeries)->Iterations(10)->UseManualTime()->Unit(benchmark::kMillisecond);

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
