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
TRun Archive(const std::string& arguments, const vex::test::ScopedTempDir& dir, int seconds = 10) {
    const std::string out = dir.File("out.txt"), err = dir.File("err.txt");
    const std::string command = "timeout " + std::to_string(seconds) + " " + std::string(VEX_ARCHIVE_PROGRAM) + " " +
                                arguments + " >" + out + " 2>" + err;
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

// A Part 10 file (explicit VR little endian) whose sequences nest `levels` deep, each sequence
// and item of undefined length and closed by its delimiter.
std::string DeeplyNestedFile(int levels) {
    std::string bytes(128, '\0');
    bytes += "DICM";
    bytes += std::string("\x02\x00\x10\x00UI\x14\x00", 8) + std::string("1.2.840.10008.1.2.1\0", 20);
    bytes += std::string("\x08\x00\x18\x00UI\x08\x00", 8) + std::string("1.2.3.4\0", 8);
    const std::string open = std::string("\x08\x00\x15\x11SQ\0\0\xFF\xFF\xFF\xFF", 12) + std::string("\xFE\xFF\x00\xE0\xFF\xFF\xFF\xFF", 8);
    const std::string close = std::string("\xFE\xFF\x0D\xE0\0\0\0\0", 8) + std::string("\xFE\xFF\xDD\xE0\0\0\0\0", 8);
    bytes.reserve(bytes.size() + static_cast<size_t>(levels) * (open.size() + close.size()));
    for (int i = 0; i < levels; ++i) bytes += open;
    for (int i = 0; i < levels; ++i) bytes += close;
    return bytes;
}

// Serving a tree: the first line counts what the page holds, and each file left off the page is
// named on standard error with its reason, without DCMTK's own complaints about it; a file whose
// sequences nest 100,000 deep is one of them, and the others are still served.
TEST(ArchiveProgram, TheBannerCountsThePageAndLeftOutFilesAreListed) {
    vex::test::ScopedTempDir dir;
    std::filesystem::create_directories(dir.File("tree/sub"));
    std::filesystem::copy_file(vex::test::PydicomFile("CT_small.dcm"), dir.File("tree/sub/ct.dcm"));
    std::filesystem::copy_file(vex::test::PydicomFile("CT_small.dcm"), dir.File("tree/sub/ct-again.dcm"));
    std::ofstream(dir.File("tree/notes.txt")) << "no DICOM here\n";
    std::ofstream(dir.File("tree/nested.dcm"), std::ios::binary) << DeeplyNestedFile(100000);
    {
        // The CT cut inside its header.
        std::ifstream in(vex::test::PydicomFile("CT_small.dcm"), std::ios::binary);
        std::string head(600, '\0');
        in.read(head.data(), static_cast<std::streamsize>(head.size()));
        std::ofstream(dir.File("tree/cut.dcm"), std::ios::binary) << head;
    }
    // Serves until stopped: ended after 3 s (status 124).
    const TRun run = Archive(dir.File("tree") + " 0", dir, 3);
    EXPECT_EQ(run.status, 124) << run.out << run.err;
    EXPECT_EQ(run.out.rfind("http://127.0.0.1:", 0), 0u) << run.out;
    EXPECT_NE(run.out.find(" (1 file in 1 series of 1 study; 4 files left out, listed on standard error)\n"),
              std::string::npos)
        << run.out;
    EXPECT_NE(run.err.find("vexarchive: left out notes.txt: not a DICOM file\n"), std::string::npos) << run.err;
    EXPECT_NE(run.err.find("vexarchive: left out cut.dcm: a DICOM file cut short (it ends inside an element)\n"),
              std::string::npos)
        << run.err;
    EXPECT_NE(run.err.find("vexarchive: left out nested.dcm: not read: its sequences nest deeper than 64 levels\n"),
              std::string::npos)
        << run.err;
    EXPECT_NE(run.err.find("vexarchive: left out sub/ct.dcm: the same SOP Instance UID"), std::string::npos) << run.err;
    EXPECT_NE(run.err.find("as sub/ct-again.dcm, which is served"), std::string::npos) << run.err;
    EXPECT_EQ(run.err.find("E: "), std::string::npos) << run.err;
}

}  // namespace
