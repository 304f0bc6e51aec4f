#pragma once
// The report run of the host (vexhost --report): once the control shows an image, it clicks the
// report button, and in the report dialog that opens against the archive's report service it
// starts a new report, inserts the user's first template, types a finding, stores the report,
// sets it complete and verified and answers the control's question with Yes. It drives only the
// widgets, by their object names, as a user would. The exit status is 0 when the dialog's status
// line says the report was created and stored on the PACS.

#include <QElapsedTimer>
#include <QObject>
#include <QTimer>

#include <functional>
#include <string>

class QWidget;

namespace vex::host {

class TControlHost;

struct TReportRunOptions {
    std::string Description = "Demo report: CT head";
    // Typed at the end of the findings section after the template went in.
    std::string Finding = "Demo finding typed by the host.";
    int StartTimeoutMs = 60000;  // for the control to show an image and open the dialog
    int ServiceTimeoutMs = 60000;
};

class TReportRunner : public QObject {
public:
    // `done` gets the exit status: 0 created, 1 failed, 2 the control closed its form.
    TReportRunner(TControlHost& host, TReportRunOptions options, std::function<void(int)> done);
    void Start();

private:
    enum class Phase { OpenDialog, Write, Finished };
    void Tick();
    // Answers the control's modal boxes: its question about the report with Yes, anything else
    // is noted and closed.
    void AnswerBoxes();
    QWidget* Dialog() const;
    std::string Status() const;
    void Finish(int status, const std::string& message);

    TControlHost& host_;
    TReportRunOptions options_;
    std::function<void(int)> done_;
    QTimer timer_, boxes_;
    QElapsedTimer clock_, sinceClick_;
    Phase phase_ = Phase::OpenDialog;
    bool busy_ = false;
    bool emptyView_ = false;
};

}  // namespace vex::host
