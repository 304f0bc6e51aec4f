#pragma once
// TdView: the image pane model. One image (DICOM, JPEG or BMP picture, HTML document, structured
// report, PDF) with its corner texts, scale bar, selection box, link icon and frame scroll bar.
// Plain C++ on the UI thread: the widget (view/widget/) paints this state and forwards input to
// the children's handlers; timers, repaints and redraw locks reach the widget through hooks.
//
// The pane's operations live in several files of this folder and of the render and tools folders;
// they share the fields below, which are therefore open. Outside callers use the operations and
// properties. Fields carry the start values the pane is created with.

#include <algorithm>
#include <array>
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <string>
#include <utility>
#include <vector>

#include "ViewerPlugin/view/geometry/PlanarGeometry.h"
#include "ViewerPlugin/view/geometry/PolyAnno.h"
#include "ViewerPlugin/view/image/DICOMdata.h"
#include "ViewerPlugin/view/pane/CacheList.h"
#include "ViewerPlugin/view/pane/ICPLut.h"
#include "ViewerPlugin/view/pane/Label3D.h"
#include "ViewerPlugin/view/pane/PaneControls.h"
#include "ViewerPlugin/view/pane/PanePointer.h"
#include "ViewerPlugin/view/pane/PaneTypes.h"
#include "ViewerPlugin/view/pane/Ruler.h"
#include "ViewerPlugin/view/render/Picture.h"
#include "ViewerPlugin/view/image/PixelDecoders.h"
#include "ViewerPlugin/view/render/Convolve.h"
#include "ViewerPlugin/view/render/SupplementalPalette.h"
#include "ViewerPlugin/view/render/WindowTable.h"
#include "ViewerPlugin/view/tools/MsmtList.h"
#include "ViewerPlugin/view/tools/RegionStats.h"

namespace vex {

struct TSampleRange;

class TdcmHdrObj;
class TdcmPRObj;
class TprivatePRContainer;
class TdcmCacheList;
struct TFileIdentity;
class TdView;

namespace platform {
class IUiDispatcher;
}

// What holds a pane: the control form's panel, another pane (a sub-pane), or nothing (a pane made
// for one computation).
enum class TPaneOwnerKind : uint8_t { None, Panel, Pane };

using TNotifyEvent = std::function<void(TdView& sender)>;
using TShutterNotify = std::function<void(const TRect& rect)>;
using TMyPRUpdateNotify = std::function<void(TdView& sender, int32_t updateType)>;
using TMouseEvent = std::function<void(TdView& sender, TMouseButton button, TShiftState shift, int32_t x, int32_t y)>;
using TMouseMoveEvent = std::function<void(TdView& sender, TShiftState shift, int32_t x, int32_t y)>;
using TDragDropEvent = std::function<void(TdView& sender, const void* source, int32_t x, int32_t y)>;
using TDragOverEvent =
    std::function<void(TdView& sender, const void* source, int32_t x, int32_t y, TDragState state, bool& accept)>;

// Indexes into FFilterCounts.
enum TFilterCountIndex : int { fcBlur = 0, fcSharpen, fcSoften, fcEdgeEnhance, fcLowPass, fcHighPass };

// Indexes into FFrameShapes.
enum TFrameEdge : int { feLeft = 0, feTop, feRight, feBottom };

// The link icon's colours.
inline constexpr uint8_t kChainBlue = 0;
inline constexpr uint8_t kChainGreen = 1;
inline constexpr uint8_t kChainRed = 2;
inline constexpr uint8_t kChainYellow = 3;
// The picture resource of a link type; nullptr for 4 and above.
const char* ChainBitmapResource(uint8_t linkType);

// The brush colours of the selection square.
inline constexpr TColor kSelectBoxOff = 0xC0C0C0;
inline constexpr TColor kSelectBoxOn = 255;

// The window of a colour image that has none: DICOM's linear function under it maps every level
// 0..255 onto itself, so the picture is the samples as they are.
inline constexpr int32_t kColourWindowWidth = 256;
inline constexpr int32_t kColourWindowCenter = 128;

class TdView : public TPaneControl {
public:
    // Builds the pane as a child of `ownerKind`; `parentPane` is the pane that holds a sub-pane.
    explicit TdView(TPaneOwnerKind ownerKind = TPaneOwnerKind::None, TdView* parentPane = nullptr);
    ~TdView() override;

    TPaneOwnerKind OwnerKind;
    TdView* ParentPane;

    // ================================================================================ children
    TPaneControl BgrPanel{"BgrPanel"};
    TImageControl Image{"Image"};
    TChainImageControl ChainImage{"ChainImage"};
    TScrollBarControl ScrollBar{"ScrollBar"};
    TShapeControl SelectBox{"SelectBox"};
    THtmlViewControl HTMLview{"HTMLview"};
    std::unique_ptr<TPdfViewControl> AcroPDF;  // made on demand for PDF documents
    std::unique_ptr<TPicture> BackupBitmap;    // copy of the picture for rubber bands and the magnifier
    std::unique_ptr<TPicture> OverlayBitmap;   // never made
    TRuler FRuler{"FRuler"};
    TTimerState FRedrawTimer{false, 300, {}};
    TTimerState FZoomTimer{false, 500, {}};

    // The 24 overlay labels; FOverlayLabels lists them in creation order.
    TLabel3D LeftTopLabel1{"LeftTopLabel1"}, LeftTopLabel2{"LeftTopLabel2"}, LeftTopLabel3{"LeftTopLabel3"},
        LeftTopLabel4{"LeftTopLabel4"};
    TLabel3D RightTopLabel1{"RightTopLabel1"}, RightTopLabel2{"RightTopLabel2"}, RightTopLabel3{"RightTopLabel3"},
        RightTopLabel4{"RightTopLabel4"};
    TLabel3D LeftBottomLabel1{"LeftBottomLabel1"}, LeftBottomLabel2{"LeftBottomLabel2"},
        LeftBottomLabel3{"LeftBottomLabel3"}, LeftBottomLabel4{"LeftBottomLabel4"}, LeftBottomLabel5{"LeftBottomLabel5"};
    TLabel3D RightBottomLabel1{"RightBottomLabel1"}, RightBottomLabel2{"RightBottomLabel2"},
        RightBottomLabel3{"RightBottomLabel3"}, RightBottomLabel4{"RightBottomLabel4"};
    TLabel3D MiddleTopLabel{"MiddleTopLabel"}, MiddleTopLabel2{"MiddleTopLabel2"};
    TLabel3D MiddleBottomLabel1{"MiddleBottomLabel1"}, MiddleBottomLabel2{"MiddleBottomLabel2"};
    TLabel3D RightMiddleLabel{"RightMiddleLabel"}, LeftMiddleLabel2{"LeftMiddleLabel2"};
    TLabel3D LeftMiddleLabel{"LeftMiddleLabel"};  // also the message label
    std::vector<TLabel3D*> FOverlayLabels;
    TLabel3D* FWindowLabel = nullptr;    // the label showing the window values
    TLabel3D* FPositionLabel = nullptr;  // the label of the cursor position, when a template names one
    // The four edges of the selection frame, each made on first use.
    std::array<std::unique_ptr<TShapeControl>, 4> FFrameShapes;

