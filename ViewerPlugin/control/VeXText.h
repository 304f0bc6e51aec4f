#pragma once
// Small text helpers of the control's form files.

#include <string>
#include <string_view>

class QLabel;

namespace vex {

// A URL as it may appear in a log line: user info, query and fragment removed (they may carry
// a session or a password).
std::string UrlForLog(std::string_view url);

// The status line's text in the given CSS colour.
void SetStatusText(QLabel* label, std::string_view text, const char* colour);

}  // namespace vex
