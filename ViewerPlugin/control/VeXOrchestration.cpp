// Download orchestration and the status line: the access gate, worker requests and their
// creation by the request poll, the workers' events (brought to the UI thread by the dispatcher,
// in firing order), stopping workers, the view-update poll, idle preloading and the status states.

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QLabel>
#include <QProgressBar>
#include <QScrollBar>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <exception>
#include <filesystem>

#include "ViewerPlugin/control/VeX.h"
#include "ViewerPlugin/control/VeXText.h"
#include "ViewerPlugin/core/Log.h"
#include "ViewerPlugin/core/Numbers.h"
#include "ViewerPlugin/transfer/CommonHelper.h"
#include "ViewerPlugin/transfer/Database.h"
#include "ViewerPlugin/transfer/DownloadThread.h"
#include "ViewerPlugin/transfer/ImportData.h"
#include "ViewerPlugin/transfer/MetaData.h"
#include "ViewerPlugin/transfer/ThumbDownloadThread.h"
#include "ViewerPlugin/transfer/ViewManager.h"
#include "ViewerPlugin/view/pane/TdView.h"
#include "ViewerPlugin/view/widget/PaneWidget.h"
#include "platform/UiDispatcher.h"

namespace vex {

namespace {

void Log(uint8_t level, std::string_view tag, std::string_view text) { TLog::GetInstance().Log(level, tag, text); }

// Each status state maps to one of these pairs; SetState passes both parts to SetStatusText, with
// "Status: " put before the text.
struct TStateText {
    const char* Text;
    const char* Colour;  // CSS colour of the label's text
};

// The status states: text and colour; 5, 7 and 9 are shown but store 0.
TStateText StateText(int32_t state) {
    // Only states 0 to 11 have a text. Any other state gives an empty text in black, so the label
    // would read just "Status: ".
    switch (state) {
        case 0: return {"idle", "#008000"};
        case 1: return {"requesting...", "#FF0000"};
        case 2: return {"downloading...", "#000000"};
        case 3: return {"checking cache...", "#FFFF00"};
        case 4: return {"preloading...", "#000000"};
        case 5: return {"finished job", "#008000"};
        case 6: return {"SESSION TIMED OUT!", "#FF0000"};
        case 7: return {"original image retrieved", "#008000"};
        case 8: return {"retrieving original image...", "#008000"};
        case 9: return {"preloading finished", "#008000"};
        case 10: return {"jobs waiting", "#008000"};
        case 11: return {"returning... ", "#008000"};
        default: return {"", "#000000"};
    }
}

}  // namespace

// The text comes in as a view with an explicit length, so it is converted by size and need not end
// in a null character. The colour is set as a style sheet on every call, so the last caller's
// colour always wins.
void SetStatusText(QLabel* label, std::string_view text, const char* colour) {
    // Some texts carry a server's words (a certificate's reason): never read as markup.
    label->setTextFormat(Qt::PlainText);
    label->setStyleSheet(QString("color: %1;").arg(colour));
    label->setText(QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())));
}

// ---------------------------------------------------------------------------------------- gate

bool TVeX::HasAccess() const {
    // All three flags must agree. SessionTimedOut is set by SessionTimeOutHandler and is never
    // cleared in this code, so once a session times out every gated method below stays shut.
    if (Started && !SessionTimedOut && !ShuttingDown) return true;
    Log(TLog::Debug, "HasAccess", "Access denied");
    return false;
}

// ---------------------------------------------------------------------------------------- status

void TVeX::SetState(int32_t state, bool silent) {
    Log(TLog::Debug, "SetState", "ENTER");
    // Nothing happens when the state is unchanged, even if silent differs from the last call.
    // Because 5, 7 and 9 store 0, a repeated SetState(5) is shown again, while a SetState(0) right
    // after it is skipped.
    if (state != CurrentState) {
        CurrentState = state;
        if (state == 11) Log(TLog::Debug, "SetState", "Return command  received?!");
        if (state < 0 || state > 11) Log(TLog::Error, "SetState", "Default switch called which is not implemented!");
        const TStateText text = StateText(state);
        // The text was chosen before the reset. So after SetState(7) the label reads "original
        // image retrieved" while CurrentState already reads 0.
        if (state == 5 || state == 7 || state == 9) CurrentState = 0;
        // A state at rest (idle, a job or preloading finished, jobs waiting) keeps telling what is
        // still wrong: a cache that takes no file, images that are not available.
        const bool atRest = state == 0 || state == 5 || state == 9 || state == 10;
        // Both Show calls write their own red message and return true when they do. In that case
        // the state text is not written. Because of short-circuiting, ShowGivenUpCount only runs
        // when no store fault was shown.
        if (!silent && !(atRest && (ShowStoreFault() || ShowGivenUpCount())))
            SetStatusText(StatusLabel, std::string("Status: ") + text.Text, text.Colour);
    }
    Log(TLog::Debug, "SetState", "LEAVE");
}

