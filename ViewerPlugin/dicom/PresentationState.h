#pragma once
// TdcmPRObj: one Grayscale Softcopy Presentation State for one image series, held in memory as a
// dataset tree. It records what the panes apply to the images of that series: window, the six
// filter strengths, colour scheme, rotation and flip, displayed area and magnification, the
// presentation LUT shape and the list of referenced images with their cache file names.
//
// Settings DICOM has no attribute for live in the private group 0009 under the private creator
// "TAV_VE-VIEW". Group 0071, written by a desktop viewer under the same creator, is only read.
//
// Two scopes: per image (PerImage = 1), where each settings item of the window, displayed-area and
// private sequences names its image (SOP instance and frame) in a (0008,1140) sequence; and common
// (PerImage = 0), where writers use the first item of a sequence and readers the last.
//
// No lock: a state is used from one thread at a time (the panes use it on the UI thread).

#include <cstdint>
#include <memory>
#include <string>

#include "ViewerPlugin/dicom/BaseObjects.h"
#include "ViewerPlugin/dicom/DatasetTree.h"

namespace vex {

// The sequences the presentation state works on.
enum class TPRSequenceKind : uint8_t {
    ReferencedSeries = 0,        // (0008,1115)
    SoftcopyVOILUT = 1,          // (0028,3110)
    GraphicLayer = 2,            // (0070,0060)
    GraphicAnnotation = 3,       // (0070,0001)
    DisplayedAreaSelection = 4,  // (0070,005A)
    ReferencedImage = 5,         // (0008,1140)
    PrivatePR = 6,               // (0009,3000)
};

// An image pixel position.
struct TPRPoint {
    int32_t X = 0;
    int32_t Y = 0;
    bool operator==(const TPRPoint&) const = default;
};

// A rectangle of image pixels, corners included.
struct TPRRect {
    int32_t Left = 0;
    int32_t Top = 0;
    int32_t Right = 0;
    int32_t Bottom = 0;
    bool operator==(const TPRRect&) const = default;
};

// The private creator of the system's private groups.
inline constexpr const char* kTavPrivateCreator = "TAV_VE-VIEW";
// "No colour scheme stored".
inline constexpr int32_t kNoColorScheme = -666;

class TdcmPRObj : public TdcmBaseObj {
public:
    // An empty state; a non-empty file name loads that file (Load).
    explicit TdcmPRObj(const std::string& fileName = {});
    ~TdcmPRObj() override;
    TdcmPRObj(const TdcmPRObj&) = delete;
    TdcmPRObj& operator=(const TdcmPRObj&) = delete;

    // ---- fields -------------------------------------------------------------------------------
    std::string FileName;        // file the dataset was loaded from; "" otherwise
    int32_t PerImage = 0;        // 1: settings per image (SOP instance and frame); 0: per series
    bool LoadedFromFile = false;
    bool Modified = false;       // set by every setter but SetPresentationLUTShape; never reset here
    std::unique_ptr<TdcmHdrObj> Dataset;  // the presentation-state dataset, owned
    bool Initialized = false;    // after InitFromImage or Load

    // Reads the dataset from a file (TdcmHdrObj::SetFilename; I/O errors reach the caller).
    void Load(const std::string& fileName);

    // Empties the dataset and writes a fresh state: meta header, SOP class and instance, series,
    // content texts, creation date and time, an empty displayed-area sequence, rotation 0 and flip
    // "N"; with an image, its patient and study attributes (and rescale) follow.
    void InitFromImage(const TdcmHdrObj* image, const std::string& seriesUID, const std::string& sopInstanceUID,
                       const std::string& contentDescription, const std::string& contentLabel,
                       const std::string& contentCreatorsName);

    // ---- scope --------------------------------------------------------------------------------
    // PerImage := 1 when scope is 1 or the dataset itself says it is per image, else 0.
    void SetScope(int32_t scope);
    // (0071,0010) is "TAV_VE-VIEW" and (0071,0090) or (0071,0130) is the integer 1.
    bool IsPerImageInFile() const;

    // ---- sequences ----------------------------------------------------------------------------
    // The tag of a kind; (-1,-1) for an unknown kind.
    static void GetSequenceTag(TPRSequenceKind kind, TTag_Record& tag);
    // The sequence node of the kind in `dataset`, added empty when missing (so readers leave an
    // empty sequence behind). nullptr only for an unknown kind, a null dataset, or when a plain
    // element already holds the tag.
    static TdcmHdrObj* GetSequence(TdcmHdrObj* dataset, TPRSequenceKind kind);
    // Deletes / adds (empty) the kind's sequence at dataset level; both ignore ReferencedImage.
    void ClearSequence(TPRSequenceKind kind);
    void CreateSequence(TPRSequenceKind kind);

