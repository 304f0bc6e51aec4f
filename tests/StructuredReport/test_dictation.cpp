#include <dlfcn.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "ViewerPlugin/StructuredReport/Dictation.h"
#include "ViewerPlugin/StructuredReport/Nch.h"
#include "ViewerPlugin/core/Singleton.h"
#include "ViewerPlugin/view/image/DICOMdata.h"
#include "archive/ArchiveServer.h"
#include "platform/DebugOutput.h"
#include "platform/Notifier.h"
#include "platform/ShellOpen.h"
#include "tests/support/TestSupport.h"

namespace vex {
namespace {

namespace fs = std::filesystem;

// A private copy of one bridge variant in a folder of its own ("<dir>/lib/nch.dll").
std::string InstallVariant(const test::ScopedTempDir& dir, const std::string& variant, bool groupWritable = false) {
    const std::string folder = dir.File("lib");
    fs::create_directories(folder);
    fs::permissions(folder, fs::perms::owner_all, fs::perm_options::replace);
    fs::copy_file(std::string(VEX_NCH_STUBS) + "/nch_" + variant + "/nch.dll", folder + "/nch.dll",
                  fs::copy_options::overwrite_existing);
    ::chmod((folder + "/nch.dll").c_str(), groupWritable ? 0664 : 0644);
    return folder + "/";
}

std::string BridgeLog(const std::string& folder) {
    void* handle = ::dlopen((folder + "nch.dll").c_str(), RTLD_NOW | RTLD_NOLOAD);
    if (handle == nullptr) return "(not loaded)";
    auto fn = reinterpret_cast<const char* (*)()>(::dlsym(handle, "nchStubLog"));
    std::string log = fn != nullptr ? fn() : "(no log)";
    ::dlclose(handle);
    return log;
}

bool HasLine(const std::vector<std::string>& lines, const std::string& part) {
    for (const std::string& l : lines)
        if (l.find(part) != std::string::npos) return true;
    return false;
}

DICOMdata Record() {
    DICOMdata d;
    d.InstitutionName = "General";
    d.ReferringPhysician = "Dr^Who";
    d.Modality = "CT";
    d.StudyDescription = "Head";
    d.StudyDate = "20240305";
    d.StudyInstanceUID = "1.2.3";
    d.AccessionNumber = "A7";
    d.PatientSex = "F";
    d.PatientBirthDate = "19700101";
    d.PatientName = "M\xC3\xBCller^Eva";  // Müller: widened to UTF-16 for the bridge
    d.PatientID = "123";
    return d;
}

class DictationTest : public ::testing::Test {
protected:
    void TearDown() override { FreeSingletons(); }
    test::ScopedTempDir dir_;
    platform::DebugCapture debug_;
    platform::TRecordingNotifier notices_;
    platform::TScopedNotifier scopedNotices_{notices_};
    std::vector<std::string> opened_;
    platform::ScopedShellOpener opener_{[this](const std::string& a) {
        opened_.push_back(a);
        return true;
    }};
};

TEST_F(DictationTest, FullBridgeGetsTheCallsInOrderWithElevenItems) {
    const std::string folder = InstallVariant(dir_, "full");
    StartDictation(true, Record(), folder, "http://127.0.0.1:1");
    std::string expected = "check 520 buffer\nactivate filled " + folder + "\nnew M\\u252ller^Eva " + folder + "\n";
    const char* values[] = {"General", "Dr^Who", "CT", "Head", "20240305", "1.2.3", "A7", "F", "19700101",
                            "M\\u252ller^Eva", "123"};
    for (size_t i = 0; i < std::size(kDictationKeys); ++i)
        expected += std::string("data ") + kDictationKeys[i] + "=" + values[i] + " " + folder + "\n";
    EXPECT_EQ(BridgeLog(folder), expected);
    EXPECT_TRUE(notices_.Notices.empty());
    EXPECT_TRUE(opened_.empty());
}

TEST_F(DictationTest, EmptyPaneStartsNothing) {
    const std::string folder = InstallVariant(dir_, "full");
    StartDictation(false, Record(), folder, "http://127.0.0.1:1");
    EXPECT_TRUE(HasLine(debug_.Lines(), "[WARNING] StartDictation -> Active View does not have data assigned!"));
    EXPECT_EQ(BridgeLog(folder), "(not loaded)");
}

TEST_F(DictationTest, MissingNewDictateStopsAfterActivation) {
    const std::string folder = InstallVariant(dir_, "nonew");
    StartDictation(true, Record(), folder, "http://127.0.0.1:1");
    EXPECT_EQ(BridgeLog(folder), "check 520 buffer\nactivate filled " + folder + "\n");
    EXPECT_TRUE(HasLine(debug_.Lines(), "[ERROR] StartDictation -> Failed to create a new dictation"));
}

// Libraries that are not loaded: each leaves the holder without a library and its reason logged.
TEST_F(DictationTest, UntrustedOrWrongLibrariesAreNotLoaded) {
    struct Case {
        const char* variant;
        bool groupWritable;
        const char* reason;
    };
    const Case cases[] = {{"oldversion", false, "version 1.0.1 is not 1.0.2"},
                          {"full", true, "the file can be changed by other users"}};
    for (const Case& c : cases) {
        test::ScopedTempDir dir;
        const std::string folder = InstallVariant(dir, c.variant, c.groupWritable);
        TNCH& nch = TNCH::GetInstance(folder, "nch.dll");
        EXPECT_FALSE(nch.Loaded()) << c.variant;
        void* buffer = nch.NewBuffer(520);
        EXPECT_FALSE(nch.CheckNCHDictation(buffer, 520));
        EXPECT_TRUE(HasLine(debug_.Lines(),
                            "TNCH - Failed loading library (" + folder + "nch.dll) , Code: " + c.reason))
            << c.variant;
        FreeSingletons();
    }
    // A folder others may write to is refused even for a sound file.
    const std::string folder = InstallVariant(dir_, "full");
    ::chmod(dir_.File("lib").c_str(), 0777);
    EXPECT_EQ(TNCH::LoadRefusal(folder + "nch.dll"), "its folder can be changed by other users");
    ::chmod(dir_.File("lib").c_str(), 0700);
}

TEST_F(DictationTest, FailedLoadIsRetriedByTheNextRequest) {
    TNCH& missing = TNCH::GetInstance(dir_.File("nowhere") + "/", "nch.dll");
    EXPECT_FALSE(missing.Loaded());
    const std::string folder = InstallVariant(dir_, "full");
    TNCH& again = TNCH::GetInstance(folder, "nch.dll");
    EXPECT_EQ(&missing, &again);
    EXPECT_TRUE(again.Loaded());
    EXPECT_EQ(again.LibraryPath(), folder + "nch.dll");
}

// The missing application: the server's set-up is offered to the desktop's opener, never fetched.
TEST_F(DictationTest, MissingApplicationOffersTheSetUpAddress) {
    struct Case {
        size_t setupBytes;  // 0: the server has none
        bool offered;
    };
    for (const Case c : {Case{0, false}, Case{1000, false}, Case{1001, true}}) {
        test::ScopedTempDir served;
        fs::create_directories(served.File("Ve-X"));
        if (c.setupBytes > 0) std::ofstream(served.File("Ve-X/edsetup.exe")) << std::string(c.setupBytes, 'x');
        archive::TArchiveServer server(served.Path());
        ASSERT_TRUE(server.Start());
        test::ScopedTempDir libraryDir;  // a fresh file each round: a loaded library is never overwritten
        const std::string folder = InstallVariant(libraryDir, "checkfalse");
        notices_.Notices.clear();
        opened_.clear();
        StartDictation(true, Record(), folder, server.BaseUrl());
        EXPECT_TRUE(HasLine(debug_.Lines(), "[ERROR] StartDictation -> NCH seems not to be installed."));
        if (c.offered) {
            EXPECT_EQ(opened_, std::vector<std::string>{server.BaseUrl() + "/Ve-X/edsetup.exe"});
            EXPECT_TRUE(notices_.Notices.empty());
        } else {
            EXPECT_TRUE(opened_.empty()) << c.setupBytes;
            ASSERT_EQ(notices_.Notices.size(), 1u);
            EXPECT_NE(notices_.Notices[0].Text.find("NCH Express Dictate"), std::string::npos);
            EXPECT_TRUE(HasLine(debug_.Lines(), "[ERROR] StartDictation -> No remote setup available"));
        }
        server.Stop();
        FreeSingletons();
    }
}

TEST(DictationSetupUrl, UserInfoNeverReachesTheOpener) {
    platform::DebugCapture debug;
    test::ScopedTempDir served;
    std::filesystem::create_directories(served.File("Ve-X"));
    std::ofstream(served.File("Ve-X/edsetup.exe")) << std::string(4096, 'x');
    archive::TArchiveServer server(served.Path());
    ASSERT_TRUE(server.Start());
    std::vector<std::string> opened;
    platform::ScopedShellOpener opener([&](const std::string& a) {
        opened.push_back(a);
        return true;
    });
    const std::string base = "http://user:secret@127.0.0.1:" + std::to_string(server.Port());
    EXPECT_TRUE(DownloadDictationSetup(base));
    EXPECT_EQ(opened, std::vector<std::string>{server.BaseUrl() + "/Ve-X/edsetup.exe"});
    for (const std::string& line : debug.Lines()) EXPECT_EQ(line.find("secret"), std::string::npos) << line;
    server.Stop();
}

}  // namespace
}  // namespace vex
