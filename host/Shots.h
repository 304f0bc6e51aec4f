#pragma once
// The screenshot run of the host: shows each series of the study in turn, waits until the window
// has settled, writes a PNG of the window per series and, at the end, "shots.json" with the
// rectangles of the panes and thumbnails, the status line and every message box that came up.
// Message boxes are answered (closed) here, so an unattended run never blocks on one.

#include <QElapsedTimer>
#include <QImage>
#include <QJsonArray>
#include <QObject>
#include <QString>
#include <QTimer>

#include <functional>
#include <string>
#include <vector>

namespace vex::host {

class TControlHost;

// Closes every modal dialog that appears and keeps its text.
class TDialogWatcher : public QObject {
public:
    explicit TDialogWatcher(QObject* parent = nullptr);
    const std::vector<std::string>& Dialogs() const { return dialogs_; }

private:
    void Check();
    QTimer timer_;
    std::vector<std::string> dialogs_;
};

struct TShotOptions {
    std::string Folder;          // where the PNGs and shots.json go (created)
    int SettleMs = 2000;         // the window unchanged this long counts as settled
    int SeriesTimeoutMs = 40000; // a series that does not settle is shot anyway, marked unsettled
    int StartTimeoutMs = 30000;  // time for the control to list its series
};

class TShotRunner : public QObject {
public:
    // `done` gets the exit status: 0 written, 1 failed, 2 the control closed its form.
    TShotRunner(TControlHost& host, const TDialogWatcher& dialogs, TShotOptions options,
                std::function<void(int)> done);
    void Start();

private:
    enum class Phase { WaitStart, Select, Settle, Finished };
    void Tick();
    bool SelectNext();
    void Shoot(bool settled);
    void Finish(int status, const std::string& error = {});
    QString StatusText() const;

    TControlHost& host_;
    const TDialogWatcher& dialogs_;
    TShotOptions options_;
    std::function<void(int)> done_;
    QTimer timer_;
    QElapsedTimer clock_;
    Phase phase_ = Phase::WaitStart;
    int study_ = 0, series_ = -1;
    QImage last_;
    int stableMs_ = 0;
    QJsonArray shots_;
    std::vector<std::string> errors_;
};

}  // namespace vex::host
