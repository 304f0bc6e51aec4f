// Frame grids (DCMSetMosaic) over colour and multi-frame images: whatever buffer a frame lands in
// (grey, samples, colour, a lossy decoder's picture), the stretch reads only bytes the buffer
// holds, and the picture shows the grid or the frame alone, never garbage.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>
#include <tuple>

#include "ViewerPlugin/view/pane/TdView.h"
#include "ViewerPlugin/view/tools/ToolIds.h"
#include "platform/DebugOutput.h"
#include "tests/view/image/DecoderTestSupport.h"
#include "tests/view/pane/PaneLoadSupport.h"
#include "tests/view/pane/ShapedImages.h"

namespace vex {
namespace {

struct TGridCase {
    int32_t Rows, Cols;
};
constexpr TGridCase kGrids[] = {{1, 2}, {2, 1}, {2, 2}, {3, 3}, {1, 1}};

// The picture the pane shows is consistent with the buffer it was drawn from.
void ExpectConsistent(const TdView& pane) {
    const int64_t cells = int64_t{pane.FBufferColumns} * pane.FBufferRows;
    if (pane.FCount24 > 0) {
        EXPECT_GE(static_cast<int64_t>(pane.FBuffer24.size()), 3 * cells);
    } else if (pane.FCount16 > 0) {
        EXPECT_GE(static_cast<int64_t>(pane.FBuffer16.size()), cells);
    } else if (pane.FCount8 > 0) {
        EXPECT_GE(static_cast<int64_t>(pane.FBuffer8.size()), cells);
    }
    const TPicture& pic = pane.Image.Picture;
    if (pic.width > 0) {
        EXPECT_GE(pic.bits.size(), static_cast<size_t>(pic.stride) * static_cast<size_t>(pic.height));
    }
}

class PaneFrameGrid : public ::testing::Test {
protected:
    void SetUp() override {
        test::LoadDicomLibrary();
        pane_.SetPaneBounds(0, 0, 300, 300);
        pane_.SetDayCacheFolder(dir_.Path());
    }
    // Every grid at two zooms, first from frame 1 then from the last frame.
    void RunGrids(const std::string& file) {
        for (const TGridCase& g : kGrids) {
            for (int zoom : {100, 150}) {
                SCOPED_TRACE(testing::Message() << file << " grid " << g.Rows << "x" << g.Cols << " zoom " << zoom);
                TdView pane;
                pane.SetPaneBounds(0, 0, 300, 300);
                pane.SetDayCacheFolder(dir_.Path());
                if (!pane.SetDCMfilename(file)) continue;  // files the pane refuses are the loading tests' matter
                pane.FDCMbestFitZoom = false;
                pane.FDCMzoomPct = zoom;
                pane.DCMSetMosaic(g.Rows, g.Cols);
                ExpectConsistent(pane);
                pane.RedrawImage();
                ExpectConsistent(pane);
                if (pane.DCMgetZDim() > 1) {
                    pane.FCurrentFrame = pane.DCMgetZDim();
                    pane.DCMSetMosaic(g.Rows, g.Cols);
                    ExpectConsistent(pane);
                }
            }
        }
    }

