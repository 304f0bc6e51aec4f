// The native copy the pane makes itself of a grey lossless JPEG image: its pixels are those of
// dcmdjpeg, the file is the library's conversion but for who wrote it, the pane shows exactly what
// it shows from the library's copy, and a failed write leaves nothing behind.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "ViewerPlugin/dicom/DatasetTree.h"
#include "ViewerPlugin/view/image/DICOMdata.h"
#include "ViewerPlugin/view/pane/DicomRecord.h"
#include "ViewerPlugin/view/pane/LibraryConvert.h"
#include "ViewerPlugin/view/pane/NativeCopy.h"
#include "ViewerPlugin/view/pane/TdView.h"
#include "platform/DebugOutput.h"
#include "tests/view/image/DecoderTestSupport.h"
#include "tests/view/pane/PaneLoadSupport.h"

namespace vex {
namespace {

namespace fs = std::filesystem;

DICOMdata ReadRecord(TdcmHdrObj& hdr, const std::string& path) {
    hdr.LoadPixelData = true;
    hdr.SetFilename(path);
    DICOMdata info;
    DICOMdataDefaults(info);
    info.WindowWidth = info.WindowCenter = kNoWindow;
    std::string error;
    EXPECT_TRUE(CopyDicomRecord(hdr, info, 1, error)) << error;
    return info;
}

// dcmdump's whole listing of a file, long values included, without the lines that name the
// writing implementation and the meta group's length.
std::string Dump(const std::string& path) {
    std::string text;
    if (FILE* p = ::popen(("dcmdump -M +L '" + path + "' 2>&1").c_str(), "r")) {
        char line[65536];
        while (std::fgets(line, sizeof line, p) != nullptr) {
            const std::string l = line;
            if (l.find("(0002,0000)") != std::string::npos || l.find("(0002,0012)") != std::string::npos ||
                l.find("(0002,0013)") != std::string::npos)
                continue;
            text += l;
        }
        ::pclose(p);
    }
    return text;
}

// Two dataset trees hold the same elements, values and items.
void ExpectSameTree(const TdcmHdrObj& a, const TdcmHdrObj& b, const std::string& where) {
    ASSERT_EQ(a.GroupList().size(), b.GroupList().size()) << where;
    for (size_t g = 0; g < a.GroupList().size(); ++g) {
        const auto& ga = a.GroupList()[g].Elements;
        const auto& gb = b.GroupList()[g].Elements;
        ASSERT_EQ(ga.size(), gb.size()) << where << " group " << a.GroupList()[g].Key;
        for (size_t e = 0; e < ga.size(); ++e) {
            ASSERT_EQ(ga[e].Key, gb[e].Key) << where;
            ASSERT_EQ(bool(ga[e].Tag), bool(gb[e].Tag)) << where;
            if (ga[e].Tag) {
                EXPECT_EQ(ga[e].Tag->VR, gb[e].Tag->VR) << where << " element " << ga[e].Key;
                EXPECT_TRUE(ga[e].Tag->Value == gb[e].Tag->Value) << where << " element " << ga[e].Key;
            } else {
                ExpectSameTree(*ga[e].Sequence, *gb[e].Sequence, where + " sequence");
            }
        }
    }
    ASSERT_EQ(a.ItemList().size(), b.ItemList().size()) << where;
    for (size_t i = 0; i < a.ItemList().size(); ++i) ExpectSameTree(*a.ItemList()[i].Node, *b.ItemList()[i].Node, where + " item");
}

void ExpectSamePicture(const TPicture& a, const TPicture& b, const std::string& what) {
    SCOPED_TRACE(what);
    EXPECT_EQ(a.format, b.format);
    EXPECT_EQ(a.width, b.width);
    EXPECT_EQ(a.height, b.height);
    EXPECT_TRUE(a.bits == b.bits) << "picture bytes differ";
}

struct TCase {
    const char* name;
    test::TImageSpec shape;
    const char* options;  // dcmcjpeg's
};

// Lossless JPEG as dcmcjpeg makes it: both transfer syntaxes, every layout the pane's copy takes.
const TCase kCases[] = {
    {"16 bits, 12 stored, first-order prediction", {40, 30, 1, 1, 16, 12, false}, "+e1"},
    {"16 bits signed", {33, 31, 1, 1, 16, 16, true}, "+e1"},
    {"8 bits, an odd number of pixels", {15, 17, 1, 1, 8, 8, false}, "+e1"},
    {"selection value 7 with a point transform", {32, 24, 1, 1, 16, 12, false}, "+el +sv 7 +pt 2"},
    {"selection value 4, 8 bits", {20, 26, 1, 1, 8, 8, false}, "+el +sv 4"},
    {"three frames", {20, 24, 3, 1, 16, 12, false}, "+e1"},
    {"three frames of several fragments, no offset table", {64, 64, 3, 1, 16, 16, false}, "+e1 +fs 1 -ot"},
    {"three frames of several fragments with an offset table", {64, 64, 3, 1, 16, 16, false}, "+e1 +fs 1"},
};

class NativeCopyTest : public ::testing::Test {
protected:
    void SetUp() override {
        test::LoadDicomLibrary();
        fs::create_directory(Cache());
    }
    void TearDown() override { test::LoadDicomLibrary(); }

