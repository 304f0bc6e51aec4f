#pragma once
// Small text helpers on UTF-8 std::string. Case rules are ASCII-only, as DICOM codes and the
// system's keys are ASCII.

#include <string>
#include <string_view>
#include <vector>

namespace vex {

// Removes spaces and control characters (code <= 32) from the ends, as the system's Trim does.
std::string_view TrimView(std::string_view s);
std::string Trim(std::string_view s);
std::string TrimLeft(std::string_view s);
std::string TrimRight(std::string_view s);

std::string UpperCase(std::string_view s);
std::string LowerCase(std::string_view s);
bool SameText(std::string_view a, std::string_view b);
bool StartsText(std::string_view prefix, std::string_view s);
bool EndsText(std::string_view suffix, std::string_view s);

// The parts of a multi-valued text between `sep` characters: an empty part between two
// separators counts, none follows a final separator, an empty text has no parts.
std::vector<std::string_view> SplitValues(std::string_view text, char sep = '\\');

// Replaces every occurrence of `from` (not empty) by `to`.
std::string ReplaceAll(std::string_view s, std::string_view from, std::string_view to);

}  // namespace vex