// The primary worker's traffic text wins over the single downloader's. The secondary worker's
// traffic is never shown. With neither worker running, the label is left as it is.
void TVeX::StateTimerTimer() {
    if (!HasAccess()) return;
    std::string text;
    if (PrimaryRunning && PrimaryThread) {
        PrimaryThread->GetTrafficText(text);
        SetStatusText(StatusLabel, text, "#000000");
    } else if (SingleRunning && SingleThread) {
        SingleThread->GetTrafficText(text);
        SetStatusText(StatusLabel, text, "#008000");
    }
}

// The bars follow one worker only, picked in the order primary, single, secondary.
void TVeX::UpdateProgressBars() {
    const TDownloadThread* worker = PrimaryThread ? PrimaryThread.get()
                                    : SingleThread ? SingleThread.get()
                                                   : SecondaryThread.get();
    if (!worker) {
        // No worker: the bars show nothing in progress, not the last file's share.
        ProgressBar1->setValue(0);
        ProgressBar2->setValue(0);
        return;
    }
    ProgressBar1->setRange(0, 100);
    ProgressBar1->setValue(worker->FilePercent());
    const int32_t count = worker->ImageCount();
    // A range of (0, 0) would turn QProgressBar into a busy indicator, so an empty series gets the
    // range (0, 1).
    ProgressBar2->setRange(0, count > 0 ? count : 1);
    const int32_t done = worker->SeriesProgress();
    // A finished series shows an empty bar. For example, with count 40, done 39 shows 39, and done
    // 40 shows 0.
    ProgressBar2->setValue(done >= count ? 0 : done);
}

// ---------------------------------------------------------------------------------------- requests

void TVeX::RequestPrimaryThread() {
    // During shutdown not even the "requesting..." state is shown.
    if (ShuttingDown) return;
    // The red "requesting..." text appears even when access is then denied and no request is
    // recorded.
    SetState(1);
    IdleTicks = 0;
    // A new request always restarts the primary worker.
    if (SecondaryRunning) {
        TerminateSecondaryThread();
    } else if (PrimaryRunning) {
        TerminatePrimaryThread();
    }
    // This only sets a flag. The worker itself is created by ThreadRequestPollTimerTimer.
    if (HasAccess()) PrimaryRequested = true;
}

// Like the other request methods, this only marks the request; the poll creates the worker.
bool TVeX::RequestSecondaryThread() {
    if (!HasAccess()) return false;
    SecondaryRequested = true;
    return true;
}

bool TVeX::RequestSingleDownloader() {
    if (!HasAccess()) return false;
    SingleRequested = true;
    return true;
}

// This is the entry point the view manager uses. It adds the access check in front of
// RequestPrimaryThread, which would otherwise still show "requesting...".
void TVeX::ViewManagerRequest() {
    if (HasAccess()) RequestPrimaryThread();
}

// At most one worker is created per tick, and the single downloader goes first, then primary, then
// secondary. The progress bars update on every tick, even when no worker may start.
void TVeX::ThreadRequestPollTimerTimer() {
    UpdateProgressBars();
    // While a worker is being stopped, events flow: no new worker starts from inside that wait.
    if (terminating_ > 0) return;
    // While thumbnails are loading, no download starts, unless the thumbnail budget has run out.
    if (!HasAccess() || (ThumbnailsLoading && !ThumbnailBudgetOver)) return;
    if (SingleRequested) {
        InternalCreateSingleDownloaderThread();
    } else if (PrimaryRequested) {
        InternalCreatePrimaryThread();
    } else if (SecondaryRequested) {
        InternalCreateSecondaryThread();
    }
}

// The kind is 0 for primary, 1 for secondary and 2 for the single downloader. Kind 2 always forces
// the download and decompresses after receiving, whatever ImportData says.
std::shared_ptr<TDownloadThread> TVeX::MakeDownloadThread(int32_t kind, int32_t studyIndex, int32_t seriesIndex,
                                                          int32_t imageIndex) {
    TThreadData data;
    data.StudyIndex = studyIndex;
    data.SeriesIndex = seriesIndex;
    data.ImageIndex = imageIndex;
    MetaData->GetImageRequestListWithIndex(studyIndex, seriesIndex, data.ImageList);
    TCommonHelper::GetCacheDir(data.CacheDir);
    data.BaseURL = ImportData->BaseURL();
    data.DicomLibraryPath = DicomLibraryPath;
    data.ForceDownload = kind == 2;
    data.Kind = static_cast<TDownloadKind>(kind);
    data.DecompressAfterReceive = kind == 2 ? true : ImportData->DecompressAfterReceive;
    data.FailedImages = FailedImages;
    auto thread = std::make_shared<TDownloadThread>(data, dispatcher_, TdbManager::GetInstance().GetDatabase());
    const uint64_t serial = thread->Serial();
    // The callback carries the worker's serial rather than a pointer to it. HandleWorkerEvent uses
    // the serial to tell which worker fired, and to drop events from a worker that has been
    // replaced.
    thread->SetOnEvent([this, serial](const TWorkerEvent& event) { HandleWorkerEvent(serial, event); });
    thread->SetShowTraffic(ShowTraffic);
    return thread;
}

