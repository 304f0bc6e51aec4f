#include "ViewerPlugin/StructuredReport/forms/ReportEntry.h"

#include "ViewerPlugin/StructuredReport/Dictation.h"
#include "ViewerPlugin/StructuredReport/forms/ReportDialog.h"
#include "ViewerPlugin/core/Log.h"
#include "ViewerPlugin/core/Numbers.h"
#include "ViewerPlugin/transfer/ImportData.h"
#include "ViewerPlugin/view/image/DICOMdata.h"
#include "platform/Notifier.h"

namespace vex {

namespace {

// The study instance UID of a header, read as the dialog reads it ("" without a header).
std::string StudyOf(const TdcmHdrObj* header) {
    if (header == nullptr) return {};
    TSRDocument doc;
    doc.ReadHeader(*header, 0);
    return doc.Get("StudyUID");
}

}  // namespace

TReportEntry::~TReportEntry() { delete reportForm_; }

void TReportEntry::ReportButtonClick(const TReportButtonContext& context) {
    if (Glyph == 0) {
        StructuredReport(context);
    } else if (Glyph == 1) {
        static const DICOMdata empty;
        StartDictation(!context.PaneFile.empty(), context.Record != nullptr ? *context.Record : empty,
                       context.LibraryFolder, context.Import != nullptr ? context.Import->BaseURL() : std::string());
    }
}

void TReportEntry::StructuredReport(const TReportButtonContext& c) {
    if (c.PaneFile.empty()) {
        platform::ShowNotice("Active selected view is empty. Select a valid view first");
        return;
    }
    if (c.Import == nullptr || !c.Import->CanCreateReports) {
        platform::ShowNotice("Creating structured reports is not enabled for your account.");
        return;
    }
    if (reportForm_ == nullptr) {
        reportForm_ = new TStructuredReportMainForm(c.Owner);
        TLog::GetInstance().Log(TLog::Debug, "ReportButtonClick", "Creating StructuredMainForm");
    }
    TStructuredReportMainForm& f = *reportForm_;
    // The dialog writes the reports of one study. When the active pane now shows another study,
    // the open dialog first closes on its own (asking to store unsaved edits, which then carry its
    // study's header) and opens again on the new one; when the user keeps it open, it stays with
    // its study.
    if (f.isVisible() && StudyOf(c.Header) != f.Doc.Get("StudyUID")) {
        TLog::GetInstance().Log(TLog::Debug, "ReportButtonClick", "The active pane shows another study");
        if (!f.close()) return;
    }
    f.SeriesNumberOffset = c.SeriesItems - c.SeriesIndex;
    f.Fingerprint = c.Import->Fingerprint;
    f.Username = c.Import->Username;
    f.Login = c.Import->Login;
    f.Database = c.Import->Database;
    f.SID = c.Import->SID;
    f.CanCreateReports = c.Import->CanCreateReports;
    f.SetServerURL(c.Import->ServerURL, c.Import->Alias);
    f.SetViewer(c.Header);
    f.SetSeriesCount(c.SeriesItems + 1);
    f.SetShowHints(ReportDialogPlacement.ShowHints != 0);

    // The dialog remembers where it stood; the hints switch stays the user's latest choice.
    const int hints = ReportDialogPlacement.ShowHints;
    f.GetDialogPlacement(ReportDialogPlacement);
    ReportDialogPlacement.ShowHints = hints;
    if (ReportDialogPlacement.Width != 0 && ReportDialogPlacement.Height != 0) {
        TLog::GetInstance().Log(TLog::Debug, "ReportButton", "Using custom size and position for report dialog");
        f.setGeometry(ReportDialogPlacement.Left, ReportDialogPlacement.Top, ReportDialogPlacement.Width,
                      ReportDialogPlacement.Height);
    } else {
        TLog::GetInstance().Log(TLog::Debug, "ReportButton", "Defaulting size and position for report dialog");
        const int W = c.Control.width(), H = c.Control.height();
        const int width = W - RoundToInt32(W / 4.0);
        const int height = H - 100;
        const int left = RoundToInt32((W - width) / 2.0) + c.Control.left();
        const int top = RoundToInt32((H - height) / 2.0) + c.Control.top();
        f.setMinimumWidth(std::min(968, width));
        f.setGeometry(left, top, width, height);
        f.SetDialogPlacement(ReportDialogPlacement);
    }
    if (!f.isVisible()) f.show();
}

void TReportEntry::CloseDialog() {
    if (reportForm_ == nullptr) return;
    if (reportForm_->isVisible()) {
        // The viewer is ending: a report the user has not stored is still offered for storing,
        // but the service gets a moment for it, not its silence limit. A store that does not get
        // through in time leaves the report in its draft, which the next showing brings back.
        TSoapClient& service = reportForm_->DataModule().Connection;
        service.SetWaitBudget(kEndingServiceWait);
        reportForm_->close();
        service.SetWaitBudget(std::nullopt);
    }
    const int hints = ReportDialogPlacement.ShowHints;
    reportForm_->GetDialogPlacement(ReportDialogPlacement);
    ReportDialogPlacement.ShowHints = hints;
}

void TReportEntry::SetShowHints(bool value) {
    ReportDialogPlacement.ShowHints = value ? 1 : 0;
    if (reportForm_ != nullptr) reportForm_->SetShowHints(value);
}

}  // namespace vex
