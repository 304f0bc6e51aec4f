// The outside DICOM library "dicom.dll" through its binary interface: loading, conversion to
// uncompressed explicit VR little endian, saving, and the character-set work of its values.
// References come from DCMTK's own tools and from pydicom, run on the same real files.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <charls/charls.h>
#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstdio>
#include <thread>
#include <cstdlib>
#include <filesystem>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "ViewerPlugin/core/Singleton.h"
#include "ViewerPlugin/dicom/DicomHolder.h"
#include "platform/DebugOutput.h"
#include "tests/support/JpegScans.h"
#include "tests/dicom/DicomBytes.h"
#include "tests/support/TestSupport.h"
#include "tests/view/image/DecoderTestSupport.h"
#include "tests/view/image/LosslessJpegEncoder.h"

namespace vex {
namespace {

using dicomlib::TDicomDataset;

struct Releaser {
    void operator()(TDicomDataset* ds) const { ds->Release(); }
};
using DatasetPtr = std::unique_ptr<TDicomDataset, Releaser>;

DatasetPtr NewDataset() {
    const std::string dir = std::filesystem::path(VEX_DICOM_LIBRARY).parent_path().string() + "/";
    return DatasetPtr(TDICOM::GetInstance(dir, "dicom.dll").CreateDataset());
}

std::string Quote(const std::string& s) { return "'" + s + "'"; }

void WriteText(const std::string& path, const std::string& text) {
    test::WriteFileBytes(path, std::vector<unsigned char>(text.begin(), text.end()));
}

int RunTool(const std::string& command) { return std::system((command + " >/dev/null 2>&1").c_str()); }

// What pydicom reads from a file: transfer syntax, photometric interpretation, pixel bytes.
struct PixelInfo {
    std::string transferSyntax;
    std::string photometric;
    std::string pixels;
    bool ok = false;
};

PixelInfo ReadWithPydicom(const std::string& file, const test::ScopedTempDir& tmp) {
    const std::string script = tmp.File("read.py");
    WriteText(script,
              "import sys, pydicom\n"
              "d = pydicom.dcmread(sys.argv[1])\n"
              "open(sys.argv[2], 'w').write(str(d.file_meta.TransferSyntaxUID) + '|' + str(d.PhotometricInterpretation))\n"
              "open(sys.argv[3], 'wb').write(d.PixelData)\n");
    PixelInfo info;
    const std::string head = tmp.File("head.txt"), pixels = tmp.File("pixels.bin");
    std::filesystem::remove(head);
    std::filesystem::remove(pixels);
    if (RunTool("/usr/bin/python3 " + Quote(script) + " " + Quote(file) + " " + Quote(head) + " " + Quote(pixels)) != 0)
        return info;
    const std::vector<unsigned char> h = test::ReadFileBytes(head);
    const std::string text(h.begin(), h.end());
    info.transferSyntax = text.substr(0, text.find('|'));
    info.photometric = text.substr(text.find('|') + 1);
    const std::vector<unsigned char> p = test::ReadFileBytes(pixels);
    info.pixels.assign(p.begin(), p.end());
    info.ok = true;
    return info;
}

// ReadWithPydicom for many files in one run of pydicom (whose start costs more than its reading):
// one PixelInfo a file, in order.
std::vector<PixelInfo> ReadAllWithPydicom(const std::vector<std::string>& files, const test::ScopedTempDir& tmp) {
    const std::string script = tmp.File("read_all.py");
    WriteText(script,
              "import sys, pydicom\n"
              "out = sys.argv[1]\n"
              "for i, path in enumerate(sys.argv[2:]):\n"
              "    d = pydicom.dcmread(path)\n"
              "    open('%s/%d.head' % (out, i), 'w').write(str(d.file_meta.TransferSyntaxUID) + '|' + str(d.PhotometricInterpretation))\n"
              "    open('%s/%d.pixels' % (out, i), 'wb').write(d.PixelData)\n");
    const std::string out = tmp.File("read_all");
    std::filesystem::remove_all(out);
    std::filesystem::create_directories(out);
    std::string command = "/usr/bin/python3 " + Quote(script) + " " + Quote(out);
    for (const std::string& file : files) command += " " + Quote(file);
    std::vector<PixelInfo> infos(files.size());
    if (RunTool(command) != 0) return infos;
    for (size_t i = 0; i < files.size(); ++i) {
        const std::string head = out + "/" + std::to_string(i) + ".head";
        if (!std::filesystem::exists(head)) continue;
        const std::vector<unsigned char> h = test::ReadFileBytes(head);
        const std::string text(h.begin(), h.end());
        infos[i].transferSyntax = text.substr(0, text.find('|'));
        infos[i].photometric = text.substr(text.find('|') + 1);
        const std::vector<unsigned char> p = test::ReadFileBytes(out + "/" + std::to_string(i) + ".pixels");
        infos[i].pixels.assign(p.begin(), p.end());
        infos[i].ok = true;
    }
    return infos;
}

class DicomLibrary : public ::testing::Test {
protected:
    void TearDown() override {
        TDICOM::ClearLibraryDir();
        FreeSingletons();
    }
    test::ScopedTempDir tmp;
};

struct ConversionCase {
    const char* file;
    // The reference: a DCMTK tool run as "<tool> <in> <out>", or a pydicom file whose pixel data
    // is the lossless original.
    const char* tool;
    const char* original;
};

TEST_F(DicomLibrary, ConversionToUncompressedLittleEndianMatchesReferences) {
    const ConversionCase cases[] = {
        {"JPEG-lossy.dcm", "dcmdjpeg", nullptr},
        {"JPGExtended.dcm", "dcmdjpeg", nullptr},
        {"SC_rgb_jpeg_dcmtk.dcm", "dcmdjpeg", nullptr},  // YBR_FULL_422 baseline: RGB afterwards
        {"MR_small_RLE.dcm", "dcmdrle", "MR_small.dcm"},
        {"SC_rgb_rle.dcm", "dcmdrle", nullptr},
        {"MR_small_jpeg_ls_lossless.dcm", "dcmdjpls", "MR_small.dcm"},
        {"MR_small_jp2klossless.dcm", nullptr, "MR_small.dcm"},
        {"MR_small_bigendian.dcm", "dcmconv +te", "MR_small.dcm"},
        {"image_dfl.dcm", "dcmconv +te", nullptr},
    };
    constexpr size_t kCases = std::size(cases);
    // The references first: each tool's output, and each lossless original, read by pydicom in one
    // run (tools' outputs first, then the originals).
    std::vector<std::string> references, originals;
    for (size_t i = 0; i < kCases; ++i) {
        const ConversionCase& c = cases[i];
        SCOPED_TRACE(c.file);
        const std::string in = test::PydicomFile(c.file);
        ASSERT_FALSE(in.empty());
        if (c.tool != nullptr) {
            const std::string ref = tmp.File("reference" + std::to_string(i) + ".dcm");
            ASSERT_EQ(RunTool(std::string(c.tool) + " " + Quote(in) + " " + Quote(ref)), 0);
            references.push_back(ref);
        } else {
            references.push_back(test::PydicomFile(c.original));
        }
        originals.push_back(c.original != nullptr ? test::PydicomFile(c.original) : references.back());
    }
    std::vector<std::string> toRead = references;
    toRead.insert(toRead.end(), originals.begin(), originals.end());
    const std::vector<PixelInfo> read = ReadAllWithPydicom(toRead, tmp);

    std::vector<std::string> outs;
    for (size_t i = 0; i < kCases; ++i) {
        const ConversionCase& c = cases[i];
        SCOPED_TRACE(c.file);
        const PixelInfo& reference = read[i];
        ASSERT_TRUE(reference.ok);
        // The lossless original says the same as the tool.
        if (c.original != nullptr) {
            EXPECT_EQ(read[kCases + i].pixels, reference.pixels);
        }

        const std::string in = test::PydicomFile(c.file);
        DatasetPtr ds = NewDataset();
        ASSERT_TRUE(ds);
        ASSERT_TRUE(ds->LoadFile(in.c_str())) << ds->GetErrorText();
        ASSERT_TRUE(ds->ConvertTransferSyntax(2, 100, 0, 1)) << ds->GetErrorText();
        const void* data = nullptr;
        uint32_t length = 0;
        ASSERT_TRUE(ds->GetBinary(0x7FE0, 0x0010, &data, &length, 0)) << ds->GetErrorText();
        EXPECT_EQ(std::string(static_cast<const char*>(data), length), reference.pixels);
        const char* ts = nullptr;
        ASSERT_TRUE(ds->GetString(0x0002, 0x0010, &ts, 0));
        EXPECT_STREQ(ts, "1.2.840.10008.1.2.1");

        const std::string out = tmp.File("converted" + std::to_string(i) + ".dcm");
        ASSERT_TRUE(ds->SaveFile(out.c_str(), 2, 1, 3, 0, 0, 0)) << ds->GetErrorText();
        outs.push_back(out);

        // The saved file loads again, as it is.
        DatasetPtr again = NewDataset();
        ASSERT_TRUE(again->LoadFile(out.c_str())) << again->GetErrorText();
        ASSERT_TRUE(again->GetBinary(0x7FE0, 0x0010, &data, &length, 0));
        EXPECT_EQ(std::string(static_cast<const char*>(data), length), reference.pixels);
    }
    // pydicom reads each saved file as explicit VR little endian with the reference's pixels.
    const std::vector<PixelInfo> saved = ReadAllWithPydicom(outs, tmp);
    for (size_t i = 0; i < kCases; ++i) {
        SCOPED_TRACE(cases[i].file);
        ASSERT_TRUE(saved[i].ok);
        EXPECT_EQ(saved[i].transferSyntax, "1.2.840.10008.1.2.1");
        EXPECT_EQ(saved[i].photometric, read[i].photometric);
        EXPECT_EQ(saved[i].pixels, read[i].pixels);
    }
}

TEST_F(DicomLibrary, LoadAndSaveOverTheSameFileKeepsThePixels) {
    // Load, convert, save to the very file that was loaded: nothing may come out empty.
    for (const char* name : {"MR_small_bigendian.dcm", "MR_small_RLE.dcm", "CT_small.dcm"}) {
        SCOPED_TRACE(name);
        const std::string copy = tmp.File(name);
        std::filesystem::copy_file(test::PydicomFile(name), copy, std::filesystem::copy_options::overwrite_existing);
        const std::string original = std::string(name) == "CT_small.dcm" ? "CT_small.dcm" : "MR_small.dcm";
        const PixelInfo expected = ReadWithPydicom(test::PydicomFile(original), tmp);
        DatasetPtr ds = NewDataset();
        ASSERT_TRUE(ds->LoadFile(copy.c_str())) << ds->GetErrorText();
        ASSERT_TRUE(ds->ConvertTransferSyntax(2, 100, 0, 1)) << ds->GetErrorText();
        ASSERT_TRUE(ds->SaveFile(copy.c_str(), 2, 1, 3, 0, 0, 0)) << ds->GetErrorText();
        const PixelInfo saved = ReadWithPydicom(copy, tmp);
        ASSERT_TRUE(saved.ok);
        EXPECT_FALSE(saved.pixels.empty());
        EXPECT_EQ(saved.pixels, expected.pixels);
        // No temporary file is left beside it.
        std::size_t files = 0;
        for (const auto& entry : std::filesystem::directory_iterator(tmp.Path())) {
            if (entry.path().filename().string().find(".~") != std::string::npos) {
                ++files;
            }
        }
        EXPECT_EQ(files, 0u);
    }
}

TEST_F(DicomLibrary, FilesWithoutMetaHeaderInEitherByteOrder) {
    for (const char* name : {"ExplVR_LitEndNoMeta.dcm", "ExplVR_BigEndNoMeta.dcm", "MR_small_implicit.dcm"}) {
        SCOPED_TRACE(name);
        DatasetPtr ds = NewDataset();
        ASSERT_TRUE(ds->LoadFile(test::PydicomFile(name).c_str())) << ds->GetErrorText();
        const char* value = nullptr;
        EXPECT_TRUE(ds->GetString(0x0008, 0x0016, &value, 0)) << ds->GetErrorText();  // SOP Class UID
        EXPECT_GT(std::string(value).size(), 10u);
        ASSERT_TRUE(ds->ConvertTransferSyntax(2, 100, 0, 1)) << ds->GetErrorText();
        const std::string out = tmp.File("out.dcm");
        ASSERT_TRUE(ds->SaveFile(out.c_str(), 2, 1, 3, 0, 0, 0)) << ds->GetErrorText();
        DatasetPtr again = NewDataset();
        ASSERT_TRUE(again->LoadFile(out.c_str())) << again->GetErrorText();
        ASSERT_TRUE(again->GetString(0x0002, 0x0010, &value, 0));
        EXPECT_STREQ(value, "1.2.840.10008.1.2.1");
    }
}

TEST_F(DicomLibrary, YbrColourBecomesRgb) {
    // Uncompressed YBR_FULL_422: compared with pydicom's colour conversion, within one step.
    const std::string in = test::PydicomFile("SC_ybr_full_422_uncompressed.dcm");
    const std::string script = tmp.File("rgb.py");
    WriteText(script,
              "import sys, pydicom\n"
              "from pydicom.pixel_data_handlers.util import convert_color_space\n"
              "d = pydicom.dcmread(sys.argv[1])\n"
              "a = convert_color_space(d.pixel_array, 'YBR_FULL', 'RGB')\n"
              "open(sys.argv[2], 'wb').write(a.astype('uint8').tobytes())\n");
    const std::string refFile = tmp.File("rgb.bin");
    ASSERT_EQ(RunTool("/usr/bin/python3 " + Quote(script) + " " + Quote(in) + " " + Quote(refFile)), 0);
    const std::vector<unsigned char> reference = test::ReadFileBytes(refFile);

    DatasetPtr ds = NewDataset();
    ASSERT_TRUE(ds->LoadFile(in.c_str()));
    ASSERT_TRUE(ds->ConvertTransferSyntax(2, 100, 0, 1)) << ds->GetErrorText();
    const char* photometric = nullptr;
    ASSERT_TRUE(ds->GetString(0x0028, 0x0004, &photometric, 0));
    EXPECT_STREQ(photometric, "RGB");
    const void* data = nullptr;
    uint32_t length = 0;
    ASSERT_TRUE(ds->GetBinary(0x7FE0, 0x0010, &data, &length, 0));
    ASSERT_EQ(length, reference.size());
    const auto* got = static_cast<const unsigned char*>(data);
    int worst = 0;
    for (std::size_t i = 0; i < reference.size(); ++i) worst = std::max(worst, std::abs(int(got[i]) - int(reference[i])));
    EXPECT_LE(worst, 1);
}

// The largest difference between two pixel data of 8-bit samples byte by byte (256 when their
// sizes differ): a number, not a dump, on failure.
int LargestDifference(const std::string& a, const std::string& b) {
    if (a.size() != b.size()) return 256;
    int m = 0;
    for (std::size_t i = 0; i < a.size(); ++i) m = std::max(m, std::abs(int(uint8_t(a[i])) - int(uint8_t(b[i]))));
    return m;
}

// The pixel data of `file` after `ds` loaded it and converted it to explicit VR little endian;
// empty, with the library's reason as a test failure, when a step fails.
std::string ConvertedPixelData(TDicomDataset& ds, const std::string& file) {
    const void* data = nullptr;
    uint32_t length = 0;
    if (!ds.LoadFile(file.c_str()) || !ds.ConvertTransferSyntax(2, 100, 0, 1) ||
        !ds.GetBinary(0x7FE0, 0x0010, &data, &length, 0)) {
        ADD_FAILURE() << ds.GetErrorText();
        return {};
    }
    return std::string(static_cast<const char*>(data), length);
}

// Tiled lossy JPEG as slide scanners write it: JFIF YCbCr streams in a header that says RGB, the
// right and bottom edge tiles smaller than the frame. Each frame becomes what djpeg makes of its
// stream, top-left in a black frame.
TEST_F(DicomLibrary, LossyJpegTilesComeOutAsDjpegDecodesThem) {
    const int rows = 24, columns = 40;
    struct Tile {
        int width, height;
    };
    const Tile tiles[] = {{40, 24}, {7, 24}, {40, 5}};
    for (const char* options : {"-quality 90", "-quality 90 -sample 1x1", "-quality 90 -grayscale"}) {
        SCOPED_TRACE(options);
        const int samples = std::string(options).find("grayscale") != std::string::npos ? 1 : 3;
        std::vector<std::vector<uint8_t>> streams;
        std::string expected;
        for (std::size_t t = 0; t < std::size(tiles); ++t) {
            const auto source = test::SamplesToBytes(
                test::TestSamples(tiles[t].height, tiles[t].width, 3, 8, 40 + static_cast<uint32_t>(t)), 8);
            streams.push_back(test::Cjpeg(tmp, source, tiles[t].width, tiles[t].height, options));
            ASSERT_FALSE(streams.back().empty());
            int w = 0, h = 0;
            const auto picture = test::Djpeg(tmp, streams.back(), w, h);
            ASSERT_EQ(w, tiles[t].width);
            ASSERT_EQ(h, tiles[t].height);
            std::string frame(static_cast<std::size_t>(rows * columns * samples), '\0');
            for (int y = 0; y < h; ++y)
                for (int x = 0; x < w; ++x)
                    for (int c = 0; c < samples; ++c)
                        frame[static_cast<std::size_t>((y * columns + x) * samples + c)] =
                            static_cast<char>(picture[static_cast<std::size_t>((y * w + x) * 3 + c)]);
            expected += frame;
        }
        const std::string in = tmp.File("tiles.dcm");
        test::WriteEncapsulatedDicom(in, test::TImageSpec{rows, columns, 3, samples, 8, 8, false},
                                     "1.2.840.10008.1.2.4.50", streams);
        DatasetPtr ds = NewDataset();
        EXPECT_EQ(LargestDifference(ConvertedPixelData(*ds, in), expected), 0);
        const char* photometric = nullptr;
        ASSERT_TRUE(ds->GetString(0x0028, 0x0004, &photometric, 0));
        EXPECT_STREQ(photometric, samples == 3 ? "RGB" : "MONOCHROME2");
    }
    // A stream larger than the frame is refused, whatever its pixel count.
    const std::string in = tmp.File("wide.dcm");
    test::WriteEncapsulatedDicom(in, test::TImageSpec{rows, columns, 1, 3, 8, 8, false}, "1.2.840.10008.1.2.4.50",
                                 {test::Cjpeg(tmp, std::vector<uint8_t>(3 * 48 * 4, 90), 48, 4, "")});
    DatasetPtr ds = NewDataset();
    ASSERT_TRUE(ds->LoadFile(in.c_str())) << ds->GetErrorText();
    EXPECT_FALSE(ds->ConvertTransferSyntax(2, 100, 0, 1));
    EXPECT_NE(std::string(ds->GetErrorText()).find("48x4"), std::string::npos) << ds->GetErrorText();
}

// A progressive stream of as many scans as the limit converts to djpeg's picture; one more scan
// (each walks the whole picture again, so endless scans would hold the conversion for minutes) is
// refused as djpeg -maxscans refuses it.
TEST_F(DicomLibrary, ProgressiveJpegBeyondTheScanLimitIsRefused) {
    constexpr int kMaxScansOfTheLibrary = 500;  // libjpeg-turbo's own scan limit
    const int rows = 16, columns = 24;
    const auto source = test::SamplesToBytes(test::TestSamples(rows, columns, 3, 8, 61), 8);
    const auto stream = test::Cjpeg(tmp, source, columns, rows, "-progressive -quality 90");
    const test::TScans scans = test::SplitScans(std::string(stream.begin(), stream.end()));
    ASSERT_GE(scans.Scans.size(), 6u);
    const std::string limit = std::to_string(kMaxScansOfTheLibrary);
    for (const int count : {kMaxScansOfTheLibrary, kMaxScansOfTheLibrary + 1}) {
        SCOPED_TRACE(count);
        const std::string bytes = test::WithScans(scans, static_cast<size_t>(count));
        test::WriteFileBytes(tmp.File("many.jpg"), std::vector<uint8_t>(bytes.begin(), bytes.end()));
        // djpeg ends with 0, or 2 after warnings (the repeated scan refines nothing new); 1 refuses.
        const bool djpegRefuses =
            test::CommandOutput("djpeg -maxscans " + limit + " -outfile /dev/null '" + tmp.File("many.jpg") +
                                "' 2>/dev/null; echo $?") == "1\n";
        EXPECT_EQ(djpegRefuses, count > kMaxScansOfTheLibrary);
        const std::string in = tmp.File("progressive.dcm");
        test::WriteEncapsulatedDicom(in, test::TImageSpec{rows, columns, 1, 3, 8, 8, false}, "1.2.840.10008.1.2.4.50",
                                     {std::vector<uint8_t>(bytes.begin(), bytes.end())});
        DatasetPtr ds = NewDataset();
        ASSERT_TRUE(ds->LoadFile(in.c_str())) << ds->GetErrorText();
        EXPECT_EQ(ds->ConvertTransferSyntax(2, 100, 0, 1), !djpegRefuses) << ds->GetErrorText();
        if (djpegRefuses) {
            EXPECT_NE(std::string(ds->GetErrorText()).find("more than " + limit + " scans"), std::string::npos)
                << ds->GetErrorText();
        } else {
            int w = 0, h = 0;
            const auto picture = test::Djpeg(tmp, std::vector<uint8_t>(bytes.begin(), bytes.end()), w, h, true);
            ASSERT_EQ(w, columns);
            DatasetPtr again = NewDataset();
            EXPECT_EQ(LargestDifference(ConvertedPixelData(*again, in), std::string(picture.begin(), picture.end())), 0);
        }
    }
}

// Lossless JPEG edge tiles: a picture smaller than its frame lies top-left, the rest black, as
// the lossy tiles above and djpeg place it. The streams are made in the test by its own encoder:
// a 512 x 512 picture of 12 bits in a 524 x 517 frame, and three 8-bit frames of one image (whole,
// narrower, shorter), grey and colour. The reference is the test's own samples (lossless), and
// DCMTK's decode of the same stream in a frame of its own size.
TEST_F(DicomLibrary, LosslessJpegTilesLieTopLeftInTheFrame) {
    struct Case {
        int rows, columns, samples, bits;
        std::vector<std::pair<int, int>> tiles;  // width, height of each frame's picture
    };
    const Case cases[] = {{517, 524, 1, 12, {{512, 512}}},
                          {24, 40, 1, 8, {{40, 24}, {7, 24}, {40, 5}}},
                          {24, 40, 3, 8, {{40, 24}, {7, 24}, {40, 5}}}};
    // DCMTK's decodes of every tile, read by pydicom in one run at the end, with the samples each
    // should hold.
    std::vector<std::string> decodes, packedSamples, decodeNames;
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.columns << "x" << c.rows << " samples " << c.samples << " bits " << c.bits);
        const int bytes = c.bits > 8 ? 2 : 1;
        std::vector<std::vector<uint8_t>> streams;
        std::string expected;
        for (std::size_t t = 0; t < c.tiles.size(); ++t) {
            const auto [w, h] = c.tiles[t];
            const std::vector<uint16_t> source = test::TestSamples(h, w, c.samples, c.bits, 90 + static_cast<uint32_t>(t));
            test::TLosslessParams p;
            p.Width = w;
            p.Height = h;
            p.Components = c.samples;
            p.Precision = c.bits;
            p.Predictor = 1 + static_cast<int>(t);
            streams.push_back(test::EncodeLossless(source, p));
            std::string frame(static_cast<std::size_t>(c.rows) * c.columns * c.samples * bytes, '\0');
            for (int y = 0; y < h; ++y)
                for (int x = 0; x < w * c.samples; ++x) {
                    const uint16_t v = source[static_cast<std::size_t>(y) * w * c.samples + x];
                    const std::size_t at = (static_cast<std::size_t>(y) * c.columns * c.samples + x) * bytes;
                    frame[at] = static_cast<char>(v & 0xFF);
                    if (bytes == 2) frame[at + 1] = static_cast<char>(v >> 8);
                }
            expected += frame;
            // DCMTK decodes the stream in a frame of its own size to the same samples.
            const std::string own = tmp.File("own-size.dcm");
            const std::string decoded = tmp.File("own-size-native" + std::to_string(decodes.size()) + ".dcm");
            test::WriteEncapsulatedDicom(own, test::TImageSpec{h, w, 1, c.samples, bytes * 8, c.bits, false},
                                         "1.2.840.10008.1.2.4.70", {streams.back()});
            ASSERT_EQ(RunTool("dcmdjpeg " + Quote(own) + " " + Quote(decoded)), 0);
            std::string packed;
            for (uint16_t v : source) {
                packed.push_back(static_cast<char>(v & 0xFF));
                if (bytes == 2) packed.push_back(static_cast<char>(v >> 8));
            }
            if (packed.size() % 2 != 0) packed.push_back('\0');
            decodes.push_back(decoded);
            packedSamples.push_back(packed);
            decodeNames.push_back(std::to_string(c.samples) + " samples, " + std::to_string(c.bits) + " bits, tile " +
                                  std::to_string(w) + "x" + std::to_string(h));
        }
        if (expected.size() % 2 != 0) expected.push_back('\0');
        const std::string in = tmp.File("lossless-tiles.dcm");
        test::WriteEncapsulatedDicom(
            in, test::TImageSpec{c.rows, c.columns, static_cast<int>(c.tiles.size()), c.samples, bytes * 8, c.bits, false},
            "1.2.840.10008.1.2.4.70", streams);
        DatasetPtr ds = NewDataset();
        const std::string pixels = ConvertedPixelData(*ds, in);
        EXPECT_EQ(pixels.size(), expected.size());
        EXPECT_TRUE(pixels == expected) << "first difference at byte "
                                        << std::mismatch(pixels.begin(), pixels.end(), expected.begin(), expected.end()).first - pixels.begin();
    }
    const std::vector<PixelInfo> dcmtk = ReadAllWithPydicom(decodes, tmp);
    for (size_t i = 0; i < decodes.size(); ++i) {
        SCOPED_TRACE(decodeNames[i]);
        ASSERT_TRUE(dcmtk[i].ok);
        EXPECT_TRUE(dcmtk[i].pixels == packedSamples[i]) << "DCMTK's decode in a frame of its own size differs";
    }
}