void TVeX::InternalCreatePrimaryThread() {
    static constexpr std::string_view kTag = "InternalCreatePrimaryThread";
    if (!HasAccess() || !PrimaryRequested) return;
    if (SecondaryRunning) {
        TerminateSecondaryThread();
        // If the secondary worker is still flagged as running, PrimaryRequested stays set and a
        // later poll tick tries again.
        if (SecondaryRunning) return;
    }
    // CompressionMode is kept on the control, and the next secondary worker reuses it.
    CompressionMode = CompressionCheckBox->isChecked() && CompressionAllowed ? 1 : 0;
    const int32_t pane = GetActiveViewNo();
    const int32_t study = PaneStudyIndex(pane);
    const int32_t series = PaneSeriesIndex(pane);
    std::vector<std::string> list;
    MetaData->GetImageRequestListWithIndex(study, series, list);
    // An empty list returns with PrimaryRequested still set. Each poll tick then retries and logs
    // this error again.
    if (list.empty()) {
        Log(TLog::Error, kTag, "UID list is empty");
        return;
    }
    if (StoreFault != TStoreFault::None) {
        // Nothing fetched could be kept: the archive is not asked.
        PrimaryRequested = false;
        ShowStoreFault();
        return;
    }
    if (NothingLeftToFetch(study, series)) {
        // What is missing failed this session already: no worker only to give it up again.
        PrimaryRequested = false;
        ShowFailedImages();
        return;
    }
    // The request stays pending while all workers are stopped. The next poll tick creates the
    // primary worker once nothing is running.
    if (PrimaryRunning || SecondaryRunning || SingleRunning) {
        Log(TLog::Warning, kTag, " Thread still running...");
        TerminateAllThreads();
        return;
    }
    PrimaryRunning = true;
    PrimaryRequested = false;
    PrimaryThread = MakeDownloadThread(0, study, series, 0);
    PrimaryThread->SetCompressionMode(CompressionMode);
    PrimaryThread->SetQueueSize(VisibleViewCount);
    // Order 1 means Downwards1 is checked, 2 means Upwards1, and 0 means neither.
    PrimaryThread->SetDownloadOrder(Downwards1->isChecked() ? 1 : Upwards1->isChecked() ? 2 : 0);
    const int32_t position = ScrollBar1->value();
    // Position 0 is the start anyway, so only a later position is passed as the priority position.
    if (position > 0) PrimaryThread->SetPriorityPosition(position);
    // The series the user looks at outruns everything else; a playing film needs it most.
    PrimaryThread->SetPriority(CineTimer->isActive() ? TThreadPriority::TimeCritical : TThreadPriority::Higher);
    PrimaryThread->Start();
    // When ShowTraffic1 is checked, the call is silent and the "downloading..." text is not
    // written.
    SetState(2, ShowTraffic1->isChecked());
    ViewManager->SetDownloadThread(PrimaryThread.get());
    ViewManager->SetPrimaryThreadRunning(true);
    IdleTicks = 0;
}

void TVeX::InternalCreateSecondaryThread() {
    // A pending primary request always wins: preloading waits until it has been served.
    if (!HasAccess() || PrimaryRequested || !SecondaryRequested) return;
    int32_t study = 0, series = 0;
    GetPreloadTarget(study, series);
    if (PrimaryRunning || SecondaryRunning || SingleRunning) return;
    // The request is cleared before the fault checks, so a fault does not make every poll tick
    // retry.
    SecondaryRequested = false;
    if (StoreFault != TStoreFault::None) {
        ShowStoreFault();
        return;
    }
    if (NothingLeftToFetch(study, series)) {
        // The series is as loaded as this session can make it: preloading moves on.
        MetaData->SetSeriesLoadedWithIndex(study, series, true);
        FindNextIncompleteSeries();
        ShowFailedImages();
        return;
    }
    int32_t total = 0, loaded = 0;
    CountPreloadSeries(total, loaded);
    // For example, this shows "Status: preloading series: 3|12". SetState(4, true) is silent so
    // that this line stays.
    SetStatusText(StatusLabel, "Status: preloading series: " + IntToStr(loaded) + "|" + IntToStr(total), "#000000");
    SetState(4, true);
    SecondaryRunning = true;
    SecondaryThread = MakeDownloadThread(1, study, series, 0);
    SecondaryThread->SetCompressionMode(CompressionMode);
    SecondaryThread->SetPriority(TThreadPriority::Lower);  // preloading yields to the rest
    SecondaryThread->Start();
    ViewManager->SetSecondaryThreadRunning(true);
}

