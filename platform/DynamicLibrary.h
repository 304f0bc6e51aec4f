#pragma once
// Run-time loading of shared objects (what LoadLibrary/GetProcAddress were).
// Only absolute paths are loaded: a bare name would let the search path choose the file.

#include <string>

namespace vex::platform {

// Opens the library at an absolute path; nullptr and the reason in *error on failure.
void* OpenLibrary(const std::string& absolutePath, std::string* error = nullptr);

// Looks an exported symbol up; nullptr and the reason in *error when it is missing.
void* LibrarySymbol(void* handle, const char* name, std::string* error = nullptr);

// Releases a library; false and the reason in *error when the system refused.
bool CloseLibrary(void* handle, std::string* error = nullptr);

}  // namespace vex::platform