// Frames of syntaxes DCMTK's decoders do not know or get wrong, made in the test by Debian's
// encoders (OpenJPH, OpenJPEG, CharLS, zlib), against the original samples and an independent
// decoder of each (OpenJPH's own, GDCM's).
namespace own {

std::string Pgm(int width, int height, int maxValue, const std::vector<uint16_t>& samples) {
    std::string out = "P5\n" + std::to_string(width) + " " + std::to_string(height) + "\n" + std::to_string(maxValue) + "\n";
    for (uint16_t v : samples) {
        if (maxValue > 255) out.push_back(static_cast<char>(v >> 8));
        out.push_back(static_cast<char>(v & 0xFF));
    }
    return out;
}

std::string Ppm(int width, int height, const std::vector<uint16_t>& samples) {
    std::string out = "P6\n" + std::to_string(width) + " " + std::to_string(height) + "\n255\n";
    for (uint16_t v : samples) out.push_back(static_cast<char>(v));
    return out;
}

// The samples of a binary PGM/PPM file (16-bit samples big endian, as the format has them).
std::vector<uint16_t> ReadPnm(const std::string& path) {
    const auto bytes = test::ReadFileBytes(path);
    size_t pos = 0;
    int fields[4] = {0, 0, 0, 0};
    for (int& f : fields) {
        while (pos < bytes.size() && std::isspace(bytes[pos])) ++pos;
        for (; pos < bytes.size() && !std::isspace(bytes[pos]); ++pos) f = std::isdigit(bytes[pos]) ? f * 10 + (bytes[pos] - '0') : f;
    }
    ++pos;
    std::vector<uint16_t> out;
    const bool wide = fields[3] > 255;
    for (; pos + (wide ? 1 : 0) < bytes.size(); pos += wide ? 2 : 1)
        out.push_back(wide ? static_cast<uint16_t>(bytes[pos] << 8 | bytes[pos + 1]) : bytes[pos]);
    return out;
}

std::string LittleEndianBytes(const std::vector<uint16_t>& samples, int bitsAllocated) {
    std::string out;
    if (bitsAllocated == 1) {
        out.assign((samples.size() + 7) / 8, '\0');
        for (size_t i = 0; i < samples.size(); ++i)
            if (samples[i] & 1) out[i / 8] = static_cast<char>(uint8_t(out[i / 8]) | (1u << (i % 8)));
        return out;
    }
    for (uint16_t v : samples) {
        out.push_back(static_cast<char>(v & 0xFF));
        if (bitsAllocated == 16) out.push_back(static_cast<char>(v >> 8));
    }
    return out;
}

}  // namespace own

