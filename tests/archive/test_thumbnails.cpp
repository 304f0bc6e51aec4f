// The stand-in's thumbnails of files it decodes as "dicom.dll" does for the viewer: JPEG-LS and
// JPEG 2000 slices, a 16-bit palette image in JPEG-LS and 1-bit images in RLE and in deflated
// image frames (which DCMTK's decoders alone leave to the viewer's grey placeholder), and 32-bit
// RGB in RLE (DCMTK's decoder, through the same
// expansion) each get a picture of the image, checked against pydicom's or GDCM's decoding of the
// same file sampled down to the thumbnail's size (tests/archive/make_thumbnail_cases.py).

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>

#include "archive/ArchiveServer.h"
#include "platform/Http.h"
#include "tests/support/TestSupport.h"

namespace vex::archive {
namespace {

TEST(ArchiveThumbnails, FilesTheViewerDecodesGetAPictureOfTheirImage) {
    test::ScopedTempDir dir;
    const std::string script = std::string(VEX_PYTHON) + " " + VEX_SOURCE_DIR + "/tests/archive/make_thumbnail_cases.py";
    ASSERT_EQ(std::system((script + " make " + dir.Path()).c_str()), 0);
    TArchiveServer server(dir.Path() + "/tree");
    ASSERT_TRUE(server.Start());
    const std::string root = "1.2.826.0.1.3680043.8.498.5252.";
    const std::map<std::string, std::string> cases = {{root + "1", "JPEG-LS MR slice"},
                                                      {root + "2", "JPEG 2000 MR slice"},
                                                      {root + "3", "16-bit palette in JPEG-LS"},
                                                      {root + "4", "32-bit RGB in RLE"},
                                                      {root + "5", "1-bit in RLE"},
                                                      {root + "6", "1-bit in deflated image frames"}};
    ASSERT_EQ(std::system(("mkdir -p '" + dir.Path() + "/thumbs'").c_str()), 0);
    platform::THttpClient client{platform::THttpOptions{}};
    for (const auto& [uid, name] : cases) {
        SCOPED_TRACE(name);
        const std::string file = dir.Path() + "/thumbs/" + uid + ".jpg";
        const platform::THttpResult r =
            client.GetToFile(server.BaseUrl() + kPageAlias + "/getThumbnail.php?uid=" + uid, file);
        EXPECT_EQ(r.Status, 200);
        EXPECT_TRUE(r.ok()) << r.Reason;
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
    EXPECT_EQ(size[root + "1"], "64x64");
    EXPECT_EQ(size[root + "4"], "64x64");
}

}  // namespace
}  // namespace vex::archive
