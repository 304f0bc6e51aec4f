// The render pipeline against its peers, each pair in one run with its ratio as a counter:
//  - file to 8-bit picture at window 400/40 and zoom 100 over the 120 slices of
//    tools/gen_bench_ct.py (512x512, signed 16-bit): ours (the pane's own load, SetDCMfilename, as
//    the viewer shows a file: one read of the dataset, the header record built from it, the frame
//    drawn) against DCMTK (loadFile, DicomImage, setWindow, getOutputData(8)), with the floor
//    (read() of the file and one 64 K table pass) beside (goals DCMTK/ours >= 3.5, ours/floor
//    <= 1.25), and the floor once more with the pane's own look-up; these are timed in the
//    thread's processor time, as all run on this thread;
//  - 3x3 low pass over a 512x512 16-bit frame: the convolution engine against a plain reference
//    loop giving the same samples (goal >= 2);
//  - 2x smooth zoom of a 512x512 signed 16-bit frame (bilinear on the samples + window table)
//    against QImage::scaled(SmoothTransformation) of the windowed 8-bit picture (goal >= 1).
// Each side's fastest of several passes counts (for the file to picture, file by file), so a burst
// of load elsewhere lands on neither. (Qt's smooth scaling may use several threads: the zoom pair
// keeps the wall clock.)
#include <benchmark/benchmark.h>

#include "bench/BenchMain.h"

#include <QImage>

#include <dcmtk/dcmdata/dcfilefo.h>
#include <dcmtk/dcmimgle/dcmimage.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "bench/BenchClock.h"
#include "bench/BenchPane.h"
#include "bench/BenchSeries.h"
#include "ViewerPlugin/view/pane/TdView.h"

#include "ViewerPlugin/view/render/Convolve.h"
#include "ViewerPlugin/view/render/Scale.h"
#include "ViewerPlugin/view/render/WindowTable.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kSize = 512;
constexpr int kSlices = 120;

using Series = vex::bench::TBenchSeries;

// Ours: the pane's own load of the file, the frame drawn at zoom 100 with the file's window
// 400/40.
class OurPane {
public:
    OurPane() {
        pane_.SetPaneBounds(0, 0, 600, 600);
        pane_.FDCMbestFitZoom = false;
        pane_.FDCMzoomPct = 100;
    }
    const vex::TPicture& Show(const std::string& file) {
        vex::bench::ShowFileInPane(pane_, file);
        return pane_.Image.Picture;
    }

private:
    vex::TdView pane_;
};

std::vector<std::uint8_t> DcmtkPicture(const std::string& file) {
    DcmFileFormat ff;
    if (ff.loadFile(file.c_str()).bad()) std::abort();
    DicomImage img(&ff, EXS_Unknown);
    img.setWindow(40, 400);
    const auto* out = static_cast<const std::uint8_t*>(img.getOutputData(8));
    if (!out) std::abort();
    return std::vector<std::uint8_t>(out, out + img.getOutputDataSize(8));
}

// What any reader must at least spend: the file read whole, one table pass over its samples (a
// plain look-up of every sample; with `lookUp`, the pane's look-up, which writes runs below and
// above the window's ramp without one).
std::uint8_t FloorPass(const std::string& file, const vex::TGreyTable& table, bool lookUp, std::vector<std::uint8_t>& out) {
    int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) std::abort();
    struct stat st {};
    if (::fstat(fd, &st) != 0) std::abort();
    const size_t size = static_cast<size_t>(st.st_size);
    std::unique_ptr<std::uint8_t[]> buffer(new std::uint8_t[size]);
    if (::pread(fd, buffer.get(), size, 0) != static_cast<ssize_t>(size)) std::abort();
    ::close(fd);
    const size_t n = static_cast<size_t>(kSize) * kSize;
    const std::uint8_t* px = buffer.get() + (size - 2 * n);
    if (lookUp) {
        // The pixel data ends the file on an even offset: its samples are aligned.
        vex::LookUpGrey(reinterpret_cast<const std::uint16_t*>(px), n, table, 32768, out.data());
        return out[n / 2];
    }
    // The table and the output in locals: a byte store could alias the pointers held in the
    // struct and the vector, which the compiler would then load again for every sample.
    const std::uint8_t* entries = table.Entries;
    std::uint8_t* o = out.data();
    for (size_t i = 0; i < n; ++i) {
        std::uint16_t v;
        std::memcpy(&v, px + 2 * i, 2);
        o[i] = entries[static_cast<std::uint16_t>(v + 32768)];
    }
    return out[n / 2];
}

