// Writing DCMfilename: every form of the name reaches the state it should, on real files.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "ViewerPlugin/dicom/BaseObjects.h"
#include "ViewerPlugin/dicom/DatasetTree.h"
#include "ViewerPlugin/view/pane/CacheList.h"
#include "ViewerPlugin/view/pane/LibraryConvert.h"
#include "ViewerPlugin/view/pane/TdView.h"
#include "ViewerPlugin/view/render/Canvas.h"
#include "platform/DebugOutput.h"
#include "tests/dicom/ManyItems.h"
#include "tests/view/image/DecoderTestSupport.h"
#include "tests/view/image/LosslessJpegEncoder.h"
#include "tests/view/pane/PaneLoadSupport.h"

namespace vex {
namespace {

namespace fs = std::filesystem;

std::string Fixture(const std::string& name) { return std::string(VEX_FIXTURES_DIR) + "/pane/" + name; }

// A pane with its own day cache; files are put into a "local" folder beside it.
class PaneLoad : public ::testing::Test {
protected:
    void SetUp() override {
        test::LoadDicomLibrary();
        fs::create_directory(Cache());
        fs::create_directory(Local());
        pane_.SetPaneBounds(0, 0, 300, 200);
        pane_.SetDayCacheFolder(Cache());
    }
    void TearDown() override { test::LoadDicomLibrary(); }

    std::string Cache() const { return dir_.File("cache"); }
    std::string Local() const { return dir_.File("local"); }
    // A copy of a pydicom file (or of any file) in the local folder.
    std::string LocalCopy(const std::string& source, const std::string& name) {
        const std::string path = Local() + "/" + name;
        fs::copy_file(source, path, fs::copy_options::overwrite_existing);
        return path;
    }
    std::vector<std::string> CacheFiles() const {
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(Cache())) names.push_back(e.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }
    std::vector<std::string> LocalFiles() const {
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(Local())) names.push_back(e.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }
    // The shown frame's samples as stored: from the bytes the pane's dataset holds, or from its
    // file for a frame past a dataset that holds only the first.
    std::string FrameBytes(int frame) const {
        const DICOMdata& info = pane_.FDicomInfo;
        const int64_t size = int64_t(info.Columns) * info.Rows * info.SamplesPerPixel * (info.BitsAllocated / 8);
        if (pane_.FHdrObj->FirstFrameOnlyLoaded && frame > 1) {
            const std::vector<uint8_t> file = test::ReadFileBytes(pane_.FHdrObj->Filename);
            const int64_t at = info.ImageStart + size * (frame - 1);
            if (int64_t(file.size()) < at + size) return {};
            return std::string(file.begin() + at, file.begin() + at + size);
        }
        const std::string pixels = pane_.FHdrObj->GetTagRawValue({0x7FE0, 0x0010});
        const int64_t at = size * (frame - 1);
        if (int64_t(pixels.size()) < at + size) return {};
        return pixels.substr(size_t(at), size_t(size));
    }
    void ExpectErrorShown(const std::string& what) {
        SCOPED_TRACE(what);
        EXPECT_TRUE(pane_.FReadErrorShown);
        EXPECT_FALSE(pane_.FImageLoaded);
        EXPECT_TRUE(pane_.FUnloaded);
        EXPECT_TRUE(pane_.Image.Picture.Empty()) << "the previous picture stayed";
        TRecordingCanvas canvas;
        pane_.DrawReadError(canvas);
        const auto texts = canvas.CommandsOf(TCanvasOp::TextRect);
        ASSERT_GE(texts.size(), 1u);
        EXPECT_EQ(texts[0].Text, "Error reading image.");
        // Readable: white on the pane's black, 10 points or more.
        EXPECT_EQ(texts[0].Font.Color, clWhite);
        EXPECT_GE(texts[0].Font.Size, 10);
        const auto rects = canvas.CommandsOf(TCanvasOp::Rectangle);
        ASSERT_EQ(rects.size(), 1u);
        EXPECT_EQ(rects[0].Points[1], (TPoint{pane_.Width, pane_.Height}));
        EXPECT_EQ(rects[0].Brush.Color, clBlack);
    }
    // Stands for a picture drawn by an earlier load.
    void PretendPictureShown() { pane_.Image.Picture.Reset(4, 4, TPixelFormat::Indexed8); }

