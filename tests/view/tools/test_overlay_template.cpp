/*
 * Checks ApplyOverlayTemplate against the CT_small sample dataset. Each template is expanded with
 * a context holding the dataset, window width and centre, zoom, the panel and image widths and a
 * label-width measure, and the tests check the caption and the flags Changed, Bold, WindowLabel
 * and AutoSize. The fixture builds the context once per test. Later calls in a test then change
 * its fields, so each expectation depends on the assignments made before it in that test.
 * FormatPersonName is tested on its own with PN strings.
 */
#include <gtest/gtest.h>

#include "ViewerPlugin/dicom/DatasetTree.h"
#include "ViewerPlugin/view/pane/TdView.h"
#include "ViewerPlugin/view/tools/OverlayTemplate.h"
#include "tests/support/TestSupport.h"

namespace vex {
namespace {

struct TemplateFixture : ::testing::Test {
    std::unique_ptr<TdcmHdrObj> dataset;
    TOverlayTemplateContext ctx;

    void SetUp() override {
        const std::string path = test::PydicomFile("CT_small.dcm");
        // An empty path means the sample file was not found, and the test stops before a dataset
        // is built from it.
        ASSERT_FALSE(path.empty());
        dataset = std::make_unique<TdcmHdrObj>(path);
        ctx.Dataset = dataset.get();
        ctx.WinWidth = 400;
        ctx.WinCenter = 40;
        ctx.ZoomPct = 150;
        ctx.PanelWidth = 300;
        ctx.ImageWidth = 200;
        // Measures 6 px per byte, not per character, so two-byte UTF-8 characters count as 12 px.
        ctx.LabelWidth = [](std::string_view text) { return static_cast<int32_t>(6 * text.size()); };
    }
    // Keeps only the caption and drops the flags, for tests that check text alone.
    std::string Caption(std::string_view templ) { return ApplyOverlayTemplate(ctx, templ).Caption; }
};

TEST_F(TemplateFixture, CasesOnCTSmall) {
    struct Case {
        const char* templ;
        std::string caption;
    };
    // Each template is paired with the caption expected on CT_small. Text that is not a
    // well-formed reference, such as a missing bracket, parentheses or a lowercase switch, is
    // expected back unchanged.
    const Case cases[] = {
        {"", ""},
        {"[EMPTY]Name: [0010,0010];", "Name: CompressedSamples, CT1"},
        {"[EMPTY]ID: [0010,0020];Inst: [0008,0080];", "Inst: JFK IMAGING CENTER"},
        {"A;B;;", ""},
        {"$IF(TAGEXISTS[0010,1040])Address: [0010,1040]", ""},
        {"$IF(TAGEXISTS[0008,0050])Acc: [0008,0050]", ""},  // present but empty
        {"$IF(TAGEXISTS[0010,0020])ID [0010,0020]", "ID 1CT1"},
        {"$IF(TAGCONTAINS[0008,0060]ct)CT image", "CT image"},
        {"$IF(TAGCONTAINS[0008,0080]imaging c)yes", "yes"},
        {"$IF(TAGCONTAINS[0008,0060]MR)MR image", ""},
        {"$IF(TAGCONTAINS[0008,0060])x", ""},
        {"Hidden text $IF(TAGEXISTS[0010,0020])shown", "shown"},
        {"$bold x", "$bold x"},
        {"{WINWIDTH}/{WINWIDTH}", "400/{WINWIDTH}"},
        {"W{WINWIDTH} C{WINCEN} x{ZOOMFACTOR}", "W400 C40 x1.5"},
        {"$SEQ_BEG([0010,1002],0)[0010,0020]$SEQ_END", "ABCD1234"},
        {"Other: $SEQ_BEG([0010,1002],1)[0010,0020]$SEQ_END!", "Other: 1234ABCD!"},
        {"$SEQ_BEG([0010,1002],5)[0010,0020]$SEQ_END", ""},
        {"$SEQ_BEG([0040,0275],0)[0040,0007]$SEQ_END", ""},
        {"[0008,0030]", "07:27:30"},
        {"[0008,0020]", TdView::FormatDA("20040119")},
        {"[0020,0013] of [9999,9999]", "1 of "},
        {"a^b", "a, b"},
        {"[0010,0010", "[0010,0010"},
        {"]x[", "]x["},
        {"(0010,0010)", "(0010,0010)"},
        // Six references per alternative; the seventh stays as written.
        {"[0010,0020][0008,0060][0020,0013][0008,0080][0018,5100][0020,4000][0008,0060]",
         "1CT1CT1JFK IMAGING CENTERFFSUncompressedCT"},
        {"[0010,0020][0018,0050][0020,0013][0008,0080][0018,5100][0020,4000][0008,0060]",
         "1CT15.0000001JFK IMAGING CENTERFFSUncompressed[0008,0060]"},
        {"[EMPTY][0010,0020][0018,0050][0020,0013][0008,0080][0018,5100][0020,4000]",
         "1CT15.0000001JFK IMAGING CENTERFFS[0020,4000]"},
    };
    for (const Case& c : cases) {
        const TOverlayTemplateResult r = ApplyOverlayTemplate(ctx, c.templ);
        // Every case, the empty template included, must report Changed. A bare "[EMPTY]" is the
        // only template in these tests expected to report none.
        EXPECT_TRUE(r.Changed) << c.templ;
        EXPECT_EQ(r.Caption, c.caption) << c.templ;
    }
}

TEST_F(TemplateFixture, SwitchesAndPlaceholdersReportTheirEffects) {
    EXPECT_FALSE(ApplyOverlayTemplate(ctx, "[EMPTY]").Changed);
    TOverlayTemplateResult r = ApplyOverlayTemplate(ctx, "$BOLDName$BOLD");
    EXPECT_TRUE(r.Bold);
    EXPECT_EQ(r.Caption, "Name");
    EXPECT_FALSE(ApplyOverlayTemplate(ctx, "$bold").Bold);
    // Only {WINCEN} is expected to set WindowLabel. {ZOOMFACTOR} leaves it false.
    EXPECT_TRUE(ApplyOverlayTemplate(ctx, "C{WINCEN}").WindowLabel);
    EXPECT_FALSE(ApplyOverlayTemplate(ctx, "Z{ZOOMFACTOR}").WindowLabel);
    // A multi-frame image on frame 3 shows the frame as its instance number.
    ctx.CurrentFrame = 3;
    // The context's CurrentFrame is expected in place of the dataset's own instance number.
    EXPECT_EQ(Caption("IMA [0020,0013]"), "IMA 3");
    // No dataset: the header-text look-up (empty in this system, so the value is empty).
    ctx.Dataset = nullptr;
    EXPECT_EQ(Caption("Name: [0010,0010]"), "Name: ");
    // Lines are CRLF-separated "(gggg,eeee) ... =value" entries. The text after '=' is used, and a
    // caret is turned into ", " as for a dataset value.
    ctx.HeaderText = "(0010,0010) PN Name =DOE^JOHN\r\n(0008,0060) = CT\r\n";
    EXPECT_EQ(Caption("Name: [0010,0010]"), "Name: DOE, JOHN");
    EXPECT_EQ(Caption("[0008,0060]"), " CT");  // as found
}

TEST_F(TemplateFixture, AutoTrimCutsToHalfTheFreeWidth) {
    // Free width 100, half 50; 6 px a character: 8 characters (50 / 6 rounded).
    TOverlayTemplateResult r = ApplyOverlayTemplate(ctx, "$AUTOTRIM[0008,0080]");
    EXPECT_TRUE(r.AutoSize);
    EXPECT_EQ(r.Caption, "JFK IMAG");
    // Cuts fall on character boundaries.
    EXPECT_EQ(Caption("$AUTOTRIMäöüäöüäöüäöü"), "äöüä");  // 12 px a character here: 4 fit
    // Counts only bytes that are not UTF-8 continuation bytes (10xxxxxx), so each character
    // measures 6 px and 8 of them fit in 50 px.
    ctx.LabelWidth = [](std::string_view text) {
        size_t n = 0;
        for (unsigned char c : text) n += (c & 0xC0) != 0x80;
        return static_cast<int32_t>(6 * n);
    };
    EXPECT_EQ(Caption("$AUTOTRIMäöüäöüäöüäöü"), "äöüäöüäö");
    // The image as wide as the panel or wider: nothing is left.
    ctx.ImageWidth = 300;
    // A free width of 0, or less than 0 at the next width of 400, is expected to leave an empty
    // caption.
    EXPECT_EQ(Caption("$AUTOTRIM[0008,0080]"), "");
    ctx.ImageWidth = 400;
    EXPECT_EQ(Caption("$AUTOTRIM[0008,0080]"), "");
    // A label that measures no width keeps its text.
    ctx.ImageWidth = 200;
    ctx.LabelWidth = [](std::string_view) { return 0; };
    EXPECT_EQ(Caption("$AUTOTRIM[0008,0080]"), "JFK IMAGING CENTER");
    // With no text after the switch, the caption is empty.
    EXPECT_EQ(Caption("$AUTOTRIM"), "");
}

// One caret between parts becomes ", ", and carets before an empty rest leave a trailing ", ". Two
// carets between parts join them with nothing, three give ", ", and a trailing comma is dropped.
TEST(FormatPersonName, Forms) {
    EXPECT_EQ(FormatPersonName("FAMILY^GIVEN"), "FAMILY, GIVEN");
    EXPECT_EQ(FormatPersonName("FAMILY^^^"), "FAMILY, ");
    EXPECT_EQ(FormatPersonName("FAMILY^"), "FAMILY, ");
    EXPECT_EQ(FormatPersonName("FAMILY,"), "FAMILY");
    EXPECT_EQ(FormatPersonName("A^^B"), "AB");
    EXPECT_EQ(FormatPersonName("A^^^B"), "A, B");
    EXPECT_EQ(FormatPersonName(""), "");
    EXPECT_EQ(FormatPersonName("^"), ", ");
}

}  // namespace
}  // namespace vex
