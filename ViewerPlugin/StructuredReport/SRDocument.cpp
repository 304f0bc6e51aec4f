/*
 * Fills the report header that TSRDocument keeps as a name-to-value map, in two steps. ReadHeader
 * copies patient and study elements from a DICOM header. FillMissingInfo then adds generated UIDs,
 * constants, the dialog's choices and the current date and time. Get returns a shared empty string
 * for absent fields, so a lookup never fails; Set overwrites.
 */
#include "ViewerPlugin/StructuredReport/SRDocument.h"

#include "ViewerPlugin/core/DateTime.h"
#include "ViewerPlugin/core/Numbers.h"
#include "ViewerPlugin/core/Strings.h"
#include "ViewerPlugin/dicom/DatasetTree.h"
#include "ViewerPlugin/dicom/Uid.h"

namespace vex {

const std::string& TSRDocument::Get(const std::string& field) const {
    // A function-local static gives the returned reference a lifetime beyond the call, which a
    // temporary could not have.
    static const std::string empty;
    const auto it = Values.find(field);
    return it == Values.end() ? empty : it->second;
}

std::string TSRDocument::ReadHeader(const TdcmHdrObj& header, int seriesNumberOffset) {
    auto tag = [&header](int32_t group, int32_t element) { return Trim(header.GetTagValue({group, element})); };
    int32_t series = 0;
    // The sum is widened to 64 bits so it cannot overflow: series "2147483647" with offset 1 gives
    // "2147483648". A missing or non-numeric element gives "1", with no offset added.
    if (header.HasTag({0x0020, 0x0011}) && TryStrToInt(tag(0x0020, 0x0011), series))
        Set("SeriesNumber", IntToStr(static_cast<int64_t>(series) + seriesNumberOffset));
    else
        Set("SeriesNumber", "1");
    Set("PatientID", tag(0x0010, 0x0020));
    // The whole DICOM person name goes into PatientLastName and the first name stays empty.
    // ReportCaption later turns the name's "^" separators into commas.
    Set("PatientFirstName", "");
    Set("PatientLastName", tag(0x0010, 0x0010));
    Set("PatientBirthday", tag(0x0010, 0x0030));
    Set("PatientSex", tag(0x0010, 0x0040));
    Set("StudyUID", tag(0x0020, 0x000D));
    Set("StudyID", tag(0x0020, 0x0010));
    Set("StudyDate", tag(0x0008, 0x0020));
    Set("StudyTime", tag(0x0008, 0x0030));
    Set("StudyDescription", tag(0x0008, 0x1030));
    ReferringPhysician = tag(0x0008, 0x0090);
    const std::string institution = tag(0x0008, 0x0080);
    Set("ObserverOrganization", institution);
    return institution;
}

void TSRDocument::FillMissingInfo(const std::string& observerName, const std::string& observerOrganization,
                                  const std::string& completionFlag, const std::string& verificationFlag,
                                  const std::string& fingerprint) {
    Set("SeriesUID", GenerateUID(kReportUidRoot, 1, fingerprint));
    // ReadHeader always leaves SeriesNumber non-empty, so this default matters only when
    // ReadHeader has not run or the value was cleared since.
    if (Get("SeriesNumber").empty()) Set("SeriesNumber", "1");
    Set("SeriesDescription", "TAV Structured Report");
    Set("InstanceUID", GenerateUID(kReportUidRoot, 2, fingerprint));
    Set("InstanceNumber", "1");
    Set("InstanceCreationUID", GenerateUID(kReportUidRoot, 2, fingerprint));
    const LocalDateTime date = Now();
    const LocalDateTime time = Now();
    // One "yyyymmdd" string and one "hh:nn:ss" string serve all creation, content and observer
    // stamps, so they agree. ObserverDateTime joins them in the form "yyyy-mm-ddThh:nn:ss".
    const std::string day = FormatDateTime("yyyymmdd", date);
    const std::string clock = FormatDateTime("hh:nn:ss", time);
    Set("InstanceCreationDate", day);
    Set("InstanceCreationTime", clock);
    Set("CompletionFlag", completionFlag);
    Set("VerificationFlag", verificationFlag);
    Set("ObserverPos", "1");
    Set("ObserverDateTime", FormatDateTime("yyyy-mm-dd", date) + "T" + clock);
    Set("ObserverName", observerName);
    // Overwrites the institution that ReadHeader stored, so the value from the dialog's field is
    // the one sent.
    Set("ObserverOrganization", observerOrganization);
    Set("ContentDate", day);
    Set("ContentTime", clock);
}

std::string ReportCaption(const std::string& patientName, const std::string& patientId) {
    // For name "A^B" and id "7" the caption ends "Patient: A,B   ID: 7"; only "^" is replaced.
    return "Structured Report   -   Patient: " + ReplaceAll(patientName, "^", ",") + "   ID: " + patientId;
}

}  // namespace vex
