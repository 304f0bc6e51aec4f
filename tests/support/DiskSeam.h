#pragma once
// A disk that fills up, for tests: armed for a folder, the files under it take `bytes` more bytes
// in all; after that writing there fails with ENOSPC (first with a short write, as a file system
// that fills does).
//
// The seam sits where every writer of the process meets the file system: the C library's write(),
// fwrite(), fflush() and fclose(), which a test program that links DiskSeam.cpp defines over the
// library's own. So the viewer's own writes (received files) and those of DCMTK inside
// "dicom.dll" (converted copies) meet the same full disk. As with the C library's buffer, the
// last block (up to 4 KiB) that does not fit is taken by fwrite() and lost when the file is
// flushed or closed, which then fails; more than that makes fwrite() itself write short. Unarmed,
// all pass straight through.
//
// Also here: a folder that cannot be written, for a test running as root (which writes into a
// read-only folder all the same): the calling thread, and every thread it starts from then on,
// gives up overriding file permissions for the guard's life.

#include <cstdint>
#include <string>

namespace vex::test {

class TFullDisk {
public:
    TFullDisk(const std::string& folder, int64_t bytes);
    ~TFullDisk();
    TFullDisk(const TFullDisk&) = delete;
    TFullDisk& operator=(const TFullDisk&) = delete;
    // Bytes refused so far.
    static int64_t Refused();
};

class TNoPermissionOverride {
public:
    TNoPermissionOverride();
    ~TNoPermissionOverride();
    TNoPermissionOverride(const TNoPermissionOverride&) = delete;
    TNoPermissionOverride& operator=(const TNoPermissionOverride&) = delete;

private:
    bool dropped_ = false;
};

}  // namespace vex::test
