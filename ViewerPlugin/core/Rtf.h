#pragma once
// Rich text as the report sections store it: a small RTF codec.
//
// The writer emits plain RTF 1 in Windows-1252 (\ansicpg1252) with paragraphs aligned left,
// centred or right and runs in bold, italic and underline; characters outside Windows-1252 go as
// \uN? (N signed 16-bit, surrogate pairs for the rest). The reader takes that and what rich-edit
// controls write: unknown destinations and "\*" groups are skipped, \'hh bytes are Windows-1252,
// \uN honours \ucN. Input is bounded (size and group depth); anything malformed reads as far as it
// makes sense and never faults, so its plain text can always be shown.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace vex {

enum class TRtfAlign : uint8_t { Left, Center, Right };

struct TRtfRun {
    std::string Text;  // UTF-8; may hold "\t" and "\n" (a line break inside the paragraph)
    bool Bold = false;
    bool Italic = false;
    bool Underline = false;
    bool operator==(const TRtfRun&) const = default;
};

struct TRtfParagraph {
    TRtfAlign Align = TRtfAlign::Left;
    std::vector<TRtfRun> Runs;
    bool operator==(const TRtfParagraph&) const = default;
};

struct TRtfDocument {
    std::vector<TRtfParagraph> Paragraphs;
    bool operator==(const TRtfDocument&) const = default;
    // Paragraph texts joined with "\n".
    std::string PlainText() const;
};

// Larger input is not read past this many bytes.
inline constexpr size_t kRtfMaxInput = 16u * 1024u * 1024u;
// Groups nested deeper than this are skipped whole.
inline constexpr int kRtfMaxDepth = 64;

// True when the text starts (after blanks) with "{\rtf".
bool LooksLikeRtf(std::string_view text);

std::string WriteRtf(const TRtfDocument& doc);
// A document from RTF; text that is no RTF becomes one paragraph per line. `error` (optional) says
// what was wrong when the input was damaged (the document then holds what could be read).
TRtfDocument ReadRtf(std::string_view rtf, std::string* error = nullptr);
// The plain text of a stored section (RTF or plain text).
std::string RtfPlainText(std::string_view rtf);
// RTF of plain text: one paragraph per line, no styles.
std::string PlainTextToRtf(std::string_view text);

}  // namespace vex
