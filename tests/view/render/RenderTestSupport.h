#pragma once
// Reference pictures for the render tests: DCMTK's dcm2pnm run on a file (8-bit PGM or PPM
// output, the same as DicomImage::getOutputData(8)), and the raw samples of a pydicom file.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "tests/support/TestSupport.h"

namespace vex::test {

struct TRefImage {
    int Width = 0;
    int Height = 0;
    int Channels = 1;
    std::vector<std::uint8_t> Bytes;
};

inline std::string ShellQuote(const std::string& s) {
    std::string out = "'";
    for (char c : s) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

// Runs dcm2pnm with `options` on `file`; an empty image when it fails.
inline TRefImage Dcm2pnm(const std::string& file, const std::string& options) {
    ScopedTempDir dir;
    const std::string out = dir.File("out.pnm");
    const std::string cmd = "dcm2pnm " + options + " " + ShellQuote(file) + " " + ShellQuote(out) + " >/dev/null 2>&1";
    TRefImage img;
    if (std::system(cmd.c_str()) != 0) return img;
    const auto bytes = ReadFileBytes(out);
    // "P5" or "P6", width, height, maxval, one whitespace, then the samples.
    std::size_t pos = 0;
    auto token = [&]() {
        while (pos < bytes.size() && (bytes[pos] == ' ' || bytes[pos] == '\n' || bytes[pos] == '\r' || bytes[pos] == '\t')) ++pos;
        std::string t;
        while (pos < bytes.size() && !(bytes[pos] == ' ' || bytes[pos] == '\n' || bytes[pos] == '\r' || bytes[pos] == '\t'))
            t += static_cast<char>(bytes[pos++]);
        return t;
    };
    const std::string magic = token();
    img.Channels = magic == "P6" ? 3 : 1;
    img.Width = std::atoi(token().c_str());
    img.Height = std::atoi(token().c_str());
    token();
    ++pos;
    img.Bytes.assign(bytes.begin() + static_cast<std::ptrdiff_t>(std::min(pos, bytes.size())), bytes.end());
    return img;
}

// Largest difference between two byte runs of equal length (256 when the lengths differ).
inline int MaxDifference(const std::vector<std::uint8_t>& a, const std::vector<std::uint8_t>& b) {
    if (a.size() != b.size()) return 256;
    int d = 0;
    for (std::size_t i = 0; i < a.size(); ++i) d = std::max(d, std::abs(int(a[i]) - int(b[i])));
    return d;
}

}  // namespace vex::test
