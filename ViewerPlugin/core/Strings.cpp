/*
 * Byte-level text helpers cover trimming, ASCII case mapping and case-blind comparison, substring
 * replacement and splitting on one separator. Case changes touch only 'a'..'z' and 'A'..'Z'. The
 * bytes of multibyte UTF-8 characters are all 0x80 or above, so they pass through unchanged and
 * SameText compares them exactly.
 */
#include "ViewerPlugin/core/Strings.h"

namespace vex {
namespace {

// The cast keeps UTF-8 bytes 0x80 and above from counting as blanks, which they would as negative
// signed chars.
constexpr bool IsBlank(char c) { return static_cast<unsigned char>(c) <= 32; }
constexpr char Upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c; }
constexpr char Lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; }

}  // namespace

// The result points into s, so it is valid only while the caller's storage lives; an all-blank
// text gives an empty view.
std::string_view TrimView(std::string_view s) {
    size_t b = 0;
    size_t e = s.size();
    while (b < e && IsBlank(s[b])) ++b;
    while (e > b && IsBlank(s[e - 1])) --e;
    return s.substr(b, e - b);
}

std::string Trim(std::string_view s) { return std::string(TrimView(s)); }

std::string TrimLeft(std::string_view s) {
    size_t b = 0;
    while (b < s.size() && IsBlank(s[b])) ++b;
    return std::string(s.substr(b));
}

std::string TrimRight(std::string_view s) {
    size_t e = s.size();
    while (e > 0 && IsBlank(s[e - 1])) --e;
    return std::string(s.substr(0, e));
}

std::string UpperCase(std::string_view s) {
    std::string r(s);
    for (char& c : r) c = Upper(c);
    return r;
}

std::string LowerCase(std::string_view s) {
    std::string r(s);
    for (char& c : r) c = Lower(c);
    return r;
}

bool SameText(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        if (Upper(a[i]) != Upper(b[i])) return false;
    }
    return true;
}

bool StartsText(std::string_view prefix, std::string_view s) {
    return s.size() >= prefix.size() && SameText(s.substr(0, prefix.size()), prefix);
}

bool EndsText(std::string_view suffix, std::string_view s) {
    return s.size() >= suffix.size() && SameText(s.substr(s.size() - suffix.size()), suffix);
}

std::string ReplaceAll(std::string_view s, std::string_view from, std::string_view to) {
    // An empty `from` would match at every position without advancing, so the text comes back
    // unchanged instead. Matches are taken left to right without overlap: replacing "aa" by "b" in
    // "aaa" gives "ba".
    if (from.empty()) return std::string(s);
    std::string r;
    r.reserve(s.size());
    size_t pos = 0;
    while (true) {
        size_t hit = s.find(from, pos);
        if (hit == std::string_view::npos) break;
        r.append(s.substr(pos, hit - pos));
        r.append(to);
        pos = hit + from.size();
    }
    r.append(s.substr(pos));
    return r;
}

std::vector<std::string_view> SplitValues(std::string_view text, char sep) {
    std::vector<std::string_view> parts;
    size_t start = 0;
    // Stopping at the end means a final separator adds no empty part: with ';' the text "a;;b;"
    // gives "a", "", "b".
    while (start < text.size()) {
        const size_t at = text.find(sep, start);
        if (at == std::string_view::npos) {
            parts.push_back(text.substr(start));
            break;
        }
        parts.push_back(text.substr(start, at - start));
        start = at + 1;
    }
    return parts;
}

}  // namespace vex
