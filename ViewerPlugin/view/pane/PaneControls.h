#pragma once
// The pane's child controls as plain state: bounds, visibility, colour, cursor and the event
// handlers the pane wires to them. The widget paints them and forwards input to their handlers;
// the model never needs a display.
//
// Coordinates of a control are in its parent's pixels (the pane for the background panel and the
// scroll bar, the background panel for everything else). A control paints in its own pixels,
// (0, 0) at its top-left corner: the caller moves the canvas origin.

#include <cstdint>
#include <functional>
#include <string>

#include "ViewerPlugin/view/render/Canvas.h"
#include "ViewerPlugin/view/render/Picture.h"

namespace vex {

enum class TMouseButton : uint8_t { mbLeft, mbRight, mbMiddle };

// Keys and buttons held during an input event.
using TShiftState = uint8_t;
inline constexpr TShiftState ssShift = 1;
inline constexpr TShiftState ssAlt = 2;
inline constexpr TShiftState ssCtrl = 4;
inline constexpr TShiftState ssLeft = 8;
inline constexpr TShiftState ssRight = 16;
inline constexpr TShiftState ssMiddle = 32;
inline constexpr TShiftState ssDouble = 64;

enum class TDragState : uint8_t { dsDragEnter, dsDragLeave, dsDragMove };

// Cursor numbers: the platform's standard ones and the pane's six tool cursors.
using TCursor = int32_t;
inline constexpr TCursor crDefault = 0;
inline constexpr TCursor crNone = -1;
inline constexpr TCursor crArrow = -2;
inline constexpr TCursor crCross = -3;
inline constexpr TCursor crSizeAll = -22;
inline constexpr TCursor crHandPoint = -21;
inline constexpr TCursor crAppStart = -19;
inline constexpr TCursor crUpDown = 1;
inline constexpr TCursor crZoom = 2;
inline constexpr TCursor crWindow = 3;
inline constexpr TCursor crMagnify = 4;
inline constexpr TCursor crMeasure = 5;
inline constexpr TCursor crErase = 6;

class TPaneControl;

// Event handler types of the child controls. `source` identifies what is being dragged; the
// widget passes its own drag object, the model only hands it on.
using TControlNotify = std::function<void(TPaneControl& sender)>;
using TControlMouse = std::function<void(TPaneControl& sender, TMouseButton button, TShiftState shift, int32_t x, int32_t y)>;
using TControlMouseMove = std::function<void(TPaneControl& sender, TShiftState shift, int32_t x, int32_t y)>;
using TControlDragDrop = std::function<void(TPaneControl& sender, const void* source, int32_t x, int32_t y)>;
using TControlDragOver =
    std::function<void(TPaneControl& sender, const void* source, int32_t x, int32_t y, TDragState state, bool& accept)>;

class TPaneControl {
public:
    explicit TPaneControl(std::string name = {}) : Name(std::move(name)) {}
    virtual ~TPaneControl() = default;
    TPaneControl(const TPaneControl&) = delete;
    TPaneControl& operator=(const TPaneControl&) = delete;

    std::string Name;
    int32_t Left = 0;
    int32_t Top = 0;
    int32_t Width = 0;
    int32_t Height = 0;
    bool Visible = true;
    bool Enabled = true;
    TColor Color = clBlack;
    TCursor Cursor = crDefault;
    bool DisplayDragImage = false;  // the control shows the drag image while something is dragged over it

    void SetBounds(int32_t left, int32_t top, int32_t width, int32_t height) {
        Left = left;
        Top = top;
        Width = width;
        Height = height;
    }
    TRect BoundsRect() const { return {Left, Top, Left + Width, Top + Height}; }
    TRect ClientRect() const { return {0, 0, Width, Height}; }

    // Asks for the control to be painted again (the pane routes it to the widget).
    void Invalidate() {
        if (InvalidateHook) InvalidateHook();
    }
    std::function<void()> InvalidateHook;

    TControlMouse OnMouseDown;
    TControlMouseMove OnMouseMove;
    TControlMouse OnMouseUp;
    TControlNotify OnClick;
    TControlNotify OnDblClick;
    TControlDragDrop OnDragDrop;
    TControlDragOver OnDragOver;
};

// A picture control: the pane's `Image` shows the rendered picture 1:1 at its bounds.
class TImageControl : public TPaneControl {
public:
    using TPaneControl::TPaneControl;
    bool Stretch = false;
    TPicture Picture;
};

// The link icon: which of the four module pictures it shows ("CHAINBMP_BLUE" ...).
class TChainImageControl : public TPaneControl {
public:
    using TPaneControl::TPaneControl;
    bool Stretch = false;
    std::string Resource = "CHAINBMP_BLUE";
};

// A rectangle shape (the selection square and the four selection-frame edges).
class TShapeControl : public TPaneControl {
public:
    using TPaneControl::TPaneControl;
    TCanvasPen Pen;
    TCanvasBrush Brush;
};

class TScrollBarControl : public TPaneControl {
public:
    using TPaneControl::TPaneControl;
    bool Vertical = true;
    int32_t Min = 0;
    int32_t Max = 100;
    int32_t Position = 0;
    int32_t SmallChange = 1;
    int32_t LargeChange = 1;
    // Moves the bar (clamped to Min..Max); fires OnChange when the position changed.
    void SetPosition(int32_t value);
    // Sets the range; the position is clamped into it (OnChange fires when it moved).
    void SetRange(int32_t min, int32_t max);
    TControlNotify OnChange;
};

// The document viewer for HTML and structured reports.
class THtmlViewControl : public TPaneControl {
public:
    using TPaneControl::TPaneControl;
    TColor DefaultBackground = clWhite;
    std::string Html;  // the document shown (UTF-8)
    std::string BaseFolder;
    int32_t DefaultFontSize = 0;         // points; 0: the viewer's own
    bool VerticalScrollBarOnly = false;  // else no scroll bars
    std::function<void(TPaneControl& sender)> OnMouseDouble;
};

// The PDF viewer, made on demand.
class TPdfViewControl : public TPaneControl {
public:
    using TPaneControl::TPaneControl;
    std::string FileName;
};

// The pane's two timers: the widget runs a timer with this state and calls OnTimer.
struct TTimerState {
    bool Enabled = false;
    int32_t Interval = 1000;  // ms
    std::function<void()> OnTimer;
};

}  // namespace vex
