/*
 * Tests DecodeBmp and ReadBmpFile against bitmaps that BmpFile builds byte by byte. The cases
 * cover 24- and 32-bit true colour in both row orders, 32-bit bit fields with plain masks, an
 * 8-bit palette picture, headers with one field patched to a hostile value, and reading from disk.
 * Expected pixels come from BmpFile's formula, so ExpectRgbPixels checks any size without stored
 * reference pictures. Every refused input must leave an error text and an empty picture.
 */
#include "ViewerPlugin/view/image/BmpReader.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "tests/support/TestSupport.h"

namespace vex {
namespace {

// A bitmap file built field by field: width x height at `bits`, pixel (x, y) of a 24/32-bit
// picture is (x*10, y*20, x+y) as R, G, B; of an 8-bit picture index (x + 3*y) % entries.
struct BmpFile {
    // The defaults give a 3x2 picture, 24 bits, compression 0 and a 40-byte info header. topDown
    // stores a negative height.
    int32_t width = 3;
    int32_t height = 2;
    uint16_t bits = 24;
    uint32_t compression = 0;
    uint32_t infoSize = 40;
    uint32_t entries = 4;  // palette entries of an 8-bit picture
    bool topDown = false;

    std::vector<uint8_t> bytes;

    void U16(uint32_t v) {
        bytes.push_back(v & 0xFF);
        bytes.push_back((v >> 8) & 0xFF);
    }
    void U32(uint32_t v) {
        U16(v & 0xFFFF);
        U16(v >> 16);
    }
    // Rows are padded to a multiple of 4 bytes: width 5 at 24 bits is 120 bits, which gives 16
    // bytes; width 6 at 8 bits gives 8 bytes.
    size_t RowBytes() const { return ((size_t(width) * bits + 31) / 32) * 4; }

    std::vector<uint8_t> Build() {
        bytes.clear();
        const uint32_t paletteBytes = bits == 8 ? entries * 4 : 0;
        // 14-byte file header plus info header plus palette; the 24-bit default gives 54.
        const uint32_t offset = 14 + infoSize + paletteBytes;
        bytes.push_back('B');
        bytes.push_back('M');
        U32(offset + uint32_t(RowBytes() * height));
        U32(0);
        U32(offset);
        U32(infoSize);
        U32(uint32_t(width));
        U32(uint32_t(topDown ? -height : height));
        U16(1);
        U16(bits);
        U32(compression);
        U32(uint32_t(RowBytes() * height));
        U32(2835);
        U32(2835);
        U32(bits == 8 ? entries : 0);
        U32(0);
        // The masks fill bytes 54..65. The rest of a larger header is zero-filled by the loop
        // below.
        if (infoSize >= 52) {  // bit-field masks inside the header
            U32(0x00FF0000);
            U32(0x0000FF00);
            U32(0x000000FF);
        }
        while (bytes.size() < 14 + infoSize) bytes.push_back(0);
        // Entries are stored blue, green, red, reserved, so entry 2 reads as (100, 4, 6).
        for (uint32_t i = 0; i < (bits == 8 ? entries : 0); ++i) {
            bytes.push_back(uint8_t(i * 3));   // blue
            bytes.push_back(uint8_t(i * 2));   // green
            bytes.push_back(uint8_t(i * 50));  // red
            bytes.push_back(0);
        }
        for (int r = 0; r < height; ++r) {
            // r is the order in the file and y the picture row; the file holds rows bottom-up
            // unless topDown is set.
            const int y = topDown ? r : height - 1 - r;
            const size_t start = bytes.size();
            for (int x = 0; x < width; ++x) {
                if (bits == 8) {
                    bytes.push_back(uint8_t((x + 3 * y) % entries));
                    continue;
                }
                // Stored B, G, R, so the decoded R, G, B are x*10, y*20 and x+y.
                bytes.push_back(uint8_t(x + y));
                bytes.push_back(uint8_t(y * 20));
                bytes.push_back(uint8_t(x * 10));
                // The fourth byte is set to 0xEE, which the expected pixels leave out.
                if (bits == 32) bytes.push_back(0xEE);
            }
            while (bytes.size() - start < RowBytes()) bytes.push_back(0);
        }
        return bytes;
    }
};

// The ASSERTs return only from this helper, not from the calling test.
void ExpectRgbPixels(const TPicture& p, int width, int height) {
    ASSERT_EQ(p.format, TPixelFormat::RGB24);
    ASSERT_EQ(p.width, width);
    ASSERT_EQ(p.height, height);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            const uint8_t* px = p.Row(y) + 3 * x;
            EXPECT_EQ(px[0], x * 10) << x << "," << y;
            EXPECT_EQ(px[1], y * 20) << x << "," << y;
            EXPECT_EQ(px[2], x + y) << x << "," << y;
        }
}

// Width 5 makes each 24-bit row carry one padding byte; all four bit depth and row order pairs are
// run.
TEST(BmpReader, TrueColourPicturesInEveryRowOrder) {
    for (uint16_t bits : {uint16_t(24), uint16_t(32)})
        for (bool topDown : {false, true}) {
            BmpFile f;
            f.width = 5;  // rows padded to four bytes at 24 bits
            f.height = 3;
            f.bits = bits;
            f.topDown = topDown;
            TPicture p;
            std::string error;
            ASSERT_TRUE(DecodeBmp(f.Build(), p, error)) << error;
            SCOPED_TRACE(std::to_string(bits) + (topDown ? " top-down" : " bottom-up"));
            ExpectRgbPixels(p, 5, 3);
        }
}

TEST(BmpReader, BitFieldsWithPlainMasks) {
    BmpFile f;
    f.bits = 32;
    // Compression 3 is bit fields; the masks pick whole bytes, so the pixels match the plain
    // 32-bit picture.
    f.compression = 3;
    f.infoSize = 108;  // V4 header holding the masks
    TPicture p;
    std::string error;
    ASSERT_TRUE(DecodeBmp(f.Build(), p, error)) << error;
    ExpectRgbPixels(p, 3, 2);
}

TEST(BmpReader, PalettePictureKeepsIndexesAndColours) {
    BmpFile f;
    f.bits = 8;
    f.width = 6;  // rows padded from 6 to 8 bytes
    f.height = 2;
    f.entries = 5;
    TPicture p;
    std::string error;
    ASSERT_TRUE(DecodeBmp(f.Build(), p, error)) << error;
    ASSERT_EQ(p.format, TPixelFormat::Indexed8);
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 6; ++x) EXPECT_EQ(p.Row(y)[x], (x + 3 * y) % 5);
    EXPECT_EQ(p.palette[2], (TRGB{100, 4, 6}));
    // Expects entries past the five in the file to read as black.
    EXPECT_EQ(p.palette[5], (TRGB{0, 0, 0}));
}

