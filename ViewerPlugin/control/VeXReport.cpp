// The report button: the structured-report dialog or a dictation for the active pane's study.
#include "ViewerPlugin/StructuredReport/forms/ReportEntry.h"
#include "ViewerPlugin/control/ToolButton.h"
#include "ViewerPlugin/control/VeX.h"
#include "ViewerPlugin/view/pane/TdView.h"
#include "platform/Folders.h"

#include <QComboBox>

namespace vex {

// Creates the report entry if none exists and routes the report button's clicks to
// ReportButtonClick; without a button only the entry is made.
void TVeX::ConnectReportEntry() {
    if (!ReportEntry_) ReportEntry_ = std::make_shared<TReportEntry>();
    if (ReportButton != nullptr) ReportButton->OnClick = [this](TVEToolButton*) { ReportButtonClick(); };
}

void TVeX::ReportButtonClick() {
    if (!ReportEntry_) ReportEntry_ = std::make_shared<TReportEntry>();
    TReportEntry& entry = *ReportEntry_;
    // Before the glyph list is loaded the button shows its design default, the structured report.
    entry.Glyph = ReportButton != nullptr && ReportButton->GlyphIndex() >= 0 ? ReportButton->GlyphIndex() : 0;
    // The entry gets the form's placement, hints switch included, so a newly created entry starts
    // where the last dialog was.
    entry.ReportDialogPlacement = {ReportDialogPlacement.Width, ReportDialogPlacement.Height, ReportDialogPlacement.Top,
                                   ReportDialogPlacement.Left, ReportDialogPlacement.ShowHints};
    TReportButtonContext c;
    // With no active pane, the file, header and record stay at their defaults.
    if (TdView* view = GetActiveView()) {
        c.PaneFile = view->GetDCMfilename();
        c.Header = view->FHdrObj.get();
        c.Record = &view->DicomInfo();
    }
    c.Import = ImportData.get();
    if (SeriesComboBox != nullptr) {
        c.SeriesItems = SeriesComboBox->count();
        c.SeriesIndex = SeriesComboBox->currentIndex();
    }
    c.Control = geometry();
    c.Owner = this;
    c.LibraryFolder = platform::MachineProductDir();
    entry.ReportButtonClick(c);
    const TDialogPlacement& p = entry.ReportDialogPlacement;
    // Only size and position come back from the entry; the hints switch stays the form's.
    ReportDialogPlacement = {p.Width, p.Height, p.Top, p.Left, ReportDialogPlacement.ShowHints};
}

// Without an entry nothing is set; a later click passes the switch in with the placement.
void TVeX::ReportHintsChanged() {
    if (ReportEntry_) ReportEntry_->SetShowHints(ReportDialogPlacement.ShowHints != 0);
}

void TVeX::CloseReportDialog() {
    if (!ReportEntry_) return;
    ReportEntry_->CloseDialog();
    // A width and height of zero leave the form's placement as it was.
    const TDialogPlacement& p = ReportEntry_->ReportDialogPlacement;
    // The dialog's placement; the hints switch is the menu's.
    if (p.Width != 0 || p.Height != 0)
        ReportDialogPlacement = {p.Width, p.Height, p.Top, p.Left, ReportDialogPlacement.ShowHints};
    // The next click or ConnectReportEntry creates a new entry.
    ReportEntry_.reset();
}

}  // namespace vex
