// The pane with the owner's cache list: a kept picture is shown again only under the view it was
// drawn with, and whatever the cache does, the pane shows what a pane without one shows. Also
// the fast-scroll redraw a load schedules, and the lossy JPEG picture shown as decoded.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "ViewerPlugin/view/pane/CacheList.h"
#include "ViewerPlugin/view/pane/TdView.h"
#include "tests/view/pane/PaneLoadSupport.h"
#include "tests/view/pane/PaneRenderSupport.h"

namespace vex {
namespace {

namespace fs = std::filesystem;

void Prepare(TdView& pane, const std::string& cache) {
    pane.SetPaneBounds(0, 0, 300, 200);
    pane.SetDayCacheFolder(cache);
}

void ExpectSamePicture(const TPicture& a, const TPicture& b, const std::string& what) {
    SCOPED_TRACE(what);
    EXPECT_EQ(a.format, b.format);
    EXPECT_EQ(a.width, b.width);
    EXPECT_EQ(a.height, b.height);
    EXPECT_TRUE(a.bits == b.bits) << "picture bytes differ";
    if (a.format == TPixelFormat::Indexed8) {
        EXPECT_TRUE(a.palette == b.palette) << "palettes differ";
    }
}

class PaneCache : public ::testing::Test {
protected:
    void SetUp() override {
        test::LoadDicomLibrary();
        fs::create_directory(Cache());
        Prepare(cached_, Cache());
        cached_.FCacheList = &cache_;
        cached_.CacheDicomObjects = true;
    }
    void TearDown() override {
        cached_.FCacheList = nullptr;
        test::LoadDicomLibrary();
    }
    std::string Cache() const { return dir_.File("cache"); }
    std::string Copy(const std::string& pydicomName) {
        const std::string path = dir_.File(pydicomName);
        fs::copy_file(test::PydicomFile(pydicomName), path, fs::copy_options::overwrite_existing);
        return path;
    }
    // What a pane without a cache shows for `name` after `view` is applied.
    // (A fresh pane each time: a pane carries its window to the next image of a series.)
    template <typename View>
    TPicture Plain(const std::string& name, View&& view) {
        TdView plain;
        Prepare(plain, Cache());
        EXPECT_TRUE(plain.SetDCMfilename(name));
        view(plain);
        return plain.Image.Picture;
    }
    TPicture Plain(const std::string& name) {
        return Plain(name, [](TdView&) {});
    }