    // The children of BgrPanel from bottom to top (what the widget paints and hit-tests).
    std::vector<TPaneControl*> BgrPanelChildren() const;
    // The topmost visible child of BgrPanel under (x, y) of BgrPanel, or &BgrPanel.
    TPaneControl* ChildAt(int32_t x, int32_t y) const;
    // Raises a BgrPanel child to the top.
    void BringToFront(TPaneControl& child);
    // Adds a child made later (the PDF viewer) on top of the others; RemoveBgrPanelChild takes
    // it out again before it is freed.
    void AddBgrPanelChild(TPaneControl& child);
    void RemoveBgrPanelChild(TPaneControl& child);

    // =============================================================== image data and buffers
    DICOMdata FDicomInfo;
    const DICOMdata& DicomInfo() const { return FDicomInfo; }
    TVOI_LUT FVoiLut;
    // The VOI LUT Function of the file read last: how every window, the file's and the user's,
    // maps its grey values.
    TVoiFunction FVoiFunction = TVoiFunction::Linear;
    // The dataset read last. Shared with the other panes that show the same file (SharedDatasets.h)
    // and with the cache list when the owner gave one; the pane reads files only into a dataset
    // whose OwnerView is this pane. A native multi-frame dataset holds the first frame's pixel
    // data only: the frames after it are read from the file as they are shown.
    std::shared_ptr<TdcmHdrObj> FHdrObj;
    TdcmPRObj* FCurrentPR = nullptr;
    TprivatePRContainer* FPRContainer = nullptr;  // assigned by the view manager; not owned
    TdcmCacheList* FCacheList = nullptr;          // given by the owner (none by default); not owned
    std::vector<uint8_t> FBuffer8;
    int32_t FCount8 = 0;
    std::vector<int16_t> FBuffer16;  // stored values
    int32_t FCount16 = 0;
    std::vector<uint8_t> FBuffer24;  // R, G, B
    int32_t FCount24 = 0;            // bytes
    std::vector<int16_t> FCacheBuffer16;
    int32_t FCacheCount16 = 0;
    int32_t FPaletteMaxIndex = 0;
    TSupplementalPalette FSupplementalPalette;  // a grey image's palette: colours for the values in its range
    // The frame being read: 1 where a shown overlay plane covers the pixel; empty when none does.
    std::vector<uint8_t> FOverlayMask;
    int32_t FBufferColumns = 0;  // the buffers' size: as turned
    int32_t FBufferRows = 0;
    // The buffers' size as read, before mirrors and turns (a frame grid's composed size): what
    // measurements map through.
    int32_t FUnturnedColumns = 0;
    int32_t FUnturnedRows = 0;
    static constexpr int32_t kColorTableSize = 65536;
    std::array<std::vector<uint8_t>, 3> FColorTables;  // red, green, blue
    std::array<std::vector<uint8_t>, 3> FICPTables;    // filled by the display lookup-table library
    uint32_t ICPLutMode = 0;                            // 32: use FICPTables
    std::vector<int64_t> FFrameOffsets;                // encapsulated frame table, frame i at index i - 1
    std::vector<int64_t> FFrameLengths;
    int32_t FFrameCount = 0;
    std::vector<TFileRecord> FFileRecords;  // file i of a volume at index i - 1
    TdcmOverlayArray FOverlayFormats;

    // ===================================================================== file and frame
    std::string FDCMfilename;  // the shown file without frame suffix
    std::string FFolder;       // with its trailing separator
    int32_t FCurrentFrame = 0;
    std::vector<std::string> FFileList;
    int32_t FFileCount = 0;
    int32_t FVolumeFileCount = 0;
    int32_t FFileIndex = -1;
    bool FListInName = false;
    bool FImageLoaded = false;
    bool FUnloaded = false;
    std::string FLastSeriesUID;
    TPoint FLastImageSize;  // (columns, rows) of the last image

    // ========================================================== window, rescale, geometry
    double FDCMwinWidth = 0.0;
    double FDCMwinCenter = 0.0;
    double FDCMcustomWidth = -666.0;  // -666: none
    double FDCMcustomCenter = -666.0;
    double FWindowWidthOffset = 0.0;
    double FWindowCenterOffset = 0.0;
    // The window of the record as the image was loaded, kept at its first frame change: a frame
    // change chooses the window shown from it (and the offsets above are measured from it then),
    // while the record holds the shown frame's own window. A load forgets it.
    struct TLoadedWindow {
        bool Kept = false;
        int32_t Width = 0, Center = 0;
    } FLoadedWindow;
    bool FKeepSeriesWindow = true;
    int32_t FLastSamplesPerPixel = 0;
    int32_t FRescaleSlopeInt = 0;
    int32_t FRescaleInterceptInt = 0;
    bool FIntegerRescale = false;
    int32_t FDCMzoomPct = 50;
    bool FFlipRight = false;
    bool FFlipDown = false;
    double FRotationAngle = 0.0;
    uint16_t FMagnifyFactor = 0;  // 0 means 2
    int32_t FFrameMosaicRows = 1;
    int32_t FFrameMosaicCols = 1;
    int32_t FFrameMosaicFirst = 1;  // the first and last frame the grid shows
    int32_t FFrameMosaicLast = 1;
    // The frame grid the buffers hold, as the renderer composed it: the frame (or file of a list)
    // of each cell, row by row from the top left (0: an empty cell), the cells a row, one tile's
    // size and the count the numbers name. No cells while the buffers hold one frame.
    struct TFrameGridShown {
        std::vector<int32_t> Frames;
        int32_t CellsAcross = 1;
        int32_t TileColumns = 0, TileRows = 0;
        int32_t Total = 0;
        // The top-left sample of cell k in the composed buffer: a 7-sample border and gaps.
        TPoint Origin(size_t k) const {
            const int64_t across = std::max(1, CellsAcross);
            return {static_cast<int32_t>(7 + static_cast<int64_t>(k) % across * (TileColumns + 7)),
                    static_cast<int32_t>(7 + static_cast<int64_t>(k) / across * (TileRows + 7))};
        }
    } FGridShown;
    int32_t FMosaicRows = 0;  // grid of sub-panes; 0 x 0 means none
    int32_t FMosaicCols = 0;
    std::array<int32_t, 6> FFilterCounts{};  // TFilterCountIndex
    uint8_t FScanLineMode = 2;
    int32_t FScanLineWidth = 2;
    std::array<TPoint, 4> FScanLineCorners{};
    int32_t FValueMin = 0;  // value range of the frame
    int32_t FValueMax = 0;
    int32_t FValueMid = 0;
    int32_t FValueRange = 0;
    int32_t FWindowLow = 0;  // stored-value bounds of the window last applied
    int32_t FWindowHigh = 0;
    int32_t FContrastSlope8 = 0;  // the 8-bit window
    int32_t FBrightness8 = 0;
    bool FKeepImagePosition = false;  // the next FitAndCenter leaves Image where it is

    // ======================================================= tools, calibration, selection
    int32_t DCMtool = 0;
    int32_t FPressTool = 0;
    double FMeasuredLength = 0.0;
    bool FEditMode = false;
    int32_t FSelectedMsmt = -1;
    std::unique_ptr<TPolyAnno> FPolyAnno;
    bool FCalibrationPending = false;
    int32_t FSavedTool = 0;
    bool FSavedSpacingKnown = false;
    std::array<double, 2> FSavedSpacing{};  // SpacingX, SpacingY
    double FCalibratedSpacing = -1.0;       // -1.0: none
    bool FSelected = false;                 // the selected sub-pane of a grid
    uint8_t FChainLinkType = 0;
    bool FScrollBarEventsOn = true;
    bool FFrameScrollBarAllowed = true;
    bool FImmediateRepaint = true;
    int32_t FPanZoomPct = 0;
    bool FFirstSideDone = false;
    bool FDragging = false;
    TRect FDragRect;
    TRect FRepaintRect;  // picture rectangle last overwritten by the magnifier
    bool FDblClickLatch = false;
    std::vector<std::string> FControlPoints;
    TICPLutProc FICPLutProc;        // the library's "ICP_LUT12bit"; empty until loaded
    TICPLutVerProc FICPLutVerProc;  // its "ICP_LUT_VER"; never called
    // Sub-panes, row-major; each entry's second is owned by the pane.
    std::vector<std::pair<std::string, std::unique_ptr<TdView>>> FMosaicViews;

