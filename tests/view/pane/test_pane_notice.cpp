// What a pane says in place of a picture it cannot show: a file it cannot read (with the reason,
// the refused transfer syntax among them), an object that is no image (it says what the object is
// and that it is not shown), and any notice the pane's owner gives (an image not available). The
// text is drawn readable, inside the pane, white on black.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "ViewerPlugin/view/pane/TdView.h"
#include "ViewerPlugin/view/render/Canvas.h"
#include "platform/DebugOutput.h"
#include "tests/view/pane/PaneLoadSupport.h"

namespace vex {
namespace {

namespace fs = std::filesystem;

struct TDrawn {
    std::vector<TCanvasCommand> texts;
    std::string all;  // every laid-out line, one per line
};

TDrawn Draw(const TdView& pane) {
    TRecordingCanvas canvas;
    pane.DrawReadError(canvas);
    TDrawn d;
    d.texts = canvas.CommandsOf(TCanvasOp::TextRect);
    for (const TCanvasCommand& c : d.texts)
        for (const TTextLine& line : c.Lines) d.all += line.Text + "\n";
    return d;
}

// Writes pydicom's lossy JPEG file with an MPEG-2 sequence header for its pixel data, filed under
// MPEG-2 Main Profile @ Main Level, to sys.argv[1].
constexpr const char* kMpeg2Script =
    "import pydicom, sys; from pydicom.data import get_testdata_file as f; "
    "from pydicom.encaps import encapsulate; "
    "d = pydicom.dcmread(f('JPEG-lossy.dcm')); "
    "d.PixelData = encapsulate([bytes.fromhex('000001b30400f0131ffffbe0') + bytes(52)]); "
    "d.file_meta.TransferSyntaxUID = '1.2.840.10008.1.2.4.100'; d.save_as(sys.argv[1])";

class PaneNotice : public ::testing::Test {
protected:
    void SetUp() override {
        test::LoadDicomLibrary();
        pane_.SetPaneBounds(0, 0, 400, 300);
        pane_.SetDayCacheFolder(dir_.Path());
    }
    void TearDown() override { test::LoadDicomLibrary(); }
    std::string Copy(const std::string& name) {
        const std::string path = dir_.File("local-" + name);
        fs::copy_file(test::PydicomFile(name), path, fs::copy_options::overwrite_existing);
        return path;
    }
    test::ScopedTempDir dir_;
    TdView pane_;
};

TEST_F(PaneNotice, ObjectsWithoutAnImageSayWhatTheyAreAndThatTheyAreNotShown) {
    const struct {
        const char* file;
        const char* headline;
    } cases[] = {
        {"waveform_ecg.dcm", "12-lead ECG Waveform (ECG)"},
        {"rtplan.dcm", "RT Plan (RTPLAN)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        ASSERT_TRUE(pane_.SetDCMfilename(Copy("CT_small.dcm")));
        platform::DebugCapture debug;
        EXPECT_FALSE(pane_.SetDCMfilename(Copy(c.file)));
        EXPECT_TRUE(pane_.FReadErrorShown);
        EXPECT_TRUE(pane_.Image.Picture.Empty());
        EXPECT_EQ(pane_.FNoticeHeadline, c.headline);
        EXPECT_NE(pane_.FNoticeReason.find("Not shown"), std::string::npos) << pane_.FNoticeReason;
        const TDrawn d = Draw(pane_);
        EXPECT_NE(d.all.find(c.headline), std::string::npos) << d.all;
        EXPECT_EQ(d.all.find("Error reading image."), std::string::npos) << d.all;
        // A normal part of a study: no error in the log.
        for (const std::string& line : debug.Lines()) EXPECT_EQ(line.find("[ERROR]"), std::string::npos) << line;
    }
}

TEST_F(PaneNotice, AFileInARefusedTransferSyntaxNamesItInThePane) {
    // pydicom's lossy JPEG file as an MPEG-2 Main Profile @ Main Level video would be filed: the
    // syntax's UID and a fragment that starts an MPEG-2 sequence. The viewer decodes no video.
    const std::string file = dir_.File("mpeg2.dcm");
    const std::string command = std::string(VEX_PYTHON) + " -c \"" + kMpeg2Script + "\" " + file;
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
    EXPECT_FALSE(pane_.SetDCMfilename(file));
    EXPECT_TRUE(pane_.FReadErrorShown);
    EXPECT_EQ(pane_.FNoticeHeadline, "Error reading image.");
    EXPECT_NE(pane_.FNoticeReason.find("1.2.840.10008.1.2.4.100"), std::string::npos) << pane_.FNoticeReason;
    EXPECT_NE(Draw(pane_).all.find("1.2.840.10008.1.2.4.100"), std::string::npos);
}

TEST_F(PaneNotice, TheNoticeIsReadableAndStaysInsideThePaneWhateverItsSize) {
    const std::string reason =
        "The archive does not have it (HTTP 404). A long reason wraps to the pane's width instead of running off it.";
    for (const auto& [w, h] : std::vector<std::pair<int, int>>{{160, 120}, {400, 300}, {1600, 1200}}) {
        SCOPED_TRACE(std::to_string(w) + "x" + std::to_string(h));
        pane_.SetPaneBounds(0, 0, w, h);
        pane_.ShowNotice("Image not available", reason);
        const TDrawn d = Draw(pane_);
        ASSERT_EQ(d.texts.size(), 2u);
        EXPECT_EQ(d.texts[0].Text, "Image not available");
        EXPECT_EQ(d.texts[1].Text, reason);
        EXPECT_TRUE(d.texts[0].Font.Bold);
        // 10 points or more where the pane has room, 7 in the smallest.
        EXPECT_GE(d.texts[1].Font.Size, w >= 400 ? 10 : 7);
        EXPECT_GE(d.texts[0].Font.Size, d.texts[1].Font.Size);
        EXPECT_GE(d.texts[1].Lines.size(), w < 1000 ? 2u : 1u) << "not wrapped";
        // Every line starts and ends inside the pane (fixed metrics of the recording canvas) and
        // the reason comes below the headline.
        int32_t lastTop = -1;
        for (const TCanvasCommand& c : d.texts) {
            for (const TTextLine& line : c.Lines) {
                EXPECT_GE(line.At.X, 0) << line.Text;
                EXPECT_GT(line.At.Y, lastTop) << line.Text;
                lastTop = line.At.Y;
                const int64_t chars = static_cast<int64_t>(line.Text.size());
                EXPECT_LE(line.At.X + chars * TRecordingCanvas::CharWidth(c.Font), w) << line.Text;
                EXPECT_LE(line.At.Y + TRecordingCanvas::LineHeight(c.Font), h) << line.Text;
            }
        }
    }
    // A load takes the notice away.
    EXPECT_TRUE(pane_.SetDCMfilename(Copy("CT_small.dcm")));
    EXPECT_FALSE(pane_.FReadErrorShown);
    TRecordingCanvas canvas;
    pane_.DrawReadError(canvas);
    EXPECT_TRUE(canvas.Commands().empty());
}

}  // namespace
}  // namespace vex
