#pragma once
// The per-format steps of reading one frame into the pane's buffers: colour layouts (planar,
// YBR_FULL_422, YBR to RGB), 1-bit and packed 12-bit unpacking, byte order, the sign of 16-bit
// samples and their range, and overlay planes burnt into the picture. Plain functions over
// buffers; every index is checked against the buffer it touches.

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "ViewerPlugin/view/render/WindowTable.h"

namespace vex {

// Three planes of `pixels` bytes (R, G, B) interleaved into RGB triples.
void InterleavePlanes(std::span<const std::uint8_t> planes, std::span<std::uint8_t> rgb, std::int64_t pixels);
// YBR_FULL_422: every 4 bytes Y1 Y2 Cb Cr give the pixels (Y1, Cb, Cr) and (Y2, Cb, Cr); at most
// `pixels` pixels are written.
void ExpandYbr422(std::span<const std::uint8_t> src, std::span<std::uint8_t> ybr, std::int64_t pixels);
// YBR_FULL to RGB in place: R = Y + 1.4022 Cr', G = Y + Round(−0.3456 Cb' − 0.7145 Cr'),
// B = Y + 1.771 Cb' (Cb' = Cb − 128, Cr' = Cr − 128), rounded, clamped to 0..255.
void YbrToRgb(std::span<std::uint8_t> rgb);
// One bit a pixel, least significant first: 255 when set, else 0; 8 output bytes per input byte.
void ExpandOneBit(std::span<const std::uint8_t> bits, std::span<std::uint8_t> out);
// The same from bit `firstBit` (0..7) of the first byte on, one output byte a bit, as many as
// `out` holds and the bits give.
void ExpandOneBit(std::span<const std::uint8_t> bits, int firstBit, std::span<std::uint8_t> out);
// Colour samples of `bytesPerSample` 2 or 4 bytes (R, G, B by pixel, or three planes) to RGB
// bytes: each sample shows by its 8 highest stored bits (bits above the stored ones ignored).
void DeepColourToRgb(std::span<const std::uint8_t> src, std::span<std::uint8_t> rgb, std::int64_t pixels,
                     int bytesPerSample, int bitsStored, bool planar, bool littleEndian);
// Packed 12-bit: every 3 bytes give two samples (little endian: s0 = b0 + 256 (b1 & 15),
// s1 = (b1 >> 4) + 16 b2; big endian: s0 = 16 b0 + (b1 >> 4), s1 = 256 (b1 & 15) + b2).
void Unpack12(std::span<const std::uint8_t> packed, std::span<std::uint16_t> out, bool littleEndian);
// Exchanges the bytes of each pair (0,1), (2,3) ...
void SwapBytePairs(std::span<std::uint8_t> bytes);
void SwapSamples(std::span<std::uint16_t> samples);

struct TSampleRange {
    int Min = 0;
    int Max = 0;
};

// Brings 16-bit samples to stored values and gives their range in one pass: signed data with
// fewer than 16 stored bits is sign-extended (bits above the stored ones ignored), unsigned data
// keeps only its stored bits. The buffer then holds each value as a 16-bit pattern (signed
// values as two's complement).
TSampleRange NormalizeSamples(std::span<std::uint16_t> samples, int bitsStored, bool isSigned);
// The same as a copy from `src` (little endian bytes, maybe unaligned) into `dst`.
TSampleRange CopyNormalizeSamples(const std::uint8_t* src, std::span<std::uint16_t> dst, int bitsStored,
                                  bool isSigned);
// The same copy for a frame of `rows` rows of `columns` samples, each row also looked up in the
// window `table` (LookUpGrey, index: stored value + `offset`) into the row of `picture` (`stride`
// bytes apart) while it is still in the cache: one pass over the file's bytes instead of a copy
// and a second pass over the copied samples.
TSampleRange CopyNormalizeWindowRows(const std::uint8_t* src, std::span<std::uint16_t> dst, int bitsStored,
                                     bool isSigned, int columns, int rows, const TGreyTable& table, int offset,
                                     std::uint8_t* picture, std::size_t stride);

// One overlay plane: `rows` × `columns` bits (bit k = row × columns + column, least significant
// first in byte k / 8), its first point at (originRow, originColumn) counted from 1 as the file
// gives them. Calls `set(index)` for each set bit that lands inside a frame of frameRows ×
// frameColumns; no bit past `bits` is read.
template <typename Set>
void ForEachOverlayPoint(std::span<const std::uint8_t> bits, int rows, int columns, int originRow, int originColumn,
                         int frameRows, int frameColumns, Set&& set) {
    if (rows <= 0 || columns <= 0 || frameRows <= 0 || frameColumns <= 0) return;
    const std::int64_t total = static_cast<std::int64_t>(rows) * columns;
    const std::int64_t available = static_cast<std::int64_t>(bits.size()) * 8;
    for (int r = 0; r < rows; ++r) {
        const std::int64_t y = static_cast<std::int64_t>(originRow) - 1 + r;
        for (int c = 0; c < columns; ++c) {
            const std::int64_t k = static_cast<std::int64_t>(r) * columns + c;
            if (k >= total || k >= available) return;
            if (((bits[static_cast<std::size_t>(k >> 3)] >> (k & 7)) & 1) == 0) continue;
            const std::int64_t x = static_cast<std::int64_t>(originColumn) - 1 + c;
            if (y < 0 || y >= frameRows || x < 0 || x >= frameColumns) continue;
            set(y * frameColumns + x);
        }
    }
}

// One overlay plane of a DICOM image (group 60xx), as the file gives it.
struct TOverlayPlane {
    std::int32_t Group = 0x6000;
    std::int32_t Rows = 0, Columns = 0;
    std::int32_t OriginRow = 1, OriginColumn = 1;  // counted from 1
    std::int32_t BitsAllocated = 1, BitPosition = 0;
    // Number of Frames in Overlay; 0 when the file has none: the plane shows on every frame.
    std::int32_t Frames = 0;
    std::int32_t FrameOrigin = 1;  // the image frame the plane's first frame lies on
    // Overlay Data: the plane's bits, frame after frame, in little endian order. Without it a
    // plane of more than one bit allocated lies in bit BitPosition of the pixel data's samples.
    bool HasData = false;
    std::vector<std::uint8_t> Data;
};

// The bits of `plane` that image frame `frame` (from 1) shows, packed from bit 0 as
// ForEachOverlayPoint reads them: its frame of Overlay Data (which need not start on a byte), or
// the plane's bit of each of the frame's `samples` (as stored, the bits above the stored ones
// kept). Empty when the plane has nothing for that frame. Never longer than the data or samples.
std::vector<std::uint8_t> OverlayFrameBits(const TOverlayPlane& plane, int frame, std::span<const std::uint16_t> samples);

}  // namespace vex