    // =============================================== published properties (fields behind them)
    bool FCineOverlay = false;
    bool PictureAssigned = false;
    bool FScrollZoom = false;
    bool ShowEmbeddedShutters = true;
    int32_t FKPactImgNb = 0;
    int32_t KPactStdNb = 0;
    int32_t KPactSrNb = 0;
    bool FDCMbestFitZoom = true;
    bool FDCMsmoothOn = true;
    int32_t FDCMcolorScheme = 1;
    bool FDCMloadMultipleFiles = false;
    int32_t FDCMoverlayColor = 0;
    bool FDCMoverlayOn = true;
    bool FDCMuseRecommendedContrast = true;
    bool FDCMuseLastWindow = false;
    bool FDCMloadWithCustomWindow = false;
    int32_t FDCMimagePosX = 0;
    int32_t FDCMimagePosY = 0;
    bool FDCMcenterImage = false;
    bool FDCMprintOverlay = false;
    DICOMdata FKPscanLineFilename;
    bool FastScroll = false;
    std::string FDCMgetHeaderString;
    bool FPrintPreviewMode = false;
    bool FDCMSameViewPort = false;
    int32_t KPSynOffset = 0;
    double KPSynFrameDist = 0.0;
    TColor dcmOverlayTextColor = 0xC0C0C0;
    std::vector<std::string>* MsmtList = nullptr;        // shared measurement list; not owned
    std::vector<std::string>* SelectedImages = nullptr;  // not owned
    bool Cursor3D = false;
    bool Autcontrast = false;
    bool FSelectBoxVisible = true;
    bool InverseMouseWindowing = false;
    bool UseVoiLut = false;
    bool FShowBitmapOverlay = true;
    int32_t TextOverlayDivider = 65;
    int32_t TextOverlayMaxSize = 14;
    int32_t TextOverlayMinSize = 4;
    bool ShowSpacingRuler = true;
    bool TextOLSolid = false;
    int32_t FScope = 0;  // 1: presentation-state edits apply to the shown image only
    bool CacheDicomObjects = false;
    int32_t TabOrder = 1;

    // =================================================================================== events
    // Asked before the pane reads a file (a load, a reload after a view operation, a frame change
    // whose file was replaced since it was read): false when the owner does not let it be read
    // now (a file of the day cache not checked against its name). The pane then reads nothing,
    // drops what it showed and fires OnFileRefused; the owner shows what stands for an image not
    // there yet, and loads the file again once it is checked.
    std::function<bool(TdView& sender, const std::string& fileName)> CheckFile;
    TNotifyEvent OnFileRefused;
    TNotifyEvent OnFilenameChange;
    TNotifyEvent OnSelectImage;
    TNotifyEvent OnDeselectImage;
    TNotifyEvent OnScrollbarChange;
    TNotifyEvent OnDirContentChange;  // never fired
    TNotifyEvent OnMouseEnter;
    TNotifyEvent OnMouseLeave;
    TNotifyEvent OndViewMouseUp;
    TNotifyEvent OnCalibrationEnds;
    TShutterNotify OnShutter;
    TMyPRUpdateNotify OnPRUpdate;
    TMouseEvent onMouseDown;
    TMouseEvent onMouseUp;
    TMouseMoveEvent OnMouseMoveEvent;
    TNotifyEvent onDblClick;  // starts as DoDblClick
    TNotifyEvent OnClickEvent;
    TDragDropEvent OnDragDropEvent;
    TDragOverEvent OnDragOverEvent;
    TNotifyEvent OnMouseWheelDown;
    TNotifyEvent OnMouseWheelUp;
    TNotifyEvent OnResize;  // starts as ViewClick

    // ============================================================ hooks for the widget
    // A repaint is wanted ("painted at once" and "repaint requested" alike).
    std::function<void()> OnRepaintRequest;
    // The redraw lock changed: true suspends drawing of the pane and its children.
    std::function<void(bool locked)> OnRedrawLockChange;
    // The timers, scroll bar or child set changed in a way the widget mirrors.
    std::function<void()> OnStateChange;
    void RequestRepaint();
    void NotifyStateChange();
    int32_t RepaintRequests = 0;  // how many repaints were asked for (tests read it)

    // ==================================================================== geometry and redraw
    int32_t ClientWidth() const { return Width; }
    int32_t ClientHeight() const { return Height; }
    // Moves and sizes the pane, places the aligned children, then runs OnResize (ViewClick).
    void SetPaneBounds(int32_t left, int32_t top, int32_t width, int32_t height);
    // Places BgrPanel (client-aligned) beside the scroll bar (right-aligned when visible).
    void AlignChildren();

    // Suspends (true) or resumes (false) drawing of the pane. Locks do not nest: one unlock ends
    // any number of locks. Resuming does not repaint; the caller repaints.
    void SetRedraw(bool lock);
    bool RedrawLocked() const { return redrawLocked_; }

    // ============================================================================ operations
    // Input routing, as the pane wires its children.
    void HTMLDragDrop(TPaneControl& sender, const void* source, int32_t x, int32_t y);
    void HTMLDragOver(TPaneControl& sender, const void* source, int32_t x, int32_t y, TDragState state,
                      bool& accept);
    void DoDblClick();
    void PanelDblClick();
    void SelectBoxMouseDown();
    void ChainImageMouseDown();
    void ScrollBarChange();
    void MouseEnterPane();
    void MouseLeavePane();

    bool SelectBoxVisible() const { return FSelectBoxVisible; }
    void SetSelectBoxVisible(bool value);
    bool GetChainVisible() const { return ChainImage.Visible; }
    void DoPRUpdate(int32_t updateType);
    bool IsRightAngleRotation() const;
    void ResetOrientation();
    void SetViewCursor(TCursor cursor);
    void StartCalibration();
    void CancelCalibration();

    // Resize handler of the pane and of BgrPanel: label layout, selection frame, sub-pane layout.
    void ViewClick();
    void SetSelectionFrame(bool value);
    void ShowSelectionFrame();
    void HideSelectionFrame();
    bool IsSelectionFrameVisible() const;
    void CreateSelectionEdge(std::unique_ptr<TShapeControl>& edge, const char* name);

    // ---- pixel access and buffers -----------------------------------------------------------
    void ResetRescaleCache();
    void PrepareRescale();
    int32_t StoredToValue(int32_t stored) const;
    int64_t ValueToStored(float value) const;
    int32_t GetStoredPixel(int32_t index) const;
    int32_t GetPixelValue(int32_t x, int32_t y, bool greenOnly = false) const;
    // Counts of the 16-bit buffer's stored values (not rescaled), indexed by the value, or by the
    // value + 32768 when the image is signed; all 0 without 16-bit data.
    std::vector<int32_t> GetHistogram65k() const;
    void ReleaseDICOMmemory();
    void CreateBackupBitmap();
    void FreeBackupBitmap();
    void CopyFromBackup(int32_t x, int32_t y);
    static void ClearBitmap24(TPicture& bitmap);
    static bool BitIsSet(int32_t value, uint8_t bit);
    static int32_t SetBit(int32_t value, uint8_t bit);
    static int32_t ClearBit(int32_t value, uint8_t bit);