TEST(BmpReader, HostileHeadersAreRefused) {
    // Copies the bytes and overwrites four at `at`, little-endian. Offsets: 10 pixel offset, 14
    // header size, 18 width, 22 height, 26 planes in the low and bits in the high half, 30
    // compression, 46 colours used.
    const auto patched = [](std::vector<uint8_t> b, size_t at, uint32_t v) {
        for (int i = 0; i < 4; ++i) b[at + i] = uint8_t(v >> (8 * i));
        return b;
    };
    BmpFile good;
    const std::vector<uint8_t> base = good.Build();
    BmpFile pal;
    pal.bits = 8;
    const std::vector<uint8_t> base8 = pal.Build();
    const struct {
        const char* what;
        std::vector<uint8_t> bytes;
    } cases[] = {
        {"empty", {}},
        {"no magic", patched(base, 0, 0x4141)},
        {"header size 12", patched(base, 14, 12)},
        {"header size past file", patched(base, 14, 0x7FFFFFFF)},
        {"width 0", patched(base, 18, 0)},
        {"negative width", patched(base, 18, 0xFFFFFFFF)},
        {"height 0", patched(base, 22, 0)},
        {"height INT_MIN", patched(base, 22, 0x80000000)},
        {"huge picture", patched(patched(base, 18, 0x10000), 22, 0x10000)},
        {"rows past the file", patched(base, 22, 1000)},
        {"offset past the file", patched(base, 10, 0xFFFFFFF0)},
        {"offset inside the header", patched(base, 10, 20)},
        {"16 bits", patched(base, 26, 0x00100001)},
        {"two planes", patched(base, 26, 0x00180002)},
        {"RLE8", patched(base8, 30, 1)},
        {"JPEG inside", patched(base, 30, 4)},
        {"palette of 300", patched(base8, 46, 300)},
        {"palette past the file", patched(base8, 46, 256)},
        {"bit fields at 24 bits", patched(base, 30, 3)},
        {"truncated pixels", std::vector<uint8_t>(base.begin(), base.end() - 1)},
    };
    for (const auto& c : cases) {
        TPicture p;
        // Fills the picture first, so the test shows that a refused decode empties it.
        p.Reset(2, 2, TPixelFormat::RGB24);
        std::string error;
        EXPECT_FALSE(DecodeBmp(c.bytes, p, error)) << c.what;
        EXPECT_FALSE(error.empty()) << c.what;
        EXPECT_TRUE(p.Empty()) << c.what;
    }
}

TEST(BmpReader, ReadsFilesAndReportsMissingOnes) {
    test::ScopedTempDir dir;
    BmpFile f;
    test::WriteFileBytes(dir.File("a.bmp"), f.Build());
    TPicture p;
    std::string error;
    ASSERT_TRUE(ReadBmpFile(dir.File("a.bmp"), p, error)) << error;
    ExpectRgbPixels(p, 3, 2);
    // A missing file must also empty a picture that was filled before.
    EXPECT_FALSE(ReadBmpFile(dir.File("missing.bmp"), p, error));
    EXPECT_TRUE(p.Empty());
}

}  // namespace
}  // namespace vex
