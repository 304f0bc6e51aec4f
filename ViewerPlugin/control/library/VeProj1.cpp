// "VeProj1.ocx": the control's component library. It exports only the four entry points; every
// other symbol stays inside, so the host's own copies of shared code never mix with ours.

#include <dlfcn.h>

#include <exception>
#include <string>

#include "ViewerPlugin/control/VeXComponent.h"
#include "platform/Notifier.h"
#include "platform/qt/QtNotifier.h"

using namespace vex::component;

namespace {

std::string LibraryPath() {
    Dl_info info{};
    if (dladdr(reinterpret_cast<void*>(&LibraryPath), &info) == 0 || info.dli_fname == nullptr) return {};
    return info.dli_fname;
}

// The library's notices and questions ("Notice" message boxes, Yes/No questions) are Qt message
// boxes. Without this its own notifier would only log them and answer every question No, so a
// user could, for one, never complete a report.
void InstallMessageBoxes() {
    static vex::platform::TQtNotifier notifier;
    static const bool installed = (vex::platform::SetNotifier(&notifier), true);
    (void)installed;
}

}  // namespace

extern "C" {

__attribute__((visibility("default"))) HRESULT DllGetClassObject(const GUID* clsid, const GUID* iid, void** out) {
    if (!clsid || !iid || !out) return E_POINTER;
    *out = nullptr;
    if (*clsid != vex::component_ids::CLSID_VeX) return CLASS_E_CLASSNOTAVAILABLE;
    try {
        auto* factory = new TClassFactory([] {
            InstallMessageBoxes();
            return vex::CreateVeXControl();
        });
        const HRESULT hr = factory->QueryInterface(*iid, out);
        factory->Release();
        return hr;
    } catch (...) {
        return E_FAIL;
    }
}

__attribute__((visibility("default"))) HRESULT DllCanUnloadNow() { return ModuleCanUnload() ? S_OK : S_FALSE; }

__attribute__((visibility("default"))) HRESULT DllRegisterServer() {
    try {
        const std::string path = LibraryPath();
        if (path.empty() || path.front() != '/') return SELFREG_E_CLASS;
        return RegisterComponent(vex::component_ids::CLSID_VeX, "VeX", path) ? S_OK : SELFREG_E_CLASS;
    } catch (...) {
        return E_FAIL;
    }
}

__attribute__((visibility("default"))) HRESULT DllUnregisterServer() {
    try {
        return UnregisterComponent(vex::component_ids::CLSID_VeX) ? S_OK : SELFREG_E_CLASS;
    } catch (...) {
        return E_FAIL;
    }
}
}
