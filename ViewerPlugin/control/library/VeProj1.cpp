// "VeProj1.ocx": the control's component library. It exports only the four entry points; every
// other symbol stays inside, so the host's own copies of shared code never mix with ours.

#include <dlfcn.h>

#include <QCoreApplication>
#include <QThread>

#include <exception>
#include <string>

#include "ViewerPlugin/control/VeXComponent.h"
#include "platform/DebugOutput.h"
#include "platform/Notifier.h"
#include "platform/qt/QtNotifier.h"

using namespace vex::component;

namespace {

std::string LibraryPath() {
    Dl_info info{};
    if (dladdr(reinterpret_cast<void*>(&LibraryPath), &info) == 0 || info.dli_fname == nullptr) return {};
    return info.dli_fname;
}

// Message boxes on the UI thread. A notice raised on a worker cannot make widgets there: it goes
// to the debug output and its question is answered No, as the library's default notifier does.
class TMessageBoxes final : public vex::platform::INotifier {
public:
    void ShowNotice(const vex::platform::TNotice& notice) override {
        if (OnUiThread()) boxes_.ShowNotice(notice);
        else vex::platform::DebugOutput(notice.Title + ": " + notice.Text);
    }
    bool AskText(const vex::platform::TTextQuestion& question, std::string& value) override {
        return OnUiThread() && boxes_.AskText(question, value);
    }
    bool AskNumber(const vex::platform::TNumberQuestion& question, std::string& value) override {
        return OnUiThread() && boxes_.AskNumber(question, value);
    }
    bool AskYesNo(const vex::platform::TNotice& question) override {
        if (OnUiThread()) return boxes_.AskYesNo(question);
        ShowNotice(question);
        return false;
    }

private:
    static bool OnUiThread() {
        return QCoreApplication::instance() != nullptr && QThread::currentThread() == QCoreApplication::instance()->thread();
    }
    vex::platform::TQtNotifier boxes_;
};

// The library's notices and questions ("Notice" message boxes, Yes/No questions) are Qt message
// boxes. Without this its own notifier would only log them and answer every question No, so a
// user could, for one, never complete a report.
void InstallMessageBoxes() {
    static TMessageBoxes notifier;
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