    test::ScopedTempDir dir_;
    TdView pane_;
};

TEST_F(PaneLoad, PydicomFilesGiveTheirRecordAndFrame) {
    for (const auto& e : test::LoadExpectations()) {
        SCOPED_TRACE(e.File);
        const std::string local = LocalCopy(test::PydicomFile(e.File), e.File);
        const auto before = test::ReadFileBytes(local);
        const std::string name = e.Frame > 1 ? local + "#FRM" + std::to_string(e.Frame) : local;
        ASSERT_TRUE(pane_.SetDCMfilename(name));
        EXPECT_TRUE(pane_.FImageLoaded);
        EXPECT_FALSE(pane_.FUnloaded);
        EXPECT_FALSE(pane_.FReadErrorShown);
        EXPECT_EQ(pane_.FCurrentFrame, e.Frame);
        const DICOMdata& info = pane_.FDicomInfo;
        EXPECT_EQ(info.Columns, e.Columns);
        EXPECT_EQ(info.Rows, e.Rows);
        EXPECT_EQ(info.Frames, e.Frames);
        EXPECT_EQ(info.SamplesPerPixel, e.Samples);
        EXPECT_EQ(info.BitsAllocated, e.BitsAllocated);
        EXPECT_EQ(info.BitsStored, e.BitsStored);
        EXPECT_EQ(info.Signed, e.Signed);
        EXPECT_EQ(info.Photometric, e.Photometric);
        EXPECT_EQ(info.PlanarConfig, 0);
        EXPECT_FLOAT_EQ(info.RescaleSlope, e.Slope);
        EXPECT_FLOAT_EQ(info.RescaleIntercept, e.Intercept);
        // Colour images without a window get 256/128, under which every level stays as it is.
        EXPECT_EQ(info.WindowWidth, e.Samples == 3 && e.WindowWidth == kNoWindow ? 256 : e.WindowWidth);
        EXPECT_EQ(info.WindowCenter, e.Samples == 3 && e.WindowCenter == kNoWindow ? 128 : e.WindowCenter);
        EXPECT_EQ(info.SOPInstanceUID, e.SOPInstanceUID);
        EXPECT_EQ(test::ReadFileBytes(local), before) << "the local file was written";
        const bool native = e.File == "CT_small.dcm" || e.File == "MR_small.dcm" || e.File == "SC_rgb_small_odd.dcm";
        if (native) {
            EXPECT_EQ(pane_.GetDCMfilename(), local);
            EXPECT_EQ(pane_.FHdrObj->Filename, local);
            EXPECT_EQ(LocalFiles(), std::vector<std::string>{e.File}) << "nothing beside the local file";
        } else {
            // Read from its native copy in the day cache.
            const std::string copy = Cache() + "/" + e.SOPInstanceUID;
            EXPECT_EQ(pane_.FHdrObj->Filename, copy);
            EXPECT_EQ(pane_.GetDCMfilename(), copy);  // the pane shows the copy
            EXPECT_NE(test::DcmdumpTransferSyntax(copy).find("=LittleEndianExplicit"), std::string::npos);
            EXPECT_EQ(info.TransferSyntaxUID, "1.2.840.10008.1.2.1");
            EXPECT_EQ(info.LittleEndian, 1);
            EXPECT_FALSE(info.JPEGLossless || info.RLECompressed);
            EXPECT_EQ(info.ImageStart, pane_.FHdrObj->PixelDataOffset);
        }
        std::string frame = FrameBytes(e.Frame);
        if (info.BitsAllocated == 16 && !info.LittleEndian)
            for (size_t i = 0; i + 1 < frame.size(); i += 2) std::swap(frame[i], frame[i + 1]);
        EXPECT_EQ(test::HashText(test::Fnv1a64(reinterpret_cast<const uint8_t*>(frame.data()), frame.size())),
                  e.FrameHash);
        fs::remove_all(Cache());
        fs::create_directory(Cache());
        fs::remove(local);
    }
}

// A slice carrying many tiny items (in a private sequence or in its Referenced Image Sequence) or
// many private elements shows the picture and the corner texts of the plain slice, and the pane's
// dataset keeps no more of them than the tree's node limit: three times the limit here, the same
// kept nodes as for millions (bench_dataset).
TEST_F(PaneLoad, ManyItemsLeaveThePictureAndTextsOfThePlainSlice) {
    const std::string plainFile = LocalCopy(test::PydicomFile("CT_small.dcm"), "plain.dcm");
    ASSERT_TRUE(pane_.SetDCMfilename(plainFile));
    ASSERT_TRUE(pane_.FImageLoaded);
    const TPicture plainPicture = pane_.Image.Picture;
    ASSERT_FALSE(plainPicture.Empty());
    std::vector<std::string> plainTexts;
    for (const TLabel3D* l : pane_.FOverlayLabels) plainTexts.push_back(l->Caption);
    ASSERT_GE(std::count_if(plainTexts.begin(), plainTexts.end(), [](const std::string& t) { return !t.empty(); }), 5);
    const std::vector<unsigned char> raw = test::ReadFileBytes(plainFile);
    for (const test::TManyCase& c : test::kManyCases) {
        SCOPED_TRACE(c.name);
        constexpr int kCount = 3 * TdcmHdrObj::kNodeLimit;
        const std::string bytes = test::WithMany(std::string(raw.begin(), raw.end()), c.kind, kCount);
        ASSERT_FALSE(bytes.empty());
        const std::string file = Local() + "/" + c.name + ".dcm";
        test::WriteFileBytes(file, std::vector<unsigned char>(bytes.begin(), bytes.end()));
        TdView pane;
        pane.SetPaneBounds(0, 0, 300, 200);
        pane.SetDayCacheFolder(Cache());
        ASSERT_TRUE(pane.SetDCMfilename(file));
        ASSERT_TRUE(pane.FImageLoaded);
        EXPECT_EQ(pane.FDicomInfo.SOPInstanceUID, pane_.FDicomInfo.SOPInstanceUID);
        EXPECT_EQ(pane.Image.Picture.width, plainPicture.width);
        EXPECT_EQ(pane.Image.Picture.height, plainPicture.height);
        EXPECT_TRUE(pane.Image.Picture.bits == plainPicture.bits) << "the picture differs";
        std::vector<std::string> texts;
        for (const TLabel3D* l : pane.FOverlayLabels) texts.push_back(l->Caption);
        EXPECT_EQ(texts, plainTexts);
        const TdcmHdrObj& tree = *pane.FHdrObj;
        const int64_t kept = test::KeptOfMany(tree, c.kind);
        EXPECT_LE(kept, TdcmHdrObj::kNodeLimit);
        EXPECT_EQ(kept + tree.ItemsPassedOver + tree.ElementsPassedOver, kCount);
    }
}

TEST_F(PaneLoad, CompressedFileInTheCacheBecomesNative) {
    // As a download leaves it: named by its UID in the day cache.
    const std::string uid = "1.3.6.1.4.1.5962.1.1.4.1.1.20040826185059.5457";
    const std::string file = Cache() + "/" + uid;
    fs::copy_file(test::PydicomFile("MR_small_jpeg_ls_lossless.dcm"), file);
    ASSERT_TRUE(pane_.SetDCMfilename(file));
    EXPECT_EQ(pane_.FHdrObj->Filename, file);
    EXPECT_NE(test::DcmdumpTransferSyntax(file).find("=LittleEndianExplicit"), std::string::npos);
    EXPECT_EQ(CacheFiles(), std::vector<std::string>{uid});
    // The next view reads it as it is.
    ASSERT_TRUE(pane_.SetDCMfilename(""));
    ASSERT_TRUE(pane_.SetDCMfilename(file));
    EXPECT_EQ(pane_.FDicomInfo.TransferSyntaxUID, "1.2.840.10008.1.2.1");
}

TEST_F(PaneLoad, ReadingErrorsClearThePaneAndLeaveTheFile) {
    const std::string text = Local() + "/notes.txt";
    test::WriteFileBytes(text, std::vector<unsigned char>(2000, 'x'));
    const std::string truncated = LocalCopy(test::PydicomFile("MR_truncated.dcm"), "MR_truncated.dcm");
    const std::string twoFrames = LocalCopy(test::PydicomFile("SC_rgb_rle_2frame.dcm"), "two.dcm");
    const std::string ct = LocalCopy(test::PydicomFile("CT_small.dcm"), "ct.dcm");
    const struct {
        std::string name;
        std::string file;
    } cases[] = {
        {Local() + "/missing.dcm", ""},
        {text, text},
        {truncated, truncated},
        {ct + "#FRMx", ct},
        {ct + "#FRM", ct},
        {twoFrames + "#FRM3", twoFrames},
    };
    for (const auto& c : cases) {
        ASSERT_TRUE(pane_.SetDCMfilename(ct));
        PretendPictureShown();
        const auto before = c.file.empty() ? std::vector<unsigned char>() : test::ReadFileBytes(c.file);
        EXPECT_FALSE(pane_.SetDCMfilename(c.name)) << c.name;
        ExpectErrorShown(c.name);
        if (!c.file.empty()) {
            EXPECT_EQ(test::ReadFileBytes(c.file), before) << c.name;
        }
    }
    // The next good load draws no error.
    ASSERT_TRUE(pane_.SetDCMfilename(ct));
    EXPECT_FALSE(pane_.FReadErrorShown);
    TRecordingCanvas canvas;
    pane_.DrawReadError(canvas);
    EXPECT_TRUE(canvas.Commands().empty());
}

TEST_F(PaneLoad, WithoutTheLibraryCompressedFilesStayAsTheyAre) {
    const std::string local = LocalCopy(test::PydicomFile("MR_small_jpeg_ls_lossless.dcm"), "ls.dcm");
    const auto before = test::ReadFileBytes(local);
    test::UnloadDicomLibrary();
    platform::DebugCapture debug;
    // The frame is left to the pane's own decoders.
    EXPECT_TRUE(pane_.SetDCMfilename(local));
    EXPECT_TRUE(pane_.FImageLoaded);
    EXPECT_TRUE(pane_.FDicomInfo.JPEGLossless);
    EXPECT_EQ(pane_.FHdrObj->Filename, local);
    EXPECT_EQ(test::ReadFileBytes(local), before);
    EXPECT_TRUE(CacheFiles().empty());
    const auto lines = debug.Lines();
    EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [](const std::string& l) {
        return l.find("[int_read_dicom_data]") != std::string::npos && l.find("decompression") != std::string::npos;
    }));
}

TEST_F(PaneLoad, DamagedRleCopyIsNotWritten) {
    std::vector<unsigned char> bytes = test::ReadFileBytes(test::PydicomFile("MR_small_RLE.dcm"));
    ASSERT_GT(bytes.size(), 2000u);
    bytes.erase(bytes.end() - 2000, bytes.end());
    const std::string local = Local() + "/damaged.dcm";
    test::WriteFileBytes(local, bytes);
    pane_.SetDCMfilename(local);
    EXPECT_EQ(test::ReadFileBytes(local), bytes);
    EXPECT_TRUE(CacheFiles().empty());
    EXPECT_TRUE(pane_.FDicomInfo.RLECompressed);  // left to the pane's own RLE decoder
}

