#include "ViewerPlugin/core/Rtf.h"

#include <array>
#include <cstdint>

#include "ViewerPlugin/text/Text.h"

namespace vex {

namespace {

bool IsLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }

int HexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// The Windows-1252 byte of a code point, or -1.
int Cp1252Byte(char32_t cp) {
    // ASCII and the range 0xA0..0xFF map to themselves. Only 0x80..0x9F needs the lookup, which
    // skips bytes that have no character.
    if (cp < 0x80) return static_cast<int>(cp);
    if (cp >= 0xA0 && cp <= 0xFF) return static_cast<int>(cp);
    for (int b = 0x80; b < 0xA0; ++b) {
        const char32_t mapped = Cp1252Char(static_cast<unsigned char>(b));
        if (mapped == cp && mapped != 0xFFFD) return b;
    }
    return -1;
}

void AppendEscaped(std::string& out, std::string_view text) {
    static const char* const kHex = "0123456789abcdef";
    for (const char32_t cp : Utf8ToUtf32(text)) {
        // Braces and the backslash are RTF syntax, so they are escaped; "{" becomes "\{".
        if (cp == '\\' || cp == '{' || cp == '}') {
            out += '\\';
            out += static_cast<char>(cp);
        } else if (cp == '\t') {
            out += "\\tab ";
        } else if (cp == '\n') {
            out += "\\line ";
        } else if (cp < 0x20 || cp == 0x7F) {
            // Other control characters carry nothing a reader could show.
        } else if (cp < 0x80) {
            out += static_cast<char>(cp);
        } else if (const int b = Cp1252Byte(cp); b >= 0) {
            out += "\\'";
            out += kHex[(b >> 4) & 0xF];
            out += kHex[b & 0xF];
        } else {
            // \uN takes a signed 16-bit number; "?" is what an older reader shows instead.
            auto unit = [&out](uint32_t u) {
                out += "\\u";
                out += std::to_string(u >= 0x8000 ? static_cast<int32_t>(u) - 0x10000 : static_cast<int32_t>(u));
                out += '?';
            };
            if (cp >= 0x10000 && cp <= 0x10FFFF) {
                const uint32_t v = static_cast<uint32_t>(cp) - 0x10000;
                unit(0xD800 + (v >> 10));
                unit(0xDC00 + (v & 0x3FF));
            } else {
                unit(static_cast<uint32_t>(cp));
            }
        }
    }
}

// Destinations whose text is no part of the document.
bool IsSkippedDestination(std::string_view word) {
    // The list is consulted only for the first control word of a group, the position where RTF
    // names a destination.
    static const char* const kNames[] = {
        "fonttbl",   "colortbl", "stylesheet", "info",     "pict",       "object",   "header",   "headerl",
        "headerr",   "headerf",  "footer",     "footerl",  "footerr",    "footerf",  "footnote", "fldinst",
        "listtable", "listoverridetable",      "revtbl",   "rsidtbl",    "generator", "xmlnstbl", "themedata",
        "colorschememapping",    "datastore",  "latentstyles", "pgdsctbl", "mmathPr", "nonshppict", "shp",
        "pntext",    "pntxta",   "pntxtb",     "filetbl",  "annotation", "atnid",    "atnauthor", "bkmkstart",
        "bkmkend",   "comment",  "template",   "userprops", "xe",        "tc",       "txe",      "private"};
    for (const char* name : kNames)
        if (word == name) return true;
    return false;
}

struct GroupState {
    bool Bold = false;
    bool Italic = false;
    bool Underline = false;
    bool Skip = false;
    int UcSkip = 1;
    TRtfAlign Align = TRtfAlign::Left;
};

class Reader {
public:
    explicit Reader(std::string_view input) : in_(input) {}

