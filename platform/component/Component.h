#pragma once
// Our minimal component model, standing in for the in-process COM server the control was
// written as: reference-counted interfaces found by GUID, a class factory, dispatch by DISPID and
// by name with a small Variant, an outgoing event interface (connection point), the client site
// through which the host answers Busy and LocationURL, and a registration file. The control's
// shared library exports the four C entry points; the host loads it by absolute path.
//
// Plain C++: the widget crosses as an opaque pointer (a QWidget* on both sides).

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <variant>
#include <vector>

namespace vex::component {

using HRESULT = int32_t;
using DISPID = int32_t;

constexpr HRESULT S_OK = 0;
constexpr HRESULT S_FALSE = 1;
constexpr HRESULT E_NOTIMPL = static_cast<HRESULT>(0x80004001u);
constexpr HRESULT E_NOINTERFACE = static_cast<HRESULT>(0x80004002u);
constexpr HRESULT E_POINTER = static_cast<HRESULT>(0x80004003u);
constexpr HRESULT E_FAIL = static_cast<HRESULT>(0x80004005u);
constexpr HRESULT E_INVALIDARG = static_cast<HRESULT>(0x80070057u);
constexpr HRESULT CLASS_E_NOAGGREGATION = static_cast<HRESULT>(0x80040110u);
constexpr HRESULT CLASS_E_CLASSNOTAVAILABLE = static_cast<HRESULT>(0x80040111u);
constexpr HRESULT DISP_E_MEMBERNOTFOUND = static_cast<HRESULT>(0x80020003u);
constexpr HRESULT DISP_E_TYPEMISMATCH = static_cast<HRESULT>(0x80020005u);
constexpr HRESULT DISP_E_UNKNOWNNAME = static_cast<HRESULT>(0x80020006u);
constexpr HRESULT DISP_E_BADPARAMCOUNT = static_cast<HRESULT>(0x8002000Eu);
constexpr HRESULT CONNECT_E_NOCONNECTION = static_cast<HRESULT>(0x80040200u);
constexpr HRESULT SELFREG_E_CLASS = static_cast<HRESULT>(0x80040201u);
constexpr HRESULT RPC_E_WRONG_THREAD = static_cast<HRESULT>(0x8001010Eu);

constexpr bool Succeeded(HRESULT hr) { return hr >= 0; }
constexpr bool Failed(HRESULT hr) { return hr < 0; }

// The dispatch ids of the standard members.
constexpr DISPID DISPID_UNKNOWN = -1;

struct GUID {
    uint32_t Data1 = 0;
    uint16_t Data2 = 0;
    uint16_t Data3 = 0;
    uint8_t Data4[8] = {};
    bool operator==(const GUID&) const = default;
};

// "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}", upper-case hexadecimal.
std::string GuidToString(const GUID& guid);
// Reads that form (braces optional, either case); false leaves `out` alone.
bool GuidFromString(std::string_view text, GUID& out);

// The standard interface ids.
inline constexpr GUID IID_IUnknown{0x00000000, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
inline constexpr GUID IID_IClassFactory{0x00000001, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
inline constexpr GUID IID_IDispatch{0x00020400, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
inline constexpr GUID IID_IOleClientSite{0x00000118, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
inline constexpr GUID IID_IOleObject{0x00000112, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
inline constexpr GUID IID_IConnectionPointContainer{0xB196B284, 0xBAB4, 0x101A, {0xB6, 0x9C, 0x00, 0xAA, 0x00, 0x34, 0x1D, 0x07}};
inline constexpr GUID IID_IConnectionPoint{0xB196B286, 0xBAB4, 0x101A, {0xB6, 0x9C, 0x00, 0xAA, 0x00, 0x34, 0x1D, 0x07}};

class IUnknown {
public:
    virtual HRESULT QueryInterface(const GUID& iid, void** out) = 0;
    virtual uint32_t AddRef() = 0;
    virtual uint32_t Release() = 0;

protected:
    ~IUnknown() = default;  // only Release frees
};

class IClassFactory : public IUnknown {
public:
    virtual HRESULT CreateInstance(IUnknown* outer, const GUID& iid, void** out) = 0;
    virtual HRESULT LockServer(bool lock) = 0;

protected:
    ~IClassFactory() = default;
};

// A small Variant: empty, Boolean, 32-bit integer, double or UTF-8 text.
class TVariant {
public:
    enum class Type { Empty, Bool, Int32, Double, String };

    TVariant() = default;
    TVariant(bool v) : value_(v) {}
    TVariant(int32_t v) : value_(v) {}
    TVariant(double v) : value_(v) {}
    TVariant(std::string v) : value_(std::move(v)) {}
    TVariant(const char* v) : value_(std::string(v)) {}

    Type GetType() const { return static_cast<Type>(value_.index()); }
    bool IsEmpty() const { return GetType() == Type::Empty; }

    // Conversions as the automation rules give them: text "12" is the integer 12, "abc" is a
    // type mismatch; an integer or Boolean reads as its text ("True"/"False"); empty is "" or 0.
    HRESULT ToString(std::string& out) const;
    HRESULT ToInt32(int32_t& out) const;
    HRESULT ToBool(bool& out) const;
    HRESULT ToDouble(double& out) const;

    bool operator==(const TVariant&) const = default;

private:
    std::variant<std::monostate, bool, int32_t, double, std::string> value_;
};

enum class TInvokeKind : uint16_t { Method = 1, PropertyGet = 2, PropertyPut = 4 };

class IDispatch : public IUnknown {
public:
    // Names compare without regard to case.
    virtual HRESULT GetIDsOfNames(std::string_view name, DISPID& id) = 0;
    // Arguments in call order; `result` may be null.
    virtual HRESULT Invoke(DISPID id, TInvokeKind kind, std::span<const TVariant> args, TVariant* result) = 0;

protected:
    ~IDispatch() = default;
};

// The host's side of an embedded control.
class IOleClientSite : public IUnknown {
public:
    // Whether the hosting page is busy navigating.
    virtual HRESULT GetBusy(bool& busy) = 0;
    // The address the host shows.
    virtual HRESULT GetLocationURL(std::string& url) = 0;
    // The page's session cookies (name, value) for the address, as a browser shares its store.
    virtual HRESULT GetSessionCookies(std::vector<std::pair<std::string, std::string>>& cookies) = 0;

protected:
    ~IOleClientSite() = default;
};

// The control's side of embedding.
class IOleObject : public IUnknown {
public:
    virtual HRESULT SetClientSite(IOleClientSite* site) = 0;
    virtual HRESULT GetClientSite(IOleClientSite** site) = 0;
    // The control's top widget (a QWidget*), owned by the control; the host reparents it and
    // releases the control before its own window goes.
    virtual HRESULT GetWidget(void** widget) = 0;
    // Closes the control's window (before the final release).
    virtual HRESULT Close() = 0;

protected:
    ~IOleObject() = default;
};

class IConnectionPoint : public IUnknown {
public:
    virtual HRESULT GetConnectionInterface(GUID& iid) = 0;
    virtual HRESULT Advise(IDispatch* sink, uint32_t& cookie) = 0;
    virtual HRESULT Unadvise(uint32_t cookie) = 0;

protected:
    ~IConnectionPoint() = default;
};

class IConnectionPointContainer : public IUnknown {
public:
    virtual HRESULT FindConnectionPoint(const GUID& iid, IConnectionPoint** out) = 0;

protected:
    ~IConnectionPointContainer() = default;
};

// ---- module lifetime ----

// Live objects and server locks of this module; DllCanUnloadNow answers from them.
void ModuleObjectCreated();
void ModuleObjectDestroyed();
void ModuleLock(bool lock);
bool ModuleCanUnload();

// ---- implementation helpers ----

// Reference counting and QueryInterface for an object implementing the given interfaces. The
// object counts as live in this module from construction to destruction.
template <class First, class... Rest>
class TComObject : public First, public Rest... {
public:
    TComObject() { ModuleObjectCreated(); }
    TComObject(const TComObject&) = delete;
    TComObject& operator=(const TComObject&) = delete;

    uint32_t AddRef() override { return ++refs_; }
    uint32_t Release() override {
        const uint32_t left = --refs_;
        if (left == 0) delete this;
        return left;
    }
    HRESULT QueryInterface(const GUID& iid, void** out) override {
        if (!out) return E_POINTER;
        *out = nullptr;
        if (iid == IID_IUnknown) {
            *out = static_cast<IUnknown*>(static_cast<First*>(this));
        } else if (!FindInterface(iid, out)) {
            return E_NOINTERFACE;
        }
        AddRef();
        return S_OK;
    }
    uint32_t RefCount() const { return refs_; }

protected:
    virtual ~TComObject() { ModuleObjectDestroyed(); }
    // Sets *out to the interface pointer for iid (no AddRef); false when not implemented.
    virtual bool FindInterface(const GUID& iid, void** out) = 0;

private:
    std::atomic<uint32_t> refs_{1};  // the creator's reference
};

// Holds one reference and releases it.
template <class T>
class TComPtr {
public:
    TComPtr() = default;
    explicit TComPtr(T* p) : p_(p) {}  // takes over a reference
    TComPtr(const TComPtr& o) : p_(o.p_) { if (p_) p_->AddRef(); }
    TComPtr(TComPtr&& o) noexcept : p_(std::exchange(o.p_, nullptr)) {}
    TComPtr& operator=(TComPtr o) { std::swap(p_, o.p_); return *this; }
    ~TComPtr() { if (p_) p_->Release(); }
    T* get() const { return p_; }
    T* operator->() const { return p_; }
    explicit operator bool() const { return p_ != nullptr; }
    void** put() { reset(); return reinterpret_cast<void**>(&p_); }
    void reset() { if (p_) std::exchange(p_, nullptr)->Release(); }
    T* detach() { return std::exchange(p_, nullptr); }

private:
    T* p_ = nullptr;
};

// A class factory that makes objects through a function returning a new object with one
// reference. Aggregation is refused.
class TClassFactory final : public TComObject<IClassFactory> {
public:
    using Creator = std::function<IUnknown*()>;
    explicit TClassFactory(Creator creator) : creator_(std::move(creator)) {}
    HRESULT CreateInstance(IUnknown* outer, const GUID& iid, void** out) override;
    HRESULT LockServer(bool lock) override;

protected:
    bool FindInterface(const GUID& iid, void** out) override;

private:
    Creator creator_;
};

// Members of a dispatch interface: names (compared without case) and DISPIDs, with their get,
// put and call. Calls come on the thread that made the table, or fail with RPC_E_WRONG_THREAD;
// an exception never leaves Invoke (E_FAIL).
class TDispatchTable {
public:
    using Getter = std::function<HRESULT(TVariant& result)>;
    using Putter = std::function<HRESULT(const TVariant& value)>;
    using Method = std::function<HRESULT(std::span<const TVariant> args, TVariant* result)>;

    TDispatchTable() : owner_(std::this_thread::get_id()) {}

    void AddProperty(std::string name, DISPID id, Getter get, Putter put);
    // Adding a method under the DISPID of a property gives that property a call (which also
    // answers its get when the property has no getter).
    void AddMethod(std::string name, DISPID id, Method call);

    HRESULT GetIDsOfNames(std::string_view name, DISPID& id) const;
    HRESULT Invoke(DISPID id, TInvokeKind kind, std::span<const TVariant> args, TVariant* result) const;
    // Get or put by name (for hosts that speak names).
    HRESULT GetByName(std::string_view name, TVariant& result) const;
    HRESULT PutByName(std::string_view name, const TVariant& value) const;

    // The thread that may call (tests and hosts that move the control move it too).
    void SetOwnerThread(std::thread::id id) { owner_ = id; }

private:
    struct Member {
        std::string Name;
        DISPID Id = DISPID_UNKNOWN;
        Getter Get;
        Putter Put;
        Method Call;
    };
    const Member* Find(DISPID id) const;

    std::vector<Member> members_;
    std::thread::id owner_;
};

// The sinks connected to one outgoing interface; Fire calls each sink's method by DISPID.
class TConnectionPoint final : public TComObject<IConnectionPoint> {
public:
    explicit TConnectionPoint(const GUID& iid) : iid_(iid) {}
    HRESULT GetConnectionInterface(GUID& iid) override { iid = iid_; return S_OK; }
    HRESULT Advise(IDispatch* sink, uint32_t& cookie) override;
    HRESULT Unadvise(uint32_t cookie) override;
    // Calls every connected sink in connection order; a sink's failure does not stop the others.
    // Returns the last failure, or S_OK.
    HRESULT Fire(DISPID id, std::span<const TVariant> args = {}, TVariant* result = nullptr);
    size_t SinkCount() const;
    // Releases every sink (the control does this when it goes).
    void DisconnectAll();

protected:
    ~TConnectionPoint() override { DisconnectAll(); }
    bool FindInterface(const GUID& iid, void** out) override;

private:
    GUID iid_;
    mutable std::mutex mutex_;
    std::vector<std::pair<uint32_t, IDispatch*>> sinks_;
    uint32_t nextCookie_ = 1;
};

// ---- entry points and registration ----

extern "C" {
using DllGetClassObjectFn = HRESULT (*)(const GUID* clsid, const GUID* iid, void** out);
using DllCanUnloadNowFn = HRESULT (*)();
using DllRegisterServerFn = HRESULT (*)();
using DllUnregisterServerFn = HRESULT (*)();
}

// "components.ini" in the user product folder: one section per CLSID with "Name" and "Path".
// Written through a temporary file renamed into place.
std::string RegistrationFile();
bool RegisterComponent(const GUID& clsid, std::string_view name, std::string_view libraryPath, std::string* error = nullptr);
bool UnregisterComponent(const GUID& clsid, std::string* error = nullptr);
// The library path registered for the class, if any.
std::optional<std::string> FindRegisteredComponent(const GUID& clsid);

// A component library loaded by absolute path through its entry points (the host's side).
class TComponentLibrary {
public:
    TComponentLibrary() = default;
    ~TComponentLibrary();
    TComponentLibrary(const TComponentLibrary&) = delete;
    TComponentLibrary& operator=(const TComponentLibrary&) = delete;

    bool Load(const std::string& absolutePath, std::string* error = nullptr);
    bool Loaded() const { return handle_ != nullptr; }
    // Creates an object of the class through the library's class factory.
    HRESULT CreateInstance(const GUID& clsid, const GUID& iid, void** out);
    HRESULT CanUnloadNow() const;
    HRESULT Register() const;
    HRESULT Unregister() const;
    // Unloads when the library says it can; false (still loaded) otherwise.
    bool Unload();

private:
    void* handle_ = nullptr;
    DllGetClassObjectFn getClassObject_ = nullptr;
    DllCanUnloadNowFn canUnloadNow_ = nullptr;
    DllRegisterServerFn register_ = nullptr;
    DllUnregisterServerFn unregister_ = nullptr;
};

}  // namespace vex::component
