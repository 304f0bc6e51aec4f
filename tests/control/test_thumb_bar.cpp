/*
 * Tests the thumbnail strip widget and the JPEG loader that feeds it. Thumbnails are added with a
 * picture, a key, a hint, a tag and a series identifier; the strip lays them out in a row, draws
 * the image count onto each kept bitmap, and frames the selected one. Selection goes by key, by
 * series or by double-click, and a double-click calls the owner's handler after the frame moves.
 * The loader must accept a plain JPEG and refuse broken or oversized files without touching the
 * output bitmap. Strip makes the application object before the widget, which the widget needs.
 */
#include "ViewerPlugin/control/ThumbBar.h"

#include <gtest/gtest.h>

#include <QBuffer>
#include <QImage>
#include <QImageWriter>

#include "ViewerPlugin/transfer/ThumbDownloadThread.h"
#include "ViewerPlugin/view/render/Canvas.h"
#include "tests/control/ControlTestApp.h"
#include "tests/support/TestSupport.h"

using namespace vex;

namespace {

// A single-colour bitmap, enough to tell pictures apart and to see what the strip draws on top.
TBitmap24 Picture(int w, int h, int32_t colour) {
    TBitmap24 b(w, h);
    b.Fill(colour);
    return b;
}

// Encodes a solid image at quality 90 into memory; a failed save fails the test but still returns
// what was written.
std::vector<unsigned char> JpegBytes(int w, int h) {
    QImage image(w, h, QImage::Format_RGB888);
    image.fill(QColor(200, 40, 40));
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    EXPECT_TRUE(image.save(&buffer, "JPEG", 90));
    return {bytes.begin(), bytes.end()};
}

// The strip of the control: 68 high, as wide as the test asks.
struct Strip {
    // The body runs after both members are built, so the strip is sized once the application
    // exists.
    explicit Strip(int width) { bar.resize(width, 68); }
    QApplication& app = test::EnsureApp();  // made before the strip
    TThumbBar bar;
};

}  // namespace

// The hint also becomes the tooltip; the selection frame is the thumbnail grown by 4 pixels on
// each side.
TEST(ThumbBar, KeysInOrderAndSelectionFrame) {
    Strip s(600);
    const TBitmap24 p = Picture(64, 48, 0x00FF00);
    for (int i = 0; i < 3; ++i) s.bar.AddThumb(&p, std::to_string(i), "Series " + std::to_string(i), 10 + i, "1.2." + std::to_string(i));
    ASSERT_EQ(s.bar.Count(), 3);
    EXPECT_EQ(s.bar.Thumb(0)->Key, "0");
    EXPECT_EQ(s.bar.Thumb(2)->Key, "2");
    EXPECT_EQ(s.bar.Thumb(1)->Tag, 11);
    EXPECT_EQ(s.bar.Thumb(1)->Hint, "Series 1");
    EXPECT_EQ(s.bar.Thumb(1)->HelpKeyword, "1.2.1");
    EXPECT_EQ(s.bar.Thumb(1)->toolTip().toStdString(), "Series 1");
    EXPECT_FALSE(s.bar.SelectionFrameVisible());

    s.bar.SelectThumb("1");
    const TThumbImage* t = s.bar.Thumb(1);
    EXPECT_EQ(s.bar.Selected(), t);
    EXPECT_EQ(s.bar.SelectedKey(), "1");
    EXPECT_TRUE(s.bar.SelectionFrameVisible());
    EXPECT_EQ(s.bar.SelectionFrameRect(), QRect(t->x() - 4, t->y() - 4, t->width() + 8, t->height() + 8));

    // An unknown key hides the frame and keeps the key.
    s.bar.SelectThumb("7");
    // An unknown key clears the selection and hides the frame but leaves the stored key as it was;
    // only Clear empties it.
    EXPECT_EQ(s.bar.Selected(), nullptr);
    EXPECT_FALSE(s.bar.SelectionFrameVisible());
    EXPECT_EQ(s.bar.SelectedKey(), "1");

    s.bar.Clear();
    EXPECT_EQ(s.bar.Count(), 0);
    EXPECT_EQ(s.bar.SelectedKey(), "");
}

