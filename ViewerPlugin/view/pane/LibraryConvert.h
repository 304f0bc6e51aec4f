#pragma once
// What the pane asks of the outside DICOM library ("dicom.dll", through TDICOM): a structured
// report as HTML, and compressed pixel data written out as explicit VR little endian. The pane
// writes nothing outside its day cache folder: a converted file is a copy there, named by the
// image's checked SOP Instance UID.

#include <string>

namespace vex {

// The library's structured-report conversion: first the size, then the text. False (and
// "Failed to convert DICOM-SR" on the debug output) when the library is missing or either call
// fails; `html` then stays empty.
bool ConvertSRToHtml(const std::string& fileName, std::string& html);

// Loads `source`, converts it to explicit VR little endian with uncompressed pixel data and saves
// it as `target` (written beside it under a temporary name and renamed into place, so `source`
// may be `target`). Stops at the first failing step with the library's reason in `error`; nothing
// is written then.
bool ConvertToExplicitLittleEndian(const std::string& source, const std::string& target, std::string& error);

// The canonical path of an existing file or folder, or empty.
std::string RealPath(const std::string& path);
// True when `file` lies inside `folder` (both resolved to their real paths).
bool IsInsideFolder(const std::string& file, const std::string& folder);
// The path of the native copy of an image in the day cache: folder + UID. Empty when the UID is
// not a valid DICOM UID (it would otherwise reach a path unchecked).
std::string NativeCopyPath(const std::string& dayCacheFolder, const std::string& sopInstanceUID);

}  // namespace vex
