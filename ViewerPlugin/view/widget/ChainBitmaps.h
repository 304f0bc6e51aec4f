#pragma once
// The link icon's four pictures: a chain-link symbol tinted blue, green, red or yellow on the
// pane's black, 20 x 20 pixels. Drawn once per colour and kept (user-interface thread only).

#include <QImage>

#include <string>

namespace vex {

// The picture of a resource name ("CHAINBMP_BLUE", "CHAINBMP_GREEN", "CHAINBMP_RED",
// "CHAINBMP_YELLOW"); a null image for any other name.
const QImage& ChainBitmap(const std::string& resource);

}  // namespace vex
