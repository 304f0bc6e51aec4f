/*
 * Implements the component model's pieces: GUID text, Variant conversions, module object and lock
 * counts, a class factory, a dispatch table, a connection point, INI registration and the
 * host-side library loader. The counters feed ModuleCanUnload, and TComponentLibrary::Unload asks
 * the library's DllCanUnloadNow before closing it. An object travels from a loaded library's
 * DllGetClassObject to its class factory and through QueryInterface to the caller, each step
 * handing over one reference. Dispatch and event firing both go by DISPID, and the table can also
 * be reached by name.
 */
#include "platform/component/Component.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <exception>

#include "platform/DebugOutput.h"
#include "platform/DynamicLibrary.h"
#include "platform/Folders.h"
#include "platform/IniFile.h"

namespace vex::component {

namespace {

// ASCII-only case folding, independent of locale.
char Lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool SameText(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (Lower(a[i]) != Lower(b[i])) return false;
    return true;
}

// Only spaces and tabs are trimmed, so "\n12" keeps its newline and fails number parsing.
std::string_view Trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
    return s;
}

// Live TComObject instances and outstanding LockServer locks.
std::atomic<long> g_objects{0};
std::atomic<long> g_locks{0};

}  // namespace

// ---- GUID ----

std::string GuidToString(const GUID& g) {
    // The formatted text is 38 characters plus the terminator, which fits in 40 bytes.
    char buf[40];
    std::snprintf(buf, sizeof buf, "{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}", g.Data1, g.Data2, g.Data3,
                  g.Data4[0], g.Data4[1], g.Data4[2], g.Data4[3], g.Data4[4], g.Data4[5], g.Data4[6], g.Data4[7]);
    return buf;
}

bool GuidFromString(std::string_view text, GUID& out) {
    // With braces, the 38-character form is cut to its inner 36 characters; any other length fails
    // the next check.
    if (text.size() == 38 && text.front() == '{' && text.back() == '}') text = text.substr(1, 36);
    if (text.size() != 36 || text[8] != '-' || text[13] != '-' || text[18] != '-' || text[23] != '-') return false;
    // Reads `len` hex digits starting at `pos` into v; any other character fails the whole parse.
    auto hex = [&](size_t pos, size_t len, uint64_t& v) {
        v = 0;
        for (size_t i = pos; i < pos + len; ++i) {
            const char c = text[i];
            int d;
            if (c >= '0' && c <= '9') d = c - '0';
            else if (c >= 'a' && c <= 'f') d = c - 'a' + 10;
            else if (c >= 'A' && c <= 'F') d = c - 'A' + 10;
            else return false;
            v = v * 16 + static_cast<uint64_t>(d);
        }
        return true;
    };
    GUID g;
    uint64_t v;
    if (!hex(0, 8, v)) return false;
    g.Data1 = static_cast<uint32_t>(v);
    if (!hex(9, 4, v)) return false;
    g.Data2 = static_cast<uint16_t>(v);
    if (!hex(14, 4, v)) return false;
    g.Data3 = static_cast<uint16_t>(v);
    // The last group "XXXX-XXXXXXXXXXXX" holds the eight Data4 bytes; position 23 is its hyphen,
    // so the offsets jump from 21 to 24.
    const size_t bytePos[8] = {19, 21, 24, 26, 28, 30, 32, 34};
    for (int i = 0; i < 8; ++i) {
        if (!hex(bytePos[i], 2, v)) return false;
        g.Data4[i] = static_cast<uint8_t>(v);
    }
    // The result is built in a local first, so a failure part-way leaves `out` as it was.
    out = g;
    return true;
}

// ---- Variant ----

HRESULT TVariant::ToString(std::string& out) const {
    switch (GetType()) {
        case Type::Empty: out.clear(); return S_OK;
        case Type::Bool: out = std::get<bool>(value_) ? "True" : "False"; return S_OK;
        case Type::Int32: out = std::to_string(std::get<int32_t>(value_)); return S_OK;
        case Type::Double: {
            char buf[64];
            // to_chars without a format gives the shortest text that reads back to the same value,
            // e.g. 2.5 gives "2.5".
            const auto r = std::to_chars(buf, buf + sizeof buf, std::get<double>(value_));
            out.assign(buf, r.ptr);
            return S_OK;
        }
        case Type::String: out = std::get<std::string>(value_); return S_OK;
    }
    // Reached only for a type index outside the enum.
    return DISP_E_TYPEMISMATCH;
}

