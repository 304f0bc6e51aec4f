#pragma once
// The arithmetic of the pane grid, the image counter and the series scroll bar, kept apart from
// the widgets so that it can be checked on its own.

#include <cstdint>
#include <string>
#include <vector>

namespace vex {

struct TPaneRect {
    int Left = 0;
    int Top = 0;
    int Width = 0;
    int Height = 0;
    bool operator==(const TPaneRect&) const = default;
};

// The frames of panes 1 ... columns x rows in row-major order on a width x height area: each
// (width div columns) x (height div rows), integer division; what is left over stays uncovered.
std::vector<TPaneRect> TileRects(int width, int height, int columns, int rows);

struct TTiling {
    int Columns = 1;
    int Rows = 1;
    int Count() const { return Columns * Rows; }
};

// The tiling chosen for a series of k image entries: 1 -> 1x1, 2 -> 2x1, 3 -> 3x1, 4 -> 2x2,
// 5 and 6 -> 3x2, 0 and 7 or more -> 3x3.
TTiling TilingForImageCount(int64_t k);

// The 1-based number the image counter shows: with a unit of 2 or more panes the active pane's
// number plus the position, otherwise the position plus one; at most n.
int CurrentImageNumber(int position, int unitSize, int activePane, int n);
// "n|current".
std::string ImageCounterText(int n, int current);

// The scroll bar's range and position for a series: Max := entries - unit (unit 0 counts as 1),
// not below 0; Position := min(remembered - 1, Max), not below 0.
struct TScrollRange {
    int Max = 0;
    int Position = 0;
};
TScrollRange ScrollRangeFor(int entries, int unitSize, int rememberedNumber);

}  // namespace vex
