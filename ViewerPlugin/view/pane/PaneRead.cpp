// Reading one DICOM file into the pane: the dataset tree (FHdrObj, shared with the cache list when
// the owner gave one), the header record, the VOI table and palette, an encapsulated PDF document,
// and what the outside library does for the pane (structured reports as HTML, compressed pixel
// data as a native copy in the day cache, which is then read instead; grey lossless JPEG the pane
// decodes itself into that copy, NativeCopy.h).

#include <memory>
#include <stdexcept>
#include <string>

#include "ViewerPlugin/core/Logger.h"
#include "ViewerPlugin/dicom/BaseObjects.h"
#include "ViewerPlugin/dicom/DatasetTree.h"
#include "ViewerPlugin/dicom/DicomHolder.h"
#include "ViewerPlugin/view/pane/CacheList.h"
#include "ViewerPlugin/view/pane/DicomRecord.h"
#include "ViewerPlugin/view/pane/LibraryConvert.h"
#include "ViewerPlugin/view/pane/NativeCopy.h"
#include "ViewerPlugin/view/pane/SharedDatasets.h"
#include "ViewerPlugin/view/pane/TdView.h"
#include "ViewerPlugin/view/pane/VoiPalette.h"
#include "platform/DebugOutput.h"
#include "platform/Folders.h"

