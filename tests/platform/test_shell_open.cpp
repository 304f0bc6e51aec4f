/*
 * Tests ShellOpen, which hands an address to the opener installed by ScopedShellOpener only when
 * the address passes a check, and reports whether it was opened. A recording opener shows which
 * addresses get through, while failing and throwing openers show that both outcomes become false.
 * SpawnOpener runs a real script to show how the address reaches a child process.
 */
#include "platform/ShellOpen.h"

#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <vector>

using namespace vex::platform;

TEST(ShellOpen, OnlyWebAndMailAddressesReachTheOpener) {
    std::vector<std::string> opened;
    ScopedShellOpener scoped([&](const std::string& a) {
        opened.push_back(a);
        return true;
    });
    struct Case {
        const char* address;
        bool opens;
    };
    // Only http, https and mailto pass, in any letter case and only with something after the
    // scheme; a leading space, a line break or a control byte such as DEL refuses the whole
    // address.
    const Case cases[] = {
        {"mailto:doctor@example.org", true},
        {"MAILTO:doctor@example.org", true},
        {"http://example.org/report?id=1&x=2", true},
        {"HTTPS://example.org", true},
        {"file:///etc/passwd", false},
        {"file:mailto:x", false},
        {"/usr/bin/xterm", false},
        {"javascript:alert(1)", false},
        {"ftp://example.org", false},
        {"mailto:", false},
        {"http://", false},
        {"", false},
        {" http://example.org", false},
        {"http://example.org/\nfile:///x", false},
        {"mailto:a@b\x7f", false},
    };
    for (const Case& c : cases) {
        opened.clear();
        EXPECT_EQ(ShellOpen(c.address), c.opens) << c.address;
        if (c.opens) {
            ASSERT_EQ(opened.size(), 1u) << c.address;
            EXPECT_EQ(opened[0], c.address);
        } else {
            EXPECT_TRUE(opened.empty()) << c.address;
        }
    }
    // An address of over 9000 characters is refused even though its scheme is allowed.
    EXPECT_FALSE(ShellOpen("http://x/" + std::string(9000, 'a')));
}

TEST(ShellOpen, OpenerFailureOrThrowIsReportedAsNotOpened) {
    {
        ScopedShellOpener scoped([](const std::string&) { return false; });
        EXPECT_FALSE(ShellOpen("mailto:a@b"));
    }
    {
        // The exception does not escape ShellOpen and reads as not opened.
        ScopedShellOpener scoped([](const std::string&) -> bool { throw std::runtime_error("boom"); });
        EXPECT_FALSE(ShellOpen("mailto:a@b"));
    }
}

// The spawned program receives the address as one argument, untouched by any shell.
TEST(ShellOpen, SpawnOpenerPassesTheAddressAsOneArgument) {
    vex::test::ScopedTempDir dir;
    const std::string script = dir.File("fake-open");
    const std::string out = dir.File("args.txt");
    {
        std::ofstream s(script);
        // The script records its argument count and first argument in a .tmp file and then renames
        // it, so the poll below never sees a half-written result.
        s << "#!/bin/sh\nprintf '%s|%s\\n' \"$#\" \"$1\" > \"" << out << ".tmp\"\nmv \"" << out << ".tmp\" \"" << out
          << "\"\n";
    }
    ASSERT_EQ(chmod(script.c_str(), 0700), 0);
    ScopedShellOpener scoped(SpawnOpener(script));
    // A shell would act on the spaces, the semicolon, $( ), the quotes and &; the expected output
    // 1|address and the absent file x show that none of them were acted on.
    const std::string address = "http://example.org/a b;$(touch x)'\"&c=1";
    ASSERT_TRUE(ShellOpen(address));
    // ShellOpen can return before the program finishes, so this waits up to about 5 seconds, 500
    // polls of 10 ms, for the file.
    for (int i = 0; i < 500 && !std::filesystem::exists(out); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    std::ifstream in(out);
    std::stringstream got;
    got << in.rdbuf();
    EXPECT_EQ(got.str(), "1|" + address + "\n");
    EXPECT_FALSE(std::filesystem::exists(dir.File("x")));

    ScopedShellOpener missing(SpawnOpener(dir.File("no-such-program")));
    EXPECT_FALSE(ShellOpen("mailto:a@b"));
    // A bare program name makes ShellOpen fail just as a missing program does.
    ScopedShellOpener relative(SpawnOpener("xdg-open"));
    EXPECT_FALSE(ShellOpen("mailto:a@b"));
}
