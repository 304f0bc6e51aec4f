// Private sequences past the reader's node limit: their further items are passed over, the read
// goes on exactly where it would have, and whether the file reads whole is judged as without the
// limit. Public sequences are never cut short.

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "ViewerPlugin/dicom/DatasetTree.h"
#include "tests/dicom/DicomBytes.h"
#include "tests/support/TestSupport.h"

namespace vex {
namespace {

using test::DicomBytes;

constexpr int kItems = 12;
constexpr int32_t kLimit = 5;

enum class TLayout { DefinedItems, UndefinedItems, NestedImplicit, SentAsUN, EmptyItems };

struct TLayoutCase {
    const char* name;
    TLayout layout;
};

// A file in explicit (or, for NestedImplicit, implicit) VR little endian: a private sequence
// (0009,1050) of kItems items, each holding (0009,1051) "ITEM<n>" and, nested, a sequence of one
// item; then a public sequence of kItems items and two elements after it. Gives the offsets where
// the private sequence begins and where it ends.
std::string MakeFile(TLayout layout, size_t& privateStart, size_t& privateEnd) {
    const bool implicit = layout == TLayout::NestedImplicit;
    DicomBytes file = DicomBytes::Part10(implicit ? "1.2.840.10008.1.2" : "1.2.840.10008.1.2.1");
    DicomBytes data;
    bool insideUN = false;  // the content of a sequence sent as UN is implicit VR
    auto element = [&](DicomBytes& into, uint16_t g, uint16_t e, const char* vr, const std::string& value) {
        if (implicit || insideUN) into.Implicit(g, e, value);
        else into.Explicit(g, e, vr, value);
    };
    element(data, 0x0008, 0x0016, "UI", std::string("1.2.840.10008.5.1.4.1.1.7") + '\0');
    element(data, 0x0009, 0x0010, "LO", "VEX TEST");
    privateStart = file.Size() + data.Size();
    if (implicit) data.Implicit(0x0009, 0x1050, "", 0xFFFFFFFF);
    else data.Explicit(0x0009, 0x1050, layout == TLayout::SentAsUN ? "UN" : "SQ", "", 0xFFFFFFFF);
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
        element(item, 0x0009, 0x1051, "LO", text);
        if (layout != TLayout::DefinedItems) {
            // A nested sequence of undefined length with one item of undefined length.
            if (implicitInside) item.Implicit(0x0009, 0x1052, "", 0xFFFFFFFF);
            else item.Explicit(0x0009, 0x1052, "SQ", "", 0xFFFFFFFF);
            item.Item();
            element(item, 0x0009, 0x1053, "LO", "IN");
            item.ItemEnd().SequenceEnd();
        }
        if (layout == TLayout::DefinedItems) {
            data.Item(static_cast<uint32_t>(item.Size())).Append(item);
        } else {
            data.Item().Append(item).ItemEnd();
        }
    }
    data.SequenceEnd();
    privateEnd = file.Size() + data.Size();
    insideUN = false;
    if (implicit) data.Implicit(0x0008, 0x1115, "", 0xFFFFFFFF);
    else data.Explicit(0x0008, 0x1115, "SQ", "", 0xFFFFFFFF);
    for (int i = 0; i < kItems; ++i) {
        DicomBytes item;
        element(item, 0x0008, 0x1150, "UI", std::string("1.2.3.") + std::to_string(i % 10));
        data.Item().Append(item).ItemEnd();
    }
    data.SequenceEnd();
    element(data, 0x0010, 0x0010, "PN", "AFTER^SEQUENCE");
    element(data, 0x0028, 0x0010, "US", std::string("\x04\x00", 2));
    return file.Append(data).Bytes();
}

// Whether the file reads whole, as the check of a received file judges it.
bool ReadsWhole(const TdcmHdrObj& tree) { return tree.ReadError.empty() && !tree.OpenAtEnd; }

class PrivateItemsPastTheLimit : public ::testing::TestWithParam<TLayoutCase> {};

TEST_P(PrivateItemsPastTheLimit, ArePassedOverAndTheReadGoesOnAsWithout) {
    size_t privateStart = 0, privateEnd = 0;
    const std::string bytes = MakeFile(GetParam().layout, privateStart, privateEnd);

    TdcmHdrObj all;
    all.PrivateNodeLimit = -1;
    all.LoadFromMemory(bytes);
    TdcmHdrObj limited;
    limited.PrivateNodeLimit = kLimit;
    limited.LoadFromMemory(bytes);
    for (TdcmHdrObj* tree : {&all, &limited}) {
        SCOPED_TRACE(tree == &all ? "without a limit" : "with the limit");
        EXPECT_EQ(tree->ReadError, "");
        EXPECT_FALSE(tree->OpenAtEnd);
        EXPECT_EQ(tree->GetElementValue(0x0010, 0x0010), "AFTER^SEQUENCE");
        EXPECT_EQ(tree->GetElementValue(0x0028, 0x0010), "4");
        TdcmHdrObj* publicSeq = tree->FindSequence(0x0008, 0x1115);
        ASSERT_NE(publicSeq, nullptr);
        EXPECT_EQ(publicSeq->ItemCount(), kItems);
        EXPECT_EQ(publicSeq->ItemsPassedOver, 0);
        EXPECT_EQ(publicSeq->GetItem(kItems)->GetElementValue(0x0008, 0x1150), "1.2.3.1");
        TdcmHdrObj* privateSeq = tree->FindSequence(0x0009, 0x1050);
        ASSERT_NE(privateSeq, nullptr);
        EXPECT_EQ(privateSeq->ItemCount() + privateSeq->ItemsPassedOver, kItems);
        EXPECT_EQ(tree->ItemsPassedOver, privateSeq->ItemsPassedOver);
        if (GetParam().layout != TLayout::EmptyItems) {
            EXPECT_EQ(privateSeq->GetItem(1)->GetElementValue(0x0009, 0x1051), "ITEM0");
            EXPECT_EQ(privateSeq->GetItem(privateSeq->ItemCount())->GetElementValue(0x0009, 0x1051),
                      "ITEM" + std::to_string(privateSeq->ItemCount() - 1));
        }
    }
    EXPECT_EQ(all.ItemsPassedOver, 0);
    EXPECT_GT(limited.ItemsPassedOver, 0);
    EXPECT_LE(limited.FindSequence(0x0009, 0x1050)->ItemCount(), kLimit);

    // pydicom sees the same items and the elements after them.
    test::ScopedTempDir dir;
    const std::string path = dir.Path() + "/items.dcm";
    std::ofstream(path, std::ios::binary) << bytes;
    const std::string script =
        "import pydicom, sys\n"
        "ds = pydicom.dcmread(sys.argv[1])\n"
        "print(len(ds[0x00091050].value), ds.PatientName, ds.Rows)\n";
    std::ofstream(dir.Path() + "/count.py") << script;
    const std::string seen = test::CommandOutput("/usr/bin/python3 '" + dir.Path() + "/count.py' '" + path + "' 2>&1");
    EXPECT_EQ(seen, std::to_string(kItems) + " AFTER^SEQUENCE 4\n");

    // Cut anywhere from the private sequence on, the file is judged whole or not as without the
    // limit; cut inside the private sequence past its first item header, it never is.
    for (size_t cut = privateStart; cut < bytes.size(); ++cut) {
        TdcmHdrObj a, b;
        a.PrivateNodeLimit = -1;
        b.PrivateNodeLimit = kLimit;
        a.LoadFromMemory(std::string_view(bytes).substr(0, cut));
        b.LoadFromMemory(std::string_view(bytes).substr(0, cut));
        ASSERT_EQ(ReadsWhole(a), ReadsWhole(b)) << "cut at " << cut << ": " << a.ReadError << " | " << b.ReadError;
        if (cut >= privateStart + 20 && cut < privateEnd) {
            EXPECT_FALSE(ReadsWhole(b)) << "cut at " << cut;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Layouts, PrivateItemsPastTheLimit,
                         ::testing::Values(TLayoutCase{"DefinedItems", TLayout::DefinedItems},
                                           TLayoutCase{"UndefinedItems", TLayout::UndefinedItems},
                                           TLayoutCase{"NestedImplicit", TLayout::NestedImplicit},
                                           TLayoutCase{"SentAsUN", TLayout::SentAsUN},
                                           TLayoutCase{"EmptyItems", TLayout::EmptyItems}),
                         [](const ::testing::TestParamInfo<TLayoutCase>& info) { return std::string(info.param.name); });

// The default limit: a real CT slice carrying a private sequence of many one-element items keeps
// a bounded tree, and everything else of the slice reads as without the limit.
TEST(PrivateItemsPastTheLimit, ADefaultReadOfManyTinyItemsStaysBounded) {
    const std::vector<unsigned char> raw = test::ReadFileBytes(test::PydicomFile("CT_small.dcm"));
    const std::string ct(raw.begin(), raw.end());
    ASSERT_FALSE(ct.empty());
    // After the last element of group 0009 below (0009,1050): CT_small's (0009,1031).
    const std::string marker("\x09\x00\x31\x10SH", 6);
    const size_t at = ct.find(marker);
    ASSERT_NE(at, std::string::npos);
    const size_t insert = at + 8;  // the element is empty
    constexpr int kMany = 3 * TdcmHdrObj::kPrivateNodeLimit;
    DicomBytes seq;
    seq.Explicit(0x0009, 0x1050, "SQ", "", 0xFFFFFFFF);
    DicomBytes item;
    item.Explicit(0x0009, 0x1051, "LO", "0123456789");
    for (int i = 0; i < kMany; ++i) seq.Item(static_cast<uint32_t>(item.Size())).Append(item);
    seq.SequenceEnd();
    const std::string bytes = ct.substr(0, insert) + seq.Bytes() + ct.substr(insert);

    TdcmHdrObj plain, many;
    plain.LoadFromMemory(ct);
    many.LoadFromMemory(bytes);
    EXPECT_EQ(many.ReadError, "");
    EXPECT_FALSE(many.OpenAtEnd);
    TdcmHdrObj* privateSeq = many.FindSequence(0x0009, 0x1050);
    ASSERT_NE(privateSeq, nullptr);
    EXPECT_EQ(privateSeq->ItemCount() + many.ItemsPassedOver, kMany);
    EXPECT_LE(privateSeq->ItemCount(), TdcmHdrObj::kPrivateNodeLimit);
    EXPECT_EQ(many.ElementCount(), plain.ElementCount() + 1);
    for (const TTag_Record tag : {TTag_Record{0x0008, 0x0018}, TTag_Record{0x0010, 0x0010}, TTag_Record{0x0028, 0x1052},
                                  TTag_Record{0x0009, 0x10E9}})
        EXPECT_EQ(many.GetElementValue(tag.Group, tag.Element), plain.GetElementValue(tag.Group, tag.Element));
    EXPECT_EQ(many.PixelDataLength, plain.PixelDataLength);
    EXPECT_EQ(many.PixelDataOffset, plain.PixelDataOffset + static_cast<int64_t>(seq.Size()));
}

}  // namespace
}  // namespace vex
