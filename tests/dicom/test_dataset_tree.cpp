// The dataset tree: keys and order, adding and overwriting, sequences and items, deletion, the
// file-name resolution and the "same file" check.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fcntl.h>

#include <string>
#include <vector>

#include "ViewerPlugin/dicom/DatasetTree.h"
#include "tests/dicom/DicomBytes.h"
#include "tests/support/TestSupport.h"

namespace vex {
namespace {

std::vector<std::string> Keys(TdcmHdrObj& node) {
    std::vector<std::string> keys;
    for (const auto& g : node.GroupList())
        for (const auto& e : g.Elements)
            keys.push_back(TdcmHdrObj::MakeKey(static_cast<int32_t>(g.Key)) + TdcmHdrObj::MakeKey(static_cast<int32_t>(e.Key)));
    return keys;
}

TEST(DatasetTree, KeysAreUpperHexAndElementsStaySorted) {
    EXPECT_EQ(TdcmHdrObj::MakeKey(0x7FE0), "$7FE0");
    EXPECT_EQ(TdcmHdrObj::MakeKey(0x0008), "$0008");
    EXPECT_EQ(TdcmHdrObj::MakeKey(0x103E), "$103E");
    EXPECT_EQ(TdcmHdrObj::MakeKey(0), "$0000");

    TdcmHdrObj tree;
    for (auto [g, e] : std::vector<std::pair<int, int>>{{0x7FE0, 0x0010}, {0x0028, 0x0011}, {0x0010, 0x0010}, {0x0008, 0x0060},
                                                         {0x0028, 0x0010}, {0x0008, 0x0016}})
        ASSERT_TRUE(tree.AddElement(g, e, "v", "CS", "", ""));
    EXPECT_EQ(Keys(tree), (std::vector<std::string>{"$0008$0016", "$0008$0060", "$0010$0010", "$0028$0010", "$0028$0011",
                                                     "$7FE0$0010"}));
    int32_t g = 0, e = 0;
    ASSERT_TRUE(tree.GetFirstElement(g, e));
    EXPECT_EQ(g, 0x0008);
    EXPECT_EQ(e, 0x0016);
    EXPECT_EQ(tree.ElementCount(), 6);
    EXPECT_TRUE(tree.Locate("$0028", "$0011"));
    EXPECT_FALSE(tree.Locate("$0028", "$0012"));
}

TEST(DatasetTree, AddElementOverwritesAndFillsFromTheDictionary) {
    TdcmHdrObj tree;
    ASSERT_TRUE(tree.AddElement(0x0010, 0x0020, "first", "LO", "Given", "1"));
    ASSERT_TRUE(tree.AddElement(0x0010, 0x0020, "second", "SH", "Other", "2"));
    EXPECT_EQ(tree.ElementCount(), 1);
    TdcmTag* tag = tree.FindTag(0x0010, 0x0020);
    ASSERT_NE(tag, nullptr);
    EXPECT_EQ(tag->Value, "second");
    EXPECT_EQ(tag->VR, "SH");
    EXPECT_EQ(tag->Name, "Other");
    EXPECT_EQ(tag->Owner, &tree);

    // An empty VR takes VR, name and VM from the dictionary, even when a name was given.
    ASSERT_TRUE(tree.AddElement(0x0028, 0x0010, "512", "", "MyRows", "9"));
    tag = tree.FindTag(0x0028, 0x0010);
    EXPECT_EQ(tag->VR, "US");
    EXPECT_EQ(tag->Name, "Rows");
    EXPECT_EQ(tag->VM, "1");
    EXPECT_EQ(tag->PrivateMark, "");

    ASSERT_TRUE(tree.AddElement(0x0029, 0x1010, "x", "", "", ""));
    tag = tree.FindTag(0x0029, 0x1010);
    EXPECT_EQ(tag->PrivateMark, "Private Group");
    EXPECT_EQ(tag->Name, "PrivateAttribute");
    EXPECT_EQ(tag->VR, "UN");
}

TEST(DatasetTree, SequencesItemsAndUniqueItemKeys) {
    TdcmHdrObj tree;
    EXPECT_EQ(tree.AddItem(), nullptr);  // not a sequence
    TdcmHdrObj* seq = tree.AddSequence(0x0008, 0x1115, "d", "SQ", "", "1");
    ASSERT_NE(seq, nullptr);
    EXPECT_TRUE(seq->IsSequence);
    EXPECT_EQ(seq->Name, "ReferencedSeriesSequence");
    EXPECT_EQ(seq->Parent, &tree);
    EXPECT_EQ(tree.LastSequence, seq);
    // The same key again reuses the node; a key holding a plain element yields the last sequence.
    EXPECT_EQ(tree.AddSequence(0x0008, 0x1115, "again", "SQ", "", "1"), seq);
    EXPECT_EQ(seq->Description, "again");
    tree.AddElement(0x0010, 0x0010, "Doe^John", "PN", "", "");
    EXPECT_EQ(tree.AddSequence(0x0010, 0x0010, "x", "SQ", "", ""), seq);
    EXPECT_NE(tree.FindTag(0x0010, 0x0010), nullptr);
    // An element added under a sequence's key leaves the sequence alone.
    EXPECT_TRUE(tree.AddElement(0x0008, 0x1115, "v", "CS", "", ""));
    EXPECT_EQ(tree.FindSequence(0x0008, 0x1115), seq);

    TdcmHdrObj* i1 = seq->AddItem();
    TdcmHdrObj* i2 = seq->AddItem();
    TdcmHdrObj* i3 = seq->AddItem();
    ASSERT_TRUE(i1 && i2 && i3);
    EXPECT_TRUE(i1->IsItem);
    EXPECT_EQ(i1->Parent, seq);
    EXPECT_EQ(i1->ItemIndex, 0);
    EXPECT_EQ(seq->CurItem, 2);
    ASSERT_TRUE(seq->DeleteItem(1));
    EXPECT_FALSE(seq->DeleteItem(0));
    EXPECT_FALSE(seq->DeleteItem(3));
    ASSERT_EQ(seq->ItemCount(), 2);
    EXPECT_EQ(seq->ItemList()[0].Key, "Item_2");
    EXPECT_EQ(seq->ItemList()[1].Key, "Item_3");
    EXPECT_EQ(seq->GetItem(1)->ItemIndex, 1);  // no renumbering
    // A new item never repeats a key still in use.
    seq->AddItem();
    EXPECT_EQ(seq->ItemList()[2].Key, "Item_4");

    EXPECT_EQ(tree.GetElementValue(0x0008, 0x1115), "SEQUENCE");
    EXPECT_EQ(tree.GetElementValue(0x0008, 0x1116), "");
    TdcmTag* tag = nullptr;
    TdcmHdrObj* found = nullptr;
    EXPECT_FALSE(tree.FindElement(0x0008, 0x1115, tag, found));
    EXPECT_EQ(found, seq);
    EXPECT_TRUE(tree.FindElement(0x0010, 0x0010, tag, found));
    EXPECT_EQ(found, nullptr);
    EXPECT_EQ(tag->Value, "Doe^John");

    seq->Clear();
    EXPECT_EQ(seq->ItemCount(), 0);
    EXPECT_TRUE(seq->IsSequence);
}

TEST(DatasetTree, DeletionRemovesEmptyGroupsAndTrimsDisplayValues) {
    TdcmHdrObj tree;
    tree.AddElement(0x0008, 0x0060, " CT \0", "CS", "", "");
    tree.AddElement(0x0010, 0x0010, "Doe", "PN", "", "");
    tree.AddElement(0x0020, 0x000D, "1.2", "UI", "", "");
    EXPECT_EQ(tree.GetElementValue(0x0008, 0x0060), "CT");
    ASSERT_TRUE(tree.DeleteElement(0x0010, 0x0010));
    EXPECT_FALSE(tree.DeleteElement(0x0010, 0x0010));
    ASSERT_EQ(tree.GroupList().size(), 2u);
    EXPECT_EQ(tree.GroupList()[1].Key, 0x0020u);
    ASSERT_TRUE(tree.DeleteElement(0x0020, 0x000D));
    EXPECT_EQ(tree.CurGroup, 0);  // clamped to the last remaining group
    tree.Clear();
    EXPECT_EQ(tree.ElementCount(), 0);
    EXPECT_FALSE(tree.DeleteCurrent());
}

std::string SmallFile(const std::string& patientName) {
    std::string pn = patientName;
    if (pn.size() & 1) pn += ' ';
    return test::DicomBytes::Part10("1.2.840.10008.1.2.1").Explicit(0x0010, 0x0010, "PN", pn).Bytes();
}

void Write(const std::string& path, const std::string& bytes) {
    test::WriteFileBytes(path, std::vector<unsigned char>(bytes.begin(), bytes.end()));
}

TEST(DatasetTree, FilenameResolutionCutsTheFrameSuffixBeforeTheExtension) {
    struct Case {
        std::vector<std::string> files;
        std::string name;
        std::string read;  // "" = nothing read, tree empty
    };
    const std::vector<Case> cases = {
        {{"x.dcm"}, "x.dcm", "x.dcm"},
        {{"x.dcm"}, "x.dcm#FRM3", "x.dcm"},
        {{"x"}, "x.dcm#FRM3", "x"},
        {{"x", "x.dcm"}, "x.dcm#FRM3", "x.dcm"},
        {{"x"}, "x.dcm", "x"},
        // Cache files are named by UID: the frame suffix never turns into an extension.
        {{"1.2.3", "1.2.3.4"}, "1.2.3.4#FRM2", "1.2.3.4"},
        {{"1.2.3"}, "1.2.3.4#FRM2", ""},
        {{"1.2.3"}, "1.2.3.4", ""},
        {{"1.2.3.4#FRM2"}, "1.2.3.4#FRM2", "1.2.3.4#FRM2"},
        {{}, "missing.dcm", ""},
    };
    for (const Case& c : cases) {
        test::ScopedTempDir dir;
        for (const auto& f : c.files) Write(dir.File(f), SmallFile(f));
        TdcmHdrObj tree;
        tree.AddElement(0x0008, 0x0060, "OLD", "CS", "", "");
        tree.SetFilename(dir.File(c.name));
        SCOPED_TRACE(c.name);
        if (c.read.empty()) {
            EXPECT_EQ(tree.Filename, "");
            EXPECT_EQ(tree.ElementCount(), 0);
        } else {
            EXPECT_EQ(tree.Filename, dir.File(c.read));
            std::string expected = c.read;
            if (expected.size() & 1) expected += ' ';
            EXPECT_EQ(tree.FindTag(0x0010, 0x0010)->Value, expected);
            EXPECT_EQ(tree.FindTag(0x0008, 0x0060), nullptr);
        }
    }
}

void SetMtime(const std::string& path, time_t sec, long nsec) {
    timespec times[2] = {{sec, nsec}, {sec, nsec}};
    ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

// A file is read again unless its name holds the very file read: a copy written over it or
// renamed into its place with the old size and times is another object.
TEST(DatasetTree, SameFileIsSkippedOnlyWhileTheNameHoldsTheFileRead) {
    test::ScopedTempDir dir;
    const std::string path = dir.File("img");
    Write(path, SmallFile("AAAA"));
    SetMtime(path, 1700000000, 100);
    TdcmHdrObj tree(path, 0);
    ASSERT_EQ(tree.FindTag(0x0010, 0x0010)->Value, "AAAA");

    // Unchanged: the tree is kept as it is (nothing is read).
    tree.FindTag(0x0010, 0x0010)->Value = "KEPT";
    tree.SetFilename(path);
    EXPECT_EQ(tree.FindTag(0x0010, 0x0010)->Value, "KEPT");

    // Same size, same times: written over in place, then renamed into place.
    const std::string b = SmallFile("BBBB");
    ASSERT_TRUE(test::ReplaceFile(path, {b.begin(), b.end()}, test::TReplaceKind::WrittenOverStamp));
    tree.SetFilename(path);
    EXPECT_EQ(tree.FindTag(0x0010, 0x0010)->Value, "BBBB");
    const std::string c = SmallFile("CCCC");
    ASSERT_TRUE(test::ReplaceFile(path, {c.begin(), c.end()}, test::TReplaceKind::RenamedInto));
    tree.SetFilename(path);
    EXPECT_EQ(tree.FindTag(0x0010, 0x0010)->Value, "CCCC");

    // One nanosecond later: read again.
    tree.FindTag(0x0010, 0x0010)->Value = "KEPT";
    SetMtime(path, 1700000000, 101);
    tree.SetFilename(path);
    EXPECT_EQ(tree.FindTag(0x0010, 0x0010)->Value, "CCCC");

    // Same time, other size: read again.
    Write(path, SmallFile("DDDDDD"));
    SetMtime(path, 1700000000, 101);
    tree.SetFilename(path);
    EXPECT_EQ(tree.FindTag(0x0010, 0x0010)->Value, "DDDDDD");
}

}  // namespace
}  // namespace vex
