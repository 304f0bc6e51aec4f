#pragma once
// TThumbBar: the strip of series thumbnails above the panes. One square picture per series, laid
// out left to right on black, each with the series' number of image entries written in its corner
// and the series description as its tool tip. The thumbnail of the series in the active pane is
// framed in yellow. A thumbnail can be double-clicked (the strip's OnDblClick follows) or dragged
// onto a pane; the drag carries the thumbnail's key in kThumbMimeType.
//
// Each thumbnail keeps its own 200 x 200 bitmap (the picture fitted with its aspect kept), scaled
// by the widget when drawn. A thumbnail added without a picture is a placeholder: a small
// animated "loading" sign, centred, without a number.

#include <QScrollArea>
#include <QWidget>

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "ViewerPlugin/transfer/MinImageUtils.h"

class QTimer;

namespace vex {

class TCanvas;

// The MIME type of a dragged thumbnail; the data is its key as decimal text.
inline constexpr const char* kThumbMimeType = "application/x-vex-thumbnail-key";
// Side of the bitmap a thumbnail keeps.
inline constexpr int kThumbBitmapSide = 200;

class TThumbBar;

class TThumbImage : public QWidget {
public:
    TThumbImage(TThumbBar* bar, QWidget* parent);

    std::string Key;
    int Tag = 0;              // image entries of the series
    std::string Hint;         // series description
    std::string HelpKeyword;  // Series Instance UID
    bool ShowHint = true;
    bool Placeholder = false;  // added without a picture: shows the loading sign
    TBitmap24 Bitmap;          // 200 x 200, the count drawn in when shown
    bool CountDrawn = false;

    // Starts dragging the thumbnail (what a press and a move past the drag distance do); the
    // end-of-drag handler gets the widget that took the drop, or none.
    void StartDrag();

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;

private:
    TThumbBar* bar_;
    QPoint pressPos_;
    bool pressed_ = false;
};

class TThumbBar : public QScrollArea {
public:
    using TEndDragHandler = std::function<void(TThumbImage* thumb, QWidget* target)>;
    using TMouseDownHandler = std::function<void(TThumbImage* thumb)>;

    explicit TThumbBar(QWidget* parent = nullptr);
    ~TThumbBar() override;

    bool ShowNumberOfImages = true;
    bool ShowSeriesDescription = true;

    // Adds a thumbnail: with a picture, a copy fitted into 200 x 200 on black with a frame;
    // without one (nullptr or an empty picture), a placeholder. Lays out.
    void AddThumb(const TBitmap24* bitmap, const std::string& key, const std::string& description, int imageCount,
                  const std::string& seriesUID);
    // Removes every thumbnail, hides the frame, forgets the selected key, lays out.
    void Clear();
    // Frames the thumbnail with the key; an unknown key hides the frame and keeps SelectedKey.
    void SelectThumb(const std::string& key);
    // Frames every thumbnail of the given one's series in turn (the last stays framed).
    void SelectThumbOfSeries(const TThumbImage* thumb);
    int Count() const { return static_cast<int>(thumbnails_.size()); }
    TThumbImage* Thumb(int index) const;
    TThumbImage* ThumbByKey(const std::string& key) const;
    TThumbImage* Selected() const { return selected_; }
    const std::string& SelectedKey() const { return selectedKey_; }
    // The frame's geometry in the strip's content, and whether it shows.
    QRect SelectionFrameRect() const;
    bool SelectionFrameVisible() const;
    // Whether the last layout found the thumbnails wider than the strip.
    bool Overflowing() const { return overflowing_; }

    void SetThumbEndDragHandler(TEndDragHandler handler) { endDrag_ = std::move(handler); }
    void SetThumbMouseDownHandler(TMouseDownHandler handler) { mouseDown_ = std::move(handler); }
    // Fired after a thumbnail was double-clicked and framed.
    std::function<void()> OnDblClick;

    // Lays the thumbnails out and repaints (run on every change and on resize).
    void Layout();

    // Makes the bitmap black (kept at its size).
    static void BlackenBitmap(TBitmap24& bitmap);
    // Writes the count in the top-left corner of a thumbnail bitmap: bold white serif text, 28
    // points, transparent background.
    static void DrawCount(TCanvas& canvas, int count);

    // What the thumbnails call.
    void ThumbDoubleClicked(TThumbImage* thumb);
    void ThumbPressed(TThumbImage* thumb);
    void ThumbDragEnded(TThumbImage* thumb, QWidget* target);
    // The phase of the loading sign (0 ... 7).
    int LoadingPhase() const { return loadingPhase_; }

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void PlaceFrame(const TThumbImage* thumb);
    void DrawCountOn(TThumbImage* thumb);
    void UpdateLoadingTimer();

    QWidget* content_;
    QWidget* frame_;
    std::vector<std::pair<std::string, TThumbImage*>> thumbnails_;
    TThumbImage* selected_ = nullptr;
    std::string selectedKey_;
    int frameWidth_ = 65;
    bool overflowing_ = false;
    TEndDragHandler endDrag_;
    TMouseDownHandler mouseDown_;
    QTimer* loadingTimer_;
    int loadingPhase_ = 0;
    bool inLayout_ = false;
};

// The picture of a thumbnail that could not be loaded: a dark grey square with a lighter cross,
// 200 x 200.
TBitmap24 NoPreviewBitmap();

}  // namespace vex