void BM_FileToPicture(benchmark::State& state) {
    static Series series(kSlices);
    const auto& files = series.Files();
    OurPane ours;
    {
        // Same pictures (within one level) before anything is timed.
        for (size_t k : {size_t{0}, files.size() / 2, files.size() - 1}) {
            const vex::TPicture& pic = ours.Show(files[k]);
            const auto ref = DcmtkPicture(files[k]);
            if (pic.width != kSize || pic.height != kSize || ref.size() != static_cast<size_t>(kSize) * kSize) std::abort();
            for (int y = 0; y < kSize; ++y)
                for (int x = 0; x < kSize; ++x)
                    if (std::abs(int(pic.palette[pic.Row(y)[x]].r) - int(ref[static_cast<size_t>(y) * kSize + x])) > 1) {
                        std::fprintf(stderr, "file to picture: ours and DCMTK differ at %d,%d of %s\n", x, y,
                                     files[k].c_str());
                        std::abort();
                    }
        }
    }
    vex::TWindowTableCache cache;
    const vex::TGreyTable table = cache.GreyTable(vex::TWindowKey{40, 400, 1, -1024, 16, true, false});
    std::vector<std::uint8_t> floorOut(static_cast<size_t>(kSize) * kSize);
    // Each file is timed on its own and each side keeps, file by file, its fastest of the rounds:
    // a moment when another program holds the processor's caches spoils one file of one round,
    // not a whole pass. The passes of a side run over all files, so no file is still in the
    // caches from the other side's turn.
    using ThreadClock = vex::bench::TThreadClock;
    const double none = std::numeric_limits<double>::infinity();
    std::vector<double> fastestOurs(files.size(), none), fastestDcmtk(files.size(), none),
        fastestFloor(files.size(), none), fastestLookUpFloor(files.size(), none);
    auto pass = [&](std::vector<double>& fastest, auto&& one) {
        for (const auto& f : files) one(f);  // settle
        for (size_t i = 0; i < files.size(); ++i) {
            const auto t0 = ThreadClock::now();
            one(files[i]);
            fastest[i] = std::min(fastest[i], std::chrono::duration<double>(ThreadClock::now() - t0).count());
        }
    };
    auto mean = [](const std::vector<double>& t) {
        double sum = 0;
        for (double v : t) sum += v;
        return sum / static_cast<double>(t.size());
    };
    for (auto _ : state) {
        for (int round = 0; round < 5; ++round) {
            pass(fastestOurs, [&](const std::string& f) { benchmark::DoNotOptimize(ours.Show(f).bits.data()); });
            pass(fastestDcmtk, [&](const std::string& f) { benchmark::DoNotOptimize(DcmtkPicture(f).data()); });
            pass(fastestLookUpFloor,
                 [&](const std::string& f) { benchmark::DoNotOptimize(FloorPass(f, table, true, floorOut)); });
            pass(fastestFloor, [&](const std::string& f) { benchmark::DoNotOptimize(FloorPass(f, table, false, floorOut)); });
        }
    }
    const double tOurs = mean(fastestOurs), tDcmtk = mean(fastestDcmtk), tFloor = mean(fastestFloor),
                 tLookUpFloor = mean(fastestLookUpFloor);
    state.counters["ours_ms"] = tOurs * 1e3;
    state.counters["dcmtk_ms"] = tDcmtk * 1e3;
    state.counters["floor_ms"] = tFloor * 1e3;
    state.counters["speedup_vs_dcmtk"] = tDcmtk / tOurs;
    state.counters["ours_over_floor"] = tOurs / tFloor;
    // The floor with the pane's own look-up: what the load spends besides the pixels' one pass.
    state.counters["floor_same_lookup_ms"] = tLookUpFloor * 1e3;
    state.counters["ours_over_floor_same_lookup"] = tOurs / tLookUpFloor;
}
BENCHMARK(BM_FileToPicture)->Unit(benchmark::kMillisecond)->Iterations(1);

// A CT-like frame: body ellipse of soft tissue with noise, air around it, signed stored values.
std::vector<std::uint16_t> SyntheticFrame() {
    std::vector<std::uint16_t> s(static_cast<std::size_t>(kSize) * kSize);
    std::uint32_t seed = 12345;
    for (int y = 0; y < kSize; ++y)
        for (int x = 0; x < kSize; ++x) {
            seed = seed * 1664525u + 1013904223u;
            const double dx = (x - 256) / 200.0, dy = (y - 256) / 150.0;
            int v = dx * dx + dy * dy < 1.0 ? 40 + static_cast<int>((seed >> 24) % 60) - 30 : -1000;
            if ((x / 32 + y / 32) % 7 == 0 && v > 0) v = 700;
            s[static_cast<std::size_t>(y) * kSize + x] = static_cast<std::uint16_t>(static_cast<std::int16_t>(v + 1024));
        }
    return s;
}

template <typename F>
double Fastest(F&& f, int passes) {
    double best = std::numeric_limits<double>::infinity();
    for (int i = 0; i < passes; ++i) {
        const auto t0 = Clock::now();
        f();
        best = std::min(best, std::chrono::duration<double>(Clock::now() - t0).count());
    }
    return best;
}

