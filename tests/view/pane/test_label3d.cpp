// The overlay label: text passes, frames, rotation and links, drawn on the recording canvas.
// Recording metrics: an 8-point font gives 6 pixels a character and 12 a line.

#include <gtest/gtest.h>

#include "ViewerPlugin/view/pane/Label3D.h"
#include "platform/ShellOpen.h"

namespace vex {
namespace {

// One text pass: where the text was drawn and in which colour; whole lists of passes are compared
// with the defaulted equality.
struct TPass {
    TPoint at;
    TColor color;
    bool operator==(const TPass&) const = default;
};

// Collects passes in drawing order: a TextRect command gives one pass per text line at that line's
// point, a Text command, as the rotated tests produce, one pass at its first point.
std::vector<TPass> Passes(const TRecordingCanvas& canvas) {
    std::vector<TPass> out;
    for (const TCanvasCommand& c : canvas.Commands()) {
        if (c.Op == TCanvasOp::TextRect) {
            for (const TTextLine& l : c.Lines) out.push_back({l.At, c.Font.Color});
        } else if (c.Op == TCanvasOp::Text) {
            out.push_back({c.Points[0], c.Font.Color});
        }
    }
    return out;
}

// A 60 x 13 transparent label with an 8-point font, so by the recording metrics the caption "Hi"
// takes 12 x 12 pixels.
void StyleAsOverlay(TLabel3D& l) {
    l.SetBounds(0, 0, 60, 13);
    l.Caption = "Hi";
    l.Font.Size = 8;
    l.Font.Color = 0xFFDFDF;
    l.Transparent = true;
}

TEST(Label3D, PassesPerTextStyle) {
    constexpr TColor fc = 0xFFDFDF;
    struct Case {
        TTextStyle style;
        std::vector<TPass> passes;
    } cases[] = {
        {TTextStyle::tsNone, {{{0, 0}, fc}}},
        {TTextStyle::tsRaised, {{{1, 1}, clBlack}, {{0, 0}, fc}}},
        {TTextStyle::tsLightRaised, {{{1, 1}, clBlack}, {{-1, -1}, clBlack}, {{0, 0}, fc}}},
        {TTextStyle::tsRecessed, {{{1, 1}, clBlack}, {{0, 0}, fc}}},
        {TTextStyle::tsHeavyRecessed, {{{1, 1}, clBlack}, {{-1, -1}, clBlack}, {{0, 0}, fc}}},
        {TTextStyle::tsShadow, {{{3, 3}, clBlack}, {{0, 0}, fc}}},
    };
    // Every style draws its offset passes in black before the main pass at the origin; with a
    // shift of 3, only the shadow style uses the shift, the raised and recessed styles step one
    // pixel down-right, and the light and heavy styles add a second pass one pixel up-left.
    for (const Case& c : cases) {
        TLabel3D l;
        StyleAsOverlay(l);
        l.SetTextStyle(c.style);
        l.SetShift(3);
        TRecordingCanvas canvas;
        l.Paint(canvas);
        EXPECT_EQ(Passes(canvas), c.passes) << static_cast<int>(c.style);
        // Transparent: no background; every pass leaves the background alone.
        EXPECT_TRUE(canvas.CommandsOf(TCanvasOp::FillRect).empty());
        for (const auto& cmd : canvas.CommandsOf(TCanvasOp::TextRect)) EXPECT_EQ(cmd.Brush.Style, TBrushStyle::Clear);
    }
}

TEST(Label3D, DisabledOpaqueAndFramed) {
    TLabel3D l;
        StyleAsOverlay(l);
    l.Transparent = false;
    l.Color = clNavy;
    l.Enabled = false;
    l.SetBorder(true);
    l.SetBorderType(TBorderType::btRecessed);
    TRecordingCanvas canvas;
    l.Paint(canvas);
    const auto fills = canvas.CommandsOf(TCanvasOp::FillRect);
    ASSERT_EQ(fills.size(), 1u);
    EXPECT_EQ(fills[0].Brush.Color, clNavy);
    const auto lines = canvas.CommandsOf(TCanvasOp::Line);
    // The recessed border draws four edge lines, each ending one pixel inside the 60 x 13 bounds:
    // the top from (0,0) to (59,0) in the shadow colour, the bottom from (59,12) to (0,12) in the
    // highlight colour.
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(lines[0].Pen.Color, clBtnShadow);
    EXPECT_EQ(lines[0].Points, (std::vector<TPoint>{{0, 0}, {59, 0}}));
    EXPECT_EQ(lines[3].Pen.Color, clBtnHighlight);
    EXPECT_EQ(lines[3].Points, (std::vector<TPoint>{{59, 12}, {0, 12}}));
    const auto passes = Passes(canvas);
    EXPECT_EQ(passes.back().color, clGrayText);          // main pass grey
    EXPECT_EQ(passes.front().color, clBlack);            // offset passes keep their colours

    // A plain border instead draws one rectangle over the full bounds, 60 x 13, with the chosen
    // colour, width and pen style together.
    TLabel3D d;
        StyleAsOverlay(d);
    d.SetBorder(true);
    d.SetBorderColor(clLime);
    d.SetBorderWidth(2);
    d.SetBorderPenStyle(TPenStyle::Dot);
    EXPECT_EQ(d.BorderPenStyle(), TPenStyle::Dot);
    canvas.Clear();
    d.Paint(canvas);
    const auto rects = canvas.CommandsOf(TCanvasOp::Rectangle);
    ASSERT_EQ(rects.size(), 1u);
    EXPECT_EQ(rects[0].Points, (std::vector<TPoint>{{0, 0}, {60, 13}}));
    EXPECT_EQ(rects[0].Pen, (TCanvasPen{clLime, 2, TPenStyle::Dot}));
}

TEST(Label3D, EscapementIsKeptInRange) {
    struct Case {
        int32_t given, stored;
    } cases[] = {{-30, 330}, {-390, 330}, {400, 40}, {360, 360}, {-360, 0}, {720, 360}, {90, 90}};
    // Angles are brought into range as traced here: -30 and -390 become 330, 400 becomes 40, -360
    // becomes 0, while 360 and 720 both store as 360 and 90 stays.
    for (const Case& c : cases) {
        TLabel3D l;
        l.SetEscapement(c.given);
        EXPECT_EQ(l.Escapement(), c.stored) << c.given;
    }
    TLabel3D l;
    int repaints = 0;
    // InvalidateHook counts repaint requests; setting the angle it already has, 0, requests none.
    l.InvalidateHook = [&] { ++repaints; };
    l.SetEscapement(0);
    EXPECT_EQ(repaints, 0);  // the current value changes nothing
}

TEST(Label3D, RotatedAutosizedLabelSwapsItsSides) {
    TLabel3D l;
        StyleAsOverlay(l);
    // Seven characters at 6 pixels make 42 wide, and one line is 12 high.
    l.Caption = "Rotated";  // 42 x 12 unrotated
    l.SetTextStyle(TTextStyle::tsNone);
    l.SetEscapement(90);
    TRecordingCanvas canvas;
    l.Paint(canvas);
    // At 90 degrees auto size swaps the sides to 12 x 42, and the text starts at the bottom left,
    // (0, 42), with the font orientation in tenths of a degree, 900.
    EXPECT_EQ(l.Width, 12);
    EXPECT_EQ(l.Height, 42);
    const auto texts = canvas.CommandsOf(TCanvasOp::Text);
    ASSERT_EQ(texts.size(), 1u);
    EXPECT_EQ(texts[0].Points[0], (TPoint{0, 42}));  // starts at the bottom, reading upwards
    EXPECT_EQ(texts[0].Font.Orientation, 900);
    EXPECT_EQ(texts[0].Text, "Rotated");  // the caption as it is, not narrowed to a code page

    TLabel3D r;
        StyleAsOverlay(r);
    r.Caption = "Rotated";
    r.AutoSize = false;
    r.Alignment = TAlignment::taRightJustify;
    r.SetTextStyle(TTextStyle::tsNone);
    r.SetEscapement(180);
    canvas.Clear();
    r.Paint(canvas);
    // 180 degrees: origin moved right by the width and down by the height; right-justified
    // adds the room left beside the 42-pixel box.
    EXPECT_EQ(canvas.CommandsOf(TCanvasOp::Text)[0].Points[0], (TPoint{42 + 18, 12}));
}

TEST(Label3D, RotatedTextStartsInsideItsBoxAtEveryAngle) {
    // "Rotated" measures 42 x 12; sin 45 * 42 = 29.7, sin 45 * 12 = 8.5.
    struct Case {
        int32_t angle;
        TPoint at;
        int32_t width, height;
    } cases[] = {
        {45, {0, 29}, 37, 37},   {90, {0, 42}, 12, 42},  {135, {29, 38}, 37, 37}, {180, {42, 12}, 42, 12},
        {225, {38, 8}, 37, 37},  {270, {12, 0}, 12, 42}, {315, {8, 0}, 37, 37},   {360, {0, 0}, 42, 12},
    };
    // At oblique angles the box takes the rotated text's extent with each part truncated: 29 + 8
    // gives the 37 x 37 box at 45 degrees, and the start point moves so that the text stays inside
    // the box.
    for (const Case& c : cases) {
        TLabel3D l;
        StyleAsOverlay(l);
        l.Caption = "Rotated";
        l.SetTextStyle(TTextStyle::tsNone);
        l.SetEscapement(c.angle);
        TRecordingCanvas canvas;
        l.Paint(canvas);
        const auto texts = canvas.CommandsOf(TCanvasOp::Text);
        ASSERT_EQ(texts.size(), 1u) << c.angle;
        EXPECT_EQ(texts[0].Points[0], c.at) << c.angle;
        EXPECT_EQ(texts[0].Font.Orientation, c.angle * 10);
        EXPECT_EQ(l.Width, c.width) << c.angle;
        EXPECT_EQ(l.Height, c.height) << c.angle;
    }
}

TEST(Label3D, AutoSizeMeasuresTheCaption) {
    TRecordingCanvas canvas;
    TLabel3D l;
    StyleAsOverlay(l);
    // A width of 3 is too narrow, so AdjustBounds grows it: the longer line "W 512" is 5 x 6 = 30
    // wide and two lines are 2 x 12 = 24 high, giving right 130 and bottom 34.
    l.SetBounds(100, 10, 3, 13);
    l.Caption = "W 512\r\nL 40";
    l.AdjustBounds(canvas);
    EXPECT_EQ(l.BoundsRect(), (TRect{100, 10, 130, 34}));  // 5 characters wide, two lines
    l.Alignment = TAlignment::taRightJustify;
    l.Caption = "ab";
    // Right-justified, the right edge stays at 130: "ab" is 12 wide, so the left edge moves to
    // 118.
    l.AdjustBounds(canvas);
    EXPECT_EQ(l.BoundsRect(), (TRect{118, 10, 130, 22}));  // the right edge stays
    l.Caption.clear();
    // An empty caption is measured as one space, 6 x 12, so the label never shrinks to nothing.
    l.AdjustBounds(canvas);
    EXPECT_EQ(l.Width, 6);  // one space
    EXPECT_EQ(l.Height, 12);
    l.AutoSize = false;
    l.Caption = "long text";
    // With AutoSize off the bounds are left alone, and measuring does not leave the label's font
    // set on the canvas.
    l.AdjustBounds(canvas);
    EXPECT_EQ(l.Width, 6);
    EXPECT_EQ(canvas.Font, TCanvasFont{});  // the canvas font is left as it was
}

TEST(Label3D, EllipsisSwitchesAutoSizeOff) {
    TLabel3D l;
    EXPECT_TRUE(l.AutoSize);
    // Setting any ellipsis style turns AutoSize off, and returning to esNone does not turn it back
    // on.
    l.SetEllipsesStyle(TEllipsesStyle::esEnd);
    EXPECT_FALSE(l.AutoSize);
    l.SetEllipsesStyle(TEllipsesStyle::esNone);
    EXPECT_FALSE(l.AutoSize);
}

TEST(Label3D, LinkClicksReachOnlyTheOpenerForWebAndMail) {
    std::vector<std::string> opened;
    // The scoped opener records each address instead of opening it, so the test sees exactly what
    // would reach the shell.
    platform::ScopedShellOpener opener([&](const std::string& a) {
        opened.push_back(a);
        return true;
    });
    int clicks = 0;
    TLabel3D mail;
    mail.OnClick = [&](TPaneControl&) { ++clicks; };
    mail.SetLabelStyle(TLabelStyle::lsEMailAddress);
    mail.Address = "radiology@example.org";
    // An e-mail label passes its address with mailto: in front and shows the hand cursor.
    mail.Click();
    EXPECT_EQ(mail.Cursor, crHandPoint);

    TLabel3D file;
    file.OnClick = [&](TPaneControl&) { ++clicks; };
    file.SetLabelStyle(TLabelStyle::lsWWWAddress);
    file.Address = "file:///etc/passwd";
    // A file: address is not passed to the opener, while the https address that follows is; the
    // empty address below opens nothing.
    file.Click();
    file.Address = "https://pacs.example.org/study";
    file.Click();

    TLabel3D empty;
    empty.OnClick = [&](TPaneControl&) { ++clicks; };
    empty.SetLabelStyle(TLabelStyle::lsWWWAddress);
    empty.Click();

    EXPECT_EQ(opened, (std::vector<std::string>{"mailto:radiology@example.org", "https://pacs.example.org/study"}));
    EXPECT_EQ(clicks, 4);  // OnClick fires whatever happened
}

TEST(Label3D, LinkHover) {
    TLabel3D l;
    l.Font.Color = clWhite;
    l.SetLabelStyle(TLabelStyle::lsWWWAddress);
    int enters = 0, exits = 0;
    l.OnMouseEnter = [&](TPaneControl&) { ++enters; };
    l.OnMouseExit = [&](TPaneControl&) { ++exits; };
    // Entering a link label underlines its text and turns it red with a hand cursor; leaving
    // restores the colour it had and the default cursor, and each handler fires once.
    l.MouseEnter();
    EXPECT_TRUE(l.Font.Underline);
    EXPECT_EQ(l.Font.Color, clRed);
    EXPECT_EQ(l.Cursor, crHandPoint);
    l.MouseLeave();
    EXPECT_FALSE(l.Font.Underline);
    EXPECT_EQ(l.Font.Color, clWhite);
    EXPECT_EQ(l.Cursor, crDefault);
    EXPECT_EQ(enters + exits, 2);
}

}  // namespace
}  // namespace vex
