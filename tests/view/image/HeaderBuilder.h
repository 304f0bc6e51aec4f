#pragma once
// Builds DICOM and ACR-NEMA byte streams element by element for the header reader's tests.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace vex::test {

class DicomBytes {
public:
    std::vector<uint8_t> bytes;
    bool littleEndian = true;
    bool explicitVR = true;

    void Raw(std::string_view s) { bytes.insert(bytes.end(), s.begin(), s.end()); }
    void U16(uint16_t v) {
        if (littleEndian) {
            bytes.push_back(v & 0xFF);
            bytes.push_back(v >> 8);
        } else {
            bytes.push_back(v >> 8);
            bytes.push_back(v & 0xFF);
        }
    }
    void U32(uint32_t v) {
        if (littleEndian) {
            U16(v & 0xFFFF);
            U16(v >> 16);
        } else {
            U16(v >> 16);
            U16(v & 0xFFFF);
        }
    }

    // 128 zero bytes, "DICM" and an explicit little-endian meta group naming `syntax`.
    void Part10(std::string_view syntax, bool preamble = true) {
        if (preamble) bytes.assign(128, 0);
        Raw("DICM");
        const bool le = littleEndian, ex = explicitVR;
        littleEndian = explicitVR = true;
        DicomBytes meta;
        meta.Text(0x0002, 0x0010, "UI", syntax);
        // Private meta information keeps small test files above the reader's 300-byte minimum.
        meta.Value(0x0002, 0x0102, "OB", std::string(200, '\0'));
        Value(0x0002, 0x0000, "UL", std::string(4, '\0'));
        const size_t at = bytes.size() - 4;
        const uint32_t n = static_cast<uint32_t>(meta.bytes.size());
        for (int i = 0; i < 4; ++i) bytes[at + i] = (n >> (8 * i)) & 0xFF;
        bytes.insert(bytes.end(), meta.bytes.begin(), meta.bytes.end());
        littleEndian = le;
        explicitVR = ex;
    }

    // An element header; `length` 0xFFFFFFFF is undefined.
    void Header(uint16_t g, uint16_t e, std::string_view vr, uint32_t length) {
        U16(g);
        U16(e);
        if (!explicitVR || vr.empty() || g == 0xFFFE) {
            U32(length);
            return;
        }
        Raw(vr);
        if (vr == "OB" || vr == "OW" || vr == "SQ" || vr == "UN" || vr == "UT" || vr == "OF" || vr == "UC") {
            U16(0);
            U32(length);
        } else {
            U16(static_cast<uint16_t>(length));
        }
    }
    void Value(uint16_t g, uint16_t e, std::string_view vr, std::string_view value) {
        Header(g, e, vr, static_cast<uint32_t>(value.size()));
        Raw(value);
    }
    // A text value padded to even length (zero byte for UIDs, space otherwise).
    void Text(uint16_t g, uint16_t e, std::string_view vr, std::string_view value) {
        std::string v(value);
        if (v.size() % 2) v += vr == "UI" ? '\0' : ' ';
        Value(g, e, vr, v);
    }
    void US(uint16_t g, uint16_t e, uint16_t v) {
        Header(g, e, "US", 2);
        U16(v);
    }
    // A private element of 200 zero bytes (the reader ignores files of 300 bytes or less).
    void Filler() { Value(0x0009, 0x1001, "OB", std::string(200, '\0')); }

    // Rows, columns, 16 bits, unsigned, monochrome, and the identification.
    void Image(uint16_t rows, uint16_t columns) {
        Text(0x0008, 0x0016, "UI", "1.2.840.10008.5.1.4.1.1.2");
        Text(0x0008, 0x0018, "UI", "1.2.3.4.5.6");
        Text(0x0020, 0x000D, "UI", "1.2.3.4");
        Text(0x0020, 0x000E, "UI", "1.2.3.4.5");
        US(0x0028, 0x0002, 1);
        Text(0x0028, 0x0004, "CS", "MONOCHROME2");
        US(0x0028, 0x0010, rows);
        US(0x0028, 0x0011, columns);
        US(0x0028, 0x0100, 16);
        US(0x0028, 0x0101, 12);
        US(0x0028, 0x0103, 0);
    }
    // The pixel data header and `length` zero bytes (or none, when `write` is false).
    size_t Pixels(uint32_t length, bool write = true) {
        Header(0x7FE0, 0x0010, "OW", length);
        const size_t at = bytes.size();
        if (write) bytes.resize(bytes.size() + length, 0);
        return at;
    }
};

}  // namespace vex::test
