#pragma once
// What the control's report button starts: the structured-report dialog (created once, placed
// from "config.ini" or centred over the control) or a dictation for the active pane's study.

#include <QPointer>
#include <QRect>
#include <chrono>
#include <string>

#include "ViewerPlugin/StructuredReport/forms/ReportForms.h"

namespace vex {

class TImportData;
class TdcmHdrObj;
struct DICOMdata;
class TStructuredReportMainForm;

// What the control hands the button at the moment of the click.
struct TReportButtonContext {
    std::string PaneFile;                 // the active pane's DCMfilename ("" when empty)
    const TdcmHdrObj* Header = nullptr;   // its dataset
    const DICOMdata* Record = nullptr;    // its image information record
    const TImportData* Import = nullptr;  // the page's connection values
    int SeriesItems = 0;                  // items of SeriesComboBox
    int SeriesIndex = 0;                  // its selected item
    QRect Control;                        // the control's left, top, width and height
    QWidget* Owner = nullptr;             // the control's window (owner of dialog and messages)
    std::string LibraryFolder;            // the machine product folder, ending with "/"
};

class TReportEntry {
public:
    ~TReportEntry();

    // 0 structured report (default), 1 dictation; other values make the button do nothing.
    int Glyph = 0;
    // Filled from "config.ini" at start-up; exchanged with the dialog on each click and at shutdown.
    TDialogPlacement ReportDialogPlacement;

    void ReportButtonClick(const TReportButtonContext& context);
    // Closes the dialog and keeps its placement (shutdown). The calls its closing makes wait for
    // the report service kEndingServiceWait in all.
    void CloseDialog();
    static constexpr std::chrono::milliseconds kEndingServiceWait{1000};
    // The "Show Hints" switch, for the next showing and at once for a dialog already made.
    void SetShowHints(bool value);
    TStructuredReportMainForm* ReportForm() const { return reportForm_; }

private:
    void StructuredReport(const TReportButtonContext& context);
    TStructuredReportMainForm* reportForm_ = nullptr;
};

}  // namespace vex
