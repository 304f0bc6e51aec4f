/*
 * Checks the geometry that turns a slice record's backslash-separated header strings into an image
 * plane and measures how far one slice's cursor point lies from another slice's plane.
 * ParseImagePlane is tested alone against well-formed and malformed strings. SignedPlaneDistance,
 * PlaneDistance and CalculateDistance are checked on the same record pairs, so the two unsigned
 * forms must equal the magnitude of the signed one, and every failure must show as a cleared flag
 * and -1. Further tests cover locale independence, concurrent calls and records filled by
 * ReadImageHeader from real files.
 */
#include "ViewerPlugin/view/geometry/PlaneGeometry.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include "ViewerPlugin/view/image/HeaderReader.h"
#include "tests/support/TestSupport.h"

namespace vex {
namespace {

// Tolerance for synthetic distances; the real-file test uses 1e-6 because some of its expected
// values carry only six decimals.
constexpr double kTol = 1e-9;

// The slices of a synthetic series, as the header reader leaves them in the record.
constexpr const char* kAxial = "1\\0\\0\\0\\1\\0";
// The first three cosines are the row direction R = (0, 1, 0) and the last three the column
// direction C = (0, 0, -1), as the parsing test asserts.
constexpr const char* kSagittal = "0\\1\\0\\0\\0\\-1";  // normal R x C = (-1, 0, 0)
// Axial turned 30 degrees about z, then 45 degrees about the new x (tools/gen_plane_distance_cases.py).
constexpr const char* kOblique =
    "0.866025403784439\\0.5\\0\\-0.353553390593274\\0.612372435695795\\0.707106781186547";
// Position of slice 0; kOblique3 must stay 7.5 mm from it along the normal of kOblique, so editing
// either string changes the expected oblique distances below.
constexpr const char* kOblique0 = "-120.5\\33.25\\80";
// Slice 3 of the oblique series: 7.5 mm from slice 0 along the normal.
constexpr const char* kOblique3 = "-117.84834957055\\28.6572067322815\\85.3033008588991";

// Builds a record with square pixels and a square image, since one spacing and one size fill both
// axes; the cursor defaults to -1, unlike 0, which the cases below treat as a real column or row.
DICOMdata Slice(const char* orientation, const char* position, double spacing, int32_t size, int32_t cx = -1,
                int32_t cy = -1) {
    DICOMdata d;
    d.ImageOrientationPatient = orientation;
    d.ImagePositionPatient = position;
    d.SpacingX = d.SpacingY = spacing;
    d.Columns = d.Rows = size;
    d.CursorX = cx;
    d.CursorY = cy;
    return d;
}

TEST(PlaneGeometry, ParsesOrientationPositionSpacingAndExtents) {
    TImagePlane p;
    // Blanks around a coordinate are tolerated: " -20" and "-120.5 " still parse to P = (-20,
    // -120.5, 80).
    ASSERT_TRUE(ParseImagePlane(kSagittal, " -20\\-120.5 \\80", "0.5\\0.7", "256", "200", p));
    EXPECT_EQ(p.R, (TVolumeVector{0, 1, 0}));
    EXPECT_EQ(p.C, (TVolumeVector{0, 0, -1}));
    EXPECT_EQ(p.N, (TVolumeVector{-1, 0, 0}));
    EXPECT_EQ(p.P, (TVolumeVector{-20, -120.5, 80}));
    EXPECT_EQ(p.S1, 0.5);
    EXPECT_EQ(p.S2, 0.7);
    // Each extent is a pixel count times its spacing, the first count with the first spacing: 256
    // * 0.5 = 128 and 200 * 0.7 = 140.
    EXPECT_DOUBLE_EQ(p.E1, 128);
    EXPECT_DOUBLE_EQ(p.E2, 140);

    struct Case {
        const char *orientation, *position, *spacing, *first, *second;
        bool ok;
        double s1, s2;
    } cases[] = {
        {kAxial, "0\\0\\10", "0.5 0.7", "2", "2", true, 0.5, 0.7},     // a blank instead of "\"
        {kAxial, "0\\0\\10", "0.5\\0.7 0.9", "2", "2", false, 0, 0},   // "\" wins; "0.7 0.9" is no number
        {kAxial, "0\\0\\10\\", "1E-1\\2", "2", "2", true, 0.1, 2},     // a final "\" adds nothing
        {"1\\0\\0\\0\\1\\0\\7", "0\\0\\10\\99", "1\\1", "2", "2", true, 1, 1},  // more values than needed
        {kAxial, "", "1\\1", "2", "2", false, 0, 0},                   // no position
        {kAxial, "0\\0", "1\\1", "2", "2", false, 0, 0},               // two coordinates
        {kAxial, "0\\\\10", "1\\1", "2", "2", false, 0, 0},            // an empty coordinate
        {"1\\0\\0\\0\\1", "0\\0\\10", "1\\1", "2", "2", false, 0, 0},  // five cosines
        {"1\\0\\x\\0\\1\\0", "0\\0\\10", "1\\1", "2", "2", false, 0, 0},
        {kAxial, "0\\0\\10", "0,5\\0,5", "2", "2", false, 0, 0},       // "," is no decimal separator
        {kAxial, "0\\0,5\\10", "1\\1", "2", "2", false, 0, 0},
        {kAxial, "0\\0\\10", "0.5", "2", "2", false, 0, 0},            // one spacing value
        {kAxial, "0\\0\\10", "1\\1", "two", "2", false, 0, 0},
        {kAxial, "0\\0\\10", "1\\1", "2", "", false, 0, 0},
    };
    for (const Case& c : cases) {
        TImagePlane q;
        const std::string what = std::string(c.orientation) + " | " + c.position + " | " + c.spacing;
        // A fresh plane per case, so no field survives from an earlier parse.
        ASSERT_EQ(ParseImagePlane(c.orientation, c.position, c.spacing, c.first, c.second, q), c.ok) << what;
        if (c.ok) {
            EXPECT_DOUBLE_EQ(q.S1, c.s1) << what;
            EXPECT_DOUBLE_EQ(q.S2, c.s2) << what;
            // Every case passes "2" as the first count, so a successful parse must give E1 = 2 *
            // S1.
            EXPECT_DOUBLE_EQ(q.E1, 2 * c.s1) << what;
        }
    }
}

// Worked through the sagittal case: plane A at P = (-20, -120, 80) with N = (-1, 0, 0) and the
// cursor point Q = (-50, -81.5, 15) give (Q - P) · N = (-30) * (-1) = 30. In the reverse case the
// axial normal is R x C = (0, 0, 1), so Q = (-20, -112, 64) lies 64 - 10 = 54 above the plane at z
// = 10.
TEST(PlaneGeometry, SignedDistancesBetweenSlicesOfASyntheticSeries) {
    struct Case {
        const char* name;
        DICOMdata a, b;
        double expected;
    } cases[] = {
        {"axial 10 -> 15", Slice(kAxial, "0\\0\\10", 0.5, 512), Slice(kAxial, "0\\0\\15", 0.5, 512), 5},
        {"axial 15 -> 10", Slice(kAxial, "0\\0\\15", 0.5, 512), Slice(kAxial, "0\\0\\10", 0.5, 512), -5},
        {"cursor anywhere", Slice(kAxial, "0\\0\\10", 0.5, 512), Slice(kAxial, "0\\0\\15", 0.5, 512, 300, 17), 5},
        // A cursor on column 0 or row 0 is a valid position.
        {"cursor on column 0", Slice(kAxial, "0\\0\\10", 0.5, 512), Slice(kAxial, "0\\0\\15", 0.5, 512, 0, 200), 5},
        {"cursor on row 0", Slice(kAxial, "0\\0\\15", 0.5, 512), Slice(kAxial, "0\\0\\10", 0.5, 512, 40, 0), -5},
        {"cursor at the first pixel", Slice(kAxial, "0\\0\\10", 0.5, 512), Slice(kAxial, "0\\0\\15", 0.5, 512, 0, 0), 5},
        // Q = (-100 + 100 * 0.5, -100 + 37 * 0.5, 15) = (-50, -81.5, 15); the normal points to -x.
        {"axial cursor from a sagittal plane", Slice(kSagittal, "-20\\-120\\80", 0.8, 300),
         Slice(kAxial, "-100\\-100\\15", 0.5, 400, 100, 37), 30},
        // Q = (-20, -120 + 10 * 0.8, 80 - 20 * 0.8) = (-20, -112, 64).
        {"sagittal cursor from an axial plane", Slice(kAxial, "0\\0\\10", 0.5, 512),
         Slice(kSagittal, "-20\\-120\\80", 0.8, 300, 10, 20), 54},
        // Parallel oblique slices: the spacing along the normal, whatever the cursor.
        {"oblique 0 -> 3", Slice(kOblique, kOblique0, 0.7, 256), Slice(kOblique, kOblique3, 0.7, 256), 7.5},
        {"oblique 0 -> 3, cursor", Slice(kOblique, kOblique0, 0.7, 256), Slice(kOblique, kOblique3, 0.7, 256, 40, 60),
         7.5},
        {"oblique 3 -> 0", Slice(kOblique, kOblique3, 0.7, 256), Slice(kOblique, kOblique0, 0.7, 256, 200, 5), -7.5},
        // Mixed orientations, by numpy (tools/gen_plane_distance_cases.py).
        {"axial cursor from the oblique plane", Slice(kOblique, kOblique0, 0.7, 256),
         Slice(kAxial, "-100\\-100\\15", 0.5, 512, 100, 37), 49.23331025579252},
        {"oblique cursor from an axial plane", Slice(kAxial, "0\\0\\10", 0.5, 512),
         Slice(kOblique, kOblique3, 0.7, 256, 40, 60), 105.00178566873407},
        {"oblique cursor from a sagittal plane", Slice(kSagittal, "-20\\-120\\80", 0.8, 300),
         Slice(kOblique, kOblique3, 0.7, 256, 12, 250), 152.44557953258368},
    };
    for (const Case& c : cases) {
        bool valid = false;
        // Swapping a and b in the axial and oblique pairs flips only the sign, which is why the
        // unsigned forms compare against the absolute value.
        EXPECT_NEAR(SignedPlaneDistance(c.a, c.b, valid), c.expected, kTol) << c.name;
        EXPECT_TRUE(valid) << c.name;
        EXPECT_NEAR(PlaneDistance(c.a, c.b), std::fabs(c.expected), kTol) << c.name;
        EXPECT_NEAR(CalculateDistance(c.a, c.b), std::fabs(c.expected), kTol) << c.name;
    }
}

TEST(PlaneGeometry, FailuresGiveInvalidAndMinusOne) {
    const DICOMdata good = Slice(kAxial, "0\\0\\10", 0.5, 512);
    // Copies the valid record and applies one change, so each case differs from a good pair in a
    // single field.
    auto with = [&good](auto change) {
        DICOMdata d = good;
        change(d);
        return d;
    };
    struct Case {
        const char* name;
        DICOMdata a, b;
    } cases[] = {
        {"B without position", good, with([](DICOMdata& d) { d.ImagePositionPatient.clear(); })},
        {"A without position", with([](DICOMdata& d) { d.ImagePositionPatient.clear(); }), good},
        {"B without orientation", good, with([](DICOMdata& d) { d.ImageOrientationPatient.clear(); })},
        {"A with five cosines", with([](DICOMdata& d) { d.ImageOrientationPatient = "1\\0\\0\\0\\1"; }), good},
        {"B with a comma", good, with([](DICOMdata& d) { d.ImagePositionPatient = "0\\0\\10,5"; })},
        // Degenerate planes and records: no division by a zero length.
        {"A with zero columns", with([](DICOMdata& d) { d.Columns = 0; }), good},
        {"B with zero rows", good, with([](DICOMdata& d) { d.Rows = 0; })},
        {"A with zero spacing", with([](DICOMdata& d) { d.SpacingY = 0; }), good},
        {"A with parallel directions", with([](DICOMdata& d) { d.ImageOrientationPatient = "1\\0\\0\\-1\\0\\0"; }),
         good},
        {"A with zero directions", with([](DICOMdata& d) { d.ImageOrientationPatient = "0\\0\\0\\0\\0\\0"; }), good},
        {"B with a spacing that is not a number",
         good, with([](DICOMdata& d) { d.SpacingX = std::numeric_limits<double>::quiet_NaN(); })},
        {"overflow to infinity", good, with([](DICOMdata& d) {
             // Each value is finite, but the cursor point's x coordinate of 100 * 1e308 along R is
             // not; the case requires the distance to be reported invalid instead of infinite.
             d.ImagePositionPatient = "0\\0\\1e308";
             d.SpacingX = 1e308;
             d.CursorX = 100;
         })},
    };
    for (const Case& c : cases) {
        // Starts true so the test sees the flag actively cleared, not merely left at false.
        bool valid = true;
        SignedPlaneDistance(c.a, c.b, valid);
        EXPECT_FALSE(valid) << c.name;
        EXPECT_EQ(PlaneDistance(c.a, c.b), -1.0) << c.name;
        EXPECT_EQ(CalculateDistance(c.a, c.b), -1.0) << c.name;
    }
}

TEST(PlaneGeometry, NumbersUseThePointWhateverTheLocale) {
    // In a German locale the decimal separator is a comma, so the checks below show that parsing
    // ignores the process locale.
    test::ScopedLocale locale("de_DE.UTF-8");
    // Skipped rather than failed when the locale cannot be made active.
    if (!locale.Active()) GTEST_SKIP() << "de_DE.UTF-8 is not installed";
    const DICOMdata a = Slice(kOblique, kOblique0, 0.7, 256);
    const DICOMdata b = Slice(kOblique, kOblique3, 0.7, 256, 40, 60);
    EXPECT_NEAR(PlaneDistance(a, b), 7.5, kTol);
    TImagePlane p;
    EXPECT_TRUE(ParseImagePlane(kAxial, "0\\0\\10", "0.5 0.7", "2", "2", p));
    // The comma is still refused here, so the point is required in every locale.
    EXPECT_FALSE(ParseImagePlane(kAxial, "0\\0\\10", "0,5\\0,7", "2", "2", p));
}

TEST(PlaneGeometry, RunsOnSeveralThreadsAtOnce) {
    const DICOMdata a = Slice(kOblique, kOblique0, 0.7, 256);
    const DICOMdata b = Slice(kOblique, kOblique3, 0.7, 256, 40, 60);
    std::vector<std::thread> threads;
    // Each thread writes only its own slot, so the vector needs no lock; the shared records are
    // only read.
    std::vector<double> results(8, 0.0);
    for (size_t i = 0; i < results.size(); ++i)
        threads.emplace_back([&, i] {
            // 200 repeated calls per thread widen the window in which shared state inside the
            // distance code could interfere.
            for (int k = 0; k < 200; ++k) results[i] = PlaneDistance(a, b);
        });
    for (std::thread& t : threads) t.join();
    for (double r : results) EXPECT_NEAR(r, 7.5, kTol);
}

// Headers of pydicom's test files as the header reader fills them; expected values from pydicom
// and numpy (tools/gen_plane_distance_cases.py).
TEST(PlaneGeometry, RealHeadersThroughTheHeaderReader) {
    // EXPECT rather than ASSERT, so a failed read is reported and the record is still returned and
    // measured.
    auto read = [](const char* name, int32_t cx, int32_t cy) {
        std::string path = test::PydicomFile(name);
        DICOMdata d;
        EXPECT_TRUE(ReadImageHeader(path, d)) << name;
        d.CursorX = cx;
        d.CursorY = cy;
        return d;
    };
    struct Case {
        const char *a, *b;
        int32_t cx, cy;
        double expected;
    } cases[] = {
        // An oblique MR plane (orientation 1\0\0\0\0.9272\-0.3746) against an axial CT.
        {"J2K_pixelrep_mismatch.dcm", "CT_small.dcm", 64, 20, -162.40867246288224},
        {"CT_small.dcm", "J2K_pixelrep_mismatch.dcm", 100, 300, 99.408817},
        {"MR_small.dcm", "CT_small.dcm", -1, -1, -82.340597},
        {"MR_small.dcm", "MR_small_bigendian.dcm", 10, 0, 0.0},
    };
    for (const Case& c : cases) {
        // Record A is always read without a cursor; only record B takes the case's cursor.
        const DICOMdata a = read(c.a, -1, -1);
        const DICOMdata b = read(c.b, c.cx, c.cy);
        bool valid = false;
        EXPECT_NEAR(SignedPlaneDistance(a, b, valid), c.expected, 1e-6) << c.a << " / " << c.b;
        EXPECT_TRUE(valid) << c.a << " / " << c.b;
    }
}

}  // namespace
}  // namespace vex
