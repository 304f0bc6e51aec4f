#pragma once
// What a pane draws in place of a picture it cannot show (TdView::DrawReadError): each text it
// lays out, headline first, one per line.

#include <string>

#include "ViewerPlugin/view/pane/TdView.h"
#include "ViewerPlugin/view/render/Canvas.h"

namespace vex::test {

inline std::string NoticeText(const TdView& pane) {
    TRecordingCanvas canvas;
    pane.DrawReadError(canvas);
    std::string text;
    for (const TCanvasCommand& c : canvas.CommandsOf(TCanvasOp::TextRect)) text += c.Text + "\n";
    return text;
}

}  // namespace vex::test
