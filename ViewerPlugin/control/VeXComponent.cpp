// The component object of the control: the dispatch table of IVeX, the event connection point
// of IVeXEvents and the embedding interface.

#include "ViewerPlugin/control/VeXComponent.h"

#include <QApplication>
#include <QFont>
#include <QPalette>

#include <map>

#include "ViewerPlugin/control/VeX.h"
#include "ViewerPlugin/transfer/ViewManager.h"
#include "platform/CookieStore.h"

namespace vex {

using namespace vex::component;

namespace {

// The text of a put; a value of another kind is converted by the automation rules.
HRESULT TextOf(const TVariant& value, std::string& text) { return value.ToString(text); }

// The COM face of one TVeX form, which the control owns. Automation calls go through a dispatch
// table that is filled once. Form events go out through a single connection point. The client site
// supplies the page state that the form asks for through IVeXHost.
class TVeXControl final : public TComObject<IDispatch, IOleObject, IConnectionPointContainer>, private IVeXHost {
public:
    // The connection point is made in the initialiser list. The form is made before BuildTable
    // because every accessor lambda captures the raw form pointer, and setting the event sink here
    // means form events reach FireEvent from the start.
    TVeXControl() : events_(new TConnectionPoint(component_ids::DIID_IVeXEvents)) {
        form_ = std::make_unique<TVeX>();
        form_->SetHost(this);
        form_->SetEventSink([this](TVeXEvent event, int32_t* key) { FireEvent(event, key); });
        BuildTable();
    }

    // The control keeps ownership; the pointer stays valid until the destructor resets form_.
    TVeX* Form() const { return form_.get(); }

    // IDispatch
    HRESULT GetIDsOfNames(std::string_view name, DISPID& id) override { return table_.GetIDsOfNames(name, id); }
    // DISPIDs and names resolve only to the entries added in BuildTable.
    HRESULT Invoke(DISPID id, TInvokeKind kind, std::span<const TVariant> args, TVariant* result) override {
        return table_.Invoke(id, kind, args, result);
    }

    // IOleObject
    HRESULT SetClientSite(IOleClientSite* site) override {
        // The new site gets its reference before the old one is released, so passing the current
        // site again cannot free it midway; a null site clears it and imports no cookies.
        if (site) site->AddRef();
        if (site_) site_->Release();
        site_ = site;
        if (site_) TakeSessionCookies();
        return S_OK;
    }
    // The caller gets its own reference. With no site it receives null and still S_OK.
    HRESULT GetClientSite(IOleClientSite** site) override {
        if (!site) return E_POINTER;
        *site = site_;
        if (site_) site_->AddRef();
        return S_OK;
    }
    // The form is handed out as its QWidget base. FormOfControl casts it back the same way.
    HRESULT GetWidget(void** widget) override {
        if (!widget) return E_POINTER;
        *widget = static_cast<QWidget*>(form_.get());
        return form_ ? S_OK : E_FAIL;
    }
    // Closing only hides the form; it is destroyed only with the control.
    HRESULT Close() override {
        if (form_) form_->hide();
        return S_OK;
    }

    // IConnectionPointContainer
    HRESULT FindConnectionPoint(const GUID& iid, IConnectionPoint** out) override {
        // The out value is cleared first so every failure leaves null. Both the event interface
        // and plain IDispatch map to the one event connection point, and a reference is added for
        // the caller.
        if (!out) return E_POINTER;
        *out = nullptr;
        if (iid != component_ids::DIID_IVeXEvents && iid != IID_IDispatch) return CONNECT_E_NOCONNECTION;
        events_->AddRef();
        *out = events_;
        return S_OK;
    }

protected:
    // The events_ reference taken at construction is dropped here, after every sink is
    // disconnected.
    ~TVeXControl() override {
        // The form goes first (it stops its workers and timers), then the sinks and the site.
        form_.reset();
        events_->DisconnectAll();
        events_->Release();
        if (site_) site_->Release();
    }