    // ---- image references (new nodes, owned by the caller) --------------------------------------
    // From the image's (0008,0016) and (0008,0018).
    static std::unique_ptr<TdcmHdrObj> MakeImageReference(const TdcmHdrObj* image, int32_t frame,
                                                          const std::string& fileName);
    // (0008,1150), (0008,1155), (0008,1160) when frame >= 0, and (0009,0010) + (0009,1010) when a
    // file name is given.
    static std::unique_ptr<TdcmHdrObj> CreateImageReference(const std::string& sopClassUID,
                                                            const std::string& sopInstanceUID, int32_t frame,
                                                            const std::string& fileName);

    // The settings item for writing: imageRef null takes the first item; otherwise the item whose
    // (0008,1140) names the same SOP instance and frame. Appended when missing.
    TdcmHdrObj* FindOrAddImageItem(const TdcmHdrObj* imageRef, TdcmHdrObj* sequence);
    // The settings item for reading: per image, the first item naming the image and frame; in
    // common mode, the last item. True when found.
    bool FindImageItem(const TdcmHdrObj* image, const TdcmHdrObj* sequence, TdcmHdrObj*& item, int32_t frame) const;

    // ---- settings -----------------------------------------------------------------------------
    // Writers take an image reference (used only per image). They return the settings item.
    TdcmHdrObj* SetWindow(const TdcmHdrObj* imageRef, int32_t width, int32_t center, int32_t unused = 1);
    // Starts from width and center rounded (halves to even); an item with both values replaces
    // them. Throws std::range_error when a rounded input does not fit 32 bits. True when an item
    // was found.
    bool GetWindow(const TdcmHdrObj* image, double& width, double& center, int32_t frame);

    // Filter 0 sharpen, 1 soften, 2 edge enhance, 3 blur, 4 low pass, 5 high pass; another filter
    // number writes only the private creator.
    TdcmHdrObj* SetFilterLevel(const TdcmHdrObj* imageRef, uint8_t filter, int32_t level);
    int32_t GetFilterLevel(const TdcmHdrObj* image, uint8_t filter, int32_t frame);

    TdcmHdrObj* SetColorScheme(const TdcmHdrObj* imageRef, int32_t scheme);
    // kNoColorScheme (-666) when none is stored.
    int32_t GetColorScheme(const TdcmHdrObj* image, int32_t frame);

    void SetRotation(int32_t degrees);
    void SetImageRotation(const TdcmHdrObj* imageRef, int32_t degrees);
    int32_t GetRotation(const TdcmHdrObj* image, int32_t frame);

    void SetFlip(bool flip);
    void SetImageFlip(const TdcmHdrObj* imageRef, bool flip);
    bool GetFlip(const TdcmHdrObj* image, int32_t frame);

    // Mode 0 "SCALE TO FIT", 1 "TRUE SIZE", 2 "MAGNIFY" (with the magnification); other modes
    // write no size mode.
    TdcmHdrObj* SetDisplayedArea(const TdcmHdrObj* imageRef, TPRPoint topLeft, TPRPoint bottomRight, uint8_t mode,
                                 double magnification, int32_t unused = 0);
    // Mode 0 and a zero area when nothing is stored; magnification is written only for "MAGNIFY".
    void GetDisplayedArea(const TdcmHdrObj* image, uint8_t& mode, double& magnification, int32_t frame,
                          TPRRect& area);

    // (2050,0020) "INVERSE" or "IDENTITY"; leaves Modified alone.
    void SetPresentationLUTShape(bool inverse);

    // ---- referenced images --------------------------------------------------------------------
    // Adds the reference under the series' (0008,1115) item (created when missing); returns the
    // new reference item, nullptr for a null reference.
    TdcmHdrObj* AddReferencedImage(const TdcmHdrObj* imageRef, const std::string& seriesUID);
    // Readers take the first (0008,1115) item of the series, or the first item for an empty UID.
    // 1-based position of the reference holding the file name; -1 when absent.
    int32_t GetReferencedImageIndex(const std::string& seriesUID, const std::string& fileName) const;
    // The file name of the index-th (from 1) reference; "" when there is none.
    std::string GetReferencedFileName(const std::string& seriesUID, int32_t index) const;
    int32_t GetReferencedImageCount(const std::string& seriesUID) const;

private:
    TdcmHdrObj* SettingsItem(TPRSequenceKind kind, const TdcmHdrObj* imageRef);
    // Where rotation and flip are read: per image, the image's private item; per series, the
    // dataset when the first referenced series is the image's; else nothing.
    const TdcmHdrObj* SettingsSource(const TdcmHdrObj* image, int32_t frame);
    const TdcmHdrObj* FindSeriesItem(const std::string& seriesUID) const;
};

}  // namespace vex
