#pragma once
// Helpers of the decoder tests: small uncompressed DICOM files written in the test, Debian's dcmtk
// tools run on them, and the pixel data read back from their outputs.

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "tests/support/TestSupport.h"

namespace vex::test {

struct TImageSpec {
    int Rows = 1;
    int Columns = 1;
    int Frames = 1;
    int Samples = 1;
    int BitsAllocated = 8;
    int BitsStored = 8;
    bool Signed = false;
};

// What some images carry beyond their shape.
struct TImageExtras {
    std::string RescaleIntercept;  // (0028,1052) and (0028,1053) when not empty
    std::string RescaleSlope = "1";
    bool SopInstance = true;       // false: no (0008,0018), as some scanners' files have none
};

inline void PutU16(std::vector<uint8_t>& b, uint32_t v) {
    b.push_back(v & 0xFF);
    b.push_back((v >> 8) & 0xFF);
}
inline void PutU32(std::vector<uint8_t>& b, uint32_t v) {
    PutU16(b, v & 0xFFFF);
    PutU16(b, v >> 16);
}
// One explicit VR little endian element with a short length form.
inline void PutElement(std::vector<uint8_t>& b, uint16_t g, uint16_t e, const char* vr, const std::string& value) {
    PutU16(b, g);
    PutU16(b, e);
    b.push_back(vr[0]);
    b.push_back(vr[1]);
    PutU16(b, static_cast<uint32_t>(value.size()));
    b.insert(b.end(), value.begin(), value.end());
}
inline std::string Padded(std::string s, char pad = ' ') {
    if (s.size() % 2) s.push_back(pad);
    return s;
}
inline std::string U16Value(uint32_t v) {
    std::string s(2, '\0');
    s[0] = static_cast<char>(v & 0xFF);
    s[1] = static_cast<char>((v >> 8) & 0xFF);
    return s;
}

// A Part 10 file's start: preamble, "DICM" and the meta group (its group length filled in) for
// an object of `sopClass`, instance `sopInstance` (empty: no instance UID) in transfer syntax `ts`.
inline std::vector<uint8_t> FileMetaHeader(const std::string& sopClass, const std::string& sopInstance,
                                           const std::string& ts) {
    std::vector<uint8_t> meta;
    // (0002,0001) OB, long length form
    PutU16(meta, 0x0002); PutU16(meta, 0x0001); meta.push_back('O'); meta.push_back('B'); PutU16(meta, 0);
    PutU32(meta, 2); meta.push_back(0); meta.push_back(1);
    PutElement(meta, 0x0002, 0x0002, "UI", Padded(sopClass, '\0'));
    if (!sopInstance.empty()) PutElement(meta, 0x0002, 0x0003, "UI", Padded(sopInstance, '\0'));
    PutElement(meta, 0x0002, 0x0010, "UI", Padded(ts, '\0'));
    PutElement(meta, 0x0002, 0x0012, "UI", Padded("1.2.826.0.1.3680043.2.1143", '\0'));

    std::vector<uint8_t> file(128, 0);
    file.insert(file.end(), {'D', 'I', 'C', 'M'});
    PutElement(file, 0x0002, 0x0000, "UL", std::string(4, '\0'));
    const uint32_t groupLength = static_cast<uint32_t>(meta.size());
    std::memcpy(file.data() + file.size() - 4, &groupLength, 4);
    file.insert(file.end(), meta.begin(), meta.end());
    return file;
}

// The file up to its pixel data: a secondary-capture image in transfer syntax `ts`.
inline std::vector<uint8_t> DicomHeader(const TImageSpec& shape, const std::string& ts,
                                        const TImageExtras& extras = {}) {
    const std::string sopClass = "1.2.840.10008.5.1.4.1.1.7";
    const std::string sopInstance = "1.2.826.0.1.3680043.2.1143.1.1.1";
    std::vector<uint8_t> file = FileMetaHeader(sopClass, extras.SopInstance ? sopInstance : std::string(), ts);

    PutElement(file, 0x0008, 0x0016, "UI", Padded(sopClass, '\0'));
    if (extras.SopInstance) PutElement(file, 0x0008, 0x0018, "UI", Padded(sopInstance, '\0'));
    PutElement(file, 0x0008, 0x0060, "CS", Padded("OT"));
    PutElement(file, 0x0010, 0x0010, "PN", Padded("Test^Decoder"));
    PutElement(file, 0x0020, 0x000D, "UI", Padded("1.2.826.0.1.3680043.2.1143.1", '\0'));
    PutElement(file, 0x0020, 0x000E, "UI", Padded("1.2.826.0.1.3680043.2.1143.1.1", '\0'));
    PutElement(file, 0x0028, 0x0002, "US", U16Value(shape.Samples));
    PutElement(file, 0x0028, 0x0004, "CS", Padded(shape.Samples == 3 ? "RGB" : "MONOCHROME2"));
    if (shape.Samples == 3) PutElement(file, 0x0028, 0x0006, "US", U16Value(0));
    if (shape.Frames > 1) PutElement(file, 0x0028, 0x0008, "IS", Padded(std::to_string(shape.Frames)));
    PutElement(file, 0x0028, 0x0010, "US", U16Value(shape.Rows));
    PutElement(file, 0x0028, 0x0011, "US", U16Value(shape.Columns));
    PutElement(file, 0x0028, 0x0100, "US", U16Value(shape.BitsAllocated));
    PutElement(file, 0x0028, 0x0101, "US", U16Value(shape.BitsStored));
    PutElement(file, 0x0028, 0x0102, "US", U16Value(shape.BitsStored - 1));
    PutElement(file, 0x0028, 0x0103, "US", U16Value(shape.Signed ? 1 : 0));
    if (!extras.RescaleIntercept.empty()) {
        PutElement(file, 0x0028, 0x1052, "DS", Padded(extras.RescaleIntercept));
        PutElement(file, 0x0028, 0x1053, "DS", Padded(extras.RescaleSlope));
    }
    return file;
}

// An uncompressed image, explicit VR little endian, with `pixels` as its pixel data.
inline void WriteUncompressedDicom(const std::string& path, const TImageSpec& shape, const std::vector<uint8_t>& pixels,
                                   const TImageExtras& extras = {}) {
    std::vector<uint8_t> file = DicomHeader(shape, "1.2.840.10008.1.2.1", extras);
    std::vector<uint8_t> px = pixels;
    if (px.size() % 2) px.push_back(0);
    PutU16(file, 0x7FE0); PutU16(file, 0x0010);
    file.push_back('O'); file.push_back(shape.BitsAllocated > 8 ? 'W' : 'B'); PutU16(file, 0);
    PutU32(file, static_cast<uint32_t>(px.size()));
    file.insert(file.end(), px.begin(), px.end());
    WriteFileBytes(path, file);
}

// A CT as scanners store it: unsigned 12-bit samples in 16 bits with an intercept of -1024;
// stored(f, x, y) is the sample of frame f (from 0) at column x, row y.
template <typename Stored>
inline void WriteCtStyleDicom(const std::string& path, int rows, int columns, int frames, Stored stored,
                              bool sopInstance = true) {
    TImageSpec shape;
    shape.Rows = rows;
    shape.Columns = columns;
    shape.Frames = frames;
    shape.BitsAllocated = 16;
    shape.BitsStored = 12;
    TImageExtras extras;
    extras.RescaleIntercept = "-1024";
    extras.SopInstance = sopInstance;
    std::vector<uint8_t> px;
    for (int f = 0; f < frames; ++f)
        for (int y = 0; y < rows; ++y)
            for (int x = 0; x < columns; ++x) PutU16(px, static_cast<uint32_t>(stored(f, x, y)));
    WriteUncompressedDicom(path, shape, px, extras);
}

// An encapsulated image: an empty basic offset table, then one fragment for each frame.
inline void WriteEncapsulatedDicom(const std::string& path, const TImageSpec& shape, const std::string& ts,
                                   const std::vector<std::vector<uint8_t>>& frames) {
    std::vector<uint8_t> file = DicomHeader(shape, ts);
    PutU16(file, 0x7FE0); PutU16(file, 0x0010);
    file.push_back('O'); file.push_back('B'); PutU16(file, 0);
    PutU32(file, 0xFFFFFFFFu);
    PutU16(file, 0xFFFE); PutU16(file, 0xE000); PutU32(file, 0);
    for (const auto& fr : frames) {
        std::vector<uint8_t> item = fr;
        if (item.size() % 2) item.push_back(0);
        PutU16(file, 0xFFFE); PutU16(file, 0xE000); PutU32(file, static_cast<uint32_t>(item.size()));
        file.insert(file.end(), item.begin(), item.end());
    }
    PutU16(file, 0xFFFE); PutU16(file, 0xE0DD); PutU32(file, 0);
    WriteFileBytes(path, file);
}

// Runs a command line (the test's own fixed tools and temporary paths); true on exit status 0.
inline bool RunTool(const std::string& commandLine) {
    return std::system((commandLine + " >/dev/null 2>&1").c_str()) == 0;
}

// The (7FE0,0010) element of an explicit VR little endian file: for a defined length its value,
// for an encapsulated one each fragment (basic offset table first) with its file offset.
struct TPixelElement {
    bool Encapsulated = false;
    std::vector<uint8_t> Value;
    std::vector<std::vector<uint8_t>> Fragments;
    std::vector<int64_t> FragmentOffsets;
    int64_t ValueOffset = 0;
};

inline TPixelElement ReadPixelElement(const std::vector<uint8_t>& f) {
    TPixelElement out;
    // The last pixel data tag in the file with an OB or OW VR.
    for (size_t i = f.size() >= 12 ? f.size() - 12 : 0; i-- > 132;) {
        if (f[i] == 0xE0 && f[i + 1] == 0x7F && f[i + 2] == 0x10 && f[i + 3] == 0x00 && f[i + 4] == 'O' &&
            (f[i + 5] == 'B' || f[i + 5] == 'W') && f[i + 6] == 0 && f[i + 7] == 0) {
            uint32_t len;
            std::memcpy(&len, f.data() + i + 8, 4);
            size_t p = i + 12;
            out.ValueOffset = static_cast<int64_t>(p);
            if (len != 0xFFFFFFFFu) {
                out.Value.assign(f.begin() + p, f.begin() + std::min(f.size(), p + len));
                return out;
            }
            out.Encapsulated = true;
            while (p + 8 <= f.size()) {
                uint16_t g, e;
                uint32_t l;
                std::memcpy(&g, f.data() + p, 2);
                std::memcpy(&e, f.data() + p + 2, 2);
                std::memcpy(&l, f.data() + p + 4, 4);
                p += 8;
                if (g != 0xFFFE || e != 0xE000 || p + l > f.size()) break;
                out.Fragments.emplace_back(f.begin() + p, f.begin() + p + l);
                out.FragmentOffsets.push_back(static_cast<int64_t>(p));
                p += l;
            }
            return out;
        }
    }
    return out;
}

// Deterministic test pixels: a smooth ramp with noise, hard edges and the extreme values.
inline std::vector<uint16_t> TestSamples(int rows, int columns, int samples, int bits, uint32_t seed) {
    std::vector<uint16_t> v(static_cast<size_t>(rows) * columns * samples);
    const uint32_t maxv = (1u << bits) - 1;
    uint32_t s = seed * 2654435761u + 1;
    for (int y = 0; y < rows; ++y)
        for (int x = 0; x < columns; ++x)
            for (int c = 0; c < samples; ++c) {
                s = s * 1664525u + 1013904223u;
                uint32_t val = static_cast<uint32_t>((uint64_t{maxv} * (x + y + c * 7)) / (rows + columns + 20));
                val += (s >> 16) % (1u + maxv / 32);
                if (x % 17 == 5) val = (y % 2) ? maxv : 0;           // hard edges at both extremes
                if (y % 13 == 7 && x % 3 == 0) val = maxv / 2 + 1;   // half-range jumps
                v[(static_cast<size_t>(y) * columns + x) * samples + c] = static_cast<uint16_t>(std::min(val, maxv));
            }
    return v;
}

inline std::vector<uint8_t> SamplesToBytes(const std::vector<uint16_t>& v, int bitsAllocated) {
    std::vector<uint8_t> b;
    for (uint16_t s : v) {
        b.push_back(s & 0xFF);
        if (bitsAllocated > 8) b.push_back(s >> 8);
    }
    return b;
}

// A JPEG stream that cjpeg (libjpeg-turbo) makes of an RGB picture (three bytes a pixel) or, with
// "-grayscale" among the options, of its grey version.
inline std::vector<uint8_t> Cjpeg(const ScopedTempDir& dir, const std::vector<uint8_t>& rgb, int width, int height,
                                  const std::string& options) {
    const std::string header = "P6\n" + std::to_string(width) + " " + std::to_string(height) + "\n255\n";
    std::vector<uint8_t> ppm(header.begin(), header.end());
    ppm.insert(ppm.end(), rgb.begin(), rgb.end());
    WriteFileBytes(dir.File("cjpeg-in.ppm"), ppm);
    if (!RunTool("cjpeg " + options + " -outfile " + dir.File("cjpeg-out.jpg") + " " + dir.File("cjpeg-in.ppm"))) return {};
    return ReadFileBytes(dir.File("cjpeg-out.jpg"));
}

// The picture djpeg makes of a JPEG stream: RGB, three bytes a pixel (also for a grey stream).
// With `warningsToo`, also a picture djpeg made with warnings (its exit status 2).
inline std::vector<uint8_t> Djpeg(const ScopedTempDir& dir, const std::vector<uint8_t>& stream, int& width, int& height,
                                  bool warningsToo = false) {
    WriteFileBytes(dir.File("djpeg-in.jpg"), stream);
    width = height = 0;
    const std::string command = "djpeg -rgb -ppm -outfile " + dir.File("djpeg-out.ppm") + " " + dir.File("djpeg-in.jpg");
    if (!RunTool(warningsToo ? command + " 2>/dev/null || [ $? -eq 2 ]" : command)) return {};
    const std::vector<uint8_t> ppm = ReadFileBytes(dir.File("djpeg-out.ppm"));
    // "P6", width, height, maximum value, each followed by one white-space byte.
    size_t pos = 0;
    int fields[4] = {0, 0, 0, 0};
    for (int& f : fields) {
        while (pos < ppm.size() && std::isspace(ppm[pos])) ++pos;
        for (; pos < ppm.size() && !std::isspace(ppm[pos]); ++pos) f = std::isdigit(ppm[pos]) ? f * 10 + (ppm[pos] - '0') : f;
    }
    width = fields[1];
    height = fields[2];
    return std::vector<uint8_t>(ppm.begin() + static_cast<long>(std::min(pos + 1, ppm.size())), ppm.end());
}

}  // namespace vex::test