void TVeX::InternalCreateSingleDownloaderThread() {
    static constexpr std::string_view kTag = "InternalCreateSingleDownloaderThread";
    if (!HasAccess() || !SingleRequested) return;
    const int32_t pane = GetActiveViewNo();
    const int32_t study = PaneStudyIndex(pane);
    const int32_t series = PaneSeriesIndex(pane);
    // A negative index means the active pane holds no series; SingleRequested then stays set.
    if (study < 0 || series < 0) return;
    if (PrimaryRunning || SecondaryRunning || SingleRunning) {
        Log(TLog::Warning, kTag, " Thread still running...");
        TerminateAllThreads();
        return;
    }
    SingleRequested = false;
    SingleRunning = true;
    // In compare mode the scroll position is the image. Otherwise the pane number is added, so
    // pane 3 at position 10 gives image 12.
    const int32_t imageIndex = ImportData->CompareMode ? ScrollBar1->value() : pane + ScrollBar1->value() - 1;
    SingleRetrieved = false;
    SingleImageFile.clear();
    std::vector<std::string> list;
    MetaData->GetImageRequestListWithIndex(study, series, list);
    if (!list.empty()) {
        std::string uid, cacheDir;
        // The index is clamped only to pick the UID, so for a list of 5, image 12 reads entry 4.
        // The worker itself gets the unclamped index.
        TCommonHelper::ValueAfterEquals(list[static_cast<size_t>(std::clamp<int32_t>(imageIndex, 0, static_cast<int32_t>(list.size()) - 1))], uid);
        TCommonHelper::GetCacheDir(cacheDir);
        // SingleDownloaderFinished checks this path to tell whether an earlier copy is still on
        // disk.
        SingleImageFile = cacheDir + uid;
    }
    SingleThread = MakeDownloadThread(2, study, series, imageIndex);
    SingleThread->SetPriority(TThreadPriority::Higher);
    SingleThread->Start();
    SetState(8, ShowTraffic1->isChecked());
    ViewManager->SetSingleThreadRunning(true);
}

// ---------------------------------------------------------------------------------------- events

void TVeX::HandleWorkerEvent(uint64_t serial, const TWorkerEvent& event) {
    // Which worker fired: an event of a worker that is gone (or of an earlier control) is dropped.
    int32_t kind = -1;
    if (PrimaryThread && PrimaryThread->Serial() == serial) kind = 0;
    else if (SecondaryThread && SecondaryThread->Serial() == serial) kind = 1;
    else if (SingleThread && SingleThread->Serial() == serial) kind = 2;
    if (kind < 0) return;
    switch (event.Kind) {
        case TWorkerEventKind::Start: break;
        case TWorkerEventKind::ImageDownloaded:
            if (kind == 2) {
                SingleRetrieved = true;
                StoreFault = TStoreFault::None;  // the cache took a file again
            }
            // Images from preloading do not trigger a view update; only the primary and single
            // workers refresh the panes.
            if (kind != 1) ImageDownloaded();
            break;
        case TWorkerEventKind::SeriesComplete:
            // A single image completes no series, so only the primary and secondary workers report
            // one.
            if (kind != 2) ReportBatchCompleted();
            break;
        case TWorkerEventKind::SessionTerminated: SessionTimeOutHandler(); break;
        case TWorkerEventKind::Finish:
            // The worker is found from the same serial match, so it is never null here. Its fault
            // is copied before the finish handler below frees it.
            if (const TDownloadThread* worker = kind == 0 ? PrimaryThread.get() : kind == 1 ? SecondaryThread.get() : SingleThread.get();
                worker->StoreFault() != TStoreFault::None)
                StoreFault = worker->StoreFault();
            if (kind == 0) PrimaryThreadFinished();
            else if (kind == 1) SecondaryThreadFinished();
            else SingleDownloaderFinished();
            break;
        case TWorkerEventKind::ThumbLoaded: break;
    }
}

void TVeX::PrimaryThreadFinished() {
    ViewManager->SetDownloadThread(nullptr);
    // The reset comes before the shutdown check, so the worker is freed even during shutdown. Only
    // the flags and status are skipped then.
    PrimaryThread.reset();  // the worker has ended: join and free it
    if (ShuttingDown) return;
    ViewManager->SetPrimaryThreadRunning(false);
    PrimaryRunning = false;
    // A primary worker that ends shows idle, or the timeout text, and then any store fault or
    // given-up count.
    SetState(SessionTimedOut ? 6 : 0);
    if (!SessionTimedOut && !ShowStoreFault()) ShowFailedImages();
}

