#pragma once
// The dataset tree: one DICOM dataset held in memory as groups of elements keyed by their numbers,
// with nested sequences whose items are datasets of the same kind. Every value is 8-bit text
// (raw bytes in a std::string; numeric VRs read from files as "\"-separated decimal text).
//
// One class, TdcmHdrObj, plays three roles: a dataset (the root, or an item's content), a sequence
// node and an item node. The system's own DICOM file reader (DicomReader.cpp) fills a root from a
// file; the query operations (DatasetQueries.cpp) and the small tree operations (BaseObjects.cpp)
// complete the public interface.
//
// The tree has no lock: whoever shares one tree between threads serialises access to it.

#include <cstdint>
#include <iosfwd>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "ViewerPlugin/dicom/BaseObjects.h"
#include "platform/FileIdentity.h"

namespace vex {

class TdcmHdrObj;

// A tag constant: group and element.
struct TTag_Record {
    int32_t Group = 0;
    int32_t Element = 0;
};

// A text of an element or a node (keyword, VR, VM; a node's description, file name and read
// fault) in one pointer. The texts the dictionary knows (keywords, VRs, multiplicities) and the
// few the tree itself writes are held once for the whole process and shared by every element that
// carries them; any other text is owned. A tree holds millions of such texts when a file carries
// millions of items, and strings of their own would cost many times the element's bytes in the
// file. Reads as a const std::string&; an empty text allocates nothing. Unlike a std::string
// member, a reference taken from it does not follow a later assignment: read the member again.
class TTagText {
public:
    TTagText() = default;
    explicit TTagText(std::string_view text) { assign(text); }
    explicit TTagText(const std::string& text) { assign(text); }
    TTagText(const char* text) { assign(text); }  // NOLINT
    TTagText(const TTagText& other) { CopyFrom(other); }
    TTagText(TTagText&& other) noexcept : bits_(other.bits_) { other.bits_ = 0; }
    TTagText& operator=(const TTagText& other) {
        if (this != &other) CopyFrom(other);
        return *this;
    }
    TTagText& operator=(TTagText&& other) noexcept {
        if (this != &other) {
            Release();
            bits_ = other.bits_;
            other.bits_ = 0;
        }
        return *this;
    }
    TTagText& operator=(std::string_view text) {
        assign(text);
        return *this;
    }
    TTagText& operator=(const std::string& text) {
        assign(text);
        return *this;
    }
    TTagText& operator=(const char* text) {
        assign(text);
        return *this;
    }
    ~TTagText() { Release(); }

    void assign(std::string_view text);
    void CopyFrom(const TTagText& other);
    void clear() { Release(); }

    const std::string& str() const { return bits_ == 0 ? Empty() : *reinterpret_cast<const std::string*>(bits_ & ~kOwned); }
    operator const std::string&() const { return str(); }  // NOLINT: callers read it as a string
    operator std::string_view() const { return str(); }    // NOLINT
    bool empty() const { return bits_ == 0; }
    size_t size() const { return str().size(); }
    size_t length() const { return str().size(); }
    const char* c_str() const { return str().c_str(); }
    const char* data() const { return str().data(); }
    std::string::const_iterator begin() const { return str().begin(); }
    std::string::const_iterator end() const { return str().end(); }
    char operator[](size_t i) const { return str()[i]; }
    size_t find(std::string_view what, size_t from = 0) const { return str().find(what, from); }
    size_t find(char what, size_t from = 0) const { return str().find(what, from); }
    size_t rfind(std::string_view what, size_t from = std::string::npos) const { return str().rfind(what, from); }
    std::string substr(size_t from, size_t count = std::string::npos) const { return str().substr(from, count); }
    // Takes the bytes without a copy (a long value: fragment bytes, a message).
    void Adopt(std::string&& text) {
        auto* owned = text.empty() ? nullptr : new std::string(std::move(text));
        Release();
        if (owned) bits_ = reinterpret_cast<uintptr_t>(owned) | kOwned;
    }

