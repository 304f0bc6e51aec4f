#pragma once
// TPolyAnno: one polygon in the pane's display pixels while the user draws it with the polygon
// region tool, while the user edits a stored polygon's vertices, and while the measurement
// display draws a stored polygon. It draws itself on a canvas, hit-tests its vertices and
// answers whether a pixel lies inside it. The last vertex joins the first.
//
// Drawing: each press adds a vertex (AddPoint) that then follows the cursor (MoveLastPoint); a
// press within 8 pixels of the first vertex closes the polygon. Editing: the pane adds the stored
// vertices, calls Close, sets `handles` and picks a vertex (SelectVertex) to drag
// (MoveSelectedVertex).

#include <cstdint>
#include <vector>

#include "ViewerPlugin/view/render/Canvas.h"

namespace vex {

using TPointArray = std::vector<TPoint>;

class TPolyAnno {
public:
    TPolyAnno() = default;
    ~TPolyAnno();
    TPolyAnno(const TPolyAnno&) = default;
    TPolyAnno& operator=(const TPolyAnno&) = default;

    // Appends a vertex; False (nothing changes) once the polygon is closed. From the third
    // vertex on, a vertex within 8 pixels of the first in x and in y closes the polygon: it and
    // the rubber-band vertex before it drop out of use (the array keeps them).
    bool AddPoint(int32_t X, int32_t Y);
    // A vertex added at (X, Y) now would close the polygon.
    bool ClosesAt(int32_t X, int32_t Y) const;
    // Moves the last vertex in use; False when there is none or the polygon is closed.
    bool MoveLastPoint(int32_t X, int32_t Y);
    // Selects the first vertex (in index order) within 5 pixels in x and y, or none (-1).
    void SelectVertex(int32_t X, int32_t Y);
    // Moves the selected vertex; nothing when none is selected.
    void MoveSelectedVertex(int32_t X, int32_t Y);
    // Closes the polygon when it has more than 2 vertices; there is no way back to open.
    void Close();
    int32_t GetCount() const { return count_; }
    // P := vertex `index` when 0 <= index < count; otherwise P is left as it was.
    void GetPoint(int32_t index, TPoint& P) const;
    // Centre of the bounding box of the vertices in use (div truncating); (0, 0) for none.
    void GetCenter(TPoint& P) const;
    // Even-odd rule with a ray toward +x over the vertices in use. A point on the right or lower
    // edge counts as outside, on the left or upper edge as inside.
    bool Contains(TPoint P) const;
    // Yellow edges with the canvas's current width, style and brush; the closing edge when
    // closed; while `handles` is set, 10-pixel vertex squares (closed only) and a centre circle.
    void Draw(TCanvas& canvas) const;

    bool IsOpen() const { return open_; }
    int32_t Selected() const { return selected_; }
    const TPointArray& Points() const { return points_; }

    // Draw vertex handles and the centre mark; the pane sets it when editing.
    bool handles = false;

private:
    TPointArray points_;
    bool open_ = true;
    int32_t count_ = 0;
    int32_t selected_ = -1;
};

}  // namespace vex
