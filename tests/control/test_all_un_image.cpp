// A dataset whose elements are all UN, as some archives store them, served by the stand-in from a
// user's folder: the viewer takes it as the image asked for and shows its pixels, with the page's
// compressed transfer on (the stand-in re-encodes it) and off (the file as stored).

#include <gtest/gtest.h>

#include <QLabel>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "ViewerPlugin/control/Settings.h"
#include "ViewerPlugin/control/VeX.h"
#include "ViewerPlugin/view/pane/TdView.h"
#include "archive/ArchiveServer.h"
#include "platform/Notifier.h"
#include "tests/control/VeXTestEnv.h"

namespace vex {
namespace {

using test::TVeXTestEnv;

const std::string kUid = "1.2.826.0.1.3680043.8.498.4141.8";

TEST(AllUnImage, TheViewerShowsItWithCompressionOnAndOff) {
    // The folder tree of the stand-in's own-files test holds the all-UN file (d/all_un.dcm); its
    // pixels as pydicom reads them are the reference.
    test::ScopedTempDir made;
    const std::string tree = made.Path() + "/tree";
    const std::string make = std::string(VEX_PYTHON) + " " + VEX_SOURCE_DIR + "/tests/archive/make_own_files_tree.py " + tree;
    ASSERT_EQ(std::system(make.c_str()), 0) << make;
    const std::string pixels = made.File("pixels.bin");
    const std::string dump = std::string(VEX_PYTHON) +
                             " -c \"import sys, pydicom; d = pydicom.dcmread(sys.argv[1]); "
                             "open(sys.argv[2], 'wb').write(d.pixel_array.astype('<i2').tobytes())\" " +
                             tree + "/d/all_un.dcm " + pixels;
    ASSERT_EQ(std::system(dump.c_str()), 0) << dump;
    const std::vector<unsigned char> bytes = test::ReadFileBytes(pixels);
    ASSERT_EQ(bytes.size(), 128u * 128u * 2u);
    std::vector<int16_t> expected(bytes.size() / 2);
    for (size_t i = 0; i < expected.size(); ++i)
        expected[i] = static_cast<int16_t>(bytes[2 * i] | bytes[2 * i + 1] << 8);

    for (const bool compression : {true, false}) {
        SCOPED_TRACE(compression ? "compression on" : "compression off");
        TVeXTestEnv env;
        platform::TRecordingNotifier notices;
        platform::TScopedNotifier notifier(notices);
        const std::string folder = env.Root() + "/archive";
        std::filesystem::create_directories(folder);
        std::filesystem::copy_file(tree + "/d/all_un.dcm", folder + "/all_un.dcm");
        archive::TArchiveServer server(folder);
        ASSERT_EQ(server.Images().size(), 1u);
        ASSERT_EQ(server.Images()[0].SopUid, kUid);
        ASSERT_TRUE(server.Start());
        StoreSettingsCookie(cookie::IdleStatus, cookie::IdleOff);
        StoreSettingsCookie(cookie::ShowTraffic, cookie::False);
        auto form = std::make_unique<TVeX>();
        form->SetCompression(compression ? "true" : "false");
        TVeXTestEnv::PutPage(*form, server);
        ASSERT_TRUE(TVeXTestEnv::WaitFor([&] { return form->Started; }));
        TdView& pane = *form->dView1;
        ASSERT_TRUE(TVeXTestEnv::WaitFor(
            [&] { return pane.FReadErrorShown || pane.GetDCMfilename().find(kUid) != std::string::npos; }, 30000))
            << "status: " << form->StatusLabel->text().toStdString() << "\n" << env.Log();
        EXPECT_FALSE(pane.FReadErrorShown) << pane.FNoticeReason;
        EXPECT_EQ(env.Log().find("another object"), std::string::npos) << env.Log();
        EXPECT_EQ(pane.FDicomInfo.Columns, 128);
        EXPECT_EQ(pane.FDicomInfo.Rows, 128);
        ASSERT_GE(pane.FBuffer16.size(), expected.size());
        EXPECT_TRUE(std::equal(expected.begin(), expected.end(), pane.FBuffer16.begin())) << "other pixels";
        // Asked with "&compression=1" exactly when the page allows it.
        bool compressedAsked = false;
        for (const auto& r : server.Requests())
            compressedAsked |= r.Target.find("uid=" + kUid + "&compression=1") != std::string::npos;
        EXPECT_EQ(compressedAsked, compression);
        form.reset();
        server.Stop();
    }
}

}  // namespace
}  // namespace vex