HRESULT TVariant::ToInt32(int32_t& out) const {
    switch (GetType()) {
        case Type::Empty: out = 0; return S_OK;
        case Type::Bool: out = std::get<bool>(value_) ? -1 : 0; return S_OK;
        case Type::Int32: out = std::get<int32_t>(value_); return S_OK;
        case Type::Double: {
            const double d = std::get<double>(value_);
            // NaN fails both comparisons and is refused. The bounds admit values that round into
            // range: -2147483648.4 gives -2147483648, and 2147483647.4 gives 2147483647.
            if (!(d >= -2147483648.5 && d < 2147483647.5)) return DISP_E_TYPEMISMATCH;
            // nearbyint uses the current rounding mode; in the default round-to-nearest-even mode,
            // 2.5 gives 2 and 3.5 gives 4.
            out = static_cast<int32_t>(std::nearbyint(d));
            return S_OK;
        }
        case Type::String: {
            std::string_view s = Trim(std::get<std::string>(value_));
            // from_chars does not take a leading '+', so one is dropped here; "-5" passes through
            // unchanged.
            if (!s.empty() && s.front() == '+') s.remove_prefix(1);
            int32_t v = 0;
            const auto r = std::from_chars(s.data(), s.data() + s.size(), v);
            // The whole trimmed text must parse and fit: "12" gives 12, while "12abc",
            // "3000000000" (out of range) and "" are mismatches.
            if (s.empty() || r.ec != std::errc() || r.ptr != s.data() + s.size()) return DISP_E_TYPEMISMATCH;
            out = v;
            return S_OK;
        }
    }
    return DISP_E_TYPEMISMATCH;
}

HRESULT TVariant::ToBool(bool& out) const {
    switch (GetType()) {
        case Type::Bool: out = std::get<bool>(value_); return S_OK;
        case Type::String: {
            const std::string_view s = Trim(std::get<std::string>(value_));
            // "TRUE", "True" and "true" all match. Other text must be an integer: "0" is false,
            // "7" is true, and "1.5" is a mismatch.
            if (SameText(s, "true")) { out = true; return S_OK; }
            if (SameText(s, "false")) { out = false; return S_OK; }
            int32_t v;
            if (ToInt32(v) != S_OK) return DISP_E_TYPEMISMATCH;
            out = v != 0;
            return S_OK;
        }
        default: {
            double d;
            if (ToDouble(d) != S_OK) return DISP_E_TYPEMISMATCH;
            out = d != 0;
            return S_OK;
        }
    }
}

HRESULT TVariant::ToDouble(double& out) const {
    switch (GetType()) {
        case Type::Empty: out = 0; return S_OK;
        case Type::Bool: out = std::get<bool>(value_) ? -1 : 0; return S_OK;
        case Type::Int32: out = std::get<int32_t>(value_); return S_OK;
        case Type::Double: out = std::get<double>(value_); return S_OK;
        case Type::String: {
            // Forms such as "1.5" and "1e3" parse; trailing text is a mismatch, as in ToInt32.
            const std::string_view s = Trim(std::get<std::string>(value_));
            double v = 0;
            const auto r = std::from_chars(s.data(), s.data() + s.size(), v);
            if (s.empty() || r.ec != std::errc() || r.ptr != s.data() + s.size()) return DISP_E_TYPEMISMATCH;
            out = v;
            return S_OK;
        }
    }
    return DISP_E_TYPEMISMATCH;
}

// ---- module lifetime ----

void ModuleObjectCreated() { ++g_objects; }
void ModuleObjectDestroyed() { --g_objects; }
void ModuleLock(bool lock) { lock ? ++g_locks : --g_locks; }
// Both counts must be zero: one live object or one unmatched LockServer(true) keeps the module
// loaded.
bool ModuleCanUnload() { return g_objects.load() == 0 && g_locks.load() == 0; }

// ---- class factory ----

HRESULT TClassFactory::CreateInstance(IUnknown* outer, const GUID& iid, void** out) {
    // Checked first, so every later failure can leave *out null.
    if (!out) return E_POINTER;
    *out = nullptr;
    if (outer) return CLASS_E_NOAGGREGATION;
    try {
        IUnknown* object = creator_ ? creator_() : nullptr;
        if (!object) return E_FAIL;
        // The creator hands over one reference, and a successful QueryInterface adds a second, so
        // after the Release the object holds one. On failure the count drops from 1 to 0 and the
        // object is freed.
        const HRESULT hr = object->QueryInterface(iid, out);
        object->Release();  // the caller holds the reference QueryInterface took, or none
        return hr;
    } catch (const std::exception& e) {
        platform::DebugOutput(std::string("CreateInstance: ") + e.what());
        return E_FAIL;
    } catch (...) {
        return E_FAIL;
    }
}

