// "OverlayMapping.script": statements, definitions, faults, and the copy into every pane.

#include <gtest/gtest.h>

#include "ViewerPlugin/transfer/OverlayScript.h"
#include "tests/transfer/ViewManagerFixture.h"

namespace vex {
namespace {

using Lines = std::vector<std::string>;

TEST(OverlayScriptValue, StatementsGiveTheTextFromEqualsThroughTheFirstSemicolon) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"RightBottomLabel2=x; // note;", "x;"},
        {"LeftTopLabel1=x", ""},
        {"MiddleTopLabel=a;MiddleBottomLabel1=b;", "a;"},
        {"LeftTopLabel1=Name: ;", "Name: ;"},
        {"no equals;rest", "no equals;"},
        {"Key=a // b;", ""},
        {"a;b=c", ""},
        {"", ""},
    };
    for (const auto& [line, value] : cases) EXPECT_EQ(GetScriptValue(line), value) << line;
}

TdcmOverlay Definition(const std::string& sop) {
    TdcmOverlay d;
    d.Text[0] = sop;
    for (size_t i = 1; i < d.Text.size(); ++i) d.Text[i] = "[EMPTY]";
    return d;
}

TEST(OverlayScriptParse, BlocksBecomeDefinitionsInFileOrder) {
    TdcmOverlayArray out;
    ASSERT_TRUE(ParseOverlayScript({"BEGIN", "SOPClassUID=1.2.840.10008.5.1.4.1.1.2; // CT", "LeftTopLabel1=Name: ;",
                                    "Color=65280;"},
                                   out));
    TdcmOverlay ct = Definition("1.2.840.10008.5.1.4.1.1.2");
    ct.Text[1] = "[EMPTY]Name: ;";
    ct.Color = 65280;
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0], ct);

    ASSERT_TRUE(ParseOverlayScript({"ignored=1;", "BEGIN", "SOPClassUID={ALL};", "LeftTopLabel1=a;", "LeftTopLabel1=b;",
                                    "MiddleTopLabel=a;MiddleBottomLabel1=b;", "begin", "BEGIN",
                                    "SOPClassUID=1.2.840.10008.5.1.4.1.1.4;", "RightBottomLabel4=%x;"},
                                   out));
    ASSERT_EQ(out.size(), 2u);
    TdcmOverlay all = Definition("{ALL}");
    all.Text[1] = "[EMPTY]a;b;";
    all.Text[17] = "[EMPTY]a;";  // MiddleTopLabel
    all.Text[18] = "[EMPTY]a;";  // MiddleBottomLabel1 takes the line's first value too
    EXPECT_EQ(out[0], all);
    TdcmOverlay mr = Definition("1.2.840.10008.5.1.4.1.1.4");
    mr.Text[16] = "[EMPTY]%x;";
    EXPECT_EQ(out[1], mr);
}

TEST(OverlayScriptParse, CommentsAndBadColoursSpoilNothing) {
    TdcmOverlayArray out;
    platform::DebugCapture capture;
    // "Color" in a comment is no key; a colour that is no number is skipped, the rest applies.
    ASSERT_TRUE(ParseOverlayScript({"BEGIN", "LeftTopLabel2=x; // Color of the patient", "Color=green;",
                                    "RightTopLabel1=Color: ;", "SOPClassUID=1.2;"},
                                   out));
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].Text[2], "[EMPTY]x;");
    EXPECT_EQ(out[0].Text[5], "[EMPTY]Color: ;");
    EXPECT_EQ(out[0].Text[0], "1.2");
    EXPECT_EQ(out[0].Color, 0);
    EXPECT_EQ(test::CountLines(capture, "Color is no integer in line 3: Color=green;"), 1u);
    EXPECT_EQ(test::CountLines(capture, "Color is no integer in line 4"), 1u);
    // Without "BEGIN" (lower case counts as nothing) the array stays as it was.
    const TdcmOverlayArray before = out;
    EXPECT_FALSE(ParseOverlayScript({"begin", "LeftTopLabel1=a;"}, out));
    EXPECT_FALSE(ParseOverlayScript({}, out));
    EXPECT_EQ(out, before);
}

