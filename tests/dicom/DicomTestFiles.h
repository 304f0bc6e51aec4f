#pragma once
// Reading one element's raw value out of a real DICOM test file, without the dataset reader.

#include <algorithm>
#include <string>
#include <vector>

#include "tests/support/TestSupport.h"

namespace vex::test {

// The raw value bytes of the first top-level-looking (group, element) in `path`: explicit VR with
// a 2-byte length or implicit VR with a 4-byte length, little endian. Empty when not found.
inline std::string RawElementValue(const std::string& path, uint16_t group, uint16_t element)
{
    const std::vector<unsigned char> bytes = ReadFileBytes(path);
    const unsigned char tag[4] = {static_cast<unsigned char>(group & 0xFF), static_cast<unsigned char>(group >> 8),
                                  static_cast<unsigned char>(element & 0xFF), static_cast<unsigned char>(element >> 8)};
    auto it = std::search(bytes.begin(), bytes.end(), std::begin(tag), std::end(tag));
    if (it == bytes.end())
        return {};
    const std::size_t at = static_cast<std::size_t>(it - bytes.begin()) + 4;
    if (at + 4 > bytes.size())
        return {};
    std::size_t length = 0, start = 0;
    if (bytes[at] >= 'A' && bytes[at] <= 'Z' && bytes[at + 1] >= 'A' && bytes[at + 1] <= 'Z') {
        length = bytes[at + 2] | (bytes[at + 3] << 8);
        start = at + 4;
    } else {
        length = bytes[at] | (bytes[at + 1] << 8) | (std::size_t(bytes[at + 2]) << 16) | (std::size_t(bytes[at + 3]) << 24);
        start = at + 4;
    }
    if (length > bytes.size() - start)
        return {};
    return std::string(bytes.begin() + start, bytes.begin() + start + length);
}

}  // namespace vex::test