void TVeX::SecondaryThreadFinished() {
    SecondaryThread.reset();
    ViewManager->SetSecondaryThreadRunning(false);
    SecondaryRunning = false;
    // A timeout is shown first; otherwise a store fault, and failing that the given-up count.
    if (!ShuttingDown && SessionTimedOut) SetState(6);
    else if (!ShuttingDown && !ShowStoreFault()) ShowFailedImages();
}

void TVeX::SingleDownloaderFinished() {
    SingleThread.reset();
    ViewManager->SetSingleThreadRunning(false);
    SingleRunning = false;
    // Only a file that actually arrived forces a reload of the panes.
    if (HasAccess() && SingleRetrieved) {
        SetState(7);
        ViewManager->SetForceReload(true);
        RequestViewUpdate();
    } else if (HasAccess()) {
        // Nothing new arrived: the pane keeps what it shows, and the line says so.
        SetState(0, true);
        if (!ShowStoreFault()) {
            const bool earlier = !SingleImageFile.empty() && std::filesystem::is_regular_file(SingleImageFile);
            SetStatusText(StatusLabel,
                          earlier ? "Status: retrieving the original image failed; the earlier copy is still shown"
                                  : "Status: retrieving the original image failed",
                          "#FF0000");
        }
    }
    // After a single image, the primary worker is requested again if the series shown in the combo
    // boxes is not fully loaded.
    if (HasAccess() && !MetaData->IsSeriesLoadedWithIndex(StudyComboBox->currentIndex(), SeriesComboBox->currentIndex()))
        RequestPrimaryThread();
    // This runs last so that the timeout text replaces whatever the branches above wrote.
    if (!ShuttingDown && SessionTimedOut) SetState(6);
}

void TVeX::ThumbnailThreadFinished() {
    // Clearing this flag lifts the thumbnail block in ThreadRequestPollTimerTimer.
    ThumbnailsLoading = false;
    ThumbnailThread.reset();
    // A download that waited only for the thumbnails starts now, not at the poll's next tick.
    if (Started && !ShuttingDown && (SingleRequested || PrimaryRequested || SecondaryRequested))
        ThreadRequestPollTimerTimer();
}

void TVeX::ImageDownloaded() {
    if (!HasAccess()) return;
    RequestViewUpdate();
    // An active pane still showing its placeholder takes the image at once rather than at the
    // view poll's next tick (up to 10 ms away); panes that show a picture keep the poll's pace.
    const TdView* view = GetView(GetActiveViewNo());
    if (view != nullptr && view->PictureAssigned && ViewUpdatePoll->isActive())
        QTimer::singleShot(0, this, [this] {
            if (ViewUpdatePoll->isActive()) ViewUpdatePollTimer();
        });
}

void TVeX::ReportBatchCompleted() {
    static constexpr std::string_view kTag = "ReportBatchCompleted";
    int32_t study = -1, series = -1;
    bool taken = false;
    // When both workers run, the primary's indexes are read last and win.
    if (SecondaryRunning && SecondaryThread) {
        SecondaryThread->GetSeriesIndexes(study, series);
        Log(TLog::Debug, kTag, "Retrieved from secondary thread");
        taken = true;
    }
    if (PrimaryRunning && PrimaryThread) {
        PrimaryThread->GetSeriesIndexes(study, series);
        Log(TLog::Debug, kTag, "Retrieved from primary thread");
        taken = true;
    }
    if (taken) MetaData->SetSeriesLoadedWithIndex(study, series, true);
    FindNextIncompleteSeries();
    // FindNextIncompleteSeries already sets state 9 when everything is loaded. Since 9 stores 0,
    // this call shows "preloading finished" once more.
    if (AllLoaded) SetState(9);
}

void TVeX::SessionTimeOutHandler() {
    Log(TLog::Debug, "SessionTimeOutHandler", " Session handler releases windows");
    // The view manager is locked before the views are cleared, and SessionTimedOut then makes
    // HasAccess fail for every later call.
    ViewManager->SetLocked(true);
    ClearAllViews();
    SessionTimedOut = true;
    if (!ShuttingDown) SetState(6);
}

// ---------------------------------------------------------------------------------------- stopping

