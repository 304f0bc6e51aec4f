#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

#include "ViewerPlugin/dicom/BaseObjects.h"
#include "ViewerPlugin/core/Numbers.h"
#include "ViewerPlugin/view/render/Orientation.h"
#include "ViewerPlugin/view/tools/MsmtList.h"
#include "ViewerPlugin/view/tools/ToolIds.h"

namespace vex {
namespace {

TEST(MsmtRecord, EveryCodeReadsBackAsWritten) {
    const std::string key = MsmtImageKey("1.2.3", 2);
    std::vector<TPoint> ten;
    for (int i = 0; i < 10; ++i) ten.push_back({i * 3, -i});
    const std::vector<TMsmtRecord> records = {
        {key, kDistance, {MsmtGeneral(12.25)}, {{1, 2}, {30, 40}}, 0},
        {key, kAngle, {MsmtAngleText(72)}, {{1, 1}, {2, 2}, {3, 3}, {4, 4}, {5, 5}}, 0},
        {key, kRectRoi, MsmtRegionValues(40, -12, 95, 12.5), {{0, 0}, {10, 10}}, 0},
        {key, kShutter, {}, {{5, 6}, {7, 8}}, 0},
        {key, kAnnotation, {EncodeWideText("Läsion, links", '/')}, {{9, 9}, {20, 21}}, 0},
        {key, kLineAngle, {MsmtAngleText(45)}, ten, 0},
        {key, kCircleRoi, MsmtRegionValues(1, 0, 2, 0.5), {{0, 0}, {4, 6}}, 0},
        {"1.2.3", kCalibration, {MsmtGeneral(0.75)}, {}, 0},
        {key, kPolygonRoi, {MsmtPolygonValue(5, 1, 9, 2.25, 2.5)}, {{0, 0}, {10, 0}, {10, 10}}, 0},
        {key, kPolygonRoi, {MsmtPolygonValue(0, 0, 0, 0, 0)}, {}, 0},
        {key, kRatio, {MsmtRatioText(3, 2)}, {{0, 0}, {1, 0}, {0, 1}, {1, 1}, {5, 5}}, 0},
        {key, kPerpend, {MsmtLengthsText(2, 3)}, {{0, 0}, {1, 0}, {0, 1}, {1, 1}, {5, 5}}, 0},
        {key, kCircleRoi, {"", "", ""}, {{15, 15}, {5, 5}}, 1},
        {key, kAngle, {"30\xB0"}, {{10, 10}, {40, 10}, {10, 10}, {20, 0}, {10, 10}}, 4},
    };
    for (const TMsmtRecord& rec : records) {
        const std::string line = FormatMsmtRecord(rec);
        TMsmtRecord back;
        std::string error;
        ASSERT_TRUE(ParseMsmtRecord(line, back, error)) << line << ": " << error;
        EXPECT_EQ(back, rec) << line;
        EXPECT_EQ(FormatMsmtRecord(back), line);
    }
}

TEST(MsmtRecord, FieldPositionsOfTheWrittenLines) {
    EXPECT_EQ(FormatMsmtRecord({"u#1", kShutter, {}, {{5, 6}, {7, 8}}, 0}), "u#1\\12\\5\\6\\7\\8");
    EXPECT_EQ(FormatMsmtRecord({"u", kCalibration, {MsmtGeneral(0.25)}, {}, 0}), "u\\18\\0.25");
    EXPECT_EQ(FormatMsmtRecord({"u#1", kPolygonRoi, {"1>2>3>4.0>5.0"}, {{1, 2}, {3, 4}}, 0}),
              "u#1\\20\\1>2>3>4.0>5.0\\2\\1\\2\\3\\4");
    EXPECT_EQ(FormatMsmtRecord({"u#1", kRectRoi, MsmtRegionValues(40, -12, 95, 12.5), {{0, 1}, {2, 3}}, 0}),
              "u#1\\9\\40\\-12\\95 SD: 12.5\\0\\1\\2\\3");

    // The line-angle record ends with a separator; splitting gives 23 fields either way.
    std::vector<TPoint> ten(10, TPoint{1, 1});
    const std::string lineAngle = FormatMsmtRecord({"u#1", kLineAngle, {MsmtAngleText(10)}, ten, 0});
    ASSERT_EQ(lineAngle.back(), '\\');
    std::vector<std::string> a, b;
    SplitString(a, lineAngle, '\\');
    SplitString(b, lineAngle.substr(0, lineAngle.size() - 1), '\\');
    EXPECT_EQ(a.size(), 23u);
    EXPECT_EQ(a, b);
}

TEST(MsmtRecord, ValueTexts) {
    EXPECT_EQ(MsmtAngleText(72), "72\xB0/108\xB0");
    EXPECT_EQ(MsmtRatioText(3.0, 2.0), "66.7%3.0/2.0");
    EXPECT_EQ(MsmtRatioText(0.0, 2.0), "");
    EXPECT_EQ(MsmtLengthsText(2.0, 3.0), "2.0/3.0");
    EXPECT_EQ(MsmtLengthsText(2.0, 0.0), "");
    EXPECT_EQ(MsmtGeneral(20), "20");
    EXPECT_EQ(MsmtGeneral(0.75), "0.75");
    EXPECT_EQ(MsmtGeneral(1.5e-6), "1.5E-6");
    EXPECT_EQ(MsmtFixed1(12), "12.0");
    EXPECT_EQ(MsmtPolygonValue(10, -3, 20, 4.56, 2.5), "10>-3>20>4.6>2.5");
}

TEST(MsmtRecord, BadLinesAreRefusedWithAReason) {
    struct Case {
        const char* line;
        const char* reason;
    };
    const Case cases[] = {
        {"u#1", "field 1 missing"},
        {"u#1\\x\\1\\2\\3", "record code"},
        {"u#1\\5\\25.0\\1\\2", "field 5 missing"},
        {"u#1\\5\\25.0\\1\\2\\3\\y", "not an integer"},
        {"u#1\\5\\25.0\\1\\2\\3\\1048577", "out of range"},
        {"u#1\\5\\25.0\\1\\2\\3\\-1048577", "out of range"},
        {"u#1\\20\\v\\3\\1\\2\\3\\4", "exceeds"},
        {"u#1\\20\\v\\2147483647\\1\\2", "out of range"},
        {"u#1\\20\\v", "field 3 missing"},
        {"u#1\\17\\\\\\\\1\\1\\2\\2\\9\\NOR", "group member"},
        {"u#1\\14\\a\\1\\2", "missing"},
    };
    for (const Case& c : cases) {
        TMsmtRecord rec;
        std::string error;
        EXPECT_FALSE(ParseMsmtRecord(c.line, rec, error)) << c.line;
        EXPECT_NE(error.find(c.reason), std::string::npos) << c.line << " -> " << error;
    }
    // At the limit, and a polygon with count 0 or below: no vertices.
    TMsmtRecord rec;
    std::string error;
    EXPECT_TRUE(ParseMsmtRecord("u#1\\5\\1\\1048576\\-1048576\\0\\0", rec, error)) << error;
    EXPECT_TRUE(ParseMsmtRecord("u#1\\20\\v\\-2", rec, error)) << error;
    EXPECT_TRUE(rec.Points.empty());
    // An unknown code keeps its fields.
    EXPECT_TRUE(ParseMsmtRecord("u#1\\99\\a\\b", rec, error));
    EXPECT_EQ(FormatMsmtRecord(rec), "u#1\\99\\a\\b");
}

TEST(MsmtMembership, KeysAreComparedWhole) {
    const std::string uid = "1.2.840.5";
    EXPECT_TRUE(MsmtBelongs("1.2.840.5#2\\5\\1\\0\\0\\1\\1", uid, 2));
    EXPECT_FALSE(MsmtBelongs("1.2.840.5#2\\5\\1\\0\\0\\1\\1", uid, 1));
    EXPECT_FALSE(MsmtBelongs("1.2.840.5#2\\5\\1\\0\\0\\1\\1", uid, 12));
    EXPECT_FALSE(MsmtBelongs("1.2.840.5#12\\5\\1\\0\\0\\1\\1", uid, 1));
    // The calibration has no frame part and holds for every frame.
    EXPECT_TRUE(MsmtBelongs("1.2.840.5\\18\\0.25", uid, 1));
    EXPECT_TRUE(MsmtBelongs("1.2.840.5\\18\\0.25", uid, 7));
    // Another image whose UID ends with the shown one is not the shown image.
    EXPECT_FALSE(MsmtBelongs("9.1.2.840.5#2\\5\\1\\0\\0\\1\\1", uid, 2));
    EXPECT_FALSE(MsmtBelongs("91.2.840.5\\18\\0.25", uid, 2));
    EXPECT_FALSE(MsmtBelongs("1.2.840.55#2\\5\\1", uid, 2));
    EXPECT_FALSE(MsmtBelongs("x\\1.2.840.5#2\\5", uid, 2));

    EXPECT_TRUE(MsmtOfImage("1.2.840.5#9\\5", uid));
    EXPECT_TRUE(MsmtOfImage("1.2.840.5\\18\\1", uid));
    EXPECT_FALSE(MsmtOfImage("1.2.840.55#9\\5", uid));
    EXPECT_FALSE(MsmtOfImage("0.1.2.840.5#9\\5", uid));

    EXPECT_TRUE(MsmtIsCalibrationOf("1.2.840.5\\18\\1", uid));
    EXPECT_FALSE(MsmtIsCalibrationOf("1.2.840.5#1\\18\\1", uid));
    EXPECT_FALSE(MsmtIsCalibrationOf("1.2.840.5\\5\\1", uid));
    EXPECT_FALSE(MsmtIsCalibrationOf("11.2.840.5\\18\\1", uid));
    // Images without a UID share the key "666".
    EXPECT_EQ(MsmtImageKey(kNoImageUid, 1), "666#1");
}

TEST(MsmtCalibration, FindAndRemovePairs) {
    TMsmtLines lines = {
        "a#1\\5\\20\\0\\0\\40\\0",  "a\\18\\0.5",
        "b#1\\5\\10\\0\\0\\10\\0",  "b\\18\\0.3",
        "a#1\\9\\1\\2\\3 SD: 0.0\\0\\0\\1\\1",
        "a#2\\5\\30\\0\\0\\60\\0",  "a\\18\\0.75",
    };
    EXPECT_EQ(MsmtFindCalibration(lines, "a"), 6);
    double spacing = 0;
    ASSERT_TRUE(MsmtCalibrationSpacing(lines[6], spacing));
    EXPECT_DOUBLE_EQ(spacing, 0.75);
    // The later pair goes; the earlier one and the other image's stay.
    ASSERT_TRUE(MsmtRemoveCalibration(lines, "a"));
    EXPECT_EQ(lines.size(), 5u);
    EXPECT_EQ(lines.back(), "a#1\\9\\1\\2\\3 SD: 0.0\\0\\0\\1\\1");
    EXPECT_EQ(MsmtFindCalibration(lines, "a"), 1);
    EXPECT_FALSE(MsmtRemoveCalibration(lines, "c"));

    // A calibration first in the list goes alone.
    TMsmtLines first = {"a\\18\\0.5", "a#1\\5\\20\\0\\0\\1\\1"};
    ASSERT_TRUE(MsmtRemoveCalibration(first, "a"));
    EXPECT_EQ(first, (TMsmtLines{"a#1\\5\\20\\0\\0\\1\\1"}));
    // After another image's line, or another measurement of the image, it goes alone too.
    TMsmtLines other = {"b#1\\5\\20\\0\\0\\1\\1", "a\\18\\0.5"};
    ASSERT_TRUE(MsmtRemoveCalibration(other, "a"));
    EXPECT_EQ(other, (TMsmtLines{"b#1\\5\\20\\0\\0\\1\\1"}));
    TMsmtLines roi = {"a#1\\9\\1\\2\\3 SD: 0.0\\0\\0\\1\\1", "a\\18\\0.5"};
    ASSERT_TRUE(MsmtRemoveCalibration(roi, "a"));
    EXPECT_EQ(roi.size(), 1u);

    for (const char* bad : {"a\\18\\", "a\\18\\x", "a\\18\\0", "a\\18\\-1", "a\\18", "a\\18\\1\\2"})
        EXPECT_FALSE(MsmtCalibrationSpacing(bad, spacing)) << bad;
}

TEST(MsmtGroup, BilateralTemplateLinesAndRanges) {
    const TMsmtLines group = MsmtBilateralGroup("u#1", {10, 10}, 5, {40, 10}, 6, {20, 0}, {50, 0}, 30, 45);
    ASSERT_EQ(group.size(), 4u);
    EXPECT_EQ(group[0], "u#1\\17\\\\\\\\15\\15\\5\\5\\1\\NOR");
    EXPECT_EQ(group[1], "u#1\\17\\\\\\\\46\\16\\34\\4\\2\\NOR");
    EXPECT_EQ(group[2], "u#1\\8\\30\xB0\\10\\10\\40\\10\\10\\10\\20\\0\\10\\10\\3\\NOR");
    EXPECT_EQ(group[3], "u#1\\8\\45\xB0\\10\\10\\40\\10\\40\\10\\50\\0\\40\\10\\4\\NOR");

    TMsmtLines lines = {"u#1\\5\\1\\0\\0\\1\\1"};
    lines.insert(lines.end(), group.begin(), group.end());
    int32_t first = -1, last = -1;
    MsmtGroupRange(lines, 3, first, last);
    EXPECT_EQ(first, 1);
    EXPECT_EQ(last, 4);
    MsmtGroupRange(lines, 0, first, last);
    EXPECT_EQ(first, 0);
    EXPECT_EQ(last, 0);
    // A member whose group would start before the list, or run past its end, stands alone.
    TMsmtLines cut(group.begin() + 2, group.end());
    MsmtGroupRange(cut, 0, first, last);
    EXPECT_EQ(first, 0);
    EXPECT_EQ(last, 0);
    TMsmtLines head(group.begin(), group.begin() + 2);
    MsmtGroupRange(head, 1, first, last);
    EXPECT_EQ(first, 1);
    EXPECT_EQ(last, 1);
}

// The picture the pane shows is the image mirrored, then turned by quarter turns. A point on a
// pixel edge of the image must land on the same edge of that picture.
TPoint ExpectedDisplay(TPoint p, int32_t cols, int32_t rows, int angle, bool flipRight, bool flipDown) {
    if (flipRight) p.X = cols - p.X;
    if (flipDown) p.Y = rows - p.Y;
    switch (angle) {
        case 90: return {rows - p.Y, p.X};
        case 180: return {cols - p.X, rows - p.Y};
        case 270: return {p.Y, cols - p.X};
        default: return p;
    }
}

TEST(MsmtMapping, QuarterTurnsAndMirrorsOnAnOddImage) {
    for (int angle : {0, 90, 180, 270}) {
        for (int flips = 0; flips < 4; ++flips) {
            TImageMapping m;
            m.Columns = 7;
            m.Rows = 4;
            m.Angle = angle;
            m.FlipRight = flips & 1;
            m.FlipDown = flips & 2;
            for (TPoint p : {TPoint{0, 0}, TPoint{7, 4}, TPoint{3, 1}, TPoint{7, 0}, TPoint{2, 4}}) {
                const TPoint d = ImageToScreen(m, p.X, p.Y, 0);
                EXPECT_EQ(d, ExpectedDisplay(p, 7, 4, angle, m.FlipRight, m.FlipDown))
                    << angle << " flips " << flips << " at " << p.X << "," << p.Y;
                EXPECT_EQ(ImageToScreen(m, d.X, d.Y, 1), p) << angle << " flips " << flips;
                // Write (picture → image) then read (image → picture): exact at 100 %, and at
                // 200 % for even picture points.
                EXPECT_EQ(ImageToPicture(m, PictureToImage(m, d)), d);
                m.Zoom = 200;
                const TPoint z{d.X * 2, d.Y * 2};
                EXPECT_EQ(PictureToImage(m, z), p);
                EXPECT_EQ(ImageToPicture(m, p), z);
                m.Zoom = 100;
            }
        }
    }
}

// Every image point written and read back lands on itself, at every angle and mirror, and the
// picture point it is drawn at lies within a pixel of the exact turn about the image's centre
// onto the turned picture's centre (where the renderer puts it).
TEST(MsmtMapping, WriteAndReadAreInverseAtEveryAngle) {
    struct Size {
        int32_t Columns, Rows;
    } sizes[] = {{128, 128}, {64, 32}, {24, 40}};
    for (const Size& s : sizes) {
        for (int angle = 0; angle < 360; angle += 15) {
            for (int flips = 0; flips < 4; ++flips) {
                TImageMapping m;
                m.Columns = s.Columns;
                m.Rows = s.Rows;
                m.Angle = angle;
                m.FlipRight = flips & 1;
                m.FlipDown = flips & 2;
                int W = s.Columns, H = s.Rows;
                if (angle % 90 != 0 || angle == 90 || angle == 270) RotatedSize(s.Columns, s.Rows, angle, W, H);
                const double t = angle * std::numbers::pi / 180.0;
                // The trace is made once a mapping; each point names itself only when it fails.
                SCOPED_TRACE(testing::Message() << s.Columns << "x" << s.Rows << " at " << angle << " flips " << flips);
                for (int32_t y = 0; y <= s.Rows; y += 4) {
                    for (int32_t x = 0; x <= s.Columns; x += 4) {
                        const TPoint d = ImageToScreen(m, x, y, 0);
                        ASSERT_EQ(ImageToScreen(m, d.X, d.Y, 1), (TPoint{x, y})) << "point " << x << "," << y;
                        const double fx = m.FlipRight ? s.Columns - x : x, fy = m.FlipDown ? s.Rows - y : y;
                        const double dx = fx - s.Columns / 2.0, dy = fy - s.Rows / 2.0;
                        EXPECT_NEAR(d.X, std::cos(t) * dx - std::sin(t) * dy + W / 2.0, 1.5) << "point " << x << "," << y;
                        EXPECT_NEAR(d.Y, std::sin(t) * dx + std::cos(t) * dy + H / 2.0, 1.5) << "point " << x << "," << y;
                        for (int zoom : {100, 150, 200, 400}) {
                            m.Zoom = zoom;
                            ASSERT_EQ(PictureToImage(m, ImageToPicture(m, {x, y})), (TPoint{x, y}))
                                << "point " << x << "," << y << " zoom " << zoom;
                        }
                        // Below 100 % the picture point comes back instead.
                        m.Zoom = 50;
                        const TPoint shown = ImageToPicture(m, {x, y});
                        ASSERT_EQ(ImageToPicture(m, PictureToImage(m, shown)), shown) << "point " << x << "," << y;
                        m.Zoom = 100;
                    }
                }
            }
        }
    }
    // The centre of CT_small's 128 x 128 at 45 degrees is the centre of the 182 x 182 picture.
    TImageMapping ct;
    ct.Columns = ct.Rows = 128;
    ct.Angle = 45;
    EXPECT_EQ(ImageToScreen(ct, 64, 64, 0), (TPoint{91, 91}));
}

TEST(MsmtMapping, TextsZoomAndOtherAngles) {
    TImageMapping m;
    m.Columns = 100;
    m.Rows = 60;
    TPoint p;
    ASSERT_TRUE(ScreenToImage(m, "12", "-3", 0, p));
    EXPECT_EQ(p, (TPoint{12, -3}));
    EXPECT_FALSE(ScreenToImage(m, "12", "x", 0, p));
    EXPECT_FALSE(ScreenToImage(m, "", "1", 0, p));
    // Zoom rounds halves to even.
    m.Zoom = 50;
    EXPECT_EQ(ImageToPicture(m, {5, 7}), (TPoint{2, 4}));
    EXPECT_EQ(PictureToImage(m, {3, 4}), (TPoint{6, 8}));
    // 45 degrees: the picture grows to the renderer's size; the image centre lands on its
    // centre, and a point right of it turns down to the right.
    m.Zoom = 100;
    m.Angle = 45;
    int w = 0, h = 0;
    RotatedSize(100, 60, 45, w, h);
    const TPoint centre{static_cast<int32_t>(Round(w / 2.0)), static_cast<int32_t>(Round(h / 2.0))};
    EXPECT_EQ(ImageToScreen(m, 50, 30, 0), centre);
    const TPoint turned = ImageToScreen(m, 60, 30, 0);
    EXPECT_NEAR(turned.X - w / 2.0, 7.07, 0.6);
    EXPECT_NEAR(turned.Y - h / 2.0, 7.07, 0.6);
    EXPECT_EQ(ImageToScreen(m, turned.X, turned.Y, 1), (TPoint{60, 30}));
    // A negative angle turns the other way.
    m.Angle = -90;
    m.Columns = m.Rows = 10;
    EXPECT_EQ(ImageToScreen(m, 0, 0, 0), (TPoint{0, 10}));
}

}  // namespace
}  // namespace vex
