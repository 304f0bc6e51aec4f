#pragma once
// The pointer as the pane's tools see it: where the pane sits on the screen, the screen cursor's
// shape, and the confinement of a drawing drag to the picture. The widget implements it with
// QCursor and a mouse grab; tests and panes without a widget use TScriptedPointer.
//
// The pointer is never warped (not every display server allows it): confinement clamps the points
// the pane is given instead, and the pane keeps the last point it was given as the system cursor
// position (in screen pixels).

#include <optional>

#include "ViewerPlugin/view/pane/PaneControls.h"

namespace vex {

class IPanePointer {
public:
    virtual ~IPanePointer() = default;
    // Where the pane's client point (0, 0) lies on the screen.
    virtual TPoint PaneOrigin() const = 0;
    // The screen cursor (crNone hides it); ScreenCursor is the one last set.
    virtual void SetScreenCursor(TCursor cursor) = 0;
    virtual TCursor ScreenCursor() const = 0;
    // Confines the pointer to `screen` (edges included), or frees it (nullopt).
    virtual void Confine(const std::optional<TRect>& screen) = 0;
};

// Keeps what it is told; the pane's own pointer until a widget installs its own.
class TScriptedPointer : public IPanePointer {
public:
    TPoint Origin;
    TCursor Cursor = crDefault;
    std::optional<TRect> Confinement;
    int32_t ConfineCalls = 0;

    TPoint PaneOrigin() const override { return Origin; }
    void SetScreenCursor(TCursor cursor) override { Cursor = cursor; }
    TCursor ScreenCursor() const override { return Cursor; }
    void Confine(const std::optional<TRect>& screen) override {
        Confinement = screen;
        ++ConfineCalls;
    }
};

}  // namespace vex
