// The form's hidden placeholder pictures, handed to the view manager: `Image2` is what a pane
// shows where its series has no image (black), `Image3` what it shows while its image is being
// fetched, `Image1` is kept for the first slot the view manager does not use.

#include <QFont>
#include <QImage>
#include <QPainter>

#include "ViewerPlugin/control/VeX.h"
#include "ViewerPlugin/transfer/ViewManager.h"

namespace vex {

namespace {

constexpr int kBlankSide = 128;
constexpr int kLoadingWidth = 160;
constexpr int kLoadingHeight = 40;

TBitmap24 FromImage(const QImage& source) {
    const QImage image = source.convertToFormat(QImage::Format_RGB888);
    TBitmap24 bitmap(image.width(), image.height());
    for (int y = 0; y < image.height(); ++y) {
        const uchar* in = image.constScanLine(y);
        uint8_t* out = bitmap.PixelPtr(0, y);
        for (int x = 0; x < image.width(); ++x) {
            out[3 * x] = in[3 * x + 2];  // blue, green, red
            out[3 * x + 1] = in[3 * x + 1];
            out[3 * x + 2] = in[3 * x];
        }
    }
    return bitmap;
}

}  // namespace

TPicture TVeX::PictureOf(const TBitmap24& bitmap) {
    TPicture picture;
    picture.Reset(bitmap.Width, bitmap.Height, TPixelFormat::RGB24);
    for (int y = 0; y < bitmap.Height; ++y) {
        const uint8_t* in = bitmap.PixelPtr(0, y);
        uint8_t* out = picture.Row(y);
        for (int x = 0; x < bitmap.Width; ++x) {
            out[3 * x] = in[3 * x + 2];
            out[3 * x + 1] = in[3 * x + 1];
            out[3 * x + 2] = in[3 * x];
        }
    }
    return picture;
}

void TVeX::MakePlaceholderPictures() {
    Image1 = TBitmap24(kBlankSide, kBlankSide);  // black
    Image2 = TBitmap24(kBlankSide, kBlankSide);
    QImage loading(kLoadingWidth, kLoadingHeight, QImage::Format_RGB888);
    loading.fill(Qt::black);
    {
        QPainter painter(&loading);
        QFont font = painter.font();
        font.setPixelSize(16);
        painter.setFont(font);
        painter.setPen(QColor(0x80, 0x80, 0x80));
        painter.drawText(loading.rect(), Qt::AlignCenter, "Loading...");
    }
    Image3 = FromImage(loading);
}

}  // namespace vex
