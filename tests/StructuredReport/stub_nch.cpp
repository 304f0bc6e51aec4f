// A stand-in for the dictation bridge "nch.dll", built in variants by the test CMake:
//   NCH_NO_NEW_DICTATE     without the "newDictate" export
//   NCH_CHECK_FALSE        "checkNCHDictation" answers 0x100 (low byte 0: not installed)
//   NCH_OLD_VERSION        the version note says 1.0.1 instead of 1.0.2
// Every call is appended to a log the test reads through "nchStubLog".
#include <stdint.h>

#include <cstring>
#include <string>

#include "libraries/VersionNote.h"
#include "libraries/dictation/DictationApi.h"

#ifdef NCH_OLD_VERSION
VEX_VERSION_NOTE(1, 0, 1, 7);
#else
VEX_VERSION_NOTE(1, 0, 2, 7);
#endif

namespace {

std::string g_log;

std::string Narrow(const char16_t* s) {
    std::string out;
    for (; s != nullptr && *s != 0; ++s) {
        const char16_t c = *s;
        if (c < 0x80) {
            out += static_cast<char>(c);
        } else {
            out += "\\u" + std::to_string(static_cast<unsigned>(c));
        }
    }
    return out;
}

}  // namespace

extern "C" {

__attribute__((visibility("default"))) const char* nchStubLog() { return g_log.c_str(); }

__attribute__((visibility("default"))) int32_t checkNCHDictation(void** buffer, int32_t size) {
    g_log += "check " + std::to_string(size) + (buffer != nullptr && *buffer != nullptr ? " buffer" : " null") + "\n";
#ifdef NCH_CHECK_FALSE
    return 0x100;
#else
    std::memcpy(*buffer, "NCH-READY", 10);
    return 0x201;  // only the low byte counts
#endif
}

__attribute__((visibility("default"))) int32_t activateNCHDictation(void* buffer, const char16_t* folder) {
    const bool filled = std::strcmp(static_cast<const char*>(buffer), "NCH-READY") == 0;
    g_log += std::string("activate ") + (filled ? "filled" : "empty") + " " + Narrow(folder) + "\n";
    return filled ? 1 : 0;
}

#ifndef NCH_NO_NEW_DICTATE
__attribute__((visibility("default"))) int32_t newDictate(const char16_t* name, const char16_t* folder) {
    g_log += "new " + Narrow(name) + " " + Narrow(folder) + "\n";
    return 1;
}
#endif

__attribute__((visibility("default"))) int32_t setDictateData(const char16_t* key, const char16_t* value,
                                                              const char16_t* folder) {
    g_log += "data " + Narrow(key) + "=" + Narrow(value) + " " + Narrow(folder) + "\n";
    return 1;
}
}
