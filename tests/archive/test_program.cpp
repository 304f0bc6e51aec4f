// The vexarchive program as a user runs it by hand: its usage when asked, and a clear refusal of a
// folder it could not serve from, instead of a server with nothing on it.

#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "tests/support/TestSupport.h"

namespace {

struct TRun {
    int status = -1;
    std::string out, err;
};

// Runs vexarchive with `arguments`, bounded in time: a program that starts serving instead of
// answering is stopped after 10 s and reads as status 124.
TRun Archive(const std::string& arguments, const vex::test::ScopedTempDir& dir) {
    const std::string out = dir.File("out.txt"), err = dir.File("err.txt");
    const std::string command =
        "timeout 10 " + std::string(VEX_ARCHIVE_PROGRAM) + " " + arguments + " >" + out + " 2>" + err;
    const int status = std::system(command.c_str());
    TRun run;
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    std::ifstream o(out), e(err);
    run.out.assign(std::istreambuf_iterator<char>(o), {});
    run.err.assign(std::istreambuf_iterator<char>(e), {});
    return run;
}

TEST(ArchiveProgram, HelpPrintsTheUsageAndBadFoldersAreRefusedClearly) {
    vex::test::ScopedTempDir dir;
    std::filesystem::create_directories(dir.File("empty"));
    std::filesystem::create_directories(dir.File("notes"));
    std::ofstream(dir.File("notes/readme.txt")) << "no DICOM here\n";

    struct Case {
        std::string arguments;
        int status;
        const char* stdoutHas;
        const char* stderrHas;
    };
    const Case cases[] = {
        {"--help", 0, "usage:", ""},
        {"-h", 0, "--require-session", ""},
        {"--require-session --help", 0, "usage:", ""},
        {"--port 8080", 2, "", "usage:"},
        {"", 2, "", "usage:"},
        {dir.File("missing"), 1, "", "is no folder"},
        {dir.File("notes/readme.txt"), 1, "", "is no folder"},
        {dir.File("empty"), 1, "", "holds no DICOM file"},
        {"--require-session " + dir.File("notes") + " 0", 1, "", "holds no DICOM file"},
    };
    for (const Case& c : cases) {
        const TRun run = Archive(c.arguments, dir);
        EXPECT_EQ(run.status, c.status) << c.arguments << "\n" << run.out << run.err;
        EXPECT_NE(run.out.find(c.stdoutHas), std::string::npos) << c.arguments << ": " << run.out;
        EXPECT_NE(run.err.find(c.stderrHas), std::string::npos) << c.arguments << ": " << run.err;
        EXPECT_EQ(run.out.find("http://"), std::string::npos) << c.arguments << " served: " << run.out;
    }
}

}  // namespace
