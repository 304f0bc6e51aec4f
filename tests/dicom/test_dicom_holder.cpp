// The holder of the outside DICOM library: where it loads from, when it loads again, what it
// reports, and what callers get when the library or its exports are missing.

#include <gtest/gtest.h>

#include <filesystem>
#include <atomic>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <thread>
#include <type_traits>
#include <vector>

#include "ViewerPlugin/core/Singleton.h"
#include "ViewerPlugin/dicom/DicomHolder.h"
#include "platform/DebugOutput.h"
#include "tests/support/TestSupport.h"

namespace vex {
namespace {

std::string FolderOf(const char* file) { return std::filesystem::path(file).parent_path().string() + "/"; }

const std::string kRealDir = FolderOf(VEX_DICOM_LIBRARY);
const std::string kStubDir = FolderOf(VEX_DICOM_STUB_LIBRARY);

class DicomHolder : public ::testing::Test {
protected:
    void SetUp() override { Reset(); }
    void TearDown() override { Reset(); }
    static void Reset() {
        TDICOM::ClearLibraryDir();
        FreeSingletons();
    }
    platform::DebugCapture debug;
};

TEST_F(DicomHolder, FirstSuccessfulFolderWinsAndIsRemembered) {
    TDICOM& holder = TDICOM::GetInstance(kRealDir, "dicom.dll");
    EXPECT_TRUE(holder.Loaded());
    EXPECT_EQ(TDICOM::LibraryDir(), kRealDir);
    EXPECT_EQ(debug.Lines(), std::vector<std::string>{"DICOMDLL - Loading library (" + kRealDir + "dicom.dll)"});

    // A second folder neither loads nor changes the remembered one; the path is built from it.
    TDICOM& again = TDICOM::GetInstance(kStubDir, "dicom.dll");
    EXPECT_EQ(&again, &holder);
    EXPECT_EQ(debug.Lines().size(), 1u);
    EXPECT_EQ(TDICOM::LibraryDir(), kRealDir);
    EXPECT_EQ(again.DllPath(), kRealDir + "dicom.dll");
    dicomlib::TDicomDataset* ds = again.CreateDataset();
    ASSERT_NE(ds, nullptr);  // the real library, not the stub
    ds->Release();
}

TEST_F(DicomHolder, FailedLoadIsReportedAndRetried) {
    test::ScopedTempDir empty;
    const std::string missingDir = empty.Path() + "/";
    TDICOM& holder = TDICOM::GetInstance(missingDir, "dicom.dll");
    EXPECT_FALSE(holder.Loaded());
    EXPECT_EQ(TDICOM::LibraryDir(), "");
    const std::vector<std::string> lines = debug.Lines();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], "DICOMDLL - Loading library (" + missingDir + "dicom.dll)");
    const std::string failed = "DICOMDLL - Failed loading library (" + missingDir + "dicom.dll), Error: ";
    EXPECT_EQ(lines[1].substr(0, failed.size()), failed);
    EXPECT_GT(lines[1].size(), failed.size());  // the system's reason follows

    // Missing library: callers get nothing, no exception.
    EXPECT_EQ(holder.CreateDataset(), nullptr);
    int32_t size = 0;
    EXPECT_EQ(holder.ConvertSR2Html("x.dcm", nullptr, &size, 0, 58, 180), 0);

    // The next construction tries again.
    TDICOM::GetInstance(kRealDir, "dicom.dll");
    EXPECT_TRUE(holder.Loaded());
    EXPECT_EQ(TDICOM::LibraryDir(), kRealDir);
}

TEST_F(DicomHolder, RelativePathsAreNeverLoaded) {
    // A bare name would let the search path pick the file.
    for (const std::string dir : {"", "lib/", "./"}) {
        debug.Clear();
        TDICOM& holder = TDICOM::GetInstance(dir, "dicom.dll");
        EXPECT_FALSE(holder.Loaded()) << dir;
        const std::vector<std::string> lines = debug.Lines();
        ASSERT_EQ(lines.size(), 2u) << dir;
        EXPECT_EQ(lines[1].rfind("DICOMDLL - Failed loading library (" + dir + "dicom.dll), Error: ", 0), 0u);
    }
}

