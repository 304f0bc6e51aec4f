// Saving the shown image: DICOM files checked by dcmdump, dcm2pnm, the header reader and the
// dataset tree; the exports by extension; the raw dump; the saved view state; the raw-to-bitmap
// conversion and the failures that must leave nothing behind.

#include <gtest/gtest.h>

#include <sys/wait.h>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <filesystem>
#include <iterator>
#include <string>
#include <vector>

#include "ViewerPlugin/dicom/DatasetTree.h"
#include "ViewerPlugin/view/image/HeaderReader.h"
#include "ViewerPlugin/view/pane/TdView.h"
#include "tests/support/PythonEach.h"
#include "tests/view/pane/PaneLoadSupport.h"

namespace vex {
namespace {

namespace fs = std::filesystem;

// Runs a shell command with its output thrown away and gives the command's exit code, or -1 when
// the shell did not exit normally. Tests compare the result with 0 for success.
int RunTool(const std::string& command) {
    const int status = std::system((command + " >/dev/null 2>&1").c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::vector<unsigned char> Bytes(const std::string& path) { return test::ReadFileBytes(path); }

class PaneSave : public ::testing::Test {
protected:
    // Each test starts with the DICOM library loaded, a 300 x 300 pane and a cache folder inside
    // the test's temporary directory, which is what dir_.File("") names.
    void SetUp() override {
        test::LoadDicomLibrary();
        pane_.SetPaneBounds(0, 0, 300, 300);
        pane_.SetDayCacheFolder(dir_.File(""));
    }
    void Show(const std::string& name) { ASSERT_TRUE(pane_.SetDCMfilename(test::PydicomFile(name))) << name; }
    // The bytes the pane's buffer holds for the shown frame, as a DICOM file carries them.
    std::vector<unsigned char> BufferBytes() const {
        // Rebuilds the pixel data a saved file should carry, so it can be compared with dcmdump's
        // raw dump and with the header's ImageBytes.
        std::vector<unsigned char> out;
        // Widened before multiplying so that large column and row counts cannot overflow an int.
        const int64_t pixels = int64_t{pane_.FBufferColumns} * pane_.FBufferRows;
        // FCount16 and FCount8 pick the buffer in use. With neither set, the pixels are taken to
        // be RGB in FBuffer24, at 3 bytes each.
        if (pane_.FCount16 > 0) {
            for (int64_t i = 0; i < pixels; ++i) {
                const auto v = static_cast<uint16_t>(pane_.FBuffer16[static_cast<size_t>(i)]);
                out.push_back(static_cast<unsigned char>(v & 0xFF));
                // Sixteen-bit samples go low byte first, the little-endian order that the saved
                // file and dcmdump's dump hold.
                out.push_back(static_cast<unsigned char>(v >> 8));
            }
        } else if (pane_.FCount8 > 0) {
            out.assign(pane_.FBuffer8.begin(), pane_.FBuffer8.begin() + pixels);
        } else {
            out.assign(pane_.FBuffer24.begin(), pane_.FBuffer24.begin() + 3 * pixels);
        }
        // DICOM values have even lengths. The 3 x 3 RGB case gives 27 bytes, so this pads it to
        // 28.
        if (out.size() % 2 != 0) out.push_back(0);
        return out;
    }

    test::ScopedTempDir dir_;
    TdView pane_;
};

// Each case loads a pydicom sample, saves it, and checks the result with DCMTK's tools, this
// code's own header reader and its dataset tree. The expected size is the saved frame's columns,
// rows, samples per pixel and bits allocated.
TEST_F(PaneSave, DicomFilesOfPydicomImagesReadBackWhole) {
    struct Case {
        const char* file;
        int columns, rows, samples, bits;
    } cases[] = {{"CT_small.dcm", 128, 128, 1, 16},
                 {"MR_small.dcm", 64, 64, 1, 16},
                 {"MR_small_bigendian.dcm", 64, 64, 1, 16},
                 {"SC_rgb_small_odd.dcm", 3, 3, 3, 8},
                 {"SC_rgb_rle_2frame.dcm#FRM2", 100, 100, 3, 8}};
    std::vector<std::vector<unsigned char>> mrPixels;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        ASSERT_TRUE(pane_.SetDCMfilename(test::PydicomTestFilesDir() + "/" + c.file));
        // mrPixels gains one entry per case, so its size serves as the case index and keeps each
        // saved file's name distinct.
        const std::string out = dir_.File(std::string("saved_") + std::to_string(mrPixels.size()) + ".dcm");
        ASSERT_EQ(pane_.SaveDicomFile(out), "");
        EXPECT_EQ(RunTool("dcmdump -E '" + out + "'"), 0);
        EXPECT_EQ(RunTool("dcm2pnm '" + out + "' '" + out + ".pnm'"), 0);
        EXPECT_TRUE(fs::exists(out + ".pnm"));

        std::string name = out;
        DICOMdata read;
        ASSERT_TRUE(ReadImageHeader(name, read));
        EXPECT_EQ(read.Columns, c.columns);
        EXPECT_EQ(read.Rows, c.rows);
        EXPECT_EQ(read.SamplesPerPixel, c.samples);
        EXPECT_EQ(read.BitsAllocated, c.bits);
        // The saved file always holds one frame, even when the "#FRM2" suffix picked a frame of
        // the two-frame RLE file.
        EXPECT_EQ(read.Frames, 1);
        // One frame of several is another object than the file: it has an instance UID of its own.
        if (std::string(c.file).find("#FRM") == std::string::npos)
            EXPECT_EQ(read.SOPInstanceUID, pane_.FDicomInfo.SOPInstanceUID);
        else
            EXPECT_NE(read.SOPInstanceUID, pane_.FDicomInfo.SOPInstanceUID);
        EXPECT_EQ(read.SOPClassUID, pane_.FDicomInfo.SOPClassUID);
        EXPECT_EQ(read.RescaleIntercept, pane_.FDicomInfo.RescaleIntercept);
        // ImageBytes must count the padding byte as well, so the odd RGB image reports 28 bytes.
        EXPECT_EQ(read.ImageBytes, static_cast<int32_t>(BufferBytes().size()));
        // The dataset tree reads the same.
        TdcmHdrObj tree;
        tree.SetFilename(out);
        // (0028,0011) is Columns and (0008,0018) is the SOP Instance UID, so the tree must agree
        // with the header reader.
        EXPECT_EQ(tree.GetElementValue(0x0028, 0x0011), std::to_string(c.columns));
        EXPECT_EQ(tree.GetElementValue(0x0008, 0x0018), read.SOPInstanceUID);
        // dcmdump's pixel dump is the buffer.
        const std::string rawDir = dir_.File("raw" + std::to_string(mrPixels.size()));
        fs::create_directory(rawDir);
        // With +W, dcmdump writes the pixel data into rawDir, in a file named after the DICOM file
        // with ".0.raw" added.
        ASSERT_EQ(RunTool("dcmdump +W '" + rawDir + "' '" + out + "'"), 0);
        const std::string raw = rawDir + "/" + fs::path(out).filename().string() + ".0.raw";
        EXPECT_EQ(Bytes(raw), BufferBytes());
        // An empty entry is pushed for every other file, so the index matches the case order:
        // MR_small lands at 1 and its big-endian twin at 2.
        if (std::string(c.file).rfind("MR_small", 0) == 0) mrPixels.push_back(Bytes(raw));
        else mrPixels.emplace_back();
    }
    // Both byte orders of MR_small give the same file pixels.
    ASSERT_GE(mrPixels.size(), 3u);
    // Guards the comparison below, which two empty dumps would pass without proving anything.
    EXPECT_FALSE(mrPixels[1].empty());
    EXPECT_EQ(mrPixels[1], mrPixels[2]);
}

// The saved header is checked against the view's colour scheme and window. Scheme -1 writes
// MONOCHROME1. Widths of 399.5 and 400.5 are both saved as 400, and a width of 0.5 writes no
// (0028,1051) Window Width element at all.
TEST_F(PaneSave, HeaderFollowsTheView) {
    Show("CT_small.dcm");
    struct Case {
        int scheme;
        double width, center;
        const char* photometric;
        const char* savedWidth;
    } cases[] = {{1, 399.5, 40, "MONOCHROME2", "400"}, {-1, 400.5, 40, "MONOCHROME1", "400"}, {1, 0.5, 40, "", ""}};
    for (const Case& c : cases) {
        pane_.FDCMcolorScheme = c.scheme;
        pane_.FDCMwinWidth = c.width;
        pane_.FDCMwinCenter = c.center;
        // The same file name serves every case, and each save replaces the one before.
        const std::string out = dir_.File("view.dcm");
        ASSERT_EQ(pane_.SaveDicomFile(out), "");
        TdcmHdrObj tree;
        tree.SetFilename(out);
        // An empty photometric string in a case stands for the MONOCHROME2 default.
        EXPECT_EQ(tree.GetElementValue(0x0028, 0x0004), c.photometric[0] ? c.photometric : "MONOCHROME2");
        EXPECT_EQ(tree.GetElementValue(0x0028, 0x1051), c.savedWidth);  // none below 1
    }
    // A quarter turn of a 80 x 60 picture saves 60 columns and 80 rows.
    Show("ExplVR_BigEnd.dcm");
    pane_.SetDCMimageRotationAngle(90);
    const std::string turned = dir_.File("turned.dcm");
    ASSERT_EQ(pane_.SaveDicomFile(turned), "");
    std::string name = turned;
    DICOMdata read;
    ASSERT_TRUE(ReadImageHeader(name, read));
    EXPECT_EQ(read.Columns, 60);
    EXPECT_EQ(read.Rows, 80);
    EXPECT_EQ(RunTool("dcmdump -E '" + turned + "'"), 0);
}

// A turned or mirrored image saved: pydicom reads pixels that are the file's own turned as the
// case says (numpy's flips and clockwise quarter turns), an instance UID of its own in the
// dataset and the meta header alike, and a Patient Orientation that names the directions of the
// saved rows and columns, worked out in the script from where each saved pixel came from; after
// a turn by another angle it is left out. Untouched, the file keeps its UID and orientation.
TEST_F(PaneSave, TurnedAndMirroredSavesDescribeTheirPixels) {
    const std::string source = dir_.File("oriented.dcm");
    const std::string make = dir_.File("make.py");
    // The script writes a 24-column, 17-row image of 16-bit samples. Each sample is row * 100 +
    // column, so a saved pixel shows where it came from. It also writes Patient Orientation L\PF
    // and a known instance UID.
    test::WriteFileBytes(make, [] {
        const std::string py =
            "import sys, numpy as np, pydicom\n"
            "from pydicom.dataset import FileDataset, FileMetaDataset\n"
            "m = FileMetaDataset()\n"
            "m.TransferSyntaxUID = '1.2.840.10008.1.2.1'\n"
            "m.MediaStorageSOPClassUID = '1.2.840.10008.5.1.4.1.1.7'\n"
            "m.MediaStorageSOPInstanceUID = '1.2.826.0.1.3680043.2.1143.7.7'\n"
            "d = FileDataset(sys.argv[1], {}, file_meta=m, preamble=b'\\0' * 128)\n"
            "d.is_little_endian = True; d.is_implicit_VR = False\n"
            "d.SOPClassUID = m.MediaStorageSOPClassUID; d.SOPInstanceUID = m.MediaStorageSOPInstanceUID\n"
            "d.PatientName = 'Turn^Test'; d.Modality = 'OT'\n"
            "d.StudyInstanceUID = '1.2.826.0.1.3680043.2.1143.7'; d.SeriesInstanceUID = '1.2.826.0.1.3680043.2.1143.7.1'\n"
            "d.PatientOrientation = ['L', 'PF']\n"
            "d.Rows, d.Columns = 17, 24; d.SamplesPerPixel = 1; d.PhotometricInterpretation = 'MONOCHROME2'\n"
            "d.BitsAllocated = 16; d.BitsStored = 16; d.HighBit = 15; d.PixelRepresentation = 0\n"
            "a = (np.arange(17)[:, None] * 100 + np.arange(24)[None, :]).astype('<u2')\n"
            "d.PixelData = a.tobytes()\n"
            "d.save_as(sys.argv[1], write_like_original=False)\n";
        return std::vector<unsigned char>(py.begin(), py.end());
    }());
    ASSERT_EQ(RunTool("/usr/bin/python3 '" + make + "' '" + source + "'"), 0);
    // Checked for every case in one run of pydicom.
    const std::string check = [] {
        const std::string py =
            "import sys, numpy as np, pydicom\n"
            "o, s = pydicom.dcmread(sys.argv[1]), pydicom.dcmread(sys.argv[2])\n"
            "right, down, quarters = sys.argv[3] == '1', sys.argv[4] == '1', int(sys.argv[5])\n"
            "def moved(a):\n"
            "    if right: a = np.fliplr(a)\n"
            "    if down: a = np.flipud(a)\n"
            "    return np.rot90(a, k=-quarters) if quarters >= 0 else a\n"
            "out = []\n"
            "if s.SOPInstanceUID != s.file_meta.MediaStorageSOPInstanceUID: out.append('meta UID differs')\n"
            "untouched = not right and not down and quarters == 0\n"
            "if (s.SOPInstanceUID == o.SOPInstanceUID) != untouched: out.append('UID ' + s.SOPInstanceUID)\n"
            "po = s.get('PatientOrientation', '')\n"
            "po = list(po) if isinstance(po, pydicom.multival.MultiValue) else ([po] if po else [])\n"
            "if quarters < 0:\n"
            "    if po: out.append('orientation kept after a turn by another angle: ' + repr(po))\n"
            "else:\n"
            "    if not np.array_equal(s.pixel_array, moved(o.pixel_array)): out.append('pixels')\n"
            "    ys, xs = np.indices(o.pixel_array.shape)\n"
            "    ys, xs = moved(ys), moved(xs)\n"
            "    inv = lambda t: t.translate(str.maketrans('LRAPHF', 'RLPAFH'))\n"
            "    r, c = list(o.PatientOrientation)\n"
            "    def direction(dx, dy):\n"
            "        return r if dx == 1 else inv(r) if dx == -1 else c if dy == 1 else inv(c)\n"
            "    want = [direction(xs[0, 1] - xs[0, 0], ys[0, 1] - ys[0, 0]), direction(xs[1, 0] - xs[0, 0], ys[1, 0] - ys[0, 0])]\n"
            "    if po != want: out.append('orientation ' + repr(po) + ' for ' + repr(want))\n"
            "print('; '.join(out) if out else 'OK')\n";
        return py;
    }();
    struct Case {
        bool right, down;
        double angle;
        int quarters;  // -1: not a quarter turn
    } cases[] = {{false, false, 0, 0},  {false, false, 90, 1}, {false, false, 180, 2}, {false, false, 270, 3},
                 {true, false, 0, 0},   {false, true, 0, 0},   {true, false, 90, 1},   {true, true, 270, 3},
                 {false, false, 45, -1}};
    std::vector<std::string> checks;
    // A new pane for each case keeps flips and turns from one case out of the next.
    for (size_t i = 0; i < std::size(cases); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(testing::Message() << "right " << c.right << " down " << c.down << " angle " << c.angle);
        TdView pane;
        pane.SetPaneBounds(0, 0, 300, 300);
        pane.SetDayCacheFolder(dir_.File(""));
        ASSERT_TRUE(pane.SetDCMfilename(source));
        if (c.right) pane.SetDCMflipImageRight(true);
        if (c.down) pane.SetDCMflipImageDown(true);
        if (c.angle != 0) pane.SetDCMimageRotationAngle(c.angle);
        const std::string saved = dir_.File("turned" + std::to_string(i) + ".dcm");
        ASSERT_EQ(pane.SaveDicomFile(saved), "");
        // Builds one argument line per case for PythonEach, with the flags written as 1 or 0 and
        // the quarter count last, in the order the script reads them.
        checks.push_back("'" + source + "' '" + saved + "' " + (c.right ? "1 " : "0 ") + (c.down ? "1 " : "0 ") +
                         std::to_string(c.quarters));
    }
    // In the cases' order: right, down, angle as above.
    EXPECT_EQ(test::PythonEach(dir_, check, checks), std::vector<std::string>(std::size(cases), "OK"));
}

// The format comes from the extension, with case ignored, as "a.JpEg" shows. Only "jpg", "jpeg",
// "tiff" and "bmp" appear here as image formats. ".TIF" and a name with no extension both get the
// raw 16-bit dump, 128 * 128 * 2 = 32768 bytes.
TEST_F(PaneSave, ExportsByExtension) {
    Show("CT_small.dcm");
    struct Case {
        const char* name;
        std::vector<unsigned char> magic;  // empty: the raw dump of 128 x 128 16-bit samples
    } cases[] = {{"a.JpEg", {0xFF, 0xD8}}, {"b.jpg", {0xFF, 0xD8}}, {"c.tiff", {'I', 'I', 42, 0}},
                 {"d.TIFF", {'I', 'I', 42, 0}}, {"e.bmp", {'B', 'M'}}, {"f.TIF", {}}, {"g", {}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string out = dir_.File(c.name);
        ASSERT_EQ(pane_.SaveToFile(out), "");
        const std::vector<unsigned char> bytes = Bytes(out);
        if (c.magic.empty()) {
            EXPECT_EQ(bytes.size(), 128u * 128u * 2u);
        } else {
            ASSERT_GE(bytes.size(), c.magic.size());
            EXPECT_TRUE(std::equal(c.magic.begin(), c.magic.end(), bytes.begin()));
        }
    }
    // The TIFF holds the picture with its marks: the recorded layers reach the burner.
    int burns = 0;
    // The burner is called once for the TIFF export, with both recorded layers and an RGB24
    // picture. The byte it writes must appear in the file, which shows that the burned picture is
    // the one that gets saved.
    pane_.OnBurnMarks = [&](TPicture& picture, const std::vector<const TRecordingCanvas*>& layers) {
        ++burns;
        EXPECT_EQ(layers.size(), 2u);
        EXPECT_EQ(picture.format, TPixelFormat::RGB24);
        picture.Row(0)[0] = 0xAB;
    };
    ASSERT_EQ(pane_.SaveToFile(dir_.File("m.tiff")), "");
    EXPECT_EQ(burns, 1);
    EXPECT_EQ(Bytes(dir_.File("m.tiff"))[40], 0xAB);
    // The HTML form copies the shown file.
    ASSERT_EQ(pane_.SaveToFile(dir_.File("copy.HTM")), "");
    EXPECT_EQ(Bytes(dir_.File("copy.HTM")), Bytes(test::PydicomFile("CT_small.dcm")));
    // "Buffer" writes nothing.
    ASSERT_EQ(pane_.SaveToFile("Buffer"), "");
    EXPECT_FALSE(fs::exists("Buffer"));
}

TEST_F(PaneSave, RawDumpConvertsACopyAndBufferConvertsInPlace) {
    Show("CT_small.dcm");
    const std::vector<int16_t> before = pane_.FBuffer16;
    std::vector<uint16_t> expected;
    // The dump's value is the pixel's value from StoredToValue plus 1024, clamped to 0..65535. A
    // value of -1024 gives 0 and a value of 100 gives 1124.
    for (int32_t i = 0; i < 128 * 128; ++i)
        expected.push_back(static_cast<uint16_t>(
            std::clamp<int64_t>(int64_t{pane_.StoredToValue(pane_.GetStoredPixel(i))} + 1024, 0, 0xFFFF)));
    ASSERT_EQ(pane_.SaveToFile(dir_.File("ct.raw")), "");
    const std::vector<unsigned char> bytes = Bytes(dir_.File("ct.raw"));
    ASSERT_EQ(bytes.size(), expected.size() * 2);
    for (size_t i = 0; i < expected.size(); ++i)
        ASSERT_EQ(bytes[2 * i] | (bytes[2 * i + 1] << 8), expected[i]) << i;
    EXPECT_EQ(pane_.FBuffer16, before);  // the file form leaves the buffer
    ASSERT_EQ(pane_.SaveToFile(dir_.File("again.raw")), "");
    EXPECT_EQ(Bytes(dir_.File("again.raw")), bytes);  // a second dump is the same
    // This conversion rewrites FBuffer16 itself, so afterwards the buffer holds exactly the dumped
    // values.
    ASSERT_EQ(pane_.SaveToFile("Buffer"), "");
    for (size_t i = 0; i < expected.size(); ++i) ASSERT_EQ(static_cast<uint16_t>(pane_.FBuffer16[i]), expected[i]);

    // A signed 12-bit image of another class: -5 becomes 4091; with 16 bits stored it stays.
    for (int bits : {12, 16}) {
        Show("CT_small.dcm");
        pane_.FDicomInfo.SOPClassUID = "1.2.840.10008.5.1.4.1.1.4";
        pane_.FDicomInfo.Signed = true;
        pane_.FDicomInfo.BitsStored = bits;
        pane_.FBuffer16[0] = -5;
        ASSERT_EQ(pane_.SaveToFile(dir_.File("mr.raw")), "");
        const std::vector<unsigned char> mr = Bytes(dir_.File("mr.raw"));
        EXPECT_EQ(mr[0] | (mr[1] << 8), bits == 12 ? 4091 : 0xFFFB);
    }
    // An 8-bit image: exactly its samples.
    pane_.FCount16 = 0;
    pane_.FBuffer8.assign(100, 7);
    pane_.FCount8 = 99;
    ASSERT_EQ(pane_.SaveToFile(dir_.File("eight.raw")), "");
    EXPECT_EQ(Bytes(dir_.File("eight.raw")).size(), 99u);
}

// Every failed save must return a message and leave nothing behind. An existing file of three
// bytes must stay unchanged.
TEST_F(PaneSave, FailuresLeaveNothingBehind) {
    const std::string existing = dir_.File("keep.dcm");
    test::WriteFileBytes(existing, {1, 2, 3});
    // No image.
    EXPECT_NE(pane_.SaveDicomFile(existing), "");
    EXPECT_NE(pane_.SaveToFile(dir_.File("x.jpg")), "");
    EXPECT_NE(pane_.SaveToFile(dir_.File("x.htm")), "");
    EXPECT_EQ(Bytes(existing), (std::vector<unsigned char>{1, 2, 3}));
    EXPECT_FALSE(fs::exists(dir_.File("x.jpg")));
    // A folder that cannot hold the file.
    Show("CT_small.dcm");
    // A path below a regular file cannot be created as a folder.
    const std::string blocked = existing + "/inside.dcm";
    EXPECT_NE(pane_.SaveDicomFile(blocked), "");
    EXPECT_NE(pane_.SaveToFile(existing + "/inside.bmp"), "");
    // Missing parent folders are not created for the save.
    EXPECT_NE(pane_.SaveToFile(dir_.File("missing/folder/x.raw")), "");
    EXPECT_EQ(Bytes(existing), (std::vector<unsigned char>{1, 2, 3}));
    // The HTML copy of a file that went away is reported.
    const std::string local = dir_.File("gone.dcm");
    fs::copy_file(test::PydicomFile("CT_small.dcm"), local);
    ASSERT_TRUE(pane_.SetDCMfilename(local));
    fs::remove(local);
    // The HTML form reads the shown file when it saves, so a file removed after loading makes the
    // save fail.
    EXPECT_NE(pane_.SaveToFile(dir_.File("gone.htm")), "");
    EXPECT_FALSE(fs::exists(dir_.File("gone.htm")));
    // Nothing half-written remains in the folder.
    for (const auto& e : fs::directory_iterator(dir_.Path()))
        EXPECT_EQ(e.path().filename().string().find(".XXXX"), std::string::npos);
}

// Properties taken from one image and applied to another pane bring back the file name, window,
// zoom, image offset and pane size. The 200 x 100 bounds set in between are replaced by the saved
// 300 x 300.
TEST_F(PaneSave, ImagePropertiesRoundTrip) {
    Show("CT_small.dcm");
    pane_.SetWindow(350, 60);
    pane_.SetDCMzoomPct(150);
    // The image offset may be negative, and it must survive the round trip unchanged.
    pane_.Image.Left = 17;
    pane_.Image.Top = -9;
    const TProperties p = pane_.ImageProperties();
    EXPECT_EQ(p.FileName, test::PydicomFile("CT_small.dcm"));
    EXPECT_EQ(p.WindowWidth, 350);
    EXPECT_EQ(p.Zoom, 150);
    EXPECT_EQ(p.PaneWidth, 300);

    Show("MR_small.dcm");
    pane_.SetPaneBounds(0, 0, 200, 100);
    pane_.SetImageProperties(p);
    const TProperties back = pane_.ImageProperties();
    EXPECT_EQ(back.FileName, p.FileName);
    EXPECT_EQ(back.WindowWidth, 350);
    EXPECT_EQ(back.WindowCenter, 60);
    EXPECT_EQ(back.Zoom, 150);
    EXPECT_EQ(back.ImageLeft, 17);
    EXPECT_EQ(back.ImageTop, -9);
    EXPECT_EQ(back.PaneWidth, 300);
    EXPECT_EQ(back.PaneHeight, 300);
}

// A raw file is converted to a BMP using the geometry and start offset from a DICOMdata. The
// conversion also loads the raw file into the pane, as the next checks show.
TEST_F(PaneSave, RawFilesBecomeBitmaps) {
    // Three rows of four 8-bit samples after a 5-byte prefix.
    const std::string raw = dir_.File("image.raw");
    std::vector<unsigned char> data = {9, 9, 9, 9, 9};
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 4; ++c) data.push_back(static_cast<unsigned char>(r * 100 + c));
    test::WriteFileBytes(raw, data);
    DICOMdata info;
    info.Columns = 4;
    info.Rows = 3;
    info.BitsAllocated = 8;
    info.SamplesPerPixel = 1;
    // ImageStart skips the five prefix bytes, so the first sample read is 0.
    info.ImageStart = 5;
    info.LittleEndian = 1;
    // The bitmap's rows are stored bottom-up: its first stored row is the picture's last.
    const auto firstStoredRow = [&](const std::string& bmp) {
        const std::vector<unsigned char> b = Bytes(bmp);
        // In the BMP header, the pixel data offset sits at byte 10 and the bits per pixel at byte
        // 28. Only the low two bytes of the offset are read, which is enough for these small
        // files.
        const uint32_t offset = b[10] | (b[11] << 8);
        const uint32_t bits = b[28];
        return std::make_pair(bits, std::vector<unsigned char>(b.begin() + offset, b.begin() + offset + 4));
    };
    ASSERT_EQ(pane_.ConvertRAW2BMP(raw, dir_.File("plain.bmp"), info, false), "");
    EXPECT_EQ(pane_.GetDCMfilename(), raw);
    EXPECT_EQ(pane_.FBufferColumns, 4);
    const auto plain = firstStoredRow(dir_.File("plain.bmp"));
    ASSERT_EQ(pane_.ConvertRAW2BMP(raw, dir_.File("flipped.bmp"), info, true), "");
    const auto flipped = firstStoredRow(dir_.File("flipped.bmp"));
    EXPECT_EQ(plain.first, flipped.first);
    // Unflipped, the first stored row is the picture's last row (200..203). Flipped, it is the
    // first row (0..3), so the two must differ.
    EXPECT_NE(plain.second, flipped.second);
    // Grey levels rise with the file's row: unflipped, the bottom row is the brightest.
    EXPECT_GT(plain.second[0], flipped.second[0]);

    // Each of these changes makes the data unusable. Four rows of four samples need 16 bytes where
    // only 12 follow the prefix. 60000 x 60000 asks for 3.6e9 bytes. Zero columns and 12 bits
    // allocated are refused. A start at byte 100 lies past the 17-byte file.
    struct Bad {
        const char* name;
        std::function<void(DICOMdata&)> change;
    } bad[] = {{"more rows than the file holds", [](DICOMdata& d) { d.Rows = 4; }},
               {"huge size", [](DICOMdata& d) { d.Columns = 60000, d.Rows = 60000; }},
               {"no columns", [](DICOMdata& d) { d.Columns = 0; }},
               {"12 bits allocated", [](DICOMdata& d) { d.BitsAllocated = 12; }},
               {"start beyond the end", [](DICOMdata& d) { d.ImageStart = 100; }}};
    for (const Bad& b : bad) {
        SCOPED_TRACE(b.name);
        // An image is loaded first, so the empty file name checked below shows that a failed
        // conversion also clears the pane's file.
        Show("CT_small.dcm");
        DICOMdata d = info;
        b.change(d);
        EXPECT_NE(pane_.ConvertRAW2BMP(raw, dir_.File("bad.bmp"), d, false), "");
        EXPECT_FALSE(fs::exists(dir_.File("bad.bmp")));
        EXPECT_TRUE(pane_.GetDCMfilename().empty());
    }
}

}  // namespace
}  // namespace vex
