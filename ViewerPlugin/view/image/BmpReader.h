#pragma once
// A small reader of Windows bitmap files: uncompressed 8-bit (palette), 24-bit and 32-bit pictures,
// bottom-up or top-down. Every header value is checked against the file before anything is
// allocated; anything else (compressed, 1/4/16-bit, OS/2 headers) is refused with a reason.

#include <cstdint>
#include <span>
#include <string>

#include "ViewerPlugin/view/render/Picture.h"

namespace vex {

// Largest picture accepted, in pixels (a 16384 x 16384 picture).
inline constexpr int64_t kMaxBmpPixels = int64_t{16384} * 16384;

// Decodes the bitmap in `bytes` into `picture`: 8-bit files as Indexed8 with their palette,
// 24- and 32-bit files as RGB24 (the fourth byte is dropped), rows top to bottom. On failure the
// picture is left empty and `error` says why.
bool DecodeBmp(std::span<const uint8_t> bytes, TPicture& picture, std::string& error);
// The same for a file; a file that cannot be read is an error too.
bool ReadBmpFile(const std::string& path, TPicture& picture, std::string& error);

}  // namespace vex
