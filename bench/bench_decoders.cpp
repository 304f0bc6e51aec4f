// Lossless JPEG (selection value 1, 16 bits: 512 x 512 and 2048 x 2048) and DICOM RLE (16 bits,
// 512 x 512) decoding: our decoders against DCMTK's, called in the same process on the same
// streams. Each benchmark reports megapixels per second; the DCMTK runs also report the ratio
// (ours / DCMTK) as "speedup".

#include <benchmark/benchmark.h>

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dcrledec.h>
#include <dcmtk/dcmjpeg/djcparam.h>
#include <dcmtk/dcmjpeg/djdijg16.h>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "ViewerPlugin/view/image/LosslessJpeg.h"
#include "ViewerPlugin/view/image/PixelDecoders.h"
#include "tests/view/image/LosslessJpegEncoder.h"

namespace {

// A CT-like picture: a body disc with smooth structure and noise over an air background.
std::vector<uint16_t> CtLike(int size) {
    std::vector<uint16_t> v(static_cast<size_t>(size) * size);
    // The linear congruential generator starts from a fixed seed, so every call, and so every
    // benchmark and both decoders, sees the same pixels.
    uint32_t s = 12345;
    // Disc centre c and radius r. For size 512, c = 256 and r is about 215.
    const double c = size / 2.0, r = size * 0.42;
    for (int y = 0; y < size; ++y)
        for (int x = 0; x < size; ++x) {
            s = s * 1664525u + 1013904223u;
            const double dx = x - c, dy = y - c;
            double val = 24;
            // Inside the disc the value is 1000, plus 40 times a level 0..4 that steps every 16
            // pixels in x and y, plus a rise toward the rim of at most r/4 (about 54 at size 512).
            if (dx * dx + dy * dy < r * r) val = 1000 + 40.0 * ((x / 16 + y / 16) % 5) + (dx * dx + dy * dy) / (r * 4);
            // A smaller disc of radius r/5, centred r/3 right of the middle, overrides the body
            // value with 2200.
            if ((dx - r / 3) * (dx - r / 3) + dy * dy < r * r / 25) val = 2200;  // bone
            // The upper bits of the generator state add noise 0..23 to every pixel, background
            // included. The largest value is then 2223, so the cast to uint16_t never wraps.
            val += (s >> 16) % 24;
            v[static_cast<size_t>(y) * size + x] = static_cast<uint16_t>(val);
        }
    return v;
}

// Encodes a fresh CtLike picture as a 16-bit lossless JPEG with predictor 1. Both JPEG benchmarks
// build it the same way, so both decoders get identical streams.
std::vector<uint8_t> LosslessStream(int size) {
    vex::test::TLosslessParams p;
    p.Width = size;
    p.Height = size;
    p.Precision = 16;
    p.Predictor = 1;
    return vex::test::EncodeLossless(CtLike(size), p);
}

// DICOM RLE of one 16-bit grey frame: PackBits runs in two segments (high bytes, low bytes).
void PackSegment(const std::vector<uint8_t>& in, std::vector<uint8_t>& out) {
    // Appends the PackBits coding of in to out, choosing at each position between a replicate run
    // and a literal block.
    size_t i = 0;
    while (i < in.size()) {
        size_t run = 1;
        while (i + run < in.size() && run < 128 && in[i + run] == in[i]) ++run;
        // A run of 2..128 equal bytes becomes the header 257 - run followed by the byte once. That
        // header is 255 for a run of 2 and 129 for a run of 128, which are -1..-127 as a signed
        // byte.
        if (run >= 2) {
            out.push_back(static_cast<uint8_t>(257 - run));
            out.push_back(in[i]);
            i += run;
            continue;
        }
        // Otherwise a literal of up to 128 bytes is written. It stops before the first pair of
        // equal bytes so that pair can open a run: 7, 8, 9, 9 gives 1, 7, 8 and then 255, 9.
        size_t lit = 1;
        while (i + lit < in.size() && lit < 128 && !(i + lit + 1 < in.size() && in[i + lit] == in[i + lit + 1])) ++lit;
        // The literal header is the count minus one, 0..127.
        out.push_back(static_cast<uint8_t>(lit - 1));
        out.insert(out.end(), in.begin() + static_cast<long>(i), in.begin() + static_cast<long>(i + lit));
        i += lit;
    }
}

std::vector<uint8_t> RleStream(int size) {
    const auto px = CtLike(size);
    std::vector<uint8_t> hi, lo;
    for (uint16_t v : px) {
        hi.push_back(v >> 8);
        lo.push_back(v & 0xFF);
    }
    // A 64-byte header of sixteen 32-bit words, zeroed. Word 0 is the segment count, and words 1
    // and 2 are the byte offsets of the two segments from the start of the stream.
    std::vector<uint8_t> out(64, 0);
    out[0] = 2;
    const uint32_t first = 64;
    std::memcpy(out.data() + 4, &first, 4);
    PackSegment(hi, out);
    // The second offset is known only once the high bytes are packed, so word 2 is patched
    // afterwards.
    const uint32_t second = static_cast<uint32_t>(out.size());
    std::memcpy(out.data() + 8, &second, 4);
    PackSegment(lo, out);
    return out;
}

// Our time per frame of each case, for the ratio the DCMTK runs report.
std::map<std::string, double>& OurSeconds() {
    // Filled by the Ours benchmarks and read by the DCMTK ones, keyed by codec and size, such as
    // "jpeg512". Each call of a benchmark overwrites its key, so the value from that function's
    // last run remains.
    static std::map<std::string, double> m;
    return m;
}

void Report(benchmark::State& state, int size) {
    const double pixels = static_cast<double>(size) * size;
    // Iteration-invariant rate: the megapixels per frame (0.262144 at 512) are multiplied by the
    // iteration count and divided by elapsed time, giving MP/s.
    state.counters["MP/s"] = benchmark::Counter(pixels / 1e6, benchmark::Counter::kIsIterationInvariantRate);
}

double SecondsPerIteration(const std::chrono::steady_clock::time_point start, int64_t iterations) {
    // Wall time over the whole loop since start, divided by the iterations of this run.
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() / static_cast<double>(iterations);
}

void BM_LosslessJpeg_Ours(benchmark::State& state) {
    const int size = static_cast<int>(state.range(0));
    const auto stream = LosslessStream(size);
    std::vector<uint16_t> out(static_cast<size_t>(size) * size);
    // The stream and output buffer are built before start, so encoding and allocation stay out of
    // the timing.
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state) {
        const auto st = vex::DecodeLosslessJPEG(stream, out, {});
        if (!st.Ok) state.SkipWithError("decode failed");
        // The output buffer is reused each iteration; DoNotOptimize keeps the decode from being
        // discarded as unused.
        benchmark::DoNotOptimize(out.data());
    }
    OurSeconds()["jpeg" + std::to_string(size)] = SecondsPerIteration(start, state.iterations());
    Report(state, size);
}

