/*
 * Holds an ini file as its list of lines and answers reads and writes by scanning them:
 * FindSection finds a header, FindKey searches the lines after it up to the next header, and the
 * Read and Write methods build on both. Load splits the text into lines and Text joins them again
 * with LF, so lines the code does not parse survive a load and a save.
 */
#include "platform/IniFile.h"

#include <charconv>

#include "platform/FileIo.h"

namespace vex::platform {
namespace {

constexpr int64_t kMaxFileSize = 16 * 1024 * 1024;

// Every byte of 32 or below counts as blank, so tabs and other control bytes are trimmed like
// spaces; UTF-8 bytes stay.
std::string_view Trimmed(std::string_view s) {
    while (!s.empty() && static_cast<unsigned char>(s.front()) <= 32) s.remove_prefix(1);
    while (!s.empty() && static_cast<unsigned char>(s.back()) <= 32) s.remove_suffix(1);
    return s;
}

char Lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; }

// Case is folded for ASCII only: "KEY" matches "key", but other letters must match exactly.
bool SameName(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        if (Lower(a[i]) != Lower(b[i])) return false;
    }
    return true;
}

// The name of a "[Section]" line, or nullopt.
std::optional<std::string_view> SectionName(std::string_view line) {
    const std::string_view t = Trimmed(line);
    // Needs both brackets at the ends of the trimmed line; "[]" is a section with an empty name.
    if (t.size() < 2 || t.front() != '[' || t.back() != ']') return std::nullopt;
    return Trimmed(t.substr(1, t.size() - 2));
}

bool IsComment(std::string_view line) {
    const std::string_view t = Trimmed(line);
    return t.empty() || t.front() == ';' || t.front() == '#';
}

}  // namespace

IniFile::IniFile(std::string fileName) : fileName_(std::move(fileName)) {}

bool IniFile::Load(std::string* error) {
    // Cleared first, so a missing or unreadable file leaves an empty ini rather than the previous
    // content.
    lines_.clear();
    std::string text;
    switch (ReadRegularFile(fileName_, text, kMaxFileSize, error)) {
        case ReadResult::Missing: return true;
        case ReadResult::Failed: return false;
        case ReadResult::Ok: break;
    }
    // Editors save with a UTF-8 byte-order mark and with CR LF, LF or (old Mac) CR line ends.
    std::string_view rest = text;
    if (rest.substr(0, 3) == "\xEF\xBB\xBF") rest.remove_prefix(3);
    while (!rest.empty()) {
        const size_t end = rest.find_first_of("\r\n");
        lines_.emplace_back(rest.substr(0, end));
        if (end == std::string_view::npos) break;
        // A CR followed directly by LF is one line end, any other CR or LF is one each: "a CR LF
        // b" gives two lines, "a LF LF b" gives three. A final line end adds no empty line,
        // because the loop stops once nothing is left.
        const size_t next = (rest[end] == '\r' && end + 1 < rest.size() && rest[end + 1] == '\n') ? end + 2 : end + 1;
        rest.remove_prefix(next);
    }
    return true;
}

std::string IniFile::Text() const {
    std::string text;
    for (const auto& line : lines_) {
        text += line;
        text += '\n';
    }
    return text;
}

bool IniFile::UpdateFile(std::string* error) const {
    // Keep the mode of the file replaced; a new file is private to the user.
    return ReplaceFileContents(fileName_, Text(), 0600, true, error);
}

long IniFile::FindSection(std::string_view section) const {
    const std::string_view wanted = Trimmed(section);
    for (size_t i = 0; i < lines_.size(); ++i) {
        const auto name = SectionName(lines_[i]);
        if (name && SameName(*name, wanted)) return static_cast<long>(i);
    }
    return -1;
}

long IniFile::FindKey(long header, std::string_view key) const {
    const std::string_view wanted = Trimmed(key);
    // The search stops at the next header, so a same-named key in a later section is never found;
    // the key is the trimmed text before the first '='.
    for (size_t i = static_cast<size_t>(header) + 1; i < lines_.size(); ++i) {
        if (SectionName(lines_[i])) break;
        if (IsComment(lines_[i])) continue;
        const size_t eq = lines_[i].find('=');
        if (eq == std::string::npos) continue;
        if (SameName(Trimmed(std::string_view(lines_[i]).substr(0, eq)), wanted)) return static_cast<long>(i);
    }
    return -1;
}

std::optional<std::string> IniFile::ReadString(std::string_view section, std::string_view key) const {
    const long header = FindSection(section);
    if (header < 0) return std::nullopt;
    const long line = FindKey(header, key);
    if (line < 0) return std::nullopt;
    const std::string& text = lines_[static_cast<size_t>(line)];
    // Everything after the first '=' is returned untrimmed: "Key = a=b" yields " a=b".
    return text.substr(text.find('=') + 1);
}

std::string IniFile::ReadString(std::string_view section, std::string_view key, std::string_view fallback) const {
    auto value = ReadString(section, key);
    return value ? *value : std::string(fallback);
}

int32_t IniFile::ReadInteger(std::string_view section, std::string_view key, int32_t fallback) const {
    const auto value = ReadString(section, key);
    if (!value) return fallback;
    std::string_view t = Trimmed(*value);
    // std::from_chars takes no leading '+', so one is removed here and "++5" is refused; trailing
    // text such as "5x" and out-of-range numbers also give the fallback.
    if (!t.empty() && t.front() == '+') t.remove_prefix(1);
    if (t.empty() || t.front() == '+') return fallback;
    int32_t result = 0;
    const auto r = std::from_chars(t.data(), t.data() + t.size(), result);
    if (r.ec != std::errc() || r.ptr != t.data() + t.size()) return fallback;
    return result;
}

void IniFile::WriteString(std::string_view section, std::string_view key, std::string_view value) {
    const std::string_view cleanKey = Trimmed(key);
    // A line break in a value would end the line: keep only what stands before it.
    value = value.substr(0, value.find_first_of("\r\n"));
    const long header = FindSection(section);
    if (header < 0) {
        // A new section is set off by one blank line unless the file is empty or already ends
        // blank.
        if (!lines_.empty() && !Trimmed(lines_.back()).empty()) lines_.emplace_back();
        lines_.push_back("[" + std::string(Trimmed(section)) + "]");
        lines_.push_back(std::string(cleanKey) + "=" + std::string(value));
        return;
    }
    const long line = FindKey(header, cleanKey);
    if (line >= 0) {
        std::string& text = lines_[static_cast<size_t>(line)];
        // Keeps everything up to and including the first '=', so the key's spelling and spacing
        // stay as found.
        text = text.substr(0, text.find('=') + 1) + std::string(value);
        return;
    }
    // After the section's last non-blank line.
    size_t insertAt = static_cast<size_t>(header) + 1;
    // With "[A]", "x=1", "", "[B]", insertAt ends at 2, so the new key goes before the blank line
    // that separates the sections.
    for (size_t i = insertAt; i < lines_.size() && !SectionName(lines_[i]); ++i) {
        if (!Trimmed(lines_[i]).empty()) insertAt = i + 1;
    }
    lines_.insert(lines_.begin() + static_cast<long>(insertAt), std::string(cleanKey) + "=" + std::string(value));
}

void IniFile::WriteInteger(std::string_view section, std::string_view key, int64_t value) {
    WriteString(section, key, std::to_string(value));
}

}  // namespace vex::platform
