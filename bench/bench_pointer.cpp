// The pointer tools in one run against their peer:
//  - a window-drag move on one 512x512 slice of tools/gen_bench_ct.py (the slope index stepped,
//    the window computed, the picture rendered through it) against DCMTK's DicomImage::setWindow
//    and getOutputData(8) on the same frame (goal DCMTK/ours >= 1);
//  - a rubber-band move of the distance tool at a 2048x2048 picture (the slice at zoom 400): the
//    band is a small drawing over the picture and copies none of it (goal <= 5 % of a window
//    move).
// The pictures of both sides are compared before anything is timed; the fastest of several
// passes counts.
#include <benchmark/benchmark.h>

#include "bench/BenchMain.h"

#include <dcmtk/dcmdata/dcfilefo.h>
#include <dcmtk/dcmimgle/dcmimage.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <memory>
#include <string>

#include "ViewerPlugin/dicom/DatasetTree.h"
#include "ViewerPlugin/view/image/HeaderReader.h"
#include "ViewerPlugin/view/pane/TdView.h"
#include "ViewerPlugin/view/tools/ToolIds.h"
#include "bench/BenchPane.h"
#include "bench/BenchSeries.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kMoves = 200;

void Load(vex::TdView& pane, const std::string& file, int zoom) {
    pane.SetPaneBounds(0, 0, 600, 600);
    pane.FDCMbestFitZoom = false;
    pane.FDCMzoomPct = zoom;
    vex::bench::ShowFileInPane(pane, file);
}

void CheckSame(vex::TdView& pane, DicomImage& dcmtk, double centre, double width) {
    pane.ApplyWindow(centre, width);
    dcmtk.setWindow(centre, width);
    const auto* ref = static_cast<const std::uint8_t*>(dcmtk.getOutputData(8));
    const vex::TPicture& pic = pane.Image.Picture;
    if (!ref || pic.width != 512 || pic.height != 512) std::abort();
    for (int y = 0; y < 512; ++y)
        for (int x = 0; x < 512; ++x)
            if (std::abs(int(pic.palette[pic.Row(y)[x]].r) - int(ref[static_cast<size_t>(y) * 512 + x])) > 1) {
                std::fprintf(stderr, "window %g/%g: ours and DCMTK differ at %d,%d\n", width, centre, x, y);
                std::abort();
            }
}

template <typename F>
double Fastest(F&& f, int passes) {
    double best = std::numeric_limits<double>::infinity();
    for (int i = 0; i < passes; ++i) {
        const auto t0 = Clock::now();
        f();
        best = std::min(best, std::chrono::duration<double>(Clock::now() - t0).count() / kMoves);
    }
    return best;
}

void BM_WindowDragMove(benchmark::State& state) {
    static vex::bench::TBenchSeries series(2);
    const std::string file = series.Files().front();
    vex::TdView pane;
    Load(pane, file, 100);
    DcmFileFormat ff;
    if (ff.loadFile(file.c_str()).bad()) std::abort();
    DicomImage dcmtk(&ff, EXS_Unknown);

    // The two windows the timed moves step between, checked against DCMTK first.
    pane.FDCMwinCenter = 40;
    pane.FDCMwinWidth = 400;
    pane.SetTool(vex::kWindow);
    pane.ImageMouseDown(pane.Image, vex::TMouseButton::mbLeft, vex::ssLeft, 100, 100);
    double windows[2][2];
    for (int k = 0; k < 2; ++k) {
        pane.ImageMouseMove(pane.Image, vex::ssLeft, 100 + 3 * k, 100 + 3 * k);
        windows[k][0] = pane.FDCMwinCenter;
        windows[k][1] = pane.FDCMwinWidth;
        CheckSame(pane, dcmtk, windows[k][0], windows[k][1]);
    }

    double tOurs = 0, tDcmtk = 0, tBand = 0;
    for (auto _ : state) {
        tOurs = Fastest(
            [&] {
                for (int i = 0; i < kMoves; ++i) {
                    const int k = i & 1;
                    pane.ImageMouseMove(pane.Image, vex::ssLeft, 100 + 3 * k, 100 + 3 * k);
                    benchmark::DoNotOptimize(pane.Image.Picture.bits.data());
                }
            },
            5);
        tDcmtk = Fastest(
            [&] {
                for (int i = 0; i < kMoves; ++i) {
                    const int k = i & 1;
                    dcmtk.setWindow(windows[k][0], windows[k][1]);
                    benchmark::DoNotOptimize(dcmtk.getOutputData(8));
                }
            },
            5);
    }
    pane.ImageMouseUp(pane.Image, vex::TMouseButton::mbLeft, 0, 100, 100);

    // The distance tool's band over a 2048 x 2048 picture.
    vex::TdView big;
    Load(big, file, 400);
    if (big.Image.Picture.width != 2048) std::abort();
    big.SetTool(vex::kDistance);
    big.ImageMouseDown(big.Image, vex::TMouseButton::mbLeft, vex::ssLeft, 300, 300);
    tBand = Fastest(
        [&] {
            for (int i = 0; i < kMoves; ++i) {
                big.ImageMouseMove(big.Image, vex::ssLeft, 900 + (i & 7), 700 + (i & 3));
                benchmark::DoNotOptimize(big.FRubberBand.Commands().data());
            }
        },
        5);
    state.counters["ours_us"] = tOurs * 1e6;
    state.counters["dcmtk_us"] = tDcmtk * 1e6;
    state.counters["speedup_vs_dcmtk"] = tDcmtk / tOurs;
    state.counters["band_us"] = tBand * 1e6;
    state.counters["band_pct_of_window_move"] = tBand / tOurs * 100;
}
BENCHMARK(BM_WindowDragMove)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace

VEX_BENCHMARK_MAIN()
