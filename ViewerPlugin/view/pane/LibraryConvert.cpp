/*
 * Wraps the outside DICOM library and resolves paths for the pane. Structured reports become HTML
 * through two library calls: the first asks only for the size, the second fills a buffer of that
 * size. Conversion loads a dataset, converts its transfer syntax and saves it to the target. Each
 * step has its own error text. The dataset is released on every return through the unique_ptr
 * deleter. The path helpers compare real paths, and the cache path is built only from a checked
 * UID.
 */
#include "ViewerPlugin/view/pane/LibraryConvert.h"

#include <sys/stat.h>

#include "ViewerPlugin/view/pane/NativeCopy.h"

#include <climits>
#include <cstdlib>
#include <memory>
#include <vector>

#include "ViewerPlugin/dicom/DicomHolder.h"
#include "ViewerPlugin/dicom/Uid.h"
#include "platform/DebugOutput.h"

namespace vex {
namespace {

constexpr const char* kSrFailed = "Failed to convert DICOM-SR";
// No report is this long; a larger size from the library is treated as a failure.
constexpr int32_t kMaxHtmlBytes = 64 * 1024 * 1024;

// Deleter for the library dataset: releases it on every early return, and skips a null pointer.
struct DatasetReleaser {
    void operator()(dicomlib::TDicomDataset* ds) const {
        if (ds != nullptr) ds->Release();
    }
};

// A null error text from the library still gives "step: " with nothing after it.
std::string LibraryError(dicomlib::TDicomDataset& ds, const char* step) {
    const char* text = ds.GetErrorText();
    return std::string(step) + ": " + (text != nullptr ? text : "");
}

}  // namespace

bool ConvertSRToHtml(const std::string& fileName, std::string& html) {
    html.clear();
    TDICOM& lib = TDICOM::GetInstance("", "dicom.dll");
    int32_t size = 0;
    // Success is read from the low byte of the result only, and the size must be 1 to 64 MiB.
    if ((lib.ConvertSR2Html(fileName.c_str(), nullptr, &size, 0, 58, 180) & 0xFF) == 0 || size <= 0 ||
        size > kMaxHtmlBytes) {
        platform::DebugOutput(kSrFailed);
        return false;
    }
    // One byte more than the reported size, so the text ends in a zero even when the library fills
    // all `size` bytes.
    std::vector<char> buffer(static_cast<size_t>(size) + 1, '\0');
    int32_t filled = size;
    if ((lib.ConvertSR2Html(fileName.c_str(), buffer.data(), &filled, 0, 58, 164) & 0xFF) == 0) {
        platform::DebugOutput(kSrFailed);
        return false;
    }
    buffer[static_cast<size_t>(size)] = '\0';  // the text ends at its first zero byte, within the buffer
    html.assign(buffer.data());
    return true;
}

bool ConvertToExplicitLittleEndian(const std::string& source, const std::string& target, std::string& error) {
    error.clear();
    std::unique_ptr<dicomlib::TDicomDataset, DatasetReleaser> ds(TDICOM::GetInstance("", "dicom.dll").CreateDataset());
    if (!ds) {
        error = "The DICOM library is not available";
        return false;
    }
    if (!ds->LoadFile(source.c_str())) {
        error = LibraryError(*ds, "load");
        return false;
    }
    if (!ds->ConvertTransferSyntax(2, 100, 0, 1)) {
        error = LibraryError(*ds, "convert");
        return false;
    }
    struct ::stat before {};
    // The target's stat is taken before saving so the hook can compare old and new; a target that
    // did not exist is not reported.
    const bool replacing = ::lstat(target.c_str(), &before) == 0;
    if (!ds->SaveFile(target.c_str(), 2, 1, 3, 0, 0, 0)) {
        error = LibraryError(*ds, "save");
        return false;
    }
    if (replacing) NotifyFileReplaced(target, before);
    return true;
}

std::string RealPath(const std::string& path) {
    if (path.empty()) return {};
    std::unique_ptr<char, decltype(&std::free)> resolved(::realpath(path.c_str(), nullptr), &std::free);
    // realpath gives null for a path that does not exist, which becomes an empty string.
    return resolved ? std::string(resolved.get()) : std::string();
}

bool IsInsideFolder(const std::string& file, const std::string& folder) {
    const std::string realFile = RealPath(file);
    std::string realFolder = RealPath(folder);
    if (realFile.empty() || realFolder.empty()) return false;
    // The trailing slash keeps "/a/bc" from counting as inside "/a/b", and the size test excludes
    // the folder itself.
    if (realFolder.back() != '/') realFolder += '/';
    return realFile.size() > realFolder.size() && realFile.compare(0, realFolder.size(), realFolder) == 0;
}

std::string NativeCopyPath(const std::string& dayCacheFolder, const std::string& sopInstanceUID) {
    if (dayCacheFolder.empty() || !IsDicomUID(sopInstanceUID)) return {};
    std::string path = dayCacheFolder;
    if (path.back() != '/') path += '/';
    return path + sopInstanceUID;
}

}  // namespace vex
