// An enhanced CT or MR carries a rescale, a pixel spacing, a position and a window per frame.
// Stepping through its frames with the pane's frame tool must leave the pane exactly where
// opening the file at that frame ("#FRMk") leaves it: the record holds the frame's own values,
// the value read-out and the picture follow its rescale, lengths its spacing, and the record
// handed on to reference lines its position. The window shown stays the one a frame change keeps.
// A classic multi-frame object (one set of values for all frames) stays as it is. The fixtures
// are written by pydicom in the test, which also reads every frame's values back from the file.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "ViewerPlugin/core/Numbers.h"
#include "ViewerPlugin/dicom/PRContainer.h"
#include "ViewerPlugin/view/pane/TdView.h"
#include "ViewerPlugin/view/tools/MsmtList.h"
#include "ViewerPlugin/view/tools/ToolIds.h"
#include "tests/support/PythonEach.h"
#include "tests/support/TestSupport.h"
#include "tests/view/pane/PaneLoadSupport.h"

namespace vex {
namespace {

std::string Python(const test::ScopedTempDir& dir, const std::string& script, const std::string& args) {
    const std::string path = dir.File("script.py");
    test::WriteFileBytes(path, std::vector<unsigned char>(script.begin(), script.end()));
    return test::CommandOutput("/usr/bin/python3 '" + path + "' " + args + " 2>&1");
}

// Writes argv[1], an object of five 16 x 12 frames (argv[2]: "CT" or "MR" enhanced, "classic"
// a multi-frame MR of one set of values), and beside it argv[3], a sagittal MR slice in the same
// frame of reference. Stored sample (x, y) of frame f is 1005 + 3x + 5y - 2(f - 1). Prints, read
// back by pydicom, one line a frame: slope intercept x y z rowSpacing columnSpacing centre width.
const char* const kScript = R"(
import sys, numpy as np, pydicom
from pydicom.dataset import Dataset, FileDataset, FileMetaDataset
path, kind, sagittal = sys.argv[1], sys.argv[2], sys.argv[3]
FOR = '1.2.826.0.1.3680043.2.1143.51.9'
def dataset(path, sop, uid, rows, columns):
    m = FileMetaDataset()
    m.TransferSyntaxUID = '1.2.840.10008.1.2.1'
    m.MediaStorageSOPClassUID = sop
    m.MediaStorageSOPInstanceUID = uid
    d = FileDataset(path, {}, file_meta=m, preamble=b'\0' * 128)
    d.is_little_endian = True; d.is_implicit_VR = False
    d.SOPClassUID = sop; d.SOPInstanceUID = uid
    d.PatientName = 'Enhanced^Frames'; d.Modality = 'CT' if kind == 'CT' else 'MR'
    d.StudyInstanceUID = '1.2.826.0.1.3680043.2.1143.51'
    d.SeriesInstanceUID = uid + '.0'
    d.FrameOfReferenceUID = FOR
    d.Rows, d.Columns = rows, columns
    d.SamplesPerPixel = 1; d.PhotometricInterpretation = 'MONOCHROME2'
    d.BitsAllocated = 16; d.BitsStored = 12; d.HighBit = 11; d.PixelRepresentation = 0
    return d
slopes = [1, 2, 0.5, 1, 2]
intercepts = [0, 0, 0, -1000, 24]
spacings = [[0.5, 0.5], [0.6, 0.6], [0.8, 0.4], [0.5, 0.5], [1, 1]]
windows = [[1000, 2600], [2100, 600], [520, 100], [50, 300], [2100, 800]]
sop = {'CT': '1.2.840.10008.5.1.4.1.1.2.1', 'MR': '1.2.840.10008.5.1.4.1.1.4.1'}.get(kind, '1.2.840.10008.5.1.4.1.1.4')
d = dataset(path, sop, '1.2.826.0.1.3680043.2.1143.51.1', 12, 16)
y, x = np.indices((12, 16))
d.PixelData = np.concatenate([1005 + 3 * x + 5 * y - 2 * f for f in range(5)]).astype('<u2').tobytes()
d.NumberOfFrames = 5
if kind == 'classic':
    d.RescaleSlope = 2; d.RescaleIntercept = -24
    d.PixelSpacing = [0.7, 0.7]; d.ImagePositionPatient = [-10, -20, 5]
    d.ImageOrientationPatient = [1, 0, 0, 0, 1, 0]
    d.WindowCenter = 2100; d.WindowWidth = 500
else:
    shared = Dataset()
    o = Dataset(); o.ImageOrientationPatient = [1, 0, 0, 0, 1, 0]
    shared.PlaneOrientationSequence = [o]
    d.SharedFunctionalGroupsSequence = [shared]
    frames = []
    for f in range(5):
        item = Dataset()
        p = Dataset(); p.ImagePositionPatient = [-10, -20, 5 * f]
        item.PlanePositionSequence = [p]
        s = Dataset(); s.PixelSpacing = spacings[f]; s.SliceThickness = 5
        item.PixelMeasuresSequence = [s]
        r = Dataset(); r.RescaleSlope = slopes[f]; r.RescaleIntercept = intercepts[f]; r.RescaleType = 'US'
        item.PixelValueTransformationSequence = [r]
        v = Dataset(); v.WindowCenter = windows[f][0]; v.WindowWidth = windows[f][1]
        item.FrameVOILUTSequence = [v]
        frames.append(item)
    d.PerFrameFunctionalGroupsSequence = frames
d.save_as(path, write_like_original=False)
s = dataset(sagittal, '1.2.840.10008.5.1.4.1.1.4', '1.2.826.0.1.3680043.2.1143.51.2', 64, 64)
s.PixelData = np.full((64, 64), 100).astype('<u2').tobytes()
s.PixelSpacing = [1, 1]; s.ImageOrientationPatient = [0, 1, 0, 0, 0, -1]; s.ImagePositionPatient = [-7, -30, 40]
s.save_as(sagittal, write_like_original=False)
r = pydicom.dcmread(path)
for f in range(5):
    def macro(name):
        for group in [r.PerFrameFunctionalGroupsSequence[f] if 'PerFrameFunctionalGroupsSequence' in r else None,
                      r.SharedFunctionalGroupsSequence[0] if 'SharedFunctionalGroupsSequence' in r else None]:
            if group is not None and name in group:
                return group[name][0]
        return r
    t, p, m, v = (macro('PixelValueTransformationSequence'), macro('PlanePositionSequence'),
                  macro('PixelMeasuresSequence'), macro('FrameVOILUTSequence'))
    print(t.RescaleSlope, t.RescaleIntercept, *p.ImagePositionPatient, *m.PixelSpacing, v.WindowCenter, v.WindowWidth)
)";

struct TFrameValues {
    double Slope = 0, Intercept = 0, X = 0, Y = 0, Z = 0, RowSpacing = 0, ColumnSpacing = 0, Center = 0, Width = 0;
};

std::vector<TFrameValues> ParseFrames(const std::string& out) {
    std::vector<TFrameValues> frames;
    std::istringstream in(out);
    TFrameValues v;
    while (in >> v.Slope >> v.Intercept >> v.X >> v.Y >> v.Z >> v.RowSpacing >> v.ColumnSpacing >> v.Center >> v.Width)
        frames.push_back(v);
    return frames;
}

int Stored(int x, int y, int frame) { return 1005 + 3 * x + 5 * y - 2 * (frame - 1); }

// The three numbers of a position text.
std::vector<double> Numbers(const std::string& text) {
    std::vector<double> v;
    std::string part;
    std::istringstream in(text);
    while (std::getline(in, part, '\\')) {
        double d = 0;
        v.push_back(TryStrToFloat(part, d) ? d : NAN);
    }
    return v;
}

// DICOM's linear window onto 0..255, halves to even.
int Linear(double x, double c, double w) {
    if (x <= c - 0.5 - (w - 1) / 2) return 0;
    if (x > c - 0.5 + (w - 1) / 2) return 255;
    return static_cast<int>(std::nearbyint(((x - (c - 0.5)) / (w - 1) + 0.5) * 255));
}

int GreyAt(const TPicture& pic, int x, int y) {
    if (pic.format == TPixelFormat::RGB24) return pic.Row(y)[3 * x];
    return pic.palette[pic.Row(y)[x]].r;
}

// A pane at 100 %: one that carries the series' window to its next image, or one set up as the
// view manager sets its panes up (no series window, a presentation-state container, no frame
// scroll bar).
struct TPaneSetUp {
    explicit TPaneSetUp(bool seriesWindow) : SeriesWindow(seriesWindow) {}
    bool SeriesWindow;
    TprivatePRContainer Container{"123.1234", "xyz", "Tester"};
};

void Show(TdView& pane, const test::ScopedTempDir& dir, const std::string& name, TPaneSetUp& setUp) {
    pane.FKeepSeriesWindow = setUp.SeriesWindow;
    if (!setUp.SeriesWindow) {
        pane.FPRContainer = &setUp.Container;
        pane.FFrameScrollBarAllowed = false;
    }
    pane.SetPaneBounds(0, 0, 500, 500);
    pane.SetDayCacheFolder(dir.Path());
    ASSERT_TRUE(pane.SetDCMfilename(name));
    pane.FDCMbestFitZoom = false;
    pane.SetDCMzoomPct(100);
}

// The reference line the sagittal pane draws for `source`, as (x1, y1, x2, y2).
std::vector<int32_t> ReferenceLine(TdView& target, const DICOMdata& source) {
    target.SetKPscanLineFilename(source);
    target.SetKPdrawDynScanLine(true);
    const auto lines = target.FScanLineDrawing.CommandsOf(TCanvasOp::Line);
    if (lines.size() != 1) return {};
    TPoint a = lines[0].Points[0], b = lines[0].Points[1];
    if (std::make_pair(b.X, b.Y) < std::make_pair(a.X, a.Y)) std::swap(a, b);
    return {a.X, a.Y, b.X, b.Y};
}

// A distance drawn along the picture's middle row, edge to edge: its image points and length.
TMsmtRecord MeasureAcross(TdView& pane) {
    std::vector<std::string> list;
    pane.MsmtList = &list;
    pane.SetTool(kDistance);
    const int y = pane.Image.Picture.height / 2, end = pane.Image.Picture.width - 1;
    pane.ImageMouseDown(pane.Image, TMouseButton::mbLeft, ssLeft, 0, y);
    pane.ImageMouseMove(pane.Image, ssLeft, end, y);
    pane.ImageMouseUp(pane.Image, TMouseButton::mbLeft, 0, end, y);
    pane.SetTool(0);
    pane.MsmtList = nullptr;
    TMsmtRecord rec;
    std::string error;
    EXPECT_EQ(list.size(), 1u);
    if (list.size() == 1) {
        EXPECT_TRUE(ParseMsmtRecord(list[0], rec, error)) << error;
    }
    pane.FImageDrawing.Clear();
    return rec;
}

// A polygon through image points, clicked on the picture at `origin` (a tile's corner at 100 %):
// its record.
TMsmtRecord Polygon(TdView& pane, TPoint origin, const std::vector<TPoint>& points) {
    std::vector<std::string> list;
    pane.MsmtList = &list;
    pane.SetTool(kPolygonRoi);
    auto click = [&](TPoint p) {
        const int x = origin.X + p.X, y = origin.Y + p.Y;
        pane.ImageMouseMove(pane.Image, ssLeft, x, y);
        pane.ImageMouseDown(pane.Image, TMouseButton::mbLeft, ssLeft, x, y);
        pane.ImageMouseUp(pane.Image, TMouseButton::mbLeft, 0, x, y);
    };
    for (const TPoint& p : points) click(p);
    click(points.front());
    pane.SetTool(0);
    pane.MsmtList = nullptr;
    TMsmtRecord rec;
    std::string error;
    EXPECT_EQ(list.size(), 1u);
    if (list.size() == 1) {
        EXPECT_TRUE(ParseMsmtRecord(list[0], rec, error)) << error;
    }
    pane.FImageDrawing.Clear();
    return rec;
}

TEST(PaneEnhancedFrames, AFrameChangeGivesTheRecordOfTheFileOpenedAtThatFrame) {
    test::LoadDicomLibrary();
    test::ScopedTempDir dir;
    const std::string file = dir.File("multi.dcm"), sagittal = dir.File("sagittal.dcm");
    for (const char* kind : {"CT", "MR", "classic"}) {
        const bool enhanced = std::string(kind) != "classic";
        const std::vector<TFrameValues> values = ParseFrames(Python(dir, kScript, "'" + file + "' " + kind + " '" + sagittal + "'"));
        ASSERT_EQ(values.size(), 5u) << kind;
        for (bool seriesWindow : {true, false}) {
            SCOPED_TRACE(testing::Message() << kind << ", " << (seriesWindow ? "" : "no ") << "series window");
            TPaneSetUp setUp(seriesWindow), openedSetUp(seriesWindow), targetSetUp(true);
            TdView stepped, target;
            Show(stepped, dir, file, setUp);
            Show(target, dir, sagittal, targetSetUp);
            target.SetScanLineMode(1);
            target.SetScanLineWidth(1);
            const double shownWidth = stepped.FDCMwinWidth, shownCenter = stepped.FDCMwinCenter;
            const std::string shownText = stepped.LeftBottomLabel4.Caption;
            const std::vector<int32_t> firstLine = ReferenceLine(target, stepped.DicomInfo());
            ASSERT_EQ(firstLine.size(), 4u);
            ASSERT_EQ(firstLine[1], firstLine[3]) << "an axial plane cuts the sagittal slice along a row";
            for (int frame : {2, 3, 4, 5, 4, 1, 3}) {
                SCOPED_TRACE(testing::Message() << "frame " << frame);
                stepped.SetDCMslice(frame);
                ASSERT_EQ(stepped.DCMslice(), frame);
                const TFrameValues& v = values[static_cast<size_t>(frame - 1)];
                TPaneSetUp frameSetUp(seriesWindow);
                TdView opened;
                Show(opened, dir, file + "#FRM" + std::to_string(frame), frameSetUp);
                const DICOMdata& got = stepped.DicomInfo();
                const DICOMdata& want = opened.DicomInfo();
                // The record: the file's own values of the frame, and the opened pane's.
                EXPECT_FLOAT_EQ(got.RescaleSlope, static_cast<float>(v.Slope));
                EXPECT_FLOAT_EQ(got.RescaleIntercept, static_cast<float>(v.Intercept));
                EXPECT_DOUBLE_EQ(got.SpacingY, v.RowSpacing);
                EXPECT_DOUBLE_EQ(got.SpacingX, v.ColumnSpacing);
                EXPECT_EQ(Numbers(got.ImagePositionPatient), (std::vector<double>{v.X, v.Y, v.Z}));
                EXPECT_EQ(got.WindowWidth, static_cast<int32_t>(v.Width));
                EXPECT_EQ(got.WindowCenter, static_cast<int32_t>(v.Center));
                EXPECT_EQ(got.PixelSpacingText, want.PixelSpacingText);
                EXPECT_EQ(got.ImageOrientationPatient, want.ImageOrientationPatient);
                EXPECT_EQ(std::make_pair(got.AspectX100, got.AspectY100), std::make_pair(want.AspectX100, want.AspectY100));
                EXPECT_EQ(got.SpacingKnown, want.SpacingKnown);
                // The scale bar measures with the frame's spacing.
                EXPECT_EQ(stepped.FRuler.PixelSpacing(), opened.FRuler.PixelSpacing());
                EXPECT_EQ(stepped.FRuler.Height, opened.FRuler.Height);
                // The window shown stays the one the pane showed.
                EXPECT_EQ(stepped.FDCMwinWidth, shownWidth);
                EXPECT_EQ(stepped.FDCMwinCenter, shownCenter);
                EXPECT_EQ(stepped.LeftBottomLabel4.Caption, shownText);
                // The value read-out: every sample, as the opened pane reads it; where the pixels
                // are square, the stored value through the frame's rescale.
                ASSERT_EQ(stepped.FBufferColumns, opened.FBufferColumns);
                ASSERT_EQ(stepped.FBufferRows, opened.FBufferRows);
                const bool square = v.RowSpacing == v.ColumnSpacing || !enhanced;
                int wrong = 0;
                for (int y = 0; y < stepped.FBufferRows; ++y)
                    for (int x = 0; x < stepped.FBufferColumns; ++x) {
                        const int32_t value = stepped.GetPixelValue(x, y);
                        const int32_t own = static_cast<int32_t>(std::nearbyint(Stored(x, y, frame) * v.Slope + v.Intercept));
                        if ((value != opened.GetPixelValue(x, y) || (square && value != own)) && ++wrong <= 3)
                            ADD_FAILURE() << "sample " << x << "," << y << " reads " << value << ", the frame's own value "
                                          << own << ", opened at the frame " << opened.GetPixelValue(x, y);
                    }
                // The picture: the opened pane's under the window shown; and, where the pixels are
                // square, each sample's value through that window.
                opened.SetWindow(static_cast<int32_t>(shownWidth), static_cast<int32_t>(shownCenter));
                EXPECT_TRUE(stepped.Image.Picture.bits == opened.Image.Picture.bits &&
                            stepped.Image.Picture.width == opened.Image.Picture.width)
                    << "the picture is not the one of the file opened at the frame";
                if (square) {
                    wrong = 0;
                    for (int y = 0; y < 12; ++y)
                        for (int x = 0; x < 16; ++x) {
                            const int want = Linear(Stored(x, y, frame) * v.Slope + v.Intercept, shownCenter, shownWidth);
                            const int shown = GreyAt(stepped.Image.Picture, x, y);
                            if (shown != want && ++wrong <= 3)
                                ADD_FAILURE() << "pixel " << x << "," << y << " shows " << shown << ", not " << want;
                        }
                }
                // A length along a row: its image columns times the frame's column spacing.
                const TMsmtRecord a = MeasureAcross(stepped), b = MeasureAcross(opened);
                ASSERT_EQ(a.Points.size(), 2u);
                ASSERT_EQ(a.Values.size(), 1u);
                EXPECT_EQ(a.Points, b.Points);
                EXPECT_EQ(a.Values, b.Values);
                double length = 0;
                ASSERT_TRUE(TryStrToFloat(a.Values[0], length));
                EXPECT_NEAR(length, std::abs(a.Points[1].X - a.Points[0].X) * v.ColumnSpacing, 0.01);
                // The record handed on to reference lines: the frame's plane, 5 mm a frame apart
                // (one row of the 1 mm sagittal slice at 100 %).
                const std::vector<int32_t> line = ReferenceLine(target, got);
                EXPECT_EQ(line, ReferenceLine(target, want));
                ASSERT_EQ(line.size(), 4u);
                EXPECT_EQ(line[1], firstLine[1] - static_cast<int32_t>(std::lround(v.Z - values[0].Z)));
            }
            // Measured on a grid's tile, a frame is measured as alone: a polygon on frame 2's
            // tile (0.6 mm pixels) of a grid from frame 1 (0.5 mm) encloses the area the same
            // polygon does on frame 2 opened alone.
            if (enhanced) {
                stepped.SetDCMslice(1);
                stepped.DCMSetMosaic(2, 2);
                const std::vector<TPoint> outline = {{2, 2}, {12, 2}, {12, 9}};
                const TMsmtRecord onTile = Polygon(stepped, {7 + 16 + 7, 7}, outline);
                stepped.DCMSetMosaic(1, 1);
                TPaneSetUp alone(seriesWindow);
                TdView second;
                Show(second, dir, file + "#FRM2", alone);
                const TMsmtRecord single = Polygon(second, {0, 0}, outline);
                EXPECT_EQ(onTile.Points, single.Points);
                EXPECT_EQ(onTile.Values, single.Values);
            }
            // A grid from frame 3 (slope 0.5) over frames 4 and 5 (slope 2: values beyond frame 3's
            // stored range, so the grid takes a scale of its own), then the frame alone again: its
            // values are its own.
            if (enhanced) {
                stepped.SetDCMslice(3);
                stepped.DCMSetMosaic(2, 2);
                stepped.DCMSetMosaic(1, 1);
                const TFrameValues& v = values[2];
                int wrong = 0;
                for (int y = 0; y < stepped.FBufferRows; ++y)
                    for (int x = 0; x < stepped.FBufferColumns; ++x) {
                        // Pixels of 0.8 by 0.4 mm: shown column k is image column 2k + 1, the
                        // nearest by pixel centres.
                        const int32_t own =
                            static_cast<int32_t>(std::nearbyint(Stored(2 * x + 1, y, 3) * v.Slope + v.Intercept));
                        const int32_t value = stepped.GetPixelValue(x, y);
                        if (value != own && ++wrong <= 3)
                            ADD_FAILURE() << "after the grid, sample " << x << "," << y << " reads " << value << ", not " << own;
                    }
                EXPECT_FLOAT_EQ(stepped.DicomInfo().RescaleSlope, 0.5f);
            }
            // The recommended window after a frame change is the frame's own, as opened there.
            if (!seriesWindow) {
                stepped.SetDCMuseRecommendedContrast(false);
                stepped.SetDCMuseRecommendedContrast(true);
                TdView opened;
                Show(opened, dir, file + "#FRM3", openedSetUp);
                EXPECT_EQ(stepped.FDCMwinWidth, opened.FDCMwinWidth);
                EXPECT_EQ(stepped.FDCMwinCenter, opened.FDCMwinCenter);
                EXPECT_TRUE(stepped.Image.Picture.bits == opened.Image.Picture.bits);
            }
        }
    }
}


// ------------------------------------------------------------------ each frame's VOI LUT Function

// Writes argv[1], an enhanced CT or MR (argv[2]) of four 16 x 12 frames whose Frame VOI LUT items
// name VOI LUT Functions of their own (one frame names none: LINEAR), each frame with its own
// rescale and window. Stored sample (x, y) of frame f is 820 + 5x + 37y + 3(f - 1). Prints, read
// back by pydicom, one line a frame: slope intercept centre width function ('-' for none), then
// the frame's stored values row by row.
const char* const kVoiScript = R"(
import sys, numpy as np, pydicom
from pydicom.dataset import Dataset, FileDataset, FileMetaDataset
path, kind = sys.argv[1], sys.argv[2]
sop = {'CT': '1.2.840.10008.5.1.4.1.1.2.1', 'MR': '1.2.840.10008.5.1.4.1.1.4.1'}[kind]
uid = '1.2.826.0.1.3680043.2.1143.52.' + ('1' if kind == 'CT' else '2')
m = FileMetaDataset()
m.TransferSyntaxUID = '1.2.840.10008.1.2.1'
m.MediaStorageSOPClassUID = sop
m.MediaStorageSOPInstanceUID = uid
d = FileDataset(path, {}, file_meta=m, preamble=b'\0' * 128)
d.is_little_endian = True; d.is_implicit_VR = False
d.SOPClassUID = sop; d.SOPInstanceUID = uid
d.PatientName = 'Voi^Functions'; d.Modality = kind
d.StudyInstanceUID = '1.2.826.0.1.3680043.2.1143.52'
d.SeriesInstanceUID = uid + '.0'
d.Rows, d.Columns = 12, 16
d.SamplesPerPixel = 1; d.PhotometricInterpretation = 'MONOCHROME2'
d.BitsAllocated = 16; d.BitsStored = 12; d.HighBit = 11; d.PixelRepresentation = 0
y, x = np.indices((12, 16))
d.PixelData = np.concatenate([820 + 5 * x + 37 * y + 3 * f for f in range(4)]).astype('<u2').tobytes()
d.NumberOfFrames = 4
rescales = [[1, -1024], [1, -1000], [2, -2048], [0.5, -500]]
windows = [[40, 400], [60, 300], [100, 501], [30, 200]]
functions = ['LINEAR', 'SIGMOID', 'LINEAR_EXACT', ''] if kind == 'CT' else ['SIGMOID', '', 'LINEAR_EXACT', 'LINEAR']
shared = Dataset()
o = Dataset(); o.ImageOrientationPatient = [1, 0, 0, 0, 1, 0]
shared.PlaneOrientationSequence = [o]
s = Dataset(); s.PixelSpacing = [0.5, 0.5]; s.SliceThickness = 2
shared.PixelMeasuresSequence = [s]
d.SharedFunctionalGroupsSequence = [shared]
frames = []
for f in range(4):
    item = Dataset()
    p = Dataset(); p.ImagePositionPatient = [-10, -20, 2 * f]
    item.PlanePositionSequence = [p]
    r = Dataset(); r.RescaleSlope = rescales[f][0]; r.RescaleIntercept = rescales[f][1]
    r.RescaleType = 'HU' if kind == 'CT' else 'US'
    item.PixelValueTransformationSequence = [r]
    v = Dataset(); v.WindowCenter = windows[f][0]; v.WindowWidth = windows[f][1]
    if functions[f]: v.VOILUTFunction = functions[f]
    item.FrameVOILUTSequence = [v]
    frames.append(item)
d.PerFrameFunctionalGroupsSequence = frames
d.save_as(path, write_like_original=False)
r = pydicom.dcmread(path)
a = r.pixel_array
for f in range(4):
    g = r.PerFrameFunctionalGroupsSequence[f]
    t, v = g.PixelValueTransformationSequence[0], g.FrameVOILUTSequence[0]
    print(float(t.RescaleSlope), float(t.RescaleIntercept), float(v.WindowCenter), float(v.WindowWidth),
          v.get('VOILUTFunction', '') or '-', *a[f].ravel().tolist())
)";

