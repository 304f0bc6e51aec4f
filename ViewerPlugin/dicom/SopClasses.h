#pragma once
// Names of the storage SOP classes that hold no image of their own (waveforms, reports, RT
// plans, presentation states, measurements, encapsulated documents and the like), as the DICOM
// standard names them without the word "Storage": what a pane says it does not show.

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vex {

// "12-lead ECG Waveform" for 1.2.840.10008.5.1.4.1.1.9.1.1; empty for a class not in the table
// (image classes among them). Blanks and a trailing zero byte around the UID are ignored.
std::string NonImageSopClassName(std::string_view sopClassUid);

// Every UID of the table with its name, in UID order.
std::vector<std::pair<std::string, std::string>> NonImageSopClasses();

}  // namespace vex
