/*
 * Composes TIFF, BMP and JPEG files in memory from a TPicture. TIFF and JPEG first bring an
 * indexed picture to 24 bits through PictureToRgb24, while BMP keeps it at 8 bits with its
 * palette. The TIFF and BMP bytes are appended one field at a time with the little-endian helpers
 * Put16 and Put32. JPEG goes through libjpeg, whose error exit jumps back into EncodeJpeg so that
 * a failure becomes the returned text.
 */
#include "ViewerPlugin/view/writers/ImageWriters.h"

#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>

#include <jpeglib.h>

namespace vex {
namespace {

// Appends the low 16 bits of v, low byte first; any higher bits are dropped.
void Put16(std::vector<uint8_t>& b, uint32_t v) {
    b.push_back(static_cast<uint8_t>(v));
    b.push_back(static_cast<uint8_t>(v >> 8));
}
void Put32(std::vector<uint8_t>& b, uint32_t v) {
    for (int i = 0; i < 4; ++i) b.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

}  // namespace

// Any format other than RGB24 is read as one palette index per byte, so the palette needs an entry
// for every index the pixels use.
TPicture PictureToRgb24(const TPicture& picture) {
    if (picture.format == TPixelFormat::RGB24 || picture.Empty()) return picture;
    TPicture out;
    out.Reset(picture.width, picture.height, TPixelFormat::RGB24);
    for (int y = 0; y < picture.height; ++y) {
        const uint8_t* s = picture.Row(y);
        uint8_t* d = out.Row(y);
        for (int x = 0; x < picture.width; ++x) {
            const TRGB& c = picture.palette[s[x]];
            d[3 * x] = c.r;
            d[3 * x + 1] = c.g;
            d[3 * x + 2] = c.b;
        }
    }
    return out;
}

std::vector<uint8_t> ComposeTiff24(const TPicture& source) {
    if (source.Empty()) return {};
    const TPicture picture = PictureToRgb24(source);
    const uint64_t w = static_cast<uint64_t>(picture.width), h = static_cast<uint64_t>(picture.height);
    // Computed in 64 bits: for 100 x 50 pixels the strip is 15000 bytes and the directory starts
    // at 40 + 15000 = 15040.
    const uint64_t strip = w * 3 * h;
    constexpr uint64_t kStripAt = 40;
    constexpr uint32_t kEntries = 15;
    // The whole file is 40 header bytes, the strip, the 2-byte entry count, 15 entries of 12 bytes
    // and the 4-byte next-directory offset; every offset in it must fit 32 bits.
    if (kStripAt + strip + 2 + kEntries * 12 + 4 > std::numeric_limits<uint32_t>::max()) return {};
    const uint32_t ifd = static_cast<uint32_t>(kStripAt + strip);

    std::vector<uint8_t> b;
    b.reserve(static_cast<size_t>(ifd) + 2 + kEntries * 12 + 4);
    b.push_back('I');
    b.push_back('I');
    Put16(b, 42);
    Put32(b, ifd);
    // These two rationals sit at offsets 8 and 16, where entries 282 and 283 point; 877/10 is 87.7
    // pixels per inch.
    Put32(b, 877), Put32(b, 10);  // 8: X resolution
    Put32(b, 877), Put32(b, 10);  // 16: Y resolution
    Put16(b, 8), Put16(b, 8), Put16(b, 8);  // 24: bits per sample
    // Ten bytes at 30 ... 39 with no terminating zero; the Software entry gives count 10 at offset
    // 30.
    for (char c : std::string("TAVOR SYST")) b.push_back(static_cast<uint8_t>(c));  // 30
    for (int y = 0; y < picture.height; ++y) {
        const uint8_t* row = picture.Row(y);
        b.insert(b.end(), row, row + w * 3);
    }
    enum : uint16_t { kShort = 3, kLong = 4, kRational = 5, kAscii = 2 };
    // Each entry is 12 bytes: tag, type, count, then 4 bytes of value or offset. A single SHORT
    // fills the first two bytes and is followed by two zero bytes; anything else, such as
    // BitsPerSample's three shorts at 24, is written as an offset.
    const auto entry = [&](uint16_t tag, uint16_t type, uint32_t count, uint32_t value) {
        Put16(b, tag);
        Put16(b, type);
        Put32(b, count);
        if (type == kShort && count == 1) {
            Put16(b, value);
            Put16(b, 0);
        } else {
            Put32(b, value);
        }
    };
    // A size of more than 16 bits needs a LONG.
    const auto size = [&](uint16_t tag, uint64_t v) {
        if (v > 0xFFFF) entry(tag, kLong, 1, static_cast<uint32_t>(v));
        else entry(tag, kShort, 1, static_cast<uint32_t>(v));
    };
    // The count must match the number of entry calls below, which are kept in ascending tag order.
    Put16(b, kEntries);
    entry(254, kLong, 1, 0);                                 // NewSubfileType
    size(256, w);                                            // ImageWidth
    size(257, h);                                            // ImageLength
    entry(258, kShort, 3, 24);                               // BitsPerSample
    entry(259, kShort, 1, 1);                                // Compression: none
    entry(262, kShort, 1, 2);                                // PhotometricInterpretation: RGB
    entry(273, kLong, 1, static_cast<uint32_t>(kStripAt));   // StripOffsets
    entry(277, kShort, 1, 3);                                // SamplesPerPixel
    entry(278, kLong, 1, static_cast<uint32_t>(h));          // RowsPerStrip
    entry(279, kLong, 1, static_cast<uint32_t>(strip));      // StripByteCounts
    entry(282, kRational, 1, 8);                             // XResolution
    entry(283, kRational, 1, 16);                            // YResolution
    entry(284, kShort, 1, 1);                                // PlanarConfiguration: chunky
    entry(296, kShort, 1, 2);                                // ResolutionUnit: inch
    entry(305, kAscii, 10, 30);                              // Software
    // A zero next-directory offset ends the file after one image.
    Put32(b, 0);
    return b;
}

std::vector<uint8_t> ComposeBmp(const TPicture& picture) {
    if (picture.Empty()) return {};
    const bool indexed = picture.format == TPixelFormat::Indexed8;
    const uint64_t bpp = indexed ? 1 : 3;
    // Rows are padded to a multiple of 4 bytes: a width of 5 at 24 bits gives 15 bytes, rounded up
    // to 16.
    const uint64_t stride = (static_cast<uint64_t>(picture.width) * bpp + 3) & ~uint64_t{3};
    const uint64_t paletteBytes = indexed ? 256 * 4 : 0;
    // 14 bytes of file header and 40 bytes of info header come first, then 1024 palette bytes for
    // an indexed picture.
    const uint64_t offset = 14 + 40 + paletteBytes;
    const uint64_t total = offset + stride * static_cast<uint64_t>(picture.height);
    if (total > static_cast<uint64_t>(std::numeric_limits<int32_t>::max())) return {};
    std::vector<uint8_t> b;
    b.reserve(static_cast<size_t>(total));
    b.push_back('B');
    b.push_back('M');
    Put32(b, static_cast<uint32_t>(total));
    Put32(b, 0);
    Put32(b, static_cast<uint32_t>(offset));
    Put32(b, 40);
    Put32(b, static_cast<uint32_t>(picture.width));
    Put32(b, static_cast<uint32_t>(picture.height));  // positive: rows bottom-up
    Put16(b, 1);
    Put16(b, indexed ? 8 : 24);
    Put32(b, 0);  // no compression
    Put32(b, static_cast<uint32_t>(stride * static_cast<uint64_t>(picture.height)));
    Put32(b, 3780);  // 96 dpi
    Put32(b, 3780);
    Put32(b, indexed ? 256 : 0);
    Put32(b, 0);
    if (indexed) {
        // Each palette entry is stored as blue, green, red, then a zero byte.
        for (const TRGB& c : picture.palette) {
            b.push_back(c.b);
            b.push_back(c.g);
            b.push_back(c.r);
            b.push_back(0);
        }
    }
    // Only the first width x bpp bytes of this buffer are overwritten for each row, so its padding
    // stays zero.
    std::vector<uint8_t> row(static_cast<size_t>(stride), 0);
    for (int y = picture.height - 1; y >= 0; --y) {
        const uint8_t* s = picture.Row(y);
        if (indexed) {
            std::memcpy(row.data(), s, static_cast<size_t>(picture.width));
        } else {
            for (int x = 0; x < picture.width; ++x) {
                // BMP stores each pixel in blue, green, red order, so red and blue trade places.
                row[static_cast<size_t>(3 * x)] = s[3 * x + 2];
                row[static_cast<size_t>(3 * x + 1)] = s[3 * x + 1];
                row[static_cast<size_t>(3 * x + 2)] = s[3 * x];
            }
        }
        b.insert(b.end(), row.begin(), row.end());
    }
    return b;
}

namespace {

// mgr must stay the first member, because JpegErrorExit casts cinfo->err back to the whole struct.
struct TJpegError {
    jpeg_error_mgr mgr;
    std::jmp_buf jump;
    char message[JMSG_LENGTH_MAX];
};

// Replaces libjpeg's exit: it formats the message into err and jumps back to the setjmp in
// EncodeJpeg, never returning to libjpeg.
[[noreturn]] void JpegErrorExit(j_common_ptr cinfo) {
    auto* err = reinterpret_cast<TJpegError*>(cinfo->err);
    (*cinfo->err->format_message)(cinfo, err->message);
    std::longjmp(err->jump, 1);
}

// Warnings and trace messages are discarded.
void JpegSilent(j_common_ptr) {}

}  // namespace

std::string EncodeJpeg(const TPicture& source, int quality, std::vector<uint8_t>& out) {
    out.clear();
    if (source.Empty()) return "No picture to save.";
    if (source.width > JPEG_MAX_DIMENSION || source.height > JPEG_MAX_DIMENSION)
        return "The picture is too large for a JPEG file.";
    const TPicture picture = PictureToRgb24(source);
    jpeg_compress_struct cinfo;
    TJpegError err;
    std::memset(&cinfo, 0, sizeof cinfo);
    cinfo.err = jpeg_std_error(&err.mgr);
    err.mgr.error_exit = JpegErrorExit;
    err.mgr.output_message = JpegSilent;
    err.message[0] = '\0';
    unsigned char* buffer = nullptr;
    unsigned long size = 0;
    // Nothing with a destructor lives between here and the jump back.
    if (setjmp(err.jump) != 0) {
        jpeg_destroy_compress(&cinfo);
        std::free(buffer);
        return std::string("JPEG encoding failed: ") + err.message;
    }
    jpeg_create_compress(&cinfo);
    jpeg_mem_dest(&cinfo, &buffer, &size);
    cinfo.image_width = static_cast<JDIMENSION>(picture.width);
    cinfo.image_height = static_cast<JDIMENSION>(picture.height);
    cinfo.input_components = 3;
    cinfo.in_color_space = JCS_RGB;
    jpeg_set_defaults(&cinfo);
    // The quality is clamped to 1 ... 100 (0 becomes 1, 150 becomes 100); TRUE limits the
    // quantisation tables to baseline values.
    jpeg_set_quality(&cinfo, quality < 1 ? 1 : quality > 100 ? 100 : quality, TRUE);
    jpeg_start_compress(&cinfo, TRUE);
    while (cinfo.next_scanline < cinfo.image_height) {
        // libjpeg takes non-const rows but only reads them; next_scanline advances by one with
        // each call.
        JSAMPROW row = const_cast<JSAMPROW>(picture.Row(static_cast<int>(cinfo.next_scanline)));
        jpeg_write_scanlines(&cinfo, &row, 1);
    }
    jpeg_finish_compress(&cinfo);
    jpeg_destroy_compress(&cinfo);
    // jpeg_finish_compress has set buffer and size, so the bytes are copied out before the buffer
    // is freed.
    out.assign(buffer, buffer + size);
    std::free(buffer);
    return std::string();
}

}  // namespace vex
