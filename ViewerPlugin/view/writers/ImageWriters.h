#pragma once
// Picture writers of the pane's exports: uncompressed TIFF (24 bits), Windows bitmap and JPEG.
// Each composes the whole file in memory from a picture; the caller writes it in one piece.
// Plain C++: the JPEG encoder is libjpeg-turbo, whose errors come back as text (never an exit).

#include <cstdint>
#include <string>
#include <vector>

#include "ViewerPlugin/view/render/Picture.h"

namespace vex {

// A copy of the picture at 24 bits (an indexed picture through its palette).
TPicture PictureToRgb24(const TPicture& picture);

// A little-endian TIFF 6.0 file with one strip: the header (directory offset, resolutions 877/10,
// bits per sample, the software text) at 0 ... 39, the rows of R, G, B from 40, then the
// directory of 15 entries. Width and height above 65535 are written as LONG. Empty for an empty
// picture or one whose strip would not fit 32 bits; the picture is taken as 24 bits.
std::vector<uint8_t> ComposeTiff24(const TPicture& picture);

// A bottom-up Windows bitmap: 8 bits with the picture's palette for an indexed picture, 24 bits
// otherwise. Empty for an empty picture or one too large for the format.
std::vector<uint8_t> ComposeBmp(const TPicture& picture);

// A baseline JPEG of the picture at the quality (1 ... 100). Returns an error text, empty on
// success.
std::string EncodeJpeg(const TPicture& picture, int quality, std::vector<uint8_t>& out);

}  // namespace vex
