// A small control for the host's tests, built as a component library like the viewer's: a
// dispatch interface with a few of the viewer's properties, embedding with a Qt widget, the
// client site, and the event connection point. Its widget carries the object names the host's
// screenshot run looks for: StudyComboBox, SeriesComboBox, StatusLabel, dView1..dView9, ThumbBar1.
//
// Properties: LoadDesc (the series descriptions, "@#" items; repeated ones count once),
// SetImageCount (integer), Site (read: "busy=<0|1> url=<LocationURL> cookies=<n=v;...>"),
// Click (put: fires OnClick), CloseForm (put "true": hides the widget), BlankPane (put n: pane n
// stays black), Live (read: live controls).

#include <QComboBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPixmap>
#include <QVBoxLayout>
#include <QWidget>

#include <atomic>

#include "platform/component/Component.h"
#include "tests/host/FakeControlIds.h"

using namespace vex::component;

namespace {

// Counts the controls that have been constructed and not yet destroyed: the constructor adds one
// and the destructor takes one away. The Live property reads it, so a test can see that releasing
// the host's reference really destroyed the control.
std::atomic<int> g_live{0};

// Draws a diagonal gradient whose end colours depend on the series and the pane, then a white
// circle whose centre moves right with the pane (x = width * pane / 10). This gives every pane a
// picture that is not flat. Example: at 120x90, pane 5 puts the circle at (60, 45) with radii 15
// and 11. Across panes 1 to 9 the green of the far colour falls from 180 to 20.
QPixmap Picture(int series, int pane, QSize size) {
    QPixmap pixmap(size);
    pixmap.fill(Qt::black);
    QPainter p(&pixmap);
    QLinearGradient g(0, 0, size.width(), size.height());
    g.setColorAt(0, QColor(20 * series % 255, 40, 90));
    g.setColorAt(1, QColor(250, 200 - 20 * pane, 30 * series % 255));
    p.fillRect(QRect(QPoint(0, 0), size), g);
    p.setBrush(Qt::white);
    p.drawEllipse(QPoint(size.width() * pane / 10, size.height() / 2), size.width() / 8, size.height() / 8);
    return pixmap;
}

// Exposes three interfaces through TComObject: a name/number property table for dispatch,
// client-site and widget handling for embedding, and one outgoing event point. Reference counting
// comes from the base, and FindInterface maps the three interface ids.
class TFakeControl final : public TComObject<IDispatch, IOleObject, IConnectionPointContainer> {
public:
    // The connection point is created before anything else and holds one reference, which the
    // destructor releases. Each property is registered with a dispatch number, a getter and a
    // putter; an empty {} leaves that direction unavailable.
    TFakeControl() : events_(new TConnectionPoint(kFakeEventsIid)) {
        ++g_live;
        BuildWidget();
        // Reading LoadDesc always gives an empty variant. Writing it splits on "@#", drops empty
        // items and keeps only the first of any repeats, so "CT@#MR@#CT@#" becomes CT, MR. Filling
        // the emptied combo box makes its first item current, and the connection made in
        // BuildWidget then repaints the panes.
        table_.AddProperty("LoadDesc", 221, [](TVariant& r) { r = TVariant(); return S_OK; },
                           [this](const TVariant& v) {
                               std::string text;
                               // When the value cannot be turned into text, the conversion's own
                               // HRESULT goes back to the caller and the series list stays as it
                               // was.
                               if (HRESULT hr = v.ToString(text); Failed(hr)) return hr;
                               QStringList names;
                               for (const QString& item : QString::fromStdString(text).split("@#", Qt::SkipEmptyParts))
                                   if (!names.contains(item)) names.append(item);
                               series_->clear();
                               series_->addItems(names);
                               return S_OK;
                           });
        // The getter succeeds without touching the result. The putter stores the count through
        // ToInt32 and returns its HRESULT, so a value that does not convert is refused; the host
        // test expects DISP_E_TYPEMISMATCH for "abc".
        table_.AddProperty("SetImageCount", 225, [](TVariant&) { return S_OK; },
                           [this](const TVariant& v) { return v.ToInt32(count_); });
        table_.AddProperty("Site", 300,
                           [this](TVariant& r) {
                               std::string text = "busy=";
                               if (site_) {
                                   bool busy = false;
                                   std::string url;
                                   std::vector<std::pair<std::string, std::string>> cookies;
                                   site_->GetBusy(busy);
                                   site_->GetLocationURL(url);
                                   site_->GetSessionCookies(cookies);
                                   text += std::string(busy ? "1" : "0") + " url=" + url + " cookies=";
                                   for (const auto& [n, value] : cookies) text += n + "=" + value + ";";
                               }
                               r = TVariant(text);
                               return S_OK;
                           },
                           {});
        // Write-only, and the value is ignored. It fires event 202 to every connected sink; the
        // host's sink names that event OnClick.
        table_.AddProperty("Click", 301, {}, [this](const TVariant&) { return events_->Fire(202); });
        // Only the exact text "true" hides the widget. Any other value, or one that won't convert,
        // is still answered with S_OK and does nothing. The hidden widget is what the host tests
        // treat as the form being closed.
        table_.AddProperty("CloseForm", 302, {}, [this](const TVariant& v) {
            std::string text;
            if (Succeeded(v.ToString(text)) && text == "true") widget_->hide();
            return S_OK;
        });
        // Stores the pane number (1 to 9) that Paint leaves black; 0, the starting value, blanks
        // no pane. It only takes effect at the next Paint, so it must be put before LoadDesc.
        table_.AddProperty("BlankPane", 303, {}, [this](const TVariant& v) { return v.ToInt32(blankPane_); });
        table_.AddProperty("Live", 304, [](TVariant& r) { r = TVariant(static_cast<int32_t>(g_live.load())); return S_OK; }, {});
    }

