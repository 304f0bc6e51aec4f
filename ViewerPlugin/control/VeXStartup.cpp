// Start-up: the initialization timer waits for the page's seven counted puts, then builds the
// study tree and the registry's expected tree, fills the selectors, checks the shipped support
// libraries, reads the overlay script and shows the first series.

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QScrollBar>
#include <QTabBar>
#include <QTimer>

#include <cstdio>
#include <exception>
#include <stdexcept>

#include "ViewerPlugin/control/VeX.h"
#include "ViewerPlugin/control/VeXText.h"
#include "ViewerPlugin/core/Log.h"
#include "ViewerPlugin/core/Numbers.h"
#include "ViewerPlugin/dicom/DicomHolder.h"
#include "ViewerPlugin/transfer/CommonHelper.h"
#include "ViewerPlugin/transfer/Database.h"
#include "ViewerPlugin/transfer/ImportData.h"
#include "ViewerPlugin/transfer/MetaData.h"
#include "ViewerPlugin/transfer/OverlayScript.h"
#include "ViewerPlugin/transfer/OverlayScriptThread.h"
#include "ViewerPlugin/transfer/ViewManager.h"
#include "ViewerPlugin/view/pane/TdView.h"
#include "platform/Http.h"
#include "platform/Notifier.h"
#include "platform/SupportLibraries.h"

