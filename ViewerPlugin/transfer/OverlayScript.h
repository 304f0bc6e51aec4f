#pragma once
// "OverlayMapping.script": the server's choice of header values for the panes' corner texts, one
// definition per block opened by a line "BEGIN", with one "Key=value;" statement a line and "//"
// comments. A key applies to the definition opened last; a label key appends its value (with its
// ";") to that label's template, which starts as "[EMPTY]".

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "ViewerPlugin/view/pane/PaneTypes.h"

namespace vex {

// More definitions than this are not read (the rest of the script is ignored with a warning).
inline constexpr size_t kMaxOverlayDefinitions = 1000;
// A label's template grows no longer than this: from the statement that would take it further
// on, the label's statements of that definition are ignored, with one warning. Every draw of a
// pane expands and lays out its labels, so one long label would hold each draw.
inline constexpr size_t kMaxOverlayLabelBytes = 4096;

// The value of one statement: the comment cut first, then the text after the first "=" up to and
// including the next ";" (the line's start through its first ";" without "="); empty without ";".
std::string GetScriptValue(std::string_view line);

// The script's bytes as lines: LF or CR LF ends a line; UTF-8 when the bytes are valid UTF-8,
// otherwise Windows-1252.
std::vector<std::string> OverlayScriptLines(std::string_view bytes);

// Parses the lines into definitions, in file order. False (and `out` untouched) when the script
// opens no definition. A "Color" value that is no integer is skipped with a warning naming the
// line.
bool ParseOverlayScript(const std::vector<std::string>& lines, TdcmOverlayArray& out);

}  // namespace vex