void BM_LosslessJpeg_Dcmtk(benchmark::State& state) {
    const int size = static_cast<int>(state.range(0));
    auto stream = LosslessStream(size);
    std::vector<uint16_t> out(static_cast<size_t>(size) * size);
    DJCodecParameter params(ECC_lossyYCbCr, EDC_never, EUC_never, EPC_default);
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state) {
        // A new DCMTK decompressor is created and initialised for every frame inside the timed
        // loop, so its setup counts toward DCMTK's time. The buffer length passed is in bytes, two
        // per sample.
        DJDecompressIJG16Bit dec(params, OFFalse);
        if (dec.init().bad() ||
            dec.decode(stream.data(), static_cast<Uint32>(stream.size()), reinterpret_cast<Uint8*>(out.data()),
                       static_cast<Uint32>(out.size() * 2), OFFalse).bad())
            state.SkipWithError("DCMTK decode failed");
        benchmark::DoNotOptimize(out.data());
    }
    const double theirs = SecondsPerIteration(start, state.iterations());
    Report(state, size);
    const auto it = OurSeconds().find("jpeg" + std::to_string(size));
    // Speedup is DCMTK's seconds over ours, so a value above 1 means ours is faster: 6 ms against
    // 3 ms gives 2. The counter is absent when the Ours case has not run earlier in this process,
    // as when a filter excludes it.
    if (it != OurSeconds().end() && it->second > 0) state.counters["speedup"] = theirs / it->second;
    // The same pixels from both decoders.
    std::vector<uint16_t> ours(out.size());
    // After timing, one more decode with ours must match DCMTK's output sample for sample.
    if (!vex::DecodeLosslessJPEG(stream, ours, {}).Ok || ours != out) state.SkipWithError("decoders disagree");
}