// A JPEG-LS stream of `bits`-bit samples made by CharLS 2 with its default thresholds: no
// preset-parameters segment.
std::vector<uint8_t> CharlsEncode(const std::vector<uint16_t>& samples, int width, int height, int bits, int nearLossless) {
    charls::jpegls_encoder encoder;
    encoder.frame_info({static_cast<uint32_t>(width), static_cast<uint32_t>(height), bits, 1}).near_lossless(nearLossless);
    std::vector<uint8_t> out(encoder.estimated_destination_size());
    encoder.destination(out);
    std::vector<uint8_t> source;
    for (uint16_t v : samples) {
        source.push_back(static_cast<uint8_t>(v & 0xFF));
        if (bits > 8) source.push_back(static_cast<uint8_t>(v >> 8));
    }
    out.resize(encoder.encode(source));
    return out;
}

std::vector<uint8_t> Deflate(const std::string& bytes) {
    z_stream zs{};
    deflateInit2(&zs, 9, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
    std::vector<uint8_t> out(deflateBound(&zs, bytes.size()));
    zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data()));
    zs.avail_in = static_cast<uInt>(bytes.size());
    zs.next_out = out.data();
    zs.avail_out = static_cast<uInt>(out.size());
    deflate(&zs, Z_FINISH);
    out.resize(zs.total_out);
    deflateEnd(&zs);
    return out;
}