    std::string Cache() const { return dir_.File("cache"); }

    // The case's image as dcmcjpeg compresses it; `reference` gets dcmdjpeg's expansion of it.
    std::string Compressed(const TCase& c, std::string* reference = nullptr) {
        const std::string plain = dir_.File("plain.dcm"), jpeg = dir_.File(std::string("jpeg-") + std::to_string(count_++) + ".dcm");
        std::vector<uint8_t> pixels;
        for (int f = 0; f < c.shape.Frames; ++f) {
            const auto frame = test::SamplesToBytes(
                test::TestSamples(c.shape.Rows, c.shape.Columns, 1, c.shape.BitsStored, 7 + uint32_t(f)), c.shape.BitsAllocated);
            pixels.insert(pixels.end(), frame.begin(), frame.end());
        }
        test::WriteUncompressedDicom(plain, c.shape, pixels);
        EXPECT_TRUE(test::RunTool(std::string("dcmcjpeg ") + c.options + " " + plain + " " + jpeg));
        if (reference != nullptr) {
            *reference = dir_.File("reference.dcm");
            EXPECT_TRUE(test::RunTool("dcmdjpeg " + jpeg + " " + *reference));
        }
        return jpeg;
    }

    std::vector<std::string> Files(const std::string& folder) const {
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(folder)) names.push_back(e.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }

