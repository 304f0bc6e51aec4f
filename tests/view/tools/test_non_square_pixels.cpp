// Measuring on pixels that are not square: lengths drawn at quarter and other turns, mirrored and
// zoomed, on an image whose columns lie 0.5 mm and whose rows lie 2.0 mm apart (shown squeezed to
// square pixels: four columns to a shown one). The references are worked out here from the points
// by exact arithmetic, and where on the picture an image point shows by squeezing it and turning
// it about the picture's centre.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <string>
#include <vector>

#include "ViewerPlugin/core/Numbers.h"
#include "ViewerPlugin/view/pane/TdView.h"
#include "ViewerPlugin/view/tools/ToolIds.h"
#include "tests/support/TestSupport.h"
#include "tests/view/pane/ShapedImages.h"

namespace vex {
namespace {

constexpr double kColumnSpacing = 0.5, kRowSpacing = 2.0;

struct TPointD {
    double X, Y;
};

class NonSquarePixels : public ::testing::Test {
protected:
    void SetUp() override {
        test::TShapedImage s;
        s.Columns = 40;
        s.Rows = 40;
        s.PixelSpacing = "2.0\\0.5";  // rows 2.0 mm apart, columns 0.5 mm
        file_ = dir_.File("spaced.dcm");
        test::WriteShapedImage(file_, s);
    }
    // A pane showing the image turned, mirrored and zoomed as asked.
    void Show(TdView& pane, double angle, bool right, int zoom) {
        pane.SetPaneBounds(0, 0, 600, 600);
        pane.SetDayCacheFolder(dir_.Path());
        ASSERT_TRUE(pane.SetDCMfilename(file_));
        pane.FDCMbestFitZoom = false;
        pane.SetDCMzoomPct(zoom);
        if (right) pane.SetDCMflipImageRight(true);
        if (angle != 0) pane.SetDCMimageRotationAngle(angle);
        pane.MsmtList = &list_;
    }
    // Where an image point shows on the picture: squeezed across to the 10 shown columns,
    // mirrored about the image's middle, turned clockwise about the centre, which lies in the
    // middle of the turned picture, then zoomed.
    static TPointD OnPicture(const TdView& pane, TPointD p, double angle, bool right, int zoom) {
        p.X *= kColumnSpacing / kRowSpacing;
        const double cx = 5, cy = 20;
        if (right) p.X = 10 - p.X;
        const double t = angle * std::numbers::pi / 180;
        const double dx = p.X - cx, dy = p.Y - cy;
        const double w = pane.Image.Picture.width * 100.0 / zoom, h = pane.Image.Picture.height * 100.0 / zoom;
        return {(w / 2 + dx * std::cos(t) - dy * std::sin(t)) * zoom / 100,
                (h / 2 + dx * std::sin(t) + dy * std::cos(t)) * zoom / 100};
    }
    static void Drag(TdView& pane, TPointD a, TPointD b) {
        const int ax = static_cast<int>(std::lround(a.X)), ay = static_cast<int>(std::lround(a.Y));
        const int bx = static_cast<int>(std::lround(b.X)), by = static_cast<int>(std::lround(b.Y));
        pane.ImageMouseDown(pane.Image, TMouseButton::mbLeft, ssLeft, ax, ay);
        pane.ImageMouseMove(pane.Image, ssLeft, (ax + bx) / 2, (ay + by) / 2);
        pane.ImageMouseMove(pane.Image, ssLeft, bx, by);
        pane.ImageMouseUp(pane.Image, TMouseButton::mbLeft, 0, bx, by);
    }

