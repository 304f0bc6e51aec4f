/*
 * Keeps one pixel polygon as a point array, a count of vertices in use, an open flag and a
 * selected index. Drawing appends through AddPoint, which may close the polygon. Editing selects a
 * vertex and moves it. Hit-testing, the centre and drawing read only the first count_ entries, so
 * entries left behind by a closing press are never seen.
 */
#include "ViewerPlugin/view/geometry/PolyAnno.h"

#include <algorithm>
#include <cstdlib>

namespace vex {

namespace {

// Distance within which a press closes the polygon, and within which a vertex is picked.
constexpr int64_t kCloseReach = 8;
constexpr int64_t kSelectReach = 5;
constexpr int32_t kHandleHalf = 5;

// The difference is taken in 64 bits, so two 32-bit coordinates cannot overflow it. The test is
// strict, so a reach of 8 accepts offsets up to 7.
bool Within(int64_t a, int64_t b, int64_t reach) { return std::llabs(a - b) < reach; }

}  // namespace

TPolyAnno::~TPolyAnno() { points_.clear(); }

bool TPolyAnno::ClosesAt(int32_t X, int32_t Y) const {
    // count_ + 1 > 2 means at least two vertices are held, so the new one would be the third or
    // later.
    return open_ && count_ + 1 > 2 && Within(points_[0].X, X, kCloseReach) && Within(points_[0].Y, Y, kCloseReach);
}

bool TPolyAnno::AddPoint(int32_t X, int32_t Y) {
    if (!open_) return false;
    // Tested before the push, against the count as it was.
    const bool closes = ClosesAt(X, Y);
    points_.push_back({X, Y});
    ++count_;
    if (closes) {
        // The press lands on the first vertex: the rubber-band vertex and the new one drop out.
        open_ = false;
        // Example: with four in use, a closing press pushes a fifth; then three stay in use while
        // the array holds five.
        count_ -= 2;
    }
    return true;
}

bool TPolyAnno::MoveLastPoint(int32_t X, int32_t Y) {
    if (count_ == 0 || !open_) return false;
    points_[static_cast<size_t>(count_ - 1)] = {X, Y};
    return true;
}

void TPolyAnno::SelectVertex(int32_t X, int32_t Y) {
    // A miss clears the selection.
    selected_ = -1;
    for (int32_t i = 0; i < count_; ++i) {
        const TPoint& p = points_[static_cast<size_t>(i)];
        if (Within(X, p.X, kSelectReach) && Within(Y, p.Y, kSelectReach)) {
            selected_ = i;
            return;
        }
    }
}

void TPolyAnno::MoveSelectedVertex(int32_t X, int32_t Y) {
    if (selected_ >= 0 && selected_ < count_) points_[static_cast<size_t>(selected_)] = {X, Y};
}

void TPolyAnno::Close() {
    if (count_ > 2) open_ = false;
}

void TPolyAnno::GetPoint(int32_t index, TPoint& P) const {
    if (index >= 0 && index < count_) P = points_[static_cast<size_t>(index)];
}

void TPolyAnno::GetCenter(TPoint& P) const {
    if (count_ == 0) {
        P = {0, 0};
        return;
    }
    int64_t minX = points_[0].X, maxX = minX, minY = points_[0].Y, maxY = minY;
    for (int32_t i = 1; i < count_; ++i) {
        const TPoint& p = points_[static_cast<size_t>(i)];
        minX = std::min<int64_t>(minX, p.X);
        maxX = std::max<int64_t>(maxX, p.X);
        minY = std::min<int64_t>(minY, p.Y);
        maxY = std::max<int64_t>(maxY, p.Y);
    }
    // 64-bit sums: the halves of two 32-bit values always fit back into 32 bits.
    P = {static_cast<int32_t>((minX + maxX) / 2), static_cast<int32_t>((minY + maxY) / 2)};
}

bool TPolyAnno::Contains(TPoint P) const {
    bool inside = false;
    if (count_ == 0) return inside;
    // Starting from the last vertex puts the closing edge into the test, even while the polygon is
    // open.
    TPoint prev = points_[static_cast<size_t>(count_ - 1)];
    for (int32_t i = 0; i < count_; ++i) {
        const TPoint cur = points_[static_cast<size_t>(i)];
        const bool prevAbove = prev.Y > P.Y;
        const bool curAbove = cur.Y > P.Y;
        if (prevAbove != curAbove) {
            // Where the edge crosses the horizontal through P; y1 != y2 here.
            const int64_t product = (static_cast<int64_t>(prev.X) - cur.X) * (static_cast<int64_t>(P.Y) - cur.Y);
            // xi = x2 + (x1 - x2)(Py - y2)/(y1 - y2). Example: for the square (0,0) (10,0) (10,10)
            // (0,10) and P (5,5), the right edge gives xi = 10 and toggles, and the left edge
            // gives xi = 0 and does not, so P is inside.
            const double xi =
                cur.X + static_cast<double>(product) / static_cast<double>(static_cast<int64_t>(prev.Y) - cur.Y);
            if (P.X < xi) inside = !inside;
        }
        prev = cur;
    }
    return inside;
}

void TPolyAnno::Draw(TCanvas& canvas) const {
    canvas.Pen.Color = clYellow;
    // The pen colour is set even when nothing is drawn.
    if (count_ < 2) return;
    const bool closedHandles = !open_ && handles;
    auto handle = [&canvas](const TPoint& p) {
        canvas.Rectangle(p.X - kHandleHalf, p.Y - kHandleHalf, p.X + kHandleHalf, p.Y + kHandleHalf);
    };
    const TPoint& first = points_[0];
    // The first vertex gets its handle here because the loop handles only the vertices after it.
    if (closedHandles) handle(first);
    canvas.MoveTo(first.X, first.Y);
    for (int32_t i = 0; i + 1 < count_; ++i) {
        const TPoint& next = points_[static_cast<size_t>(i + 1)];
        canvas.LineTo(next.X, next.Y);
        if (closedHandles) handle(next);
    }
    if (!open_) canvas.LineTo(first.X, first.Y);
    // The centre mark depends only on `handles`, so an open polygon shows it too.
    if (handles) {
        TPoint c;
        GetCenter(c);
        canvas.Ellipse(c.X - kHandleHalf, c.Y - kHandleHalf, c.X + kHandleHalf, c.Y + kHandleHalf);
    }
}

}  // namespace vex