    HRESULT GetIDsOfNames(std::string_view name, DISPID& id) override { return table_.GetIDsOfNames(name, id); }
    HRESULT Invoke(DISPID id, TInvokeKind kind, std::span<const TVariant> args, TVariant* result) override {
        return table_.Invoke(id, kind, args, result);
    }
    // The new site gets its reference before the old one is released, so setting the same site
    // again never drops it to zero. Passing null clears the site.
    HRESULT SetClientSite(IOleClientSite* site) override {
        if (site) site->AddRef();
        if (site_) site_->Release();
        site_ = site;
        return S_OK;
    }
    // The caller receives its own reference, which it must release, or null when no site is set.
    HRESULT GetClientSite(IOleClientSite** site) override {
        if (!site) return E_POINTER;
        *site = site_;
        if (site_) site_->AddRef();
        return S_OK;
    }
    // Hands out the widget without transferring it. The control still deletes it in its
    // destructor, which is why the host test's QPointer goes null on release.
    HRESULT GetWidget(void** widget) override {
        if (!widget) return E_POINTER;
        *widget = static_cast<QWidget*>(widget_);
        return S_OK;
    }
    // Disconnects every sink so no further events reach the host. The widget and the site stay
    // until the control is destroyed.
    HRESULT Close() override {
        events_->DisconnectAll();
        return S_OK;
    }
    // Only kFakeEventsIid is offered. Any other id gets CONNECT_E_NOCONNECTION, and the host then
    // runs the control without a sink.
    HRESULT FindConnectionPoint(const GUID& iid, IConnectionPoint** out) override {
        if (!out) return E_POINTER;
        *out = nullptr;
        if (iid != kFakeEventsIid) return CONNECT_E_NOCONNECTION;
        events_->AddRef();
        *out = events_;
        return S_OK;
    }

protected:
    // Protected, so destruction only happens through the last Release. Deleting the widget also
    // takes it out of the host window it was placed in.
    ~TFakeControl() override {
        delete widget_;  // the control owns its widget
        if (site_) site_->Release();
        events_->Release();
        --g_live;
    }
    bool FindInterface(const GUID& iid, void** out) override {
        if (iid == IID_IDispatch) *out = static_cast<IDispatch*>(this);
        else if (iid == IID_IOleObject) *out = static_cast<IOleObject*>(this);
        else if (iid == IID_IConnectionPointContainer) *out = static_cast<IConnectionPointContainer*>(this);
        else return false;
        return true;
    }

private:
    // Lays out a top row (study box, series box, status label), a bar of three 48x48 thumbnails,
    // and a 3x3 grid where dViewN sits at row (N-1)/3, column (N-1)%3, so dView5 is in the centre.
    // The grid gets stretch 1 and takes the spare height. The layouts parent every child to
    // widget_, so deleting widget_ frees them all.
    void BuildWidget() {
        widget_ = new QWidget();
        auto* column = new QVBoxLayout(widget_);
        auto* top = new QHBoxLayout();
        auto* study = new QComboBox();
        study->setObjectName("StudyComboBox");
        study->addItem("Study");
        series_ = new QComboBox();
        series_->setObjectName("SeriesComboBox");
        auto* status = new QLabel("Status: idle");
        status->setObjectName("StatusLabel");
        top->addWidget(study);
        top->addWidget(series_);
        top->addWidget(status);
        column->addLayout(top);
        auto* thumbs = new QWidget();
        thumbs->setObjectName("ThumbBar1");
        auto* thumbRow = new QHBoxLayout(thumbs);
        for (int i = 0; i < 3; ++i) {
            auto* t = new QLabel();
            t->setPixmap(Picture(i + 1, 5, QSize(48, 48)));
            t->setFixedSize(48, 48);
            thumbRow->addWidget(t);
        }
        thumbRow->addStretch();
        column->addWidget(thumbs);
        auto* grid = new QGridLayout();
        for (int n = 1; n <= 9; ++n) {
            panes_[n - 1] = new QLabel();
            panes_[n - 1]->setObjectName(QString("dView%1").arg(n));
            panes_[n - 1]->setMinimumSize(60, 60);
            panes_[n - 1]->setScaledContents(true);
            grid->addWidget(panes_[n - 1], (n - 1) / 3, (n - 1) % 3);
        }
        column->addLayout(grid, 1);
        // widget_ is the connection's context, so the connection ends when the widget is deleted.
        QObject::connect(series_, &QComboBox::currentIndexChanged, widget_, [this](int index) { Paint(index); });
    }
    // series is the combo box's zero-based index, and each pane gets Picture(series + 1, n) at
    // 120x90. The pane equal to blankPane_ keeps the black fill instead.
    void Paint(int series) {
        for (int n = 1; n <= 9; ++n) {
            QPixmap pixmap(QSize(120, 90));
            pixmap.fill(Qt::black);
            if (n != blankPane_) pixmap = Picture(series + 1, n, QSize(120, 90));
            panes_[n - 1]->setPixmap(pixmap);
        }
    }

