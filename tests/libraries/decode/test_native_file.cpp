// The expansion of compressed pixel data that "dicom.dll" and the archive stand-in share
// (TNativeFile), watched frame by frame: a multi-frame image DCMTK decodes, grey or colour, is
// decoded one frame at a time, with a look at the cancel flag before each, into exactly what
// DCMTK's decode of the whole dataset gives (dcmdjpeg and dcmdrle are that decode).

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmdata/dcfilefo.h>
#include <dcmtk/dcmdata/dcrledrg.h>
#include <dcmtk/dcmjpeg/djdecode.h>

#include "libraries/dicom/NativeFile.h"
#include "tests/dicom/DicomBytes.h"
#include "tests/support/TestSupport.h"

namespace vex {
namespace {

// DCMTK's decoders, registered as the library registers them (their default options).
struct Codecs {
    Codecs() {
        DJDecoderRegistration::registerCodecs();
        DcmRLEDecoderRegistration::registerCodecs();
    }
    ~Codecs() {
        DcmRLEDecoderRegistration::cleanup();
        DJDecoderRegistration::cleanup();
    }
} g_codecs;

// The expansion, with the frames it is about to decode written down; the cancel flag is set when
// frame `stopAt` comes.
class Watched final : public dicomlib::TNativeFile {
public:
    std::vector<uint32_t> seen;
    int stopAt = -1;
    std::atomic<bool> cancel{false};

protected:
    void BeforeFrame(uint32_t frame, uint32_t) override {
        seen.push_back(frame);
        if (static_cast<int>(frame) == stopAt) cancel = true;
    }
};

std::string Quote(const std::string& s) { return "'" + s + "'"; }

int RunTool(const std::string& command) { return std::system((command + " >/dev/null 2>&1").c_str()); }

// A native image of `frames` frames, explicit VR little endian, its samples counting through the
// stored range in steps that change from frame to frame.
std::string NativeImage(uint16_t rows, uint16_t columns, uint16_t samples, uint16_t bits, uint16_t stored, int frames,
                        uint16_t planar = 0, const std::string& sopClass = "1.2.840.10008.5.1.4.1.1.7.3") {
    test::DicomBytes b = test::DicomBytes::Part10("1.2.840.10008.1.2.1");
    auto ui = [](std::string v) {
        if (v.size() % 2 != 0) v.push_back('\0');
        return v;
    };
    b.Explicit(0x0008, 0x0016, "UI", ui(sopClass));
    b.Explicit(0x0008, 0x0018, "UI", ui("1.2.826.0.1.3680043.2.9471.61." + std::to_string(samples * 100 + bits)));
    b.Explicit(0x0028, 0x0002, "US", b.U16(samples));
    b.Explicit(0x0028, 0x0004, "CS", samples == 3 ? "RGB " : "MONOCHROME2 ");
    if (samples == 3) b.Explicit(0x0028, 0x0006, "US", b.U16(planar));
    std::string count = std::to_string(frames);
    if (count.size() % 2 != 0) count += ' ';
    b.Explicit(0x0028, 0x0008, "IS", count);
    b.Explicit(0x0028, 0x0010, "US", b.U16(rows));
    b.Explicit(0x0028, 0x0011, "US", b.U16(columns));
    b.Explicit(0x0028, 0x0100, "US", b.U16(bits));
    b.Explicit(0x0028, 0x0101, "US", b.U16(stored));
    b.Explicit(0x0028, 0x0102, "US", b.U16(stored - 1));
    b.Explicit(0x0028, 0x0103, "US", b.U16(0));
    const size_t samplesInAll = size_t{rows} * columns * samples * static_cast<size_t>(frames);
    std::string pixels;
    for (size_t i = 0; i < samplesInAll; ++i) {
        const uint32_t v = static_cast<uint32_t>((i * 7919 + i / 97 * 131 + i / (size_t{rows} * columns) * 1009) % (1u << stored));
        pixels += bits == 8 ? std::string(1, static_cast<char>(v)) : b.U16(static_cast<uint16_t>(v));
    }
    if (pixels.size() % 2 != 0) pixels.push_back('\0');
    b.Explicit(0x7FE0, 0x0010, bits == 8 ? "OB" : "OW", pixels);
    return b.Bytes();
}

// What a converted dataset says of its pixels: the value and the attributes DCMTK's decode sets.
struct Pixels {
    std::string value;
    std::string photometric, lossy;
    Uint16 samples = 0, planar = 0, bitsAllocated = 0, bitsStored = 0, highBit = 0;
    bool ok = false;
};

Pixels PixelsOf(DcmItem& ds) {
    Pixels p;
    const Uint8* bytes = nullptr;
    unsigned long length = 0;
    OFString text;
    if (ds.findAndGetUint8Array(DCM_PixelData, bytes, &length).bad() || bytes == nullptr) return p;
    p.value.assign(reinterpret_cast<const char*>(bytes), length);
    if (ds.findAndGetOFString(DCM_PhotometricInterpretation, text).good()) p.photometric = text.c_str();
    if (ds.findAndGetOFString(DCM_LossyImageCompression, text).good()) p.lossy = text.c_str();
    ds.findAndGetUint16(DCM_SamplesPerPixel, p.samples);
    ds.findAndGetUint16(DCM_PlanarConfiguration, p.planar);
    ds.findAndGetUint16(DCM_BitsAllocated, p.bitsAllocated);
    ds.findAndGetUint16(DCM_BitsStored, p.bitsStored);
    ds.findAndGetUint16(DCM_HighBit, p.highBit);
    p.ok = true;
    return p;
}

struct Case {
    const char* name;
    std::string native;       // the native image, or empty for `file`
    const char* compress;     // the DCMTK tool and options that compress it
    const char* modify;       // dcmodify options applied to the compressed file, or null
    const char* decompress;   // DCMTK's decode of the whole dataset
    std::string file;         // a compressed file as it stands
};

// Grey and colour multi-frame images in every form DCMTK decodes here: lossless JPEG and RLE of
// 8 and 16 bits (frames of an odd number of bytes among them), colour-by-pixel and by plane, lossy 12-bit JPEG whose YBR_FULL_422 DCMTK turns to
// RGB, 32-bit colour RLE. The hard-copy SOP class has DCMTK's whole decode lay colour out by plane
// where a frame alone follows the dataset's configuration; a JPEG file that says by plane has it
// the other way round.
std::vector<Case> Cases() {
    const std::string grey = NativeImage(20, 24, 1, 16, 12, 7);
    const std::string odd = NativeImage(7, 5, 1, 8, 8, 5);
    const std::string rgb8 = NativeImage(20, 23, 3, 8, 8, 6);
    const std::string rgb16 = NativeImage(12, 10, 3, 16, 16, 5);
    return {
        {"grey 16-bit lossless JPEG", grey, "dcmcjpeg", nullptr, "dcmdjpeg", ""},
        {"grey 16-bit RLE", grey, "dcmcrle", nullptr, "dcmdrle", ""},
        {"grey 8-bit frames of an odd size, lossless JPEG", odd, "dcmcjpeg", nullptr, "dcmdjpeg", ""},
        {"grey 8-bit frames of an odd size, RLE", odd, "dcmcrle", nullptr, "dcmdrle", ""},
        {"RGB lossless JPEG", rgb8, "dcmcjpeg", nullptr, "dcmdjpeg", ""},
        {"RGB RLE", rgb8, "dcmcrle", nullptr, "dcmdrle", ""},
        {"RGB by plane, RLE", NativeImage(20, 23, 3, 8, 8, 6, 1), "dcmcrle", nullptr, "dcmdrle", ""},
        {"RGB hard copy, lossless JPEG", NativeImage(20, 23, 3, 8, 8, 4, 0, "1.2.840.10008.5.1.1.30"), "dcmcjpeg", nullptr,
         "dcmdjpeg", ""},
        {"RGB lossless JPEG said to be by plane", rgb8, "dcmcjpeg", "-m '(0028,0006)=1'", "dcmdjpeg", ""},
        {"RGB 16-bit lossless JPEG", rgb16, "dcmcjpeg", nullptr, "dcmdjpeg", ""},
        {"RGB 16-bit RLE", rgb16, "dcmcrle", nullptr, "dcmdrle", ""},
        {"RGB 12-bit lossy JPEG (YBR_FULL_422)", NativeImage(16, 16, 3, 16, 12, 3), "dcmcjpeg +ee", nullptr, "dcmdjpeg",
         ""},
        {"RGB 32-bit RLE", "", nullptr, nullptr, "dcmdrle", test::PydicomFile("SC_rgb_rle_32bit_2frame.dcm")},
    };
}

class FrameByFrame : public ::testing::Test {
protected:
    void TearDown() override { dicomlib::SetThreadCancelFlag(nullptr); }
    // The compressed file of `c` and DCMTK's decode of it.
    void Make(const Case& c, std::string& compressed, std::string& reference) {
        compressed = c.file;
        if (!c.native.empty()) {
            const std::string native = tmp.File("native.dcm");
            test::WriteFileBytes(native, std::vector<unsigned char>(c.native.begin(), c.native.end()));
            compressed = tmp.File("compressed.dcm");
            ASSERT_EQ(RunTool(std::string(c.compress) + " " + Quote(native) + " " + Quote(compressed)), 0);
            if (c.modify != nullptr) {
                ASSERT_EQ(RunTool(std::string("dcmodify -nb ") + c.modify + " " + Quote(compressed)), 0);
            }
        }
        reference = tmp.File("reference.dcm");
        ASSERT_EQ(RunTool(std::string(c.decompress) + " " + Quote(compressed) + " " + Quote(reference)), 0);
    }
    test::ScopedTempDir tmp;
};

// Every frame is decoded on its own, in order, and the whole comes out as DCMTK's decode of the
// whole dataset: the same samples laid out the same way, under the same attributes.
TEST_F(FrameByFrame, EveryFrameAloneGivesWhatTheWholeDecodeGives) {
    for (const Case& c : Cases()) {
        SCOPED_TRACE(c.name);
        std::string compressed, reference;
        Make(c, compressed, reference);
        if (HasFatalFailure()) return;
        DcmFileFormat whole;
        ASSERT_TRUE(whole.loadFile(reference.c_str()).good());
        const Pixels expected = PixelsOf(*whole.getDataset());
        ASSERT_TRUE(expected.ok);
        Sint32 frames = 0;
        ASSERT_TRUE(whole.getDataset()->findAndGetSint32(DCM_NumberOfFrames, frames).good());

        Watched w;
        dicomlib::SetThreadCancelFlag(&w.cancel);
        ASSERT_TRUE(w.Load(compressed.c_str())) << w.Error();
        EXPECT_NE(w.Xfer(), EXS_LittleEndianExplicit);
        ASSERT_TRUE(w.Convert()) << w.Error();
        std::vector<uint32_t> all(static_cast<size_t>(frames));
        for (size_t f = 0; f < all.size(); ++f) all[f] = static_cast<uint32_t>(f);
        EXPECT_EQ(w.seen, all) << "not decoded frame by frame";
        const Pixels got = PixelsOf(*w.File().getDataset());
        ASSERT_TRUE(got.ok);
        EXPECT_EQ(got.value.size(), expected.value.size());
        EXPECT_TRUE(got.value == expected.value) << "other samples than DCMTK's decode of the whole";
        EXPECT_EQ(got.photometric, expected.photometric);
        EXPECT_EQ(got.samples, expected.samples);
        EXPECT_EQ(got.planar, expected.planar);
        EXPECT_EQ(got.bitsAllocated, expected.bitsAllocated);
        EXPECT_EQ(got.bitsStored, expected.bitsStored);
        EXPECT_EQ(got.highBit, expected.highBit);
        EXPECT_EQ(got.lossy, expected.lossy);
    }
}

// A stop asked for while a frame is about to be decoded (the first, which DCMTK also decodes as a
// whole dataset of its own, or a later one) ends the conversion there: no frame after it is
// decoded, the conversion fails with the cancel's message, and the dataset still holds its
// compressed pixel data (nothing native to be written).
TEST_F(FrameByFrame, AStopEndsTheConversionBeforeTheNextFrame) {
    for (const Case& c : Cases()) {
        std::string compressed, reference;
        Make(c, compressed, reference);
        if (HasFatalFailure()) return;
        for (const int stop : {0, 2}) {
            SCOPED_TRACE(std::string(c.name) + ", stopped at frame " + std::to_string(stop));
            Watched w;
            ASSERT_TRUE(w.Load(compressed.c_str())) << w.Error();
            Sint32 frames = 0;
            ASSERT_TRUE(w.File().getDataset()->findAndGetSint32(DCM_NumberOfFrames, frames).good());
            w.stopAt = std::min(stop, frames - 1);
            dicomlib::SetThreadCancelFlag(&w.cancel);
            EXPECT_FALSE(w.Convert());
            EXPECT_EQ(w.Error(), "Cancelled by the caller");
            std::vector<uint32_t> upToTheStop;
            for (int f = 0; f <= w.stopAt; ++f) upToTheStop.push_back(static_cast<uint32_t>(f));
            EXPECT_EQ(w.seen, upToTheStop);
            EXPECT_FALSE(w.File().getDataset()->canWriteXfer(EXS_LittleEndianExplicit));
            EXPECT_NE(w.Xfer(), EXS_LittleEndianExplicit);
        }
    }
}

}  // namespace
}  // namespace vex
