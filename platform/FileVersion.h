#pragma once
// The version of a library file, read from its ELF version note (libraries/VersionNote.h) without
// loading it: what the version resource of a Windows library gave.

#include <array>
#include <cstdint>
#include <string>

namespace vex::platform {

// Major, minor, release, build. False when the file cannot be read, is no ELF file, or carries
// no version note.
bool ReadFileVersion(const std::string& fileName, std::array<uint16_t, 4>& version);

}  // namespace vex::platform
