#pragma once
// The host's side of the component model: the client site that answers the control's questions
// about the page (Busy, LocationURL, the page's session cookies), the sink that receives the
// control's events, and where the control's library is found.

#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/component/Component.h"

namespace vex::host {

using Cookies = std::vector<std::pair<std::string, std::string>>;

class TClientSite final : public component::TComObject<component::IOleClientSite> {
public:
    TClientSite(std::string locationUrl, Cookies cookies)
        : url_(std::move(locationUrl)), cookies_(std::move(cookies)) {}
    component::HRESULT GetBusy(bool& busy) override;
    component::HRESULT GetLocationURL(std::string& url) override;
    component::HRESULT GetSessionCookies(Cookies& cookies) override;
    // A host that navigates away says so here; the page of the host never does.
    void SetBusy(bool busy) { busy_ = busy; }

protected:
    bool FindInterface(const component::GUID& iid, void** out) override;

private:
    std::string url_;
    Cookies cookies_;
    bool busy_ = false;
};

// The control's events by dispatch id.
std::string EventName(component::DISPID id);

// Receives the control's events; `OnKeyPress` gets the key back unchanged, as a page without a
// handler for it would leave it.
class TEventSink final : public component::TComObject<component::IDispatch> {
public:
    using Listener = std::function<void(component::DISPID id, const std::string& name)>;
    explicit TEventSink(Listener listener = {}) : listener_(std::move(listener)) {}
    component::HRESULT GetIDsOfNames(std::string_view name, component::DISPID& id) override;
    component::HRESULT Invoke(component::DISPID id, component::TInvokeKind kind,
                              std::span<const component::TVariant> args, component::TVariant* result) override;
    const std::vector<std::string>& Received() const { return received_; }

protected:
    bool FindInterface(const component::GUID& iid, void** out) override;

private:
    Listener listener_;
    std::vector<std::string> received_;
};

// The session cookies (no expiry) that the shared cookie store holds for the origin of `url`:
// those the page's answer set.
Cookies SessionCookiesFor(const std::string& url);

// The control's library: the path registered for the class when that file exists, else
// "VeProj1.ocx" in lib/vex/ beside the host's own bin/ folder. Absolute paths only.
std::optional<std::string> FindControlLibrary(const component::GUID& clsid, const std::string& hostProgramDir,
                                              std::string* how = nullptr);

}  // namespace vex::host