    // IVeX is served by the same dispatch pointer as IDispatch, so its members are the table
    // entries; on false, out is left untouched.
    bool FindInterface(const GUID& iid, void** out) override {
        if (iid == IID_IDispatch || iid == component_ids::IID_IVeX) {
            *out = static_cast<IDispatch*>(this);
        } else if (iid == IID_IOleObject) {
            *out = static_cast<IOleObject*>(this);
        } else if (iid == IID_IConnectionPointContainer) {
            *out = static_cast<IConnectionPointContainer*>(this);
        } else {
            return false;
        }
        return true;
    }

private:
    // IVeXHost: the client site answers for the page.
    bool GetBusy(bool& busy) override { return site_ && Succeeded(site_->GetBusy(busy)); }
    // Without a site, or if the site fails, this reports false and the form gets no URL.
    bool GetLocationURL(std::string& url) override { return site_ && Succeeded(site_->GetLocationURL(url)); }
    // Nothing is done when the form closes; the control's lifetime is set only by its references.
    void FormClosed() override {}

    // Both site calls must succeed or no cookie is stored. Each cookie is filed under the decoded
    // page URL in the shared store.
    void TakeSessionCookies() {
        std::vector<std::pair<std::string, std::string>> cookies;
        std::string url;
        if (Failed(site_->GetSessionCookies(cookies)) || Failed(site_->GetLocationURL(url))) return;
        const std::string address = TVeX::DecodeURL(url);
        // Session cookies (no expiry), as a browser shares its store with the control.
        for (const auto& [name, value] : cookies) {
            // For example, "abc; expires=Fri" stores "abc". A value with no ';' gives npos, so it
            // is kept whole.
            const std::string plain = value.substr(0, value.find(';'));  // no attribute may make it persistent
            platform::CookieStore::Shared().SetCookie(address, name, plain);
        }
    }

    // OnDestroy is never forwarded, and with no sinks nothing is built or fired; every other event
    // is fired with no arguments.
    void FireEvent(TVeXEvent event, int32_t* key) {
        if (event == TVeXEvent::OnDestroy || events_->SinkCount() == 0) return;
        if (event == TVeXEvent::OnKeyPress && key) {
            // The key's low 16 bits are sign-extended, so 0x1FFFF is sent as -1.
            TVariant arg(static_cast<int32_t>(static_cast<int16_t>(*key)));
            TVariant result;
            events_->Fire(static_cast<DISPID>(event), std::span<const TVariant>(&arg, 1), &result);
            int32_t back = 0;
            // A sink's reply replaces the key with its low byte, so 321 becomes 65; an empty or
            // unconvertible reply leaves the key as it was.
            if (!result.IsEmpty() && Succeeded(result.ToInt32(back))) *key = back & 0xFF;
            return;
        }
        events_->Fire(static_cast<DISPID>(event));
    }

    // Control properties: a text put stores, a get returns empty unless the table says otherwise.
    void AddText(const char* name, DISPID id, std::function<void(const std::string&)> put,
                 std::function<std::string()> get = {}) {
        // The put converts the value first; when conversion fails its HRESULT is returned and the
        // form setter is not called.
        table_.AddProperty(
            name, id,
            [get](TVariant& r) {
                r = TVariant(get ? get() : std::string());
                return S_OK;
            },
            [put](const TVariant& v) {
                std::string text;
                const HRESULT hr = TextOf(v, text);
                if (Failed(hr)) return hr;
                put(text);
                return S_OK;
            });
    }

    // A standard form property kept as a value (no widget meaning here).
    void AddStored(const char* name, DISPID id, TVariant initial, bool readOnly = false) {
        // Registering the same id twice would reset its value. A read-only entry is given an empty
        // Putter so it has no put.
        stored_[id] = std::move(initial);
        table_.AddProperty(
            name, id,
            [this, id](TVariant& r) {
                r = stored_[id];
                return S_OK;
            },
            readOnly ? TDispatchTable::Putter{} : [this, id](const TVariant& v) {
                stored_[id] = v;
                return S_OK;
            });
    }

