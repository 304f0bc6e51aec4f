/*
 * Drives the embedded control's report dialog to write, save and complete one report without a
 * user. Widgets are found by object name. Two timers work together: timer_ runs Tick, a phase
 * machine going from OpenDialog to Write to Finished, and boxes_ runs AnswerBoxes for the modal
 * message boxes that the control's clicks raise. Finish stops both timers, prints the outcome and
 * then reports a status to done_: 0 for success, 1 for failure, or 2 when the control closed its
 * form.
 */
#include "host/ReportRun.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QComboBox>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTextCursor>
#include <QTextEdit>

#include <cstdio>

#include "host/ControlHost.h"

namespace vex::host {

namespace {

// Tick runs every 250 ms; clicks on the report button are at least 1000 ms apart.
constexpr int kTickMs = 250;
constexpr int kRetryMs = 1000;
// The dialog's status text must equal these strings exactly for saving and completing to count as
// done.
constexpr const char* kCreated = "Report created and stored on PACS";
constexpr const char* kStored = "Successfully stored report";

template <typename T>
T* Find(QWidget* top, const char* name) {
    // A null top yields null, so lookups inside a dialog that is not open simply find nothing.
    return top == nullptr ? nullptr : top->findChild<T*>(name);
}

}  // namespace

TReportRunner::TReportRunner(TControlHost& host, TReportRunOptions options, std::function<void(int)> done)
    : host_(host), options_(std::move(options)), done_(std::move(done)) {
    timer_.setInterval(kTickMs);
    connect(&timer_, &QTimer::timeout, this, [this] { Tick(); });
    // The boxes come up inside the control's clicks (their own event loops), so they are answered
    // from a timer of their own that runs in those loops.
    boxes_.setInterval(100);
    connect(&boxes_, &QTimer::timeout, this, [this] { AnswerBoxes(); });
}

void TReportRunner::Start() {
    clock_.start();
    timer_.start();
    boxes_.start();
}

void TReportRunner::AnswerBoxes() {
    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    if (box == nullptr) return;
    const std::string text = box->text().toStdString();
    // Only the completion question is answered Yes; any other modal message box is rejected, and
    // the empty-view notice is remembered for the timeout message.
    if (box->objectName() == "vexQuestion" && text.find("COMPLETE and VERIFIED") != std::string::npos) {
        std::fprintf(stderr, "vexhost: answered Yes: %s\n", text.c_str());
        if (QAbstractButton* yes = box->button(QMessageBox::Yes)) {
            yes->click();
            return;
        }
    }
    std::fprintf(stderr, "vexhost: closed a message box: %s\n", text.c_str());
    if (text.find("Active selected view is empty") != std::string::npos) emptyView_ = true;
    box->reject();
}

QWidget* TReportRunner::Dialog() const {
    // The dialog is a window of its own, owned by the control's form.
    for (QWidget* top : QApplication::topLevelWidgets())
        if (auto* grid = top->findChild<QAbstractItemView*>("templatesGrid"); grid != nullptr && grid->window()->isVisible())
            return grid->window();
    return nullptr;
}

std::string TReportRunner::Status() const {
    const auto* status = Find<QLineEdit>(Dialog(), "edtStatus");
    if (status == nullptr) return {};
    std::string text = status->text().toStdString();
    // A tooltip is appended in parentheses: text "X" with tooltip "Y" gives "X (Y)"; with no
    // dialog the result is empty.
    if (!status->toolTip().isEmpty()) text += " (" + status->toolTip().toStdString() + ")";
    return text;
}

void TReportRunner::Tick() {
    // The dialog's service calls keep events flowing; a tick inside one waits for the next.
    if (busy_ || phase_ == Phase::Finished) return;
    busy_ = true;
    struct Reset {
        bool& flag;
        ~Reset() { flag = false; }
    } reset{busy_};

    // A closed form ends the run with status 2 whatever the phase.
    if (host_.FormClosed()) {
        Finish(2, "the control closed its form");
        return;
    }
    switch (phase_) {
        case Phase::OpenDialog: {
            // The timeout is counted from Start and covers every attempt to open the dialog.
            if (clock_.elapsed() > options_.StartTimeoutMs) {
                Finish(1, emptyView_ ? "the control showed no image" : "the report dialog did not open");
                return;
            }
            auto* button = host_.findChild<QPushButton*>("ReportButton");
            const auto* series = host_.findChild<QComboBox*>("SeriesComboBox");
            // Waits until the report button exists and the series list has at least one entry.
            if (button == nullptr || series == nullptr || series->count() == 0) return;
            if (sinceClick_.isValid() && sinceClick_.elapsed() < kRetryMs) return;
            // The dialog opens inside the click; a refusal (the pane still empty) is answered
            // there, and the next click follows after a pause.
            emptyView_ = false;
            sinceClick_.restart();
            button->click();
            // The dialog opens during the click, so it is looked for straight after; if it is
            // absent, the phase stays the same and the next try waits kRetryMs.
            if (Dialog() != nullptr) phase_ = Phase::Write;
            return;
        }
        case Phase::Write: {
            // The whole write happens in one tick, because each click and edit completes before
            // the next line runs.
            QWidget* dialog = Dialog();
            auto* templates = Find<QAbstractItemView>(dialog, "templatesGrid");
            auto* add = Find<QPushButton>(dialog, "btnAddReport");
            auto* save = Find<QPushButton>(dialog, "btnSaveReport");
            auto* complete = Find<QPushButton>(dialog, "btnSetComplete");
            auto* description = Find<QLineEdit>(dialog, "DescriptionDBEdit");
            auto* findings = Find<QTextEdit>(dialog, "DBRichEdit3");
            if (templates == nullptr || add == nullptr || save == nullptr || complete == nullptr ||
                description == nullptr || findings == nullptr) {
                Finish(1, "the report dialog lacks its grids, buttons or editors");
                return;
            }
            if (templates->model() == nullptr || templates->model()->rowCount() == 0) {
                Finish(1, "no template to start from; status: " + Status());
                return;
            }
            std::fprintf(stderr, "vexhost: report dialog \"%s\" open with %d template(s)\n",
                         dialog->windowTitle().toStdString().c_str(), templates->model()->rowCount());
            // The order matters: a new report, then its description, then the first template's
            // sections, then the finding appended at the end after a space.
            add->click();
            description->setText(QString::fromStdString(options_.Description));
            emit templates->doubleClicked(templates->model()->index(0, 0));  // inserts its sections
            QTextCursor end = findings->textCursor();
            end.movePosition(QTextCursor::End);
            findings->setTextCursor(end);
            findings->insertPlainText(QString::fromStdString(" " + options_.Finding));
            save->click();
            // A status other than kStored ends the run before the report is completed.
            if (Status() != kStored) {
                Finish(1, "storing failed: " + Status());
                return;
            }
            complete->click();  // asks; AnswerBoxes says Yes
            if (Status() != kCreated) {
                Finish(1, "creating failed: " + Status());
                return;
            }
            Finish(0, Status());
            return;
        }
        case Phase::Finished: return;
    }
}

void TReportRunner::Finish(int status, const std::string& message) {
    // Finish acts only once, so a later call keeps the first status and message.
    if (phase_ == Phase::Finished) return;
    phase_ = Phase::Finished;
    timer_.stop();
    boxes_.stop();
    std::fprintf(status == 0 ? stdout : stderr, "vexhost: report %s: %s\n", status == 0 ? "done" : "FAILED",
                 message.c_str());
    std::fflush(stdout);
    // done_ is called from the event loop after the current Tick has returned and busy_ has been
    // cleared.
    QTimer::singleShot(0, this, [this, status] { done_(status); });
}

}  // namespace vex::host
