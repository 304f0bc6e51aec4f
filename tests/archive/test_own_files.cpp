// The stand-in on a user's own export: a folder tree with compressed and native files, two files
// of one SOP Instance UID, files without Study or Series Instance UID, text without a character
// set, a dataset whose elements are all UN, a file of sequences nested 100,000 deep, a DICOMDIR
// and a file that is no DICOM (tests/archive/make_own_files_tree.py). What the page lists, what
// each answer holds, and what is reported as left out.

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <set>
#include <sstream>

#include "archive/ArchiveServer.h"
#include "platform/Http.h"
#include "tests/support/TestSupport.h"

namespace vex::archive {
namespace {

const std::string kRoot = "1.2.826.0.1.3680043.8.498.4141.";
// The SOP Instance UIDs of the pydicom files copied unchanged.
const std::string kCt = "1.3.6.1.4.1.5962.1.1.1.1.1.20040119072730.12322";
const std::string kMr = "1.3.6.1.4.1.5962.1.1.4.1.1.20040826185059.5457";
const std::string kLiver = "1.2.276.0.7230010.3.1.4.0.42154.1458337731.665796";
const std::string kYbr = "1.2.276.0.7230010.3.1.4.8323329.5846.1512159596.457896";

std::string ReadText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// The transfer syntax UID named in a Part 10 file's meta group (explicit VR little endian).
std::string MetaSyntax(const std::string& bytes) {
    const size_t at = bytes.find(std::string("\x02\x00\x10\x00UI", 6));
    if (at == std::string::npos || at + 8 > bytes.size()) return {};
    const size_t length = static_cast<unsigned char>(bytes[at + 6]) | static_cast<unsigned char>(bytes[at + 7]) << 8;
    std::string uid = bytes.substr(at + 8, length);
    while (!uid.empty() && (uid.back() == '\0' || uid.back() == ' ')) uid.pop_back();
    return uid;
}

class OwnFilesTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        dir_ = new test::ScopedTempDir();
        const std::string command = std::string(VEX_PYTHON) + " " + VEX_SOURCE_DIR +
                                    "/tests/archive/make_own_files_tree.py " + dir_->Path() + "/tree";
        ASSERT_EQ(std::system(command.c_str()), 0) << command;
    }
    static void TearDownTestSuite() {
        delete dir_;
        dir_ = nullptr;
    }
    static std::string Tree() { return dir_->Path() + "/tree"; }
    static std::string File(const std::string& relative) { return Tree() + "/" + relative; }

    // The body of a GET, with its status.
    static std::string Get(const std::string& url, long* status = nullptr) {
        test::ScopedTempDir out;
        platform::THttpClient client{platform::THttpOptions{}};
        const platform::THttpResult r = client.GetToFile(url, out.File("body"));
        if (status != nullptr) *status = r.Status;
        return ReadText(out.File("body"));
    }
    static test::ScopedTempDir* dir_;
};
test::ScopedTempDir* OwnFilesTest::dir_ = nullptr;

TEST_F(OwnFilesTest, ThePageListsEveryFileOfTheTreeOnceWithTextAsTheViewerReadsIt) {
    TArchiveServer server(Tree());
    std::set<std::string> listed;
    std::map<std::string, TIndexedImage> byUid;
    for (const TIndexedImage& image : server.Images()) {
        EXPECT_TRUE(listed.insert(image.SopUid).second) << "listed twice: " << image.SopUid;
        byUid[image.SopUid] = image;
    }
    const std::set<std::string> expected = {kCt,         kMr,         kLiver,      kYbr,        kRoot + "1",
                                            kRoot + "2", kRoot + "3", kRoot + "6", kRoot + "7", kRoot + "8"};
    EXPECT_EQ(listed, expected);
    // Of two files with one SOP Instance UID the first in path order is served.
    EXPECT_EQ(byUid[kMr].File, File("a/mr/native.dcm"));
    EXPECT_EQ(server.FileOf(kMr), File("a/mr/native.dcm"));
    // Without (0008,0005) bytes above 127 are Windows-1252 (0x80 the euro sign, not U+0080);
    // with ISO_IR 100 they are Latin-1.
    EXPECT_EQ(byUid[kRoot + "6"].StudyDescription, "IRM c\xC3\xA9r\xC3\xA9" "brale");
    EXPECT_EQ(byUid[kRoot + "6"].SeriesDescription, "Prix \xE2\x82\xAC 5");
    EXPECT_EQ(byUid[kRoot + "7"].StudyDescription, "IRM c\xC3\xA9r\xC3\xA9" "brale");
    EXPECT_EQ(byUid[kCt].StudyDescription, "e+1");
    // Every element UN: read by the dictionary's VR, as pydicom and the viewer read them (ISO_IR
    // 100 text included), not as DCMTK gives UN values.
    const TIndexedImage& un = byUid[kRoot + "8"];
    EXPECT_EQ(un.File, File("d/all_un.dcm"));
    EXPECT_EQ(un.StudyUid, "1.3.6.1.4.1.5962.1.2.1.20040119072730.12322");
    EXPECT_EQ(un.SeriesUid, kRoot + "8.1");
    EXPECT_EQ(un.StudyDescription, "Thorax \xC3\xA9tude");
    EXPECT_EQ(un.SeriesDescription, "Serie \xC3\xA0 plat");
    EXPECT_EQ(un.SeriesNumber, 1);
    EXPECT_EQ(un.InstanceNumber, 1);
    EXPECT_EQ(un.Frames, 1);
    EXPECT_NE(server.PageText().find("IRM c\xC3\xA9r\xC3\xA9" "brale@#"), std::string::npos);
    // The CT's and the MR's copies share their study and series; the liver and the YBR image
    // each have their own.
    EXPECT_EQ(server.Summary(), "10 files in 5 series of 4 studies");

    // What was left out, in path order, each with its reason; the stand-in's own files are not.
    struct Left {
        const char* file;
        const char* reasonHas;
    };
    const Left left[] = {
        {"DICOMDIR", "DICOMDIR"},
        {"c/no_series.dcm", "no Series Instance UID"},
        {"c/no_study.dcm", "no Study Instance UID"},
        {"d/nested.dcm", "not read: its sequences nest deeper than 64 levels"},
        {"notes.txt", "not a DICOM file"},
        {"z/mr_copy.dcm", "same SOP Instance UID"},
    };
    const auto& out = server.LeftOut();
    ASSERT_EQ(out.size(), std::size(left));
    for (size_t i = 0; i < out.size(); ++i) {
        EXPECT_EQ(out[i].File, left[i].file);
        EXPECT_NE(out[i].Reason.find(left[i].reasonHas), std::string::npos) << out[i].File << ": " << out[i].Reason;
    }
    EXPECT_NE(out[5].Reason.find("a/mr/native.dcm"), std::string::npos) << out[5].Reason;
    // A file that is no DICOM is called that, without the reader's words about streams.
    EXPECT_EQ(out[4].Reason, "not a DICOM file");
}

