/*
 * Writes a small uncompressed grey-image file from the attributes in TShapedImage; each string
 * attribute left empty is simply not written. WriteShapedImage starts from the file meta header
 * and appends the dataset elements. It then builds the pixel data frame by frame, row by row,
 * column by column, taking each sample from the Stored callback. The pixel data element goes last.
 */
#pragma once
// Small grey images written by the tests with the attributes that shape what a pane shows and
// measures: pixel spacing, pixel aspect ratio, patient orientation, rescale, several frames.
// Explicit VR little endian, one element a value, in tag order.

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "tests/view/image/DecoderTestSupport.h"

namespace vex::test {

struct TShapedImage {
    // The defaults give a single 1×1 frame of 16-bit unsigned samples.
    int Columns = 1, Rows = 1, Frames = 1;
    int BitsAllocated = 16, BitsStored = 16;
    bool Signed = false;
    std::string Photometric = "MONOCHROME2";
    std::string PixelSpacing;        // (0028,0030), row spacing first; empty: none
    std::string AspectRatio;         // (0028,0034) as written; empty: none
    std::string PatientOrientation;  // (0020,0020); empty: none
    std::string Intercept, Slope;    // (0028,1052), (0028,1053); empty: none
    std::string SopInstance = "1.2.826.0.1.3680043.2.1143.9.1";
    // The study instance UID is written as this value with ".0" appended, so it changes along with
    // the series.
    std::string Series = "1.2.826.0.1.3680043.2.1143.9";
    // The stored sample of frame f (from 0) at column x, row y.
    std::function<int(int f, int x, int y)> Stored = [](int f, int x, int y) { return f * 1000 + y * 40 + x; };
};

inline void WriteShapedImage(const std::string& path, const TShapedImage& s) {
    const std::string sopClass = "1.2.840.10008.5.1.4.1.1.7";
    std::vector<uint8_t> file = FileMetaHeader(sopClass, s.SopInstance, "1.2.840.10008.1.2.1");

    PutElement(file, 0x0008, 0x0016, "UI", Padded(sopClass, '\0'));
    PutElement(file, 0x0008, 0x0018, "UI", Padded(s.SopInstance, '\0'));
    PutElement(file, 0x0008, 0x0060, "CS", Padded("OT"));
    PutElement(file, 0x0010, 0x0010, "PN", Padded("Shaped^Image"));
    PutElement(file, 0x0020, 0x000D, "UI", Padded(s.Series + ".0", '\0'));
    PutElement(file, 0x0020, 0x000E, "UI", Padded(s.Series, '\0'));
    if (!s.PatientOrientation.empty()) PutElement(file, 0x0020, 0x0020, "CS", Padded(s.PatientOrientation));
    PutElement(file, 0x0028, 0x0002, "US", U16Value(1));
    PutElement(file, 0x0028, 0x0004, "CS", Padded(s.Photometric));
    // Number of Frames is written only for more than one frame.
    if (s.Frames > 1) PutElement(file, 0x0028, 0x0008, "IS", Padded(std::to_string(s.Frames)));
    PutElement(file, 0x0028, 0x0010, "US", U16Value(static_cast<uint32_t>(s.Rows)));
    PutElement(file, 0x0028, 0x0011, "US", U16Value(static_cast<uint32_t>(s.Columns)));
    if (!s.PixelSpacing.empty()) PutElement(file, 0x0028, 0x0030, "DS", Padded(s.PixelSpacing));
    if (!s.AspectRatio.empty()) PutElement(file, 0x0028, 0x0034, "IS", Padded(s.AspectRatio));
    PutElement(file, 0x0028, 0x0100, "US", U16Value(static_cast<uint32_t>(s.BitsAllocated)));
    PutElement(file, 0x0028, 0x0101, "US", U16Value(static_cast<uint32_t>(s.BitsStored)));
    // High Bit is always BitsStored - 1, so the stored bits sit at the low end of each sample.
    PutElement(file, 0x0028, 0x0102, "US", U16Value(static_cast<uint32_t>(s.BitsStored - 1)));
    PutElement(file, 0x0028, 0x0103, "US", U16Value(s.Signed ? 1 : 0));
    if (!s.Intercept.empty()) PutElement(file, 0x0028, 0x1052, "DS", Padded(s.Intercept));
    if (!s.Slope.empty()) PutElement(file, 0x0028, 0x1053, "DS", Padded(s.Slope));

    std::vector<uint8_t> px;
    for (int f = 0; f < s.Frames; ++f)
        for (int y = 0; y < s.Rows; ++y)
            for (int x = 0; x < s.Columns; ++x) {
                const int v = s.Stored(f, x, y);
                // Only the low 16 bits of a sample are kept, so -1 is written as 0xFFFF. With 8
                // bits allocated, the cast keeps the low byte: frame 1, pixel (0,0) gives 1000,
                // written as 232.
                if (s.BitsAllocated > 8) PutU16(px, static_cast<uint32_t>(v) & 0xFFFF);
                else px.push_back(static_cast<uint8_t>(v));
            }
    // The value length must be even, so a 3×1 8-bit image gets a fourth, zero byte.
    if (px.size() % 2) px.push_back(0);
    PutU16(file, 0x7FE0); PutU16(file, 0x0010);
    // OB and OW need two reserved zero bytes and then a 32-bit length, written next.
    file.push_back('O'); file.push_back(s.BitsAllocated > 8 ? 'W' : 'B'); PutU16(file, 0);
    PutU32(file, static_cast<uint32_t>(px.size()));
    file.insert(file.end(), px.begin(), px.end());
    WriteFileBytes(path, file);
}

}  // namespace vex::test
