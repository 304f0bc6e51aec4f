/*
 * Checks two small platform helpers: loading a shared library by path and resolving its exports,
 * and routing debug text through a replaceable sink. The library tests use the VEX_STUB_LIBRARY
 * macro as the path that must load, and its StubAnswer export returns 42.
 */
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "platform/DebugOutput.h"
#include "platform/DynamicLibrary.h"

namespace vex::platform {
namespace {

TEST(DynamicLibrary, LoadsAbsolutePathsOnly) {
    std::string error;
    // A bare file name is refused, with an error that mentions relative.
    EXPECT_EQ(OpenLibrary("stub_library.so", &error), nullptr);
    EXPECT_NE(error.find("relative"), std::string::npos) << error;

    void* handle = OpenLibrary(VEX_STUB_LIBRARY, &error);
    ASSERT_NE(handle, nullptr) << error;
    auto answer = reinterpret_cast<int (*)()>(LibrarySymbol(handle, "StubAnswer", &error));
    ASSERT_NE(answer, nullptr) << error;
    EXPECT_EQ(answer(), 42);
    EXPECT_EQ(LibrarySymbol(handle, "NoSuchExport", &error), nullptr);
    EXPECT_NE(error.find("NoSuchExport"), std::string::npos) << error;
    EXPECT_TRUE(CloseLibrary(handle, &error));
    // Closing a null handle counts as success, so a caller can close without checking first.
    EXPECT_TRUE(CloseLibrary(nullptr, &error));
}

TEST(DynamicLibrary, MissingFileGivesTheLoaderText) {
    std::string error;
    EXPECT_EQ(OpenLibrary("/nonexistent/dicom.dll", &error), nullptr);
    EXPECT_NE(error.find("/nonexistent/dicom.dll"), std::string::npos) << error;
}

TEST(DebugOutput, CaptureKeepsLinesWholeAndRestoresThePreviousSink) {
    std::vector<std::string> outer;
    // SetDebugSink returns the sink it replaced; it is kept so it can be put back at the end.
    DebugSink previous = SetDebugSink([&](std::string_view l) { outer.emplace_back(l); });
    {
        DebugCapture capture;
        std::vector<std::thread> threads;
        for (int t = 0; t < 4; ++t) {
            threads.emplace_back([t] {
                for (int i = 0; i < 100; ++i) DebugOutput("thread " + std::to_string(t) + " line " + std::to_string(i));
            });
        }
        for (auto& th : threads) th.join();
        const auto lines = capture.Lines();
        // Four threads of 100 lines each give 400, and every line must start with thread, so no
        // two writes were split or merged.
        EXPECT_EQ(lines.size(), 400u);
        for (const auto& l : lines) EXPECT_EQ(l.rfind("thread ", 0), 0u);
    }
    // Once capture is destroyed, output goes to the outer sink again, which must then hold this
    // one line only.
    DebugOutput("after");
    SetDebugSink(std::move(previous));
    EXPECT_EQ(outer, std::vector<std::string>{"after"});
}

}  // namespace
}  // namespace vex::platform
