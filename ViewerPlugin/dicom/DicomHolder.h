#pragma once
// TDICOM: the one holder of the outside DICOM library "dicom.dll". It loads the library once,
// from the folder the first successful caller named, hands out the library's dataset objects and
// passes structured-report conversions through. Reached from the UI thread and from download
// workers: the load check and the remembered folder are guarded by one lock.

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>

#include "ViewerPlugin/core/Singleton.h"
#include "platform/ExportNames.h"
#include "libraries/dicom/DicomLibraryApi.h"

namespace vex {

class TDICOM : public TSingleton {
public:
    // Runs the per-request set-up on every call: DllPath := dir + fileName (or LibraryDir +
    // fileName once a load succeeded); loads DllPath when nothing is loaded. A loaded library is
    // never loaded again, whatever the arguments. Only absolute paths are loaded.
    static TDICOM& GetInstance(const std::string& dir, const std::string& fileName);

    // The folder argument of the first construction whose load succeeded; empty until then.
    static std::string LibraryDir();
    // Empties LibraryDir: what the unit's finalisation does, before the singletons' Done.
    static void ClearLibraryDir();

    // The export's address; nullptr when handle is null or the export is missing. `procName` is
    // the name the system uses (the Windows spelling); the per-platform map gives the one looked up.
    static void* GetProc(void* handle, const char* procName);

    // A new dataset object from the export "CreateDataset"; nullptr when the library or the
    // export is missing. The caller owns it until it calls Release. The holder counts the objects
    // it handed out that are not released yet: their code lives in the library.
    dicomlib::TDicomDataset* CreateDataset();
    int32_t LiveDatasets() const;

    // Gives the calling thread's operations on dataset objects a cancel flag (null takes it away):
    // a load, conversion or save it runs stops soon after the flag is set. Nothing happens when
    // the library lacks the export.
    void SetCancelFlag(const std::atomic<bool>* flag);
    // Calls of dataset objects running inside the library right now, on any thread.
    static int32_t CallsInside();
    // Waits until no call runs inside the library, `limitMs` at most; true when none does. The
    // process does not end while one does: the library's globals (DCMTK's dictionary) go with
    // the process's end, and a call still inside would use them.
    static bool WaitForCallsToEnd(int32_t limitMs);

    // The structured-report conversion, arguments passed unchanged; 0 when the library or the
    // export is missing.
    int32_t ConvertSR2Html(const char* fileName, char* buffer, int32_t* size, int32_t a, int32_t b, int32_t mode);

    // True when nothing is loaded; otherwise frees the library, writes "Unloading dicom.dll" to
    // the debug output, forgets the handle and says whether freeing succeeded. While a dataset
    // object is alive the library stays loaded and the result is false (freeing it would leave
    // the object's code unmapped).
    bool Unload();

    bool Loaded() const;
    std::string DllPath() const;

protected:
    void Init() override;
    void Done() override;

private:
    friend class TSingleton;
    TDICOM() = default;
    ~TDICOM() override = default;
    void Construct(const std::string& dir, const std::string& fileName);

    void* LibHandle = nullptr;
    std::string DllPath_;
};

using platform::PlatformExportName;

}  // namespace vex
