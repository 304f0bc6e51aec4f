#pragma once
// The square button of the control's tool panel: one of a list of glyphs, scaled to the button,
// a grayed state that ignores left presses, and a corner region. A button whose list holds more
// than one glyph shows a black triangle in the glyph's bottom-right corner; resting the cursor
// there for a second (or releasing the left button there) fires PopupEdgeClick, meant to open a
// drop-down.

#include <QPushButton>
#include <QTimer>

#include <functional>
#include <vector>

#include "ViewerPlugin/transfer/MinImageUtils.h"

namespace vex {

class TVEToolButton : public QPushButton {
public:
    using TNotifyEvent = std::function<void(TVEToolButton*)>;

    explicit TVEToolButton(QWidget* parent = nullptr);

    // The glyph list is shared with the owner (an image list); it must outlive the button.
    void SetGlyphs(const std::vector<TBitmap24>* list);
    const std::vector<TBitmap24>* Glyphs() const { return glyphs_; }
    void SetGlyphIndex(int index);
    int GlyphIndex() const { return glyphIndex_; }
    // Images in the list, -1 without a list.
    int GlyphCount() const;
    void SetGrayed(bool value) { grayed_ = value; }
    bool Grayed() const { return grayed_; }
    void SetActive(bool value) { active_ = value; }
    bool Active() const { return active_; }

    // Kept for the owner; no drawing uses them.
    int32_t HighlightColor = 0xFBF0EA;
    bool MouseOverHighlight = true;
    bool Exclusive = false;

    TNotifyEvent OnClick;
    TNotifyEvent PopupEdgeClick;

    // The button glyph (side = width - 6); yellow ($00FFFF) pixels are drawn transparent.
    const TBitmap24& Glyph() const { return glyph_; }
    bool Armed() const { return armed_; }
    // Makes the button glyph a size x size copy of the bitmap (cubic convolution).
    void ScaleGlyph(const TBitmap24& bitmap, int size);
    void CheckPopupEdge(int x, int y);
    void SetPopupEdge(bool armed);
    void HoldTimerTimer();
    QTimer& HoldTimer() { return holdTimer_; }

    // Where the cursor is on the screen; tests replace it.
    std::function<QPoint()> CursorPos;

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;

private:
    void DrawCornerMarker();

    const std::vector<TBitmap24>* glyphs_ = nullptr;
    int glyphIndex_ = -1;
    bool grayed_ = false;
    bool active_ = false;
    bool armed_ = false;
    QPoint armPos_;
    TBitmap24 glyph_;
    QTimer holdTimer_;
};

}  // namespace vex