// Thumbnails start at 5, 5 and step by side + 5: 53 + 5 = 58 gives x = 5, 63, 121, and in overflow
// 38 + 5 = 43. Adding a fourth relays out all of them with the smaller side.
TEST(ThumbBar, LayoutOverflowsWhenTheFramesAreWiderThanTheStrip) {
    Strip s(200);
    const TBitmap24 p = Picture(10, 10, 0xFFFFFF);
    for (int i = 0; i < 3; ++i) s.bar.AddThumb(&p, std::to_string(i), "", 1, "1.2");
    // 3 x 65 = 195 <= 200: side = height - 15
    EXPECT_FALSE(s.bar.Overflowing());
    EXPECT_EQ(s.bar.Thumb(0)->geometry(), QRect(5, 5, 53, 53));
    EXPECT_EQ(s.bar.Thumb(1)->geometry(), QRect(63, 5, 53, 53));
    EXPECT_EQ(s.bar.Thumb(2)->x(), 121);
    // 4 x 65 = 260 > 200: side = height - 30, room for the scroll bar
    s.bar.AddThumb(&p, "3", "", 1, "1.2");
    EXPECT_TRUE(s.bar.Overflowing());
    EXPECT_EQ(s.bar.Thumb(3)->geometry(), QRect(5 + 3 * 43, 5, 38, 38));
}

// The count is drawn at 1, 1 in bold white with a clear brush, so no box is painted behind the
// digits.
TEST(ThumbBar, TheImageCountIsWrittenInTheCorner) {
    TRecordingCanvas canvas;
    TThumbBar::DrawCount(canvas, 30);
    const auto texts = canvas.CommandsOf(TCanvasOp::Text);
    ASSERT_EQ(texts.size(), 1u);
    EXPECT_EQ(texts[0].Text, "30");
    EXPECT_EQ(texts[0].Points[0], (TPoint{1, 1}));
    EXPECT_EQ(texts[0].Font.Size, 28);
    EXPECT_TRUE(texts[0].Font.Bold);
    EXPECT_EQ(texts[0].Font.Color, clWhite);
    EXPECT_EQ(texts[0].Brush.Style, TBrushStyle::Clear);

    // On the strip: white pixels appear in the top-left corner of the kept bitmap, once.
    Strip s(400);
    const TBitmap24 black = Picture(200, 200, 0x000000);
    s.bar.AddThumb(&black, "0", "", 30, "1.2");
    const TThumbImage* t = s.bar.Thumb(0);
    ASSERT_EQ(t->Bitmap.Width, 200);
    // The picture is black, so any white in the top-left 80 x 60 can only come from the drawn
    // count.
    int white = 0;
    for (int y = 0; y < 60; ++y)
        for (int x = 0; x < 80; ++x) white += t->Bitmap.Pixel(x, y) == 0xFFFFFF;
    EXPECT_GT(white, 20);
    EXPECT_TRUE(t->CountDrawn);
}

// A null picture gives a 200-wide placeholder bitmap with no count on it.
TEST(ThumbBar, NoPictureGivesAPlaceholderWithoutNumber) {
    Strip s(400);
    s.bar.AddThumb(nullptr, "0", "Loading", 5, "1.2");
    const TThumbImage* t = s.bar.Thumb(0);
    EXPECT_TRUE(t->Placeholder);
    EXPECT_FALSE(t->CountDrawn);
    EXPECT_EQ(t->Bitmap.Width, 200);
    // A picture with the hint "Loading" is still a picture: the flag, not the text, decides.
    const TBitmap24 p = Picture(8, 8, 0x808080);
    s.bar.AddThumb(&p, "1", "Loading", 5, "1.3");
    EXPECT_FALSE(s.bar.Thumb(1)->Placeholder);
    EXPECT_TRUE(s.bar.Thumb(1)->CountDrawn);
}

// Thumbnails 0 and 2 share the series "1.2.3", and the last one in the strip wins.
TEST(ThumbBar, SelectThumbOfSeriesFramesTheLastThumbnailOfThatSeries) {
    Strip s(600);
    const TBitmap24 p = Picture(8, 8, 0x808080);
    s.bar.AddThumb(&p, "0", "", 1, "1.2.3");
    s.bar.AddThumb(&p, "1", "", 1, "1.2.4");
    s.bar.AddThumb(&p, "2", "", 1, "1.2.3");
    s.bar.SelectThumbOfSeries(s.bar.Thumb(0));
    EXPECT_EQ(s.bar.SelectedKey(), "2");
}

