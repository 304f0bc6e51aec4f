// Shutdown: the form's destructor stops every timer effect and worker before the objects they
// use go, and leaves the registry ready for the next control of the process.

#include <QTimer>

#include <exception>

#include "ViewerPlugin/control/VeX.h"
#include "ViewerPlugin/core/Log.h"
#include "ViewerPlugin/transfer/CommonHelper.h"
#include "ViewerPlugin/transfer/Database.h"
#include "ViewerPlugin/transfer/DownloadThread.h"
#include "ViewerPlugin/transfer/ImportData.h"
#include "ViewerPlugin/transfer/MetaData.h"
#include "ViewerPlugin/transfer/OverlayScriptThread.h"
#include "ViewerPlugin/transfer/ThumbDownloadThread.h"
#include "ViewerPlugin/transfer/ViewManager.h"
#include "ViewerPlugin/view/pane/NativeCopy.h"
#include "ViewerPlugin/view/pane/TdView.h"
#include "ViewerPlugin/view/widget/PaneWidget.h"
#include "platform/UiDispatcher.h"

namespace vex {

namespace {
void Log(uint8_t level, std::string_view tag, std::string_view text) { TLog::GetInstance().Log(level, tag, text); }
}  // namespace

TVeX::~TVeX() { Shutdown(); }

void TVeX::WriteConfigurationOnShutdown() {
    // Before start-up read "config.ini" the placement holds zeros: writing them would erase the
    // stored placement and switch hints off.
    if (ConfigurationRead) WriteConfiguration();
}

void TVeX::Shutdown() {
    static constexpr std::string_view kTag = "Destroy";
    Log(TLog::Debug, kTag, "Shutting down viewer");
    try {
        CloseReportDialog();  // its placement goes into "config.ini"
        WriteConfigurationOnShutdown();
        ShuttingDown = true;
        // Every timer stops: the ones the gate would refuse as well, so none fires into a half
        // destroyed form.
        for (QTimer* timer : {ViewUpdatePoll, MenuShowTimer, InitializationTimer, CineTimer, IdleTimer,
                              ThreadRequestPollTimer, StateTimer, ThumbUpdateTimer}) {
            if (timer) timer->stop();
        }
        TerminateAllThreads();
        WaitForAllWrites();  // the native copies the panes handed to the writer end whole first
        OverlayScriptThread.reset();  // cancelled and joined: the fetch stops within a second
        ViewManager.reset();  // it frees its lists and containers, not the panes
        // The panes' widgets let go of their models before the models go.
        for (TdViewWidget* widget : dViewWidget) {
            if (widget) widget->Detach();
        }
        NumFramesList.clear();
        LoadDescList.clear();
        LoadDescStudyList.clear();
        LoadSeriesList.clear();
        LoadStudyList.clear();
        LoadImageUIDList.clear();
        ThumbnailQueue.clear();
        ActiveImageList.clear();
        ActiveFrameList.clear();
        MetaData.reset();
        ImportData.reset();
        Log(TLog::Debug, kTag, "Freeing viewer");
        for (auto& pane : panes_) pane.reset();
        dView1 = dView2 = dView3 = dView4 = dView5 = dView6 = dView7 = dView8 = dView9 = nullptr;
        TdbManager::GetInstance().Release();
        DayCacheLock.reset();  // the day cache folder is no longer this viewer's to keep
        // A worker left to finish on its own still holds the dispatcher: it posts into nothing.
        if (dispatcher_) dispatcher_->Close();
    } catch (const std::exception& e) {
        Log(TLog::Error, kTag, std::string("Exception: ") + e.what());
    }
}

}  // namespace vex
