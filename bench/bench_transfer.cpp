// The primary download worker against one reused libcurl handle, fetching the same 120 CT slices
// (512x512, made at start by tools/gen_bench_ct.py) from the archive stand-in on loopback.
//
// The worker's pass covers what the viewer needs before a slice counts as ready: the transfer,
// the content check, the rename to the final name and the registration in the image registry.
// The reference only writes each answer to its file. Both write into an emptied folder on every
// pass; each side's fastest pass is reported, and the counter speedup_vs_curl is curl's time over
// ours. A second benchmark fetches the same slices with compression=1 (lossless JPEG, encoded by
// the archive before timing) and reports the conversion cost per image and the wire size.

#include <benchmark/benchmark.h>
#include <curl/curl.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "ViewerPlugin/core/Singleton.h"
#include "ViewerPlugin/transfer/Database.h"
#include "ViewerPlugin/transfer/DownloadThread.h"
#include "ViewerPlugin/transfer/MetaData.h"
#include "archive/ArchiveServer.h"
#include "bench/BenchSeries.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr int kSlices = 120;
const std::string kSeriesRoot = "1.2.826.0.1.3680043.2.9471.111.9.2";

std::string ReadText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

struct Setup {
    std::string dir;
    std::unique_ptr<vex::archive::TArchiveServer> server;
    std::vector<std::string> requests, uids;
    int64_t bytes = 0;

    Setup() {
        char tmpl[] = "/tmp/vex_bench_transfer_XXXXXX";
        if (!mkdtemp(tmpl)) std::abort();
        dir = tmpl;
        fs::create_directories(dir + "/series");
        vex::bench::GenerateCtSeries(dir + "/series", kSlices);
        server = std::make_unique<vex::archive::TArchiveServer>(dir + "/series");
        if (server->IndexedCount() != kSlices || !server->Start()) std::abort();
        for (int i = 1; i <= kSlices; ++i) {
            uids.push_back(kSeriesRoot + "." + std::to_string(i));
            requests.push_back("/viewer.php?uid=" + uids.back());
            bytes += static_cast<int64_t>(fs::file_size(server->FileOf(uids.back())));
        }
    }
    ~Setup() {
        server.reset();
        std::error_code ec;
        fs::remove_all(dir, ec);
    }
    void Fresh(const std::string& folder) const {
        std::error_code ec;
        fs::remove_all(folder, ec);
        fs::create_directories(folder);
    }
};

Setup& TheSetup() {
    static Setup setup;
    return setup;
}

// One pass of the primary worker with a registry; returns seconds, or -1 when not every image
// became ready.
double WorkerPass(const Setup& s, const std::string& cache, int compression) {
    s.Fresh(cache);
    vex::TMetaData meta;
    for (const std::string& uid : s.uids)
        meta.AddImage("1.2.826.0.1.3680043.2.9471.111.9.1", "", "1.2.826.0.1.3680043.2.9471.111.9.2", "", uid, "1");
    auto tree = std::make_unique<vex::TStorageContainerAdapter>();
    tree->LoadFromMetaData(meta);
    auto registry = std::make_shared<vex::THashDatabase>();
    registry->SetReferenceTree(std::move(tree));
    vex::TThreadData data;
    data.ImageList = s.requests;
    data.CacheDir = cache + "/";
    data.BaseURL = s.server->BaseUrl();
    data.DicomLibraryPath = VEX_DICOM_LIBRARY;
    int ready = 0;
    const auto start = Clock::now();
    {
        vex::TDownloadThread worker(data, nullptr, registry);
        worker.SetCompressionMode(compression);
        worker.SetOnEvent([&](const vex::TWorkerEvent& e) { ready += e.Kind == vex::TWorkerEventKind::ImageDownloaded; });
        worker.Start();
        worker.Join();
    }
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    return ready == kSlices && registry->IsSeriesComplete("1.2.826.0.1.3680043.2.9471.111.9.1", kSeriesRoot) ? seconds : -1;
}

size_t WriteToFile(char* data, size_t size, size_t count, void* user) {
    return std::fwrite(data, size, count, static_cast<FILE*>(user)) * size;
}