// Each frame of `samples` (frames one after another) written as a PGM (or PPM) file and compressed
// by `command`, whose IN and OUT name the files.
std::vector<std::vector<uint8_t>> FramesByTool(const test::ScopedTempDir& dir, const test::TImageSpec& s,
                                               const std::vector<uint16_t>& samples, const std::string& command) {
    std::vector<std::vector<uint8_t>> frames;
    const size_t perFrame = samples.size() / static_cast<size_t>(s.Frames);
    for (int f = 0; f < s.Frames; ++f) {
        const std::vector<uint16_t> part(samples.begin() + static_cast<long>(perFrame * f),
                                         samples.begin() + static_cast<long>(perFrame * (f + 1)));
        const std::string in = dir.File(s.Samples == 3 ? "frame.ppm" : "frame.pgm");
        WriteText(in, s.Samples == 3 ? own::Ppm(s.Columns, s.Rows, part)
                                     : own::Pgm(s.Columns, s.Rows, (1 << s.BitsStored) - 1, part));
        std::string line = command;
        line.replace(line.find("IN"), 2, Quote(in));
        line.replace(line.find("OUT"), 3, Quote(dir.File("frame.j2c")));
        EXPECT_EQ(RunTool(line), 0) << line;
        frames.push_back(test::ReadFileBytes(dir.File("frame.j2c")));
    }
    return frames;
}

// What OpenJPH's own decoder makes of each frame, as little-endian pixel data.
std::string OjphExpand(const test::ScopedTempDir& dir, const std::vector<std::vector<uint8_t>>& frames, int bitsAllocated) {
    std::string out;
    for (const auto& f : frames) {
        test::WriteFileBytes(dir.File("expand.j2c"), f);
        EXPECT_EQ(RunTool("ojph_expand -i " + Quote(dir.File("expand.j2c")) + " -o " + Quote(dir.File("expand.pgm"))), 0);
        out += own::LittleEndianBytes(own::ReadPnm(dir.File("expand.pgm")), bitsAllocated);
    }
    return out;
}

struct OwnDecoderCase {
    const char* what;
    const char* syntax;
    test::TImageSpec shape;
    std::vector<std::vector<uint8_t>> frames;
    std::string expected;  // the pixel data after the conversion
    int tolerance = 0;     // lossy: two decoders may round a sample apart by this much
};

TEST_F(DicomLibrary, FramesDcmtkCannotDecodeComeOutNative) {
    std::vector<OwnDecoderCase> cases;
    auto samplesOf = [](const test::TImageSpec& s, uint32_t seed) {
        return test::TestSamples(s.Rows * s.Frames, s.Columns, s.Samples, s.BitsStored, seed);
    };
    {  // HTJ2K lossless, 12 of 16 bits, non-square, two frames
        const test::TImageSpec s{24, 40, 2, 1, 16, 12, false};
        const auto v = samplesOf(s, 1);
        cases.push_back({"HTJ2K lossless", "1.2.840.10008.1.2.4.201", s,
                         FramesByTool(tmp, s, v, "ojph_compress -i IN -o OUT -reversible true"),
                         own::LittleEndianBytes(v, 16)});
    }
    {  // HTJ2K lossless RPCL, RGB without a colour transform
        const test::TImageSpec s{24, 40, 1, 3, 8, 8, false};
        const auto v = samplesOf(s, 2);
        cases.push_back({"HTJ2K lossless RPCL, RGB", "1.2.840.10008.1.2.4.202", s,
                         FramesByTool(tmp, s, v, "ojph_compress -i IN -o OUT -reversible true -colour_trans false -prog_order RPCL"),
                         own::LittleEndianBytes(v, 8)});
    }
    {  // HTJ2K lossy: as OpenJPH's own decoder makes it
        const test::TImageSpec s{24, 40, 2, 1, 8, 8, false};
        const auto v = samplesOf(s, 3);
        auto frames = FramesByTool(tmp, s, v, "ojph_compress -i IN -o OUT -qstep 0.02");
        const std::string expected = OjphExpand(tmp, frames, 8);
        cases.push_back({"HTJ2K lossy", "1.2.840.10008.1.2.4.203", s, std::move(frames), expected, 1});
    }
    {  // 1-bit JPEG 2000, three frames of 5 x 7: 35 bits each, packed one after the other
        const test::TImageSpec s{5, 7, 3, 1, 1, 1, false};
        const auto v = samplesOf(s, 4);
        cases.push_back({"1-bit JPEG 2000, frames bit after bit", "1.2.840.10008.1.2.4.201", s,
                         FramesByTool(tmp, s, v, "ojph_compress -i IN -o OUT -reversible true -num_decomps 1"),
                         own::LittleEndianBytes(v, 1)});
    }
    {  // JPEG-LS of 7 bits stored in 8, with the default thresholds of that range
        const test::TImageSpec s{24, 40, 2, 1, 8, 7, false};
        const auto v = samplesOf(s, 5);
        std::vector<std::vector<uint8_t>> frames;
        for (int f = 0; f < s.Frames; ++f)
            frames.push_back(CharlsEncode(std::vector<uint16_t>(v.begin() + f * 24 * 40, v.begin() + (f + 1) * 24 * 40), 40, 24, 7, 0));
        cases.push_back({"JPEG-LS lossless, 7 of 8 bits", "1.2.840.10008.1.2.4.80", s, std::move(frames), own::LittleEndianBytes(v, 8)});
    }
    {  // Deflated frames, 16 bits, two frames
        const test::TImageSpec s{24, 40, 2, 1, 16, 16, false};
        const auto v = samplesOf(s, 6);
        const std::string native = own::LittleEndianBytes(v, 16);
        const size_t half = native.size() / 2;
        cases.push_back({"deflated frames, 16 bits", "1.2.840.10008.1.2.8.1", s,
                         {Deflate(native.substr(0, half)), Deflate(native.substr(half))}, native});
    }
    {  // Deflated 1-bit frames of 8 x 9 (72 bits, whole bytes each)
        const test::TImageSpec s{9, 8, 3, 1, 1, 1, false};
        const auto v = samplesOf(s, 7);
        std::vector<std::vector<uint8_t>> frames;
        for (int f = 0; f < 3; ++f)
            frames.push_back(Deflate(own::LittleEndianBytes(std::vector<uint16_t>(v.begin() + f * 72, v.begin() + (f + 1) * 72), 1)));
        cases.push_back({"deflated frames, 1 bit", "1.2.840.10008.1.2.8.1", s, std::move(frames), own::LittleEndianBytes(v, 1)});
    }
    // Each case's saved file, read by pydicom in one run after the cases, with the pixels it holds.
    std::vector<std::string> saves, savedPixels;
    for (const OwnDecoderCase& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_EQ(c.frames.size(), static_cast<size_t>(c.shape.Frames));
        const std::string in = tmp.File("own.dcm");
        test::WriteEncapsulatedDicom(in, c.shape, c.syntax, c.frames);
        DatasetPtr ds = NewDataset();
        const std::string pixels = ConvertedPixelData(*ds, in);
        std::string expected = c.expected;
        if (expected.size() % 2 != 0) expected.push_back('\0');
        EXPECT_LE(LargestDifference(pixels, expected), c.tolerance);
        const std::string out = tmp.File("own-native" + std::to_string(saves.size()) + ".dcm");
        ASSERT_TRUE(ds->SaveFile(out.c_str(), 2, 1, 3, 0, 0, 0)) << ds->GetErrorText();
        saves.push_back(out);
        savedPixels.push_back(pixels);
    }
    // Saved, each file is plain explicit VR little endian that pydicom reads alike.
    const std::vector<PixelInfo> saved = ReadAllWithPydicom(saves, tmp);
    for (size_t i = 0; i < saves.size(); ++i) {
        SCOPED_TRACE(cases[i].what);
        ASSERT_TRUE(saved[i].ok);
        EXPECT_EQ(saved[i].transferSyntax, "1.2.840.10008.1.2.1");
        EXPECT_TRUE(saved[i].pixels == savedPixels[i]) << "pydicom reads other pixels from the saved file";
    }

    // GDCM (CharLS 2 as well) reads the first 7-bit JPEG-LS frame alike (as a single-frame file:
    // it takes no multi-frame secondary capture).
    const OwnDecoderCase& jlsCase = cases[4];
    test::TImageSpec single = jlsCase.shape;
    single.Frames = 1;
    const std::string jls = tmp.File("jls.dcm");
    test::WriteEncapsulatedDicom(jls, single, jlsCase.syntax, {jlsCase.frames[0]});
    ASSERT_EQ(RunTool("gdcmconv --raw " + Quote(jls) + " " + Quote(tmp.File("jls-gdcm.dcm"))), 0);
    EXPECT_EQ(LargestDifference(ReadWithPydicom(tmp.File("jls-gdcm.dcm"), tmp).pixels,
                                jlsCase.expected.substr(0, jlsCase.expected.size() / 2)),
              0);

    // What no decoder here knows is refused, named by its own syntax.
    const std::string mpeg = tmp.File("mpeg.dcm");
    test::WriteEncapsulatedDicom(mpeg, test::TImageSpec{24, 40, 1, 3, 8, 8, false}, "1.2.840.10008.1.2.4.100",
                                 {std::vector<uint8_t>(64, 0x47)});
    DatasetPtr ds = NewDataset();
    ASSERT_TRUE(ds->LoadFile(mpeg.c_str())) << ds->GetErrorText();
    EXPECT_FALSE(ds->ConvertTransferSyntax(2, 100, 0, 1));
    const std::string why = ds->GetErrorText();
    EXPECT_NE(why.find("1.2.840.10008.1.2.4.100"), std::string::npos) << why;
    EXPECT_EQ(why.find("Little Endian Explicit"), std::string::npos) << why;
}

TEST_F(DicomLibrary, WorkersConvertSeparateObjectsAtTheSameTime) {
    // Download workers each convert their own files at once.
    const char* names[] = {"MR_small_RLE.dcm", "MR_small_jpeg_ls_lossless.dcm", "MR_small_jp2klossless.dcm",
                           "MR_small_bigendian.dcm"};
    const std::string expected = ReadWithPydicom(test::PydicomFile("MR_small.dcm"), tmp).pixels;
    ASSERT_FALSE(expected.empty());
    std::vector<std::string> inputs;
    for (const char* n : names) inputs.push_back(test::PydicomFile(n));
    std::atomic<int> good{0};
    std::vector<std::thread> workers;
    for (int w = 0; w < 8; ++w) {
        workers.emplace_back([&, w] {
            for (int i = 0; i < 5; ++i) {
                DatasetPtr ds = NewDataset();
                const std::string out = tmp.File("w" + std::to_string(w) + ".dcm");
                const void* data = nullptr;
                uint32_t length = 0;
                if (ds && ds->LoadFile(inputs[(w + i) % inputs.size()].c_str()) && ds->ConvertTransferSyntax(2, 100, 0, 1) &&
                    ds->GetBinary(0x7FE0, 0x0010, &data, &length, 0) &&
                    std::string(static_cast<const char*>(data), length) == expected &&
                    ds->SaveFile(out.c_str(), 2, 1, 3, 0, 0, 0))
                    ++good;
            }
        });
    }
    for (std::thread& t : workers) t.join();
    EXPECT_EQ(good.load(), 40);
}

