#pragma once
// Lossless JPEG (ITU-T T.81 process 14: Huffman coded, start of frame 0xC3) as stored in
// encapsulated DICOM pixel data. Plain C++, usable on any thread; no allocation per sample.

#include <cstdint>
#include <span>

#include "ViewerPlugin/view/image/PixelDecoders.h"

namespace vex {

// Texts a failed decode carries (the pane shows them).
inline constexpr const char* kJpegUnsupportedText = "Unable to extract this file format.";
inline constexpr const char* kJpegHuffmanTableText = "Huffman table corrupted.";
inline constexpr const char* kJpegHuffmanSizeText = "Huffman size array corrupted.";
inline constexpr const char* kJpegNoTablesText = "Lossless JPEG decoding error: no Huffman tables.";
inline constexpr const char* kJpegDataEndsText = "Lossless JPEG decoding error: unexpected end of data.";

// Decodes one frame held in `frame`. Precision 8 fills `bytes` (grey: one byte a pixel; several
// components interleaved, red, green, blue for three) when `bytes` is not empty; any other
// precision, and precision 8 with `bytes` empty, fills `samples`, one word a sample, components
// interleaved. A frame whose coded data end before its last sample fails. Each span is the whole buffer the caller prepared: a
// frame that does not fit is refused and nothing is written past either span. `samples` is zeroed
// once decoding starts; `bytes` is not. Samples come out shifted left by the point transform, as
// the encoder took them in. `diagnostics` logs the parsed header values at the debug level.
// Failures are logged; the status carries the text for the user (empty for a frame that is not
// lossless JPEG at all: shorter than 32 bytes, no marker where one must stand, a segment longer
// than the frame).
TDecodeStatus DecodeLosslessJPEG(std::span<const uint8_t> frame, std::span<uint16_t> samples,
                                 std::span<uint8_t> bytes, bool diagnostics = false);

// The same into the frame `shape` describes (its Columns and Rows): a stream smaller than the
// frame, as slide scanners write for the right and bottom edge tiles, lies top-left in it and the
// rest is black (0) in the buffer it fills; a larger one is refused.
TDecodeStatus DecodeLosslessJPEG(std::span<const uint8_t> frame, std::span<uint16_t> samples,
                                 std::span<uint8_t> bytes, const TJpegFrameShape& shape);

// The same for a frame read from the image file (`length` bytes from `offset`, clipped to the end
// of the file). Reading errors are raised as EInOutError.
TDecodeStatus DecodeLosslessJPEG(TImageFile& file, std::span<uint16_t> samples, std::span<uint8_t> bytes,
                                 int64_t offset, int64_t length, bool diagnostics = false);

}  // namespace vex
