#include "ViewerPlugin/dicom/Charset.h"

#include <gtest/gtest.h>

#include "ViewerPlugin/core/Strings.h"
#include "ViewerPlugin/dicom/DatasetTree.h"
#include "tests/dicom/DicomTestFiles.h"
#include "tests/support/CharsetCases.h"

namespace vex {
namespace {

TEST(Charset, CharsetToCodePageTable)
{
    const struct {
        std::string charset;
        uint16_t codePage;
    } cases[] = {
        {"ISO_IR 100", 9999},  // first component: the default 8-bit text is Latin-1 already
        {"ISO_IR 6\\ISO_IR 100", 28591},
        {"ISO_IR 6", 28591},
        {"\\ISO_IR 100", 9999},  // the empty first component is removed first
        {"ISO 2022 IR 6\\ISO 2022 IR 100", 9999},
        {"ISO_IR 192\\ISO_IR 100", 28591},
        {"ISO_IR 101", 28592},
        {"  ISO_IR 101  ", 28592},
        {"ISO_IR 109", 28593},
        {"ISO_IR 110", 28594},
        {"ISO_IR 144", 28595},
        {"ISO_IR 127", 28596},
        {"ISO_IR 126", 28597},
        {"ISO_IR 138", 28598},
        {"ISO 2022 IR 138", 28598},  // Hebrew, not the Japanese "ISO 2022 IR 13"
        {"\\ISO 2022 IR 138", 28598},
        {"ISO_IR 148", 28599},
        {"ISO 2022 IR 87", 932},
        {"\\ISO 2022 IR 87", 932},
        {"ISO 2022 IR 13\\ISO 2022 IR 87", 932},
        {"ISO_IR 13", 9999},
        {"ISO 2022 IR 13", 932},
        {"ISO 2022 IR 159", 932},
        {"ISO 2022 IR 149", 9999},
        {"\\ISO 2022 IR 149", 9999},
        {"ISO_IR 144\\ISO 2022 IR 87", 932},  // the last matching test wins
        {"ISO 2022 IR 87\\ISO 2022 IR 149", 9999},
        {"ISO_IR 192", 9999},
        {"GB18030", 9999},
        {"X", 9999},
        {"", 9999},
    };
    for (const auto& c : cases)
        EXPECT_EQ(CharsetToCodePage(c.charset), c.codePage) << '"' << c.charset << '"';
}

TEST(Charset, CodePageToWideStringCases)
{
    const struct {
        std::string text;
        uint16_t codePage;
        std::string expected;
    } cases[] = {
        {"", 932, ""},
        {"", 9999, ""},
        {"\x1b$B\x30\x21\x1b(BA", 932, "\u4E9C" "A"},
        {"\x1b$B\x30\x21\x1b(BA", 9999, "\u4E9C" "A"},  // the ISO 2022 step runs for 9999 too
        {"\xd4\xcf\xc0\xde", 932, "\uFF94\uFF8F\uFF80\uFF9E"},  // half-width katakana
        {"Caf\xe9\x80", 9999, "Caf\u00e9\u20AC"},
        {"Caf\xe9\x80", 28591, "Caf\u00e9\u0080"},
        {"\xc4\xe9\xef", 28597, "\u0394\u03b9\u03bf"},
        {std::string("ab\0cd", 5), 28591, "ab"},                 // stops at the first zero byte
        {std::string("ab\0cd", 5), 9999, std::string("ab\0cd", 5)},  // converts every byte
        {"abc", 12345, ""},  // a code page the platform does not have
    };
    for (const auto& c : cases)
        EXPECT_EQ(CodePageToWideString(c.text, c.codePage), c.expected) << c.codePage << " " << c.text;
}

// Patient's Name of pydicom's character-set files through the code page of their Specific
// Character Set; the expected text is what pydicom decodes (trailing padding kept).
TEST(Charset, CodePagesOnPydicomFiles)
{
    const struct {
        const char* file;
        uint16_t codePage;
        const char* expected;
    } cases[] = {
        {"chrRuss.dcm", 28595, "\u041b\u044e\u043a" "ce\u043c\u0431" "yp\u0433"},  // Latin c, e, y, p as stored
        {"chrGreek.dcm", 28597, "\u0394\u03b9\u03bf\u03bd\u03c5\u03c3\u03b9\u03bf\u03c2 "},
        {"chrArab.dcm", 28596, "\u0642\u0628\u0627\u0646\u064a^\u0644\u0646\u0632\u0627\u0631 "},
        {"chrHbrw.dcm", 28598, "\u05e9\u05e8\u05d5\u05df^\u05d3\u05d1\u05d5\u05e8\u05d4"},
        {"chrFren.dcm", 28591, "Buc^J\u00e9r\u00f4me"},
        {"chrH32.dcm", 932,
         "\uff94\uff8f\uff80\uff9e^\uff80\uff9b\uff73=\u5c71\u7530^\u592a\u90ce=\u3084\u307e\u3060^\u305f\u308d\u3046"},
        {"chrH31.dcm", 932, "Yamada^Tarou=\u5c71\u7530^\u592a\u90ce=\u3084\u307e\u3060^\u305f\u308d\u3046"},
    };
    for (const auto& c : cases) {
        const std::string path = test::PydicomFile(std::string("../charset_files/") + c.file);
        ASSERT_FALSE(path.empty());
        const std::string raw = test::RawElementValue(path, 0x0010, 0x0010);
        ASSERT_FALSE(raw.empty()) << c.file;
        EXPECT_EQ(CodePageToWideString(raw, c.codePage), c.expected) << c.file;
    }
}

// The dataset reader shows every text element of one file per defined term as pydicom decodes it,
// by the file's Specific Character Set and the element's VR, without the outside library.
TEST(Charset, DatasetReaderDecodesEveryDefinedTerm)
{
    const std::vector<test::CharsetCase> cases = test::LoadCharsetCases();
    ASSERT_GT(cases.size(), 200u);
    std::string loaded;
    TdcmHdrObj tree;
    for (const auto& c : cases) {
        if (c.path != loaded) {
            tree.SetFilename(c.path);
            ASSERT_EQ(tree.ReadError, "") << c.source;
            loaded = c.path;
        }
        EXPECT_EQ(test::TrimCharsetText(tree.GetElementValue(c.group, c.element)), c.expected)
            << c.source << " (" << std::hex << c.group << "," << c.element << ") "
            << tree.GetElementValue(0x0008, 0x0005);
    }
}

// The process's locale (which Qt takes from the environment) changes no conversion.
TEST(Charset, ConversionsIgnoreTheLocale)
{
    for (const char* name : {"ja_JP.eucjp", "de_DE", "tr_TR.utf8"}) {
        test::ScopedLocale locale(name);
        if (!locale.Active())
            continue;
        SCOPED_TRACE(name);
        EXPECT_EQ(CharsetToCodePage("\\ISO 2022 IR 87"), 932);
        EXPECT_EQ(CodePageToWideString("\x1b$B;3ED\x1b(B\xb1", 932), "\u5c71\u7530\uff71");
        EXPECT_EQ(CodePageToWideString("J\xe9r\xf4me\x80", 9999), "J\u00e9r\u00f4me\u20ac");
        EXPECT_EQ(CodePageToWideString("\xbb\xee", 28595), "\u041b\u044e");
    }
}

}  // namespace
}  // namespace vex
