// Fuzz target: the decoders that read the image file themselves (frame table, GE Genesis,
// delta-coded frames), over the input written to a temporary file.

#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "ViewerPlugin/view/image/PixelDecoders.h"

// Writes the input to a file because these decoders read from a TImageFile, then takes each
// decoder's parameters from the first five input bytes. Shorter inputs use fixed values instead.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // The process id keeps parallel fuzzing processes from sharing one file. The name is built
    // once per process.
    static const std::string path = "/tmp/vex_fuzz_file_decoders_" + std::to_string(getpid());
    if (std::FILE* f = std::fopen(path.c_str(), "wb")) {
        if (size) std::fwrite(data, 1, size, f);
        std::fclose(f);
    } else {
        return 0;
    }
    try {
        vex::TImageFile file(path);
        // Gives 1..8 frames; an empty file asks for one.
        const int frames = size ? data[0] % 8 + 1 : 1;
        const vex::TFrameTable table = vex::BuildFrameTable(file, size > 1 ? data[1] % 64 : 0, frames);
        for (const auto& e : table.Frames) (void)vex::ReadFrameBytes(file, e);
        std::vector<uint16_t> samples(16 * 16);
        const int64_t lineTable = size > 2 ? data[2] % 32 : 0;
        (void)vex::DecodeGEGenesis(file, samples, size > 3 ? data[3] % 16 : 0, 16, 16, lineTable);
        // The delta-frame decoder gets the file rewound to offset 0.
        file.Seek(0);
        std::vector<uint8_t> out(16 * 16 * 2);
        (void)vex::DecodeRLEFrame(file, out, static_cast<int64_t>(size), size > 4 ? data[4] % 4 : 0, 128);
    } catch (const vex::EInOutError&) {
    }
    // Also reached after an EInOutError, so each input leaves no file behind.
    std::remove(path.c_str());
    return 0;
}