    test::ScopedTempDir dir_;
    TdView pane_;
};

TEST_F(PaneFrameGrid, PydicomColourAndMultiFrameFilesInEveryGrid) {
    for (const char* name :
         {"SC_rgb_rle_2frame.dcm", "SC_rgb_rle_16bit_2frame.dcm", "SC_rgb_rle_32bit_2frame.dcm", "SC_rgb_rle.dcm",
          "SC_rgb_small_odd.dcm", "SC_rgb_jpeg_dcmtk.dcm", "SC_rgb_jpeg_gdcm.dcm", "SC_ybr_full_422_uncompressed.dcm",
          "ExplVR_BigEnd.dcm", "rtdose.dcm", "rtdose_rle.dcm", "CT_small.dcm", "MR_small.dcm"})
        RunGrids(test::PydicomFile(name));
}

TEST_F(PaneFrameGrid, TwoColourFramesShowTheCurrentFrameAlone) {
    // The grid tiles grey samples; a colour frame is shown alone at its own size.
    ASSERT_TRUE(pane_.SetDCMfilename(test::PydicomFile("SC_rgb_rle_2frame.dcm") + "#FRM2"));
    pane_.FDCMbestFitZoom = false;
    pane_.FDCMzoomPct = 100;
    pane_.RedrawImage();
    const std::vector<uint8_t> frame2 = pane_.Image.Picture.bits;
    pane_.DCMSetMosaic(1, 2);
    EXPECT_EQ(pane_.FCurrentFrame, 2);
    EXPECT_EQ(pane_.Image.Picture.width, 100);
    EXPECT_EQ(pane_.Image.Picture.height, 100);
    EXPECT_EQ(pane_.Image.Picture.bits, frame2);
}

// Two frames of 8-bit samples written here, then encoded lossy (baseline) and lossless by dcmcjpeg:
// a lossy frame arrives as a decoded picture in the colour buffer, with the grid's grey buffer
// beside it.
TEST_F(PaneFrameGrid, JpegMultiFrameFilesInEveryGrid) {
    for (int samples : {1, 3}) {
        test::TImageSpec shape;
        shape.Rows = 40;
        shape.Columns = 48;
        shape.Frames = 2;
        shape.Samples = samples;
        const auto px = test::SamplesToBytes(test::TestSamples(shape.Rows * shape.Frames, shape.Columns, samples, 8, 7), 8);
        const std::string src = dir_.File("grid" + std::to_string(samples) + ".dcm");
        test::WriteUncompressedDicom(src, shape, px);
        RunGrids(src);
        for (const char* mode : {"+eb", "+el"}) {
            const std::string enc = dir_.File("grid" + std::to_string(samples) + mode + ".dcm");
            ASSERT_TRUE(test::RunTool(std::string("dcmcjpeg ") + mode + " " + src + " " + enc));
            RunGrids(enc);
        }
    }
}

// The usual CT storage: unsigned 12-bit samples with an intercept of -1024, here three frames of
// 24 x 17 with air (-1000, stored 24) along the top row and bone above 1000 further down.
class CtStyleGrid : public ::testing::Test {
protected:
    static constexpr int kCols = 24, kRows = 17, kFrames = 3;
    static int Stored(int f, int x, int y) { return y == 0 ? 24 : (24 + 53 * x + 211 * y + 700 * f) % 4096; }

    void SetUp() override {
        test::LoadDicomLibrary();
        file_ = dir_.File("ct3.dcm");
        test::WriteCtStyleDicom(file_, kRows, kCols, kFrames, Stored);
        pane_.SetPaneBounds(0, 0, 300, 300);
        pane_.SetDayCacheFolder(dir_.Path());
        ASSERT_TRUE(pane_.SetDCMfilename(file_));
        pane_.FDCMbestFitZoom = false;
        pane_.FDCMzoomPct = 100;
    }
    // Grey level at (x, y) of the picture, drawn with a soft-tissue window.
    int Grey(int x, int y) const {
        const TPicture& p = pane_.Image.Picture;
        const uint8_t* row = p.Row(y);
        return p.format == TPixelFormat::Indexed8 ? p.palette[row[x]].r : row[3 * x];
    }
    std::vector<int> Frame(int f) {
        pane_.SetDCMslice(f);
        pane_.SetWindow(400, 40);
        EXPECT_EQ(pane_.Image.Picture.width, kCols);
        EXPECT_EQ(pane_.Image.Picture.height, kRows);
        std::vector<int> out;
        for (int y = 0; y < kRows; ++y)
            for (int x = 0; x < kCols; ++x) out.push_back(Grey(x, y));
        return out;
    }
    // Tile t (from 0) of a 1-row grid, in the layout of a single frame.
    std::vector<int> Tile(int t) const {
        std::vector<int> out;
        for (int y = 0; y < kRows; ++y)
            for (int x = 0; x < kCols; ++x) out.push_back(Grey(7 + t * (kCols + 7) + x, 7 + y));
        return out;
    }

