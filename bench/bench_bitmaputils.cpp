// The bitmap resampler against QImage::scaled (smooth and fast) on the sizes the control uses:
// thumbnails (512 -> 200), tool glyphs (57 -> 51 and 20) and an enlargement (1024 -> 2048); and
// the cost of adding one thumbnail to the strip, layout included, at 10, 50 and 200 thumbnails.
// Each side reports its fastest wall time and its least processor time (all threads of the
// process: Qt scales a large picture on several), so a loaded machine shows in neither ratio.

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QImage>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include <time.h>

#include "ViewerPlugin/control/ThumbBar.h"
#include "ViewerPlugin/transfer/MinImageUtils.h"

namespace {

QApplication& App() {
    static int argc = 1;
    static char name[] = "bench_bitmaputils";
    static char* argv[] = {name, nullptr};
    static QApplication* app = new QApplication(argc, argv);
    return *app;
}

// A smooth picture (gradients and broad waves), so both resamplers agree closely.
vex::TBitmap24 SmoothPicture(int side) {
    vex::TBitmap24 b(side, side);
    for (int y = 0; y < side; ++y)
        for (int x = 0; x < side; ++x) {
            uint8_t* p = b.PixelPtr(x, y);
            p[0] = static_cast<uint8_t>(255 * x / side);
            p[1] = static_cast<uint8_t>(255 * y / side);
            p[2] = static_cast<uint8_t>(127.5 + 127 * std::sin(x * 0.05) * std::cos(y * 0.04));
        }
    return b;
}

QImage Wrap(const vex::TBitmap24& b) {
    return QImage(b.Bits.data(), b.Width, b.Height, b.Stride, QImage::Format_BGR888);
}

double CpuSeconds() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return double(t.tv_sec) + t.tv_nsec * 1e-9;
}

// The fastest wall time and the least processor time of `runs` calls.
struct TTimes {
    double Wall = 1e9;
    double Cpu = 1e9;
};

