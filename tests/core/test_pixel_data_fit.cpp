// Whether native pixel data of a given length hold the image the header declares, at the edges
// where the arithmetic goes wrong: a byte short, 1-bit frames running on bit by bit, 4:2:2 data of
// two samples a pixel, headers beyond what DICOM allows, and needs beyond 64 bits.

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>

#include "ViewerPlugin/core/PixelDataFit.h"

namespace vex {
namespace {

constexpr const char* kFits = "";
constexpr const char* kShort = "the pixel data does not fit in the file";
constexpr const char* kIncomplete = "the image header is incomplete";

TEST(PixelDataFit, NativeDataHoldTheImageOnlyWhenLongEnough) {
    struct Case {
        const char* name;
        TPixelModule module;
        int64_t length;
        const char* expected;
    } cases[] = {
        // 64 x 64 x 2 bytes = 8192.
        {"16-bit slice whole", {64, 64, 16, 1, 1, "MONOCHROME2"}, 8192, kFits},
        {"16-bit slice a byte short", {64, 64, 16, 1, 1, "MONOCHROME2"}, 8191, kShort},
        // 48 x 64 x 5 frames x 1 byte = 15360.
        {"5 frames of 8 bits", {48, 64, 8, 1, 5, "MONOCHROME2"}, 15360, kFits},
        {"5 frames declared, 2.5 held", {48, 64, 8, 1, 5, "MONOCHROME2"}, 7680, kShort},
        // 3 x 3 x 5 frames = 45 bits: 6 bytes, frames following one another bit by bit (not 5 x 2).
        {"1-bit frames bit by bit", {3, 3, 1, 1, 5, "MONOCHROME2"}, 6, kFits},
        {"1-bit frames a byte short", {3, 3, 1, 1, 5, "MONOCHROME2"}, 5, kShort},
        // 100 x 100 x 2 samples (4:2:2) = 20000; as RGB 30000.
        {"4:2:2 colour", {100, 100, 8, 3, 1, "YBR_FULL_422"}, 20000, kFits},
        {"4:2:2 partial colour", {100, 100, 8, 3, 1, "YBR_PARTIAL_422"}, 20000, kFits},
        {"RGB over 4:2:2 data", {100, 100, 8, 3, 1, "RGB"}, 20000, kShort},
        {"RGB whole", {100, 100, 8, 3, 1, "RGB"}, 30000, kFits},
        // The 910-byte file: 65535 x 65535 x 2 bytes.
        {"65535 x 65535 in 412 bytes", {65535, 65535, 16, 1, 1, "MONOCHROME2"}, 412, kShort},
        // 65535 x 65535 x (2^31 - 1) frames x 16 bits: about 2^67 bits, no 64-bit number.
        {"a need beyond 64 bits", {65535, 65535, 16, 1, 2147483647, "MONOCHROME2"},
         std::numeric_limits<int64_t>::max() - 1, kShort},
        {"the largest header DICOM allows", {65535, 65535, 64, 4, int64_t{1} << 31, "RGB"},
         std::numeric_limits<int64_t>::max() - 1, kShort},
        {"no rows", {0, 64, 16, 1, 1, "MONOCHROME2"}, 8192, kIncomplete},
        {"no bits", {64, 64, 0, 1, 1, "MONOCHROME2"}, 8192, kIncomplete},
        {"65536 columns", {64, 65536, 8, 1, 1, "MONOCHROME2"}, int64_t{1} << 30, kIncomplete},
        {"65 bits", {64, 64, 65, 1, 1, "MONOCHROME2"}, int64_t{1} << 30, kIncomplete},
        {"5 samples", {64, 64, 8, 5, 1, "MONOCHROME2"}, int64_t{1} << 30, kIncomplete},
        {"2^31 + 1 frames", {1, 1, 8, 1, (int64_t{1} << 31) + 1, "MONOCHROME2"}, int64_t{1} << 40, kIncomplete},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(NativePixelDataMisfit(c.module, c.length), c.expected) << c.name;
    }
}

TEST(PixelDataFit, EveryFrameNeedsAFragment) {
    TPixelModule module{64, 64, 16, 1, 3, "MONOCHROME2"};
    EXPECT_EQ(EncapsulatedPixelDataMisfit(module, 3), "");
    EXPECT_EQ(EncapsulatedPixelDataMisfit(module, 7), "");  // a frame may take several fragments
    EXPECT_EQ(EncapsulatedPixelDataMisfit(module, 2), "the pixel data has fewer fragments than frames");
    module.Frames = 1;
    EXPECT_EQ(EncapsulatedPixelDataMisfit(module, 0), "the pixel data has fewer fragments than frames");
}

}  // namespace
}  // namespace vex
