#pragma once
// The pane's mouse tools (`DCMtool`). A measurement record's code is the id of the tool that made
// it; 18 names no tool and marks the calibration record, 10 names nothing.

#include <cstdint>

namespace vex {

enum TToolId : int32_t {
    kBrowse = 0,
    kWindow = 1,
    kRoiWindow = 2,
    kMagnifier = 3,
    kHand = 4,
    kDistance = 5,
    kIntensity = 6,
    kPanZoom = 7,
    kAngle = 8,
    kRectRoi = 9,
    kFrameScroll = 11,
    kShutter = 12,
    kAnnotation = 13,
    kLineAngle = 14,
    kErase = 15,
    kModify = 16,
    kCircleRoi = 17,
    kCalibration = 18,
    kStraighten = 19,
    kPolygonRoi = 20,
    kRatio = 21,
    kBilateralTemplate = 22,
    kPerpend = 23,
};

}  // namespace vex