TEST_F(PaneLoad, StructuredReportsShowAsHtml) {
    for (const char* file : {"test-SR.dcm", "reportsi.dcm"}) {
        SCOPED_TRACE(file);
        const std::string local = LocalCopy(test::PydicomFile(file), file);
        const auto before = test::ReadFileBytes(local);
        pane_.SetDCMfilename(local);
        EXPECT_TRUE(pane_.HTMLview.Visible);
        EXPECT_NE(pane_.HTMLview.Html.find("<html"), std::string::npos);
        EXPECT_FALSE(pane_.FReadErrorShown);
        EXPECT_EQ(test::ReadFileBytes(local), before);
        EXPECT_TRUE(CacheFiles().empty());
    }
    EXPECT_NE(pane_.HTMLview.Html.find("IHE Year 2 - Simple Image Report"), std::string::npos);
    // An image next hides the document.
    ASSERT_TRUE(pane_.SetDCMfilename(LocalCopy(test::PydicomFile("CT_small.dcm"), "ct.dcm")));
    EXPECT_FALSE(pane_.HTMLview.Visible);

    test::UnloadDicomLibrary();
    platform::DebugCapture debug;
    EXPECT_FALSE(pane_.SetDCMfilename(Local() + "/test-SR.dcm"));
    EXPECT_FALSE(pane_.HTMLview.Visible);
    const auto lines = debug.Lines();
    EXPECT_NE(std::find(lines.begin(), lines.end(), "Failed to convert DICOM-SR"), lines.end());
}

TEST_F(PaneLoad, HtmlDocumentWithItsCompanion) {
    const std::string html = Local() + "/report.htm";
    // Latin-1 text, as its meta element declares.
    const std::string page = "<html><head><meta http-equiv=\"Content-Type\" content=\"text/html; charset=iso-8859-1\">"
                             "</head><body>Befund: unauff\xE4llig</body></html>";
    test::WriteFileBytes(html, std::vector<unsigned char>(page.begin(), page.end()));
    LocalCopy(test::PydicomFile("MR_small.dcm"), "report.dcm");
    int changes = 0;
    pane_.OnFilenameChange = [&](TdView&) { ++changes; };
    ASSERT_TRUE(pane_.SetDCMfilename(html));
    EXPECT_TRUE(pane_.HTMLview.Visible);
    EXPECT_NE(pane_.HTMLview.Html.find("unauff\xC3\xA4llig"), std::string::npos);
    EXPECT_EQ(pane_.GetDCMfilename(), html);
    // Only the series description of the companion stays in the record.
    TdcmHdrObj companion;
    companion.SetFilename(Local() + "/report.dcm");
    EXPECT_EQ(pane_.FDicomInfo.SeriesDescription, companion.GetTagValue({0x0008, 0x103E}));
    EXPECT_EQ(pane_.FDicomInfo.Rows, 1);
    EXPECT_EQ(pane_.FDicomInfo.StudyInstanceUID, "666");
    EXPECT_EQ(changes, 0);
}

TEST_F(PaneLoad, NativeMultiFrameKeepsTheFirstFrameAndReadsLaterOnesFromTheFile) {
    const std::string file = Fixture("multiframe_native.dcm");
    ASSERT_TRUE(pane_.SetDCMfilename(file));
    EXPECT_TRUE(pane_.FHdrObj->FirstFrameOnlyLoaded);
    EXPECT_EQ(pane_.FHdrObj->GetTagRawValue({0x7FE0, 0x0010}).size(), 32u);
    const TdcmHdrObj* dataset = pane_.FHdrObj.get();
    const DICOMdata first = pane_.FDicomInfo;
    // Frame 2 reads nothing of the file but its samples: the dataset stays as it is.
    ASSERT_TRUE(pane_.SetDCMfilename(file + "#FRM2"));
    EXPECT_EQ(pane_.FHdrObj.get(), dataset);
    EXPECT_TRUE(pane_.FHdrObj->FirstFrameOnlyLoaded);
    EXPECT_EQ(pane_.FHdrObj->GetTagRawValue({0x7FE0, 0x0010}).size(), 32u);
    // The same header values (the renderer adds the frame's own minimum and maximum).
    EXPECT_EQ(pane_.FDicomInfo.Rows, first.Rows);
    EXPECT_EQ(pane_.FDicomInfo.Frames, first.Frames);
    EXPECT_EQ(pane_.FDicomInfo.ImageStart, first.ImageStart);
    EXPECT_EQ(pane_.FDicomInfo.ImageBytes, first.ImageBytes);
    EXPECT_EQ(pane_.FDicomInfo.SOPInstanceUID, first.SOPInstanceUID);
    // tools/make_pane_fixtures.py: sample i of frame f is 100 f + i.
    ASSERT_EQ(pane_.FBuffer16.size(), 16u);
    for (int i = 0; i < 16; ++i) EXPECT_EQ(uint16_t(pane_.FBuffer16[size_t(i)]), 200 + i);
    EXPECT_EQ(pane_.getFilenameWithFRMSuffix(), file + "#FRM2");
    // A frame the header counts but the pixel data does not hold is refused, as when the dataset
    // held every frame; the frames it holds are shown.
    const std::string missing = Local() + "/missing_frame.dcm";
    ASSERT_TRUE(test::RunTool("/usr/bin/python3 -c \"import pydicom, sys; d = pydicom.dcmread(sys.argv[1]); "
                              "d.NumberOfFrames = 4; d.save_as(sys.argv[2])\" " + file + " " + missing));
    EXPECT_FALSE(pane_.SetDCMfilename(missing + "#FRM4"));
    EXPECT_TRUE(pane_.FReadErrorShown);
    ASSERT_TRUE(pane_.SetDCMfilename(missing + "#FRM3"));
    ASSERT_EQ(pane_.FBuffer16.size(), 16u);
    EXPECT_EQ(uint16_t(pane_.FBuffer16[15]), 315);
}

namespace {

// Bytes this process has read from files so far, as the kernel counts them (rchar).
int64_t BytesReadByProcess() {
    std::ifstream io("/proc/self/io");
    std::string name;
    int64_t value = -1;
    while (io >> name >> value)
        if (name == "rchar:") return value;
    return -1;
}

// Sample (r, c) of frame f of tools/gen_multiframe_object.py's objects.
uint16_t ObjectSample(int f, int r, int c) { return uint16_t((f * 7 + r * 3 + c) % 4096); }

}  // namespace