    friend bool operator==(const TTagText& a, std::string_view b) { return std::string_view(a.str()) == b; }
    friend std::string operator+(const TTagText& a, std::string_view b) { return a.str() + std::string(b); }
    friend std::string operator+(std::string_view a, const TTagText& b) { return std::string(a) + b.str(); }
    friend std::ostream& operator<<(std::ostream& out, const TTagText& text);

    // The process-wide copy of a text the dictionary knows (or the tree writes), or nullptr.
    static const std::string* Shared(std::string_view text);
    // The keyword of row `row` of the dictionary table, shared.
    static const std::string* SharedKeyword(size_t row);

private:
    static constexpr uintptr_t kOwned = 1;
    static const std::string& Empty();
    void Release() {
        if (bits_ & kOwned) delete reinterpret_cast<std::string*>(bits_ & ~kOwned);
        bits_ = 0;
    }
    void SetShared(const std::string* text) {
        Release();
        if (text && !text->empty()) bits_ = reinterpret_cast<uintptr_t>(text);
    }
    friend class TdcmHdrObj;
    friend class DicomReader;

    uintptr_t bits_ = 0;  // 0: empty; low bit set: an owned std::string; else a shared one
};

// One data element of a tree.
class TdcmTag {
public:
    int32_t Element = 0;
    int32_t Group = 0;
    TTagText Name;         // dictionary keyword, or the name the caller gave
    TTagText PrivateMark;  // "Private Group" for an odd group
    TTagText VR;
    TTagText VM;           // as stored; empty for elements read from a file
    std::string Value;     // raw value text, may hold zero bytes
    TdcmHdrObj* Owner = nullptr;  // not owned

    void SetOwner(TdcmHdrObj* node) { Owner = node; }

    // 1 + the number of "\" bytes of the value, as decimal text ("1" for an empty value).
    std::string GetMultiplicity() const;
    // Length of the raw value in bytes.
    int32_t GetValueLength() const { return static_cast<int32_t>(Value.size()); }
};

// One entry of a group's element list: a plain element or a sequence node, never both.
struct TdcmElementEntry {
    uint32_t Key = 0;  // the element number
    std::unique_ptr<TdcmTag> Tag;
    std::unique_ptr<TdcmHdrObj> Sequence;
};

// One group: its number and its elements in ascending order.
struct TdcmGroup {
    uint32_t Key = 0;
    std::vector<TdcmElementEntry> Elements;
};

// The key of a sequence's item ("Item_1", "Item_2" ...), kept as its number and spelt on demand.
class TItemKey {
public:
    TItemKey() = default;
    explicit TItemKey(int32_t number) : number_(number) {}
    int32_t Number() const { return number_; }
    std::string str() const { return "Item_" + std::to_string(number_); }
    operator std::string() const { return str(); }  // NOLINT: callers read it as a string
    friend bool operator==(const TItemKey& a, std::string_view b) { return a.str() == b; }
    friend bool operator==(const TItemKey& a, const TItemKey& b) { return a.number_ == b.number_; }
    friend std::ostream& operator<<(std::ostream& out, const TItemKey& key);

private:
    int32_t number_ = 0;
};

// One item of a sequence node, under its key ("Item_1", "Item_2" ...).
struct TdcmItemEntry {
    TItemKey Key;
    std::unique_ptr<TdcmHdrObj> Node;
};

class TdcmHdrObj : public TdcmBaseObj {
public:
    // An empty tree; with a file name the file is read (SetFilename). The flag is not used.
    explicit TdcmHdrObj(const std::string& fileName = {}, int32_t flag = 0);
    ~TdcmHdrObj() override;
    TdcmHdrObj(const TdcmHdrObj&) = delete;
    TdcmHdrObj& operator=(const TdcmHdrObj&) = delete;

