// The pane's load entry: a name written to DCMfilename becomes what the pane shows (a DICOM image
// or one frame of it, a list of files, a JPEG or BMP picture, an HTML report, a PDF document), or
// the pane is cleared. The reading of DICOM files is in PaneRead.cpp.

#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <dirent.h>
#include <fstream>
#include <memory>

#include "ViewerPlugin/core/Logger.h"
#include "ViewerPlugin/core/Numbers.h"
#include "ViewerPlugin/dicom/BaseObjects.h"
#include "ViewerPlugin/dicom/DatasetTree.h"
#include "ViewerPlugin/dicom/SopClasses.h"
#include "ViewerPlugin/view/pane/DicomRecord.h"
#include "ViewerPlugin/view/image/BmpReader.h"
#include "ViewerPlugin/view/image/PixelDecoders.h"
#include "ViewerPlugin/text/Text.h"
#include "ViewerPlugin/view/pane/DicomRecord.h"
#include "ViewerPlugin/view/pane/NativeCopy.h"
#include "ViewerPlugin/view/pane/TdView.h"
#include "platform/Notifier.h"

namespace vex {
namespace {

constexpr const char* kErrorReadingImage = "Error reading image.";
constexpr const char* kElscintText =
    "Unable to decode Elscint compressed images. You may want to convert these images with MRIcro.";

std::string Upper(std::string s) {
    for (char& c : s)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
    return s;
}

// The upper-cased extension of a name: from its last period on, when that period follows the
// last path separator; empty otherwise.
std::string UpperExtension(const std::string& name) {
    const size_t dot = name.rfind('.');
    const size_t slash = name.rfind('/');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return {};
    return Upper(name.substr(dot));
}

std::string FolderOf(const std::string& name) {
    const size_t slash = name.rfind('/');
    return slash == std::string::npos ? std::string() : name.substr(0, slash + 1);
}

std::string FileNameOf(const std::string& name) {
    const size_t slash = name.rfind('/');
    return slash == std::string::npos ? name : name.substr(slash + 1);
}

bool ValidUtf8(std::string_view s) {
    size_t i = 0;
    while (i < s.size()) {
        const auto c = static_cast<unsigned char>(s[i]);
        const size_t n = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
        if (n == 0 || i + n > s.size()) return false;
        for (size_t k = 1; k < n; ++k)
            if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return false;
        i += n;
    }
    return true;
}

// An HTML document's bytes as UTF-8, by the character set it declares ("charset=" in its first
// kilobytes): UTF-8 stays, Latin-1, Windows-1252 and ASCII are converted; without a declaration
// text that is not valid UTF-8 is read as Windows-1252.
std::string HtmlToUtf8(const std::string& bytes) {
    const std::string head = Upper(bytes.substr(0, 4096));
    std::string charset;
    if (const size_t at = head.find("CHARSET="); at != std::string::npos) {
        size_t i = at + 8;
        while (i < head.size() && (head[i] == '"' || head[i] == '\'' || head[i] == ' ')) ++i;
        while (i < head.size() && (std::isalnum(static_cast<unsigned char>(head[i])) || head[i] == '-' || head[i] == '_'))
            charset += head[i++];
    }
    if (charset == "UTF-8" || charset == "UTF8") return bytes;
    if (charset == "ISO-8859-1" || charset == "LATIN1" || charset == "WINDOWS-1252" || charset == "CP1252" ||
        charset == "US-ASCII" || charset == "ISO_8859-1")
        return Cp1252ToUtf8(bytes);
    return ValidUtf8(bytes) ? bytes : Cp1252ToUtf8(bytes);
}

// The width and height a JPEG stream declares in its frame header (SOF); false when no frame
// header is found within the bytes.
bool JpegFrameSize(const std::vector<uint8_t>& b, int64_t& width, int64_t& height) {
    if (b.size() < 4 || b[0] != 0xFF || b[1] != 0xD8) return false;
    size_t i = 2;
    while (i + 4 <= b.size()) {
        if (b[i] != 0xFF) return false;
        const uint8_t marker = b[i + 1];
        if (marker == 0xFF) {  // fill byte
            ++i;
            continue;
        }
        if (marker == 0xD8 || (marker >= 0xD0 && marker <= 0xD7) || marker == 0x01) {
            i += 2;
            continue;
        }
        const size_t length = (size_t{b[i + 2]} << 8) | b[i + 3];
        if (length < 2 || i + 2 + length > b.size()) return false;
        const bool frame = marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
        if (frame) {
            if (length < 7) return false;
            height = (int64_t{b[i + 5]} << 8) | b[i + 6];
            width = (int64_t{b[i + 7]} << 8) | b[i + 8];
            return width > 0 && height > 0;
        }
        if (marker == 0xDA || marker == 0xD9) return false;  // scan or end before any frame header
        i += 2 + length;
    }
    return false;
}

bool RegularFile(const std::string& name, int64_t* size = nullptr) {
    struct stat st {};
    if (name.empty() || ::stat(name.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
    if (size != nullptr) *size = static_cast<int64_t>(st.st_size);
    return true;
}

}  // namespace

// ================================================================================ SetDCMfilename

bool TdView::SetDCMfilename(const std::string& value) {
    DCMfilenameRequests.push_back(value);
    try {
        return LoadName(value);
    } catch (const std::exception& e) {
        // Nothing from reading reaches the writer of the property: the pane shows the error.
        TLogger::GetInstance().LogException("Set_DCMfilename", e);
        ShowReadError(e.what());
        return false;
    }
}

bool TdView::LoadName(const std::string& value) {
    const std::string ext = UpperExtension(value);
    // 1. HTML documents.
    if (ext == ".HTM" || ext == ".HTML") {
        ShowHTMLDocument(value);
        return true;
    }
    // 2. A shown HTML document goes.
    if (HTMLview.Visible) {
        HTMLview.SetBounds(HTMLview.Left, HTMLview.Top, 0, 0);
        HTMLview.Visible = false;
        HTMLview.Html.clear();
    }
    // 3. PDF documents: a new viewer for each, over the whole panel; any other name frees it.
    FreePdfView();
    if (ext == ".PDF") ShowPdfDocument(value);
    // The name of what is shown now, frame included: the change event fires when the new name
    // or frame differs from it (the record that holds the frame count is cleared next).
    const std::string previous = getFilenameWithFRMSuffix();
    // 4. The record and the per-image state.
    ClearDicomInfo(FDicomInfo);
    FFilterCounts.fill(0);
    FCalibratedSpacing = -1.0;
    FCurrentPR = nullptr;
    FReadErrorShown = false;
    FMissingFrameShown = false;
    // 5. An empty name clears the pane.
    if (value.empty()) {
        ClearPane();
        if (!FMosaicViews.empty()) FillMosaicViews();
        return true;
    }
    // 6. A list of files, or one name.
    std::string name;
    if (value.find('*') != std::string::npos) {
        FFileList.clear();
        FListInName = true;
        FDCMloadMultipleFiles = true;
        SplitString(FFileList, value, '*');
        name = FFileList.empty() ? std::string() : FFileList[0];
        FFileCount = FVolumeFileCount = static_cast<int32_t>(FFileList.size());
    } else {
        if (FListInName) FDCMloadMultipleFiles = false;
        if (!FDCMloadMultipleFiles) {
            FFileCount = 0;
            FVolumeFileCount = 0;
            FFileList.clear();
        }
        FListInName = false;
        name = value;
    }
    FCurrentFrame = 1;
    // 7.
    FVoiLut.Entries = 0;
    FVoiLut.OutBits = 0;
    FVoiLut.Bits = 0;
    // 8. Redraw lock over the load of a visible pane; released however the load ends.
    const bool emptyStart = Image.Picture.width == 0 || Image.Picture.height == 0;
    std::unique_ptr<TRedrawLock> lock;
    if (Visible) lock = std::make_unique<TRedrawLock>(*this);
    // 9. Fast scrolling: another file is drawn as a draft first, the full picture when the
    // redraw timer fires.
    if (FRedrawTimer.Enabled) ScheduleRedraw(false);
    if (FDCMfilename != value) ScheduleRedraw(true);
    // 10. Frame suffix: a frame that is no number is an error.
    if (const size_t frm = name.find("#FRM"); frm != std::string::npos) {
        int32_t frame = 0;
        if (!TryStrToInt(std::string_view(name).substr(frm + 4), frame) || frame < 1) {
            TLogger::GetInstance().Log(TLogger::lvError, "Set_DCMfilename", "No frame number in " + name);
            FDCMfilename = name.substr(0, frm);
            ShowReadError();
            return false;
        }
        name.resize(frm);
        FCurrentFrame = frame;
    }
    // 11-13.
    FDragging = false;
    FFirstSideDone = false;
    const bool loaded = LoadImage(name);
    if (!loaded) return false;
    if (ShowsDocument()) {
        // A report or document: nothing of a picture is laid out over it.
        FLastSeriesUID = FDicomInfo.SeriesInstanceUID;
        lock.reset();
        if (getFilenameWithFRMSuffix() != previous && OnFilenameChange) OnFilenameChange(*this);
        return true;
    }
    // 14.
    if (previous.empty()) {
        if (FDCMimagePosX != 0 && FDCMimagePosY != 0) BestFitZoom();
        else CenterImage();
    }
    // 15. The imager spacing: row spacing first.
    if (!FDicomInfo.ImagerPixelSpacingText.empty()) {
        const std::string& text = FDicomInfo.ImagerPixelSpacingText;
        const size_t sep = text.find('\\');
        double row = 0, column = 0;
        if (sep != std::string::npos && TryStrToFloat(std::string_view(text).substr(0, sep), row) &&
            TryStrToFloat(std::string_view(text).substr(sep + 1), column)) {
            FDicomInfo.SpacingY = row;
            FDicomInfo.SpacingX = column;
        }
    }
    // 16-17.
    Image.Visible = true;
    if (FMosaicRows == 0 && FMosaicCols == 0) {
        if (!LeftTopLabel1.Visible && FDCMoverlayOn) ShowOverlayLabels(true);
        DisplayMeasurements();
        SelectBox.Visible = FSelectBoxVisible;
    }
    // 18-21.
    FLastSeriesUID = FDicomInfo.SeriesInstanceUID;
    UpdateFrameScrollBar();
    lock.reset();
    ScrollBar.Enabled = true;
    // 22.
    if (FMosaicRows == 0 && FMosaicCols == 0) {
        LayoutOverlayLabels();
        UpdateSpacingRuler();
    } else {
        Image.Visible = false;
        FillMosaicViews();
    }
    // 23-25.
    if (getFilenameWithFRMSuffix() != previous && OnFilenameChange) OnFilenameChange(*this);
    if (FImmediateRepaint && emptyStart) RequestRepaint();
    if (SelectedImages != nullptr) {
        const std::string shown = getFilenameWithFRMSuffix();
        const bool selected = std::find(SelectedImages->begin(), SelectedImages->end(), shown) != SelectedImages->end();
        SelectBox.Brush.Color = selected ? kSelectBoxOn : kSelectBoxOff;
    }
    return true;
}

void TdView::ClearPane() {
    FLastImageSize = {0, 0};
    Image.Visible = false;
    ShowOverlayLabels(false);
    if (FWindowLabel != nullptr) FWindowLabel->Visible = false;
    FRuler.Visible = false;
    SelectBox.Visible = false;
    ClearDicomInfo(FDicomInfo);
    FWindowWidthOffset = 0;
    FWindowCenterOffset = 0;
    FLastSeriesUID.clear();
    FDCMfilename.clear();
    FFolder.clear();
    FImageLoaded = false;
    FUnloaded = true;
    ScrollBar.Enabled = false;
    ReleaseDICOMmemory();
    Image.Picture.Clear();
    FReadErrorShown = false;
}

void TdView::DropShownImage() {
    ReleaseDICOMmemory();
    Image.Picture.Clear();
    Image.Visible = false;
    FImageDrawing.Clear();
    FScanLineDrawing.Clear();
    FreeBackupBitmap();
    ShowOverlayLabels(false);
    if (FWindowLabel != nullptr) FWindowLabel->Visible = false;
    FRuler.Visible = false;
    RequestRepaint();
}

void TdView::ShowReadError(const std::string& reason) { ShowNotice(kErrorReadingImage, reason); }

void TdView::ShowNotice(const std::string& headline, const std::string& reason) {
    ReleaseDICOMmemory();
    Image.Picture.Clear();
    // Nothing is shown: no corner text or mark of the image shown before may stand beside the
    // notice.
    ShowOverlayLabels(false);
    FImageDrawing.Clear();
    // The notice is drawn on the picture control, from the pane's corner over the whole pane.
    Image.SetBounds(0, 0, Width, Height);
    Image.Visible = true;
    FImageLoaded = false;
    FUnloaded = true;
    FReadErrorShown = true;
    FMissingFrameShown = false;
    FNoticeHeadline = headline;
    FNoticeReason = reason;
    RequestRepaint();
}

void TdView::RefuseMissingFrame(int32_t frame, const std::string& why) {
    TLogger::GetInstance().Log(TLogger::lvError, "Set_DCMfilename",
                               FDCMfilename + "#FRM" + IntToStr(frame) + ": " + why);
    // The notice a load at that frame shows, over nothing of the frame before; the object stays
    // loaded, so another frame or grid is drawn again from it.
    DropFramePixels();
    ShowOverlayLabels(false);
    Image.SetBounds(0, 0, Width, Height);
    Image.Visible = true;
    FReadErrorShown = true;
    FMissingFrameShown = true;
    FNoticeHeadline = kErrorReadingImage;
    FNoticeReason = why;
    RequestRepaint();
}

void TdView::DrawReadError(TCanvas& canvas) const {
    if (!FReadErrorShown) return;
    canvas.Pen.Style = TPenStyle::Solid;
    canvas.Pen.Color = clBlack;
    canvas.Brush.Style = TBrushStyle::Solid;
    canvas.Brush.Color = clBlack;
    canvas.Rectangle(0, 0, Width, Height);
    canvas.Brush.Style = TBrushStyle::Clear;
    constexpr int32_t kMargin = 8;
    const int32_t right = std::max(kMargin + 1, Width - kMargin);
    TTextFormat format;
    format.Align = TTextAlign::Center;
    format.WordWrap = true;
    format.NoPrefix = true;
    struct Block {
        const std::string* text;
        bool bold;
        TColor color;
        int32_t size = 0;
        int32_t height = 0;
    };
    Block blocks[2] = {{&FNoticeHeadline, true, clWhite}, {&FNoticeReason, false, 0xC0C0C0}};
    auto use = [&canvas](const Block& b) {
        canvas.Font.Name = "Tahoma";
        canvas.Font.Size = b.size;
        canvas.Font.Bold = b.bold;
        canvas.Font.Color = b.color;
    };
    // Readable: 10 points in a pane of 400 pixels or less, up to 16 in a large one; smaller only
    // where a small pane could not hold the text otherwise (down to 7).
    int32_t size = std::clamp(std::max(Width, Height) / 40, 10, 16);
    int32_t total = 0;
    for (;; --size) {
        total = 0;
        for (Block& b : blocks) {
            if (b.text->empty()) continue;
            b.size = b.bold ? size + 2 : size;
            use(b);
            const size_t lines = canvas.LayoutText({kMargin, 0, right, Height}, *b.text, format).size();
            b.height = static_cast<int32_t>(lines) * canvas.TextHeight("Wg");
            total += b.height + (total > 0 ? size / 2 : 0);
        }
        if (total <= Height - 2 * kMargin || size <= 7) break;
    }
    int32_t top = std::max(kMargin, (Height - total) / 2);
    for (const Block& b : blocks) {
        if (b.text->empty()) continue;
        use(b);
        canvas.TextRect({kMargin, top, right, top + b.height}, *b.text, format);
        top += b.height + size / 2;
    }
}

bool TdView::ShowUnrenderedObject() {
    // A document view shows what it holds.
    if (!FHdrObj || AcroPDF || HTMLview.Visible || FDicomInfo.SOPClassUID.empty()) return false;
    // A class that holds no image, or an object of another class without any of an image's
    // elements; anything else is an image that could not be read.
    const std::string name = NonImageSopClassName(FDicomInfo.SOPClassUID);
    if (name.empty() && (FHdrObj->HasElement(0x0028, 0x0010) || FHdrObj->HasElement(0x0028, 0x0011) ||
                         FHdrObj->HasElement(0x7FE0, 0x0010) || FHdrObj->FindSequence(0x7FE0, 0x0010) != nullptr ||
                         FHdrObj->HasElement(0x7FE0, 0x0008) || FHdrObj->HasElement(0x7FE0, 0x0009)))
        return false;
    std::string headline = name.empty() ? "DICOM object without an image" : name;
    if (!FDicomInfo.Modality.empty()) headline += " (" + FDicomInfo.Modality + ")";
    std::string reason = IsStructuredReportClass(FDicomInfo.SOPClassUID)
                             ? "Not shown: this report could not be converted for display."
                             : "Not shown: the viewer shows images, structured reports and PDF documents.";
    if (name.empty()) reason += " SOP class " + FDicomInfo.SOPClassUID + ".";
    // Not an error: such objects are part of many studies.
    TLogger::GetInstance().Log(TLogger::lvInfo, "Set_DCMfilename", FDCMfilename + ": " + headline + " is not shown");
    ShowNotice(headline, reason);
    return true;
}

void TdView::FreePdfView() {
    if (!AcroPDF) return;
    RemoveBgrPanelChild(*AcroPDF);
    AcroPDF.reset();
}

void TdView::ShowPdfDocument(const std::string& fileName) {
    FreePdfView();
    AcroPDF = std::make_unique<TPdfViewControl>("AcroPDF");
    AcroPDF->SetBounds(0, 0, BgrPanel.Width, BgrPanel.Height);
    AcroPDF->OnDragDrop = [this](TPaneControl& sender, const void* source, int32_t x, int32_t y) {
        HTMLDragDrop(sender, source, x, y);
    };
    AcroPDF->OnDragOver = [this](TPaneControl& sender, const void* source, int32_t x, int32_t y, TDragState state,
                                 bool& accept) { HTMLDragOver(sender, source, x, y, state, accept); };
    AcroPDF->FileName = fileName;
    AddBgrPanelChild(*AcroPDF);
    NotifyStateChange();
}

// ===================================================================================== LoadImage

bool TdView::LoadImage(const std::string& fileName) {
    // A native copy of this file still being written (by this pane's first view or another's)
    // is read whole, never the compressed file it replaces in a moment.
    WaitForWritesOf(fileName);
    if (CheckFile && !CheckFile(*this, fileName)) {
        // Not to be read now: nothing of the image shown before stays under this name.
        TLogger::GetInstance().Log(TLogger::lvInfo, "Set_DCMfilename", "Not read until it is checked: " + fileName);
        FDCMfilename = fileName;
        FFolder = FolderOf(fileName);
        FImageLoaded = false;
        FUnloaded = true;
        DropShownImage();
        if (OnFileRefused) OnFileRefused(*this);
        return false;
    }
    ReleaseDICOMmemory();
    ResetRescaleCache();
    LoadFrameTable({});
    FFolder = FolderOf(fileName);
    FImageLoaded = false;
    FDCMfilename = fileName;
    FUnloaded = true;
    FConversionError.clear();
    if (!RegularFile(fileName)) {
        // The previous picture goes: the record and the buffers no longer describe it.
        TLogger::GetInstance().Log(TLogger::lvError, "Set_DCMfilename", "File not found: " + fileName);
        ShowReadError("The file is missing.");
        return false;
    }
    const std::string ext = UpperExtension(fileName);
    if (ext == ".JPG" || ext == ".BMP") return LoadPicture(fileName, ext == ".JPG");
    if (ext == ".PDF" && AcroPDF) {
        // The document viewer shows it; a PDF file holds no image to read.
        DropShownImage();
        return true;
    }
    if (ext == ".HDR" || ext == ".IMG") {
        // Analyze pairs are read through their 348-byte header file.
        const std::string header = fileName.substr(0, fileName.size() - ext.size()) + ".hdr";
        int64_t size = 0;
        if (RegularFile(header, &size) && size == 348) FDCMfilename = header;
    }
    bool headerOK = false;
    int_read_dicom_data(FDicomInfo, FImageLoaded, headerOK, FDCMfilename);
    // The record holds the file's sign and intercept again: a change a filter or turn made to the
    // record it replaces must not be undone on this one (loading the same file again raised its
    // intercept by half the sample range: a white picture).
    FUnsignedImage.clear();
    FUnsignedShift = 0;
    if (FHdrObj && !FHdrObj->Filename.empty() && FHdrObj->Filename != FDCMfilename) {
        // Read from its native copy in the day cache: the pane shows (and its renderer reads)
        // the copy.
        FDCMfilename = FHdrObj->Filename;
        FFolder = FolderOf(FDCMfilename);
    }
    if (FLastSeriesUID != FDicomInfo.SeriesInstanceUID) FLastImageSize = {0, 0};
    if ((FDicomInfo.IsSR && HTMLview.Visible) || (FDicomInfo.SOPClassUID == kEncapsulatedPdfClass && AcroPDF)) {
        // A structured report is shown as HTML, an encapsulated PDF in the document viewer;
        // there is no picture.
        FImageLoaded = false;
        DropShownImage();
        return true;
    }
    ApplyPresentationState(false);
    PrepareRescale();
    if (FDicomInfo.ElscintCompressed) {
        platform::ShowNotice(kElscintText);
        FImageLoaded = false;
    }
    // Encapsulated frames left to the pane's own decoders (no library, or its conversion
    // failed): their table, every item checked against the file.
    if ((FDicomInfo.JPEGLossless || FDicomInfo.JPEGLossy || FDicomInfo.RLECompressed) && FHdrObj &&
        FHdrObj->FindSequence(0x7FE0, 0x0010) != nullptr) {
        try {
            TImageFile file(FHdrObj->Filename);
            if (!LoadFrameTable(BuildFrameTable(file, FDicomInfo))) FImageLoaded = false;
        } catch (const std::exception& e) {
            TLogger::GetInstance().LogException("Set_DCMfilename", e, "frame table");
        }
    }
    if (FPaletteMaxIndex == 0) {
        FDCMcolorScheme = FDicomInfo.Photometric == 1 ? -1 : 1;
        BuildColorTables();
    }
    FDCMwinCenter = 0.0;
    FDCMwinWidth = 0.0;
    std::string why;
    const std::string unshown = headerOK && FImageLoaded ? UnshownSamplesText() : std::string();
    if (!headerOK || !FImageLoaded || !unshown.empty() || !HasFramePixels(why)) {
        if (unshown.empty() && ShowUnrenderedObject()) return false;
        if (!unshown.empty()) why = unshown;
        TLogger::GetInstance().Log(TLogger::lvError, "Set_DCMfilename", FDCMfilename + ": " + (why.empty() ? "not read" : why));
        // The first frame there and this one not: the frame tool may go on to another frame.
        std::string first;
        const bool missingFrame = unshown.empty() && headerOK && FImageLoaded && FCurrentFrame > 1 && HasFramePixels(first, 1);
        ShowReadError(!unshown.empty() || FConversionError.empty() ? why : FConversionError);
        FMissingFrameShown = missingFrame;
        return false;
    }
    FUnloaded = false;
    if (FDCMloadMultipleFiles && FDicomInfo.SamplesPerPixel < 2 && FFrameCount < 2 && !FListInName) LoadMultipleFiles();
    if (FDicomInfo.PaletteRedBytes > 0 || FDicomInfo.SamplesPerPixel > 1 || FPaletteMaxIndex > 0) {
        if (FDicomInfo.WindowCenter == kNoWindow && FDicomInfo.WindowWidth == kNoWindow) {
            FDicomInfo.WindowCenter = kColourWindowCenter;
            FDicomInfo.WindowWidth = kColourWindowWidth;
            if (FDCMcustomWidth == -666.0 && FDCMcustomCenter == -666.0) {
                FDCMcustomWidth = kColourWindowWidth;
                FDCMcustomCenter = kColourWindowCenter;
            }
        }
        FValueMin = 0;
        FValueMax = 255;
        FDCMwinCenter = FDicomInfo.WindowCenter;
        FDCMwinWidth = 0.0;
        FContrastSlope8 = 128;
        FBrightness8 = 128;
    }
    if (FMosaicRows == 0 && FMosaicCols == 0)
        DisplayImage(true, false, FCurrentFrame, FDicomInfo.WindowWidth, FDicomInfo.WindowCenter);
    if (!FConversionError.empty() && Image.Picture.Empty() && FMosaicRows == 0 && FMosaicCols == 0) {
        // The library refused the pixel data (a video, say) and the pane's own decoders could not
        // read the frame either: the pane says why instead of showing nothing.
        ShowReadError(FConversionError);
        return false;
    }
    return true;
}

bool TdView::LoadPicture(const std::string& fileName, bool jpeg) {
    TPicture picture;
    std::string error;
    if (jpeg) {
        std::ifstream in(fileName, std::ios::binary);
        std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        TJpegPicture decoded;
        int64_t width = 0, height = 0;
        TDecodeStatus status = TDecodeStatus::Failure("Not a JPEG picture");
        // The decoder is told the size the stream declares, after it is checked against the
        // largest picture the pane takes.
        if (JpegFrameSize(bytes, width, height) && width * height <= kMaxBmpPixels)
            status = DecodeJPEGRGB(bytes, {}, width * height, &decoded);
        if (status && decoded.Width > 0 && decoded.Height > 0) {
            picture.Reset(decoded.Width, decoded.Height, TPixelFormat::RGB24);
            for (int y = 0; y < decoded.Height; ++y)
                std::memcpy(picture.Row(y), decoded.Rgb.data() + static_cast<size_t>(y) * decoded.Width * 3,
                            static_cast<size_t>(decoded.Width) * 3);
        } else {
            error = status.Message.empty() ? "Not a JPEG picture" : status.Message;
        }
    } else {
        ReadBmpFile(fileName, picture, error);
    }
    if (picture.Empty()) {
        TLogger::GetInstance().Log(TLogger::lvError, "Set_DCMfilename", fileName + ": " + error);
        ShowReadError(error);
        return false;
    }
    Image.Picture = std::move(picture);
    FDicomInfo.Columns = Image.Picture.width;
    FDicomInfo.Rows = Image.Picture.height;
    FBufferColumns = FUnturnedColumns = FDicomInfo.Columns;
    FBufferRows = FUnturnedRows = FDicomInfo.Rows;
    Image.Width = Image.Picture.width;
    Image.Height = Image.Picture.height;
    FDicomInfo.Frames = 1;
    FImageLoaded = true;
    return true;
}

// ============================================================================= HTML documents

void TdView::ShowHTMLDocument(const std::string& fileName) {
    TLogger::GetInstance().Log(TLogger::lvDev, {}, Name + ": Set_dcmFilename called with argument " + fileName);
    SelectBox.Visible = FSelectBoxVisible;
    ScrollBar.Visible = false;
    ShowHtmlView();
    FDCMfilename = fileName;
    DropShownImage();
    if (!RegularFile(fileName)) return;
    const size_t dot = fileName.rfind('.');
    const std::string companion = fileName.substr(0, dot) + ".dcm";
    bool loaded = false;
    if (RegularFile(companion)) {
        try {
            ReadDICOMObject(FDicomInfo, loaded, companion);
        } catch (const std::exception& e) {
            TLogger::GetInstance().LogException("Set_DCMfilename", e, companion);
        }
    }
    std::ifstream in(fileName, std::ios::binary);
    HTMLview.Html = HtmlToUtf8(std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()));
    HTMLview.BaseFolder = FolderOf(fileName);
    ClearDicomInfo(FDicomInfo);
    if (loaded && FHdrObj) FDicomInfo.SeriesDescription = FHdrObj->GetTagValue({0x0008, 0x103E});
    NotifyStateChange();
}

void TdView::ShowHtmlView() {
    if (OwnerKind == TPaneOwnerKind::Panel) {
        HTMLview.SetBounds(2, 2, BgrPanel.Width - 19, BgrPanel.Height - 4);
        HTMLview.VerticalScrollBarOnly = true;
    } else {
        HTMLview.SetBounds(0, 0, BgrPanel.Width, BgrPanel.Height);
        HTMLview.VerticalScrollBarOnly = false;
    }
    HTMLview.Visible = true;
    HTMLview.DefaultFontSize = LeftTopLabel1.Font.Size;
    BringToFront(HTMLview);
}

// ======================================================================== folders and volumes

void TdView::ScanFolder() {
    FFileCount = 0;
    const std::string current = FileNameOf(FDCMfilename);
    // Only the header reader of the transfer side fills the patient-name position; with the
    // pane's own reader the scan ends here and the list stays as it is.
    if (FDicomInfo.PatientNamePos <= 0) return;
    std::vector<std::string> found;
    if (DIR* dir = ::opendir(FFolder.empty() ? "." : FFolder.c_str())) {
        while (const dirent* entry = ::readdir(dir)) {
            const std::string name = entry->d_name;
            int64_t size = 0;
            if (!RegularFile(FFolder + name, &size) || size <= 1024 || Upper(name) == "DICOMDIR") continue;
            const std::string ext = UpperExtension(name);
            bool accept = ext == ".DCM" || ext == ".V2";
            if (!accept) {
                // An unreadable file is passed over.
                std::ifstream in(FFolder + name, std::ios::binary);
                char magic[4] = {};
                accept = in.seekg(128) && in.read(magic, 4) && std::memcmp(magic, "DICM", 4) == 0;
            }
            if (accept) found.push_back(name);
        }
        ::closedir(dir);
    }
    FFileList.insert(FFileList.end(), found.begin(), found.end());
    if (!FFileList.empty()) {
        std::sort(FFileList.begin(), FFileList.end());
        const auto it = std::find(FFileList.begin(), FFileList.end(), current);
        FFileIndex = it == FFileList.end() ? -1 : static_cast<int32_t>(it - FFileList.begin());
    }
    FFileCount = static_cast<int32_t>(FFileList.size());
}

void TdView::LoadMultipleFiles() {
    FFileList.clear();
    ScanFolder();
    FVolumeFileCount = 0;
    bool consistent = true;
    if (FFileCount >= 2 && FFileCount <= kMaxFrameRecords) {
        const size_t count = static_cast<size_t>(FFileCount);
        std::vector<int32_t> numbers(count);
        std::vector<TFileRecord> records(count);
        DICOMdata first;
        for (size_t i = 0; i < count; ++i) {
            DICOMdata info;
            bool loaded = false, headerOK = false;
            int_read_dicom_data(info, loaded, headerOK, FFolder + FFileList[i]);
            records[i] = {info.ImageStart, info.WindowCenter, info.WindowWidth, info.ImageBytes};
            numbers[i] = info.ImageNumber;
            if (info.CompressedSize != 0 || info.JPEGLossless || info.JPEGLossy || info.RLECompressed) consistent = false;
            if (i == 0) {
                first = info;
            } else if (info.Columns != first.Columns || info.Rows != first.Rows ||
                       info.SamplesPerPixel != first.SamplesPerPixel || info.BitsAllocated != first.BitsAllocated ||
                       info.BitsStored != first.BitsStored) {
                consistent = false;
            }
        }
        if (consistent) FVolumeFileCount = FFileCount;
        std::vector<int32_t> sorted = numbers;
        std::sort(sorted.begin(), sorted.end());
        const bool duplicates = std::adjacent_find(sorted.begin(), sorted.end()) != sorted.end();
        if (consistent && !duplicates) {
            std::vector<size_t> order(count);
            for (size_t i = 0; i < count; ++i) order[i] = i;
            std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) { return numbers[a] < numbers[b]; });
            std::vector<std::string> names(count);
            for (size_t i = 0; i < count; ++i) names[i] = FFileList[order[i]];
            FFileList = std::move(names);
            FFileRecords.assign(count, {});
            for (size_t i = 0; i < count; ++i) FFileRecords[i] = records[order[i]];
        } else {
            FFileRecords = records;
        }
    }
    if (!consistent) FFileCount = 1;
}

}  // namespace vex
