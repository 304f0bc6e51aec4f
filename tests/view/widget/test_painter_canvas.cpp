/*
 * Checks TPainterCanvas, which carries out canvas calls for colours, pens, brushes, shapes and
 * text through a QPainter. Each test paints into a black 100x60 RGB32 image and reads pixels back.
 * The fixture's At masks off alpha so pixels compare as 0xRRGGBB, and Painted returns the bounding
 * box of every non-black pixel, which the text tests use to locate the glyphs. Each test ends its
 * QPainter in an inner scope, so painting is finished before any pixel is read.
 */
#include "ViewerPlugin/view/widget/PainterCanvas.h"

#include "tests/view/widget/WidgetTestSupport.h"

#include <gtest/gtest.h>

#include <QImage>
#include <QPainter>

using namespace vex;

namespace {

class PainterCanvasTest : public ::testing::Test {
protected:
    void SetUp() override {
        test::App();
        image_ = QImage(100, 60, QImage::Format_RGB32);
        image_.fill(Qt::black);
    }
    // QImage::pixel returns 0xAARRGGBB. Masking with 0xFFFFFF drops the alpha so results compare
    // with plain RGB constants.
    QRgb At(int x, int y) const { return image_.pixel(x, y) & 0xFFFFFF; }
    // Every pixel of the image that is not black, as a bounding box.
    QRect Painted() const {
        QRect box;
        for (int y = 0; y < image_.height(); ++y)
            for (int x = 0; x < image_.width(); ++x)
                if (At(x, y) != 0) box |= QRect(x, y, 1, 1);
        return box;
    }
    QImage image_;
};

}  // namespace

TEST_F(PainterCanvasTest, ColoursAreBlueGreenRedWithRedInTheLowByte) {
    EXPECT_EQ(ToQColor(clRed), QColor(255, 0, 0));
    EXPECT_EQ(ToQColor(clBlue), QColor(0, 0, 255));
    // TColor keeps red in the low byte, so 0xFFDFDF has red 0xDF, green 0xDF and blue 0xFF.
    EXPECT_EQ(ToQColor(0xFFDFDF), QColor(0xDF, 0xDF, 0xFF));
    EXPECT_EQ(ToQColor(RGBToColor(1, 2, 3)), QColor(1, 2, 3));
    // The high byte is set here, so the value is not a plain RGB triple, yet the conversion must
    // still give a valid colour.
    EXPECT_TRUE(ToQColor(static_cast<TColor>(0xFF000011)).isValid());  // the grey-text system colour
}

TEST_F(PainterCanvasTest, ShapesCoverTheirCornersLikeTheOriginalCanvas) {
    {
        QPainter p(&image_);
        TPainterCanvas c(p);
        c.Brush = {clBlue, TBrushStyle::Solid};
        c.FillRect(10, 10, 20, 15);  // covers x 10..19, y 10..14
        c.Pen = {clYellow, 1, TPenStyle::Solid};
        c.Brush.Style = TBrushStyle::Clear;
        c.Rectangle(40, 10, 50, 20);  // outline on x 40 and 49, y 10 and 19
        c.Pen.Color = clLime;
        c.Line(60, 5, 70, 5);  // x 60..69; the end point is left out
        c.Pen.Style = TPenStyle::Clear;
        c.Brush = {clRed, TBrushStyle::Solid};
        c.Rectangle(80, 10, 84, 20);  // no pen: fills x 80..82, y 10..18
        c.Pen.Style = TPenStyle::Solid;
        c.MoveTo(60, 30);
        c.LineTo(60, 40);
        c.LineTo(60, 40);  // a line of no length draws nothing
    }
    EXPECT_EQ(At(10, 10), 0x0000FFu);
    EXPECT_EQ(At(19, 14), 0x0000FFu);
    // Right and bottom bounds are exclusive, so x 20 and y 15 lie just outside the fill.
    EXPECT_EQ(At(20, 14), 0u);
    EXPECT_EQ(At(19, 15), 0u);

    EXPECT_EQ(At(40, 10), 0xFFFF00u);
    EXPECT_EQ(At(49, 19), 0xFFFF00u);
    EXPECT_EQ(At(49, 10), 0xFFFF00u);
    EXPECT_EQ(At(50, 10), 0u);
    EXPECT_EQ(At(40, 20), 0u);
    EXPECT_EQ(At(45, 15), 0u);  // clear brush: inside untouched

    EXPECT_EQ(At(80, 10), 0xFF0000u);
    EXPECT_EQ(At(82, 18), 0xFF0000u);
    // Without a pen, the filled rectangle stops one pixel short of its right and bottom bounds, so
    // column 83 and row 19 stay black.
    EXPECT_EQ(At(83, 18), 0u);
    EXPECT_EQ(At(82, 19), 0u);

    EXPECT_EQ(At(60, 5), 0x00FF00u);
    EXPECT_EQ(At(69, 5), 0x00FF00u);
    EXPECT_EQ(At(70, 5), 0u);
    // MoveTo/LineTo from y 30 to 40 covers rows 30..39. The repeated LineTo to the same point adds
    // nothing at 40.
    EXPECT_EQ(At(60, 39), 0x00FF00u);
    EXPECT_EQ(At(60, 40), 0u);
}

