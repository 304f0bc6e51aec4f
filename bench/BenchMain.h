#pragma once
// The main of the benchmarks that show pictures: the process keeps freed image memory as the
// control sets it up at start-up, so both sides of each comparison run under the viewer's own
// allocator settings (without them every image-sized block comes back as fresh pages, which
// penalises whichever side frees and allocates more).

#include <benchmark/benchmark.h>

#include "platform/Memory.h"

#define VEX_BENCHMARK_MAIN()                                                    \
    int main(int argc, char** argv) {                                           \
        vex::platform::KeepFreedImageMemory();                                  \
        benchmark::Initialize(&argc, argv);                                     \
        if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;       \
        benchmark::RunSpecifiedBenchmarks();                                    \
        benchmark::Shutdown();                                                  \
        return 0;                                                               \
    }
