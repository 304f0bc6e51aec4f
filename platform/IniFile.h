#pragma once
// An ini file held in memory: "[Section]" headers and "Key=Value" lines. Section and key names
// compare without regard to case (ASCII); values are kept exactly as written after the first
// "=". Lines that are neither (comments, blank lines) are kept as they stand. UpdateFile writes
// the whole text to a temporary name in the same folder and renames it into place, so a reader
// never sees half a file.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vex::platform {

class IniFile {
public:
    // An empty ini bound to a file name; Load reads it.
    explicit IniFile(std::string fileName);

    // Reads the file; a missing file gives an empty ini. False with the reason when the file
    // exists but cannot be read (or is larger than 16 MiB).
    bool Load(std::string* error = nullptr);
    // Writes the text through a temporary file renamed into place; false with the reason.
    bool UpdateFile(std::string* error = nullptr) const;

    const std::string& FileName() const { return fileName_; }

    std::optional<std::string> ReadString(std::string_view section, std::string_view key) const;
    std::string ReadString(std::string_view section, std::string_view key, std::string_view fallback) const;
    // The value as a decimal integer, `fallback` when the key is missing or not an integer.
    int32_t ReadInteger(std::string_view section, std::string_view key, int32_t fallback) const;

    // Replaces the value of an existing key (keeping the key's spelling as found) or adds the key
    // at the end of its section, adding the section at the end of the file when missing.
    void WriteString(std::string_view section, std::string_view key, std::string_view value);
    void WriteInteger(std::string_view section, std::string_view key, int64_t value);

    std::string Text() const;

private:
    // Index of the section's header line, or -1.
    long FindSection(std::string_view section) const;
    // Index of the key's line within the section starting at header index `header`, or -1.
    long FindKey(long header, std::string_view key) const;

    std::string fileName_;
    std::vector<std::string> lines_;
};

}  // namespace vex::platform
