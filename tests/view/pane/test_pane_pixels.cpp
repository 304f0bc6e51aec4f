// Pixel access of the pane: rescale, sign handling, the VOI table, pixel reads and the magnifier.

#include <gtest/gtest.h>

#include <limits>

#include "ViewerPlugin/view/pane/TdView.h"

namespace vex {
namespace {

// A pane holding one 16-bit image of the given stored values.
void Load16(TdView& pane, int32_t columns, int32_t rows, const std::vector<int16_t>& values) {
    pane.FBuffer16 = values;
    pane.FCount16 = static_cast<int32_t>(values.size());
    pane.FBufferColumns = columns;
    pane.FBufferRows = rows;
}

TEST(PanePixels, RescalePaths) {
    struct Case {
        float slope, intercept;
        bool integer;
        int32_t stored, value;
    } cases[] = {
        {0.0f, 0.0f, true, 7, 7},          // slope 0 in the file becomes 1
        {1.0f, -1024.0f, true, 1000, -24},  // whole numbers: integer arithmetic
        {0.5f, 0.0f, false, 5, 2},          // 2.5 rounds to even
        {0.5f, 0.0f, false, 3, 2},          // 1.5 rounds to even
        {2.5f, 0.25f, false, -3, -7},       // -7.25
    };
    for (const Case& c : cases) {
        TdView pane;
        pane.FDicomInfo.RescaleSlope = c.slope;
        pane.FDicomInfo.RescaleIntercept = c.intercept;
        pane.PrepareRescale();
        EXPECT_EQ(pane.FIntegerRescale, c.integer) << c.slope;
        EXPECT_EQ(pane.StoredToValue(c.stored), c.value) << c.slope << " " << c.stored;
    }
    TdView pane;
    pane.FDicomInfo.RescaleSlope = 0.0f;
    pane.PrepareRescale();
    EXPECT_EQ(pane.FDicomInfo.RescaleSlope, 1.0f);
}

TEST(PanePixels, RescaleSaturatesInsteadOfWrapping) {
    TdView pane;
    pane.FDicomInfo.RescaleSlope = 65536.0f;
    pane.FDicomInfo.RescaleIntercept = 0.0f;
    pane.PrepareRescale();
    ASSERT_TRUE(pane.FIntegerRescale);
    EXPECT_EQ(pane.StoredToValue(40000), std::numeric_limits<int32_t>::max());
    EXPECT_EQ(pane.StoredToValue(-40000), std::numeric_limits<int32_t>::min());
    pane.FDicomInfo.RescaleSlope = 1e30f;  // not a whole number that fits: the rounded path
    pane.PrepareRescale();
    EXPECT_FALSE(pane.FIntegerRescale);
    EXPECT_EQ(pane.StoredToValue(3), std::numeric_limits<int32_t>::max());
    pane.FDicomInfo.RescaleSlope = 2.0f;
    pane.FDicomInfo.RescaleIntercept = 1.0f;
    EXPECT_EQ(pane.ValueToStored(7.0f), 3);
}

TEST(PanePixels, SignHandling) {
    struct Case {
        int32_t bitsStored;
        bool isSigned;
        int16_t raw;
        int32_t expected;
    } cases[] = {
        {12, true, 2048, -2048}, {12, true, 2047, 2047},   {12, false, 4095, 4095},
        {16, true, -32768, -32768}, {16, false, -32768, 32768}, {16, false, -1, 65535},
    };
    for (const Case& c : cases) {
        TdView pane;
        pane.FDicomInfo.BitsStored = c.bitsStored;
        pane.FDicomInfo.Signed = c.isSigned;
        Load16(pane, 1, 1, {c.raw});
        EXPECT_EQ(pane.GetStoredPixel(0), c.expected) << c.bitsStored << " " << c.isSigned << " " << c.raw;
    }
}

TEST(PanePixels, VoiTableIsReadOnlyWithinItsEntries) {
    TdView pane;
    pane.UseVoiLut = true;
    pane.FDicomInfo.BitsStored = 12;
    pane.FVoiLut.Bits = 16;
    pane.FVoiLut.OutBits = 12;
    pane.FVoiLut.FirstMapped = 100;
    pane.FVoiLut.Entries = 3;
    pane.FVoiLut.Data[100] = 10;
    pane.FVoiLut.Data[101] = 20;
    pane.FVoiLut.Data[102] = 30;
    pane.FVoiLut.Data[0] = 999;  // outside the entries: never read
    Load16(pane, 4, 1, {101, 5, 500, -7});
    EXPECT_EQ(pane.GetStoredPixel(0), 20);
    EXPECT_EQ(pane.GetStoredPixel(1), 10);  // below the first mapped value: the first entry
    EXPECT_EQ(pane.GetStoredPixel(2), 30);  // beyond the last: the last entry
    EXPECT_EQ(pane.GetStoredPixel(3), 30);  // -7 read as unsigned is 65529
    pane.FVoiLut.OutBits = 16;              // differs from BitsStored: read as signed
    EXPECT_EQ(pane.GetStoredPixel(3), 10);
    pane.FVoiLut.OutBits = 10;
    pane.FDicomInfo.BitsStored = 10;        // equal but outside 12..16
    EXPECT_EQ(pane.GetStoredPixel(0), 0);
}

TEST(PanePixels, GetPixelValueChecksBothCoordinates) {
    TdView pane;
    pane.FDicomInfo.BitsStored = 16;
    pane.ResetRescaleCache();
    Load16(pane, 3, 2, {1, 2, 3, 4, 5, 6});
    EXPECT_EQ(pane.GetPixelValue(2, 0), 3);
    EXPECT_EQ(pane.GetPixelValue(0, 1), 4);
    EXPECT_EQ(pane.GetPixelValue(-1, 1), 0);  // not the previous row's last pixel
    EXPECT_EQ(pane.GetPixelValue(3, 0), 0);   // not the next row's first
    EXPECT_EQ(pane.GetPixelValue(0, 2), 0);
    EXPECT_EQ(pane.GetStoredPixel(6), 0);
    EXPECT_EQ(pane.GetStoredPixel(-1), 0);

    TdView rgb;
    rgb.FBuffer24 = {1, 2, 3, 4, 5, 6};
    rgb.FCount24 = 6;
    rgb.FBufferColumns = 2;
    rgb.FBufferRows = 1;
    EXPECT_EQ(rgb.GetPixelValue(1, 0, false), 5);  // the green byte, whatever GreenOnly says
    EXPECT_EQ(rgb.GetPixelValue(1, 0, true), 5);

    TdView bytes;
    bytes.FBuffer8 = {9, 8};
    bytes.FCount8 = 2;
    bytes.FBufferColumns = 2;
    bytes.FBufferRows = 1;
    EXPECT_EQ(bytes.GetPixelValue(1, 0), 8);

    TdView empty;
    EXPECT_EQ(empty.GetPixelValue(0, 0), 0);
}

TEST(PanePixels, ReleaseEmptiesEverythingButTheColourTables) {
    TdView pane;
    Load16(pane, 1, 1, {5});
    pane.FBuffer8 = {1};
    pane.FCount8 = 1;
    pane.FBuffer24 = {1, 2, 3};
    pane.FCount24 = 3;
    pane.FPaletteMaxIndex = 255;
    pane.FValueMin = -1000;
    pane.FPolyAnno = std::make_unique<TPolyAnno>();
    pane.FColorTables[0][7] = 77;
    pane.CreateBackupBitmap();
    pane.FRepaintRect = {1, 2, 3, 4};
    pane.ReleaseDICOMmemory();
    EXPECT_EQ(pane.FCount16 + pane.FCount8 + pane.FCount24 + pane.FCacheCount16, 0);
    EXPECT_TRUE(pane.FBuffer16.empty());
    EXPECT_EQ(pane.FPaletteMaxIndex, 0);
    EXPECT_EQ(pane.FValueMin, 0);
    EXPECT_EQ(pane.FPolyAnno, nullptr);
    EXPECT_EQ(pane.BackupBitmap, nullptr);
    EXPECT_EQ(pane.FRepaintRect, TRect{});
    EXPECT_EQ(pane.FColorTables[0][7], 77);
    pane.ReleaseDICOMmemory();  // a second time changes nothing
    EXPECT_EQ(pane.GetPixelValue(0, 0), 0);
}

// A picture whose every byte names its pixel: value = (x + 2 * y) mod 256.
void FillPattern(TPicture& p, int w, int h) {
    p.Reset(w, h, TPixelFormat::Indexed8);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) p.Row(y)[x] = static_cast<uint8_t>((x + 2 * y) & 0xFF);
}

TEST(PanePixels, MagnifierCopiesTheStretchedSquare) {
    TdView pane;
    FillPattern(pane.Image.Picture, 300, 300);
    pane.Image.SetBounds(0, 0, 300, 300);
    pane.FDCMsmoothOn = false;
    pane.FDCMzoomPct = 200;  // half size 25, magnified half size 50
    pane.CopyFromBackup(150, 150);  // no backup: nothing
    EXPECT_EQ(pane.FRepaintRect, TRect{});

    pane.CreateBackupBitmap();
    *pane.BackupBitmap = pane.Image.Picture;
    pane.CopyFromBackup(150, 150);
    EXPECT_EQ(pane.FRepaintRect, (TRect{100, 100, 200, 200}));
    const TPicture& p = pane.Image.Picture;
    // Destination (100 + 2k, y) shows source (125 + k, ...): a 50 x 50 square in 100 x 100.
    EXPECT_EQ(p.Row(100)[100], (125 + 2 * 125) & 0xFF);
    EXPECT_EQ(p.Row(100)[102], (126 + 2 * 125) & 0xFF);
    EXPECT_EQ(p.Row(199)[199], (174 + 2 * 174) & 0xFF);
    EXPECT_EQ(p.Row(99)[99], (99 + 2 * 99) & 0xFF);  // outside: untouched
    EXPECT_EQ(pane.Image.Cursor, crNone);

    // Moving on restores the previous square from the backup first.
    pane.CopyFromBackup(30, 30);
    EXPECT_EQ(p.Row(150)[150], (150 + 2 * 150) & 0xFF);
}

TEST(PanePixels, MagnifierAtThePictureEdgeStaysInside) {
    TdView pane;
    FillPattern(pane.Image.Picture, 64, 48);
    pane.Image.SetBounds(0, 0, 64, 48);
    pane.CreateBackupBitmap();
    *pane.BackupBitmap = pane.Image.Picture;
    // The right and bottom edges are still "on the picture"; the squares are clipped to it
    // (ASan would catch a write past the rows).
    pane.CopyFromBackup(64, 48);
    pane.CopyFromBackup(0, 0);
    pane.CopyFromBackup(64, 0);
    pane.CopyFromBackup(65, 0);  // off the picture: nothing
    EXPECT_EQ(pane.FRepaintRect, (TRect{64 - 100, -100, 64 + 100, 100}));
}

TEST(PanePixels, BitRoutines) {
    EXPECT_TRUE(TdView::BitIsSet(0x10, 4));
    EXPECT_FALSE(TdView::BitIsSet(0x10, 3));
    EXPECT_TRUE(TdView::BitIsSet(0x10, 36));  // bit number taken mod 32
    EXPECT_EQ(TdView::SetBit(0, 31), std::numeric_limits<int32_t>::min());
    EXPECT_EQ(TdView::ClearBit(-1, 0), -2);
    TPicture p;
    p.Reset(3, 2, TPixelFormat::Indexed8);
    p.bits.assign(p.bits.size(), 7);
    TdView::ClearBitmap24(p);
    EXPECT_EQ(p.format, TPixelFormat::RGB24);
    EXPECT_EQ(p.width, 3);
    for (uint8_t b : p.bits) EXPECT_EQ(b, 0);
}

}  // namespace
}  // namespace vex
