/*
 * Checks the RTF reader and writer. A sample document written by WriteRtf must read back
 * unchanged. Rich edit output and hand-made edge cases must give the expected plain text, and
 * damaged input must give its readable text plus an error message. Plain text must become RTF that
 * reads back as the same text. The last test pipes the writer's output through the external unrtf
 * program, so it fails when that tool cannot be run.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <string>

#include "ViewerPlugin/core/Rtf.h"
#include "tests/support/TestSupport.h"

namespace vex {
namespace {

// Covers runs with different combinations of the three flags, the RTF special characters {, } and
// backslash, and characters of one to four UTF-8 bytes, all of which must survive a round trip.
TRtfDocument Sample() {
    TRtfDocument doc;
    TRtfParagraph p1;
    p1.Runs = {{"Plain ", false, false, false}, {"bold", true, false, false}, {" and ", false, false, false},
               {"all three", true, true, true}, {" caf\xC3\xA9 {x} a\\b", false, false, false}};
    TRtfParagraph p2;
    p2.Align = TRtfAlign::Center;
    p2.Runs = {{"centred \xE2\x82\xAC and \xF0\x9F\x98\x80 and \xE4\xB8\xAD", false, true, false}};
    TRtfParagraph p3;  // an empty line between two others
    TRtfParagraph p4;
    p4.Align = TRtfAlign::Right;
    // A tab and a newline inside a run check that control characters come back inside the same run
    // and paragraph.
    p4.Runs = {{"tab\there\nline", false, false, true}};
    doc.Paragraphs = {p1, p2, p3, p4};
    return doc;
}

TEST(Rtf, WrittenDocumentReadsBackUnchanged) {
    const TRtfDocument doc = Sample();
    const std::string rtf = WriteRtf(doc);
    EXPECT_NE(rtf.find("\\ansicpg1252"), std::string::npos);
    EXPECT_NE(rtf.find("caf\\'e9"), std::string::npos);
    EXPECT_NE(rtf.find("\\'80"), std::string::npos);     // the euro sign is in Windows-1252
    EXPECT_NE(rtf.find("\\u20013?"), std::string::npos);  // U+4E2D is not
    EXPECT_NE(rtf.find("\\u-10179?\\u-8704?"), std::string::npos);  // U+1F600 as a surrogate pair
    std::string error;
    // The whole document read back is compared with the one written, and well-formed input must
    // leave the error string empty.
    EXPECT_EQ(ReadRtf(rtf, &error), doc);
    EXPECT_EQ(error, "");
    for (char c : rtf) EXPECT_LT(static_cast<unsigned char>(c), 0x80u);  // 7-bit as RTF wants
}

// The font table, the colour table, the \* generator group and the unknown \* destination must add
// no text, while \lang, \f and \fs only change formatting.
TEST(Rtf, ReadsRichEditOutput) {
    // What a Windows rich edit writes, with its generator group, colour table and \uN fallbacks.
    const std::string rtf =
        "{\\rtf1\\ansi\\ansicpg1252\\deff0\\deflang1031{\\fonttbl{\\f0\\fnil\\fcharset0 Tahoma;}"
        "{\\f1\\fnil Arial;}}\r\n{\\colortbl ;\\red255\\green0\\blue0;}\r\n"
        "{\\*\\generator Msftedit 5.41.21.2510;}\\viewkind4\\uc1\\pard\\lang1031\\f0\\fs16 Befund: "
        "Caf\\'e9 \\b fett\\b0  \\u8364?\\par\r\n\\pard\\qc\\i zentriert\\i0\\par\r\n"
        "\\pard\\ul unter\\ulnone strichen {\\*\\unknowndest hidden} end\\par\r\n}\r\n";
    const TRtfDocument doc = ReadRtf(rtf);
    ASSERT_EQ(doc.Paragraphs.size(), 3u);
    EXPECT_EQ(doc.PlainText(), "Befund: Caf\xC3\xA9 fett \xE2\x82\xAC\nzentriert\nunterstrichen  end");
    EXPECT_EQ(doc.Paragraphs[1].Align, TRtfAlign::Center);
    EXPECT_TRUE(doc.Paragraphs[0].Runs[1].Bold);
    EXPECT_TRUE(doc.Paragraphs[1].Runs[0].Italic);
    EXPECT_TRUE(doc.Paragraphs[2].Runs[0].Underline);
    // Each \pard resets paragraph properties, so the third paragraph is left-aligned again after
    // the centred second one.
    EXPECT_EQ(doc.Paragraphs[2].Align, TRtfAlign::Left);
}

TEST(Rtf, UnicodeSkipCountsAndEscapes) {
    struct Case {
        const char* rtf;
        const char* plain;
    };
    const Case cases[] = {
        {"{\\rtf1 \\uc2\\u8364\\'80\\'80x}", "\xE2\x82\xAC" "x"},         // two fallback bytes skipped
        {"{\\rtf1 \\uc0\\u8364 x}", "\xE2\x82\xAC" "x"},                  // no fallback
        {"{\\rtf1 {\\uc3\\u233 ?}x}", "\xC3\xA9" "x"},                     // group end cancels the skip
        {"{\\rtf1 a\\~b\\-c\\tab d\\line e}", "a\xC2\xA0" "bc\td\ne"},
        {"{\\rtf1 \\{\\}\\\\}", "{}\\"},
        {"{\\rtf1 \\u-10179?}", "\xEF\xBF\xBD"},                           // lone high surrogate
        {"{\\rtf1 x\\bin3 {{{y}", "xy"},                                   // binary bytes skipped
        {"{\\rtf1 {\\fonttbl{\\f0 Arial;}}{\\info{\\title T}}body}", "body"},
        {"plain text\r\nsecond", "plain text\nsecond"},
    };
    for (const Case& c : cases) EXPECT_EQ(RtfPlainText(c.rtf), c.plain) << c.rtf;
}

TEST(Rtf, DamagedInputReadsWhatItCanAndSaysWhy) {
    std::string error;
    EXPECT_EQ(ReadRtf("{\\rtf1 open group never closed", &error).PlainText(), "open group never closed");
    EXPECT_EQ(error, "unbalanced groups");
    // 10000 nested groups pass the reader's depth limit. The text inside is dropped, but reading
    // resumes after the matching closes, so 'a' and 'b' still come out together with an error.
    std::string deep = "{\\rtf1 a";
    for (int i = 0; i < 10000; ++i) deep += "{";
    deep += "hidden";
    for (int i = 0; i < 10000; ++i) deep += "}";
    deep += "b}";
    EXPECT_EQ(ReadRtf(deep, &error).PlainText(), "ab");
    EXPECT_EQ(error, "groups nested too deeply");
    EXPECT_EQ(RtfPlainText("{\\rtf1 \\'zz\\'4\\u\\uc99\\u99999999999999999999 \\"), "zz4");
}

TEST(Rtf, PlainTextBecomesParagraphs) {
    // The braces in the input must be escaped so they read back literally, and empty input must
    // read back empty.
    const std::string rtf = PlainTextToRtf("one\ntwo {3}");
    EXPECT_TRUE(LooksLikeRtf(rtf));
    EXPECT_EQ(RtfPlainText(rtf), "one\ntwo {3}");
    EXPECT_EQ(RtfPlainText(PlainTextToRtf("")), "");
}

// unrtf, an independent reader, shows our text as it was typed.
TEST(Rtf, UnrtfReadsOurOutput) {
    test::ScopedTempDir dir;
    TRtfDocument doc;
    TRtfParagraph p1;
    p1.Runs = {{"Findings: ", true, false, false}, {"no {acute} change, caf\xC3\xA9", false, false, false}};
    TRtfParagraph p2;
    p2.Align = TRtfAlign::Right;
    p2.Runs = {{"second line", false, true, true}};
    doc.Paragraphs = {p1, p2};
    const std::string path = dir.File("out.rtf");
    // Binary mode writes the bytes exactly. The temporary stream closes at the end of the
    // statement, before unrtf opens the file.
    std::ofstream(path, std::ios::binary) << WriteRtf(doc);
    const std::string command = "unrtf --text '" + path + "' 2>/dev/null";
    FILE* pipe = popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    std::string out;
    char buffer[4096];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
    // A nonzero exit status, for example when unrtf cannot be run, fails the test with that hint.
    ASSERT_EQ(pclose(pipe), 0) << "unrtf missing?";
    // Past its banner, unrtf prints Latin-1 text, one line per paragraph.
    const size_t body = out.find("-----------------\n");
    ASSERT_NE(body, std::string::npos) << out;
    // Everything after the banner line is compared, and é is the single Latin-1 byte 0xE9.
    EXPECT_EQ(out.substr(out.find('\n', body) + 1), "Findings: no {acute} change, caf\xE9\nsecond line\n");
}

}  // namespace
}  // namespace vex
