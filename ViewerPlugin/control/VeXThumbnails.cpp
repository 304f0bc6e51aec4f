// The thumbnail flow: the request list of the tab's study, the worker that fetches the pictures,
// the queue of what arrived, the timer that moves one picture a tick into the strip, and dragging
// a thumbnail onto a pane.

#include <QComboBox>
#include <QTabBar>
#include <QTimer>

#include <algorithm>

#include "ViewerPlugin/control/FoldPanel.h"
#include "ViewerPlugin/control/Settings.h"
#include "ViewerPlugin/control/ThumbBar.h"
#include "ViewerPlugin/control/VeX.h"
#include "ViewerPlugin/core/Log.h"
#include "ViewerPlugin/core/Numbers.h"
#include "ViewerPlugin/transfer/BaseThread.h"
#include "ViewerPlugin/transfer/CommonHelper.h"
#include "ViewerPlugin/transfer/ImportData.h"
#include "ViewerPlugin/transfer/MetaData.h"
#include "ViewerPlugin/transfer/ThumbDownloadThread.h"
#include "ViewerPlugin/transfer/ViewManager.h"
#include "ViewerPlugin/view/pane/TdView.h"
#include "ViewerPlugin/view/widget/PaneWidget.h"
#include "platform/UiDispatcher.h"

