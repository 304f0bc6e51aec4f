#pragma once
// The generated CT series the benchmarks read: tools/gen_bench_ct.py writes `count` slices of
// 512x512 signed 16-bit into a temporary folder (removed again at the end).

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

extern char** environ;

namespace vex::bench {

// Writes `count` slices of series `series` (`spacingMm` apart) into the existing `folder` with
// tools/gen_bench_ct.py; a benchmark without its series cannot run, so a failure ends the process.
inline void GenerateCtSeries(const std::string& folder, int count, int series = 2, int spacingMm = 1) {
    const std::string script = std::string(VEX_SOURCE_DIR) + "/tools/gen_bench_ct.py";
    const std::string slices = std::to_string(count), number = std::to_string(series), gap = std::to_string(spacingMm);
    const char* argv[] = {"/usr/bin/python3", script.c_str(), folder.c_str(), slices.c_str(), number.c_str(),
                          gap.c_str(), nullptr};
    pid_t pid = 0;
    int status = 0;
    if (posix_spawn(&pid, argv[0], nullptr, nullptr, const_cast<char* const*>(argv), environ) != 0 ||
        waitpid(pid, &status, 0) < 0 || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        std::fprintf(stderr, "tools/gen_bench_ct.py failed (needs /usr/bin/python3 with pydicom and numpy)\n");
        std::abort();
    }
}

class TBenchSeries {
public:
    // `series` and `spacingMm` make another series of the same study and frame of reference.
    explicit TBenchSeries(int count = 120, int series = 2, int spacingMm = 1) {
        char tmpl[] = "/tmp/vex_bench_ct_XXXXXX";
        if (!mkdtemp(tmpl)) std::abort();
        dir_ = tmpl;
        GenerateCtSeries(dir_, count, series, spacingMm);
        for (int i = 1; i <= count; ++i) {
            char name[32];
            std::snprintf(name, sizeof name, "/CT%04d.dcm", i);
            files_.push_back(dir_ + name);
        }
        if (!std::filesystem::exists(files_.back())) {
            std::fprintf(stderr, "tools/gen_bench_ct.py wrote no %s\n", files_.back().c_str());
            std::abort();
        }
    }
    ~TBenchSeries() {
        std::error_code ec;
        std::filesystem::remove_all(dir_, ec);
    }
    TBenchSeries(const TBenchSeries&) = delete;
    TBenchSeries& operator=(const TBenchSeries&) = delete;
    const std::vector<std::string>& Files() const { return files_; }

private:
    std::string dir_;
    std::vector<std::string> files_;
};

}  // namespace vex::bench
