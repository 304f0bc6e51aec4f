#pragma once
// JPEG 2000 frames through OpenJPEG: DCMTK has no decoder for them.

#include <cstddef>
#include <cstdint>
#include <string>

namespace vex::dicomlib {

struct FrameLayout {
    uint32_t rows = 0;
    uint32_t columns = 0;
    uint32_t samplesPerPixel = 1;
    uint32_t bitsAllocated = 8;  // 8 or 16
    bool planar = false;         // colour-by-plane output (Planar Configuration 1)
};

// Decodes one frame (a J2K codestream or a JP2 file) and appends its native samples, little
// endian, in the layout given. False and a reason in `error` when the frame does not decode or
// does not match the layout.
bool DecodeJpeg2000Frame(const uint8_t* data, std::size_t size, const FrameLayout& layout, std::string& out,
                         std::string& error);

}  // namespace vex::dicomlib