HRESULT TClassFactory::LockServer(bool lock) {
    // true raises the lock count and false lowers it; ModuleCanUnload needs the calls to pair back
    // to zero.
    ModuleLock(lock);
    return S_OK;
}

bool TClassFactory::FindInterface(const GUID& iid, void** out) {
    // Only IClassFactory is answered here; IUnknown is handled by TComObject::QueryInterface
    // before this is reached.
    if (iid != IID_IClassFactory) return false;
    *out = static_cast<IClassFactory*>(this);
    return true;
}

// ---- dispatch table ----

void TDispatchTable::AddProperty(std::string name, DISPID id, Getter get, Putter put) {
    // Duplicates are not checked. Find and GetIDsOfNames return the first match, so a later member
    // with the same id or name is never reached.
    members_.push_back(Member{std::move(name), id, std::move(get), std::move(put), {}});
}

void TDispatchTable::AddMethod(std::string name, DISPID id, Method call) {
    // A property may also be called: its get then runs the call when it has no getter.
    for (auto& m : members_) {
        if (m.Id == id) {
            // The member keeps its first name; the name passed here is not registered, so
            // GetIDsOfNames knows only the property's name.
            m.Call = std::move(call);
            return;
        }
    }
    members_.push_back(Member{std::move(name), id, {}, {}, std::move(call)});
}

const TDispatchTable::Member* TDispatchTable::Find(DISPID id) const {
    for (const auto& m : members_)
        if (m.Id == id) return &m;
    return nullptr;
}

HRESULT TDispatchTable::GetIDsOfNames(std::string_view name, DISPID& id) const {
    for (const auto& m : members_)
        if (SameText(m.Name, name)) {
            id = m.Id;
            return S_OK;
        }
    id = DISPID_UNKNOWN;
    return DISP_E_UNKNOWNNAME;
}

HRESULT TDispatchTable::Invoke(DISPID id, TInvokeKind kind, std::span<const TVariant> args, TVariant* result) const {
    // The thread check comes before the lookup, so a call from another thread fails with
    // RPC_E_WRONG_THREAD even for an unknown id.
    if (std::this_thread::get_id() != owner_) return RPC_E_WRONG_THREAD;
    const Member* m = Find(id);
    if (!m) return DISP_E_MEMBERNOTFOUND;
    try {
        switch (kind) {
            case TInvokeKind::PropertyGet: {
                // A call-only member answers a get through its method, with the same args and
                // result.
                if (!m->Get) return m->Call ? m->Call(args, result) : DISP_E_MEMBERNOTFOUND;
                // The getter writes into a temporary, so a failed get leaves the caller's Variant
                // unchanged.
                TVariant value;
                const HRESULT hr = m->Get(value);
                if (Succeeded(hr) && result) *result = std::move(value);
                return hr;
            }
            case TInvokeKind::PropertyPut:
                if (!m->Put) return DISP_E_MEMBERNOTFOUND;
                // A put needs exactly one argument; 0 or 2 give DISP_E_BADPARAMCOUNT.
                if (args.size() != 1) return DISP_E_BADPARAMCOUNT;
                return m->Put(args[0]);
            case TInvokeKind::Method:
                if (!m->Call) return DISP_E_MEMBERNOTFOUND;
                return m->Call(args, result);
        }
    } catch (const std::exception& e) {
        // m is always set here, because the try starts after the lookup.
        platform::DebugOutput(std::string("Invoke ") + m->Name + ": " + e.what());
        return E_FAIL;
    } catch (...) {
        return E_FAIL;
    }
    // Reached only for a kind outside the three enumerators, e.g. a combined value of 6.
    return DISP_E_MEMBERNOTFOUND;
}

HRESULT TDispatchTable::GetByName(std::string_view name, TVariant& result) const {
    DISPID id;
    const HRESULT hr = GetIDsOfNames(name, id);
    // An unknown name returns DISP_E_UNKNOWNNAME; the get runs with no arguments.
    return Failed(hr) ? hr : Invoke(id, TInvokeKind::PropertyGet, {}, &result);
}

