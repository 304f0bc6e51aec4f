// Fuzz target: the native copy the pane composes itself from a compressed file (NativeCopy.h)
// over arbitrary bytes. The file's header is read as the pane reads it; whatever the bytes, the
// composition must end without a crash or a read outside a buffer, and a copy it accepts must read
// back as explicit VR little endian holding every frame's samples, of the size the header gives.

#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>
#include <string_view>

#include "ViewerPlugin/dicom/DatasetTree.h"
#include "ViewerPlugin/view/image/DICOMdata.h"
#include "ViewerPlugin/view/pane/DicomRecord.h"
#include "ViewerPlugin/view/pane/NativeCopy.h"
#include "platform/DebugOutput.h"

namespace {

const std::string& InputFile() {
    static const std::string file = [] {
        char pattern[] = "/tmp/vex_fuzz_native_copy_XXXXXX";
        const char* made = ::mkdtemp(pattern);
        if (made == nullptr) std::abort();
        return std::string(made) + "/input.dcm";
    }();
    return file;
}

bool ReadRecord(vex::TdcmHdrObj& hdr, vex::DICOMdata& info) {
    vex::DICOMdataDefaults(info);
    std::string error;
    return vex::CopyDicomRecord(hdr, info, 1, error);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const bool quiet = [] {
        vex::platform::SetDebugSink([](std::string_view) {});
        return true;
    }();
    (void)quiet;
    const std::string& file = InputFile();
    if (FILE* f = std::fopen(file.c_str(), "wb")) {
        if (size > 0) std::fwrite(data, 1, size, f);
        std::fclose(f);
    } else {
        return 0;
    }
    vex::DICOMdata info;
    try {
        vex::TdcmHdrObj hdr;
        hdr.LoadPixelData = true;
        hdr.SetFilename(file);
        if (!ReadRecord(hdr, info)) return 0;
    } catch (const std::exception&) {
        return 0;  // the pane shows a read error; nothing is composed
    }
    // Headers that declare more than the fuzzer's memory allows are left to the size tests.
    if (int64_t(info.Rows) * info.Columns * std::max(1, info.Frames) > (int64_t{1} << 22)) return 0;
    std::string copy, why;
    if (!vex::ComposeNativeCopy(file, info, copy, why)) {
        if (!copy.empty() || why.empty()) std::abort();
        return 0;
    }
    vex::DICOMdata again;
    bool read = false;
    try {
        vex::TdcmHdrObj back;
        back.LoadPixelData = true;
        back.LoadFromMemory(copy);
        read = ReadRecord(back, again);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "the composed copy cannot be read: %s\n", e.what());
        std::abort();
    }
    if (!read || again.TransferSyntaxUID != "1.2.840.10008.1.2.1" || again.JPEGLossless ||
        again.Rows != info.Rows || again.Columns != info.Columns || again.Frames != info.Frames ||
        again.BitsAllocated != info.BitsAllocated) {
        std::fprintf(stderr, "the composed copy does not read back as the image it was made of\n");
        std::abort();
    }
    return 0;
}
