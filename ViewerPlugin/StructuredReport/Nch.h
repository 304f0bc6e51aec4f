#pragma once
// TNCH: the holder of the dictation bridge "nch.dll" (libraries/dictation/DictationApi.h).
//
// The library is outside code running inside the viewer, so it is loaded only from a place no
// other user can change: the file and its folder owned by root or by this user and writable by
// neither group nor others, and the file carrying the version 1.0.2. A library that fails any of
// this is not loaded; every call then returns false, as for a missing dictation application.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "ViewerPlugin/core/Singleton.h"

namespace vex {

class TNCH : public TSingleton {
public:
    // The one instance; each call sets LibPath := folder + dllName and Folder, and loads LibPath
    // when no library is loaded yet. `folder` ends with "/".
    static TNCH& GetInstance(const std::string& folder, const std::string& dllName);

    // A zero-filled block of `size` bytes that stays valid as long as the holder (the bridge may
    // keep pointers into the block it filled).
    void* NewBuffer(size_t size);

    bool CheckNCHDictation(void*& buffer, int32_t size);
    bool ActivateNCHDictation(void* buffer);
    bool NewDictate(const std::string& name);
    bool SetDictateData(const std::string& key, const std::string& value);

    bool Loaded() const { return LibHandle != nullptr; }
    const std::string& LibraryPath() const { return LibPath; }

    // Why `path` may not be loaded, or empty when it may (location and version as above).
    static std::string LoadRefusal(const std::string& path);

protected:
    void Init() override;
    void Done() override;

private:
    friend class TSingleton;
    TNCH() = default;
    ~TNCH() override = default;

    void Construct(const std::string& folder, const std::string& dllName);
    void* GetProc(const char* name) const;

    void* LibHandle = nullptr;
    std::string LibPath;
    std::u16string Folder;
    std::vector<std::unique_ptr<unsigned char[]>> buffers_;
};

}  // namespace vex