    test::ScopedTempDir dir_;
    TdcmCacheList cache_{64 * 1024 * 1024};
    TdView cached_;
};

TEST_F(PaneCache, ShowsWhatAPaneWithoutACacheShows) {
    struct Case {
        const char* file;
        int zoom;  // 0: best fit
        bool smooth;
    } cases[] = {{"CT_small.dcm", 0, true},  {"CT_small.dcm", 150, true}, {"CT_small.dcm", 150, false},
                 {"MR_small.dcm", 100, true}, {"image_dfl.dcm", 0, true},  {"image_dfl.dcm", 150, true},
                 {"SC_rgb_small_odd.dcm", 0, true}, {"SC_rgb_small_odd.dcm", 200, true}};
    for (const Case& c : cases) {
        const std::string what = std::string(c.file) + " at " + std::to_string(c.zoom) + (c.smooth ? " smooth" : "");
        const std::string file = Copy(c.file);
        const auto view = [&](TdView& pane) {
            pane.FDCMsmoothOn = c.smooth;
            if (c.zoom > 0) {
                pane.FDCMbestFitZoom = false;
                pane.FDCMzoomPct = c.zoom;
                pane.RedrawImage();
            }
        };
        const TPicture expected = Plain(file, view);
        // Drawn and kept, then shown again from the cache after another image.
        ASSERT_TRUE(cached_.SetDCMfilename(file)) << what;
        view(cached_);
        ExpectSamePicture(cached_.Image.Picture, expected, what + ", first show");
        EXPECT_TRUE(cached_.HasCachedPresentation()) << what;
        ASSERT_TRUE(cached_.SetDCMfilename(Copy("MR_small.dcm")));
        ASSERT_TRUE(cached_.SetDCMfilename(file));
        view(cached_);
        ExpectSamePicture(cached_.Image.Picture, expected, what + ", shown again");
        cached_.FDCMbestFitZoom = true;
        cached_.FDCMsmoothOn = true;
    }
}

TEST_F(PaneCache, KeptPictureIsShownOnlyUnderItsView) {
    const std::string ct = Copy("CT_small.dcm");
    const std::string mr = Copy("MR_small.dcm");
    ASSERT_TRUE(cached_.SetDCMfilename(ct));
    const double w = cached_.FDCMwinWidth, c = cached_.FDCMwinCenter;
    // Mark the kept picture: a load that shows it proves the samples were not drawn again.
    TPicture marked = cached_.Image.Picture;
    ASSERT_FALSE(marked.Empty());
    marked.Row(0)[0] ^= 0xFF;
    cached_.Image.Picture = marked;
    cached_.StorePresentation();
    ASSERT_TRUE(cached_.SetDCMfilename(mr));
    ASSERT_TRUE(cached_.SetDCMfilename(ct));
    ExpectSamePicture(cached_.Image.Picture, marked, "shown again under the same view");

    // Another window draws again, and so does the way back (one kept picture per image).
    cached_.ApplyWindow(c + 30, w / 2);
    ExpectSamePicture(cached_.Image.Picture, Plain(ct, [&](TdView& p) { p.ApplyWindow(c + 30, w / 2); }),
                      "another window");
    cached_.ApplyWindow(c, w);
    ExpectSamePicture(cached_.Image.Picture, Plain(ct), "the first window again");

    // A flip, a filter level and a colour scheme are part of the view.
    cached_.Image.Picture = marked;
    cached_.StorePresentation();
    ASSERT_TRUE(cached_.HasCachedPresentation());
    cached_.FFlipRight = true;
    EXPECT_FALSE(cached_.HasCachedPresentation());
    cached_.FFlipRight = false;
    cached_.FFilterCounts[fcLowPass] = 1;
    EXPECT_FALSE(cached_.HasCachedPresentation());
    cached_.FFilterCounts[fcLowPass] = 0;
    cached_.FDCMcolorScheme = 2;
    EXPECT_FALSE(cached_.HasCachedPresentation());
    cached_.FDCMcolorScheme = 1;
    EXPECT_TRUE(cached_.HasCachedPresentation());
}

TEST_F(PaneCache, SwitchesThatChangeThePictureDropIt) {
    const std::string ct = Copy("CT_small.dcm");
    const std::string mr = Copy("MR_small.dcm");
    ASSERT_TRUE(cached_.SetDCMfilename(ct));
    ASSERT_TRUE(cached_.HasCachedPresentation());
    // The VOI switch: the kept picture is deleted when the value changes, not when it stays.
    cached_.SetUseVoiLut(false);
    EXPECT_TRUE(cached_.HasCachedPresentation());
    cached_.SetUseVoiLut(true);
    EXPECT_FALSE(cached_.HasCachedPresentation());
    cached_.SetUseVoiLut(false);
    cached_.RedrawImage();
    ASSERT_TRUE(cached_.HasCachedPresentation());
    // Bitmap overlays shown or not are two views.
    cached_.FShowBitmapOverlay = false;
    EXPECT_FALSE(cached_.HasCachedPresentation());
    cached_.FShowBitmapOverlay = true;
    EXPECT_TRUE(cached_.HasCachedPresentation());

    // The Laplace filter has no counter: its picture is never kept, and the next showing of the
    // image is the plain one.
    cached_.DCMLaplaceFilter(1, false);
    const TPicture laplace = cached_.Image.Picture;
    EXPECT_FALSE(cached_.HasCachedPresentation());
    cached_.RedrawImage();
    EXPECT_FALSE(cached_.HasCachedPresentation()) << "a redraw of the filtered samples was kept";
    ASSERT_TRUE(cached_.SetDCMfilename(mr));
    ASSERT_TRUE(cached_.SetDCMfilename(ct));
    const TPicture plain = Plain(ct);
    ExpectSamePicture(cached_.Image.Picture, plain, "after the Laplace filter");
    EXPECT_FALSE(laplace.bits == plain.bits) << "the filter changed nothing";
}

TEST_F(PaneCache, FastScrollDraftsAreNotKept) {
    const std::string ct = Copy("CT_small.dcm");
    const std::string mr = Copy("MR_small.dcm");
    // Without fast scrolling no load starts the redraw timer.
    ASSERT_TRUE(cached_.SetDCMfilename(ct));
    EXPECT_FALSE(cached_.FRedrawTimer.Enabled);
    cached_.FastScroll = true;
    // Another file: drawn as a draft, the full picture left to the timer.
    ASSERT_TRUE(cached_.SetDCMfilename(mr));
    EXPECT_TRUE(cached_.FRedrawTimer.Enabled);
    EXPECT_FALSE(cached_.HasCachedPresentation());
    // The same name again: the timer is switched off and stays off.
    ASSERT_TRUE(cached_.SetDCMfilename(mr));
    EXPECT_FALSE(cached_.FRedrawTimer.Enabled);
    EXPECT_TRUE(cached_.HasCachedPresentation());
    cached_.FastScroll = false;
}

// The frame of a lossy JPEG file, decoded by DCMTK (dcmj2pnm) as RGB.
std::vector<uint8_t> DcmtkRgb(const std::string& file, const std::string& ppm, int& width, int& height) {
    const std::string command = "dcmj2pnm +op '" + file + "' '" + ppm + "' 2>/dev/null";
    if (std::system(command.c_str()) != 0) return {};
    std::ifstream in(ppm, std::ios::binary);
    std::string magic;
    int maxValue = 0;
    in >> magic >> width >> height >> maxValue;
    in.get();
    if (magic != "P6" || maxValue != 255 || width <= 0 || height <= 0) return {};
    std::vector<uint8_t> rgb(size_t(width) * size_t(height) * 3);
    in.read(reinterpret_cast<char*>(rgb.data()), std::streamsize(rgb.size()));
    return in ? rgb : std::vector<uint8_t>();
}

TEST_F(PaneCache, LossyJpegIsShownAsDecodedWhateverTheWindow) {
    // Without the library the frames are left to the pane's decoders. No reader of the system
    // marks a frame lossy: the record's marks are set here, as a record filled by other means.
    test::UnloadDicomLibrary();
    const std::string file = Copy("SC_rgb_jpeg_dcmtk.dcm");
    int width = 0, height = 0;
    const std::vector<uint8_t> reference = DcmtkRgb(file, dir_.File("ref.ppm"), width, height);
    ASSERT_FALSE(reference.empty());
    test::TRenderPane r;
    r.Pane.SetDayCacheFolder(Cache());
    ASSERT_TRUE(r.Pane.SetDCMfilename(file));
    ASSERT_GT(r.Pane.FFrameCount, 0);
    r.Pane.FDicomInfo.JPEGLossless = false;
    r.Pane.FDicomInfo.JPEGLossy = true;
    r.Show();
    EXPECT_TRUE(r.Pane.FLossyPicture);
    const TPicture shown = r.Pane.Image.Picture;
    ASSERT_EQ(shown.format, TPixelFormat::RGB24);
    ASSERT_EQ(shown.width, width);
    ASSERT_EQ(shown.height, height);
    int worst = 0;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < 3 * width; ++x)
            worst = std::max(worst, std::abs(int(shown.Row(y)[x]) - int(reference[size_t(y) * width * 3 + x])));
    EXPECT_LE(worst, 2) << "the picture is not the decoded frame";