TEST(OverlayScriptLinesTest, LineEndsAndEncodings) {
    EXPECT_EQ(OverlayScriptLines("BEGIN\r\nA=1;\r\nB=2;"), (Lines{"BEGIN", "A=1;", "B=2;"}));
    EXPECT_EQ(OverlayScriptLines("BEGIN\nA=1;\n"), (Lines{"BEGIN", "A=1;"}));
    EXPECT_EQ(OverlayScriptLines("\n\nx"), (Lines{"", "", "x"}));
    // UTF-8 stays; other bytes are Windows-1252.
    EXPECT_EQ(OverlayScriptLines("Gr\xC3\xB6\xC3\x9F" "e"), (Lines{"Gr\xC3\xB6\xC3\x9F" "e"}));
    EXPECT_EQ(OverlayScriptLines("Gr\xF6\xDF" "e \x80"), (Lines{"Gr\xC3\xB6\xC3\x9F" "e \xE2\x82\xAC"}));
    // An overlong encoding is no UTF-8.
    EXPECT_EQ(OverlayScriptLines("\xC0\xAF"), (Lines{"\xC3\x80\xC2\xAF"}));
}

TEST(OverlayScriptParse, HostileScriptStaysBounded) {
    // 1 MiB of block openings and statements: at most the bounded number of definitions.
    Lines lines;
    size_t bytes = 0;
    while (bytes < (size_t{1} << 20)) {
        lines.emplace_back(lines.size() % 3 == 0 ? "BEGIN" : "LeftTopLabel1=abcdefghij;");
        bytes += lines.back().size() + 2;
    }
    TdcmOverlayArray out;
    platform::DebugCapture capture;
    ASSERT_TRUE(ParseOverlayScript(lines, out));
    EXPECT_EQ(out.size(), kMaxOverlayDefinitions);
    EXPECT_EQ(test::CountLines(capture, "the rest of the script is ignored"), 1u);
}

class OverlayScriptPanes : public test::ViewManagerFixture {};

// A label grows to its bound and no further: the statement that would pass it and the label's
// later ones in that definition are left out, with one warning; other labels and the next
// definition go on as written.
TEST(OverlayScriptParse, ALabelStopsAtItsBound) {
    const std::string statement = "LeftTopLabel1=" + std::string(999, 'a') + ";";  // 1000 bytes of value
    const std::string fill = std::string(kMaxOverlayLabelBytes - 7 - 3 * 1000 - 1, 'b');  // "[EMPTY]" is 7
    Lines lines = {"BEGIN", statement, statement, statement, "LeftTopLabel1=" + fill + ";", "LeftTopLabel1=c;",
                   "LeftTopLabel1=d;", "LeftTopLabel2=" + std::string(10, 'e') + ";", "BEGIN", "LeftTopLabel1=f;"};
    platform::DebugCapture capture;
    TdcmOverlayArray out;
    ASSERT_TRUE(ParseOverlayScript(lines, out));
    ASSERT_EQ(out.size(), 2u);
    // 7 + 3000 + (fill + ";") is the bound exactly; "c;" would pass it.
    EXPECT_EQ(out[0].Text[1].size(), kMaxOverlayLabelBytes);
    EXPECT_EQ(out[0].Text[1].substr(out[0].Text[1].size() - 2), "b;");
    EXPECT_EQ(out[0].Text[2], "[EMPTY]" + std::string(10, 'e') + ";");
    EXPECT_EQ(out[1].Text[1], "[EMPTY]f;");
    EXPECT_EQ(test::CountLines(capture, "LeftTopLabel1 would be longer than 4096 bytes: its statements from line 6 on are ignored"),
              1u);

    // A label of 1 MiB in one statement is left out whole.
    ASSERT_TRUE(ParseOverlayScript({"BEGIN", "SOPClassUID={ALL};", "LeftTopLabel1=" + std::string(1 << 20, 'W') + ";"}, out));
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].Text[1], "[EMPTY]");
}

TEST_F(OverlayScriptPanes, EveryPaneGetsTheDefinitionsABadScriptChangesNothing) {
    AddSeries({.Series = SeriesUID(1), .Count = 1});
    Build();
    ASSERT_TRUE(vm_->SetActiveSeries(1, 0, 0, 0));
    ASSERT_TRUE(vm_->LoadImage(1, 0));
    const TdcmOverlayArray builtIn = View(2).FOverlayFormats;
    EXPECT_FALSE(vm_->ApplyOverlayScriptText("no block here\r\n"));
    EXPECT_EQ(View(2).FOverlayFormats, builtIn);
    ASSERT_TRUE(vm_->ApplyOverlayScriptText("BEGIN\r\nSOPClassUID={ALL};\r\nLeftTopLabel1=Name: ;\r\n"));
    ASSERT_EQ(vm_->GetOverlays().size(), 1u);
    for (int k = 1; k <= 9; ++k) EXPECT_EQ(View(k).FOverlayFormats, vm_->GetOverlays()) << k;
}

}  // namespace
}  // namespace vex
