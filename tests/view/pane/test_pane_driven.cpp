// The pane driven as a user drives it (tests/view/pane/PaneDriver.h): first the sequences that
// showed another image's data on screen, step by step, then random sequences from fixed seeds.
// Reports are converted by the outside DICOM library here (the fuzz target runs without it, where
// a report is refused).

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "platform/Notifier.h"
#include "tests/support/TestSupport.h"
#include "tests/view/pane/PaneDriver.h"
#include "tests/view/pane/PaneLoadSupport.h"

namespace vex {
namespace {

using test::TPaneDriver;

// Image indexes of the generated table.
enum : uint8_t {
    // Each value is an image's position in the generated table that WriteGeneratedImages returns
    // as paths_, given as the argument byte after opLoad: kSquareSigned is 0, and kSupplementalMr,
    // the last of the 28, is 27.
    kSquareSigned, kWideCt, kTallSigned, kColour, kNoUid, kMissingFrame, kSpacedMr, kAspectCr, kSlopeCt, kMono1Cr,
    // The values are numbered implicitly, and the cases below name them. A new image therefore
    // belongs at the end, because inserting one earlier would shift every later value and point
    // the existing cases at other files.
    kGrey8, kCine12, kReport, kPdf, kPaletteWords8, kPaletteEntries16, kPaletteSegmented, kRgb12, kOneBit, kJpegEdge,
    kMono1Grey8, kFileList, kEnhancedMr, kEnhancedCt, kSigmoidMr, kExactCt, kOverlayMr, kSupplementalMr
};

// Each test gets the generated images written afresh into its own temporary folder, and a recorder
// that catches each notice the pane raises while the test runs.
class PaneDriven : public ::testing::Test {
protected:
    // The library is loaded first because tests in this file unload it, and each test starts from
    // the usual setup with the library present.
    void SetUp() override {
        test::LoadDicomLibrary();
        // The list is handed whole to each driver the test builds, so every sequence of a test
        // loads from the same files.
        paths_ = test::WriteGeneratedImages(dir_.Path() + "/");
    }
    // Runs `ops` (operation, argument pairs); the broken invariants become failures.
    // `seriesWindow` off: the pane as the view manager sets it up, without the series' window.
    void Drive(const std::vector<uint8_t>& ops, const std::string& what, bool seriesWindow = true, bool library = true) {
        // A fresh driver per call, so no pane state runs from one sequence into the next. Each
        // broken invariant it reports becomes a non-fatal failure prefixed with `what`, so one
        // sequence can report several and the later cases still run. The tests that unload the
        // library pass false for `library`.
        TPaneDriver driver(paths_, [&](const std::string& m) { ADD_FAILURE() << what << ": " << m; }, seriesWindow, library);
        driver.Run(ops);
    }
    test::ScopedTempDir dir_;
    std::vector<std::string> paths_;
    // notes_ is declared before scoped_, so the recorder is built before the scope that installs
    // it and is destroyed after it; while the scope lives, ShowNotice goes to the recorder instead
    // of the default notifier.
    platform::TRecordingNotifier notes_;
    platform::TScopedNotifier scoped_{notes_};
};

// Without the library a report cannot be converted: its load fails. A switch then redrew from
// the failed object's record, took its series for another one and dropped the turn of the image
// shown before, which came back unturned under a view that says turned.
TEST_F(PaneDriven, AFailedLoadKeepsTheTurnAndWindowOfTheSeriesShownBefore) {
    using D = TPaneDriver;
    // The library is unloaded before any driver exists, and each Drive call below says so through
    // its last argument, false.
    test::UnloadDicomLibrary();
    // The sequence loads the square signed image, turns it, loads the report, whose load fails
    // here, switches the recommended window and loads the square image again. The driver's checks
    // then compare what is shown with a view that still says turned.
    Drive({D::opLoad, kSquareSigned, D::opTurn, 0, D::opLoad, kReport, D::opRecommendedWindow, 0, D::opLoad, kSquareSigned},
          "a switch over a report that could not be shown", true, false);
    // The window the user set on the series came back as the file's after a turn over the failed
    // report, though the turn stayed.
    Drive({D::opLoad, kSquareSigned, D::opQuarterTurn, 1, D::opWindow, 8, D::opLoad, kReport, D::opQuarterTurn, 3,
           D::opLoad, kSquareSigned, D::opFrameStep, 0},
          "the series' window across a report that could not be shown", true, false);
    // SetUp loads the library for the next test of this fixture. This call covers whatever else
    // the process runs after it.
    test::LoadDicomLibrary();
}

// Without the library the pane's own lossless JPEG decoder reads the frames: the smaller edge
// tile lies top-left on black as the library's conversion places it.
TEST_F(PaneDriven, LosslessJpegFramesWithoutTheLibrary) {
    using D = TPaneDriver;
    test::UnloadDicomLibrary();
    // The pane alone decodes the edge tile here, and the sequence draws it stepped,
    // quarter-turned, tiled in a grid, saved, zoomed and scrolled.
    Drive({D::opLoad, kJpegEdge, D::opFrameStep, 1, D::opQuarterTurn, 1, D::opGrid, 1, D::opFrameStep, 0, D::opSave, 0,
           D::opZoom, 2, D::opFrameScroll, 1},
          "lossless JPEG frames without the library", true, false);
    test::LoadDicomLibrary();
}

// Each case names what its sequence exercises and runs with the defaults of Drive: the series'
// window on and the library loaded.
TEST_F(PaneDriven, ScriptedSequences) {
    using D = TPaneDriver;
    struct Case {
        // Used as the prefix of every failure the case reports, so it has to tell the cases apart.
        const char* what;
        // Operation and argument bytes in pairs. After opLoad the argument is a value of the enum
        // above; for the other operations the driver reads it.
        std::vector<uint8_t> ops;
    } cases[] = {
        {"corner text follows the next image and the frame",
         {D::opLoad, kWideCt, D::opLoad, kTallSigned, D::opFrameStep, 1, D::opFrameStep, 1, D::opLoad, kSquareSigned}},
        {"a frame grid numbers its tiles, the cine text names the image",
         {D::opLoad, kTallSigned, D::opGrid, 1, D::opFrameStep, 1, D::opGrid, 0, D::opCine, 0, D::opFrameStep, 1,
          D::opLoad, kWideCt, D::opCine, 0}},
        {"frames read after a quarter turn of a non-square image",
         {D::opLoad, kWideCt, D::opQuarterTurn, 1, D::opFrameStep, 1, D::opFrameScroll, 1, D::opOverlayColour, 1,
          D::opRecommendedWindow, 0, D::opRecommendedWindow, 0, D::opFilter, 0, D::opFrameStep, 0}},
        {"frames read after other turns",
         {D::opLoad, kTallSigned, D::opTurn, 1, D::opFrameStep, 1, D::opTurn, 0, D::opFrameScroll, 1, D::opLoad, kColour,
          D::opTurn, 3, D::opFrameStep, 1}},
        {"a turned grid",
         {D::opLoad, kTallSigned, D::opQuarterTurn, 1, D::opGrid, 1, D::opFlipRight, 0, D::opQuarterTurn, 2}},
        {"distances on turned, mirrored and zoomed images",
         {D::opLoad, kWideCt, D::opTurn, 1, D::opDistance, 0, D::opQuarterTurn, 1, D::opFlipRight, 0, D::opDistance, 0,
          D::opZoom, 3, D::opDistance, 0, D::opTurn, 0, D::opDistance, 0, D::opZoom, 1, D::opDistance, 0,
          D::opLoad, kTallSigned, D::opQuarterTurn, 3, D::opFlipDown, 0, D::opDistance, 0, D::opFrameStep, 1}},
        {"a file loaded again after a filter of its signed samples",
         {D::opLoad, kSquareSigned, D::opFilter, 1, D::opLoad, kSquareSigned, D::opTurn, 1, D::opLoad, kSquareSigned}},
        {"a frame that cannot be read leaves no pixels",
         {D::opLoad, kMissingFrame, D::opFrameStep, 1, D::opFrameStep, 1, D::opWindow, 4, D::opFilter, 1,
          D::opFrameStep, 0, D::opFrameScroll, 1, D::opFrameScroll, 1}},
        {"the zoom factor over a frame that cannot be read follows the zoom",
         {D::opLoad, kMissingFrame, D::opFrameStep, 1, D::opFrameStep, 1, D::opZoom, 1, D::opZoom, 2}},
        {"a frame that cannot be read again from its file shows the error alone",
         {D::opLoad, kMissingFrame, D::opFrameStep, 1, D::opFrameStep, 1, D::opCine, 0, D::opFrameScroll, 1,
          D::opCine, 0, D::opLoad, kTallSigned}},
        {"a scroll that stays on the one frame keeps its filter (sharpened at the edges of a turned picture)",
         {D::opLoad, kSquareSigned, D::opTurn, 2, D::opFilter, 1, D::opFrameScroll, 1, D::opFrameScroll, 0}},
        {"frame grids of twelve frames number the frame under each tile, turned and mirrored too",
         {D::opLoad, kCine12, D::opGrid, 1, D::opFrameStep, 1, D::opGrid, 2, D::opQuarterTurn, 1, D::opFlipRight, 0,
          D::opQuarterTurn, 3, D::opZoom, 2, D::opFrameScroll, 1, D::opGrid, 3, D::opSave, 0, D::opTurn, 1,
          D::opFlipDown, 0, D::opOverlayColour, 1, D::opGrid, 0}},
        {"a grid set on one image and kept for the next",
         {D::opLoad, kCine12, D::opFrameStep, 1, D::opFrameStep, 1, D::opGrid, 1, D::opLoad, kWideCt, D::opLoad, kSquareSigned,
          D::opLoad, kCine12, D::opLoad, kColour, D::opGrid, 0}},
        {"lengths on pixels of 0.5 by 2.0 mm along each axis, turned, mirrored and zoomed",
         {D::opLoad, kSpacedMr, D::opDistance, 0, D::opDistance, 1, D::opDistance, 2, D::opDistance, 3, D::opTurn, 1,
          D::opDistance, 0, D::opTurn, 0, D::opDistance, 1, D::opQuarterTurn, 1, D::opDistance, 2, D::opZoom, 2,
          D::opDistance, 3, D::opFlipDown, 0, D::opQuarterTurn, 0, D::opFrameStep, 1, D::opDistance, 0, D::opFrameStep, 0,
          D::opZoom, 0}},
        {"pixels of 2:1 shown square, turned and measured",
         {D::opLoad, kAspectCr, D::opDistance, 1, D::opQuarterTurn, 1, D::opDistance, 2, D::opZoom, 3, D::opQuarterTurn, 2,
          D::opDistance, 0, D::opSave, 0}},
        {"a rescale slope of 2 and 8-bit grey: windows, zooms and filters",
         {D::opLoad, kSlopeCt, D::opWindow, 4, D::opZoom, 2, D::opFilter, 1, D::opFilter, 2, D::opZoom, 1, D::opFrameStep, 1,
          D::opFilter, 3, D::opSave, 0, D::opLoad, kGrey8, D::opWindow, 1, D::opZoom, 2, D::opFilter, 0, D::opFilter, 1,
          D::opQuarterTurn, 1, D::opZoom, 1, D::opFilter, 2, D::opSave, 0, D::opFrameStep, 1}},
        {"MONOCHROME1 without a window of its file",
         {D::opLoad, kMono1Cr, D::opQuarterTurn, 1, D::opZoom, 2, D::opRecommendedWindow, 0, D::opFilter, 1, D::opSave, 0,
          D::opLoad, kWideCt, D::opLoad, kMono1Cr}},
        {"saved turned and mirrored images describe their pixels",
         {D::opLoad, kSpacedMr, D::opQuarterTurn, 1, D::opSave, 0, D::opFlipRight, 0, D::opSave, 0, D::opQuarterTurn, 3,
          D::opSave, 0, D::opFlipRight, 0, D::opFlipDown, 0, D::opSave, 0, D::opTurn, 1, D::opSave, 0, D::opLoad,
          kSquareSigned, D::opSave, 0, D::opFilter, 1, D::opSave, 0, D::opLoad, kColour, D::opQuarterTurn, 2, D::opSave, 0}},
        {"a report and a PDF between images hold nothing of the image before",
         {D::opLoad, kWideCt, D::opDistance, 0, D::opCine, 0, D::opLoad, kReport, D::opSave, 0, D::opOverlay, 0, D::opOverlay, 0,
          D::opLoad, kPdf, D::opQuarterTurn, 1, D::opLoad, kWideCt, D::opCine, 0, D::opGrid, 1, D::opLoad, kReport,
          D::opOverlay, 0, D::opLoad, kPdf, D::opOverlay, 0, D::opLoad, kCine12}},
        {"the overlay off writes nothing into the picture, after a drag neither",
         {D::opLoad, kCine12, D::opCine, 0, D::opOverlay, 0, D::opDistance, 0, D::opFrameScroll, 1, D::opCine, 0, D::opGrid, 1,
          D::opFrameScroll, 1, D::opOverlay, 0, D::opOverlay, 0, D::opGrid, 0, D::opQuarterTurn, 3, D::opFlipDown, 0,
          D::opDistance, 1, D::opLoad, kWideCt}},
        {"a corner line the image before left empty shows for the next image",
         {D::opLoad, kNoUid, D::opLoad, kGrey8, D::opLoad, kColour, D::opLoad, kSpacedMr}},
        {"the cine text names the image; the window line follows the window",
         {D::opLoad, kCine12, D::opCine, 0, D::opFrameStep, 1, D::opZoom, 3, D::opCine, 0, D::opWindow, 5, D::opFrameStep, 1,
          D::opLoad, kSlopeCt, D::opWindow, 2, D::opQuarterTurn, 1, D::opWindow, 7}},
        {"a frame's distances are drawn with it, other frames' never",
         {D::opLoad, kCine12, D::opDistance, 0, D::opFrameStep, 1, D::opDistance, 1, D::opFrameStep, 0, D::opZoom, 2,
          D::opFrameScroll, 1, D::opFrameScroll, 0, D::opFilter, 1, D::opQuarterTurn, 1}},
        {"distances drawn on a grid's tiles stay on their own frames, turned and zoomed, with the grid off",
         {D::opLoad, kCine12, D::opGrid, 1, D::opDistance, 5, D::opDistance, 14, D::opQuarterTurn, 1, D::opDistance, 3,
          D::opGrid, 0, D::opFrameStep, 1, D::opFrameStep, 1, D::opFrameStep, 1, D::opGrid, 2, D::opZoom, 2, D::opFlipRight, 0,
          D::opDistance, 33, D::opTurn, 1, D::opDistance, 22, D::opSave, 0, D::opFrameScroll, 1, D::opGrid, 0}},
        {"palette colour: 8-bit entries held in words, 16-bit entries, a segmented palette; turned, zoomed, saved",
         {D::opLoad, kPaletteWords8, D::opQuarterTurn, 1, D::opZoom, 2, D::opFlipRight, 0, D::opSave, 0, D::opTurn, 1,
          D::opLoad, kPaletteEntries16, D::opZoom, 1, D::opQuarterTurn, 3, D::opFilter, 1, D::opSave, 0, D::opGrid, 1,
          D::opLoad, kPaletteSegmented, D::opDistance, 0, D::opQuarterTurn, 2, D::opRecommendedWindow, 0, D::opSave, 0}},
        {"filters on palette colour images mix the colours, zoomed, turned, mirrored and saved",
         {D::opLoad, kPaletteWords8, D::opFilter, 1, D::opFilter, 2, D::opZoom, 2, D::opSave, 0, D::opLoad, kPaletteEntries16,
          D::opQuarterTurn, 1, D::opFilter, 0, D::opFilter, 3, D::opSave, 0, D::opLoad, kPaletteSegmented, D::opFilter, 2,
          D::opFlipRight, 0, D::opZoom, 1, D::opSave, 0, D::opFrameScroll, 1, D::opFilter, 1}},
        {"palette colour images turned by other angles show their colours mixed",
         {D::opLoad, kPaletteWords8, D::opTurn, 1, D::opZoom, 2, D::opTurn, 0, D::opFlipDown, 0, D::opLoad, kPaletteEntries16,
          D::opTurn, 2, D::opZoom, 1, D::opLoad, kPaletteSegmented, D::opTurn, 3, D::opZoom, 0, D::opFrameScroll, 1}},
        {"RGB of 16 bits allocated and 12 stored, frames stepped, turned, zoomed and saved",
         {D::opLoad, kRgb12, D::opFrameStep, 1, D::opQuarterTurn, 1, D::opZoom, 3, D::opSave, 0, D::opTurn, 2, D::opGrid, 1,
          D::opFrameScroll, 1, D::opFilter, 2}},
        {"1-bit frames that start inside a byte, alone and in a grid",
         {D::opLoad, kOneBit, D::opFrameStep, 1, D::opFrameStep, 1, D::opGrid, 1, D::opFrameStep, 0, D::opQuarterTurn, 3,
          D::opFrameScroll, 0, D::opGrid, 0, D::opSave, 0, D::opRecommendedWindow, 0, D::opFrameStep, 0, D::opZoom, 2}},
        {"lossless JPEG frames, the last a smaller edge tile on black",
         {D::opLoad, kJpegEdge, D::opFrameStep, 1, D::opQuarterTurn, 1, D::opDistance, 0, D::opGrid, 1, D::opFrameStep, 0,
          D::opSave, 0, D::opZoom, 1, D::opGrid, 0, D::opFrameScroll, 1, D::opWindow, 4}},
        {"8-bit MONOCHROME1 with a window of its file: its darkest values white",
         {D::opLoad, kMono1Grey8, D::opWindow, 4, D::opFrameStep, 1, D::opQuarterTurn, 1, D::opRecommendedWindow, 0,
          D::opSave, 0, D::opFilter, 2, D::opGrid, 1, D::opZoom, 1}},
        {"lengths of a quarter and three quarters of a millimetre round half away from zero",
         {D::opLoad, kMono1Grey8, D::opDistance, 1, D::opDistance, 2, D::opQuarterTurn, 1, D::opDistance, 1}},
        {"non-square pixels squeezed by their spacing alone or by an aspect ratio, saved with the squeezed spacing",
         {D::opLoad, kAspectCr, D::opSave, 0, D::opQuarterTurn, 1, D::opSave, 0, D::opDistance, 0, D::opLoad, kSpacedMr,
          D::opSave, 0, D::opQuarterTurn, 3, D::opFlipDown, 0, D::opSave, 0, D::opDistance, 2, D::opTurn, 1, D::opDistance, 3}},
        {"a single-frame image turned and saved is another object",
         {D::opLoad, kSquareSigned, D::opQuarterTurn, 1, D::opSave, 0, D::opQuarterTurn, 0, D::opFlipRight, 0, D::opSave, 0,
          D::opLoad, kMono1Cr, D::opTurn, 1, D::opSave, 0, D::opLoad, kAspectCr, D::opQuarterTurn, 2, D::opSave, 0}},
        {"a press on the background beside a turned picture is stored on the image's edge",
         {D::opLoad, kSquareSigned, D::opTurn, 1, D::opDistance, 0x80, D::opZoom, 2, D::opDistance, 0x81, D::opLoad, kWideCt,
          D::opTurn, 3, D::opFlipRight, 0, D::opDistance, 0x83, D::opLoad, kAspectCr, D::opTurn, 2, D::opDistance, 0x82,
          D::opZoom, 1, D::opDistance, 0x80}},
        {"a file list with a rescale per file, frame by frame and in a grid",
         {D::opLoad, kFileList, D::opFrameStep, 1, D::opFrameStep, 1, D::opQuarterTurn, 1, D::opFrameStep, 0, D::opGrid, 1,
          D::opFrameStep, 0, D::opSave, 0, D::opGrid, 0, D::opFrameScroll, 1, D::opFilter, 2, D::opSave, 0, D::opTurn, 1,
          D::opCine, 0, D::opFrameScroll, 1, D::opCine, 0, D::opFrameStep, 0}},
        {"a list without a window keeps the one shown across a recommended-window switch that redraws nothing",
         {D::opLoad, kFileList, D::opZoom, 2, D::opRecommendedWindow, 0, D::opFrameScroll, 1, D::opFrameScroll, 1,
          D::opRecommendedWindow, 0, D::opFrameStep, 0, D::opFrameScroll, 0, D::opZoom, 0, D::opFrameStep, 1}},
        {"an enhanced MR and CT stepped and scrolled frame by frame: each frame's own rescale and spacing",
         {D::opLoad, kEnhancedMr, D::opFrameStep, 1, D::opDistance, 0, D::opFrameStep, 1, D::opDistance, 1, D::opFrameStep, 1,
          D::opFrameScroll, 1, D::opFrameScroll, 0, D::opFrameStep, 0, D::opQuarterTurn, 1, D::opFrameStep, 0, D::opSave, 0,
          D::opLoad, kEnhancedCt, D::opFrameStep, 1, D::opFilter, 1, D::opFrameStep, 1, D::opDistance, 2, D::opTurn, 1,
          D::opFrameStep, 0, D::opWindow, 4, D::opFrameStep, 0, D::opFrameScroll, 0, D::opZoom, 2, D::opSave, 0,
          D::opRecommendedWindow, 0, D::opFrameStep, 1, D::opRecommendedWindow, 0, D::opFrameStep, 1}},
        {"the file's VOI LUT Function (SIGMOID, LINEAR_EXACT) shapes its window and every window set, turned, filtered, saved",
         {D::opLoad, kSigmoidMr, D::opWindow, 4, D::opFrameStep, 1, D::opQuarterTurn, 1, D::opFilter, 2, D::opWindow, 8,
          D::opSave, 0, D::opTurn, 1, D::opRecommendedWindow, 0, D::opZoom, 2, D::opGrid, 1, D::opLoad, kExactCt,
          D::opWindow, 3, D::opFlipRight, 0, D::opFilter, 1, D::opSave, 0, D::opRecommendedWindow, 0, D::opWindow, 6}},
        {"an overlay plane burnt in white, turned, mirrored, zoomed, filtered and saved",
         {D::opLoad, kOverlayMr, D::opQuarterTurn, 1, D::opFlipRight, 0, D::opZoom, 2, D::opDistance, 0, D::opFilter, 2,
          D::opSave, 0, D::opTurn, 1, D::opRecommendedWindow, 0, D::opWindow, 2, D::opRecommendedWindow, 0, D::opSave, 0}},
        {"a supplemental palette colours its values as they are and windows the rest, frames, turns, filters, grid",
         {D::opLoad, kSupplementalMr, D::opWindow, 4, D::opFrameStep, 1, D::opQuarterTurn, 1, D::opFilter, 2, D::opZoom, 2,
          D::opFlipDown, 0, D::opRecommendedWindow, 0, D::opGrid, 1, D::opFrameStep, 0, D::opSave, 0, D::opGrid, 0,
          D::opFilter, 1, D::opWindow, 7, D::opSave, 0}},
        {"a grid of an enhanced object's frames: each tile through its own rescale, lengths with its own spacing",
         {D::opLoad, kEnhancedMr, D::opGrid, 1, D::opDistance, 5, D::opDistance, 14, D::opFrameStep, 1, D::opGrid, 3,
          D::opDistance, 9, D::opQuarterTurn, 1, D::opSave, 0, D::opGrid, 0, D::opFrameStep, 1, D::opLoad, kEnhancedCt,
          D::opGrid, 1, D::opDistance, 6, D::opFilter, 1, D::opFrameScroll, 1, D::opWindow, 2, D::opGrid, 0, D::opFrameStep, 1,
          D::opFrameStep, 0}},
        {"a PDF has no window to recommend",
         {D::opLoad, kPdf, D::opRecommendedWindow, 0, D::opRecommendedWindow, 0, D::opLoad, kWideCt}},
        {"the scroll tool's frame counter stays hidden over a frame that cannot be read",
         {D::opLoad, kMissingFrame, D::opGrid, 1, D::opOverlay, 0, D::opFrameScroll, 0, D::opFrameScroll, 0,
          D::opFrameScroll, 0, D::opFrameScroll, 0, D::opFrameScroll, 0, D::opFrameScroll, 0, D::opFrameScroll, 0,
          D::opFrameScroll, 0, D::opFrameScroll, 0, D::opFrameScroll, 0, D::opCine, 0, D::opFrameScroll, 1}},
    };
    // Every case runs within one test on the same generated files and the same notice recorder,
    // but each with its own driver. A failure names its case through `what`, not through the test
    // name.
    for (const Case& c : cases) Drive(c.ops, c.what);
}

// The same driver with seriesWindow off, so the pane is set up as the view manager sets it,
// without a window carried over from the series; frames, recommended-window switches and palette
// images are driven under that setup.
TEST_F(PaneDriven, PanesWithoutTheSeriesWindow) {
    using D = TPaneDriver;
    struct Case {
        const char* what;
        std::vector<uint8_t> ops;
    } cases[] = {
        {"the file's window comes back with each frame read while the recommended window is on",
         {D::opLoad, kCine12, D::opWindow, 4, D::opFrameStep, 1, D::opWindow, 2, D::opQuarterTurn, 1, D::opWindow, 7,
          D::opZoom, 2, D::opFlipRight, 0, D::opLoad, kCine12}},
        {"without the recommended window each frame read takes the window over its values",
         {D::opLoad, kWideCt, D::opRecommendedWindow, 0, D::opFrameStep, 1, D::opFrameStep, 1, D::opWindow, 5, D::opZoom, 3,
          D::opGrid, 1, D::opFrameScroll, 1, D::opGrid, 0, D::opRecommendedWindow, 0, D::opLoad, kMono1Cr,
          D::opRecommendedWindow, 0, D::opLoad, kGrey8, D::opFrameStep, 1, D::opLoad, kGrey8}},
        {"an enhanced object's frames under the file's window, filtered, turned and measured",
         {D::opLoad, kEnhancedCt, D::opFrameStep, 1, D::opFilter, 2, D::opFrameStep, 1, D::opDistance, 0,
          D::opRecommendedWindow, 0, D::opFrameScroll, 1, D::opRecommendedWindow, 0, D::opWindow, 5, D::opFrameStep, 0,
          D::opQuarterTurn, 3, D::opFrameStep, 0, D::opSave, 0, D::opLoad, kEnhancedMr, D::opFrameScroll, 0,
          D::opDistance, 3, D::opFrameScroll, 1, D::opFilter, 1, D::opFrameStep, 0, D::opSave, 0}},
        {"a palette image keeps its colours after the recommended-window switch",
         {D::opLoad, kPaletteWords8, D::opRecommendedWindow, 0, D::opZoom, 2, D::opRecommendedWindow, 0, D::opLoad,
          kPaletteSegmented, D::opRecommendedWindow, 0, D::opSave, 0}},
    };
    // false as the third argument only; the library stays loaded, as SetUp left it.
    for (const Case& c : cases) Drive(c.ops, c.what, false);
}

// std::mt19937's output is fixed by the standard for a given seed, so seed N always drives the
// same bytes, and a failure named "seed N" can be run again exactly.
TEST_F(PaneDriven, RandomSequencesFromFixedSeeds) {
    // 48 seeds, alternating between the two setups, so each setup gets 24 sequences.
    for (uint32_t seed = 1; seed <= 48; ++seed) {
        // A fresh engine per seed keeps each sequence independent of the seeds run before it.
        std::mt19937 rng(seed);
        // Two bytes per step, so the list fills kMaxSteps operation and argument pairs.
        std::vector<uint8_t> ops(2 * TPaneDriver::kMaxSteps);
        // Each 32-bit draw is cut to its low byte, so operations and arguments take any of the 256
        // byte values, not only those the scripted cases use.
        for (uint8_t& b : ops) b = static_cast<uint8_t>(rng());
        // Even seeds drive a pane as the view manager sets it up.
        Drive(ops, "seed " + std::to_string(seed), seed % 2 == 1);
    }
}

}  // namespace
}  // namespace vex
