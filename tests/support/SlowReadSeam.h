#pragma once
// A slow disk, for tests: armed for a folder, every fread() of a file under it is served in
// pieces of 64 KiB, each after a pause, as a disk that is busy elsewhere serves them. A read of
// megabytes then lasts seconds whoever asked for it, the viewer or DCMTK inside "dicom.dll".
// Unarmed, every read passes straight through.
//
// The seam is the C library's fread(), which a test program that links SlowReadSeam.cpp defines
// over the library's own.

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

}  // namespace vex::test