    // ---- display operations -------------------------------------------------------------------
    void ShowOverlayLabels(bool show);
    void CenterImage();
    void UpdateSpacingRuler();
    static int32_t DigitsToInt(std::string_view text);
    static std::string FormatDA(std::string_view text);
    static std::string FormatTM(std::string_view text);
    void InitOverlayFormats();
    void OverlayFormats(const TdcmOverlayArray& formats);
    void SetChainVisible(bool value);

    // ---- presentation-state display area ------------------------------------------------------
    void ApplyPresentationState(bool redraw);
    void StorePRDisplayedArea();
    std::string GetPRImageFile(int32_t index) const;
    int32_t GetPRImageCount() const;

    // ---- sub-panes, link icon, reload ---------------------------------------------------------
    // Link type 0..3 loads its picture; any other value is stored and keeps the picture.
    // UI thread only: a worker posts the change (PostChainLinkType).
    void SetChainLinkType(uint8_t type);
    uint8_t GetChainLinkType() const { return FChainLinkType; }
    // Queues SetChainLinkType for the UI thread (from any thread while the pane exists); a task that runs after
    // the pane is gone does nothing.
    void PostChainLinkType(platform::IUiDispatcher& dispatcher, uint8_t type);
    std::string getFilenameWithFRMSuffix() const;
    int32_t DCMgetZDim() const;
    void ReloadCurrentFrame();
    // Makes rows x cols sub-panes (replacing any held), owned by this pane; 0 x 0 removes them.
    void SetMosaicGrid(int32_t rows, int32_t cols);
    void HideMosaicViews();
    bool LayoutMosaicViews();
    void FillMosaicViews();

    // ---- seams (each replaced by the operation's own issue) ----------------------------------
    void ZoomTimerTimer();
    void LayoutOverlayLabels();
    bool DCMbestFitZoom() const { return FDCMbestFitZoom; }
    int32_t DCMzoomPct() const { return FDCMzoomPct; }
    int32_t Scope() const { return FScope; }
    bool CineOverlay() const { return FCineOverlay; }
    bool DCMoverlayOn() const { return FDCMoverlayOn; }
    bool DCMsmoothOn() const { return FDCMsmoothOn; }

    // ================================ display properties (PaneProperties.cpp)
    // Each setter is the write of the property of the same name; reading returns the stored value
    // unless said otherwise. "Refresh" below: when FImmediateRepaint is on, the measurements are
    // drawn again and the picture repainted.
    // CineOverlay, ScrollZoom (while a sub-pane grid is set) and DCMoverlayOn pass to the sub-panes.
    void SetCineOverlay(bool value);         // when changed: stores, reloads the shown frame
    void SetScrollZoom(bool value);
    bool ScrollZoom() const { return FScrollZoom; }
    void SetKPactImgNb(int32_t value);       // moves a visible frame scroll bar
    int32_t KPactImgNb() const { return FKPactImgNb; }
    void SetDCMbestFitZoom(bool value);
    void SetDCMsmoothOn(bool value);
    // Angles are brought into 0 ... 360 (450 -> 90, -90 -> 270); a non-finite angle is ignored.
    void SetDCMimageRotationAngle(double value);
    double DCMimageRotationAngle() const { return FRotationAngle; }
    void SetDCMflipImageRight(bool value);
    void SetDCMflipImageDown(bool value);
    void SetDCMcolorScheme(int32_t value);
    int32_t DCMcolorScheme() const { return FDCMcolorScheme; }
    void SetDCMloadMultipleFiles(bool value);
    bool DCMloadMultipleFiles() const { return FDCMloadMultipleFiles; }
    void SetDCMoverlayColor(int32_t value);
    int32_t DCMoverlayColor() const { return FDCMoverlayColor; }
    void SetDCMoverlayOn(bool value);
    void SetDCMslice(int32_t frame);
    // An enhanced multi-frame object's frame change, before the frame is read: the record takes
    // the per-frame values of `frame` (rescale, spacing and pixel shape, position, orientation)
    // as a load at that frame gives them; its window becomes the one the image was loaded with,
    // from which the window shown is chosen, and the frame's own window is handed back in
    // ownWidth/ownCenter for the record once the frame is shown. False for any other object.
    bool TakeFrameRecord(int32_t frame, int32_t& ownWidth, int32_t& ownCenter);
    // The record's window becomes width/center; the distance of the window shown from the
    // record's (the series' carry) follows, so the window shown stays.
    void RebaseRecordWindow(int32_t width, int32_t center);
    // The record a load of the shown enhanced object at `frame` gives (ResetRecordForRead,
    // CopyDicomRecord, the imager spacing first); false for any other object.
    bool EnhancedFrameRecord(int32_t frame, DICOMdata& out) const;
    // Frame `frame` of an enhanced object read in a grid: the record takes its rescale and
    // sample format, so that its tile is brought to the grid's scale from its own values.
    void UseFrameRescale(int32_t frame);
    // The pixel spacing (column, row) lengths on `frame` are measured with: the record's, or an
    // enhanced object's other frame's own (a tile of a grid).
    void FrameSpacing(int32_t frame, double& columnSpacing, double& rowSpacing) const;
    int32_t DCMslice() const { return FCurrentFrame; }
    void SetDCMuseRecommendedContrast(bool value);
    bool DCMuseRecommendedContrast() const { return FDCMuseRecommendedContrast; }
    void SetDCMwinCenter(double value);
    void SetDCMwinWidth(double value);
    double DCMwinCenter() const { return FDCMwinCenter; }
    double DCMwinWidth() const { return FDCMwinWidth; }
    // The view manager's one call for both window values.
    void SetWindow(int32_t width, int32_t center);
    void SetDCMzoomPct(int32_t value);       // below 1 is stored as 1
    void SetDCMunloadImages(int32_t value);  // 1 keeps the folder list and skips the grey ramp
    void SetDCMcustomCenter(double value);
    void SetDCMcustomWidth(double value);
    double DCMcustomCenter() const { return FDCMcustomCenter; }
    double DCMcustomWidth() const { return FDCMcustomWidth; }
    void SetDCMuseLastWindow(bool value);
    bool DCMuseLastWindow() const { return FDCMuseLastWindow; }
    void SetDCMloadWithCustomWindow(bool value) { FDCMloadWithCustomWindow = value; }
    bool DCMloadWithCustomWindow() const { return FDCMloadWithCustomWindow; }
    void SetDCMimagePosX(int32_t value) { FDCMimagePosX = value; }
    void SetDCMimagePosY(int32_t value) { FDCMimagePosY = value; }
    int32_t DCMimagePosX() const { return FDCMimagePosX; }
    int32_t DCMimagePosY() const { return FDCMimagePosY; }
    void SetDCMcenterImage(bool value);
    bool DCMcenterImage() const { return FDCMcenterImage; }
    void SetDCMprintOverlay(bool value);     // acts on one rendering, then reads False again
    bool DCMprintOverlay() const { return FDCMprintOverlay; }
    void SetPrintPreviewMode(bool value);
    bool PrintPreviewMode() const { return FPrintPreviewMode; }
    void SetShowBitmapOverlay(bool value);   // when changed: drops the cached picture, reloads
    bool ShowBitmapOverlay() const { return FShowBitmapOverlay; }
    bool DCMSameViewPort() const { return FDCMSameViewPort; }
    const std::string& DCMgetHeaderString() const { return FDCMgetHeaderString; }
    void RefreshMeasurements() { DisplayMeasurements(); }
    // Rows x cols consecutive frames from the current one shown together; (1, 1) is one frame.
    // A grid of more than kMaxGridTiles cells is refused (logged; the pane stays as it was).
    void DCMSetMosaic(int32_t rows, int32_t cols);
    static constexpr int64_t kMaxGridTiles = 100000;  // the most frames an image may have
    // The values the control form's stored layout gives each of its nine panes, applied through
    // the setters in the order of the published list (bounds 3, 3, 179 x 235 first).
    void ApplyFormSettings();

