// A tiny component library for the loading tests: one class with a dispatch interface holding
// a text property "Value" (DISPID 1) and a read-only "Live" (DISPID 2, live objects).

#include "platform/component/Component.h"

using namespace vex::component;

namespace {

// Class id that DllGetClassObject accepts; the loading test defines the same value.
constexpr GUID kStubClsid{0x5EC0DE01, 0x1234, 0x4321, {0x80, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07}};
// Number of TStub objects alive, raised in the constructor, lowered in the destructor and reported
// by the Live property.
std::atomic<int> g_live{0};

class TStub final : public TComObject<IDispatch> {
public:
    TStub() {
        ++g_live;
        table_.AddProperty("Value", 1, [this](TVariant& r) { r = TVariant(value_); return S_OK; },
                           [this](const TVariant& v) { return v.ToString(value_); });
        // The empty setter makes Live read-only.
        table_.AddProperty("Live", 2, [](TVariant& r) { r = TVariant(static_cast<int32_t>(g_live.load())); return S_OK; }, {});
    }
    HRESULT GetIDsOfNames(std::string_view name, DISPID& id) override { return table_.GetIDsOfNames(name, id); }
    HRESULT Invoke(DISPID id, TInvokeKind kind, std::span<const TVariant> args, TVariant* result) override {
        return table_.Invoke(id, kind, args, result);
    }

protected:
    ~TStub() override { --g_live; }
    bool FindInterface(const GUID& iid, void** out) override {
        if (iid != IID_IDispatch) return false;
        *out = static_cast<IDispatch*>(this);
        return true;
    }

private:
    TDispatchTable table_;
    std::string value_;
};

}  // namespace

extern "C" {

__attribute__((visibility("default"))) HRESULT DllGetClassObject(const GUID* clsid, const GUID* iid, void** out) {
    if (!clsid || !iid || !out) return E_POINTER;
    *out = nullptr;
    if (*clsid != kStubClsid) return CLASS_E_CLASSNOTAVAILABLE;
    auto* factory = new TClassFactory([] { return static_cast<IUnknown*>(static_cast<IDispatch*>(new TStub())); });
    const HRESULT hr = factory->QueryInterface(*iid, out);
    // Drops the reference taken by new, leaving the one QueryInterface gave the caller as the one
    // that keeps the factory on success.
    factory->Release();
    return hr;
}

// Maps ModuleCanUnload to S_OK or S_FALSE; the loading test expects S_FALSE while a stub object is
// alive.
__attribute__((visibility("default"))) HRESULT DllCanUnloadNow() { return ModuleCanUnload() ? S_OK : S_FALSE; }

__attribute__((visibility("default"))) HRESULT DllRegisterServer() {
    // Records the build-configured path under the class id; any failure becomes SELFREG_E_CLASS.
    return RegisterComponent(kStubClsid, "Stub", VEX_STUB_COMPONENT_PATH) ? S_OK : SELFREG_E_CLASS;
}

__attribute__((visibility("default"))) HRESULT DllUnregisterServer() {
    return UnregisterComponent(kStubClsid) ? S_OK : SELFREG_E_CLASS;
}
}
