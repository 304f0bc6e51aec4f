// The view manager stepping through 300 cached slices of tools/gen_bench_ct.py: end to end in a
// 2x2 unit, and by two linked panes in compare mode (manual, automatic) against a second series of
// 2 mm spacing. Each is measured against the panes' own loads of the same files in the same run,
// step by step; "overhead_pct" is the share the manager, the composites and the synchronisation
// add to the median step.
//
// BM_MultiFrameUnitOf9: a 3x3 unit showing frames 1 to 9 of one large object of the day cache
// (tools/gen_multiframe_object.py: 512 x 512 x 300 frames of 16 bits, 157 MB; Enhanced MR of 64 x 64
// with 2,000 and 6,000 frames and per-frame functional groups), as on arrival or at a later start:
// the UI thread's wall and processor time for the one LoadImage, and the peak resident memory it
// adds. Against DCMTK reading the object with its large values left in the file and taking the
// nine frames' bytes (DcmPixelData::getUncompressedFrame), after checking that every pane holds
// the samples of its frame as DCMTK gives them.

#include <benchmark/benchmark.h>

#include "bench/BenchMain.h"

#include <algorithm>
#include <bit>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <dcmtk/dcmdata/dctk.h>
#include <sys/wait.h>
#include <spawn.h>

#include <cstring>
#include <fstream>
#include <sstream>

#include "ViewerPlugin/dicom/DicomHolder.h"
#include "ViewerPlugin/dicom/PRContainer.h"
#include "ViewerPlugin/transfer/CommonHelper.h"
#include "ViewerPlugin/transfer/Database.h"
#include "ViewerPlugin/transfer/MetaData.h"
#include "ViewerPlugin/transfer/SyncController.h"
#include "ViewerPlugin/transfer/ViewManager.h"
#include "ViewerPlugin/view/pane/TdView.h"
#include "bench/BenchClock.h"
#include "bench/BenchSeries.h"
#include "platform/DebugOutput.h"
#include "platform/SupportLibraries.h"
#include "platform/UiDispatcher.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr int kSlices = 300;
constexpr int kCoarse = 150;
const std::string kRoot = "1.2.826.0.1.3680043.2.9471.111.9";
const std::string kStudy = kRoot + ".1";
const std::string kFine = kRoot + ".2";
const std::string kCoarseSeries = kRoot + ".12";

std::string Sop(const std::string& series, int i) { return series + "." + std::to_string(i + 1); }

// Both series in a private day cache under their UIDs; utils.dll from the build's lib/vex/.
struct Study {
    std::string home;
    vex::bench::TBenchSeries fine{kSlices, 2, 1};
    vex::bench::TBenchSeries coarse{kCoarse, 12, 2};
    std::string cache;
    vex::TMetaData meta;

    Study() {
        char tmpl[] = "/tmp/vex_bench_vm_XXXXXX";
        if (!mkdtemp(tmpl)) std::abort();
        home = tmpl;
        setenv("XDG_CACHE_HOME", (home + "/cache").c_str(), 1);
        setenv("XDG_DATA_HOME", (home + "/data").c_str(), 1);
        setenv("VEX_COMMON_APPDATA", (home + "/common").c_str(), 1);
        vex::TCommonHelper::GetCacheDir(cache);
        vex::platform::SetSupportLibraryFolder(fs::path(VEX_UTILS_LIBRARY).parent_path().string());
        vex::TDICOM::GetInstance(fs::path(VEX_DICOM_LIBRARY).parent_path().string() + "/", "dicom.dll");
        for (int i = 0; i < kSlices; ++i) Place(fine.Files()[size_t(i)], kFine, i);
        for (int i = 0; i < kCoarse; ++i) Place(coarse.Files()[size_t(i)], kCoarseSeries, i);
    }
    ~Study() {
        std::error_code ec;
        fs::remove_all(home, ec);
    }
    void Place(const std::string& file, const std::string& series, int i) {
        fs::create_hard_link(file, cache + Sop(series, i));
        meta.AddImage(kStudy, "", series, "", Sop(series, i), "1");
    }
    std::string File(const std::string& series, int i) const { return cache + Sop(series, i); }
    // The series' index in the tree (sorted by UID: "...9.12" comes before "...9.2").
    int32_t Index(const std::string& series) const {
        return static_cast<int32_t>(meta.Studies.Object(0).Series.IndexOf(series));
    }
};

Study& TheStudy() {
    static Study study;
    return study;
}

std::unique_ptr<vex::TdView> NewPane() {
    auto pane = std::make_unique<vex::TdView>(vex::TPaneOwnerKind::Panel);
    pane->SetPaneBounds(0, 0, 512, 512);
    return pane;
}

