#pragma once
// A slow disk, for tests: armed for a folder, every fread() of a file under it is served in
// pieces of 64 KiB, each after a pause, as a disk that is busy elsewhere serves them; armed for
// writes, every fwrite() to a file under it whose name holds a given part is taken the same way.
// A read or write of megabytes then lasts seconds whoever asked for it, the viewer or DCMTK
// inside "dicom.dll". Unarmed, every call passes straight through.
//
// The seam is the C library's fread() and fwrite(), which a test program that links
// SlowReadSeam.cpp defines over the library's own.

#include <cstdint>
#include <string>

namespace vex::test {

class TSlowReads {
public:
    TSlowReads(const std::string& folder, int32_t pauseMs);
    ~TSlowReads();
    TSlowReads(const TSlowReads&) = delete;
    TSlowReads& operator=(const TSlowReads&) = delete;
    // Bytes served under the folder since it was armed.
    static int64_t Served();
};

class TSlowWrites {
public:
    TSlowWrites(const std::string& folder, const std::string& namePart, int32_t pauseMs);
    ~TSlowWrites();
    TSlowWrites(const TSlowWrites&) = delete;
    TSlowWrites& operator=(const TSlowWrites&) = delete;
    // Bytes taken under the folder since it was armed.
    static int64_t Taken();
};

}  // namespace vex::test
