/*
 * Computes the size of the native pixel data an image pixel module declares and checks a file's
 * pixel data against it, in native or encapsulated form. The native check treats a module that
 * NativePixelBytes rejects as an incomplete header. Both misfit checks return an empty string when
 * the data fit and a fixed reason when they do not.
 */
#include "ViewerPlugin/core/PixelDataFit.h"

#include <algorithm>
#include <limits>

namespace vex {

namespace {

// Strips DICOM space padding, so "YBR_FULL_422 " compares equal to "YBR_FULL_422".
std::string Trimmed(const std::string& s) {
    const size_t b = s.find_first_not_of(' ');
    if (b == std::string::npos) return {};
    return s.substr(b, s.find_last_not_of(' ') - b + 1);
}

}  // namespace

int64_t NativePixelBytes(const TPixelModule& module) {
    const int64_t rows = module.Rows, columns = module.Columns, bits = module.BitsAllocated;
    // Frame and sample counts that are absent or zero count as one.
    const int64_t frames = std::max<int64_t>(module.Frames, 1);
    int64_t samples = std::max<int64_t>(module.SamplesPerPixel, 1);
    const std::string photometric = Trimmed(module.Photometric);
    // Two luminances share one pair of chrominances.
    if (samples == 3 && (photometric == "YBR_FULL_422" || photometric == "YBR_PARTIAL_422")) samples = 2;
    if (rows <= 0 || columns <= 0 || bits <= 0 || rows > 0xFFFF || columns > 0xFFFF || bits > 64 || samples > 4 ||
        frames > (int64_t{1} << 31))
        return -1;
    // At most 2^16 x 2^16 x 2^31 x 2^6 x 2^2 bits: within 128 bits. A need beyond 64 bits is
    // beyond any length, and stays so.
    using Wide = unsigned __int128;
    // Adding 7 before dividing rounds partial bytes up. Three by three pixels at 1 bit, one sample
    // and one frame need 9 bits, so 2 bytes. 512 by 512 pixels at 16 bits need 524288 bytes.
    const Wide need = (Wide(rows) * Wide(columns) * Wide(frames) * Wide(bits) * Wide(samples) + 7) / 8;
    return need > Wide(std::numeric_limits<int64_t>::max()) ? std::numeric_limits<int64_t>::max() : int64_t(need);
}

std::string NativePixelDataMisfit(const TPixelModule& module, int64_t length) {
    const int64_t need = NativePixelBytes(module);
    if (need < 0) return "the image header is incomplete";
    if (length < need) return "the pixel data does not fit in the file";
    return "";
}

std::string EncapsulatedPixelDataMisfit(const TPixelModule& module, int64_t fragments) {
    // Frames 3 with 2 fragments fails, and Frames 0 still needs one fragment.
    if (fragments < std::max<int64_t>(module.Frames, 1)) return "the pixel data has fewer fragments than frames";
    return "";
}

}  // namespace vex
