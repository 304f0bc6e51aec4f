#pragma once
// Shared by the loading tests: the outside DICOM library switched on and off, the expectation
// table made from pydicom, frame hashes and small file helpers.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "ViewerPlugin/core/Singleton.h"
#include "ViewerPlugin/dicom/DicomHolder.h"
#include "tests/support/TestSupport.h"

namespace vex::test {

// The built "dicom.dll" loaded by the holder (as start-up does); Unload leaves the holder with
// nothing loaded and no remembered folder, as on a machine without the library.
inline void LoadDicomLibrary() {
    TDICOM::GetInstance(std::filesystem::path(VEX_DICOM_LIBRARY).parent_path().string() + "/", "dicom.dll");
}
inline void UnloadDicomLibrary() {
    TDICOM::GetInstance("", "dicom.dll").Unload();
    TDICOM::ClearLibraryDir();
}

// FNV-1a, 64 bits: the hash the expectation script writes.
inline uint64_t Fnv1a64(const uint8_t* data, size_t size) {
    uint64_t h = 0xCBF29CE484222325ull;
    for (size_t i = 0; i < size; ++i) {
        h ^= data[i];
        h *= 0x100000001B3ull;
    }
    return h;
}
inline std::string HashText(uint64_t h) {
    char text[17];
    std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(h));
    return text;
}

// One line of tests/fixtures/pane_load_expectations.tsv.
struct TLoadExpectation {
    std::string File;
    int Frame = 1;
    int Columns = 0, Rows = 0, Frames = 0, Samples = 0, BitsAllocated = 0, BitsStored = 0;
    bool Signed = false;
    int Photometric = 0;
    float Slope = 1, Intercept = 0;
    int WindowWidth = 0, WindowCenter = 0;
    std::string SOPInstanceUID;
    std::string FrameHash;
};

inline std::vector<TLoadExpectation> LoadExpectations() {
    std::vector<TLoadExpectation> rows;
    std::ifstream in(std::string(VEX_FIXTURES_DIR) + "/pane_load_expectations.tsv");
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#') continue;
        std::istringstream f(line);
        TLoadExpectation e;
        int sign = 0;
        f >> e.File >> e.Frame >> e.Columns >> e.Rows >> e.Frames >> e.Samples >> e.BitsAllocated >> e.BitsStored >>
            sign >> e.Photometric >> e.Slope >> e.Intercept >> e.WindowWidth >> e.WindowCenter >> e.SOPInstanceUID >>
            e.FrameHash;
        e.Signed = sign != 0;
        rows.push_back(e);
    }
    return rows;
}

// The first line of `command`'s output that contains `needle`, or empty.
inline std::string CommandLine(const std::string& command, const std::string& needle) {
    std::string found;
    if (FILE* p = ::popen(command.c_str(), "r")) {
        char buffer[4096];
        while (std::fgets(buffer, sizeof buffer, p) != nullptr)
            if (found.empty() && std::string(buffer).find(needle) != std::string::npos) found = buffer;
        ::pclose(p);
    }
    return found;
}

// The transfer syntax of a file as dcmdump reports it.
inline std::string DcmdumpTransferSyntax(const std::string& path) {
    return CommandLine("dcmdump -M +P 0002,0010 '" + path + "' 2>/dev/null", "(0002,0010)");
}

}  // namespace vex::test