// One object in the nine panes of a 3x3 unit, frames 1 to 9, then a frame change: the object is
// read once (one dataset for all nine, holding no frame past the first), and each pane reads the
// bytes of its own frame only. A lossless JPEG object is decoded once, by the first pane, whose
// native copy the others share.
TEST_F(PaneLoad, ObjectInNinePanesIsReadOnceAndEachPaneReadsItsFrame) {
    constexpr int kRows = 48, kColumns = 64, kFrames = 12;
    constexpr int64_t kFrameBytes = int64_t{kRows} * kColumns * 2;
    // What a read of one frame may take beyond its bytes: the stdio buffer of the frame read.
    constexpr int64_t kSlack = 8192;
    const struct {
        const char* Kind;
        bool Compressed;
    } cases[] = {{"native", false}, {"enhanced", false}, {"native", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.Kind) + (c.Compressed ? " lossless JPEG" : ""));
        const std::string plain = Local() + "/" + c.Kind + ".dcm";
        ASSERT_TRUE(test::RunTool("/usr/bin/python3 " + std::string(VEX_SOURCE_DIR) + "/tools/gen_multiframe_object.py " +
                                  plain + " " + c.Kind + " " + std::to_string(kRows) + " " + std::to_string(kColumns) +
                                  " " + std::to_string(kFrames)));
        // A compressed object arrives in the day cache, where its first view writes its native copy.
        std::string file = plain;
        if (c.Compressed) {
            file = Cache() + "/compressed.dcm";
            ASSERT_TRUE(test::RunTool("dcmcjpeg +e1 " + plain + " " + file));
        }
        std::vector<std::unique_ptr<TdView>> panes;
        std::vector<int64_t> read;
        for (int k = 1; k <= 9; ++k) {
            panes.push_back(std::make_unique<TdView>());
            TdView& pane = *panes.back();
            pane.SetPaneBounds(0, 0, 300, 200);
            pane.SetDayCacheFolder(Cache());
            const int64_t before = BytesReadByProcess();
            ASSERT_TRUE(pane.SetDCMfilename(file + "#FRM" + std::to_string(k))) << "pane " << k;
            read.push_back(BytesReadByProcess() - before);
        }
        const TdcmHdrObj* dataset = panes[0]->FHdrObj.get();
        EXPECT_EQ(panes[0]->FHdrObj->GetTagRawValue({0x7FE0, 0x0010}).size(), size_t(kFrameBytes));
        const auto expectFrame = [&](const TdView& pane, int frame) {
            SCOPED_TRACE("frame " + std::to_string(frame));
            EXPECT_EQ(pane.FHdrObj.get(), dataset) << "the object was read again";
            EXPECT_EQ(pane.FCurrentFrame, frame);
            EXPECT_EQ(pane.FDicomInfo.Frames, kFrames);
            EXPECT_EQ(pane.GetDCMfilename(), file);
            // An enhanced frame's own window (2048 + f in the generator) comes with it.
            if (std::string(c.Kind) == "enhanced") {
                EXPECT_EQ(pane.FDicomInfo.WindowCenter, 2048 + frame);
            }
            ASSERT_EQ(pane.FBuffer16.size(), size_t(kRows * kColumns));
            int wrong = 0;
            for (int r = 0; r < kRows; ++r)
                for (int col = 0; col < kColumns; ++col)
                    wrong += uint16_t(pane.FBuffer16[size_t(r * kColumns + col)]) != ObjectSample(frame, r, col);
            EXPECT_EQ(wrong, 0) << "samples not of the pane's frame";
        };
        for (int k = 1; k <= 9; ++k) {
            SCOPED_TRACE("pane " + std::to_string(k));
            expectFrame(*panes[size_t(k - 1)], k);
            // The first pane reads the header and the first frame, give or take what the reader's
            // window takes in beyond the header (a compressed object whole, to decode it); every
            // other pane the bytes of its frame and no more.
            if (k == 1 && !c.Compressed) {
                EXPECT_LE(read[0], panes[0]->FDicomInfo.ImageStart + kFrameBytes + 2 * kSlack);
            }
            if (k > 1) {
                EXPECT_GE(read[size_t(k - 1)], kFrameBytes);
                EXPECT_LE(read[size_t(k - 1)], kFrameBytes + kSlack);
            }
        }
        // A later frame in a pane of the unit reads that frame's bytes, not the object again.
        const int64_t before = BytesReadByProcess();
        ASSERT_TRUE(panes[8]->SetDCMfilename(file + "#FRM12"));
        EXPECT_LE(BytesReadByProcess() - before, kFrameBytes + kSlack);
        expectFrame(*panes[8], 12);
    }
}

// A shared dataset serves only the file it was read from: a file rewritten in place or another
// renamed into its place while a pane shows it is read again by the next pane that shows it.
TEST_F(PaneLoad, AFileChangedUnderASharedDatasetIsReadAgain) {
    const auto make = [&](const std::string& path, int rows, int columns) {
        return test::RunTool("/usr/bin/python3 " + std::string(VEX_SOURCE_DIR) + "/tools/gen_multiframe_object.py " + path +
                             " native " + std::to_string(rows) + " " + std::to_string(columns) + " 4");
    };
    const std::string file = Local() + "/object.dcm";
    // Of the same size: only the rows and columns differ.
    ASSERT_TRUE(make(file, 48, 64));
    ASSERT_TRUE(make(Local() + "/turned.dcm", 64, 48));
    ASSERT_TRUE(make(Local() + "/again.dcm", 48, 64));
    ASSERT_EQ(fs::file_size(file), fs::file_size(Local() + "/turned.dcm"));
    const struct {
        const char* How;
        bool Rename;
        const char* Source;
        int Rows;
    } changes[] = {{"copied over", false, "turned.dcm", 64}, {"renamed into place", true, "again.dcm", 48},
                   {"renamed into place again", true, "turned.dcm", 64}};
    for (const auto& change : changes) {
        SCOPED_TRACE(change.How);
        TdView first, second;
        for (TdView* pane : {&first, &second}) pane->SetDayCacheFolder(Cache());
        ASSERT_TRUE(first.SetDCMfilename(file + "#FRM2"));
        const int rowsBefore = first.FDicomInfo.Rows;
        if (change.Rename) {
            // Another file of the same size and modification time: only its inode tells.
            fs::copy_file(Local() + "/" + change.Source, Local() + "/next.dcm", fs::copy_options::overwrite_existing);
            fs::last_write_time(Local() + "/next.dcm", fs::last_write_time(file));
            fs::rename(Local() + "/next.dcm", file);
        } else {
            fs::copy_file(Local() + "/" + change.Source, file, fs::copy_options::overwrite_existing);
        }
        ASSERT_TRUE(second.SetDCMfilename(file + "#FRM3"));
        EXPECT_NE(second.FHdrObj.get(), first.FHdrObj.get());
        EXPECT_EQ(second.FDicomInfo.Rows, change.Rows);
        EXPECT_EQ(second.FBuffer16.size(), size_t(48 * 64));
        // Read for a later frame, the dataset still keeps the first frame only.
        EXPECT_TRUE(second.FHdrObj->FirstFrameOnlyLoaded);
        EXPECT_EQ(second.FHdrObj->GetTagRawValue({0x7FE0, 0x0010}).size(), size_t(48 * 64 * 2));
        // The first pane keeps the dataset it read.
        EXPECT_EQ(first.FDicomInfo.Rows, rowsBefore);
        EXPECT_EQ(first.FHdrObj->GetTagValue({0x0028, 0x0010}), std::to_string(rowsBefore));
    }
}

