#pragma once
// The optional display lookup-table library "displays/ICPLUT.dll" beside the host program. When
// present it fills three 65536-byte display tables that the windowing may use instead of its own
// mapping (ICPLutMode 32).
//
// It is loaded at most once per process, by absolute path, and only from a place the user cannot
// write to (file and folder owned by root, not writable by group or others): a library that the
// user, or anything running as the user, could replace would run with the viewer's rights. A refused or missing library leaves every pane without it. Tests
// inject the entry points instead of a file.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace vex {

// "ICP_LUT12bit"(mode, first, second, third): fills the three tables; its result is not used.
using TICPLutProc = std::function<int32_t(int32_t mode, uint8_t* first, uint8_t* second, uint8_t* third)>;
// "ICP_LUT_VER"(): the library's version; never called by the pane.
using TICPLutVerProc = std::function<int32_t()>;

struct TICPLutEntryPoints {
    TICPLutProc Lut12bit;
    TICPLutVerProc Version;
};

// The folder of the running program with its trailing "/" + "displays/ICPLUT.dll".
std::string ICPLutLibraryPath();

// The entry points of the library, loading it on the first call (thread-safe). Empty functions
// when it is missing, has no "ICP_LUT12bit", or lies in a writable place (logged once).
const TICPLutEntryPoints& ICPLutLibrary();

// Tests: replaces what ICPLutLibrary returns (std::nullopt goes back to the file).
void SetICPLutLibraryForTesting(std::optional<TICPLutEntryPoints> entryPoints);

// True when only root can change the file and its folder (both owned by root, neither writable by
// group or others); otherwise false and the reason in *why.
bool IsProtectedLibraryLocation(const std::string& path, std::string* why = nullptr);

}  // namespace vex