template <class F>
TTimes Fastest(F&& f, int runs) {
    TTimes best;
    for (int i = 0; i < runs; ++i) {
        const auto t0 = std::chrono::steady_clock::now();
        const double c0 = CpuSeconds();
        f();
        best.Cpu = std::min(best.Cpu, CpuSeconds() - c0);
        best.Wall = std::min(best.Wall, std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
    }
    return best;
}

double MeanDifference(const vex::TBitmap24& ours, const QImage& theirs) {
    const QImage t = theirs.convertToFormat(QImage::Format_BGR888);
    if (t.width() != ours.Width || t.height() != ours.Height) return 1e9;
    double sum = 0;
    for (int y = 0; y < ours.Height; ++y) {
        const uint8_t* a = ours.PixelPtr(0, y);
        const uint8_t* b = t.constScanLine(y);
        for (int i = 0; i < ours.Width * 3; ++i) sum += std::abs(int(a[i]) - int(b[i]));
    }
    return sum / (3.0 * ours.Width * ours.Height);
}

void BM_Resample(benchmark::State& state) {
    App();
    const int from = static_cast<int>(state.range(0));
    const int to = static_cast<int>(state.range(1));
    const auto mode = static_cast<uint8_t>(state.range(2));
    const vex::TBitmap24 source = SmoothPicture(from);
    const QImage qsource = Wrap(source).copy();
    vex::TBitmap24 result;
    auto ours = [&] {
        result = source;
        vex::ResampleBitmap24(result, to, to, mode);
    };
    QImage smooth, fast;
    auto qtSmooth = [&] { smooth = qsource.scaled(to, to, Qt::IgnoreAspectRatio, Qt::SmoothTransformation); };
    auto qtFast = [&] { fast = qsource.scaled(to, to, Qt::IgnoreAspectRatio, Qt::FastTransformation); };
    ours();
    qtSmooth();
    qtFast();
    // The same picture at the same size: both are interpolations of one smooth source.
    const double diff = MeanDifference(result, smooth);
    if (diff > 8.0) {
        std::fprintf(stderr, "%d -> %d mode %d: ours and Qt's pictures differ (mean %.2f)\n", from, to, mode, diff);
        std::abort();
    }
    const int runs = from >= 1024 ? 2 : 20;
    TTimes tOurs, tSmooth, tFast;
    for (auto _ : state) {
        tOurs = Fastest(ours, runs);
        tSmooth = Fastest(qtSmooth, runs);
        tFast = Fastest(qtFast, runs);
        benchmark::DoNotOptimize(result.Bits.data());
    }
    state.counters["ours_ms"] = tOurs.Wall * 1e3;
    state.counters["qt_smooth_ms"] = tSmooth.Wall * 1e3;
    state.counters["qt_fast_ms"] = tFast.Wall * 1e3;
    state.counters["mean_diff"] = diff;
    state.counters["speedup_vs_qt_smooth"] = tSmooth.Wall / tOurs.Wall;
    state.counters["speedup_vs_qt_fast"] = tFast.Wall / tOurs.Wall;
    state.counters["cpu_speedup_vs_qt_smooth"] = tSmooth.Cpu / tOurs.Cpu;
}
BENCHMARK(BM_Resample)
    ->ArgNames({"from", "to", "mode"})
    ->Args({512, 200, 1})
    ->Args({512, 200, 2})
    ->Args({57, 51, 1})
    ->Args({57, 51, 2})
    ->Args({57, 20, 1})
    ->Args({57, 20, 2})
    ->Args({1024, 2048, 1})
    ->Args({1024, 2048, 2})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(2);

// The thumbnail fitting the strip does for every picture, against Qt's smooth scaling to the box.
void BM_FitThumbnail(benchmark::State& state) {
    App();
    const vex::TBitmap24 source = SmoothPicture(512);
    const QImage qsource = Wrap(source).copy();
    vex::TBitmap24 result;
    auto ours = [&] {
        result = source;
        vex::PaintBitmapFitted(result, 200, 200, 0, true);
    };
    QImage scaled;
    auto qt = [&] { scaled = qsource.scaled(200, 200, Qt::KeepAspectRatio, Qt::SmoothTransformation); };
    ours();
    qt();
    if (result.Width != 200 || scaled.width() != 200) std::abort();
    TTimes tOurs, tQt;
    for (auto _ : state) {
        tOurs = Fastest(ours, 20);
        tQt = Fastest(qt, 20);
    }
    state.counters["ours_ms"] = tOurs.Wall * 1e3;
    state.counters["qt_ms"] = tQt.Wall * 1e3;
    state.counters["speedup_vs_qt"] = tQt.Wall / tOurs.Wall;
    state.counters["cpu_speedup_vs_qt"] = tQt.Cpu / tOurs.Cpu;
}
BENCHMARK(BM_FitThumbnail)->Unit(benchmark::kMillisecond)->Iterations(2);

// One more thumbnail on a strip of n, layout included.
void BM_AddThumb(benchmark::State& state) {
    App();
    const int n = static_cast<int>(state.range(0));
    const vex::TBitmap24 picture = SmoothPicture(128);
    std::unique_ptr<vex::TThumbBar> bar;
    for (auto _ : state) {
        state.PauseTiming();
        bar = std::make_unique<vex::TThumbBar>();
        bar->resize(1200, 68);
        for (int i = 0; i < n; ++i) bar->AddThumb(&picture, std::to_string(i), "Series", 10, "1.2.3");
        state.ResumeTiming();
        bar->AddThumb(&picture, std::to_string(n), "Series", 10, "1.2.3");
    }

}
BENCHMARK(BM_AddThumb)->Arg(10)->Arg(50)->Arg(200)->Unit(benchmark::kMicrosecond)->Iterations(20);

}  // namespace

BENCHMARK_MAIN();
