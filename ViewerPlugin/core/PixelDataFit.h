#pragma once
// Whether an image's pixel data can hold what its image pixel module declares. The viewer asks it
// of every file it receives, the archive stand-in of every file before it decodes or re-encodes
// one: both refuse the same files with the same words, and neither reserves memory for pixels a
// file cannot hold.

#include <cstdint>
#include <string>

namespace vex {

// The image pixel module as the header states it (values already read as numbers).
struct TPixelModule {
    int64_t Rows = 0;
    int64_t Columns = 0;
    int64_t BitsAllocated = 0;
    int64_t SamplesPerPixel = 1;  // 1 when absent
    int64_t Frames = 1;           // Number of Frames, 1 when absent
    std::string Photometric;
};

// The bytes native pixel data of the image take, or -1 when the module describes no image that
// DICOM allows (a dimension or the bits missing, beyond 16-bit dimensions, 64 bits, 4 samples or
// 2^31 frames). Native 4:2:2 data hold two samples a pixel. A need beyond what 64 bits count
// comes out as the largest int64_t, which no length reaches.
int64_t NativePixelBytes(const TPixelModule& module);

// Why native pixel data of `length` bytes do not hold the image, or empty when they do:
// "the image header is incomplete" or "the pixel data does not fit in the file".
std::string NativePixelDataMisfit(const TPixelModule& module, int64_t length);

// Why encapsulated pixel data of `fragments` fragments (its offset table not counted) cannot
// hold the image's frames, or empty: every frame needs a fragment of its own or more.
std::string EncapsulatedPixelDataMisfit(const TPixelModule& module, int64_t fragments);

}  // namespace vex