    test::ScopedTempDir dir_;
    int count_ = 0;
};

// The end of a Part 10 file's meta group by its group length (0 when the file has none).
size_t MetaGroupEnd(const std::vector<unsigned char>& f) {
    if (f.size() < 144 || f[132] != 0x02 || f[133] != 0x00 || f[134] != 0x00 || f[135] != 0x00) return 0;
    return 144 + (size_t{f[140]} | size_t{f[141]} << 8 | size_t{f[142]} << 16 | size_t{f[143]} << 24);
}

// The copy's pixel data is dcmdjpeg's, and the whole file lists as the library's conversion does,
// but for the implementation that wrote it. Last, the first case with another file's meta group
// left in front of its dataset: left out of the copy, as the library leaves it out.
TEST_F(NativeCopyTest, CopyIsTheLibrarysConversionWithDcmdjpegsPixels) {
    for (size_t k = 0; k <= std::size(kCases); ++k) {
        const TCase& c = kCases[k % std::size(kCases)];
        SCOPED_TRACE(k == std::size(kCases) ? "a stale meta group" : c.name);
        std::string reference;
        std::string jpeg = Compressed(c, &reference);
        if (k == std::size(kCases)) {
            auto file = test::ReadFileBytes(jpeg);
            const auto other = test::ReadFileBytes(test::PydicomFile("CT_small.dcm"));
            const size_t end = MetaGroupEnd(file), otherEnd = MetaGroupEnd(other);
            ASSERT_GT(end, 0u);
            ASSERT_GT(otherEnd, 0u);
            file.insert(file.begin() + long(end), other.begin() + 132, other.begin() + long(otherEnd));
            jpeg = dir_.File("stale.dcm");
            test::WriteFileBytes(jpeg, file);
        }
        TdcmHdrObj hdr;
        const DICOMdata info = ReadRecord(hdr, jpeg);
        ASSERT_TRUE(info.JPEGLossless);
        std::string native, why;
        ASSERT_TRUE(ComposeNativeCopy(jpeg, info, native, why)) << why;
        const std::string ours = dir_.File("ours.dcm"), library = dir_.File("library.dcm");
        std::string error;
        ASSERT_TRUE(WriteWholeFile(ours, native, error)) << error;
        EXPECT_EQ(test::ReadFileBytes(ours), std::vector<unsigned char>(native.begin(), native.end()));
        ASSERT_TRUE(test::RunTool("dcmdump " + ours));
        EXPECT_NE(test::DcmdumpTransferSyntax(ours).find("=LittleEndianExplicit"), std::string::npos);
        const auto pixels = test::ReadPixelElement(test::ReadFileBytes(ours));
        EXPECT_FALSE(pixels.Encapsulated);
        EXPECT_EQ(pixels.Value, test::ReadPixelElement(test::ReadFileBytes(reference)).Value);

        ASSERT_TRUE(ConvertToExplicitLittleEndian(jpeg, library, error)) << error;
        EXPECT_EQ(Dump(ours), Dump(library));
        EXPECT_EQ(TdcmHdrObj(ours).GetTagValue({0x0002, 0x0012}), "1.2.826.0.1.3680043.2.9471.1.1");
    }
}

// The first view of a compressed image in the day cache and of one elsewhere: the pane shows the
// picture and holds the dataset it shows from the library's copy, and the copy on disk is what
// the pane read.
TEST_F(NativeCopyTest, PaneShowsWhatTheLibrarysCopyShows) {
    for (const TCase& c : kCases) {
        SCOPED_TRACE(c.name);
        const std::string jpeg = Compressed(c);
        const std::string library = dir_.File("library.dcm");
        std::string error;
        ASSERT_TRUE(ConvertToExplicitLittleEndian(jpeg, library, error)) << error;
        TdcmHdrObj hdr;
        const std::string uid = ReadRecord(hdr, jpeg).SOPInstanceUID;
        for (const bool inCache : {true, false}) {
            SCOPED_TRACE(inCache ? "in the day cache" : "elsewhere");
            const std::string name = inCache ? Cache() + "/" + uid : jpeg;
            if (inCache) fs::copy_file(jpeg, name, fs::copy_options::overwrite_existing);
            const auto source = test::ReadFileBytes(jpeg);
            for (int frame = 1; frame <= c.shape.Frames; ++frame) {
                const std::string suffix = frame > 1 ? "#FRM" + std::to_string(frame) : "";
                TdView pane, reference;
                for (TdView* p : {&pane, &reference}) {
                    p->SetPaneBounds(0, 0, 300, 200);
                    p->SetDayCacheFolder(Cache());
                }
                ASSERT_TRUE(pane.SetDCMfilename(name + suffix));
                // The copy of a single-frame file of the day cache is written on a worker.
                const bool writtenLater = inCache && c.shape.Frames == 1;
                WaitForWritesOf(Cache() + "/" + uid);
                ASSERT_TRUE(reference.SetDCMfilename(library + suffix));
                ExpectSamePicture(pane.Image.Picture, reference.Image.Picture, "frame " + std::to_string(frame));
                EXPECT_EQ(pane.FDicomInfo.TransferSyntaxUID, "1.2.840.10008.1.2.1");
                EXPECT_FALSE(pane.FDicomInfo.JPEGLossless);
                EXPECT_EQ(pane.FDicomInfo.WindowCenter, reference.FDicomInfo.WindowCenter);
                EXPECT_EQ(pane.FDicomInfo.WindowWidth, reference.FDicomInfo.WindowWidth);
                EXPECT_EQ(pane.FDCMfilename, Cache() + "/" + uid);
                EXPECT_EQ(Files(Cache()), std::vector<std::string>{uid});
                // What the pane holds is what a later view reads from the copy (of several frames,
                // the first; the others are read from the copy as they are shown).
                TdcmHdrObj reread;
                reread.LoadPixelData = true;
                reread.SetFirstFrameOnly(true);
                reread.SetFilename(Cache() + "/" + uid);
                ExpectSameTree(*pane.FHdrObj, reread, "dataset");
                // A copy written later is newer than the file the pane's stamp describes: a
                // later view of it reads it again.
                if (!writtenLater) {
                    EXPECT_TRUE(pane.FHdrObj->FileId == reread.FileId);
                }
                EXPECT_EQ(Dump(Cache() + "/" + uid), Dump(library));
                // Made by the pane, not by the library.
                EXPECT_EQ(reread.GetTagValue({0x0002, 0x0012}), "1.2.826.0.1.3680043.2.9471.1.1");
                EXPECT_EQ(test::ReadFileBytes(jpeg), source) << "the source was written";
                fs::remove(Cache() + "/" + uid);
                if (inCache) fs::copy_file(jpeg, name);
            }
            fs::remove(name);
        }
    }
}

// Files the pane's decoder does not expand as the library does, and damaged streams, are left to
// the library: nothing is composed.
TEST_F(NativeCopyTest, OtherFilesAreLeftToTheLibrary) {
    const char* pydicom[] = {"SC_rgb_jpeg_gdcm.dcm",       "MR_small_RLE.dcm", "MR_small_jpeg_ls_lossless.dcm",
                             "MR_small_jp2klossless.dcm", "JPEG-lossy.dcm",   "CT_small.dcm"};
    for (const char* file : pydicom) {
        SCOPED_TRACE(file);
        TdcmHdrObj hdr;
        const DICOMdata info = ReadRecord(hdr, test::PydicomFile(file));
        std::string native, why;
        EXPECT_FALSE(ComposeNativeCopy(test::PydicomFile(file), info, native, why));
        EXPECT_FALSE(why.empty());
        EXPECT_TRUE(native.empty());
    }
    // The stream cut short, and the frame's size changed in its header.
    const std::string jpeg = Compressed(kCases[0]);
    auto bytes = test::ReadFileBytes(jpeg);
    const auto pixels = test::ReadPixelElement(bytes);
    ASSERT_EQ(pixels.Fragments.size(), 2u);
    const size_t stream = size_t(pixels.FragmentOffsets[1]);
    auto cut = bytes;
    std::fill(cut.begin() + long(stream + pixels.Fragments[1].size() / 2), cut.begin() + long(stream + pixels.Fragments[1].size()), 0xFF);
    auto resized = bytes;
    for (size_t i = stream; i + 9 < stream + pixels.Fragments[1].size(); ++i)
        if (resized[i] == 0xFF && resized[i + 1] == 0xC3) {
            resized[i + 6] = static_cast<uint8_t>(resized[i + 6] - 1);  // one row fewer
            break;
        }
    for (const auto& damaged : {cut, resized}) {
        const std::string path = dir_.File("damaged.dcm");
        test::WriteFileBytes(path, damaged);
        TdcmHdrObj hdr;
        const DICOMdata info = ReadRecord(hdr, path);
        std::string native, why;
        EXPECT_FALSE(ComposeNativeCopy(path, info, native, why));
        EXPECT_FALSE(why.empty());
        EXPECT_TRUE(native.empty());
    }
}

// A write that fails part of the way (the file size limit) leaves the target as it was and no
// other file. A single-frame file of the day cache is written on a worker: the pane shows the
// image at once from the copy's bytes all the same. A copy written first (several frames, whose
// later frames the pane reads from the file, or a file from elsewhere, whose copy the pane would
// name as its file) that fails leaves the pane showing the image from the compressed file, as
// when the library's conversion fails.
TEST_F(NativeCopyTest, FailedWriteLeavesNoPartialCopy) {
    struct Case {
        const char* what;
        const TCase& image;
        bool inCache;
        bool writtenLater;
    } cases[] = {{"one frame in the day cache", kCases[0], true, true},
                 {"three frames in the day cache", kCases[5], true, false},
                 {"one frame from elsewhere", kCases[0], false, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        for (const auto& name : Files(Cache())) fs::remove(Cache() + "/" + name);
        const std::string jpeg = Compressed(c.image);
        TdcmHdrObj hdr;
        const std::string uid = ReadRecord(hdr, jpeg).SOPInstanceUID;
        const std::string cached = Cache() + "/" + uid;
        const std::string shownName = c.inCache ? cached : jpeg;
        if (c.inCache) fs::copy_file(jpeg, cached);
        const auto before = test::ReadFileBytes(shownName);

        rlimit saved{};
        ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
        struct sigaction ignore {}, previous {};
        ignore.sa_handler = SIG_IGN;
        ASSERT_EQ(::sigaction(SIGXFSZ, &ignore, &previous), 0);
        rlimit small = saved;
        small.rlim_cur = 1024;
        ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);

        std::string error;
        const bool written = WriteWholeFile(cached + ".other", std::string(4096, 'x'), error);
        platform::DebugCapture debug;
        TdView pane;
        pane.SetPaneBounds(0, 0, 300, 200);
        pane.SetDayCacheFolder(Cache());
        const bool shown = pane.SetDCMfilename(shownName);
        WaitForWritesOf(cached);  // under the limit

        ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &saved), 0);
        ASSERT_EQ(::sigaction(SIGXFSZ, &previous, nullptr), 0);

