#pragma once
// A real slice carrying many tiny items or private elements, as an archive may hand one over:
// the bytes are written into the file's own, in the order of their tags.

#include <cstdint>
#include <string>

#include "ViewerPlugin/dicom/DatasetTree.h"

namespace vex::test {

enum class TMany {
    PrivateItems,     // a private sequence (0009,1050), items of one 10-byte LO element
    PublicItems,      // the Referenced Image Sequence (0008,1140), items of one 16-byte UI element
    PrivateElements,  // private elements of 2 bytes (groups 7F01 on) before the pixel data
};

// `slice` (explicit VR little endian, such as pydicom's CT_small.dcm) with `count` of `kind` put in:
// the private sequence after (0009,1031) (empty), the public one before (0009,0010), the elements
// before (7FE0,0010). Empty when the slice has no such place.
inline std::string WithMany(const std::string& slice, TMany kind, int count) {
    std::string add;
    size_t at = std::string::npos;
    if (kind == TMany::PrivateElements) {
        at = slice.find(std::string("\xE0\x7F\x10\x00OW", 6));
        add.reserve(10 * static_cast<size_t>(count));
        for (int i = 0; i < count; ++i) {
            const auto g = static_cast<uint16_t>(0x7F01 + 2 * (i / 0xF000)), e = static_cast<uint16_t>(0x1000 + i % 0xF000);
            const char el[10] = {char(g & 0xFF), char(g >> 8), char(e & 0xFF), char(e >> 8), 'L', 'O', 2, 0, 'A', 'B'};
            add.append(el, 10);
        }
    } else {
        const bool priv = kind == TMany::PrivateItems;
        at = priv ? slice.find(std::string("\x09\x00\x31\x10SH\x00\x00", 8)) : slice.find(std::string("\x09\x00\x10\x00LO", 6));
        if (at != std::string::npos && priv) at += 8;
        const std::string item =
            priv ? std::string("\xFE\xFF\x00\xE0\x12\x00\x00\x00\x09\x00\x51\x10LO\x0A\x00" "0123456789", 26)
                 : std::string("\xFE\xFF\x00\xE0\x18\x00\x00\x00\x08\x00\x55\x11UI\x10\x00" "1.2.826.0.1.3680", 32);
        add = priv ? std::string("\x09\x00\x50\x10SQ\x00\x00\xFF\xFF\xFF\xFF", 12)
                   : std::string("\x08\x00\x40\x11SQ\x00\x00\xFF\xFF\xFF\xFF", 12);
        add.reserve(add.size() + item.size() * static_cast<size_t>(count) + 8);
        for (int i = 0; i < count; ++i) add += item;
        add += std::string("\xFE\xFF\xDD\xE0\x00\x00\x00\x00", 8);
    }
    if (at == std::string::npos) return {};
    return slice.substr(0, at) + add + slice.substr(at);
}

// Of the items or elements WithMany put in, those `tree` kept (-1: not one, nor their sequence).
inline int64_t KeptOfMany(const TdcmHdrObj& tree, TMany kind) {
    if (kind == TMany::PrivateElements) {
        int64_t kept = 0;
        for (const TdcmGroup& g : tree.GroupList())
            if (g.Key >= 0x7F01 && g.Key < 0x7FE0) kept += static_cast<int64_t>(g.Elements.size());
        return kept;
    }
    const TdcmHdrObj* seq = kind == TMany::PrivateItems ? tree.FindSequence(0x0009, 0x1050) : tree.FindSequence(0x0008, 0x1140);
    return seq ? seq->ItemCount() : -1;
}

struct TManyCase {
    const char* name;
    TMany kind;
};

inline const TManyCase kManyCases[] = {{"PrivateItems", TMany::PrivateItems},
                                       {"PublicItems", TMany::PublicItems},
                                       {"PrivateElements", TMany::PrivateElements}};

}  // namespace vex::test
