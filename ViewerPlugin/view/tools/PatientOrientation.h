#pragma once
// The orientation letters of a DICOM orientation value, for the pane's edge markers.

#include <string>
#include <string_view>

namespace vex {

// `value` is split at "\". Two parts (Patient Orientation (0020,0020)): RowText and ColText are
// the two parts. Six parts (Image Orientation (Patient) (0020,0037): the row direction cosines,
// then the column's): each triple gives up to three letters, largest component first: x "L" or
// "R", y "P" or "A", z "H" or "F" (the first of each pair for a value not below 0). A component
// counts while its size is above 0.0001 and strictly above the others'; a tie ends the letters.
// A part that is not a number counts as 0. Any other part count leaves both texts unchanged.
void PatOrientation(std::string_view value, std::string& rowText, std::string& colText);

}  // namespace vex
