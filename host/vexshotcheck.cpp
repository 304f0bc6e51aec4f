// vexshotcheck: judges a screenshot run of vexhost.
//   vexshotcheck <shots.json> [demo-study.json]
// Prints each failure and the verdict; exits 0 when the run passes, 1 otherwise.


#include <cstdio>

#include "host/ShotCheck.h"

int main(int argc, char** argv) {
    if (argc < 2 || argc > 3) {
        std::fprintf(stderr, "usage: %s <shots.json> [demo-study.json]\n", argv[0]);
        return 1;
    }
    const vex::host::TCheckResult result =
        vex::host::CheckShots(QString::fromLocal8Bit(argv[1]), argc == 3 ? QString::fromLocal8Bit(argv[2]) : QString());
    for (const std::string& note : result.Notes) std::printf("note: %s\n", note.c_str());
    for (const std::string& failure : result.Failures) std::printf("FAIL: %s\n", failure.c_str());
    std::printf("vexshotcheck: %s\n", result.Passed() ? "PASSED" : "FAILED");
    return result.Passed() ? 0 : 1;
}