// One pass of a reused libcurl handle writing each answer to its file.
double CurlPass(const Setup& s, CURL* curl, const std::string& folder) {
    s.Fresh(folder);
    const auto start = Clock::now();
    for (size_t i = 0; i < s.uids.size(); ++i) {
        FILE* f = std::fopen((folder + "/" + s.uids[i]).c_str(), "wb");
        if (f == nullptr) return -1;
        curl_easy_setopt(curl, CURLOPT_URL, (s.server->BaseUrl() + s.requests[i]).c_str());
        curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, WriteToFile);
        curl_easy_setopt(curl, CURLOPT_WRITEDATA, f);
        const CURLcode code = curl_easy_perform(curl);
        std::fclose(f);
        if (code != CURLE_OK) return -1;
    }
    return std::chrono::duration<double>(Clock::now() - start).count();
}

void BM_PrimaryWorkerVsCurl(benchmark::State& state) {
    Setup& s = TheSetup();
    const std::string ours = s.dir + "/ours", theirs = s.dir + "/curl";
    CURL* curl = curl_easy_init();
    // Both produce the same files before anything is timed.
    if (WorkerPass(s, ours, 0) < 0 || CurlPass(s, curl, theirs) < 0) {
        state.SkipWithError("a pass did not fetch every image");
        curl_easy_cleanup(curl);
        return;
    }
    for (const std::string& uid : s.uids) {
        const std::string source = ReadText(s.server->FileOf(uid));
        if (ReadText(ours + "/" + uid) != source || ReadText(theirs + "/" + uid) != source) {
            state.SkipWithError("the files differ");
            curl_easy_cleanup(curl);
            return;
        }
    }
    double bestOurs = 1e9, bestCurl = 1e9;
    for (auto _ : state) {
        const double a = WorkerPass(s, ours, 0);
        const double b = CurlPass(s, curl, theirs);
        if (a < 0 || b < 0) {
            state.SkipWithError("a pass failed");
            break;
        }
        bestOurs = std::min(bestOurs, a);
        bestCurl = std::min(bestCurl, b);
        state.SetIterationTime(a);
    }
    curl_easy_cleanup(curl);
    state.counters["ms_per_image"] = bestOurs * 1000.0 / kSlices;
    state.counters["curl_ms_per_image"] = bestCurl * 1000.0 / kSlices;
    state.counters["MB_per_s"] = static_cast<double>(s.bytes) / 1e6 / bestOurs;
    state.counters["curl_MB_per_s"] = static_cast<double>(s.bytes) / 1e6 / bestCurl;
    state.counters["speedup_vs_curl"] = bestCurl / bestOurs;
}
BENCHMARK(BM_PrimaryWorkerVsCurl)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_CompressedTransfer(benchmark::State& state) {
    Setup& s = TheSetup();
    const std::string cache = s.dir + "/compressed";
    // The archive encodes each slice once; this pass fills its store and checks the result.
    if (WorkerPass(s, cache, 1) < 0) {
        state.SkipWithError("the compressed pass did not fetch every image");
        return;
    }
    int64_t wire = 0;
    CURL* curl = curl_easy_init();
    for (const std::string& r : s.requests) {
        curl_easy_setopt(curl, CURLOPT_URL, (s.server->BaseUrl() + r + "&compression=1").c_str());
        curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, +[](char*, size_t size, size_t count, void* user) {
            *static_cast<int64_t*>(user) += static_cast<int64_t>(size * count);
            return size * count;
        });
        curl_easy_setopt(curl, CURLOPT_WRITEDATA, &wire);
        curl_easy_perform(curl);
    }
    curl_easy_cleanup(curl);
    double bestCompressed = 1e9, bestPlain = 1e9;
    for (auto _ : state) {
        const double a = WorkerPass(s, cache, 1);
        const double b = WorkerPass(s, cache + "-plain", 0);
        if (a < 0 || b < 0) {
            state.SkipWithError("a pass failed");
            break;
        }
        bestCompressed = std::min(bestCompressed, a);
        bestPlain = std::min(bestPlain, b);
        state.SetIterationTime(a);
    }
    state.counters["ms_per_image"] = bestCompressed * 1000.0 / kSlices;
    state.counters["conversion_ms_per_image"] = (bestCompressed - bestPlain) * 1000.0 / kSlices;
    state.counters["wire_bytes_per_image"] = static_cast<double>(wire) / kSlices;
    state.counters["plain_bytes_per_image"] = static_cast<double>(s.bytes) / kSlices;
}
BENCHMARK(BM_CompressedTransfer)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