// A multi-frame image in a syntax DCMTK decodes, grey or colour, is decoded frame by frame (a stop
// can come between frames): lossless JPEG and RLE made by DCMTK's tools from a native image give
// back the native frames exactly, every one of them.
TEST_F(DicomLibrary, MultiFrameImagesDecodedByDcmtkGiveBackEveryFrame) {
    // 24 x 20 (columns x rows), 7 frames of 16-bit grey or 8-bit RGB, explicit VR little endian.
    for (const bool colour : {false, true}) {
        test::DicomBytes b = test::DicomBytes::Part10("1.2.840.10008.1.2.1");
        b.Explicit(0x0008, 0x0016, "UI", std::string("1.2.840.10008.5.1.4.1.1.7.3\0", 28));
        b.Explicit(0x0008, 0x0018, "UI", std::string("1.2.826.0.1.3680043.2.9471.60.1\0", 32));
        b.Explicit(0x0028, 0x0002, "US", b.U16(colour ? 3 : 1));
        b.Explicit(0x0028, 0x0004, "CS", colour ? "RGB " : "MONOCHROME2 ");
        if (colour) b.Explicit(0x0028, 0x0006, "US", b.U16(0));
        b.Explicit(0x0028, 0x0008, "IS", "7 ");
        b.Explicit(0x0028, 0x0010, "US", b.U16(20));
        b.Explicit(0x0028, 0x0011, "US", b.U16(24));
        b.Explicit(0x0028, 0x0100, "US", b.U16(colour ? 8 : 16));
        b.Explicit(0x0028, 0x0101, "US", b.U16(colour ? 8 : 12));
        b.Explicit(0x0028, 0x0102, "US", b.U16(colour ? 7 : 11));
        b.Explicit(0x0028, 0x0103, "US", b.U16(0));
        std::string samples;
        if (colour) {
            for (int i = 0; i < 24 * 20 * 3 * 7; ++i) samples += static_cast<char>((i * 37 + i / 1440 * 101) % 256);
        } else {
            for (int i = 0; i < 24 * 20 * 7; ++i) samples += b.U16(static_cast<uint16_t>((i * 37 + i / 480 * 501) % 4096));
        }
        b.Explicit(0x7FE0, 0x0010, colour ? "OB" : "OW", samples);
        const std::string native = b.Bytes();
        const std::string original = tmp.File("native.dcm");
        test::WriteFileBytes(original, std::vector<unsigned char>(native.begin(), native.end()));
        for (const char* tool : {"dcmcjpeg", "dcmcrle"}) {
            SCOPED_TRACE(std::string(colour ? "RGB " : "grey ") + tool);
            const std::string compressed = tmp.File("compressed.dcm");
            ASSERT_EQ(RunTool(std::string(tool) + " " + Quote(original) + " " + Quote(compressed)), 0);
            DatasetPtr ds = NewDataset();
            ASSERT_TRUE(ds->LoadFile(compressed.c_str())) << ds->GetErrorText();
            const char* ts = nullptr;
            ASSERT_TRUE(ds->GetString(0x0002, 0x0010, &ts, 0));
            EXPECT_STRNE(ts, "1.2.840.10008.1.2.1");
            ASSERT_TRUE(ds->ConvertTransferSyntax(2, 100, 0, 1)) << ds->GetErrorText();
            const void* data = nullptr;
            uint32_t length = 0;
            ASSERT_TRUE(ds->GetBinary(0x7FE0, 0x0010, &data, &length, 0)) << ds->GetErrorText();
            EXPECT_TRUE(std::string(static_cast<const char*>(data), length) == samples);
            const char* photometric = nullptr;
            ASSERT_TRUE(ds->GetString(0x0028, 0x0004, &photometric, 0));
            EXPECT_STREQ(photometric, colour ? "RGB" : "MONOCHROME2");
        }
    }
}

TEST_F(DicomLibrary, ExportsOnlyItsEntryPoints) {
    // Our own code (the ISO 2022 decoder is compiled in too) stays hidden, so it never binds to
    // the host's copy of the same names; what remains visible is the two entry points and a few
    // instantiations of the standard library.
    const std::string list = tmp.File("exports.txt");
    ASSERT_EQ(std::system(("nm -D --defined-only " + Quote(VEX_DICOM_LIBRARY) + " > " + Quote(list)).c_str()), 0);
    const std::vector<unsigned char> bytes = test::ReadFileBytes(list);
    std::string text(bytes.begin(), bytes.end());
    EXPECT_NE(text.find(" CreateDataset\n"), std::string::npos);
    EXPECT_NE(text.find(" ConvertSR2Html\n"), std::string::npos);
    EXPECT_NE(text.find(" SetDebugOutput\n"), std::string::npos);
    EXPECT_NE(text.find(" SetCancelFlag\n"), std::string::npos);
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        const std::string line = text.substr(start, end - start);
        const std::string symbol = line.substr(line.rfind(' ') + 1);
        const bool allowed = symbol == "CreateDataset" || symbol == "ConvertSR2Html" || symbol == "SetDebugOutput" ||
                             symbol == "SetCancelFlag" || symbol.rfind("_ZNSt", 0) == 0 ||
                             symbol.rfind("_ZZNSt", 0) == 0 || symbol.rfind("_ZSt", 0) == 0 ||
                             symbol.rfind("_ZN9__gnu_cxx", 0) == 0 || symbol.empty();
        EXPECT_TRUE(allowed) << symbol;
        start = end + 1;
    }
}

TEST_F(DicomLibrary, DeflatedFilesAreReadWithTheirLengthsChecked) {
    // A deflated file whose dataset declares a 3.75 GB value in a few bytes: a clear failure,
    // without trying to hold the value. The meta header is pydicom's deflated image's own.
    const std::string script = tmp.File("hostile.py");
    WriteText(script,
              "import sys, struct, zlib\n"
              "src = open(sys.argv[1], 'rb').read()\n"
              "meta_len = struct.unpack('<I', src[140:144])[0]\n"
              "head = src[:144 + meta_len]\n"
              "ds = b'\\x08\\x00\\x60\\x00CS\\x02\\x00OT' + b'\\x11\\x00\\x10\\x00OB\\x00\\x00' + struct.pack('<I', 0xF0000000) + b'x' * 64\n"
              "c = zlib.compressobj(9, zlib.DEFLATED, -15)\n"
              "open(sys.argv[2], 'wb').write(head + c.compress(ds) + c.flush())\n");
    const std::string hostile = tmp.File("hostile.dcm");
    ASSERT_EQ(RunTool("/usr/bin/python3 " + Quote(script) + " " + Quote(test::PydicomFile("image_dfl.dcm")) + " " +
                      Quote(hostile)),
              0);
    DatasetPtr ds = NewDataset();
    EXPECT_FALSE(ds->LoadFile(hostile.c_str()));
    EXPECT_NE(std::string(ds->GetErrorText()), "");

    // A good deflated file keeps its transfer syntax until it is converted.
    ASSERT_TRUE(ds->LoadFile(test::PydicomFile("image_dfl.dcm").c_str())) << ds->GetErrorText();
    const char* ts = nullptr;
    ASSERT_TRUE(ds->GetString(0x0002, 0x0010, &ts, 0));
    EXPECT_STREQ(ts, "1.2.840.10008.1.2.1.99");
    const std::string out = tmp.File("deflated_again.dcm");
    ASSERT_TRUE(ds->SaveFile(out.c_str(), 2, 1, 3, 0, 0, 0)) << ds->GetErrorText();
    const PixelInfo saved = ReadWithPydicom(out, tmp);
    EXPECT_EQ(saved.transferSyntax, "1.2.840.10008.1.2.1.99");
    EXPECT_EQ(saved.pixels, ReadWithPydicom(test::PydicomFile("image_dfl.dcm"), tmp).pixels);
}

TEST_F(DicomLibrary, FailuresAreReportedWithAReason) {
    DatasetPtr ds = NewDataset();
    EXPECT_FALSE(ds->LoadFile(tmp.File("missing.dcm").c_str()));
    EXPECT_NE(std::string(ds->GetErrorText()), "");
    EXPECT_FALSE(ds->LoadFile(nullptr));

    const std::string junk = tmp.File("junk.dcm");
    test::WriteFileBytes(junk, std::vector<unsigned char>(10, 'x'));
    EXPECT_FALSE(ds->LoadFile(junk.c_str()));

    // A truncated file fails to load.
    EXPECT_FALSE(ds->LoadFile(test::PydicomFile("rtplan_truncated.dcm").c_str()));

    // Saving into a folder that does not exist fails and says why; the target is untouched.
    ASSERT_TRUE(ds->LoadFile(test::PydicomFile("CT_small.dcm").c_str()));
    EXPECT_FALSE(ds->SaveFile(tmp.File("no/such/folder/x.dcm").c_str(), 2, 1, 3, 0, 0, 0));
    EXPECT_NE(std::string(ds->GetErrorText()), "");

    // Pixel data that does not decode, or not to the image the header describes: an error, and
    // the pixel data is not handed out as if it were expanded.
    ASSERT_TRUE(ds->LoadFile(test::PydicomFile("MR_small_jp2klossless.dcm").c_str()));
    ds->SetString(0x0028, 0x0010, "512", 1);  // Rows
    EXPECT_FALSE(ds->ConvertTransferSyntax(2, 100, 0, 1));
    EXPECT_NE(std::string(ds->GetErrorText()).find("does not match"), std::string::npos) << ds->GetErrorText();
    const void* data = nullptr;
    uint32_t length = 0;
    EXPECT_FALSE(ds->GetBinary(0x7FE0, 0x0010, &data, &length, 0));
    ASSERT_TRUE(ds->LoadFile(test::PydicomFile("JPEG2000-embedded-sequence-delimiter.dcm").c_str()));
    EXPECT_FALSE(ds->ConvertTransferSyntax(2, 100, 0, 1));
    EXPECT_NE(std::string(ds->GetErrorText()), "");

    const char* value = nullptr;
    EXPECT_FALSE(ds->GetString(0x0011, 0x1234, &value, 0));  // absent element
    ASSERT_NE(value, nullptr);
    EXPECT_STREQ(value, "");
}