    // ============================ reference lines (PaneScanLine.cpp)
    // The source image whose plane is drawn; reading gives an empty record.
    void SetKPscanLineFilename(const DICOMdata& source);
    DICOMdata KPscanLineFilename() const { return DICOMdata(); }
    void SetKPdrawFixScanLine(bool value);   // draws at once, whatever the value
    void SetKPdrawDynScanLine(bool value);   // True: draws over a clean copy; False: removes the line
    // The point (x, y) of the zoomed, unturned image in the displayed picture (flips, rotation).
    TPoint ScanLineMapPoint(int32_t x, int32_t y, int32_t W, int32_t H) const;
    static TPoint RotatePointAboutCenter(int32_t x, int32_t y, int32_t W, int32_t H, int32_t angle);
    // The reference line is a layer over the picture: the widget replays it after the picture.
    TRecordingCanvas FScanLineDrawing;
    TCanvas* FScanLineCanvas = &FScanLineDrawing;
    struct TScanLineSource {
        bool Set = false;
        std::string FrameOfReferenceUID;
        int32_t RowsCopy = 0, ColumnsCopy = 0;
        std::string ImageOrientationPatient, ImagePositionPatient;
        double SpacingY = 0.0, SpacingX = 0.0, Sensitivity = 0.0;
        int32_t CursorX = -1, CursorY = -1;
    } FScanLineSource;
    bool FScanLineDynamic = false;
    std::array<TPoint, 8> FScanLineOutline{};  // the four segments of the last direct outline

    // ============================ saving the shown image (PaneSave.cpp)
    // Every operation returns an error text, empty on success; nothing is left half-written and
    // an existing file is replaced only by a complete one.
    std::string SaveDicomFile(const std::string& fileName);
    // The pixel bytes about to be saved (under that photometric code) are the shown file's own
    // frame, untouched: only then does a saved file keep the file's instance UID.
    bool BufferIsFileFrame(std::string_view pixelBytes, int32_t photometric) const;
    // By extension: ".HTM"/".HTML" a copy of the shown file; ".JPG"/".JPEG", ".BMP", ".TIFF" the
    // picture with its marks; anything else the raw pixel buffers ("Buffer": converts the 16-bit
    // buffer in place and writes nothing).
    std::string SaveToFile(const std::string& fileName);
    void SetDCMsaveToFile(const std::string& fileName);  // SaveToFile, a failure logged
    TProperties ImageProperties() const;
    void SetImageProperties(const TProperties& p);
    std::string ConvertRAW2BMP(const std::string& rawName, const std::string& bmpName, const DICOMdata& info,
                               bool flip);
    // Draws recorded marks (measurements, reference line) into a 24-bit copy of the picture;
    // the widget layer sets it (QPainter on a QImage). Without it the copy has no marks.
    std::function<void(TPicture& picture, const std::vector<const TRecordingCanvas*>& layers)> OnBurnMarks;
    // The picture as exported: a 24-bit copy of the shown picture with the marks burnt in.
    TPicture ExportPicture() const;


    // ============================================ rendering: frame, window, zoom, colour, filters
    // (PaneRender.cpp, PaneWindow.cpp, PaneFilters.cpp, PaneSwitches.cpp)
    // Reads frame `Frame` (from 1) into the buffers and draws it. Width and Center are not read:
    // the window comes from the pane's fields.
    void DisplayImage(bool Reload, bool BuffersOnly, int32_t Frame, double Width, double Center);
    // Takes the frame table of encapsulated pixel data; more than 5120 frames: the notice, the
    // image counts as not loaded. False then.
    bool LoadFrameTable(TFrameTable table);
    void BuildColorTables();
    bool ApplyWindow(double Center, double Width);
    bool ScaleStretch(int32_t Rows, int32_t Columns, int32_t Bits, const uint8_t* Buffer, bool PaletteWindow);
    void WindowFromContrastSlope(bool Redraw, int32_t Width);
    void RedrawImage();
    void BestFitZoom();
    void FitAndCenter();
    void ApplyPRFilters();
    // Filters: the count and, for the counted ones, "no redraw"; for the last two "reload first".
    void DCMSharpenImage(int32_t count, bool noRedraw);
    void DCMSoftenImage(int32_t count, bool noRedraw);
    void DCMEdgeEnhance(int32_t count, bool noRedraw);
    void DCMBlurImage(int32_t count, bool noRedraw);
    void DCMLowPassFilter(int32_t count, bool noRedraw);
    void DCMHighPassFilter(int32_t count, bool noRedraw);
    void DCMSlightlySoftenImage(int32_t count, bool reloadFirst);
    void DCMLaplaceFilter(int32_t count, bool reloadFirst);
    void DCMResetAllFilter();
    void Convolve3x3(const TKernel3x3& kernel);
    void PaletteToRgb();
    // Orientation of the buffers. Non-square pixels (a pixel aspect ratio) are squeezed first, so
    // that the turn and the mirrors move square ones: SqueezedSize is the size the buffers read
    // at columns x rows take, SqueezeBuffers resamples them to it (nearest sample).
    TSize SqueezedSize(int32_t columns, int32_t rows) const;
    void SqueezeBuffers();
    void FlipImage(int32_t rows, int32_t columns, bool horizontal);
    void RotateImage(int32_t rows, int32_t columns, double angle);
    void RotateImageArbitrary(double angle);
    void RotateImage16(double angle);
    bool GetDCMflipImageRight() const;
    bool GetDCMflipImageDown() const;
    // Switches and orientation text.
    void SetScope(int32_t Value);
    void ImageToPRCoords(int32_t& X, int32_t& Y, int32_t Width, int32_t Height, double Angle, bool AboutDataset,
                         int32_t CX, int32_t CY) const;
    std::string OrientationText(const std::string& TopSource, const std::string& LeftSource, bool TopEdge) const;
    static std::string OrientationLetters(std::string_view Letters);
    void SetUseICPLut(bool Value);
    void SetUseVoiLut(bool Value);
    void SetScanLineMode(uint8_t Value);
    void SetScanLineWidth(int32_t Value);
    void UpdateFrameScrollBar();
    static void RegisterDicomLibrary(const std::string& Folder);

