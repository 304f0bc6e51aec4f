// Number formatting runs for every FL/FD value a reader converts: compare the locale-free
// formatter with the C library's "%.15G".
#include <benchmark/benchmark.h>

#include <cstdio>
#include <vector>

#include "ViewerPlugin/core/Numbers.h"

namespace {

std::vector<double> Values() {
    std::vector<double> v;
    // Each value mixes a sign, a fraction and a tiny offset, so digits run long: i=0 gives
    // -128*0.731 = -93.568, and i=128 gives 0.0128.
    for (int i = 0; i < 256; ++i) v.push_back((i - 128) * 0.731 + i * 1e-4);
    return v;
}

void BM_FormatGeneral(benchmark::State& state) {
    const auto values = Values();
    for (auto _ : state) {
        for (double d : values) benchmark::DoNotOptimize(vex::FloatToStr(d));
    }
    // Items are single values formatted, so the rate compares directly with BM_SnprintfG15 over
    // the same 256 values.
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(values.size()));
}
BENCHMARK(BM_FormatGeneral);

void BM_SnprintfG15(benchmark::State& state) {
    const auto values = Values();
    // Any "%.15G" result fits: at most 15 digits, a sign, a point and an exponent.
    char buf[64];
    for (auto _ : state) {
        for (double d : values) {
            std::snprintf(buf, sizeof buf, "%.15G", d);
            benchmark::DoNotOptimize(buf);
        }
    }
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(values.size()));
}
BENCHMARK(BM_SnprintfG15);

void BM_ParseFloat(benchmark::State& state) {
    const char* texts[] = {"0.488281", "-1024", "12.5", "1.5E-6", "3.14159265358979"};
    for (auto _ : state) {
        for (const char* t : texts) {
            double v = 0;
            // Only the success flag is kept live; with no item count set, the time reported covers
            // all five texts.
            benchmark::DoNotOptimize(vex::TryStrToFloat(t, v));
        }
    }
}
BENCHMARK(BM_ParseFloat);

}  // namespace

BENCHMARK_MAIN();
