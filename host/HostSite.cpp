/*
 * Implements the objects the host hands to the control. The client site answers Busy, LocationURL
 * and session-cookie queries with values fixed when it is built, apart from busy_, which SetBusy
 * changes. The event sink maps dispatch ids 201–208 to event names, records each event it accepts
 * and passes it to an optional listener. SessionCookiesFor picks cookies out of the shared store,
 * and FindControlLibrary locates the control's library file.
 */
#include "host/HostSite.h"

#include <sys/stat.h>

#include <filesystem>

#include "platform/CookieStore.h"

namespace vex::host {

using namespace component;

HRESULT TClientSite::GetBusy(bool& busy) {
    busy = busy_;
    return S_OK;
}

HRESULT TClientSite::GetLocationURL(std::string& url) {
    url = url_;
    return S_OK;
}

// Copies the whole list on each call; the site's own list never changes after construction.
HRESULT TClientSite::GetSessionCookies(Cookies& cookies) {
    cookies = cookies_;
    return S_OK;
}

bool TClientSite::FindInterface(const GUID& iid, void** out) {
    // Returns a pointer only for the client-site interface; any other iid yields false from this
    // method.
    if (iid != IID_IOleClientSite) return false;
    *out = static_cast<IOleClientSite*>(this);
    return true;
}

std::string EventName(DISPID id) {
    switch (id) {
        case 201: return "OnActivate";
        case 202: return "OnClick";
        case 203: return "OnCreate";
        case 204: return "OnDblClick";
        case 205: return "OnDestroy";
        case 206: return "OnDeactivate";
        case 207: return "OnKeyPress";
        case 208: return "OnPaint";
        default: return {};
    }
}

HRESULT TEventSink::GetIDsOfNames(std::string_view name, DISPID& id) {
    // Linear search over ids 201–208, ignoring ASCII case: "onclick" gives 202, and anything else
    // gives DISP_E_UNKNOWNNAME.
    for (DISPID d = 201; d <= 208; ++d) {
        const std::string known = EventName(d);
        if (known.size() != name.size()) continue;
        bool same = true;
        for (size_t i = 0; same && i < known.size(); ++i) same = (known[i] | 0x20) == (name[i] | 0x20);
        if (same) {
            id = d;
            return S_OK;
        }
    }
    return DISP_E_UNKNOWNNAME;
}

HRESULT TEventSink::Invoke(DISPID id, TInvokeKind kind, std::span<const TVariant> args, TVariant* result) {
    // Only method calls are events; property gets and puts are refused.
    if (kind != TInvokeKind::Method) return DISP_E_MEMBERNOTFOUND;
    const std::string name = EventName(id);
    if (name.empty()) return DISP_E_MEMBERNOTFOUND;
    // OnKeyPress must carry exactly one argument, which is copied back unchanged when the caller
    // asks for a result.
    if (id == 207) {
        if (args.size() != 1) return DISP_E_BADPARAMCOUNT;
        if (result) *result = args[0];
    }
    // The event is recorded before the listener runs, so Received already includes it inside the
    // listener.
    received_.push_back(name);
    if (listener_) listener_(id, name);
    return S_OK;
}

bool TEventSink::FindInterface(const GUID& iid, void** out) {
    if (iid != IID_IDispatch) return false;
    *out = static_cast<IDispatch*>(this);
    return true;
}

Cookies SessionCookiesFor(const std::string& url) {
    Cookies cookies;
    const std::string origin = platform::CookieStore::OriginOf(url);
    if (origin.empty()) return cookies;
    for (const platform::StoredCookie& c : platform::CookieStore::Shared().AllCookies())
        if (c.expires == 0 && c.origin == origin) cookies.emplace_back(c.name, c.value);
    return cookies;
}

namespace {

bool IsRegularFile(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

}  // namespace

std::optional<std::string> FindControlLibrary(const GUID& clsid, const std::string& hostProgramDir, std::string* how) {
    // A registered path counts only when it names an existing regular file; otherwise the search
    // falls through to the library beside the host.
    if (const auto registered = FindRegisteredComponent(clsid); registered && IsRegularFile(*registered)) {
        if (how) *how = "registered in " + RegistrationFile();
        return registered;
    }
    std::error_code ec;
    // A hostProgramDir of "/opt/x/bin" gives "/opt/x/lib/vex/VeProj1.ocx"; the is_absolute check
    // below rules out results built from a relative directory.
    const std::filesystem::path beside =
        std::filesystem::weakly_canonical(std::filesystem::path(hostProgramDir) / ".." / "lib" / "vex" / "VeProj1.ocx", ec);
    if (!ec && beside.is_absolute() && IsRegularFile(beside.string())) {
        if (how) *how = "beside the host";
        return beside.string();
    }
    return std::nullopt;
}

}  // namespace vex::host