TEST_F(OwnFilesTest, CompressedAndUnusualFilesGoOutAsStoredOnlyPlainGreyImagesAreReencoded) {
    TArchiveServer server(Tree());
    ASSERT_TRUE(server.Start());
    const std::string base = server.BaseUrl() + kPageAlias + "/viewer.php?uid=";
    struct Case {
        std::string uid;
        std::string file;
    };
    // JPEG-LS, JPEG 2000, RLE, native single bits and native YBR_FULL_422: DCMTK's encoder would
    // refuse or change them; the viewer reads each as stored.
    const Case asStored[] = {{kRoot + "1", "a/mr/ls.dcm"},
                             {kRoot + "2", "a/mr/j2k.dcm"},
                             {kRoot + "3", "a/mr/rle.dcm"},
                             {kLiver, "b/liver.dcm"},
                             {kYbr, "b/ybr.dcm"}};
    for (const Case& c : asStored) {
        long status = 0;
        for (const char* query : {"", "&compression=1"}) {
            const std::string body = Get(base + c.uid + query, &status);
            EXPECT_EQ(status, 200) << c.file << query;
            EXPECT_TRUE(body == ReadText(File(c.file))) << c.file << query << " is not served as stored";
        }
    }
    EXPECT_EQ(server.EncodeCount(), 0u);
    // A native grey image asked compressed comes as lossless JPEG (first-order prediction).
    long status = 0;
    const std::string encoded = Get(base + kMr + "&compression=1", &status);
    EXPECT_EQ(status, 200);
    EXPECT_EQ(MetaSyntax(encoded), "1.2.840.10008.1.2.4.70");
    EXPECT_EQ(MetaSyntax(ReadText(File("a/mr/native.dcm"))), "1.2.840.10008.1.2.1");
    EXPECT_EQ(server.EncodeCount(), 1u);
    // Without compression the first of the two files with that UID is what comes.
    EXPECT_TRUE(Get(base + kMr, &status) == ReadText(File("a/mr/native.dcm")));
    // A file without a study is served by its UID, though no page lists it.
    EXPECT_TRUE(Get(base + kRoot + "4", &status) == ReadText(File("c/no_study.dcm")));
    EXPECT_EQ(status, 200);
    // The all-UN dataset: as stored, and asked compressed, re-encoded from the values read by the
    // dictionary's VR (the SOP Instance UID a UI element again); its thumbnail is a picture.
    const std::string un = kRoot + "8";
    EXPECT_TRUE(Get(base + un, &status) == ReadText(File("d/all_un.dcm")));
    const std::string unEncoded = Get(base + un + "&compression=1", &status);
    EXPECT_EQ(status, 200);
    EXPECT_EQ(MetaSyntax(unEncoded), "1.2.840.10008.1.2.4.70");
    const size_t padded = un.size() + (un.size() & 1);
    EXPECT_NE(unEncoded.find(std::string("\x08\x00\x18\x00UI", 6) + static_cast<char>(padded) + std::string(1, '\0') + un),
              std::string::npos);
    const std::string thumbnail = Get(server.BaseUrl() + kPageAlias + "/getThumbnail.php?uid=" + un, &status);
    EXPECT_EQ(status, 200);
    EXPECT_EQ(thumbnail.substr(0, 2), "\xFF\xD8");
    // A path is never a UID.
    Get(base + "../a/ct.dcm", &status);
    EXPECT_EQ(status, 404);
}

}  // namespace
}  // namespace vex::archive