// Pixel data in a syntax that nothing here decodes (one newer than DCMTK's list, one DCMTK names
// but has no decoder for): the conversion fails and says which syntax, by name and UID, is not
// decoded, rather than DCMTK's words about pixel representations.
TEST_F(DicomLibrary, SyntaxesWithoutADecoderAreNamed) {
    const struct {
        const char* uid;
        const char* fragmentHex;  // the start of the stream such a file holds
        const char* error;
    } cases[] = {
        {"1.2.840.10008.1.2.4.111", "ff0a", "JPEG XL (1.2.840.10008.1.2.4.111) is not decoded"},
        {"1.2.840.10008.1.2.4.100", "000001b30400f0131ffffbe0",
         "MPEG2 Main Profile @ Main Level (1.2.840.10008.1.2.4.100) is not decoded"},
    };
    const std::string script = tmp.File("make.py");
    WriteText(script,
              "import sys, pydicom\n"
              "from pydicom.data import get_testdata_file\n"
              "from pydicom.encaps import encapsulate\n"
              "d = pydicom.dcmread(get_testdata_file('JPEG-lossy.dcm'))\n"
              "d.PixelData = encapsulate([bytes.fromhex(sys.argv[3]) + bytes(52)])\n"
              "d.file_meta.TransferSyntaxUID = '1.2.840.10008.1.2.4.100'\n"
              "d.save_as(sys.argv[1])\n"
              "# A syntax newer than pydicom's list goes into the meta header by hand (same length).\n"
              "b = open(sys.argv[1], 'rb').read().replace(b'1.2.840.10008.1.2.4.100', sys.argv[2].encode(), 1)\n"
              "open(sys.argv[1], 'wb').write(b)\n");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.uid);
        const std::string file = tmp.File("undecoded.dcm");
        ASSERT_EQ(RunTool("/usr/bin/python3 " + Quote(script) + " " + Quote(file) + " " + c.uid + " " + c.fragmentHex), 0);
        DatasetPtr ds = NewDataset();
        ASSERT_TRUE(ds->LoadFile(file.c_str())) << ds->GetErrorText();
        EXPECT_FALSE(ds->ConvertTransferSyntax(2, 100, 0, 1));
        EXPECT_EQ(std::string(ds->GetErrorText()), c.error);
    }
}

TEST_F(DicomLibrary, ValuesDecodedWithTheObjectsCharacterSet) {
    struct Case {
        const char* file;
        std::u16string patientName;
    };
    const Case cases[] = {
        {"chrFren.dcm", u"Buc^J\u00e9r\u00f4me"},
        {"chrRuss.dcm", u"\u041b\u044e\u043a\u0063\u0065\u043c\u0431\u0079\u0070\u0433"},
        {"chrX1.dcm", u"Wang^XiaoDong=\u738b^\u5c0f\u6771="},
        {"chrGreek.dcm", u"\u0394\u03b9\u03bf\u03bd\u03c5\u03c3\u03b9\u03bf\u03c2"},
        {"chrArab.dcm", u"\u0642\u0628\u0627\u0646\u064a^\u0644\u0646\u0632\u0627\u0631"},
        {"chrI2.dcm", u"Hong^Gildong=\u6d2a^\u5409\u6d1e=\ud64d^\uae38\ub3d9"},
        // JIS X 0208 through ISO 2022 escapes, which the system's own decoder reads.
        {"chrH31.dcm", u"Yamada^Tarou=\u5c71\u7530^\u592a\u90ce=\u3084\u307e\u3060^\u305f\u308d\u3046"},
        // JIS X 0201 half-width katakana in G1 beside JIS X 0208.
        {"chrH32.dcm", u"\uff94\uff8f\uff80\uff9e^\uff80\uff9b\uff73=\u5c71\u7530^\u592a\u90ce=\u3084\u307e\u3060^\u305f\u308d\u3046"},
    };
    // The host's locale (Qt sets it from the environment) changes nothing.
    test::ScopedLocale locale("de_DE.UTF-8");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        DatasetPtr ds = NewDataset();
        ASSERT_TRUE(ds->LoadFile(test::PydicomFile(std::string("../charset_files/") + c.file).c_str()));
        const char16_t* name = nullptr;
        ASSERT_TRUE(ds->GetWideString(0x0010, 0x0010, &name, 0)) << ds->GetErrorText();
        EXPECT_EQ(std::u16string(name), c.patientName);
    }
}

TEST_F(DicomLibrary, ScratchConversionsOfTheCharacterSetHelpers) {
    // Raw bytes under a named set, read back decoded (how stored values are shown).
    {
        DatasetPtr ds = NewDataset();
        ds->SetString(0x0008, 0x0005, "ISO_IR 144", 1);
        ds->SetString(0x0008, 0x1030, "\xbb\xee\xda" "ce\xdc\xd1yp\xd3", 1);
        const char16_t* text = nullptr;
        ASSERT_TRUE(ds->GetWideString(0x0008, 0x1030, &text, 0)) << ds->GetErrorText();
        EXPECT_EQ(std::u16string(text), u"\u041b\u044e\u043a\u0063\u0065\u043c\u0431\u0079\u0070\u0433");
    }
    // Text encoded into the chosen set, when it fits.
    {
        DatasetPtr ds = NewDataset();
        ds->SetCharacterSet("ISO_IR 100");
        ds->SetWideString(0x0008, 0x1030, u"Buc^J\u00e9r\u00f4me", 1);
        const char* bytes = nullptr;
        ASSERT_TRUE(ds->GetString(0x0008, 0x1030, &bytes, 0));
        EXPECT_EQ(std::string(bytes), "Buc^J\xe9r\xf4me");
        ASSERT_TRUE(ds->GetString(0x0008, 0x0005, &bytes, 0));
        EXPECT_EQ(std::string(bytes), "ISO_IR 100");
    }
    // A character outside the set: the object switches to UTF-8 and says so.
    for (const char* term : {"ISO_IR 100", "", "ISO 2022 IR 6\\ISO 2022 IR 87"}) {
        SCOPED_TRACE(term);
        DatasetPtr ds = NewDataset();
        ds->SetCharacterSet(term);
        ds->SetString(0x0010, 0x0010, "M\xfcller", 1);  // already held, Latin-1 bytes
        ds->SetWideString(0x0008, 0x1030, u"\u0394\u03b9\u03bf \u00e9", 1);
        const char* bytes = nullptr;
        ASSERT_TRUE(ds->GetString(0x0008, 0x1030, &bytes, 0));
        EXPECT_EQ(std::string(bytes), "\xce\x94\xce\xb9\xce\xbf \xc3\xa9");
        ASSERT_TRUE(ds->GetString(0x0008, 0x0005, &bytes, 0));
        EXPECT_EQ(std::string(bytes), "ISO_IR 192");
        const char16_t* text = nullptr;
        ASSERT_TRUE(ds->GetWideString(0x0008, 0x1030, &text, 0));
        EXPECT_EQ(std::u16string(text), u"\u0394\u03b9\u03bf \u00e9");
        if (std::string(term) == "ISO_IR 100") {
            // What the object held before moved to UTF-8 with it.
            ASSERT_TRUE(ds->GetWideString(0x0010, 0x0010, &text, 0));
            EXPECT_EQ(std::u16string(text), u"M\u00fcller");
        }
    }
    // Bytes that are not valid in the set: no text, and a reason.
    {
        DatasetPtr ds = NewDataset();
        ds->SetString(0x0008, 0x0005, "ISO_IR 192", 1);
        ds->SetString(0x0008, 0x1030, "\xff\xfe", 1);
        const char16_t* text = nullptr;
        EXPECT_FALSE(ds->GetWideString(0x0008, 0x1030, &text, 0));
        EXPECT_NE(std::string(ds->GetErrorText()), "");
    }
}


// ---- mends: nesting, a mislabelled dataset, icons, DCMTK's log lines ---------------------------

// Little-endian byte helpers for the generated files below.
void PutU16(std::string& out, uint16_t v) {
    out.push_back(static_cast<char>(v & 0xFF));
    out.push_back(static_cast<char>(v >> 8));
}

void PutU32(std::string& out, uint32_t v) {
    PutU16(out, static_cast<uint16_t>(v & 0xFFFF));
    PutU16(out, static_cast<uint16_t>(v >> 16));
}

// One explicit VR element with a 2-byte length.
void PutShort(std::string& out, uint16_t group, uint16_t element, const char* vr, const std::string& value) {
    PutU16(out, group);
    PutU16(out, element);
    out.append(vr, 2);
    PutU16(out, static_cast<uint16_t>(value.size()));
    out += value;
}

enum class Nesting { ExplicitSQ, ImplicitSQ, ExplicitUN };