struct TFrameVoi {
    double Slope = 0, Intercept = 0, Center = 0, Width = 0;
    std::string Function;
    std::vector<int> Stored;  // row by row
};

std::vector<TFrameVoi> ParseVoiFrames(const std::string& out) {
    std::vector<TFrameVoi> frames;
    std::istringstream lines(out);
    std::string line;
    while (std::getline(lines, line)) {
        std::istringstream in(line);
        TFrameVoi v;
        if (!(in >> v.Slope >> v.Intercept >> v.Center >> v.Width >> v.Function)) break;
        for (int s = 0; in >> s;) v.Stored.push_back(s);
        frames.push_back(v);
    }
    return frames;
}

// The grey levels (lowest, highest) that frame `v`'s VOI LUT Function gives its stored value
// under a window, as DICOM defines LINEAR, LINEAR_EXACT and SIGMOID onto 0..255 (halves to
// even). The linear ones are worked in integers: every modality value here is a multiple of 1/2,
// every centre and width whole. Two levels only at an exact half (or, for the sigmoid, within
// 1e-9 of one), where the viewer's floating point may fall either side.
std::pair<int, int> VoiLevels(const TFrameVoi& v, int stored, double center, double width) {
    const int64_t slope2 = std::llround(2 * v.Slope), intercept2 = std::llround(2 * v.Intercept);
    const int64_t c = std::llround(center), w = std::llround(width);
    EXPECT_EQ(static_cast<double>(slope2), 2 * v.Slope);
    EXPECT_EQ(static_cast<double>(intercept2), 2 * v.Intercept);
    EXPECT_TRUE(c == center && w == width && w > 1);
    const int64_t x2 = stored * slope2 + intercept2;  // twice the modality value
    if (v.Function == "SIGMOID") {
        const long double y = 255.0L / (1.0L + std::exp(-4.0L * (x2 / 2.0L - c) / w));
        const long double below = std::floor(y);
        const int lo = static_cast<int>(below);
        if (std::fabs(y - below - 0.5L) < 1e-9L) return {lo, lo + 1};
        const int level = static_cast<int>(std::lround(y));
        return {level, level};
    }
    const bool exact = v.Function == "LINEAR_EXACT";
    // Both: level = 255 (2x - 2c + w) / D, D = 2w (exact) or 2(w - 1); 0 at and below
    // 2x = 2c - w, 255 above 2x = 2c + w (exact) or 2c + w - 2.
    if (x2 <= 2 * c - w) return {0, 0};
    if (x2 > 2 * c + w - (exact ? 0 : 2)) return {255, 255};
    const int64_t n = 255 * (x2 - 2 * c + w), d = exact ? 2 * w : 2 * (w - 1);
    const int64_t q = n / d, r = n % d;
    if (2 * r == d) return {static_cast<int>(q), static_cast<int>(q + 1)};
    const int level = static_cast<int>(2 * r > d ? q + 1 : q);
    return {level, level};
}

