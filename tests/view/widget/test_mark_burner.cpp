// The pane's exports carry its marks: the recorded layers painted with QPainter into the 24-bit
// copy, installed by the pane widget; the bitmap read back by QImage.

#include <gtest/gtest.h>

#include <QColor>
#include <QImage>

#include "ViewerPlugin/view/pane/TdView.h"
#include "ViewerPlugin/view/widget/MarkBurner.h"
#include "ViewerPlugin/view/widget/PaneWidget.h"
#include "tests/support/TestSupport.h"
#include "tests/view/widget/WidgetTestSupport.h"

namespace vex {
namespace {

// Checks that marks recorded on canvas layers end up in pictures. BurnMarks paints each recorded
// layer in list order over an RGB24 picture and skips null entries. The pane widget installs that
// burner as the pane's OnBurnMarks hook, so a saved bitmap, read back through QImage, carries the
// marks over the converted grey pixels. On screen, the widget paints the image-drawing and
// scan-line layers over the picture at the image's place, measurements first.
TEST(MarkBurner, LayersArePaintedOverThePicture) {
    test::App();
    TPicture picture;
    picture.Reset(20, 20, TPixelFormat::RGB24);
    TRecordingCanvas measurements, line;
    measurements.Pen = {RGBToColor(255, 0, 0), 1, TPenStyle::Solid};
    measurements.Line(0, 5, 19, 5);
    line.Pen = {RGBToColor(255, 255, 0), 1, TPenStyle::Solid};
    line.Line(10, 0, 10, 19);
    // The null entry is skipped. The yellow layer is painted after the red one, so it wins where
    // the lines cross at (10, 5).
    BurnMarks(picture, {&measurements, nullptr, &line});
    const auto at = [&](int x, int y) {
        // Each RGB24 row holds three bytes per pixel, so pixel x starts at byte 3 * x of the row
        // returned by Row(y).
        const uint8_t* p = picture.Row(y) + 3 * x;
        return TRGB{p[0], p[1], p[2]};
    };
    EXPECT_EQ(at(3, 5), (TRGB{255, 0, 0}));
    EXPECT_EQ(at(10, 15), (TRGB{255, 255, 0}));
    EXPECT_EQ(at(10, 5), (TRGB{255, 255, 0}));  // the later layer on top
    // A point on neither line keeps the picture's black pixel.
    EXPECT_EQ(at(3, 15), (TRGB{0, 0, 0}));
}

TEST(MarkBurner, PaneWidgetInstallsItAndBitmapsReadBackInQImage) {
    test::App();
    TdView pane;
    TdViewWidget widget(pane);
    // Only constructing the widget happens between the pane's creation and this check, so the
    // widget is what sets the hook that SaveToFile uses.
    ASSERT_TRUE(static_cast<bool>(pane.OnBurnMarks));
    pane.SetPaneBounds(0, 0, 40, 30);
    pane.Image.Picture.Reset(6, 4, TPixelFormat::Indexed8);
    pane.Image.Picture.SetGreyPalette();
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 6; ++x) pane.Image.Picture.Row(y)[x] = static_cast<uint8_t>(40 * y + x);
    pane.Image.SetBounds(0, 0, 6, 4);
    pane.FImageDrawing.Pen = {RGBToColor(0, 0, 255), 1, TPenStyle::Solid};
    // The blue line runs down column 0 in picture coordinates, so the saved bitmap must be blue at
    // (0, 2).
    pane.FImageDrawing.Line(0, 0, 0, 3);

    test::ScopedTempDir dir;
    // An empty string from SaveToFile means success. The bitmap keeps the picture's 6x4 size, not
    // the pane's 40x30 bounds.
    ASSERT_EQ(pane.SaveToFile(dir.File("pane.bmp")), "");
    QImage bmp(QString::fromStdString(dir.File("pane.bmp")));
    ASSERT_FALSE(bmp.isNull());
    ASSERT_EQ(bmp.width(), 6);
    ASSERT_EQ(bmp.height(), 4);
    EXPECT_EQ(bmp.pixelColor(0, 2), QColor(0, 0, 255));  // the mark
    EXPECT_EQ(bmp.pixelColor(3, 2), QColor(83, 83, 83));
    EXPECT_EQ(bmp.pixelColor(5, 0), QColor(5, 5, 5));
}

}  // namespace
}  // namespace vex

namespace vex {
namespace {

// On screen the layers are painted over the picture at its place, measurements first.
TEST(MarkBurner, WidgetPaintsTheLayersOverThePicture) {
    test::App();
    TdView pane;
    TdViewWidget widget(pane);
    widget.resize(200, 150);
    widget.show();
    pane.Image.Picture.Reset(40, 30, TPixelFormat::RGB24);
    pane.Image.SetBounds(30, 20, 40, 30);
    pane.Image.Visible = true;
    widget.SyncFromModel();
    pane.FImageDrawing.Pen = {RGBToColor(255, 0, 0), 1, TPenStyle::Solid};
    pane.FImageDrawing.Line(0, 5, 39, 5);
    pane.FScanLineDrawing.Pen = {RGBToColor(255, 255, 0), 1, TPenStyle::Solid};
    pane.FScanLineDrawing.Line(10, 0, 10, 29);
    const QImage shot = widget.grab().toImage();
    // The grab is in widget pixels, so picture point (x, y) sits at the panel's offset plus the
    // image's place (30, 20).
    const QPoint origin(pane.BgrPanel.Left + 30, pane.BgrPanel.Top + 20);
    EXPECT_EQ(shot.pixelColor(origin + QPoint(3, 5)), QColor(255, 0, 0));
    EXPECT_EQ(shot.pixelColor(origin + QPoint(10, 20)), QColor(255, 255, 0));
    EXPECT_EQ(shot.pixelColor(origin + QPoint(10, 5)), QColor(255, 255, 0));
    // (20, 20) lies on neither line and shows the picture's black.
    EXPECT_EQ(shot.pixelColor(origin + QPoint(20, 20)), QColor(0, 0, 0));
}

}  // namespace
}  // namespace vex