void BM_Rle16_Ours(benchmark::State& state) {
    const int size = static_cast<int>(state.range(0));
    const auto stream = RleStream(size);
    std::vector<uint16_t> out(static_cast<size_t>(size) * size);
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state) {
        // The third argument is the expected sample count, size * size.
        const auto st = vex::DecodeRLE16(stream, out, static_cast<int64_t>(out.size()));
        if (!st.Ok) state.SkipWithError("decode failed");
        benchmark::DoNotOptimize(out.data());
    }
    OurSeconds()["rle" + std::to_string(size)] = SecondsPerIteration(start, state.iterations());
    Report(state, size);
}

// DCMTK's RLE segment decoder, then the bytes interleaved into samples as its codec does.
void BM_Rle16_Dcmtk(benchmark::State& state) {
    const int size = static_cast<int>(state.range(0));
    auto stream = RleStream(size);
    const size_t pixels = static_cast<size_t>(size) * size;
    std::vector<uint16_t> out(pixels);
    uint32_t offsets[2];
    // The two segment offsets are read back from header words 1 and 2.
    std::memcpy(offsets, stream.data() + 4, 8);
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state) {
        uint8_t* bytes = reinterpret_cast<uint8_t*>(out.data());
        for (int s = 0; s < 2; ++s) {
            DcmRLEDecoder rle(pixels);
            // Segment 0 ends where segment 1 begins; segment 1 runs to the end of the stream.
            const size_t end = s == 0 ? offsets[1] : stream.size();
            // Each segment must expand to exactly one byte per pixel. The break leaves only the
            // segment loop.
            if (rle.decompress(stream.data() + offsets[s], end - offsets[s]).bad() || rle.size() != pixels) {
                state.SkipWithError("DCMTK decode failed");
                break;
            }
            const uint8_t* plane = static_cast<const uint8_t*>(rle.getOutputBuffer());
            // Segment 0 holds the high bytes, so it fills byte 1 of each sample, which is the high
            // byte on a little-endian machine; segment 1 fills byte 0.
            const int byteInSample = s == 0 ? 1 : 0;
            for (size_t k = 0; k < pixels; ++k) bytes[2 * k + byteInSample] = plane[k];
        }
        benchmark::DoNotOptimize(out.data());
    }
    const double theirs = SecondsPerIteration(start, state.iterations());
    Report(state, size);
    const auto it = OurSeconds().find("rle" + std::to_string(size));
    if (it != OurSeconds().end() && it->second > 0) state.counters["speedup"] = theirs / it->second;
    std::vector<uint16_t> ours(pixels);
    if (!vex::DecodeRLE16(stream, ours, static_cast<int64_t>(pixels)).Ok || ours != out) state.SkipWithError("decoders disagree");
}

// Each Ours case is registered ahead of its DCMTK case, so the map is filled before the ratio is
// read. Every case runs at 512 and 2048.
BENCHMARK(BM_LosslessJpeg_Ours)->Arg(512)->Arg(2048)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LosslessJpeg_Dcmtk)->Arg(512)->Arg(2048)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Rle16_Ours)->Arg(512)->Arg(2048)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Rle16_Dcmtk)->Arg(512)->Arg(2048)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
