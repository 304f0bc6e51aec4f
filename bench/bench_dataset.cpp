// The dataset reader against DCMTK's DcmFileFormat::loadFile on a series of 120 CT slices of
// 512x512 (made at start by tools/gen_bench_ct.py with pydicom in a temporary folder):
//  - header only: ours without pixel data, DCMTK with its default lazy loading of large values;
//  - full read: ours with pixel data, DCMTK with every value loaded.
// BM_Ratio runs both in one loop and reports DCMTK's time over ours (goal for the full read: >= 2),
// with the cost of merely copying the files into memory beside them.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include <dcmtk/dcmdata/dcfilefo.h>
#include <dcmtk/dcmdata/dcdeftag.h>

#include "ViewerPlugin/dicom/DatasetTree.h"
#include "bench/BenchSeries.h"

namespace {

constexpr int kSlices = 120;

using Series = vex::bench::TBenchSeries;

const Series& TheSeries() {
    static Series series(kSlices);
    return series;
}

size_t OurRead(const std::string& file, bool pixels) {
    vex::TdcmHdrObj tree;
    tree.LoadPixelData = pixels;
    tree.SetFilename(file);
    vex::TdcmTag* tag = tree.FindTag(0x7FE0, 0x0010);
    return tag ? tag->Value.size() : 0;
}

size_t DcmtkRead(const std::string& file, bool pixels) {
    DcmFileFormat ff;
    OFCondition status = pixels ? ff.loadFile(file.c_str(), EXS_Unknown, EGL_noChange, 0xFFFFFFFFu) : ff.loadFile(file.c_str());
    if (status.bad()) std::abort();
    const Uint16* data = nullptr;
    unsigned long count = 0;
    if (pixels) ff.getDataset()->findAndGetUint16Array(DCM_PixelData, data, &count);
    return count;
}

template <size_t (*Read)(const std::string&, bool)>
void ReadSeries(benchmark::State& state, bool pixels) {
    const auto& files = TheSeries().Files();
    for (auto _ : state)
        for (const auto& f : files) benchmark::DoNotOptimize(Read(f, pixels));
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(files.size()));
}

void BM_OursHeaderOnly(benchmark::State& state) { ReadSeries<OurRead>(state, false); }
void BM_DcmtkHeaderOnly(benchmark::State& state) { ReadSeries<DcmtkRead>(state, false); }
void BM_OursFull(benchmark::State& state) { ReadSeries<OurRead>(state, true); }
void BM_DcmtkFull(benchmark::State& state) { ReadSeries<DcmtkRead>(state, true); }
BENCHMARK(BM_OursHeaderOnly)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DcmtkHeaderOnly)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OursFull)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DcmtkFull)->Unit(benchmark::kMillisecond);

// What any reader that keeps the pixel bytes must at least spend on a file: open it, read it whole
// by one pread into a buffer that is not zero-filled, close it; no parse. On a warm cache this is
// the copy from the page cache, bound by memory bandwidth, and it dominates a full read.
size_t CopyFloorRead(const std::string& file, bool) {
    int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) std::abort();
    struct stat st {};
    if (::fstat(fd, &st) != 0) std::abort();
    const size_t size = static_cast<size_t>(st.st_size);
    std::unique_ptr<char[]> buffer(new char[size]);
    const ssize_t got = ::pread(fd, buffer.get(), size, 0);
    ::close(fd);
    if (got != static_cast<ssize_t>(size)) std::abort();
    return static_cast<size_t>(static_cast<unsigned char>(buffer[size - 1]));
}

// Both readers over the series in one run, so the ratio comes from one run. The readers take turns
// pass by pass (a pass reads the whole series, so neither finds the files in the processor's
// caches after the other) and each reader's fastest pass counts: a burst of load from elsewhere on
// the machine then lands on neither. Each timed pass follows an untimed one of the same reader: the
// cost of a full read is mostly memory traffic, and whether the allocator hands back pages already
// touched by the previous file decides much of it; each reader is timed in the steady state it
// reaches on its own. The copy floor (CopyFloorRead) is timed the same way: full_dcmtk_over_floor
// is the most any full reader could reach on this machine.
void BM_Ratio(benchmark::State& state) {
    const auto& files = TheSeries().Files();
    using Clock = std::chrono::steady_clock;
    using Read = size_t (*)(const std::string&, bool);
    auto pass = [&](Read read, bool pixels) {
        for (const auto& f : files) benchmark::DoNotOptimize(read(f, pixels));  // settle
        auto t0 = Clock::now();
        for (const auto& f : files) benchmark::DoNotOptimize(read(f, pixels));
        return std::chrono::duration<double>(Clock::now() - t0).count();
    };
    const double none = std::numeric_limits<double>::infinity();
    double ours[2] = {none, none}, dcmtk[2] = {none, none}, floor = none;
    for (auto _ : state) {
        for (int round = 0; round < 3; ++round) {
            for (int pixels = 0; pixels < 2; ++pixels) {
                ours[pixels] = std::min(ours[pixels], pass(OurRead, pixels != 0));
                dcmtk[pixels] = std::min(dcmtk[pixels], pass(DcmtkRead, pixels != 0));
            }
            floor = std::min(floor, pass(CopyFloorRead, true));
        }
    }
    state.counters["header_dcmtk_over_ours"] = dcmtk[0] / ours[0];
    state.counters["full_dcmtk_over_ours"] = dcmtk[1] / ours[1];
    state.counters["full_ours_ms"] = ours[1] * 1e3;
    state.counters["full_dcmtk_ms"] = dcmtk[1] * 1e3;
    state.counters["full_floor_ms"] = floor * 1e3;
    state.counters["full_dcmtk_over_floor"] = dcmtk[1] / floor;
}
BENCHMARK(BM_Ratio)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
