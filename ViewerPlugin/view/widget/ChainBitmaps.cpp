/*
 * Makes and keeps the link icons. ChainBitmap maps a resource name to a tint and draws it with
 * DrawChain on first request. The image is kept in a function-static map, so later calls return a
 * reference to the same image. An unknown name gets the shared null image and is not cached.
 */
#include "ViewerPlugin/view/widget/ChainBitmaps.h"

#include <QPainter>

#include <map>

namespace vex {
namespace {

QImage DrawChain(QColor tint) {
    QImage image(20, 20, QImage::Format_RGB888);
    image.fill(Qt::black);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing, false);
    QPen pen(tint);
    pen.setWidth(2);
    p.setPen(pen);
    p.setBrush(Qt::NoBrush);
    // Two links at 45 degrees, overlapping in the middle.
    p.translate(10, 10);
    // The canvas is turned about the centre, so the two rounded rectangles, overlapping between x
    // -1.5 and 1.5, lie diagonally.
    p.rotate(-45);
    p.drawRoundedRect(QRectF(-8.5, -3, 10, 6), 3, 3);
    p.drawRoundedRect(QRectF(-1.5, -3, 10, 6), 3, 3);
    return image;
}

}  // namespace

const QImage& ChainBitmap(const std::string& resource) {
    static std::map<std::string, QImage> cache;
    static const QImage none;
    auto it = cache.find(resource);
    if (it != cache.end()) return it->second;
    QColor tint;
    if (resource == "CHAINBMP_BLUE") {
        tint = QColor(0x30, 0x60, 0xFF);
    } else if (resource == "CHAINBMP_GREEN") {
        tint = QColor(0x20, 0xD0, 0x20);
    } else if (resource == "CHAINBMP_RED") {
        tint = QColor(0xFF, 0x20, 0x20);
    } else if (resource == "CHAINBMP_YELLOW") {
        tint = QColor(0xFF, 0xFF, 0x00);
    } else {
        return none;
    }
    return cache.emplace(resource, DrawChain(tint)).first->second;
}

}  // namespace vex
