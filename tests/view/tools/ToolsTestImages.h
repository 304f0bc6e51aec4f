#pragma once
// One frame of a real DICOM file in the pane's buffers, and the pane's pixel value over them, for
// the tests of the measurement tools.

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "ViewerPlugin/core/Numbers.h"
#include "ViewerPlugin/view/image/DICOMdata.h"
#include "ViewerPlugin/view/image/HeaderReader.h"
#include "ViewerPlugin/view/image/PixelDecoders.h"
#include "ViewerPlugin/view/tools/RegionStats.h"
#include "tests/support/TestSupport.h"
#include "tests/view/image/DecoderTestSupport.h"

namespace vex::test {

struct TFrameBuffers {
    DICOMdata Info;
    std::vector<uint16_t> Samples;  // 16-bit images
    std::vector<uint8_t> Grey;      // 8-bit grey images
    std::vector<uint8_t> Rgb;       // RGB images

    // What the pane's GetPixelValue gives: the modality value, the grey byte or the green byte.
    int32_t Value(int32_t x, int32_t y) const {
        if (x < 0 || y < 0 || x >= Info.Columns || y >= Info.Rows) return 0;
        const size_t i = static_cast<size_t>(y) * Info.Columns + x;
        if (!Samples.empty()) {
            const int32_t stored = Info.Signed ? static_cast<int16_t>(Samples[i]) : Samples[i];
            return static_cast<int32_t>(Round(stored * static_cast<double>(Info.RescaleSlope) + Info.RescaleIntercept));
        }
        if (!Rgb.empty()) return Rgb[3 * i + 1];
        return Grey.empty() ? 0 : Grey[i];
    }
    TPixelSource Source() const {
        return {Info.Columns, Info.Rows, [this](int32_t x, int32_t y) { return Value(x, y); }};
    }
};

// Frame 1 of a pydicom test file: native 16-bit data read in place, anything else decoded.
inline bool LoadFrame(const std::string& name, TFrameBuffers& out) {
    std::string path = PydicomFile(name);
    if (path.empty()) return false;
    ReadImageHeader(path, out.Info);
    const size_t n = static_cast<size_t>(out.Info.Columns) * out.Info.Rows;
    const std::vector<unsigned char> bytes = ReadFileBytes(path);
    const TPixelElement element = ReadPixelElement(bytes);
    if (element.Encapsulated) {
        // RLE frames, as the RLE tests read them.
        TImageFile file(path);
        const TFrameTable table = BuildFrameTable(file, static_cast<int64_t>(element.ValueOffset) - 12, 1);
        if (table.Frames.empty()) return false;
        const int bytesPerSample = out.Info.BitsAllocated / 8;
        std::vector<uint8_t> raw(n * out.Info.SamplesPerPixel * bytesPerSample);
        if (!DecodeRLE(ReadFrameBytes(file, *table.Frame(1)), raw, out.Info.SamplesPerPixel, bytesPerSample,
                       static_cast<int64_t>(n)).Ok)
            return false;
        if (out.Info.SamplesPerPixel == 3 && bytesPerSample == 1) out.Rgb = raw;
        else if (bytesPerSample == 1) out.Grey = raw;
        else return false;
        return true;
    }
    const size_t start = static_cast<size_t>(out.Info.ImageStart);
    if (start == 0 || start > bytes.size()) {
        ADD_FAILURE() << name << ": no pixel data at " << start;
        return false;
    }
    if (out.Info.BitsAllocated == 16) {
        if (start + 2 * n > bytes.size()) return false;
        out.Samples.resize(n);
        std::memcpy(out.Samples.data(), bytes.data() + start, 2 * n);
    } else if (out.Info.SamplesPerPixel == 3) {
        if (start + 3 * n > bytes.size()) return false;
        out.Rgb.assign(bytes.begin() + start, bytes.begin() + start + 3 * n);
    } else {
        if (start + n > bytes.size()) return false;
        out.Grey.assign(bytes.begin() + start, bytes.begin() + start + n);
    }
    return true;
}

}  // namespace vex::test
