// Cine playback: a timer steps the series scroll bar, whose change handler shows each image; the
// download is steered to run ahead of the film while it plays.

#include <QAction>
#include <QScrollBar>
#include <QTimer>

#include "ViewerPlugin/control/Cine.h"
#include "ViewerPlugin/control/VeX.h"
#include "ViewerPlugin/transfer/DownloadThread.h"
#include "ViewerPlugin/transfer/ViewManager.h"

namespace vex {

// What the view manager knows of the primary worker, and the worker itself to steer.
bool TVeX::PrimaryWorkerRunning() const { return ViewManager->GetPrimaryThreadRunning() && PrimaryThread; }

void TVeX::SetCineRate(int32_t framesPerSecond) {
    CineInterval = CineIntervalForRate(framesPerSecond);
    CineTimer->setInterval(CineInterval);
}

void TVeX::SetCineDirection(int32_t direction, bool pingPong) {
    CinePingPong = pingPong;
    if (!pingPong) CineDirection = direction;
}

void TVeX::StartAutoplay1Click() {
    if (!Started) {
        // Nothing changes before start-up, not even the check marks.
        Stopautoplay1->setChecked(true);
        return;
    }
    const bool playing = CineTimer->isActive();
    StartAutoplay1->setChecked(true);
    // A second start keeps what "Preloading on idle" was before the first.
    if (!playing) SavedPreloadOnIdle = PreloadinginBackground1->isChecked();
    PreloadinginBackground1->setChecked(false);
    PreloadinginBackground1->setEnabled(false);
    IdleTicks = 0;
    SetState(9);
    TerminateSecondaryThread();
    CineStartPosition = ScrollBar1->value();
    CineTimer->setInterval(CineInterval);
    CineTimer->start();
    if (PrimaryWorkerRunning()) {
        PrimaryThread->SetFixedDirection(true);
        PrimaryThread->SetPriority(TThreadPriority::TimeCritical);
    }
    // A missing image keeps the last frame on screen instead of the loading picture.
    ViewManager->SetCineRunning(true);
}

void TVeX::Stopautoplay1Click() {
    Stopautoplay1->setChecked(true);
    CineTimer->stop();
    if (PrimaryWorkerRunning()) {
        PrimaryThread->SetFixedDirection(false);
        PrimaryThread->SetIgnorePriority(false);
        // Its thread priority stays: the worker ends with the series.
    }
    ViewManager->SetCineRunning(false);
    PreloadinginBackground1->setChecked(SavedPreloadOnIdle);
    PreloadinginBackground1->setEnabled(true);
    IdleTicks = 0;
}

void TVeX::CineTimerTimer() {
    const TCineStep step = CineNextStep(ScrollBar1->value(), ScrollBar1->maximum(), CineDirection, CinePingPong,
                                        CineStartPosition, PrimaryWorkerRunning());
    CineDirection = step.Direction;
    // The scroll bar clamps; its change handler runs only for a real change.
    ScrollBar1->setValue(step.Position);
}

void TVeX::ScrollBar1Exit() { CineStartPosition = ScrollBar1->value(); }

}  // namespace vex