// The plain loop a convolution is first written as (the kernel comes at run time).
__attribute__((noinline)) void ReferenceConvolve(std::vector<std::uint16_t>& buf, int cols, int rows, const vex::TKernel3x3& k) {
    const std::vector<std::uint16_t> copy = buf;
    for (int y = 1; y < rows - 1; ++y)
        for (int x = 1; x < cols - 1; ++x) {
            int sum = 0;
            for (int j = -1; j <= 1; ++j)
                for (int i = -1; i <= 1; ++i)
                    sum += k.W[static_cast<std::size_t>((j + 1) * 3 + (i + 1))] *
                           copy[static_cast<std::size_t>((y + j) * cols + (x + i))];
            sum /= k.Divisor;
            buf[static_cast<std::size_t>(y * cols + x)] = static_cast<std::uint16_t>(std::clamp(sum, 0, 65535));
        }
}

void BM_LowPass(benchmark::State& state) {
    const auto frame = SyntheticFrame();
    {
        auto a = frame, b = frame;
        vex::Convolve3x3(a, kSize, kSize, vex::kernels::LowPass);
        ReferenceConvolve(b, kSize, kSize, vex::kernels::LowPass);
        if (a != b) {
            std::fprintf(stderr, "low pass: the engine and the reference loop differ\n");
            std::abort();
        }
    }
    double ours = 0, ref = 0;
    auto work = frame;
    vex::TKernel3x3 kernel = vex::kernels::LowPass;
    benchmark::DoNotOptimize(&kernel);
    for (auto _ : state) {
        ours = Fastest([&] { work = frame; vex::Convolve3x3(work, kSize, kSize, kernel); }, 20);
        ref = Fastest([&] { work = frame; ReferenceConvolve(work, kSize, kSize, kernel); }, 20);
        benchmark::DoNotOptimize(work.data());
    }
    state.counters["ours_ms"] = ours * 1e3;
    state.counters["reference_ms"] = ref * 1e3;
    state.counters["speedup_vs_reference"] = ref / ours;
}
BENCHMARK(BM_LowPass)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_SmoothZoom2x(benchmark::State& state) {
    const auto frame = SyntheticFrame();
    vex::TWindowTableCache cache;
    const vex::TWindowKey key{40, 400, 1, -1024, 16, true, false};
    const std::uint8_t* table = cache.Grey(key);
    const int off = vex::WindowIndexOffset(16, true);
    // The windowed 8-bit picture Qt scales.
    QImage grey(kSize, kSize, QImage::Format_Grayscale8);
    for (int y = 0; y < kSize; ++y) {
        std::uint8_t* row = grey.scanLine(y);
        for (int x = 0; x < kSize; ++x)
            row[x] = table[static_cast<std::uint16_t>(frame[static_cast<std::size_t>(y) * kSize + x] + off)];
    }
    const int dw = 2 * kSize, dh = 2 * kSize;
    std::vector<std::uint16_t> indexes(static_cast<std::size_t>(dw) * dh);
    std::vector<std::uint8_t> picture(static_cast<std::size_t>(dw) * dh);
    // The zoomed samples are kept (a later window change only looks them up again) and mapped
    // through the window table in the same pass, as the pane draws a zoomed 16-bit frame.
    auto ours = [&] {
        vex::ScaleBilinearIndexes(frame.data(), true, off, kSize, kSize, dw, dh, indexes.data(), table, picture.data(), dw);
    };
    QImage scaled;
    auto qt = [&] { scaled = grey.scaled(dw, dh, Qt::IgnoreAspectRatio, Qt::SmoothTransformation); };
    ours();
    qt();
    {
        // Both are bilinear enlargements of the same picture: they differ only where Qt's sample
        // grid and the window's clamping meet.
        if (scaled.width() != dw || scaled.height() != dh) std::abort();
        const QImage g = scaled.convertToFormat(QImage::Format_Grayscale8);
        double sum = 0;
        for (int y = 0; y < dh; ++y) {
            const std::uint8_t* row = g.constScanLine(y);
            for (int x = 0; x < dw; ++x) sum += std::abs(int(row[x]) - int(picture[static_cast<std::size_t>(y) * dw + x]));
        }
        if (sum / (double(dw) * dh) > 4.0) {
            std::fprintf(stderr, "2x zoom: ours and Qt's pictures differ (mean %.2f)\n", sum / (double(dw) * dh));
            std::abort();
        }
    }
    double tOurs = 0, tQt = 0;
    for (auto _ : state) {
        tOurs = Fastest(ours, 20);
        tQt = Fastest(qt, 20);
        benchmark::DoNotOptimize(picture.data());
    }
    state.counters["ours_ms"] = tOurs * 1e3;
    state.counters["qt_ms"] = tQt * 1e3;
    state.counters["speedup_vs_qt"] = tQt / tOurs;
}
BENCHMARK(BM_SmoothZoom2x)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

VEX_BENCHMARK_MAIN()