    TRtfDocument Run(std::string* error) {
        size_t pos = 0;
        // Text beyond the limit is dropped and reading continues on the rest, so a document still
        // comes back along with the error.
        if (in_.size() > kRtfMaxInput) {
            in_ = in_.substr(0, kRtfMaxInput);
            Fail("text longer than " + std::to_string(kRtfMaxInput) + " bytes");
        }
        while (pos < in_.size()) {
            const char c = in_[pos];
            if (c == '{') {
                ++pos;
                // At the depth limit the group is skipped whole rather than read with the
                // enclosing state.
                if (stack_.size() >= static_cast<size_t>(kRtfMaxDepth)) {
                    Fail("groups nested too deeply");
                    pos = SkipGroup(pos);
                    continue;
                }
                // The new group starts from a copy of the enclosing state.
                stack_.push_back(state_);
                groupStart_ = true;
                continue;
            }
            if (c == '}') {
                ++pos;
                // A stray "}" is recorded as an error and otherwise ignored, so the current state
                // is kept.
                if (stack_.empty()) {
                    Fail("unbalanced groups");
                    continue;
                }
                state_ = stack_.back();
                stack_.pop_back();
                pendingSkip_ = 0;
                groupStart_ = false;
                continue;
            }
            // Only the token right after "{" sees groupStart_ as true; every other token clears
            // it.
            const bool wasGroupStart = groupStart_;
            groupStart_ = false;
            if (c == '\\') {
                pos = ControlAt(pos, wasGroupStart);
                continue;
            }
            ++pos;
            // Raw line breaks are layout in RTF, not text. Paragraphs come only from control
            // words.
            if (c == '\r' || c == '\n' || c == '\0') continue;
            TextByte(static_cast<unsigned char>(c));
        }
        // Unclosed groups are reported, but their text is kept.
        if (!stack_.empty()) Fail("unbalanced groups");
        FlushSurrogate();
        // A last paragraph without \par is kept, and empty input still yields one paragraph.
        if (!current_.Runs.empty() || doc_.Paragraphs.empty()) EndParagraph();
        if (error != nullptr) *error = error_;
        return std::move(doc_);
    }

private:
    void Fail(const std::string& message) {
        // Only the first failure is kept.
        if (error_.empty()) error_ = message;
    }

    // Skips the group whose "{" was just read; returns the position after its "}".
    size_t SkipGroup(size_t pos) {
        int depth = 1;
        while (pos < in_.size() && depth > 0) {
            const char c = in_[pos++];
            if (c == '\\') {
                // An escaped character is skipped together with its backslash, so "\{" and "\}" do
                // not change the depth.
                if (pos < in_.size()) ++pos;
            } else if (c == '{') {
                ++depth;
            } else if (c == '}') {
                --depth;
            }
        }
        return pos;
    }

    size_t ControlAt(size_t pos, bool atGroupStart) {
        ++pos;  // the backslash
        if (pos >= in_.size()) return pos;
        const char c = in_[pos];
        if (!IsLetter(c)) {
            ++pos;
            switch (c) {
                case '\'': {
                    int value = -1;
                    // With fewer than two hex digits the symbol is dropped, and whatever follows
                    // is read as ordinary text.
                    if (pos + 1 < in_.size() && HexValue(in_[pos]) >= 0 && HexValue(in_[pos + 1]) >= 0) {
                        value = HexValue(in_[pos]) * 16 + HexValue(in_[pos + 1]);
                        pos += 2;
                    }
                    if (value >= 0) TextByte(static_cast<unsigned char>(value));
                    break;
                }
                case '*':
                    // An optional destination: a reader that does not know it skips it.
                    if (atGroupStart) state_.Skip = true;
                    break;
                case '\\':
                case '{':
                case '}':
                    TextByte(static_cast<unsigned char>(c));
                    break;
                case '~':
                    Char(0xA0);
                    break;
                case '_':
                    Char(0x2011);
                    break;
                case '\r':
                case '\n':
                    // A backslash before a raw line break ends the paragraph, as \par does.
                    Word("par", false, 0);
                    break;
                default:
                    break;  // "\-" and unknown symbols carry no text
            }
            return pos;
        }
        const size_t start = pos;
        while (pos < in_.size() && IsLetter(in_[pos]) && pos - start < 32) ++pos;
        while (pos < in_.size() && IsLetter(in_[pos])) ++pos;  // an over-long word is cut, not split
        const std::string_view word = in_.substr(start, std::min<size_t>(pos - start, 32));
        bool hasParam = false;
        bool negative = false;
        int64_t param = 0;
        // A '-' is a sign only when a digit follows it; otherwise it is left for the text.
        if (pos < in_.size() && in_[pos] == '-' && pos + 1 < in_.size() && IsDigit(in_[pos + 1])) {
            negative = true;
            ++pos;
        }
        while (pos < in_.size() && IsDigit(in_[pos])) {
            hasParam = true;
            // Once the value reaches 10^11, further digits are still consumed but no longer change
            // it, which keeps it far inside int64.
            if (param < 100000000000LL) param = param * 10 + (in_[pos] - '0');
            ++pos;
        }
        if (negative) param = -param;
        // One space after a control word is its delimiter, not text.
        if (pos < in_.size() && in_[pos] == ' ') ++pos;
        if (word == "bin") {
            // Binary data of the given length follows; it is skipped, bounded by what is left.
            const uint64_t left = in_.size() - pos;
            const uint64_t n = hasParam && param > 0 ? static_cast<uint64_t>(param) : 0;
            pos += static_cast<size_t>(n > left ? left : n);
            return pos;
        }
        // A skip set here lasts until this group's "}" restores the saved state.
        if (atGroupStart && IsSkippedDestination(word)) state_.Skip = true;
        Word(word, hasParam, param);
        return pos;
    }

