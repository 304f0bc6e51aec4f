/*
 * Holds the dictation bridge library and calls its exported functions. GetInstance returns the
 * single TNCH and passes the folder and library name to Construct. Construct loads the library
 * once, and only after LoadRefusal finds nothing against its file, folder and version. Each call
 * method looks up its export by name, converts UTF-8 text to UTF-16 and passes Folder as the last
 * argument. When a library is missing or refused, every lookup gives null and every call returns
 * false. Done closes the library. Buffers from NewBuffer live as long as the instance.
 */
#include "ViewerPlugin/StructuredReport/Nch.h"

#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cstring>

#include "ViewerPlugin/text/Text.h"
#include "libraries/dictation/DictationApi.h"
#include "platform/DebugOutput.h"
#include "platform/DynamicLibrary.h"
#include "platform/ExportNames.h"
#include "platform/FileVersion.h"

namespace vex {

namespace {

// Only the first three version parts are compared; the fourth may be anything.
constexpr std::array<uint16_t, 3> kBridgeVersion = {1, 0, 2};

// Only the low byte of a bridge result counts: 0x100 is false and 0x101 is true.
bool Result(int32_t value) { return (value & 0xFF) != 0; }

// Owned by root or by this user, and not writable by group or others.
bool OnlyOwnerMayChange(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return false;
    // A file that stat cannot read also counts as changeable, so it is refused.
    if (st.st_uid != 0 && st.st_uid != ::geteuid()) return false;
    return (st.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

}  // namespace

std::string TNCH::LoadRefusal(const std::string& path) {
    if (path.empty() || path.front() != '/') return "not an absolute path";
    struct stat st {};
    // The path must name a regular file; a folder or other entry is refused.
    if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return "no such file";
    if (!OnlyOwnerMayChange(path)) return "the file can be changed by other users";
    const size_t slash = path.rfind('/');
    // The folder is everything before the last slash: "/opt/x/nch.dll" gives "/opt/x", and
    // "/nch.dll" gives "/".
    const std::string folder = slash == 0 ? std::string("/") : path.substr(0, slash);
    if (!OnlyOwnerMayChange(folder)) return "its folder can be changed by other users";
    std::array<uint16_t, 4> version{};
    if (!platform::ReadFileVersion(path, version)) return "the file carries no version";
    // The refusal text shows the version found, for example "version 1.0.3 is not 1.0.2".
    if (version[0] != kBridgeVersion[0] || version[1] != kBridgeVersion[1] || version[2] != kBridgeVersion[2])
        return "version " + std::to_string(version[0]) + "." + std::to_string(version[1]) + "." +
               std::to_string(version[2]) + " is not 1.0.2";
    return {};
}

TNCH& TNCH::GetInstance(const std::string& folder, const std::string& dllName) {
    TNCH& instance = AcquireAs<TNCH>("TNCH");
    // Construct runs on every call, so LibPath and Folder follow the latest arguments. An already
    // loaded library is kept, even when the new path differs.
    instance.Construct(folder, dllName);
    return instance;
}

void TNCH::Init() {
    TSingleton::Init();
    LibHandle = nullptr;
}

void TNCH::Done() {
    TSingleton::Done();
    // The handle is closed and cleared so that a later Construct loads the library anew.
    if (LibHandle != nullptr) {
        platform::CloseLibrary(LibHandle);
        LibHandle = nullptr;
    }
}

void TNCH::Construct(const std::string& folder, const std::string& dllName) {
    LibPath = folder + dllName;
    Folder = Utf8ToUtf16(folder);
    if (LibHandle != nullptr) return;
    std::string error = LoadRefusal(LibPath);
    // The library is opened only when no refusal was found. The refusal or the loader's error ends
    // up in the debug output.
    if (error.empty()) LibHandle = platform::OpenLibrary(LibPath, &error);
    if (LibHandle == nullptr) platform::DebugOutput("TNCH - Failed loading library (" + LibPath + ") , Code: " + error);
}

void* TNCH::NewBuffer(size_t size) {
    buffers_.push_back(std::make_unique<unsigned char[]>(size));
    // Each block is kept in buffers_ and freed only with the instance, never per call.
    std::memset(buffers_.back().get(), 0, size);
    return buffers_.back().get();
}

void* TNCH::GetProc(const char* name) const {
    if (LibHandle == nullptr) return nullptr;
    return platform::LibrarySymbol(LibHandle, platform::PlatformExportName(name));
}

bool TNCH::CheckNCHDictation(void*& buffer, int32_t size) {
    // The function receives the address of the caller's pointer, so it can change the pointer the
    // caller holds.
    auto fn = reinterpret_cast<VexCheckNCHDictationFn>(GetProc("_checkNCHDictation@8"));
    return fn != nullptr && Result(fn(&buffer, size));
}

bool TNCH::ActivateNCHDictation(void* buffer) {
    auto fn = reinterpret_cast<VexActivateNCHDictationFn>(GetProc("_activateNCHDictation@8"));
    return fn != nullptr && Result(fn(buffer, Folder.c_str()));
}

bool TNCH::NewDictate(const std::string& name) {
    auto fn = reinterpret_cast<VexNewDictateFn>(GetProc("_newDictate@8"));
    if (fn == nullptr) return false;
    // The UTF-16 copies live until the call returns, so the pointers handed over stay valid during
    // it.
    const std::u16string wide = Utf8ToUtf16(name);
    return Result(fn(wide.c_str(), Folder.c_str()));
}

bool TNCH::SetDictateData(const std::string& key, const std::string& value) {
    auto fn = reinterpret_cast<VexSetDictateDataFn>(GetProc("_setDictateData@12"));
    if (fn == nullptr) return false;
    const std::u16string k = Utf8ToUtf16(key);
    const std::u16string v = Utf8ToUtf16(value);
    return Result(fn(k.c_str(), v.c_str(), Folder.c_str()));
}

}  // namespace vex