// Nine panes under a manager over the study, unlocked.
struct Viewer {
    std::vector<std::unique_ptr<vex::TdView>> panes;
    std::shared_ptr<vex::THashDatabase> db = std::make_shared<vex::THashDatabase>();
    std::shared_ptr<vex::TSyncController> sync =
        std::make_shared<vex::TSyncController>(db, std::make_shared<vex::TCommonUtils>(db));
    vex::platform::TQueueDispatcher ui;
    std::unique_ptr<vex::TViewManager> vm;

    explicit Viewer(Study& s) : Viewer(s.meta, s.cache) {}
    Viewer(vex::TMetaData& meta, const std::string& cache) {
        auto tree = std::make_unique<vex::TStorageContainerAdapter>();
        tree->LoadFromMetaData(meta);
        db->SetReferenceTree(std::move(tree));
        vex::TViewManagerContext context{db, sync, &ui, &meta, cache, nullptr};
        vm = std::make_unique<vex::TViewManager>(context);
        for (int k = 0; k < 9; ++k) {
            panes.push_back(NewPane());
            vm->AddView(panes.back().get());
        }
        vm->SetLocked(false);
    }
    ~Viewer() { vm.reset(); }
    std::string Shown(int pane) const { return panes[size_t(pane - 1)]->DicomInfo().SOPInstanceUID; }
};

// Steps 0..n-1 of both, interleaved step by step so that both meet the same machine state, and
// taking turns at going first (the second reads files the first has just brought into the CPU's
// caches). The turns follow the Thue-Morse sequence, not plain alternation: a linked follower
// loads on every other step, and plain alternation let the same side go first on every step
// with two loads. Each step's seconds are kept: on a busy machine the medians tell more than the
// sums.
struct TSteps {
    std::vector<double> Ours, Peer;
};
template <class F, class G>
void Interleaved(int n, F ours, G peer, TSteps& steps) {
    auto timed = [](auto& f, int i) {
        const auto t0 = Clock::now();
        f(i);
        return std::chrono::duration<double>(Clock::now() - t0).count();
    };
    for (int i = 0; i < n; ++i) {
        if (std::popcount(static_cast<unsigned>(i)) % 2 == 0) {
            steps.Ours.push_back(timed(ours, i));
            steps.Peer.push_back(timed(peer, i));
        } else {
            steps.Peer.push_back(timed(peer, i));
            steps.Ours.push_back(timed(ours, i));
        }
    }
}

double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0.0 : v[v.size() / 2];
}

void Report(benchmark::State& state, const TSteps& steps) {
    const double ours = Median(steps.Ours), panes = Median(steps.Peer);
    state.counters["ms_per_step"] = ours * 1e3;
    state.counters["panes_ms_per_step"] = panes * 1e3;
    state.counters["overhead_pct"] = (ours - panes) / panes * 100.0;
    state.counters["speedup_vs_panes"] = panes / ours;
}

void BM_UnitOf4Steps(benchmark::State& state) {
    vex::platform::SetDebugSink([](std::string_view) {});
    Study& s = TheStudy();
    Viewer v(s);
    v.vm->SetActiveSeries(1, 0, 0, s.Index(kFine));
    v.vm->CreateUnit(1, 4);
    // The panes' own loads: four plain panes sharing a container as the manager's do.
    std::vector<std::unique_ptr<vex::TdView>> own;
    auto container = vex::TViewManager::NewPRContainer();
    for (int k = 0; k < 4; ++k) {
        own.push_back(NewPane());
        own.back()->FPRContainer = container.get();
    }
    const int steps = kSlices - 3;
    auto ownStep = [&](int i) {
        for (int k = 0; k < 4; ++k) own[size_t(k)]->SetDCMfilename(s.File(kFine, i + k) + "#FRM1");
    };
    v.vm->LoadImage(1, 10);
    ownStep(10);
    for (int k = 1; k <= 4; ++k)
        if (v.Shown(k) != own[size_t(k - 1)]->DicomInfo().SOPInstanceUID || v.Shown(k) != Sop(kFine, 9 + k) ||
            v.panes[size_t(k - 1)]->Image.Picture.bits != own[size_t(k - 1)]->Image.Picture.bits)
            state.SkipWithError("the unit shows other images than the panes' own loads");
    TSteps times;
    for (auto _ : state) Interleaved(steps, [&](int i) { v.vm->LoadImage(1, i); }, ownStep, times);
    Report(state, times);
}
BENCHMARK(BM_UnitOf4Steps)->Iterations(3)->Unit(benchmark::kMillisecond);

