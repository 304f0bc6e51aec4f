/*
 * These tests cover the pane's 3×3 filters, full turns, orientation letters, point rotation, zoom
 * and window, aspect squeezing and the picture size limit. Each test builds a TdView, either
 * loaded from a pydicom sample through TRenderPane or filled by hand, and calls the method under
 * test directly. A filter turns signed samples into unsigned ones by adding half the range and
 * lowers the rescale intercept by the same amount, so GetPixelValue still returns the original
 * modality values. Filter counters record how many passes each filter kind has applied.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "ViewerPlugin/core/Numbers.h"
#include "ViewerPlugin/dicom/DatasetTree.h"
#include "ViewerPlugin/dicom/PresentationState.h"
#include "tests/support/TestSupport.h"
#include "tests/view/pane/PaneLoadSupport.h"
#include "tests/view/pane/PaneRenderSupport.h"

namespace vex {
namespace {

using test::TRenderPane;

// Reads every modality value row by row, so the index of (x, y) is y × FBufferColumns + x,
// matching the lookups in the tests.
std::vector<int32_t> Values(const TdView& pane) {
    std::vector<int32_t> v;
    for (int32_t y = 0; y < pane.FBufferRows; ++y)
        for (int32_t x = 0; x < pane.FBufferColumns; ++x) v.push_back(pane.GetPixelValue(x, y));
    return v;
}

// A filter whose weights add up to its divisor keeps CT values in Hounsfield units: each inner
// pixel is the mean of its neighbourhood, not shifted by a sign offset.
TEST(PaneFilters, CtKeepsItsHounsfieldUnitsThroughLowPass) {
    TRenderPane p;
    p.Load(test::PydicomFile("CT_small.dcm"));
    p.Show();
    ASSERT_TRUE(p.Pane.FDicomInfo.Signed);
    const auto before = Values(p.Pane);
    const int32_t cols = p.Pane.FBufferColumns;
    p.Pane.DCMLowPassFilter(1, true);
    EXPECT_FALSE(p.Pane.FDicomInfo.Signed) << "held as unsigned values after a filter";
    EXPECT_EQ(p.Pane.FFilterCounts[fcLowPass], 1);
    const auto after = Values(p.Pane);
    // The outer ring is skipped because its neighbourhood is incomplete. Each inner value is
    // checked against the plain 3×3 mean of the values before the filter, within 1 for rounding.
    for (int32_t y = 1; y < p.Pane.FBufferRows - 1; ++y)
        for (int32_t x = 1; x < cols - 1; ++x) {
            int sum = 0;
            for (int dy = -1; dy <= 1; ++dy)
                for (int dx = -1; dx <= 1; ++dx) sum += before[static_cast<size_t>((y + dy) * cols + x + dx)];
            ASSERT_NEAR(after[static_cast<size_t>(y * cols + x)], sum / 9.0, 1.0) << x << "," << y;
        }
    EXPECT_EQ(after[0], before[0]) << "borders keep their values";
}

TEST(PaneFilters, CtKeepsItsValuesThroughAFullTurn) {
    TRenderPane p;
    p.Load(test::PydicomFile("CT_small.dcm"));
    p.Show();
    const auto before = Values(p.Pane);
    const float intercept = p.Pane.FDicomInfo.RescaleIntercept;
    const int32_t rowsAsRead = p.Pane.FDicomInfo.RowsCopy;
    // A 360° turn keeps the pixel layout. Any change in the values read back would therefore come
    // from the signed-to-unsigned storage, and the lowered intercept cancels that.
    p.Pane.RotateImage(p.Pane.FBufferRows, p.Pane.FBufferColumns, 360);
    EXPECT_EQ(Values(p.Pane), before);
    EXPECT_EQ(p.Pane.FDicomInfo.RescaleIntercept, intercept - 32768.0f) << "16 stored bits: 2^15 lower";
    EXPECT_EQ(p.Pane.FDicomInfo.RowsCopy, rowsAsRead) << "the size as read stays";
}

TEST(PaneFilters, SignedTwelveBitSampleHeldWithTheHalfRangeAdded) {
    TdView pane;
    pane.FDicomInfo.BitsStored = 12;
    pane.FDicomInfo.BitsAllocated = 16;
    pane.FDicomInfo.Signed = true;
    pane.PrepareRescale();
    pane.FBufferColumns = pane.FBufferRows = 3;
    // All nine samples are equal, so the low-pass mean of the centre is still −1000. Only the
    // half-range offset of 2^11 changes what is stored.
    pane.FBuffer16.assign(9, static_cast<int16_t>(-1000));
    pane.FCount16 = 9;
    pane.Convolve3x3(kernels::LowPass);
    EXPECT_EQ(pane.FBuffer16[4], 1048);  // −1000 + 2048
    EXPECT_FALSE(pane.FDicomInfo.Signed);
    EXPECT_EQ(pane.FDicomInfo.RescaleIntercept, -2048.0f);
    EXPECT_EQ(pane.GetPixelValue(1, 1), -1000);
}

TEST(PaneFilters, CountsLimitsAndEvents) {
    TdView pane;
    pane.FBufferColumns = pane.FBufferRows = 3;
    pane.FBuffer8 = {100, 100, 100, 100, 200, 100, 100, 100, 100};
    pane.FCount8 = 9;
    int events = 0;
    // The handler checks that each update reports type 6 and counts the calls. A level of 0 must
    // leave the count at zero.
    pane.OnPRUpdate = [&](TdView&, int32_t type) {
        EXPECT_EQ(type, 6);
        ++events;
    };
    pane.DCMSharpenImage(0, true);
    EXPECT_EQ(events, 0);
    EXPECT_EQ(pane.FBuffer8[4], 200);
    // One sharpen pass gives 300 at the centre. In an 8-bit buffer this is held at 255.
    pane.DCMSharpenImage(1, true);
    EXPECT_EQ(pane.FBuffer8[4], 255);  // (16 × 200 − 8 × 100) div 8 = 300
    EXPECT_EQ(events, 1);
    // The counts show the limits: low-pass stops at 10 passes, soften ends at 1 here, and a
    // negative high-pass level leaves its count at 0.
    pane.DCMLowPassFilter(15, true);
    EXPECT_EQ(pane.FFilterCounts[fcLowPass], 10);
    pane.DCMSoftenImage(3, true);
    EXPECT_EQ(pane.FFilterCounts[fcSoften], 1);
    pane.DCMHighPassFilter(-2, true);
    EXPECT_EQ(pane.FFilterCounts[fcHighPass], 0);
    pane.DCMBlurImage(-2, true);
    EXPECT_EQ(pane.FFilterCounts[fcBlur], -2) << "a negative count filters nothing but is added";
}

// A stored filter level is applied on every frame read and becomes the counter, without being
// doubled on the next redisplay.
TEST(PaneFilters, StoredLevelSurvivesFrameChanges) {
    test::LoadDicomLibrary();  // the presentation state's dataset comes from it
    TRenderPane p;
    p.Load(test::PydicomFile("MR_small.dcm"));
    TdcmPRObj pr;
    pr.InitFromImage(p.Pane.FHdrObj.get(), "1.2.3", "1.2.3.4", "d", "l", "c");
    auto ref = TdcmPRObj::MakeImageReference(p.Pane.FHdrObj.get(), 1, std::string());
    pr.SetFilterLevel(ref.get(), 0, 2);  // sharpen twice
    p.Show();
    const auto plain = p.Shown();
    const auto plainValues = Values(p.Pane);
    // With the presentation state attached, each DisplayImage reapplies its stored level. The loop
    // then checks that the counter stays at 2 instead of growing on each redisplay.
    p.Pane.FCurrentPR = &pr;
    for (int i = 0; i < 3; ++i) {
        p.Pane.DisplayImage(true, false, 1, 0, 0);
        EXPECT_EQ(p.Pane.FFilterCounts[fcSharpen], 2);
    }
    // Twice sharpened, as an independent pass of the same two filters over the plain frame gives.
    TRenderPane q;
    q.Load(test::PydicomFile("MR_small.dcm"));
    q.Show();
    // The reference pane applies the same kernel twice by hand. Its values must match the
    // redisplayed pane exactly.
    q.Pane.Convolve3x3(kernels::Sharpen);
    q.Pane.Convolve3x3(kernels::Sharpen);
    EXPECT_EQ(Values(p.Pane), Values(q.Pane));
    EXPECT_NE(Values(p.Pane), plainValues);
    (void)plain;
    // pr is declared after p and is therefore destroyed first. Clearing the pointer stops the pane
    // from holding it past that point.
    p.Pane.FCurrentPR = nullptr;
}

TEST(PaneFilters, OrientationTextsAndLetters) {
    // Each letter becomes its opposite (R→L, A→P, H→F), and the backslash separator is dropped.
    EXPECT_EQ(TdView::OrientationLetters("RAH"), "LPF");
    EXPECT_EQ(TdView::OrientationLetters("R\\A"), "LP");
    TdView pane;
    EXPECT_EQ(pane.OrientationText("A", "R", true), "P");
    EXPECT_EQ(pane.OrientationText("A", "R", false), "L");
    // At 90° the first letter shown becomes the opposite of the second ("R" gives "L"). The second
    // line gains a rotation note with a UTF-8 degree sign.
    pane.FRotationAngle = 90;
    EXPECT_EQ(pane.OrientationText("A", "R", true), "L");
    EXPECT_EQ(pane.OrientationText("A", "R", false), "A\rRotation: 90\xC2\xB0");
    pane.FRotationAngle = 0;
    pane.FFlipRight = true;
    EXPECT_EQ(pane.OrientationText("A", "R", false), "R\rFlipped hor.");
    pane.FFlipRight = false;
    // A turn that is not a quarter turn leaves no letters, only the note.
    pane.FRotationAngle = 45;
    EXPECT_EQ(pane.OrientationText("A", "R", false), "\rRotation: 45\xC2\xB0");
    EXPECT_EQ(pane.OrientationText("A", "R", true), "");
}

TEST(PaneFilters, PointRotationForThePresentationState) {
    TRenderPane p;
    p.Load(test::PydicomFile("CT_small.dcm"));  // 128 × 128
    int32_t x = 10, y = 20;
    p.Pane.ImageToPRCoords(x, y, 128, 128, 0, false, -1, -1);
    EXPECT_EQ(x, 10);
    EXPECT_EQ(y, 20);
    x = 10, y = 0;
    // On a 128 × 128 image, a quarter turn maps (10, 0) to (0, 10).
    p.Pane.ImageToPRCoords(x, y, 128, 128, 90, false, 0, 0);
    EXPECT_EQ(x, 0);
    EXPECT_EQ(y, 10);
}

TEST(PaneFilters, SwitchesAndScanLines) {
    TdView pane;
    pane.SetScanLineWidth(5);
    // A width of 0 is ignored, so the earlier width of 5 stays.
    pane.SetScanLineWidth(0);
    EXPECT_EQ(pane.FScanLineWidth, 5);
    pane.SetUseICPLut(true);
    EXPECT_EQ(pane.ICPLutMode, pane.FICPLutProc ? 32u : 0u) << "without the library the mode stays";
    pane.SetUseVoiLut(true);
    EXPECT_TRUE(pane.UseVoiLut);
    pane.UpdateFrameScrollBar();
    EXPECT_FALSE(pane.ScrollBar.Visible);
}

TEST(PaneWindow, WorkedCasesOfZoomAndEightBitWindow) {
    TdView pane;
    pane.SetPaneBounds(0, 0, 800, 600);
    pane.FBufferColumns = pane.FBufferRows = 512;
    pane.FDCMbestFitZoom = true;
    // A 512-square image in an 800 × 600 pane fits by height: 600 / 512 ≈ 1.17, giving 117%.
    pane.BestFitZoom();
    EXPECT_EQ(pane.FDCMzoomPct, 117);
    pane.SetPaneBounds(0, 0, 100, 100);
    pane.FBufferColumns = 10000;
    pane.FBufferRows = 10;
    // The width ratio here would be 100 / 10000 = 1%, but the zoom comes out as 5%.
    pane.BestFitZoom();
    EXPECT_EQ(pane.FDCMzoomPct, 5);
    pane.FDicomInfo.BitsAllocated = 8;
    pane.FBrightness8 = 128;
    pane.WindowFromContrastSlope(false, 255);
    EXPECT_EQ(pane.FContrastSlope8, 128);
    pane.FContrastSlope8 = 128;
    // With slope 128 and brightness 128, the window becomes width 256 and centre 128.
    pane.WindowFromContrastSlope(false, 0);
    EXPECT_EQ(pane.FDCMwinWidth, 256);
    EXPECT_EQ(pane.FDCMwinCenter, 128);
}

TEST(PaneWindow, RgbWindowAndAspect) {
    TdView pane;
    pane.FDCMbestFitZoom = false;
    pane.FDCMzoomPct = 100;
    pane.FDicomInfo.SamplesPerPixel = 3;
    pane.FDicomInfo.BitsAllocated = 8;
    std::vector<uint8_t> rgb = {10, 100, 200, 0, 64, 255};
    pane.FDCMwinWidth = 255;
    pane.FDCMwinCenter = 127;
    pane.ScaleStretch(1, 2, 24, rgb.data(), false);
    EXPECT_EQ(pane.Image.Picture.Row(0)[1], 100) << "255/127 draws unchanged";
    pane.FDCMwinWidth = 128;
    pane.FDCMwinCenter = 64;
    // Width 128 at centre 64 doubles each channel: 10 → 20 and 100 → 200, while 200 → 400 is held
    // at 255.
    pane.ScaleStretch(1, 2, 24, rgb.data(), false);
    EXPECT_EQ(pane.Image.Picture.Row(0)[0], 20);   // 2v
    EXPECT_EQ(pane.Image.Picture.Row(0)[1], 200);
    EXPECT_EQ(pane.Image.Picture.Row(0)[2], 255);  // limited
    // Aspect 100:50 (pixels twice as tall as wide) keeps the height and halves the width: the
    // buffers are squeezed before mirrors and turns, and the stretch draws them as they are.
    TdView grey;
    grey.FDCMbestFitZoom = false;
    grey.FDCMzoomPct = 100;
    grey.FDicomInfo.BitsAllocated = 8;
    grey.FDicomInfo.AspectX100 = 100;
    grey.FDicomInfo.AspectY100 = 50;
    grey.BuildColorTables();
    grey.FBuffer8.resize(8 * 4);
    for (size_t i = 0; i < grey.FBuffer8.size(); ++i) grey.FBuffer8[i] = static_cast<uint8_t>(i);
    grey.FCount8 = 8 * 4;
    grey.FBufferColumns = 8;
    grey.FBufferRows = 4;
    // Pixels twice as tall as wide halve the width, so 8 × 4 becomes 4 × 4.
    EXPECT_EQ(grey.SqueezedSize(8, 4), (TSize{4, 4}));
    grey.SqueezeBuffers();
    ASSERT_EQ(grey.FBufferColumns, 4);
    ASSERT_EQ(grey.FBufferRows, 4);
    // Each sample is one of the two it stands for: column x of the eight under column x / 2.
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 4; ++x) EXPECT_EQ(grey.FBuffer8[size_t(y * 4 + x)] / 8, y) << x << "," << y;
    // Row 0 held 0..7, so each kept sample is 2x or 2x + 1 and divides by 2 to give x.
    for (int x = 0; x < 4; ++x) EXPECT_EQ(grey.FBuffer8[size_t(x)] / 2, x);
    grey.FDCMwinWidth = 0;
    // At 100% zoom the squeezed 4 × 4 buffer is drawn at that same size, without being stretched
    // back out.
    grey.ScaleStretch(4, 4, 8, grey.FBuffer8.data(), false);
    const TPicture& pic = grey.Image.Picture;
    ASSERT_EQ(pic.width, 4);
    ASSERT_EQ(pic.height, 4);
}

TEST(PaneWindow, PictureOverTheSizeLimitStaysEmpty) {
    TdView pane;
    pane.FDCMbestFitZoom = false;
    pane.FDCMzoomPct = 500;
    pane.FDicomInfo.BitsAllocated = 8;
    pane.BuildColorTables();
    std::vector<uint8_t> img(1900 * 1900 * 3, 1);
    // The picture is given content first, so finding it empty afterwards shows the oversized
    // stretch cleared it rather than leaving it as it was.
    pane.Image.Picture.Reset(2, 2, TPixelFormat::Indexed8);
    pane.ScaleStretch(1900, 1900, 24, img.data(), false);  // 9500 × 9500 × 3 bytes: over the limit
    EXPECT_TRUE(pane.Image.Picture.Empty());
}

}  // namespace
}  // namespace vex
