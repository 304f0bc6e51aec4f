// Content past the reader's node limit: further items of sequences (private or public, but the
// functional groups and encapsulated pixel data) and further private elements are passed over, the
// read goes on exactly where it would have, and whether the file reads whole is judged as without
// the limit. What the viewer reads of the dataset reads the same.

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "ViewerPlugin/dicom/DatasetTree.h"
#include "tests/dicom/DicomBytes.h"
#include "tests/dicom/ManyItems.h"
#include "tests/support/TestSupport.h"

namespace vex {
namespace {

using test::DicomBytes;

constexpr int kItems = 16;
constexpr int32_t kLimit = 5;
// Items of a sequence of the root that are kept whatever the limit (a label template names them).
constexpr int kAlwaysKept = 10;

enum class TLayout { DefinedItems, UndefinedItems, NestedImplicit, SentAsUN, EmptyItems, PrivateElements };

struct TLayoutCase {
    const char* name;
    TLayout layout;
    bool publicSequence;  // the long sequence is (0008,1140), else the private (0009,1050)
};

// A file in explicit (or, for NestedImplicit, implicit) VR little endian. Its long part starts at
// `longStart` and ends at `longEnd`: a sequence of kItems items, each holding an LO element
// "ITEM<n>" and, nested, a sequence of one item; or, for PrivateElements, kItems private elements
// of group 0011 (plain, empty, sequences of undefined length and sent as UN among them). Then a
// second sequence of the root, (0040,0275), of kItems items and two elements after it.
std::string MakeFile(const TLayoutCase& c, size_t& longStart, size_t& longEnd) {
    const TLayout layout = c.layout;
    const bool implicit = layout == TLayout::NestedImplicit;
    DicomBytes file = DicomBytes::Part10(implicit ? "1.2.840.10008.1.2" : "1.2.840.10008.1.2.1");
    DicomBytes data;
    bool insideUN = false;  // the content of a sequence sent as UN is implicit VR
    auto element = [&](DicomBytes& into, uint16_t g, uint16_t e, const char* vr, const std::string& value) {
        if (implicit || insideUN) into.Implicit(g, e, value);
        else into.Explicit(g, e, vr, value);
    };
    const uint16_t seqGroup = c.publicSequence ? 0x0008 : 0x0009, seqElement = c.publicSequence ? 0x1140 : 0x1050;
    const uint16_t valueGroup = c.publicSequence ? 0x0008 : 0x0009, valueElement = c.publicSequence ? 0x1030 : 0x1051;
    const uint16_t nestedGroup = c.publicSequence ? 0x0040 : 0x0009, nestedElement = c.publicSequence ? 0x0260 : 0x1052;
    element(data, 0x0008, 0x0016, "UI", std::string("1.2.840.10008.5.1.4.1.1.7") + '\0');
    element(data, 0x0009, 0x0010, "LO", "VEX TEST");
    longStart = file.Size() + data.Size();
    if (layout == TLayout::PrivateElements) {
        element(data, 0x0011, 0x0010, "LO", "VEX TEST");
        for (int i = 0; i < kItems; ++i) {
            const auto e = static_cast<uint16_t>(0x1000 + i);
            switch (i % 4) {
                case 0: element(data, 0x0011, e, "LO", "EL" + std::to_string(i % 10) + " "); break;
                case 1: element(data, 0x0011, e, "LO", ""); break;
                case 2:  // a private sequence of undefined length, one item
                    data.Explicit(0x0011, e, "SQ", "", 0xFFFFFFFF);
                    data.Item();
                    element(data, 0x0011, 0x1001, "LO", "IN");
                    data.ItemEnd().SequenceEnd();
                    break;
                default:  // the same sent as UN: implicit VR little endian inside
                    data.Explicit(0x0011, e, "UN", "", 0xFFFFFFFF);
                    data.Item();
                    data.Implicit(0x0011, 0x1001, "IN");
                    data.ItemEnd().SequenceEnd();
                    break;
            }
        }
    } else {
        if (implicit) data.Implicit(seqGroup, seqElement, "", 0xFFFFFFFF);
        else data.Explicit(seqGroup, seqElement, layout == TLayout::SentAsUN ? "UN" : "SQ", "", 0xFFFFFFFF);
        const bool implicitInside = implicit || layout == TLayout::SentAsUN;
        insideUN = layout == TLayout::SentAsUN;
        for (int i = 0; i < kItems; ++i) {
            if (layout == TLayout::EmptyItems) {
                data.Item(0);
                continue;
            }
            DicomBytes item;
            std::string text = "ITEM" + std::to_string(i);
            if (text.size() & 1) text += ' ';
            element(item, valueGroup, valueElement, "LO", text);
            if (layout != TLayout::DefinedItems) {
                // A nested sequence of undefined length with one item of undefined length.
                if (implicitInside) item.Implicit(nestedGroup, nestedElement, "", 0xFFFFFFFF);
                else item.Explicit(nestedGroup, nestedElement, "SQ", "", 0xFFFFFFFF);
                item.Item();
                element(item, valueGroup, valueElement, "LO", "IN");
                item.ItemEnd().SequenceEnd();
            }
            if (layout == TLayout::DefinedItems) {
                data.Item(static_cast<uint32_t>(item.Size())).Append(item);
            } else {
                data.Item().Append(item).ItemEnd();
            }
        }
        data.SequenceEnd();
        insideUN = false;
    }
    longEnd = file.Size() + data.Size();
    if (implicit) data.Implicit(0x0040, 0x0275, "", 0xFFFFFFFF);
    else data.Explicit(0x0040, 0x0275, "SQ", "", 0xFFFFFFFF);
    for (int i = 0; i < kItems; ++i) {
        DicomBytes item;
        element(item, 0x0040, 0x1001, "SH", "RP" + std::to_string(i % 10) + " ");
        data.Item().Append(item).ItemEnd();
    }
    data.SequenceEnd();
    element(data, 0x0010, 0x0010, "PN", "AFTER^SEQUENCE");
    element(data, 0x0028, 0x0010, "US", std::string("\x04\x00", 2));
    return file.Append(data).Bytes();
}

// Whether the file reads whole, as the check of a received file judges it.
bool ReadsWhole(const TdcmHdrObj& tree) { return tree.ReadError.empty() && !tree.OpenAtEnd; }

class NodeLimit : public ::testing::TestWithParam<TLayoutCase> {};

TEST_P(NodeLimit, ContentPastItIsPassedOverAndTheReadGoesOnAsWithout) {
    const TLayoutCase& c = GetParam();
    size_t longStart = 0, longEnd = 0;
    const std::string bytes = MakeFile(c, longStart, longEnd);
    const uint16_t seqGroup = c.publicSequence ? 0x0008 : 0x0009, seqElement = c.publicSequence ? 0x1140 : 0x1050;
    const uint16_t valueGroup = c.publicSequence ? 0x0008 : 0x0009, valueElement = c.publicSequence ? 0x1030 : 0x1051;
    const bool elements = c.layout == TLayout::PrivateElements;

    TdcmHdrObj all;
    all.NodeLimit = -1;
    all.LoadFromMemory(bytes);
    TdcmHdrObj limited;
    limited.NodeLimit = kLimit;
    limited.LoadFromMemory(bytes);
    for (TdcmHdrObj* tree : {&all, &limited}) {
        SCOPED_TRACE(tree == &all ? "without a limit" : "with the limit");
        EXPECT_EQ(tree->ReadError, "");
        EXPECT_FALSE(tree->OpenAtEnd);
        EXPECT_EQ(tree->GetElementValue(0x0010, 0x0010), "AFTER^SEQUENCE");
        EXPECT_EQ(tree->GetElementValue(0x0028, 0x0010), "4");
        EXPECT_EQ(tree->GetElementValue(0x0009, 0x0010), "VEX TEST");
        // The second sequence of the root keeps at least the items a label template may name.
        TdcmHdrObj* second = tree->FindSequence(0x0040, 0x0275);
        ASSERT_NE(second, nullptr);
        EXPECT_EQ(second->ItemCount() + second->ItemsPassedOver, kItems);
        ASSERT_GE(second->ItemCount(), kAlwaysKept);
        for (int i = 1; i <= kAlwaysKept; ++i)
            EXPECT_EQ(second->GetItem(i)->GetElementValue(0x0040, 0x1001), "RP" + std::to_string((i - 1) % 10));
        if (elements) {
            int kept = 0;
            for (int i = 0; i < kItems; ++i) {
                const auto e = static_cast<uint16_t>(0x1000 + i);
                const TdcmHdrObj* seq = tree->FindSequence(0x0011, e);
                if (tree->FindTag(0x0011, e) == nullptr && seq == nullptr) continue;
                ++kept;
                if (i % 4 == 0) {
                    EXPECT_EQ(tree->GetElementValue(0x0011, e), "EL" + std::to_string(i % 10));
                }
                if (i % 4 >= 2) {
                    ASSERT_NE(seq, nullptr) << i;
                    EXPECT_EQ(seq->GetItem(1)->GetElementValue(0x0011, 0x1001), "IN");
                }
            }
            EXPECT_EQ(kept + tree->ElementsPassedOver, kItems);
            EXPECT_EQ(tree->GetElementValue(0x0011, 0x0010), "VEX TEST");
        } else {
            TdcmHdrObj* seq = tree->FindSequence(seqGroup, seqElement);
            ASSERT_NE(seq, nullptr);
            EXPECT_EQ(seq->ItemCount() + seq->ItemsPassedOver, kItems);
            EXPECT_GE(tree->ItemsPassedOver, seq->ItemsPassedOver + second->ItemsPassedOver);
            EXPECT_EQ(tree->ElementsPassedOver, 0);
            ASSERT_GE(seq->ItemCount(), kAlwaysKept);
            if (c.layout != TLayout::EmptyItems) {
                for (int i = 1; i <= seq->ItemCount(); ++i)
                    EXPECT_EQ(seq->GetItem(i)->GetElementValue(valueGroup, valueElement), "ITEM" + std::to_string(i - 1));
            }
        }
    }
    EXPECT_EQ(all.ItemsPassedOver + all.ElementsPassedOver, 0);
    EXPECT_GT(limited.ItemsPassedOver + limited.ElementsPassedOver, 0);
    if (elements) {
        // (0009,0010) and (0011,0010) are the first two private elements kept.
        EXPECT_EQ(limited.ElementsPassedOver, kItems + 2 - kLimit);
    } else {
        // Past the first ten, nothing more of the long sequence is kept; the second one keeps ten.
        EXPECT_EQ(limited.FindSequence(seqGroup, seqElement)->ItemCount(), kAlwaysKept);
        EXPECT_EQ(limited.FindSequence(0x0040, 0x0275)->ItemCount(), kAlwaysKept);
    }

    // pydicom sees the same items (or elements) and the elements after them.
    test::ScopedTempDir dir;
    const std::string path = dir.Path() + "/items.dcm";
    std::ofstream(path, std::ios::binary) << bytes;
    const std::string script =
        "import pydicom, sys\n"
        "ds = pydicom.dcmread(sys.argv[1])\n"
        "n = len([e for e in ds if e.tag.group == 0x11]) if sys.argv[2] == 'e' else len(ds[int(sys.argv[2], 16)].value)\n"
        "print(n, len(ds[0x00400275].value), ds.PatientName, ds.Rows)\n";
    std::ofstream(dir.Path() + "/count.py") << script;
    char seqTag[16];
    std::snprintf(seqTag, sizeof seqTag, "%04X%04X", seqGroup, seqElement);
    const std::string seen = test::CommandOutput("/usr/bin/python3 '" + dir.Path() + "/count.py' '" + path + "' " +
                                                 (elements ? std::string("e") : std::string(seqTag)) + " 2>&1");
    EXPECT_EQ(seen, std::to_string(elements ? kItems + 1 : kItems) + " " + std::to_string(kItems) + " AFTER^SEQUENCE 4\n");

    // Cut anywhere from the long part on, the file is judged whole or not as without the limit;
    // cut inside a sequence of undefined length past its first item header, it never is.
    for (size_t cut = longStart; cut < bytes.size(); ++cut) {
        TdcmHdrObj a, b;
        a.NodeLimit = -1;
        b.NodeLimit = kLimit;
        a.LoadFromMemory(std::string_view(bytes).substr(0, cut));
        b.LoadFromMemory(std::string_view(bytes).substr(0, cut));
        ASSERT_EQ(ReadsWhole(a), ReadsWhole(b)) << "cut at " << cut << ": " << a.ReadError << " | " << b.ReadError;
        if (!elements && cut >= longStart + 20 && cut < longEnd) {
            EXPECT_FALSE(ReadsWhole(b)) << "cut at " << cut;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Layouts, NodeLimit,
    ::testing::Values(TLayoutCase{"PrivateDefinedItems", TLayout::DefinedItems, false},
                      TLayoutCase{"PrivateUndefinedItems", TLayout::UndefinedItems, false},
                      TLayoutCase{"PrivateNestedImplicit", TLayout::NestedImplicit, false},
                      TLayoutCase{"PrivateSentAsUN", TLayout::SentAsUN, false},
                      TLayoutCase{"PrivateEmptyItems", TLayout::EmptyItems, false},
                      TLayoutCase{"PublicDefinedItems", TLayout::DefinedItems, true},
                      TLayoutCase{"PublicUndefinedItems", TLayout::UndefinedItems, true},
                      TLayoutCase{"PublicNestedImplicit", TLayout::NestedImplicit, true},
                      TLayoutCase{"PublicSentAsUN", TLayout::SentAsUN, true},
                      TLayoutCase{"PublicEmptyItems", TLayout::EmptyItems, true},
                      TLayoutCase{"PrivateElements", TLayout::PrivateElements, false}),
    [](const ::testing::TestParamInfo<TLayoutCase>& info) { return std::string(info.param.name); });

// The functional groups are read by frame number and every fragment of encapsulated pixel data
// makes the picture: past the limit, none of their items is passed over, nested ones neither.
TEST(NodeLimitSpares, FunctionalGroupsAndPixelFragments) {
    DicomBytes file = DicomBytes::Part10("1.2.840.10008.1.2.4.70");
    DicomBytes data;
    data.Explicit(0x0008, 0x0016, "UI", std::string("1.2.840.10008.5.1.4.1.1.2.1") + '\0');
    // A long public sequence first: the limit is reached before the functional groups.
    data.Explicit(0x0008, 0x1140, "SQ", "", 0xFFFFFFFF);
    for (int i = 0; i < kItems; ++i) data.Item().Explicit(0x0008, 0x1160, "IS", "1 ").ItemEnd();
    data.SequenceEnd();
    data.Explicit(0x0028, 0x0008, "IS", std::to_string(kItems));
    for (uint16_t fg : {uint16_t(0x9229), uint16_t(0x9230)}) {
        data.Explicit(0x5200, fg, "SQ", "", 0xFFFFFFFF);
        for (int i = 0; i < (fg == 0x9229 ? 1 : kItems); ++i) {
            std::string pos = "0\\0\\" + std::to_string(i);
            if (pos.size() & 1) pos += ' ';
            data.Item().Explicit(0x0020, 0x9113, "SQ", "", 0xFFFFFFFF);
            data.Item().Explicit(0x0020, 0x0032, "DS", pos).ItemEnd().SequenceEnd();
            data.Explicit(0x0021, 0x0010, "LO", "VEX TEST").ItemEnd();  // a private element too
        }
        data.SequenceEnd();
    }
    data.Explicit(0x7FE0, 0x0010, "OB", "", 0xFFFFFFFF);
    data.Item(0);
    for (int i = 0; i < kItems; ++i) data.Item(4).Raw(std::string("\xFF\xD8\xFF\xD9", 4));
    data.SequenceEnd();
    const std::string bytes = file.Append(data).Bytes();

    TdcmHdrObj tree;
    tree.NodeLimit = kLimit;
    tree.LoadFromMemory(bytes);
    EXPECT_EQ(tree.ReadError, "");
    EXPECT_GT(tree.FindSequence(0x0008, 0x1140)->ItemsPassedOver, 0);
    const TdcmHdrObj* perFrame = tree.FindSequence(0x5200, 0x9230);
    ASSERT_NE(perFrame, nullptr);
    ASSERT_EQ(perFrame->ItemCount(), kItems);
    for (int frame = 1; frame <= kItems; ++frame) {
        std::string position;
        ASSERT_TRUE(tree.GetFramePosition(frame, position)) << frame;
        EXPECT_EQ(position, "0\\0\\" + std::to_string(frame - 1));
        EXPECT_EQ(perFrame->GetItem(frame)->GetElementValue(0x0021, 0x0010), "VEX TEST");
    }
    const TdcmHdrObj* fragments = tree.FindSequence(0x7FE0, 0x0010);
    ASSERT_NE(fragments, nullptr);
    EXPECT_EQ(fragments->ItemCount(), kItems + 1);
    EXPECT_EQ(fragments->ItemsPassedOver, 0);
}

// Each dataset keeps at most the limit of private elements: an item as well as the root (the
// first items of a sequence of the root are kept whatever the limit, not all their content).
TEST(NodeLimitSpares, PrivateElementsOfAnItemStopAtTheLimit) {
    DicomBytes file = DicomBytes::Part10("1.2.840.10008.1.2.1");
    DicomBytes data;
    data.Explicit(0x0008, 0x0016, "UI", std::string("1.2.840.10008.5.1.4.1.1.7") + '\0');
    data.Explicit(0x0008, 0x1140, "SQ", "", 0xFFFFFFFF);
    data.Item();
    data.Explicit(0x0008, 0x1155, "UI", "1.2.3.4 ");
    for (int i = 0; i < kItems; ++i) data.Explicit(0x0009, static_cast<uint16_t>(0x1000 + i), "LO", "AB");
    data.Explicit(0x0010, 0x0010, "PN", "IN^ITEM ");
    data.ItemEnd().SequenceEnd();
    data.Explicit(0x0010, 0x0010, "PN", "AFTER^SEQUENCE");
    const std::string bytes = file.Append(data).Bytes();

    TdcmHdrObj tree;
    tree.NodeLimit = kLimit;
    tree.LoadFromMemory(bytes);
    EXPECT_EQ(tree.ReadError, "");
    EXPECT_FALSE(tree.OpenAtEnd);
    const TdcmHdrObj* seq = tree.FindSequence(0x0008, 0x1140);
    ASSERT_NE(seq, nullptr);
    ASSERT_EQ(seq->ItemCount(), 1);
    const TdcmHdrObj* item = seq->GetItem(1);
    int kept = 0;
    for (int i = 0; i < kItems; ++i) kept += item->FindTag(0x0009, static_cast<uint16_t>(0x1000 + i)) != nullptr;
    EXPECT_EQ(kept, kLimit);
    EXPECT_EQ(tree.ElementsPassedOver, kItems - kLimit);
    EXPECT_EQ(item->GetElementValue(0x0008, 0x1155), "1.2.3.4");
    EXPECT_EQ(item->GetElementValue(0x0010, 0x0010), "IN^ITEM");
    EXPECT_EQ(tree.GetElementValue(0x0010, 0x0010), "AFTER^SEQUENCE");
}

// The nodes of a tree, the root not counted.
int64_t Nodes(const TdcmHdrObj& node) {
    int64_t n = 0;
    for (const TdcmGroup& g : node.GroupList())
        for (const TdcmElementEntry& e : g.Elements) n += 1 + (e.Sequence ? Nodes(*e.Sequence) : 0);
    for (const TdcmItemEntry& item : node.ItemList()) n += 1 + Nodes(*item.Node);
    return n;
}

using test::TMany;

class ManyInASlice : public ::testing::TestWithParam<test::TManyCase> {};

// With the default limit, a slice with N or 3N such items (or private elements) keeps the same
// nodes: what it keeps does not grow with the file, the rest is passed over and counted; every
// element of the plain slice's root reads the same, the pixel data where it now lies.
TEST_P(ManyInASlice, KeepsTheSameNodesWhateverTheirNumber) {
    const TMany kind = GetParam().kind;
    const std::vector<unsigned char> raw = test::ReadFileBytes(test::PydicomFile("CT_small.dcm"));
    TdcmHdrObj plain;
    plain.LoadFromMemory(std::string(raw.begin(), raw.end()));
    ASSERT_EQ(plain.ReadError, "");
    int64_t keptBefore = -1;
    for (int count : {2 * TdcmHdrObj::kNodeLimit, 6 * TdcmHdrObj::kNodeLimit}) {
        SCOPED_TRACE(count);
        const std::string bytes = test::WithMany(std::string(raw.begin(), raw.end()), kind, count);
        ASSERT_FALSE(bytes.empty());
        TdcmHdrObj many;
        many.LoadFromMemory(bytes);
        EXPECT_EQ(many.ReadError, "");
        EXPECT_FALSE(many.OpenAtEnd);
        const int64_t kept = Nodes(many);
        if (keptBefore >= 0) {
            EXPECT_EQ(kept, keptBefore);
        }
        keptBefore = kept;
        EXPECT_LE(kept, Nodes(plain) + TdcmHdrObj::kNodeLimit + 2);
        EXPECT_EQ(test::KeptOfMany(many, kind) + many.ItemsPassedOver + many.ElementsPassedOver, count);
        EXPECT_GT(many.ItemsPassedOver + many.ElementsPassedOver, 0);
        for (const TdcmGroup& g : plain.GroupList()) {
            for (const TdcmElementEntry& e : g.Elements) {
                const auto group = static_cast<int32_t>(g.Key), element = static_cast<int32_t>(e.Key);
                if (e.Sequence) {
                    const TdcmHdrObj* seq = many.FindSequence(group, element);
                    ASSERT_NE(seq, nullptr) << group << "," << element;
                    EXPECT_EQ(seq->ItemCount(), e.Sequence->ItemCount());
                    continue;
                }
                const TdcmTag* tag = many.FindTag(group, element);
                ASSERT_NE(tag, nullptr) << group << "," << element;
                EXPECT_EQ(tag->Value, e.Tag->Value) << group << "," << element;
                EXPECT_EQ(tag->VR, e.Tag->VR);
            }
        }
        EXPECT_EQ(many.PixelDataLength, plain.PixelDataLength);
        EXPECT_EQ(many.PixelDataOffset, plain.PixelDataOffset + static_cast<int64_t>(bytes.size() - raw.size()));
    }
}

INSTANTIATE_TEST_SUITE_P(Kinds, ManyInASlice, ::testing::ValuesIn(test::kManyCases),
                         [](const ::testing::TestParamInfo<test::TManyCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace vex
