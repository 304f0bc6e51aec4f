// The overlay script is optional: an archive that has none (404) is a normal case and logs no
// error; an archive that fails to answer for it still does.

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>

#include "ViewerPlugin/control/Settings.h"
#include "ViewerPlugin/control/VeX.h"
#include "archive/ArchiveServer.h"
#include "platform/Notifier.h"
#include "tests/control/VeXTestEnv.h"

namespace vex {
namespace {

using test::TVeXTestEnv;

TEST(OptionalOverlay, AMissingScriptIsNoErrorAFailingArchiveIs) {
    struct Case {
        const char* what;
        bool fail;            // the archive answers 500 for the script
        const char* logHas;   // a line that tells the fetch has ended
        bool error;           // "Downloading overlay failed" is logged as an error
    };
    const Case cases[] = {
        {"no script on the archive", false, "The archive has no overlay script", false},
        {"the archive fails", true, "Downloading overlay failed", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TVeXTestEnv env;
        platform::TRecordingNotifier notices;
        platform::TScopedNotifier notifier(notices);
        const std::string folder = env.Root() + "/archive";
        std::filesystem::create_directories(folder);
        std::filesystem::copy_file(test::PydicomFile("CT_small.dcm"), folder + "/ct.dcm");
        archive::TArchiveServer server(folder);
        if (c.fail) server.SetFault(archive::kOverlay, "", archive::TFault::ServerError);
        ASSERT_TRUE(server.Start());
        StoreSettingsCookie(cookie::IdleStatus, cookie::IdleOff);
        auto form = std::make_unique<TVeX>();
        TVeXTestEnv::PutPage(*form, server);
        ASSERT_TRUE(TVeXTestEnv::WaitFor([&] { return form->Started; }));
        ASSERT_TRUE(TVeXTestEnv::WaitFor([&] { return env.Log().find(c.logHas) != std::string::npos; }, 10000))
            << env.Log();
        const std::string log = env.Log();
        EXPECT_EQ(log.find("[ERROR] DownloadAndApplyOverlayScript") != std::string::npos, c.error) << log;
        EXPECT_EQ(log.find("[ERROR] AppInitialize -> Downloading overlay failed") != std::string::npos, c.error) << log;
        // The fetch itself: a missing script is a debug line, a failing archive an error.
        EXPECT_EQ(log.find("[ERROR] DownloadURL") != std::string::npos, c.error) << log;
        form.reset();
        server.Stop();
    }
}

}  // namespace
}  // namespace vex
