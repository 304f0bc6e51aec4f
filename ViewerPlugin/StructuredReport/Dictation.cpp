/*
 * Starts a dictation for the active pane's study through the TNCH bridge. StartDictation checks
 * for the dictation application, activates it, opens a dictation named after the patient and sends
 * the eleven study items. When the application is missing, control passes to
 * DownloadDictationSetup. That function only offers the server's set-up address to the desktop
 * opener, or tells the user what to install.
 */
#include "ViewerPlugin/StructuredReport/Dictation.h"

#include <cstdint>

#include "ViewerPlugin/StructuredReport/Nch.h"
#include "ViewerPlugin/StructuredReport/ReportUrl.h"
#include "ViewerPlugin/core/Log.h"
#include "ViewerPlugin/transfer/CommonHelper.h"
#include "ViewerPlugin/view/image/DICOMdata.h"
#include "platform/Notifier.h"
#include "platform/ShellOpen.h"

namespace vex {

namespace {

constexpr const char* kTag = "StartDictation";
constexpr int32_t kBufferSize = 520;

void Log(uint8_t level, const std::string& text) { TLog::GetInstance().Log(level, kTag, text); }

}  // namespace

// The set-up is looked up under "/Ve-X/edsetup.exe" below the base address.
std::string DictationSetupUrl(const std::string& baseURL) { return baseURL + "/Ve-X/edsetup.exe"; }

void StartDictation(bool paneHasFile, const DICOMdata& record, const std::string& libraryFolder,
                    const std::string& baseURL) {
    if (!paneHasFile) {
        Log(TLog::Warning, "Active View does not have data assigned!");
        return;
    }
    TNCH& nch = TNCH::GetInstance(libraryFolder, "nch.dll");
    // The block comes from the singleton, so it outlives this call. The bridge may keep pointers
    // into it.
    void* buffer = nch.NewBuffer(kBufferSize);
    if (!nch.CheckNCHDictation(buffer, kBufferSize)) {
        Log(TLog::Error, "NCH seems not to be installed.");
        DownloadDictationSetup(baseURL);
        return;
    }
    if (!nch.ActivateNCHDictation(buffer)) {
        Log(TLog::Error, "Activating NCH failed!");
        return;
    }
    // The record is copied, so the pointers below refer to this local copy for the whole loop.
    const DICOMdata data = record;
    if (!nch.NewDictate(data.PatientName)) {
        Log(TLog::Error, "Failed to create a new dictation");
        return;
    }
    // The order must match kDictationKeys entry by entry. The static_assert checks only that the
    // counts match.
    const std::string* values[] = {&data.InstitutionName, &data.ReferringPhysician, &data.Modality,
                                   &data.StudyDescription, &data.StudyDate,         &data.StudyInstanceUID,
                                   &data.AccessionNumber,  &data.PatientSex,        &data.PatientBirthDate,
                                   &data.PatientName,      &data.PatientID};
    static_assert(std::size(values) == std::size(kDictationKeys));
    for (size_t i = 0; i < std::size(values); ++i) nch.SetDictateData(kDictationKeys[i], *values[i]);
}

bool DownloadDictationSetup(const std::string& baseURL) {
    const std::string url = DictationSetupUrl(baseURL);
    const int64_t size = TCommonHelper::GetFileSizeOfRemoteFile(url);
    // A reported size of at most 1000 bytes counts as no set-up offered.
    if (static_cast<uint64_t>(size) <= 1000) {
        Log(TLog::Error, "No remote setup available");
        platform::ShowNotice(
            "The dictation application \"NCH Express Dictate\" (https://www.nch.com.au/dictation/) needs to be "
            "installed before a dictation can be started.",
            platform::TNoticeKind::Information);
        // True here because the user has been told what to do; only a refused opener gives false.
        return true;
    }
    // The opener gets the address without user info, and the log gets LoggableUrl's form of it.
    const std::string address = UrlWithoutUserInfo(url);
    Log(TLog::Debug, "Offering the dictation set-up at " + LoggableUrl(url));
    if (!platform::ShellOpen(address)) {
        Log(TLog::Error, "Cannot open the dictation set-up address");
        return false;
    }
    return true;
}

}  // namespace vex