    // Largest picture or frame-grid buffer the pane allocates, in bytes.
    static constexpr int64_t kPictureByteLimit = int64_t{1} << 28;
    TFrameTable FFrameTable;             // frames of encapsulated pixel data, by value
    TWindowTableCache FWindowTables;     // built once per window change
    uint64_t FBufferGeneration = 0;      // bumped by every read, flip, rotation and filter
    uint64_t FCacheGeneration = ~uint64_t{0};  // generation of FCacheBuffer16's zoomed samples
    int32_t FCacheWidth = 0;
    int32_t FCacheHeight = 0;
    bool FLossyPicture = false;          // the RGB buffer holds a lossy JPEG picture: not windowed
    std::string FOneBitImage;            // the file and instance whose 8-bit buffer came from 1-bit data
    // The image whose signed samples a filter or turn made unsigned, and how far its intercept
    // was lowered: the next read of its frames restores both.
    std::string FUnsignedImage;
    double FUnsignedShift = 0;
    // Set while ApplyWindow has written the unzoomed picture itself; ScaleStretch then only
    // finishes it (palette, window fields) instead of copying a buffer into it.
    bool FPictureWritten = false;
    // The unzoomed picture a read wrote while it copied the samples, under the window it used and
    // the buffers' generation after the read: the next ApplyWindow keeps it instead of a second
    // pass over the samples when both still hold (and drops it either way).
    struct TReadPicture {
        bool Valid = false;
        uint64_t Generation = 0;
        TWindowKey Key;
    };
    TReadPicture FReadPicture;
    uint64_t FPicturesDrawnByRead = 0;  // pictures ApplyWindow kept from the read
    // Set by ReadAndDraw while it reads a frame that it draws at once, without a grid, flip, turn
    // or presentation state (whose filters change the samples after the read).
    bool FDrawAfterRead = false;

    // The frame grid being composed, one tile at a time.
    struct TGrid {
        bool Active = false;
        bool FromFiles = false;
        bool OwnRescales = false;  // the frames of an enhanced object, each of its own rescale
        int64_t Columns = 0, Rows = 0;
        int32_t K = 1;  // tiles a row
        int32_t Tile = 1;
        bool Last = true;
        std::vector<uint8_t> Bytes;
        std::vector<uint16_t> Samples;
        // The stored-value scale of the first tile, which the composed grid keeps; or, forced, a
        // scale that holds the values of every tile.
        float Slope = 1.0f, Intercept = 0.0f;
        bool Signed = false;
        int32_t BitsStored = 16;
        bool ForcedScale = false;
        // Tiles from files: their value range and smallest slope, and whether a value lay beyond
        // the grid's scale.
        double MinValue = std::numeric_limits<double>::infinity();
        double MaxValue = -std::numeric_limits<double>::infinity();
        double SmallestSlope = std::numeric_limits<double>::infinity();
        bool Clipped = false;
    };
    struct TFrameSource;

private:
    void ReadAndDraw(bool BuffersOnly, int32_t Frame, double W);
    void DropFramePixels();
    void SelectVolumeFile(int32_t index, TFrameSource& src, double& W);
    bool ReadFrame(const TFrameSource& src, int32_t frame, double W, TGrid& g);
    bool Decode(int32_t frame);
    bool ReadColourFrame(const TFrameSource& src, int32_t frame, int64_t pixels, int64_t frameIndex);
    bool ReadDeepColourFrame(const TFrameSource& src, int32_t frame, int64_t pixels, int64_t frameIndex);
    // A palette image of 16 bits allocated: read into the 24-bit buffer through its palette.
    bool Palette16() const;
    bool Finish8(int64_t pixels, double W, TGrid& g);
    bool Finish16(int64_t pixels, double W, TGrid& g);
    // True when the frame being read (window W, below 0 when none is chosen yet) will be drawn by
    // ApplyWindow's one table pass into the unzoomed picture: no overlay, VOI or colour table, the
    // pixels square, the zoom 100 after the fit, no picture kept under the view.
    bool DrawsInOneTablePass(double W) const;
    // The samples copied from the file's little endian bytes (as CopyNormalizeSamples) and the
    // picture written from them through the current window in the same pass (FReadPicture).
    TSampleRange CopySamplesIntoPicture(const uint8_t* src, std::span<uint16_t> samples);
    // The zoom BestFitZoom sets, without setting it.
    int32_t FittedZoom() const;
    // A tile's samples brought to the grid's stored-value scale (nearest, clamped to its range).
    void RescaleTile(std::span<uint16_t> samples, TGrid& g) const;
    // FOverlayMask for image frame `frame` of the pane's dataset, from every overlay plane that
    // shows on it; `samples` are the frame's samples as stored (their unused high bits kept), for
    // planes that lie in them.
    void MarkOverlays(int32_t frame, std::span<const uint16_t> samples);
    void CopyTile(const uint8_t* frame, uint8_t* grid, int32_t sampleSize, const TGrid& g) const;
    // The frame of each cell of the grid set by DCMSetMosaic, row by row: counted on from
    // `first`, one a cell, while they are at most `total`; 0 past the last.
    std::vector<int32_t> FrameGridCells(int32_t first, int32_t total) const;
    // The picture of a 16-bit buffer through the window table: direct or zoomed.
    void DrawWindowed(const uint8_t* table, bool displayTable);
    void CountedFilter(int32_t count, bool noRedraw, const TKernel3x3& kernel, int32_t counterIndex, uint8_t prType,
                       int32_t limit, bool negativeAdds);
    void StoreFilterLevel(uint8_t prType, int32_t level);
    // A signed 16-bit buffer as unsigned values (stored + 2^(BitsStored-1)) with the intercept lowered
    // to match; the maximum stored value.
    int32_t UnsignedSamples();

public:

    // ============================ pointer tools (PaneTools.cpp, PaneMouse*.cpp, PaneEditing.cpp)
    // Handlers of the picture, the background panel and the overlay labels; (x, y) in the
    // sender's pixels. The model never draws the rubber band into the picture: it records it in
    // FRubberBand, which each move replaces and the widget paints over the measurements.
    void ImageMouseDown(TPaneControl& sender, TMouseButton button, TShiftState shift, int32_t x, int32_t y);
    void ImageMouseMove(TPaneControl& sender, TShiftState shift, int32_t x, int32_t y);
    void ImageMouseUp(TPaneControl& sender, TMouseButton button, TShiftState shift, int32_t x, int32_t y);
    void RedrawTimerTimer();
    void SetTool(int32_t tool);
    double CalcLineLength(const TRect& line, int32_t x, int32_t y);
    int32_t HitTestControlPoint(int32_t& x, int32_t& y);
    void BeginEditLine(int32_t& x, int32_t& y, TRect& rect, int32_t index, double& value);
    void BeginEditRoi(int32_t& x, int32_t& y, TRect& rect, int32_t index);
    void BeginEditShutter(int32_t& x, int32_t& y, TRect& rect, int32_t index);
    void BeginEditAngle(int32_t& x, int32_t& y, TRect& rect, int32_t index, int32_t& x5, int32_t& y5);
    void DeleteLastMeassurement();
    // Shows a distance line from (X1, Y1) to (X2, Y2), in picture pixels at 100 % zoom, as the
    // distance tool shows it while dragged (the rubber band and FMeasuredLength), without a
    // record; the tool in use stays.
    void DCMDrawLine(int32_t X1, int32_t Y1, int32_t X2, int32_t Y2);
    // The two input dialogs, through the notifier.
    bool InputAnnotationText(const std::string& caption, const std::string& prompt, std::string& value);
    // Installs the widget's pointer (nullptr: the pane's own scripted one).
    void SetPointer(IPanePointer* pointer);
    IPanePointer& Pointer() { return *FPointer; }
    // The last pointer position on the screen any pane was given (process-wide, UI thread).
    static TPoint& SystemCursor();
    // A point of a control of this pane on the screen, and back.
    TPoint ControlToScreen(const TPaneControl& control, TPoint p) const;
    TPoint ScreenToControl(const TPaneControl& control, TPoint p) const;
    bool Windowable() const { return FCount16 > 0 || FCount8 > 0 || (FCount24 > 0 && !FLossyPicture); }