    // ---- fields -------------------------------------------------------------------------------
    // (Ordered by size: a tree may hold millions of nodes, and padding counts in each.)
    TTagText Filename;             // file last read; set through SetFilename
    TTagText Description;          // sequence and item nodes (reader's text, or fragment bytes)
    // Set by the reader: the first fault met in the file ("" when it was read without one): why the
    // read stopped early (truncation, nesting too deep), why no dataset was found, or an item met
    // outside a sequence (the read goes on after that one). Elements read before a fault stay.
    TTagText ReadError;
    TTagText Name;                 // sequence nodes: keyword
    TdcmHdrObj* LastSequence = nullptr;  // sequence most recently created or updated by AddSequence
    TdcmHdrObj* Parent = nullptr;  // item -> its sequence; sequence -> its dataset or item
    void* OwnerView = nullptr;     // the pane that owns the tree (set and compared by the pane)
    int64_t PixelDataOffset = 0;   // file position of the (7FE0,0010) value
    int64_t PixelDataLength = 0;   // its length
    // The identity of the file the tree was read from (none for bytes in memory until their
    // reader says which file they are): a reload is skipped only while the name holds this very
    // file, and the frames read later from the file are read only from it.
    TFileIdentity FileId;
    // Set by the reader: the items passed over past NodeLimit, on each sequence node and, in all,
    // on the root; and, on the root, the private elements passed over.
    int64_t ItemsPassedOver = 0;
    int64_t ElementsPassedOver = 0;
    int32_t CurGroup = -1;         // cursor: index into the groups
    int32_t CurElement = -1;       // cursor: index into the current group's elements
    int32_t Group = 0;             // sequence nodes
    int32_t Element = 0;           // sequence nodes
    int32_t ItemIndex = 0;         // item nodes: 0-based position in the parent's items
    int32_t CurItem = -1;          // sequence nodes: position of the item added last
    // Reader option: the most nodes (elements, sequences, items) kept inside sequences other than
    // the functional groups and encapsulated pixel data, and the most private elements kept in one
    // dataset (the root or an item); negative keeps all. Past the first, each further item of such
    // a sequence is passed over, but the first ten of a sequence of the root (a label template may
    // name them); past the second, each further private element of the dataset. What is passed
    // over has its structure still read to its end (delimiters, lengths), so a cut file is judged
    // as before, but nothing of it is kept. The viewer reads no further than that, and a file may
    // carry millions of tiny items or private elements, which would cost a few hundred bytes each
    // and seconds to build.
    static constexpr int32_t kNodeLimit = 10000;
    int32_t NodeLimit = kNodeLimit;
    bool IsSequence = false;
    bool IsItem = false;
    bool LoadPixelData = false;    // reader option: keep the pixel-data bytes
    bool FirstFrameOnly = false;        // reader option: keep the first frame of native multi-frame data
    bool FirstFrameOnlyLoaded = false;  // set by the reader
    // Set by the reader: the file ended inside a sequence or an item of undefined length whose
    // delimiter never came (a file cut there reads without a fault otherwise).
    bool OpenAtEnd = false;

private:
    // Sequence levels between this node and its root (Depth()); declared here, where it fills the
    // room the flags above leave before the lists below.
    int32_t depth_ = 0;

public:
    // ---- file ---------------------------------------------------------------------------------
    // Resolves and reads a file: `name`; else the part before "#FRM" (a frame suffix); else that
    // part without its extension (an extension of digits only is a UID component and is kept).
    // When none exists the tree is emptied and Filename cleared. I/O errors propagate.
    void SetFilename(const std::string& name);
    void SetFirstFrameOnly(bool value) { FirstFrameOnly = value; }
    // The system's own DICOM reader (DicomReader.cpp). Skips the read when the same file (FileId)
    // is already held. Throws std::system_error when the file cannot be opened or read.
    void LoadFromFile(const std::string& name);
    // The same parse over bytes in memory (no file: Filename untouched, FileId none).
    void LoadFromMemory(std::string_view bytes);
    // The memory of a pixel-data value, passed from a tree that goes to the next one read on
    // the same thread (one block per thread, only blocks from 64 KiB to 32 MiB).
    static constexpr size_t kSparePixelMinimum = size_t{64} << 10;
    static void KeepSparePixelBlock(std::string&& block);
    static std::string TakeSparePixelBlock();

