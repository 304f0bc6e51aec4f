// The dictionary look-up runs for every element of every implicit-VR file: compare the binary
// search with a linear scan of the same table (what the look-up must not be).
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "ViewerPlugin/dicom/Dictionary.h"

namespace {

// Tags of a typical CT header, an unknown tag and a private one.
const std::vector<std::pair<int32_t, int32_t>> kTags = {
    {0x0008, 0x0005}, {0x0008, 0x0008}, {0x0008, 0x0016}, {0x0008, 0x0018}, {0x0008, 0x0020},
    {0x0008, 0x0060}, {0x0008, 0x0070}, {0x0010, 0x0010}, {0x0010, 0x0020}, {0x0010, 0x0030},
    {0x0018, 0x0050}, {0x0018, 0x0060}, {0x0018, 0x1150}, {0x0020, 0x000D}, {0x0020, 0x000E},
    {0x0020, 0x0013}, {0x0020, 0x0032}, {0x0020, 0x0037}, {0x0028, 0x0010}, {0x0028, 0x0011},
    {0x0028, 0x0030}, {0x0028, 0x0100}, {0x0028, 0x1050}, {0x0028, 0x1051}, {0x0028, 0x1052},
    {0x0028, 0x1053}, {0x7FE0, 0x0010}, {0x0022, 0x0001}, {0x0029, 0x1010}, {0xFFFE, 0xE000},
};

void BM_DictionaryLookup(benchmark::State& state)
{
    std::string name, vr, vm;
    for (auto _ : state) {
        for (const auto& [group, element] : kTags) {
            vex::DictionaryLookup(group, element, name, vr, vm);
            benchmark::DoNotOptimize(vr.data());
        }
    }
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(kTags.size()));
}
BENCHMARK(BM_DictionaryLookup);

void BM_LinearScan(benchmark::State& state)
{
    std::string name, vr, vm;
    for (auto _ : state) {
        for (const auto& [group, element] : kTags) {
            vr = "UN";
            for (std::size_t i = 0; i < vex::detail::kDictionaryRowCount; ++i) {
                const auto& row = vex::detail::kDictionaryRows[i];
                if (row.group == group && row.element == element) {
                    name = row.keyword;
                    vr = row.vr;
                    vm = row.vm;
                    break;
                }
            }
            benchmark::DoNotOptimize(vr.data());
        }
    }
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(kTags.size()));
}
BENCHMARK(BM_LinearScan);

}  // namespace

BENCHMARK_MAIN();
