/*
 * Reads and writes presentation-state settings in the TdcmHdrObj dataset tree owned by a
 * TdcmPRObj. InitFromImage or Load fills the dataset; each setter then goes through SettingsItem,
 * which picks the sequence by kind via GetSequence and the item via FindOrAddImageItem, while each
 * getter goes through FindImageItem (or SettingsSource for rotation and flip) on the same
 * sequence. PerImage, set by SetScope, decides in both paths whether items are matched by SOP
 * instance and frame or chosen by position, so it must be set before settings are written or read.
 * Rotation, flip and colour scheme are also mirrored at dataset level, and the referenced-image
 * helpers keep the (0008,1115) list that SettingsSource consults.
 */
#include "ViewerPlugin/dicom/PresentationState.h"

#include <cmath>
#include <limits>
#include <stdexcept>
#include <vector>

#include "ViewerPlugin/core/DateTime.h"
#include "ViewerPlugin/core/Numbers.h"
#include "ViewerPlugin/core/Strings.h"
#include "ViewerPlugin/text/Text.h"

namespace vex {
namespace {

// The SOP class written to both the meta header and (0008,0016) of every fresh state.
constexpr const char* kGspsSopClass = "1.2.840.10008.5.1.4.1.1.11.1";

// Tags shared by the writers and readers below; a reader must use the same constant as its writer
// or it finds nothing.
constexpr TTag_Record kSopClassUID{0x0008, 0x0016};
constexpr TTag_Record kSopInstanceUID{0x0008, 0x0018};
constexpr TTag_Record kSeriesInstanceUID{0x0020, 0x000E};
constexpr TTag_Record kRefSopClassUID{0x0008, 0x1150};
constexpr TTag_Record kRefSopInstanceUID{0x0008, 0x1155};
constexpr TTag_Record kRefFrameNumber{0x0008, 0x1160};
constexpr TTag_Record kPrivateCreator{0x0009, 0x0010};
constexpr TTag_Record kColorScheme{0x0009, 0x0200};
constexpr TTag_Record kReferencedFileName{0x0009, 0x1010};
constexpr TTag_Record kWindowCenter{0x0028, 0x1050};
constexpr TTag_Record kWindowWidth{0x0028, 0x1051};
constexpr TTag_Record kImageHorizontalFlip{0x0070, 0x0041};
constexpr TTag_Record kImageRotation{0x0070, 0x0042};
constexpr TTag_Record kTopLeft{0x0070, 0x0052};
constexpr TTag_Record kBottomRight{0x0070, 0x0053};
constexpr TTag_Record kPresentationSizeMode{0x0070, 0x0100};
constexpr TTag_Record kPixelSpacingRatio{0x0070, 0x0102};
constexpr TTag_Record kMagnificationRatio{0x0070, 0x0103};
constexpr TTag_Record kPresentationLUTShape{0x2050, 0x0020};

// Writes a value with VR, name and VM from the dictionary.
void Put(TdcmHdrObj& node, const TTag_Record& tag, const std::string& value) {
    // Empty VR, name and VM leave them to SetTagValue; private elements that need an explicit VR
    // go through PutPrivateUS instead.
    node.SetTagValue(tag, value, "", "", "");
}

// A private US element with its own name and VM "1".
void PutPrivateUS(TdcmHdrObj& node, const TTag_Record& tag, int32_t value, const std::string& name) {
    // The level is written as decimal text under VR "US", e.g. filter 0 at level 7 writes "7"
    // named "TAV Filter Sharpen".
    node.SetTagValue(tag, IntToStr(value), "US", name, "1");
}

// Copies a value as wide text. Plain ASCII (every UID) needs no character-set work and is written
// as it stands; other text goes through SetTagWideValue, which may switch the node to "ISO_IR 192".
// Writing never fails visibly: when the conversion fails the UTF-8 bytes are stored.
void PutWide(TdcmHdrObj& node, const TTag_Record& tag, const std::string& value) {
    bool ascii = true;
    // ASCII means every byte is below 0x80; the empty string counts as ASCII and takes the plain
    // path.
    for (unsigned char ch : value) ascii = ascii && ch < 0x80;
    if (!ascii) {
        try {
            node.SetTagWideValue(tag, value, "", "", "");
            // Returning only after the wide write succeeds keeps the value from being written
            // twice.
            return;
        } catch (...) {
        }
    }
    Put(node, tag, value);
}

bool ReadInt(const TdcmHdrObj& node, const TTag_Record& tag, int32_t& out) {
    // False when the element's text does not parse as an integer; callers that need a default set
    // it again on false.
    return TryStrToInt(node.GetTagValue(tag), out);
}

// The file name of a reference: stored as the bytes of the UTF-8 text, so it reads back
// unchanged whatever character set the dataset declares.
std::string FileNameOf(const TdcmHdrObj& node) {
    // The trimmed raw value is what GetReferencedImageIndex compares against the caller's file
    // name.
    return std::string(TrimView(node.GetTagRawValue(kReferencedFileName)));
}

}  // namespace

// ---- construction -------------------------------------------------------------------------------

TdcmPRObj::TdcmPRObj(const std::string& fileName) : Dataset(std::make_unique<TdcmHdrObj>()) {
    // Dataset is created in the initializer first, so Load always has a node to read into; an
    // empty name leaves an empty, uninitialized state.
    if (!fileName.empty()) Load(fileName);
}

TdcmPRObj::~TdcmPRObj() = default;

void TdcmPRObj::Load(const std::string& fileName) {
    // SetFilename runs before the flags, so when it throws, FileName, LoadedFromFile and
    // Initialized keep their earlier values.
    Dataset->SetFilename(fileName);
    FileName = fileName;
    LoadedFromFile = true;
    Initialized = true;
}

void TdcmPRObj::InitFromImage(const TdcmHdrObj* image, const std::string& seriesUID, const std::string& sopInstanceUID,
                              const std::string& contentDescription, const std::string& contentLabel,
                              const std::string& contentCreatorsName) {
    TdcmHdrObj& ds = *Dataset;
    // Clearing first makes the call reusable: nothing from an earlier load or init survives.
    ds.Clear();
    // One clock reading feeds both date and time pairs below, so (0008,0012)/(0008,0013) and
    // (0070,0082)/(0070,0083) always agree.
    const LocalDateTime now = Now();
    const std::string time = TimeToTM(now), date = DateToDA(now);
    // The version is the two bytes 00 01, as DICOM defines it.
    Put(ds, {0x0002, 0x0001}, std::string("\x00\x01", 2));
    Put(ds, {0x0002, 0x0002}, kGspsSopClass);
    // The meta-header instance UID and (0008,0018) receive the same value, as do the two SOP class
    // entries.
    Put(ds, {0x0002, 0x0003}, sopInstanceUID);
    Put(ds, {0x0002, 0x0010}, "1.2.840.10008.1.2.1");
    // Built from the base object's UID root plus the suffix ".111".
    Put(ds, {0x0002, 0x0012}, GetUIDRoot() + ".111");
    Put(ds, {0x0002, 0x0013}, kTavPrivateCreator);
    Put(ds, {0x0008, 0x0005}, "ISO_IR 100");
    Put(ds, kSopClassUID, kGspsSopClass);
    Put(ds, kSopInstanceUID, sopInstanceUID);
    Put(ds, kSeriesInstanceUID, seriesUID);
    Put(ds, {0x0008, 0x0060}, "PR");
    Put(ds, {0x0008, 0x103E}, "TAV Presentation State");
    Put(ds, {0x0020, 0x0011}, "99999");
    Put(ds, {0x0020, 0x0013}, "1");
    // Starts as IDENTITY; SetPresentationLUTShape switches it later.
    Put(ds, kPresentationLUTShape, "IDENTITY");
    Put(ds, {0x0070, 0x0083}, time);
    Put(ds, {0x0070, 0x0082}, date);
    Put(ds, {0x0008, 0x0013}, time);
    Put(ds, {0x0008, 0x0012}, date);
    // 8-bit text under "ISO_IR 100".
    Put(ds, {0x0070, 0x0081}, Utf8ToCp1252(contentDescription));
    Put(ds, {0x0070, 0x0080}, Utf8ToCp1252(contentLabel));
    Put(ds, {0x0070, 0x0084}, Utf8ToCp1252(contentCreatorsName));
    // The empty displayed-area sequence exists from the start, so GetSequence finds it rather than
    // adding it.
    ds.AddTagSequence({0x0070, 0x005A}, "", "", "", "");
    // Dataset-level rotation and flip defaults; in per-series scope SettingsSource reads these.
    Put(ds, kImageRotation, "0");
    Put(ds, kImageHorizontalFlip, "N");
    // Patient and study attributes come last, after Clear; a null image (as from the container's
    // GetOrCreateBySeries) leaves them out.
    if (image) ds.CopyPatientStudyAttributes(*image);
    Initialized = true;
}

// ---- scope --------------------------------------------------------------------------------------

bool TdcmPRObj::IsPerImageInFile() const {
    // Group 0071 counts only under this system's private creator; any other creator gives common
    // scope.
    if (Dataset->GetTagValue({0x0071, 0x0010}) != kTavPrivateCreator) return false;
    for (const TTag_Record tag : {TTag_Record{0x0071, 0x0090}, TTag_Record{0x0071, 0x0130}}) {
        const std::string text = Dataset->GetTagValue(tag);
        int32_t value = 0;
        // Either tag suffices; e.g. "1" gives true, while "2", "" or a non-number give false for
        // that tag.
        if (!text.empty() && TryStrToInt(text, value) && value == 1) return true;
    }
    return false;
}

void TdcmPRObj::SetScope(int32_t scope) {
    // The file's flag overrides a requested 0: SetScope(0) on a file whose (0071,0130) is 1 still
    // gives PerImage 1.
    PerImage = (scope == 1 || IsPerImageInFile()) ? 1 : 0;
}

// ---- sequences ----------------------------------------------------------------------------------

void TdcmPRObj::GetSequenceTag(TPRSequenceKind kind, TTag_Record& tag) {
    switch (kind) {
        case TPRSequenceKind::ReferencedSeries: tag = {0x0008, 0x1115}; return;
        case TPRSequenceKind::SoftcopyVOILUT: tag = {0x0028, 0x3110}; return;
        case TPRSequenceKind::GraphicLayer: tag = {0x0070, 0x0060}; return;
        case TPRSequenceKind::GraphicAnnotation: tag = {0x0070, 0x0001}; return;
        case TPRSequenceKind::DisplayedAreaSelection: tag = {0x0070, 0x005A}; return;
        case TPRSequenceKind::ReferencedImage: tag = {0x0008, 0x1140}; return;
        case TPRSequenceKind::PrivatePR: tag = {0x0009, 0x3000}; return;
    }
    // Reached only for a value outside the enum; the negative group makes every caller skip the
    // tag.
    tag = {-1, -1};
}

TdcmHdrObj* TdcmPRObj::GetSequence(TdcmHdrObj* dataset, TPRSequenceKind kind) {
    TTag_Record tag;
    GetSequenceTag(kind, tag);
    // An unknown kind is caught by its group of -1.
    if (!dataset || tag.Group < 0) return nullptr;
    if (TdcmHdrObj* seq = dataset->GetTagSequence(tag)) return seq;
    if (dataset->GetTagObject(tag)) return nullptr;  // a plain element holds the tag
    return dataset->AddTagSequence(tag, "", "", "", "");
}

void TdcmPRObj::ClearSequence(TPRSequenceKind kind) {
    if (kind == TPRSequenceKind::ReferencedImage) return;
    TTag_Record tag;
    GetSequenceTag(kind, tag);
    // Deleting the sequence drops all its items, so every per-image setting of that kind is lost
    // with it.
    if (tag.Group >= 0) Dataset->DeleteTag(tag);
}

void TdcmPRObj::CreateSequence(TPRSequenceKind kind) {
    if (kind == TPRSequenceKind::ReferencedImage) return;
    TTag_Record tag;
    GetSequenceTag(kind, tag);
    if (tag.Group >= 0) Dataset->AddTagSequence(tag, "", "", "", "");
}

// ---- image references ---------------------------------------------------------------------------

std::unique_ptr<TdcmHdrObj> TdcmPRObj::MakeImageReference(const TdcmHdrObj* image, int32_t frame,
                                                          const std::string& fileName) {
    std::string sopClass, sopInstance;
    // A null image yields a reference with empty SOP class and instance UIDs.
    if (image) {
        sopClass = image->GetTagValue(kSopClassUID);
        sopInstance = image->GetTagValue(kSopInstanceUID);
    }
    return CreateImageReference(sopClass, sopInstance, frame, fileName);
}

std::unique_ptr<TdcmHdrObj> TdcmPRObj::CreateImageReference(const std::string& sopClassUID,
                                                            const std::string& sopInstanceUID, int32_t frame,
                                                            const std::string& fileName) {
    auto ref = std::make_unique<TdcmHdrObj>();
    Put(*ref, kRefSopClassUID, sopClassUID);
    Put(*ref, kRefSopInstanceUID, sopInstanceUID);
    // Frame is optional: -1 writes no frame element, 0 writes "0".
    if (frame >= 0) Put(*ref, kRefFrameNumber, IntToStr(frame));
    // The file name lives in the private group, so its creator (0009,0010) is written with it.
    if (!fileName.empty()) {
        Put(*ref, kPrivateCreator, kTavPrivateCreator);
        Put(*ref, kReferencedFileName, fileName);
    }
    return ref;
}

TdcmHdrObj* TdcmPRObj::FindOrAddImageItem(const TdcmHdrObj* imageRef, TdcmHdrObj* sequence) {
    if (!sequence) return nullptr;
    // Instance and frame are compared as stored text, so a frame element written as "1" does not
    // match "01".
    const std::string refInstance = imageRef ? imageRef->GetTagValue(kRefSopInstanceUID) : std::string();
    const std::string refFrame = imageRef ? imageRef->GetTagValue(kRefFrameNumber) : std::string();
    for (int32_t i = 1; i <= sequence->ItemCount(); ++i) {
        TdcmHdrObj* item = sequence->GetItem(i);
        // With no reference the first existing item is returned at once; an empty sequence falls
        // through to the append below.
        if (!imageRef) return item;
        const TdcmHdrObj* refs = item->GetTagSequence({0x0008, 0x1140});
        if (!refs) continue;
        for (int32_t r = 1; r <= refs->ItemCount(); ++r) {
            const TdcmHdrObj* ref = refs->GetItem(r);
            if (ref->GetTagValue(kRefSopInstanceUID) == refInstance && ref->GetTagValue(kRefFrameNumber) == refFrame)
                return item;
        }
    }
    // Nothing matched: a new item is appended, and when a reference was given it gets its own
    // (0008,1140) with that instance, class and frame, so the next lookup finds it.
    TdcmHdrObj* item = sequence->AddItem();
    if (item && imageRef) {
        TdcmHdrObj* refs = item->AddTagSequence({0x0008, 0x1140}, "", "", "", "");
        if (TdcmHdrObj* ref = refs ? refs->AddItem() : nullptr) {
            PutWide(*ref, kRefSopInstanceUID, refInstance);
            PutWide(*ref, kRefSopClassUID, imageRef->GetTagValue(kRefSopClassUID));
            PutWide(*ref, kRefFrameNumber, refFrame);
        }
    }
    return item;
}

bool TdcmPRObj::FindImageItem(const TdcmHdrObj* image, const TdcmHdrObj* sequence, TdcmHdrObj*& item,
                              int32_t frame) const {
    if (!sequence) return false;
    // Per image, the instance is matched as text and the frame as a number, e.g. stored "3"
    // matches frame 3, while a reference whose frame does not read as an integer matches nothing.
    if (PerImage == 1) {
        if (!image) return false;
        const std::string instance = image->GetTagValue(kSopInstanceUID);
        for (int32_t i = 1; i <= sequence->ItemCount(); ++i) {
            TdcmHdrObj* candidate = sequence->GetItem(i);
            const TdcmHdrObj* refs = candidate->GetTagSequence({0x0008, 0x1140});
            if (!refs) continue;
            for (int32_t r = 1; r <= refs->ItemCount(); ++r) {
                const TdcmHdrObj* ref = refs->GetItem(r);
                int32_t refFrame = 0;
                if (ref->GetTagValue(kRefSopInstanceUID) == instance && ReadInt(*ref, kRefFrameNumber, refFrame) &&
                    refFrame == frame) {
                    item = candidate;
                    return true;
                }
            }
        }
        return false;
    }
    // Common scope ignores image and frame and takes the last item, e.g. three items give item 3.
    const int32_t count = sequence->ItemCount();
    if (count < 1) return false;
    item = sequence->GetItem(count);
    return true;
}

TdcmHdrObj* TdcmPRObj::SettingsItem(TPRSequenceKind kind, const TdcmHdrObj* imageRef) {
    // Per series the reference is dropped, so every write lands in the first item of the sequence.
    return FindOrAddImageItem(PerImage == 1 ? imageRef : nullptr, GetSequence(Dataset.get(), kind));
}

// ---- window -------------------------------------------------------------------------------------

TdcmHdrObj* TdcmPRObj::SetWindow(const TdcmHdrObj* imageRef, int32_t width, int32_t center, int32_t /*unused*/) {
    TdcmHdrObj* item = SettingsItem(TPRSequenceKind::SoftcopyVOILUT, imageRef);
    if (item) {
        Put(*item, kWindowWidth, IntToStr(width));
        Put(*item, kWindowCenter, IntToStr(center));
    }
    // Modified is set even when no item could be had, e.g. when a plain element holds the sequence
    // tag.
    Modified = true;
    return item;
}

bool TdcmPRObj::GetWindow(const TdcmHdrObj* image, double& width, double& center, int32_t frame) {
    // The inputs double as defaults: e.g. width 2.5 and center 40.5 start as 2 and 40, and stay so
    // unless an item holds both values.
    int32_t w = RoundToInt32(width), c = RoundToInt32(center);
    TdcmHdrObj* item = nullptr;
    const bool found = FindImageItem(image, GetSequence(Dataset.get(), TPRSequenceKind::SoftcopyVOILUT), item, frame);
    // Both elements must exist; an item with only a width leaves both outputs at the rounded
    // inputs.
    if (found && item->HasTag(kWindowWidth) && item->HasTag(kWindowCenter)) {
        ReadInt(*item, kWindowWidth, w);
        ReadInt(*item, kWindowCenter, c);
    }
    // Outputs are always overwritten, even when nothing was found, so a caller gets its own values
    // back rounded.
    width = w;
    center = c;
    return found;
}

// ---- filters ------------------------------------------------------------------------------------

TdcmHdrObj* TdcmPRObj::SetFilterLevel(const TdcmHdrObj* imageRef, uint8_t filter, int32_t level) {
    // Indexed by filter number; the tag is (0009,0100) plus the number, e.g. filter 2 writes
    // (0009,0102) named "TAV Filter Edge Enhance".
    static const char* const kNames[6] = {"TAV Filter Sharpen", "TAV Filter Soften", "TAV Filter Edge Enhance",
                                          "TAV Blur",           "TAV LowPass",       "TAV HighPass"};
    TdcmHdrObj* item = SettingsItem(TPRSequenceKind::SoftcopyVOILUT, imageRef);
    if (item) {
        Put(*item, kPrivateCreator, kTavPrivateCreator);
        if (filter <= 5) PutPrivateUS(*item, {0x0009, 0x0100 + filter}, level, kNames[filter]);
    }
    Modified = true;
    return item;
}

int32_t TdcmPRObj::GetFilterLevel(const TdcmHdrObj* image, uint8_t filter, int32_t frame) {
    TdcmHdrObj* item = nullptr;
    if (!FindImageItem(image, GetSequence(Dataset.get(), TPRSequenceKind::SoftcopyVOILUT), item, frame)) return 0;
    // Zero stands for both level 0 and nothing stored: no item, another creator, a filter above 5
    // or an unreadable value.
    if (item->GetTagValue(kPrivateCreator) != kTavPrivateCreator || filter > 5) return 0;
    int32_t level = 0;
    return ReadInt(*item, {0x0009, 0x0100 + filter}, level) ? level : 0;
}

// ---- colour scheme ------------------------------------------------------------------------------

TdcmHdrObj* TdcmPRObj::SetColorScheme(const TdcmHdrObj* imageRef, int32_t scheme) {
    // The scheme goes to the settings item and also to the dataset level, which GetColorScheme
    // reads in per-series scope.
    TdcmHdrObj* item = SettingsItem(TPRSequenceKind::PrivatePR, imageRef);
    if (item) PutPrivateUS(*item, kColorScheme, scheme, "TAV Color Scheme");
    Put(*Dataset, kPrivateCreator, kTavPrivateCreator);
    PutPrivateUS(*Dataset, kColorScheme, scheme, "TAV Color Scheme");
    Modified = true;
    return item;
}

int32_t TdcmPRObj::GetColorScheme(const TdcmHdrObj* image, int32_t frame) {
    // Starts at the sentinel, so a found item without (0009,0200) still reports no scheme.
    int32_t scheme = kNoColorScheme;
    if (PerImage == 1) {
        TdcmHdrObj* item = nullptr;
        if (FindImageItem(image, GetSequence(Dataset.get(), TPRSequenceKind::PrivatePR), item, frame) &&
            item->HasTag(kColorScheme) && !ReadInt(*item, kColorScheme, scheme))
            scheme = kNoColorScheme;
        return scheme;
    }
    // Per series, the dataset-level value counts only under this system's creator; a different
    // creator leaves the sentinel.
    if (Dataset->GetTagValue(kPrivateCreator) == kTavPrivateCreator && !ReadInt(*Dataset, kColorScheme, scheme))
        scheme = kNoColorScheme;
    return scheme;
}

// ---- rotation and flip --------------------------------------------------------------------------

void TdcmPRObj::SetRotation(int32_t degrees) {
    // Dataset level only; SetImageRotation adds the per-item copy.
    Put(*Dataset, kImageRotation, IntToStr(degrees));
    Modified = true;
}

void TdcmPRObj::SetImageRotation(const TdcmHdrObj* imageRef, int32_t degrees) {
    // The dataset value is written in both scopes, then the private item's copy; GetRotation reads
    // the dataset per series and the item per image.
    SetRotation(degrees);
    if (TdcmHdrObj* item = SettingsItem(TPRSequenceKind::PrivatePR, imageRef))
        Put(*item, kImageRotation, IntToStr(degrees));
}

void TdcmPRObj::SetFlip(bool flip) {
    Put(*Dataset, kImageHorizontalFlip, flip ? "Y" : "N");
    Modified = true;
}

void TdcmPRObj::SetImageFlip(const TdcmHdrObj* imageRef, bool flip) {
    SetFlip(flip);
    if (TdcmHdrObj* item = SettingsItem(TPRSequenceKind::PrivatePR, imageRef))
        Put(*item, kImageHorizontalFlip, flip ? "Y" : "N");
}

const TdcmHdrObj* TdcmPRObj::SettingsSource(const TdcmHdrObj* image, int32_t frame) {
    // Looking up the private sequence here adds it empty when missing, also in per-series scope
    // where it is not read.
    TdcmHdrObj* privateSeq = GetSequence(Dataset.get(), TPRSequenceKind::PrivatePR);
    if (PerImage == 1) {
        TdcmHdrObj* item = nullptr;
        return FindImageItem(image, privateSeq, item, frame) ? item : nullptr;
    }
    // Per series: the dataset-level values hold for the series the state first referenced.
    const TdcmHdrObj* series = Dataset->GetTagSequence({0x0008, 0x1115});
    const TdcmHdrObj* first = series ? series->GetItem(1) : nullptr;
    // E.g. first referenced series "A" and an image of series "B" give nullptr, so GetRotation
    // returns 0 and GetFlip false; a state with no (0008,1115) behaves the same.
    if (!image || !first || first->GetTagValue(kSeriesInstanceUID) != image->GetTagValue(kSeriesInstanceUID))
        return nullptr;
    return Dataset.get();
}

int32_t TdcmPRObj::GetRotation(const TdcmHdrObj* image, int32_t frame) {
    const TdcmHdrObj* source = SettingsSource(image, frame);
    int32_t degrees = 0;
    // Both a missing source and an unreadable value give 0 degrees.
    if (!source || !ReadInt(*source, kImageRotation, degrees)) degrees = 0;
    return degrees;
}

bool TdcmPRObj::GetFlip(const TdcmHdrObj* image, int32_t frame) {
    const TdcmHdrObj* source = SettingsSource(image, frame);
    // Only the exact text "Y" means flipped; "N", lower-case "y" or no element mean not flipped.
    return source && source->GetTagValue(kImageHorizontalFlip) == "Y";
}

// ---- displayed area -----------------------------------------------------------------------------

TdcmHdrObj* TdcmPRObj::SetDisplayedArea(const TdcmHdrObj* imageRef, TPRPoint topLeft, TPRPoint bottomRight,
                                        uint8_t mode, double magnification, int32_t /*unused*/) {
    TdcmHdrObj* item = SettingsItem(TPRSequenceKind::DisplayedAreaSelection, imageRef);
    if (item) {
        // Corners are stored as backslash-separated pairs, e.g. (10,20) becomes "10\20".
        Put(*item, kTopLeft, IntToStr(topLeft.X) + "\\" + IntToStr(topLeft.Y));
        Put(*item, kBottomRight, IntToStr(bottomRight.X) + "\\" + IntToStr(bottomRight.Y));
        // Modes outside 0..2 leave any size mode already on the item untouched.
        switch (mode) {
            case 0: Put(*item, kPresentationSizeMode, "SCALE TO FIT"); break;
            case 1: Put(*item, kPresentationSizeMode, "TRUE SIZE"); break;
            case 2:
                Put(*item, kPresentationSizeMode, "MAGNIFY");
                Put(*item, kMagnificationRatio, FloatToStr(magnification));
                break;
            default: break;
        }
        // The pixel spacing ratio is fixed at 1:1 whatever the mode.
        Put(*item, kPixelSpacingRatio, "1\\1");
    }
    Modified = true;
    return item;
}

void TdcmPRObj::GetDisplayedArea(const TdcmHdrObj* image, uint8_t& mode, double& magnification, int32_t frame,
                                 TPRRect& area) {
    // Defaults first, so every early return leaves mode 0 and a zero rectangle; magnification is
    // not reset.
    mode = 0;
    area = {};
    TdcmHdrObj* item = nullptr;
    if (!FindImageItem(image, GetSequence(Dataset.get(), TPRSequenceKind::DisplayedAreaSelection), item, frame))
        return;
    // A corner is used only when it holds exactly two values; a value that does not read is 0.
    auto corner = [&](const TTag_Record& tag, double& x, double& y) {
        std::vector<std::string> parts;
        SplitString(parts, item->GetTagValue(tag), '\\');
        // E.g. "10\20" gives 10 and 20; "5" or "1\2\3" leave both at their zero start.
        if (parts.size() != 2) return;
        if (!TryStrToFloat(parts[0], x)) x = 0;
        if (!TryStrToFloat(parts[1], y)) y = 0;
    };
    double left = 0, top = 0, right = 0, bottom = 0;
    corner(kTopLeft, left, top);
    corner(kBottomRight, right, bottom);
    // Read without regard to case: states written by other viewers spell the terms differently.
    const std::string sizeMode = Trim(item->GetTagValue(kPresentationSizeMode));
    // An unrecognised term keeps mode 0.
    if (SameText(sizeMode, "SCALE TO FIT")) mode = 0;
    else if (SameText(sizeMode, "MAGNIFY")) mode = 2;
    else if (SameText(sizeMode, "TRUE SIZE")) mode = 1;
    if (mode == 2) TryStrToFloat(item->GetTagValue(kMagnificationRatio), magnification);
    // Corners are read as floats and rounded to whole pixels, so fractional coordinates from other
    // writers still map to pixels.
    area = {static_cast<int32_t>(Round(left)), static_cast<int32_t>(Round(top)), static_cast<int32_t>(Round(right)),
            static_cast<int32_t>(Round(bottom))};
}

void TdcmPRObj::SetPresentationLUTShape(bool inverse) {
    Put(*Dataset, kPresentationLUTShape, inverse ? "INVERSE" : "IDENTITY");
}

// ---- referenced images --------------------------------------------------------------------------

const TdcmHdrObj* TdcmPRObj::FindSeriesItem(const std::string& seriesUID) const {
    const TdcmHdrObj* series = Dataset->GetTagSequence({0x0008, 0x1115});
    if (!series) return nullptr;
    if (seriesUID.empty()) return series->GetItem(1);
    for (int32_t i = 1; i <= series->ItemCount(); ++i) {
        const TdcmHdrObj* item = series->GetItem(i);
        // Exact text comparison; the first matching item wins when a series is listed twice.
        if (item->GetTagValue(kSeriesInstanceUID) == seriesUID) return item;
    }
    return nullptr;
}

TdcmHdrObj* TdcmPRObj::AddReferencedImage(const TdcmHdrObj* imageRef, const std::string& seriesUID) {
    if (!imageRef) return nullptr;
    TdcmHdrObj* series = GetSequence(Dataset.get(), TPRSequenceKind::ReferencedSeries);
    if (!series) return nullptr;
    TdcmHdrObj* seriesItem = nullptr;
    // Exact match on the UID text; the first match wins.
    for (int32_t i = 1; i <= series->ItemCount() && !seriesItem; ++i)
        if (series->GetItem(i)->GetTagValue(kSeriesInstanceUID) == seriesUID) seriesItem = series->GetItem(i);
    if (!seriesItem) {
        // A new series item, never one of another series that happens to list the same image.
        seriesItem = series->AddItem();
        if (!seriesItem) return nullptr;
        seriesItem->AddTagSequence({0x0008, 0x1140}, "", "", "", "");
        Put(*seriesItem, kSeriesInstanceUID, seriesUID);
    }
    TdcmHdrObj* refs = seriesItem->GetTagSequence({0x0008, 0x1140});
    // An existing series item without (0008,1140) gets one added here.
    if (!refs) refs = seriesItem->AddTagSequence({0x0008, 0x1140}, "", "", "", "");
    // A reference is always appended, even when the same image is already listed, so repeated
    // calls create duplicates.
    TdcmHdrObj* ref = refs ? refs->AddItem() : nullptr;
    if (!ref) return nullptr;
    PutWide(*ref, kRefSopClassUID, imageRef->GetTagValue(kRefSopClassUID));
    PutWide(*ref, kRefSopInstanceUID, imageRef->GetTagValue(kRefSopInstanceUID));
    const std::string frame = imageRef->GetTagValue(kRefFrameNumber);
    // The frame is copied only when the reference carries one.
    if (!frame.empty()) PutWide(*ref, kRefFrameNumber, frame);
    // The file name is read raw and trimmed through FileNameOf, so it is copied as bytes rather
    // than through a character-set conversion.
    const std::string fileName = FileNameOf(*imageRef);
    if (!fileName.empty()) {
        Put(*ref, kPrivateCreator, kTavPrivateCreator);
        Put(*ref, kReferencedFileName, fileName);
    }
    return ref;
}

int32_t TdcmPRObj::GetReferencedImageIndex(const std::string& seriesUID, const std::string& fileName) const {
    // Positions are 1-based like GetItem, so an index returned here is accepted by
    // GetReferencedFileName.
    const TdcmHdrObj* seriesItem = FindSeriesItem(seriesUID);
    const TdcmHdrObj* refs = seriesItem ? seriesItem->GetTagSequence({0x0008, 0x1140}) : nullptr;
    if (!refs) return -1;
    for (int32_t i = 1; i <= refs->ItemCount(); ++i)
        if (FileNameOf(*refs->GetItem(i)) == fileName) return i;
    return -1;
}

std::string TdcmPRObj::GetReferencedFileName(const std::string& seriesUID, int32_t index) const {
    const TdcmHdrObj* seriesItem = FindSeriesItem(seriesUID);
    const TdcmHdrObj* refs = seriesItem ? seriesItem->GetTagSequence({0x0008, 0x1140}) : nullptr;
    const TdcmHdrObj* ref = refs ? refs->GetItem(index) : nullptr;
    return ref ? FileNameOf(*ref) : std::string();
}

int32_t TdcmPRObj::GetReferencedImageCount(const std::string& seriesUID) const {
    const TdcmHdrObj* seriesItem = FindSeriesItem(seriesUID);
    const TdcmHdrObj* refs = seriesItem ? seriesItem->GetTagSequence({0x0008, 0x1140}) : nullptr;
    // Zero when the series or its reference list is absent.
    return refs ? refs->ItemCount() : 0;
}

}  // namespace vex