// Every sample of the frame's picture (16 x 12 at 100 %) against its function under the window.
void ExpectFramePicture(const TPicture& pic, const TFrameVoi& v, double center, double width) {
    ASSERT_EQ(pic.width, 16);
    ASSERT_EQ(pic.height, 12);
    ASSERT_EQ(v.Stored.size(), 16u * 12u);
    int wrong = 0;
    for (int y = 0; y < 12; ++y)
        for (int x = 0; x < 16; ++x) {
            const int stored = v.Stored[static_cast<size_t>(16 * y + x)];
            const auto [lo, hi] = VoiLevels(v, stored, center, width);
            const int shown = GreyAt(pic, x, y);
            if ((shown < lo || shown > hi) && ++wrong <= 3)
                ADD_FAILURE() << "stored " << stored << " at " << x << "," << y << " shows " << shown << ", "
                              << v.Function << " under C" << center << " W" << width << " gives " << lo;
        }
}

// An enhanced CT and MR whose frames name different VOI LUT Functions, stepped through in several
// orders from the frame they were opened at: each frame is drawn through its own function, under
// the window the step keeps and, after the recommended-window switch, under its own window, as
// the file opened at that frame draws it; a grid from the frame takes its function; a saved frame
// keeps it.
TEST(PaneEnhancedFrames, EachFrameIsDrawnThroughItsOwnVoiFunction) {
    test::LoadDicomLibrary();
    test::ScopedTempDir dir;
    std::vector<std::string> saved, wantedSaved;
    for (const char* kind : {"CT", "MR"}) {
        const std::string file = dir.File(std::string("voi") + kind + ".dcm");
        const std::vector<TFrameVoi> frames = ParseVoiFrames(Python(dir, kVoiScript, "'" + file + "' " + kind));
        ASSERT_EQ(frames.size(), 4u) << kind;
        const struct {
            int first;
            std::vector<int> steps;
        } walks[] = {{1, {2, 4, 3, 1, 2}}, {2, {1, 3, 4, 2}}, {3, {2, 4, 1}}};
        for (bool seriesWindow : {false, true}) {
            for (const auto& walk : walks) {
                const TFrameVoi& loaded = frames[static_cast<size_t>(walk.first - 1)];
                TPaneSetUp setUp(seriesWindow);
                TdView stepped;
                Show(stepped, dir, file + "#FRM" + std::to_string(walk.first), setUp);
                for (int frame : walk.steps) {
                    SCOPED_TRACE(testing::Message() << kind << ", " << (seriesWindow ? "" : "no ")
                                                    << "series window, from frame " << walk.first << " to " << frame);
                    const TFrameVoi& v = frames[static_cast<size_t>(frame - 1)];
                    stepped.SetDCMslice(frame);
                    ASSERT_EQ(stepped.DCMslice(), frame);
                    // The window the step keeps: the one the file was opened with.
                    EXPECT_EQ(stepped.FDCMwinWidth, loaded.Width);
                    EXPECT_EQ(stepped.FDCMwinCenter, loaded.Center);
                    ExpectFramePicture(stepped.Image.Picture, v, loaded.Center, loaded.Width);
                    TPaneSetUp openedSetUp(seriesWindow);
                    TdView opened;
                    Show(opened, dir, file + "#FRM" + std::to_string(frame), openedSetUp);
                    opened.SetWindow(static_cast<int32_t>(loaded.Width), static_cast<int32_t>(loaded.Center));
                    EXPECT_TRUE(stepped.Image.Picture.bits == opened.Image.Picture.bits)
                        << "under the window kept, not the picture of the file opened at the frame";
                    if (seriesWindow) continue;
                    // The recommended window: the frame's own, through its own function.
                    stepped.SetDCMuseRecommendedContrast(false);
                    stepped.SetDCMuseRecommendedContrast(true);
                    EXPECT_EQ(stepped.FDCMwinWidth, v.Width);
                    EXPECT_EQ(stepped.FDCMwinCenter, v.Center);
                    EXPECT_EQ(stepped.LeftBottomLabel4.Caption,
                              "W" + FormatGeneral(v.Width) + " / C" + FormatGeneral(v.Center));
                    ExpectFramePicture(stepped.Image.Picture, v, v.Center, v.Width);
                    TPaneSetUp freshSetUp(seriesWindow);
                    TdView fresh;
                    Show(fresh, dir, file + "#FRM" + std::to_string(frame), freshSetUp);
                    EXPECT_TRUE(stepped.Image.Picture.bits == fresh.Image.Picture.bits)
                        << "under the frame's window, not the picture of the file opened at the frame";
                    if (frame == walk.steps.back()) {
                        // Saved, the frame keeps its function beside its window.
                        const std::string path = dir.File("saved" + std::to_string(saved.size()) + ".dcm");
                        ASSERT_EQ(stepped.SaveDicomFile(path), "");
                        saved.push_back("'" + path + "'");
                        const bool named = v.Function == "SIGMOID" || v.Function == "LINEAR_EXACT";
                        wantedSaved.push_back((named ? v.Function : std::string("-")) + " " + FormatGeneral(v.Center) +
                                              " " + FormatGeneral(v.Width));
                    }
                }
                // A grid from a frame stepped to: its tiles under that frame's function, as a grid
                // of the file opened at that frame shows them under the same window.
                SCOPED_TRACE(testing::Message() << kind << ", a grid from frame 2 after the walk from " << walk.first);
                stepped.SetDCMslice(2);
                stepped.DCMSetMosaic(1, 2);
                TPaneSetUp gridSetUp(seriesWindow);
                TdView opened;
                Show(opened, dir, file + "#FRM2", gridSetUp);
                opened.DCMSetMosaic(1, 2);
                opened.SetWindow(static_cast<int32_t>(stepped.FDCMwinWidth), static_cast<int32_t>(stepped.FDCMwinCenter));
                EXPECT_TRUE(stepped.Image.Picture.bits == opened.Image.Picture.bits &&
                            stepped.Image.Picture.width == 2 * (16 + 7) + 7)
                    << "the grid is not the one of the file opened at its first frame";
            }
        }
    }
    EXPECT_EQ(test::PythonEach(dir,
                               "import sys, pydicom\n"
                               "s = pydicom.dcmread(sys.argv[1])\n"
                               "print(s.get('VOILUTFunction', '-'), '%g' % s.WindowCenter, '%g' % s.WindowWidth)\n",
                               saved),
              wantedSaved)
        << "each saved frame's function, centre and width";
}

}  // namespace
}  // namespace vex
