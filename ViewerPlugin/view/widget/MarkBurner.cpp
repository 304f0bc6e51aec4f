/*
 * Paints recorded drawing layers straight into a 24-bit picture's own pixel buffer through a
 * QPainter-backed canvas, and gives that routine to a pane as its callback for burning in marks.
 */
#include "ViewerPlugin/view/widget/MarkBurner.h"

#include <QImage>
#include <QPainter>

#include "ViewerPlugin/view/pane/TdView.h"
#include "ViewerPlugin/view/tools/CanvasReplay.h"
#include "ViewerPlugin/view/widget/PainterCanvas.h"

namespace vex {

void BurnMarks(TPicture& picture, const std::vector<const TRecordingCanvas*>& layers) {
    // Empty pictures and other pixel formats stay untouched; null layers are skipped below.
    if (picture.Empty() || picture.format != TPixelFormat::RGB24) return;
    // The picture's own rows, drawn on in place.
    QImage image(picture.bits.data(), picture.width, picture.height, picture.stride, QImage::Format_RGB888);
    QPainter painter(&image);
    TPainterCanvas canvas(painter);
    for (const TRecordingCanvas* layer : layers)
        if (layer != nullptr) ReplayCanvasCommands(layer->Commands(), canvas);
}

void InstallMarkBurner(TdView& pane) { pane.OnBurnMarks = BurnMarks; }

}  // namespace vex
