// The stand-in's thumbnails of files it decodes as "dicom.dll" does for the viewer: JPEG-LS and
// JPEG 2000 slices, a 16-bit palette image in JPEG-LS and 1-bit images in RLE and in deflated
// image frames (which DCMTK's decoders alone leave to the viewer's grey placeholder), and 32-bit
// RGB in RLE (DCMTK's decoder, through the same
// expansion) each get a picture of the image, checked against pydicom's or GDCM's decoding of the
// same file sampled down to the thumbnail's size (tests/archive/make_thumbnail_cases.py). A
// multi-frame image's picture is its first frame, the only one decoded where the pixel data say
// where it ends.

// Files whose pixel data cannot hold the image their header declares are refused before anything
// is decoded or reserved for their pixels, in the viewer's words, and one file's picture never
// holds up another file's answers.

#include <gtest/gtest.h>

#include <httplib.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <fstream>
#include <future>
#include <map>
#include <mutex>
#include <sstream>
#include <thread>
#include <vector>

#include "archive/ArchiveServer.h"
#include "tests/support/Deadlines.h"
#include "tests/support/TestSupport.h"

namespace vex::archive {
namespace {

// The thumbnails of the files make_thumbnail_cases.py makes with `kind`, every one a picture of
// its reference; the size of each ("<width>x<height>").
std::map<std::string, std::string> Pictures(const std::string& kind, const std::map<std::string, std::string>& cases) {
    test::ScopedTempDir dir;
    const std::string script = std::string(VEX_PYTHON) + " " + VEX_SOURCE_DIR + "/tests/archive/make_thumbnail_cases.py";
    EXPECT_EQ(std::system((script + " " + kind + " " + dir.Path()).c_str()), 0);
    TArchiveServer server(dir.Path() + "/tree");
    EXPECT_TRUE(server.Start());
    EXPECT_EQ(std::system(("mkdir -p '" + dir.Path() + "/thumbs'").c_str()), 0);
    httplib::Client client("127.0.0.1", server.Port());
    client.set_read_timeout(600, 0);
    for (const auto& [uid, name] : cases) {
        SCOPED_TRACE(name);
        const httplib::Result r = client.Get(std::string(kPageAlias) + "/getThumbnail.php?uid=" + uid);
        EXPECT_TRUE(r) << "no answer";
        if (!r) continue;
        // The server's reason when it made no picture.
        EXPECT_EQ(r->status, 200) << r->body;
        if (r->status == 200) std::ofstream(dir.Path() + "/thumbs/" + uid + ".jpg", std::ios::binary) << r->body;
    }
    // "<uid> <correlation> <width>x<height>" per thumbnail received.
    std::istringstream lines(test::CommandOutput(script + " check " + dir.Path()));
    std::map<std::string, double> correlation;
    std::map<std::string, std::string> size;
    for (std::string uid, value, dims; lines >> uid >> value >> dims;) {
        correlation[uid] = std::strtod(value.c_str(), nullptr);
        size[uid] = dims;
    }
    for (const auto& [uid, name] : cases) {
        SCOPED_TRACE(name);
        EXPECT_EQ(correlation.count(uid), 1u) << "no thumbnail";
        // The image itself: a placeholder or a picture of other pixels correlates near 0.
        if (correlation.count(uid) != 0) {
            EXPECT_GT(correlation[uid], 0.95);
        }
    }
    return size;
}

TEST(ArchiveThumbnails, FilesTheViewerDecodesGetAPictureOfTheirImage) {
    const std::string root = "1.2.826.0.1.3680043.8.498.5252.";
    const std::map<std::string, std::string> cases = {{root + "1", "JPEG-LS MR slice"},
                                                      {root + "2", "JPEG 2000 MR slice"},
                                                      {root + "3", "16-bit palette in JPEG-LS"},
                                                      {root + "4", "32-bit RGB in RLE"},
                                                      {root + "5", "1-bit in RLE"},
                                                      {root + "6", "1-bit in deflated image frames"}};
    std::map<std::string, std::string> size = Pictures("make", cases);
    EXPECT_EQ(size[root + "1"], "64x64");
    EXPECT_EQ(size[root + "4"], "64x64");
}

// A multi-frame image's thumbnail is its first frame, and only that frame is decoded where the
// pixel data tell where the second begins: frames after the first that no decoder takes (garbage
// fragments here) cost nothing and fail nothing. Without an offset table over several fragments
// a frame, the whole image is decoded, its thumbnail still the first frame.
TEST(ArchiveThumbnails, AMultiFrameImagesPictureDecodesItsFirstFrameAlone) {
    const std::string root = "1.2.826.0.1.3680043.8.498.5254.";
    const std::map<std::string, std::string> cases = {
        {root + "1", "RGB in RLE, frames 2 and 3 garbage"},
        {root + "2", "64x96 RGB lossless JPEG, frames 2 and 3 garbage"},
        {root + "3", "64x96 RGB lossless JPEG, 3 fragments a frame and an offset table, frames 2 and 3 garbage"},
        {root + "4", "64x96 RGB lossless JPEG, 3 fragments a frame, no offset table"},
        {root + "5", "JPEG 2000 MR slice, frames 2 and 3 garbage"},
        {root + "6", "JPEG-LS MR slice, 3 fragments a frame and an offset table, frames 2 and 3 garbage"}};
    // The first frame, not another: in the whole image the second is the first turned over.
    Pictures("frames", cases);
}

// The misfit files and their fitting neighbours (make_thumbnail_cases.py misfit), made once.
class MisfitFilesTest : public ::testing::Test {
protected:
    struct Case {
        std::string Uid, Verdict, Name;
    };
    static void SetUpTestSuite() {
        dir_ = new test::ScopedTempDir();
        const std::string script =
            std::string(VEX_PYTHON) + " " + VEX_SOURCE_DIR + "/tests/archive/make_thumbnail_cases.py misfit " + dir_->Path();
        ASSERT_EQ(std::system(script.c_str()), 0) << script;
        std::ifstream list(dir_->Path() + "/cases.txt");
        for (Case c; list >> c.Uid >> c.Verdict >> c.Name;) cases_.push_back(c);
    }
    static void TearDownTestSuite() {
        delete dir_;
        dir_ = nullptr;
        cases_.clear();
    }
    static std::string Tree() { return dir_->Path() + "/tree"; }
    static const Case& Named(const std::string& name) {
        for (const Case& c : cases_)
            if (c.Name == name) return c;
        ADD_FAILURE() << "no case " << name;
        return cases_.front();
    }
    static std::string ReadBytes(const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    struct Answer {
        int Status = 0;
        std::string Body;
    };
    static Answer Get(const TArchiveServer& server, const std::string& target) {
        httplib::Client client("127.0.0.1", server.Port());
        client.set_read_timeout(600, 0);
        const httplib::Result r = client.Get(std::string(kPageAlias) + target);
        return r ? Answer{r->status, r->body} : Answer{};
    }
    static test::ScopedTempDir* dir_;
    static std::vector<Case> cases_;
};
test::ScopedTempDir* MisfitFilesTest::dir_ = nullptr;
std::vector<MisfitFilesTest::Case> MisfitFilesTest::cases_;

TEST_F(MisfitFilesTest, PixelDataThatCannotHoldTheImageAreRefusedBeforeAnyDecode) {
    ASSERT_GE(cases_.size(), 10u);
    TArchiveServer server(Tree());
    ASSERT_TRUE(server.Start());
    // The viewer's words for a file it receives, and the stand-in's for a stream too small.
    const std::map<std::string, std::string> words = {{"native-short", "the pixel data does not fit in the file"},
                                                      {"fragments-short", "the pixel data has fewer fragments than frames"},
                                                      {"stream-short", "cannot hold the 65535 x 65535 pixels"}};
    for (const Case& c : cases_) {
        SCOPED_TRACE(c.Name);
        const size_t decodes = server.DecodeCount();
        const Answer thumbnail = Get(server, "/getThumbnail.php?uid=" + c.Uid);
        if (c.Verdict == "picture") {
            EXPECT_EQ(thumbnail.Status, 200);
            EXPECT_EQ(thumbnail.Body.compare(0, 2, "\xFF\xD8"), 0) << "no JPEG picture: " << thumbnail.Body;
            EXPECT_EQ(server.DecodeCount(), decodes + 1);
            continue;
        }
        // Refused at once, as the server refuses other files it cannot make a picture of: the
        // pixels were never handed to a decoder, so nothing was reserved for them.
        EXPECT_EQ(thumbnail.Status, 404);
        EXPECT_NE(thumbnail.Body.find(words.at(c.Verdict)), std::string::npos) << thumbnail.Body;
        EXPECT_EQ(server.DecodeCount(), decodes);
    }
}

TEST_F(MisfitFilesTest, ANativeGreyImageThatDoesNotFitGoesOutAsStoredWithoutAnEncoding) {
    TArchiveServer server(Tree());
    ASSERT_TRUE(server.Start());
    for (const char* name : {"65535x65535_16-bit_in_412_bytes", "5_frames_declared_2.5_held"}) {
        SCOPED_TRACE(name);
        const Case& c = Named(name);
        const Answer image = Get(server, "/viewer.php?uid=" + c.Uid + "&compression=1");
        EXPECT_EQ(image.Status, 200);
        // The user's own file, for the viewer to refuse in its own words.
        EXPECT_TRUE(image.Body == ReadBytes(server.FileOf(c.Uid)));
        EXPECT_EQ(server.EncodeCount(), 0u);
        EXPECT_EQ(server.DecodeCount(), 0u);
    }
    // A plain slice beside them is re-encoded.
    const Answer plain = Get(server, "/viewer.php?uid=" + Named("plain_64x48_slice").Uid + "&compression=1");
    EXPECT_EQ(plain.Status, 200);
    EXPECT_EQ(server.EncodeCount(), 1u);
}

TEST_F(MisfitFilesTest, OneFilesPictureHoldsUpNoOtherFilesAnswers) {
    TArchiveServer server(Tree());
    ASSERT_TRUE(server.Start());
    const std::string held = Named("MR_RLE").Uid;
    std::mutex mutex;
    std::condition_variable changed;
    bool entered = false, released = false;
    server.SetDecodeHook([&](const std::string& uid) {
        if (uid != held) return;
        std::unique_lock<std::mutex> lock(mutex);
        entered = true;
        changed.notify_all();
        changed.wait(lock, [&] { return released; });
    });
    auto release = [&] {
        std::lock_guard<std::mutex> lock(mutex);
        released = true;
        changed.notify_all();
    };
    std::future<Answer> heldAnswer =
        std::async(std::launch::async, [&] { return Get(server, "/getThumbnail.php?uid=" + held); });
    bool began = false;
    {
        std::unique_lock<std::mutex> lock(mutex);
        began = changed.wait_for(lock, std::chrono::seconds(12 * test::kLoadMargin), [&] { return entered; });
    }
    if (!began) {
        release();
        FAIL() << "the held thumbnail never began its decode";
    }
    // While that decode is held: another file's thumbnail, a refusal, and a re-encoding answer.
    const std::vector<std::string> others = {"/getThumbnail.php?uid=" + Named("plain_64x48_slice").Uid,
                                             "/getThumbnail.php?uid=" + Named("65535x65535_16-bit_in_412_bytes").Uid,
                                             "/viewer.php?compression=1&uid=" + Named("plain_64x48_slice").Uid};
    std::future<std::vector<int>> otherAnswers = std::async(std::launch::async, [&] {
        std::vector<int> statuses;
        for (const std::string& target : others) statuses.push_back(Get(server, target).Status);
        return statuses;
    });
    // A deadline only for the failure: with the fault, they wait for the held decode for ever.
    const bool answered = otherAnswers.wait_for(std::chrono::seconds(12 * test::kLoadMargin)) == std::future_status::ready;
    EXPECT_TRUE(answered) << "another file's answers waited for the held decode";
    EXPECT_EQ(heldAnswer.wait_for(std::chrono::seconds(0)), std::future_status::timeout);
    release();
    const std::vector<int> statuses = otherAnswers.get();
    if (answered) {
        EXPECT_EQ(statuses, (std::vector<int>{200, 404, 200}));
    }
    EXPECT_EQ(heldAnswer.get().Status, 200);
    EXPECT_EQ(server.EncodeCount(), 1u);
}

}  // namespace
}  // namespace vex::archive