    TDispatchTable table_;
    TConnectionPoint* events_;
    IOleClientSite* site_ = nullptr;
    QWidget* widget_ = nullptr;
    QComboBox* series_ = nullptr;
    // Indexed by pane number minus one; all nine are filled by BuildWidget before Paint can run.
    QLabel* panes_[9] = {};
    int32_t count_ = 0;
    int32_t blankPane_ = 0;
};

}  // namespace

extern "C" {

// Checks the three pointers and the class id, then makes a new factory on each call.
// QueryInterface gives the caller its own reference, and the following Release drops the one held
// here, so the factory lives on only through the caller.
__attribute__((visibility("default"))) HRESULT DllGetClassObject(const GUID* clsid, const GUID* iid, void** out) {
    if (!clsid || !iid || !out) return E_POINTER;
    *out = nullptr;
    if (*clsid != kFakeClsid) return CLASS_E_CLASSNOTAVAILABLE;
    // Goes through IDispatch first because IUnknown is reachable along each of the three base
    // interfaces.
    auto* factory = new TClassFactory([] { return static_cast<IUnknown*>(static_cast<IDispatch*>(new TFakeControl())); });
    const HRESULT hr = factory->QueryInterface(*iid, out);
    factory->Release();
    return hr;
}

// Reports S_OK only when ModuleCanUnload agrees. The host tests see it change from S_FALSE to S_OK
// once the last control is released.
__attribute__((visibility("default"))) HRESULT DllCanUnloadNow() { return ModuleCanUnload() ? S_OK : S_FALSE; }
// Registration is not done by the library; the host finds it through RegisterComponent or beside
// the host program.
__attribute__((visibility("default"))) HRESULT DllRegisterServer() { return E_NOTIMPL; }
__attribute__((visibility("default"))) HRESULT DllUnregisterServer() { return E_NOTIMPL; }
}
