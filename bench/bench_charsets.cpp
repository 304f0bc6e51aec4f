// Decoding stored text values by their Specific Character Set: our decoder against DCMTK's
// DcmSpecificCharacterSet (iconv underneath), over names as real files hold them: plain ASCII
// (the common case, which must stay a copy), Latin-1, Greek, Korean person names with ISO 2022
// escapes, UTF-8 and GB18030 (DCMTK on glibc's iconv has no ISO 2022 Japanese). DCMTK's converter is selected once per set outside the
// timing, which favours it: ours reads the term on every call, as the dataset tree does.

#include <benchmark/benchmark.h>

#include <dcmtk/dcmdata/dcspchrs.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "ViewerPlugin/text/CharacterSets.h"

namespace {

struct Value {
    std::string charset;
    std::string bytes;
};

const std::vector<Value>& AsciiValues() {
    static const std::vector<Value> values = {
        {"ISO_IR 100", "Doe^John^^Dr"},
        {"", "ANONYMOUS^PATIENT"},
        {"ISO_IR 192", "Mustermann^Erika"},
        {"\\ISO 2022 IR 149", "Hong^Gildong"},
    };
    return values;
}

const std::vector<Value>& CodedValues() {
    static const std::vector<Value> values = {
        {"ISO_IR 100", "Buc^J\xe9r\xf4me"},
        {"ISO_IR 126", "\xc4\xe9\xef\xed\xf5\xf3\xe9\xef\xf2"},
        {"\\ISO 2022 IR 149", "Hong^Gildong=\x1b$)C\xfb\xf3^\x1b$)C\xd1\xce\xd4\xd7=\x1b$)C\xc8\xab^\x1b$)C\xb1\xe6\xb5\xbf"},
        {"ISO_IR 192", "Wang^XiaoDong=\xe7\x8e\x8b^\xe5\xb0\x8f\xe6\x9d\xb1"},
        {"GB18030", "Wang^XiaoDong=\xcd\xf5^\xd0\xa1\xb6\xab"},
    };
    return values;
}

// One DCMTK converter per value, selected up front.
std::vector<std::unique_ptr<DcmSpecificCharacterSet>> DcmtkConverters(const std::vector<Value>& values) {
    std::vector<std::unique_ptr<DcmSpecificCharacterSet>> converters;
    for (const auto& v : values) {
        auto c = std::make_unique<DcmSpecificCharacterSet>();
        if (c->selectCharacterSet(v.charset.c_str()).bad()) {
            std::fprintf(stderr, "DCMTK cannot select \"%s\"\n", v.charset.c_str());
            std::abort();
        }
        converters.push_back(std::move(c));
    }
    return converters;
}

std::string Ours(const Value& v) {
    return vex::DecodeDicomText(v.bytes, v.charset, vex::DicomTextKind::PersonName);
}

std::string Dcmtk(DcmSpecificCharacterSet& c, const Value& v) {
    OFString out;
    if (c.convertString(v.bytes.data(), v.bytes.size(), out, "\\^=").bad()) std::abort();
    return std::string(out.c_str(), out.length());
}

// Both decoders give the same text for every value before anything is timed.
void CheckSameResults(const std::vector<Value>& values,
                      std::vector<std::unique_ptr<DcmSpecificCharacterSet>>& converters) {
    for (size_t i = 0; i < values.size(); ++i) {
        const std::string ours = Ours(values[i]), dcmtk = Dcmtk(*converters[i], values[i]);
        if (ours != dcmtk) {
            std::fprintf(stderr, "Results differ under \"%s\": ours \"%s\", DCMTK \"%s\"\n", values[i].charset.c_str(),
                         ours.c_str(), dcmtk.c_str());
            std::abort();
        }
    }
}

// Alternating passes of 2000 decodes of every value, the fastest pass of each side counting.
void Compare(benchmark::State& state, const std::vector<Value>& values) {
    auto converters = DcmtkConverters(values);
    CheckSameResults(values, converters);
    using Clock = std::chrono::steady_clock;
    constexpr int kRepeats = 2000;
    double ours = std::numeric_limits<double>::infinity(), dcmtk = ours;
    for (auto _ : state) {
        for (int round = 0; round < 5; ++round) {
            auto t0 = Clock::now();
            for (int r = 0; r < kRepeats; ++r)
                for (const auto& v : values) benchmark::DoNotOptimize(Ours(v));
            ours = std::min(ours, std::chrono::duration<double>(Clock::now() - t0).count());
            t0 = Clock::now();
            for (int r = 0; r < kRepeats; ++r)
                for (size_t i = 0; i < values.size(); ++i) benchmark::DoNotOptimize(Dcmtk(*converters[i], values[i]));
            dcmtk = std::min(dcmtk, std::chrono::duration<double>(Clock::now() - t0).count());
        }
    }
    const double decodes = double(kRepeats) * double(values.size());
    state.counters["ours_ns_per_value"] = ours / decodes * 1e9;
    state.counters["dcmtk_ns_per_value"] = dcmtk / decodes * 1e9;
    state.counters["speedup_vs_dcmtk"] = dcmtk / ours;
}

void BM_AsciiNames(benchmark::State& state) { Compare(state, AsciiValues()); }
void BM_CodedNames(benchmark::State& state) { Compare(state, CodedValues()); }
BENCHMARK(BM_AsciiNames)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_CodedNames)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