TEST_F(DicomHolder, UnloadThenReloadFromRememberedFolder) {
    TDICOM& holder = TDICOM::GetInstance("", "dicom.dll");
    EXPECT_FALSE(holder.Loaded());
    debug.Clear();
    EXPECT_TRUE(holder.Unload());  // nothing loaded: true, silent
    EXPECT_TRUE(debug.Lines().empty());

    TDICOM::GetInstance(kRealDir, "dicom.dll");
    ASSERT_TRUE(holder.Loaded());
    debug.Clear();
    EXPECT_TRUE(holder.Unload());
    EXPECT_FALSE(holder.Loaded());
    EXPECT_EQ(debug.Lines(), std::vector<std::string>{"Unloading dicom.dll"});
    EXPECT_EQ(TDICOM::LibraryDir(), kRealDir);  // stays after an unload

    debug.Clear();
    TDICOM::GetInstance("", "dicom.dll");  // the callers' usual form
    EXPECT_TRUE(holder.Loaded());
    EXPECT_EQ(debug.Lines(), std::vector<std::string>{"DICOMDLL - Loading library (" + kRealDir + "dicom.dll)"});
    dicomlib::TDicomDataset* ds = holder.CreateDataset();
    ASSERT_NE(ds, nullptr);
    ds->Release();
}

// Unloading while a dataset object lives would unmap the object's code: the next call on it
// (Release included) would jump into nothing.
TEST_F(DicomHolder, UnloadWaitsForEveryDatasetToBeReleased) {
    TDICOM& holder = TDICOM::GetInstance(kRealDir, "dicom.dll");
    ASSERT_TRUE(holder.Loaded());
    dicomlib::TDicomDataset* first = holder.CreateDataset();
    dicomlib::TDicomDataset* second = holder.CreateDataset();
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(holder.LiveDatasets(), 2);
    debug.Clear();
    EXPECT_FALSE(holder.Unload());
    EXPECT_TRUE(holder.Loaded());
    EXPECT_EQ(debug.Lines(), std::vector<std::string>{"dicom.dll stays loaded: 2 dataset object(s) not released"});

    // The objects still work, and releasing them is safe.
    EXPECT_TRUE(first->LoadFile(test::PydicomFile("CT_small.dcm").c_str())) << first->GetErrorText();
    first->Release();
    EXPECT_FALSE(holder.Unload());
    second->Release();
    EXPECT_EQ(holder.LiveDatasets(), 0);
    EXPECT_TRUE(holder.Unload());
    EXPECT_FALSE(holder.Loaded());
}

TEST_F(DicomHolder, OnlyTheRegistryFreesTheHolder) { EXPECT_FALSE(std::is_destructible_v<TDICOM>); }

TEST_F(DicomHolder, FullPathFromTheDownloadWorker) {
    // The worker passes the library's full path with an empty name; that path is remembered as
    // the folder, so after an unload the usual form builds "<full path>dicom.dll".
    TDICOM& holder = TDICOM::GetInstance(VEX_DICOM_LIBRARY, "");
    EXPECT_TRUE(holder.Loaded());
    EXPECT_EQ(TDICOM::LibraryDir(), VEX_DICOM_LIBRARY);
    TDICOM::GetInstance("", "dicom.dll");
    EXPECT_EQ(holder.DllPath(), std::string(VEX_DICOM_LIBRARY) + "dicom.dll");
    EXPECT_TRUE(holder.Loaded());  // still the one loaded library
    EXPECT_TRUE(holder.Unload());
    TDICOM::GetInstance("", "dicom.dll");
    EXPECT_FALSE(holder.Loaded());
}

TEST_F(DicomHolder, LibraryWithoutTheExports) {
    TDICOM& holder = TDICOM::GetInstance(kStubDir, "dicom.dll");
    ASSERT_TRUE(holder.Loaded());
    EXPECT_EQ(holder.CreateDataset(), nullptr);
    int32_t size = 0;
    EXPECT_EQ(holder.ConvertSR2Html("x.dcm", nullptr, &size, 0, 58, 180), 0);
    EXPECT_EQ(TDICOM::GetProc(nullptr, "CreateDataset"), nullptr);
    EXPECT_TRUE(holder.Unload());
}