// The file a pane shows replaced by another object of the same size (written over, written over
// with its times set back, renamed into place with the old times): whatever the pane reads next
// of it (a frame change, a reload as after a turn or a fit, the same name opened again) is the
// object now in the file, read whole: its header with its own samples, never the new file's bytes
// at the old object's offsets nor the old dataset kept for a file that is no longer it. A
// multi-frame object and a single-frame one.
TEST_F(PaneLoad, AFileReplacedUnderThePaneIsReadAgainWhole) {
    // Object A is 48 x 64, object B 64 x 48 (the layout moved) with samples 1000 higher: both of
    // one size, told apart by their SOP Instance UIDs.
    const auto make = [&](const std::string& a, const std::string& b, int frames) {
        const std::string gen = "/usr/bin/python3 " + std::string(VEX_SOURCE_DIR) + "/tools/gen_multiframe_object.py ";
        return test::RunTool(gen + a + " native 48 64 " + std::to_string(frames)) &&
               test::RunTool(gen + b + " native 64 48 " + std::to_string(frames)) &&
               test::RunTool("/usr/bin/python3 -c \"import sys, numpy, pydicom; d = pydicom.dcmread(sys.argv[1]); "
                             "d.SOPInstanceUID = d.file_meta.MediaStorageSOPInstanceUID = d.SOPInstanceUID[:-1] + '2'; "
                             "d.PatientName = 'Other^Object'; "
                             "d.PixelData = ((numpy.frombuffer(d.PixelData, '<u2') + 1000) % 4096).astype('<u2').tobytes(); "
                             "d.save_as(sys.argv[1])\" " + b);
    };
    const auto sample = [](bool b, int f, int r, int c) {
        return uint16_t(((f * 7 + r * 3 + c) % 4096 + (b ? 1000 : 0)) % 4096);
    };
    for (const int frames : {4, 1}) {
        const std::string a = Local() + "/a" + std::to_string(frames) + ".dcm";
        const std::string b = Local() + "/b" + std::to_string(frames) + ".dcm";
        ASSERT_TRUE(make(a, b, frames));
        ASSERT_EQ(fs::file_size(a), fs::file_size(b));
        const std::vector<unsigned char> bytesA = test::ReadFileBytes(a), bytesB = test::ReadFileBytes(b);
        TdcmHdrObj headerA, headerB;
        headerA.SetFilename(a);
        headerB.SetFilename(b);
        const std::string sopA = headerA.GetTagValue({0x0008, 0x0018}), sopB = headerB.GetTagValue({0x0008, 0x0018});
        ASSERT_NE(sopA, sopB);
        for (const test::TReplaceKind kind :
             {test::TReplaceKind::WrittenOver, test::TReplaceKind::WrittenOverStamp, test::TReplaceKind::RenamedInto}) {
            SCOPED_TRACE(std::string(test::ReplaceKindName(kind)) + ", " + std::to_string(frames) + " frame(s)");
            const std::string file = Local() + "/shown.dcm";
            test::WriteFileBytes(file, bytesA);
            TdView pane;
            pane.SetPaneBounds(0, 0, 300, 200);
            pane.SetDayCacheFolder(Cache());
            ASSERT_TRUE(pane.SetDCMfilename(file));
            // The pane holds one object: the one now in the file, at the frame asked for.
            const auto expectObject = [&](bool isB, int frame, const std::string& step) {
                SCOPED_TRACE(step);
                const DICOMdata& info = pane.FDicomInfo;
                EXPECT_EQ(info.SOPInstanceUID, isB ? sopB : sopA) << "the old object under the new file";
                EXPECT_EQ(pane.FHdrObj->GetTagValue({0x0008, 0x0018}), info.SOPInstanceUID);
                EXPECT_EQ(pane.FCurrentFrame, frame);
                const int rows = isB ? 64 : 48, columns = isB ? 48 : 64;
                ASSERT_EQ(info.Rows, rows);
                ASSERT_EQ(pane.FBuffer16.size(), size_t(rows * columns));
                int wrong = 0;
                for (int r = 0; r < rows; ++r)
                    for (int c = 0; c < columns; ++c)
                        wrong += uint16_t(pane.FBuffer16[size_t(r * columns + c)]) != sample(isB, frame, r, c);
                EXPECT_EQ(wrong, 0) << "samples of another object or frame under this header";
            };
            expectObject(false, 1, "opened");
            if (frames > 1) {
                ASSERT_TRUE(test::ReplaceFile(file, bytesB, kind));
                pane.SetDCMslice(2);
                expectObject(true, 2, "frame change");
                ASSERT_TRUE(test::ReplaceFile(file, bytesA, kind));
                pane.ReloadCurrentFrame();
                expectObject(false, 2, "reload of the shown frame");
                // Negative colours read the shown frame from the file again: nothing, or the
                // object now there whole.
                ASSERT_TRUE(test::ReplaceFile(file, bytesB, kind));
                pane.SetDCMcolorScheme(-1);
                if (!pane.FBuffer16.empty()) expectObject(pane.FDicomInfo.SOPInstanceUID == sopB, 2, "negative colours");
                pane.SetDCMcolorScheme(1);
                ASSERT_TRUE(pane.SetDCMfilename(file + "#FRM3"));
                expectObject(true, 3, "opened again at another frame");
            } else {
                ASSERT_TRUE(test::ReplaceFile(file, bytesB, kind));
                pane.ReloadCurrentFrame();
                expectObject(true, 1, "reload of the shown frame");
                ASSERT_TRUE(test::ReplaceFile(file, bytesA, kind));
                ASSERT_TRUE(pane.SetDCMfilename(file));
                expectObject(false, 1, "opened again");
            }
        }
    }
}

namespace {

// Sample i of frame f of tools/gen_short_object.py's objects.
uint16_t ShortSample(int f, int i) { return uint16_t((f * 1000 + i * 3) % 4096); }

}  // namespace

// An object whose pixel data holds two and a half of the five frames it counts, with another
// element after it (bytes that lie inside the file where frames 3 to 5 would be): every path to a
// frame (a load at the frame, the frame tool, a frame grid, a pane of a unit, the frame tool in
// that pane) shows frames 1 and 2 as the file holds them and refuses 3 to 5 as a load at frame 3
// refuses it. Little and big endian, and big endian through the library's native copy.
TEST_F(PaneLoad, FramesThePixelDataDoesNotHoldAreRefusedOnEveryPath) {
    constexpr int kRows = 6, kColumns = 8, kFrames = 5, kPixels = kRows * kColumns;
    const struct {
        const char* Order;
        const char* After;
        bool Converted;
    } cases[] = {{"little", "padding", false}, {"little", "private", false}, {"big", "padding", false},
                 {"big", "private", true}};
    for (const auto& c : cases) {
        const std::string how = std::string(c.Order) + " endian, " + c.After + (c.Converted ? ", native copy" : "");
        SCOPED_TRACE(how);
        const std::string made = Local() + "/short_" + c.Order + "_" + c.After + ".dcm";
        ASSERT_TRUE(test::RunTool("/usr/bin/python3 " + std::string(VEX_SOURCE_DIR) + "/tools/gen_short_object.py " + made +
                                  " " + c.Order + " " + c.After + " " + std::to_string(kRows) + " " +
                                  std::to_string(kColumns) + " " + std::to_string(kFrames) + " 5"));
        std::string file = made;
        if (c.Converted) {
            file = Cache() + "/short_converted.dcm";
            std::string error;
            ASSERT_TRUE(ConvertToExplicitLittleEndian(made, file, error)) << error;
        }
        const auto expectFrame = [&](const TdView& pane, int frame, const std::string& path) {
            SCOPED_TRACE(path + ", frame " + std::to_string(frame));
            if (frame <= 2) {
                EXPECT_FALSE(pane.FReadErrorShown) << pane.FNoticeReason;
                EXPECT_EQ(pane.FCurrentFrame, frame);
                EXPECT_FALSE(pane.Image.Picture.Empty());
                ASSERT_EQ(pane.FBuffer16.size(), size_t(kPixels));
                int wrong = 0;
                for (int i = 0; i < kPixels; ++i) wrong += uint16_t(pane.FBuffer16[size_t(i)]) != ShortSample(frame, i);
                EXPECT_EQ(wrong, 0) << "samples not of the frame";
                return;
            }
            EXPECT_TRUE(pane.FReadErrorShown) << "frame drawn from bytes past the pixel data";
            EXPECT_EQ(pane.FNoticeHeadline, "Error reading image.");
            EXPECT_EQ(pane.FNoticeReason, frame <= kFrames ? "the pixel data ends before the frame"
                                                           : "no frame " + std::to_string(frame) + " in 5");
            EXPECT_TRUE(pane.Image.Picture.Empty());
            EXPECT_TRUE(pane.FBuffer16.empty())
                << std::count(pane.FBuffer16.begin(), pane.FBuffer16.end(), int16_t(0x7777 & 0x0FFF)) << " of "
                << pane.FBuffer16.size() << " samples drawn are bytes of the element after the pixel data (0x7777 in 12 bits)";
        };
        // Opened at each frame, and the nine panes of a 3x3 unit at frames 1 to 9 (one dataset).
        std::vector<std::unique_ptr<TdView>> unit;
        for (int k = 1; k <= 9; ++k) {
            unit.push_back(std::make_unique<TdView>());
            TdView& pane = *unit.back();
            pane.SetPaneBounds(0, 0, 300, 200);
            pane.SetDayCacheFolder(Cache());
            pane.SetDCMfilename(file + "#FRM" + std::to_string(k));
            expectFrame(pane, k, "unit pane " + std::to_string(k));
        }
        // The frame tool in a pane of the unit, and in a pane of its own, back and forth.
        for (TdView* pane : {unit[1].get(), &pane_}) {
            if (pane == &pane_) {
                ASSERT_TRUE(pane_.SetDCMfilename(file));
            }
            for (int frame : {2, 3, 2, 4, 5, 1, 5, 2, 1}) {
                pane->SetDCMslice(frame);
                expectFrame(*pane, frame, pane == &pane_ ? "frame tool" : "frame tool in the unit");
            }
        }
        // Frame grids: 1 x 2 from frame 1 holds frames 1 and 2, each tile as the file holds it;
        // 3 x 3 from frame 1 (frames 1 to 5) and 1 x 2 from frame 2 reach frame 3: refused.
        TdView grid;
        grid.SetPaneBounds(0, 0, 300, 300);
        grid.SetDayCacheFolder(Cache());
        ASSERT_TRUE(grid.SetDCMfilename(file));
        grid.DCMSetMosaic(1, 2);
        EXPECT_FALSE(grid.FReadErrorShown) << grid.FNoticeReason;
        const int across = 2 * (kColumns + 7) + 7;
        ASSERT_EQ(grid.FBufferColumns, across);
        ASSERT_EQ(grid.FBuffer16.size(), size_t(across) * (kRows + 14));
        int wrong = 0;
        for (int t = 0; t < 2; ++t)
            for (int y = 0; y < kRows; ++y)
                for (int x = 0; x < kColumns; ++x)
                    wrong += uint16_t(grid.FBuffer16[size_t((7 + y) * across + 7 + t * (kColumns + 7) + x)]) !=
                             ShortSample(t + 1, y * kColumns + x);
        EXPECT_EQ(wrong, 0) << "tiles not of their frames";
        grid.DCMSetMosaic(3, 3);
        expectFrame(grid, 3, "3 x 3 grid from frame 1");
        grid.DCMSetMosaic(1, 2);
        grid.SetDCMslice(2);
        expectFrame(grid, 3, "1 x 2 grid from frame 2");
    }
}

