// An image the downloads give up: the pane that waits for it says that the image is not available
// and why (the archive's answer, the transfer syntax the viewer refuses, the archive's certificate
// that is not trusted), instead of showing "Loading..." for ever; and nothing more is fetched for it.

#include <gtest/gtest.h>

#include <QComboBox>
#include <QLabel>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "ViewerPlugin/control/Settings.h"
#include "ViewerPlugin/control/VeX.h"
#include "ViewerPlugin/transfer/CommonHelper.h"
#include "ViewerPlugin/transfer/FailedImages.h"
#include "ViewerPlugin/view/pane/TdView.h"
#include "archive/ArchiveServer.h"
#include "platform/Notifier.h"
#include "tests/control/VeXTestEnv.h"
#include "tests/support/TestTls.h"
#include "tests/view/pane/PaneNoticeText.h"

namespace vex {
namespace {

using test::TVeXTestEnv;

TEST(UnavailableImage, ThePaneSaysTheImageIsNotAvailableAndWhy) {
    struct Case {
        const char* what;
        // Writes the archive's folder; returns the UID to fail with 404, or empty.
        std::string (*make)(const std::string& folder);
        const char* reasonHas;
        bool selfSigned = false;  // the archive speaks https with a certificate signed by its own key
        const char* status = "Status: images not available: 1";
    };
    const Case cases[] = {
        {"an image the archive answers 404 for",
         [](const std::string& folder) {
             std::filesystem::copy_file(test::PydicomFile("CT_small.dcm"), folder + "/ct.dcm");
             return std::string("1.3.6.1.4.1.5962.1.1.1.1.1.20040119072730.12322");
         },
         "404"},
        {"an image in a transfer syntax the viewer refuses (MPEG-2)",
         [](const std::string& folder) {
             // pydicom's lossy JPEG file as an MPEG-2 Main Profile @ Main Level video would be
             // filed: the syntax's UID and a fragment that starts an MPEG-2 sequence.
             const std::string command =
                 std::string(VEX_PYTHON) +
                 " -c \"import pydicom, sys; from pydicom.data import get_testdata_file as f; "
                 "from pydicom.encaps import encapsulate; d = pydicom.dcmread(f('JPEG-lossy.dcm')); "
                 "d.PixelData = encapsulate([bytes.fromhex('000001b30400f0131ffffbe0') + bytes(52)]); "
                 "d.file_meta.TransferSyntaxUID = '1.2.840.10008.1.2.4.100'; d.save_as(sys.argv[1])\" " +
                 folder + "/mpeg2.dcm";
             EXPECT_EQ(std::system(command.c_str()), 0) << command;
             return std::string();
         },
         "MPEG2 Main Profile @ Main Level (1.2.840.10008.1.2.4.100) is not decoded"},
        {"an image of an https archive whose certificate is self-signed",
         [](const std::string& folder) {
             std::filesystem::copy_file(test::PydicomFile("CT_small.dcm"), folder + "/ct.dcm");
             return std::string();
         },
         "The archive's certificate is not trusted: SSL certificate problem: self-signed certificate", true,
         "Status: the archive's certificate is not trusted (SSL certificate problem: self-signed certificate); "
         "images not available: 1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TVeXTestEnv env;
        platform::TRecordingNotifier notices;
        platform::TScopedNotifier notifier(notices);
        const std::string folder = env.Root() + "/archive";
        std::filesystem::create_directories(folder);
        const std::string failing = c.make(folder);
        archive::TArchiveServer server(folder);
        ASSERT_EQ(server.Images().size(), 1u);
        const std::string uid = server.Images()[0].SopUid;
        if (!failing.empty()) server.SetFault(archive::kViewer, failing, archive::TFault::NotFound);
        if (c.selfSigned) {
            const test::TLoopbackTls tls = test::MakeSelfSignedTls(env.Root());
            server.UseTls(tls.CertFile, tls.KeyFile);
        }
        ASSERT_TRUE(server.Start());
        StoreSettingsCookie(cookie::IdleStatus, cookie::IdleOff);
        StoreSettingsCookie(cookie::ShowTraffic, cookie::False);
        auto form = std::make_unique<TVeX>();
        TVeXTestEnv::PutPage(*form, server);
        ASSERT_TRUE(TVeXTestEnv::WaitFor([&] { return form->Started; }));
        TdView& pane = *form->dView1;
        ASSERT_TRUE(TVeXTestEnv::WaitFor([&] { return pane.FReadErrorShown; }, 30000))
            << "the pane still waits; status: " << form->StatusLabel->text().toStdString();
        EXPECT_EQ(pane.FNoticeHeadline, "Image not available");
        EXPECT_NE(pane.FNoticeReason.find(c.reasonHas), std::string::npos) << pane.FNoticeReason;
        const std::string drawn = test::NoticeText(pane);
        EXPECT_NE(drawn.find("Image not available"), std::string::npos) << drawn;
        EXPECT_NE(drawn.find(c.reasonHas), std::string::npos) << drawn;
        EXPECT_EQ(form->StatusLabel->text().toStdString(), c.status);
        // Given up: no worker is started for it again while the pane shows it.
        auto requests = [&] {
            size_t n = 0;
            for (const auto& r : server.Requests()) n += r.Target.find("/viewer.php?uid=" + uid) != std::string::npos;
            return n;
        };
        const size_t asked = requests();
        EXPECT_LE(asked, static_cast<size_t>(TFailedImages::kLimit));
        bool restarted = false;
        ASSERT_TRUE(TVeXTestEnv::WaitForTurns(form->ThreadRequestPollTimer, 2, [&] {
            restarted = restarted || form->PrimaryRunning || form->PrimaryRequested;
        }));
        EXPECT_FALSE(restarted);
        EXPECT_EQ(requests(), asked);
        EXPECT_TRUE(pane.FReadErrorShown);
        form.reset();
        server.Release();
        server.Stop();
    }
}


// An object the viewer refuses (the archive sends another image's file) is given up; the status
// line goes on counting it when the user shows the next study, whose image is already in the
// cache, and when they come back to the pane that says the image is not available. A state at
// rest ("preloading finished", "idle") does not paint the line green over it.
TEST(UnavailableImage, TheStatusLineKeepsCountingARefusedObjectAtTheNextSeries) {
    TVeXTestEnv env;
    platform::TRecordingNotifier notices;
    platform::TScopedNotifier notifier(notices);
    archive::TArchiveServer server(env.PydicomArchive());
    ASSERT_EQ(server.Images().size(), 2u);
    // One study each; the first is shown first.
    const std::string refused = server.Images()[0].SopUid, other = server.Images()[1].SopUid;
    server.SetFault(archive::kViewer, refused, archive::TFault::OtherImage);
    ASSERT_TRUE(server.Start());
    StoreSettingsCookie(cookie::ShowTraffic, cookie::False);
    StoreSettingsCookie(cookie::DownloadTarget, cookie::AllStudies);
    auto form = std::make_unique<TVeX>();
    TVeXTestEnv::PutPage(*form, server);
    ASSERT_TRUE(TVeXTestEnv::WaitFor([&] { return form->Started; }));
    TdView& pane = *form->dView1;
    const std::string cache = env.Root() + "/cache/VeVODI/VeX2" + TCommonHelper::CacheDay() + "/";
    const std::string counted = "Status: images not available: 1";
    auto settled = [&] {
        return form->AllLoaded && !form->PrimaryRunning && !form->SecondaryRunning && !form->PrimaryRequested &&
               !form->SecondaryRequested;
    };
    // The first study given up, the second preloaded.
    ASSERT_TRUE(TVeXTestEnv::WaitFor(
        [&] { return pane.FReadErrorShown && settled() && std::filesystem::is_regular_file(cache + other); }, 30000))
        << form->StatusLabel->text().toStdString();
    EXPECT_EQ(pane.FNoticeHeadline, "Image not available");
    EXPECT_EQ(form->StatusLabel->text().toStdString(), counted);
    struct Step {
        int study;
        const char* shows;
    } steps[] = {{1, "the next study's image"}, {0, "the notice again"}};
    for (const Step& step : steps) {
        SCOPED_TRACE(step.shows);
        form->StudyComboBox->setCurrentIndex(step.study);
        ASSERT_TRUE(TVeXTestEnv::WaitFor(
            [&] {
                return settled() && (step.study == 1 ? !pane.FReadErrorShown && pane.GetDCMfilename().ends_with("/" + other)
                                                     : pane.FReadErrorShown);
            },
            8000));
        // The idle timer and then the request poll, which starts what it asked for, have had their
        // turns.
        ASSERT_TRUE(TVeXTestEnv::WaitForTurns(form->IdleTimer, 2));
        ASSERT_TRUE(TVeXTestEnv::WaitForTurns(form->ThreadRequestPollTimer, 1));
        EXPECT_EQ(form->StatusLabel->text().toStdString(), counted);
    }
    EXPECT_EQ(form->FailedImages->GivenUpCount(), 1u);
    form.reset();
    server.Release();
    server.Stop();
}

}  // namespace
}  // namespace vex
