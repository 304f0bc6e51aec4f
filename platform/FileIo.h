#pragma once
// Whole-file reading, replacing and appending for the files this system keeps itself (settings,
// cookies, logs, exported documents).
//
// Reading opens without following a symbolic link and without blocking, and accepts only a
// regular file: a FIFO, a device or a link put in a settings file's place can neither stall the
// reader nor send it somewhere else. Replacing writes a fresh temporary file in the same folder
// and renames it over the target, so another reader sees the old or the new file whole, never a
// part, and a failed write leaves the target as it was.

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <string_view>

namespace vex::platform {

enum class ReadResult {
    Ok,
    Missing,  // no file of that name
    Failed,   // not a regular file, a link, too large, or a read error; the reason is in *error
};

// Reads the whole file into `out` (at most maxBytes).
ReadResult ReadRegularFile(const std::string& fileName, std::string& out, uint64_t maxBytes,
                           std::string* error = nullptr);

// Mode of the new file: the given permission bits, or those of the file replaced when
// `keepExistingMode` and it exists. False with the reason (errno is kept for the caller).
bool ReplaceFileContents(const std::string& fileName, std::string_view data, mode_t mode,
                         bool keepExistingMode = false, std::string* error = nullptr);

// Appends `data` to the file, creating it (mode 0600) when missing; `header` is written first
// when the file is new or empty (a byte-order mark, for example). The file must be a regular
// file and not a symbolic link. False with the reason.
bool AppendToFile(const std::string& fileName, std::string_view data, std::string_view header = {},
                  std::string* error = nullptr);

// Takes a writer's lock on a temporary file it has just created: an exclusive flock on the open
// file description `fd`, held until the writer closes it, so a clean-up that can take the lock
// knows the writer is gone. True when `name` still holds that file (a clean-up may have removed
// the unlocked file in the moment before the lock). On a file system without locks the file is
// written all the same; no clean-up can take its lock there either.
bool LockAsWriter(int fd, const std::string& name);

}  // namespace vex::platform