    test::ScopedTempDir dir_;
    std::string file_;
    std::vector<std::string> list_;
};

// A line drawn over image points a..b is stored at (about) those points, with the length those
// stored points have in millimetres: columns x 0.5 mm, rows x 2.0 mm, whatever the turn.
TEST_F(NonSquarePixels, LengthsComeFromTheImagePointsAtEveryTurn) {
    struct Line {
        TPointD a, b;
    } lines[] = {{{10, 16}, {30, 16}},   // 20 columns: 10.0 mm
                 {{20, 5}, {20, 15}},    // 10 rows: 20.0 mm
                 {{8, 30}, {32, 12}}};   // both
    for (double angle : {0.0, 30.0, 45.0, 90.0, 135.0, 270.0, 330.0}) {
        for (bool right : {false, true}) {
            for (int zoom : {100, 200}) {
                for (const Line& l : lines) {
                    SCOPED_TRACE(testing::Message() << "angle " << angle << " mirrored " << right << " zoom " << zoom
                                                    << " line " << l.a.X << "," << l.a.Y << "-" << l.b.X << "," << l.b.Y);
                    list_.clear();
                    TdView pane;
                    Show(pane, angle, right, zoom);
                    pane.SetTool(kDistance);
                    Drag(pane, OnPicture(pane, l.a, angle, right, zoom), OnPicture(pane, l.b, angle, right, zoom));
                    ASSERT_EQ(list_.size(), 1u);
                    TMsmtRecord rec;
                    std::string error;
                    ASSERT_TRUE(ParseMsmtRecord(list_[0], rec, error)) << error;
                    ASSERT_EQ(rec.Points.size(), 2u);
                    // Within a shown pixel and a half of where it was drawn (rounding on the
                    // picture and the turn of the pixel grid): across, a shown pixel is four
                    // image columns.
                    const double across = 1.5 * kRowSpacing / kColumnSpacing;
                    EXPECT_NEAR(rec.Points[0].X, l.a.X, across);
                    EXPECT_NEAR(rec.Points[0].Y, l.a.Y, 1.5);
                    EXPECT_NEAR(rec.Points[1].X, l.b.X, across);
                    EXPECT_NEAR(rec.Points[1].Y, l.b.Y, 1.5);
                    const double dx = (rec.Points[1].X - rec.Points[0].X) * kColumnSpacing;
                    const double dy = (rec.Points[1].Y - rec.Points[0].Y) * kRowSpacing;
                    double stored = 0;
                    ASSERT_TRUE(TryStrToFloat(rec.Values.at(0), stored)) << rec.Values[0];
                    EXPECT_NEAR(stored, std::hypot(dx, dy), 1e-9);
                }
            }
        }
    }
}

// A pixel aspect ratio of 2:1 (pixels twice as tall as wide) on 40 x 20 pixels of 0.5 mm across
// and 1.0 mm down: a square of 20 x 20 mm, shown square at every quarter turn, each shown sample
// one of the image's own from under it, and a drag across the shown width or height measuring
// the image's columns under it. A ratio of one value (as a CR file has "1") is square pixels.
TEST(PixelAspectRatio, SqueezedBeforeTheTurnAndMeasuredThrough) {
    test::ScopedTempDir dir;
    test::TShapedImage s;
    s.Columns = 40;
    s.Rows = 20;
    s.AspectRatio = "2\\1";
    s.PixelSpacing = "1.0\\0.5";
    s.Stored = [](int, int x, int y) { return 100 * y + x; };
    const std::string file = dir.File("tall.dcm");
    test::WriteShapedImage(file, s);
    for (double angle : {0.0, 90.0, 180.0, 270.0}) {
        for (bool right : {false, true}) {
            for (int zoom : {100, 300}) {
                SCOPED_TRACE(testing::Message() << "angle " << angle << " mirrored " << right << " zoom " << zoom);
                std::vector<std::string> list;
                TdView pane;
                pane.SetPaneBounds(0, 0, 600, 600);
                pane.SetDayCacheFolder(dir.Path());
                ASSERT_TRUE(pane.SetDCMfilename(file));
                pane.FDCMbestFitZoom = false;
                pane.SetDCMzoomPct(zoom);
                if (right) pane.SetDCMflipImageRight(true);
                if (angle != 0) pane.SetDCMimageRotationAngle(angle);
                pane.MsmtList = &list;
                ASSERT_EQ(pane.Image.Picture.width, 20 * zoom / 100);
                ASSERT_EQ(pane.Image.Picture.height, 20 * zoom / 100);
                // Each shown sample is one of the two image columns under it: the image's x runs
                // along the picture's x unturned and at a half turn, along its y at a quarter turn.
                const bool across = angle == 0 || angle == 180;
                for (int v = 0; v < 20; ++v) {
                    for (int u = 0; u < 20; ++u) {
                        const int value = pane.GetPixelValue(u, v);
                        int column = across ? u : v, row = across ? v : u;
                        const bool columnsBack = (angle == 180 || angle == 270) != right;
                        if (angle == 180 || angle == 90) row = 19 - row;
                        if (columnsBack) column = 19 - column;
                        EXPECT_EQ(value / 100, row) << u << "," << v;
                        EXPECT_TRUE(value % 100 == 2 * column || value % 100 == 2 * column + 1) << u << "," << v << ": " << value;
                    }
                }
                // A drag along the image's rows from the picture's edge to the edge of its last
                // pixel (the pointer stays on the picture) measures 38 of the 40 columns: 19 mm.
                pane.SetTool(kDistance);
                const int end = 19 * zoom / 100, mid = 10 * zoom / 100;
                const TPoint a = across ? TPoint{0, mid} : TPoint{mid, 0}, b = across ? TPoint{end, mid} : TPoint{mid, end};
                pane.ImageMouseDown(pane.Image, TMouseButton::mbLeft, ssLeft, a.X, a.Y);
                pane.ImageMouseMove(pane.Image, ssLeft, b.X, b.Y);
                pane.ImageMouseUp(pane.Image, TMouseButton::mbLeft, 0, b.X, b.Y);
                ASSERT_EQ(list.size(), 1u);
                TMsmtRecord rec;
                std::string error;
                ASSERT_TRUE(ParseMsmtRecord(list[0], rec, error)) << error;
                EXPECT_EQ(std::abs(rec.Points[1].X - rec.Points[0].X), 38);
                EXPECT_TRUE(rec.Points[0].X == 0 || rec.Points[0].X == 40) << rec.Points[0].X;
                EXPECT_EQ(rec.Points[0].Y, 10);
                EXPECT_EQ(rec.Points[1].Y, 10);
                double length = 0;
                ASSERT_TRUE(TryStrToFloat(rec.Values.at(0), length));
                EXPECT_DOUBLE_EQ(length, 19.0);
                // Drawn back where it was drawn.
                pane.RedrawImage();
                pane.DisplayMeasurements();
                const auto lines = pane.FImageDrawing.CommandsOf(TCanvasOp::Line);
                ASSERT_EQ(lines.size(), 1u);
                EXPECT_EQ(std::vector<TPoint>({lines[0].Points[0], lines[0].Points[1]}), (std::vector<TPoint>{a, b}));
                pane.MsmtList = nullptr;
            }
        }
    }
    // One value is no ratio: the pixels are square.
    for (const char* ratio : {"1", "01"}) {
        s.AspectRatio = ratio;
        test::WriteShapedImage(file, s);
        TdView pane;
        pane.SetPaneBounds(0, 0, 600, 600);
        pane.SetDayCacheFolder(dir.Path());
        ASSERT_TRUE(pane.SetDCMfilename(file));
        pane.FDCMbestFitZoom = false;
        pane.SetDCMzoomPct(100);
        EXPECT_EQ(pane.Image.Picture.width, 40) << ratio;
        EXPECT_EQ(pane.Image.Picture.height, 20) << ratio;
        EXPECT_EQ(pane.GetPixelValue(39, 19), 1939) << ratio;
    }
}

}  // namespace
}  // namespace vex
