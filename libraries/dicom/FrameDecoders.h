#pragma once
// Compressed frames that this library decodes itself, each into native samples: JPEG 2000 and
// High-Throughput JPEG 2000 through OpenJPEG (DCMTK has no decoder for them), 8-bit lossy JPEG
// through libjpeg-turbo and JPEG-LS through CharLS 2 (DCMTK's decoders get colours and edge tiles,
// and the default thresholds of fewer than 8 bits, wrong), RLE of 1 bit a sample, and deflated
// frames through zlib.

#include <cstddef>
#include <cstdint>
#include <string>

namespace vex::dicomlib {

// The frame the dataset describes.
struct FrameLayout {
    uint32_t rows = 0;
    uint32_t columns = 0;
    uint32_t samplesPerPixel = 1;
    uint32_t bitsAllocated = 8;  // 8 or 16; 1 where a decoder says so
    bool planar = false;         // colour-by-plane output (Planar Configuration 1)
    bool ybr = false;            // the photometric interpretation is one of the YBR ones
    // YBR_FULL_422 (or YBR_PARTIAL_422) as native data hold it: two samples a pixel, each pair
    // of pixels sharing its chrominances. Only decoders of native bytes (deflate) heed it.
    bool pairs422 = false;
    // Where a decoder reports a stream whose samples are signed (null: nobody asks). A scanner
    // may write signed samples under a Pixel Representation of 0; the stream is right.
    bool* signedStream = nullptr;
};

// Each decoder decodes one frame and appends its native samples, little endian, in the layout
// given. False and a reason in `error` when the frame does not decode or does not fit the layout;
// nothing is decoded of a frame whose header claims more than the layout holds.

// A J2K codestream (also a High-Throughput one) or a JP2 file. With 1 bit allocated each sample
// comes out as one byte, 0 or 1, for the caller to pack.
bool DecodeJpeg2000Frame(const uint8_t* data, std::size_t size, const FrameLayout& layout, std::string& out,
                         std::string& error);

// The most scans of a progressive JPEG stream the lossy decoder follows (as libjpeg-turbo's scan
// limit): encoders write ten or so; each scan walks the whole picture again.
inline constexpr int kMaxJpegScans = 500;

// An 8-bit lossy JPEG stream. Three components come out as RGB, colour-by-pixel: the stream's own
// markers say whether they hold YCbCr (an Adobe marker decides; else JFIF means YCbCr; else
// component ids 'R','G','B' mean RGB; else subsampled chroma means YCbCr), and only a stream that
// says none of these is taken as the photometric interpretation says. A picture smaller than the
// frame (the right or bottom edge tile of a tiled image) lies top-left in it, the rest black.
bool DecodeJpegLossyFrame(const uint8_t* data, std::size_t size, const FrameLayout& layout, std::string& out,
                          std::string& error);

// A JPEG-LS stream (lossless or near-lossless), of 2 to 16 bits a sample with the thresholds the
// stream gives or the default ones for its own sample range.
bool DecodeJpegLsFrame(const uint8_t* data, std::size_t size, const FrameLayout& layout, std::string& out,
                       std::string& error);

// A DICOM RLE frame of 1-bit samples (DCMTK's decoder takes 8 bits and more only): one segment
// holding the frame's bits packed eight to a byte, the first sample in the lowest bit, each frame
// starting on a byte of its own. Each sample comes out as one byte, 0 or 1, for the caller to pack.
bool DecodeRleBitFrame(const uint8_t* data, std::size_t size, const FrameLayout& layout, std::string& out,
                       std::string& error);

// A frame deflated on its own (RFC 1951; a zlib wrapper is taken too) that must inflate to exactly
// one native frame. With 1 bit allocated each sample comes out as one byte, 0 or 1.
bool InflateFrame(const uint8_t* data, std::size_t size, const FrameLayout& layout, std::string& out,
                  std::string& error);

}  // namespace vex::dicomlib
