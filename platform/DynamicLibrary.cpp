/*
 * Wraps dlopen, dlsym and dlclose, refusing any path that does not begin with '/', and reports
 * each failure through an optional error text.
 */
#include "platform/DynamicLibrary.h"

#include <dlfcn.h>

namespace vex::platform {
namespace {

void SetError(std::string* error, const std::string& fallback) {
    if (error == nullptr) return;
    // dlerror returns the loader's last message and clears it, or null when there is none; the
    // fallback text covers a failure that left no message.
    const char* text = ::dlerror();
    *error = text != nullptr ? std::string(text) : fallback;
}

}  // namespace

void* OpenLibrary(const std::string& absolutePath, std::string* error) {
    if (absolutePath.empty() || absolutePath.front() != '/') {
        if (error) *error = "Refusing to load a library by a relative path: \"" + absolutePath + "\"";
        return nullptr;
    }
    ::dlerror();
    // dlerror was cleared just before, so any message read after a failure belongs to this call;
    // RTLD_NOW resolves every symbol at load time and RTLD_LOCAL keeps them out of lookups made
    // for other libraries.
    void* handle = ::dlopen(absolutePath.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) SetError(error, "Cannot load \"" + absolutePath + "\"");
    return handle;
}

void* LibrarySymbol(void* handle, const char* name, std::string* error) {
    if (handle == nullptr || name == nullptr) {
        if (error) *error = "No library loaded";
        return nullptr;
    }
    ::dlerror();
    void* sym = ::dlsym(handle, name);
    if (sym == nullptr) SetError(error, std::string("Missing export \"") + name + "\"");
    return sym;
}

bool CloseLibrary(void* handle, std::string* error) {
    // A null handle counts as already released.
    if (handle == nullptr) return true;
    ::dlerror();
    if (::dlclose(handle) != 0) {
        SetError(error, "Cannot release the library");
        return false;
    }
    return true;
}

}  // namespace vex::platform