namespace vex {

TThumbBar* TVeX::Thumbs() const { return ThumbBar1 ? ThumbBar1->findChild<TThumbBar*>("ThumbStrip") : nullptr; }

bool TVeX::LoadThumbnails() { return LoadThumbnailImages(); }

// Loads nothing while the fold panel is collapsed and still reports success; expanding the panel
// runs the study-tab handler, which calls this again. If any series of the tab's study has no
// images, the exception is thrown before the old worker, strip and queue are touched, so the
// previous strip stays and false is returned.
bool TVeX::LoadThumbnailImages() {
    static constexpr std::string_view kTag = "LoadThumbnailImages";
    if (FoldPanel1->FoldStatus() == TFoldStatus::fsCollapsed) return true;
    TLog& log = TLog::GetInstance();
    log.Log(TLog::Debug, kTag, "ENTER");
    bool result = true;
    try {
        const int32_t study = StudyTabControl->currentIndex();
        std::vector<std::string> studies, series, requests, images, frames;
        MetaData->GetStudyUIDs(studies);
        MetaData->GetSeriesUIDsWithIndex(studies, study, series);
        for (size_t j = 0; j < series.size(); ++j) {
            images.clear();
            if (!MetaData->GetImageUIDAndFRMLists(study, static_cast<int32_t>(j), &images, &frames) || images.empty())
                throw std::runtime_error("no images in series " + IntToStr(static_cast<int64_t>(j)));
            std::string uid;
            // Each request names one series through its first image entry, as ValueAfterEquals
            // gives it, so the worker gets one request per series in series order.
            TCommonHelper::ValueAfterEquals(images.front(), uid);
            requests.push_back("/getThumbnail.php?uid=" + uid);
        }
        // The strip, the queue and the flags are reset together because the timer puts queue entry
        // k into strip position k; a queue that kept old pictures would pair them with the new
        // study's series.
        TerminateAllThreads();
        Thumbs()->Clear();
        ThumbnailQueue.clear();
        ThumbUpdateTimer->start();
        ThumbnailsLoading = true;
        ThumbnailBudgetOver = false;
        std::string cacheDir;
        TCommonHelper::GetCacheDir(cacheDir);
        ThumbnailThread = std::make_shared<TThumbDownloadThread>(ImportData->BaseURL(), requests, cacheDir, dispatcher_);
        // The serial is stored before Start and captured by value, so every event of a worker that
        // a later load replaced fails the comparison and is dropped.
        const uint64_t serial = ThumbnailThread->Serial();
        ThumbnailSerial = serial;
        ThumbnailThread->SetOnEvent([this, serial](const TWorkerEvent& event) {
            if (event.Kind == TWorkerEventKind::ThumbLoaded) ThumbnailReceived(serial, event.Picture);
            // Only the current worker's Finish ends the loading state; a replaced worker finishing
            // late leaves the new load's flags alone.
            if (event.Kind == TWorkerEventKind::Finish && serial == ThumbnailSerial) ThumbnailThreadFinished();
        });
        ThumbnailThread->Start();
        // The budget runs on the UI's clock, whatever the worker's pace: a silent or slow strip
        // holds the images back this long at most.
        QTimer::singleShot(std::max(0, ThumbnailBudgetMs), this, [this, serial] { ThumbnailBudgetSpent(serial); });
    } catch (const std::exception& e) {
        log.Log(TLog::Debug, kTag, std::string("Exception: ") + e.what());
        result = false;
    }
    log.Log(TLog::Debug, kTag, "LEAVE");
    return result;
}

void TVeX::ThumbnailReceived(uint64_t serial, std::shared_ptr<const TBitmap24> picture) {
    // A report of a worker that a newer load replaced belongs to another study's strip.
    if (serial != ThumbnailSerial) return;
    // A null picture is queued as well, so positions keep matching series; the strip shows the
    // no-preview picture for it.
    ThumbnailQueue.push_back(std::move(picture));
}

// Runs once per load when the single-shot timer fires; nothing happens if a newer load took over,
// the load already ended, or the control is shutting down. When a single, primary or secondary
// request is waiting, the poll handler runs at once instead of on its next tick.
void TVeX::ThumbnailBudgetSpent(uint64_t serial) {
    if (serial != ThumbnailSerial || !ThumbnailsLoading || ShuttingDown) return;
    TLog::GetInstance().Log(TLog::Debug, "ThumbnailBudget",
                            "Thumbnails take longer than " + IntToStr(ThumbnailBudgetMs) + " ms: images go first");
    ThumbnailBudgetOver = true;
    if (Started && (SingleRequested || PrimaryRequested || SecondaryRequested)) ThreadRequestPollTimerTimer();
}

// Adds at most one thumbnail per tick and recomputes the series list each time, so the strip
// follows the tab that is current now; the timer stops once the strip holds one thumbnail per
// series.
void TVeX::ThumbUpdateTimerTimer() {
    TThumbBar* bar = Thumbs();
    const int32_t study = StudyTabControl->currentIndex();
    std::vector<std::string> studies, series, descriptions;
    MetaData->GetStudyUIDs(studies);
    MetaData->GetSeriesUIDsWithIndex(studies, study, series);
    MetaData->GetSeriesDescriptions(study, descriptions);
    const int32_t k = bar->Count();
    const int32_t total = static_cast<int32_t>(series.size());
    if (k >= total) {
        ThumbUpdateTimer->stop();
        return;
    }
    // The thumbnail's key is the series index as text, which SelectThumb and SelectedKey use
    // later; a missing description becomes an empty one.
    auto describe = [&](int32_t i, const TBitmap24* picture) {
        const std::string description = static_cast<size_t>(i) < descriptions.size() ? descriptions[static_cast<size_t>(i)] : "";
        const std::string& uid = series[static_cast<size_t>(i)];
        bar->AddThumb(picture, IntToStr(i), description, MetaData->GetFrameCount(studies[static_cast<size_t>(study)], uid), uid);
    };
    // For example, with five series, three pictures queued and three thumbnails shown, nothing is
    // added while the worker runs; once it has ended, series 3 and 4 get the no-preview picture in
    // the same tick.
    if (k >= static_cast<int32_t>(ThumbnailQueue.size())) {
        // The worker ended before reporting every series: the rest cannot arrive any more.
        if (!ThumbnailsLoading && !(ThumbnailThread && ThumbnailThread->Running())) {
            for (int32_t i = k; i < total; ++i) describe(i, &NoPreviewPicture);
            ThumbUpdateTimer->stop();
            bar->SelectThumb(IntToStr(SeriesComboBox->currentIndex()));
        }
        return;
    }
    // No picture: the archive has none for this series (reports and documents), or the worker
    // said why it refused the answer.
    const std::shared_ptr<const TBitmap24>& picture = ThumbnailQueue[static_cast<size_t>(k)];
    describe(k, picture ? picture.get() : &NoPreviewPicture);
    // The last thumbnail selects the series that the series selector shows.
    if (total == bar->Count()) {
        ThumbUpdateTimer->stop();
        bar->SelectThumb(IntToStr(SeriesComboBox->currentIndex()));
    }
}

// Takes the first pane from 1 to 9 whose widget is the drop target or holds it. LastActivePane is
// set to that pane before activation, so ActivateViewByNo does not reload the selectors with the
// pane's old series; the dragged series then goes to the pane through SeriesComboBoxChange.
void TVeX::SerPrvImgEndDrag(TThumbImage* thumb, QWidget* target) {
    if (!thumb || !target) return;
    try {
        // The pane whose widget holds the drop point.
        int32_t pane = 0;
        for (int32_t n = 1; n <= 9 && pane == 0; ++n) {
            const QWidget* w = dViewWidget[static_cast<size_t>(n - 1)];
            if (w == target || w->isAncestorOf(target)) pane = n;
        }
        if (pane == 0) return;
        TThumbBar* bar = Thumbs();
        bar->SelectThumbOfSeries(thumb);
        LastActivePane = pane;
        ActivateViewByNo(pane);
        ViewManager->SetActiveView(GetActiveViewNo());
        int64_t index = 0;
        // A key that does not parse, or lies outside the selector's range, leaves the pane
        // activated but unchanged.
        if (!TryStrToInt(bar->SelectedKey(), index) || index < 0 || index >= SeriesComboBox->count()) return;
        {
            // The blocker stops the selector's own signal, so the change handler runs exactly
            // once, in the call below.
            const QSignalBlocker block(SeriesComboBox);
            SeriesComboBox->setCurrentIndex(static_cast<int>(index));
        }
        SeriesComboBoxChange();
    } catch (const std::exception& e) {
        TLog::GetInstance().Log(TLog::Error, "ImgEndDrag", std::string("Exception: ") + e.what());
    }
}

// The tab handler reloads the thumbnails that were skipped while the panel was collapsed, and it
// reselects the study.
void TVeX::FoldPanel1AfterExpand() {
    StoreSettingsCookie(cookie::Thumbnails, cookie::ThumbnailsOn);
    StudyTabControlChange();
}

// Collapsing only stores the setting; a running worker and the strip timer keep going.
void TVeX::FoldPanel1AfterCollaps() { StoreSettingsCookie(cookie::Thumbnails, cookie::ThumbnailsOff); }

}  // namespace vex