namespace vex {

namespace {

void Log(uint8_t level, std::string_view tag, std::string_view text) { TLog::GetInstance().Log(level, tag, text); }

}  // namespace

std::string UrlForLog(std::string_view url) {
    std::string text(url);
    const size_t cut = text.find_first_of("?#");
    if (cut != std::string::npos) text.erase(cut);
    const size_t scheme = text.find("://");
    const size_t hostStart = scheme == std::string::npos ? 0 : scheme + 3;
    const size_t hostEnd = text.find('/', hostStart);
    const size_t at = text.rfind('@', hostEnd == std::string::npos ? std::string::npos : hostEnd);
    if (at != std::string::npos && at >= hostStart && (hostEnd == std::string::npos || at < hostEnd))
        text.erase(hostStart, at + 1 - hostStart);
    return text;
}

void TVeX::SetSupportLibraryFolder(const std::string& folder) { platform::SetSupportLibraryFolder(folder); }

// The control ships in lib/vex/ with its support libraries.
std::string TVeX::SupportLibraryFolder() { return platform::SupportLibraryFolder(); }

void TVeX::CloseForm() {
    if (formClosed_) return;
    formClosed_ = true;
    hide();
    platform::ShowNotice("The viewer could not start: its support libraries are missing or refused (see error.log).",
                         platform::TNoticeKind::Error);
    if (host_) host_->FormClosed();
}

// ---------------------------------------------------------------------------------------- timer

void TVeX::InitializationTimerTimer() {
    if (InputCount < 7) {
        Log(TLog::Debug, "InitializationTimer", "Waiting for input...");
        return;
    }
    InitializationTimer->stop();  // steps 2 and 3 run once
    // The day of the cache is fixed before anything is put in it, so a start-up that crosses
    // midnight keeps one folder.
    TCommonHelper::FixCacheDay();
    // Taken before the start-up removes the folders of earlier days: another viewer starting
    // after midnight leaves this one's folder alone for as long as it runs.
    try {
        std::string cacheDir;
        TCommonHelper::GetCacheDir(cacheDir);
        DayCacheLock = std::make_unique<TDayCacheLock>(cacheDir);
    } catch (const std::exception& e) {
        Log(TLog::Error, "InitializationTimer", std::string("No day cache folder: ") + e.what());
    }
    if (!AppInitialize()) CloseForm();
    StudyComboBoxChange();
    ApplyAutoTiling();
    // A tiling set before start-up (settings) built no unit, and automatic tiling keeps a tiling
    // that already fits: the panes beyond the first would stay empty.
    if (Started && !TileCheckBox->isChecked() && VisibleViewCount > 1 &&
        ViewManager->GetUnitSize() != VisibleViewCount)
        TileScreen(TileColumns, TileRows);
    // The first image is asked for now rather than at the poll's next tick, up to a second away;
    // the poll keeps its period from here.
    if (Started) {
        ThreadRequestPollTimer->start();
        ThreadRequestPollTimerTimer();
    }
}

bool TVeX::AppInitialize() {
    Log(TLog::Debug, "AppInitialize", "ENTER");
    CreateDataStructure();
    // Only earlier days go: today's folder may hold this study from the last page load, or the
    // files another viewer started today is showing.
    if (!TCommonHelper::DeleteActiveTempDir())
        Log(TLog::Error, "AppInititalize", "Deleting active temp directory failed");
    if (!ExtractResources(false)) {
        Log(TLog::Error, "AppInititalize", "Failed to extract resources");
        CloseForm();
        Log(TLog::Debug, "AppInitialize", "LEAVE");
        return false;
    }
    if (!InstallKeyboardHook()) Log(TLog::Error, "AppInitialize", "Failed to hook events to application");
    if (!ApplySettingsFromCookies())
        Log(TLog::Error, "AppInititalize", "Not all settings could be applied");
    if (!LoadThumbnails()) Log(TLog::Error, "AppInitialize", "Loading thumbnail images failed");
    if (!ResizeMenuImages()) Log(TLog::Error, "AppInitialize", "Resizing images failed");
    if (!DownloadAndApplyOverlayScript()) Log(TLog::Error, "AppInitialize", "Downloading overlay failed");
    // Step 9: pane 1 shows the selected series.
    dView1->SetDCMfilename("");
    ViewManager->SetLocked(false);
    AssignSeriesToPane(1, StudyComboBox->currentIndex(), SeriesComboBox->currentIndex());
    ViewManager->SetScoutLinesEnabled(ImportData->ScoutLines);
    ViewManager->SetCompareMode(ImportData->CompareMode);
    // Step 10.
    ActivatePane(std::min(VisibleViewCount, PaneToActivate));
    IdleTimer->start();
    Started = true;
    // Pane 1 asked for its first image while the gate was still closed: ask again (a missing
    // image requests the primary worker).
    LoadImageIntoPane(1, ScrollBar1->value());
    Log(TLog::Debug, "AppInitialize", "LEAVE");
    return true;
}

bool TVeX::CreateDataStructure() {
    static constexpr std::string_view kTag = "CreateDataStructure";
    Log(TLog::Debug, kTag, "ENTER");
    THostLists lists;
    lists.LoadStudy = LoadStudyList;
    lists.LoadDescStudy = LoadDescStudyList;
    lists.LoadSeries = LoadSeriesList;
    lists.LoadDesc = LoadDescList;
    lists.LoadImageUID = LoadImageUIDList;
    lists.NumFrames = NumFramesList;
    lists.ImageCount = ImageCount;
    MetaData->AddHostLists(lists);
    if (MetaData->GetStudyCount() == 0) {
        Log(TLog::Debug, kTag, "LEAVE");
        return true;
    }
    try {
        auto tree = std::make_unique<TStorageContainerAdapter>();
        tree->LoadFromMetaData(*MetaData);
        TdbManager::GetInstance().GetDatabase()->SetReferenceTree(std::move(tree));
    } catch (const std::exception& e) {
        Log(TLog::Error, kTag, std::string("Exception raised ") + e.what());
        InitializationTimer->stop();
        return true;
    }
    ChangingCombos = true;
    std::vector<std::string> studies;
    MetaData->GetStudyDescriptions(studies);
    Log(TLog::Debug, kTag, "StudyDescrList received");
    StudyComboBox->clear();
    while (StudyTabControl->count() > 0) StudyTabControl->removeTab(0);
    for (size_t n = 0; n < studies.size(); ++n) {
        const std::string text = studies[n].empty() ? "Study" + IntToStr(static_cast<int64_t>(n)) : studies[n];
        StudyComboBox->addItem(QString::fromStdString(text));
        StudyTabControl->addTab(QString::fromStdString(text));
    }
    StudyComboBox->setCurrentIndex(0);
    StudyTabControl->setCurrentIndex(0);
    std::vector<std::string> series;
    MetaData->GetSeriesDescriptions(0, series);
    Log(TLog::Debug, kTag, "SeriesDescrList received");
    SeriesComboBox->clear();
    for (size_t n = 0; n < series.size(); ++n) {
        const std::string text = series[n].empty() ? "Series" + IntToStr(static_cast<int64_t>(n)) : series[n];
        SeriesComboBox->addItem(QString::fromStdString(text));
    }
    SeriesComboBox->setCurrentIndex(0);
    std::string cacheDir;
    TCommonHelper::GetCacheDir(cacheDir);
    ViewManager->SetMetaData(MetaData.get());
    ViewManager->SetCacheDir(cacheDir);
    AssignSeriesToPane(1, 0, 0);
    LastActivePane = GetActiveViewNo();
    StoredSeriesOfStudy.assign(static_cast<size_t>(MetaData->GetStudyCount()) + 1, 0);
    std::vector<std::string> images;
    MetaData->GetImageRequestListWithIndex(0, 0, images);
    ScrollBar1->setRange(0, std::max<int>(0, static_cast<int>(images.size()) - 1));
    ScrollBar1->setValue(0);
    ImageNoLabel->setText(QString::number(ScrollBar1->maximum() + 1) + "|" + QString::number(ScrollBar1->value() + 1));
    const std::string url = DecodeURL(ImportData->BaseURL());
    TCommonHelper::SetCookie("1", "VeX_certificate", url);
    TCommonHelper::SetCookie("1", "VeX_plugin", url);
    ChangingCombos = false;
    Log(TLog::Debug, kTag, "LEAVE");
    return true;
}

void TVeX::ApplyOverlayScript(const std::vector<std::string>& lines) { ViewManager->ApplyOverlayScript(lines); }

std::string TVeX::DecodeURL(const std::string& url) {
    static constexpr std::string_view kTag = "DecodeURL";
    Log(TLog::Debug, kTag, "ServerURL is: " + UrlForLog(url));
    // User info never reaches the cookie address.
    const std::string clean = UrlForLog(url);
    const size_t scheme = clean.find("://");
    size_t hostStart = 0;
    if (scheme == std::string::npos) {
        Log(TLog::Warning, kTag, "Cannot find char sequence, check url");
    } else {
        hostStart = scheme + 3;
    }
    const size_t end = clean.find_first_of(":/", hostStart);
    const std::string result = end == std::string::npos ? clean : clean.substr(0, end);
    Log(TLog::Debug, kTag, "Decoded: " + result);
    return result;
}

bool TVeX::ExtractResources(bool checkOnly) {
    static constexpr std::string_view kTag = "ExtractResources";
    Log(TLog::Debug, kTag, "ENTER");
    bool result = false;
    try {
        const std::string folder = SupportLibraryFolder();
        DicomLibraryPath = folder + "dicom.dll";
        const bool dicom = ExtractResource(folder, "dicom.dll", "3.1.0", !checkOnly);
        const bool utils = ExtractResource(folder, "utils.dll", "", !checkOnly);
        // The panes, and the workers' header reads of files they take from the day cache without
        // converting them, read through the DICOM library checked here, not whatever a bare name
        // finds (which the loader refuses): without this a pane that reads before any conversion
        // ran fails to get a dataset.
        if (dicom) TDICOM::GetInstance(folder, "dicom.dll");
        result = dicom && utils;
        if (result) SetStatusText(StatusLabel, "Status: idle", "#008000");
        else SetStatusText(StatusLabel, "Status: resources error", "#FF0000");
    } catch (const std::exception& e) {
        Log(TLog::Error, kTag, std::string("Exception: ") + e.what());
        result = false;
    }
    Log(TLog::Debug, kTag, "LEAVE");
    return result;
}

bool TVeX::ExtractResource(const std::string& folder, const std::string& fileName, const std::string& requiredVersion,
                           bool downloadAllowed) {
    static constexpr std::string_view kTag = "ExtractResource";
    (void)downloadAllowed;  // support libraries ship with the control; code is never fetched from the page's server
    const std::string local = folder + fileName;
    if (folder.empty() || folder.front() != '/') {
        Log(TLog::Error, kTag, fileName + " not found: the support library folder is unknown");
        return false;
    }
    std::string why = platform::UntrustedReason(folder);
    if (!why.empty()) {
        Log(TLog::Error, kTag, "Support library folder " + folder + " refused: " + why);
        return false;
    }
    why = platform::UntrustedReason(local);
    if (!why.empty()) {
        Log(TLog::Error, kTag, fileName + " refused: " + local + " " + why);
        return false;
    }
    std::string found;
    TCommonHelper::GetFileVersion(local, "%d.%d.%d", found);
    Log(TLog::Debug, kTag, fileName + " version found: " + found);
    if (found != requiredVersion) {
        Log(TLog::Error, kTag,
            fileName + " incompatible version found:" + found + " Need version: " + requiredVersion + " Closing plug-in.");
        return false;
    }
    return true;
}

// The script is small, but a slow, silent or endless server must not hold the window: it is
// fetched by a worker, and applied here on the UI thread once it has arrived whole.
bool TVeX::DownloadAndApplyOverlayScript() {
    static constexpr std::string_view kTag = "DownloadAndApplyOverlayScript";
    try {
        std::string cacheDir;
        TCommonHelper::GetCacheDir(cacheDir);
        // The shared file stays where it is: other viewers of the user may be reading it. Only
        // what this fetch receives is applied, so an older script never is.
        const std::string file = cacheDir + "OverlayMapping.script";
        const std::string url = ImportData->BaseURL() + "/getOverlay.php";
        if (!platform::IsHttpUrl(url)) throw std::runtime_error("overlay script not received: not an http or https URL");
        OverlayScriptThread.reset();  // a fetch still running from an earlier start-up
        auto script = std::make_shared<std::string>();
        OverlayScriptThread = std::make_unique<TOverlayScriptThread>(url, file, script, Dispatcher());
        OverlayScriptThread->SetOnEvent([this, script](const TWorkerEvent& event) {
            if (event.Kind != TWorkerEventKind::Finish) return;
            if (event.Index == TOverlayScriptThread::kNoScript) {
                // The script is optional: an archive without one is no fault.
                Log(TLog::Debug, "DownloadAndApplyOverlayScript",
                    "The archive has no overlay script: the panes show their default texts");
                return;
            }
            OverlayScriptFetched(event.Index == 1, *script);
        });
        OverlayScriptThread->Start();
        return true;
    } catch (const std::exception& e) {
        Log(TLog::Error, kTag, std::string("Exception: ") + e.what());
        return false;
    }
}

void TVeX::OverlayScriptFetched(bool whole, const std::string& bytes) {
    static constexpr std::string_view kTag = "DownloadAndApplyOverlayScript";
    if (ShuttingDown || !ViewManager) return;
    try {
        if (!whole) throw std::runtime_error("overlay script not received");
        // UTF-8, else Windows-1252: the labels get valid UTF-8 either way.
        const std::vector<std::string> lines = OverlayScriptLines(bytes);
        // The server's session page is not a script.
        if (!lines.empty() && !lines.front().empty() && lines.front().front() == '<')
            throw std::runtime_error("the answer is an HTML page");
        ApplyOverlayScript(lines);
    } catch (const std::exception& e) {
        Log(TLog::Error, kTag, std::string("Exception: ") + e.what());
        Log(TLog::Error, "AppInitialize", "Downloading overlay failed");
    }
}

}  // namespace vex
