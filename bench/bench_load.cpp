// Loading into the pane, file name to shown picture, on the 120 CT slices of tools/gen_bench_ct.py
// (512 x 512, signed 16-bit), each against the reference it replaces, in the same run:
//  1. SetDCMfilename of a slice against DCMTK's DicomImage(file) + setWindow (the same window) +
//     getOutputData(8); the pictures are compared (within 1) before timing.
//  2. The slice as lossless JPEG (dcmcjpeg): the first view of a fresh copy in the day cache (the
//     copy is made untimed; the load decodes it once in the pane and gives its native copy to the
//     writer thread, which writes it over the file while the image is looked at: untimed, each
//     write ends before the next view) against DicomImage of the compressed file; then later
//     views of the converted copies.
//  3. Showing a slice again from the owner's cache list against a full load.
//  4. A slice (pydicom's CT_small) carrying two million tiny items in its Referenced Image
//     Sequence (64 MB) or in a private sequence (52 MB), or two million private elements (20 MB):
//     the pane's load as it reads them (past the tree's node limit passed over) against the same
//     load keeping every item and element (as the reader did before) and DicomImage; the thread's
//     time and the peak resident memory each load adds.
// Each prints its ratio as a user counter (reference time / ours; for 3 cached / uncached). Times
// are the thread's processor time, and each side's fastest pass counts, so load elsewhere on the
// machine lands on neither.

#include <benchmark/benchmark.h>

#include "bench/BenchMain.h"
#include <dcmtk/dcmdata/dctk.h>
#include <dcmtk/dcmimgle/dcmimage.h>
#include <dcmtk/dcmjpeg/djdecode.h>
#include <malloc.h>
#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "ViewerPlugin/dicom/DicomHolder.h"
#include "ViewerPlugin/view/pane/CacheList.h"
#include "ViewerPlugin/view/pane/NativeCopy.h"
#include "ViewerPlugin/view/pane/TdView.h"
#include "bench/BenchClock.h"
#include "bench/BenchPictures.h"
#include "tests/dicom/ManyItems.h"
#include "platform/DebugOutput.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
// Both sides of each pair run on this one thread.
using Clock = vex::bench::TThreadClock;

constexpr int kSlices = 120;

