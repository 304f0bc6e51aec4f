#pragma once
// The folders the original system took from Windows, mapped onto XDG folders.
// Every folder text ends with "/".

#include <string>

namespace vex::platform {

// The product folder name used under each base folder.
inline constexpr const char* kProductFolderName = "VeVODI";

// $XDG_DATA_HOME (when set to an absolute path), else ~/.local/share.
std::string UserDataDir();
// UserDataDir() + "VeVODI/": log, settings, cookies. Not created here.
std::string UserProductDir();
// $VEX_COMMON_APPDATA (when set to an absolute path), else /var/lib.
std::string CommonAppDataDir();
// CommonAppDataDir() + "VeVODI/": support libraries shared by all users. Not created here.
std::string MachineProductDir();
// $XDG_CACHE_HOME (when set to an absolute path), else ~/.cache.
std::string UserCacheDir();

// The user's private temporary root, UserCacheDir() + "VeVODI/": created when missing with mode
// 0700, and accepted only when it is a real folder (not a symbolic link) owned by this user, whose
// mode is then tightened to 0700. Returns an empty text and the reason in *error otherwise.
std::string PrivateTempRoot(std::string* error = nullptr);

// Creates a folder and its parents (mode 0700 for new ones); true when it exists afterwards.
bool EnsureDirectory(const std::string& path, std::string* error = nullptr);

}  // namespace vex::platform
