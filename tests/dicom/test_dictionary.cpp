#include "ViewerPlugin/dicom/Dictionary.h"

#include <gtest/gtest.h>

#include <set>

namespace vex {
namespace {

// One expected lookup result; the int32_t fields let cases probe values outside 16 bits, such as
// -1 or 0x10010, and each such case pins down what comes back for it.
struct LookupCase {
    int32_t group;
    int32_t element;
    const char* name;  // expected name; the caller passes "Caller"
    // Two-character VR text as the lookup writes it, including the lower-case codes that some rows
    // carry as their single VR.
    const char* vr;
    // VM compared as plain text, e.g. "1-n", "3-3n" or "16".
    const char* vm;
};

// Blocks group the cases by the rule they exercise; each row is looked up on its own with freshly
// seeded outputs, so row order carries no meaning.
const LookupCase kCases[] = {
    // Telling rows of the registry.
    {0x0000, 0x0000, "GenericGroupLength", "UL", "1"},
    {0x0002, 0x0001, "FileMetaInformationVersion", "OB", "1"},
    {0x0008, 0x0005, "SpecificCharacterSet", "CS", "1-n"},
    {0x0008, 0x0008, "ImageType", "CS", "1-n"},
    {0x0010, 0x0010, "PatientName", "PN", "1"},
    {0x0010, 0x0030, "PatientsBirthDate", "DA", "1"},
    {0x0010, 0x1010, "PatientsAge", "AS", "1"},
    {0x0018, 0x1600, "ShutterShape", "CS", "1-3"},
    {0x0018, 0x6011, "SequenceOfUltrasoundRegions", "SQ", "1"},
    {0x0018, 0x9328, "ExposureTimeInms", "FD", "1"},
    {0x0018, 0x9345, "CTDIvol", "FD", "1"},
    {0x0028, 0x0010, "Rows", "US", "1"},
    {0x0028, 0x0120, "PixelPaddingValue", "SS", "1"},
    {0x0028, 0x3006, "LUTData", "OW", "1-n"},
    {0x3006, 0x0050, "ContourData", "DS", "3-3n"},
    {0x3006, 0x00C6, "FrameOfReferenceTransformationMatrix", "DS", "16"},
    {0x5600, 0x0020, "SpectroscopyData", "OF", "1"},
    {0x7FE0, 0x0010, "PixelData", "ox", "1"},
    {0xFFFC, 0xFFFC, "DataSetTrailingPadding", "OB", "1"},
    {0xFFFE, 0xE000, "Item", "na", "1"},
    {0xFFFE, 0xE00D, "ItemDelimitationItem", "na", "1"},
    {0xFFFE, 0xE0DD, "SequenceDelimitationItem", "na", "1"},
    // Old group-length names; groups without one.
    {0x0018, 0x0000, "AcquisitionGroupLength", "UL", "1"},
    {0x0028, 0x0000, "ImagePresentationGroupLength", "UL", "1"},
    {0x0050, 0x0000, "XRayAngioDeviceGroupLength", "UL", "1"},
    {0x1000, 0x0000, "ACR_NEMA_2C_CodeTableGroupLength", "UL", "1"},
    {0x7F00, 0x0000, "ACR_NEMA_2C_VariablePixelDataGroupLength", "UL", "1"},
    {0x7FE0, 0x0000, "PixelDataGroupLength", "UL", "1"},
    {0x0012, 0x0000, "Caller", "UN", "1"},
    {0x3008, 0x0000, "Caller", "UN", "1"},
    {0x0000, 0x0001, "ACR_NEMA_CommandGroupLengthToEnd", "UL", "1"},
    {0x0008, 0x0001, "ACR_NEMA_IdentifyingGroupLengthToEnd", "UL", "1"},
    // Group 0001.
    {0x0001, 0x0000, "IllegalGroupLength", "UL", "1"},
    {0x0001, 0x0001, "IllegalGroupLengthToEnd", "UL", "1"},
    {0x0001, 0x0010, "IllegalPrivateCreator", "LO", "1"},
    {0x0001, 0x0020, "PrivateAttribute", "UN", "1"},
    // ACR-NEMA and other retired prefixes.
    {0x0020, 0x0030, "ACR_NEMA_ImagePosition", "DS", "3"},
    {0x0028, 0x0005, "ACR_NEMA_ImageDimensions", "US", "1"},
    {0x0028, 0x0400, "ACR_NEMA_2C_TransformLabel", "CS", "1"},
    {0x7F00, 0x0010, "ACR_NEMA_2C_VariablePixelData", "ox", "1"},
    {0x0020, 0x3100, "ACR_NEMA_SourceImageID", "LO", "1-n"},
    {0x0020, 0x3101, "Caller", "UN", "1"},
    {0x1000, 0x0010, "ACR_NEMA_2C_EscapeTriplet", "US", "3"},
    {0x1000, 0x0015, "ACR_NEMA_2C_ShiftTableTriplet", "US", "3"},
    {0x1000, 0x0016, "Caller", "UN", "1"},
    {0x0008, 0x2110, "RETIRED_LossyImageCompression", "CS", "1"},
    {0x0018, 0x9096, "RETIRED_ParallelReductionFactorInPlane", "FD", "1"},
    {0x0040, 0xDB06, "RETIRED_TemplateVersion", "DT", "1"},
    {0x2040, 0x0500, "RETIRED_ReferencedImageBoxSequence", "SQ", "1"},
    // Keywords the table writes as two adjacent literals come back whole.
    {0x0018, 0x9911, "PatientSpeci" "ficationSequence", "SQ", "1"},
    {0x300A, 0x0082, "BeamDoseSpeci" "ficationPoint", "DS", "3"},
    // Private rows of the presentation states.
    {0x0009, 0x0000, "PrivateGroupLength", "UL", "1"},
    {0x0009, 0x0001, "PrivateGroupLengthToEnd", "UL", "1"},
    {0x0009, 0x0010, "PrivateCreator", "LO", "1"},
    {0x0009, 0x0100, "TAVPrivateFilterSharpen", "US", "1"},
    {0x0009, 0x0101, "TAVPrivateFilterSoften", "US", "1"},
    {0x0009, 0x0102, "TAVPrivateFilterEdgeEnhance", "US", "1"},
    {0x0009, 0x0103, "TAVPrivateFilterBlur", "US", "1"},
    {0x0009, 0x0104, "TAVPrivateFilterLowPass", "US", "1"},
    {0x0009, 0x0105, "TAVPrivateFilterHighPass", "US", "1"},
    {0x0009, 0x0200, "TAVPrivateColorScheme", "US", "1"},
    {0x0009, 0x1010, "TAVPrivateReferencedFilename", "UT", "1"},
    {0x0009, 0x3000, "TAVPrivatePRSequence", "SQ", "1"},
    {0x0009, 0x0999, "PrivateAttribute", "UN", "1"},
    {0x0071, 0x0030, "TAVPrivatePRFilename", "UT", "1"},
    {0x0071, 0x0120, "TAVPrivateMeasurementData", "UT", "1"},
    {0x0071, 0x0010, "PrivateAttribute", "UN", "1"},
    {0x0071, 0x0090, "PrivateAttribute", "UN", "1"},
    {0x0071, 0x0130, "PrivateAttribute", "UN", "1"},
    // Repeating groups match at their first member only.
    {0x6000, 0x3000, "OverlayData", "OW", "1"},
    {0x6002, 0x3000, "Caller", "UN", "1"},
    {0x6000, 0x0010, "OverlayRows", "US", "1"},
    {0x5000, 0x3000, "CurveData", "ox", "1"},
    {0x5000, 0x200C, "AudioSampleData", "ox", "1"},
    {0x5002, 0x3000, "Caller", "UN", "1"},
    {0x7F02, 0x0010, "Caller", "UN", "1"},
    // Odd groups and unknown tags.
    {0x0029, 0x1010, "PrivateAttribute", "UN", "1"},
    {0x0022, 0xF001, "Caller", "UN", "1"},
    // Groups the whole registry brings: an implicit VR file reads its sequences by them.
    {0x0022, 0x0001, "LightPathFilterPassThroughWavelength", "US", "1"},
    {0x0062, 0x0002, "SegmentSequence", "SQ", "1"},
    {0x0048, 0x021A, "PlanePositionSlideSequence", "SQ", "1"},
    {0x0018, 0x0001, "Caller", "UN", "1"},
    {0x0010, 0x0010 + 0x10000, "Caller", "UN", "1"},
    {0x0010, -1, "Caller", "UN", "1"},
    {-1, 0x0010, "PrivateAttribute", "UN", "1"},
    {0x10010, 0x0010, "Caller", "UN", "1"},
    // One VR where the registry allows a choice.
    {0x0028, 0x0106, "SmallestImagePixelValue", "SS", "1"},
    {0x0028, 0x0107, "LargestImagePixelValue", "SS", "1"},
    {0x0028, 0x0108, "SmallestPixelValueInSeries", "SS", "1"},
    {0x0028, 0x0109, "LargestPixelValueInSeries", "SS", "1"},
    {0x0028, 0x0110, "SmallestImagePixelValueInPlane", "SS", "1"},
    {0x0028, 0x0111, "LargestImagePixelValueInPlane", "SS", "1"},
    {0x0028, 0x3002, "LUTDescriptor", "SS", "3"},
    {0x0028, 0x0071, "ACR_NEMA_2C_PerimeterValue", "xs", "1"},
    {0x0028, 0x0104, "ACR_NEMA_SmallestValidPixelValue", "xs", "1"},
    {0x0028, 0x0105, "ACR_NEMA_LargestValidPixelValue", "xs", "1"},
    {0x0028, 0x1100, "ACR_NEMA_GrayLookupTableDescriptor", "xs", "3"},
    {0x0028, 0x1101, "RedPaletteColorLookupTableDescriptor", "xs", "3"},
    {0x0028, 0x1102, "GreenPaletteColorLookupTableDescriptor", "xs", "3"},
    {0x0028, 0x1103, "BluePaletteColorLookupTableDescriptor", "xs", "3"},
    {0x0028, 0x1200, "ACR_NEMA_GrayLookupTableData", "xs", "1-n"},
    {0x0040, 0x9211, "RealWorldValueLastValueMapped", "xs", "1"},
    {0x0040, 0x9216, "RealWorldValueFirstValueMapped", "xs", "1"},
    {0x0060, 0x3004, "HistogramFirstBinValue", "xs", "1"},
    {0x0060, 0x3006, "HistogramLastBinValue", "xs", "1"},
    {0x5400, 0x0110, "ChannelMinimumValue", "ox", "1"},
    {0x5400, 0x0112, "ChannelMaximumValue", "ox", "1"},
    {0x5400, 0x100A, "WaveformPaddingValue", "ox", "1"},
    {0x5400, 0x1010, "WaveformData", "ox", "1"},
};

TEST(Dictionary, LookupTable)
{
    // Runs every case in one test, so a failing row is identified only by the trace below.
    for (const auto& c : kCases) {
        // Labels failures with the tag in hex: group 0x0028, element 0x0106 shows as "(28,106)",
        // since std::hex drops leading zeros.
        SCOPED_TRACE(testing::Message() << std::hex << "(" << c.group << "," << c.element << ")");
        // Seeded outputs reveal which values the lookup wrote: for an unknown tag such as
        // (0x0022,0xF001) the name stays "Caller" while VR becomes "UN" and VM "1".
        std::string name = "Caller", vr = "??", vm = "??";
        DictionaryLookup(c.group, c.element, name, vr, vm);
        EXPECT_EQ(name, c.name);
        EXPECT_EQ(vr, c.vr);
        EXPECT_EQ(vm, c.vm);
    }
}

// The look-up relies on a strictly sorted table; the groups of the older table are all served,
// odd groups only by the viewer's own rows, and every VR is two characters, with no registry
// choice ("US or SS") left over.
TEST(Dictionary, TableIsSortedWithOneVrPerRow)
{
    // Groups that must each appear in at least one row; the last check also wants more distinct
    // groups than these, so the table must reach beyond this list.
    const std::set<uint16_t> groups = {
        0x0000, 0x0001, 0x0002, 0x0004, 0x0008, 0x0009, 0x0010, 0x0012, 0x0018, 0x0020, 0x0028,
        0x0032, 0x0038, 0x003A, 0x0040, 0x0042, 0x0050, 0x0054, 0x0060, 0x0070, 0x0071, 0x0088,
        0x0100, 0x0400, 0x1000, 0x1010, 0x2000, 0x2010, 0x2020, 0x2030, 0x2040, 0x2050, 0x2100,
        0x2110, 0x2120, 0x2130, 0x3002, 0x3004, 0x3006, 0x3008, 0x300A, 0x300C, 0x300E, 0x4000,
        0x4008, 0x4FFE, 0x5000, 0x5200, 0x5400, 0x5600, 0x6000, 0x7F00, 0x7FE0, 0xFFFA, 0xFFFC,
        0xFFFE};
    // Stops here on an empty table, where every per-row check below would pass without checking
    // anything.
    ASSERT_GT(detail::kDictionaryRowCount, 0u);
    // Only read from the second row on, so its zero start never constrains the first key.
    uint32_t previous = 0;
    std::set<uint16_t> seen;
    for (std::size_t i = 0; i < detail::kDictionaryRowCount; ++i) {
        const auto& row = detail::kDictionaryRows[i];
        // Packs group above element so one unsigned compare orders by group, then element:
        // (0x0028,0x0010) gives 0x00280010, which must follow (0x0018,0xFFFF) = 0x0018FFFF.
        const uint32_t key = (uint32_t(row.group) << 16) | row.element;
        if (i > 0) {
            // Strict less-than fails on a repeated tag as well as on a descending one.
            EXPECT_LT(previous, key) << "row " << i;
        }
        previous = key;
        seen.insert(row.group);
        // Odd groups are accepted only for 0x0001, 0x0009 and 0x0071, whose rows the lookup cases
        // above name.
        if (row.group & 1) {
            EXPECT_TRUE(row.group == 0x0001 || row.group == 0x0009 || row.group == 0x0071) << std::hex << row.group;
        }
        // Exactly two characters rules out both an empty VR and a leftover choice such as "US or
        // SS".
        EXPECT_EQ(std::string(row.vr).size(), 2u) << row.keyword;
        // SelectorUNValue is the one keyword allowed to carry UN as its VR.
        if (std::string(row.keyword) != "SelectorUNValue") {
            EXPECT_NE(std::string(row.vr), "UN") << row.keyword;
        }
        EXPECT_FALSE(std::string(row.keyword).empty());
    }
    // Each listed group must have been seen; the message prints a missing group in hex.
    for (uint16_t g : groups) EXPECT_TRUE(seen.count(g)) << std::hex << g;
    // Strictly greater, so at least one group outside the list is present.
    EXPECT_GT(seen.size(), groups.size());
}

}  // namespace
}  // namespace vex