TEST_F(PainterCanvasTest, TextLandsInsideItsExtentAndTurnsWithTheOrientation) {
    TSize extent;
    {
        QPainter p(&image_);
        TPainterCanvas c(p);
        c.Font.Name = "Tahoma";  // not installed: Qt substitutes a sans-serif family
        c.Font.Size = 8;
        c.Font.Color = clWhite;
        c.Brush.Style = TBrushStyle::Clear;
        extent = c.TextExtent("Wg");
        EXPECT_GT(extent.Width, 5);
        EXPECT_GE(extent.Height, FontPixelSize(c.Font));
        // Extents add up exactly: twice the text is twice as wide, with no padding per call.
        EXPECT_EQ(c.TextExtent("WgWg").Width, 2 * extent.Width);
        c.TextOut(20, 20, "Wg");
    }
    QRect painted = Painted();
    ASSERT_FALSE(painted.isEmpty());
    // The ink, including the descender of g, stays inside the box TextExtent reported at the
    // TextOut origin, so TextOut's y is the top of the text box.
    EXPECT_TRUE(QRect(20, 20, extent.Width, extent.Height).contains(painted)) << painted.x() << "," << painted.y();

    // An opaque brush fills the text's box behind it.
    image_.fill(Qt::black);
    {
        QPainter p(&image_);
        TPainterCanvas c(p);
        c.Brush = {clRed, TBrushStyle::Solid};
        c.Font.Color = clWhite;
        c.TextOut(10, 10, "x");
    }
    // An opaque brush fills the text box from its origin, so the top-left pixel is red wherever
    // the glyph has ink.
    EXPECT_EQ(At(10, 10), 0xFF0000u);
    EXPECT_EQ(Painted().topLeft(), QPoint(10, 10));

    // At 90 degrees counter-clockwise the text runs upward from its origin.
    image_.fill(Qt::black);
    {
        QPainter p(&image_);
        TPainterCanvas c(p);
        c.Font.Color = clWhite;
        c.Brush.Style = TBrushStyle::Clear;
        // 900 here gives the 90-degree turn, so the ink box is taller than wide, ends at or above
        // y 50 and starts at or right of x 30.
        c.Font.Orientation = 900;
        c.TextOut(30, 50, "WWWW");
    }
    painted = Painted();
    ASSERT_FALSE(painted.isEmpty());
    EXPECT_LE(painted.bottom(), 50);
    EXPECT_GE(painted.left(), 30);
    EXPECT_GT(painted.height(), painted.width());
}

TEST_F(PainterCanvasTest, Utf8TextIsDrawnAsUnicode) {
    QPainter p(&image_);
    TPainterCanvas c(p);
    // Three code points, six bytes: as wide as three characters, not six.
    const TSize umlauts = c.TextExtent("\xC3\xA4\xC3\xB6\xC3\xBC");
    const TSize ascii = c.TextExtent("aou");
    // Six glyphs drawn one per byte would be about twice as wide as three. The third-of-width
    // tolerance allows for the umlauts being wider or narrower than a, o and u.
    EXPECT_NEAR(umlauts.Width, ascii.Width, ascii.Width / 3);
}

TEST_F(PainterCanvasTest, TextInARectangleIsCutToTheRectangle) {
    TRect rect{10, 10, 40, 30};
    {
        QPainter p(&image_);
        TPainterCanvas c(p);
        c.Font.Color = clWhite;
        c.Brush = {clBlue, TBrushStyle::Solid};
        TTextFormat format;
        format.Align = TTextAlign::Center;
        // The caption is far wider than the 30x20 rect, and centring would spill it over both
        // sides. The canvas must clip both the text and its blue background to the rect.
        c.TextRect(rect, "a caption far wider than thirty pixels", format);
    }
    const QRect painted = Painted();
    ASSERT_FALSE(painted.isEmpty());
    EXPECT_TRUE(QRect(10, 10, 30, 20).contains(painted));
}
