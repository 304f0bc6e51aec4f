// The pane shows what the file says: the shape of a pixel given by unequal spacings alone, the
// VOI LUT Function of its window, a filter kept while neither window nor frame changes, and the
// window of a colour image without one. Each fixture is written by pydicom in the test; each
// reference is worked out here from the file's values by the formulas DICOM gives.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "ViewerPlugin/core/Numbers.h"
#include "ViewerPlugin/dicom/PRContainer.h"
#include "ViewerPlugin/view/pane/TdView.h"
#include "ViewerPlugin/view/tools/ToolIds.h"
#include "tests/support/PythonEach.h"
#include "tests/support/TestSupport.h"
#include "tests/view/pane/PaneLoadSupport.h"

namespace vex {
namespace {

// Writes `script` and runs it with python3 and the arguments; the first line it prints.
std::string Python(const test::ScopedTempDir& dir, const std::string& script, const std::string& args) {
    const std::string path = dir.File("script.py");
    test::WriteFileBytes(path, std::vector<unsigned char>(script.begin(), script.end()));
    std::string line = test::CommandLine("/usr/bin/python3 '" + path + "' " + args + " 2>&1", "");
    while (!line.empty() && line.back() == '\n') line.pop_back();
    return line;
}

// The start of every fixture script: a dataset `d` of one grey or colour image saved to argv[1]
// by `save(d)`.
const char* const kDatasetScript =
    "import sys, numpy as np, pydicom\n"
    "from pydicom.dataset import FileDataset, FileMetaDataset\n"
    "def dataset(path, rows, columns, modality='OT'):\n"
    "    m = FileMetaDataset()\n"
    "    m.TransferSyntaxUID = '1.2.840.10008.1.2.1'\n"
    "    m.MediaStorageSOPClassUID = '1.2.840.10008.5.1.4.1.1.7'\n"
    "    m.MediaStorageSOPInstanceUID = '1.2.826.0.1.3680043.2.1143.48.1'\n"
    "    d = FileDataset(path, {}, file_meta=m, preamble=b'\\0' * 128)\n"
    "    d.is_little_endian = True; d.is_implicit_VR = False\n"
    "    d.SOPClassUID = m.MediaStorageSOPClassUID; d.SOPInstanceUID = m.MediaStorageSOPInstanceUID\n"
    "    d.PatientName = 'File^View'; d.Modality = modality\n"
    "    d.StudyInstanceUID = '1.2.826.0.1.3680043.2.1143.48'\n"
    "    d.SeriesInstanceUID = '1.2.826.0.1.3680043.2.1143.48.2'\n"
    "    d.Rows, d.Columns = rows, columns\n"
    "    return d\n"
    "def grey(d, a, bits=16, stored=16, photometric='MONOCHROME2'):\n"
    "    d.SamplesPerPixel = 1; d.PhotometricInterpretation = photometric\n"
    "    d.BitsAllocated = bits; d.BitsStored = stored; d.HighBit = stored - 1; d.PixelRepresentation = 0\n"
    "    d.PixelData = a.astype('<u2' if bits == 16 else 'u1').tobytes()\n"
    "def save(d):\n"
    "    d.save_as(d.filename, write_like_original=False)\n";

void ShowAt100(TdView& pane, const test::ScopedTempDir& dir, const std::string& file) {
    pane.SetPaneBounds(0, 0, 600, 600);
    pane.SetDayCacheFolder(dir.Path());
    ASSERT_TRUE(pane.SetDCMfilename(file));
    pane.FDCMbestFitZoom = false;
    pane.SetDCMzoomPct(100);
}

// The grey level the picture shows at (x, y), through its palette.
int GreyAt(const TPicture& pic, int x, int y) {
    if (pic.format == TPixelFormat::RGB24) return pic.Row(y)[3 * x];
    return pic.palette[pic.Row(y)[x]].r;
}

// ------------------------------------------------------------------------------- pixel shape

// A 40 x 20 image (sample 100 x row + column) whose pixels the spacing alone says are not square:
// drawn squeezed as a pixel aspect ratio would draw it, each shown sample the image's own from
// under the shown pixel's centre, measured through the squeeze, and saved as the square pixels
// it shows with the spacing that keeps the image's size in millimetres. A pixel aspect ratio of
// its own, and equal spacings, keep the pixels as they are.
TEST(PaneFileView, UnequalSpacingAloneSqueezesThePixels) {
    test::ScopedTempDir dir;
    const std::string make = std::string(kDatasetScript) +
                             "d = dataset(sys.argv[1], 20, 40, sys.argv[2])\n"
                             "grey(d, np.arange(20)[:, None] * 100 + np.arange(40)[None, :])\n"
                             "if sys.argv[3]: setattr(d, sys.argv[3], sys.argv[4].split('/'))\n"
                             "if sys.argv[5]: d.PixelAspectRatio = sys.argv[5].split('/')\n"
                             "save(d)\n"
                             "print('made')\n";
    struct Case {
        const char* modality;
        const char* attribute;  // the spacing element's keyword
        double rowSpacing, columnSpacing;
        const char* aspect;  // Pixel Aspect Ratio, "" none
        int columns, rows;   // as shown, unturned
    } cases[] = {
        {"OT", "PixelSpacing", 1.0, 0.5, "", 20, 20},         // tall pixels: narrowed
        {"CR", "ImagerPixelSpacing", 1.0, 0.5, "", 20, 20},   // the imager's spacing alone
        {"OT", "PixelSpacing", 0.5, 1.0, "", 40, 10},         // wide pixels: lowered
        {"OT", "PixelSpacing", 0.004, 0.002, "", 20, 20},     // micrometre spacings keep their ratio
        {"OT", "PixelSpacing", 0.25, 0.25, "", 40, 20},       // square
        {"OT", "PixelSpacing", 1.0, 0.5, "1/1", 40, 20},      // the file's own ratio stands
    };
    // Every case's file made in one run of pydicom, every saved file checked in one.
    const size_t count = std::size(cases);
    auto fileOf = [&](size_t i) { return dir.File("spaced" + std::to_string(i) + ".dcm"); };
    std::vector<std::string> runs;
    for (size_t i = 0; i < count; ++i) {
        const Case& c = cases[i];
        const std::string spacing = FormatGeneral(c.rowSpacing) + "/" + FormatGeneral(c.columnSpacing);
        runs.push_back("'" + fileOf(i) + "' " + c.modality + " " + c.attribute + " " + spacing + " '" + c.aspect + "'");
    }
    ASSERT_EQ(test::PythonEach(dir, make, runs), std::vector<std::string>(count, "made"));
    std::vector<std::string> checks, wanted;
    for (size_t i = 0; i < count; ++i) {
        const Case& c = cases[i];
        const std::string file = fileOf(i);
        SCOPED_TRACE(testing::Message() << c.attribute << " " << c.rowSpacing << "\\" << c.columnSpacing << " ratio '"
                                        << c.aspect << "'");
        for (double angle : {0.0, 90.0}) {
            SCOPED_TRACE(testing::Message() << "angle " << angle);
            TdView pane;
            ShowAt100(pane, dir, file);
            if (angle != 0) pane.SetDCMimageRotationAngle(angle);
            const bool quarter = angle == 90;
            ASSERT_EQ(pane.Image.Picture.width, quarter ? c.rows : c.columns);
            ASSERT_EQ(pane.Image.Picture.height, quarter ? c.columns : c.rows);
            // Nearest sample by pixel centres: shown k of m over n samples is sample (2k+1)n / 2m.
            for (int v = 0; v < c.rows; ++v) {
                for (int u = 0; u < c.columns; ++u) {
                    const int column = (2 * u + 1) * 40 / (2 * c.columns), row = (2 * v + 1) * 20 / (2 * c.rows);
                    // Turned clockwise: the image's row v shows as the picture's column rows-1-v.
                    const int x = quarter ? c.rows - 1 - v : u, y = quarter ? u : v;
                    ASSERT_EQ(pane.GetPixelValue(x, y), 100 * row + column) << "shown " << u << "," << v;
                }
            }
        }
        TdView pane;
        ShowAt100(pane, dir, file);
        // Across the middle row from the first shown column to the last: the image's columns under
        // their centres, in millimetres of the file's spacing.
        std::vector<std::string> list;
        pane.MsmtList = &list;
        pane.SetTool(kDistance);
        const int mid = c.rows / 2, last = c.columns - 1;
        pane.ImageMouseDown(pane.Image, TMouseButton::mbLeft, ssLeft, 0, mid);
        pane.ImageMouseMove(pane.Image, ssLeft, last, mid);
        pane.ImageMouseUp(pane.Image, TMouseButton::mbLeft, 0, last, mid);
        ASSERT_EQ(list.size(), 1u);
        TMsmtRecord rec;
        std::string error;
        ASSERT_TRUE(ParseMsmtRecord(list[0], rec, error)) << error;
        ASSERT_EQ(rec.Points.size(), 2u);
        const double per = 40.0 / c.columns;  // image columns a shown column stands for
        EXPECT_NEAR(rec.Points[1].X - rec.Points[0].X, last * per, per / 2 + 0.5);
        double length = 0;
        ASSERT_TRUE(TryStrToFloat(rec.Values.at(0), length));
        EXPECT_NEAR(length,
                    std::hypot((rec.Points[1].X - rec.Points[0].X) * c.columnSpacing,
                               (rec.Points[1].Y - rec.Points[0].Y) * c.rowSpacing),
                    1e-9);
        pane.MsmtList = nullptr;
        // Saved: the shown samples, on a spacing that keeps the image's size (40 columns of the
        // column spacing across, 20 rows of the row spacing down).
        const std::string saved = dir.File("saved" + std::to_string(i) + ".dcm");
        ASSERT_EQ(pane.SaveDicomFile(saved), "");
        const int lastColumn = (2 * (c.columns - 1) + 1) * 40 / (2 * c.columns);
        const int lastRow = (2 * (c.rows - 1) + 1) * 20 / (2 * c.rows);
        const std::string height = FormatGeneral(20 * c.rowSpacing, 9);
        const std::string width = FormatGeneral(40 * c.columnSpacing, 9);
        checks.push_back("'" + saved + "'");
        wanted.push_back(std::to_string(c.rows) + " " + std::to_string(c.columns) + " " + height + " " + width + " " +
                         std::to_string(100 * lastRow + lastColumn) + " ");
        // Opened again, the saved pixels show as they were shown (a ratio of the file's own that
        // its spacing contradicts is not saved).
        if (!*c.aspect) {
            TdView again;
            ShowAt100(again, dir, saved);
            EXPECT_EQ(again.Image.Picture.width, c.columns);
            EXPECT_EQ(again.Image.Picture.height, c.rows);
        }
    }
    const std::string check =
        "import sys, pydicom\n"
        "s = pydicom.dcmread(sys.argv[1])\n"
        "sp = s.get('PixelSpacing') or s.get('ImagerPixelSpacing')\n"
        "print(s.Rows, s.Columns, '%.9g' % (s.Rows * float(sp[0])), '%.9g' % (s.Columns * float(sp[1])),\n"
        "      int(s.pixel_array[s.Rows - 1, s.Columns - 1]), 'ratio' if 'PixelAspectRatio' in s else '')\n";
    EXPECT_EQ(test::PythonEach(dir, check, checks), wanted) << "rows, columns, height and width in mm, last sample, ratio";
}


// ------------------------------------------------------------------------------ VOI function

// DICOM's VOI functions on a modality value x under centre c and width w, output 0..255, each
// worked out as the standard writes it (rounded to the nearest level, halves to even).
int Level(double y) { return static_cast<int>(std::nearbyint(y)); }
int Linear(double x, double c, double w) {
    if (x <= c - 0.5 - (w - 1) / 2) return 0;
    if (x > c - 0.5 + (w - 1) / 2) return 255;
    return Level(((x - (c - 0.5)) / (w - 1) + 0.5) * 255);
}
// Whether the linear function under a whole centre and width gives level x exactly, before any
// rounding: worked in integers, both sides times 2 (w - 1).
bool LinearKeeps(int x, int c, int w) {
    if (2 * x <= 2 * c - 1 - (w - 1)) return x == 0;
    if (2 * x > 2 * c - 1 + (w - 1)) return x == 255;
    return (2 * x - 2 * c + 1) * 255 + (w - 1) * 255 == 2 * x * (w - 1);
}
int LinearExact(double x, double c, double w) {
    if (x <= c - w / 2) return 0;
    if (x > c + w / 2) return 255;
    return Level(((x - c) / w + 0.5) * 255);
}
int Sigmoid(double x, double c, double w) { return Level(255 / (1 + std::exp(-4 * (x - c) / w))); }

// A file's VOI LUT Function shapes its window and every window the user sets after it, on 16-bit
// samples (with and without a rescale) and on 8-bit ones; the corner text keeps the window's
// numbers. Samples run 0..1023 in steps of 4 (8-bit: 0..255), so every level of the curve shows.
TEST(PaneFileView, TheFilesVoiFunctionShapesEveryWindow) {
    // The worked case: value 256 under centre 512 and width 400.
    EXPECT_EQ(Sigmoid(256, 512, 400), 18);
    EXPECT_EQ(Linear(256, 512, 400), 0);
    test::ScopedTempDir dir;
    const std::string make = std::string(kDatasetScript) +
                             "bits, slope, intercept, fn, c, w = int(sys.argv[2]), sys.argv[3], sys.argv[4], sys.argv[5], sys.argv[6], sys.argv[7]\n"
                             "d = dataset(sys.argv[1], 16, 16)\n"
                             "a = np.arange(256).reshape(16, 16)\n"
                             "grey(d, a * 4 if bits == 16 else a, bits, 12 if bits == 16 else 8)\n"
                             "d.WindowCenter, d.WindowWidth = c, w\n"
                             "if slope != '1' or intercept != '0': d.RescaleSlope, d.RescaleIntercept = slope, intercept\n"
                             "if fn: d.VOILUTFunction = fn\n"
                             "save(d)\n"
                             "print('made')\n";
    struct Case {
        int bits;
        double slope, intercept;
        const char* function;
        double center, width;        // the file's window
        double userCenter, userWidth; // the user's
    } cases[] = {
        {16, 1, 0, "SIGMOID", 512, 400, 300, 900},
        {16, 1, 0, "LINEAR_EXACT", 512, 400, 700, 101},
        {16, 1, 0, "LINEAR", 512, 400, 300, 900},
        {16, 1, 0, "", 512, 400, 300, 900},
        {16, 2, -1000, "SIGMOID", 0, 1000, 200, 500},
        {16, 2, -1000, "LINEAR_EXACT", 0, 1000, 200, 501},
        {8, 1, 0, "SIGMOID", 100, 80, 150, 40},
        {8, 1, 0, "LINEAR_EXACT", 100, 81, 150, 40},
    };
    // Every case's file made in one run of pydicom, every saved file read back in one.
    const size_t count = std::size(cases);
    auto fileOf = [&](size_t i) { return dir.File("voi" + std::to_string(i) + ".dcm"); };
    std::vector<std::string> runs;
    for (size_t i = 0; i < count; ++i) {
        const Case& c = cases[i];
        runs.push_back("'" + fileOf(i) + "' " + std::to_string(c.bits) + " " + FormatGeneral(c.slope) + " " +
                       FormatGeneral(c.intercept) + " '" + c.function + "' " + FormatGeneral(c.center) + " " +
                       FormatGeneral(c.width));
    }
    ASSERT_EQ(test::PythonEach(dir, make, runs), std::vector<std::string>(count, "made"));
    std::vector<std::string> reads, wanted;
    for (size_t i = 0; i < count; ++i) {
        const Case& c = cases[i];
        const std::string file = fileOf(i);
        SCOPED_TRACE(testing::Message() << c.bits << "-bit, rescale " << c.slope << "/" << c.intercept << ", '"
                                        << c.function << "'");
        const std::string name = c.function;
        auto expected = [&](double x, double centre, double width) {
            return name == "SIGMOID" ? Sigmoid(x, centre, width)
                   : name == "LINEAR_EXACT" ? LinearExact(x, centre, width)
                                            : Linear(x, centre, width);
        };
        TdView pane;
        ShowAt100(pane, dir, file);
        for (int step = 0; step < 2; ++step) {
            const double centre = step == 0 ? c.center : c.userCenter, width = step == 0 ? c.width : c.userWidth;
            SCOPED_TRACE(step == 0 ? "the file's window" : "the user's window");
            if (step == 1) pane.SetWindow(static_cast<int32_t>(width), static_cast<int32_t>(centre));
            EXPECT_EQ(pane.LeftBottomLabel4.Caption, "W" + FormatGeneral(width) + " / C" + FormatGeneral(centre));
            const TPicture& pic = pane.Image.Picture;
            ASSERT_EQ(pic.width, 16);
            ASSERT_EQ(pic.height, 16);
            int wrong = 0;
            for (int y = 0; y < 16; ++y) {
                for (int x = 0; x < 16; ++x) {
                    const int stored = (16 * y + x) * (c.bits == 16 ? 4 : 1);
                    const int want = expected(stored * c.slope + c.intercept, centre, width);
                    const int got = GreyAt(pic, x, y);
                    if (got != want && ++wrong <= 5)
                        ADD_FAILURE() << "stored " << stored << " shows " << got << ", not " << want;
                }
            }
        }
        // Saved, the file keeps the function with the window, and shows the same picture again.
        const std::string saved = dir.File("saved" + std::to_string(i) + ".dcm");
        ASSERT_EQ(pane.SaveDicomFile(saved), "");
        const bool named = name == "SIGMOID" || name == "LINEAR_EXACT";
        reads.push_back("'" + saved + "'");
        wanted.push_back((named ? name : std::string("-")) + " " + FormatGeneral(c.userCenter) + " " +
                         FormatGeneral(c.userWidth));
        TdView again;
        ShowAt100(again, dir, saved);
        EXPECT_TRUE(again.Image.Picture.bits == pane.Image.Picture.bits) << "the saved file shows another picture";
    }
    EXPECT_EQ(test::PythonEach(dir,
                         "import sys, pydicom\n"
                         "s = pydicom.dcmread(sys.argv[1])\n"
                         "print(s.get('VOILUTFunction', '-'), s.WindowCenter, s.WindowWidth)\n",
                         reads),
              wanted)
        << "each saved file's function, centre and width";
}


// An enhanced image names the function of each frame's window beside that window: a frame whose
// window names none is LINEAR, whatever the dataset's top level says. (The window, and with it
// the function, is the one of the frame the image is opened at.)
TEST(PaneFileView, AnEnhancedFramesWindowNamesItsFunction) {
    test::ScopedTempDir dir;
    const std::string file = dir.File("enhanced.dcm");
    const std::string make = std::string(kDatasetScript) +
                             "from pydicom.dataset import Dataset\n"
                             "d = dataset(sys.argv[1], 16, 16, 'CT')\n"
                             "d.SOPClassUID = d.file_meta.MediaStorageSOPClassUID = '1.2.840.10008.5.1.4.1.1.2.1'\n"
                             "a = np.arange(256).reshape(16, 16) * 4\n"
                             "grey(d, np.concatenate([a, a, a]), 16, 12)\n"
                             "d.NumberOfFrames = 3\n"
                             "d.VOILUTFunction = 'LINEAR_EXACT'\n"
                             "frames = []\n"
                             "for fn in ['', 'SIGMOID', 'LINEAR_EXACT']:\n"
                             "    voi = Dataset(); voi.WindowCenter = 512; voi.WindowWidth = 400\n"
                             "    if fn: voi.VOILUTFunction = fn\n"
                             "    item = Dataset(); item.FrameVOILUTSequence = [voi]\n"
                             "    frames.append(item)\n"
                             "d.PerFrameFunctionalGroupsSequence = frames\n"
                             "d.SharedFunctionalGroupsSequence = [Dataset()]\n"
                             "save(d)\n"
                             "print('made')\n";
    ASSERT_EQ(Python(dir, make, "'" + file + "'"), "made");
    for (int frame : {1, 2, 3}) {
        SCOPED_TRACE(testing::Message() << "frame " << frame);
        TdView pane;
        ShowAt100(pane, dir, file + "#FRM" + std::to_string(frame));
        ASSERT_EQ(pane.FCurrentFrame, frame);
        EXPECT_EQ(pane.LeftBottomLabel4.Caption, "W400 / C512");
        int wrong = 0;
        for (int y = 0; y < 16; ++y) {
            for (int x = 0; x < 16; ++x) {
                const int stored = (16 * y + x) * 4;
                const int want = frame == 1 ? Linear(stored, 512, 400)
                                 : frame == 2 ? Sigmoid(stored, 512, 400)
                                              : LinearExact(stored, 512, 400);
                const int got = GreyAt(pane.Image.Picture, x, y);
                if (got != want && ++wrong <= 5) ADD_FAILURE() << "stored " << stored << " shows " << got << ", not " << want;
            }
        }
    }
}

// ------------------------------------------------------------------------- filters kept

std::vector<uint8_t> Bits(const TPicture& pic) { return pic.bits; }

// A CR image without a window of its own (MONOCHROME1, 16 and 8 bits), softened: switching the
// recommended window off and on again, and a frame-scroll drag that stays on its one frame,
// change neither window nor frame, so the soft picture and samples stay; a reload brings the raw
// ones back. Alike in a pane that carries the series' window to its next image and in one that
// does not (as the view manager sets its panes up).
TEST(PaneFileView, ARedisplayOfTheSameWindowAndFrameKeepsTheFilter) {
    // The presentation states of the view manager's panes are datasets of the outside library.
    test::LoadDicomLibrary();
    test::ScopedTempDir dir;
    const std::string make = std::string(kDatasetScript) +
                             "bits = int(sys.argv[2])\n"
                             "d = dataset(sys.argv[1], 24, 32, 'CR')\n"
                             "y, x = np.indices((24, 32))\n"
                             "a = np.where((x // 3 + y // 3) % 2 == 0, 40, 200) + x + y\n"
                             "grey(d, a * 16 if bits == 16 else a, bits, 12 if bits == 16 else 8, 'MONOCHROME1')\n"
                             "save(d)\n"
                             "print('made')\n";
    auto fileOf = [&](int bits) { return dir.File("cr" + std::to_string(bits) + ".dcm"); };
    ASSERT_EQ(test::PythonEach(dir, make, {"'" + fileOf(16) + "' 16", "'" + fileOf(8) + "' 8"}),
              std::vector<std::string>(2, "made"));
    for (int bits : {16, 8}) {
        const std::string file = fileOf(bits);
        // A pane that carries the series' window, one that does not, and one set up as the view
        // manager sets its panes up: no series window, its presentation states (which hold the
        // filter too), no frame scroll bar.
        for (const char* setUp : {"series window", "no series window", "view manager"}) {
            SCOPED_TRACE(testing::Message() << bits << " bits, " << setUp);
            const bool seriesWindow = setUp == std::string("series window"), manager = setUp == std::string("view manager");
            TprivatePRContainer container("123.1234", "xyz", "Tester");
            TdView pane;
            pane.FKeepSeriesWindow = seriesWindow;
            if (manager) {
                pane.FPRContainer = &container;
                pane.FFrameScrollBarAllowed = false;
            }
            ShowAt100(pane, dir, file);
            const std::vector<uint8_t> raw = Bits(pane.Image.Picture);
            const std::string window = pane.LeftBottomLabel4.Caption;
            pane.DCMSoftenImage(1, false);
            const std::vector<uint8_t> soft = Bits(pane.Image.Picture);
            const std::vector<int16_t> soft16 = pane.FBuffer16;
            const std::vector<uint8_t> soft8 = pane.FBuffer8;
            ASSERT_NE(soft, raw);
            struct Step {
                const char* name;
                std::function<void()> run;
            } steps[] = {
                {"recommended window off", [&] { pane.SetDCMuseRecommendedContrast(false); }},
                {"recommended window on", [&] { pane.SetDCMuseRecommendedContrast(true); }},
                {"recommended window off again", [&] { pane.SetDCMuseRecommendedContrast(false); }},
                {"frame-scroll drag on the one frame",
                 [&] {
                     pane.SetTool(kFrameScroll);
                     pane.ImageMouseDown(pane.Image, TMouseButton::mbLeft, ssLeft, 10, 10);
                     pane.ImageMouseMove(pane.Image, ssLeft, 10, 20);
                     pane.ImageMouseUp(pane.Image, TMouseButton::mbLeft, 0, 10, 20);
                     pane.SetTool(0);
                 }},
                {"recommended window on again", [&] { pane.SetDCMuseRecommendedContrast(true); }},
            };
            for (const Step& step : steps) {
                SCOPED_TRACE(step.name);
                step.run();
                EXPECT_EQ(pane.LeftBottomLabel4.Caption, window);
                EXPECT_EQ(pane.FCurrentFrame, 1);
                EXPECT_TRUE(Bits(pane.Image.Picture) == soft) << "the picture is no longer the softened one";
                EXPECT_TRUE(pane.FBuffer16 == soft16 && pane.FBuffer8 == soft8) << "the samples are no longer softened";
            }
            // A reload reads the file again: the filter goes.
            pane.DCMResetAllFilter();
            EXPECT_TRUE(Bits(pane.Image.Picture) == raw);
        }
    }
}

// ------------------------------------------------------------------------ colour default

// A colour image without a window gets the one under which DICOM's linear function leaves every
// level 0..255 exactly as it is, before any rounding (worked out here: centre 128 and width 256
// do; under 128 and 255 only the rounding brings the levels back), at load and after the
// recommended-window switch alike, with the same corner text, and the picture is the file's
// samples.
TEST(PaneFileView, AColourImageWithoutAWindowIsShownAsItIs) {
    int moved256 = 0, moved255 = 0;
    for (int v = 0; v <= 255; ++v) {
        moved256 += !LinearKeeps(v, 128, 256);
        moved255 += !LinearKeeps(v, 128, 255);
    }
    ASSERT_EQ(moved256, 0);
    ASSERT_GT(moved255, 0);
    test::ScopedTempDir dir;
    const std::string file = dir.File("rgb.dcm");
    const std::string make = std::string(kDatasetScript) +
                             "d = dataset(sys.argv[1], 8, 32)\n"
                             "d.SamplesPerPixel = 3; d.PhotometricInterpretation = 'RGB'; d.PlanarConfiguration = 0\n"
                             "d.BitsAllocated = 8; d.BitsStored = 8; d.HighBit = 7; d.PixelRepresentation = 0\n"
                             "a = (np.arange(8 * 32 * 3).reshape(8, 32, 3) * 7 + np.array([0, 1, 255])) % 256\n"
                             "a[0, 0] = [0, 1, 255]; a[0, 1] = [255, 254, 0]\n"
                             "d.PixelData = a.astype('u1').tobytes()\n"
                             "save(d)\n"
                             "print('made')\n";
    ASSERT_EQ(Python(dir, make, "'" + file + "'"), "made");
    auto samples = [](int x, int y, int ch) {
        if (y == 0 && x == 0) return std::vector<int>{0, 1, 255}[ch];
        if (y == 0 && x == 1) return std::vector<int>{255, 254, 0}[ch];
        return ((((y * 32 + x) * 3 + ch) * 7) + std::vector<int>{0, 1, 255}[ch]) % 256;
    };
    TdView pane;
    ShowAt100(pane, dir, file);
    for (const char* step : {"loaded", "recommended window off", "recommended window on"}) {
        SCOPED_TRACE(step);
        if (std::string(step) == "recommended window off") pane.SetDCMuseRecommendedContrast(false);
        if (std::string(step) == "recommended window on") pane.SetDCMuseRecommendedContrast(true);
        EXPECT_EQ(pane.LeftBottomLabel4.Caption, "W256 / C128");
        const TPicture& pic = pane.Image.Picture;
        ASSERT_EQ(pic.format, TPixelFormat::RGB24);
        ASSERT_EQ(pic.width, 32);
        ASSERT_EQ(pic.height, 8);
        int wrong = 0;
        for (int y = 0; y < 8; ++y)
            for (int x = 0; x < 32; ++x)
                for (int ch = 0; ch < 3; ++ch)
                    if (pic.Row(y)[3 * x + ch] != samples(x, y, ch) && ++wrong <= 5)
                        ADD_FAILURE() << x << "," << y << " channel " << ch << " is " << int{pic.Row(y)[3 * x + ch]}
                                      << ", the file's " << samples(x, y, ch);
    }
}

}  // namespace
}  // namespace vex