        EXPECT_FALSE(written);
        EXPECT_FALSE(error.empty());
        EXPECT_TRUE(shown);
        EXPECT_TRUE(pane.FImageLoaded);
        EXPECT_FALSE(pane.Image.Picture.Empty());
        EXPECT_EQ(pane.FDicomInfo.JPEGLossless, !c.writtenLater) << "shown from the copy's bytes or the compressed file";
        EXPECT_EQ(test::ReadFileBytes(shownName), before);
        EXPECT_EQ(Files(Cache()), c.inCache ? std::vector<std::string>{uid} : std::vector<std::string>{});
        const auto lines = debug.Lines();
        const char* context = c.writtenLater ? "[WriteWholeFileLater]" : "[int_read_dicom_data]";
        EXPECT_TRUE(std::any_of(lines.begin(), lines.end(),
                                [&](const std::string& l) { return l.find(context) != std::string::npos; }))
            << "the failure is logged under " << context;
        // The picture of the native copy a later view makes.
        TdView later;
        later.SetPaneBounds(0, 0, 300, 200);
        later.SetDayCacheFolder(Cache());
        ASSERT_TRUE(later.SetDCMfilename(shownName));
        WaitForWritesOf(cached);
        EXPECT_FALSE(later.FDicomInfo.JPEGLossless);
        ExpectSamePicture(pane.Image.Picture, later.Image.Picture, "against the copy");
    }
}

