#pragma once
// TSRDocument: the header values of the report being written: the 26 fields of a report row
// (wire/DataPacket.h, kReportHeaderFields) and the referring physician, which is read but not sent.

#include <map>
#include <string>

namespace vex {

class TdcmHdrObj;

// The root of the report UIDs.
inline constexpr const char* kReportUidRoot = "1.2.826.0.1.3680043.2.9471.111";

struct TSRDocument {
    std::map<std::string, std::string> Values;  // by field name; a missing field is empty
    std::string ReferringPhysician;

    const std::string& Get(const std::string& field) const;
    void Set(const std::string& field, std::string value) { Values[field] = std::move(value); }

    // Patient and study fields from a header; SeriesNumber := (0020,0011) + offset ("1" when the
    // element is missing or no number). Returns the institution (0008,0080), also the observer's
    // organisation.
    std::string ReadHeader(const TdcmHdrObj& header, int seriesNumberOffset);

    // Fields 11 to 26 of the row: new UIDs (kind 1 for the series, kind 2 twice for the instance
    // and its creation, seeded with the fingerprint), constants, the dialog's flags and observer,
    // and the date and time of now (date read first, then time).
    void FillMissingInfo(const std::string& observerName, const std::string& observerOrganization,
                         const std::string& completionFlag, const std::string& verificationFlag,
                         const std::string& fingerprint);
};

// The dialog's caption for a patient: "Structured Report   -   Patient: " + name with "^" as ","
// + "   ID: " + id.
std::string ReportCaption(const std::string& patientName, const std::string& patientId);

}  // namespace vex