    TScriptedPointer FOwnPointer;
    IPanePointer* FPointer = &FOwnPointer;
    std::optional<TRect> FConfinement;  // screen, edges included
    TRecordingCanvas FRubberBand;       // the transient drawing of the drag
    bool FMoveHandle = false;
    TPoint FPressPoint;
    TPoint FPrevCursor;
    TPoint FLastCursorPoint{-1, -1};
    int32_t FSlopeIndexAtPress = 0;
    int32_t FLevelIndexAtPress = 0;
    TPoint FPanAnchor;
    bool FZoomBand = false;
    int32_t FDragZoom = 100;
    bool FPanned = false;
    int32_t FDragDirection = 0;
    int32_t FScrollPrevY = 0;  // vertical position of the previous frame-scroll move
    bool FScrollMoved = false;
    TPoint FRoiWindowStart;
    TRect FRoiRect;
    std::array<TPoint, 2> FFirstSide{};
    double FFirstSideLength = 0.0;
    bool FFirstSideFixed = false;
    TPoint FPerpVertex;
    TPoint FPerpFoot;
    bool FPerpFootKnown = false;
    TPoint FPerpLastCursor;
    TPlanarPolygon FPerpPolygon;
    std::string FAngleText;  // Windows-1252, as stored
    TPoint FVertex;
    TRect FArrowBase1;
    TRect FArrowBase2;
    TPoint FArrowBaseCrossing;
    bool FGroupEdit = false;
    int32_t FGroupMember = 0;
    int32_t FGroupIndex = -1;
    TPoint FTemplateCentre1, FTemplateCentre2, FTemplateTip1, FTemplateTip2;
    int32_t FTemplateRadius1 = 50, FTemplateRadius2 = 50;
    int32_t FTemplateAngle1 = 105, FTemplateAngle2 = 105;
    std::string FAnnotationText;  // UTF-8
    bool FRefreshAfterRedraw = false;

private:
    void MoveAt(TPaneControl& sender, TShiftState shift, int32_t x, int32_t y);
    void UpAt(TMouseButton button, TShiftState shift, int32_t x, int32_t y);
    TPoint ToPicture(const TPaneControl& sender, int32_t x, int32_t y) const;
    std::string CurrentKey() const;
    void WindowPress();
    void ErasePress(int32_t x, int32_t y);
    bool ModifyPress(TPaneControl& sender, TShiftState shift, int32_t x, int32_t y);
    void PanZoomPress();
    void PlaceTemplate(int32_t x, int32_t y);
    void FrameScrollMove(int32_t y);
    void WindowMove(TShiftState shift, int32_t x, int32_t y);
    void PanZoomMove();
    void RubberBandMove(TShiftState shift, int32_t x, int32_t y);
    void PerpendicularMove(TShiftState shift, TPoint& current);
    void RoiWindowMove(int32_t x, int32_t y);
    void MeasurementChain(int32_t x, int32_t y);
    void RegionRelease();
    void PolygonRelease();
    void RoiWindowRelease();
    void RewriteGroupMember();
    void WriteWindowToPR();
    void AddRecord(const TMsmtRecord& record);
    void InsertRecord(int32_t index, const TMsmtRecord& record);
    void RestoreTool();
    void RedrawWithMeasurements();
    void ClearRubberBand();
    void ReleaseConfinement();
    void ConfineToPicture(const TRect& pictureRect);
    bool InEdgeBand() const;
    TPoint ClampToConfinement(TPaneControl& sender, int32_t& x, int32_t& y);
    TPoint PictureToImagePoint(TPoint p) const;
    // Field pair `at`, `at` + 1 of a list line in picture pixels; throws when it is not there.
    TPoint RecordPoint(std::string_view line, size_t at) const;
    bool IsCalibrationLine(int32_t index) const;
    void DeleteRecordAt(int32_t index);

public:
    // =================================== measurements, overlay text, calibration (view/tools/)
    // The drawing over the picture: measurements, their labels, the cine short form and the
    // header's rectangular shutters, in picture pixels. It records what is drawn; the widget
    // replays it over the picture. FImageCanvas is where the pane draws (tests may point it at a
    // canvas of their own).
    TRecordingCanvas FImageDrawing;
    TCanvas* FImageCanvas = &FImageDrawing;
    std::vector<TRect> FPlacedLabels;  // the labels of the current measurement pass
    // How the overlay labels are measured: the widget sets its font metrics, so wide glyphs
    // (W, M, CJK) get the room they take; empty, the recording canvas's fixed width per character.
    TTextMeasure FTextMeasure;

    // The mapping between picture pixels and image pixels at the pane's orientation and zoom.
    TImageMapping MsmtMapping() const;
    // The image point of a frame grid's tile at (0, 0) while the marks of that tile are drawn.
    TPoint FMsmtOrigin{0, 0};
    // The cell of the frame grid under a picture point (or the nearest one showing a frame); -1
    // without a grid.
    int32_t GridCellAt(TPoint picture) const;
    // A picture point as stored for the frame of a grid cell: in that frame's own image pixels,
    // kept inside it; for cell -1, PictureToImagePoint.
    TPoint PictureToCellPoint(TPoint p, int32_t cell) const;
    // The measurement key of the frame a cell shows; for cell -1 the shown frame's.
    std::string CellKey(int32_t cell) const;
    TPoint ImageToScreen(int32_t x, int32_t y, uint8_t mode) const;
    bool ScreenToImage(std::string_view xText, std::string_view yText, uint8_t mode, TPoint& p) const;
    // Draws every line of MsmtList that belongs to the shown image and frame, the header's
    // shutters first; rebuilds FControlPoints in edit mode.
    void DisplayMeasurements();
    void DrawHeaderShutters();
    TPoint DrawMeasurementLabel(int32_t x, int32_t y, int32_t anchorX, int32_t anchorY, std::string_view text,
                                bool white = false);
    void AddControlPoint(int32_t x, int32_t y, int32_t index);
    void AddCenterPoint(TPoint p, int32_t index);
    static TPoint RectCenter(TPoint a, TPoint b);
    void DrawArrow(TPoint from, TPoint tip);
    // The UID the measurement list knows the shown image by: its SOP Instance UID, or the UID
    // that every image without one shares (kNoImageUid), for writing and reading alike.
    std::string MsmtUid() const;
    double GetCalibratedSpacing();
    void RemoveCalibration();
    void LoadPolygonAnno(TPolyAnno& anno, const TMsmtRecord& record, bool withHandles, int32_t index);
    void ScheduleRedraw(bool value);
    // The release of the calibration line, after its distance record was appended: `answer` is
    // what the user typed for its length in mm (empty when the dialog was cancelled).
    void CalibrationRelease(const std::string& answer);
    // The overlay text: default texts, the matching template sets, the lossy marker, or the
    // short form drawn into the picture while frames are tiled or the cine overlay is on.
    void UpdateOverlayText();
    // The frame numbers of the grid shown, drawn into the picture over their tiles.
    void DrawGridNumbers(TCanvas& cv, int32_t fontSize);
    void FillOverlayText();
    void ApplyOverlayTemplate(TLabel3D& label, const std::string& templ);
    // The pixel-value source of the region statistics (GetPixelValue over the shown buffer).
    TPixelSource PixelSource() const;

