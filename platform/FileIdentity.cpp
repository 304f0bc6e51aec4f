/*
 * Fills a TFileIdentity from a stat result. Of takes that result by path, following links, and
 * OfOpen takes it by descriptor; when the call fails, both leave the empty identity, whose Size is
 * -1.
 */
#include "platform/FileIdentity.h"

#include <sys/stat.h>

namespace vex {

bool TFileIdentity::FromStat(const struct stat& st, TFileIdentity& id) {
    id = TFileIdentity{};
    if (!S_ISREG(st.st_mode)) return false;
    id.Device = static_cast<uint64_t>(st.st_dev);
    id.Inode = static_cast<uint64_t>(st.st_ino);
    id.Size = static_cast<int64_t>(st.st_size);
    // Seconds and nanoseconds join into one count: 1 s and 500 ns give 1000000500.
    id.Modified = static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
    id.Changed = static_cast<int64_t>(st.st_ctim.tv_sec) * 1000000000 + st.st_ctim.tv_nsec;
    return true;
}

bool TFileIdentity::Of(const std::string& path, TFileIdentity& id) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) {
        id = TFileIdentity{};
        return false;
    }
    return FromStat(st, id);
}

bool TFileIdentity::OfOpen(int fd, TFileIdentity& id) {
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        id = TFileIdentity{};
        return false;
    }
    return FromStat(st, id);
}

}  // namespace vex
