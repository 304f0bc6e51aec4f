#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string_view>
#include <string>
#include <vector>

#include "ViewerPlugin/core/Numbers.h"
#include "ViewerPlugin/view/image/HeaderReader.h"
#include "ViewerPlugin/view/render/FrameFormats.h"
#include "ViewerPlugin/view/render/Orientation.h"
#include "ViewerPlugin/view/render/WindowTable.h"
#include "tests/view/render/RenderTestSupport.h"

namespace vex {
namespace {

TEST(VoiLinear, WorkedCases) {
    struct Case {
        double x, c, w;
        int expected;
    } cases[] = {
        {41, 40, 400, 128},     // ((41 − 39.5)/399 + 0.5) × 255 = 128.46
        {-160, 40, 400, 0},     // at the lower edge c − 0.5 − (w − 1)/2 = −160
        {-159, 40, 400, 1},
        {239, 40, 400, 255},    // above the upper edge 239 → 255
        {238, 40, 400, 254},
        {39, 40, 1, 0},         // width 1: a step at c − 0.5
        {40, 40, 1, 255},
        {40, 40, 0.2, 255},     // a width below 1 acts as 1
        {39, 40, -5, 0},
        {39.5, 40, 2, 128},     // ((0)/1 + 0.5) × 255 = 127.5 → 128 (even)
    };
    for (const auto& k : cases) EXPECT_EQ(VoiLinear(k.x, k.c, k.w, 255), k.expected) << k.x << " " << k.c << " " << k.w;
    EXPECT_EQ(VoiLinear(1e9, 0, 10, 65535), 65535);
}

// The exact linear function and the sigmoid of DICOM's VOI LUT Function, worked out by hand, and
// the function a text names (anything else than the two is the linear one).
TEST(VoiFunctions, WorkedCases) {
    struct Case {
        TVoiFunction f;
        double x, c, w;
        int expected;
    } cases[] = {
        {TVoiFunction::Sigmoid, 256, 512, 400, 18},      // 255 / (1 + e^2.56) = 18.29
        {TVoiFunction::Sigmoid, 512, 512, 400, 128},     // 127.5 → 128 (even)
        {TVoiFunction::Sigmoid, 768, 512, 400, 237},     // 255 / (1 + e^−2.56) = 236.71
        {TVoiFunction::Sigmoid, -1e308, 512, 400, 0},    // e^(large) is infinite
        {TVoiFunction::Sigmoid, 1e308, 512, 400, 255},
        {TVoiFunction::LinearExact, 312, 512, 400, 0},   // at c − w/2
        {TVoiFunction::LinearExact, 313, 512, 400, 1},   // (−199/400 + 0.5) × 255 = 0.64
        {TVoiFunction::LinearExact, 712, 512, 400, 255}, // at c + w/2
        {TVoiFunction::LinearExact, 511, 512, 400, 127}, // 126.86
        {TVoiFunction::LinearExact, 10, 10, 0.25, 128},  // a width below 1 is a width
        {TVoiFunction::LinearExact, 10.0625, 10, 0.25, 191}, // 0.75 × 255 = 191.25
        {TVoiFunction::LinearExact, 9, 10, 0, 0},        // no width: split at the centre
        {TVoiFunction::Sigmoid, 11, 10, -1, 255},
    };
    for (const auto& k : cases)
        EXPECT_EQ(VoiValue(k.f, k.x, k.c, k.w, 255), k.expected) << static_cast<int>(k.f) << " " << k.x;
    EXPECT_EQ(VoiValue(TVoiFunction::Sigmoid, std::nan(""), 0, 10, 255), 0);
    EXPECT_EQ(VoiFunctionNamed("SIGMOID"), TVoiFunction::Sigmoid);
    EXPECT_EQ(VoiFunctionNamed(" LINEAR_EXACT "), TVoiFunction::LinearExact);
    EXPECT_EQ(VoiFunctionNamed(std::string_view("SIGMOID\0", 8)), TVoiFunction::Sigmoid);
    for (const char* other : {"", "LINEAR", "sigmoid", "SIGMOID\\LINEAR", "LINEAR_EXACTLY"})
        EXPECT_EQ(VoiFunctionNamed(other), TVoiFunction::Linear) << other;
}

TEST(WindowTable, IndexedByStoredValuePlusOffset) {
    TWindowTableCache cache;
    TWindowKey key;
    key.Center = 40;
    key.Width = 400;
    key.Slope = 1;
    key.Intercept = -1024;
    key.BitsStored = 12;
    key.Signed = true;
    const std::uint8_t* t = cache.Grey(key);
    const int off = WindowIndexOffset(12, true);
    ASSERT_EQ(off, 2048);
    // Stored 1065 → HU 41.
    EXPECT_EQ(t[1065 + off], 128);
    EXPECT_EQ(t[0], 0);
    EXPECT_EQ(t[65535], 255);
    EXPECT_EQ(cache.Builds(), 1);
    cache.Grey(key);
    EXPECT_EQ(cache.Builds(), 1) << "the same window reuses the table";
    key.Width = 401;
    cache.Grey(key);
    EXPECT_EQ(cache.Builds(), 2);
    key.Signed = false;
    cache.Grey(key);
    EXPECT_EQ(cache.Builds(), 3) << "the sign is part of the key";
    const std::uint16_t* p = cache.Positions(key);
    EXPECT_EQ(p[0], 0);
    EXPECT_EQ(cache.Builds(), 4);
}

// Only the ramp between the two flat ends is evaluated when the table is built: every entry still
// equals the function (each VOI function) at its modality value, for narrow, wide, fractional,
// negative-slope and degenerate windows, grey levels and display positions alike.
TEST(WindowTable, EveryEntryIsTheFunctionOfItsValue) {
    const double nan = std::numeric_limits<double>::quiet_NaN(), inf = std::numeric_limits<double>::infinity();
    struct Case {
        double c, w, slope, intercept;
        int bits;
        bool isSigned;
    } cases[] = {
        {40, 400, 1, -1024, 12, true},  {40, 80, 1, -1024, 16, true},   {600, 101, 1, 0, 16, false},
        {0.5, 1, 1, 0, 16, false},      {-3.25, 0.3, 0.5, 0.125, 16, true}, {1e6, 10, 1, 0, 16, false},
        {-1e6, 10, 1, 0, 16, true},     {100, 1e9, 1, 0, 16, false},    {2047.5, 3.7, 1.0 / 3, 1000.1, 12, true},
        {40, 400, -1, 0, 16, true},     {40, 400, 0, 50, 16, false},    {40, 400, 1e-300, 0, 16, false},
        {nan, 400, 1, 0, 16, false},    {40, nan, 1, 0, 16, true},      {40, 400, nan, 0, 16, false},
        {inf, 400, 1, 0, 16, false},    {40, inf, 1, 0, 16, false},     {40, 400, 1, -inf, 16, false},
        {40, 400, 1e300, 0, 16, true},  {0, 2, 1, 0, 1, false},
    };
    for (const TVoiFunction function : {TVoiFunction::Linear, TVoiFunction::LinearExact, TVoiFunction::Sigmoid}) {
        for (const Case& k : cases) {
            SCOPED_TRACE(testing::Message() << "function " << static_cast<int>(function) << " c " << k.c << " w "
                                            << k.w << " slope " << k.slope << " intercept " << k.intercept);
            TWindowTableCache cache;
            TWindowKey key{k.c, k.w, k.slope, k.intercept, k.bits, k.isSigned, false, function};
            const TGreyTable table = cache.GreyTable(key);
            key.DisplayTable = true;
            const std::uint16_t* positions = cache.Positions(key);
            const int off = WindowIndexOffset(k.bits, k.isSigned);
            int wrong = 0;
            for (int i = 0; i < kWindowTableSize && wrong < 5; ++i) {
                const double x = static_cast<double>(i - off) * k.slope + k.intercept;
                if (table.Entries[i] != VoiValue(function, x, k.c, k.w, 255) ||
                    positions[i] != VoiValue(function, x, k.c, k.w, 65535)) {
                    ADD_FAILURE() << "entry " << i;
                    ++wrong;
                }
                // The flat ends the look-up skips hold what it writes there.
                if ((i < table.Low && table.Entries[i] != table.Entries[0]) ||
                    (i >= table.High && table.Entries[i] != table.Entries[kWindowTableSize - 1])) {
                    ADD_FAILURE() << "entry " << i << " inside a flat end " << table.Low << ".." << table.High;
                    ++wrong;
                }
            }
        }
    }
}

// The samples of a single-frame 16-bit file as stored values, read by the header record's offset.
struct TStoredFrame {
    DICOMdata Info;
    std::vector<std::uint16_t> Samples;
};

TStoredFrame ReadStored(const std::string& path) {
    TStoredFrame f;
    std::string name = path;
    EXPECT_TRUE(ReadImageHeader(name, f.Info));
    const auto bytes = test::ReadFileBytes(path);
    const std::size_t n = static_cast<std::size_t>(f.Info.Columns) * static_cast<std::size_t>(f.Info.Rows);
    EXPECT_LE(static_cast<std::size_t>(f.Info.ImageStart) + 2 * n, bytes.size());
    f.Samples.resize(n);
    CopyNormalizeSamples(bytes.data() + f.Info.ImageStart, f.Samples, f.Info.BitsStored, f.Info.Signed);
    return f;
}

// The window applied to CT_small and MR_small agrees with DCMTK's rendering within one level,
// which the old short, off-centre ramp did not (up to 7 levels at a brain window).
TEST(WindowTable, PydicomFilesAgreeWithDcmtk) {
    struct Case {
        const char* file;
        double c, w;
    } cases[] = {{"CT_small.dcm", 40, 400}, {"CT_small.dcm", 40, 80}, {"CT_small.dcm", 300, 1500},
                 {"MR_small.dcm", 600, 101}, {"MR_small.dcm", 1000, 1}};
    for (const auto& k : cases) {
        const std::string path = test::PydicomFile(k.file);
        const TStoredFrame f = ReadStored(path);
        TWindowTableCache cache;
        TWindowKey key{k.c, k.w, f.Info.RescaleSlope, f.Info.RescaleIntercept, f.Info.BitsStored, f.Info.Signed, false};
        const std::uint8_t* t = cache.Grey(key);
        const int off = WindowIndexOffset(f.Info.BitsStored, f.Info.Signed);
        std::vector<std::uint8_t> ours(f.Samples.size());
        for (std::size_t i = 0; i < ours.size(); ++i) ours[i] = t[static_cast<std::uint16_t>(f.Samples[i] + off)];
        // An independent evaluation of the same function, sample by sample.
        for (std::size_t i = 0; i < ours.size(); ++i) {
            const int stored = f.Info.Signed ? static_cast<std::int16_t>(f.Samples[i]) : f.Samples[i];
            const double x = stored * static_cast<double>(f.Info.RescaleSlope) + f.Info.RescaleIntercept;
            double y;
            const double w = std::max(k.w, 1.0);
            if (x <= k.c - 0.5 - (w - 1) / 2) y = 0;
            else if (x > k.c - 0.5 + (w - 1) / 2) y = 255;
            else y = ((x - (k.c - 0.5)) / (w - 1) + 0.5) * 255;
            ASSERT_EQ(ours[i], Round(y)) << k.file << " sample " << i;
        }
        const auto ref = test::Dcm2pnm(path, "+Ww " + FloatToStr(k.c) + " " + FloatToStr(k.w));
        ASSERT_EQ(ref.Width, f.Info.Columns);
        EXPECT_LE(test::MaxDifference(ours, ref.Bytes), 1) << k.file << " " << k.c << "/" << k.w;
    }
}

// Quarter turns and mirrors of the stored samples, then the window, against dcm2pnm's.
TEST(WindowTable, TurnedAndMirroredPicturesAgreeWithDcmtk) {
    const std::string path = test::PydicomFile("MR_small.dcm");
    const TStoredFrame f = ReadStored(path);
    struct Case {
        const char* option;
        int angle;
        int flip;  // 0 none, 1 horizontal, 2 vertical
    } cases[] = {{"+Rr", 90, 0}, {"+Rl", 270, 0}, {"+Rtd", 180, 0}, {"+Lh", 0, 1}, {"+Lv", 0, 2}};
    TWindowTableCache cache;
    const TWindowKey key{600, 1200, f.Info.RescaleSlope, f.Info.RescaleIntercept, f.Info.BitsStored, f.Info.Signed, false};
    const std::uint8_t* t = cache.Grey(key);
    const int off = WindowIndexOffset(f.Info.BitsStored, f.Info.Signed);
    for (const auto& c : cases) {
        std::vector<std::uint16_t> s = f.Samples;
        int rows = f.Info.Rows, cols = f.Info.Columns;
        if (c.flip) FlipPixels(s, rows, cols, c.flip == 1);
        if (c.angle) {
            ASSERT_TRUE(RotateQuarter(s, rows, cols, c.angle));
        }
        std::vector<std::uint8_t> ours(s.size());
        for (std::size_t i = 0; i < s.size(); ++i) ours[i] = t[static_cast<std::uint16_t>(s[i] + off)];
        const auto ref = test::Dcm2pnm(path, std::string("+Ww 600 1200 ") + c.option);
        ASSERT_EQ(ref.Width, cols) << c.option;
        ASSERT_EQ(ref.Height, rows) << c.option;
        EXPECT_LE(test::MaxDifference(ours, ref.Bytes), 1) << c.option;
    }
}

// The look-up that writes eight samples of a flat end at once gives exactly the table's entry for
// every sample: all 65 536 stored values, in rising order (long runs on each end), as they come
// from a shuffle (no run), and around each end of the ramp, where a run of eight meets it.
TEST(WindowTable, LookUpGreyGivesTheEntryOfEverySample) {
    struct Case {
        TWindowKey key;
        const char* what;
    } cases[] = {
        {{40, 400, 1, -1024, 16, true, false}, "CT soft tissue"},
        {{40, 1, 1, -1024, 12, true, false}, "width 1"},
        {{2048, 4096, 1, 0, 12, false, false}, "the whole 12-bit range"},
        {{-30000, 100, 1, 0, 16, false, false}, "a window below every value: one flat table"},
        {{100, 300, -1, 0, 16, true, false}, "a negative slope: the ramp falls"},
        {{1e6, 2e6, 1, 0, 16, false, false}, "a ramp over the whole table: no flat end"},
    };
    std::vector<std::uint16_t> rising(kWindowTableSize);
    for (int i = 0; i < kWindowTableSize; ++i) rising[static_cast<std::size_t>(i)] = static_cast<std::uint16_t>(i);
    std::vector<std::uint16_t> shuffled = rising;
    std::uint32_t seed = 7;
    for (std::size_t i = shuffled.size() - 1; i > 0; --i) {
        seed = seed * 1664525u + 1013904223u;
        std::swap(shuffled[i], shuffled[seed % (i + 1)]);
    }
    // One cache for all, the plain table asked for first every other time: the ends always
    // belong to the table built last.
    TWindowTableCache cache;
    bool plainFirst = false;
    for (const Case& c : cases) {
        if ((plainFirst = !plainFirst)) cache.Grey(c.key);
        const TGreyTable table = cache.GreyTable(c.key);
        const std::uint8_t* t = table.Entries;
        ASSERT_EQ(t, cache.Grey(c.key)) << c.what;
        for (int i = 0; i < kWindowTableSize; ++i) {
            if (i < table.Low) {
                ASSERT_EQ(t[i], t[0]) << c.what << ": entry " << i << " below the ramp";
            }
            if (i >= table.High) {
                ASSERT_EQ(t[i], t[kWindowTableSize - 1]) << c.what << ": entry " << i << " above it";
            }
        }
        // Around each end: runs of eight starting at every position from 9 before to 9 after it.
        std::vector<std::uint16_t> edges;
        for (int end : {table.Low, table.High})
            for (int at = end - 9; at <= end + 9; ++at)
                for (int k = 0; k < 8; ++k) edges.push_back(static_cast<std::uint16_t>(at + k));
        for (int offset : {0, WindowIndexOffset(c.key.BitsStored, c.key.Signed), 0x7FFF}) {
            for (const auto* samples : {&rising, &shuffled, &edges}) {
                // From the first sample and from the third (no 16-byte alignment), to an odd end.
                for (std::size_t from : {std::size_t{0}, std::size_t{3}}) {
                    const std::size_t n = samples->size() - from - 1;
                    std::vector<std::uint8_t> out(n + 1, 0xAB);
                    LookUpGrey(samples->data() + from, n, table, offset, out.data());
                    for (std::size_t i = 0; i < n; ++i)
                        ASSERT_EQ(out[i], t[static_cast<std::uint16_t>((*samples)[from + i] + offset)])
                            << c.what << ", offset " << offset << ", sample " << i;
                    EXPECT_EQ(out[n], 0xAB) << c.what << ": written past the end";
                }
            }
        }
    }
}

}  // namespace
}  // namespace vex
