/*
 * Runs a screenshot pass on a 250 ms tick. TShotRunner waits for the control to list its series,
 * then selects each series of each study in turn. For each one it waits until grabs of the window
 * stop changing and the status line is idle, then saves a PNG and a JSON record of the pane and
 * thumbnail rectangles. TDialogWatcher, on its own timer, closes modal dialogs and keeps their
 * text. Finish, which runs once, writes that text into shots.json together with the shots and the
 * errors.
 */
#include "host/Shots.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QComboBox>
#include <QDialog>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QMessageBox>

#include <cstdio>
#include <vector>

#include "host/ControlHost.h"
#include "host/HostPage.h"

namespace vex::host {

namespace {

// This is both the tick interval and the step by which the settled time grows, so stableMs_ counts
// milliseconds of unchanged window.
constexpr int kTickMs = 250;

QJsonObject RectJson(const QRect& r) {
    return QJsonObject{{"x", r.x()}, {"y", r.y()}, {"w", r.width()}, {"h", r.height()}};
}

// The widget's rectangle in `top`'s coordinates, so it can be found in a grab of `top`.
QRect RectIn(const QWidget* widget, const QWidget* top) {
    return QRect(widget->mapTo(top, QPoint(0, 0)), widget->size());
}

// Every existing pane dView1 to dView9 is listed; one that is hidden, or that has zero width or
// height, is marked not visible.
QJsonArray Panes(const QWidget& top) {
    QJsonArray panes;
    for (int n = 1; n <= 9; ++n) {
        const auto* pane = top.findChild<QWidget*>(QString("dView%1").arg(n));
        if (pane == nullptr) continue;
        QJsonObject o = RectJson(RectIn(pane, &top));
        o["pane"] = n;
        o["visible"] = pane->isVisibleTo(&top) && pane->width() > 0 && pane->height() > 0;
        panes.append(o);
    }
    return panes;
}

// A missing or hidden bar gives an empty array. For an item view, each row's visual rectangle is
// clipped to the viewport, and rows left under 8 pixels either way are dropped.
QJsonArray Thumbnails(const QWidget& top) {
    QJsonArray thumbs;
    const auto* bar = top.findChild<QWidget*>("ThumbBar1");
    if (bar == nullptr || !bar->isVisibleTo(&top)) return thumbs;
    if (const auto* view = qobject_cast<const QAbstractItemView*>(bar); view != nullptr && view->model() != nullptr) {
        const QRect shown = view->viewport()->rect();
        for (int row = 0; row < view->model()->rowCount(); ++row) {
            const QRect r = view->visualRect(view->model()->index(row, 0)).intersected(shown);
            if (r.width() < 8 || r.height() < 8) continue;
            thumbs.append(RectJson(QRect(view->viewport()->mapTo(&top, r.topLeft()), r.size())));
        }
        return thumbs;
    }
    // A bar of child widgets: its visible leaves of thumbnail size, without frames drawn around
    // another one (a selection mark).
    const QRect barRect = RectIn(bar, &top);
    // Leaves are visible widgets of at least 16 x 16 with no visible child of their own;
    // findChildren searches the whole subtree. Each leaf is clipped to the bar.
    std::vector<QRect> leaves;
    for (const QWidget* child : bar->findChildren<QWidget*>()) {
        if (!child->isVisibleTo(&top) || child->width() < 16 || child->height() < 16) continue;
        bool leaf = true;
        for (const QWidget* inner : child->findChildren<QWidget*>())
            if (inner->isVisibleTo(&top)) leaf = false;
        if (!leaf) continue;
        const QRect r = RectIn(child, &top).intersected(barRect);
        if (r.width() >= 8 && r.height() >= 8) leaves.push_back(r);
    }
    for (const QRect& r : leaves) {
        bool frame = false;
        for (const QRect& other : leaves)
            if (other != r && r.contains(other)) frame = true;
        if (!frame) thumbs.append(RectJson(r));
    }
    return thumbs;
}

// What a user's choice in a selector does: the index changes, then the choice is announced.
void Choose(QComboBox& box, int index) {
    // setCurrentIndex alone does not emit activated or textActivated, so both are emitted here for
    // handlers that listen only to user choices.
    box.setCurrentIndex(index);
    emit box.activated(index);
    emit box.textActivated(box.itemText(index));
}

QJsonArray Strings(const std::vector<std::string>& texts) {
    QJsonArray a;
    for (const std::string& t : texts) a.append(QString::fromStdString(t));
    return a;
}

}  // namespace

TDialogWatcher::TDialogWatcher(QObject* parent) : QObject(parent) {
    timer_.setInterval(200);
    connect(&timer_, &QTimer::timeout, this, [this] { Check(); });
    timer_.start();
}

// On each poll, the active modal widget's title, plus a message box's text, goes to stderr and to
// the kept list. A QDialog is rejected, as if cancelled; any other modal widget is closed.
void TDialogWatcher::Check() {
    QWidget* modal = QApplication::activeModalWidget();
    if (modal == nullptr) return;
    std::string text = modal->windowTitle().toStdString();
    if (const auto* box = qobject_cast<QMessageBox*>(modal)) text += ": " + box->text().toStdString();
    std::fprintf(stderr, "vexhost: closed a message box: %s\n", text.c_str());
    dialogs_.push_back(text);
    if (auto* dialog = qobject_cast<QDialog*>(modal))
        dialog->reject();
    else
        modal->close();
}

TShotRunner::TShotRunner(TControlHost& host, const TDialogWatcher& dialogs, TShotOptions options,
                         std::function<void(int)> done)
    : host_(host), dialogs_(dialogs), options_(std::move(options)), done_(std::move(done)) {
    // The timer only starts in Start.
    timer_.setInterval(kTickMs);
    connect(&timer_, &QTimer::timeout, this, [this] { Tick(); });
}

void TShotRunner::Start() {
    if (!QDir().mkpath(QString::fromStdString(options_.Folder))) {
        Finish(1, "cannot make the folder " + options_.Folder);
        return;
    }
    // clock_ times the wait for the series list, and it restarts for each series.
    clock_.start();
    timer_.start();
}

QString TShotRunner::StatusText() const {
    const auto* label = host_.findChild<QLabel*>("StatusLabel");
    return label ? label->text() : QString();
}

void TShotRunner::Tick() {
    if (phase_ == Phase::Finished) return;
    // This is checked before every phase, so a closed form ends the run with status 2 on the next
    // tick.
    if (host_.FormClosed()) {
        Finish(2, "the control closed its form");
        return;
    }
    switch (phase_) {
        case Phase::WaitStart: {
            const auto* series = host_.findChild<QComboBox*>("SeriesComboBox");
            if (series != nullptr && series->count() > 0) {
                phase_ = Phase::Select;
            } else if (clock_.elapsed() > options_.StartTimeoutMs) {
                Finish(1, series == nullptr ? "the control has no series selector" : "the control listed no series");
            }
            return;
        }
        case Phase::Select:
            if (!SelectNext()) {
                // Running out of series ends the run with status 0 when at least one shot was
                // taken, 1 otherwise.
                Finish(shots_.isEmpty() ? 1 : 0, shots_.isEmpty() ? "no series was shown" : "");
                return;
            }
            phase_ = Phase::Settle;
            // Each series starts with a fresh clock, no previous grab and no settled time.
            clock_.restart();
            last_ = QImage();
            stableMs_ = 0;
            return;
        case Phase::Settle: {
            const QImage now = host_.grab().toImage();
            // A grab equal to the previous one adds one tick; any change, or the first grab,
            // resets the count to 0. With SettleMs 2000, eight equal grabs after the first are
            // needed, about two seconds.
            stableMs_ = (!last_.isNull() && now == last_) ? stableMs_ + kTickMs : 0;
            last_ = now;
            const QString status = StatusText();
            const bool busy = status.contains("requesting") || status.contains("downloading") ||
                              status.contains("checking cache") || status.contains("retrieving");
            // A settled shot also needs at least a second since the selection and a status line
            // with no loading word in it. Past SeriesTimeoutMs the window is shot anyway and
            // marked unsettled.
            if (clock_.elapsed() >= 1000 && stableMs_ >= options_.SettleMs && !busy) {
                Shoot(true);
                phase_ = Phase::Select;
            } else if (clock_.elapsed() > options_.SeriesTimeoutMs) {
                Shoot(false);
                phase_ = Phase::Select;
            }
            return;
        }
        case Phase::Finished: return;
    }
}

// series_ starts at -1, so the first call picks series 0. Past the last series the next study is
// chosen at series 0. The result is false, which ends the run, when there is no study selector, no
// further study, or the new study lists no series.
bool TShotRunner::SelectNext() {
    auto* studies = host_.findChild<QComboBox*>("StudyComboBox");
    auto* series = host_.findChild<QComboBox*>("SeriesComboBox");
    if (series == nullptr) return false;
    ++series_;
    if (series_ >= series->count()) {
        ++study_;
        series_ = 0;
        if (studies == nullptr || study_ >= studies->count()) return false;
        Choose(*studies, study_);
        if (series->count() == 0) return false;
    }
    // The control's own method when it offers one; otherwise the selector, as a user would.
    component::IDispatch* control = host_.Control();
    component::DISPID id = component::DISPID_UNKNOWN;
    // ShowSeries gets zero-based indexes. A refusal is logged, but the call still returns true, so
    // the series is shot anyway.
    if (control != nullptr && component::Succeeded(control->GetIDsOfNames("ShowSeries", id))) {
        const component::TVariant args[] = {component::TVariant(int32_t{study_}), component::TVariant(int32_t{series_})};
        const component::HRESULT hr = control->Invoke(id, component::TInvokeKind::Method, args, nullptr);
        if (component::Failed(hr)) errors_.push_back("ShowSeries refused (" + ResultText(hr) + ")");
    } else if (series->currentIndex() != series_) {
        Choose(*series, series_);
    }
    return true;
}

void TShotRunner::Shoot(bool settled) {
    const int number = shots_.size() + 1;
    // Shots are numbered from 1 in the order taken: the third is series-03.png.
    const QString name = QString("series-%1.png").arg(number, 2, 10, QChar('0'));
    const QImage image = host_.grab().toImage();
    const QString path = QString::fromStdString(options_.Folder) + "/" + name;
    // A failed save is logged, and the record is still kept, so the checker reports that picture
    // as unreadable.
    if (!image.save(path, "PNG")) errors_.push_back("cannot write " + path.toStdString());
    const auto* studies = host_.findChild<QComboBox*>("StudyComboBox");
    const auto* series = host_.findChild<QComboBox*>("SeriesComboBox");
    QJsonObject shot{{"png", name},
                     {"study", study_},
                     {"series", series_},
                     {"study_text", studies ? studies->currentText() : QString()},
                     {"series_text", series ? series->currentText() : QString()},
                     {"status", StatusText()},
                     {"settled", settled},
                     {"elapsed_ms", static_cast<qint64>(clock_.elapsed())},
                     {"window", QJsonObject{{"w", image.width()}, {"h", image.height()}}},
                     {"panes", Panes(host_)},
                     {"thumbnails", Thumbnails(host_)}};
    shots_.append(shot);
    std::fprintf(stderr, "vexhost: %s: %s%s\n", name.toStdString().c_str(), shot["series_text"].toString().toStdString().c_str(),
                 settled ? "" : " (not settled)");
}

void TShotRunner::Finish(int status, const std::string& error) {
    // Only the first call writes shots.json and calls `done`.
    if (phase_ == Phase::Finished) return;
    phase_ = Phase::Finished;
    timer_.stop();
    if (!error.empty()) {
        errors_.push_back(error);
        std::fprintf(stderr, "vexhost: %s\n", error.c_str());
    }
    const QJsonObject root{{"shots", shots_},
                           {"dialogs", Strings(dialogs_.Dialogs())},
                           {"errors", Strings(errors_)},
                           {"form_closed", host_.FormClosed()},
                           {"status", status}};
    QFile file(QString::fromStdString(options_.Folder) + "/shots.json");
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) ||
        file.write(QJsonDocument(root).toJson()) < 0) {
        std::fprintf(stderr, "vexhost: cannot write %s/shots.json\n", options_.Folder.c_str());
        // A failed write turns status 0 into 1 and keeps any failure status already given.
        status = status == 0 ? 1 : status;
    }
    file.close();
    if (done_) done_(status);
}

}  // namespace vex::host
