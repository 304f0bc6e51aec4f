#pragma once
// Builds DICOM byte streams element by element, for fixtures that no real file shows.

#include <cstdint>
#include <string>
#include <string_view>

namespace vex::test {

class DicomBytes {
public:
    explicit DicomBytes(bool littleEndian = true) : le_(littleEndian) {}

    // 128-byte preamble, "DICM" and a meta group (explicit VR little endian) naming `transferSyntax`.
    static DicomBytes Part10(std::string_view transferSyntax) {
        DicomBytes meta;
        std::string ts(transferSyntax);
        if (ts.size() & 1) ts.push_back('\0');
        DicomBytes group;
        group.Explicit(0x0002, 0x0001, "OB", std::string("\0\1", 2));
        group.Explicit(0x0002, 0x0010, "UI", ts);
        meta.bytes_.assign(128, '\0');
        meta.bytes_ += "DICM";
        meta.Explicit(0x0002, 0x0000, "UL", meta.U32(static_cast<uint32_t>(group.bytes_.size())));
        meta.bytes_ += group.bytes_;
        return meta;
    }

    std::string U16(uint16_t v) const {
        return le_ ? std::string{char(v & 0xFF), char(v >> 8)} : std::string{char(v >> 8), char(v & 0xFF)};
    }
    std::string U32(uint32_t v) const {
        return le_ ? U16(uint16_t(v & 0xFFFF)) + U16(uint16_t(v >> 16)) : U16(uint16_t(v >> 16)) + U16(uint16_t(v & 0xFFFF));
    }

    // Explicit VR element; the long-form VRs get a 4-byte length (pass `length` to override it,
    // e.g. 0xFFFFFFFF for undefined length).
    DicomBytes& Explicit(uint16_t g, uint16_t e, std::string_view vr, std::string_view value, int64_t length = -1) {
        static const std::string_view kLong[] = {"OB", "OD", "OF", "OL", "OV", "OW", "SQ", "SV", "UC", "UN", "UR", "UT", "UV"};
        bool isLong = false;
        for (auto l : kLong) isLong |= (l == vr);
        const uint32_t len = length < 0 ? static_cast<uint32_t>(value.size()) : static_cast<uint32_t>(length);
        bytes_ += U16(g) + U16(e) + std::string(vr);
        if (isLong) bytes_ += std::string(2, '\0') + U32(len);
        else bytes_ += U16(static_cast<uint16_t>(len));
        bytes_ += value;
        return *this;
    }
    DicomBytes& Implicit(uint16_t g, uint16_t e, std::string_view value, int64_t length = -1) {
        const uint32_t len = length < 0 ? static_cast<uint32_t>(value.size()) : static_cast<uint32_t>(length);
        bytes_ += U16(g) + U16(e) + U32(len);
        bytes_ += value;
        return *this;
    }
    // Item, item delimiter and sequence delimiter tags with a length (0xFFFFFFFF: undefined).
    DicomBytes& Item(uint32_t length = 0xFFFFFFFF) { return Implicit(0xFFFE, 0xE000, "", length); }
    DicomBytes& ItemEnd() { return Implicit(0xFFFE, 0xE00D, "", 0); }
    DicomBytes& SequenceEnd() { return Implicit(0xFFFE, 0xE0DD, "", 0); }
    DicomBytes& Raw(std::string_view raw) {
        bytes_ += raw;
        return *this;
    }
    DicomBytes& Append(const DicomBytes& other) { return Raw(other.bytes_); }

    const std::string& Bytes() const { return bytes_; }
    size_t Size() const { return bytes_.size(); }

private:
    bool le_;
    std::string bytes_;
};

}  // namespace vex::test
