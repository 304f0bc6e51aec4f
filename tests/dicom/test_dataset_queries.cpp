// Dataset queries: tag values and parts, enhanced multi-frame functional groups (built tree and a
// real file) and ultrasound regions.

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "ViewerPlugin/dicom/DatasetTree.h"
#include "tests/support/TestSupport.h"

namespace vex {
namespace {

TEST(DatasetQueries, TagValuesPartsAndKinds) {
    TdcmHdrObj tree;
    ASSERT_TRUE(tree.SetTagValue({0x0028, 0x0030}, "10\\20\\30", "DS", "", ""));
    struct Case {
        int32_t index;
        std::string expected;
    };
    // Index 0 returns the whole value and indexes from 1 return the backslash-separated parts. An
    // index past the last part, such as 4 here, returns an empty string.
    for (const Case& c : {Case{0, "10\\20\\30"}, Case{1, "10"}, Case{2, "20"}, Case{3, "30"}, Case{4, ""}})
        EXPECT_EQ(tree.GetTagValue({0x0028, 0x0030}, c.index), c.expected) << c.index;
    // Empty parts still count as positions: "1\\2\\" has an empty third part, and in "1\\\\3" the
    // second part is empty and the third is "3".
    EXPECT_EQ(TdcmHdrObj::GetValuePart("1\\2\\", 3), "");
    EXPECT_EQ(TdcmHdrObj::GetValuePart("1\\\\3", 2), "");
    EXPECT_EQ(TdcmHdrObj::GetValuePart("1\\\\3", 3), "3");
    EXPECT_EQ(tree.GetTagValue({0x0010, 0x0010}), "");

    std::string name, vr, vm;
    ASSERT_TRUE(tree.GetTagInfo({0x0028, 0x0030}, name, vr, vm));
    EXPECT_EQ(vr, "DS");
    // VM is derived from the value's parts, so three values give "3".
    EXPECT_EQ(vm, "3");
    // The empty name is filled from the dictionary, which is why GetTagInfo then reports
    // ReferencedSeriesSequence.
    TdcmHdrObj* seq = tree.AddTagSequence({0x0008, 0x1115}, "d", "SQ", "", "");
    ASSERT_NE(seq, nullptr);
    ASSERT_TRUE(tree.GetTagInfo({0x0008, 0x1115}, name, vr, vm));
    EXPECT_EQ(name, "ReferencedSeriesSequence");
    EXPECT_EQ(vr, "SQ");
    EXPECT_EQ(vm, "1");
    EXPECT_TRUE(tree.HasTag({0x0008, 0x1115}));
    // HasTag finds sequences as well as plain elements, while HasElement finds only plain
    // elements.
    EXPECT_FALSE(tree.HasElement(0x0008, 0x1115));
    EXPECT_TRUE(tree.HasElement(0x0028, 0x0030));
    name = "untouched";
    // A failed lookup leaves the output strings as they were.
    EXPECT_FALSE(tree.GetTagInfo({0x0010, 0x0010}, name, vr, vm));
    EXPECT_EQ(name, "untouched");
    EXPECT_EQ(tree.GetTagSequence({0x0008, 0x1115}), seq);
    // GetTagObject returns null for a key that holds a sequence; GetTagSequence is the accessor
    // for it.
    EXPECT_EQ(tree.GetTagObject({0x0008, 0x1115}), nullptr);

    seq->AddItem();
    EXPECT_NE(seq->GetItem(1), nullptr);
    // Items are numbered from 1, so index 0 and any index past the item count give null.
    EXPECT_EQ(seq->GetItem(0), nullptr);
    EXPECT_EQ(seq->GetItem(2), nullptr);
    EXPECT_EQ(tree.GetItem(1), nullptr);  // not a sequence

    EXPECT_EQ(tree.GetTagRawValue({0x0028, 0x0030}), "10\\20\\30");
    EXPECT_EQ(tree.GetTagRawValue({0x0008, 0x1115}), "");
    EXPECT_TRUE(tree.DeleteTag({0x0028, 0x0030}));
    EXPECT_FALSE(tree.HasTag({0x0028, 0x0030}));

    TdcmTag tag;
    tag.Value = "a\\b\\c";
    // "a\\b\\c" has three parts and five bytes. An empty value still counts as multiplicity "1".
    EXPECT_EQ(tag.GetMultiplicity(), "3");
    EXPECT_EQ(tag.GetValueLength(), 5);
    tag.Value.clear();
    EXPECT_EQ(tag.GetMultiplicity(), "1");
}

// An enhanced CT tree: two per-frame items, a shared item.
struct EnhancedTree {
    TdcmHdrObj root;
    EnhancedTree() {
        // An enhanced SOP class UID, which makes IsEnhancedMultiFrame true for this root.
        root.SetTagValue({0x0008, 0x0016}, "1.2.840.10008.5.1.4.1.1.2.1", "UI", "", "");
        // (5200,9229) holds the shared functional groups and (5200,9230) the per-frame ones. Each
        // Macro call nests one group sequence holding one item.
        TdcmHdrObj* shared = root.AddSequence(0x5200, 0x9229, "", "SQ", "", "")->AddItem();
        Macro(shared, 0x0028, 0x9110, 0x0028, 0x0030, "0.5\\0.6");
        // The trailing space is stripped when the orientation is read back.
        Macro(shared, 0x0020, 0x9116, 0x0020, 0x0037, "1\\0\\0\\0\\1\\0 ");
        TdcmHdrObj* window = Macro(shared, 0x0028, 0x9132, 0x0028, 0x1050, "40.5");
        window->SetTagValue({0x0028, 0x1051}, "350.5", "DS", "", "");
        TdcmHdrObj* rescale = Macro(shared, 0x0028, 0x9145, 0x0028, 0x1053, "1.5");
        rescale->SetTagValue({0x0028, 0x1052}, "-1024", "DS", "", "");

        TdcmHdrObj* perFrame = root.AddSequence(0x5200, 0x9230, "", "SQ", "", "");
        TdcmHdrObj* f1 = perFrame->AddItem();
        Macro(f1, 0x0020, 0x9113, 0x0020, 0x0032, "1\\2\\3");
        TdcmHdrObj* w1 = Macro(f1, 0x0028, 0x9132, 0x0028, 0x1050, "41.5");
        // An unreadable window width, so the window lookup for frame 1 fails even though its
        // center reads.
        w1->SetTagValue({0x0028, 0x1051}, "abc", "DS", "", "");
        TdcmHdrObj* f2 = perFrame->AddItem();
        Macro(f2, 0x0020, 0x9113, 0x0020, 0x0032, "1\\2\\4");
        // Frame 2's own pixel spacing has a single value, and it takes precedence over the shared
        // two-value spacing.
        Macro(f2, 0x0028, 0x9110, 0x0028, 0x0030, "0.7");
        // An unreadable rescale slope, so the rescale lookup for frame 2 fails instead of falling
        // back to the shared one.
        Macro(f2, 0x0028, 0x9145, 0x0028, 0x1053, "x");
    }
    // Adds sequence (sg,se) with one item holding (g,e) = value; returns the item.
    static TdcmHdrObj* Macro(TdcmHdrObj* parent, int sg, int se, int g, int e, const std::string& value) {
        TdcmHdrObj* item = parent->AddSequence(sg, se, "", "SQ", "", "")->AddItem();
        item->SetTagValue({g, e}, value, "DS", "", "");
        return item;
    }
};

TEST(DatasetQueries, FunctionalGroupsOfABuiltEnhancedTree) {
    EnhancedTree t;
    const TdcmHdrObj& root = t.root;
    EXPECT_TRUE(root.IsEnhancedMultiFrame());
    EXPECT_TRUE(IsEnhancedSOPClass("1.2.840.10008.5.1.4.1.1.4.1"));
    EXPECT_FALSE(IsEnhancedSOPClass("1.2.840.10008.5.1.4.1.1.4"));

    // Per-frame first, the shared item when the frame's item lacks the group.
    EXPECT_EQ(root.GetFunctionalGroup(1, {0x0020, 0x9113}), root.FindSequence(0x5200, 0x9230)->GetItem(1));
    EXPECT_EQ(root.GetFunctionalGroup(1, {0x0020, 0x9116}), root.FindSequence(0x5200, 0x9229)->GetItem(1));
    // Frame 3 has no per-frame item and the shared item has no plane position, so no group is
    // found.
    EXPECT_EQ(root.GetFunctionalGroup(3, {0x0020, 0x9113}), nullptr);

    std::string text;
    EXPECT_TRUE(root.GetFramePosition(2, text));
    EXPECT_EQ(text, "1\\2\\4");
    EXPECT_FALSE(root.GetFramePosition(3, text));
    // A failed lookup clears the output text.
    EXPECT_EQ(text, "");
    EXPECT_TRUE(root.GetFrameOrientation(2, text));
    EXPECT_EQ(text, "1\\0\\0\\0\\1\\0");

    double row = -1, col = -1;
    EXPECT_TRUE(root.GetFramePixelSpacing(1, row, col));
    EXPECT_DOUBLE_EQ(row, 0.5);
    EXPECT_DOUBLE_EQ(col, 0.6);
    // The per-frame group wins even when it is unusable: frame 2's single spacing value makes the
    // call fail without trying the shared group.
    EXPECT_FALSE(root.GetFramePixelSpacing(2, row, col));  // one value only

    int32_t width = 7, center = 7;
    // Frame 2 has no window group of its own, so the shared 40.5 and 350.5 are used and round half
    // to even, giving 40 and 350.
    EXPECT_TRUE(root.GetFrameWindow(2, width, center));  // shared: halves to even
    EXPECT_EQ(center, 40);
    EXPECT_EQ(width, 350);
    // Frame 1's center 41.5 rounds to 42 and is still written. Its width "abc" does not read, so
    // width becomes 0 and the call returns false.
    EXPECT_FALSE(root.GetFrameWindow(1, width, center));  // width does not read
    EXPECT_EQ(center, 42);
    EXPECT_EQ(width, 0);

    float slope = 9, intercept = 9;
    // Frame 1 has no rescale group of its own, so slope 1.5 and intercept -1024 come from the
    // shared item.
    EXPECT_TRUE(root.GetFrameRescale(1, slope, intercept));
    EXPECT_FLOAT_EQ(slope, 1.5f);
    EXPECT_FLOAT_EQ(intercept, -1024.0f);
    EXPECT_FALSE(root.GetFrameRescale(2, slope, intercept));
    EXPECT_FLOAT_EQ(slope, 0.0f);

    // A window that does not fit 32 bits is a range error.
    EnhancedTree big;
    // Sets the shared window center to 1e12, which lies outside int32_t. Frame 2 reads that shared
    // window.
    big.root.FindSequence(0x5200, 0x9229)->GetItem(1)->FindSequence(0x0028, 0x9132)->GetItem(1)->SetTagValue(
        {0x0028, 0x1050}, "1e12", "DS", "", "");
    EXPECT_THROW(big.root.GetFrameWindow(2, width, center), std::range_error);
}

TEST(DatasetQueries, FunctionalGroupsOfARealMultiFrameFile) {
    TdcmHdrObj tree(test::PydicomFile("liver_1frame.dcm"));
    ASSERT_EQ(tree.ReadError, "");
    EXPECT_FALSE(tree.IsEnhancedMultiFrame());  // a segmentation, not one of the four image classes
    std::string text;
    ASSERT_TRUE(tree.GetFramePosition(2, text));
    // Positions read from this file come back as text in exponent notation with six fraction
    // digits.
    EXPECT_EQ(text, "-2.352000e+02\\-2.268000e+02\\-1.276900e+02");
    ASSERT_TRUE(tree.GetFrameOrientation(3, text));  // from the shared groups
    EXPECT_EQ(text, "1.000000e+00\\0.000000e+00\\0.000000e+00\\0.000000e+00\\1.000000e+00\\0.000000e+00");
    // No position exists for frame 4.
    EXPECT_FALSE(tree.GetFramePosition(4, text));
    double row = 0, col = 0;
    ASSERT_TRUE(tree.GetFramePixelSpacing(1, row, col));
    EXPECT_DOUBLE_EQ(row, 0.810547);
    EXPECT_DOUBLE_EQ(col, 0.810547);
    int32_t width = 0, center = 0;
    EXPECT_FALSE(tree.GetFrameWindow(1, width, center));
    // With no window group the call returns false and sets center to -1.
    EXPECT_EQ(center, -1);
}

TEST(DatasetQueries, UltrasoundRegions) {
    TdcmHdrObj tree;
    // Builds a Sequence of Ultrasound Regions with four items. Each item holds inclusive x/y
    // bounds, X and Y unit codes (3 is centimetres and 12 degrees, per the expectations below) and
    // X and Y deltas as text.
    TdcmHdrObj* regions = tree.AddSequence(0x0018, 0x6011, "", "SQ", "", "");
    struct Region {
        int x0, y0, x1, y1, unitX, unitY;
        const char* dx;
        const char* dy;
    };
    for (const Region& r : {Region{0, 0, 100, 50, 3, 3, "0.01", "0.02"}, Region{0, 51, 100, 200, 4, 7, "0.5", "2"},
                            Region{101, 0, 200, 200, 3, 4, "0.01", "0.03"}, Region{201, 0, 300, 200, 12, 12, "x", "1"}}) {
        TdcmHdrObj* item = regions->AddItem();
        item->SetTagValue({0x0018, 0x6018}, std::to_string(r.x0), "UL", "", "");
        item->SetTagValue({0x0018, 0x601A}, std::to_string(r.y0), "UL", "", "");
        item->SetTagValue({0x0018, 0x601C}, std::to_string(r.x1), "UL", "", "");
        item->SetTagValue({0x0018, 0x601E}, std::to_string(r.y1), "UL", "", "");
        item->SetTagValue({0x0018, 0x6024}, std::to_string(r.unitX), "US", "", "");
        item->SetTagValue({0x0018, 0x6026}, std::to_string(r.unitY), "US", "", "");
        item->SetTagValue({0x0018, 0x602C}, r.dx, "FD", "", "");
        item->SetTagValue({0x0018, 0x602E}, r.dy, "FD", "", "");
    }
    struct Case {
        int x, y;
        bool found;
        double dx, dy;
        std::string units;
    };
    // Point (100,50) lies in region 1 and its cm deltas are multiplied by 10. Point (50,51) lies
    // in region 2, whose unit codes differ, so it gets no unit text. In region 3, X in cm scales
    // both deltas (0.03 becomes 0.3). In region 4, "x" leaves dx at -5. Point (301,10) matches no
    // region.
    const std::vector<Case> cases = {
        {100, 50, true, 0.1, 0.2, "mm"},      // bounds inclusive; centimetres become millimetres
        {0, 0, true, 0.1, 0.2, "mm"},
        {50, 51, true, 0.5, 2, ""},            // different unit codes: no unit text
        {101, 10, true, 0.1, 0.3, ""},         // X in cm: both deltas scaled, whatever Y is
        {250, 10, true, -5, 1, "\u00B0"},      // a delta that does not read keeps the caller's number
        {301, 10, false, -5, -5, "keep"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.x) + "," + std::to_string(c.y));
        // Sentinel values show which outputs the call overwrites and which it leaves alone.
        double dx = -5, dy = -5;
        std::string units = "keep";
        EXPECT_EQ(tree.GetUltrasoundRegion(c.x, c.y, dx, dy, units), c.found);
        EXPECT_NEAR(dx, c.dx, 1e-12);
        EXPECT_NEAR(dy, c.dy, 1e-12);
        EXPECT_EQ(units, c.units);
    }
    TdcmHdrObj none;
    double dx = 1, dy = 1;
    std::string units;
    // A tree without a region sequence finds no region.
    EXPECT_FALSE(none.GetUltrasoundRegion(0, 0, dx, dy, units));
}

}  // namespace
}  // namespace vex
