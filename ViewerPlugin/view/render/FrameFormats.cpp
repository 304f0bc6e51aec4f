/*
 * Turns a frame's bytes as stored into the pane's buffers: planar and 4:2:2 YBR colour to RGB
 * triples, 1-bit and packed 12-bit data, byte order, and deep colour to 8 bits. One template
 * sign-extends or masks 16-bit samples while tracking their range, and it serves the in-place,
 * copying and row-windowing entry points. OverlayFrameBits repacks one frame's overlay bits so
 * they start at bit 0.
 */
#include "ViewerPlugin/view/render/FrameFormats.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "ViewerPlugin/core/Numbers.h"

namespace vex {

void InterleavePlanes(std::span<const std::uint8_t> planes, std::span<std::uint8_t> rgb, std::int64_t pixels) {
    // pixels = 4 with 9 bytes of rgb writes 3 triples.
    const std::int64_t n = std::min<std::int64_t>({pixels, static_cast<std::int64_t>(planes.size()) / 3,
                                                   static_cast<std::int64_t>(rgb.size()) / 3});
    if (n <= 0) return;
    const std::uint8_t* r = planes.data();
    const std::uint8_t* g = r + pixels;
    const std::uint8_t* b = g + pixels;
    // G and B start at pixels and 2 × pixels whatever n is, so planes shorter than three whole
    // ones are refused.
    if (static_cast<std::int64_t>(planes.size()) < 3 * pixels) return;  // planes of the full size only
    for (std::int64_t i = 0; i < n; ++i) {
        rgb[static_cast<std::size_t>(3 * i)] = r[i];
        rgb[static_cast<std::size_t>(3 * i + 1)] = g[i];
        rgb[static_cast<std::size_t>(3 * i + 2)] = b[i];
    }
}

void ExpandYbr422(std::span<const std::uint8_t> src, std::span<std::uint8_t> ybr, std::int64_t pixels) {
    const std::int64_t limit = std::min<std::int64_t>(pixels, static_cast<std::int64_t>(ybr.size()) / 3);
    std::int64_t p = 0;
    for (std::size_t i = 0; i + 4 <= src.size() && p < limit; i += 4) {
        const std::uint8_t y1 = src[i], y2 = src[i + 1], cb = src[i + 2], cr = src[i + 3];
        std::uint8_t* o = ybr.data() + 3 * p;
        o[0] = y1, o[1] = cb, o[2] = cr;
        // An odd limit, such as 3, drops the second pixel of the last group.
        if (++p >= limit) break;
        o += 3;
        o[0] = y2, o[1] = cb, o[2] = cr;
        ++p;
    }
}

void YbrToRgb(std::span<std::uint8_t> rgb) {
    for (std::size_t i = 0; i + 3 <= rgb.size(); i += 3) {
        const double y = rgb[i], cb = rgb[i + 1] - 128.0, cr = rgb[i + 2] - 128.0;
        const int64_t r = Round(y + 1.4022 * cr);
        // G rounds only the chroma term, while R and B round the whole sum: Y 100, Cb 128, Cr 200
        // give R = Round(200.96) = 201, G = 100 + Round(−51.44) = 49, B = 100.
        const int64_t g = static_cast<int64_t>(rgb[i]) + Round(-0.3456 * cb - 0.7145 * cr);
        const int64_t b = Round(y + 1.771 * cb);
        rgb[i] = static_cast<std::uint8_t>(std::clamp<int64_t>(r, 0, 255));
        rgb[i + 1] = static_cast<std::uint8_t>(std::clamp<int64_t>(g, 0, 255));
        rgb[i + 2] = static_cast<std::uint8_t>(std::clamp<int64_t>(b, 0, 255));
    }
}

void ExpandOneBit(std::span<const std::uint8_t> bits, std::span<std::uint8_t> out) {
    // Only whole groups of eight are written: a 20-byte out takes 2 input bytes and leaves its
    // last 4 untouched.
    const std::size_t n = std::min(bits.size(), out.size() / 8);
    for (std::size_t i = 0; i < n; ++i)
        for (int b = 0; b < 8; ++b) out[8 * i + static_cast<std::size_t>(b)] = ((bits[i] >> b) & 1) ? 255 : 0;
}

void ExpandOneBit(std::span<const std::uint8_t> bits, int firstBit, std::span<std::uint8_t> out) {
    const std::uint64_t available = bits.size() * std::uint64_t{8};
    const std::uint64_t start = static_cast<std::uint64_t>(std::clamp(firstBit, 0, 7));
    // firstBit 3 starts at bit 3 of byte 0 and reaches byte 1 after five outputs.
    for (std::size_t i = 0; i < out.size() && start + i < available; ++i) {
        const std::uint64_t k = start + i;
        out[i] = ((bits[static_cast<std::size_t>(k >> 3)] >> (k & 7)) & 1) ? 255 : 0;
    }
}

void DeepColourToRgb(std::span<const std::uint8_t> src, std::span<std::uint8_t> rgb, std::int64_t pixels,
                     int bytesPerSample, int bitsStored, bool planar, bool littleEndian) {
    if ((bytesPerSample != 2 && bytesPerSample != 4) || pixels <= 0) return;
    // Planes are only where all three are whole.
    if (planar && static_cast<std::uint64_t>(src.size()) < static_cast<std::uint64_t>(pixels) * 3 * bytesPerSample) return;
    const int bits = std::clamp(bitsStored, 1, 8 * bytesPerSample);
    // n counts the pixels that all three buffers hold whole.
    const std::int64_t n = std::min({pixels, static_cast<std::int64_t>(rgb.size() / 3),
                                     static_cast<std::int64_t>(src.size() / (3 * static_cast<std::size_t>(bytesPerSample)))});
    for (std::int64_t p = 0; p < n; ++p) {
        for (int c = 0; c < 3; ++c) {
            const std::int64_t sample = planar ? c * pixels + p : 3 * p + c;
            const std::uint8_t* b = src.data() + sample * bytesPerSample;
            std::uint64_t v = 0;
            // Byte k becomes the k-th least significant; with 12 stored bits 0x0ABC shows as 0xAB,
            // and with 6 stored bits 0x3F shows as 0xFC.
            for (int k = 0; k < bytesPerSample; ++k) v |= std::uint64_t{b[littleEndian ? k : bytesPerSample - 1 - k]} << (8 * k);
            // Bits above the stored ones land above the byte kept.
            rgb[static_cast<std::size_t>(3 * p + c)] = static_cast<std::uint8_t>(bits >= 8 ? v >> (bits - 8) : v << (8 - bits));
        }
    }
}

void Unpack12(std::span<const std::uint8_t> packed, std::span<std::uint16_t> out, bool littleEndian) {
    std::size_t o = 0;
    for (std::size_t i = 0; i + 3 <= packed.size() && o < out.size(); i += 3) {
        const unsigned b0 = packed[i], b1 = packed[i + 1], b2 = packed[i + 2];
        // Bytes AB CD EF give ABC and DEF big endian, and DAB and EFC little endian.
        const unsigned s0 = littleEndian ? b0 + 256 * (b1 & 15) : 16 * b0 + (b1 >> 4);
        const unsigned s1 = littleEndian ? (b1 >> 4) + 16 * b2 : 256 * (b1 & 15) + b2;
        out[o++] = static_cast<std::uint16_t>(s0);
        // An odd out size takes only s0 of the last group.
        if (o < out.size()) out[o++] = static_cast<std::uint16_t>(s1);
    }
}

void SwapBytePairs(std::span<std::uint8_t> bytes) {
    for (std::size_t i = 0; i + 2 <= bytes.size(); i += 2) std::swap(bytes[i], bytes[i + 1]);
}

void SwapSamples(std::span<std::uint16_t> samples) {
    for (auto& s : samples) s = static_cast<std::uint16_t>((s >> 8) | (s << 8));
}

namespace {

// The bounds are kept in 16-bit lanes (every normalised sample fits one), so the loops vectorise
// to plain 16-bit minimum and maximum instructions.
template <typename Load>
TSampleRange Normalize(std::size_t n, std::uint16_t* dst, int bitsStored, bool isSigned, Load&& load) {
    TSampleRange range;
    if (n == 0) return range;
    const int bs = std::clamp(bitsStored, 1, 16);
    if (isSigned) {
        // Sign extension from bit bs - 1: the stored bits moved to the top and shifted back.
        const int shift = 16 - bs;
        // Starting at the opposite extremes lets the first sample set both; n > 0 is checked
        // above.
        std::int16_t lo = INT16_MAX, hi = INT16_MIN;
        if (shift == 0) {
            for (std::size_t i = 0; i < n; ++i) {
                const auto v = static_cast<std::int16_t>(load(i));
                dst[i] = static_cast<std::uint16_t>(v);
                lo = std::min(lo, v);
                hi = std::max(hi, v);
            }
            return {lo, hi};
        }
        for (std::size_t i = 0; i < n; ++i) {
            // With 12 stored bits 0x0FFF moves up to 0xFFF0, which is −16 as int16, and the
            // sign-copying right shift gives −1.
            const auto v = static_cast<std::int16_t>(static_cast<std::int16_t>(load(i) << shift) >> shift);
            dst[i] = static_cast<std::uint16_t>(v);
            lo = std::min(lo, v);
            hi = std::max(hi, v);
        }
        return {lo, hi};
    }
    // With 12 stored bits 0xF123 keeps 0x0123; lo starts at mask, the largest value that can
    // remain.
    const auto mask = static_cast<std::uint16_t>(bs == 16 ? 0xFFFFu : (1u << bs) - 1u);
    std::uint16_t lo = mask, hi = 0;
    for (std::size_t i = 0; i < n; ++i) {
        const auto v = static_cast<std::uint16_t>(load(i) & mask);
        dst[i] = v;
        lo = std::min(lo, v);
        hi = std::max(hi, v);
    }
    return {lo, hi};
}

}  // namespace

TSampleRange NormalizeSamples(std::span<std::uint16_t> samples, int bitsStored, bool isSigned) {
    std::uint16_t* p = samples.data();
    // In place works because each element is read just before it is written.
    return Normalize(samples.size(), p, bitsStored, isSigned, [p](std::size_t i) { return p[i]; });
}

TSampleRange CopyNormalizeSamples(const std::uint8_t* src, std::span<std::uint16_t> dst, int bitsStored,
                                  bool isSigned) {
    // memcpy takes two bytes at src + 2i whatever the alignment; src must hold 2 × dst.size()
    // bytes.
    return Normalize(dst.size(), dst.data(), bitsStored, isSigned, [src](std::size_t i) {
        std::uint16_t v;
        std::memcpy(&v, src + 2 * i, 2);
        return v;
    });
}

TSampleRange CopyNormalizeWindowRows(const std::uint8_t* src, std::span<std::uint16_t> dst, int bitsStored,
                                     bool isSigned, int columns, int rows, const TGreyTable& table, int offset,
                                     std::uint8_t* picture, std::size_t stride) {
    TSampleRange range;
    if (columns <= 0 || rows <= 0) return range;
    const std::size_t n = static_cast<std::size_t>(columns);
    // The division checks that dst holds rows × columns without overflowing the product.
    if (static_cast<std::size_t>(rows) > dst.size() / n) return range;
    for (int y = 0; y < rows; ++y) {
        const std::size_t at = static_cast<std::size_t>(y) * n;
        const TSampleRange r = CopyNormalizeSamples(src + 2 * at, dst.subspan(at, n), bitsStored, isSigned);
        // The first row seeds the range, so the default {0, 0} adds no 0 the samples lack.
        range = y == 0 ? r : TSampleRange{std::min(range.Min, r.Min), std::max(range.Max, r.Max)};
        // The row just normalised, still cached, is windowed into picture row y, y × stride bytes
        // in.
        LookUpGrey(dst.data() + at, n, table, offset, picture + static_cast<std::size_t>(y) * stride);
    }
    return range;
}

std::vector<std::uint8_t> OverlayFrameBits(const TOverlayPlane& plane, int frame, std::span<const std::uint16_t> samples) {
    std::vector<std::uint8_t> bits;
    if (plane.Rows <= 0 || plane.Columns <= 0) return bits;
    std::int64_t index = 0;  // the plane's frame shown on this image frame
    if (plane.Frames > 0) {
        // FrameOrigin 1 with 3 frames maps image frames 1..3 to plane frames 0..2 and frame 4 to
        // nothing; without Frames every image frame uses plane frame 0.
        index = static_cast<std::int64_t>(frame) - plane.FrameOrigin;
        if (index < 0 || index >= plane.Frames) return bits;
    }
    const std::int64_t n = static_cast<std::int64_t>(plane.Rows) * plane.Columns;
    if (plane.HasData) {
        const std::int64_t available = static_cast<std::int64_t>(plane.Data.size()) * 8;
        // A 5 × 5 plane's second frame starts at bit 25, off a byte boundary, so it takes the bit
        // loop below.
        const std::int64_t first = index * n;
        if (first >= available) return bits;
        const std::int64_t count = std::min(n, available - first);
        bits.assign(static_cast<std::size_t>((count + 7) / 8), 0);
        if (first % 8 == 0) {
            std::copy_n(plane.Data.begin() + first / 8, bits.size(), bits.begin());
            // Bits past count in the last byte, from the next frame or padding, are cleared: count
            // 25 keeps only bit 0.
            if (count % 8 != 0) bits.back() &= static_cast<std::uint8_t>((1u << (count % 8)) - 1);
            return bits;
        }
        // Each bit moves from position first + k to k, so the result starts at bit 0.
        for (std::int64_t k = 0; k < count; ++k) {
            const std::int64_t b = first + k;
            if ((plane.Data[static_cast<std::size_t>(b >> 3)] >> (b & 7)) & 1)
                bits[static_cast<std::size_t>(k >> 3)] |= static_cast<std::uint8_t>(1u << (k & 7));
        }
        return bits;
    }
    // Without Overlay Data, only a plane with more than one bit allocated and BitPosition 0..15
    // reads the samples.
    if (plane.BitsAllocated <= 1 || plane.BitPosition < 0 || plane.BitPosition > 15) return bits;
    // Bits stop at the shorter of the frame and the samples.
    const std::int64_t count = std::min<std::int64_t>(n, static_cast<std::int64_t>(samples.size()));
    bits.assign(static_cast<std::size_t>((count + 7) / 8), 0);
    for (std::int64_t k = 0; k < count; ++k)
        if ((samples[static_cast<std::size_t>(k)] >> plane.BitPosition) & 1)
            bits[static_cast<std::size_t>(k >> 3)] |= static_cast<std::uint8_t>(1u << (k & 7));
    return bits;
}

}  // namespace vex
