/*
 * Decodes one JPEG 2000 frame held in memory through OpenJPEG and appends its samples, little
 * endian, to the caller's buffer. The read, skip and seek callbacks feed OpenJPEG from one byte
 * range through a shared read position in a MemorySource, and the error handler keeps OpenJPEG's
 * first message for the returned reason. DecodeJpeg2000Frame picks a JP2 file or a raw codestream
 * by signature, reads the header, and checks it against the layout before any decode. It then
 * decodes the frame and writes the samples interleaved or by plane. The unique_ptr deleters
 * release the codec, stream and image on every return path.
 */
#include "libraries/dicom/FrameDecoders.h"

#include <algorithm>
#include <cstring>
#include <memory>

#include <openjpeg.h>

namespace vex::dicomlib {
namespace {

// The callbacks keep pos within 0 to size: reads and forward skips stop at size, and seeks beyond
// it fail.
struct MemorySource {
    const uint8_t* data;
    std::size_t size;
    std::size_t pos;
};

OPJ_SIZE_T ReadFn(void* buffer, OPJ_SIZE_T bytes, void* user) {
    auto* src = static_cast<MemorySource*>(user);
    // OpenJPEG takes (OPJ_SIZE_T)-1 as the end of the stream. For example, with size 100 and pos
    // 90, a request for 64 copies 10 bytes and the next call returns -1.
    if (src->pos >= src->size) return static_cast<OPJ_SIZE_T>(-1);
    const std::size_t n = std::min<std::size_t>(bytes, src->size - src->pos);
    std::memcpy(buffer, src->data + src->pos, n);
    src->pos += n;
    return n;
}

OPJ_OFF_T SkipFn(OPJ_OFF_T bytes, void* user) {
    auto* src = static_cast<MemorySource*>(user);
    // A backward skip past the start fails without moving the position.
    if (bytes < 0) {
        const std::size_t back = static_cast<std::size_t>(-bytes);
        if (back > src->pos) return -1;
        src->pos -= back;
        return bytes;
    }
    // A forward skip is clamped to the bytes left, and the count actually skipped is returned.
    const std::size_t left = src->size - src->pos;
    const std::size_t n = std::min<std::size_t>(static_cast<std::size_t>(bytes), left);
    src->pos += n;
    return static_cast<OPJ_OFF_T>(n);
}

OPJ_BOOL SeekFn(OPJ_OFF_T pos, void* user) {
    auto* src = static_cast<MemorySource*>(user);
    // pos equal to size is allowed: it is the end of the data.
    if (pos < 0 || static_cast<uint64_t>(pos) > src->size) return OPJ_FALSE;
    src->pos = static_cast<std::size_t>(pos);
    return OPJ_TRUE;
}

void ErrorFn(const char* msg, void* user) {
    auto* text = static_cast<std::string*>(user);
    // Only the first message is kept, with trailing line breaks removed.
    if (text->empty() && msg != nullptr) {
        *text = msg;
        while (!text->empty() && (text->back() == '\n' || text->back() == '\r')) text->pop_back();
    }
}

// Warnings and info messages are discarded.
void QuietFn(const char*, void*) {}

struct CodecDeleter {
    void operator()(opj_codec_t* c) const { opj_destroy_codec(c); }
};
struct StreamDeleter {
    void operator()(opj_stream_t* s) const { opj_stream_destroy(s); }
};
struct ImageDeleter {
    void operator()(opj_image_t* i) const { opj_image_destroy(i); }
};

}  // namespace

bool DecodeJpeg2000Frame(const uint8_t* data, std::size_t size, const FrameLayout& layout, std::string& out,
                         std::string& error) {
    // The signature comparison below reads 12 bytes.
    if (data == nullptr || size < 12) {
        error = "JPEG 2000 frame too short";
        return false;
    }
    // A 1-bit frame comes out as one byte a sample.
    if (layout.bitsAllocated != 1 && layout.bitsAllocated != 8 && layout.bitsAllocated != 16) {
        error = "JPEG 2000 with " + std::to_string(layout.bitsAllocated) + " bits allocated is not supported";
        return false;
    }
    static const uint8_t kJp2Signature[12] = {0, 0, 0, 0x0C, 'j', 'P', ' ', ' ', 0x0D, 0x0A, 0x87, 0x0A};
    // Input that does not start with the JP2 signature box is handed to the decoder as a bare
    // codestream.
    const OPJ_CODEC_FORMAT format = std::memcmp(data, kJp2Signature, 12) == 0 ? OPJ_CODEC_JP2 : OPJ_CODEC_J2K;

    // src is declared before stream, so it is destroyed after the stream that points to it.
    MemorySource src{data, size, 0};
    std::unique_ptr<opj_stream_t, StreamDeleter> stream(opj_stream_create(OPJ_J2K_STREAM_CHUNK_SIZE, OPJ_TRUE));
    std::unique_ptr<opj_codec_t, CodecDeleter> codec(opj_create_decompress(format));
    if (!stream || !codec) {
        error = "Out of memory for the JPEG 2000 decoder";
        return false;
    }
    opj_stream_set_user_data(stream.get(), &src, nullptr);
    opj_stream_set_user_data_length(stream.get(), size);
    opj_stream_set_read_function(stream.get(), ReadFn);
    opj_stream_set_skip_function(stream.get(), SkipFn);
    opj_stream_set_seek_function(stream.get(), SeekFn);

    std::string opjError;
    opj_set_error_handler(codec.get(), ErrorFn, &opjError);
    opj_set_warning_handler(codec.get(), QuietFn, nullptr);
    opj_set_info_handler(codec.get(), QuietFn, nullptr);

    opj_dparameters_t params;
    opj_set_default_decoder_parameters(&params);
    if (!opj_setup_decoder(codec.get(), &params)) {
        error = "Cannot set up the JPEG 2000 decoder";
        return false;
    }
    opj_image_t* rawImage = nullptr;
    const bool headerOk = opj_read_header(stream.get(), codec.get(), &rawImage);
    // Ownership is taken before the check, so an image returned with a failed header is still
    // freed.
    std::unique_ptr<opj_image_t, ImageDeleter> image(rawImage);
    if (!headerOk || !image) {
        error = "JPEG 2000 header unreadable" + (opjError.empty() ? std::string() : ": " + opjError);
        return false;
    }
    // The codestream must describe the image the dataset describes, before anything is decoded:
    // a hostile header must not make the decoder allocate or work for a far larger picture.
    if (image->numcomps != layout.samplesPerPixel) {
        error = "JPEG 2000 frame has " + std::to_string(image->numcomps) + " components, the dataset says " +
                std::to_string(layout.samplesPerPixel);
        return false;
    }
    for (OPJ_UINT32 c = 0; c < image->numcomps; ++c) {
        const opj_image_comp_t& comp = image->comps[c];
        // With dx and dy of 1, a component holds exactly rows × columns samples; a precision above
        // 16 would not fit two output bytes.
        if (comp.w != layout.columns || comp.h != layout.rows || comp.dx != 1 || comp.dy != 1 || comp.prec > 16) {
            error = "JPEG 2000 frame size " + std::to_string(comp.w) + "x" + std::to_string(comp.h) +
                    " does not match the dataset's " + std::to_string(layout.columns) + "x" +
                    std::to_string(layout.rows);
            return false;
        }
    }
    // The flag is only ever set to true here, so the caller must clear it first.
    if (layout.signedStream != nullptr)
        for (OPJ_UINT32 c = 0; c < image->numcomps; ++c)
            if (image->comps[c].sgnd != 0) *layout.signedStream = true;
    if (layout.bitsAllocated == 1 && image->comps[0].prec != 1) {
        error = "JPEG 2000 frame of " + std::to_string(image->comps[0].prec) + " bits a sample, the dataset says 1";
        return false;
    }
    if (!opj_decode(codec.get(), stream.get(), image.get()) || !opj_end_decompress(codec.get(), stream.get())) {
        error = "JPEG 2000 decoding failed" + (opjError.empty() ? std::string() : ": " + opjError);
        return false;
    }
    const uint64_t pixels = static_cast<uint64_t>(layout.rows) * layout.columns;
    for (OPJ_UINT32 c = 0; c < image->numcomps; ++c) {
        const opj_image_comp_t& comp = image->comps[c];
        // Checked again after the decode, because a component may still lack its data.
        if (comp.w != layout.columns || comp.h != layout.rows || comp.data == nullptr) {
            error = "JPEG 2000 frame decoded to an unexpected size";
            return false;
        }
    }

    // One byte a sample for 1-bit data: the caller packs the frames together bit by bit.
    const uint32_t bytesPerSample = std::max<uint32_t>(layout.bitsAllocated / 8, 1);
    const uint32_t spp = layout.samplesPerPixel;
    const std::size_t start = out.size();
    out.resize(start + static_cast<std::size_t>(pixels * spp * bytesPerSample));
    auto* dst = reinterpret_cast<uint8_t*>(out.data() + start);
    for (uint32_t c = 0; c < spp; ++c) {
        const OPJ_INT32* samples = image->comps[c].data;
        for (uint64_t p = 0; p < pixels; ++p) {
            // For example, with 4 pixels and 3 samples a pixel, sample 1 of pixel 2 goes to 1×4+2
            // = 6 by plane, or to 2×3+1 = 7 interleaved.
            const uint64_t index = layout.planar ? c * pixels + p : p * spp + c;
            // The cast keeps two's complement bits, so a signed −1 is written as bytes FF FF at 16
            // bits.
            const uint32_t v = static_cast<uint32_t>(samples[p]);
            if (layout.bitsAllocated == 1) {
                dst[index] = static_cast<uint8_t>(v & 1);
            } else if (bytesPerSample == 1) {
                dst[index] = static_cast<uint8_t>(v & 0xFF);
            } else {
                dst[index * 2] = static_cast<uint8_t>(v & 0xFF);
                dst[index * 2 + 1] = static_cast<uint8_t>((v >> 8) & 0xFF);
            }
        }
    }
    return true;
}

}  // namespace vex::dicomlib
