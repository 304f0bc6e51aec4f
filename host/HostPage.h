#pragma once
// The page that embeds the viewer, as the host replays it: one property put per line,
// "Name<TAB>Value", in the order the page's script makes them. Text is UTF-8; a line may end in
// CR LF; a byte-order mark at the start is skipped. Empty lines are ignored. Everything after the
// first TAB is the value, so a value may be empty or hold further tabs.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/component/Component.h"

namespace vex::host {

struct TPagePut {
    std::string Name;
    std::string Value;
    int Line = 0;  // 1-based line of the page
};

struct TPage {
    std::vector<TPagePut> Puts;
    // One sentence per line that is no put: its number and its first characters up to a space
    // or tab (never the value, which may be a session value).
    std::vector<std::string> Errors;
};

TPage ParsePage(std::string_view text);

// What a page script would hand over: `SetImageCount` as an integer when its text is a decimal
// number in range, every other value as text.
component::TVariant PutValue(const TPagePut& put);

// Reads the page from an http(s) URL (through the shared cookie store, so that the session
// cookies the answer sets stay with this process, as in a browser) or from a local file.
// Pages above 64 MiB are refused.
bool LoadPage(const std::string& source, std::string& text, std::string& error);

// The text of a result code for messages ("DISP_E_UNKNOWNNAME", or the hexadecimal code).
std::string ResultText(component::HRESULT hr);

}  // namespace vex::host