// A DICOM file whose sequences nest `levels` deep (each level a sequence of undefined length
// holding one item of undefined length), closed or cut off after half of its bytes.
std::string DeepNestingFile(int levels, Nesting kind, bool truncated) {
    const bool implicitVR = kind == Nesting::ImplicitSQ;
    std::string meta;
    PutU16(meta, 0x0002);
    PutU16(meta, 0x0001);
    meta += "OB";
    PutU16(meta, 0);
    PutU32(meta, 2);
    meta += std::string("\0\1", 2);
    PutShort(meta, 0x0002, 0x0002, "UI", std::string("1.2.840.10008.5.1.4.1.1.7\0", 26));
    PutShort(meta, 0x0002, 0x0003, "UI", std::string("1.2.3.4\0", 8));
    PutShort(meta, 0x0002, 0x0010, "UI", implicitVR ? std::string("1.2.840.10008.1.2\0", 18) : std::string("1.2.840.10008.1.2.1\0", 20));
    std::string file(128, '\0');
    file += "DICM";
    PutU16(file, 0x0002);
    PutU16(file, 0x0000);
    file += "UL";
    PutU16(file, 4);
    PutU32(file, static_cast<uint32_t>(meta.size()));
    file += meta;
    auto element = [&](uint16_t group, uint16_t el, const char* vr, const std::string& value) {
        if (implicitVR) {
            PutU16(file, group);
            PutU16(file, el);
            PutU32(file, static_cast<uint32_t>(value.size()));
            file += value;
        } else {
            PutShort(file, group, el, vr, value);
        }
    };
    element(0x0008, 0x0016, "UI", std::string("1.2.840.10008.5.1.4.1.1.7\0", 26));
    element(0x0008, 0x0018, "UI", std::string("1.2.3.4\0", 8));
    for (int i = 0; i < levels; ++i) {
        PutU16(file, 0x0040);
        PutU16(file, 0xA730);
        if (!implicitVR) {
            // Inside UN everything is implicit VR, so only the outermost level carries a VR.
            const bool vrHere = kind == Nesting::ExplicitSQ || i == 0;
            if (vrHere) {
                file += kind == Nesting::ExplicitUN ? "UN" : "SQ";
                PutU16(file, 0);
            }
        }
        PutU32(file, 0xFFFFFFFFu);
        PutU16(file, 0xFFFE);
        PutU16(file, 0xE000);
        PutU32(file, 0xFFFFFFFFu);
    }
    for (int i = 0; i < levels; ++i) {
        for (uint16_t delimiter : {uint16_t(0xE00D), uint16_t(0xE0DD)}) {
            PutU16(file, 0xFFFE);
            PutU16(file, delimiter);
            PutU32(file, 0);
        }
    }
    if (truncated) file.resize(file.size() / 2);
    return file;
}

// Sequences nested 100,000 deep (3.6 MB) overflowed the stack of DCMTK's recursive parse. The
// limit is the viewer's own reader's, applied before the parse, whole file or cut short.
TEST_F(DicomLibrary, DeepNestingIsRefusedBeforeTheParse) {
    const struct {
        int levels;
        Nesting kind;
        bool truncated;
        bool loads;
    } cases[] = {
        {64, Nesting::ExplicitSQ, false, true},       {64, Nesting::ImplicitSQ, false, true},
        {65, Nesting::ExplicitSQ, false, false},      {65, Nesting::ImplicitSQ, false, false},
        {100000, Nesting::ExplicitSQ, false, false},  {100000, Nesting::ExplicitSQ, true, false},
        {100000, Nesting::ImplicitSQ, false, false},  {100000, Nesting::ImplicitSQ, true, false},
        {100000, Nesting::ExplicitUN, false, false},  {100000, Nesting::ExplicitUN, true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.levels) + " levels, kind " + std::to_string(int(c.kind)) +
                     (c.truncated ? ", truncated" : ""));
        const std::string bytes = DeepNestingFile(c.levels, c.kind, c.truncated);
        const std::string file = tmp.File("nested.dcm");
        test::WriteFileBytes(file, std::vector<unsigned char>(bytes.begin(), bytes.end()));
        DatasetPtr ds = NewDataset();
        EXPECT_EQ(ds->LoadFile(file.c_str()), c.loads) << ds->GetErrorText();
        if (!c.loads) {
            EXPECT_NE(std::string(ds->GetErrorText()).find("nests sequences deeper than 64 levels"), std::string::npos)
                << ds->GetErrorText();
        }
    }
}

// pydicom's SC_rgb_jpeg.dcm: the meta header says JPEG baseline (explicit VR), the dataset is
// written in implicit VR. DCMTK's default reading refused it; the viewer's own reader reads it.
TEST_F(DicomLibrary, ImplicitDatasetBehindAnExplicitMetaHeader) {
    const std::string in = test::PydicomFile("SC_rgb_jpeg.dcm");
    // The reference: the same dataset written consistently by pydicom, expanded by dcmdjpeg.
    const std::string script = tmp.File("fix.py"), fixed = tmp.File("fixed.dcm"), ref = tmp.File("ref.dcm");
    WriteText(script,
              "import sys, pydicom\n"
              "d = pydicom.dcmread(sys.argv[1])\n"
              "for _ in d.iterall():  # every value read, so each has its VR\n"
              "    pass\n"
              "d.is_implicit_VR = False\n"
              "d.is_little_endian = True\n"
              "d.save_as(sys.argv[2])\n");
    ASSERT_EQ(RunTool("/usr/bin/python3 " + Quote(script) + " " + Quote(in) + " " + Quote(fixed)), 0);
    ASSERT_EQ(RunTool("dcmdjpeg " + Quote(fixed) + " " + Quote(ref)), 0);
    const PixelInfo reference = ReadWithPydicom(ref, tmp);
    ASSERT_TRUE(reference.ok);
    ASSERT_EQ(reference.pixels.size(), 256u * 256u * 3u);

    DatasetPtr ds = NewDataset();
    ASSERT_TRUE(ds->LoadFile(in.c_str())) << ds->GetErrorText();
    const char* value = nullptr;
    ASSERT_TRUE(ds->GetString(0x0028, 0x0004, &value, 0)) << ds->GetErrorText();
    EXPECT_STREQ(value, reference.photometric.c_str());
    ASSERT_TRUE(ds->ConvertTransferSyntax(2, 100, 0, 1)) << ds->GetErrorText();
    const void* data = nullptr;
    uint32_t length = 0;
    ASSERT_TRUE(ds->GetBinary(0x7FE0, 0x0010, &data, &length, 0)) << ds->GetErrorText();
    EXPECT_EQ(std::string(static_cast<const char*>(data), length), reference.pixels);
    const std::string out = tmp.File("out.dcm");
    ASSERT_TRUE(ds->SaveFile(out.c_str(), 2, 1, 3, 0, 0, 0)) << ds->GetErrorText();
    EXPECT_EQ(ReadWithPydicom(out, tmp).pixels, reference.pixels);
}

// An icon image (0088,0200) with its own JPEG 2000 pixel data: the conversion said done while the
// icon stayed compressed, and the save that followed failed.
TEST_F(DicomLibrary, IconPixelDataIsExpandedToo) {
    const std::string script = tmp.File("icon.py"), in = tmp.File("with_icon.dcm"), iconPixels = tmp.File("icon.bin");
    WriteText(script,
              "import sys, copy, pydicom\n"
              "from pydicom.dataset import Dataset\n"
              "from pydicom.sequence import Sequence\n"
              "d = pydicom.dcmread(sys.argv[1])\n"
              "icon = Dataset()\n"
              "for k in ('SamplesPerPixel', 'PhotometricInterpretation', 'Rows', 'Columns', 'BitsAllocated',\n"
              "          'BitsStored', 'HighBit', 'PixelRepresentation'):\n"
              "    setattr(icon, k, getattr(d, k))\n"
              "icon['PixelData'] = copy.deepcopy(d['PixelData'])\n"
              "if len(sys.argv) > 3:\n"
              "    icon.Rows = 999  # the codestream cannot fill this\n"
              "d.IconImageSequence = Sequence([icon])\n"
              "d.save_as(sys.argv[2])\n");
    ASSERT_EQ(RunTool("/usr/bin/python3 " + Quote(script) + " " + Quote(test::PydicomFile("MR_small_jp2klossless.dcm")) +
                      " " + Quote(in)),
              0);
    const PixelInfo original = ReadWithPydicom(test::PydicomFile("MR_small.dcm"), tmp);
    ASSERT_TRUE(original.ok);

    DatasetPtr ds = NewDataset();
    ASSERT_TRUE(ds->LoadFile(in.c_str())) << ds->GetErrorText();
    ASSERT_TRUE(ds->ConvertTransferSyntax(2, 100, 0, 1)) << ds->GetErrorText();
    const std::string out = tmp.File("out.dcm");
    ASSERT_TRUE(ds->SaveFile(out.c_str(), 2, 1, 3, 0, 0, 0)) << ds->GetErrorText();
    const std::string read = tmp.File("read_icon.py");
    WriteText(read,
              "import sys, pydicom\n"
              "d = pydicom.dcmread(sys.argv[1])\n"
              "open(sys.argv[2], 'wb').write(d.IconImageSequence[0].PixelData)\n");
    ASSERT_EQ(RunTool("/usr/bin/python3 " + Quote(read) + " " + Quote(out) + " " + Quote(iconPixels)), 0);
    const std::vector<unsigned char> icon = test::ReadFileBytes(iconPixels);
    EXPECT_EQ(std::string(icon.begin(), icon.end()), original.pixels);
    EXPECT_EQ(ReadWithPydicom(out, tmp).pixels, original.pixels);

    // An icon that cannot be expanded makes the conversion fail, and says so.
    const std::string bad = tmp.File("bad_icon.dcm");
    ASSERT_EQ(RunTool("/usr/bin/python3 " + Quote(script) + " " + Quote(test::PydicomFile("MR_small_jp2klossless.dcm")) +
                      " " + Quote(bad) + " bad"),
              0);
    ASSERT_TRUE(ds->LoadFile(bad.c_str())) << ds->GetErrorText();
    EXPECT_FALSE(ds->ConvertTransferSyntax(2, 100, 0, 1));
    EXPECT_NE(std::string(ds->GetErrorText()), "");
}

// ---- image shapes of real archives (tools/make_real_image_cases.py) ----------------------------

class RealImageCases : public DicomLibrary {
protected:
    static void SetUpTestSuite() {
        cases_ = new test::ScopedTempDir();
        const std::string script = std::string(VEX_SOURCE_DIR) + "/tools/make_real_image_cases.py";
        made_ = RunTool("/usr/bin/python3 " + Quote(script) + " " + Quote(cases_->Path())) == 0;
    }
    static void TearDownTestSuite() {
        delete cases_;
        cases_ = nullptr;
    }
    void SetUp() override { ASSERT_TRUE(made_) << "tools/make_real_image_cases.py failed"; }
    // The pixel data, and (0028,0103) as its two bytes, after loading and converting `file`.
    void Convert(const std::string& file, std::string& pixels, std::string& representation) {
        DatasetPtr ds = NewDataset();
        ASSERT_TRUE(ds->LoadFile(file.c_str())) << ds->GetErrorText();
        ASSERT_TRUE(ds->ConvertTransferSyntax(2, 100, 0, 1)) << ds->GetErrorText();
        const void* data = nullptr;
        uint32_t length = 0;
        ASSERT_TRUE(ds->GetBinary(0x7FE0, 0x0010, &data, &length, 0)) << ds->GetErrorText();
        pixels.assign(static_cast<const char*>(data), length);
        ASSERT_TRUE(ds->GetBinary(0x0028, 0x0103, &data, &length, 0)) << ds->GetErrorText();
        representation.assign(static_cast<const char*>(data), length);
    }
    static std::string File(const std::string& name) { return cases_->File(name); }
    static test::ScopedTempDir* cases_;
    static bool made_;
};