    void Word(std::string_view word, bool hasParam, int64_t param) {
        // "\b" and "\b1" switch bold on; "\b0" switches it off.
        const bool on = !hasParam || param != 0;
        if (word == "b") state_.Bold = on;
        else if (word == "i") state_.Italic = on;
        else if (word == "ul" || word == "uld" || word == "uldb" || word == "ulw" || word == "uldash" || word == "ulth")
            state_.Underline = on;
        else if (word == "ulnone") state_.Underline = false;
        else if (word == "plain") {
            state_.Bold = state_.Italic = state_.Underline = false;
        } else if (word == "pard") state_.Align = TRtfAlign::Left;
        else if (word == "ql" || word == "qj" || word == "qd") state_.Align = TRtfAlign::Left;
        else if (word == "qc") state_.Align = TRtfAlign::Center;
        else if (word == "qr") state_.Align = TRtfAlign::Right;
        else if (word == "uc") state_.UcSkip = hasParam && param >= 0 && param <= 8 ? static_cast<int>(param) : 1;
        else if (word == "u" && hasParam) {
            if (state_.Skip) return;
            int64_t v = param;
            if (v < 0) v += 65536;
            if (v >= 0 && v <= 0xFFFF) Unit(static_cast<char16_t>(v));
            pendingSkip_ = state_.UcSkip;
            return;
        } else if (word == "par" || word == "sect" || word == "page") {
            if (state_.Skip) return;
            // A high surrogate still waiting at a paragraph end becomes U+FFFD within the
            // paragraph it came from.
            FlushSurrogate();
            EndParagraph();
        } else if (word == "line") Char('\n');
        else if (word == "tab") Char('\t');
        else if (word == "emdash") Char(0x2014);
        else if (word == "endash") Char(0x2013);
        else if (word == "bullet") Char(0x2022);
        else if (word == "lquote") Char(0x2018);
        else if (word == "rquote") Char(0x2019);
        else if (word == "ldblquote") Char(0x201C);
        else if (word == "rdblquote") Char(0x201D);
        else {
            // Any other control word still counts as one character skipped after \uN.
            if (pendingSkip_ > 0) --pendingSkip_;
            return;
        }
    }

    void TextByte(unsigned char byte) {
        if (pendingSkip_ > 0) {
            // Fallback bytes are consumed here, before Char. This way a high surrogate's "?" does
            // not flush the surrogate before its low half arrives.
            --pendingSkip_;
            return;
        }
        Char(Cp1252Char(byte));
    }

    void Unit(char16_t u) {
        // A high surrogate waits for its partner, and any earlier unpaired one becomes U+FFFD.
        if (u >= 0xD800 && u <= 0xDBFF) {
            FlushSurrogate();
            highSurrogate_ = u;
            return;
        }
        if (u >= 0xDC00 && u <= 0xDFFF) {
            if (highSurrogate_ != 0) {
                const char32_t cp = 0x10000 + ((static_cast<char32_t>(highSurrogate_) - 0xD800) << 10) + (u - 0xDC00);
                highSurrogate_ = 0;
                Put(cp);
            } else {
                Put(0xFFFD);
            }
            return;
        }
        FlushSurrogate();
        // A zero unit is shown as U+FFFD; Put would otherwise drop it as a control character.
        Put(u == 0 ? 0xFFFD : u);
    }

    void FlushSurrogate() {
        if (highSurrogate_ != 0) {
            highSurrogate_ = 0;
            Put(0xFFFD);
        }
    }

    void Char(char32_t cp) {
        if (state_.Skip) return;
        // Plain text and symbol words also count against pending fallbacks.
        if (pendingSkip_ > 0) {
            --pendingSkip_;
            return;
        }
        FlushSurrogate();
        Put(cp);
    }

    void Put(char32_t cp) {
        if (state_.Skip) return;
        // Control characters other than tab and newline never reach the text.
        if ((cp < 0x20 && cp != '\t' && cp != '\n') || cp == 0x7F) return;
        // A new run starts only when a formatting flag changes. "a{\b b}c" gives three runs, while
        // "ab" gives one.
        if (current_.Runs.empty() || current_.Runs.back().Bold != state_.Bold ||
            current_.Runs.back().Italic != state_.Italic || current_.Runs.back().Underline != state_.Underline) {
            TRtfRun run;
            run.Bold = state_.Bold;
            run.Italic = state_.Italic;
            run.Underline = state_.Underline;
            current_.Runs.push_back(std::move(run));
        }
        AppendUtf8(current_.Runs.back().Text, cp);
    }