void BM_LinkedPaneSteps(benchmark::State& state) {
    vex::platform::SetDebugSink([](std::string_view) {});
    Study& s = TheStudy();
    Viewer v(s);
    const auto mode = state.range(0) == 0 ? vex::TSyncMode::smManual : vex::TSyncMode::smAutomatic;
    v.sync->SetSyncEnabled(true);
    v.sync->SetSyncMode(mode);
    v.vm->SetCompareMode(true);
    v.vm->SetVisibleViewCount(2);
    v.vm->SetActiveView(1);
    v.vm->SetActiveSeries(2, 0, 0, s.Index(kCoarseSeries));
    v.vm->LoadImage(2, 0);
    v.vm->SetActiveSeries(1, 0, 0, s.Index(kFine));
    v.vm->LoadImage(1, 0);
    v.sync->SetSyncReference(v.panes[0]->DicomInfo());
    v.sync->SetSyncReference(v.panes[1]->DicomInfo());
    // One pass records what pane 2 follows to; the panes' own loads then show the same files.
    std::vector<std::string> follower(kSlices);
    for (int i = 0; i < kSlices; ++i) {
        v.vm->LoadImage(1, i);
        follower[size_t(i)] = v.Shown(2);
    }
    if (follower[20] != Sop(kCoarseSeries, 10) || follower[kSlices - 2] != Sop(kCoarseSeries, kCoarse - 1))
        state.SkipWithError("pane 2 did not follow to the nearest slice");
    auto a = NewPane(), b = NewPane();
    auto ca = vex::TViewManager::NewPRContainer(), cb = vex::TViewManager::NewPRContainer();
    a->FPRContainer = ca.get();
    b->FPRContainer = cb.get();
    TSteps times;
    for (auto _ : state) {
        Interleaved(
            kSlices, [&](int i) { v.vm->LoadImage(1, i); },
            [&](int i) {
                a->SetDCMfilename(s.File(kFine, i) + "#FRM1");
                const std::string& uid = follower[size_t(i)];
                if (b->DicomInfo().SOPInstanceUID != uid) b->SetDCMfilename(s.cache + uid + "#FRM1");
            },
            times);
    }
    Report(state, times);
}
BENCHMARK(BM_LinkedPaneSteps)->Arg(0)->Arg(1)->ArgName("automatic")->Iterations(3)->Unit(benchmark::kMillisecond);

// ---- one large multi-frame object in a 3x3 unit

struct TMultiFrameCase {
    const char* Kind;
    int Rows, Columns, Frames;
};
constexpr TMultiFrameCase kMultiFrameCases[] = {
    {"native", 512, 512, 300}, {"enhanced", 64, 64, 2000}, {"enhanced", 64, 64, 6000}};
const std::string kMfSeries = "1.2.826.0.1.3680043.2.9471.111.51.2";
const std::string kMfSop = "1.2.826.0.1.3680043.2.9471.111.51.3.1";

// The resident set now and its peak since the last reset (kB), from /proc/self/status.
int64_t StatusKb(const char* field) {
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind(field, 0) == 0) return std::stoll(line.substr(std::strlen(field)));
    return -1;
}
// Writing 5 to clear_refs resets the peak resident set to the current one.
void ResetPeakResident() { std::ofstream("/proc/self/clear_refs") << "5"; }

struct MultiFrameStudy {
    std::string home, cache, file;
    vex::TMetaData meta;
    explicit MultiFrameStudy(const TMultiFrameCase& c) {
        char tmpl[] = "/tmp/vex_bench_mf_XXXXXX";
        if (!mkdtemp(tmpl)) std::abort();
        home = tmpl;
        setenv("XDG_CACHE_HOME", (home + "/cache").c_str(), 1);
        setenv("XDG_DATA_HOME", (home + "/data").c_str(), 1);
        setenv("VEX_COMMON_APPDATA", (home + "/common").c_str(), 1);
        vex::TCommonHelper::GetCacheDir(cache);
        vex::platform::SetSupportLibraryFolder(fs::path(VEX_UTILS_LIBRARY).parent_path().string());
        vex::TDICOM::GetInstance(fs::path(VEX_DICOM_LIBRARY).parent_path().string() + "/", "dicom.dll");
        file = cache + kMfSop;
        const std::string script = std::string(VEX_SOURCE_DIR) + "/tools/gen_multiframe_object.py";
        const std::string rows = std::to_string(c.Rows), cols = std::to_string(c.Columns),
                          frames = std::to_string(c.Frames);
        const char* argv[] = {"/usr/bin/python3", script.c_str(), file.c_str(), c.Kind, rows.c_str(), cols.c_str(),
                              frames.c_str(), nullptr};
        pid_t pid = 0;
        int status = 0;
        if (posix_spawn(&pid, argv[0], nullptr, nullptr, const_cast<char* const*>(argv), environ) != 0 ||
            waitpid(pid, &status, 0) < 0 || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
            std::fprintf(stderr, "tools/gen_multiframe_object.py failed (needs /usr/bin/python3 with pydicom and numpy)\n");
            std::abort();
        }
        vex::TCommonHelper::NoteCheckedInCache(file);
        for (int f = 1; f <= c.Frames; ++f)
            if (!meta.AddImage(kStudy, "", kMfSeries, "", kMfSop, std::to_string(f))) std::abort();
    }
    ~MultiFrameStudy() {
        std::error_code ec;
        fs::remove_all(home, ec);
    }
};

