// Any bytes as a file for dicom.dll: load, expand, read values, save. Bad input must give a
// clear failure, never a crash, a hang or a read out of bounds.

#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "libraries/dicom/DicomLibraryApi.h"
#include "platform/DynamicLibrary.h"

namespace {

VexCreateDatasetFn Create() {
    static const VexCreateDatasetFn fn = [] {
        void* handle = vex::platform::OpenLibrary(VEX_DICOM_LIBRARY);
        if (handle == nullptr) std::abort();
        return reinterpret_cast<VexCreateDatasetFn>(vex::platform::LibrarySymbol(handle, "CreateDataset"));
    }();
    return fn;
}

// A private folder for the saved file, removed when the process ends.
struct OutputFolder {
    OutputFolder() {
        dir = (std::filesystem::temp_directory_path() / "vex_fuzz_dicomlib_XXXXXX").string();
        if (::mkdtemp(dir.data()) == nullptr) std::abort();
        file = dir + "/out.dcm";
    }
    ~OutputFolder() {
        std::error_code ignored;
        std::filesystem::remove_all(dir, ignored);
    }
    std::string dir;
    std::string file;
};

const std::string& OutputFile() {
    static const OutputFolder folder;
    return folder.file;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const int fd = ::memfd_create("dicomlib", MFD_CLOEXEC);
    if (fd < 0) return 0;
    size_t written = 0;
    while (written < size) {
        const ssize_t n = ::write(fd, data + written, size - written);
        if (n <= 0) break;
        written += static_cast<size_t>(n);
    }
    const std::string path = "/proc/self/fd/" + std::to_string(fd);
    vex::dicomlib::TDicomDataset* ds = Create()();
    if (ds->LoadFile(path.c_str())) {
        const char16_t* wide = nullptr;
        const char* text = nullptr;
        ds->GetWideString(0x0010, 0x0010, &wide, 0);
        ds->GetString(0x0008, 0x0005, &text, 0);
        if (ds->ConvertTransferSyntax(2, 100, 0, 1)) {
            const void* pixels = nullptr;
            uint32_t length = 0;
            ds->GetBinary(0x7FE0, 0x0010, &pixels, &length, 0);
            ds->SaveFile(OutputFile().c_str(), 2, 1, 3, 0, 0, 0);
        }
    }
    ds->GetErrorText();
    ds->Release();
    ::close(fd);
    return 0;
}