TEST_F(DicomHolder, ExportNamesOfThisPlatform) {
    EXPECT_STREQ(PlatformExportName("_ConvertSR2Html@24"), "ConvertSR2Html");
    EXPECT_STREQ(PlatformExportName("CreateDataset"), "CreateDataset");
    TDICOM& holder = TDICOM::GetInstance(kRealDir, "dicom.dll");
    ASSERT_TRUE(holder.Loaded());
    // Both exports resolve through the system's names.
    dicomlib::TDicomDataset* ds = holder.CreateDataset();
    ASSERT_NE(ds, nullptr);
    ds->Release();
    int32_t size = 0;
    const std::string sr = test::PydicomFile("test-SR.dcm");
    EXPECT_NE(holder.ConvertSR2Html(sr.c_str(), nullptr, &size, 0, 58, 180) & 0xFF, 0);
}

TEST_F(DicomHolder, ThreadsRacingForTheFirstLoadLoadOnce) {
    std::vector<std::thread> threads;
    std::atomic<int> created{0};
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < 20; ++i) {
                dicomlib::TDicomDataset* ds = TDICOM::GetInstance(kRealDir, "dicom.dll").CreateDataset();
                if (ds != nullptr) {
                    ++created;
                    ds->Release();
                }
                (void)TDICOM::LibraryDir();
            }
        });
    }
    for (std::thread& t : threads) t.join();
    EXPECT_EQ(created.load(), 160);
    EXPECT_EQ(debug.Lines(), std::vector<std::string>{"DICOMDLL - Loading library (" + kRealDir + "dicom.dll)"});
}

std::string RunCapture(const std::string& command) {
    std::string out;
    FILE* pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr) return out;
    char buffer[4096];
    std::size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
    ::pclose(pipe);
    return out;
}

// Every run of digits replaced by "N".
std::string WithoutNumbers(const std::string& text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] >= '0' && text[i] <= '9') {
            if (out.empty() || out.back() != 'N') out += 'N';
        } else {
            out += text[i];
        }
    }
    return out;
}

TEST_F(DicomHolder, StructuredReportAsHtml) {
    const std::string sr = test::PydicomFile("test-SR.dcm");
    ASSERT_FALSE(sr.empty());
    TDICOM& holder = TDICOM::GetInstance(kRealDir, "dicom.dll");
    int32_t size = 0;
    ASSERT_NE(holder.ConvertSR2Html(sr.c_str(), nullptr, &size, 0, 58, 180) & 0xFF, 0);
    ASSERT_GT(size, 1);
    std::vector<char> buffer(static_cast<std::size_t>(size), '\x7F');
    int32_t fillSize = size;
    ASSERT_NE(holder.ConvertSR2Html(sr.c_str(), buffer.data(), &fillSize, 0, 58, 164) & 0xFF, 0);
    EXPECT_EQ(fillSize, size);
    ASSERT_EQ(buffer.back(), '\0');
    const std::string html(buffer.data());
    EXPECT_EQ(html.size() + 1, static_cast<std::size_t>(size));
    // The text DCMTK's own report renderer produces with the values converted to UTF-8 (the file
    // declares Latin-1); only the numbers of the anchors differ, as they come from a process-wide
    // counter.
    EXPECT_EQ(WithoutNumbers(html), WithoutNumbers(RunCapture("dsr2html +U8 '" + sr + "'")));
    EXPECT_NE(html.find("<title>Comprehensive SR Document</title>"), std::string::npos);

    // Too small a buffer, a file that is no report, a missing file: failure, buffer untouched.
    int32_t small = 10;
    std::vector<char> tiny(10, 'x');
    EXPECT_EQ(holder.ConvertSR2Html(sr.c_str(), tiny.data(), &small, 0, 58, 164) & 0xFF, 0);
    EXPECT_EQ(std::string(tiny.begin(), tiny.end()), std::string(10, 'x'));
    const std::string ct = test::PydicomFile("CT_small.dcm");
    EXPECT_EQ(holder.ConvertSR2Html(ct.c_str(), nullptr, &size, 0, 58, 180) & 0xFF, 0);
    EXPECT_EQ(holder.ConvertSR2Html("/nonexistent/report.dcm", nullptr, &size, 0, 58, 180) & 0xFF, 0);
}

}  // namespace
}  // namespace vex
