/*
 * Recognises a few fixed-layout image headers by file size and by marker bytes at fixed offsets,
 * and fills DICOMdata from fields at fixed positions. The markers are tested in a set order; that
 * order decides which layout wins when several could match. All fields come through
 * THeaderWindow::ReadAt, which fails instead of reading past the end of the file. A failed read
 * makes the layout function return Failed.
 */
#include "ViewerPlugin/view/image/LegacyFormats.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "ViewerPlugin/core/Numbers.h"
#include "ViewerPlugin/text/Text.h"

namespace vex::header {
namespace {

bool BytesAre(THeaderWindow& w, int64_t pos, std::string_view text) {
    std::string got(text.size(), '\0');
    return w.ReadAt(pos, got.data(), got.size()) && got == text;
}

bool BE16(THeaderWindow& w, int64_t pos, int32_t& v) {
    uint8_t b[2];
    if (!w.ReadAt(pos, b, 2)) return false;
    // The bytes are promoted to int before shifting, so the result is 0..65535; for example, bytes
    // 02 00 give 512.
    v = b[0] << 8 | b[1];
    return true;
}

bool BE32(THeaderWindow& w, int64_t pos, int32_t& v) {
    uint8_t b[4];
    if (!w.ReadAt(pos, b, 4)) return false;
    // The cast keeps the bit pattern, so bytes FF FF FF FF give -1.
    v = static_cast<int32_t>(uint32_t(b[0]) << 24 | uint32_t(b[1]) << 16 | uint32_t(b[2]) << 8 | b[3]);
    return true;
}

bool BEDouble(THeaderWindow& w, int64_t pos, double& v) {
    uint8_t b[8];
    if (!w.ReadAt(pos, b, 8)) return false;
    // Reversing the eight bytes puts the big-endian stored value into little-endian order before
    // it is copied into the double.
    std::reverse(b, b + 8);
    std::memcpy(&v, b, 8);
    return true;
}

// Reads an ASCII number from `pos` on, one byte at a time: collects "+-.0123456789Ee" until a
// zero byte or "/" has been read or 64 characters are collected; `pos` ends after the last byte
// read. An empty number reads 0.
bool AsciiNumber(THeaderWindow& w, int64_t& pos, double& v) {
    // Characters outside the set are dropped, not treated as ends; for example, " 5.0 /" yields
    // "5.0". Because `pos` advances, consecutive calls read consecutive fields.
    std::string run;
    while (run.size() < 64) {
        char c;
        if (!w.ReadAt(pos, &c, 1)) return false;
        ++pos;
        if (c == '\0' || c == '/') break;
        if (c == '+' || c == '-' || c == '.' || (c >= '0' && c <= '9') || c == 'E' || c == 'e') run += c;
    }
    if (run.empty()) {
        v = 0;
        return true;
    }
    return TryStrToFloat(run, v);
}

// The bytes from `pos` up to the first zero byte, at most `limit`.
std::string ZeroEnded(THeaderWindow& w, int64_t pos, size_t limit) {
    std::string s(limit, '\0');
    // A string with fewer than `limit` bytes left before the end of the file gives an empty
    // result, not a partial one.
    if (!w.ReadAt(pos, s.data(), limit)) return {};
    // `s` holds `limit` bytes plus its terminator, so strlen stops at the first zero byte or at
    // `limit`.
    s.resize(std::strlen(s.c_str()));
    return s;
}

LegacyResult Somatom(THeaderWindow& w, DICOMdata& d) {
    // These fields are set before any read, so on Failed they stay changed.
    d.ImageStart = 6144;
    d.BitsAllocated = d.BitsStored = 16;
    d.LittleEndian = 0;
    d.Columns = d.Rows = 512;
    d.Frames = 1;
    double acquisition = 0, image = 0, thickness = 0, fov = 0;
    int64_t pos = 5999;
    if (!AsciiNumber(w, pos, acquisition) || !AsciiNumber(w, pos, image)) return LegacyResult::Failed;
    // Values beyond the int32 range are clamped instead of overflowing the cast.
    d.AcquisitionNumber = static_cast<int32_t>(std::clamp<int64_t>(Trunc(acquisition), INT32_MIN, INT32_MAX));
    d.ImageNumber = static_cast<int32_t>(std::clamp<int64_t>(Trunc(image), INT32_MIN, INT32_MAX));
    pos = 5792;
    if (!AsciiNumber(w, pos, thickness)) return LegacyResult::Failed;
    d.SpacingZ = thickness;
    pos = 5841;
    if (!AsciiNumber(w, pos, fov)) return LegacyResult::Failed;
    // The value at 5841 is the field of view, spread over 512 pixels; for example, 250 gives a
    // spacing of about 0.488.
    d.SpacingY = fov / d.Rows;
    d.SpacingX = fov / d.Columns;
    return LegacyResult::Complete;
}

LegacyResult SomatomPlus(THeaderWindow& w, DICOMdata& d) {
    // Everything is read before the record changes: a file cut short leaves it as it was.
    double thickness = 0, width = 0, height = 0;
    int32_t acquisition = 0, image = 0, columns = 0, rows = 0;
    if (!BEDouble(w, 1800, thickness) || !BE32(w, 4100, acquisition) || !BE32(w, 4108, image) ||
        !BEDouble(w, 4992, width) || !BEDouble(w, 5000, height) || !BE32(w, 5340, columns) || !BE32(w, 5344, rows))
        return LegacyResult::Failed;
    d.ImageStart = 8192;
    d.BitsAllocated = d.BitsStored = 16;
    d.LittleEndian = 0;
    d.SpacingZ = thickness;
    d.AcquisitionNumber = acquisition;
    d.ImageNumber = image;
    d.SpacingX = width;
    d.SpacingY = height;
    d.Columns = columns;
    d.Rows = rows;
    d.Frames = 1;
    // The stored values are full extents; the guards skip the division for zero or negative
    // counts.
    if (d.Columns > 0) d.SpacingX /= d.Columns;
    if (d.Rows > 0) d.SpacingY /= d.Rows;
    return LegacyResult::Complete;
}

// The "." and digit characters of 12 bytes at `pos`; unchanged `v` when there are none.
bool PickerNumber(THeaderWindow& w, int64_t pos, double& v) {
    char b[12];
    if (!w.ReadAt(pos, b, 12)) return false;
    std::string run;
    for (char c : b)
        if (c == '.' || (c >= '0' && c <= '9')) run += c;
    return run.empty() || TryStrToFloat(run, v);
}

}  // namespace

LegacyResult ReadLegacyFormat(THeaderWindow& w, DICOMdata& d) {
    const int64_t size = w.Size();
    if (size == 530432 && BytesAre(w, 281, "SOMATOM")) return Somatom(w, d);
    if (BytesAre(w, 96, "SIEMENS")) return LegacyResult::NotRead;
    if (BytesAre(w, 0, "SIEMENS")) return SomatomPlus(w, d);
    if (BytesAre(w, 0, "V-data")) return LegacyResult::NotRead;
    if (BytesAre(w, 0, std::string_view("CDF\1", 4))) return LegacyResult::NotRead;
    if (BytesAre(w, 0, "*** ")) return LegacyResult::NotRead;

    d.LittleEndian = 0;
    int32_t c = 0, r = 0;
    // Only a file longer than its 2048-byte header can hold Picker frames.
    if (BytesAre(w, 0, std::string_view("\1\2", 2)) && BE16(w, 322, c) && BE16(w, 326, r) && int64_t(c) * r != 0 &&
        size > 2048 && (size - 2048) % (int64_t(c) * r) == 0) {
        d.Columns = c;
        d.Rows = r;
        d.Frames = static_cast<int32_t>((size - 2048) / 32768);
        d.BitsAllocated = d.BitsStored = 16;
        d.ImageStart = 2048;
        // The geometry fields above stay set when this returns Failed.
        if (!PickerNumber(w, 462, d.SpacingZ) || !PickerNumber(w, 594, d.SpacingX)) return LegacyResult::Failed;
        d.SpacingY = d.SpacingX;
        // The name is at most 22 bytes from offset 26, and the ID at most 15 bytes from offset 48.
        // Each is cut at its first zero byte and converted from CP-1252.
        d.PatientName = Cp1252ToUtf8(ZeroEnded(w, 26, 22));
        d.PatientID = Cp1252ToUtf8(ZeroEnded(w, 48, 15));
        return LegacyResult::Complete;
    }
    return LegacyResult::NotLegacy;
}

}  // namespace vex::header
