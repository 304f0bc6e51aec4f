// The short texts of a tree's elements and nodes (keyword, VR, VM, private mark, item keys) are
// held once for all elements that carry the same dictionary text: every element still reads its
// own, whatever is written to another, copied or overwritten; a long public sequence reads every
// item whole.

#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "ViewerPlugin/dicom/DatasetTree.h"
#include "tests/dicom/DicomBytes.h"

namespace vex {
namespace {

using test::DicomBytes;

// A long Referenced Image Sequence: each item holds its own Referenced SOP Instance UID (longer
// than a short string's inline room) and Referenced Frame Number, and every 7th a private
// element; then elements after the sequence.
std::string ManyItemsFile(int items) {
    DicomBytes file = DicomBytes::Part10("1.2.840.10008.1.2.1");
    DicomBytes data;
    data.Explicit(0x0008, 0x0016, "UI", std::string("1.2.840.10008.5.1.4.1.1.2") + '\0');
    data.Explicit(0x0008, 0x1140, "SQ", "", 0xFFFFFFFF);
    for (int i = 0; i < items; ++i) {
        DicomBytes item;
        std::string uid = "1.2.826.0.1.3680043.2.9471.47." + std::to_string(i);
        if (uid.size() & 1) uid += '\0';
        std::string frame = std::to_string(i + 1);
        if (frame.size() & 1) frame += ' ';
        item.Explicit(0x0008, 0x1155, "UI", uid);
        item.Explicit(0x0008, 0x1160, "IS", frame);
        if (i % 7 == 0) item.Explicit(0x0009, 0x1001, "LO", "PRIVATE ");
        if (i % 2 == 0) data.Item().Append(item).ItemEnd();
        else data.Item(static_cast<uint32_t>(item.Size())).Append(item);
    }
    data.SequenceEnd();
    data.Explicit(0x0010, 0x0010, "PN", "AFTER^ITEMS ");
    return file.Append(data).Bytes();
}

TEST(DatasetTexts, ALongPublicSequenceReadsEveryItemWhole) {
    constexpr int kItems = 3001;
    TdcmHdrObj tree;
    tree.LoadFromMemory(ManyItemsFile(kItems));
    EXPECT_EQ(tree.ReadError, "");
    EXPECT_FALSE(tree.OpenAtEnd);
    EXPECT_EQ(tree.GetElementValue(0x0010, 0x0010), "AFTER^ITEMS");
    TdcmHdrObj* seq = tree.FindSequence(0x0008, 0x1140);
    ASSERT_NE(seq, nullptr);
    EXPECT_EQ(seq->Name, "ReferencedImageSequence");
    ASSERT_EQ(seq->ItemCount(), kItems);
    EXPECT_EQ(seq->ItemsPassedOver, 0);
    for (int i = 0; i < kItems; ++i) {
        SCOPED_TRACE("item " + std::to_string(i + 1));
        const TdcmItemEntry& entry = seq->ItemList()[static_cast<size_t>(i)];
        EXPECT_EQ(entry.Key, "Item_" + std::to_string(i + 1));
        TdcmHdrObj* item = entry.Node.get();
        ASSERT_EQ(item, seq->GetItem(i + 1));
        EXPECT_EQ(item->ItemIndex, i);
        EXPECT_EQ(item->ElementCount(), i % 7 == 0 ? 3 : 2);
        const TdcmTag* uid = item->FindTag(0x0008, 0x1155);
        const TdcmTag* frame = item->FindTag(0x0008, 0x1160);
        ASSERT_TRUE(uid && frame);
        EXPECT_EQ(uid->Value.substr(0, uid->Value.find('\0')), "1.2.826.0.1.3680043.2.9471.47." + std::to_string(i));
        EXPECT_EQ(item->GetElementValue(0x0008, 0x1160), std::to_string(i + 1));
        EXPECT_EQ(uid->Name, "ReferencedSOPInstanceUID");
        EXPECT_EQ(uid->VR, "UI");
        EXPECT_EQ(frame->Name, "ReferencedFrameNumber");
        EXPECT_EQ(frame->VR, "IS");
        EXPECT_EQ(frame->PrivateMark, "");
        EXPECT_EQ(frame->VM, "");
        EXPECT_EQ(frame->Owner, item);
        if (i % 7 == 0) {
            const TdcmTag* priv = item->FindTag(0x0009, 0x1001);
            ASSERT_NE(priv, nullptr);
            EXPECT_EQ(priv->Name, "PrivateAttribute");
            EXPECT_EQ(priv->PrivateMark, "Private Group");
            EXPECT_EQ(priv->VR, "LO");
            EXPECT_EQ(priv->Value, "PRIVATE ");
        }
    }
}

// Texts that the dictionary knows are shared between elements; those it does not are each
// element's own. Writing one element's text, overwriting it with the other kind, copying an
// element and letting the copy go never changes another element's.
TEST(DatasetTexts, EachElementKeepsItsOwnTextsWhateverHappensToAnother) {
    TdcmHdrObj tree;
    ASSERT_TRUE(tree.AddElement(0x0010, 0x0010, "A^B", "", "", ""));                  // dictionary
    ASSERT_TRUE(tree.AddElement(0x0010, 0x0020, "ID1", "LO", "PatientID", "1"));       // as given
    ASSERT_TRUE(tree.AddElement(0x0011, 0x1010, "X", "XY", "Our Own Name", "1-7"));    // unknown texts
    ASSERT_TRUE(tree.AddElement(0x0013, 0x1010, "Y", "XY", "Our Own Name", "1-7"));
    TdcmTag* name = tree.FindTag(0x0010, 0x0010);
    TdcmTag* id = tree.FindTag(0x0010, 0x0020);
    TdcmTag* own = tree.FindTag(0x0011, 0x1010);
    TdcmTag* other = tree.FindTag(0x0013, 0x1010);
    ASSERT_TRUE(name && id && own && other);
    EXPECT_EQ(name->Name, "PatientName");
    EXPECT_EQ(name->VR, "PN");
    EXPECT_EQ(name->VM, "1");
    EXPECT_EQ(own->Name, "Our Own Name");
    EXPECT_EQ(own->VR, "XY");
    EXPECT_EQ(own->VM, "1-7");
    EXPECT_EQ(own->PrivateMark, "Private Group");

    // Overwrites: a shared text by an own one and back, an own one by another.
    own->Name = "PatientName";
    name->Name = std::string("Renamed Here");
    other->Name = "Another Own Name";
    EXPECT_EQ(own->Name, "PatientName");
    EXPECT_EQ(name->Name, "Renamed Here");
    EXPECT_EQ(other->Name, "Another Own Name");
    EXPECT_EQ(id->Name, "PatientID");
    own->Name = "Our Own Name Again";
    own->Name = std::string_view(own->Name).substr(0, 7);  // from its own text
    EXPECT_EQ(own->Name, "Our Own");
    const TTagText& sameVM = other->VM;
    other->VM = sameVM;
    EXPECT_EQ(other->VM, "1-7");

    // A copy owns what it copied: the original may change or go.
    auto copy = std::make_unique<TdcmTag>(*other);
    other->Name.clear();
    EXPECT_EQ(copy->Name, "Another Own Name");
    EXPECT_TRUE(other->Name.empty());
    EXPECT_EQ(other->Name, "");
    TdcmTag second;
    second = *copy;
    copy.reset();
    EXPECT_EQ(second.Name, "Another Own Name");
    EXPECT_EQ(second.VR, "XY");
    EXPECT_EQ(second.VM, "1-7");
    std::ostringstream printed;
    printed << second.Name << '|' << second.VR;
    EXPECT_EQ(printed.str(), "Another Own Name|XY");

    // The tree's values are untouched by all of it.
    EXPECT_EQ(tree.GetElementValue(0x0010, 0x0010), "A^B");
    EXPECT_EQ(tree.GetElementValue(0x0013, 0x1010), "Y");
}

}  // namespace
}  // namespace vex