    // ---- building -----------------------------------------------------------------------------
    static std::string MakeKey(int32_t number);
    // Adds or overwrites a plain element. An empty VR takes VR, name and VM from the dictionary.
    // A key that holds a sequence node is left alone (result true).
    bool AddElement(int32_t group, int32_t element, std::string value, const std::string& vr,
                    const std::string& name, const std::string& vm);
    // Creates or reuses the sequence node under the key; returns LastSequence (see the source).
    TdcmHdrObj* AddSequence(int32_t group, int32_t element, const std::string& description,
                            const std::string& vr, const std::string& name, const std::string& vm);
    // On a sequence node: a new item at the end; nullptr on any other node.
    TdcmHdrObj* AddItem();
    void SetParent(TdcmHdrObj* node) { Parent = node; }

    // ---- finding ------------------------------------------------------------------------------
    bool FindElement(int32_t group, int32_t element, TdcmTag*& tag, TdcmHdrObj*& sequence) const;
    // The plain element, else the sequence node (as TdcmHdrObj*), else nothing.
    TdcmTag* FindTag(int32_t group, int32_t element) const;
    TdcmHdrObj* FindSequence(int32_t group, int32_t element) const;
    // Display text (UTF-8): "" when absent, "SEQUENCE" for a sequence; PN, SH, LO, ST, LT and UT
    // decoded with the root's Specific Character Set; every value trimmed of codes 0..32.
    std::string GetElementValue(int32_t group, int32_t element) const;
    void LookupElement(int32_t group, int32_t element, std::string& vr, int32_t& vm, std::string& name) const;

    // ---- cursor -------------------------------------------------------------------------------
    std::string FirstGroup();
    std::string FirstElement();
    bool GetFirstElement(int32_t& group, int32_t& element);
    void First();
    bool Locate(const std::string& groupKey, const std::string& elementKey);

    // ---- deletion -----------------------------------------------------------------------------
    bool DeleteCurrent();
    bool DeleteElementByKey(const std::string& groupKey, const std::string& elementKey);
    bool DeleteElement(int32_t group, int32_t element);
    bool DeleteItem(int32_t index);  // 1-based; the other items keep their keys and ItemIndex
    void Clear();

    // ---- counts -------------------------------------------------------------------------------
    int32_t ElementCount() const;
    int32_t ItemCount() const { return IsSequence ? static_cast<int32_t>(ItemList().size()) : 0; }
    bool HasItems() const { return ItemCount() >= 1; }

    // Read-only views for walkers (header dumps, overlay templates).
    const std::vector<TdcmGroup>& GroupList() const { return groups_; }
    const std::vector<TdcmItemEntry>& ItemList() const { return items_ ? items_->list : NoItems(); }
    // Sequence levels between this node and its root (root 0; a sequence and its items add one each).
    int32_t Depth() const { return depth_; }