TEST_F(PaneLoad, VoiLutFollowsTheStoredDepth) {
    ASSERT_TRUE(pane_.SetDCMfilename(Fixture("voi_lut_12bit.dcm")));
    EXPECT_EQ(pane_.FVoiLut.Bits, 16);
    EXPECT_EQ(pane_.FVoiLut.OutBits, 12);
    EXPECT_EQ(pane_.FVoiLut.Entries, 4096);
    EXPECT_EQ(pane_.FVoiLut.Data[100], 100);
    EXPECT_EQ(pane_.FVoiLut.Data[4095], 4095);
    EXPECT_EQ(pane_.FVoiLut.Data[5000], 0);  // MONOCHROME2: past the table reads 0
    ASSERT_TRUE(pane_.SetDCMfilename(Fixture("voi_lut_16bit.dcm")));
    EXPECT_EQ(pane_.FVoiLut.Bits, 16);
    EXPECT_EQ(pane_.FVoiLut.Data[100], 1600);
    EXPECT_EQ(pane_.FVoiLut.Data[4095], 65520);
}

TEST_F(PaneLoad, ListsAndFrameNames) {
    const std::string a = LocalCopy(test::PydicomFile("CT_small.dcm"), "a.dcm");
    ASSERT_TRUE(pane_.SetDCMfilename(a + "*" + Local() + "/b.dcm*" + Local() + "/c.dcm"));
    EXPECT_EQ(pane_.GetDCMfilename(), a);
    EXPECT_EQ(pane_.FFileCount, 3);
    EXPECT_EQ(pane_.FVolumeFileCount, 3);
    EXPECT_TRUE(pane_.FDCMloadMultipleFiles);
    ASSERT_TRUE(pane_.SetDCMfilename(a));
    EXPECT_EQ(pane_.FFileCount, 0);
    EXPECT_EQ(pane_.FVolumeFileCount, 0);
    EXPECT_TRUE(pane_.FFileList.empty());
    ASSERT_TRUE(pane_.SetDCMfilename(a + "**" + a + "*"));
    EXPECT_EQ(pane_.FFileList, (std::vector<std::string>{a, "", a}));
    // With the pane's own reader the folder scan ends at once.
    pane_.SetDCMfilename(a);
    pane_.FDCMloadMultipleFiles = true;
    ASSERT_TRUE(pane_.SetDCMfilename(a));
    EXPECT_EQ(pane_.FFileCount, 0);
}

TEST_F(PaneLoad, FilenameChangeEventsAndClearing) {
    const std::string two = LocalCopy(test::PydicomFile("SC_rgb_rle_2frame.dcm"), "two.dcm");
    int changes = 0;
    pane_.OnFilenameChange = [&](TdView&) { ++changes; };
    ASSERT_TRUE(pane_.SetDCMfilename(two));
    EXPECT_EQ(changes, 1);
    ASSERT_TRUE(pane_.SetDCMfilename(two));
    EXPECT_EQ(changes, 1);  // the same name again
    ASSERT_TRUE(pane_.SetDCMfilename(two + "#FRM2"));
    EXPECT_EQ(changes, 2);
    PretendPictureShown();
    ASSERT_TRUE(pane_.SetDCMfilename(""));
    EXPECT_EQ(changes, 2);
    EXPECT_TRUE(pane_.GetDCMfilename().empty());
    EXPECT_TRUE(pane_.Image.Picture.Empty());
    EXPECT_FALSE(pane_.Image.Visible);
    EXPECT_FALSE(pane_.SelectBox.Visible);
    EXPECT_FALSE(pane_.FRuler.Visible);
    EXPECT_FALSE(pane_.FReadErrorShown);
}

TEST_F(PaneLoad, PicturesShowAtTheirOwnSize) {
    const std::string jpeg = Local() + "/ct.jpg";
    ASSERT_EQ(std::system(("dcmj2pnm +oj '" + test::PydicomFile("CT_small.dcm") + "' '" + jpeg + "' 2>/dev/null").c_str()), 0);
    ASSERT_TRUE(pane_.SetDCMfilename(jpeg));
    EXPECT_EQ(pane_.Image.Picture.width, 128);
    EXPECT_EQ(pane_.Image.Picture.height, 128);
    EXPECT_EQ(pane_.Image.Picture.format, TPixelFormat::RGB24);
    EXPECT_EQ(pane_.FDicomInfo.Frames, 1);
    EXPECT_EQ(pane_.DCMgetZDim(), 1);
    EXPECT_TRUE(pane_.FImageLoaded);
    EXPECT_TRUE(pane_.FUnloaded);  // the renderer leaves the picture alone
    // A damaged bitmap is an error, not a picture.
    const std::string bmp = Local() + "/bad.bmp";
    test::WriteFileBytes(bmp, {'B', 'M', 0, 0});
    EXPECT_FALSE(pane_.SetDCMfilename(bmp));
    ExpectErrorShown("bad.bmp");
}

