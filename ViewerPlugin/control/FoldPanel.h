#pragma once
// A panel the user folds to a thin strip and unfolds again by clicking a small glyph in one of
// its corners. Its children live in an inner client panel that leaves room for the glyph strip.
// The client is a TPaneles: a panel that can tile a background picture, its own or one shared
// through a TBitmapHolder.

#include <QWidget>

#include <functional>
#include <vector>

#include "ViewerPlugin/transfer/MinImageUtils.h"

class QTimer;

namespace vex {

enum class TFoldStatus { fsExpanded, fsCollapsed };
enum class TFoldPosition { fpLeftTop, fpRightTop, fpLeftBottom, fpRightBottom };
enum class TFoldOrientation { foHorizontal, foVertical };
enum class TBevelCut { bvNone, bvLowered, bvRaised };

// Colours of the panel look ($00BBGGRR).
inline constexpr int32_t clBtnFaceColor = 0xF0F0F0;
inline constexpr int32_t clBtnShadowColor = 0xA0A0A0;
inline constexpr int32_t clBtnHighlightColor = 0xFFFFFF;

class TBitmapHolder;

// A change notification registered with a holder; destroying it unregisters it.
class TLinkChange {
public:
    explicit TLinkChange(std::function<void(TBitmapHolder*)> onChange = {}) : OnChange(std::move(onChange)) {}
    ~TLinkChange();
    TLinkChange(const TLinkChange&) = delete;
    TLinkChange& operator=(const TLinkChange&) = delete;

    TBitmapHolder* Holder = nullptr;
    std::function<void(TBitmapHolder*)> OnChange;
};

class TBitmapHolder {
public:
    TBitmapHolder() = default;
    ~TBitmapHolder();
    TBitmapHolder(const TBitmapHolder&) = delete;
    TBitmapHolder& operator=(const TBitmapHolder&) = delete;

    const TBitmap24& Bitmap() const { return bitmap_; }
    void SetBitmap(const TBitmap24& bitmap);
    bool IsEmpty() const { return bitmap_.Empty(); }
    void AddLink(TLinkChange* link);
    void RemoveLink(TLinkChange* link);
    void NotifyLinks();

private:
    TBitmap24 bitmap_;
    std::vector<TLinkChange*> links_;
};

// Draws tiles of the picture from the rectangle's top-left corner, each cut at the rectangle.
void TileBitmap(class QPainter& painter, const QRect& rect, const TBitmap24& bitmap);

class TPaneles : public QWidget {
public:
    explicit TPaneles(QWidget* parent = nullptr);
    ~TPaneles() override;

    const TBitmap24& Bitmap() const { return bitmap_; }
    void SetBitmap(const TBitmap24& bitmap);
    TBitmapHolder* BitmapHolder() const { return holder_; }
    void SetBitmapHolder(TBitmapHolder* holder);

    int32_t Color = clBtnFaceColor;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    TBitmap24 bitmap_;
    TBitmapHolder* holder_ = nullptr;
    TLinkChange link_;
};

class TFoldPanel;

class TFoldPanelClient : public TPaneles {
public:
    explicit TFoldPanelClient(TFoldPanel* panel);
    TFoldPanel* Panel;
    int Margin = 0;
    bool NoFold = false;
};

class TFoldPanel : public QWidget {
public:
    using TNotifyEvent = std::function<void(TFoldPanel*)>;
    using TFoldClickEvent = std::function<void(TFoldPanel*, TFoldStatus, bool& doFoldAction)>;

    explicit TFoldPanel(QWidget* parent = nullptr);
    ~TFoldPanel() override;

    TFoldPanelClient* Client() const { return client_; }

    TFoldStatus FoldStatus() const { return status_; }
    void SetFoldStatus(TFoldStatus status);
    bool Folding() const { return folding_; }
    void SetFolding(bool value);
    TFoldPosition FoldPosition() const { return position_; }
    void SetFoldPosition(TFoldPosition position);
    TFoldOrientation Orientation() const { return orientation_; }
    void SetOrientation(TFoldOrientation orientation);
    bool Seperated() const { return seperated_; }
    void SetSeperated(bool value);
    TBevelCut SeperatorLineStyle() const { return separatorStyle_; }
    void SetSeperatorLineStyle(TBevelCut style);
    int32_t FoldActiveColor() const { return activeColor_; }
    void SetFoldActiveColor(int32_t color);

    // An empty bitmap puts the default glyph back.
    void SetGlyphExpand(const TBitmap24& glyph);
    void SetGlyphCollaps(const TBitmap24& glyph);
    const TBitmap24& GlyphExpand() const { return glyphExpand_; }
    const TBitmap24& GlyphCollaps() const { return glyphCollaps_; }
    const TBitmap24& HoverExpand() const { return hoverExpand_; }
    const TBitmap24& HoverCollaps() const { return hoverCollaps_; }
    // The glyph drawn now (null while none).
    const TBitmap24* CurrentGlyph() const { return current_; }
    QRect GlyphRect() const { return glyphRect_; }

    // Panel frame: outer bevel, border, inner bevel.
    TBevelCut BevelOuter = TBevelCut::bvRaised;
    TBevelCut BevelInner = TBevelCut::bvNone;
    int BevelWidth = 1;
    bool BorderSingle = false;
    void SetBevels(TBevelCut outer, TBevelCut inner, int width);

    int32_t Color = clBtnFaceColor;
    std::wstring Caption;  // kept; not drawn

    int CollapsedHeight() const;
    int CollapsedWidth() const;
    int LastDim() const { return lastDim_; }

    TFoldClickEvent OnFoldClick;
    TNotifyEvent BeforeExpand, AfterExpand, BeforeCollaps, AfterCollaps;

    virtual void FoldClick();
    void DrawGlyph(QPainter& painter);
    void UpdateClientArea();
    void HoverTimerTimer();
    // The widget under the cursor; tests replace it.
    std::function<QWidget*()> WidgetUnderCursor;

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void childEvent(QChildEvent* event) override;

private:
    enum class GlyphKind { Expand, Collaps };
    void LoadDefaultGlyph(GlyphKind which);
    void MakeHoverGlyph(const TBitmap24& glyph, TBitmap24& hover) const;
    QRect GlyphTarget() const;
    void SetFoldedDimension(int size);
    int FrameWidth() const;

    TFoldPanelClient* client_ = nullptr;
    TFoldStatus status_ = TFoldStatus::fsCollapsed;
    bool folding_ = true;
    TFoldPosition position_ = TFoldPosition::fpLeftTop;
    TFoldOrientation orientation_ = TFoldOrientation::foVertical;
    bool seperated_ = true;
    TBevelCut separatorStyle_ = TBevelCut::bvLowered;
    int32_t activeColor_ = 0xFFFF00;
    TBitmap24 glyphExpand_, glyphCollaps_, hoverExpand_, hoverCollaps_;
    bool expandSet_ = true, collapsSet_ = true;
    const TBitmap24* current_ = nullptr;
    QRect glyphRect_;
    bool sizeLocked_ = false;
    int lockedSize_ = 0;
    bool inResize_ = false;
    int lastDim_ = 0;
    QPoint pressPoint_;
    bool buttonDown_ = false;
    bool pressedLook_ = false;
};

// The hover timer all fold panels share (300 ms), made on first use, freed with the last panel.
void StartHoverTimer(TFoldPanel* panel);
void StopHoverTimer();
QTimer* SharedHoverTimer();

}  // namespace vex
