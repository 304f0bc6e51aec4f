#pragma once
// What tells one state of a file from another: its device and inode (a file renamed into place is
// another file), its size, and its modification and status change times (a file written over in
// place, even one whose modification time was set back, has a new change time). The pane's
// shared datasets, a dataset's reread and the day cache's remembered checks all judge a file by it.

#include <cstdint>
#include <string>

struct stat;

namespace vex {

struct TFileIdentity {
    uint64_t Device = 0;
    uint64_t Inode = 0;
    int64_t Size = -1;     // -1: no file known
    int64_t Modified = 0;  // ns since the epoch
    int64_t Changed = 0;   // status change, ns since the epoch
    bool operator==(const TFileIdentity&) const = default;
    bool Known() const { return Size >= 0; }
    // False (and the identity of no file) when `path` is no regular file that can be examined;
    // a symbolic link is followed.
    static bool Of(const std::string& path, TFileIdentity& id);
    // The same of an open file.
    static bool OfOpen(int fd, TFileIdentity& id);
    // The same from a status already taken (false for anything but a regular file).
    static bool FromStat(const struct stat& st, TFileIdentity& id);
};

}  // namespace vex