HRESULT TDispatchTable::PutByName(std::string_view name, const TVariant& value) const {
    DISPID id;
    const HRESULT hr = GetIDsOfNames(name, id);
    // The value goes as a one-element span, which meets the put's one-argument rule.
    return Failed(hr) ? hr : Invoke(id, TInvokeKind::PropertyPut, std::span<const TVariant>(&value, 1), nullptr);
}

// ---- connection point ----

HRESULT TConnectionPoint::Advise(IDispatch* sink, uint32_t& cookie) {
    if (!sink) return E_POINTER;
    // The connection point holds its own reference to each sink until Unadvise or DisconnectAll.
    sink->AddRef();
    std::lock_guard lock(mutex_);
    // Cookies start at 1 and rise by one per Advise; because this runs under the mutex, concurrent
    // calls get distinct cookies.
    cookie = nextCookie_++;
    sinks_.emplace_back(cookie, sink);
    return S_OK;
}

HRESULT TConnectionPoint::Unadvise(uint32_t cookie) {
    IDispatch* sink = nullptr;
    {
        std::lock_guard lock(mutex_);
        auto it = std::find_if(sinks_.begin(), sinks_.end(), [&](const auto& s) { return s.first == cookie; });
        // An unknown or already removed cookie changes nothing.
        if (it == sinks_.end()) return CONNECT_E_NOCONNECTION;
        sink = it->second;
        sinks_.erase(it);
    }
    // Release happens after unlocking, so code run by the sink's release can call back into this
    // point without blocking on the mutex.
    sink->Release();
    return S_OK;
}

HRESULT TConnectionPoint::Fire(DISPID id, std::span<const TVariant> args, TVariant* result) {
    // Sinks are copied with an extra reference under the lock and called without it. A sink may
    // Advise or Unadvise during Fire, and a sink removed meanwhile still gets this event.
    std::vector<IDispatch*> sinks;
    {
        std::lock_guard lock(mutex_);
        for (const auto& s : sinks_) {
            s.second->AddRef();
            sinks.push_back(s.second);
        }
    }
    HRESULT last = S_OK;
    for (IDispatch* sink : sinks) {
        HRESULT hr = E_FAIL;
        try {
            // Every sink gets the same result pointer, so one sink's result can be overwritten by
            // the next.
            hr = sink->Invoke(id, TInvokeKind::Method, args, result);
        } catch (...) {
            hr = E_FAIL;
        }
        // A later failure replaces an earlier one and successes never reset it: E_FAIL, then S_OK,
        // then DISP_E_MEMBERNOTFOUND returns DISP_E_MEMBERNOTFOUND.
        if (Failed(hr)) last = hr;
        sink->Release();
    }
    return last;
}

size_t TConnectionPoint::SinkCount() const {
    std::lock_guard lock(mutex_);
    return sinks_.size();
}

void TConnectionPoint::DisconnectAll() {
    std::vector<std::pair<uint32_t, IDispatch*>> sinks;
    {
        std::lock_guard lock(mutex_);
        // The list is emptied under the lock and the references are dropped outside it, as in
        // Unadvise; nextCookie_ keeps counting, so old cookies stay unused.
        sinks.swap(sinks_);
    }
    for (auto& s : sinks) s.second->Release();
}

bool TConnectionPoint::FindInterface(const GUID& iid, void** out) {
    // Only IConnectionPoint is answered; IUnknown is handled by TComObject.
    if (iid != IID_IConnectionPoint) return false;
    *out = static_cast<IConnectionPoint*>(this);
    return true;
}

// ---- registration ----

std::string RegistrationFile() { return platform::UserProductDir() + "components.ini"; }

bool RegisterComponent(const GUID& clsid, std::string_view name, std::string_view libraryPath, std::string* error) {
    // A relative path is refused before anything is written, since the registered path is later
    // loaded as given.
    if (libraryPath.empty() || libraryPath.front() != '/') {
        if (error) *error = "the library path must be absolute";
        return false;
    }
    if (!platform::EnsureDirectory(platform::UserProductDir(), error)) return false;
    platform::IniFile ini(RegistrationFile());
    if (!ini.Load(error)) return false;
    // The section is the braced upper-case GUID text, so registering the same class again
    // overwrites its Name and Path.
    const std::string section = GuidToString(clsid);
    ini.WriteString(section, "Name", name);
    ini.WriteString(section, "Path", libraryPath);
    return ini.UpdateFile(error);
}

