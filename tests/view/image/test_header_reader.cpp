// The header reader on byte-built files: layouts, value readers, overlays, mends, bounds.

#include <fcntl.h>
#include <unistd.h>
#include <zlib.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <limits>
#include <map>
#include <string>
#include <vector>

#include "ViewerPlugin/core/Strings.h"
#include "ViewerPlugin/view/image/HeaderReader.h"
#include "platform/DebugOutput.h"
#include "tests/support/CharsetCases.h"
#include "tests/support/TestSupport.h"
#include "tests/view/image/HeaderBuilder.h"

namespace vex {
namespace {

using test::DicomBytes;

// Parses an in-memory file. When stats is given it receives counts such as the bytes loaded, which
// the bounds tests compare with the input size.
bool Read(const std::vector<uint8_t>& bytes, DICOMdata& d, HeaderReadStats* stats = nullptr) {
    return ReadImageHeaderFromMemory(bytes, d, stats);
}

// True when any captured debug line contains the text, so a check can match a message without its
// prefix or line ending.
bool HasLine(const platform::DebugCapture& capture, const std::string& text) {
    for (const auto& line : capture.Lines())
        if (line.find(text) != std::string::npos) return true;
    return false;
}

// ---------------------------------------------------------------- file layouts

struct LayoutCase {
    const char* name;
    // Builds the file bytes and reports, through pixelAt, the offset where the pixel value starts;
    // ImageStart must equal it.
    std::function<std::vector<uint8_t>(size_t& pixelAt)> build;
    // The LittleEndian value the reader must set for this layout: 1 or 0.
    int32_t littleEndian;
    // The expected TransferSyntaxUID. It carries the trailing "." the reader keeps from the
    // padding byte, or is "unknown" when there is no meta group.
    const char* transferSyntax;
};

// Writes a meta group only for part10 (with or without the 128-byte preamble), then switches to
// the chosen byte order and VR style and adds a 4×6 image. Files without a meta group get Filler
// before the pixels. The 48 pixel bytes are 4 × 6 pixels × 2 bytes at 16 bits allocated.
std::vector<uint8_t> Build(bool part10, bool preamble, const char* syntax, bool le, bool ex, size_t& pixelAt) {
    DicomBytes b;
    if (part10) b.Part10(syntax, preamble);
    b.littleEndian = le;
    b.explicitVR = ex;
    b.Image(4, 6);
    if (!part10) b.Filler();
    pixelAt = b.Pixels(48);
    return b.bytes;
}

TEST(HeaderReader, ReadsEveryFileLayout) {
    const LayoutCase cases[] = {
        {"explicit little endian with preamble",
         [](size_t& at) { return Build(true, true, "1.2.840.10008.1.2.1", true, true, at); }, 1,
         "1.2.840.10008.1.2.1."},
        {"implicit little endian with preamble",
         [](size_t& at) { return Build(true, true, "1.2.840.10008.1.2", true, false, at); }, 1,
         "1.2.840.10008.1.2."},
        {"DICM without preamble",
         [](size_t& at) { return Build(true, false, "1.2.840.10008.1.2.1", true, true, at); }, 1,
         "1.2.840.10008.1.2.1."},
        {"explicit big-endian dataset after a little-endian meta group",
         [](size_t& at) { return Build(true, true, "1.2.840.10008.1.2.2", false, true, at); }, 0,
         "1.2.840.10008.1.2.2."},
        {"raw ACR-NEMA, implicit little endian",
         [](size_t& at) { return Build(false, false, "", true, false, at); }, 1, "unknown"},
        {"raw ACR-NEMA, implicit big endian (first group reads 0x0800)",
         [](size_t& at) { return Build(false, false, "", false, false, at); }, 0, "unknown"},
        {"raw ACR-NEMA, explicit little endian",
         [](size_t& at) { return Build(false, false, "", true, true, at); }, 1, "unknown"},
    };
    // Every layout must yield the same image values; only the byte order and the transfer syntax
    // differ from case to case.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        size_t pixelAt = 0;
        const auto bytes = c.build(pixelAt);
        DICOMdata d;
        ASSERT_TRUE(Read(bytes, d));
        EXPECT_EQ(d.Rows, 4);
        EXPECT_EQ(d.Columns, 6);
        EXPECT_EQ(d.RowsCopy, 4);
        EXPECT_EQ(d.ColumnsCopy, 6);
        EXPECT_EQ(d.BitsAllocated, 16);
        EXPECT_EQ(d.BitsStored, 12);
        EXPECT_EQ(d.Photometric, 2);
        EXPECT_EQ(d.StudyInstanceUID, "1.2.3.4");
        EXPECT_EQ(d.SeriesInstanceUID, "1.2.3.4.5");
        EXPECT_EQ(d.SOPInstanceUID, "1.2.3.4.5.6");
        EXPECT_EQ(d.SOPClassUID, "1.2.840.10008.5.1.4.1.1.2");
        EXPECT_EQ(d.LittleEndian, c.littleEndian);
        EXPECT_EQ(d.TransferSyntaxUID, c.transferSyntax);
        EXPECT_EQ(d.ImageStart, static_cast<int32_t>(pixelAt));
        EXPECT_EQ(d.ImageBytes, 48);
        // kNoWindow is what a file without window elements leaves in the window fields.
        EXPECT_EQ(d.WindowWidth, kNoWindow);
        EXPECT_EQ(d.LastOverlay, -1);
    }
}

TEST(HeaderReader, ResetsTheRecordBeforeReading) {
    DICOMdata d;
    d.PatientName = "previous";
    d.Rows = 99;
    d.SeriesInstanceUID = "kept";
    DicomBytes b;
    b.Part10("1.2.840.10008.1.2.1");
    b.US(0x0028, 0x0010, 8);
    // Adds a pixel data element with an empty value after the rows element.
    b.Pixels(0);
    ASSERT_TRUE(Read(b.bytes, d));
    EXPECT_EQ(d.PatientName, "NO NAME");
    EXPECT_EQ(d.Rows, 8);
    EXPECT_EQ(d.SeriesInstanceUID, "kept");  // left alone by the defaults; the file names none
    // No window element is read, so the window centre holds kNoWindow rather than a leftover
    // value.
    EXPECT_EQ(d.WindowCenter, kNoWindow);
    EXPECT_EQ(d.AspectX100, 1);
    EXPECT_EQ(d.AspectY100, 1);
}

TEST(HeaderReader, FillsTheRecordFromItsElements) {
    DicomBytes b;
    b.Part10("1.2.840.10008.1.2.1");
    b.Text(0x0008, 0x0008, "CS", "ORIGINAL\\PRIMARY\\axial");
    b.Text(0x0008, 0x0020, "DA", "20240102");
    b.Text(0x0008, 0x0060, "CS", "CT");
    b.Text(0x0008, 0x103E, "LO", "Thorax \xE9");  // Windows-1252 e acute
    b.Text(0x0010, 0x0010, "PN", "Doe^John");
    b.Text(0x0010, 0x0020, "LO", "PID-0042x");
    b.Text(0x0018, 0x0050, "DS", "2.5");
    b.Text(0x0018, 0x0088, "DS", "3");
    b.Text(0x0018, 0x1063, "DS", "33.5");
    b.Text(0x0018, 0x1602, "IS", " 12");
    b.Text(0x0018, 0x1610, "IS", "100\\200");
    b.Text(0x0020, 0x0013, "IS", "17");
    b.Text(0x0020, 0x0032, "DS", "-1\\2\\3.5");
    b.Text(0x0020, 0x0037, "DS", "1\\0\\0\\0\\1\\0");
    b.Text(0x0020, 0x1041, "DS", "-12.25");
    b.Text(0x0021, 0x134F, "CS", "ix");
    b.Text(0x0028, 0x0008, "IS", "0");
    b.Text(0x0028, 0x1050, "DS", "40.5\\100");
    b.Text(0x0028, 0x1051, "DS", "401.5");
    b.Text(0x0028, 0x1052, "DS", "-1024");
    b.Text(0x0028, 0x1053, "DS", "0");
    b.US(0x0028, 0x0106, 7);
    b.Pixels(0);
    DICOMdata d;
    ASSERT_TRUE(Read(b.bytes, d));
    // The expected value is the last of the three image type values, in upper case.
    EXPECT_EQ(d.ImageType, "AXIAL");
    EXPECT_EQ(d.StudyDate, "20240102");
    // The byte offset of the date's value: 132 for the preamble and "DICM", 12 + 28 + 212 for the
    // meta group the builder writes, 30 for the image type element (an 8-byte header plus 22
    // characters), and 8 for the date's own header.
    EXPECT_EQ(d.StudyDatePos, 132 + 12 + 28 + 212 + 30 + 8);
    EXPECT_EQ(d.Modality, "CT");
    // The single Windows-1252 byte 0xE9 comes back as its two-byte UTF-8 form.
    EXPECT_EQ(d.SeriesDescription, "Thorax \xC3\xA9");
    EXPECT_EQ(d.PatientName, "Doe^John");
    EXPECT_GT(d.PatientNamePos, 0);
    EXPECT_EQ(d.PatientID, "PID-0042x");
    // Takes the sign and digits of the ID and skips the letters, as DigitsOf does: "PID-0042x"
    // gives -42.
    EXPECT_EQ(d.PatientIDNumber, -42);
    EXPECT_DOUBLE_EQ(d.SpacingZ, 3.0);  // spacing between slices wins over a thinner slice
    EXPECT_FLOAT_EQ(d.SpacingBetweenSlices, 3.0f);
    EXPECT_EQ(d.SliceThicknessText, "2.5");
    // 33.5 rounds half to even, giving 34. The window values below round the same way: 40.5 gives
    // 40 and 401.5 gives 402.
    EXPECT_EQ(d.FrameTime, 34);  // halves to even
    // The value " 12" of (0018,1602) becomes the shutter's left edge, its leading space ignored;
    // the value "100\\200" of (0018,1610) becomes the centre.
    EXPECT_EQ(d.ShutterRect.Left, 12);
    EXPECT_EQ(d.ShutterCenter, (DICOMShutterCenter{100, 200}));
    EXPECT_EQ(d.ImageNumber, 17);
    EXPECT_EQ(d.ImagePositionPatient, "-1\\2\\3.5");
    EXPECT_EQ(d.ImageOrientationPatient, "1\\0\\0\\0\\1\\0");
    EXPECT_FLOAT_EQ(d.SliceLocation, -12.25f);
    EXPECT_EQ(d.SliceLocationText, "-12.25");
    EXPECT_EQ(d.SliceOrder, 1);
    // A frame count of "0" leaves Frames at 1, while the text is kept exactly as written.
    EXPECT_EQ(d.Frames, 1);
    EXPECT_EQ(d.NumberOfFramesText, "0");
    // Only the first of the two window centres is used.
    EXPECT_EQ(d.WindowCenter, 40);
    EXPECT_EQ(d.WindowWidth, 402);
    EXPECT_FLOAT_EQ(d.RescaleIntercept, -1024.0f);
    // A slope of "0" is not taken, so the slope stays 1.0.
    EXPECT_FLOAT_EQ(d.RescaleSlope, 1.0f);
    // (0028,0106) with the value 7 sets the smallest pixel value and marks the range as given.
    EXPECT_TRUE(d.MinMaxGiven);
    EXPECT_EQ(d.MinPixelValue, 7);
}

// A text value's padding is no part of it: trailing spaces go from every value, leading ones
// from the value representations whose leading spaces mean nothing (a long text keeps them).
TEST(HeaderReader, TextValuesLoseTheirPadding) {
    DicomBytes b;
    b.Part10("1.2.840.10008.1.2.1");
    b.Text(0x0008, 0x0060, "CS", " MR ");
    b.Text(0x0008, 0x0080, "LO", "  Clinic  ");
    b.Text(0x0010, 0x0010, "PN", "File^List ");
    b.Text(0x0010, 0x0020, "LO", " PF022 ");
    b.Text(0x0010, 0x0030, "DA", "19600229");
    b.Text(0x0010, 0x0040, "CS", "M ");
    b.Text(0x0018, 0x0050, "DS", " 2.5 ");
    // Only the trailing space after the last value goes; the backslash between the two values
    // stays.
    b.Text(0x0020, 0x0020, "CS", "L\\A ");
    b.Text(0x0020, 0x4000, "LT", "  two lines  ");
    b.Pixels(0);
    DICOMdata d;
    ASSERT_TRUE(Read(b.bytes, d));
    EXPECT_EQ(d.Modality, "MR");
    EXPECT_EQ(d.InstitutionName, "Clinic");
    EXPECT_EQ(d.PatientName, "File^List");
    EXPECT_EQ(d.PatientID, "PF022");
    EXPECT_EQ(d.PatientBirthDate, "19600229");
    EXPECT_EQ(d.PatientSex, "M");
    EXPECT_EQ(d.SliceThicknessText, "2.5");
    EXPECT_EQ(d.PatientOrientation, "L\\A");
    EXPECT_EQ(d.ImageComments, "  two lines");
    // Without the element no sex is named.
    DicomBytes none;
    none.Part10("1.2.840.10008.1.2.1");
    none.Text(0x0010, 0x0030, "DA", "19600229");
    none.Pixels(0);
    // The same record is read again. The reset clears "M", and a file without the sex element
    // leaves "", not the "O" that DICOMdataDefaults sets.
    ASSERT_TRUE(Read(none.bytes, d));
    EXPECT_EQ(d.PatientSex, "");
}

TEST(HeaderReader, OutOfRangeNumbersSaturate) {
    DicomBytes b;
    b.Part10("1.2.840.10008.1.2.1");
    b.Text(0x0018, 0x0060, "DS", "1e300");
    b.Text(0x0028, 0x1052, "DS", "-1e300");
    b.Text(0x0028, 0x1050, "DS", "1e300");
    b.Text(0x0018, 0x1063, "DS", "-1e40");
    b.Pixels(0);
    DICOMdata d;
    ASSERT_TRUE(Read(b.bytes, d));
    // 1e300 does not fit a float, so it becomes the largest float rather than infinity; -1e300
    // likewise becomes its negative.
    EXPECT_EQ(d.KVP, std::numeric_limits<float>::max());
    EXPECT_EQ(d.RescaleIntercept, -std::numeric_limits<float>::max());
    // The window centre is an int32, so 1e300 is clamped to the int32 maximum, and -1e40 for the
    // frame time to the int32 minimum.
    EXPECT_EQ(d.WindowCenter, std::numeric_limits<int32_t>::max());
    EXPECT_EQ(d.FrameTime, std::numeric_limits<int32_t>::min());
}

TEST(HeaderReader, DecodesIso2022PatientNames) {
    // pydicom's Japanese files, with the names pydicom decodes from them.
    struct Case {
        const char* file;
        const char* name;
    };
    const Case cases[] = {
        {"../charset_files/chrH31.dcm", "Yamada^Tarou=\u5C71\u7530^\u592A\u90CE=\u3084\u307E\u3060^\u305F\u308D\u3046"},
        {"../charset_files/chrJapMulti.dcm", "\u3084\u307E\u3060^\u305F\u308D\u3046"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        std::string path = test::PydicomFile(c.file);
        DICOMdata d;
        ReadImageHeader(path, d);
        // TrimRight drops trailing padding before the name is compared; a positive PatientNamePos
        // shows the name's offset was recorded.
        EXPECT_EQ(TrimRight(d.PatientName), c.name);
        EXPECT_GT(d.PatientNamePos, 0);
    }
}

// The pane's image header shows the names and descriptions of one file per defined term of the
// Specific Character Set as pydicom decodes them, without the outside library.
TEST(HeaderReader, DecodesEveryDefinedCharacterSetTerm) {
    // Each case names a file, a tag and the text pydicom decodes for that tag; more than 200 are
    // expected.
    const std::vector<test::CharsetCase> cases = test::LoadCharsetCases();
    ASSERT_GT(cases.size(), 200u);
    int compared = 0;
    for (const auto& c : cases) {
        std::string DICOMdata::*field = nullptr;
        // Group and element are packed into one number, so (0010,0010) becomes 0x00100010. Tags
        // other than these five are skipped and not counted.
        switch ((uint32_t(c.group) << 16) | c.element) {
            case 0x00100010: field = &DICOMdata::PatientName; break;
            case 0x00080090: field = &DICOMdata::ReferringPhysician; break;
            case 0x00080080: field = &DICOMdata::InstitutionName; break;
            case 0x00081030: field = &DICOMdata::StudyDescription; break;
            case 0x00204000: field = &DICOMdata::ImageComments; break;
            default: continue;
        }
        std::string path = c.path;
        DICOMdata d;
        ReadImageHeader(path, d);
        EXPECT_EQ(test::TrimCharsetText(d.*field), c.expected) << c.source << " (" << std::hex << c.group << "," << c.element << ")";
        ++compared;
    }
    // compared checks that more than 200 cases hit one of the five fields, not just that the list
    // of cases was long.
    EXPECT_GT(compared, 200);
}

// ---------------------------------------------------------------- pixel spacing and aspect

TEST(HeaderReader, PixelSpacingAndAspect) {
    struct Case {
        const char* value;
        double y, x;
        const char* text;
        int32_t aspectX, aspectY;
        bool known;
    };
    // Unequal spacings are stored times 100 as the aspect, so 0.5\\0.25 gives 50 and 25; equal
    // ones give 1 and 1. A zero marks the spacing as unknown, yet the values are still stored:
    // 0\\0.5 gives 0 and 50.
    const Case cases[] = {
        {"0.5\\0.5", 0.5, 0.5, "0.5 0.5", 1, 1, true},  // without the padding
        // Rows 0.5 mm apart, columns 0.25 mm: pixels twice as tall as wide, vertical first as in a
        // pixel aspect ratio.
        {"0.5\\0.25", 0.5, 0.25, "0.5 0.25", 50, 25, true},
        // A single value is a square pixel.
        {"0.7", 0.7, 0.7, "0.7", 1, 1, true},
        {"0\\0.5", 0.0, 0.5, "0 0.5", 0, 50, false},
    };
    // The German locale uses a comma as its decimal separator; the parse must still read "0.5" as
    // one half.
    test::ScopedLocale german("de_DE.UTF-8");  // a comma locale must not change the numbers
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        DicomBytes b;
        b.Part10("1.2.840.10008.1.2.1");
        b.Text(0x0028, 0x0030, "DS", c.value);
        b.Pixels(0);
        DICOMdata d;
        ASSERT_TRUE(Read(b.bytes, d));
        EXPECT_DOUBLE_EQ(d.SpacingY, c.y);
        EXPECT_DOUBLE_EQ(d.SpacingX, c.x);
        // PixelSpacingText joins the values with a space and drops the padding.
        EXPECT_EQ(d.PixelSpacingText, c.text);
        EXPECT_EQ(d.AspectX100, c.aspectX);
        EXPECT_EQ(d.AspectY100, c.aspectY);
        EXPECT_EQ(d.SpacingKnown, c.known);
    }
}

// (0028,0034) is vertical then horizontal size; a value that is not two positive numbers (a single
// "1" or "01", as a real CR chest file carries) leaves the pixels square.
TEST(HeaderReader, PixelAspectRatioTakesTwoPositiveValues) {
    struct Case {
        const char* value;
        int32_t vertical, horizontal;
    } cases[] = {{"2\\1", 200, 100}, {"4\\3 ", 400, 300}, {"1", 1, 1}, {"01", 1, 1}, {"1\\0", 1, 1}, {"0\\2", 1, 1}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        DicomBytes b;
        b.Part10("1.2.840.10008.1.2.1");
        b.Text(0x0028, 0x0034, "IS", c.value);
        b.Pixels(0);
        DICOMdata d;
        ASSERT_TRUE(Read(b.bytes, d));
        EXPECT_EQ(d.AspectX100, c.vertical);
        EXPECT_EQ(d.AspectY100, c.horizontal);
    }
}

// ---------------------------------------------------------------- value readers

TEST(HeaderValueReaders, DecimalPairs) {
    struct Case {
        const char* value;
        double first, second;
        const char* logged;  // a message expected in the log, or nullptr
    };
    // A part that is missing, not numeric or malformed leaves its half at 1.0 (first) or 2.0
    // (second): "5\\1-2" keeps 5 and falls back for the second. A log line is checked only for the
    // cases that name one.
    const Case cases[] = {
        {"", 1.0, 2.0, nullptr},
        {"1.5", 1.5, 2.0, nullptr},
        {"1.5\\2.5", 1.5, 2.5, nullptr},
        {"  -3e2 \\ +4 ", -300.0, 4.0, nullptr},
        {"abc", 1.0, 2.0, nullptr},
        {"1.2.3\\4", 1.0, 2.0, "Unable to convert the string 1.2.3 with Length 5 to a real number"},
        {"5\\1-2", 5.0, 2.0, "Unable to convert the string 1-2 to a real number"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        const std::string v = c.value;
        std::vector<uint8_t> bytes(v.begin(), v.end());
        header::TMemorySource source(bytes);
        header::THeaderWindow w(source);
        int32_t le = 1;
        header::TValueReader r(w, le);
        header::DSPair p;
        // The capture is created before the read, so it collects the line that read writes.
        platform::DebugCapture capture;
        ASSERT_TRUE(r.ReadDSPair(static_cast<uint32_t>(v.size()), p));
        EXPECT_DOUBLE_EQ(p.first, c.first);
        EXPECT_DOUBLE_EQ(p.second, c.second);
        // Whatever was parsed from the value, the position ends just past it.
        EXPECT_EQ(w.Pos(), static_cast<int64_t>(v.size()));
        if (c.logged) {
            EXPECT_TRUE(HasLine(capture, c.logged));
        }
        // A value longer than the file fails.
        w.Seek(0);
        EXPECT_FALSE(r.ReadDSPair(static_cast<uint32_t>(v.size() + 1), p));
    }
}

TEST(HeaderValueReaders, IntegersStringsAndByteOrder) {
    // DigitsOf keeps digits, skips other characters including a trailing space, and honours a
    // leading sign. It gives 0 for empty text, for a sign after a digit ("1-2") and for
    // 99999999999, which needs more than 32 bits.
    EXPECT_EQ(header::DigitsOf("12a3"), 123);
    EXPECT_EQ(header::DigitsOf("-4 "), -4);
    EXPECT_EQ(header::DigitsOf("+7"), 7);
    EXPECT_EQ(header::DigitsOf(""), 0);
    EXPECT_EQ(header::DigitsOf("1-2"), 0);
    EXPECT_EQ(header::DigitsOf("99999999999"), 0);

    // Offsets 0–3 serve the integer reads, 4–7 hold the four-byte text "x\0y ", and 8–15 hold a
    // double that reads back as 1.0 in big-endian order.
    const std::vector<uint8_t> bytes = {0x01, 0x02, 0x03, 0x04, 'x', 0, 'y', ' ', 0x3F, 0xF0, 0, 0, 0, 0, 0, 0};
    header::TMemorySource source(bytes);
    header::THeaderWindow w(source);
    int32_t le = 1;
    header::TValueReader r(w, le);
    uint16_t v16 = 0;
    uint32_t v32 = 0;
    ASSERT_TRUE(r.Read16(v16));
    // In little-endian order the first byte is the low one, giving 0x0201.
    EXPECT_EQ(v16, 0x0201);
    // The reader follows the variable it was given, so setting it to 0 makes the following reads
    // big-endian: 01 02 03 04 gives 0x01020304.
    le = 0;
    w.Seek(0);
    ASSERT_TRUE(r.Read32(v32));
    EXPECT_EQ(v32, 0x01020304u);
    std::string s;
    ASSERT_TRUE(r.ReadStringValue(4, s));
    EXPECT_EQ(s, std::string("x\0y ", 4));  // zero bytes included
    EXPECT_EQ(w.Pos(), 4);                  // the position stays at the value
    w.Seek(8);
    double f = 0;
    ASSERT_TRUE(r.ReadFloat64(f));
    EXPECT_DOUBLE_EQ(f, 1.0);
    // After the eight-byte double the position is 16, the end of the data, so a two-byte read
    // fails.
    EXPECT_FALSE(r.Read16(v16));  // at the end
    int32_t target = 5;
    w.Seek(4);
    ASSERT_TRUE(r.ReadISValue(2, target));  // "x\0": no integer, target kept
    EXPECT_EQ(target, 5);
    // Unlike ReadStringValue, ReadISValue moves past its value: 4 + 2 = 6.
    EXPECT_EQ(w.Pos(), 6);
}

// ---------------------------------------------------------------- overlays

TEST(HeaderReader, OverlayPlanes) {
    // Writes one overlay plane in the given group: rows, columns, 1 bit allocated, the bit
    // position and 8 zero bytes of overlay data.
    auto plane = [](DicomBytes& b, uint16_t group, uint16_t rows, uint16_t columns, uint16_t bit) {
        b.US(group, 0x0010, rows);
        b.US(group, 0x0011, columns);
        b.US(group, 0x0100, 1);
        b.US(group, 0x0102, bit);
        b.Header(group, 0x3000, "OW", 8);
        b.Raw(std::string(8, '\0'));
    };
    {
        SCOPED_TRACE("rows that differ from the image drop the plane");
        DicomBytes b;
        b.Part10("1.2.840.10008.1.2.1");
        b.Image(8, 8);
        // A plane of 4 rows against an 8-row image.
        plane(b, 0x6000, 4, 8, 0);
        b.Pixels(0);
        DICOMdata d;
        ASSERT_TRUE(Read(b.bytes, d));
        EXPECT_EQ(d.LastOverlay, -1);
        EXPECT_EQ(d.OverlayRows, OverlayArray{});
        EXPECT_EQ(d.OverlayColumns, OverlayArray{});
    }
    {
        SCOPED_TRACE("a dropped plane leaves the plane before it alone");
        DicomBytes b;
        b.Part10("1.2.840.10008.1.2.1");
        b.Image(8, 8);
        plane(b, 0x6000, 8, 8, 3);
        plane(b, 0x6002, 4, 8, 9);
        b.Pixels(0);
        DICOMdata d;
        ASSERT_TRUE(Read(b.bytes, d));
        EXPECT_EQ(d.LastOverlay, 0);
        EXPECT_EQ(d.OverlayBitPosition[0], 3);
        EXPECT_EQ(d.OverlayDataBytes[0], 8);
    }
    {
        SCOPED_TRACE("planes past the sixteenth are ignored");
        DicomBytes b;
        b.Part10("1.2.840.10008.1.2.1");
        b.Image(8, 8);
        // Groups step by 2 from 0x6000, and i % 16 makes planes 17 and 18 repeat the first two
        // groups. The expectations show the repeats change neither LastOverlay (15) nor the bit
        // positions 0–15 of the first sixteen planes.
        for (int i = 0; i < 18; ++i) plane(b, static_cast<uint16_t>(0x6000 + 2 * (i % 16)), 8, 8, static_cast<uint16_t>(i));
        const size_t pixels = b.Pixels(0);
        DICOMdata d;
        ASSERT_TRUE(Read(b.bytes, d));
        EXPECT_EQ(d.LastOverlay, 15);
        for (int i = 0; i < 16; ++i) {
            EXPECT_EQ(d.OverlayRows[i], 8);
            EXPECT_EQ(d.OverlayColumns[i], 8);
            EXPECT_EQ(d.OverlayBitsAllocated[i], 1);
            EXPECT_EQ(d.OverlayBitPosition[i], i);
            EXPECT_EQ(d.OverlayDataBytes[i], 8);
            EXPECT_GT(d.OverlayOriginX[i], 0);
        }
        // The overlay elements do not shift where the pixel value is found.
        EXPECT_EQ(d.ImageStart, static_cast<int32_t>(pixels));
    }
}

// ---------------------------------------------------------------- special files

TEST(HeaderReader, StructuredReportStopsAfterTheSeries) {
    DicomBytes b;
    b.Part10("1.2.840.10008.1.2.1");
    // This SOP class makes the record IsSR. Reading stops after the series UID, so the rows
    // element after it is not applied and Rows keeps its default of 1.
    b.Text(0x0008, 0x0016, "UI", "1.2.840.10008.5.1.4.1.1.88.22");
    b.Text(0x0020, 0x000D, "UI", "1.2.3");
    b.Text(0x0020, 0x000E, "UI", "1.2.3.4");
    b.US(0x0028, 0x0010, 77);
    DICOMdata d;
    // The read succeeds even though this file has no pixel data element.
    ASSERT_TRUE(Read(b.bytes, d));
    EXPECT_TRUE(d.IsSR);
    EXPECT_EQ(d.SeriesInstanceUID, "1.2.3.4");
    EXPECT_EQ(d.Rows, 1);
}

TEST(HeaderReader, BitCountsInTheWrongByteOrder) {
    DicomBytes b;
    b.Part10("1.2.840.10008.1.2.1");
    b.US(0x0028, 0x0010, 0x0002);
    b.US(0x0028, 0x0011, 0x0003);
    // 0x0800 is 8 with its bytes swapped. The reader swaps it back and does the same to the rows
    // and columns, though they came before it in the file.
    b.US(0x0028, 0x0100, 0x0800);
    b.Pixels(0);
    DICOMdata d;
    ASSERT_TRUE(Read(b.bytes, d));
    EXPECT_EQ(d.BitsAllocated, 8);
    EXPECT_EQ(d.Rows, 0x0200);  // every count swapped back
    EXPECT_EQ(d.Columns, 0x0300);
}

TEST(HeaderReader, UnsupportedBitDepthIsLogged) {
    DicomBytes b;
    b.Part10("1.2.840.10008.1.2.1");
    b.US(0x0028, 0x0100, 32);
    b.Pixels(0);
    platform::DebugCapture capture;
    DICOMdata d;
    EXPECT_TRUE(Read(b.bytes, d));  // read up to the pixel data, no pixel position
    // ImageStart stays 0, meaning no pixel position.
    EXPECT_EQ(d.ImageStart, 0);
    EXPECT_TRUE(HasLine(capture, "[WARNING] ReadImageHeader -> This software only reads 1, 8, 12 and 16 bit DICOM "
                                 "files. This file allocates 32 bits per voxel."));
}

TEST(HeaderReader, RleFragments) {
    DicomBytes b;
    b.Part10("1.2.840.10008.1.2.5");
    b.Image(64, 64);
    // An undefined length (0xFFFFFFFF) starts encapsulated fragments. Each fragment is an item
    // (FFFE,E000) with its own length, and the sequence delimiter (FFFE,E0DD) ends them.
    b.Header(0x7FE0, 0x0010, "OB", 0xFFFFFFFF);
    b.Header(0xFFFE, 0xE000, "", 0);  // empty offset table
    b.Header(0xFFFE, 0xE000, "", 2000);
    const size_t first = b.bytes.size();
    b.bytes.resize(b.bytes.size() + 2000);
    b.Header(0xFFFE, 0xE000, "", 3000);
    const size_t second = b.bytes.size();
    b.bytes.resize(b.bytes.size() + 3000);
    // A fragment whose length reads like the VR "US" is still a fragment.
    b.Header(0xFFFE, 0xE000, "", 0x5355);
    b.bytes.resize(b.bytes.size() + 0x5355);
    b.Header(0xFFFE, 0xE0DD, "", 0);
    DICOMdata d;
    ASSERT_TRUE(Read(b.bytes, d));
    EXPECT_TRUE(d.RLECompressed);
    // The largest fragment's size; the offset of the first fragment over 1024 bytes, where the
    // first frame starts.
    EXPECT_EQ(d.CompressedSize, 0x5355);
    // The 2000-byte fragment is the first one over 1024 bytes, so its value offset becomes
    // CompressedOffset. The larger 3000-byte fragment after it is not used.
    EXPECT_EQ(d.CompressedOffset, static_cast<int32_t>(first));
    EXPECT_NE(d.CompressedOffset, static_cast<int32_t>(second));
    // ImageStart points past the sequence delimiter, at the end of the bytes.
    EXPECT_EQ(d.ImageStart, static_cast<int32_t>(b.bytes.size()));
    EXPECT_EQ(d.LittleEndian, 1);
}

// Image values met inside an item of the pixel data (an icon) do not replace the image's own.
TEST(HeaderReader, IconInsideThePixelDataKeepsTheImageValues) {
    DicomBytes b;
    b.Part10("1.2.840.10008.1.2.5");
    b.Image(64, 64);
    b.Header(0x7FE0, 0x0010, "OB", 0xFFFFFFFF);
    b.Header(0xFFFE, 0xE000, "", 0xFFFFFFFF);
    // The rows and columns of 16 inside the item belong to the icon; the record keeps 64.
    b.US(0x0028, 0x0010, 16);
    b.US(0x0028, 0x0011, 16);
    b.Header(0x7FE0, 0x0010, "OW", 512);
    b.bytes.resize(b.bytes.size() + 512);
    b.Header(0xFFFE, 0xE00D, "", 0);
    b.Header(0xFFFE, 0xE000, "", 2000);
    b.bytes.resize(b.bytes.size() + 2000);
    b.Header(0xFFFE, 0xE0DD, "", 0);
    DICOMdata d;
    ASSERT_TRUE(Read(b.bytes, d));
    EXPECT_EQ(d.Columns, 64);
    EXPECT_EQ(d.Rows, 64);
    // CompressedSize counts only the 2000-byte fragment, not the icon's 512-byte pixel value.
    EXPECT_EQ(d.CompressedSize, 2000);
}

TEST(HeaderReader, ElementsWithoutAValueChangeNothing) {
    DicomBytes b;
    b.Part10("1.2.840.10008.1.2.1");
    for (uint16_t e : {0x0002, 0x0006, 0x0010, 0x0011, 0x0100, 0x0101, 0x0103, 0x0106, 0x0107, 0x0120})
        b.Header(0x0028, e, "US", 0);
    b.Header(0x0028, 0x1050, "DS", 0);
    b.Header(0x0028, 0x0030, "DS", 0);
    b.US(0x0028, 0x0010, 9);
    b.Pixels(0);
    DICOMdata d;
    ASSERT_TRUE(Read(b.bytes, d));
    EXPECT_EQ(d.Rows, 9);
    EXPECT_EQ(d.Columns, 1);
    EXPECT_EQ(d.SamplesPerPixel, 1);
    EXPECT_EQ(d.BitsAllocated, 16);
    EXPECT_EQ(d.WindowCenter, kNoWindow);
    EXPECT_DOUBLE_EQ(d.SpacingX, 1.0);
    EXPECT_DOUBLE_EQ(d.SpacingY, 1.0);
    EXPECT_FALSE(d.SpacingKnown);
    EXPECT_EQ(d.AspectX100, 1);
    // Even the empty smallest-pixel element marks the range as given, with 0 as its value.
    EXPECT_TRUE(d.MinMaxGiven);
    EXPECT_EQ(d.MinPixelValue, 0);
}

TEST(HeaderReader, JpegFilesAreReadUpToThePixelData) {
    std::string path = test::PydicomFile("JPEG-lossy.dcm");
    DICOMdata d;
    ASSERT_TRUE(ReadImageHeader(path, d));
    EXPECT_EQ(d.Rows, 1024);
    EXPECT_EQ(d.ImageStart, 0);  // no pixel position for pixel data this reader cannot follow
    EXPECT_EQ(d.TransferSyntaxUID, "1.2.840.10008.1.2.4.51");
}

TEST(HeaderReader, Mosaic) {
    struct Case {
        const char* name;
        std::function<void(DicomBytes&)> add;
        int32_t x, y;
    };
    // A 384×384 mosaic of 64×64 tiles has 384 / 64 = 6 tiles per side. The matrix size alone gives
    // 6, and so do MOSAIC in the image type and 64 phase-encoding steps together; the steps
    // without MOSAIC leave 1×1.
    const Case cases[] = {
        {"matrix size", [](DicomBytes& b) { b.Text(0x0019, 0x1220, "DS", "64\\64"); }, 6, 6},
        {"mosaic image type and phase-encoding steps",
         [](DicomBytes& b) {
             b.Text(0x0008, 0x0008, "CS", "ORIGINAL\\PRIMARY\\M\\ND\\MOSAIC");
             b.Text(0x0018, 0x0089, "IS", "64");
         },
         6, 6},
        {"phase-encoding steps without the image type", [](DicomBytes& b) { b.Text(0x0018, 0x0089, "IS", "64"); }, 1, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        DicomBytes b;
        b.Part10("1.2.840.10008.1.2.1");
        c.add(b);
        b.US(0x0028, 0x0010, 384);
        b.US(0x0028, 0x0011, 384);
        b.Pixels(0);
        DICOMdata d;
        ASSERT_TRUE(Read(b.bytes, d));
        EXPECT_EQ(d.MosaicX, c.x);
        EXPECT_EQ(d.MosaicY, c.y);
    }
}

// Items nest: the content of an undefined-length item is passed over up to its own delimiter.
TEST(HeaderReader, NestedAndEmptyItemsAreNotReadAsTopLevelElements) {
    DicomBytes b;
    b.Part10("1.2.840.10008.1.2.1");
    b.Header(0x0008, 0x1115, "SQ", 0xFFFFFFFF);
    b.Header(0xFFFE, 0xE000, "", 0xFFFFFFFF);
    b.Header(0x0008, 0x1199, "SQ", 0xFFFFFFFF);
    b.Header(0xFFFE, 0xE000, "", 0xFFFFFFFF);
    b.Text(0x0008, 0x1155, "UI", "9.9.9");
    b.Header(0xFFFE, 0xE00D, "", 0);
    b.Header(0xFFFE, 0xE0DD, "", 0);
    b.Text(0x0020, 0x000E, "UI", "9.9.9.9");  // the referenced series, inside the outer item
    b.Header(0xFFFE, 0xE00D, "", 0);
    b.Header(0xFFFE, 0xE0DD, "", 0);
    b.Header(0x0040, 0x0275, "SQ", 0xFFFFFFFF);
    // An item of zero length ends without a delimiter of its own, and the sequence delimiter
    // follows at once.
    b.Header(0xFFFE, 0xE000, "", 0);  // an empty item
    b.Header(0xFFFE, 0xE0DD, "", 0);
    b.Text(0x0020, 0x000E, "UI", "1.2.3.4");
    b.US(0x0028, 0x0010, 5);
    b.Pixels(0);
    DICOMdata d;
    ASSERT_TRUE(Read(b.bytes, d));
    EXPECT_EQ(d.SeriesInstanceUID, "1.2.3.4");
    EXPECT_EQ(d.Rows, 5);
}

TEST(HeaderReader, InflatesDeflatedDatasets) {
    // pydicom's deflated file.
    std::string path = test::PydicomFile("image_dfl.dcm");
    DICOMdata d;
    ASSERT_TRUE(ReadImageHeader(path, d));
    EXPECT_EQ(d.TransferSyntaxUID, "1.2.840.10008.1.2.1.99");
    EXPECT_EQ(d.Rows, 512);
    EXPECT_EQ(d.Columns, 512);
    EXPECT_EQ(d.BitsAllocated, 8);
    // 512 × 512 pixels at 8 bits allocated come to 262144 bytes.
    EXPECT_EQ(d.ImageBytes, 262144);

    // A byte-built one whose meta group has no group length.
    DicomBytes data;
    // The dataset to be packed has no meta group, and Filler comes before the image as in the raw
    // layouts.
    data.Filler();
    data.Image(4, 6);
    data.Pixels(48);
    // compressBound plus some slack gives deflate room to finish in one call with Z_FINISH.
    std::vector<uint8_t> packed(compressBound(data.bytes.size()) + 64);
    z_stream zs{};
    // A negative window size asks for raw deflate, with no zlib header or checksum around the
    // stream.
    ASSERT_EQ(deflateInit2(&zs, 9, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY), Z_OK);
    zs.next_in = data.bytes.data();
    zs.avail_in = static_cast<uInt>(data.bytes.size());
    zs.next_out = packed.data();
    zs.avail_out = static_cast<uInt>(packed.size());
    ASSERT_EQ(deflate(&zs, Z_FINISH), Z_STREAM_END);
    packed.resize(zs.total_out);
    deflateEnd(&zs);
    DicomBytes file;
    file.bytes.assign(128, 0);
    file.Raw("DICM");
    file.Text(0x0002, 0x0010, "UI", "1.2.840.10008.1.2.1.99");
    // No group-length element is written, so the packed stream starts right after this 200-byte
    // meta element.
    file.Value(0x0002, 0x0102, "OB", std::string(200, '\0'));
    file.bytes.insert(file.bytes.end(), packed.begin(), packed.end());
    DICOMdata e;
    ASSERT_TRUE(Read(file.bytes, e));
    EXPECT_EQ(e.Rows, 4);
    EXPECT_EQ(e.Columns, 6);
    EXPECT_EQ(e.SeriesInstanceUID, "1.2.3.4.5");
    EXPECT_EQ(e.ImageBytes, 48);
}

// ---------------------------------------------------------------- bounds

// The places to cut an explicit VR little endian file (from the preamble up to `end`) that meet
// every part of every kind of element: each byte of the preamble; each byte of the tag, VR and
// length of the first two elements of each VR (items and sequences are stepped into), and of every
// other element its start, its VR, its length's last byte and its end; just after each header, and
// the second, middle and last byte of each value. A parse up to a cut costs as much as the cut is
// long, so the header of a file with hundreds of elements is cut here rather than at each of its
// thousands of bytes.
// `inStep` says whether the walk met the element whose value starts at `end`, as it should.
std::vector<size_t> ElementCuts(const std::vector<uint8_t>& file, size_t end, bool& inStep) {
    std::vector<size_t> cuts;
    inStep = false;
    // Every byte of the 128-byte preamble and the four bytes "DICM" is a cut.
    for (size_t at = 0; at < 132 && at < end; ++at) cuts.push_back(at);
    // Reads are little-endian, because the file walked is explicit VR little endian.
    auto u16 = [&](size_t at) { return static_cast<uint32_t>(file[at] | file[at + 1] << 8); };
    auto u32 = [&](size_t at) { return u16(at) | u16(at + 2) << 16; };
    std::map<std::string, int> seen;  // elements met of each VR ("item" for items and delimiters)
    size_t at = 132;
    while (at + 8 <= end) {
        const uint32_t group = u16(at);
        const std::string vr(file.begin() + static_cast<std::ptrdiff_t>(at) + 4, file.begin() + static_cast<std::ptrdiff_t>(at) + 6);
        const bool item = group == 0xFFFE;
        // These VRs use a 12-byte header (tag, VR, two reserved bytes, 4-byte length); the other
        // VRs use an 8-byte header with a 2-byte length.
        const bool longForm = !item && (vr == "OB" || vr == "OW" || vr == "OF" || vr == "SQ" || vr == "UT" ||
                                        vr == "UN" || vr == "OD" || vr == "OL" || vr == "OV" || vr == "UC" ||
                                        vr == "UR" || vr == "SV" || vr == "UV");
        // Items and delimiters have an 8-byte header: the tag and a 4-byte length, with no VR.
        const size_t header = item || longForm ? (item ? 8 : 12) : 8;
        // An item's length is taken as 0 because the walk steps into the item rather than over it.
        const size_t length = item ? 0 : longForm ? u32(at + 8) : u16(at + 6);
        // The first two elements of each VR are cut at every header byte and just after the
        // header. Later ones are cut at the tag start, the element number (offset 2), the VR
        // (offset 4), the last length byte and the value start.
        if (++seen[item ? "item" : vr] <= 2) {
            for (size_t k = 0; k <= header; ++k) cuts.push_back(at + k);
        } else {
            for (size_t k : {size_t{0}, size_t{2}, size_t{4}, header - 1, header}) cuts.push_back(at + k);
        }
        // Becomes true once an element's value begins exactly at end; for the caller's end that
        // element is the pixel data.
        inStep = inStep || at + header == end;
        // Items and sequences hold elements: the walk goes on inside them.
        if (item || vr == "SQ") {
            // The walk goes on to the first element inside the item or sequence rather than
            // skipping its length.
            at += header;
            continue;
        }
        if (length == 0xFFFFFFFF) break;  // not met in these files: the rest is cut at every byte
        const size_t value = at + header;
        // A 10-byte value is cut at its bytes 1, 5 and 9; a value shorter than 2 bytes gets no cut
        // inside it.
        for (size_t k : {size_t{1}, length / 2, length - 1})
            if (length >= 2 && k < length) cuts.push_back(value + k);
        at = value + length;
    }
    // Whatever follows the last whole element is cut at every byte up to end.
    for (; at < end; ++at) cuts.push_back(at);
    std::sort(cuts.begin(), cuts.end());
    cuts.erase(std::unique(cuts.begin(), cuts.end()), cuts.end());
    while (!cuts.empty() && cuts.back() >= end) cuts.pop_back();
    return cuts;
}

TEST(HeaderReader, TruncatedFilesFailCleanly) {
    for (const char* name : {"CT_small.dcm", "MR_small_bigendian.dcm", "MR_small_implicit.dcm", "MR_small_RLE.dcm",
                             "JPEG2000.dcm", "image_dfl.dcm"}) {
        SCOPED_TRACE(name);
        const auto whole = test::ReadFileBytes(test::PydicomFile(name));
        DICOMdata full;
        ASSERT_TRUE(Read(whole, full));
        // Every cut before the pixel data value leaves the header incomplete: CT_small's header of
        // 280 elements at the parts of each element, the others' at every byte.
        const size_t headerEnd = std::min(full.ImageStart > 0 ? static_cast<size_t>(full.ImageStart) : 400, whole.size());
        std::vector<size_t> cuts;
        if (std::string(name) == "CT_small.dcm") {
            bool inStep = false;
            cuts = ElementCuts(whole, headerEnd, inStep);
            ASSERT_TRUE(inStep) << "the walk lost its way among the elements";
            // Fewer cuts than header bytes shows the element walk actually thinned the cuts.
            ASSERT_LT(cuts.size(), headerEnd);
        } else {
            for (size_t cut = 0; cut < headerEnd; ++cut) cuts.push_back(cut);
        }
        for (const size_t cut : cuts) {
            // Each part holds the first cut bytes of the file.
            std::vector<uint8_t> part(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(cut));
            DICOMdata d;
            const bool complete = Read(part, d);
            // A cut inside the fragments of encapsulated data or inside a deflated stream may
            // still leave every header element readable.
            if (!full.RLECompressed && std::string(name) != "image_dfl.dcm" && full.ImageStart > 0) {
                ASSERT_FALSE(complete) << "cut at " << cut;
            }
        }
    }
}

TEST(HeaderReader, HugeLengthsAllocateNoMoreThanTheFileHolds) {
    {
        SCOPED_TRACE("a text value longer than the file");
        DicomBytes b;
        b.Part10("1.2.840.10008.1.2.1");
        // A declared length of 0xFFFFFFF0 with only five bytes after it.
        b.Header(0x0020, 0x4000, "UT", 0xFFFFFFF0);
        b.Raw("short");
        DICOMdata d;
        HeaderReadStats stats;
        EXPECT_FALSE(Read(b.bytes, d, &stats));
        EXPECT_EQ(d.ImageComments, "");
        // bytesLoaded stays within the input size, so the reader read only the bytes present, not
        // the declared length.
        EXPECT_LE(stats.bytesLoaded, b.bytes.size());
    }
    {
        SCOPED_TRACE("a long text value is kept up to its bound");
        DicomBytes b;
        b.Part10("1.2.840.10008.1.2.1");
        b.Value(0x0020, 0x4000, "UT", std::string(200000, 'c'));
        b.US(0x0028, 0x0010, 3);
        const size_t pixels = b.Pixels(16);
        DICOMdata d;
        ASSERT_TRUE(Read(b.bytes, d));
        // The 200000 characters are kept only up to kTextLimit, yet the whole value is passed
        // over, so the rows and pixel position after it are still read.
        EXPECT_EQ(d.ImageComments.size(), header::TValueReader::kTextLimit);
        EXPECT_EQ(d.Rows, 3);
        EXPECT_EQ(d.ImageStart, static_cast<int32_t>(pixels));
    }
}

// The reader reads the header and skips the rest: on a 100 MB file it loads a few windows.
TEST(HeaderReader, ReadsOnlyTheHeaderOfALargeFile) {
    test::ScopedTempDir dir;
    std::string path = dir.File("large.dcm");
    DicomBytes b;
    b.Part10("1.2.840.10008.1.2.1");
    b.Image(512, 512);
    // 30u << 20 is 30 MiB, and 70u << 20 below is 70 MiB.
    b.Header(0x0029, 0x1010, "OB", 30u << 20);  // a private block before the pixel data
    b.bytes.resize(b.bytes.size() + (30u << 20));
    const size_t pixels = b.Pixels(70u << 20, false);
    {
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ASSERT_GE(fd, 0);
        // Header and private block header, then holes.
        const size_t headerBytes = pixels - 12 - (30u << 20);
        ASSERT_EQ(::pwrite(fd, b.bytes.data(), headerBytes, 0), static_cast<ssize_t>(headerBytes));
        // The pixel data element's 12-byte header, written just before its value.
        ASSERT_EQ(::pwrite(fd, b.bytes.data() + pixels - 12, 12, static_cast<off_t>(pixels - 12)), 12);
        // Extends the file to hold the 70 MiB value; ranges never written read back as zeros.
        ASSERT_EQ(::ftruncate(fd, static_cast<off_t>(pixels + (70u << 20))), 0);
        ::close(fd);
    }
    DICOMdata d;
    HeaderReadStats stats;
    ASSERT_TRUE(ReadImageHeader(path, d, &stats));
    EXPECT_EQ(d.ImageStart, static_cast<int32_t>(pixels));
    EXPECT_EQ(d.ImageBytes, 70 << 20);
    // At most two windows of bytes and three loads for a 100 MiB file: the private block and the
    // pixel data are passed by position, not read.
    EXPECT_LE(stats.bytesLoaded, 2 * header::THeaderWindow::kWindowSize);
    EXPECT_LE(stats.windowLoads, 3u);
}

TEST(HeaderReader, MissingAndTinyFiles) {
    test::ScopedTempDir dir;
    DICOMdata d;
    d.Rows = 77;
    std::string missing = dir.File("missing.dcm");
    EXPECT_FALSE(ReadImageHeader(missing, d));
    EXPECT_EQ(d.Rows, 77);  // untouched

    for (size_t size : {size_t(0), size_t(300)}) {
        std::string path = dir.File("tiny" + std::to_string(size));
        DicomBytes b;
        b.Part10("1.2.840.10008.1.2.1");
        b.Image(2, 2);
        // Cuts the built file to 0 or to 300 bytes. Both are too short to be read, yet the record
        // is still reset to Rows 1 and the default study UID.
        b.bytes.resize(size);
        test::WriteFileBytes(path, b.bytes);
        DICOMdata t;
        EXPECT_FALSE(ReadImageHeader(path, t));
        EXPECT_EQ(t.Rows, 1);
        EXPECT_EQ(t.StudyInstanceUID, "666");
    }
}

}  // namespace
}  // namespace vex
