// Lossless JPEG decoding, byte for byte against Debian's dcmtk (dcmcjpeg encodes, dcmdjpeg decodes
// the reference), with restart intervals and table selectors from the tests' own encoder, and
// corrupt streams that must fail cleanly.

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "ViewerPlugin/view/image/LosslessJpeg.h"
#include "tests/view/image/DecoderTestSupport.h"
#include "tests/view/image/LosslessJpegEncoder.h"

namespace vex {
namespace {

using test::TImageSpec;

struct TDecoded {
    TDecodeStatus Status;
    std::vector<uint8_t> Bytes;  // the filled buffer as little-endian bytes
};

// Decodes into a buffer of exactly the frame's size (so any write past it trips the sanitizer).
TDecoded Decode(const std::vector<uint8_t>& frame, const TImageSpec& shape, int precision) {
    // The first factor is cast to size_t so the whole product is computed in size_t.
    const size_t n = static_cast<size_t>(shape.Rows) * shape.Columns * shape.Samples;
    TDecoded d;
    // An 8-bit stream is decoded into the byte buffer with an empty sample span; every other
    // precision goes into 16-bit samples. The 0xAA fill makes any element the decoder leaves
    // unwritten differ from the reference.
    if (precision == 8) {
        std::vector<uint8_t> bytes(n, 0xAA);
        d.Status = DecodeLosslessJPEG(frame, {}, bytes);
        d.Bytes = bytes;
    } else {
        std::vector<uint16_t> samples(n, 0xAAAA);
        d.Status = DecodeLosslessJPEG(frame, samples, {});
        // Samples are turned into little-endian 16-bit bytes so they can be compared with the
        // pixel element dcmdjpeg writes.
        d.Bytes = test::SamplesToBytes(samples, 16);
    }
    return d;
}

// dcmdjpeg's decoding of `compressedPath`: the pixel bytes, without the padding to even length.
std::vector<uint8_t> ReferenceDecode(const test::ScopedTempDir& dir, const std::string& compressedPath, size_t bytes) {
    const std::string out = dir.File("reference.dcm");
    // EXPECT rather than ASSERT lets the case go on and compare against whatever the file holds.
    EXPECT_TRUE(test::RunTool("dcmdjpeg " + compressedPath + " " + out)) << "dcmdjpeg failed on " << compressedPath;
    auto value = test::ReadPixelElement(test::ReadFileBytes(out)).Value;
    // DICOM values have even length; for example, 37 x 53 8-bit grey pixels are 1961 bytes, stored
    // as 1962, so the pad byte is dropped. Even sizes are left as they are.
    if (value.size() == bytes + 1) value.resize(bytes);
    return value;
}

// The start-of-frame marker for lossless Huffman coding. The precision byte follows it at offset
// 4, after the two marker bytes and the two length bytes.
const uint8_t kSof3[] = {0xFF, 0xC3};

struct TDcmtkCase {
    int Samples;
    int BitsAllocated;
    int BitsStored;
    int Predictor;
    int PointTransform;
    int Precision;  // of the stream dcmcjpeg writes (its older codec keeps 12 bits)
};

// Builds 32 cases: each predictor 1 to 7 for 8-bit grey, 12-bit stored in 16, full 16-bit and
// 8-bit colour, all with no point transform, plus one case per shape with a nonzero point
// transform.
TEST(LosslessJpeg, MatchesDcmtkForEveryPredictorDepthAndPointTransform) {
    std::vector<TDcmtkCase> cases;
    for (int sv = 1; sv <= 7; ++sv) {
        cases.push_back({1, 8, 8, sv, 0, 8});
        cases.push_back({1, 16, 12, sv, 0, 12});
        cases.push_back({1, 16, 16, sv, 0, 16});
        cases.push_back({3, 8, 8, sv, 0, 8});
    }
    cases.push_back({1, 8, 8, 1, 3, 8});
    cases.push_back({1, 16, 12, 4, 2, 12});
    cases.push_back({1, 16, 16, 6, 5, 16});
    cases.push_back({3, 8, 8, 7, 1, 8});

    test::ScopedTempDir dir;
    for (const auto& c : cases) {
        SCOPED_TRACE("samples " + std::to_string(c.Samples) + ", bits " + std::to_string(c.BitsStored) + ", +sv " +
                     std::to_string(c.Predictor) + " +pt " + std::to_string(c.PointTransform));
        TImageSpec shape{37, 53, 1, c.Samples, c.BitsAllocated, c.BitsStored, false};
        // The seed depends on predictor and depth, so each case encodes different samples.
        const auto source = test::TestSamples(shape.Rows, shape.Columns, shape.Samples, c.BitsStored,
                                              static_cast<uint32_t>(c.Predictor * 31 + c.BitsStored));
        const std::string src = dir.File("source.dcm"), enc = dir.File("encoded.dcm");
        test::WriteUncompressedDicom(src, shape, test::SamplesToBytes(source, c.BitsAllocated));
        // Only the 12-bit cases pass +pl, which the Precision field ties to the codec that keeps
        // 12 bits.
        const std::string codec = c.Precision == 12 ? "+pl " : "";
        ASSERT_TRUE(test::RunTool("dcmcjpeg +el " + codec + "+sv " + std::to_string(c.Predictor) + " +pt " +
                                  std::to_string(c.PointTransform) + " " + src + " " + enc));
        const auto element = test::ReadPixelElement(test::ReadFileBytes(enc));
        ASSERT_TRUE(element.Encapsulated);
        // Fragment 0 of an encapsulated pixel element is the basic offset table, so the JPEG
        // stream is fragment 1.
        ASSERT_GE(element.Fragments.size(), 2u);
        const auto& stream = element.Fragments[1];
        const auto sof = std::search(stream.begin(), stream.end(), std::begin(kSof3), std::end(kSof3));
        // Guards the read of sof[4] below, so a stream without a full frame header fails the case
        // instead of reading past its end.
        ASSERT_LT(sof + 4, stream.end());
        ASSERT_EQ(sof[4], c.Precision);
        const TDecoded d = Decode(stream, shape, c.Precision);
        const auto reference = ReferenceDecode(dir, enc, d.Bytes.size());

        const int precision = c.Precision;
        ASSERT_TRUE(d.Status.Ok) << d.Status.Message;
        EXPECT_EQ(d.Bytes, reference);
        // Only with no point transform is the decode lossless, so only then must it equal the
        // source. Samples wider than 8 bits are compared as 16-bit values.
        if (c.PointTransform == 0) {
            EXPECT_EQ(d.Bytes, test::SamplesToBytes(source, precision == 8 ? 8 : 16));
        }
    }
}

TEST(LosslessJpeg, DecodesPydicomsRgbFrameLikeDcmtk) {
    const std::string path = test::PydicomFile("SC_rgb_jpeg_gdcm.dcm");
    // An empty path means the pydicom file was not found, and the test fails instead of reading
    // nothing.
    ASSERT_FALSE(path.empty());
    test::ScopedTempDir dir;
    const auto element = test::ReadPixelElement(test::ReadFileBytes(path));
    ASSERT_GE(element.Fragments.size(), 2u);
    TImageSpec shape{100, 100, 1, 3, 8, 8, false};
    const TDecoded d = Decode(element.Fragments[1], shape, 8);
    const auto reference = ReferenceDecode(dir, path, d.Bytes.size());
    ASSERT_TRUE(d.Status.Ok) << d.Status.Message;
    EXPECT_EQ(d.Bytes, reference);
}

// Restart intervals (whole rows, several rows, and inside a row), per-component table selectors
// and precisions dcmcjpeg does not write, checked against dcmdjpeg where it takes the stream and
// against the source always.
TEST(LosslessJpeg, RestartsTableSelectorsAndOtherPrecisions) {
    struct TCase {
        int Samples, Bits, Predictor, PointTransform, Interval;
        std::array<int, 4> Tables;
        bool Dcmtk;  // dcmdjpeg takes intervals of whole rows only
    };
    // With one component a restart interval counts samples, so X restarts after each row and 2 * X
    // after every two rows. The interval 7 also restarts inside rows, because 29 is not a multiple
    // of 7.
    const int X = 29, Y = 11;
    std::vector<TCase> cases;
    for (int sv = 1; sv <= 7; ++sv) {
        cases.push_back({1, 8, sv, 0, X, {1, 0, 0, 0}, true});
        cases.push_back({1, 16, sv, 0, 2 * X, {0, 0, 0, 0}, true});
        cases.push_back({3, 8, sv, 0, X, {0, 1, 0, 0}, true});
        cases.push_back({1, 12, sv, 1, X, {3, 0, 0, 0}, true});
        cases.push_back({3, 8, sv, 0, 7, {2, 1, 0, 0}, false});
        // Other precisions, without restarts.
        for (int bits : {10, 14, 15}) cases.push_back({1, bits, sv, sv % 3, 0, {0, 0, 0, 0}, true});
        for (int bits : {2, 5}) cases.push_back({1, bits, sv, 0, 0, {0, 0, 0, 0}, false});
    }
    test::ScopedTempDir dir;
    for (const auto& c : cases) {
        SCOPED_TRACE("samples " + std::to_string(c.Samples) + ", bits " + std::to_string(c.Bits) + ", predictor " +
                     std::to_string(c.Predictor) + ", interval " + std::to_string(c.Interval));
        // Anything above 8 bits is stored in 16-bit samples.
        TImageSpec shape{Y, X, 1, c.Samples, c.Bits > 8 ? 16 : 8, c.Bits, false};
        const auto source = test::TestSamples(Y, X, c.Samples, c.Bits, static_cast<uint32_t>(c.Predictor + 100 * c.Samples));
        test::TLosslessParams p;
        p.Width = X;
        p.Height = Y;
        p.Components = c.Samples;
        p.Precision = c.Bits;
        p.Predictor = c.Predictor;
        p.PointTransform = c.PointTransform;
        p.RestartInterval = c.Interval;
        p.TableOf = c.Tables;
        const auto stream = test::EncodeLossless(source, p);
        const TDecoded d = Decode(stream, shape, c.Bits);
        ASSERT_TRUE(d.Status.Ok) << d.Status.Message;
        std::vector<uint16_t> expected = source;
        // Drops the low PointTransform bits the encoder discards; for example, with a transform of
        // 2 the sample 13 (binary 1101) is expected as 12 (1100).
        for (auto& s : expected) s = static_cast<uint16_t>((s >> c.PointTransform) << c.PointTransform);
        // Decode uses the byte buffer only at precision 8, so the 2- and 5-bit streams are
        // compared as 16-bit samples.
        EXPECT_EQ(d.Bytes, test::SamplesToBytes(expected, c.Bits == 8 ? 8 : 16));
        if (c.Dcmtk) {
            const std::string enc = dir.File("restart.dcm");
            // Wraps the stream as a single fragment under the JPEG Lossless process 14,
            // first-order prediction transfer syntax so that dcmdjpeg can read it.
            test::WriteEncapsulatedDicom(enc, shape, "1.2.840.10008.1.2.4.57", {stream});
            EXPECT_EQ(d.Bytes, ReferenceDecode(dir, enc, d.Bytes.size()));
        }
    }
}

// A valid small stream to damage.
std::vector<uint8_t> SmallStream(int bits = 8, int interval = 0) {
    test::TLosslessParams p;
    p.Width = 16;
    p.Height = 9;
    p.Precision = bits;
    p.Predictor = 4;
    p.RestartInterval = interval;
    // The stream is 16 columns by 9 rows of one component with predictor 4 and a fixed seed, so
    // the byte offsets the damage cases rely on are the same on every run.
    return test::EncodeLossless(test::TestSamples(9, 16, 1, bits, 7), p);
}

// Returns the offset of the first 0xFF followed by marker, or npos. Callers index with the result
// directly, so the marker must be present.
size_t FindMarker(const std::vector<uint8_t>& s, uint8_t marker) {
    for (size_t i = 0; i + 1 < s.size(); ++i)
        if (s[i] == 0xFF && s[i + 1] == marker) return i;
    return std::string::npos;
}

TEST(LosslessJpeg, CorruptHeadersFailWithTheirText) {
    struct TCase {
        const char* Name;
        std::vector<uint8_t> Stream;
        std::string Message;  // empty: a silent failure
    };
    std::vector<TCase> cases;
    {
        auto s = SmallStream();
        // The table's 16 code-length counts start at dht + 5, after the marker, the two length
        // bytes and the class/id byte; the symbol values follow at dht + 21.
        const size_t dht = FindMarker(s, 0xC4);
        s[dht + 5 + 3] += 1;  // the counts now add up to 18
        cases.push_back({"counts add up to 18", s, kJpegHuffmanTableText});
    }
    {
        auto s = SmallStream();
        const size_t dht = FindMarker(s, 0xC4);
        s[dht + 5 + 16 + 2] = 17;  // a category above 16
        cases.push_back({"value above 16", s, kJpegHuffmanSizeText});
    }
    {
        auto s = SmallStream();
        const size_t dht = FindMarker(s, 0xC4);
        s[dht + 5 + 1] = 3;  // three codes of one bit overflow the code space
        // Also changes the count of five-bit codes, so that the damaged counts still overflow.
        s[dht + 5 + 4] = 12;
        cases.push_back({"code lengths overflow", s, kJpegHuffmanTableText});
    }
    {
        auto s = SmallStream();
        const size_t dht = FindMarker(s, 0xC4);
        // Removes 38 bytes: the marker, the length field and a 34-byte body, which is the class/id
        // byte, 16 counts and 17 values.
        s.erase(s.begin() + static_cast<long>(dht), s.begin() + static_cast<long>(dht + 2 + 2 + 34));
        cases.push_back({"no table", s, kJpegNoTablesText});
    }
    {
        auto s = SmallStream();
        // 0xC0 marks a baseline sequential frame, which this decoder does not take.
        s[FindMarker(s, 0xC3) + 1] = 0xC0;
        cases.push_back({"baseline frame", s, kJpegUnsupportedText});
    }
    {
        auto s = SmallStream();
        const size_t sof = FindMarker(s, 0xC3);
        s[sof + 4] = 0;  // precision 0
        cases.push_back({"precision 0", s, kJpegUnsupportedText});
    }
    {
        auto s = SmallStream();
        const size_t sof = FindMarker(s, 0xC3);
        // Sets the high byte of the row count, which sits after the length and the precision byte.
        s[sof + 5] = 0x40;  // 16384 rows do not fit the buffer
        cases.push_back({"frame larger than the buffer", s, kJpegUnsupportedText});
    }
    {
        auto s = SmallStream();
        const size_t dht = FindMarker(s, 0xC4);
        // Sets the high byte of the table's length, so the segment claims more bytes than the
        // stream holds.
        s[dht + 2] = 0x7F;  // segment length beyond the frame
        cases.push_back({"segment beyond the frame", s, ""});
    }
    {
        auto s = SmallStream();
        // Byte 2 follows the start-of-image marker, where the next marker's 0xFF must stand.
        s[2] = 0x12;  // no marker where one must stand
        cases.push_back({"missing marker", s, ""});
    }
    {
        auto s = SmallStream();
        s.resize(31);
        cases.push_back({"shorter than 32 bytes", s, ""});
    }
    {
        auto s = SmallStream();
        s.resize(s.size() - 40);
        cases.push_back({"scan data cut short", s, kJpegDataEndsText});
    }
    {
        // An interval of 16 is one row of the 16-column image. Cutting from the restart marker
        // 0xD3, the fourth in the cycle that starts at 0xD0, keeps the first rows and leaves the
        // data short.
        auto s = SmallStream(8, 16);
        s.erase(s.begin() + static_cast<long>(FindMarker(s, 0xD3)), s.end());
        cases.push_back({"restart marker missing", s, kJpegDataEndsText});
    }

    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        // Both buffers are passed for every case; the 0xAA fill is there so sizes and types match
        // the 8-bit stream.
        std::vector<uint8_t> bytes(16 * 9, 0xAA);
        std::vector<uint16_t> samples(16 * 9, 0xAAAA);
        const TDecodeStatus st = DecodeLosslessJPEG(c.Stream, samples, bytes);
        EXPECT_FALSE(st.Ok);
        EXPECT_EQ(st.Message, c.Message);
    }
}

// Every cut and every flipped byte of a stream with restarts decodes or fails without touching
// memory outside the buffers (the sanitizers watch).
TEST(LosslessJpeg, DamagedStreamsStayInsideTheirBuffers) {
    for (int bits : {8, 16}) {
        const auto s = SmallStream(bits, 16);
        for (size_t cut = 0; cut <= s.size(); ++cut) {
            std::vector<uint8_t> part(s.begin(), s.begin() + static_cast<long>(cut));
            std::vector<uint8_t> bytes(16 * 9);
            std::vector<uint16_t> samples(16 * 9);
            const TDecodeStatus st = DecodeLosslessJPEG(part, samples, bytes);
            // The last two bytes of an encoded stream are its end marker, so a prefix that lacks
            // only part of it may still decode. Any prefix three or more bytes shorter must fail.
            if (cut + 2 < s.size()) {
                EXPECT_FALSE(st.Ok) << cut;
            }
        }
        for (size_t i = 0; i < s.size(); ++i) {
            auto damaged = s;
            // XOR with 0x5A changes four bits of each byte in turn. The result is ignored, because
            // only the sanitizers' view of memory access is checked here.
            damaged[i] ^= 0x5A;
            std::vector<uint8_t> bytes(16 * 9);
            std::vector<uint16_t> samples(16 * 9);
            (void)DecodeLosslessJPEG(damaged, samples, bytes);
        }
    }
}

// An edge tile of a tiled image: a 512 x 512 stream of the test's own encoder in a 524 x 517 frame
// lies top-left, the rest black, whatever the buffer held before; the same for 8-bit grey into
// bytes and colour. A stream wider or taller than the frame is refused and nothing is written.
TEST(LosslessJpeg, SmallerStreamLiesTopLeftInItsFrame) {
    struct Case {
        int width, height, columns, rows, components, precision;
    };
    // The cases are a 12-bit tile inside a wider and taller frame, an 8-bit grey strip narrower
    // than its frame, a colour strip shorter than its frame, and a 16-bit stream exactly the
    // frame's size.
    for (const Case& c : {Case{512, 512, 524, 517, 1, 12}, Case{7, 24, 40, 24, 1, 8}, Case{40, 5, 40, 24, 3, 8},
                          Case{33, 20, 33, 20, 1, 16}}) {
        SCOPED_TRACE(testing::Message() << c.width << "x" << c.height << " in " << c.columns << "x" << c.rows);
        const std::vector<uint16_t> source = test::TestSamples(c.height, c.width, c.components, c.precision, 5);
        test::TLosslessParams p;
        p.Width = c.width;
        p.Height = c.height;
        p.Components = c.components;
        p.Precision = c.precision;
        p.Predictor = 7;
        const std::vector<uint8_t> stream = test::EncodeLossless(source, p);
        const size_t frame = static_cast<size_t>(c.columns) * c.rows * c.components;
        std::vector<uint16_t> expected(frame, 0);
        // Copies each source row to the start of its frame row, with the frame's stride; for
        // example, for 40 x 5 colour in a 40 x 24 frame, row y starts at y * 120. Everything else
        // stays zero.
        for (int y = 0; y < c.height; ++y)
            for (int x = 0; x < c.width * c.components; ++x)
                expected[static_cast<size_t>(y) * c.columns * c.components + x] =
                    source[static_cast<size_t>(y) * c.width * c.components + x];
        TJpegFrameShape shape;
        shape.Columns = c.columns;
        shape.Rows = c.rows;
        // Only 8-bit streams are decoded into bytes as well. std::equal compares those bytes with
        // the 16-bit expected values, and the 0xA5 fill checks that the area outside the stream is
        // set to zero.
        if (c.precision == 8) {
            std::vector<uint8_t> bytes(frame, 0xA5);
            ASSERT_TRUE(DecodeLosslessJPEG(stream, {}, bytes, shape).Ok);
            EXPECT_TRUE(std::equal(bytes.begin(), bytes.end(), expected.begin(), expected.end()));
        }
        // The 16-bit path runs for every case, including the 8-bit ones.
        std::vector<uint16_t> samples(frame, 0xA5A5);
        ASSERT_TRUE(DecodeLosslessJPEG(stream, samples, {}, shape).Ok);
        EXPECT_EQ(samples, expected);
        // A frame one column or row too small for the stream.
        for (const auto& [columns, rows] : {std::pair{c.width - 1, c.rows}, std::pair{c.columns, c.height - 1}}) {
            TJpegFrameShape small;
            small.Columns = columns;
            small.Rows = rows;
            std::vector<uint16_t> untouched(frame, 0xA5A5);
            EXPECT_FALSE(DecodeLosslessJPEG(stream, untouched, {}, small).Ok);
            EXPECT_TRUE(std::all_of(untouched.begin(), untouched.end(), [](uint16_t v) { return v == 0xA5A5; }));
        }
    }
}

}  // namespace
}  // namespace vex