template <class Thread>
bool TVeX::TerminateThread(std::shared_ptr<Thread>& reference, bool& running, const char* name) {
    static constexpr std::string_view kTag = "TerminateThread";
    (void)running;
    // With no worker this returns false, and the wrappers then leave their running flags as they
    // were.
    if (!reference) return false;
    // The counter stays raised while events are processed inside the loop, so
    // ThreadRequestPollTimerTimer starts no new worker. The Leave destructor lowers it on every
    // exit, including an exception.
    ++terminating_;
    struct Leave {
        int& count;
        ~Leave() { --count; }
    } leave{terminating_};
    try {
        QElapsedTimer clock;
        clock.start();
        Log(TLog::Debug, kTag, std::string("Trying to terminate ") + name + " thread...");
        // The worker's finish event (run by the dispatcher while we let events flow) clears the
        // reference.
        while (reference) {
            // Cancel is sent again on every pass until the worker stops or the limit is reached.
            reference->Cancel();
            if (!reference->Running()) {
                reference.reset();  // ended: its queued finish event finds no worker and is dropped
                break;
            }
            if (clock.elapsed() > StopLimitMs) {
                // It does not let go (a conversion, a server that keeps the connection busy):
                // it finishes on its own, holding itself and what it uses, and its later
                // events find no worker. Nothing it uses is freed under it.
                Log(TLog::Warning, kTag, " Timeout reached - killing thread");
                // Moving out of the reference leaves it empty, so the caller sees the worker as
                // gone.
                std::shared_ptr<Thread> worker = std::move(reference);
                worker->Detach(worker);
                break;
            }
            // Each 5 ms pause runs timers and dispatcher events, such as the worker's finish
            // event, but no user input. Clicks and keys therefore wait until the stop is over.
            QThread::msleep(5);
            QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
        }
        // This returns true both when the worker ended and when it was detached at the limit.
        return true;
    } catch (const std::exception& e) {
        Log(TLog::Error, kTag, std::string("Exception: ") + e.what());
        return false;
    }
}

bool TVeX::TerminatePrimaryThread() {
    // The view manager steers the worker: it lets go before the worker may be freed.
    ViewManager->SetDownloadThread(nullptr);
    const bool result = TerminateThread(PrimaryThread, PrimaryRunning, "primary");
    // During shutdown the flags and the view manager are left alone.
    if (result && !ShuttingDown) {
        PrimaryRunning = false;
        ViewManager->SetPrimaryThreadRunning(false);
    }
    return result;
}

bool TVeX::TerminateSecondaryThread() {
    const bool result = TerminateThread(SecondaryThread, SecondaryRunning, "secondary");
    if (result) {
        SecondaryRunning = false;
        if (ViewManager) ViewManager->SetSecondaryThreadRunning(false);
    }
    return result;
}

bool TVeX::TerminateSingleDownloaderThread() {
    const bool result = TerminateThread(SingleThread, SingleRunning, "SingleDownloader");
    if (result) {
        SingleRunning = false;
        if (ViewManager) ViewManager->SetSingleThreadRunning(false);
    }
    return result;
}

// The thumbnail worker has no running flag of its own; ThumbnailsLoading is cleared instead.
bool TVeX::TerminateThumbnailThread() {
    bool unused = false;
    const bool result = TerminateThread(ThumbnailThread, unused, "thumbnail");
    if (result) ThumbnailsLoading = false;
    return result;
}

bool TVeX::TerminateAllThreads() {
    // All are asked at once, so their waits overlap: stopping all takes one stop limit at most.
    for (TBaseThread* worker : std::initializer_list<TBaseThread*>{PrimaryThread.get(), SecondaryThread.get(),
                                                                  SingleThread.get(), ThumbnailThread.get()})
        if (worker) worker->Cancel();
    // Each result is stored on its own, so all four stops run even when one fails.
    const bool a = TerminatePrimaryThread();
    const bool b = TerminateSecondaryThread();
    const bool c = TerminateSingleDownloaderThread();
    const bool d = TerminateThumbnailThread();
    return a && b && c && d;
}

bool TVeX::NothingLeftToFetch(int32_t studyIndex, int32_t seriesIndex) const {
    // With nothing given up this session, the cache is not even checked.
    if (!FailedImages || FailedImages->GivenUpCount() == 0) return false;
    std::vector<std::string> list;
    MetaData->GetImageRequestListWithIndex(studyIndex, seriesIndex, list);
    std::string cacheDir;
    TCommonHelper::GetCacheDir(cacheDir);
    // This returns true when every image is either given up or already cached. For 10 images with
    // 3 given up and 7 cached, the answer is true; one uncached image that was not given up makes
    // it false. An empty list with any given-up image is also true.
    for (const std::string& entry : list) {
        std::string uid;
        TCommonHelper::ValueAfterEquals(entry, uid);
        if (FailedImages->GivenUp(uid)) continue;
        if (!std::filesystem::is_regular_file(cacheDir + uid)) return false;
    }
    return true;
}

bool TVeX::ShowStoreFault() {
    // No fault text is shown over the timeout or during shutdown; the caller gets false and may
    // write its own text.
    if (StoreFault == TStoreFault::None || ShuttingDown || SessionTimedOut) return false;
    // A full disk gets its own text. Any other store fault reads as a cache that cannot be
    // written.
    SetStatusText(StatusLabel,
                  StoreFault == TStoreFault::DiskFull ? "Status: the local disk is full"
                                                      : "Status: the local cache cannot be written",
                  "#FF0000");
    return true;
}