// A PDF file as pdf2dcm wants it: header, one empty page, cross references.
std::string SmallPdf() {
    std::string pdf = "%PDF-1.4\n";
    std::vector<size_t> offsets;
    const char* objects[] = {"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
                             "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] >>"};
    for (int i = 0; i < 3; ++i) {
        offsets.push_back(pdf.size());
        pdf += std::to_string(i + 1) + " 0 obj\n" + objects[i] + "\nendobj\n";
    }
    const size_t xref = pdf.size();
    pdf += "xref\n0 4\n0000000000 65535 f \n";
    for (size_t o : offsets) {
        char line[24];
        std::snprintf(line, sizeof line, "%010zu 00000 n \n", o);
        pdf += line;
    }
    pdf += "trailer\n<< /Size 4 /Root 1 0 R >>\nstartxref\n" + std::to_string(xref) + "\n%%EOF\n";
    return pdf;
}

TEST_F(PaneLoad, EncapsulatedPdfGoesIntoTheCache) {
    const std::string pdf = SmallPdf();
    const std::string input = dir_.File("input.pdf");
    test::WriteFileBytes(input, std::vector<unsigned char>(pdf.begin(), pdf.end()));
    const std::string dcm = Local() + "/doc.dcm";
    ASSERT_EQ(std::system(("pdf2dcm '" + input + "' '" + dcm + "' 2>/dev/null").c_str()), 0);
    pane_.SetDCMfilename(dcm);
    const std::string uid = pane_.FDicomInfo.SOPInstanceUID;
    const std::string written = TdcmPDFObj::PdfFileNameFor(Cache() + "/" + uid);
    ASSERT_TRUE(fs::exists(written));
    std::vector<unsigned char> document = test::ReadFileBytes(written);
    if (document.size() == pdf.size() + 1 && document.back() == 0) document.pop_back();  // even-length padding
    EXPECT_EQ(std::string(document.begin(), document.end()), pdf);
    EXPECT_EQ(LocalFiles(), std::vector<std::string>{"doc.dcm"}) << "nothing beside the local file";
    ASSERT_TRUE(pane_.AcroPDF);
    EXPECT_EQ(pane_.AcroPDF->FileName, written);

    // A PDF named directly, twice: one viewer on the pane.
    ASSERT_TRUE(pane_.SetDCMfilename(""));
    EXPECT_FALSE(pane_.AcroPDF);
    EXPECT_TRUE(pane_.SetDCMfilename(input));
    EXPECT_TRUE(pane_.SetDCMfilename(input));
    EXPECT_FALSE(pane_.FReadErrorShown);
    ASSERT_TRUE(pane_.AcroPDF);
    EXPECT_EQ(pane_.AcroPDF->FileName, input);
    const auto children = pane_.BgrPanelChildren();
    EXPECT_EQ(std::count_if(children.begin(), children.end(),
                            [](const TPaneControl* c) { return dynamic_cast<const TPdfViewControl*>(c) != nullptr; }),
              1);
}

// A report or a document shown after an image: nothing of the image stays in the pane (picture,
// samples, marks, corner text, scale bar), an export writes no image of it, and a document the
// pane shows is no read error.
TEST_F(PaneLoad, ReportsAndDocumentsLeaveNothingOfTheImageBefore) {
    const std::string pdf = SmallPdf();
    const std::string plainPdf = dir_.File("plain.pdf");
    test::WriteFileBytes(plainPdf, std::vector<unsigned char>(pdf.begin(), pdf.end()));
    const std::string pdfDicom = Local() + "/doc.dcm";
    ASSERT_EQ(std::system(("pdf2dcm '" + plainPdf + "' '" + pdfDicom + "' 2>/dev/null").c_str()), 0);
    const std::string html = Local() + "/report.htm";
    const std::string htmlText = "<html><body>Findings</body></html>";
    test::WriteFileBytes(html, std::vector<unsigned char>(htmlText.begin(), htmlText.end()));
    const std::string image = LocalCopy(test::PydicomFile("CT_small.dcm"), "ct.dcm");
    const std::string report = LocalCopy(test::PydicomFile("test-SR.dcm"), "sr.dcm");
    std::vector<std::string> marks;
    pane_.MsmtList = &marks;
    pane_.SetDCMoverlayOn(true);
    for (const std::string& document : {report, pdfDicom, plainPdf, html}) {
        SCOPED_TRACE(document);
        ASSERT_TRUE(pane_.SetDCMfilename(image));
        marks = {FormatMsmtRecord({MsmtImageKey(pane_.FDicomInfo.SOPInstanceUID, 1), 5, {"33.0"}, {{10, 10}, {60, 40}}, 0})};
        pane_.DisplayMeasurements();
        ASSERT_FALSE(pane_.Image.Picture.Empty());
        ASSERT_FALSE(pane_.FImageDrawing.Commands().empty());
        ASSERT_TRUE(std::any_of(pane_.FOverlayLabels.begin(), pane_.FOverlayLabels.end(),
                                [](const TLabel3D* l) { return l->Visible && !l->Caption.empty(); }));
        platform::DebugCapture log;
        EXPECT_TRUE(pane_.SetDCMfilename(document));
        EXPECT_TRUE(pane_.ShowsDocument());
        EXPECT_FALSE(pane_.FReadErrorShown);
        for (const std::string& line : log.Lines()) {
            EXPECT_EQ(line.find("no Rows or Columns"), std::string::npos) << line;
            EXPECT_EQ(line.find("[ERROR]"), std::string::npos) << line;
        }
        EXPECT_TRUE(pane_.Image.Picture.Empty());
        EXPECT_FALSE(pane_.Image.Visible);
        EXPECT_TRUE(pane_.FImageDrawing.Commands().empty());
        EXPECT_TRUE(pane_.FScanLineDrawing.Commands().empty());
        EXPECT_EQ(pane_.FCount8 + pane_.FCount16 + pane_.FCount24, 0);
        EXPECT_FALSE(pane_.FRuler.Visible);
        for (const TLabel3D* l : pane_.FOverlayLabels) EXPECT_FALSE(l->Visible) << l->Caption;
        // Redrawing, the overlay switched on again and the marks drawn again bring none of it back.
        pane_.SetDCMoverlayOn(false);
        pane_.SetDCMoverlayOn(true);
        pane_.DisplayMeasurements();
        for (const TLabel3D* l : pane_.FOverlayLabels) EXPECT_FALSE(l->Visible) << l->Caption;
        EXPECT_TRUE(pane_.FImageDrawing.Commands().empty());
        // No export writes the image shown before.
        for (const char* name : {"out.jpg", "out.bmp", "out.tiff", "out.raw"}) {
            const std::string target = dir_.File(name);
            EXPECT_FALSE(pane_.SaveToFile(target).empty()) << name;
            EXPECT_FALSE(fs::exists(target)) << name;
        }
        const std::string saved = dir_.File("out.dcm");
        EXPECT_FALSE(pane_.SaveDicomFile(saved).empty());
        EXPECT_FALSE(fs::exists(saved));
    }
    pane_.MsmtList = nullptr;
}

