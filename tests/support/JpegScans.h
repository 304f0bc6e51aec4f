#pragma once
// JPEG streams of many scans for the tests of scan limits: a stream split at its scans, and the
// same stream with its last scan repeated (decoders take a repeated scan with a warning, as it
// refines nothing new).

#include <algorithm>
#include <string>
#include <vector>

namespace vex::test {

// A JPEG file split at its scans: its start marker, each scan with the tables before it (its
// header and entropy-coded data), and the end marker.
struct TScans {
    std::string Head;
    std::vector<std::string> Scans;
    std::string Tail;
};

inline TScans SplitScans(const std::string& jpeg) {
    TScans s;
    s.Head = jpeg.substr(0, 2);
    size_t at = 2, start = 2;
    auto marker = [&](size_t i) { return static_cast<unsigned char>(jpeg[i + 1]); };
    while (at + 4 <= jpeg.size() && marker(at) != 0xD9) {
        const size_t length = (static_cast<unsigned char>(jpeg[at + 2]) << 8) | static_cast<unsigned char>(jpeg[at + 3]);
        if (marker(at) != 0xDA) {
            at += 2 + length;
            continue;
        }
        // The scan's data runs to the next marker that is neither a stuffed byte nor a restart.
        size_t end = at + 2 + length;
        for (; end + 1 < jpeg.size(); ++end) {
            const auto next = static_cast<unsigned char>(jpeg[end + 1]);
            if (static_cast<unsigned char>(jpeg[end]) == 0xFF && next != 0x00 && (next < 0xD0 || next > 0xD7)) break;
        }
        s.Scans.push_back(jpeg.substr(start, end - start));
        at = start = end;
    }
    s.Tail = jpeg.substr(start);
    return s;
}

// The stream with its last scan repeated until it has `count` scans.
inline std::string WithScans(const TScans& s, size_t count) {
    std::string out = s.Head;
    for (size_t i = 0; i < count; ++i) out += s.Scans[std::min(i, s.Scans.size() - 1)];
    return out + s.Tail;
}

}  // namespace vex::test