// Writes on the worker end in the order given (the last of one file stands), more than wait at
// once are all written, and one that fails (a folder in the target's place) leaves no file of
// its own and the folder as it was.
TEST(NativeCopyLater, WritesEndInOrderAndAFailureLeavesNothing) {
    test::ScopedTempDir dir;
    platform::DebugCapture debug;
    const std::string blocked = dir.File("blocked");
    fs::create_directory(blocked);
    test::WriteFileBytes(blocked + "/inside", {1, 2, 3});
    for (int i = 0; i < 3; ++i) WriteWholeFileLater(dir.File("same"), std::string(100000 + size_t(i), char('a' + i)));
    WriteWholeFileLater(blocked, std::string(5000, 'b'));
    for (int i = 0; i < 10; ++i) WriteWholeFileLater(dir.File("f" + std::to_string(i)), std::string(1000, char('0' + i)));
    WaitForAllWrites();
    const auto same = test::ReadFileBytes(dir.File("same"));
    EXPECT_EQ(same, std::vector<unsigned char>(100002, 'c'));
    for (int i = 0; i < 10; ++i)
        EXPECT_EQ(test::ReadFileBytes(dir.File("f" + std::to_string(i))), std::vector<unsigned char>(1000, char('0' + i)));
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir.Path())) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"blocked", "f0", "f1", "f2", "f3", "f4", "f5", "f6", "f7", "f8", "f9",
                                               "same"}));
    EXPECT_TRUE(fs::is_directory(blocked));
    EXPECT_EQ(test::ReadFileBytes(blocked + "/inside"), (std::vector<unsigned char>{1, 2, 3}));
    const auto lines = debug.Lines();
    EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [&](const std::string& l) {
        return l.find("[WriteWholeFileLater]") != std::string::npos && l.find("blocked") != std::string::npos;
    }));
    WaitForWritesOf(dir.File("nothing queued"));  // returns at once
}

// Without the library a compressed file stays as it is, whoever could decode it.
TEST_F(NativeCopyTest, WithoutTheLibraryNothingIsWritten) {
    const std::string jpeg = Compressed(kCases[0]);
    TdcmHdrObj hdr;
    const std::string uid = ReadRecord(hdr, jpeg).SOPInstanceUID;
    const std::string cached = Cache() + "/" + uid;
    fs::copy_file(jpeg, cached);
    const auto before = test::ReadFileBytes(cached);
    test::UnloadDicomLibrary();
    TdView pane;
    pane.SetPaneBounds(0, 0, 300, 200);
    pane.SetDayCacheFolder(Cache());
    ASSERT_TRUE(pane.SetDCMfilename(cached));
    EXPECT_TRUE(pane.FDicomInfo.JPEGLossless);
    EXPECT_EQ(test::ReadFileBytes(cached), before);
    EXPECT_EQ(Files(Cache()), std::vector<std::string>{uid});
}

}  // namespace
}  // namespace vex