test::ScopedTempDir* RealImageCases::cases_ = nullptr;
bool RealImageCases::made_ = false;

// RLE of 1 bit a sample, which DCMTK's decoder refuses ("Pixel representation cannot be
// changed"): each frame's bits packed in one segment, frames of 5 x 7 and 510 x 510 pixels that
// end inside a byte. The native data packs them bit by bit, as the native twin does.
TEST_F(RealImageCases, RleOfOneBitComesOutAsItsNativeTwin) {
    for (const char* name : {"onebit_5x7", "onebit_510"}) {
        SCOPED_TRACE(name);
        const PixelInfo twin = ReadWithPydicom(File(std::string(name) + ".dcm"), tmp);
        ASSERT_TRUE(twin.ok);
        std::string pixels, representation;
        Convert(File(std::string(name) + "_rle.dcm"), pixels, representation);
        EXPECT_EQ(LargestDifference(pixels, twin.pixels), 0);
    }
    // A segment that ends early, and a header of two segments: refused with the reason.
    for (const auto& [file, reason] : {std::pair{"onebit_5x7_rle_short.dcm", "The RLE frame holds 1 of the 5 bytes"},
                                       {"onebit_5x7_rle_two.dcm", "RLE frame of 2 segments"}}) {
        SCOPED_TRACE(file);
        DatasetPtr ds = NewDataset();
        ASSERT_TRUE(ds->LoadFile(File(file).c_str())) << ds->GetErrorText();
        EXPECT_FALSE(ds->ConvertTransferSyntax(2, 100, 0, 1));
        EXPECT_NE(std::string(ds->GetErrorText()).find(reason), std::string::npos) << ds->GetErrorText();
    }
}

// A JPEG 2000 codestream of signed samples under Pixel Representation 0 (a scanner's CT): the
// codestream is followed, the data comes out signed, as the native original. The mirror case, an
// unsigned codestream under Pixel Representation 1, stays signed, as GDCM decodes it.
TEST_F(RealImageCases, Jpeg2000SignednessFollowsTheCodestream) {
    const PixelInfo original = ReadWithPydicom(File("ct_signed.dcm"), tmp);
    ASSERT_TRUE(original.ok);
    std::string pixels, representation;
    Convert(File("ct_j2k_signed_pr0.dcm"), pixels, representation);
    EXPECT_EQ(LargestDifference(pixels, original.pixels), 0);
    EXPECT_EQ(representation, std::string("\x01\x00", 2));

    const std::string mirror = test::PydicomFile("J2K_pixelrep_mismatch.dcm"), gdcm = tmp.File("gdcm.dcm");
    ASSERT_EQ(RunTool("gdcmconv --raw " + Quote(mirror) + " " + Quote(gdcm)), 0);
    Convert(mirror, pixels, representation);
    EXPECT_EQ(LargestDifference(pixels, ReadWithPydicom(gdcm, tmp).pixels), 0);
    EXPECT_EQ(representation, std::string("\x01\x00", 2));
}

// Lossy JPEG files with a native icon, as scanners write them: the icon stays as it is (the
// library tried to decode it as JPEG and refused the file), the image is decoded as dcmdjpeg does
// it; by the library's own decoder (8-bit colour) and by DCMTK's (12-bit grey).
TEST_F(RealImageCases, NativeIconOfALossyJpegStaysAsItIs) {
    const std::string readIcon = tmp.File("read_icon.py");
    WriteText(readIcon,
              "import sys, pydicom\n"
              "d = pydicom.dcmread(sys.argv[1])\n"
              "open(sys.argv[2], 'wb').write(d.IconImageSequence[0].PixelData)\n");
    std::string icon;
    for (int i = 0; i < 24; ++i) icon.push_back(static_cast<char>(i));
    for (const char* name : {"icon_jpeg8.dcm", "icon_jpeg12.dcm"}) {
        SCOPED_TRACE(name);
        const std::string in = File(name), reference = tmp.File("reference.dcm");
        ASSERT_EQ(RunTool("dcmdjpeg " + Quote(in) + " " + Quote(reference)), 0);
        DatasetPtr ds = NewDataset();
        ASSERT_TRUE(ds->LoadFile(in.c_str())) << ds->GetErrorText();
        ASSERT_TRUE(ds->ConvertTransferSyntax(2, 100, 0, 1)) << ds->GetErrorText();
        const std::string out = tmp.File("out.dcm"), iconOut = tmp.File("icon.bin");
        ASSERT_TRUE(ds->SaveFile(out.c_str(), 2, 1, 3, 0, 0, 0)) << ds->GetErrorText();
        EXPECT_EQ(LargestDifference(ReadWithPydicom(out, tmp).pixels, ReadWithPydicom(reference, tmp).pixels), 0);
        ASSERT_EQ(RunTool("/usr/bin/python3 " + Quote(readIcon) + " " + Quote(out) + " " + Quote(iconOut)), 0);
        const std::vector<unsigned char> saved = test::ReadFileBytes(iconOut);
        EXPECT_EQ(std::string(saved.begin(), saved.end()), icon);
    }
}

// A grey multi-frame image whose icons are compressed as the image is (RLE, and lossless JPEG as
// dcmcjpeg writes it; one icon in its Icon Image Sequence, one an item deeper). Its frames are
// decoded one by one; the decode of the whole dataset that also expanded the icons was left out,
// and the conversion failed: "Cannot decompress RLE Lossless". Every frame and both icons come
// out as their own bytes, and as dcmdrle and dcmdjpeg expand them.
TEST_F(RealImageCases, MultiFrameImageWithCompressedIconsComesOutWhole) {
    auto bytes = [](const std::string& path) {
        const std::vector<unsigned char> b = test::ReadFileBytes(path);
        return std::string(b.begin(), b.end());
    };
    const std::string frames = bytes(File("mr3_icon.frames.raw")), icon = bytes(File("mr3_icon.icon.raw")),
                      nested = bytes(File("mr3_icon.nested.raw"));
    ASSERT_EQ(frames.size(), size_t{64} * 64 * 2 * 3);
    const struct Case {
        const char* file;
        const char* tool;
    } cases[] = {{"mr3_icon_rle.dcm", "dcmdrle"}, {"mr3_icon_jpegll.dcm", "dcmdjpeg"}};
    std::vector<std::string> saved;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        DatasetPtr ds = NewDataset();
        ASSERT_TRUE(ds->LoadFile(File(c.file).c_str())) << ds->GetErrorText();
        ASSERT_TRUE(ds->ConvertTransferSyntax(2, 100, 0, 1)) << ds->GetErrorText();
        const void* data = nullptr;
        uint32_t length = 0;
        ASSERT_TRUE(ds->GetBinary(0x7FE0, 0x0010, &data, &length, 0)) << ds->GetErrorText();
        EXPECT_TRUE(std::string(static_cast<const char*>(data), length) == frames);
        saved.push_back(tmp.File(std::string("out_") + c.file));
        ASSERT_TRUE(ds->SaveFile(saved.back().c_str(), 2, 1, 3, 0, 0, 0)) << ds->GetErrorText();
        saved.push_back(tmp.File(std::string("ref_") + c.file));
        ASSERT_EQ(RunTool(std::string(c.tool) + " " + Quote(File(c.file)) + " " + Quote(saved.back())), 0);
    }
    // What pydicom reads from each saved file and each tool's: the image and both icons.
    const std::string script = tmp.File("read_icons.py"), out = tmp.File("icons");
    std::filesystem::create_directories(out);
    WriteText(script,
              "import sys, pydicom\n"
              "for i, path in enumerate(sys.argv[2:]):\n"
              "    d = pydicom.dcmread(path)\n"
              "    assert d.file_meta.TransferSyntaxUID == '1.2.840.10008.1.2.1'\n"
              "    parts = (d.PixelData, d.IconImageSequence[0].PixelData,\n"
              "             d.ReferencedImageSequence[0].IconImageSequence[0].PixelData)\n"
              "    for k, part in enumerate(parts):\n"
              "        open('%s/%d.%d' % (sys.argv[1], i, k), 'wb').write(part)\n");
    std::string command = "/usr/bin/python3 " + Quote(script) + " " + Quote(out);
    for (const std::string& file : saved) command += " " + Quote(file);
    ASSERT_EQ(RunTool(command), 0);
    for (size_t i = 0; i < saved.size(); ++i) {
        SCOPED_TRACE(saved[i]);
        EXPECT_TRUE(bytes(out + "/" + std::to_string(i) + ".0") == frames);
        EXPECT_EQ(bytes(out + "/" + std::to_string(i) + ".1"), icon);
        EXPECT_EQ(bytes(out + "/" + std::to_string(i) + ".2"), nested);
    }
}

// DCMTK's own log lines ("E: DcmSpecificCharacterSet: ..." for each Japanese value) went to
// stderr; they belong on the debug output with the rest.
TEST_F(DicomLibrary, DcmtkLogLinesGoToTheDebugOutput) {
    platform::DebugCapture capture;
    const std::string errFile = tmp.File("stderr.txt");
    std::fflush(stderr);
    const int saved = ::dup(2);
    const int sink = ::open(errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    ASSERT_GE(saved, 0);
    ASSERT_GE(sink, 0);
    ::dup2(sink, 2);
    {
        DatasetPtr ds = NewDataset();
        const bool loaded = ds->LoadFile(test::PydicomFile("../charset_files/chrH31.dcm").c_str());
        const char16_t* name = nullptr;
        const bool decoded = loaded && ds->GetWideString(0x0010, 0x0010, &name, 0);
        std::fflush(stderr);
        ::dup2(saved, 2);
        ASSERT_TRUE(decoded) << ds->GetErrorText();
    }
    ::close(saved);
    ::close(sink);
    const std::vector<unsigned char> err = test::ReadFileBytes(errFile);
    EXPECT_EQ(std::string(err.begin(), err.end()), "");
    bool seen = false;
    for (const std::string& line : capture.Lines()) seen = seen || line.rfind("E: DcmSpecificCharacterSet: ", 0) == 0;
    EXPECT_TRUE(seen);
}

}  // namespace
}  // namespace vex
