#include "ViewerPlugin/dicom/DicomHolder.h"

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <thread>

#include "platform/DebugOutput.h"
#include "platform/DynamicLibrary.h"

namespace vex {
namespace {

// Guards LibHandle, DllPath and LibraryDir: the UI thread and download workers both construct.
std::mutex& HolderMutex() {
    static std::mutex m;
    return m;
}

std::string& LibraryDirValue() {
    static std::string dir;
    return dir;
}

// Dataset objects handed out and not yet released, across every load of the library.
std::atomic<int32_t> g_liveDatasets{0};
// Calls of those objects that run inside the library now.
std::atomic<int32_t> g_callsInside{0};

struct Inside {
    Inside() { ++g_callsInside; }
    ~Inside() { --g_callsInside; }
    Inside(const Inside&) = delete;
    Inside& operator=(const Inside&) = delete;
};

// Run when the process ends (or the control's library is unloaded), before the DICOM library's
// own globals go: a worker left to finish a conversion has been asked to cancel and leaves the
// library within moments; the end waits for that.
void WaitAtEnd() {
    if (!TDICOM::WaitForCallsToEnd(30000))
        platform::DebugOutput("DICOMDLL - a call is still inside the library at the end of the process");
}

// What the holder hands out: the library's object behind a wrapper whose Release also counts the
// object down, after the library's own Release has returned.
class CountedDataset final : public dicomlib::TDicomDataset {
public:
    explicit CountedDataset(dicomlib::TDicomDataset* inner) : inner_(inner) { ++g_liveDatasets; }
    const char* GetErrorText() override { return inner_->GetErrorText(); }
    bool ConvertTransferSyntax(int32_t a, int32_t b, int32_t c, int32_t d) override {
        const Inside inside;
        return inner_->ConvertTransferSyntax(a, b, c, d);
    }
    bool LoadFile(const char* fileName) override {
        const Inside inside;
        return inner_->LoadFile(fileName);
    }
    bool SaveFile(const char* fileName, int32_t a, int32_t b, int32_t c, int32_t d, int32_t e, int32_t f) override {
        const Inside inside;
        return inner_->SaveFile(fileName, a, b, c, d, e, f);
    }
    bool GetString(int32_t group, int32_t element, const char** value, int32_t reserved) override {
        return inner_->GetString(group, element, value, reserved);
    }
    bool GetWideString(int32_t group, int32_t element, const char16_t** value, int32_t reserved) override {
        return inner_->GetWideString(group, element, value, reserved);
    }
    bool GetBinary(int32_t group, int32_t element, const void** data, uint32_t* length, int32_t reserved) override {
        return inner_->GetBinary(group, element, data, length, reserved);
    }
    void SetString(int32_t group, int32_t element, const char* value, int32_t flag) override {
        inner_->SetString(group, element, value, flag);
    }
    void SetWideString(int32_t group, int32_t element, const char16_t* value, int32_t flag) override {
        inner_->SetWideString(group, element, value, flag);
    }
    void SetCharacterSet(const char* term) override { inner_->SetCharacterSet(term); }
    void Release() override {
        {
            const Inside inside;
            inner_->Release();
        }
        --g_liveDatasets;
        delete this;
    }

private:
    ~CountedDataset() = default;
    dicomlib::TDicomDataset* inner_;
};

}  // namespace

TDICOM& TDICOM::GetInstance(const std::string& dir, const std::string& fileName) {
    TDICOM& instance = AcquireAs<TDICOM>("TDICOM");
    instance.Construct(dir, fileName);
    return instance;
}

void TDICOM::Init() {
    TSingleton::Init();
    std::lock_guard<std::mutex> lock(HolderMutex());
    LibHandle = nullptr;
}

void TDICOM::Done() {
    TSingleton::Done();
    std::lock_guard<std::mutex> lock(HolderMutex());
    // With objects still alive the library stays mapped until the process ends.
    if (LibHandle != nullptr && g_liveDatasets.load() == 0) {
        platform::CloseLibrary(LibHandle);
        LibHandle = nullptr;
    }
}

void TDICOM::Construct(const std::string& dir, const std::string& fileName) {
    std::lock_guard<std::mutex> lock(HolderMutex());
    DllPath_ = dir + fileName;
    if (!LibraryDirValue().empty()) DllPath_ = LibraryDirValue() + fileName;
    if (LibHandle != nullptr) return;
    std::string error;
    LibHandle = platform::OpenLibrary(DllPath_, &error);
    platform::DebugOutput("DICOMDLL - Loading library (" + DllPath_ + ")");
    if (LibHandle != nullptr) {
        LibraryDirValue() = dir;
        // Registered after the library's own globals: run before they are destroyed.
        static std::once_flag atEnd;
        std::call_once(atEnd, [] { std::atexit(WaitAtEnd); });
        // DCMTK's own log lines join ours instead of going to stderr.
        if (auto set = reinterpret_cast<VexSetDebugOutputFn>(GetProc(LibHandle, "SetDebugOutput")))
            set([](const char* line, std::size_t length) { platform::DebugOutput(std::string_view(line, length)); });
    } else {
        platform::DebugOutput("DICOMDLL - Failed loading library (" + DllPath_ + "), Error: " + error);
    }
}

std::string TDICOM::LibraryDir() {
    std::lock_guard<std::mutex> lock(HolderMutex());
    return LibraryDirValue();
}

void TDICOM::ClearLibraryDir() {
    std::lock_guard<std::mutex> lock(HolderMutex());
    LibraryDirValue().clear();
}

void* TDICOM::GetProc(void* handle, const char* procName) {
    if (handle == nullptr || procName == nullptr) return nullptr;
    return platform::LibrarySymbol(handle, PlatformExportName(procName));
}

dicomlib::TDicomDataset* TDICOM::CreateDataset() {
    // The lock is held through the call so that an Unload cannot free the code while it runs.
    std::lock_guard<std::mutex> lock(HolderMutex());
    auto fn = reinterpret_cast<VexCreateDatasetFn>(GetProc(LibHandle, "CreateDataset"));
    if (fn == nullptr) return nullptr;
    dicomlib::TDicomDataset* inner = fn();
    if (inner == nullptr) return nullptr;
    try {
        return new CountedDataset(inner);
    } catch (...) {
        inner->Release();
        return nullptr;
    }
}

int32_t TDICOM::LiveDatasets() const { return g_liveDatasets.load(); }

void TDICOM::SetCancelFlag(const std::atomic<bool>* flag) {
    std::lock_guard<std::mutex> lock(HolderMutex());
    if (auto fn = reinterpret_cast<VexSetCancelFlagFn>(GetProc(LibHandle, "SetCancelFlag"))) fn(flag);
}

int32_t TDICOM::CallsInside() { return g_callsInside.load(); }

bool TDICOM::WaitForCallsToEnd(int32_t limitMs) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(limitMs);
    while (g_callsInside.load() > 0) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

int32_t TDICOM::ConvertSR2Html(const char* fileName, char* buffer, int32_t* size, int32_t a, int32_t b,
                               int32_t mode) {
    std::lock_guard<std::mutex> lock(HolderMutex());
    auto fn = reinterpret_cast<VexConvertSR2HtmlFn>(GetProc(LibHandle, "_ConvertSR2Html@24"));
    if (fn == nullptr) return 0;
    return fn(fileName, buffer, size, a, b, mode);
}

bool TDICOM::Unload() {
    std::lock_guard<std::mutex> lock(HolderMutex());
    if (LibHandle == nullptr) return true;
    if (g_liveDatasets.load() > 0) {
        platform::DebugOutput("dicom.dll stays loaded: " + std::to_string(g_liveDatasets.load()) +
                              " dataset object(s) not released");
        return false;
    }
    const bool freed = platform::CloseLibrary(LibHandle);
    platform::DebugOutput("Unloading dicom.dll");
    LibHandle = nullptr;
    return freed;
}

bool TDICOM::Loaded() const {
    std::lock_guard<std::mutex> lock(HolderMutex());
    return LibHandle != nullptr;
}

std::string TDICOM::DllPath() const {
    std::lock_guard<std::mutex> lock(HolderMutex());
    return DllPath_;
}

}  // namespace vex