// DCMTK's side: the dataset with values over 4 kB left in the file, then frames 1..9 decoded one
// by one into their own buffers.
std::vector<std::vector<uint8_t>> DcmtkFrames(const std::string& file) {
    DcmFileFormat ff;
    if (ff.loadFile(file.c_str(), EXS_Unknown, EGL_noChange, 4096).bad()) return {};
    DcmDataset* ds = ff.getDataset();
    DcmElement* element = nullptr;
    if (ds->findAndGetElement(DCM_PixelData, element).bad() || element == nullptr) return {};
    auto* pixels = static_cast<DcmPixelData*>(element);
    Uint32 frameSize = 0;
    if (pixels->getUncompressedFrameSize(ds, frameSize).bad()) return {};
    std::vector<std::vector<uint8_t>> frames;
    for (Uint32 f = 0; f < 9; ++f) {
        std::vector<uint8_t> bytes(frameSize);
        Uint32 start = 0;
        OFString colour;
        if (pixels->getUncompressedFrame(ds, f, start, bytes.data(), frameSize, colour).bad()) return {};
        frames.push_back(std::move(bytes));
    }
    return frames;
}

void BM_MultiFrameUnitOf9(benchmark::State& state) {
    vex::platform::SetDebugSink([](std::string_view) {});
    const TMultiFrameCase& c = kMultiFrameCases[state.range(0)];
    MultiFrameStudy s(c);
    const int32_t series = static_cast<int32_t>(s.meta.Studies.Object(0).Series.IndexOf(kMfSeries));
    // Both sides give the same samples: each pane's stored values are its frame's bytes.
    const std::vector<std::vector<uint8_t>> reference = DcmtkFrames(s.file);
    if (reference.size() != 9) {
        state.SkipWithError("DCMTK did not give the nine frames");
        return;
    }
    std::vector<double> wall, cpu, peakMb, peerCpu;
    for (auto _ : state) {
        // A fresh viewer each time: the object arrives in nine panes that showed nothing of it, as
        // when it is downloaded or at a later start from the day cache.
        auto v = std::make_unique<Viewer>(s.meta, s.cache);
        v->vm->SetActiveSeries(1, 0, 0, series);
        v->vm->CreateUnit(1, 9);
        const int64_t before = StatusKb("VmRSS:");
        ResetPeakResident();
        const auto t0 = Clock::now();
        const auto c0 = vex::bench::TThreadClock::now();
        v->vm->LoadImage(1, 0);
        cpu.push_back(std::chrono::duration<double>(vex::bench::TThreadClock::now() - c0).count());
        wall.push_back(std::chrono::duration<double>(Clock::now() - t0).count());
        peakMb.push_back(double(StatusKb("VmHWM:") - before) / 1024.0);
        for (int k = 0; k < 9; ++k) {
            const vex::TdView& pane = *v->panes[size_t(k)];
            const std::vector<uint8_t>& want = reference[size_t(k)];
            if (pane.FCurrentFrame != k + 1 || pane.FBuffer16.size() * 2 != want.size() ||
                std::memcmp(pane.FBuffer16.data(), want.data(), want.size()) != 0) {
                state.SkipWithError(("pane " + std::to_string(k + 1) + " does not hold its frame's samples").c_str());
                return;
            }
        }
        v.reset();
        const auto p0 = vex::bench::TThreadClock::now();
        if (DcmtkFrames(s.file).size() != 9) state.SkipWithError("DCMTK failed");
        peerCpu.push_back(std::chrono::duration<double>(vex::bench::TThreadClock::now() - p0).count());
    }
    state.counters["ui_stall_ms"] = Median(wall) * 1e3;
    state.counters["ui_cpu_ms"] = Median(cpu) * 1e3;
    state.counters["peak_mb"] = Median(peakMb);
    state.counters["object_mb"] = double(fs::file_size(s.file)) / (1024.0 * 1024.0);
    state.counters["dcmtk_cpu_ms"] = Median(peerCpu) * 1e3;
    state.counters["speedup_vs_dcmtk"] = Median(peerCpu) / Median(cpu);
}
BENCHMARK(BM_MultiFrameUnitOf9)->DenseRange(0, 2)->ArgName("case")->Iterations(2)->Unit(benchmark::kMillisecond);

}  // namespace

VEX_BENCHMARK_MAIN()
