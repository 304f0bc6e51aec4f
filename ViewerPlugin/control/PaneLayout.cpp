/*
 * Pure arithmetic for the viewer: pane frames for a grid, the tiling for a series size, and the
 * counter number, counter text and scroll range that the widgets show.
 */
#include "ViewerPlugin/control/PaneLayout.h"

#include <algorithm>

#include "ViewerPlugin/core/Numbers.h"

namespace vex {

std::vector<TPaneRect> TileRects(int width, int height, int columns, int rows) {
    std::vector<TPaneRect> rects;
    if (columns < 1 || rows < 1) return rects;
    // Example: 500 x 300 with 3 x 2 gives panes of 166 x 150, leaving 2 pixels uncovered on the
    // right.
    const int w = width / columns;
    const int h = height / rows;
    for (int r = 1; r <= rows; ++r)
        for (int c = 1; c <= columns; ++c) rects.push_back({w * (c - 1), h * (r - 1), w, h});
    return rects;
}

TTiling TilingForImageCount(int64_t k) {
    switch (k) {
        case 1: return {1, 1};
        case 2: return {2, 1};
        case 3: return {3, 1};
        case 4: return {2, 2};
        case 5:
        case 6: return {3, 2};
        default: return {3, 3};
    }
}

int CurrentImageNumber(int position, int unitSize, int activePane, int n) {
    // Example: unit 4, active pane 2, position 5 and n 6 give min(7, 6) = 6.
    const int current = unitSize >= 2 ? activePane + position : position + 1;
    return std::min(current, n);
}

std::string ImageCounterText(int n, int current) { return IntToStr(n) + "|" + IntToStr(current); }

TScrollRange ScrollRangeFor(int entries, int unitSize, int rememberedNumber) {
    TScrollRange range;
    // Example: 10 entries, unit 4 and remembered number 9 give Max 6 and Position min(8, 6) = 6.
    const int unit = unitSize == 0 ? 1 : unitSize;
    range.Max = std::max(0, entries - unit);
    range.Position = std::max(0, std::min(rememberedNumber - 1, range.Max));
    return range;
}

}  // namespace vex