namespace vex {
namespace {

bool Exists(const std::string& name) {
    int64_t age = 0, size = 0;
    return FileStamp(name, age, size);
}

}  // namespace

void TdView::ClearDicomInfo(DICOMdata& info) {
    FPaletteMaxIndex = 0;
    FSupplementalPalette.Clear();
    if (&info == &FDicomInfo) FLoadedWindow = {};
    DICOMdataDefaults(info);
}

void TdView::SetDayCacheFolder(const std::string& folder) { FDayCacheFolder = folder; }

std::string TdView::DayCacheFolder() const {
    if (!FDayCacheFolder.empty()) return FDayCacheFolder;
    return platform::PrivateTempRoot();
}

std::shared_ptr<TdcmHdrObj> TdView::NewOwnDataset() {
    auto hdr = std::make_shared<TdcmHdrObj>();
    hdr->LoadPixelData = true;
    hdr->OwnerView = this;
    return hdr;
}

// ============================================================================= ReadDICOMObject

void TdView::ReadDICOMObject(DICOMdata& info, bool& loaded, const std::string& fileName, std::string_view contents) {
    loaded = false;
    FPaletteMaxIndex = 0;
    FSupplementalPalette.Clear();
    const bool useCache = FCacheList != nullptr && CacheDicomObjects;
    bool cached = false;
    if (useCache) {
        std::shared_ptr<TdcmHdrObj> hdr;
        cached = FCacheList->GetImageData(fileName, hdr);
        if (cached) FHdrObj = std::move(hdr);
    }
    // A dataset of this file that another pane holds (the frames of one object in a tiled unit):
    // the object is read once, whichever frame each pane shows.
    if (!cached && contents.empty())
        if (std::shared_ptr<TdcmHdrObj> shared = TSharedDatasets::Instance().Find(fileName)) FHdrObj = std::move(shared);
    if (!FHdrObj) FHdrObj = NewOwnDataset();
    // A dataset not the pane's own (from the cache list or the share) is never read over: another
    // file, a changed one or bytes in memory get a dataset of the pane's own. One of this very
    // file as it is on disk serves every frame: a native multi-frame dataset holds its first
    // frame, and the frames after it are read from the file as they are shown.
    bool unchanged = false;
    if (FHdrObj->OwnerView != this) {
        // The very file it was read from: a file renamed into place or written over (its times
        // set back or not) is read again whole.
        TFileIdentity now;
        const bool same = contents.empty() && FHdrObj->Filename == fileName && TFileIdentity::Of(fileName, now) &&
                          now == FHdrObj->FileId;
        if (!same) FHdrObj = NewOwnDataset();
        else unchanged = FHdrObj->HasElements();
    }
    TFileIdentity read;
    if (!unchanged) {
        // Only the first frame of native multi-frame pixel data is kept, whichever frame is
        // shown: a pane reads the bytes of the frames it shows, never the whole object for one.
        FHdrObj->SetFirstFrameOnly(true);
        if (!contents.empty()) {
            FHdrObj->LoadFromMemory(contents);
            FHdrObj->Filename = fileName;
            // The file as it is now: the copy just written of these bytes, or the compressed file
            // its copy replaces later (which a reload then reads whole).
            TFileIdentity::Of(fileName, FHdrObj->FileId);
        } else {
            // Taken before the read: a file that changes during it is another file afterwards.
            TFileIdentity::Of(fileName, read);
            FHdrObj->SetFilename(fileName);
        }
    }

    std::string error;
    if (!CopyDicomRecord(*FHdrObj, info, FCurrentFrame, error)) throw std::runtime_error(error);
    if (info.SOPClassUID == kEncapsulatedPdfClass) WriteEncapsulatedPdf(info, fileName);
    FVoiFunction = VoiFunctionNamed(FrameVoiFunction(*FHdrObj, FCurrentFrame));
    try {
        ReadVoiLut(*FHdrObj, info, FVoiLut);
    } catch (const std::exception&) {
        FVoiLut.Entries = FVoiLut.Bits = FVoiLut.OutBits = 0;
    }
    try {
        FPaletteMaxIndex = ReadPalette(*FHdrObj, info, FColorTables);
        ReadSupplementalPalette(*FHdrObj, info, FSupplementalPalette);
    } catch (const std::exception&) {
        FPaletteMaxIndex = 0;
        FSupplementalPalette.Clear();
    }
    if (useCache && FHdrObj->OwnerView == this) FCacheList->AddImageData(fileName, FHdrObj);
    // Bytes from memory are offered by the caller, which knows whether the file holds them yet.
    if (read.Size >= 0) ShareDataset(fileName, read);
    loaded = true;
}

void TdView::ShareDataset(const std::string& fileName, const TFileIdentity& file) {
    if (!FHdrObj || !FHdrObj->HasElements()) return;
    // Other panes that show this file take this dataset; this pane reads no other file into it.
    if (FHdrObj->OwnerView == this) FHdrObj->OwnerView = TSharedDatasets::OwnerMark();
    TSharedDatasets::Instance().Add(fileName, file, FHdrObj);
}

void TdView::WriteEncapsulatedPdf(const DICOMdata& info, const std::string& fileName) {
    try {
        // The document goes into the day cache: beside a cache file, or beside the native copy
        // name of a file from elsewhere (nothing outside the cache is written).
        std::string base = fileName;
        if (!IsInsideFolder(fileName, DayCacheFolder())) base = NativeCopyPath(DayCacheFolder(), info.SOPInstanceUID);
        if (base.empty()) throw std::runtime_error("no valid SOP Instance UID to name the document by");
        const std::string pdf = TdcmPDFObj::PdfFileNameFor(base);
        TdcmPDFObj document(fileName);
        if (!document.SaveToFile(pdf)) throw std::runtime_error("the document could not be written");
        if (!AcroPDF) ShowPdfDocument(pdf);
    } catch (const std::exception& e) {
        TLogger::GetInstance().LogException("ReadDicomObject", e, "AcrobatReader installed?");
    }
}

// ========================================================================= int_read_dicom_data

void TdView::int_read_dicom_data(DICOMdata& info, bool& loaded, bool& headerOK, const std::string& fileName) {
    headerOK = true;
    loaded = false;
    if (!Exists(fileName)) {
        headerOK = false;
        return;
    }
    ResetRecord(info);
    ReadDICOMObject(info, loaded, fileName);

    if (IsStructuredReportClass(info.SOPClassUID)) {
        try {
            std::string html;
            if (ConvertSRToHtml(fileName, html)) {
                SelectBox.Visible = FSelectBoxVisible;
                ScrollBar.Visible = false;
                ShowHtmlView();
                HTMLview.Html = std::move(html);
                HTMLview.BaseFolder.clear();
                NotifyStateChange();
            }
            return;
        } catch (const std::exception& e) {
            platform::DebugOutput(std::string("Exception in in_read_dicom_data - htm convert") + e.what());
        }
    }
    if (!(info.JPEGLossy || info.JPEGLossless || info.RLECompressed)) return;

    // Compressed pixel data: a native copy in the day cache, named by the checked SOP Instance
    // UID (a file already in the cache is replaced by its native form), which is then read.
    const std::string cache = DayCacheFolder();
    const std::string target = IsInsideFolder(fileName, cache) ? fileName : NativeCopyPath(cache, info.SOPInstanceUID);
    if (target.empty()) {
        TLogger::GetInstance().Log(TLogger::lvWarning, "int_read_dicom_data",
                                   "No valid SOP Instance UID to name a native copy of " + fileName +
                                       " by; the frames are decoded as they are");
        return;
    }
    std::string error;
    // Frames the pane's own decoder expands exactly as the library does are decoded once, here:
    // the copy is composed from them and the pane reads its dataset from the same bytes, with no
    // second decode in the library and no reading back of what was written. Like the library's
    // conversion it needs the library loaded: without it compressed files stay as they are.
    std::string native, why;
    if (TDICOM::GetInstance("", "dicom.dll").Loaded() && ComposeNativeCopy(fileName, info, native, why)) {
        // A single-frame file of the day cache is replaced by its copy on a worker: the pane holds
        // the whole image from these bytes and reads nothing of the file until it loads it again
        // (which waits for the write), and a failed write leaves the compressed file, which a
        // later load converts again. A copy under another name, which the pane then shows as its
        // file, and one whose later frames the pane reads from the file are written first.
        const bool later = target == fileName && info.Frames <= 1;
        if (!later && !WriteWholeFile(target, native, error)) {
            const std::runtime_error failure(error);
            TLogger::GetInstance().LogException("int_read_dicom_data", failure, "decompression");
            return;
        }
        // A copy written now holds these bytes: the other panes that show it take this dataset
        // (the frames of one object in a tiled unit). One written later is not the file yet.
        TFileIdentity written;
        if (!later) TFileIdentity::Of(target, written);
        ResetRecord(info);
        ReadDICOMObject(info, loaded, target, native);
        if (written.Size >= 0 && FHdrObj->Filename == target) ShareDataset(target, written);
        if (later) WriteWholeFileLater(target, std::move(native));
        return;
    }
    if (!ConvertToExplicitLittleEndian(fileName, target, error)) {
        // What the library refused (not its absence) is the reason a frame the pane cannot
        // decode either is not shown.
        if (TDICOM::GetInstance("", "dicom.dll").Loaded()) FConversionError = error;
        const std::runtime_error failure(error);
        TLogger::GetInstance().LogException("int_read_dicom_data", failure, "decompression");
        return;
    }
    ResetRecord(info);
    ReadDICOMObject(info, loaded, target);
}

void TdView::ResetRecord(DICOMdata& info) {
    ClearDicomInfo(info);
    ResetRecordForRead(info);
}

bool TdView::HasFramePixels(std::string& why, int32_t frame) const {
    why.clear();
    if (frame < 1) frame = FCurrentFrame;
    if (!FHdrObj || !FHdrObj->HasElement(0x0028, 0x0010) || !FHdrObj->HasElement(0x0028, 0x0011)) {
        why = "no Rows or Columns";
        return false;
    }
    if (FDicomInfo.Rows < 1 || FDicomInfo.Columns < 1) {
        why = "no picture size";
        return false;
    }
    const TdcmTag* pixels = FHdrObj->GetTagObject({0x7FE0, 0x0010});
    if (pixels == nullptr && FHdrObj->FindSequence(0x7FE0, 0x0010) == nullptr) {
        why = "no pixel data";
        return false;
    }
    const int32_t frames = std::max<int32_t>(1, FDicomInfo.Frames);
    if (frame > frames && frame > FFileCount) {
        why = "no frame " + std::to_string(frame) + " in " + std::to_string(frames);
        return false;
    }
    if (FDicomInfo.JPEGLossless || FDicomInfo.JPEGLossy || FDicomInfo.RLECompressed || pixels == nullptr) return true;
    // Native data: the frame must be wholly there. YBR_FULL_422 holds two bytes a pixel; 1-bit
    // frames follow one another bit by bit.
    // A 1-bit image's record says 8 bits once its first frame was expanded for drawing.
    const bool oneBit = FDicomInfo.BitsAllocated == 1 ||
                        (FDicomInfo.BitsAllocated == 8 && FOneBitImage == FDCMfilename + "|" + FDicomInfo.SOPInstanceUID);
    const int64_t bits = oneBit ? 1 : FDicomInfo.BitsAllocated;
    const bool ybr422 = FHdrObj->GetTagValue({0x0028, 0x0004}) == "YBR_FULL_422" && FDicomInfo.SamplesPerPixel == 3;
    const int64_t samples = ybr422 ? 2 : std::max(1, FDicomInfo.SamplesPerPixel);
    const int64_t frameBits = int64_t{FDicomInfo.Columns} * FDicomInfo.Rows * samples * bits;
    const int64_t frameBytes = (frameBits + 7) / 8;
    const int64_t shownFrame = frame > frames ? 1 : std::max(1, frame);
    // The file's value must reach the frame's end; the dataset holds it all, or only the first
    // frame (the others are read from the file).
    const int64_t needed = (frameBits * shownFrame + 7) / 8;
    const int64_t held = FHdrObj->FirstFrameOnlyLoaded ? frameBytes : needed;
    if (bits < 1 || frameBits <= 0 || FDicomInfo.ImageBytes < needed || pixels->GetValueLength() < held) {
        why = "the pixel data ends before the frame";
        return false;
    }
    return true;
}

bool TdView::FileReplacedSinceRead() const {
    if (!FHdrObj || !FHdrObj->FileId.Known() || FHdrObj->Filename != FDCMfilename) return false;
    TFileIdentity now;
    return !TFileIdentity::Of(FDCMfilename, now) || !(now == FHdrObj->FileId);
}

std::string TdView::UnshownSamplesText() const {
    if (FHdrObj && FHdrObj->GetTagObject({0x7FE0, 0x0010}) == nullptr && FHdrObj->FindSequence(0x7FE0, 0x0010) == nullptr &&
        (FHdrObj->HasElement(0x7FE0, 0x0008) || FHdrObj->HasElement(0x7FE0, 0x0009)))
        return "Images of floating-point samples are not shown.";
    const int32_t bits = FDicomInfo.BitsAllocated;
    if (bits > 16 && !(bits == 32 && FDicomInfo.SamplesPerPixel == 3))
        return "Images of " + std::to_string(bits) + " bits a sample are not shown.";
    // Deep colour is drawn from RGB samples only.
    if (bits > 8 && FDicomInfo.SamplesPerPixel == 3 && FDicomInfo.Photometric == 4)
        return "YBR colour images of " + std::to_string(bits) + " bits a sample are not shown.";
    return {};
}

}  // namespace vex
