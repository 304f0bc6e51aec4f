/*
 * Turns a DICOM orientation value into the texts for a pane's edge markers. PatOrientation splits
 * the value at backslashes and copies two parts as they are. It reads six parts as direction
 * cosines through Cosine and passes each triple to Letters, which names the axes largest first.
 */
#include "ViewerPlugin/view/tools/PatientOrientation.h"

#include <cmath>
#include <vector>

#include "ViewerPlugin/core/Numbers.h"
#include "ViewerPlugin/dicom/BaseObjects.h"

namespace vex {

namespace {

std::string Letters(double x, double y, double z) {
    const char letters[3] = {x >= 0 ? 'L' : 'R', y >= 0 ? 'P' : 'A', z >= 0 ? 'H' : 'F'};
    double v[3] = {std::fabs(x), std::fabs(y), std::fabs(z)};
    std::string text;
    for (int round = 0; round < 3; ++round) {
        int best = -1;
        for (int i = 0; i < 3; ++i) {
            // Example (0.8, -0.6, 0): round one picks x ("L"), round two y ("A"), and z never
            // counts, giving "LA". For (0.7, 0.7, 0) neither x nor y is strictly largest, so the
            // text stays empty.
            if (!(v[i] > 0.0001)) continue;
            bool largest = true;
            for (int j = 0; j < 3; ++j)
                if (j != i && !(v[i] > v[j])) largest = false;
            if (largest) best = i;
        }
        if (best < 0) break;
        text.push_back(letters[best]);
        v[best] = 0;
    }
    return text;
}

double Cosine(const std::string& part) {
    double v = 0;
    // A NaN or infinite value is treated like text that does not parse: it becomes 0, and Letters
    // then skips it.
    if (!TryStrToFloat(part, v) || !std::isfinite(v)) return 0;
    return v;
}

}  // namespace

void PatOrientation(std::string_view value, std::string& rowText, std::string& colText) {
    std::vector<std::string> parts;
    SplitString(parts, value, '\\');
    if (parts.size() == 2) {
        rowText = parts[0];
        colText = parts[1];
    } else if (parts.size() == 6) {
        rowText = Letters(Cosine(parts[0]), Cosine(parts[1]), Cosine(parts[2]));
        colText = Letters(Cosine(parts[3]), Cosine(parts[4]), Cosine(parts[5]));
    }
}

}  // namespace vex
