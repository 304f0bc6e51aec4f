#pragma once
// Cine playback's stepping: where the film goes on the next tick, and the frame rates of the menu.

#include <cstdint>

namespace vex {

struct TCineStep {
    int Position = 0;    // the position to set (the scroll bar clamps it to 0 ... Max)
    int Direction = 1;   // the direction after the tick
};

// One tick from position p on a scroll bar of maximum m. Alternating (pingPong): the direction
// turns at either end (both at once on a one-image series, which leaves it as it was), then one
// step. Otherwise a forward film past the end restarts at the start position while the primary
// worker still fetches the series, else at 0; a backward film past 0 goes to the start position
// when it is not 0 and the worker runs, else to the end.
TCineStep CineNextStep(int p, int m, int direction, bool pingPong, int startPosition, bool primaryRunning);

// The timer interval of a frame-rate item (6, 12, 24, 32 or 50 frames a second); 83 otherwise.
int CineIntervalForRate(int framesPerSecond);

inline constexpr int kCineDefaultInterval = 83;

}  // namespace vex
