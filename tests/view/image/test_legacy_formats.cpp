// The older fixed-layout formats that the header reader recognises before DICOM, and the
// companion-file substitution, on byte-built files.

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "ViewerPlugin/view/image/HeaderReader.h"
#include "platform/DebugOutput.h"
#include "tests/support/TestSupport.h"
#include "tests/view/image/HeaderBuilder.h"

namespace vex {
namespace {

// Copies the characters of s into b from offset at, with no terminating zero, so b must already
// reach at + s.size().
void Put(std::vector<uint8_t>& b, size_t at, std::string_view s) { std::memcpy(b.data() + at, s.data(), s.size()); }

// Writes v most significant byte first; for example, 500 (0x000001F4) becomes 00 00 01 F4.
void PutBE32(std::vector<uint8_t>& b, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + i] = static_cast<uint8_t>(v >> (24 - 8 * i));
}

void PutBE16(std::vector<uint8_t>& b, size_t at, uint16_t v) {
    b[at] = static_cast<uint8_t>(v >> 8);
    b[at + 1] = static_cast<uint8_t>(v);
}

// Copies the IEEE bit pattern of v into an integer and writes it most significant byte first, so
// 8.0 (0x4020000000000000) starts with 0x40, 0x20 and then six zeros.
void PutBEDouble(std::vector<uint8_t>& b, size_t at, double v) {
    uint64_t u;
    std::memcpy(&u, &v, 8);
    for (int i = 0; i < 8; ++i) b[at + i] = static_cast<uint8_t>(u >> (56 - 8 * i));
}

// The size is the 6144-byte header the check expects plus 512 x 512 pixels of 2 bytes (6144 +
// 524288 = 530432). The checks expect acquisition 12 and image 34 from "12/34/", a slice spacing
// of 5.0 from "5.0", and an in-plane spacing of 0.5, which equals 256 / 512.
std::vector<uint8_t> Somatom() {
    std::vector<uint8_t> b(530432, 0);
    Put(b, 281, "SOMATOM");
    Put(b, 5999, "12/34/");
    Put(b, 5792, "5.0");
    Put(b, 5841, "256");
    return b;
}

// The default size is the 8192-byte header plus 500 x 600 pixels of 2 bytes. Below 5348 bytes, the
// end of the last field written (5344 + 4), only the signature is kept, which gives a file that is
// cut short. The expected in-plane spacing of 0.5 equals both 250 / 500 and 300 / 600.
std::vector<uint8_t> SomatomPlus(size_t size = 8192 + 2 * 500 * 600) {
    std::vector<uint8_t> b(size, 0);
    Put(b, 0, "SIEMENS");
    if (size < 5348) return b;
    PutBEDouble(b, 1800, 8.0);
    PutBE32(b, 4100, 3);
    PutBE32(b, 4108, 9);
    PutBEDouble(b, 4992, 250.0);
    PutBEDouble(b, 5000, 300.0);
    PutBE32(b, 5340, 500);
    PutBE32(b, 5344, 600);
    return b;
}

// A 2048-byte header is followed by `frames` blocks of 32768 bytes, which is one 128 x 128 frame
// of 2-byte pixels. The first two bytes 1 and 2 form the start the reader looks for, and the row
// and column counts are big-endian 16-bit values.
std::vector<uint8_t> Picker(uint16_t columns, uint16_t rows, size_t frames, std::string_view spacing = "0.9 mm") {
    std::vector<uint8_t> b(2048 + frames * 32768, 0);
    b[0] = 1;
    b[1] = 2;
    PutBE16(b, 322, columns);
    PutBE16(b, 326, rows);
    Put(b, 462, "th 1.5mm");
    Put(b, 594, spacing);
    // The byte 0xC9 is expected back as the two-byte UTF-8 sequence C3 89, so the name is read as
    // Latin-1 and converted.
    Put(b, 26, "PICKER^PAT\xC9");
    Put(b, 48, "ID123");
    return b;
}

TEST(LegacyFormats, RecognisedLayouts) {
    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
        std::function<void(const DICOMdata&)> check;
    };
    // Each case pairs a built file with the fields it must yield. All three expect LittleEndian 0,
    // which matches the big-endian writers above.
    const Case cases[] = {
        {"Siemens Somatom", Somatom(),
         [](const DICOMdata& d) {
             EXPECT_EQ(d.ImageStart, 6144);
             EXPECT_EQ(d.LittleEndian, 0);
             EXPECT_EQ(d.Columns, 512);
             EXPECT_EQ(d.Rows, 512);
             EXPECT_EQ(d.BitsAllocated, 16);
             EXPECT_EQ(d.AcquisitionNumber, 12);
             EXPECT_EQ(d.ImageNumber, 34);
             EXPECT_DOUBLE_EQ(d.SpacingZ, 5.0);
             EXPECT_DOUBLE_EQ(d.SpacingX, 0.5);
             EXPECT_DOUBLE_EQ(d.SpacingY, 0.5);
         }},
        {"Siemens Somatom Plus", SomatomPlus(),
         [](const DICOMdata& d) {
             EXPECT_EQ(d.ImageStart, 8192);
             EXPECT_EQ(d.LittleEndian, 0);
             EXPECT_EQ(d.Columns, 500);
             EXPECT_EQ(d.Rows, 600);
             EXPECT_EQ(d.Frames, 1);
             EXPECT_EQ(d.AcquisitionNumber, 3);
             EXPECT_EQ(d.ImageNumber, 9);
             EXPECT_DOUBLE_EQ(d.SpacingZ, 8.0);
             EXPECT_DOUBLE_EQ(d.SpacingX, 0.5);
             EXPECT_DOUBLE_EQ(d.SpacingY, 0.5);
         }},
        {"Picker, 3 frames of 128 x 128", Picker(128, 128, 3),
         [](const DICOMdata& d) {
             EXPECT_EQ(d.ImageStart, 2048);
             EXPECT_EQ(d.LittleEndian, 0);
             EXPECT_EQ(d.Columns, 128);
             EXPECT_EQ(d.Rows, 128);
             EXPECT_EQ(d.Frames, 3);
             EXPECT_DOUBLE_EQ(d.SpacingZ, 1.5);
             EXPECT_DOUBLE_EQ(d.SpacingX, 0.9);
             EXPECT_DOUBLE_EQ(d.SpacingY, 0.9);
             EXPECT_EQ(d.PatientName, "PICKER^PAT\xC3\x89");
             EXPECT_EQ(d.PatientID, "ID123");
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        DICOMdata d;
        // ASSERT returns from the whole test body, so a failed read ends the test before check
        // runs on an unread header and before any later case.
        ASSERT_TRUE(ReadImageHeaderFromMemory(c.bytes, d));
        c.check(d);
    }
}

// Each buffer carries only part of a layout: a signature at the wrong place or without its fields,
// or the right size without the signature. Every case expects the read to fail with ImageStart 0,
// Rows 1 and StudyInstanceUID "666" afterwards.
TEST(LegacyFormats, SignaturesThatAreNotRead) {
    auto with = [](size_t size, size_t at, std::string_view text) {
        std::vector<uint8_t> b(size, 0);
        Put(b, at, text);
        return b;
    };
    // Keeps the start bytes and the row count but sets the column count to zero.
    std::vector<uint8_t> noPickerSize = Picker(0, 128, 3);
    std::vector<uint8_t> somatomSizeOnly(530432, 0);
    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
    };
    const Case cases[] = {
        {"SIEMENS at 96", with(4096, 96, "SIEMENS")},
        {"V-data", with(4096, 0, "V-data")},
        {"CDF", with(4096, 0, std::string_view("CDF\1", 4))},
        {"***", with(4096, 0, "*** ")},
        {"Somatom size without its signature", somatomSizeOnly},
        {"Picker start with no image size", noPickerSize},
        {"Somatom Plus cut short", SomatomPlus(5000)},
        {"300 bytes", with(300, 0, "SIEMENS")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        DICOMdata d;
        EXPECT_FALSE(ReadImageHeaderFromMemory(c.bytes, d));
        EXPECT_EQ(d.ImageStart, 0);
        EXPECT_EQ(d.Rows, 1);
        EXPECT_EQ(d.StudyInstanceUID, "666");
    }
}

TEST(LegacyFormats, UnconvertibleNumbersEndTheReadWithAnError) {
    platform::DebugCapture capture;
    DICOMdata d;
    // The spacing text "1.2.3" cannot be converted to a number, so the read must fail. The capture
    // is created before the read so that it collects the error line checked below.
    EXPECT_FALSE(ReadImageHeaderFromMemory(Picker(128, 128, 1, "1.2.3"), d));
    bool logged = false;
    for (const auto& line : capture.Lines())
        logged |= line.find("[ERROR] ReadImageHeader -> Unreadable legacy image header") != std::string::npos;
    EXPECT_TRUE(logged);
}

TEST(LegacyFormats, CompanionFiles) {
    test::ScopedTempDir dir;
    // A small Part 10 file in explicit little-endian transfer syntax serves as the header. The
    // data files next to it are zero-filled, and alone.REC has no header file beside it.
    test::DicomBytes b;
    b.Part10("1.2.840.10008.1.2.1");
    b.Image(3, 5);
    b.Pixels(30);
    test::WriteFileBytes(dir.File("scan.par"), b.bytes);
    test::WriteFileBytes(dir.File("scan.REC"), std::vector<uint8_t>(1000, 0));
    test::WriteFileBytes(dir.File("brain.HEAD"), b.bytes);
    test::WriteFileBytes(dir.File("brain.BRIK"), std::vector<uint8_t>(1000, 0));
    test::WriteFileBytes(dir.File("alone.REC"), std::vector<uint8_t>(1000, 0));
    struct Case {
        const char* given;
        const char* read;
        bool complete;
    };
    const Case cases[] = {
        {"scan.REC", "scan.par", true},
        {"brain.BRIK", "brain.HEAD", true},
        {"alone.REC", "alone.REC", false},  // no companion: the file itself is read
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.given);
        std::string name = dir.File(c.given);
        DICOMdata d;
        // ReadImageHeader takes the name by reference. For the first two cases it both reads the
        // header file and rewrites the name to it, even though the extensions differ in case (.REC
        // to .par, .BRIK to .HEAD).
        EXPECT_EQ(ReadImageHeader(name, d), c.complete);
        EXPECT_EQ(name, dir.File(c.read));
        if (c.complete) {
            // The 5 comes from the Image(3, 5) call above; for alone.REC, 1000 zero bytes give no
            // header to check.
            EXPECT_EQ(d.Columns, 5);
        }
    }
}

}  // namespace
}  // namespace vex
