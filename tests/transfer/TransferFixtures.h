/*
 * Writes a minimal CT slice file byte by byte. SliceParams carries the UIDs, geometry, size and
 * pixel variation; CtSlice writes Part 10 explicit VR little endian elements through DicomBytes,
 * and Padded keeps each value at even length.
 */
#pragma once
// Small CT slices written byte by byte (explicit VR little endian), for the registry, the
// synchronisation and the download tests.

#include <cstdint>
#include <string>

#include "tests/dicom/DicomBytes.h"

namespace vex::test {

struct SliceParams {
    std::string Study = "1.2.826.0.1.3680043.2.9471.7.1";
    std::string Series = "1.2.826.0.1.3680043.2.9471.7.2";
    std::string Sop = "1.2.826.0.1.3680043.2.9471.7.3.1";
    std::string Frame = "1.2.826.0.1.3680043.2.9471.7.4";
    std::string Position = "0\\0\\0";
    std::string Orientation = "1\\0\\0\\0\\1\\0";
    uint16_t Rows = 16;
    uint16_t Columns = 16;
    int Seed = 0;             // varies the pixel values
    int64_t PixelBytes = -1;  // declared pixel data length; -1: what the image needs
    int Frames = 1;           // more than 1: a multi-frame image with (0028,0008)
};

// DICOM values have even length: "CT" stays as it is, "1" becomes "1 ".
inline std::string Padded(std::string s, char pad) {
    if (s.size() & 1) s.push_back(pad);
    return s;
}

inline std::string CtSlice(const SliceParams& s) {
    DicomBytes b = DicomBytes::Part10("1.2.840.10008.1.2.1");
    // UIDs are padded with NUL, text values with a space.
    auto ui = [&](uint16_t g, uint16_t e, const std::string& v) { b.Explicit(g, e, "UI", Padded(v, '\0')); };
    auto text = [&](uint16_t g, uint16_t e, const char* vr, const std::string& v) { b.Explicit(g, e, vr, Padded(v, ' ')); };
    auto us = [&](uint16_t g, uint16_t e, uint16_t v) { b.Explicit(g, e, "US", b.U16(v)); };
    // The calls follow ascending tag order, with pixel data last; a new element keeps its place in
    // that order.
    ui(0x0008, 0x0016, "1.2.840.10008.5.1.4.1.1.2");
    ui(0x0008, 0x0018, s.Sop);
    text(0x0008, 0x0060, "CS", "CT");
    text(0x0010, 0x0010, "PN", "Test^Patient");
    ui(0x0020, 0x000D, s.Study);
    ui(0x0020, 0x000E, s.Series);
    text(0x0020, 0x0013, "IS", "1");
    text(0x0020, 0x0032, "DS", s.Position);
    text(0x0020, 0x0037, "DS", s.Orientation);
    ui(0x0020, 0x0052, s.Frame);
    if (s.Frames > 1) text(0x0028, 0x0008, "IS", std::to_string(s.Frames));
    us(0x0028, 0x0002, 1);
    text(0x0028, 0x0004, "CS", "MONOCHROME2");
    us(0x0028, 0x0010, s.Rows);
    us(0x0028, 0x0011, s.Columns);
    text(0x0028, 0x0030, "DS", "0.5\\0.5");
    // 16 bits allocated and stored, high bit 15, pixel representation 1 (signed).
    us(0x0028, 0x0100, 16);
    us(0x0028, 0x0101, 16);
    us(0x0028, 0x0102, 15);
    us(0x0028, 0x0103, 1);
    std::string pixels;
    // Frames at or below 1 count as one frame: 16 x 16 gives 256 samples, and 3 frames give 768.
    const size_t count = size_t{s.Rows} * s.Columns * static_cast<size_t>(s.Frames > 1 ? s.Frames : 1);
    pixels.reserve(count * 2);
    for (size_t i = 0; i < count; ++i) {
        // Values stay within 0..2999, so they fit a signed 16-bit sample; with Seed 1, sample 0 is
        // 131 and sample 1 is 138.
        const uint16_t v = static_cast<uint16_t>((i * 7 + static_cast<size_t>(s.Seed) * 131) % 3000);
        pixels += b.U16(v);
    }
    // The declared length is PixelBytes, which can differ from the real 512 bytes of a 16 x 16
    // slice.
    b.Explicit(0x7FE0, 0x0010, "OW", pixels, s.PixelBytes);
    return b.Bytes();
}

}  // namespace vex::test