    test::ScopedTempDir dir_;
    std::string file_;
    TdView pane_;
};

TEST_F(CtStyleGrid, EachTileIsTheFrameAloneAndTheFrameAfterTheGridToo) {
    const std::vector<int> frames[] = {Frame(1), Frame(2), Frame(3)};
    EXPECT_EQ(frames[0][0], 0);                      // air is black
    EXPECT_EQ(frames[0][kCols * 12 + 20], 255);      // stored 3616: bone is white
    pane_.SetDCMslice(1);
    pane_.DCMSetMosaic(1, kFrames);
    pane_.SetWindow(400, 40);
    ASSERT_EQ(pane_.Image.Picture.width, kFrames * (kCols + 7) + 7);
    ASSERT_EQ(pane_.Image.Picture.height, kRows + 14);
    for (int t = 0; t < kFrames; ++t) EXPECT_EQ(Tile(t), frames[t]) << "tile " << t;
    // Frame after frame: the grid follows the slice.
    pane_.SetDCMslice(2);
    pane_.SetWindow(400, 40);
    EXPECT_EQ(Tile(0), frames[1]);
    EXPECT_EQ(Tile(1), frames[2]);
    // Back to one frame: the image's rescale is as the file has it.
    pane_.DCMSetMosaic(1, 1);
    EXPECT_FLOAT_EQ(pane_.DicomInfo().RescaleIntercept, -1024.0f);
    EXPECT_FALSE(pane_.DicomInfo().Signed);
    EXPECT_EQ(Frame(3), frames[2]);
    EXPECT_EQ(pane_.GetPixelValue(0, 0), -1000);
}

TEST_F(CtStyleGrid, SavedGridHoldsTheModalityValuesPydicomReads) {
    pane_.SetDCMslice(1);
    pane_.DCMSetMosaic(1, kFrames);
    const std::string saved = dir_.File("grid.dcm");
    ASSERT_EQ(pane_.SaveDicomFile(saved), "");
    // pydicom's modality values of the whole saved picture, row by row.
    std::ofstream(dir_.File("values.py"))
        << "import sys, pydicom\n"
           "d = pydicom.dcmread(sys.argv[1])\n"
           "s, i = float(d.get('RescaleSlope', 1)), float(d.get('RescaleIntercept', 0))\n"
           "print(d.Columns, d.Rows)\n"
           "print(' '.join(str(round(v * s + i)) for v in d.pixel_array.ravel()))\n";
    std::istringstream out(test::CommandOutput("/usr/bin/python3 " + dir_.File("values.py") + " " + saved));
    int cols = 0, rows = 0;
    out >> cols >> rows;
    ASSERT_EQ(cols, kFrames * (kCols + 7) + 7);
    ASSERT_EQ(rows, kRows + 14);
    std::vector<int> values(static_cast<size_t>(cols) * rows);
    for (int& v : values) out >> v;
    ASSERT_TRUE(out);
    for (int t = 0; t < kFrames; ++t)
        for (int y = 0; y < kRows; ++y)
            for (int x = 0; x < kCols; ++x)
                ASSERT_EQ(values[static_cast<size_t>(7 + y) * cols + 7 + t * (kCols + 7) + x], Stored(t, x, y) - 1024)
                    << "tile " << t << " at " << x << "," << y;
}

TEST_F(CtStyleGrid, AGridOfMoreCellsThanAnImageHasFramesIsRefused) {
    const std::vector<int> before = Frame(2);
    std::vector<std::string> log;
    auto previous = platform::SetDebugSink([&](std::string_view line) { log.emplace_back(line); });
    pane_.DCMSetMosaic(46341, 46341);  // rows x cols beyond 32 bits
    pane_.DCMSetMosaic(1, TdView::kMaxGridTiles + 1);
    platform::SetDebugSink(previous);
    EXPECT_EQ(pane_.FFrameMosaicRows, 1);
    EXPECT_EQ(pane_.FFrameMosaicCols, 1);
    EXPECT_EQ(pane_.DCMslice(), 2);
    EXPECT_EQ(Frame(2), before);
    EXPECT_EQ(std::count_if(log.begin(), log.end(),
                            [](const std::string& l) { return l.find("[DCMSetMosaic]") != std::string::npos; }),
              2);
}

// A frame grid's numbers name the frames under them. Ten frames of 48 x 40, each one value of its
// own (100 f + 10; frame 1 holds one brighter sample, so the gaps, which take frame 1's largest,
// are no frame). A grid shows the frames counted on from the current one, one a tile, row by row,
// and each number "f:10" stands over the tile of frame f, whatever the turn, mirror and zoom: the
// sample under the middle and the corners of each number's box is frame f's.
class GridNumbers : public ::testing::Test {
protected:
    static constexpr int kCols = 48, kRows = 40, kFrames = 10;
    static int Stored(int f, int x, int y) { return f == 0 && x == 0 && y == 0 ? 5000 : 100 * (f + 1) + 10; }

