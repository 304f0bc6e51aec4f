// The pane's overlay text: default corner texts from the header, the server's templates per SOP
// class, the lossy marker, the short forms drawn into the picture while frames are tiled or the
// cine overlay runs, and the placing of the labels.

#include <algorithm>
#include <cmath>
#include <initializer_list>
#include <numbers>

#include "ViewerPlugin/core/Numbers.h"
#include "ViewerPlugin/core/Strings.h"
#include "ViewerPlugin/dicom/Charset.h"
#include "ViewerPlugin/dicom/DatasetTree.h"
#include "ViewerPlugin/view/pane/TdView.h"
#include "ViewerPlugin/view/tools/OverlayTemplate.h"
#include "ViewerPlugin/view/tools/PatientOrientation.h"
#include "ViewerPlugin/view/tools/ToolGeometry.h"
#include "ViewerPlugin/view/tools/ToolIds.h"

namespace vex {

namespace {

std::string TagValue(const TdcmHdrObj* ds, int32_t group, int32_t element) {
    return ds ? ds->GetTagValue({group, element}, 0) : std::string();
}

// The width of a caption in a font: measured by the back end's metrics, each line on its own,
// with the pixel the raised and recessed text styles draw beside the text on either side; without
// them the recording canvas's fixed width per character.
int32_t CaptionWidth(std::string_view text, const TCanvasFont& font, const TTextMeasure& measure) {
    if (!measure) return static_cast<int32_t>(Utf8CodePoints(text)) * TRecordingCanvas::CharWidth(font);
    int32_t width = 0;
    size_t start = 0;
    while (start <= text.size()) {
        size_t end = text.find_first_of("\r\n", start);
        if (end == std::string_view::npos) end = text.size();
        width = std::max(width, measure(text.substr(start, end - start), font).Width);
        start = end + 1;
    }
    return width + 2;
}

// An autosized, unturned label takes the size of its caption in its font.
void FitLabel(TLabel3D& label, const TTextMeasure& measure) {
    if (!label.AutoSize || label.Escapement() != 0) return;
    label.Width = CaptionWidth(label.Caption, label.Font, measure);
    label.Height = measure ? std::max(measure("Wg", label.Font).Height, 1) : TRecordingCanvas::LineHeight(label.Font);
}

// A line at the bottom centre (image comments, a diagnosis) stays inside the pane of width `W`
// and clear of the corner texts on its row: centred while it fits, else moved into the room
// between them, and a line longer than that room ends in "...".
void FitBottomCentre(TLabel3D& middle, int32_t W, std::initializer_list<const TLabel3D*> left,
                     std::initializer_list<const TLabel3D*> right) {
    constexpr int32_t kMargin = 8, kGap = 6;
    auto beside = [&middle](const TLabel3D& corner) {
        return !corner.Caption.empty() && corner.Top < middle.Top + middle.Height && middle.Top < corner.Top + corner.Height;
    };
    int32_t from = kMargin, to = W - kMargin;
    for (const TLabel3D* corner : left)
        if (beside(*corner)) from = std::max(from, corner->Left + corner->Width + kGap);
    for (const TLabel3D* corner : right)
        if (beside(*corner)) to = std::min(to, corner->Left - kGap);
    const int32_t room = std::max(0, to - from);
    if (middle.Width > room) {
        middle.Width = room;
        middle.SetEllipsesStyle(TEllipsesStyle::esEnd);
        middle.AutoSize = true;  // the next layout measures the whole line again
    } else {
        middle.SetEllipsesStyle(TEllipsesStyle::esNone);
    }
    middle.Left = std::clamp(middle.Left, from, std::max(from, to - middle.Width));
}

}  // namespace

void TdView::ApplyOverlayTemplate(TLabel3D& label, const std::string& templ) {
    TOverlayTemplateContext ctx;
    ctx.Dataset = FHdrObj.get();
    ctx.HeaderText = FDCMgetHeaderString;
    ctx.CurrentFrame = FCurrentFrame;
    ctx.WinWidth = FDCMwinWidth;
    ctx.WinCenter = FDCMwinCenter;
    ctx.ZoomPct = FDCMzoomPct;
    ctx.PanelWidth = BgrPanel.Width;
    ctx.ImageWidth = Image.Width;
    const TCanvasFont font = label.Font;
    ctx.LabelWidth = [font, measure = FTextMeasure](std::string_view text) { return CaptionWidth(text, font, measure); };
    const TOverlayTemplateResult r = vex::ApplyOverlayTemplate(ctx, templ);
    if (r.Bold) label.Font.Bold = true;
    if (r.WindowLabel) FWindowLabel = &label;
    if (!r.Changed) return;
    if (r.AutoSize) label.AutoSize = true;
    label.Caption = r.Caption;
    FitLabel(label, FTextMeasure);
}

void TdView::FillOverlayText() {
    const DICOMdata& d = FDicomInfo;
    const TdcmHdrObj* ds = FHdrObj.get();
    for (TLabel3D* l : FOverlayLabels) l->Caption.clear();
    LeftTopLabel1.Caption = FormatPersonName(TagValue(ds, 0x0010, 0x0010));
    LeftTopLabel2.Caption = d.PatientSex + " " + FormatDA(d.PatientBirthDate);
    LeftTopLabel3.Caption = "ID: " + TagValue(ds, 0x0010, 0x0020);
    LeftTopLabel4.Caption = "Acc: " + TagValue(ds, 0x0008, 0x0050);
    RightTopLabel3.Caption = "Study date: " + FormatDA(d.StudyDate);
    if (!d.ImageTime.empty()) RightTopLabel4.Caption = "Study time: " + FormatTM(d.StudyTime);
    LeftBottomLabel1.Caption = d.SliceLocation != 0 ? "Slice pos: " + FormatFixed(d.SliceLocation, 1, 8) : std::string();
    if (d.SOPClassUID == "1.2.840.10008.5.1.4.1.1.2" || d.SOPClassUID == "1.2.840.10008.5.1.4.1.1.4" ||
        d.SOPClassUID == "1.2.840.10008.5.1.4.1.1.20") {
        double t = d.SpacingZ;
        if (ds) {
            double read = 0;
            if (TryStrToFloat(ds->GetElementValue(0x0018, 0x0050), read)) t = read;
        }
        LeftBottomLabel1.Caption += "  ST: " + FormatFixed(t, 1, 4) + "mm";
    } else if (d.Sensitivity > 0) {
        LeftBottomLabel1.Caption += "  S-Value: " + FormatFixed(d.Sensitivity, 3, 4);
    }
    LeftBottomLabel2.Caption.clear();
    LeftBottomLabel3.Caption.clear();
    // The acquisition values are 32-bit: written as the shortest text of that value.
    if (d.TubeCurrent != 0) LeftBottomLabel2.Caption = "ma:" + FormatFloatShortest(d.TubeCurrent);
    if (d.KVP != 0) LeftBottomLabel3.Caption = "KV: " + FormatFloatShortest(d.KVP);
    if (d.EchoTime != 0) LeftBottomLabel3.Caption = "TE: " + FormatFloatShortest(d.EchoTime);
    if (d.RepetitionTime != 0) LeftBottomLabel2.Caption = "TR: " + FormatFloatShortest(d.RepetitionTime);
    LeftBottomLabel4.Caption = "W" + FormatGeneral(FDCMwinWidth) + " / C" + FormatGeneral(FDCMwinCenter);
    RightTopLabel1.Caption = TagValue(ds, 0x0008, 0x0080);
    RightTopLabel2.Caption = "Ref: " + FormatPersonName(TagValue(ds, 0x0008, 0x0090)) + " / Perf: " +
                             FormatPersonName(TagValue(ds, 0x0008, 0x1050));
    RightBottomLabel1.Caption = "Zoom factor: x" + FormatGeneral(FDCMzoomPct / 100.0);
    const uint16_t codePage = CharsetToCodePage(ds ? ds->GetTagRawValue({0x0008, 0x0005}) : std::string());
    RightBottomLabel3.Caption =
        "Position: " + (ds ? TrimRight(CodePageToWideString(ds->GetTagRawValue({0x0018, 0x5100}), codePage)) : std::string());
    if (DCMtool == kFrameScroll) RightBottomLabel2.Visible = true;
    // A file of a list named with '*' has its own record: its own image number, not the first
    // file's counted on.
    const bool ownRecord = FListInName && FVolumeFileCount > 1 && d.Frames < 2;
    RightBottomLabel2.Caption = IntToStr(d.SeriesNumber) + " IMA " +
                                IntToStr(FCurrentFrame == 1 || ownRecord ? d.ImageNumber
                                                                         : static_cast<int64_t>(d.ImageNumber) + FCurrentFrame - 1);
    RightBottomLabel4.Caption = ds ? TrimRight(CodePageToWideString(ds->GetTagRawValue({0x0018, 0x0015}), codePage)) : std::string();
    MiddleTopLabel.Caption = !d.SeriesDescription.empty() ? TagValue(ds, 0x0008, 0x103E) : TagValue(ds, 0x0018, 0x1030);
    MiddleBottomLabel1.Caption = TagValue(ds, 0x0020, 0x4000);
    MiddleBottomLabel2.Caption = d.AdmittingDiagnosis;

    TLabel3D* const slots[19] = {&LeftTopLabel1,     &LeftTopLabel2,     &LeftTopLabel3,     &LeftTopLabel4,
                                 &RightTopLabel1,    &RightTopLabel2,    &RightTopLabel3,    &RightTopLabel4,
                                 &LeftBottomLabel1,  &LeftBottomLabel2,  &LeftBottomLabel3,  &LeftBottomLabel4,
                                 &RightBottomLabel1, &RightBottomLabel2, &RightBottomLabel3, &RightBottomLabel4,
                                 &MiddleTopLabel,    &MiddleBottomLabel1, &MiddleBottomLabel2};
    for (const TdcmOverlay& set : FOverlayFormats) {
        if (set.Text[0] != d.SOPClassUID && set.Text[0] != "{ALL}") continue;
        for (size_t n = 1; n <= 19; ++n) ApplyOverlayTemplate(*slots[n - 1], set.Text[n]);
    }

    const std::string lossy = ds ? Trim(ds->GetTagRawValue({0x0028, 0x2110})) : std::string();
    int64_t marker = 0;
    if (!lossy.empty() && TryStrToInt(lossy, marker) && marker > 0) {
        MiddleTopLabel.Caption = MiddleTopLabel.Caption.empty() ? "Lossy Compression!" : MiddleTopLabel.Caption + "\rLossy Compression!";
    } else if (MiddleTopLabel.Caption.empty()) {
        MiddleTopLabel.Caption = " ";
    }
    for (TLabel3D* l : FOverlayLabels) FitLabel(*l, FTextMeasure);
}

void TdView::UpdateOverlayText() {
    // Over a read error no text may name or mark the image that could not be shown (the frame
    // counter of the scroll tool neither).
    if (FDCMfilename.empty() || FReadErrorShown || ShowsDocument()) {
        ShowOverlayLabels(false);
        return;
    }
    const DICOMdata& d = FDicomInfo;
    const bool grid = FFrameMosaicRows > 1 || FFrameMosaicCols > 1;
    const bool shortForm = grid || FCineOverlay;
    if (shortForm) {
        ShowOverlayLabels(false);
        // The short form is the overlay of a grid or of cine: with the overlay off, nothing is
        // written into the picture.
        if (!FDCMoverlayOn) return;
        const int32_t s = MiddleTopLabel.Font.Size;
        TCanvas& cv = *FImageCanvas;
        cv.Font.Name = MiddleTopLabel.Font.Name;
        cv.Font.Size = s;
        cv.Brush.Style = TBrushStyle::Clear;
        cv.Font.Color = FDCMoverlayColor == 1 ? clBlack : clWhite;
        if (grid) {
            DrawGridNumbers(cv, s);
        } else {
            DrawMeasurementLabel(6, 6, 6, 6, FormatPersonName(d.PatientName) + ", ID: " + d.PatientID, true);
            DrawMeasurementLabel(6, s + 9, 6, s + 9,
                                 "Study Date: " + FormatDA(d.StudyDate) + ", Ser. No.: " + IntToStr(d.SeriesNumber), true);
            DrawMeasurementLabel(6, 2 * s + 12, 6, 2 * s + 12, "Img: " + IntToStr(d.ImageNumber), true);
            if (d.FrameTime > 0)
                DrawMeasurementLabel(6, 3 * s + 16, 6, 3 * s + 16,
                                     "Recomm. Frame Rate: " + IntToStr(Round(1000.0 / d.FrameTime)), true);
            return;
        }
    }
    FillOverlayText();
    LeftMiddleLabel2.Caption.clear();
    MiddleTopLabel2.Caption.clear();
    const std::string& orientation = !d.PatientOrientation.empty() ? d.PatientOrientation : d.ImageOrientationPatient;
    std::string rowText, colText;
    if (!orientation.empty()) PatOrientation(orientation, rowText, colText);
    // The markers of the left and top edges, from the directions of the columns and rows as turned.
    LeftMiddleLabel2.Caption = OrientationText(colText, rowText, false);
    MiddleTopLabel2.Caption = OrientationText(colText, rowText, true);
    FitLabel(LeftMiddleLabel2, FTextMeasure);
    FitLabel(MiddleTopLabel2, FTextMeasure);
    // The markers are corner text too. Every line with text shows, also one the image before
    // left empty (and so hidden); beside a short form the labels stay hidden.
    LeftMiddleLabel2.Visible = FDCMoverlayOn;
    MiddleTopLabel2.Visible = FDCMoverlayOn;
    if (FDCMoverlayOn && !shortForm) ShowOverlayLabels(true);
}

void TdView::DrawGridNumbers(TCanvas& cv, int32_t fontSize) {
    // Each number, "frame:count", in the bottom right corner of the tile that shows that frame,
    // wherever mirrors, a turn and the zoom put the tile on the picture. Its place is the tile's
    // corners mapped as measurements are; after a turn that is no quarter turn, the number keeps
    // to the largest upright box in the middle of the turned tile.
    // A frame the grid could not tile (a colour one, or an image of one frame) is shown alone:
    // its number stands over it as over a tile of its own.
    struct TTile {
        int32_t Frame;
        TPoint Origin, Size;
    };
    std::vector<TTile> tiles;
    int32_t total = FGridShown.Total;
    for (size_t k = 0; k < FGridShown.Frames.size(); ++k)
        if (FGridShown.Frames[k] > 0)
            tiles.push_back({FGridShown.Frames[k], FGridShown.Origin(k), {FGridShown.TileColumns, FGridShown.TileRows}});
    if (FGridShown.Frames.empty()) {
        const TImageMapping whole = MsmtMapping();
        tiles.push_back({FCurrentFrame, {0, 0},
                         {whole.ReadColumns > 0 ? whole.ReadColumns : whole.Columns, whole.ReadRows > 0 ? whole.ReadRows : whole.Rows}});
        total = FDicomInfo.Frames > 1 ? FDicomInfo.Frames : (FFileCount > 1 ? FFileCount : 1);
    }
    const TImageMapping m = MsmtMapping();
    const double t = FRotationAngle * std::numbers::pi / 180;
    const double c = std::fabs(std::cos(t)), sn = std::fabs(std::sin(t));
    for (const TTile& tile : tiles) {
        const int32_t frame = tile.Frame;
        const TPoint o = tile.Origin;
        const TPoint corners[4] = {ImageToPicture(m, o), ImageToPicture(m, {o.X + tile.Size.X, o.Y}),
                                   ImageToPicture(m, {o.X, o.Y + tile.Size.Y}),
                                   ImageToPicture(m, {o.X + tile.Size.X, o.Y + tile.Size.Y})};
        double cx = 0, cy = 0;
        for (const TPoint& p : corners) {
            cx += p.X / 4.0;
            cy += p.Y / 4.0;
        }
        // The tile's sides on the picture, and the half sizes of the upright box within it.
        const double a = std::hypot(corners[1].X - corners[0].X, corners[1].Y - corners[0].Y);
        const double b = std::hypot(corners[2].X - corners[0].X, corners[2].Y - corners[0].Y);
        const double bx = (a * c + b * sn) / 2, by = (a * sn + b * c) / 2;
        double scale = 1;
        if (bx * c + by * sn > 0) scale = std::min(scale, a / 2 / (bx * c + by * sn));
        if (bx * sn + by * c > 0) scale = std::min(scale, b / 2 / (bx * sn + by * c));
        const std::string text = IntToStr(frame) + ":" + IntToStr(total);
        const double x = cx + bx * scale - 6 - cv.TextWidth(text);
        const double y = cy + by * scale - fontSize - 13;
        cv.TextOut(RoundClamp32(x), RoundClamp32(y), text);
    }
}

void TdView::LayoutOverlayLabels() {
    if (FCineOverlay) return;
    int32_t s = std::max(Width, Height) / std::max(1, TextOverlayDivider);
    if (s < TextOverlayMinSize) s = TextOverlayMinSize;
    if (s > TextOverlayMaxSize) s = TextOverlayMaxSize;
    for (TLabel3D* l : FOverlayLabels) {
        l->Font.Name = "Tahoma";
        l->Font.Size = s;
        const bool marker = l == &MiddleTopLabel2 || l == &LeftMiddleLabel2;
        if (!marker) l->Font.Color = dcmOverlayTextColor;
        if (!marker && l != FPositionLabel && l != &LeftMiddleLabel && l != &LeftBottomLabel5) l->Transparent = !TextOLSolid;
        FitLabel(*l, FTextMeasure);
    }
    const int32_t W = BgrPanel.Width, H = BgrPanel.Height;
    SelectBox.SetBounds(W - 15 - 4, 4, 15, 15);
    ChainImage.Top = 4;
    ChainImage.Left = SelectBox.Visible ? W - ChainImage.Width - 21 : W - ChainImage.Width - 4;

    auto centre = [W](TLabel3D& l) { l.Left = static_cast<int32_t>(Round(W / 2.0 - l.Width / 2.0)); };
    centre(MiddleTopLabel);
    centre(MiddleTopLabel2);
    centre(MiddleBottomLabel1);
    centre(MiddleBottomLabel2);
    MiddleTopLabel2.Top = MiddleTopLabel.Top + MiddleTopLabel.Height;
    MiddleBottomLabel1.Top = static_cast<int32_t>(Round(H - 8.0 - MiddleBottomLabel1.Height));
    MiddleBottomLabel2.Top = H - 14 - s - MiddleBottomLabel2.Height;

    const int32_t p = s + 6;
    TLabel3D* const topLeft[4] = {&LeftTopLabel1, &LeftTopLabel2, &LeftTopLabel3, &LeftTopLabel4};
    TLabel3D* const topRight[4] = {&RightTopLabel1, &RightTopLabel2, &RightTopLabel3, &RightTopLabel4};
    TLabel3D* const bottomLeft[4] = {&LeftBottomLabel1, &LeftBottomLabel2, &LeftBottomLabel3, &LeftBottomLabel4};
    TLabel3D* const bottomRight[4] = {&RightBottomLabel1, &RightBottomLabel2, &RightBottomLabel3, &RightBottomLabel4};
    for (int32_t r = 1; r <= 4; ++r) {
        topLeft[r - 1]->Top = (r - 1) * p + 8;
        TLabel3D& tr = *topRight[r - 1];
        tr.Top = (r - 1) * p + 8;
        tr.Left = W - tr.Width - 8;
        if (r == 1 && SelectBox.Visible) {
            tr.Left = W - tr.Width - 15 - 8;
            if (ChainImage.Visible) tr.Left -= ChainImage.Width + 2;
        }
        bottomLeft[r - 1]->Top = H - 8 - r * p;
        TLabel3D& br = *bottomRight[r - 1];
        br.Top = H - 8 - r * p;
        br.Left = W - br.Width - 8;
    }
    LeftBottomLabel5.Top = H - 8 - 5 * p;
    for (TLabel3D* middle : {&MiddleBottomLabel1, &MiddleBottomLabel2})
        FitBottomCentre(*middle, W,
                        {bottomLeft[0], bottomLeft[1], bottomLeft[2], bottomLeft[3], &LeftBottomLabel5},
                        {bottomRight[0], bottomRight[1], bottomRight[2], bottomRight[3]});
    LeftMiddleLabel.Left = 8;
    LeftMiddleLabel.Top = static_cast<int32_t>(Round(H / 2.0) - Round(LeftMiddleLabel.Height / 2.0));
    LeftMiddleLabel2.Left = 8;
    LeftMiddleLabel2.Top = LeftMiddleLabel.Top + LeftMiddleLabel.Height + 6;
    RightMiddleLabel.Top = FRuler.Top + FRuler.Height + 5;
    RightMiddleLabel.Left = Width - RightMiddleLabel.Width - 8;
    if (FRuler.Visible) {
        FRuler.Width = Width / 30;
        FRuler.Left = W - FRuler.Width - 10;
        FRuler.Top = Height / 2 - FRuler.Height / 2;
        FRuler.Pen.Color = clYellow;
    }
    RequestRepaint();
}

}  // namespace vex
