/*
 * Works out where cine playback moves on each timer tick, from the scroll bar's position, maximum
 * and direction, and turns a frame-rate menu value into a timer interval.
 */
#include "ViewerPlugin/control/Cine.h"

namespace vex {

TCineStep CineNextStep(int p, int m, int direction, bool pingPong, int startPosition, bool primaryRunning) {
    TCineStep step{p, direction};
    if (pingPong) {
        if (p >= m) step.Direction = -step.Direction;
        if (p <= 0) step.Direction = -step.Direction;
        step.Position = p + step.Direction;
        return step;
    }
    // Only the end the film is heading for wraps: at p >= m with direction -1 the film simply
    // steps back to m - 1.
    if (p >= m && direction == 1)
        step.Position = primaryRunning ? startPosition : 0;
    else if (p <= 0 && direction == -1)
        step.Position = (startPosition != 0 && primaryRunning) ? startPosition : m;
    else
        step.Position = p + direction;
    return step;
}

int CineIntervalForRate(int framesPerSecond) {
    switch (framesPerSecond) {
        case 6: return 166;
        case 12: return 83;
        case 24: return 42;
        case 32: return 33;
        case 50: return 20;
        default: return kCineDefaultInterval;
    }
}

}  // namespace vex
