/*
 * Turns the stored settings cookie text into a TCookieSettings by substring tests, writes and
 * reads cookies under kSettingsCookieURL through TCommonHelper, and keeps the report dialog
 * placement in config.ini. ReadConfiguration and WriteConfiguration walk the same kIniValues
 * table, so every placement value is read and written with the same section, key and default.
 */
#include "ViewerPlugin/control/Settings.h"

#include "ViewerPlugin/core/Log.h"
#include "ViewerPlugin/transfer/CommonHelper.h"

namespace vex {

namespace {

bool Has(std::string_view text, std::string_view what) { return text.find(what) != std::string_view::npos; }

// One persisted value: its ini section and key, the TReportDialogPlacement member it fills through
// a member pointer, and the default used when nothing can be read.
struct TIniValue {
    std::string_view Section;
    std::string_view Key;
    int32_t TReportDialogPlacement::*Field;
    int32_t Default;
};

// A TReportDialogPlacement member is stored in config.ini only if it has a row here.
constexpr TIniValue kIniValues[] = {
    {"Report", "DialogWidth", &TReportDialogPlacement::Width, 0},
    {"Report", "DialogHeight", &TReportDialogPlacement::Height, 0},
    {"Report", "DialogLeft", &TReportDialogPlacement::Left, 0},
    {"Report", "DialogTop", &TReportDialogPlacement::Top, 0},
    {"General", "ShowHints", &TReportDialogPlacement::ShowHints, 1},
};

}  // namespace

TCookieSettings ParseSettingsCookies(std::string_view c) {
    TCookieSettings s;
    // "Set, or its cookie name absent": the text "Transfer=original" holds "Transfer" but not
    // "compression", so this gives false, while empty text gives true.
    s.Compression = Has(c, cookie::Compression) || !Has(c, cookie::Transfer);
    s.PreloadOnIdle = Has(c, cookie::Background) || !Has(c, cookie::IdleStatus);
    // ActiveSeries is tested first, so if both values occur anywhere in the text, ActiveSeries
    // wins.
    if (Has(c, cookie::ActiveSeries))
        s.Target = TDownloadTarget::ActiveSeries;
    else if (Has(c, cookie::ActiveStudy))
        s.Target = TDownloadTarget::ActiveStudy;
    else
        s.Target = TDownloadTarget::AllStudies;
    if (Has(c, cookie::UpwardsDownload))
        s.Order = TDownloadOrder::doUpwards;
    else if (Has(c, cookie::DownwardsDownload))
        s.Order = TDownloadOrder::doDownwards;
    else
        s.Order = TDownloadOrder::doAlternating;
    // "ShowTraffic=false" with no "true" elsewhere in the text gives false.
    s.ShowTraffic = Has(c, cookie::True) || !Has(c, cookie::ShowTraffic);
    s.AutoTiling = Has(c, cookie::TilingOn) || !Has(c, cookie::AutoTiling);
    // These four have no absence fallback: a missing cookie gives false.
    s.CompareMode = Has(c, cookie::CompareModeOn);
    s.DecompressOnTheFly = Has(c, cookie::OnTheFly);
    s.ScoutLines = Has(c, cookie::CrossLinesOn) || !Has(c, cookie::CrossLines);
    s.StructuredReport = Has(c, cookie::StructuredReport);
    s.ThumbnailsFolded = Has(c, cookie::ThumbnailsOff);
    return s;
}

void StoreSettingsCookie(std::string_view name, std::string_view value) {
    TCommonHelper::SetCookie(std::string(value), std::string(name), std::string(kSettingsCookieURL));
}

std::string ReadSettingsCookies() {
    std::string text;
    TCommonHelper::GetCookie("*", std::string(kSettingsCookieURL), text);
    return text;
}

std::string ConfigurationFileName() {
    std::string folder;
    // The folder text is used as a prefix exactly as returned, with no separator added.
    if (!TCommonHelper::GetUserProductFolder(folder)) return {};
    return folder + "config.ini";
}

bool ReadConfiguration(TReportDialogPlacement& placement) {
    std::string folder;
    // Only logged here; the result is ignored because ConfigurationFileName asks for the folder
    // again.
    TCommonHelper::GetUserProductFolder(folder);
    TLog::GetInstance().Log(TLog::Debug, "ReadConfiguration", "Folder: " + folder);
    const std::string file = ConfigurationFileName();
    for (const TIniValue& v : kIniValues) {
        int32_t value = v.Default;
        // With no file name, the default is kept; a failed read resets the value to the default so
        // nothing half-read is stored.
        if (!file.empty() && !TCommonHelper::ReadIniInt(file, std::string(v.Section), std::string(v.Key), value, v.Default))
            value = v.Default;
        placement.*v.Field = value;
    }
    return true;
}

bool WriteConfiguration(const TReportDialogPlacement& placement) {
    std::string folder;
    TCommonHelper::GetUserProductFolder(folder);
    TLog::GetInstance().Log(TLog::Debug, "WriteConfiguration", "Folder: " + folder);
    const std::string file = ConfigurationFileName();
    // With no folder, nothing is written and the result is still true.
    if (file.empty()) return true;
    for (const TIniValue& v : kIniValues)
        TCommonHelper::WriteIni(file, std::string(v.Section), std::string(v.Key), placement.*v.Field);
    return true;
}

}  // namespace vex