bool UnregisterComponent(const GUID& clsid, std::string* error) {
    platform::IniFile ini(RegistrationFile());
    if (!ini.Load(error)) return false;
    const std::string section = GuidToString(clsid);
    // A class with no Path counts as already unregistered, and the file is not rewritten.
    if (!ini.ReadString(section, "Path")) return true;
    // Path is cleared rather than removed, which keeps the section and Name;
    // FindRegisteredComponent treats an empty Path as absent.
    ini.WriteString(section, "Path", "");
    return ini.UpdateFile(error);
}

std::optional<std::string> FindRegisteredComponent(const GUID& clsid) {
    platform::IniFile ini(RegistrationFile());
    // A registration file that fails to load means nothing is registered.
    if (!ini.Load()) return std::nullopt;
    auto path = ini.ReadString(GuidToString(clsid), "Path");
    // An empty or relative path is ignored, matching the rule RegisterComponent applies.
    if (!path || path->empty() || path->front() != '/') return std::nullopt;
    return path;
}

// ---- component library ----

TComponentLibrary::~TComponentLibrary() {
    // A library whose objects are still alive stays mapped: unloading it would pull code from
    // under them.
    Unload();
}

bool TComponentLibrary::Load(const std::string& absolutePath, std::string* error) {
    // A second load is refused instead of replacing the library already loaded.
    if (handle_) {
        if (error) *error = "a library is already loaded";
        return false;
    }
    void* handle = platform::OpenLibrary(absolutePath, error);
    if (!handle) return false;
    // No error text is asked for, so a missing symbol shows only as a null pointer.
    auto sym = [&](const char* name) { return platform::LibrarySymbol(handle, name, nullptr); };
    getClassObject_ = reinterpret_cast<DllGetClassObjectFn>(sym("DllGetClassObject"));
    canUnloadNow_ = reinterpret_cast<DllCanUnloadNowFn>(sym("DllCanUnloadNow"));
    register_ = reinterpret_cast<DllRegisterServerFn>(sym("DllRegisterServer"));
    unregister_ = reinterpret_cast<DllUnregisterServerFn>(sym("DllUnregisterServer"));
    // Only these two entry points are required; without the other two, Register and Unregister
    // return E_NOTIMPL.
    if (!getClassObject_ || !canUnloadNow_) {
        if (error) *error = "not a component library: " + absolutePath;
        // On refusal the library is closed and every entry pointer is cleared, so the object stays
        // unloaded.
        platform::CloseLibrary(handle);
        getClassObject_ = nullptr;
        canUnloadNow_ = nullptr;
        register_ = unregister_ = nullptr;
        return false;
    }
    // handle_ is set only after the entry points check out, so Loaded is true only for a fully
    // loaded library.
    handle_ = handle;
    return true;
}

HRESULT TComponentLibrary::CreateInstance(const GUID& clsid, const GUID& iid, void** out) {
    if (!out) return E_POINTER;
    *out = nullptr;
    // getClassObject_ is null exactly when no library is loaded.
    if (!getClassObject_) return CLASS_E_CLASSNOTAVAILABLE;
    TComPtr<IClassFactory> factory;
    // The TComPtr holds the factory's one reference and releases it when this function returns,
    // after the factory has made the object.
    HRESULT hr = getClassObject_(&clsid, &IID_IClassFactory, factory.put());
    if (Failed(hr)) return hr;
    // A success code with a null factory is treated as a failure rather than dereferenced.
    if (!factory) return E_FAIL;
    return factory->CreateInstance(nullptr, iid, out);
}

// With no library loaded, S_OK; Unload then returns true early.
HRESULT TComponentLibrary::CanUnloadNow() const { return canUnloadNow_ ? canUnloadNow_() : S_OK; }
HRESULT TComponentLibrary::Register() const { return register_ ? register_() : E_NOTIMPL; }
HRESULT TComponentLibrary::Unregister() const { return unregister_ ? unregister_() : E_NOTIMPL; }

bool TComponentLibrary::Unload() {
    if (!handle_) return true;
    // Only S_OK allows unloading; S_FALSE or a failure keeps the library and its entry points.
    if (CanUnloadNow() != S_OK) return false;
    platform::CloseLibrary(handle_);
    handle_ = nullptr;
    getClassObject_ = nullptr;
    canUnloadNow_ = nullptr;
    register_ = unregister_ = nullptr;
    return true;
}

}  // namespace vex::component
