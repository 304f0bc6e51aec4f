/*
 * Maps the decorated Windows names in a fixed table to their plain names by a linear string
 * comparison; a name not in the table passes through unchanged.
 */
#include "platform/ExportNames.h"

#include <cstring>

namespace vex::platform {

namespace {

struct ExportName {
    const char* windows;
    const char* platform;
};

// Exports whose Windows name carries a calling-convention decoration.
constexpr ExportName kExportNames[] = {
    {"_ConvertSR2Html@24", "ConvertSR2Html"},
    {"_checkNCHDictation@8", "checkNCHDictation"},
    {"_activateNCHDictation@8", "activateNCHDictation"},
    {"_newDictate@8", "newDictate"},
    {"_setDictateData@12", "setDictateData"},
};

}  // namespace

const char* PlatformExportName(const char* windowsName) {
    if (windowsName == nullptr) return nullptr;
    for (const ExportName& e : kExportNames) {
        if (std::strcmp(e.windows, windowsName) == 0) return e.platform;
    }
    // The caller's own pointer comes back, so it must outlive the result.
    return windowsName;
}

}  // namespace vex::platform
