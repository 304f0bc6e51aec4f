#pragma once
// Small DICOM images of the shapes real images have (square and not, one frame and several,
// signed, unsigned with the CT intercept of -1024, colour, without SOP Instance UID, one whose
// last frame is missing), written as files, and their pixels computed apart from the pane: each
// sample is a plane in x, y and the frame, so a turn at any angle, which interpolates linearly,
// keeps the value the plane has at the turned position.

#include <cmath>
#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

#include "tests/view/image/HeaderBuilder.h"

namespace vex::test {

struct TGenImage {
    const char* Name;
    int32_t Columns, Rows, Frames;
    int32_t StoredFrames;  // frames whose bytes the file holds
    bool Colour;
    bool Signed;
    int32_t Intercept;
    bool HasUid;
    const char* Patient;  // as stored
    const char* Shown;    // as the corner text writes it
    const char* Id;
    int32_t Series, Instance;
    // The plane: base + kx x + ky y + kf (frame - 1) (grey), or per channel (colour).
    int32_t Base, Kx, Ky, Kf;

    bool FrameMissing(int32_t frame) const { return frame > StoredFrames; }
    // The stored value of sample (x, y) of `frame` (1-based), channel c of a colour image.
    int32_t Stored(int32_t x, int32_t y, int32_t frame, int c = 0) const {
        if (Colour) {
            if (c == 0) return 5 * x + 40 * (frame - 1);
            if (c == 1) return 9 * y;
            return 3 * x + 2 * y;
        }
        return Base + Kx * x + Ky * y + Kf * (frame - 1);
    }
    // The modality value at a position between samples (the plane continued).
    double Value(double x, double y, int32_t frame, int c = 0) const {
        if (Colour) {
            if (c == 0) return 5 * x + 40.0 * (frame - 1);
            if (c == 1) return 9 * y;
            return 3 * x + 2 * y;
        }
        return Base + Kx * x + Ky * y + Kf * (frame - 1.0) + Intercept;
    }
    std::string Uid() const { return HasUid ? std::string("1.2.826.0.1.3680043.9.7433.29.") + std::to_string(Series) : std::string(); }
};

inline const std::vector<TGenImage>& GeneratedImages() {
    static const std::vector<TGenImage> images = {
        // name, columns, rows, frames, stored frames, colour, signed, intercept, UID, patient, shown, ID,
        // series, instance, plane
        {"square_signed", 48, 48, 1, 1, false, true, 0, true, "Square^Signe", "Square, Signe", "PS001", 101, 7, -700, 11, 5, 0},
        {"wide_ct", 64, 32, 4, 4, false, false, -1024, true, "Wide^Ct", "Wide, Ct", "PW002", 102, 20, 100, 9, 7, 80},
        {"tall_signed", 24, 40, 3, 3, false, true, 0, true, "Tall^Signe", "Tall, Signe", "PT003", 103, 1, -300, 13, 6, 70},
        {"colour", 40, 24, 2, 2, true, false, 0, true, "Colour^Rgb", "Colour, Rgb", "PC004", 104, 3, 0, 0, 0, 0},
        {"no_uid", 32, 48, 2, 2, false, false, -1024, false, "Nouid^Ct", "Nouid, Ct", "PN005", 105, 11, 300, 8, 4, 90},
        {"missing_frame", 32, 32, 3, 2, false, false, 0, true, "Missing^Frame", "Missing, Frame", "PM006", 106, 1, 50, 10, 9, 100},
    };
    return images;
}

// The file's bytes: explicit VR little endian, native pixel data, a window over the whole plane.
inline std::vector<uint8_t> GeneratedImageBytes(const TGenImage& g) {
    DicomBytes b;
    b.Part10("1.2.840.10008.1.2.1");
    auto text = [&](uint16_t gr, uint16_t el, const char* vr, const std::string& v) { b.Text(gr, el, vr, v); };
    const bool ct = !g.Colour && g.Intercept != 0;
    text(0x0008, 0x0016, "UI", g.Colour ? "1.2.840.10008.5.1.4.1.1.7" : ct ? "1.2.840.10008.5.1.4.1.1.2" : "1.2.840.10008.5.1.4.1.1.4");
    if (g.HasUid) text(0x0008, 0x0018, "UI", g.Uid());
    text(0x0008, 0x0020, "DA", "20240102");
    text(0x0008, 0x0060, "CS", g.Colour ? "OT" : ct ? "CT" : "MR");
    text(0x0010, 0x0010, "PN", g.Patient);
    text(0x0010, 0x0020, "LO", g.Id);
    text(0x0020, 0x000D, "UI", "1.2.826.0.1.3680043.9.7433.29");
    text(0x0020, 0x000E, "UI", "1.2.826.0.1.3680043.9.7433.29.9." + std::to_string(g.Series));
    text(0x0020, 0x0011, "IS", std::to_string(g.Series));
    text(0x0020, 0x0013, "IS", std::to_string(g.Instance));
    b.US(0x0028, 0x0002, g.Colour ? 3 : 1);
    text(0x0028, 0x0004, "CS", g.Colour ? "RGB" : "MONOCHROME2");
    if (g.Colour) b.US(0x0028, 0x0006, 0);
    if (g.Frames > 1) text(0x0028, 0x0008, "IS", std::to_string(g.Frames));
    b.US(0x0028, 0x0010, static_cast<uint16_t>(g.Rows));
    b.US(0x0028, 0x0011, static_cast<uint16_t>(g.Columns));
    const int bits = g.Colour ? 8 : 16, stored = g.Colour ? 8 : g.Signed ? 16 : 12;
    b.US(0x0028, 0x0100, static_cast<uint16_t>(bits));
    b.US(0x0028, 0x0101, static_cast<uint16_t>(stored));
    b.US(0x0028, 0x0102, static_cast<uint16_t>(stored - 1));
    b.US(0x0028, 0x0103, g.Signed ? 1 : 0);
    if (!g.Colour) {
        const double lo = g.Value(0, 0, 1), hi = g.Value(g.Columns - 1, g.Rows - 1, g.Frames);
        text(0x0028, 0x1050, "DS", std::to_string(static_cast<int>(std::lround((lo + hi) / 2))));
        text(0x0028, 0x1051, "DS", std::to_string(static_cast<int>(std::lround(hi - lo + 2))));
        text(0x0028, 0x1052, "DS", std::to_string(g.Intercept));
        text(0x0028, 0x1053, "DS", "1");
    }
    std::string pixels;
    for (int32_t f = 1; f <= g.StoredFrames; ++f)
        for (int32_t y = 0; y < g.Rows; ++y)
            for (int32_t x = 0; x < g.Columns; ++x) {
                if (g.Colour) {
                    for (int c = 0; c < 3; ++c) pixels.push_back(static_cast<char>(g.Stored(x, y, f, c)));
                } else {
                    const uint16_t v = static_cast<uint16_t>(g.Stored(x, y, f));
                    pixels.push_back(static_cast<char>(v & 0xFF));
                    pixels.push_back(static_cast<char>(v >> 8));
                }
            }
    if (pixels.size() % 2) pixels.push_back('\0');
    b.Value(0x7FE0, 0x0010, g.Colour ? "OB" : "OW", pixels);
    return b.bytes;
}

// Writes every image into `folder` (with its trailing separator); the paths in table order.
inline std::vector<std::string> WriteGeneratedImages(const std::string& folder) {
    std::vector<std::string> paths;
    for (const TGenImage& g : GeneratedImages()) {
        paths.push_back(folder + g.Name + ".dcm");
        const std::vector<uint8_t> bytes = GeneratedImageBytes(g);
        std::ofstream(paths.back(), std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                             static_cast<std::streamsize>(bytes.size()));
    }
    return paths;
}

// DICOM's linear VOI function onto 0..255.
inline int VoiLinear(double x, double c, double w) {
    w = std::max(w, 1.0);
    if (x <= c - 0.5 - (w - 1) / 2) return 0;
    if (x > c - 0.5 + (w - 1) / 2) return 255;
    return static_cast<int>(std::lround(((x - (c - 0.5)) / (w - 1) + 0.5) * 255));
}

}  // namespace vex::test
