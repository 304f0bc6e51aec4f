#pragma once
// The binary interface of the outside dictation bridge "nch.dll", a shared object of the dictation
// application that the viewer loads at run time from the machine product folder (never downloaded).
// Its four exports, looked up by their Windows names through platform/ExportNames.h:
//   checkNCHDictation(&buffer, size)           the dictation software is installed; fills the
//                                              caller's buffer (520 bytes) for the next call
//   activateNCHDictation(buffer, folder)       activates the dictation software
//   newDictate(name, folder)                   starts a new dictation
//   setDictateData(key, value, folder)         hands one data item of the study
// Texts are null-terminated UTF-16; a result is true when its low byte is not 0. The library
// carries the version 1.0.2 in its version note (libraries/VersionNote.h).

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef int32_t (*VexCheckNCHDictationFn)(void** buffer, int32_t size);
typedef int32_t (*VexActivateNCHDictationFn)(void* buffer, const char16_t* folder);
typedef int32_t (*VexNewDictateFn)(const char16_t* name, const char16_t* folder);
typedef int32_t (*VexSetDictateDataFn)(const char16_t* key, const char16_t* value, const char16_t* folder);

#ifdef __cplusplus
}
#endif
