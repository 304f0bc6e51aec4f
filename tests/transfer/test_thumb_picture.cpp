// Thumbnail pictures: decoded by the thumbnail worker, off the UI thread, within a side and a scan
// limit. libjpeg-turbo's own tools are the reference: cjpeg makes the pictures, djpeg says what
// their pixels are and, with -maxscans, which ones a scan limit refuses.

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <string>
#include <vector>

#include "ViewerPlugin/transfer/ThumbDownloadThread.h"
#include "archive/ArchiveServer.h"
#include "platform/DebugOutput.h"
#include "tests/support/JpegScans.h"
#include "tests/support/TestSupport.h"
#include "tests/transfer/TransferFixtures.h"

namespace vex {
namespace {

namespace fs = std::filesystem;

std::string Bytes(const std::vector<unsigned char>& v) { return std::string(v.begin(), v.end()); }

void WriteText(const std::string& file, const std::string& bytes) {
    test::WriteFileBytes(file, std::vector<unsigned char>(bytes.begin(), bytes.end()));
}

// A picture of w x h with every channel varying on its own (P6).
std::string PpmPattern(int w, int h) {
    std::string ppm = "P6\n" + std::to_string(w) + " " + std::to_string(h) + "\n255\n";
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            ppm += static_cast<char>((x * 255) / std::max(1, w - 1));
            ppm += static_cast<char>((y * 255) / std::max(1, h - 1));
            ppm += static_cast<char>(((x + y) * 37) & 0xFF);
        }
    return ppm;
}

struct TPnm {
    int Width = 0, Height = 0, Channels = 0;
    std::string Samples;
};

// djpeg's picture of a JPEG file: grey (P5) or RGB (P6).
TPnm Djpeg(const std::string& file) {
    const std::string out = test::CommandOutput("djpeg -pnm '" + file + "'");
    TPnm pnm;
    if (out.size() < 2 || out[0] != 'P') return pnm;
    pnm.Channels = out[1] == '5' ? 1 : 3;
    size_t at = 2;
    int fields[3] = {};
    for (int& f : fields) {
        while (at < out.size() && std::isspace(static_cast<unsigned char>(out[at]))) ++at;
        while (at < out.size() && std::isdigit(static_cast<unsigned char>(out[at]))) f = f * 10 + (out[at++] - '0');
    }
    pnm.Width = fields[0];
    pnm.Height = fields[1];
    pnm.Samples = out.substr(at + 1);
    return pnm;
}

// Pixels of `picture` (blue, green, red) that are not djpeg's; all of them when the sizes differ.
size_t DifferingPixels(const TBitmap24& picture, const TPnm& reference) {
    if (picture.Width != reference.Width || picture.Height != reference.Height || reference.Width <= 0)
        return static_cast<size_t>(std::max(1, reference.Width * reference.Height));
    const int c = reference.Channels;
    size_t differ = 0;
    for (int y = 0; y < reference.Height; ++y)
        for (int x = 0; x < reference.Width; ++x) {
            const auto* sample = reinterpret_cast<const uint8_t*>(reference.Samples.data()) +
                                 (static_cast<size_t>(y) * reference.Width + x) * c;
            const uint8_t* ours = picture.PixelPtr(x, y);
            if (ours[0] != sample[c == 3 ? 2 : 0] || ours[1] != sample[c == 3 ? 1 : 0] || ours[2] != sample[0]) ++differ;
        }
    return differ;
}

TEST(ThumbnailPicture, PixelsAreDjpegsForGreyColourBaselineAndProgressive) {
    test::ScopedTempDir dir;
    WriteText(dir.File("in.ppm"), PpmPattern(37, 23));
    const char* const options[] = {"", "-progressive", "-grayscale", "-grayscale -progressive", "-sample 1x1",
                                   "-sample 2x1 -progressive -quality 40"};
    for (const char* option : options) {
        SCOPED_TRACE(option);
        const std::string file = dir.File("pic.jpg");
        test::CommandOutput(std::string("cjpeg ") + option + " -outfile '" + file + "' '" + dir.File("in.ppm") + "'");
        const TPnm reference = Djpeg(file);
        ASSERT_EQ(reference.Width, 37);
        ASSERT_EQ(reference.Height, 23);
        TBitmap24 picture;
        std::string error;
        ASSERT_TRUE(LoadThumbnailJpeg(file, picture, error)) << error;
        EXPECT_EQ(DifferingPixels(picture, reference), 0u);
    }
}

// The scan limit refuses exactly what djpeg -maxscans refuses: a picture of as many scans as the
// limit shows, one more scan is refused (the picture stays as it was).
TEST(ThumbnailPicture, OneScanBeyondTheLimitIsRefusedAsDjpegMaxscansRefusesIt) {
    test::ScopedTempDir dir;
    WriteText(dir.File("in.ppm"), PpmPattern(40, 24));
    const std::string progressive = dir.File("progressive.jpg");
    test::CommandOutput("cjpeg -progressive -outfile '" + progressive + "' '" + dir.File("in.ppm") + "'");
    const test::TScans scans = test::SplitScans(Bytes(test::ReadFileBytes(progressive)));
    ASSERT_GE(scans.Scans.size(), 6u);
    ASSERT_LT(scans.Scans.size(), static_cast<size_t>(kMaxThumbnailScans));
    ASSERT_EQ(test::WithScans(scans, scans.Scans.size()), Bytes(test::ReadFileBytes(progressive)));
    const std::string limit = std::to_string(kMaxThumbnailScans);
    for (const size_t count : {static_cast<size_t>(kMaxThumbnailScans), static_cast<size_t>(kMaxThumbnailScans) + 1}) {
        SCOPED_TRACE(count);
        const std::string file = dir.File(std::to_string(count) + ".jpg");
        WriteText(file, test::WithScans(scans, count));
        // djpeg ends with 0, or 2 after warnings (the repeated scan refines nothing new); 1 is its refusal.
        const std::string verdict =
            test::CommandOutput("djpeg -maxscans " + limit + " -outfile /dev/null '" + file + "' 2>/dev/null; echo $?");
        const bool djpegRefuses = verdict == "1\n";
        TBitmap24 picture(3, 3);
        std::string error;
        EXPECT_EQ(LoadThumbnailJpeg(file, picture, error), !djpegRefuses) << error;
        EXPECT_EQ(djpegRefuses, count > static_cast<size_t>(kMaxThumbnailScans)) << verdict;
        if (djpegRefuses) {
            EXPECT_NE(error.find("more than " + limit + " scans"), std::string::npos) << error;
            EXPECT_EQ(picture.Width, 3);
        } else {
            EXPECT_EQ(picture.Width, 40);
        }
    }
}

// The worker decodes what it fetched: a thumbnail of too many scans is neither kept nor shown (its
// series gets the placeholder), the others arrive decoded with djpeg's pixels, beside it.
TEST(ThumbnailWorker, DecodesThePicturesAndDropsOneOfTooManyScans) {
    test::ScopedTempDir folder, cache;
    const std::string uids[] = {"1.2.3.9.1", "1.2.3.9.2"};
    for (const std::string& uid : uids) {
        test::SliceParams slice;
        slice.Sop = uid;
        slice.Rows = 48;
        slice.Columns = 64;
        const std::string bytes = test::CtSlice(slice);
        test::WriteFileBytes(folder.File(uid + ".dcm"), std::vector<unsigned char>(bytes.begin(), bytes.end()));
    }
    archive::TArchiveServer server(folder.Path());
    ASSERT_TRUE(server.Start());
    server.SetFault(archive::kThumbnail, uids[0], archive::TFault::ManyScans);
    platform::DebugCapture capture;
    std::vector<TWorkerEvent> events;
    {
        TThumbDownloadThread worker(server.BaseUrl(), {"/getThumbnail.php?uid=" + uids[0], "/getThumbnail.php?uid=" + uids[1]},
                                    cache.Path() + "/", nullptr);
        worker.SetOnEvent([&](const TWorkerEvent& e) { events.push_back(e); });
        worker.Start();
        worker.Join();
    }
    ASSERT_EQ(events.size(), 3u);
    EXPECT_EQ(events[0].Kind, TWorkerEventKind::ThumbLoaded);
    EXPECT_EQ(events[0].Picture, nullptr);
    EXPECT_FALSE(fs::exists(cache.File(uids[0] + ".jpg")));
    bool logged = false;
    for (const auto& line : capture.Lines())
        logged = logged || line.find("thumbnail " + uids[0] + ": cannot decode") != std::string::npos;
    EXPECT_TRUE(logged);

    ASSERT_NE(events[1].Picture, nullptr);
    EXPECT_EQ(DifferingPixels(*events[1].Picture, Djpeg(cache.File(uids[1] + ".jpg"))), 0u);
    EXPECT_EQ(events[2].Kind, TWorkerEventKind::Finish);
    server.Stop();
}

}  // namespace
}  // namespace vex
