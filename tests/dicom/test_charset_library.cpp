/*
 * Checks conversion between DICOM character-set text and UTF-8 in two settings. A death test runs
 * the conversions in a child process where the conversion library was never loaded, and expects
 * decoding to still work while encoding throws. When VEX_DICOM_LIBRARY is defined, a fixture loads
 * that library before each test. It then decodes Patient's Name from pydicom's character-set files
 * and encodes it back to the stored bytes.
 */
#include "ViewerPlugin/dicom/Charset.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "ViewerPlugin/core/Strings.h"
#include "ViewerPlugin/dicom/DicomHolder.h"
#include "platform/DebugOutput.h"
#include "tests/dicom/DicomTestFiles.h"

namespace vex {
namespace {

// Without the library: decoding needs none and logs nothing; encoding reports the failure to its
// caller. Runs in a fresh child process, where nothing has loaded the library.
int ConvertWithoutLibrary()
{
    // Collects debug output during both decodes, so the loop below can count lines carrying the
    // error marker.
    platform::DebugCapture capture;
    const std::string latin = StringToWideString("Buc^J\xe9r\xf4me", "ISO_IR 100", "PN");
    const std::string thai = StringToWideString("\xca\xc1\xaa\xd2\xc2", "ISO_IR 166", "PN");
    int errors = 0;
    for (const auto& line : capture.Lines()) {
        if (line.find("[ERROR] ") != std::string::npos)
            ++errors;
    }
    bool threw = false;
    try {
        std::string charset;
        std::string encoded;
        // Uses an empty character set. Without the library this call is expected to throw
        // std::runtime_error.
        WideStringToString("abc", charset, encoded);
    } catch (const std::runtime_error&) {
        threw = true;
    }
    // The child's exit code is 0 only if both decodes match, nothing was logged as an error and
    // the encode threw. EXPECT_EXIT checks for exactly that code.
    return latin == "Buc^J\u00e9r\u00f4me" && thai == "\u0e2a\u0e21\u0e0a\u0e32\u0e22" && errors == 0 && threw ? 0 : 1;
}

TEST(CharsetLibraryDeathTest, MissingLibraryLeavesDecodingWhole)
{
    // The threadsafe style re-executes the test binary for the child, so the library state of
    // earlier tests in this process does not carry over.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The empty matcher accepts any stderr output; only the exit code decides the result.
    EXPECT_EXIT(std::exit(ConvertWithoutLibrary()), ::testing::ExitedWithCode(0), "");
}

#ifdef VEX_DICOM_LIBRARY

class CharsetLibrary : public ::testing::Test {
protected:
    void SetUp() override
    {
        const std::filesystem::path library(VEX_DICOM_LIBRARY);
        ASSERT_TRUE(std::filesystem::exists(library)) << library;
        // The directory is passed with a trailing slash and the file name separately. The next
        // assertion confirms the instance recorded a directory.
        TDICOM::GetInstance(library.parent_path().string() + "/", "dicom.dll");
        ASSERT_NE(TDICOM::LibraryDir(), "");
    }
};

struct FileCase {
    const char* file;
    const char* expected;  // what pydicom decodes (trailing padding removed)
};

const FileCase kFiles[] = {
    {"chrFren.dcm", "Buc^J\u00e9r\u00f4me"},
    {"chrGerm.dcm", "\u00c4neas^R\u00fcdiger"},
    {"chrRuss.dcm", "\u041b\u044e\u043a" "ce\u043c\u0431" "yp\u0433"},
    {"chrGreek.dcm", "\u0394\u03b9\u03bf\u03bd\u03c5\u03c3\u03b9\u03bf\u03c2"},
    {"chrArab.dcm", "\u0642\u0628\u0627\u0646\u064a^\u0644\u0646\u0632\u0627\u0631"},
    {"chrHbrw.dcm", "\u05e9\u05e8\u05d5\u05df^\u05d3\u05d1\u05d5\u05e8\u05d4"},
    {"chrX1.dcm", "Wang^XiaoDong=\u738b^\u5c0f\u6771="},
    {"chrX2.dcm", "Wang^XiaoDong=\u738b^\u5c0f\u4e1c="},
    {"chrI2.dcm", "Hong^Gildong=\u6d2a^\u5409\u6d1e=\ud64d^\uae38\ub3d9"},
    {"chrKoreanMulti.dcm", "\uae40\ud76c\uc911"},
};

std::string CharsetFile(const char* file)
{
    return test::PydicomFile(std::string("../charset_files/") + file);
}

TEST_F(CharsetLibrary, StringToWideStringDecodesLikePydicom)
{
    for (const auto& c : kFiles) {
        const std::string path = CharsetFile(c.file);
        ASSERT_FALSE(path.empty());
        const std::string charset = test::RawElementValue(path, 0x0008, 0x0005);
        const std::string name = test::RawElementValue(path, 0x0010, 0x0010);
        ASSERT_FALSE(name.empty()) << c.file;
        // Both sides are trimmed on the right, so padding spaces in the stored value do not count.
        EXPECT_EQ(TrimRight(StringToWideString(name, charset)), TrimRight(c.expected)) << c.file << " " << charset;
    }
}

// Encoding the decoded text again under the file's character set gives the stored bytes back.
TEST_F(CharsetLibrary, WideStringToStringEncodesInTheCharacterSet)
{
    for (const char* file : {"chrFren.dcm", "chrGerm.dcm", "chrRuss.dcm", "chrGreek.dcm", "chrArab.dcm", "chrHbrw.dcm", "chrX1.dcm"}) {
        const std::string path = CharsetFile(file);
        ASSERT_FALSE(path.empty());
        // The stored character set is trimmed so that it can be compared with the value
        // WideStringToString writes back.
        std::string charset = TrimRight(test::RawElementValue(path, 0x0008, 0x0005));
        const std::string stored = TrimRight(test::RawElementValue(path, 0x0010, 0x0010));
        const std::string text = StringToWideString(stored, charset);
        std::string encoded;
        // usedCharset is passed in and may be rewritten by the call. The test expects the file's
        // set to come back unchanged.
        std::string usedCharset = charset;
        WideStringToString(text, usedCharset, encoded);
        EXPECT_EQ(encoded, stored) << file;
        EXPECT_EQ(usedCharset, charset) << file;
    }

    // No character set: Latin-1 is used and kept.
    std::string charset, encoded;
    // With an empty character set the call picks ISO_IR 100, writes that name back and encodes é
    // and ô as single Latin-1 bytes.
    WideStringToString("Buc^J\u00e9r\u00f4me", charset, encoded);
    EXPECT_EQ(charset, "ISO_IR 100");
    EXPECT_EQ(encoded, "Buc^J\xe9r\xf4me");
}

#endif  // VEX_DICOM_LIBRARY

}  // namespace
}  // namespace vex