    void SetUp() override {
        test::TShapedImage s;
        s.Columns = kCols;
        s.Rows = kRows;
        s.Frames = kFrames;
        s.Stored = Stored;
        file_ = dir_.File("ten.dcm");
        test::WriteShapedImage(file_, s);
    }
    // The numbers drawn, each with the frame it names and the middle of its box on the picture.
    struct Number {
        int Frame;
        std::vector<std::pair<double, double>> Probes;
    };
    static std::vector<Number> Numbers(const TdView& pane) {
        std::vector<Number> out;
        for (const TCanvasCommand& c : pane.FImageDrawing.CommandsOf(TCanvasOp::Text)) {
            const size_t colon = c.Text.find(':');
            if (colon == std::string::npos) continue;
            EXPECT_EQ(c.Text.substr(colon + 1), std::to_string(kFrames));
            const double w = static_cast<double>(TRecordingCanvas::CharWidth(c.Font)) * static_cast<double>(c.Text.size());
            const double h = TRecordingCanvas::LineHeight(c.Font);
            const double x = c.Points[0].X, y = c.Points[0].Y;
            out.push_back({std::stoi(c.Text.substr(0, colon)),
                           {{x + w / 2, y + h / 2}, {x + 1, y + 1}, {x + w - 2, y + 1}, {x + 1, y + h - 2}, {x + w - 2, y + h - 2}}});
        }
        return out;
    }

