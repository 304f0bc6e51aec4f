/*
 * Decodes Windows bitmap bytes into a TPicture, checking every header value against the buffer
 * size before the picture is allocated. ReadBmpFile reads the whole file into memory under a size
 * cap and hands it to DecodeBmp. DecodeBmp reads the headers, the optional palette and the masks,
 * then copies rows into picture row order. Any refusal goes through Fail, so the picture is empty
 * and error holds the reason; success clears error.
 */
#include "ViewerPlugin/view/image/BmpReader.h"

#include <algorithm>
#include <array>
#include <climits>
#include <fstream>
#include <iterator>
#include <vector>

namespace vex {
namespace {

// Little-endian reads with no bounds check: the caller must ensure at + 1 (or at + 3) is inside
// the span.
uint32_t U16(std::span<const uint8_t> b, size_t at) { return b[at] | (uint32_t{b[at + 1]} << 8); }
uint32_t U32(std::span<const uint8_t> b, size_t at) { return U16(b, at) | (U16(b, at + 2) << 16); }
int32_t S32(std::span<const uint8_t> b, size_t at) { return static_cast<int32_t>(U32(b, at)); }

// Returns false so callers can write return Fail(...), and resets the picture so no partly filled
// image is left behind.
bool Fail(TPicture& picture, std::string& error, std::string reason) {
    picture.Reset(0, 0, TPixelFormat::RGB24);
    error = std::move(reason);
    return false;
}

constexpr size_t kFileHeaderBytes = 14;
constexpr uint32_t kBiRgb = 0;
constexpr uint32_t kBiBitfields = 3;

}  // namespace

bool DecodeBmp(std::span<const uint8_t> bytes, TPicture& picture, std::string& error) {
    const int64_t fileSize = static_cast<int64_t>(bytes.size());
    // A minimum of 54 bytes keeps every fixed read below (the last is colorsUsed at offsets 46 to
    // 49) inside the buffer.
    if (fileSize < static_cast<int64_t>(kFileHeaderBytes) + 40 || bytes[0] != 'B' || bytes[1] != 'M')
        return Fail(picture, error, "Not a bitmap file");
    const int64_t dataOffset = U32(bytes, 10);
    const int64_t infoSize = U32(bytes, 14);
    // BITMAPINFOHEADER and its later forms (V2, V3, V4, V5); the 12-byte OS/2 header is not read.
    if (infoSize < 40 || infoSize > 124 || kFileHeaderBytes + infoSize > static_cast<uint64_t>(fileSize))
        return Fail(picture, error, "Unsupported bitmap header");
    const int32_t width = S32(bytes, 18);
    const int32_t rawHeight = S32(bytes, 22);
    const uint32_t planes = U16(bytes, 26);
    const uint32_t bits = U16(bytes, 28);
    const uint32_t compression = U32(bytes, 30);
    const uint32_t colorsUsed = U32(bytes, 46);
    if (planes != 1) return Fail(picture, error, "Bitmap with more than one plane");
    if (bits != 8 && bits != 24 && bits != 32) return Fail(picture, error, "Unsupported bitmap depth " + std::to_string(bits));
    bool bitfields = false;
    if (compression == kBiBitfields && bits == 32) {
        // Accepted only with the plain masks (blue in the lowest byte), as most writers use.
        const size_t masksAt = kFileHeaderBytes + 40;
        if (masksAt + 12 > static_cast<size_t>(fileSize)) return Fail(picture, error, "Bitmap masks missing");
        if (U32(bytes, masksAt) != 0x00FF0000u || U32(bytes, masksAt + 4) != 0x0000FF00u || U32(bytes, masksAt + 8) != 0x000000FFu)
            return Fail(picture, error, "Unsupported bitmap colour masks");
        bitfields = true;
    } else if (compression != kBiRgb) {
        return Fail(picture, error, "Compressed bitmaps are not supported");
    }
    // INT32_MIN is refused because its negation does not fit an int32.
    if (width <= 0 || rawHeight == 0 || rawHeight == INT32_MIN) return Fail(picture, error, "Bitmap size invalid");
    const bool topDown = rawHeight < 0;
    const int64_t height = topDown ? -static_cast<int64_t>(rawHeight) : rawHeight;
    if (static_cast<int64_t>(width) * height > kMaxBmpPixels) return Fail(picture, error, "Bitmap too large");

    // Palette of an 8-bit picture: right after the info header (and the masks of a V1 header with
    // bit fields, which 8-bit pictures never have), four bytes an entry (blue, green, red, unused).
    std::array<TRGB, 256> palette{};
    if (bits == 8) {
        // A colorsUsed of 0 means a full 256-entry table.
        const int64_t entries = colorsUsed == 0 ? 256 : colorsUsed;
        if (entries > 256) return Fail(picture, error, "Bitmap palette too large");
        const int64_t paletteAt = kFileHeaderBytes + infoSize;
        if (paletteAt + entries * 4 > fileSize) return Fail(picture, error, "Bitmap palette truncated");
        for (int64_t i = 0; i < entries; ++i) {
            const size_t at = static_cast<size_t>(paletteAt + i * 4);
            palette[static_cast<size_t>(i)] = TRGB{bytes[at + 2], bytes[at + 1], bytes[at]};
        }
    }
    const int64_t bytesPerPixel = bits / 8;
    // Rows are padded to a multiple of four bytes. For example, width 3 at 24 bits gives (72 + 31)
    // / 32 = 3 words, so 12 bytes: 9 bytes of pixels and 3 of padding.
    const int64_t rowBytes = ((static_cast<int64_t>(width) * bits + 31) / 32) * 4;
    // The data must start after the headers, plus 12 mask bytes when a 40-byte header is followed
    // by masks; from 52 bytes up, the masks lie inside the header. All height rows must also fit
    // before the end of the buffer.
    if (dataOffset < static_cast<int64_t>(kFileHeaderBytes) + infoSize + (bitfields && infoSize < 52 ? 12 : 0) ||
        dataOffset > fileSize || rowBytes * height > fileSize - dataOffset)
        return Fail(picture, error, "Bitmap pixel data truncated");

    picture.Reset(width, static_cast<int>(height), bits == 8 ? TPixelFormat::Indexed8 : TPixelFormat::RGB24);
    if (bits == 8) picture.palette = palette;
    for (int64_t y = 0; y < height; ++y) {
        // Bottom-up files store the last picture row first. With height 4, picture row 0 comes
        // from file row 3.
        const int64_t fileRow = topDown ? y : height - 1 - y;
        const uint8_t* src = bytes.data() + dataOffset + fileRow * rowBytes;
        uint8_t* dst = picture.Row(static_cast<int>(y));
        if (bits == 8) {
            std::copy(src, src + width, dst);
            continue;
        }
        for (int32_t x = 0; x < width; ++x, src += bytesPerPixel, dst += 3) {
            // The file holds blue, green, red (and a fourth byte at 32 bits, which is skipped by
            // the stride), so the three colour bytes are written in reverse order.
            dst[0] = src[2];
            dst[1] = src[1];
            dst[2] = src[0];
        }
    }
    error.clear();
    return true;
}

bool ReadBmpFile(const std::string& path, TPicture& picture, std::string& error) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return Fail(picture, error, "Cannot open " + path);
    in.seekg(0, std::ios::end);
    const std::streamoff size = in.tellg();
    // Nothing larger than the largest accepted picture and its headers is read into memory.
    if (size < 0 || size > kMaxBmpPixels * 4 + 4096) return Fail(picture, error, "Bitmap too large");
    in.seekg(0);
    std::vector<uint8_t> bytes(static_cast<size_t>(size));
    if (!in.read(reinterpret_cast<char*>(bytes.data()), size)) return Fail(picture, error, "Cannot read " + path);
    return DecodeBmp(bytes, picture, error);
}

}  // namespace vex
