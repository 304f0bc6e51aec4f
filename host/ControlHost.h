#pragma once
// The window that stands in for the browser page: it loads the control through its entry points,
// gives it a client site, connects an event sink, embeds the control's widget, replays the page's
// puts in order and releases the control before the window goes.

#include <QPointer>
#include <QWidget>

#include <functional>
#include <string>
#include <vector>

#include "host/HostPage.h"
#include "host/HostSite.h"
#include "platform/component/Component.h"

namespace vex::host {

class TControlHost : public QWidget {
public:
    explicit TControlHost(QWidget* parent = nullptr);
    ~TControlHost() override;

    // Creates the control of `clsid` from the loaded library, connects site and sink and embeds
    // its widget. The library must stay loaded as long as this window lives.
    bool Open(component::TComponentLibrary& library, const component::GUID& clsid, const component::GUID& eventsIid,
              const std::string& locationUrl, Cookies cookies, std::string& error);

    // Puts every property of the page in order. A put the control refuses is reported through
    // `report` with its line and goes on; returns how many were refused.
    int Replay(const TPage& page, const std::function<void(const std::string&)>& report);

    // The control's dispatch interface (null before Open and after Release).
    component::IDispatch* Control() const { return control_.get(); }
    QWidget* ControlWidget() const { return widget_.data(); }
    TEventSink* Sink() const { return sink_; }
    // Closes and releases the control (its widget goes with it). Safe to call twice.
    void ReleaseControl();

    // Whether the control hid its widget on its own (it closed its form).
    bool FormClosed() const { return formClosed_; }
    void SetFormClosedHandler(std::function<void()> handler) { onFormClosed_ = std::move(handler); }

protected:
    void closeEvent(QCloseEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    component::TComPtr<component::IDispatch> control_;
    component::TComPtr<component::IOleObject> ole_;
    component::TComPtr<component::IConnectionPoint> point_;
    component::TComPtr<TClientSite> site_;
    TEventSink* sink_ = nullptr;  // one reference held here, one by the connection
    uint32_t cookie_ = 0;
    QPointer<QWidget> widget_;
    bool releasing_ = false;
    bool formClosed_ = false;
    std::function<void()> onFormClosed_;
};

}  // namespace vex::host
