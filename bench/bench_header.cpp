// Header reads of a CT series: 120 slices of 512 x 512, written at start into a temporary folder
// from pydicom's CT_small.dcm (its real header, new sizes, UIDs and positions). Our header reader
// against DCMTK's loadFile with a max-read-length (values longer than 4 KiB, the pixel data
// among them, are left in the file) and pydicom's dcmread(stop_before_pixels=True) (timed by
// bench/pydicom_header.py). The benchmark of our reader reports both ratios as counters:
// speedup_vs_dcmtk and speedup_vs_pydicom (reference time / our time; goal >= 2 for DCMTK).

#include <benchmark/benchmark.h>
#include <dcmtk/dcmdata/dctk.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "ViewerPlugin/view/image/HeaderReader.h"

namespace {

namespace fs = std::filesystem;

// Each slice's pixel data is 512 × 512 × 2 = 524288 bytes, far above the 4096-byte read limit of
// the DCMTK pass, so that pass leaves it in the file.
constexpr int kSlices = 120;
constexpr int kSize = 512;

// An empty VEX_PYDICOM_DIR falls back to the system-wide pydicom path.
std::string PydicomDir() {
    std::string dir = VEX_PYDICOM_DIR;
    return dir.empty() ? std::string("/usr/lib/python3/dist-packages/pydicom") : dir;
}

// Builds the slices into a fresh mkdtemp folder on construction and deletes the folder on
// destruction; any failure aborts, because neither benchmark can run without the files.
class Series {
public:
    Series() {
        char templ[] = "/tmp/vex_bench_header_XXXXXX";
        if (!mkdtemp(templ)) std::abort();
        dir_ = templ;
        DcmFileFormat source;
        const std::string ct = PydicomDir() + "/data/test_files/CT_small.dcm";
        if (source.loadFile(ct.c_str()).bad()) {
            std::fprintf(stderr, "cannot read %s\n", ct.c_str());
            std::abort();
        }
        // 262144 samples, all set to 1000; only the size matters to the header readers.
        std::vector<Uint16> pixels(static_cast<size_t>(kSize) * kSize, 1000);
        for (int i = 0; i < kSlices; ++i) {
            // Each slice starts from a copy of the loaded template, so values set for one slice
            // never carry into the next.
            DcmFileFormat ff(source);
            DcmDataset* ds = ff.getDataset();
            ds->putAndInsertUint16(DCM_Rows, kSize);
            ds->putAndInsertUint16(DCM_Columns, kSize);
            ds->putAndInsertUint16Array(DCM_PixelData, pixels.data(), static_cast<unsigned long>(pixels.size()));
            const std::string n = std::to_string(i + 1);
            // The suffix i + 1 makes each UID distinct; the meta header gets the same UID so it
            // matches the dataset.
            const std::string uid = "1.2.826.0.1.3680043.2.1143.4242." + n;
            ds->putAndInsertString(DCM_SOPInstanceUID, uid.c_str());
            ff.getMetaInfo()->putAndInsertString(DCM_MediaStorageSOPInstanceUID, uid.c_str());
            ds->putAndInsertString(DCM_InstanceNumber, n.c_str());
            // The z position steps by 2.5 per slice: slice 1 at 0.000000, slice 2 at -2.500000,
            // slice 120 at -297.500000.
            ds->putAndInsertString(DCM_ImagePositionPatient, ("-158.1\\-179.0\\" + std::to_string(-i * 2.5)).c_str());
            const std::string name = dir_ + "/slice" + n + ".dcm";
            if (ff.saveFile(name.c_str(), EXS_LittleEndianExplicit).bad()) std::abort();
            files_.push_back(name);
        }
    }
    // The error_code overload keeps a failed delete from throwing out of the destructor.
    ~Series() {
        std::error_code ec;
        fs::remove_all(dir_, ec);
    }
    const std::vector<std::string>& Files() const { return files_; }
    const std::string& Dir() const { return dir_; }

private:
    std::string dir_;
    std::vector<std::string> files_;
};

// A function-local static: the series is written once, on first use, shared by both benchmarks and
// removed at program exit.
Series& TheSeries() {
    static Series series;
    return series;
}

// One pass of our reader; returns a checksum so nothing is optimised away.
int64_t VexPass(const std::vector<std::string>& files) {
    int64_t sum = 0;
    for (const auto& f : files) {
        std::string name = f;
        vex::DICOMdata d;
        vex::ReadImageHeader(name, d);
        // Sums a few fields of each header, so the reads cannot be dropped as unused and both
        // passes touch comparable data.
        sum += d.Rows + d.Columns + static_cast<int64_t>(d.SeriesInstanceUID.size() + d.SOPInstanceUID.size()) +
               static_cast<int64_t>(d.SpacingX * 1000) + static_cast<int64_t>(d.ImagePositionPatient.size());
    }
    return sum;
}

int64_t DcmtkPass(const std::vector<std::string>& files) {
    int64_t sum = 0;
    for (const auto& f : files) {
        DcmFileFormat ff;
        // EGL_noChange leaves group lengths as read; 4096 is the max-read-length that keeps long
        // values in the file.
        ff.loadFile(f.c_str(), EXS_Unknown, EGL_noChange, 4096);
        DcmDataset* ds = ff.getDataset();
        Uint16 rows = 0, columns = 0;
        OFString series, sop, position;
        Float64 spacing = 0;
        ds->findAndGetUint16(DCM_Rows, rows);
        ds->findAndGetUint16(DCM_Columns, columns);
        ds->findAndGetOFString(DCM_SeriesInstanceUID, series);
        ds->findAndGetOFString(DCM_SOPInstanceUID, sop);
        // Position 1 is the second value of PixelSpacing.
        ds->findAndGetFloat64(DCM_PixelSpacing, spacing, 1);
        ds->findAndGetOFStringArray(DCM_ImagePositionPatient, position);
        sum += rows + columns + static_cast<int64_t>(series.size() + sop.size()) + static_cast<int64_t>(spacing * 1000) +
               static_cast<int64_t>(position.size());
    }
    return sum;
}

template <typename F>
double BestSeconds(F pass, int repeats) {
    // Starts above any real time so the first pass always replaces it; with zero repeats the
    // result stays 1e300.
    double best = 1e300;
    for (int r = 0; r < repeats; ++r) {
        const auto t0 = std::chrono::steady_clock::now();
        benchmark::DoNotOptimize(pass());
        best = std::min(best, std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
    }
    return best;
}

// Runs the script on the series folder and reads the first line it prints; 0 means popen failed or
// nothing was printed, and the caller then leaves out that counter.
double PydicomSeconds(const std::string& dir) {
    const std::string cmd = "/usr/bin/python3 " VEX_SOURCE_DIR "/bench/pydicom_header.py " + dir + " 5";
    FILE* p = popen(cmd.c_str(), "r");
    if (!p) return 0;
    char line[64] = {};
    const bool got = std::fgets(line, sizeof line, p) != nullptr;
    pclose(p);
    return got ? std::atof(line) : 0;  // the script prints a plain C-locale number
}

void BM_HeaderSeries_Vex(benchmark::State& state) {
    const auto& files = TheSeries().Files();
    // The timed loop measures ours alone; the reference ratios come from separate best-of-10
    // passes afterwards, outside the loop.
    for (auto _ : state) benchmark::DoNotOptimize(VexPass(files));
    // The references, timed in the same run the same way (best of several passes).
    const double ours = BestSeconds([&] { return VexPass(files); }, 10);
    const double dcmtk = BestSeconds([&] { return DcmtkPass(files); }, 10);
    const double pydicom = PydicomSeconds(TheSeries().Dir());
    // For example, DCMTK at 0.20 s and ours at 0.08 s give 2.5.
    state.counters["speedup_vs_dcmtk"] = dcmtk / ours;
    if (pydicom > 0) state.counters["speedup_vs_pydicom"] = pydicom / ours;
    // kIsRate divides the file count by the elapsed time, giving files per second.
    state.counters["files_per_s"] = benchmark::Counter(static_cast<double>(files.size()) * state.iterations(),
                                                       benchmark::Counter::kIsRate);
}
BENCHMARK(BM_HeaderSeries_Vex)->Unit(benchmark::kMillisecond);

void BM_HeaderSeries_DcmtkMaxReadLength(benchmark::State& state) {
    const auto& files = TheSeries().Files();
    for (auto _ : state) benchmark::DoNotOptimize(DcmtkPass(files));
    state.counters["files_per_s"] = benchmark::Counter(static_cast<double>(files.size()) * state.iterations(),
                                                       benchmark::Counter::kIsRate);
}
BENCHMARK(BM_HeaderSeries_DcmtkMaxReadLength)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