    // ---- queries (DatasetQueries.cpp) ----------------------------------------------------------
    bool GetTagInfo(const TTag_Record& tag, std::string& name, std::string& vr, std::string& vm) const;
    std::string GetTagValue(const TTag_Record& tag, int32_t index = 0) const;
    bool SetTagValue(const TTag_Record& tag, const std::string& value, const std::string& vr,
                     const std::string& name, const std::string& vm);
    bool SetTagWideValue(const TTag_Record& tag, const std::string& value, const std::string& vr,
                         const std::string& name, const std::string& vm);
    bool HasTag(const TTag_Record& tag) const;
    bool HasElement(int32_t group, int32_t element) const;
    // The element (TdcmTag) or nullptr; GetTagSequence gives the sequence node instead.
    TdcmTag* GetTagObject(const TTag_Record& tag) const { return FindTag(tag.Group, tag.Element); }
    TdcmHdrObj* GetTagSequence(const TTag_Record& tag) const { return FindSequence(tag.Group, tag.Element); }
    TdcmHdrObj* AddTagSequence(const TTag_Record& tag, const std::string& description, const std::string& vr,
                               const std::string& name, const std::string& vm);
    TdcmHdrObj* GetItem(int32_t index) const;  // from 1
    TdcmHdrObj* GetFunctionalGroup(int32_t frame, const TTag_Record& tag) const;
    bool GetFrameOrientation(int32_t frame, std::string& text) const;
    bool GetFramePosition(int32_t frame, std::string& text) const;
    bool GetFramePixelSpacing(int32_t frame, double& row, double& column) const;
    // Throws std::range_error when a rounded value does not fit 32 bits.
    bool GetFrameWindow(int32_t frame, int32_t& width, int32_t& center) const;
    bool GetFrameRescale(int32_t frame, float& slope, float& intercept) const;
    bool IsEnhancedMultiFrame() const;
    bool GetUltrasoundRegion(int32_t x, int32_t y, double& deltaX, double& deltaY, std::string& units) const;

    // ---- small tree operations (BaseObjects.cpp) -----------------------------------------------
    void CopyPatientStudyAttributes(const TdcmHdrObj& source);
    static std::string GetValuePart(std::string_view value, int32_t index);
    std::string GetTagRawValue(const TTag_Record& tag) const;
    bool DeleteTag(const TTag_Record& tag);
    bool HasElements() const { return ElementCount() > 0; }

private:
    friend class DicomReader;

    TdcmElementEntry* FindEntry(uint32_t group, uint32_t element) const;
    TdcmGroup& FindOrAddGroup(uint32_t group);
    // The plain element under the key, created when absent; nullptr when a sequence node holds it.
    TdcmTag* ElementSlot(uint32_t group, uint32_t element);
    // Stores an element's value, VR, name and VM into its slot, creating it; false when the slot
    // cannot be made (left out).
    bool StoreElement(int32_t group, int32_t element, std::string&& value, std::string_view vr, std::string_view name,
                      std::string_view vm, const std::string* sharedName = nullptr);
    // The reader's AddElement: VR and name are known, no VM is stored, and neither is first copied
    // into a temporary string (the reader stores dozens of elements per file). `sharedName`, when
    // given, is `name` as all trees share it (TTagText::Shared), which spares the look-up.
    void AddReadElement(int32_t group, int32_t element, std::string&& value, std::string_view vr, std::string_view name,
                        const std::string* sharedName = nullptr);
    // The VR of (7FE0,0010) in this dataset: OW for one sample of 16 bits, else OB.
    std::string_view PixelDataVR() const;
    TdcmHdrObj* NewChild();
    void ResetReadResults();

    std::vector<TdcmGroup> groups_;
    // A sequence's items, made with its first one: most nodes of a tree are items or datasets,
    // which never hold any.
    struct TItems {
        std::vector<TdcmItemEntry> list;
        int32_t nextNumber = 1;  // keys stay unique after DeleteItem
    };
    static const std::vector<TdcmItemEntry>& NoItems();
    std::unique_ptr<TItems> items_;
};

// IsEnhancedSOPClass: the Enhanced MR, CT, XA and XRF image storage classes.
bool IsEnhancedSOPClass(std::string_view sopClassUID);

// The Specific Character Set (0008,0005) of the root reached through the parent links, 8-bit text.
std::string GetRootCharset(const TdcmHdrObj* node);
// The Specific Character Set that applies to the values of `node`: that of the nearest of the node
// and its ancestors that holds one. A sequence item's own (0008,0005) applies to the item and to
// the items nested in it.
std::string GetNodeCharset(const TdcmHdrObj* node);

}  // namespace vex