    void EndParagraph() {
        // The paragraph takes the alignment in force when it ends, not the one in force when it
        // began.
        current_.Align = state_.Align;
        doc_.Paragraphs.push_back(std::move(current_));
        current_ = TRtfParagraph{};
    }

    std::string_view in_;
    std::vector<GroupState> stack_;
    GroupState state_;
    bool groupStart_ = false;
    int pendingSkip_ = 0;
    char16_t highSurrogate_ = 0;
    TRtfParagraph current_;
    TRtfDocument doc_;
    std::string error_;
};

}  // namespace

std::string TRtfDocument::PlainText() const {
    std::string out;
    for (size_t i = 0; i < Paragraphs.size(); ++i) {
        // Paragraphs are joined by "\n", with no newline after the last one.
        if (i > 0) out += '\n';
        for (const TRtfRun& run : Paragraphs[i].Runs) out += run.Text;
    }
    return out;
}

bool LooksLikeRtf(std::string_view text) {
    size_t i = 0;
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t' || text[i] == '\r' || text[i] == '\n')) ++i;
    // Blanks are allowed before "{\rtf"; the version number that follows is not checked.
    return text.substr(i, 5) == "{\\rtf";
}

std::string WriteRtf(const TRtfDocument& doc) {
    std::string out = "{\\rtf1\\ansi\\ansicpg1252\\deff0{\\fonttbl{\\f0\\fswiss Arial;}}\\uc1\\f0\\fs20\r\n";
    for (const TRtfParagraph& p : doc.Paragraphs) {
        out += "\\pard";
        out += p.Align == TRtfAlign::Center ? "\\qc" : p.Align == TRtfAlign::Right ? "\\qr" : "\\ql";
        out += ' ';
        // Formatting starts off in every paragraph, and the switches emitted below are only the
        // differences from the previous run.
        bool bold = false, italic = false, underline = false;
        for (const TRtfRun& run : p.Runs) {
            // An empty run would only add needless switches.
            if (run.Text.empty()) continue;
            std::string switches;
            if (run.Bold != bold) switches += run.Bold ? "\\b" : "\\b0";
            if (run.Italic != italic) switches += run.Italic ? "\\i" : "\\i0";
            if (run.Underline != underline) switches += run.Underline ? "\\ul" : "\\ulnone";
            if (!switches.empty()) out += switches + ' ';
            bold = run.Bold;
            italic = run.Italic;
            underline = run.Underline;
            AppendEscaped(out, run.Text);
        }
        // Formatting is switched off before \par because in RTF \pard does not reset character
        // formatting, and the next paragraph assumes it starts plain.
        if (bold) out += "\\b0";
        if (italic) out += "\\i0";
        if (underline) out += "\\ulnone";
        out += "\\par\r\n";
    }
    out += "}\r\n";
    return out;
}

namespace {

TRtfDocument LinesToDocument(std::string_view text) {
    TRtfDocument doc;
    while (true) {
        // Each "\n" ends a paragraph, so "a\n" gives two paragraphs, the second empty. CR LF line
        // ends lose their CR.
        const size_t nl = text.find('\n');
        std::string_view line = text.substr(0, nl);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        TRtfParagraph p;
        // Only what a document can hold: valid UTF-8, tabs, no other control characters.
        std::string clean;
        for (const char32_t cp : Utf8ToUtf32(line))
            if ((cp >= 0x20 && cp != 0x7F) || cp == '\t') AppendUtf8(clean, cp);
        // An empty line gives a paragraph with no runs.
        if (!clean.empty()) p.Runs.push_back(TRtfRun{std::move(clean), false, false, false});
        doc.Paragraphs.push_back(std::move(p));
        if (nl == std::string_view::npos) break;
        text.remove_prefix(nl + 1);
    }
    return doc;
}

}  // namespace

TRtfDocument ReadRtf(std::string_view rtf, std::string* error) {
    if (error != nullptr) error->clear();
    if (!LooksLikeRtf(rtf)) {
        // Non-RTF text is capped at the same limit as RTF input and read as plain lines.
        if (rtf.size() > kRtfMaxInput && error != nullptr)
            *error = "text longer than " + std::to_string(kRtfMaxInput) + " bytes";
        return LinesToDocument(rtf.substr(0, std::min(rtf.size(), kRtfMaxInput)));
    }
    Reader reader(rtf);
    return reader.Run(error);
}

std::string RtfPlainText(std::string_view rtf) { return ReadRtf(rtf).PlainText(); }

std::string PlainTextToRtf(std::string_view text) {
    // Empty text gives a document with no paragraphs, so the output is only the header and the
    // closing "}".
    return WriteRtf(text.empty() ? TRtfDocument{} : LinesToDocument(text));
}

}  // namespace vex
