/*
 * Decodes single compressed DICOM frames into native little-endian samples appended to a caller's
 * string. It handles 8-bit JPEG through libjpeg, JPEG-LS through CharLS, 1-bit RLE by hand, and
 * deflated frames through zlib. Each decoder checks the stream's header against the FrameLayout
 * before decoding, and appends only on success. The JPEG decoder, whose library reports errors by
 * long-jumping, instead reserves the frame in out up front and cuts out back to its old size on
 * any failure. The decoders share no state.
 */
#include "libraries/dicom/FrameDecoders.h"

#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <cstring>

#include <charls/charls.h>
#include <jpeglib.h>
#include <zlib.h>

namespace vex::dicomlib {
namespace {

// manager must stay the first member. The library hands back only cinfo->err, and OnFailure and
// OnProgress cast that pointer to the whole struct to reach jump and message.
struct JpegFailure {
    jpeg_error_mgr manager;
    jpeg_progress_mgr progress;
    std::jmp_buf jump;
    char message[JMSG_LENGTH_MAX];
};

// Replaces libjpeg's error exit, which must not return. It formats the pending error into message
// and long-jumps to the setjmp in DecodeJpegLossyFrame, which releases the decompressor.
void OnFailure(j_common_ptr cinfo) {
    auto* failure = reinterpret_cast<JpegFailure*>(cinfo->err);
    (*cinfo->err->format_message)(cinfo, failure->message);
    std::longjmp(failure->jump, 1);
}

// Drops the warning and trace lines that the standard manager would print to stderr. A warning
// alone does not stop decoding.
void OnMessage(j_common_ptr) {}

// Stops a progressive stream at the first scan beyond kMaxJpegScans: each scan walks the whole
// picture again, and a stream of endless scans would hold the conversion for minutes.
void OnProgress(j_common_ptr cinfo) {
    // libjpeg calls the monitor repeatedly while it reads. With 500 scans allowed, the failure
    // fires as soon as scan 501 is being read.
    const auto* d = reinterpret_cast<j_decompress_ptr>(cinfo);
    if (d->input_scan_number <= kMaxJpegScans) return;
    auto* failure = reinterpret_cast<JpegFailure*>(cinfo->err);
    std::snprintf(failure->message, sizeof failure->message, "more than %d scans", kMaxJpegScans);
    std::longjmp(failure->jump, 1);
}

// What a three-component stream holds, by its markers first and the dataset's word last.
J_COLOR_SPACE ColourSpaceOf(const jpeg_decompress_struct& cinfo, bool ybrHeader) {
    if (cinfo.saw_Adobe_marker) return cinfo.jpeg_color_space;  // set from the marker's transform flag
    if (cinfo.saw_JFIF_marker) return JCS_YCbCr;
    const jpeg_component_info* comp = cinfo.comp_info;
    if (comp[0].component_id == 'R' && comp[1].component_id == 'G' && comp[2].component_id == 'B') return JCS_RGB;
    const bool subsampled = comp[1].h_samp_factor != comp[0].h_samp_factor || comp[1].v_samp_factor != comp[0].v_samp_factor ||
                            comp[2].h_samp_factor != comp[0].h_samp_factor || comp[2].v_samp_factor != comp[0].v_samp_factor;
    if (subsampled) return JCS_YCbCr;
    return ybrHeader ? JCS_YCbCr : JCS_RGB;
}

}  // namespace

bool DecodeJpegLossyFrame(const uint8_t* data, std::size_t size, const FrameLayout& layout, std::string& out,
                          std::string& error) {
    if (data == nullptr || size < 4) {
        error = "JPEG frame too short";
        return false;
    }
    if (layout.bitsAllocated != 8 || (layout.samplesPerPixel != 1 && layout.samplesPerPixel != 3)) {
        error = "Lossy JPEG with " + std::to_string(layout.samplesPerPixel) + " samples of " +
                std::to_string(layout.bitsAllocated) + " bits is not decoded here";
        return false;
    }
    // The output stride is columns times samples, one byte each; for example, 512 columns of RGB
    // give 1536 bytes.
    const std::size_t rowBytes = std::size_t{layout.columns} * layout.samplesPerPixel;
    const std::size_t start = out.size();
    // The frame is black until the picture is written into it. Nothing below may own memory
    // across the library's calls: its errors long-jump out of them.
    out.resize(start + rowBytes * layout.rows, '\0');

    jpeg_decompress_struct cinfo;
    JpegFailure failure;
    failure.message[0] = '\0';
    cinfo.err = jpeg_std_error(&failure.manager);
    failure.manager.error_exit = OnFailure;
    failure.manager.output_message = OnMessage;
    // setjmp returns a second time, non-zero, when OnFailure or OnProgress jumps here. The
    // decompressor is then destroyed and out is cut back, so a failed frame appends nothing.
    if (setjmp(failure.jump)) {
        jpeg_destroy_decompress(&cinfo);
        out.resize(start);
        error = std::string("JPEG decoding failed: ") + failure.message;
        return false;
    }
    jpeg_create_decompress(&cinfo);
    failure.progress = {};
    failure.progress.progress_monitor = OnProgress;
    cinfo.progress = &failure.progress;
    jpeg_mem_src(&cinfo, data, static_cast<unsigned long>(size));
    jpeg_read_header(&cinfo, TRUE);
    // The picture may be smaller than the layout (an edge tile) but never larger, and its
    // components and precision must match exactly. For example, a 240x200 tile fits a 256x256
    // frame and fills its top-left corner.
    if (cinfo.image_width > layout.columns || cinfo.image_height > layout.rows ||
        static_cast<uint32_t>(cinfo.num_components) != layout.samplesPerPixel || cinfo.data_precision != 8) {
        char text[160];
        std::snprintf(text, sizeof text, "JPEG frame of %ux%u pixels with %d components does not fit the dataset's %ux%u",
                      cinfo.image_width, cinfo.image_height, cinfo.num_components, layout.columns, layout.rows);
        jpeg_destroy_decompress(&cinfo);
        out.resize(start);
        error = text;
        return false;
    }
    if (cinfo.num_components == 3) {
        cinfo.jpeg_color_space = ColourSpaceOf(cinfo, layout.ybr);
        cinfo.out_color_space = JCS_RGB;
    } else {
        cinfo.out_color_space = JCS_GRAYSCALE;
    }
    jpeg_start_decompress(&cinfo);
    auto* frame = reinterpret_cast<JSAMPLE*>(out.data() + start);
    while (cinfo.output_scanline < cinfo.output_height) {
        // Each scanline goes to its own row at the layout's stride rather than the picture's
        // width. A narrower picture therefore keeps its left edge, and the zeroed bytes to its
        // right stay black.
        JSAMPROW row = frame + std::size_t{cinfo.output_scanline} * rowBytes;
        jpeg_read_scanlines(&cinfo, &row, 1);
    }
    jpeg_finish_decompress(&cinfo);
    jpeg_destroy_decompress(&cinfo);
    return true;
}

namespace {

struct CharlsDecoder {
    charls_jpegls_decoder* decoder = charls_jpegls_decoder_create();
    ~CharlsDecoder() {
        if (decoder != nullptr) charls_jpegls_decoder_destroy(decoder);
    }
};

// Appends `count` samples of `bytesIn` bytes each as samples of `bytesOut` bytes (little endian).
void AppendSamples(const uint8_t* in, std::size_t count, uint32_t bytesIn, uint32_t bytesOut, std::string& out) {
    const std::size_t start = out.size();
    out.resize(start + count * bytesOut, '\0');
    auto* dst = reinterpret_cast<uint8_t*>(out.data() + start);
    for (std::size_t i = 0; i < count; ++i) {
        // The low byte is always copied. With two output bytes, the high byte is the input's
        // second byte or zero: an 8-bit sample 0x7F becomes 7F 00, and a 12-bit 0x0ABC stays BC
        // 0A.
        dst[i * bytesOut] = in[i * bytesIn];
        if (bytesOut == 2) dst[i * 2 + 1] = bytesIn == 2 ? in[i * 2 + 1] : 0;
    }
}

}  // namespace

bool DecodeJpegLsFrame(const uint8_t* data, std::size_t size, const FrameLayout& layout, std::string& out,
                       std::string& error) {
    CharlsDecoder d;
    if (d.decoder == nullptr) {
        error = "Out of memory for the JPEG-LS decoder";
        return false;
    }
    charls_jpegls_errc ec = charls_jpegls_decoder_set_source_buffer(d.decoder, data, size);
    if (ec == charls::jpegls_errc::success) ec = charls_jpegls_decoder_read_header(d.decoder);
    charls_frame_info info{};
    if (ec == charls::jpegls_errc::success) ec = charls_jpegls_decoder_get_frame_info(d.decoder, &info);
    charls_interleave_mode interleave = charls::interleave_mode::none;
    if (ec == charls::jpegls_errc::success) ec = charls_jpegls_decoder_get_interleave_mode(d.decoder, &interleave);
    if (ec != charls::jpegls_errc::success) {
        error = std::string("JPEG-LS header unreadable: ") + charls_get_error_message(ec);
        return false;
    }
    // The stream must describe the frame the dataset describes before anything is decoded.
    if (info.width != layout.columns || info.height != layout.rows ||
        static_cast<uint32_t>(info.component_count) != layout.samplesPerPixel || info.bits_per_sample < 2 ||
        info.bits_per_sample > 16 || static_cast<uint32_t>(info.bits_per_sample) > layout.bitsAllocated) {
        error = "JPEG-LS frame of " + std::to_string(info.width) + "x" + std::to_string(info.height) + " with " +
                std::to_string(info.component_count) + " components of " + std::to_string(info.bits_per_sample) +
                " bits does not fit the dataset's " + std::to_string(layout.columns) + "x" + std::to_string(layout.rows);
        return false;
    }
    size_t needed = 0;
    // A stride of 0 asks for the packed size. For example, 512x512 grey at 12 bits needs 512 * 512
    // * 2 = 524288 bytes, which must equal samples times bytesIn.
    ec = charls_jpegls_decoder_get_destination_size(d.decoder, 0, &needed);
    const uint32_t bytesIn = info.bits_per_sample > 8 ? 2 : 1;
    const std::size_t samples = std::size_t{layout.rows} * layout.columns * layout.samplesPerPixel;
    if (ec != charls::jpegls_errc::success || needed != samples * bytesIn) {
        error = "JPEG-LS frame of an unexpected size";
        return false;
    }
    std::string decoded(needed, '\0');
    ec = charls_jpegls_decoder_decode_to_buffer(d.decoder, decoded.data(), needed, 0);
    if (ec != charls::jpegls_errc::success) {
        error = std::string("JPEG-LS decoding failed: ") + charls_get_error_message(ec);
        return false;
    }
    const uint32_t bytesOut = layout.bitsAllocated / 8;
    const auto* in = reinterpret_cast<const uint8_t*>(decoded.data());
    if (layout.samplesPerPixel == 1 || interleave != charls::interleave_mode::none) {
        AppendSamples(in, samples, bytesIn, bytesOut, out);
        return true;
    }
    // Colour decoded plane by plane: interleaved by pixel, as the dataset will say.
    const std::size_t pixels = std::size_t{layout.rows} * layout.columns;
    std::string interleaved(needed, '\0');
    // Sample c of pixel p sits at c * pixels + p in the planes and moves to p * 3 + c. With 4
    // pixels, the third sample of pixel 1 goes from 9 to 5.
    for (std::size_t p = 0; p < pixels; ++p)
        for (uint32_t c = 0; c < 3; ++c)
            std::memcpy(interleaved.data() + (p * 3 + c) * bytesIn, decoded.data() + (c * pixels + p) * bytesIn, bytesIn);
    AppendSamples(reinterpret_cast<const uint8_t*>(interleaved.data()), samples, bytesIn, bytesOut, out);
    return true;
}

bool DecodeRleBitFrame(const uint8_t* data, std::size_t size, const FrameLayout& layout, std::string& out,
                       std::string& error) {
    if (layout.bitsAllocated != 1 || layout.samplesPerPixel != 1) {
        error = "RLE with " + std::to_string(layout.samplesPerPixel) + " samples of " +
                std::to_string(layout.bitsAllocated) + " bits is not decoded here";
        return false;
    }
    auto u32 = [&](std::size_t at) {
        return uint32_t{data[at]} | (uint32_t{data[at + 1]} << 8) | (uint32_t{data[at + 2]} << 16) |
               (uint32_t{data[at + 3]} << 24);
    };
    if (data == nullptr || size < 64) {
        error = "RLE frame shorter than its header";
        return false;
    }
    // The header's first word counts segments; the second is the first segment's offset from the
    // frame start. A 1-bit frame must have exactly one segment, starting past the 64-byte header
    // and inside the data.
    const uint32_t segments = u32(0), offset = u32(4);
    if (segments != 1 || offset < 64 || offset >= size) {
        error = "RLE frame of " + std::to_string(segments) + " segments; an image of 1 bit a sample has one";
        return false;
    }
    const uint64_t samples = uint64_t{layout.rows} * layout.columns;
    const uint64_t bytes = (samples + 7) / 8;
    std::string packed(static_cast<std::size_t>(bytes), '\0');
    uint64_t n = 0;
    const uint8_t* src = data + offset;
    const uint8_t* const end = data + size;
    while (n < bytes && src < end) {
        // PackBits: a header byte h of 0..127 copies the next h + 1 bytes, and -1..-127 repeats
        // the next byte 1 - h times (0xFD = -3 repeats it 4 times). A header of -128 does nothing.
        const int h = static_cast<int8_t>(*src++);
        if (h >= 0) {
            // A literal is cut at the end of the data. src skips all of the literal that the data
            // holds, while only what the frame still has room for is stored.
            const uint64_t literal = std::min<uint64_t>(uint64_t(h) + 1, uint64_t(end - src));
            const uint64_t run = std::min(literal, bytes - n);
            std::memcpy(packed.data() + n, src, static_cast<std::size_t>(run));
            src += literal;
            n += run;
        } else if (h != -128 && src < end) {
            const uint64_t run = std::min<uint64_t>(uint64_t(1 - h), bytes - n);
            std::memset(packed.data() + n, *src++, static_cast<std::size_t>(run));
            n += run;
        }
    }
    if (n < bytes) {
        error = "The RLE frame holds " + std::to_string(n) + " of the " + std::to_string(bytes) + " bytes of its " +
                std::to_string(samples) + " pixels";
        return false;
    }
    const std::size_t start = out.size();
    out.resize(start + static_cast<std::size_t>(samples));
    // Sample i is bit i % 8 of byte i / 8, lowest bit first; for example, sample 10 is bit 2 of
    // byte 1.
    for (uint64_t i = 0; i < samples; ++i)
        out[start + static_cast<std::size_t>(i)] = static_cast<char>((uint8_t(packed[i / 8]) >> (i % 8)) & 1);
    return true;
}

bool InflateFrame(const uint8_t* data, std::size_t size, const FrameLayout& layout, std::string& out,
                  std::string& error) {
    // Native YBR 422 data hold two samples a pixel, so a three-sample 422 frame counts as two. For
    // example, 4x2 pixels at 8 bits make 8 * 2 = 16 bytes.
    const uint64_t perPixel = layout.pairs422 && layout.samplesPerPixel == 3 ? 2 : layout.samplesPerPixel;
    const uint64_t samples = uint64_t{layout.rows} * layout.columns * perPixel;
    const uint64_t bytes = layout.bitsAllocated == 1 ? (samples + 7) / 8 : samples * (layout.bitsAllocated / 8);
    std::string frame(static_cast<std::size_t>(bytes), '\0');
    z_stream zs{};
    // Deflate as it stands (RFC 1951); a zlib wrapper is taken too.
    const bool wrapped = size >= 2 && (data[0] & 0x0F) == 8 && ((data[0] << 8) | data[1]) % 31 == 0;
    if (inflateInit2(&zs, wrapped ? MAX_WBITS : -MAX_WBITS) != Z_OK) {
        error = "Cannot start inflating the frame";
        return false;
    }
    zs.next_in = const_cast<Bytef*>(data);
    zs.avail_in = static_cast<uInt>(std::min<std::size_t>(size, 0x7FFFFFFF));
    zs.next_out = reinterpret_cast<Bytef*>(frame.data());
    zs.avail_out = static_cast<uInt>(frame.size());
    // The output is sized to exactly one frame. Z_FINISH returns Z_STREAM_END when the stream ends
    // there, or Z_BUF_ERROR or Z_OK when the output ran out first.
    int rc = inflate(&zs, Z_FINISH);
    const uint64_t produced = zs.total_out;
    // A stream that would go on past the frame is refused as much as one that ends short of it.
    uint8_t extra = 0;
    // For a full frame without an end, one more byte of room tells the two cases apart. If a byte
    // is written, the stream goes on and is refused; if only the end marker follows, rc becomes
    // Z_STREAM_END.
    if ((rc == Z_OK || rc == Z_BUF_ERROR) && produced == bytes) {
        zs.next_out = &extra;
        zs.avail_out = 1;
        rc = inflate(&zs, Z_FINISH);
        if (zs.avail_out == 0) rc = Z_DATA_ERROR;
    }
    inflateEnd(&zs);
    if (rc != Z_STREAM_END || produced != bytes) {
        error = "The deflated frame does not inflate to the " + std::to_string(bytes) + " bytes of a frame";
        return false;
    }
    if (layout.bitsAllocated != 1) {
        out += frame;
        return true;
    }
    // One byte a sample, packed again with the other frames.
    for (uint64_t i = 0; i < samples; ++i) out.push_back(static_cast<char>((uint8_t(frame[i / 8]) >> (i % 8)) & 1));
    return true;
}

}  // namespace vex::dicomlib