bool TVeX::ShowGivenUpCount() {
    const size_t failed = FailedImages ? FailedImages->GivenUpCount() : 0;
    if (failed == 0 || ShuttingDown || SessionTimedOut) return false;
    // A refused certificate is the archive's fault, not the images': it is named first.
    const std::string certificate = FailedImages->RefusedCertificate();
    // With an empty certificate text, only the count follows "Status: ".
    SetStatusText(StatusLabel,
                  (certificate.empty() ? std::string("Status: ")
                                       : "Status: the archive's certificate is not trusted (" + certificate + "); ") +
                      "images not available: " + IntToStr(static_cast<int64_t>(failed)),
                  "#FF0000");
    return true;
}

bool TVeX::ShowFailedImages() {
    // When there is nothing to report, no view update is requested either.
    if (!ShowGivenUpCount()) return false;
    // The panes that wait for a given-up image say so instead.
    RequestViewUpdate();
    return true;
}

// ---------------------------------------------------------------------------------------- view update

void TVeX::RequestViewUpdate() { ViewUpdateRequested = true; }

void TVeX::ViewUpdatePollTimer() {
    // The request is cleared even when access is denied, so a denied request is dropped rather
    // than kept.
    if (!ViewUpdateRequested) return;
    if (HasAccess()) {
        // The view manager loads the other panes of the unit with it.
        LoadImageIntoPane(GetActiveViewNo(), ScrollBar1->value());
    }
    ViewUpdateRequested = false;
}

bool TVeX::UpdateActiveView() {
    Log(TLog::Debug, "UpdateActiveView", "ENTER");
    // With no access the pane is not touched and the result is false.
    const bool result = HasAccess() && LoadImageIntoPane(GetActiveViewNo(), ScrollBar1->value());
    Log(TLog::Debug, "UpdateActiveView", "LEAVE");
    return result;
}

// ---------------------------------------------------------------------------------------- preloading

void TVeX::IdleTimerTimer() {
    static constexpr std::string_view kTag = "IdleTimer";
    if (!HasAccess()) return;
    if (host_) {
        try {
            bool busy = false;
            // A host that is navigating stops every worker, and this tick does nothing more. An
            // exception from the host is logged, and the tick then goes on.
            if (host_->GetBusy(busy) && busy) {
                std::string url;
                host_->GetLocationURL(url);
                Log(TLog::Debug, kTag, "Browser busy with navigation? " + UrlForLog(url));
                TerminateAllThreads();
                return;
            }
        } catch (const std::exception& e) {
            Log(TLog::Error, kTag, std::string("Exception: ") + e.what());
        }
    }
    try {
        // Nothing preloaded could be kept.
        if (AllLoaded || !HasAccess() || StoreFault != TStoreFault::None) return;
        if (PreloadinginBackground1->isChecked()) {
            // Each idle tick with no worker running shows "jobs waiting" and asks for the
            // secondary worker. That request is honoured only when no primary request is pending.
            if (!PrimaryRunning && !SecondaryRunning && !SingleRunning) {
                ++IdleTicks;
                SetState(10);
                if (IdleTicks > 0) {
                    Log(TLog::Debug, kTag, "Secondary thread requested");
                    RequestSecondaryThread();
                }
            }
        } else if (CurrentState == 10) {
            SetState(0);
        }
    } catch (const std::exception& e) {
        Log(TLog::Error, kTag, std::string("Exception: ") + e.what());
    }
}

bool TVeX::FindNextIncompleteSeries() {
    int32_t targetStudy = -1, targetSeries = -1;
    int32_t lastStudy = -1;
    // The search first looks at the visible panes in order. lastStudy ends as the study of the
    // last pane looked at.
    for (int32_t pane = 1; pane <= VisibleViewCount && targetStudy < 0; ++pane) {
        const int32_t study = PaneStudyIndex(pane);
        const int32_t series = PaneSeriesIndex(pane);
        lastStudy = study;
        if (study >= 0 && series >= 0 && !MetaData->IsSeriesLoadedWithIndex(study, series)) {
            targetStudy = study;
            targetSeries = series;
        }
    }
    // The next search only runs in active-study or all-studies mode. It walks lastStudy's series
    // and skips the current preload series.
    if (targetStudy < 0 && (ActiveStudy1->isChecked() || AllStudies1->isChecked()) && lastStudy >= 0) {
        const int32_t count = MetaData->GetSeriesCount(lastStudy);
        for (int32_t s = 0; s < count; ++s) {
            if (s == PreloadSeriesIndex) continue;
            if (!MetaData->IsSeriesLoadedWithIndex(lastStudy, s)) {
                targetStudy = lastStudy;
                targetSeries = s;
                break;
            }
        }
    }
    // In all-studies mode, the other studies are searched in order, from the first unloaded series
    // of each.
    if (targetStudy < 0 && AllStudies1->isChecked()) {
        for (int32_t st = 0; st < MetaData->GetStudyCount() && targetStudy < 0; ++st) {
            if (st == lastStudy) continue;
            for (int32_t s = 0; s < MetaData->GetSeriesCount(st); ++s) {
                if (!MetaData->IsSeriesLoadedWithIndex(st, s)) {
                    targetStudy = st;
                    targetSeries = s;
                    break;
                }
            }
        }
    }
    // Finding a target returns false and keeps preloading going.
    if (targetStudy >= 0) {
        PreloadStudyIndex = targetStudy;
        PreloadSeriesIndex = targetSeries;
        AllLoaded = false;
        return false;
    }
    // With nothing left, preloading ends: state 9 is shown and AllLoaded blocks IdleTimerTimer.
    IdleTicks = 0;
    SetState(9);
    AllLoaded = true;
    return true;
}

