/*
 * Embeds one component-model control in a Qt window and drives it. Open creates the control from
 * the library as a dispatch object, asks for its embedding interface, gives it a client site with
 * the page URL and cookies, and takes its widget. It then connects an event sink if the control
 * offers the event interface, and lays out and filters the widget. Replay pushes a page's puts
 * into the control in order. ReleaseControl undoes Open in reverse and is called from both the
 * close event and the destructor. The releasing_ flag, shared with eventFilter, keeps the hides
 * caused by teardown from counting as the control closing its form.
 */
#include "host/ControlHost.h"

#include <QCloseEvent>
#include <QEvent>
#include <QVBoxLayout>

namespace vex::host {

using namespace component;

TControlHost::TControlHost(QWidget* parent) : QWidget(parent) {
    setWindowTitle("VeX");
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
}

TControlHost::~TControlHost() { ReleaseControl(); }

bool TControlHost::Open(TComponentLibrary& library, const GUID& clsid, const GUID& eventsIid,
                        const std::string& locationUrl, Cookies cookies, std::string& error) {
    // Only one control per window: a second Open fails and leaves the first control as it is.
    if (control_) {
        error = "a control is already open";
        return false;
    }
    TComPtr<IDispatch> control;
    HRESULT hr = library.CreateInstance(clsid, IID_IDispatch, control.put());
    if (Failed(hr) || !control) {
        error = "the library made no control of class " + GuidToString(clsid) + " (" + ResultText(hr) + ")";
        return false;
    }
    TComPtr<IOleObject> ole;
    hr = control->QueryInterface(IID_IOleObject, ole.put());
    if (Failed(hr) || !ole) {
        error = "the control cannot be embedded (" + ResultText(hr) + ")";
        return false;
    }
    // The site is kept in site_ before SetClientSite, so this window holds its own reference for
    // as long as the control may use the site.
    site_ = TComPtr<TClientSite>(new TClientSite(locationUrl, std::move(cookies)));
    hr = ole->SetClientSite(site_.get());
    if (Failed(hr)) {
        error = "the control refused the client site (" + ResultText(hr) + ")";
        site_.reset();
        return false;
    }
    void* widget = nullptr;
    hr = ole->GetWidget(&widget);
    if (Failed(hr) || widget == nullptr) {
        error = "the control has no window (" + ResultText(hr) + ")";
        // Close and detach the site before dropping site_, so the control is not left holding the
        // site this window lets go of.
        ole->Close();
        ole->SetClientSite(nullptr);
        site_.reset();
        return false;
    }
    // control_ and ole_ are set only after every required step has succeeded, so a failed Open
    // leaves control_ null and ReleaseControl returns at once.
    control_ = std::move(control);
    ole_ = std::move(ole);

    // Events are optional: a control without the connection point still works.
    TComPtr<IConnectionPointContainer> container;
    if (Succeeded(control_->QueryInterface(IID_IConnectionPointContainer, container.put())) && container) {
        TComPtr<IConnectionPoint> point;
        if (Succeeded(container->FindConnectionPoint(eventsIid, reinterpret_cast<IConnectionPoint**>(point.put()))) && point) {
            sink_ = new TEventSink();
            // The new sink's own reference stays in sink_; if Advise fails, that is the only
            // reference and it is released here, so no sink is kept.
            if (Succeeded(point->Advise(sink_, cookie_))) {
                point_ = std::move(point);
            } else {
                sink_->Release();
                sink_ = nullptr;
            }
        }
    }

    // GetWidget hands back an untyped pointer. widget_ is a QPointer, so it turns null if the
    // widget is deleted along with the control.
    widget_ = static_cast<QWidget*>(widget);
    layout()->addWidget(widget_);
    // The filter is what lets eventFilter see the widget's Hide events.
    widget_->installEventFilter(this);
    widget_->show();
    return true;
}

int TControlHost::Replay(const TPage& page, const std::function<void(const std::string&)>& report) {
    int refused = 0;
    for (const TPagePut& put : page.Puts) {
        // Stops with the count so far once control_ is null; the remaining puts are neither tried
        // nor reported, and before Open the result is 0.
        if (!control_) break;
        DISPID id = DISPID_UNKNOWN;
        // A failed name lookup counts as a refusal just like a failed put, and its result code is
        // the one reported.
        HRESULT hr = control_->GetIDsOfNames(put.Name, id);
        if (Succeeded(hr)) {
            const TVariant value = PutValue(put);
            hr = control_->Invoke(id, TInvokeKind::PropertyPut, std::span<const TVariant>(&value, 1), nullptr);
        }
        if (Failed(hr)) {
            ++refused;
            if (report)
                report("page line " + std::to_string(put.Line) + ": the control refused " + put.Name + " (" +
                       ResultText(hr) + ")");
        }
    }
    return refused;
}

void TControlHost::ReleaseControl() {
    // releasing_ stops a nested call, for example one from an event raised during Close, from
    // releasing the same objects twice.
    if (releasing_ || !control_) return;
    releasing_ = true;
    // The filter goes first, so the widget hiding during Close cannot set formClosed_.
    if (widget_) widget_->removeEventFilter(this);
    if (point_) {
        // Unadvise while the control is still alive, so the connection drops its sink reference
        // before this window releases its own.
        point_->Unadvise(cookie_);
        point_.reset();
    }
    if (ole_) {
        ole_->Close();
        ole_->SetClientSite(nullptr);
        ole_.reset();
    }
    control_.reset();  // the last reference: the control and its widget go
    if (sink_) {
        sink_->Release();
        sink_ = nullptr;
    }
    site_.reset();
    releasing_ = false;
}

void TControlHost::closeEvent(QCloseEvent* event) {
    ReleaseControl();
    QWidget::closeEvent(event);
}

bool TControlHost::eventFilter(QObject* watched, QEvent* event) {
    // Fires only for this window's widget, outside ReleaseControl, and only when the widget itself
    // is hidden. formClosed_ makes the handler run at most once per window.
    if (watched == widget_ && event->type() == QEvent::Hide && !releasing_ && widget_->isHidden() && !formClosed_) {
        // Hidden by the control itself (not with this window): it closed its form.
        formClosed_ = true;
        if (onFormClosed_) onFormClosed_();
    }
    return QWidget::eventFilter(watched, event);
}

}  // namespace vex::host
