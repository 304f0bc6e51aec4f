/*
 * Reads, replaces and appends regular files with plain POSIX calls, returning errors as text in an
 * optional string. Reading and appending go through OpenRegular, which refuses links and anything
 * but a regular file. ReplaceFileContents writes a temporary file beside the target and renames it
 * into place. LockAsWriter takes an exclusive flock and checks that the locked file still carries
 * the name.
 */
#include "platform/FileIo.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/UniqueFd.h"

namespace vex::platform {
namespace {

std::string ErrnoText(const std::string& what) { return what + ": " + std::strerror(errno); }

void SetError(std::string* error, std::string text) {
    if (error) *error = std::move(text);
}

// write can store only part of the data or be interrupted; the loop retries on EINTR and resumes
// after a partial write.
bool WriteAll(int fd, std::string_view data) {
    while (!data.empty()) {
        const ssize_t n = ::write(fd, data.data(), data.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        data.remove_prefix(static_cast<size_t>(n));
    }
    return true;
}

// Opens for reading or appending: no link followed, no wait on a FIFO, only a regular file.
int OpenRegular(const std::string& fileName, int flags, struct stat& st, std::string* error, bool* missing = nullptr) {
    // O_NONBLOCK keeps the open of a FIFO from waiting for a writer; the mode 0600 applies only
    // when O_CREAT makes a new file.
    const int fd = ::open(fileName.c_str(), flags | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0600);
    if (fd < 0) {
        if (missing) *missing = errno == ENOENT;
        if (errno == ELOOP) SetError(error, "A symbolic link stands in the place of \"" + fileName + "\"");
        else SetError(error, ErrnoText("Cannot open \"" + fileName + "\""));
        return -1;
    }
    // The type is checked on the descriptor rather than the name, so it describes the object
    // actually opened.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        const int saved = errno;
        ::close(fd);
        SetError(error, "Not a regular file: \"" + fileName + "\"");
        errno = saved != 0 ? saved : EINVAL;
        return -1;
    }
    // Reads and writes of a regular file never wait anyway; drop the flag for clarity.
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    return fd;
}

}  // namespace

ReadResult ReadRegularFile(const std::string& fileName, std::string& out, uint64_t maxBytes, std::string* error) {
    out.clear();
    struct stat st {};
    bool missing = false;
    UniqueFd f(OpenRegular(fileName, O_RDONLY, st, error, &missing));
    if (f.fd < 0) return missing ? ReadResult::Missing : ReadResult::Failed;
    // The size is checked before reading and again on every chunk, so out never exceeds maxBytes.
    if (static_cast<uint64_t>(st.st_size) > maxBytes) {
        SetError(error, "File too large: \"" + fileName + "\"");
        return ReadResult::Failed;
    }
    char buf[8192];
    for (;;) {
        const ssize_t n = ::read(f.fd, buf, sizeof buf);
        if (n < 0) {
            if (errno == EINTR) continue;
            SetError(error, ErrnoText("Cannot read \"" + fileName + "\""));
            return ReadResult::Failed;
        }
        if (n == 0) break;
        if (out.size() + static_cast<uint64_t>(n) > maxBytes) {  // grew while being read
            SetError(error, "File too large: \"" + fileName + "\"");
            return ReadResult::Failed;
        }
        out.append(buf, static_cast<size_t>(n));
    }
    return ReadResult::Ok;
}

bool ReplaceFileContents(const std::string& fileName, std::string_view data, mode_t mode, bool keepExistingMode,
                         std::string* error) {
    // The temporary file lies in the target's folder, so the rename below replaces the file in one
    // step.
    std::string temp = fileName + ".XXXXXX";
    const int fd = ::mkstemp(temp.data());  // O_EXCL: never an existing file or link
    if (fd < 0) {
        SetError(error, ErrnoText("Cannot create a temporary file beside \"" + fileName + "\""));
        return false;
    }
    UniqueFd f(fd);
    struct stat st {};
    // lstat does not follow a link, so only an existing regular file lends its permission bits.
    if (keepExistingMode && ::lstat(fileName.c_str(), &st) == 0 && S_ISREG(st.st_mode)) mode = st.st_mode & 0777;
    // fsync makes the data durable before the name points at it; on failure the temporary file is
    // removed, and errno is restored because unlink may change it.
    if (::fchmod(fd, mode) != 0 || !WriteAll(fd, data) || ::fsync(fd) != 0) {
        const int saved = errno;
        SetError(error, ErrnoText("Cannot write \"" + temp + "\""));
        ::unlink(temp.c_str());
        errno = saved;
        return false;
    }
    if (::rename(temp.c_str(), fileName.c_str()) != 0) {
        const int saved = errno;
        SetError(error, ErrnoText("Cannot replace \"" + fileName + "\""));
        ::unlink(temp.c_str());
        errno = saved;
        return false;
    }
    return true;
}

bool AppendToFile(const std::string& fileName, std::string_view data, std::string_view header, std::string* error) {
    struct stat st {};
    UniqueFd f(OpenRegular(fileName, O_WRONLY | O_APPEND | O_CREAT, st, error));
    if (f.fd < 0) return false;
    // The header goes only into a file that was empty when opened, such as a new one.
    if (st.st_size == 0 && !header.empty() && !WriteAll(f.fd, header)) {
        SetError(error, ErrnoText("Write error"));
        return false;
    }
    if (!WriteAll(f.fd, data)) {
        SetError(error, ErrnoText("Write error"));
        return false;
    }
    // A delayed write error can surface at close; fd is set to -1 either way, so UniqueFd does not
    // close it again.
    if (::close(f.fd) != 0) {
        f.fd = -1;
        SetError(error, ErrnoText("Close error"));
        return false;
    }
    f.fd = -1;
    return true;
}

bool LockAsWriter(int fd, const std::string& name) {
    while (::flock(fd, LOCK_EX) != 0 && errno == EINTR) {
    }
    // While this call waited, a lock holder may have renamed another file over the name; the lock
    // counts only when the device and inode match those the name shows now.
    struct stat held {}, named {};
    return ::fstat(fd, &held) == 0 && ::lstat(name.c_str(), &named) == 0 && held.st_dev == named.st_dev &&
           held.st_ino == named.st_ino;
}

}  // namespace vex::platform