    test::ScopedTempDir dir_;
    std::string file_;
};

TEST_F(GridNumbers, EachNumberStandsOverTheFrameItNames) {
    struct Grid {
        int rows, cols, first;
    } grids[] = {{2, 2, 1}, {3, 3, 1}, {2, 2, 9}, {1, 3, 4}, {3, 4, 1}};
    struct View {
        double angle;
        bool right, down;
    } views[] = {{0, false, false}, {90, false, false}, {180, false, false}, {270, false, false}, {0, true, false},
                 {0, false, true},  {90, true, false},  {45, false, false}, {30, false, true}, {315, true, false}};
    for (const Grid& g : grids) {
        for (const View& v : views) {
            for (int zoom : {100, 150}) {
                SCOPED_TRACE(testing::Message() << g.rows << "x" << g.cols << " from " << g.first << ", angle " << v.angle
                                                << (v.right ? " mirrored" : "") << (v.down ? " upside down" : "")
                                                << ", zoom " << zoom);
                TdView pane;
                pane.SetPaneBounds(0, 0, 400, 400);
                pane.SetDayCacheFolder(dir_.Path());
                ASSERT_TRUE(pane.SetDCMfilename(file_ + "#FRM" + std::to_string(g.first)));
                pane.FDCMbestFitZoom = false;
                pane.SetDCMoverlayOn(true);
                pane.SetDCMzoomPct(zoom);
                pane.DCMSetMosaic(g.rows, g.cols);
                if (v.right) pane.SetDCMflipImageRight(true);
                if (v.down) pane.SetDCMflipImageDown(true);
                if (v.angle != 0) pane.SetDCMimageRotationAngle(v.angle);
                pane.RedrawImage();
                // The frames the grid shows: counted on from the first, one a tile.
                std::vector<int> expected;
                for (int f = g.first; f <= kFrames && f < g.first + g.rows * g.cols; ++f) expected.push_back(f);
                const std::vector<Number> numbers = Numbers(pane);
                std::vector<int> named;
                for (const Number& n : numbers) named.push_back(n.Frame);
                std::sort(named.begin(), named.end());
                EXPECT_EQ(named, expected);
                for (const Number& n : numbers) {
                    for (const auto& [px, py] : n.Probes) {
                        const int bx = static_cast<int>(std::floor(px * 100 / zoom));
                        const int by = static_cast<int>(std::floor(py * 100 / zoom));
                        EXPECT_EQ(pane.GetPixelValue(bx, by), 100 * n.Frame + 10)
                            << "number " << n.Frame << " at " << px << "," << py;
                    }
                }
            }
        }
    }
}

// Each tile holds the frame the grid rule gives it, sample for sample, in the unturned grid.
TEST_F(GridNumbers, TilesHoldTheFramesCountedOn) {
    TdView pane;
    pane.SetPaneBounds(0, 0, 400, 400);
    pane.SetDayCacheFolder(dir_.Path());
    ASSERT_TRUE(pane.SetDCMfilename(file_ + "#FRM3"));
    pane.DCMSetMosaic(2, 3);
    for (int cell = 0; cell < 6; ++cell) {
        const int frame = 3 + cell;
        const int x0 = 7 + cell % 3 * (kCols + 7), y0 = 7 + cell / 3 * (kRows + 7);
        for (const auto& [x, y] : {std::pair{0, 0}, std::pair{kCols - 1, 0}, std::pair{kCols / 2, kRows - 1}})
            EXPECT_EQ(pane.GetPixelValue(x0 + x, y0 + y), Stored(frame - 1, x, y)) << "cell " << cell;
    }
}

// A distance drawn on a tile of a frame grid belongs to that tile's frame, in the frame's own
// image pixels: shown there with the grid switched off, and over its tile again on a turned and
// mirrored grid (where the test works out by itself where the tile's points lie).
TEST_F(GridNumbers, ADistanceOnATileIsStoredForItsFrame) {
    const std::string uid = test::TShapedImage{}.SopInstance;
    std::vector<std::string> list;
    TdView pane;
    pane.SetPaneBounds(0, 0, 400, 400);
    pane.SetDayCacheFolder(dir_.Path());
    ASSERT_TRUE(pane.SetDCMfilename(file_));
    pane.FDCMbestFitZoom = false;
    pane.SetDCMzoomPct(100);
    pane.MsmtList = &list;
    pane.DCMSetMosaic(2, 2);
    pane.SetTool(kDistance);
    auto drag = [&](TPoint a, TPoint b) {
        pane.ImageMouseDown(pane.Image, TMouseButton::mbLeft, ssLeft, a.X, a.Y);
        pane.ImageMouseMove(pane.Image, ssLeft, (a.X + b.X) / 2, (a.Y + b.Y) / 2);
        pane.ImageMouseMove(pane.Image, ssLeft, b.X, b.Y);
        pane.ImageMouseUp(pane.Image, TMouseButton::mbLeft, 0, b.X, b.Y);
    };
    // Tile 1 at (7, 7), tile 4 at (7 + 55, 7 + 47): image points (3, 2) and (15, 8) of each.
    const TPoint tile[] = {{7, 7}, {62, 7}, {7, 54}, {62, 54}};
    drag({tile[0].X + 3, tile[0].Y + 2}, {tile[0].X + 15, tile[0].Y + 8});
    drag({tile[3].X + 3, tile[3].Y + 2}, {tile[3].X + 15, tile[3].Y + 8});
    // The second line ends past its tile, in the gap: it is kept inside its frame.
    drag({tile[1].X + 40, tile[1].Y + 30}, {tile[1].X + 52, tile[1].Y + 45});
    ASSERT_EQ(list.size(), 3u);
    const struct {
        int frame;
        TPoint a, b;
    } stored[] = {{1, {3, 2}, {15, 8}}, {4, {3, 2}, {15, 8}}, {2, {40, 30}, {48, 40}}};
    for (size_t i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        TMsmtRecord rec;
        std::string error;
        ASSERT_TRUE(ParseMsmtRecord(list[i], rec, error)) << error;
        EXPECT_EQ(rec.Key, uid + "#" + std::to_string(stored[i].frame));
        ASSERT_EQ(rec.Points.size(), 2u);
        EXPECT_EQ(rec.Points[0], stored[i].a);
        EXPECT_EQ(rec.Points[1], stored[i].b);
    }
    auto lines = [&] {
        std::vector<std::pair<TPoint, TPoint>> out;
        for (const TCanvasCommand& c : pane.FImageDrawing.CommandsOf(TCanvasOp::Line)) out.push_back({c.Points[0], c.Points[1]});
        std::sort(out.begin(), out.end(), [](const auto& x, const auto& y) {
            return std::tie(x.first.X, x.first.Y) < std::tie(y.first.X, y.first.Y);
        });
        return out;
    };
    // One frame alone: its line where its points are.
    pane.DCMSetMosaic(1, 1);
    for (int frame : {1, 4}) {
        pane.SetDCMslice(frame);
        pane.RedrawImage();
        pane.DisplayMeasurements();
        EXPECT_EQ(lines(), (std::vector<std::pair<TPoint, TPoint>>{{{3, 2}, {15, 8}}})) << "frame " << frame;
    }
    // The grid again from frame 1, mirrored and turned a quarter clockwise: a grid point (x, y)
    // mirrors to (W - x, y) and turns to (H - y, W - x), W x H being the grid's 117 x 101.
    pane.SetDCMslice(1);
    pane.DCMSetMosaic(2, 2);
    pane.SetDCMflipImageRight(true);
    pane.SetDCMimageRotationAngle(90);
    pane.RedrawImage();
    pane.DisplayMeasurements();
    const int W = 2 * (kCols + 7) + 7, H = 2 * (kRows + 7) + 7;
    auto shown = [&](int t, TPoint p) { return TPoint{H - (tile[t].Y + p.Y), W - (tile[t].X + p.X)}; };
    std::vector<std::pair<TPoint, TPoint>> expected = {{shown(0, {3, 2}), shown(0, {15, 8})},
                                                      {shown(3, {3, 2}), shown(3, {15, 8})},
                                                      {shown(1, {40, 30}), shown(1, {48, 40})}};
    std::sort(expected.begin(), expected.end(), [](const auto& x, const auto& y) {
        return std::tie(x.first.X, x.first.Y) < std::tie(y.first.X, y.first.Y);
    });
    EXPECT_EQ(lines(), expected);
    pane.MsmtList = nullptr;
}

// A list of files ("a*b*c") whose rescales differ: each file is shown with its own (stored 10000
// at slope 8 is 80000), and a grid of them holds every tile's values, none clipped to the first
// file's range; the references are the files' own stored values through their own rescale.
TEST(FileListGrid, EachFileKeepsItsOwnRescale) {
    test::ScopedTempDir dir;
    struct File {
        const char* name;
        const char* slope;
        const char* intercept;
        int base;
    } files[] = {{"a.dcm", "1", "0", 1000}, {"b.dcm", "8", "0", 10000}, {"c.dcm", "1", "-1024", 24}};
    std::string list;
    for (const File& f : files) {
        test::TShapedImage s;
        s.Columns = 12;
        s.Rows = 9;
        s.Slope = f.slope;
        s.Intercept = f.intercept;
        const int base = f.base;
        s.Stored = [base](int, int x, int y) { return base + x + 2 * y; };
        s.SopInstance = std::string("1.2.826.0.1.3680043.2.1143.9.") + std::to_string(&f - files + 2);
        const std::string path = dir.File(f.name);
        test::WriteShapedImage(path, s);
        list += (list.empty() ? "" : "*") + path;
    }
    auto value = [&](size_t file, int x, int y) {
        return (files[file].base + x + 2 * y) * std::stoi(files[file].slope) + std::stoi(files[file].intercept);
    };
    TdView pane;
    pane.SetPaneBounds(0, 0, 400, 400);
    pane.SetDayCacheFolder(dir.Path());
    ASSERT_TRUE(pane.SetDCMfilename(list));
    for (int file : {1, 2, 3, 1}) {
        pane.SetDCMslice(file);
        for (const auto& [x, y] : {std::pair{0, 0}, std::pair{11, 8}, std::pair{5, 3}})
            EXPECT_EQ(pane.GetPixelValue(x, y), value(size_t(file - 1), x, y)) << "file " << file << " at " << x << "," << y;
    }
    // A grid of the three: 80000 and -1000 side by side, each within half a step of the scale the
    // grid takes to hold them all.
    pane.SetDCMslice(1);
    pane.DCMSetMosaic(1, 3);
    for (size_t t = 0; t < 3; ++t)
        for (const auto& [x, y] : {std::pair{0, 0}, std::pair{11, 8}, std::pair{5, 3}})
            EXPECT_NEAR(pane.GetPixelValue(7 + int(t) * (12 + 7) + x, 7 + y), value(t, x, y), 1.0)
                << "tile " << t << " at " << x << "," << y;
}

// An enhanced CT or MR whose frames carry rescales of their own: a grid holds every tile on its
// first tile's scale, each tile's values being its own frame's (stored value through that frame's
// rescale), as each frame shows alone, also after the grid. The cases that share the slope and
// differ only in the intercept need each tile brought to the grid's scale as much as the others.
// The script writes argv[1], four 14 x 9 frames (argv[2] "1": signed 16-bit MR, else unsigned
// 12-bit CT) of the slopes argv[3] and intercepts argv[4] (comma-separated, one a frame), instance
// UID ending in argv[5]; pydicom reads it back and prints one line a frame: slope, intercept,
// then the stored values row by row.
const char* const kEnhancedGridScript = R"(
import sys, numpy as np, pydicom
from pydicom.dataset import Dataset, FileDataset, FileMetaDataset
path, signed = sys.argv[1], sys.argv[2] == '1'
slopes, intercepts = sys.argv[3].split(','), sys.argv[4].split(',')
frames = len(slopes)
sop = '1.2.840.10008.5.1.4.1.1.2.1' if not signed else '1.2.840.10008.5.1.4.1.1.4.1'
uid = '1.2.826.0.1.3680043.2.1143.53.' + sys.argv[5]
m = FileMetaDataset()
m.TransferSyntaxUID = '1.2.840.10008.1.2.1'
m.MediaStorageSOPClassUID = sop
m.MediaStorageSOPInstanceUID = uid
d = FileDataset(path, {}, file_meta=m, preamble=b'\0' * 128)
d.is_little_endian = True; d.is_implicit_VR = False
d.SOPClassUID = sop; d.SOPInstanceUID = uid
d.PatientName = 'Grid^Rescales'; d.Modality = 'MR' if signed else 'CT'
d.StudyInstanceUID = '1.2.826.0.1.3680043.2.1143.53'
d.SeriesInstanceUID = uid + '.0'
d.Rows, d.Columns = 9, 14
d.SamplesPerPixel = 1; d.PhotometricInterpretation = 'MONOCHROME2'
d.BitsAllocated = 16; d.BitsStored = 16 if signed else 12; d.HighBit = d.BitsStored - 1
d.PixelRepresentation = 1 if signed else 0
y, x = np.indices((9, 14))
base = -300 if signed else 200
a = np.concatenate([base + 7 * x + 41 * y + 13 * f for f in range(frames)])
d.PixelData = a.astype('<i2' if signed else '<u2').tobytes()
d.NumberOfFrames = frames
shared = Dataset()
o = Dataset(); o.ImageOrientationPatient = [1, 0, 0, 0, 1, 0]
shared.PlaneOrientationSequence = [o]
s = Dataset(); s.PixelSpacing = [0.5, 0.5]; s.SliceThickness = 2
shared.PixelMeasuresSequence = [s]
v = Dataset(); v.WindowCenter = 0; v.WindowWidth = 1000
shared.FrameVOILUTSequence = [v]
d.SharedFunctionalGroupsSequence = [shared]
items = []
for f in range(frames):
    item = Dataset()
    p = Dataset(); p.ImagePositionPatient = [-10, -20, 2 * f]
    item.PlanePositionSequence = [p]
    r = Dataset(); r.RescaleSlope = slopes[f]; r.RescaleIntercept = intercepts[f]; r.RescaleType = 'US'
    item.PixelValueTransformationSequence = [r]
    items.append(item)
d.PerFrameFunctionalGroupsSequence = items
d.save_as(path, write_like_original=False)
r = pydicom.dcmread(path)
a = r.pixel_array
for f in range(frames):
    t = r.PerFrameFunctionalGroupsSequence[f].PixelValueTransformationSequence[0]
    print(int(t.RescaleSlope), int(t.RescaleIntercept), *a[f].ravel().tolist())
)";

TEST(EnhancedFrameGrid, EachTileHoldsItsOwnFramesValues) {
    test::LoadDicomLibrary();
    test::ScopedTempDir dir;
    constexpr int kCols = 14, kRows = 9;
    const struct {
        const char* what;
        bool isSigned;
        const char* slopes;
        const char* intercepts;
        int tolerance;  // half the grid's step where an intercept is no multiple of the slope
    } cases[] = {
        {"a CT whose frames share the slope, intercepts apart", false, "1,1,1,1", "-1024,-1000,-1100,-990", 0},
        {"signed MR samples of a shared slope, intercepts apart", true, "3,3,3,3", "0,30,-60,90", 0},
        {"a shared slope, intercepts apart by less than a step", true, "2,2,2,2", "0,5,-3,1", 1},
        {"slopes and intercepts apart", false, "1,2,1,3", "-1024,-2048,-1000,0", 1},
    };
    const std::string script = dir.File("grid.py");
    const std::string text = kEnhancedGridScript;
    test::WriteFileBytes(script, std::vector<unsigned char>(text.begin(), text.end()));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string file = dir.File(std::string("grid") + std::to_string(&c - cases) + ".dcm");
        std::istringstream out(test::CommandOutput("/usr/bin/python3 '" + script + "' '" + file + "' " +
                                                   (c.isSigned ? "1 " : "0 ") + c.slopes + " " + c.intercepts + " " +
                                                   std::to_string(&c - cases + 1) + " 2>&1"));
        // Each frame's modality values, from pydicom's rescale and stored values.
        std::vector<std::vector<int>> values;
        for (std::string line; std::getline(out, line);) {
            std::istringstream in(line);
            int slope = 0, intercept = 0;
            ASSERT_TRUE(in >> slope >> intercept) << line;
            std::vector<int> frame;
            for (int stored = 0; in >> stored;) frame.push_back(stored * slope + intercept);
            ASSERT_EQ(frame.size(), size_t{kCols * kRows});
            values.push_back(std::move(frame));
        }
        ASSERT_EQ(values.size(), 4u);
        TdView pane;
        pane.SetPaneBounds(0, 0, 400, 400);
        pane.SetDayCacheFolder(dir.Path());
        ASSERT_TRUE(pane.SetDCMfilename(file));
        auto expectTiles = [&](int first, int cellsAcross, int tiles) {
            int wrong = 0;
            for (int t = 0; t < tiles; ++t) {
                const std::vector<int>& want = values[static_cast<size_t>(first - 1 + t)];
                const int x0 = tiles > 1 ? 7 + t % cellsAcross * (kCols + 7) : 0;
                const int y0 = tiles > 1 ? 7 + t / cellsAcross * (kRows + 7) : 0;
                for (int y = 0; y < kRows; ++y)
                    for (int x = 0; x < kCols; ++x) {
                        const int value = pane.GetPixelValue(x0 + x, y0 + y);
                        const int own = want[static_cast<size_t>(y * kCols + x)];
                        if (std::abs(value - own) > c.tolerance && ++wrong <= 3)
                            ADD_FAILURE() << "frame " << first + t << " at " << x << "," << y << " reads " << value
                                          << ", its own value " << own;
                    }
            }
        };
        // Grids from the first frame and from a later one (whose rescale the grid then takes),
        // each frame alone after them.
        pane.DCMSetMosaic(2, 2);
        expectTiles(1, 2, 4);
        pane.DCMSetMosaic(1, 1);
        expectTiles(1, 1, 1);
        pane.SetDCMslice(2);
        pane.DCMSetMosaic(1, 3);
        expectTiles(2, 3, 3);
        pane.DCMSetMosaic(1, 1);
        expectTiles(2, 1, 1);
        pane.SetDCMslice(4);
        expectTiles(4, 1, 1);
    }
}

}  // namespace
}  // namespace vex
