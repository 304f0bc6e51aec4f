#pragma once
// Judges a screenshot run of the host (the PNGs and shots.json that `vexhost --shots` writes)
// against the study it showed (the generator's "demo-study.json"): no error status, no message
// box; an image series of seven or more entries tiled 3 x 3; every visible pane non-blank and,
// within a shot, all different; the structured report and PDF panes non-blank; one non-uniform
// thumbnail per image series.

#include <QImage>
#include <QRect>
#include <QString>

#include <string>
#include <vector>

namespace vex::host {

struct TCheckLimits {
    int SpreadFloor = 24;            // luminance spread (2nd to 98th percentile) of a non-blank area
    double DifferentFraction = 0.01; // share of pixels that must differ between two panes
};

struct TCheckResult {
    std::vector<std::string> Failures;
    std::vector<std::string> Notes;
    bool Passed() const { return Failures.empty(); }
};

// Luminance spread of an area of the picture (0 for an empty area).
int LuminanceSpread(const QImage& image, const QRect& area);
// Share of pixels whose luminance differs by more than a small step between two areas of equal size.
double DifferentShare(const QImage& image, const QRect& a, const QRect& b);

// `shotsJson`: the run's shots.json (PNG names relative to its folder); `manifestJson`: the
// study's description, or empty to judge without one (every series then counts as images).
TCheckResult CheckShots(const QString& shotsJson, const QString& manifestJson, const TCheckLimits& limits = {});

}  // namespace vex::host
