// Measuring on pixels that are not square: lengths drawn at quarter and other turns, mirrored and
// zoomed, on an image whose columns lie 0.5 mm and whose rows lie 2.0 mm apart. The references
// are worked out here from the points by exact arithmetic, and where on the picture an image
// point shows by turning it about the picture's centre.

#include <gtest/gtest.h>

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
    // Where an image point shows on the picture: mirrored about the image's middle, turned
    // clockwise about the centre, which lies in the middle of the turned picture, then zoomed.
    static TPointD OnPicture(const TdView& pane, TPointD p, double angle, bool right, int zoom) {
        const double cx = 20, cy = 20;
        if (right) p.X = 40 - p.X;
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
                    // Within a pixel and a half of where it was drawn (rounding on the picture and
                    // the turn of the pixel grid).
                    EXPECT_NEAR(rec.Points[0].X, l.a.X, 1.5);
                    EXPECT_NEAR(rec.Points[0].Y, l.a.Y, 1.5);
                    EXPECT_NEAR(rec.Points[1].X, l.b.X, 1.5);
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

}  // namespace
}  // namespace vex
