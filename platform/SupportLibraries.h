#pragma once
// Where the shipped support libraries ("dicom.dll", "utils.dll") live, and whether a file or
// folder is safe to load code from. They ship in lib/vex/ beside the control's own library and
// are loaded from there by absolute path only; nothing is ever downloaded and run.

#include <string>

namespace vex::platform {

// The support library folder, ending in "/": the one set with SetSupportLibraryFolder, otherwise
// the folder of the module that holds this code (the control's library in the product; a test
// program sets its own). Empty when neither is known.
std::string SupportLibraryFolder();
// An empty folder returns to the default. A missing trailing "/" is added.
void SetSupportLibraryFolder(const std::string& folder);

// A file or folder that group or others may write, or that neither root nor this user owns,
// could have been replaced by someone else: no code is loaded from it. Empty when trusted,
// otherwise the reason ("not found", "writable by group or others", "owned by another user").
std::string UntrustedReason(const std::string& path);

// The library file at `folder` + `fileName` and its folder both trusted; the reason otherwise,
// naming which of the two was refused.
std::string SupportLibraryRefusal(const std::string& folder, const std::string& fileName);

}  // namespace vex::platform