int Run(const std::vector<std::string>& args) {
    std::vector<char*> argv;
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    pid_t pid = 0;
    if (posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return -1;
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

class Series {
public:
    Series() {
        char tmpl[] = "/tmp/vex_bench_load_XXXXXX";
        if (!mkdtemp(tmpl)) std::abort();
        dir_ = tmpl;
        fs::create_directory(Cache());
        if (Run({"/usr/bin/python3", std::string(VEX_SOURCE_DIR) + "/tools/gen_bench_ct.py", dir_,
                 std::to_string(kSlices)}) != 0) {
            std::fprintf(stderr, "tools/gen_bench_ct.py failed (needs /usr/bin/python3 with pydicom and numpy)\n");
            std::abort();
        }
        for (int i = 1; i <= kSlices; ++i) {
            char name[32];
            std::snprintf(name, sizeof name, "/CT%04d.dcm", i);
            files_.push_back(dir_ + name);
        }
        for (int i = 0; i < 2; ++i) {
            const std::string out = dir_ + "/ljpeg" + std::to_string(i) + ".dcm";
            if (Run({"dcmcjpeg", "+e1", files_[static_cast<size_t>(i)], out}) != 0) {
                std::fprintf(stderr, "dcmcjpeg failed\n");
                std::abort();
            }
            lossless_.push_back(out);
        }
        vex::TDICOM::GetInstance(fs::path(VEX_DICOM_LIBRARY).parent_path().string() + "/", "dicom.dll");
        DJDecoderRegistration::registerCodecs();
    }
    ~Series() {
        std::error_code ec;
        fs::remove_all(dir_, ec);
    }
    const std::vector<std::string>& Files() const { return files_; }
    const std::vector<std::string>& Lossless() const { return lossless_; }
    std::string Cache() const { return dir_ + "/cache"; }

private:
    std::string dir_;
    std::vector<std::string> files_;
    std::vector<std::string> lossless_;
};

const Series& TheSeries() {
    static Series series;
    return series;
}

void Prepare(vex::TdView& pane, const std::string& cache) {
    pane.SetPaneBounds(0, 0, 700, 700);
    pane.SetDayCacheFolder(cache);
    pane.FDCMbestFitZoom = false;
    pane.FDCMzoomPct = 100;
}

using vex::bench::DcmtkPicture;
using vex::bench::Grey;
using vex::bench::SameWithin1;

constexpr double kNone = std::numeric_limits<double>::infinity();

template <class F>
double Seconds(int n, F f) {
    const auto t0 = Clock::now();
    for (int i = 0; i < n; ++i) f(i);
    return std::chrono::duration<double>(Clock::now() - t0).count() / n;
}

void BM_LoadSlice(benchmark::State& state) {
    vex::platform::SetDebugSink([](std::string_view) {});
    const Series& s = TheSeries();
    vex::TdView pane;
    Prepare(pane, s.Cache());
    pane.SetDCMfilename(s.Files()[0]);
    const double center = pane.FDCMwinCenter, width = pane.FDCMwinWidth;
    const bool same = SameWithin1(Grey(pane.Image.Picture), DcmtkPicture(s.Files()[0], center, width));
    if (!same) state.SkipWithError("the pane's picture differs from DCMTK's by more than 1");
    const int n = kSlices;
    double ours = kNone, dcmtk = kNone;
    for (auto _ : state) {
        ours = std::min(ours, Seconds(n, [&](int i) { pane.SetDCMfilename(s.Files()[size_t(i)]); }));
        dcmtk = std::min(dcmtk, Seconds(n, [&](int i) { benchmark::DoNotOptimize(DcmtkPicture(s.Files()[size_t(i)], center, width)); }));
    }
    state.counters["ours_ms"] = ours * 1e3;
    state.counters["dcmtk_ms"] = dcmtk * 1e3;
    state.counters["speedup_vs_dcmtk"] = dcmtk / ours;
}
BENCHMARK(BM_LoadSlice)->Iterations(5)->Unit(benchmark::kMillisecond);

void BM_LoadLosslessJpeg(benchmark::State& state) {
    vex::platform::SetDebugSink([](std::string_view) {});
    const Series& s = TheSeries();
    vex::TdView pane;
    Prepare(pane, s.Cache());
    const int n = 20;
    double first = kNone, later = kNone, dcmtk = kNone;
    std::vector<std::string> copies;
    for (auto _ : state) {
        double total = 0;
        copies.clear();
        for (int i = 0; i < n; ++i) {
            // A fresh copy in the day cache, as a download leaves it (untimed).
            const std::string copy = s.Cache() + "/1.2.826.0.1.3680043.2.9471.77." + std::to_string(i);
            fs::copy_file(s.Lossless()[size_t(i % 2)], copy, fs::copy_options::overwrite_existing);
            copies.push_back(copy);
            const auto t0 = Clock::now();
            pane.SetDCMfilename(copy);
            total += std::chrono::duration<double>(Clock::now() - t0).count();
            vex::WaitForAllWrites();
        }
        first = std::min(first, total / n);
        later = std::min(later, Seconds(n, [&](int i) { pane.SetDCMfilename(copies[size_t(i)]); }));
        dcmtk = std::min(dcmtk, Seconds(n, [&](int i) {
            benchmark::DoNotOptimize(DcmtkPicture(s.Lossless()[size_t(i % 2)], pane.FDCMwinCenter, pane.FDCMwinWidth));
        }));
    }
    const bool same = SameWithin1(Grey(pane.Image.Picture), DcmtkPicture(copies.back(), pane.FDCMwinCenter, pane.FDCMwinWidth));
    state.counters["pictures_match"] = same ? 1 : 0;
    state.counters["first_view_ms"] = first * 1e3;
    state.counters["later_view_ms"] = later * 1e3;
    state.counters["dcmtk_ms"] = dcmtk * 1e3;
    state.counters["speedup_vs_dcmtk"] = dcmtk / first;
    state.counters["later_speedup_vs_dcmtk"] = dcmtk / later;
}
BENCHMARK(BM_LoadLosslessJpeg)->Iterations(3)->Unit(benchmark::kMillisecond);

void BM_ShowCachedAgain(benchmark::State& state) {
    vex::platform::SetDebugSink([](std::string_view) {});
    const Series& s = TheSeries();
    vex::TdcmCacheList cache(int64_t{256} * 1024 * 1024);
    vex::TdView cached, plain;
    Prepare(cached, s.Cache());
    Prepare(plain, s.Cache());
    cached.FCacheList = &cache;
    cached.CacheDicomObjects = true;
    const int n = 20;
    for (int i = 0; i < n; ++i) cached.SetDCMfilename(s.Files()[size_t(i)]);
    double hit = kNone, full = kNone;
    for (auto _ : state) {
        hit = std::min(hit, Seconds(n, [&](int i) { cached.SetDCMfilename(s.Files()[size_t(i)]); }));
        full = std::min(full, Seconds(n, [&](int i) { plain.SetDCMfilename(s.Files()[size_t(i)]); }));
    }
    state.counters["cached_ms"] = hit * 1e3;
    state.counters["uncached_ms"] = full * 1e3;
    state.counters["cached_over_uncached"] = hit / full;
}
BENCHMARK(BM_ShowCachedAgain)->Iterations(5)->Unit(benchmark::kMillisecond);

// Kilobytes of the process's resident memory: now, or at its peak since ResetPeakResident.
int64_t ResidentKb(const char* field) {
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind(field, 0) == 0) return std::strtoll(line.c_str() + std::string_view(field).size(), nullptr, 10);
    return -1;
}
// Gives the allocator's free pages back first: memory an earlier load freed would otherwise be
// reused without showing in the peak.
void ResetPeakResident() {
    malloc_trim(0);
    std::ofstream("/proc/self/clear_refs") << "5";
}

// CT_small with two million of `kind` put in, written once into a temporary folder.
std::string ManyFile(vex::test::TMany kind) {
    static std::string dir;
    if (dir.empty()) {
        char tmpl[] = "/tmp/vex_bench_many_XXXXXX";
        if (!mkdtemp(tmpl)) std::abort();
        dir = tmpl;
        fs::create_directory(dir + "/cache");
        std::atexit([] { std::error_code ec; fs::remove_all(dir, ec); });
    }
    const std::string file = dir + "/many" + std::to_string(static_cast<int>(kind)) + ".dcm";
    if (!fs::exists(file)) {
        std::ifstream in(std::string(VEX_PYDICOM_DIR) + "/data/test_files/CT_small.dcm", std::ios::binary);
        const std::string slice((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        const std::string bytes = vex::test::WithMany(slice, kind, 2000000);
        if (bytes.empty()) std::abort();
        std::ofstream(file, std::ios::binary) << bytes;
    }
    return file;
}

// One load of `file` into a fresh pane (keeping every item and element when `keepAll`): the
// thread's time, the resident memory it added at its peak, and the pane's picture.
struct TManyLoad {
    double seconds = kNone;
    double wallSeconds = kNone;
    double peakMb = 0;
    std::vector<uint8_t> picture;
    int64_t passedOver = 0;
};
TManyLoad LoadMany(const std::string& file, bool keepAll) {
    TManyLoad out;
    const std::string cache = fs::path(file).parent_path().string() + "/cache";
    ResetPeakResident();
    const int64_t before = ResidentKb("VmRSS:");
    {
        vex::TdView pane;
        Prepare(pane, cache);
        if (keepAll) {
            pane.FHdrObj = std::make_shared<vex::TdcmHdrObj>();
            pane.FHdrObj->LoadPixelData = true;
            pane.FHdrObj->OwnerView = &pane;
            pane.FHdrObj->NodeLimit = -1;
        }
        const auto t0 = Clock::now();
        const auto w0 = std::chrono::steady_clock::now();
        if (!pane.SetDCMfilename(file) || !pane.FImageLoaded) std::abort();
        out.seconds = std::chrono::duration<double>(Clock::now() - t0).count();
        out.wallSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - w0).count();
        out.peakMb = static_cast<double>(ResidentKb("VmHWM:") - before) / 1024.0;
        out.picture = Grey(pane.Image.Picture);
        out.passedOver = pane.FHdrObj->ItemsPassedOver + pane.FHdrObj->ElementsPassedOver;
    }
    return out;
}

void BM_LoadManyItems(benchmark::State& state) {
    vex::platform::SetDebugSink([](std::string_view) {});
    TheSeries();  // the outside library and the codecs
    const auto kind = static_cast<vex::test::TMany>(state.range(0));
    const std::string file = ManyFile(kind);
    TManyLoad ours, keepAll;
    double dcmtk = kNone, dcmtkWall = kNone, dcmtkPeak = 0;
    std::vector<uint8_t> dcmtkPicture;
    double center = 0, width = 0;
    {
        vex::TdView pane;
        Prepare(pane, fs::path(file).parent_path().string() + "/cache");
        pane.SetDCMfilename(file);
        center = pane.FDCMwinCenter;
        width = pane.FDCMwinWidth;
    }
    for (auto _ : state) {
        TManyLoad a = LoadMany(file, false);
        TManyLoad b = LoadMany(file, true);
        ResetPeakResident();
        const int64_t before = ResidentKb("VmRSS:");
        const auto t0 = Clock::now();
        const auto w0 = std::chrono::steady_clock::now();
        dcmtkPicture = DcmtkPicture(file, center, width);
        dcmtk = std::min(dcmtk, std::chrono::duration<double>(Clock::now() - t0).count());
        dcmtkWall = std::min(dcmtkWall, std::chrono::duration<double>(std::chrono::steady_clock::now() - w0).count());
        dcmtkPeak = static_cast<double>(ResidentKb("VmHWM:") - before) / 1024.0;
        if (a.seconds < ours.seconds) ours = std::move(a);
        if (b.seconds < keepAll.seconds) keepAll = std::move(b);
    }
    if (!SameWithin1(ours.picture, dcmtkPicture) || ours.picture != keepAll.picture) {
        state.SkipWithError("the pictures differ");
        return;
    }
    const double fileMb = static_cast<double>(fs::file_size(file)) / 1048576.0;
    state.counters["file_mb"] = fileMb;
    state.counters["passed_over"] = static_cast<double>(ours.passedOver);
    state.counters["ours_ms"] = ours.seconds * 1e3;
    state.counters["ours_wall_ms"] = ours.wallSeconds * 1e3;
    state.counters["ours_peak_mb"] = ours.peakMb;
    state.counters["keep_all_ms"] = keepAll.seconds * 1e3;
    state.counters["keep_all_wall_ms"] = keepAll.wallSeconds * 1e3;
    state.counters["keep_all_peak_mb"] = keepAll.peakMb;
    state.counters["dcmtk_ms"] = dcmtk * 1e3;
    state.counters["dcmtk_peak_mb"] = dcmtkPeak;
    state.counters["speedup_vs_dcmtk"] = dcmtk / ours.seconds;
    state.counters["speedup_vs_keep_all"] = keepAll.seconds / ours.seconds;
}
BENCHMARK(BM_LoadManyItems)
    ->Arg(static_cast<int>(vex::test::TMany::PublicItems))
    ->Arg(static_cast<int>(vex::test::TMany::PrivateItems))
    ->Arg(static_cast<int>(vex::test::TMany::PrivateElements))
    ->Iterations(2)
    ->Unit(benchmark::kMillisecond);

}  // namespace

VEX_BENCHMARK_MAIN()
