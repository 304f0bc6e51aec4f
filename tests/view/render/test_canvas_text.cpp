// Text laid out in a rectangle by the canvas base class, as the recording back end keeps it.
// The recording canvas's metrics: font size 8 gives 6 pixels a character and 12 a line.

#include <gtest/gtest.h>

#include "ViewerPlugin/view/render/Canvas.h"

namespace vex {
namespace {

std::vector<TTextLine> Layout(const TRect& r, std::string_view text, const TTextFormat& f) {
    TRecordingCanvas canvas;
    canvas.TextRect(r, text, f);
    const auto cmds = canvas.CommandsOf(TCanvasOp::TextRect);
    EXPECT_EQ(cmds.size(), 1u);
    EXPECT_EQ(cmds[0].Text, std::string(text));
    EXPECT_EQ(cmds[0].Points, (std::vector<TPoint>{{r.Left, r.Top}, {r.Right, r.Bottom}}));
    return cmds[0].Lines;
}

TEST(CanvasText, AlignmentAndLayout) {
    const TRect r{10, 20, 70, 80};  // 60 x 60
    struct Case {
        TTextAlign align;
        TTextLayout layout;
        TPoint at;
    } cases[] = {
        {TTextAlign::Left, TTextLayout::Top, {10, 20}},     {TTextAlign::Right, TTextLayout::Top, {52, 20}},
        {TTextAlign::Center, TTextLayout::Top, {31, 20}},   {TTextAlign::Left, TTextLayout::Center, {10, 44}},
        {TTextAlign::Right, TTextLayout::Bottom, {52, 68}},
    };
    for (const Case& c : cases) {
        TTextFormat f;
        f.Align = c.align;
        f.Layout = c.layout;
        f.SingleLine = true;
        const auto lines = Layout(r, "abc", f);  // 18 x 12
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_EQ(lines[0].At, c.at) << static_cast<int>(c.align) << "/" << static_cast<int>(c.layout);
        EXPECT_EQ(lines[0].Text, "abc");
    }
}

TEST(CanvasText, LineBreaksWrappingAndPrefixes) {
    TTextFormat f;
    auto lines = Layout({0, 0, 100, 100}, "one\r\ntwo\nthree", f);
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[2].At, (TPoint{0, 24}));

    f.WordWrap = true;
    lines = Layout({0, 0, 40, 100}, "aaa bbb ccc dddddddddd", f);  // 6 characters fit
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(lines[0].Text, "aaa");
    EXPECT_EQ(lines[3].Text, "dddddddddd");  // a word wider than the box stays whole

    TTextFormat plain;
    EXPECT_EQ(Layout({0, 0, 200, 20}, "R&&D &File", plain)[0].Text, "R&D File");
    plain.NoPrefix = true;
    EXPECT_EQ(Layout({0, 0, 200, 20}, "R&&D", plain)[0].Text, "R&&D");
    EXPECT_EQ(Layout({0, 0, 200, 20}, "a\tb", plain)[0].Text, "a       b");
}

TEST(CanvasText, Ellipsis) {
    TTextFormat f;
    f.Ellipsis = TTextEllipsis::End;
    EXPECT_EQ(Layout({0, 0, 42, 20}, "abcdefghij", f)[0].Text, "abcd...");  // 7 characters fit
    EXPECT_EQ(Layout({0, 0, 42, 20}, "abcdefg", f)[0].Text, "abcdefg");
    EXPECT_EQ(Layout({0, 0, 42, 20}, "\xC3\xA4\xC3\xB6\xC3\xBC\xC3\xA4\xC3\xB6\xC3\xBC\xC3\xA4\xC3\xB6", f)[0].Text,
              "\xC3\xA4\xC3\xB6\xC3\xBC\xC3\xA4...");  // whole code points only
    f.Ellipsis = TTextEllipsis::Path;
    EXPECT_EQ(Layout({0, 0, 108, 20}, "/data/studies/ct/slice.dcm", f)[0].Text, "/data.../slice.dcm");
}

}  // namespace
}  // namespace vex

namespace vex {
namespace {

TEST(CanvasText, DegenerateBoxesAndLongText) {
    TTextFormat f;
    f.Ellipsis = TTextEllipsis::Path;
    f.WordWrap = true;
    EXPECT_EQ(Layout({0, 0, 0, 10}, "/a/b", f)[0].Text, "...");     // nothing fits but the dots
    EXPECT_EQ(Layout({10, 0, 5, 10}, "abc", f)[0].Text, "...");     // a negative width too
    // A long caption (a header value can be long) is shortened quickly.
    const std::string longText(200000, 'x');
    f.WordWrap = false;
    f.Ellipsis = TTextEllipsis::End;
    const auto lines = Layout({0, 0, 60, 10}, longText, f);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].Text, std::string(7, 'x') + "...");
}

}  // namespace
}  // namespace vex