    // Every lambda captures f, which is valid for the whole life of the table because form_ is
    // reset only in the destructor.
    void BuildTable() {
        TVeX* f = form_.get();
        // ---- standard form properties
        table_.AddProperty(
            "Visible", 201, [f](TVariant& r) { r = TVariant(f->isVisible()); return S_OK; },
            [f](const TVariant& v) {
                bool b = false;
                const HRESULT hr = v.ToBool(b);
                if (Succeeded(hr)) f->setVisible(b);
                return hr;
            });
        AddStored("AutoScroll", 202, TVariant(false));
        AddStored("AutoSize", 203, TVariant(false));
        AddStored("AxBorderStyle", 204, TVariant(int32_t{0}));
        table_.AddProperty(
            "Caption", -518, [f](TVariant& r) { r = TVariant(f->windowTitle().toStdString()); return S_OK; },
            [f](const TVariant& v) {
                std::string text;
                const HRESULT hr = v.ToString(text);
                if (Succeeded(hr)) f->setWindowTitle(QString::fromStdString(text));
                return hr;
            });
        table_.AddProperty(
            "Color", -501,
            [f](TVariant& r) {
                const QColor c = f->palette().color(QPalette::Window);
                // Red goes in the low byte, so red 255, green 128, blue 0 gives 0x0080FF, which is
                // 33023.
                r = TVariant(static_cast<int32_t>(c.red() | (c.green() << 8) | (c.blue() << 16)));
                return S_OK;
            },
            [f](const TVariant& v) {
                int32_t colour = 0;
                const HRESULT hr = v.ToInt32(colour);
                if (Failed(hr)) return hr;
                QPalette palette = f->palette();
                // Only the three low bytes are read, so the top byte of the value is ignored.
                palette.setColor(QPalette::Window, QColor(colour & 0xFF, (colour >> 8) & 0xFF, (colour >> 16) & 0xFF));
                f->setPalette(palette);
                return S_OK;
            });
        // Only the family is exposed; a put keeps the form's current size and style.
        table_.AddProperty(
            "Font", -512, [f](TVariant& r) { r = TVariant(f->font().family().toStdString()); return S_OK; },
            [f](const TVariant& v) {
                std::string family;
                const HRESULT hr = v.ToString(family);
                if (Failed(hr)) return hr;
                QFont font = f->font();
                font.setFamily(QString::fromStdString(family));
                f->setFont(font);
                return S_OK;
            });
        AddStored("KeyPreview", 205, TVariant(true));
        AddStored("PixelsPerInch", 206, TVariant(int32_t{96}));
        AddStored("PrintScale", 207, TVariant(int32_t{1}));
        AddStored("Scaled", 208, TVariant(true));
        // There is no putter, so Active can only be read.
        table_.AddProperty("Active", 209, [f](TVariant& r) { r = TVariant(f->isActiveWindow()); return S_OK; }, {});
        AddStored("DropTarget", 210, TVariant(false));
        AddStored("HelpFile", 211, TVariant(std::string()));
        AddStored("ScreenSnap", 212, TVariant(false));
        AddStored("SnapBuffer", 213, TVariant(int32_t{10}));
        AddStored("DoubleBuffered", 214, TVariant(true));
        // The last argument makes this entry and the next one read-only.
        AddStored("AlignDisabled", 215, TVariant(false), true);
        AddStored("VisibleDockClientCount", 216, TVariant(int32_t{0}), true);
        table_.AddProperty(
            "Enabled", -514, [f](TVariant& r) { r = TVariant(f->isEnabled()); return S_OK; },
            [f](const TVariant& v) {
                bool b = false;
                const HRESULT hr = v.ToBool(b);
                if (Succeeded(hr)) f->setEnabled(b);
                return hr;
            });

        // ---- control properties
        AddText("ServerURL", 219, [f](const std::string& t) { f->SetServerURL(t); });
        AddText("LoadLocalImage", 220, [f](const std::string& t) { f->LoadLocalImage(t); });
        AddText("LoadDesc", 221, [f](const std::string& t) { f->PutCountedList(f->LoadDescList, t); });
        AddText("NumFrames", 222, [f](const std::string& t) { f->PutCountedList(f->NumFramesList, t); });
        AddText("LoadDescStudy", 223, [f](const std::string& t) { f->PutCountedList(f->LoadDescStudyList, t); });
        AddText("LoadStudy", 224, [f](const std::string& t) { f->PutCountedList(f->LoadStudyList, t); });
        // There is no getter here; a put that converts to an integer passes the count to the form.
        table_.AddProperty(
            "SetImageCount", 225, {},
            [f](const TVariant& v) {
                int32_t count = 0;
                const HRESULT hr = v.ToInt32(count);
                if (Failed(hr)) return hr;  // "abc": nothing changes
                f->SetImageCountValue(count);
                return S_OK;
            });
        // Its get succeeds and leaves the caller's out value as it was.
        table_.AddMethod("SetImageCount", 225, [](std::span<const TVariant>, TVariant*) { return S_OK; });
        AddText("LoadSeries", 226, [f](const std::string& t) { f->PutCountedList(f->LoadSeriesList, t); });
        AddText("LoadImageUID", 227, [f](const std::string& t) { f->PutCountedList(f->LoadImageUIDList, t); });
        AddText("Compression", 218, [f](const std::string& t) { f->SetCompression(t); });
        AddText("Alias", 228, [f](const std::string& t) { f->SetAlias(t); });
        AddText("Username", 229, [f](const std::string& t) { f->SetUsername(t); });
        // CanCreateReports, Fingerprint, Database, SID and Login read back from the form; the
        // other text properties read as empty.
        AddText("CanCreateReports", 230, [f](const std::string& t) { f->SetCanCreateReports(t); },
                [f] { return f->GetCanCreateReports(); });
        AddText("Fingerprint", 231, [f](const std::string& t) { f->SetFingerprint(t); }, [f] { return f->GetFingerprint(); });
        AddText("ShowDebugLog", 232, [f](const std::string& t) { f->SetShowDebugLog(t); });
        AddText("Database", 217, [f](const std::string& t) { f->SetDatabase(t); }, [f] { return f->GetDatabase(); });
        AddText("SID", 233, [f](const std::string& t) { f->SetSID(t); }, [f] { return f->GetSID(); });
        AddText("Login", 234, [f](const std::string& t) { f->SetLogin(t); }, [f] { return f->GetLogin(); });
    }