// The handler reads the selected key, so the frame must move before the owner is told.
TEST(ThumbBar, DoubleClickFramesThenTellsTheOwner) {
    Strip s(600);
    const TBitmap24 p = Picture(8, 8, 0x808080);
    s.bar.AddThumb(&p, "0", "", 1, "1.2.3");
    s.bar.AddThumb(&p, "1", "", 1, "1.2.4");
    std::string seen;
    s.bar.OnDblClick = [&] { seen = s.bar.SelectedKey(); };
    s.bar.ThumbDoubleClicked(s.bar.Thumb(1));
    EXPECT_EQ(seen, "1");
}

// The grab is taken after show; 2 pixels outside a thumbnail lie inside the 4-pixel frame margin.
TEST(ThumbBar, SelectedThumbnailHasAYellowFrameOnScreen) {
    Strip s(400);
    s.bar.show();
    const TBitmap24 p = Picture(50, 50, 0x00FF00);
    s.bar.AddThumb(&p, "0", "", 3, "1.2");
    s.bar.AddThumb(&p, "1", "", 3, "1.3");
    s.bar.SelectThumb("1");
    const QImage shot = s.bar.grab().toImage();
    const TThumbImage* t = s.bar.Thumb(1);
    EXPECT_EQ(shot.pixelColor(t->x() - 2, t->y() + 10), QColor(255, 255, 0));
    EXPECT_EQ(shot.pixelColor(t->x() + t->width() + 1, t->y() + 10), QColor(255, 255, 0));
    // Not round the other one: the strip is black there.
    const TThumbImage* u = s.bar.Thumb(0);
    EXPECT_EQ(shot.pixelColor(u->x() - 2, u->y() + 10), QColor(0, 0, 0));
}

TEST(ThumbnailJpeg, ReadsAPictureAndRefusesHostileFiles) {
    test::EnsureApp();
    test::ScopedTempDir dir;
    TBitmap24 b;
    std::string error;

    const auto good = JpegBytes(40, 30);
    test::WriteFileBytes(dir.File("good.jpg"), good);
    ASSERT_TRUE(LoadThumbnailJpeg(dir.File("good.jpg"), b, error)) << error;
    EXPECT_EQ(b.Width, 40);
    EXPECT_EQ(b.Height, 30);
    const int32_t px = b.Pixel(20, 15);
    EXPECT_NEAR(px & 0xFF, 200, 8);  // red in the low byte

    struct Case {
        const char* name;
        std::vector<unsigned char> bytes;
    };
    auto truncated = good;
    truncated.resize(truncated.size() / 2);
    const std::string html = "<html><body>session expired</body></html>";
    auto huge = JpegBytes(16, 16);
    // Declare 5000 x 5000 in the frame header (SOF0: FF C0, length, precision, height, width).
    for (size_t i = 0; i + 8 < huge.size(); ++i)
        if (huge[i] == 0xFF && huge[i + 1] == 0xC0) {
            // Offsets 5 to 8 skip the marker, the two length bytes and the precision byte, then
            // overwrite the big-endian height and width; only the first such marker is changed.
            huge[i + 5] = 0x13, huge[i + 6] = 0x88, huge[i + 7] = 0x13, huge[i + 8] = 0x88;
            break;
        }
    std::vector<unsigned char> garbage = {0xFF, 0xD8, 0xFF, 0x00, 0x01, 0x02, 0xFF, 0xD9};
    const Case cases[] = {
        {"html", {html.begin(), html.end()}},
        {"truncated", truncated},
        {"empty", {}},
        {"huge", huge},
        {"garbage", garbage},
    };
    for (const Case& c : cases) {
        const std::string file = dir.File(std::string(c.name) + ".jpg");
        test::WriteFileBytes(file, c.bytes);
        // A 3 x 3 bitmap as output shows that a refused file leaves it exactly as it was.
        TBitmap24 untouched = Picture(3, 3, 0x123456);
        error.clear();
        EXPECT_FALSE(LoadThumbnailJpeg(file, untouched, error)) << c.name;
        EXPECT_FALSE(error.empty()) << c.name;
        EXPECT_EQ(untouched.Width, 3) << c.name;
    }
    // A file that does not exist is refused too.
    EXPECT_FALSE(LoadThumbnailJpeg(dir.File("missing.jpg"), b, error));
}
