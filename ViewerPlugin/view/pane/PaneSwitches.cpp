// Small switches of the pane around rendering: presentation-state scope, point rotation for the
// presentation state, orientation texts, the lookup-table switches, scan lines, the frame scroll
// bar and the outside DICOM library's folder.

#include <cmath>
#include <numbers>

#include "ViewerPlugin/core/Numbers.h"
#include "ViewerPlugin/dicom/DatasetTree.h"
#include "ViewerPlugin/dicom/DicomHolder.h"
#include "ViewerPlugin/dicom/PRContainer.h"
#include "ViewerPlugin/dicom/PresentationState.h"
#include "ViewerPlugin/view/pane/TdView.h"

namespace vex {

// Only a real scope change on a loaded file with a header and presentation-state container resets
// the matching presentation state: its VOI LUT, displayed-area and private sequences are rebuilt
// empty, private tags are written, and rotation and flip go back to none. The scope is then
// stored, passed to every mosaic child, and the file is set again.
void TdView::SetScope(int32_t Value) {
    if (Value != FScope && !FDCMfilename.empty() && FPRContainer && FHdrObj) {
        if (TdcmPRObj* pr = FPRContainer->Find(FHdrObj.get())) {
            for (TPRSequenceKind kind : {TPRSequenceKind::SoftcopyVOILUT, TPRSequenceKind::DisplayedAreaSelection,
                                         TPRSequenceKind::PrivatePR}) {
                pr->ClearSequence(kind);
                pr->CreateSequence(kind);
            }
            if (pr->Dataset) {
                pr->Dataset->SetTagValue(TTag_Record{0x0009, 0x0010}, "TAV_VE-VIEW", "", "", "");
                pr->Dataset->AddElement(0x0009, 0x0200, std::string(), "US", "TAV Color Scheme", "1");
            }
            pr->SetRotation(0);
            pr->SetFlip(false);
            ResetOrientation();
        }
    }
    // Any value other than 1 is stored as 0, so 2 gives scope 0.
    FScope = Value == 1 ? 1 : 0;
    for (auto& child : FMosaicViews) child.second->SetScope(FScope);
    // The series UID is cleared so the file set below runs with no remembered series.
    FLastSeriesUID.clear();
    SetDCMfilename(getFilenameWithFRMSuffix());
}

// Turns the point by minus Angle about (CX, CY), then moves it into the image's frame using half
// the header's columns (0028,0011) and rows (0028,0010).
void TdView::ImageToPRCoords(int32_t& X, int32_t& Y, int32_t Width, int32_t Height, double Angle, bool AboutDataset,
                             int32_t CX, int32_t CY) const {
    int32_t columns = 0, rows = 0;
    if (FHdrObj) {
        TryStrToInt(FHdrObj->GetTagValue(TTag_Record{0x0028, 0x0011}), columns);
        TryStrToInt(FHdrObj->GetTagValue(TTag_Record{0x0028, 0x0010}), rows);
    }
    const int32_t hc = columns / 2, hr = rows / 2;
    // Both must be -1 for the pane's own centre to be used.
    if (CX == -1 && CY == -1) {
        CX = static_cast<int32_t>(Round(Width / 2.0));
        CY = static_cast<int32_t>(Round(Height / 2.0));
    }
    const double r = Angle / 180.0 * std::numbers::pi;
    const double cs = std::cos(-r), sn = std::sin(-r);
    // Worked example: Angle 90, centre (50,50), point (60,50) gives cs 0 and sn -1, so (x,y) =
    // (50,60).
    const double x = cs * (X - CX) + sn * (Y - CY) + CX;
    const double y = -sn * (X - CX) + cs * (Y - CY) + CY;
    if (AboutDataset) {
        // (a,b) is where the image centre lands under the same turn, so the shift below makes the
        // turn act about the image centre rather than the pane centre.
        const double a = cs * (hc - CX) + sn * (hr - CY) + CX;
        const double b = -sn * (hc - CX) + cs * (hr - CY) + CY;
        X = static_cast<int32_t>(Round(x) + Round(CX - a));
        Y = static_cast<int32_t>(Round(y) + Round(CY - b));
    } else {
        // Otherwise only the gap between the pane centre and the image centre is taken off; with a
        // 100x100 pane and image that gap is 0.
        X = static_cast<int32_t>(Round(x) - (Width / 2 - hc));
        Y = static_cast<int32_t>(Round(y) - (Height / 2 - hr));
    }
}

// Each letter becomes its opposite and any other character is dropped, so "LPH" gives "RAF".
std::string TdView::OrientationLetters(std::string_view Letters) {
    std::string out;
    for (char c : Letters) {
        switch (c) {
            case 'P': out += 'A'; break;
            case 'A': out += 'P'; break;
            case 'H': out += 'F'; break;
            case 'F': out += 'H'; break;
            case 'R': out += 'L'; break;
            case 'L': out += 'R'; break;
            default: break;
        }
    }
    return out;
}

std::string TdView::OrientationText(const std::string& TopSource, const std::string& LeftSource, bool TopEdge) const {
    std::string top = OrientationLetters(TopSource), left = OrientationLetters(LeftSource);
    if (FFlipDown) top = OrientationLetters(top);
    if (FFlipRight) left = OrientationLetters(left);
    const double angle = FRotationAngle;
    // Worked example: top "A", left "R" at 90 degrees gives top "R" and left "P".
    if (angle == 90) {
        const std::string oldTop = top;
        top = left;
        left = OrientationLetters(oldTop);
    } else if (angle == 180) {
        top = OrientationLetters(top);
        left = OrientationLetters(left);
    } else if (angle == 270) {
        const std::string oldLeft = left;
        left = top;
        top = OrientationLetters(oldLeft);
    }
    // At any other angle no letters are shown, only the flip and rotation lines.
    const bool right = angle == 0 || angle == 90 || angle == 180 || angle == 270;
    std::string text = right ? (TopEdge ? top : left) : std::string();
    const std::string rotation = "\rRotation: " + IntToStr(Round(angle)) + "\xC2\xB0";
    if (TopEdge) {
        if (FFlipDown) text += "\rFlipped vert.";
    } else if (FFlipRight) {
        text += "\rFlipped hor.";
        if (angle != 0) text += rotation;
    } else if (angle != 0) {
        text += rotation;
    }
    return text;
}

void TdView::SetUseICPLut(bool Value) {
    // Turning the table on without an ICP procedure leaves the mode unchanged; ApplyWindow treats
    // 32 and above as on.
    if (!Value) ICPLutMode = 0;
    else if (FICPLutProc) ICPLutMode = 32;
}

void TdView::SetUseVoiLut(bool Value) {
    // An unchanged value keeps the cached presentation.
    if (Value == UseVoiLut) return;
    UseVoiLut = Value;
    DeleteCachedPresentation();
}

void TdView::SetScanLineMode(uint8_t Value) { FScanLineMode = Value; }

void TdView::SetScanLineWidth(int32_t Value) {
    // Zero or negative widths keep the previous width.
    if (Value > 0) FScanLineWidth = Value;
}

void TdView::UpdateFrameScrollBar() {
    if (!FPRContainer) {
        ScrollBar.Visible = false;
        NotifyStateChange();
        return;
    }
    // The maximum is the image count minus one, but never below 0.
    ScrollBar.Max = std::max(0, GetPRImageCount() - 1);
    // Visibility changes only when the pane has an owner; the bar shows only in a panel, with more
    // than one image, when allowed.
    if (OwnerKind != TPaneOwnerKind::None)
        ScrollBar.Visible = ScrollBar.Max > 0 && OwnerKind == TPaneOwnerKind::Panel && FFrameScrollBarAllowed;
    NotifyStateChange();
}

void TdView::RegisterDicomLibrary(const std::string& Folder) { TDICOM::GetInstance(Folder, "dicom.dll"); }

}  // namespace vex
