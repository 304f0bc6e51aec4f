#pragma once
// The name an export of an outside library carries on this platform. Windows decorates stdcall
// exports ("_ConvertSR2Html@24"); an ELF library exports the plain name, so callers look the
// Windows name up here before asking the loader.

namespace vex::platform {

// The plain name of a decorated export; any other name comes back unchanged (nullptr stays).
const char* PlatformExportName(const char* windowsName);

}  // namespace vex::platform
