// The settings read at start-up: "config.ini" for the report dialog and the hints, then the
// settings cookies into the menu check marks, the check boxes and the connection record.

#include <QAction>
#include <QCheckBox>
#include <QFrame>
#include <QTimer>

#include "ViewerPlugin/control/FoldPanel.h"
#include "ViewerPlugin/control/Settings.h"
#include "ViewerPlugin/control/VeX.h"
#include "ViewerPlugin/core/Log.h"
#include "ViewerPlugin/transfer/Database.h"
#include "ViewerPlugin/transfer/ImportData.h"
#include "ViewerPlugin/transfer/SyncController.h"

namespace vex {

void TVeX::ReadConfiguration() {
    vex::ReadConfiguration(ReportDialogPlacement);
    ConfigurationRead = true;
}

void TVeX::WriteConfiguration() { vex::WriteConfiguration(ReportDialogPlacement); }

bool TVeX::ApplySettingsFromCookies() {
    static constexpr std::string_view kTag = "ApplySettingsFromCookies";
    TLog& log = TLog::GetInstance();
    log.Log(TLog::Debug, kTag, "ENTER");
    bool result = true;
    try {
        ReadConfiguration();
        ShowHints1->setChecked(ReportDialogPlacement.ShowHints == 1);
        const std::string cookies = ReadSettingsCookies();
        log.Log(TLog::Debug, kTag, "Cookiestring :" + cookies);
        ApplyCookieSettings(ParseSettingsCookies(cookies));
    } catch (const std::exception& e) {
        log.Log(TLog::Error, kTag, std::string("Exception: ") + e.what());
        result = false;
    }
    log.Log(TLog::Debug, kTag, "LEAVE");
    return result;
}

void TVeX::ApplyCookieSettings(const TCookieSettings& s) {
    // Setting a check box runs its handler when the state changes; a menu check mark runs none.
    // A box the page has switched off (no compressed transfer) stays unticked.
    CompressionCheckBox->setChecked(s.Compression && CompressionCheckBox->isEnabledTo(Panel4));
    PreloadinginBackground1->setChecked(s.PreloadOnIdle);
    switch (s.Target) {
        case TDownloadTarget::ActiveSeries: ActiveSeries1->setChecked(true); break;
        case TDownloadTarget::ActiveStudy: ActiveStudy1->setChecked(true); break;
        case TDownloadTarget::AllStudies: AllStudies1->setChecked(true); break;
    }
    switch (s.Order) {
        case TDownloadOrder::doUpwards: Upwards1->setChecked(true); break;
        case TDownloadOrder::doDownwards: Downwards1->setChecked(true); break;
        case TDownloadOrder::doAlternating: Alternating1->setChecked(true); break;
    }
    ShowTraffic1->setChecked(s.ShowTraffic);
    ShowTraffic = s.ShowTraffic;
    if (s.ShowTraffic) StateTimer->start();
    else StateTimer->stop();
    AutoTiling1->setChecked(s.AutoTiling);
    const auto sync = TdbManager::GetInstance().GetSyncController();
    TileCheckBox->setChecked(s.CompareMode);
    ImportData->CompareMode = s.CompareMode;
    if (sync) {
        sync->SetCompareMode(s.CompareMode);
        sync->SetSyncEnabled(false);
    }
    if (s.DecompressOnTheFly) {
        Decompressonloading1->setChecked(true);
        ImportData->DecompressAfterReceive = false;
    }
    CrossLines1->setChecked(s.ScoutLines);
    ImportData->ScoutLines = s.ScoutLines;
    if (s.StructuredReport) StructuredReport1Click();
    // Restoring the panel is not the user folding it: no cookie is written and nothing loads
    // (the start-up's next step loads the thumbnails of an open panel).
    auto afterExpand = std::move(FoldPanel1->AfterExpand);
    auto afterCollaps = std::move(FoldPanel1->AfterCollaps);
    FoldPanel1->AfterExpand = nullptr;
    FoldPanel1->AfterCollaps = nullptr;
    FoldPanel1->SetFoldStatus(s.ThumbnailsFolded ? TFoldStatus::fsCollapsed : TFoldStatus::fsExpanded);
    FoldPanel1->AfterExpand = std::move(afterExpand);
    FoldPanel1->AfterCollaps = std::move(afterCollaps);
}

}  // namespace vex