// An edge tile of a tiled image: a 512 x 512 lossless stream in a 524 x 517 frame shows top-left
// on black, through the outside library and through the pane's own decoder alike.
TEST_F(PaneLoad, LosslessEdgeTileShowsTopLeftOnBlack) {
    const int width = 512, height = 512, columns = 524, rows = 517;
    const std::vector<uint16_t> source = test::TestSamples(height, width, 1, 12, 3);
    test::TLosslessParams p;
    p.Width = width;
    p.Height = height;
    p.Precision = 12;
    const std::string file = Local() + "/tile.dcm";
    test::WriteEncapsulatedDicom(file, test::TImageSpec{rows, columns, 1, 1, 16, 12, false}, "1.2.840.10008.1.2.4.70",
                                 {test::EncodeLossless(source, p)});
    for (bool library : {true, false}) {
        SCOPED_TRACE(library ? "through the library" : "the pane's decoder");
        if (library) test::LoadDicomLibrary();
        else test::UnloadDicomLibrary();
        TdView pane;
        pane.SetDayCacheFolder(Cache());
        pane.SetPaneBounds(0, 0, 300, 200);
        ASSERT_TRUE(pane.SetDCMfilename(file));
        ASSERT_EQ(pane.FBufferColumns, columns);
        ASSERT_EQ(pane.FBufferRows, rows);
        int wrong = 0;
        for (int y = 0; y < rows; ++y)
            for (int x = 0; x < columns; ++x) {
                const int expected = x < width && y < height ? source[size_t(y) * width + x] : 0;
                if (pane.GetPixelValue(x, y) != expected && ++wrong < 5)
                    ADD_FAILURE() << "(" << x << "," << y << "): " << pane.GetPixelValue(x, y) << " for " << expected;
            }
        EXPECT_EQ(wrong, 0);
        fs::remove_all(Cache());
        fs::create_directory(Cache());
    }
}

TEST_F(PaneLoad, CacheListKeepsDatasetsApart) {
    TdcmCacheList cache(10 * 1024 * 1024);
    pane_.FCacheList = &cache;
    pane_.CacheDicomObjects = true;
    const std::string a = LocalCopy(test::PydicomFile("CT_small.dcm"), "a.dcm");
    const std::string b = LocalCopy(test::PydicomFile("MR_small.dcm"), "b.dcm");
    ASSERT_TRUE(pane_.SetDCMfilename(a));
    const TdcmHdrObj* first = pane_.FHdrObj.get();
    EXPECT_EQ(first->OwnerView, cache.OwnerMark());
    // B after A: A's dataset is not read over.
    ASSERT_TRUE(pane_.SetDCMfilename(b));
    EXPECT_NE(pane_.FHdrObj.get(), first);
    std::shared_ptr<TdcmHdrObj> cachedA;
    ASSERT_TRUE(cache.GetImageData(a, cachedA));
    EXPECT_EQ(cachedA->Filename, a);
    EXPECT_EQ(cachedA->GetTagValue({0x0008, 0x0060}), "CT");
    // Showing A again takes the cached dataset.
    ASSERT_TRUE(pane_.SetDCMfilename(a));
    EXPECT_EQ(pane_.FHdrObj.get(), first);
    // A rewritten file is read again, not taken from the cache.
    fs::copy_file(test::PydicomFile("MR_small.dcm"), a, fs::copy_options::overwrite_existing);
    ASSERT_TRUE(pane_.SetDCMfilename(b));
    ASSERT_TRUE(pane_.SetDCMfilename(a));
    EXPECT_EQ(pane_.FDicomInfo.Modality, "MR");
    pane_.FCacheList = nullptr;
}

// The cache list's dataset of a multi-frame file serves every frame: a pane showing frame 2 takes
// the dataset another pane cached at frame 1, and reads frame 2's bytes from the file.
TEST_F(PaneLoad, CachedMultiFrameDatasetServesLaterFrames) {
    TdcmCacheList cache(10 * 1024 * 1024);
    const std::string file = Fixture("multiframe_native.dcm");
    TdView first, second;
    for (TdView* pane : {&first, &second}) {
        pane->SetDayCacheFolder(Cache());
        pane->FCacheList = &cache;
        pane->CacheDicomObjects = true;
    }
    ASSERT_TRUE(first.SetDCMfilename(file));
    EXPECT_EQ(first.FHdrObj->OwnerView, cache.OwnerMark());
    ASSERT_TRUE(second.SetDCMfilename(file + "#FRM2"));
    EXPECT_EQ(second.FHdrObj.get(), first.FHdrObj.get());
    EXPECT_EQ(second.FHdrObj->GetTagRawValue({0x7FE0, 0x0010}).size(), 32u);
    ASSERT_EQ(second.FBuffer16.size(), 16u);
    // tools/make_pane_fixtures.py: sample i of frame f is 100 f + i.
    for (int i = 0; i < 16; ++i) EXPECT_EQ(uint16_t(second.FBuffer16[size_t(i)]), 200 + i);
    for (TdView* pane : {&first, &second}) pane->FCacheList = nullptr;
}

TEST_F(PaneLoad, EvictingTheShownDatasetLeavesItToThePane) {
    TdcmCacheList cache(40 * 1024);  // room for one CT_small
    pane_.FCacheList = &cache;
    pane_.CacheDicomObjects = true;
    const std::string a = LocalCopy(test::PydicomFile("CT_small.dcm"), "a.dcm");
    ASSERT_TRUE(pane_.SetDCMfilename(a));
    {
        // Another pane fills the cache; A is evicted while this pane shows it.
        TdView other;
        other.SetDayCacheFolder(Cache());
        other.FCacheList = &cache;
        other.CacheDicomObjects = true;
        ASSERT_TRUE(other.SetDCMfilename(LocalCopy(test::PydicomFile("CT_small.dcm"), "b.dcm")));
    }
    EXPECT_FALSE(cache.Contains(a));
    EXPECT_EQ(pane_.FHdrObj->GetTagValue({0x0008, 0x0060}), "CT");
    EXPECT_EQ(pane_.FHdrObj->GetTagRawValue({0x7FE0, 0x0010}).size(), 128u * 128u * 2u);
    pane_.FCacheList = nullptr;
}

TEST_F(PaneLoad, RenderedPictureKeptUnderItsView) {
    TdcmCacheList cache(10 * 1024 * 1024);
    pane_.FCacheList = &cache;
    const std::string two = LocalCopy(test::PydicomFile("SC_rgb_rle_2frame.dcm"), "two.dcm");
    ASSERT_TRUE(pane_.SetDCMfilename(two + "#FRM2"));
    pane_.FDCMwinWidth = 400;
    pane_.FDCMwinCenter = 40;
    pane_.Image.Picture.Reset(5, 3, TPixelFormat::Indexed8);
    pane_.Image.Picture.SetGreyPalette();
    pane_.Image.Picture.Row(2)[4] = 77;
    const TPicture rendered = pane_.Image.Picture;
    pane_.StorePresentation();
    EXPECT_TRUE(pane_.HasCachedPresentation());

    pane_.Image.Picture.Clear();
    ASSERT_TRUE(pane_.RestorePresentation(5, 3));
    EXPECT_EQ(pane_.Image.Picture.bits, rendered.bits);
    EXPECT_EQ(pane_.Image.Picture.palette, rendered.palette);
    EXPECT_EQ(pane_.Image.Picture.format, TPixelFormat::Indexed8);
    // Another size, window, smoothing or frame: render again.
    EXPECT_FALSE(pane_.RestorePresentation(6, 3));
    pane_.FDCMsmoothOn = false;
    EXPECT_FALSE(pane_.RestorePresentation(5, 3));
    pane_.FDCMsmoothOn = true;
    pane_.FDCMwinWidth = 401;
    EXPECT_FALSE(pane_.RestorePresentation(5, 3));
    pane_.FDCMwinWidth = 400;
    ASSERT_TRUE(pane_.RestorePresentation(5, 3));
    pane_.DeleteCachedPresentation();
    EXPECT_FALSE(pane_.RestorePresentation(5, 3));
    pane_.FCacheList = nullptr;
    EXPECT_FALSE(pane_.HasCachedPresentation());
}

}  // namespace
}  // namespace vex
