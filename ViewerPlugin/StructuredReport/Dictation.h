#pragma once
// Starting a dictation for the study of the active pane through the dictation bridge (TNCH), and
// what happens when the dictation application is missing.
//
// The set-up program of the dictation application is never fetched or started by the viewer:
// running a downloaded program unchecked would run whatever the network delivered. When the server
// offers a set-up (it reports more than 1000 bytes for it), its address goes to the desktop's
// opener so that the user downloads and installs it knowingly; otherwise the user is told which
// application to install.

#include <string>

namespace vex {

struct DICOMdata;

// The eleven data items handed to a new dictation, in the order they are sent.
inline constexpr const char* kDictationKeys[] = {
    "InstitutionName", "ReferringPhysician", "Modality",         "StudyDescription", "StudyDate", "StudyUID",
    "AccessionNumber", "PatientSex",         "PatientBirthdate", "PatientName",      "PatientID"};

// The address of the dictation set-up program offered by the server at `baseURL`.
std::string DictationSetupUrl(const std::string& baseURL);

// `paneHasFile` false: logs the warning "Active View does not have data assigned!" and stops.
// Otherwise checks, activates and starts a dictation named after the record's patient in the
// bridge "nch.dll" of `libraryFolder` (ending with "/"), then hands it the eleven items. A missing
// application leads to DownloadDictationSetup(baseURL). Logs under the tag "StartDictation".
void StartDictation(bool paneHasFile, const DICOMdata& record, const std::string& libraryFolder,
                    const std::string& baseURL);

// Asks the server for the size of the set-up program: at most 1000 bytes logs "No remote setup
// available" and tells the user to install the application; more hands the set-up's address
// (without user info) to the shell opener. True unless the opener refused the address.
bool DownloadDictationSetup(const std::string& baseURL);

}  // namespace vex
