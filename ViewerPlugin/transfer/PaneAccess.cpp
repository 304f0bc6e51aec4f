// The pane writes of the view manager. The pane's presentation state (when it has one) is where
// flips, rotation, colour and window live: they are written there and the image is loaded again,
// so the rendering reads them back; without a state the pane's own fields carry them.

#include "ViewerPlugin/transfer/PaneAccess.h"

#include <cmath>
#include <memory>
#include <string>

#include "ViewerPlugin/core/Numbers.h"
#include "ViewerPlugin/dicom/DatasetTree.h"
#include "ViewerPlugin/dicom/PresentationState.h"
#include "ViewerPlugin/view/pane/TdView.h"

namespace vex::paneops {

namespace {

// Update codes of the pane's OnPRUpdate.
constexpr int32_t kUpdateWindow = 0;
constexpr int32_t kUpdateFlip = 2;
constexpr int32_t kUpdateColor = 3;
constexpr int32_t kUpdateRotation = 4;

// A reference to the shown image and frame for one presentation-state write; null without a state.
std::unique_ptr<TdcmHdrObj> ShownImageReference(const TdView& view) {
    // Null when the pane has no presentation state or no header, so each caller falls back to the
    // pane's own field. The reference covers the current frame under the file name with its frame
    // suffix.
    if (view.FCurrentPR == nullptr || !view.FHdrObj) return nullptr;
    return TdcmPRObj::MakeImageReference(view.FHdrObj.get(), view.FCurrentFrame, view.getFilenameWithFRMSuffix());
}

// Brings any finite angle into 0 up to 360: 450 gives 90, and -90 stays -90 after fmod and then
// becomes 270. NaN and infinities give 0.
double NormalisedAngle(double degrees) {
    if (!std::isfinite(degrees)) return 0.0;
    double a = std::fmod(degrees, 360.0);
    if (a < 0) a += 360.0;
    return a;
}

}  // namespace

bool HasFile(const TdView& view) { return !view.GetDCMfilename().empty(); }

void Reload(TdView& view) {
    if (HasFile(view)) view.SetDCMfilename(view.getFilenameWithFRMSuffix());
}

void SetWindow(TdView& view, int32_t width, int32_t center) {
    view.FDCMwinCenter = center;
    view.FDCMcustomCenter = center;
    // The offsets keep the distance from the window in FDicomInfo: a centre of 40 there and a new
    // centre of 50 store an offset of 10.
    view.FWindowCenterOffset = center - static_cast<double>(view.FDicomInfo.WindowCenter);
    view.FDCMwinWidth = width;
    view.FDCMcustomWidth = width;
    view.FWindowWidthOffset = width - static_cast<double>(view.FDicomInfo.WindowWidth);
    if (HasFile(view)) {
        view.RedrawImage();
        view.DisplayMeasurements();
        view.RequestRepaint();
    }
    // The state is written only when the header's SOP Instance UID (0008,0018) is not empty.
    if (view.FHdrObj && !view.FHdrObj->GetTagValue(TTag_Record{0x0008, 0x0018}).empty()) {
        if (auto ref = ShownImageReference(view)) view.FCurrentPR->SetWindow(ref.get(), width, center, 1);
    }
    // The other panes are told even when no file is shown.
    view.DoPRUpdate(kUpdateWindow);
}

void SetFlipRight(TdView& view, bool value) {
    if (auto ref = ShownImageReference(view)) view.FCurrentPR->SetImageFlip(ref.get(), value);
    view.FFlipRight = value;
    // Without a file the field is stored, but no reload and no update are sent.
    if (!HasFile(view)) return;
    Reload(view);
    view.DoPRUpdate(kUpdateFlip);
}

void SetFlipDown(TdView& view, bool value) {
    if (auto ref = ShownImageReference(view)) {
        // A top-bottom mirror is a half turn and a left-right mirror.
        int32_t r = static_cast<int32_t>(Round(view.FRotationAngle + 180));
        if (r >= 360) r -= 360;
        view.FCurrentPR->SetImageRotation(ref.get(), r);
        view.FCurrentPR->SetImageFlip(ref.get(), !view.FFlipRight);
    } else {
        view.FFlipDown = value;
    }
    // Without a file the field takes value whether or not a state was written.
    if (!HasFile(view)) {
        view.FFlipDown = value;
        return;
    }
    Reload(view);
    view.DoPRUpdate(kUpdateFlip);
}

void SetRotation(TdView& view, double degrees) {
    const double angle = NormalisedAngle(degrees);
    if (auto ref = ShownImageReference(view)) view.FCurrentPR->SetImageRotation(ref.get(), static_cast<int32_t>(Round(angle)));
    // Without a file the angle field goes back to 0, although a state may already hold the new
    // angle.
    if (!HasFile(view)) {
        view.FRotationAngle = 0;
        return;
    }
    view.FRotationAngle = angle;
    Reload(view);
    view.DoPRUpdate(kUpdateRotation);
}

void SetZoomPct(TdView& view, int32_t percent) {
    // Percentages under 1, such as 0 or -5, become 1. Any explicit zoom turns best fit off.
    view.FDCMzoomPct = percent < 1 ? 1 : percent;
    view.FDCMbestFitZoom = false;
    if (!HasFile(view)) return;
    view.RedrawImage();
    view.DisplayMeasurements();
    view.StorePRDisplayedArea();
    view.RequestRepaint();
}

void SetColorScheme(TdView& view, int32_t scheme) {
    view.FDCMcolorScheme = scheme;
    // Only scheme 1 builds the colour tables, and it does so before the state is written.
    if (scheme == 1) view.BuildColorTables();
    if (auto ref = ShownImageReference(view)) view.FCurrentPR->SetColorScheme(ref.get(), scheme);
    if (!HasFile(view)) return;
    Reload(view);
    view.DoPRUpdate(kUpdateColor);
}

void SetOverlayOn(TdView& view, bool value) {
    // An unchanged value returns at once, with no relayout.
    if (view.FDCMoverlayOn == value) return;
    view.FDCMoverlayOn = value;
    if (HasFile(view)) {
        view.UpdateOverlayText();
        view.ShowOverlayLabels(value);
    } else {
        // Without a file the labels stay hidden even when value is true.
        view.ShowOverlayLabels(false);
    }
    view.LayoutOverlayLabels();
}

void SetUseLastWindow(TdView& view, bool value) {
    view.FDCMuseLastWindow = value;
    // Every call, with true or with false, also turns recommended contrast on.
    view.FDCMuseRecommendedContrast = true;
}

void SetUseRecommendedContrast(TdView& view, bool value) { view.FDCMuseRecommendedContrast = value; }

void DrawReferenceLineOf(TdView& view, const DICOMdata& source) {
    view.FKPscanLineFilename = source;
    view.SetScanLineMode(1);
    view.SetScanLineWidth(1);
    view.RequestRepaint();
}

}  // namespace vex::paneops