    // ========================================================= loading (PaneLoad.cpp, PaneRead.cpp)
    // The setter of DCMfilename: "" clears the pane; "a*b*c" loads a and keeps the list; a name
    // ending in "#FRM" and a number shows that frame; ".HTM"/".HTML" shows the document and reads
    // its ".dcm" companion; ".PDF" shows the document, then loads the name as any other;
    // ".JPG"/".BMP" show the picture; anything else is read as DICOM. False when nothing could be
    // shown: the pane is then cleared and draws "Error reading image." (DrawReadError). Nothing
    // is thrown to the caller.
    bool SetDCMfilename(const std::string& value);
    // Every name written to DCMfilename, in order (what sub-panes and reloads asked for).
    std::vector<std::string> DCMfilenameRequests;
    // The shown file without frame suffix: the name given, or the native copy in the day cache
    // that a compressed file was read from.
    const std::string& GetDCMfilename() const { return FDCMfilename; }
    bool LoadImage(const std::string& fileName);
    void ShowHTMLDocument(const std::string& fileName);
    void ScanFolder();
    void LoadMultipleFiles();
    // Reads a DICOM file into FHdrObj and `info` (not reset first), with the VOI table, the
    // palette and an encapsulated PDF document. Reading errors are thrown.
    // `contents`, when given, are the file's bytes just written: the dataset is read from them.
    void ReadDICOMObject(DICOMdata& info, bool& loaded, const std::string& fileName, std::string_view contents = {});
    // Resets `info`, reads the file, shows a structured report as HTML, and replaces compressed
    // pixel data by a native copy in the day cache (FHdrObj->Filename then names the copy, which
    // is the file whose bytes the frames come from). headerOK is false for a missing file.
    void int_read_dicom_data(DICOMdata& info, bool& loaded, bool& headerOK, const std::string& fileName);
    void ClearDicomInfo(DICOMdata& info);
    // The folder of today's cache, where the pane writes native copies and PDF documents; the
    // owner sets it (by default the user's private temporary root).
    void SetDayCacheFolder(const std::string& folder);
    std::string DayCacheFolder() const;
    // Shows, in place of a picture, what the pane cannot show: `headline` says what (a file it
    // cannot read, an image that is not available, an object it does not render) and `reason`,
    // where known, why. The pane is cleared as after a failed load; the next load takes the text
    // away.
    void ShowNotice(const std::string& headline, const std::string& reason = {});
    // Draws the notice over the whole pane (the widget calls it in place of the picture): the
    // headline and below it the reason, centred and wrapped to the pane, in a size that grows
    // with the pane.
    void DrawReadError(TCanvas& canvas) const;
    bool FReadErrorShown = false;  // a notice is shown ("Error reading image." after a failed load)
    std::string FNoticeHeadline, FNoticeReason;
    std::string FDayCacheFolder;

    // Rendered pictures in the owner's cache list (PaneCache.cpp), keyed by the frame-suffixed
    // name: the renderer restores the picture of width x height under the current view before
    // rendering and stores it after; the window step asks whether one is kept; a change that
    // alters the picture without changing the view (VOI switch, bitmap overlay, Laplace filter)
    // deletes it. All do nothing without a cache list.
    TCachePresParams PresentationParams() const;
    bool PresentationKeyable() const;
    bool HasCachedPresentation() const;
    // Whether a picture of width x height is kept under the current view (zoom given).
    bool HasKeptPresentation(int32_t width, int32_t height, int32_t zoom) const;
    bool RestorePresentation(int32_t width, int32_t height);
    void StorePresentation();
    void DeleteCachedPresentation();
    // ApplyWindow's and ScaleStretch's use of a kept picture: shown when one of width x height
    // matches the view (the stretch's bookkeeping done), false otherwise.
    bool ShowKeptPresentation(int32_t width, int32_t height);
    void BeginStretch();
    // The buffers hold a filter that no counter records (Laplace, slight soften) until the
    // next read: their picture is not kept.
    bool FUncountedFilter = false;
    // The 16-bit buffer of the previous image, kept by ReadDICOMMemory for the next frame of the
    // same size, which a plain copy then fills without clearing it first.
    std::vector<int16_t> FSpareBuffer16;

private:
    bool LoadName(const std::string& value);
    void ClearPane();
    // "Error reading image." with the reason, when known (kept from a failed conversion first).
    void ShowReadError(const std::string& reason = {});
    // An object without pixel data that no document view shows (a waveform, an RT plan, a report
    // that could not be converted): the pane says what it is and that it is not shown. False for
    // anything else.
    bool ShowUnrenderedObject();
    std::string FConversionError;  // why the library could not expand the last file's pixel data
    void FreePdfView();
    void ShowPdfDocument(const std::string& fileName);
    bool LoadPicture(const std::string& fileName, bool jpeg);
    void ShowHtmlView();
    std::shared_ptr<TdcmHdrObj> NewOwnDataset();
    // Offers the pane's dataset, read from `fileName` as it was when `file`, to the other panes.
    void ShareDataset(const std::string& fileName, const TFileIdentity& file);
    void WriteEncapsulatedPdf(const DICOMdata& info, const std::string& fileName);
    void ResetRecord(DICOMdata& info);
    // Whether the pixel data holds `frame` (the shown frame when 0) wholly; why not in `why`.
    bool HasFramePixels(std::string& why, int32_t frame = 0) const;
    // A frame the pixel data does not hold, asked for by the frame tool or a grid's tile: refused
    // with the notice a load at that frame shows ("Error reading image." with the reason), the
    // object still loaded, so the next frame or grid that is there is drawn again. The frame tool
    // over a load refused at such a frame loads the file again at the frame it asks for.
    void RefuseMissingFrame(int32_t frame, const std::string& why);
    // The file the pane's dataset was read from no longer holds it (renamed over, written over).
    bool FileReplacedSinceRead() const;
    bool FMissingFrameShown = false;
    // The shown picture, its samples, marks, corner text and scale bar go: a report or document
    // is shown in their place.
    void DropShownImage();
    // The text the pane shows for samples it does not draw (32 and 64 bits a grey sample,
    // floating-point pixel data, YBR colour of more than 8 bits); empty for the others.
    std::string UnshownSamplesText() const;

public:
    // A structured report or HTML document, or a PDF document, is what the pane shows.
    bool ShowsDocument() const { return HTMLview.Visible || AcroPDF != nullptr; }
    // ====================================================================== end of loading
    TdView(const TdView&) = delete;
    TdView& operator=(const TdView&) = delete;

private:
    void CreateLabels();
    void WireChildren();
    bool redrawLocked_ = false;
    std::shared_ptr<int> lifeToken_ = std::make_shared<int>(0);  // tasks posted for the pane check it
    std::vector<TPaneControl*> bgrChildren_;
};

// Holds a pane's redraw lock for a scope, so that a throw cannot leave the pane frozen. Locks do
// not nest: the guard's end resumes drawing even when an outer guard still lives.
class TRedrawLock {
public:
    explicit TRedrawLock(TdView& pane) : pane_(pane) { pane_.SetRedraw(true); }
    ~TRedrawLock() { pane_.SetRedraw(false); }
    TRedrawLock(const TRedrawLock&) = delete;
    TRedrawLock& operator=(const TRedrawLock&) = delete;

private:
    TdView& pane_;
};

}  // namespace vex