    // Owns the form; it is reset first in the destructor.
    std::unique_ptr<TVeX> form_;
    // Filled once by BuildTable in the constructor.
    TDispatchTable table_;
    // Created with new; the control holds one reference to it until its destructor.
    TConnectionPoint* events_;
    // Holds a counted reference while it is set.
    IOleClientSite* site_ = nullptr;
    // Values of the AddStored properties, keyed by DISPID.
    std::map<DISPID, TVariant> stored_;
};

}  // namespace

IUnknown* CreateVeXControl() {
    auto* control = new TVeXControl();
    // The cast goes through IDispatch because several bases derive from IUnknown, and a direct
    // cast would be ambiguous.
    return static_cast<IUnknown*>(static_cast<IDispatch*>(control));
}

// Returns null for a null control, a failed IOleObject query, a failed GetWidget, or a widget that
// is not a TVeX.
TVeX* FormOfControl(IUnknown* control) {
    if (!control) return nullptr;
    TComPtr<IOleObject> ole;
    if (Failed(control->QueryInterface(IID_IOleObject, ole.put()))) return nullptr;
    void* widget = nullptr;
    if (Failed(ole->GetWidget(&widget))) return nullptr;
    return dynamic_cast<TVeX*>(static_cast<QWidget*>(widget));
}

}  // namespace vex
