#pragma once
// TDataModule1: the report service connection and its three data sets (configuration, templates,
// reports), with the helpers the report forms share.
//
// The service authorises every call itself (session, login, report right); the client only sends
// what the page handed it. Report rows that belong to another study than the one asked for are
// dropped with a warning. The row being written is kept in a draft file (user product folder,
// 0600) before each apply and when the dialog closes with changes, and removed once stored, so
// a failed store never loses the text.

#include <cstdint>
#include <string>

#include "ViewerPlugin/StructuredReport/RecordSet.h"
#include "ViewerPlugin/StructuredReport/SoapClient.h"

namespace vex {

class TDataModule1 {
public:
    TSoapClient Connection;
    TRecordSet TemplateClientDataSet{"templateDsProvider"};
    TRecordSet ReportClientDataSet{"reportDsProvider"};
    TRecordSet configClientDataSet{"configDsProvider"};
    std::string StudyUID;
    std::string ReportCommandText;

    ~TDataModule1();

    // Hands the three request values to the providers (configuration, template, report), sets the
    // report query and opens the configuration, report and template sets. Throws on any failure.
    void Connect(const std::string& URL, const std::string& ReportRequest, const std::string& ConfigRequest,
                 const std::string& TemplateRequest, const std::string& studyUID);
    void Disconnect();
    void DataModuleDestroy();

    // "SELECT * FROM vexreports WHERE studyUID = '<uid>'" (quotes doubled); throws for a StudyUID
    // that is no DICOM UID.
    void SetReportQuery();
    // Fetches the set's rows (the report set with its query).
    void Open(TRecordSet& set);
    // Applies the set's changes. An error count above 0 throws with the service's message after
    // the applied part has been merged.
    void ApplyUpdates(TRecordSet& set, int32_t maxErrors);

    static bool IsModified(const TRecordSet& set) { return set.Modified(); }
    void CheckIdIsZero(TRecordSet& set);
    void CheckSetIsInInsertMode(TRecordSet& set);
    void CheckSetIsInEditMode(TRecordSet& set);
    // Drops the rows that were never stored and hold neither a description nor any text; the
    // current row stays current unless it was dropped (then the first row is). A set that is not
    // open is left as it is: the service is not asked.
    void CleanDataSet(TRecordSet& set);

    // The draft of StudyUID's report: UserProductDir() + "ReportDrafts/" + StudyUID + ".xml".
    std::string DraftFile() const;
    bool SaveDraft();
    void DeleteDraft();
    // Puts a saved draft back into the report set (over its stored row, or as a new row); true
    // when one was restored. The set is then modified.
    bool RestoreDraft();
};

}  // namespace vex