    // A narrow window leaves the lossy picture as decoded...
    r.Pane.FDCMwinWidth = 40;
    r.Pane.FDCMwinCenter = 100;
    r.Pane.RedrawImage();
    ExpectSamePicture(r.Pane.Image.Picture, shown, "lossy JPEG after a window change");
    // ...while it windows the same frame held uncompressed.
    const std::string native = dir_.File("native.dcm");
    ASSERT_EQ(std::system(("dcmdjpeg '" + file + "' '" + native + "' 2>/dev/null").c_str()), 0);
    test::TRenderPane n;
    n.Load(native);
    n.Show();
    ASSERT_FALSE(n.Pane.FLossyPicture);
    const TPicture before = n.Pane.Image.Picture;
    n.Pane.FDCMwinWidth = 40;
    n.Pane.FDCMwinCenter = 100;
    n.Pane.RedrawImage();
    EXPECT_FALSE(n.Pane.Image.Picture.bits == before.bits);
}

TEST_F(PaneCache, WithoutTheLibraryThePaneDecodesEncapsulatedFrames) {
    // The frame table starts where the file's encapsulated items do: RLE drawn by the pane's
    // own decoder is the picture of the library's native copy.
    for (const char* name : {"MR_small_RLE.dcm", "SC_rgb_rle.dcm"}) {
        SCOPED_TRACE(name);
        const TPicture native = Plain(Copy(name));
        ASSERT_FALSE(native.Empty());
        test::UnloadDicomLibrary();
        TdView pane;
        Prepare(pane, Cache());
        const std::string file = dir_.File(std::string("own_") + name);
        fs::copy_file(test::PydicomFile(name), file);
        ASSERT_TRUE(pane.SetDCMfilename(file));
        EXPECT_TRUE(pane.FDicomInfo.RLECompressed);
        EXPECT_GT(pane.FFrameCount, 0);
        ExpectSamePicture(pane.Image.Picture, native, "decoded by the pane");
        test::LoadDicomLibrary();
    }
}

}  // namespace
}  // namespace vex