void TVeX::CountPreloadSeries(int32_t& total, int32_t& loaded) const {
    total = 0;
    loaded = 0;
    auto countStudy = [&](int32_t study) {
        const int32_t count = MetaData->GetSeriesCount(study);
        for (int32_t s = 0; s < count; ++s) {
            ++total;
            if (MetaData->IsSeriesLoadedWithIndex(study, s)) ++loaded;
        }
    };
    // In active-series mode neither branch runs, so both counts stay 0.
    if (AllStudies1->isChecked()) {
        for (int32_t st = 0; st < MetaData->GetStudyCount(); ++st) countStudy(st);
    } else if (ActiveStudy1->isChecked()) {
        countStudy(StudyComboBox->currentIndex());
    }
}

void TVeX::GetPreloadTarget(int32_t& studyIndex, int32_t& seriesIndex) const {
    studyIndex = PreloadStudyIndex;
    seriesIndex = PreloadSeriesIndex;
}

void TVeX::PreloadinginBackground1Click() {
    IdleTicks = 0;
    // Checking the box only stores the setting; the next idle tick starts preloading. Unchecking
    // also stops the secondary worker.
    if (PreloadinginBackground1->isChecked()) {
        StoreSettingsCookie(cookie::IdleStatus, cookie::Background);
    } else {
        SetState(0);
        TerminateSecondaryThread();
        StoreSettingsCookie(cookie::IdleStatus, cookie::IdleOff);
    }
}

void TVeX::ActiveSeries1Click() {
    // The menu item is checked by code, then the choice is saved and the preload target is
    // searched again for the new mode.
    ActiveSeries1->setChecked(true);
    StoreSettingsCookie(cookie::DownloadTarget, cookie::ActiveSeries);
    FindNextIncompleteSeries();
}

void TVeX::ActiveStudy1Click() {
    ActiveStudy1->setChecked(true);
    StoreSettingsCookie(cookie::DownloadTarget, cookie::ActiveStudy);
    FindNextIncompleteSeries();
}

void TVeX::AllStudies1Click() {
    AllStudies1->setChecked(true);
    StoreSettingsCookie(cookie::DownloadTarget, cookie::AllStudies);
    FindNextIncompleteSeries();
}

// ---------------------------------------------------------------------------------------- panes

int32_t TVeX::PaneStudyIndex(int32_t pane) const {
    int32_t study = -1, series = -1, count = 0;
    // The pane is clamped to 1 to 9, so pane 0 reads pane 1 and pane 12 reads pane 9. The study
    // starts at -1 before the call.
    ViewManager->GetPaneInfo(std::clamp(pane, 1, 9), study, series, count);
    return study;
}

int32_t TVeX::PaneSeriesIndex(int32_t pane) const {
    int32_t study = -1, series = -1, count = 0;
    ViewManager->GetPaneInfo(std::clamp(pane, 1, 9), study, series, count);
    return series;
}

void TVeX::AssignSeriesToPane(int32_t pane, int32_t studyIndex, int32_t seriesIndex) {
    // The pane's series changes in the view manager first, and the widgets are then synced to it.
    ViewManager->SetActiveSeries(std::clamp(pane, 1, 9), 0, studyIndex, seriesIndex);
    SyncPaneWidgets();
}

bool TVeX::LoadImageIntoPane(int32_t pane, int32_t position) {
    // The visible count is passed on before each load, so the view manager loads that many panes.
    ViewManager->SetVisibleViewCount(VisibleViewCount);
    const bool shown = ViewManager->LoadImage(std::clamp(pane, 1, 9), position);
    SyncPaneWidgets();
    return shown;
}

void TVeX::SyncPaneWidgets() {
    for (TdViewWidget* widget : dViewWidget) {
        // Hidden or null widgets are skipped; they sync when shown and loaded again.
        if (widget && widget->isVisible()) widget->SyncFromModel();
    }
}

}  // namespace vex
