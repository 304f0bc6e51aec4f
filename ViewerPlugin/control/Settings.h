#pragma once
// The viewer settings kept between sessions: eleven persistent cookies under the fixed loopback
// URL, and "config.ini" in the user product folder (placement of the report dialog, hints).
//
// The cookies are read once at start-up as one text "name=value; name=value" and each setting is
// found by a case-sensitive substring test on the whole text, so a value counts wherever it
// stands and a setting whose cookie name does not occur takes its default.

#include <cstdint>
#include <string>
#include <string_view>

#include "ViewerPlugin/transfer/DownloadWalk.h"  // TDownloadOrder

namespace vex {

// Where the settings cookies live.
inline constexpr std::string_view kSettingsCookieURL = "http://localhost";

// Cookie names and the values written.
namespace cookie {
inline constexpr std::string_view CompareMode = "CompareMode";
inline constexpr std::string_view CompareModeOn = "CompareModeOn";
inline constexpr std::string_view CompareModeOff = "CompareModeOff";
inline constexpr std::string_view Transfer = "Transfer";
inline constexpr std::string_view Compression = "compression";
inline constexpr std::string_view Original = "original";
inline constexpr std::string_view DownloadMode = "DownloadMode";
inline constexpr std::string_view DownwardsDownload = "DownwardsDownload";
inline constexpr std::string_view UpwardsDownload = "UpwardsDownload";
inline constexpr std::string_view AlternatingDownload = "AlternatingDownload";
inline constexpr std::string_view ShowTraffic = "ShowTraffic";
inline constexpr std::string_view True = "true";
inline constexpr std::string_view False = "false";
inline constexpr std::string_view AutoTiling = "AutoTiling";
inline constexpr std::string_view TilingOn = "tilingOn";
inline constexpr std::string_view TilingOff = "tilingOff";
inline constexpr std::string_view IdleStatus = "IdleStatus";
inline constexpr std::string_view Background = "Background";
inline constexpr std::string_view IdleOff = "0";
inline constexpr std::string_view DownloadTarget = "DownloadTarget";
inline constexpr std::string_view ActiveSeries = "ActiveSeries";
inline constexpr std::string_view ActiveStudy = "ActiveStudy";
inline constexpr std::string_view AllStudies = "AllStudies";
inline constexpr std::string_view DownloadStyle = "downloadStyle";
inline constexpr std::string_view AfterReceive = "AfterReceive";
inline constexpr std::string_view OnTheFly = "OnTheFly";
inline constexpr std::string_view CrossLines = "CrossLines";
inline constexpr std::string_view CrossLinesOn = "CrossLinesOn";
inline constexpr std::string_view CrossLinesOff = "CrossLinesOff";
inline constexpr std::string_view Thumbnails = "Thumbnails";
inline constexpr std::string_view ThumbnailsOn = "ThumbnailsOn";
inline constexpr std::string_view ThumbnailsOff = "ThumbnailsOff";
inline constexpr std::string_view ReportType = "ReportType";
inline constexpr std::string_view StructuredReport = "StructuredReport";
inline constexpr std::string_view AudioReport = "AudioReport";
}  // namespace cookie

enum class TDownloadTarget : uint8_t { ActiveSeries, ActiveStudy, AllStudies };

// What the stored cookies say, each setting with its default when its cookie is absent.
struct TCookieSettings {
    bool Compression = true;            // "Transfer"
    bool PreloadOnIdle = true;          // "IdleStatus"
    TDownloadTarget Target = TDownloadTarget::AllStudies;
    TDownloadOrder Order = TDownloadOrder::doAlternating;
    bool ShowTraffic = true;            // the text "true" anywhere, or no "ShowTraffic" cookie
    bool AutoTiling = true;
    bool CompareMode = false;
    bool DecompressOnTheFly = false;    // "OnTheFly" present; otherwise the current choice stays
    bool ScoutLines = true;
    bool StructuredReport = false;      // "StructuredReport" present: the report mode is set again
    bool ThumbnailsFolded = false;
};

// Reads the settings out of the whole cookie text of the loopback URL.
TCookieSettings ParseSettingsCookies(std::string_view cookies);

// Writes one settings cookie (persistent) under the loopback URL.
void StoreSettingsCookie(std::string_view name, std::string_view value);
// The whole cookie text of the loopback URL; empty when none is stored.
std::string ReadSettingsCookies();

// Placement of the report dialog and the hints switch, kept in "config.ini".
struct TReportDialogPlacement {
    int32_t Width = 0;  // 0: no placement stored
    int32_t Height = 0;
    int32_t Top = 0;
    int32_t Left = 0;
    int32_t ShowHints = 1;
};

// The full name of "config.ini" in the user product folder; empty when the folder cannot be made.
std::string ConfigurationFileName();
// Reads the five values with their defaults (a missing or unreadable file gives the defaults).
// Always true.
bool ReadConfiguration(TReportDialogPlacement& placement);
// Writes the five values. Always true (a failed write is logged by the ini routine).
bool WriteConfiguration(const TReportDialogPlacement& placement);

}  // namespace vex
