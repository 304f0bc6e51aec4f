// The shortcuts the pane's load takes, each against the way it replaces: the picture written
// while the samples are copied, against the window pass over the copied samples.

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "ViewerPlugin/view/pane/TdView.h"
#include "tests/support/TestSupport.h"
#include "tests/view/pane/GeneratedImages.h"

namespace vex {
namespace {

// Everything of the picture that is shown or kept: size, format, every byte of every row
// (padding included) and the palette.
struct TPictureBytes {
    int Width = 0, Height = 0, Stride = 0;
    TPixelFormat Format = TPixelFormat::Indexed8;
    std::vector<uint8_t> Bits;
    std::vector<uint8_t> Palette;
    explicit TPictureBytes(const TPicture& p)
        : Width(p.width), Height(p.height), Stride(p.stride), Format(p.format), Bits(p.bits) {
        for (const TRGB& c : p.palette) Palette.insert(Palette.end(), {c.r, c.g, c.b});
    }
    bool operator==(const TPictureBytes&) const = default;
};

void WriteFile(const std::string& path, const std::vector<uint8_t>& bytes) {
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                static_cast<std::streamsize>(bytes.size()));
}

// Shapes real images have that the generated table does not: odd widths, non-square, several
// frames, signed 16 bits and 12 unsigned bits under the CT intercept of -1024.
const test::TGenImage kOddSigned{.Name = "odd_signed", .Columns = 37, .Rows = 23, .Frames = 2, .StoredFrames = 2,
                                 .Signed = true, .Patient = "Odd^Signed", .Shown = "Odd, Signed", .Id = "PO001",
                                 .Series = 201, .Instance = 1, .Base = -900, .Kx = 17, .Ky = 11, .Kf = 300};
const test::TGenImage kOddCt{.Name = "odd_ct", .Columns = 45, .Rows = 19, .Frames = 3, .StoredFrames = 3,
                             .Intercept = -1024, .Patient = "Odd^Ct", .Shown = "Odd, Ct", .Id = "PO002", .Series = 202,
                             .Instance = 1, .Base = 200, .Kx = 13, .Ky = 9, .Kf = 150};

// One pane goes through every frame of each image as the viewer steps through them (buffers
// reused from image to image). Each picture the load drew while it copied the samples must be
// byte for byte the one the window pass draws from the copied samples, and within one grey level
// of the window applied to the image's own values.
TEST(PaneFastPaths, PictureWrittenWhileCopyingIsTheWindowPassPicture) {
    test::ScopedTempDir dir;
    struct Case {
        std::string path;
        const test::TGenImage* image;  // null: a file of the pydicom set
        int frames;
    };
    std::vector<Case> cases;
    for (const test::TGenImage* g : {&kOddSigned, &kOddCt, &test::GeneratedImages()[0], &test::GeneratedImages()[2]}) {
        cases.push_back({dir.File(std::string(g->Name) + ".dcm"), g, g->Frames});
        WriteFile(cases.back().path, test::GeneratedImageBytes(*g));
    }
    cases.push_back({test::PydicomFile("MR_small.dcm"), nullptr, 1});
    TdView pane;
    pane.SetPaneBounds(0, 0, 600, 600);
    pane.FDCMbestFitZoom = false;
    pane.FDCMzoomPct = 100;
    for (const Case& c : cases) {
        for (int frame = 1; frame <= c.frames; ++frame) {
            const std::string name = frame == 1 ? c.path : c.path + "#FRM" + std::to_string(frame);
            const uint64_t drawnBefore = pane.FPicturesDrawnByRead;
            ASSERT_TRUE(pane.SetDCMfilename(name)) << name;
            EXPECT_EQ(pane.FPicturesDrawnByRead, drawnBefore + 1) << name << ": the load took the window pass";
            const TPictureBytes loaded(pane.Image.Picture);
            ASSERT_TRUE(pane.ApplyWindow(pane.FDCMwinCenter, pane.FDCMwinWidth));
            EXPECT_EQ(pane.FPicturesDrawnByRead, drawnBefore + 1) << "a picture of the read serves one draw only";
            EXPECT_TRUE(TPictureBytes(pane.Image.Picture) == loaded) << name;
            if (!c.image) continue;
            const test::TGenImage& g = *c.image;
            ASSERT_EQ(loaded.Width, g.Columns);
            ASSERT_EQ(loaded.Height, g.Rows);
            for (int y = 0; y < g.Rows; ++y)
                for (int x = 0; x < g.Columns; ++x) {
                    const int grey = loaded.Palette[3 * loaded.Bits[static_cast<size_t>(y * loaded.Stride + x)]];
                    const int ref = test::VoiLinear(g.Value(x, y, frame), pane.FDCMwinCenter, pane.FDCMwinWidth);
                    ASSERT_LE(std::abs(grey - ref), 1) << name << " at " << x << "," << y;
                }
        }
    }
}

// Where the load cannot know the picture it will draw, it only copies: a zoomed picture, an
// image without a window (its range sets the window after the copy), and one whose picture under
// this view is kept in the owner's cache list (shown as kept, with no pass at all).
TEST(PaneFastPaths, NoPictureWhileCopyingWhenTheDrawIsAnother) {
    test::ScopedTempDir dir;
    const std::string path = dir.File("odd.dcm");
    WriteFile(path, test::GeneratedImageBytes(kOddSigned));
    struct Case {
        std::string file;
        int zoom;
    } cases[] = {{path, 200}, {test::PydicomFile("CT_small.dcm"), 100}};
    for (const Case& c : cases) {
        TdView pane;
        pane.SetPaneBounds(0, 0, 600, 600);
        pane.FDCMbestFitZoom = false;
        pane.FDCMzoomPct = c.zoom;
        ASSERT_TRUE(pane.SetDCMfilename(c.file)) << c.file;
        EXPECT_EQ(pane.FPicturesDrawnByRead, 0u) << c.file;
        EXPECT_FALSE(pane.Image.Picture.Empty()) << c.file;
    }
    TdcmCacheList cache(64 * 1024 * 1024);
    TdView pane;
    pane.SetPaneBounds(0, 0, 600, 600);
    pane.FDCMbestFitZoom = false;
    pane.FDCMzoomPct = 100;
    pane.FCacheList = &cache;
    pane.CacheDicomObjects = true;
    ASSERT_TRUE(pane.SetDCMfilename(path));
    EXPECT_EQ(pane.FPicturesDrawnByRead, 1u);
    const TPictureBytes first(pane.Image.Picture);
    ASSERT_TRUE(pane.SetDCMfilename(path));
    EXPECT_EQ(pane.FPicturesDrawnByRead, 1u) << "the kept picture is shown";
    EXPECT_TRUE(TPictureBytes(pane.Image.Picture) == first);
    pane.FCacheList = nullptr;
}

}  // namespace
}  // namespace vex
