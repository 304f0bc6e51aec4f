/*
 * Keeps a dataset as a tree of TdcmHdrObj nodes: each node holds groups sorted by group number,
 * and each group holds its entries sorted by element number. An entry owns either a plain TdcmTag
 * or a child node for a sequence, and a sequence node owns its items as child nodes in a list.
 * Lookups run two binary searches (FindEntry), and writers (ElementSlot, AddSequence) insert at
 * the sorted position. VR, name and multiplicity texts are TTagText values that point into one
 * process-wide table when the text is known and own a copy otherwise. The CurGroup/CurElement
 * cursor serves First, Locate and DeleteCurrent.
 */
#include "ViewerPlugin/dicom/DatasetTree.h"

#include <algorithm>
#include <filesystem>
#include <ostream>
#include <system_error>

#include "ViewerPlugin/core/Strings.h"
#include "ViewerPlugin/text/Text.h"
#include "ViewerPlugin/dicom/Charset.h"
#include "ViewerPlugin/dicom/Dictionary.h"

namespace vex {
namespace {

// Reads a key ("$0008", "$7FE0") back as its number; false when it is not "$" + hex digits.
bool KeyToNumber(std::string_view key, uint32_t& out) {
    // At most eight hex digits, so the number fits in 32 bits: "$7FE0" gives 0x7FE0 (32736). "$"
    // alone or "$7FEG" is rejected.
    if (key.size() < 2 || key[0] != '$' || key.size() > 9) return false;
    uint32_t v = 0;
    for (char c : key.substr(1)) {
        int d;
        if (c >= '0' && c <= '9') d = c - '0';
        else if (c >= 'A' && c <= 'F') d = c - 'A' + 10;
        else if (c >= 'a' && c <= 'f') d = c - 'a' + 10;
        else return false;
        v = v * 16 + static_cast<uint32_t>(d);
    }
    out = v;
    return true;
}

template <typename Vec>
auto LowerBoundByKey(Vec& v, uint32_t key) {
    return std::lower_bound(v.begin(), v.end(), key, [](const auto& e, uint32_t k) { return e.Key < k; });
}

// Only values of these VRs are decoded by the Specific Character Set in GetElementValue; all
// others are read as Windows-1252.
bool IsCharsetVR(std::string_view vr) {
    return vr == "PN" || vr == "SH" || vr == "LO" || vr == "ST" || vr == "LT" || vr == "UT";
}

// Printable ASCII without a value delimiter reads the same in the default repertoire, Latin-1 and
// UTF-8, and the outside library gives it back unchanged: it needs no conversion.
bool NeedsNoConversion(std::string_view value, std::string_view charset) {
    // For example, "DOE^JOHN" under "ISO_IR 100" is returned as stored. A backslash, a control
    // character or any byte above 0x7E fails the test whether `char` is signed or not, and so does
    // any other character set.
    charset = TrimView(charset);
    if (!(charset.empty() || charset == "ISO_IR 6" || charset == "ISO_IR 100" || charset == "ISO_IR 192")) return false;
    return std::all_of(value.begin(), value.end(), [](char c) { return c >= 0x20 && c <= 0x7E && c != '\\'; });
}

bool RegularFileExists(const std::string& name) {
    // The error_code overload makes a missing or unreadable path give false instead of throwing.
    std::error_code ec;
    return !name.empty() && std::filesystem::is_regular_file(name, ec);
}

// The texts every tree shares: the dictionary's keywords, VRs and multiplicities and the tree's
// own texts, each held once, never freed (trees may outlive any other static object).
struct SharedTexts {
    std::vector<std::string> keywords;       // by dictionary row
    std::vector<std::string> others;         // VRs, multiplicities, the tree's own texts
    std::vector<const std::string*> sorted;  // all of them, by content, no text twice
    std::vector<const std::string*> pairs;   // the two-letter ones (VRs), by content

    // The texts are sorted and made unique before moving into `others`. Neither vector changes
    // afterwards, so pointers into `keywords` and `others` stay valid. The stable sort keeps
    // keywords ahead of an equal text from `others`, so std::unique keeps the keyword's pointer.
    SharedTexts() {
        keywords.reserve(detail::kDictionaryRowCount);
        std::vector<std::string> texts = {"PrivateAttribute", "Private Group", "Sequence with undefined length",
                                          "Empty sequence with explicit length 0", "Pixel data not displayed", "UN", "SQ", "OB", "OW", "OF", "OD", "OL",
                                          "OV", "SV", "UV", "UR", "UC", "UT", "LT", "ST", "LO", "SH", "PN", "AE",
                                          "AS", "AT", "CS", "DA", "DS", "DT", "FL", "FD", "IS", "SL", "SS", "TM",
                                          "UI", "UL", "US", "n-1", "1-n", "2-n", "3-n", "1-2", "1-3", "2-2n", "3-3n"};
        // "0" to "16" cover the numeric multiplicity texts.
        for (int i = 0; i <= 16; ++i) texts.push_back(std::to_string(i));
        for (size_t r = 0; r < detail::kDictionaryRowCount; ++r) {
            const detail::DictionaryRow& row = detail::kDictionaryRows[r];
            // A missing keyword is kept as an empty string so that `keywords` stays indexed by
            // dictionary row for SharedKeyword. Empty texts are left out of `sorted`.
            keywords.emplace_back(row.keyword ? row.keyword : "");
            if (row.vr) texts.emplace_back(row.vr);
            if (row.vm) texts.emplace_back(row.vm);
        }
        std::sort(texts.begin(), texts.end());
        texts.erase(std::unique(texts.begin(), texts.end()), texts.end());
        others = std::move(texts);
        for (const auto& t : keywords)
            if (!t.empty()) sorted.push_back(&t);
        for (const auto& t : others)
            if (!t.empty()) sorted.push_back(&t);
        auto less = [](const std::string* a, const std::string* b) { return *a < *b; };
        std::stable_sort(sorted.begin(), sorted.end(), less);
        sorted.erase(std::unique(sorted.begin(), sorted.end(), [](const std::string* a, const std::string* b) { return *a == *b; }),
                     sorted.end());
        // `pairs` keeps the sorted order of `sorted`, so Find can binary-search it.
        for (const std::string* t : sorted)
            if (t->size() == 2) pairs.push_back(t);
    }

    const std::string* Find(std::string_view text) const {
        // A two-character text is looked up in the shorter `pairs` list. The lower_bound result
        // counts only when its content equals `text`, so an unknown text gives null.
        const auto& list = text.size() == 2 ? pairs : sorted;
        auto it = std::lower_bound(list.begin(), list.end(), text,
                                   [](const std::string* a, std::string_view b) { return std::string_view(*a) < b; });
        return it != list.end() && std::string_view(**it) == text ? *it : nullptr;
    }
};

const SharedTexts& TheSharedTexts() {
    // Built on first use and never deleted, so destructors of trees that run late in shutdown can
    // still reach the shared texts.
    static const SharedTexts* texts = new SharedTexts();
    return *texts;
}

}  // namespace

const std::string& TTagText::Empty() {
    static const std::string* empty = new std::string();
    return *empty;
}

// Null for an empty or unknown text. The caller then has to own a copy, as assign does.
const std::string* TTagText::Shared(std::string_view text) { return text.empty() ? nullptr : TheSharedTexts().Find(text); }

// Null for a row beyond the dictionary. A row with no keyword gives a pointer to an empty string.
const std::string* TTagText::SharedKeyword(size_t row) {
    const SharedTexts& texts = TheSharedTexts();
    return row < texts.keywords.size() ? &texts.keywords[row] : nullptr;
}

// Empty text releases to the empty state. A known text points into the shared table. Any other
// text is owned, and its pointer carries the kOwned bit in `bits_`.
void TTagText::assign(std::string_view text) {
    if (text.empty()) {
        Release();
        return;
    }
    if (const std::string* shared = Shared(text)) {
        SetShared(shared);
        return;
    }
    auto* owned = new std::string(text);  // before the release: `text` may be this text's own
    Release();
    bits_ = reinterpret_cast<uintptr_t>(owned) | kOwned;
}

void TTagText::CopyFrom(const TTagText& other) {
    // An owned text is copied deeply. A shared pointer or the empty state is copied bit for bit,
    // since shared texts are never freed.
    if (other.bits_ & kOwned) {
        assign(std::string_view(other.str()));
        return;
    }
    Release();
    bits_ = other.bits_;
}

const std::vector<TdcmItemEntry>& TdcmHdrObj::NoItems() {
    static const std::vector<TdcmItemEntry>* none = new std::vector<TdcmItemEntry>();
    return *none;
}

std::ostream& operator<<(std::ostream& out, const TTagText& text) { return out << text.str(); }

std::ostream& operator<<(std::ostream& out, const TItemKey& key) { return out << key.str(); }

std::string TdcmTag::GetMultiplicity() const {
    // Counts backslashes in the raw value: "1\2\3" gives "3", and an empty value gives "1".
    return std::to_string(1 + std::count(Value.begin(), Value.end(), '\\'));
}

TdcmHdrObj::TdcmHdrObj(const std::string& fileName, int32_t /*flag*/) {
    // Only a non-empty name loads a file; otherwise the tree starts empty.
    if (!fileName.empty()) SetFilename(fileName);
}

TdcmHdrObj::~TdcmHdrObj() {
    // A read tree's pixel data leaves its memory to the next tree read on this thread (stepping
    // through a series with a new tree for every file).
    if (!IsSequence && !IsItem && Parent == nullptr)
        if (TdcmTag* pixels = FindTag(0x7FE0, 0x0010)) KeepSparePixelBlock(std::move(pixels->Value));
    // Clear runs after the pixel value has been moved out, so only the rest of the tree is freed
    // here.
    Clear();
}

std::string TdcmHdrObj::MakeKey(int32_t number) {
    // Uppercase hex, padded to at least four digits: 8 gives "$0008", 0x7FE0 gives "$7FE0" and
    // 0x12345 gives "$12345". A negative number is read as unsigned, so -1 gives "$FFFFFFFF".
    static const char kHex[] = "0123456789ABCDEF";
    uint32_t v = static_cast<uint32_t>(number);
    std::string digits;
    do {
        digits.insert(digits.begin(), kHex[v & 0xF]);
        v >>= 4;
    } while (v != 0);
    while (digits.size() < 4) digits.insert(digits.begin(), '0');
    return "$" + digits;
}

void TdcmHdrObj::SetFilename(const std::string& name) {
    std::string resolved;
    // The candidates are tried in order: the name as given, the name cut at "#FRM", then the name
    // without its extension. If none is a regular file, the tree is cleared and Filename emptied.
    if (RegularFileExists(name)) {
        resolved = name;
    } else {
        // A frame suffix is cut first: cache files are named by UID, so "1.2.3.4#FRM2" means the
        // file "1.2.3.4", never "1.2.3".
        std::string base = name;
        if (size_t frm = name.find("#FRM"); frm != std::string::npos) base = name.substr(0, frm);
        if (base != name && RegularFileExists(base)) {
            resolved = base;
        } else {
            // Without its extension, unless the "extension" is all digits (a UID component).
            size_t dot = base.find_last_of('.');
            size_t slash = base.find_last_of('/');
            if (dot != std::string::npos && (slash == std::string::npos || dot > slash)) {
                std::string ext = base.substr(dot + 1);
                bool digitsOnly = !ext.empty() && std::all_of(ext.begin(), ext.end(), [](char c) { return c >= '0' && c <= '9'; });
                std::string stripped = base.substr(0, dot);
                if (!digitsOnly && RegularFileExists(stripped)) resolved = stripped;
            }
        }
    }
    if (resolved.empty()) {
        Clear();
        Filename.clear();
        return;
    }
    // The file is loaded before Filename is set, so Filename names the file actually read.
    LoadFromFile(resolved);
    Filename = resolved;
}

TdcmElementEntry* TdcmHdrObj::FindEntry(uint32_t group, uint32_t element) const {
    // The const_cast lets const queries hand out mutable entry pointers; neither vector is changed
    // here.
    auto& groups = const_cast<std::vector<TdcmGroup>&>(groups_);
    auto g = LowerBoundByKey(groups, group);
    if (g == groups.end() || g->Key != group) return nullptr;
    auto e = LowerBoundByKey(g->Elements, element);
    if (e == g->Elements.end() || e->Key != element) return nullptr;
    return &*e;
}

TdcmGroup& TdcmHdrObj::FindOrAddGroup(uint32_t group) {
    // Readers add in ascending order: try the end first.
    if (!groups_.empty() && groups_.back().Key == group) return groups_.back();
    auto g = LowerBoundByKey(groups_, group);
    if (g != groups_.end() && g->Key == group) return *g;
    TdcmGroup fresh;
    fresh.Key = group;
    if (groups_.capacity() == 0 && Parent == nullptr) {
        // As for elements: a whole dataset has several groups. An item often holds one or two
        // elements, and a sequence may hold millions of items: those grow as they fill.
        groups_.reserve(8);
        // A capacity of 0 means groups_ was empty, so lower_bound gave end(). reserve invalidates
        // that iterator, and it is taken again as end().
        g = groups_.end();
    }
    // The insert keeps groups_ sorted, which FindEntry's binary search relies on.
    return *groups_.insert(g, std::move(fresh));
}

TdcmHdrObj* TdcmHdrObj::NewChild() {
    // The raw node is wrapped in a unique_ptr by each caller before anything else can throw.
    auto* node = new TdcmHdrObj();
    node->Parent = this;
    node->depth_ = depth_ + 1;
    return node;
}

// Returns null when a sequence already holds the key; StoreElement treats that as success with
// nothing stored. An existing plain element is returned for overwriting.
TdcmTag* TdcmHdrObj::ElementSlot(uint32_t gk, uint32_t ek) {
    TdcmGroup& g = FindOrAddGroup(gk);
    auto& elems = g.Elements;
    // A group of a whole dataset rarely holds fewer than a few elements: start with room for
    // several instead of growing through 1, 2 and 4 (an item's groups grow as they fill).
    if (elems.capacity() == 0 && Parent == nullptr) elems.reserve(8);
    // Appending is the common case: when `ek` is above the last key, the search is skipped and the
    // insert goes at the end.
    auto it = (!elems.empty() && elems.back().Key < ek) ? elems.end() : LowerBoundByKey(elems, ek);
    if (it != elems.end() && it->Key == ek) return it->Sequence ? nullptr : it->Tag.get();
    auto fresh = std::make_unique<TdcmTag>();
    fresh->SetOwner(this);
    TdcmElementEntry entry;
    entry.Key = ek;
    entry.Tag = std::move(fresh);
    try {
        it = elems.insert(it, std::move(entry));
    } catch (...) {
        // If the insert throws into a group left empty, that group is removed, so no empty groups
        // remain.
        if (elems.empty()) groups_.erase(LowerBoundByKey(groups_, gk));
        throw;
    }
    return it->Tag.get();
}

// An existing element is overwritten in place: VR, name, VM and value are all replaced. Any
// exception, such as a failed allocation, gives false.
bool TdcmHdrObj::StoreElement(int32_t group, int32_t element, std::string&& value, std::string_view vr,
                              std::string_view name, std::string_view vm, const std::string* sharedName) {
    static const std::string* const kPrivateGroup = TTagText::Shared("Private Group");
    try {
        TdcmTag* tag = ElementSlot(static_cast<uint32_t>(group), static_cast<uint32_t>(element));
        if (!tag) return true;  // a sequence holds the key
        tag->VR.assign(vr);
        // The shared name is used only when it equals `name`, which saves a copy.
        if (sharedName && *sharedName == name) tag->Name.SetShared(sharedName);
        else tag->Name.assign(name);
        tag->VM.assign(vm);
        tag->Value = std::move(value);
        tag->Group = group;
        tag->Element = element;
        // Odd groups are private: 0x0009 gets the "Private Group" mark, while 0x0008 has its mark
        // cleared.
        if (group & 1) tag->PrivateMark.SetShared(kPrivateGroup);
        else tag->PrivateMark.clear();
        return true;
    } catch (...) {
        return false;
    }
}

bool TdcmHdrObj::AddElement(int32_t group, int32_t element, std::string value, const std::string& vr,
                            const std::string& name, const std::string& vm) {
    // A given VR is stored as it is. Otherwise LookupElement supplies VR, name and the
    // multiplicity as a whole number, so "1-n" is stored as "1".
    if (!vr.empty()) return StoreElement(group, element, std::move(value), vr, name, vm);
    std::string lvr, lname = name;
    int32_t lvm = 0;
    try {
        LookupElement(group, element, lvr, lvm, lname);
    } catch (...) {
        return false;
    }
    return StoreElement(group, element, std::move(value), lvr, lname, std::to_string(lvm));
}

void TdcmHdrObj::AddReadElement(int32_t group, int32_t element, std::string&& value, std::string_view vr,
                                std::string_view name, const std::string* sharedName) {
    // A reader that has no VR goes through the dictionary path. With a VR, VM is left empty and an
    // element that cannot be stored is dropped quietly.
    if (vr.empty()) {
        AddElement(group, element, std::move(value), std::string(), std::string(name), std::string());
        return;
    }
    StoreElement(group, element, std::move(value), vr, name, {}, sharedName);  // an element that cannot be stored is left out
}

// A plain element under the key leaves the tree unchanged and returns the previous LastSequence,
// which may be null or another sequence. An existing sequence is reused and its name, tags and
// description are overwritten. An exception gives null.
TdcmHdrObj* TdcmHdrObj::AddSequence(int32_t group, int32_t element, const std::string& description,
                                    const std::string& vr, const std::string& name, const std::string& /*vm*/) {
    try {
        const uint32_t gk = static_cast<uint32_t>(group), ek = static_cast<uint32_t>(element);
        TdcmGroup& g = FindOrAddGroup(gk);
        auto& elems = g.Elements;
        auto it = (!elems.empty() && elems.back().Key < ek) ? elems.end() : LowerBoundByKey(elems, ek);
        TdcmHdrObj* node = nullptr;
        if (it != elems.end() && it->Key == ek) {
            if (!it->Sequence) return LastSequence;  // a plain element holds the key: nothing changes
            node = it->Sequence.get();
        } else {
            std::unique_ptr<TdcmHdrObj> fresh(NewChild());
            TdcmElementEntry entry;
            entry.Key = ek;
            entry.Sequence = std::move(fresh);
            try {
                it = elems.insert(it, std::move(entry));
            } catch (...) {
                if (elems.empty()) groups_.erase(LowerBoundByKey(groups_, gk));
                throw;
            }
            node = it->Sequence.get();
        }
        std::string seqName = name;
        // An empty name is taken from the dictionary by the tag.
        if (seqName.empty()) {
            std::string lvr = vr;
            int32_t lvm = 0;
            LookupElement(group, element, lvr, lvm, seqName);
        }
        node->Name = seqName;
        node->Group = group;
        node->Element = element;
        node->Description = description;
        node->IsSequence = true;
        // LastSequence points at the sequence just added or updated; DeleteCurrent resets it when
        // that sequence is deleted.
        LastSequence = node;
        return LastSequence;
    } catch (...) {
        return nullptr;
    }
}

TdcmHdrObj* TdcmHdrObj::AddItem() {
    // Only a sequence node takes items; any other node gives null.
    if (!IsSequence) return nullptr;
    try {
        std::unique_ptr<TdcmHdrObj> item(NewChild());
        item->IsItem = true;
        if (!items_) items_ = std::make_unique<TItems>();
        auto& list = items_->list;
        TdcmItemEntry entry;
        // Keys come from nextNumber, which only grows, so keys stay unique after DeleteItem.
        entry.Key = TItemKey(items_->nextNumber);
        entry.Node = std::move(item);
        list.push_back(std::move(entry));
        ++items_->nextNumber;
        TdcmHdrObj* node = list.back().Node.get();
        CurItem = static_cast<int32_t>(list.size()) - 1;
        // CurItem and ItemIndex are 0-based list positions at the time of adding, while GetItem
        // counts from 1.
        node->ItemIndex = CurItem;
        return node;
    } catch (...) {
        return nullptr;
    }
}

// True only for a plain element. A sequence returns false but fills `sequence`, which GetTagInfo
// relies on.
bool TdcmHdrObj::FindElement(int32_t group, int32_t element, TdcmTag*& tag, TdcmHdrObj*& sequence) const {
    tag = nullptr;
    sequence = nullptr;
    TdcmElementEntry* e = FindEntry(static_cast<uint32_t>(group), static_cast<uint32_t>(element));
    if (!e) return false;
    if (e->Tag) {
        tag = e->Tag.get();
        return true;
    }
    sequence = e->Sequence.get();
    return false;
}

TdcmTag* TdcmHdrObj::FindTag(int32_t group, int32_t element) const {
    TdcmElementEntry* e = FindEntry(static_cast<uint32_t>(group), static_cast<uint32_t>(element));
    return e ? e->Tag.get() : nullptr;
}

TdcmHdrObj* TdcmHdrObj::FindSequence(int32_t group, int32_t element) const {
    TdcmElementEntry* e = FindEntry(static_cast<uint32_t>(group), static_cast<uint32_t>(element));
    return e ? e->Sequence.get() : nullptr;
}

// A missing element gives an empty string, and a sequence gives "SEQUENCE". Charset VRs are
// decoded by the nearest (0008,0005) on the path from this node to the root, and plain ASCII skips
// decoding. All other VRs are read as Windows-1252. Every result is trimmed and returned as UTF-8.
std::string TdcmHdrObj::GetElementValue(int32_t group, int32_t element) const {
    TdcmElementEntry* e = FindEntry(static_cast<uint32_t>(group), static_cast<uint32_t>(element));
    if (!e) return {};
    if (e->Sequence) return "SEQUENCE";
    const TdcmTag& tag = *e->Tag;
    if (IsCharsetVR(tag.VR)) {
        const std::string charset = GetNodeCharset(this);
        if (NeedsNoConversion(tag.Value, charset)) return std::string(TrimView(tag.Value));
        return Trim(StringToWideString(tag.Value, charset, tag.VR));
    }
    return Cp1252ToUtf8(TrimView(tag.Value));
}

void TdcmHdrObj::LookupElement(int32_t group, int32_t element, std::string& vr, int32_t& vm, std::string& name) const {
    std::string vmText;
    DictionaryLookup(group, element, name, vr, vmText);
    vm = 0;
    size_t i = 0;
    while (i < vmText.size() && vmText[i] == ' ') ++i;
    int64_t n = 0;
    bool any = false;
    // The loop stops once n reaches 100000000, so n stays at most 999999999 and fits in int32_t.
    while (i < vmText.size() && vmText[i] >= '0' && vmText[i] <= '9' && n < 100000000) {
        n = n * 10 + (vmText[i] - '0');
        any = true;
        ++i;
    }
    vm = any ? static_cast<int32_t>(n) : 0;
    // The pixel data VR comes from this node's own image attributes, not from the dictionary.
    if (group == 0x7FE0 && element == 0x0010) vr = PixelDataVR();
}

std::string_view TdcmHdrObj::PixelDataVR() const {
    TdcmTag* spp = FindTag(0x0028, 0x0002);
    TdcmTag* bits = FindTag(0x0028, 0x0100);
    // OW only when Samples per Pixel (0028,0002) is "1" and Bits Allocated (0028,0100) is "16".
    // Otherwise, including when either is missing, the VR is OB.
    bool ow = spp && bits && TrimView(spp->Value) == "1" && TrimView(bits->Value) == "16";
    return ow ? "OW" : "OB";
}

std::string TdcmHdrObj::FirstGroup() {
    if (groups_.empty()) return {};
    // Sets CurGroup but leaves CurElement as it was.
    CurGroup = 0;
    return MakeKey(static_cast<int32_t>(groups_[0].Key));
}

std::string TdcmHdrObj::FirstElement() {
    // An unset cursor starts at the first group.
    if (CurGroup == -1) FirstGroup();
    if (CurGroup < 0 || CurGroup >= static_cast<int32_t>(groups_.size())) return {};
    const auto& elems = groups_[static_cast<size_t>(CurGroup)].Elements;
    if (elems.empty()) return {};
    CurElement = 0;
    return MakeKey(static_cast<int32_t>(elems[0].Key));
}

bool TdcmHdrObj::GetFirstElement(int32_t& group, int32_t& element) {
    uint32_t g = 0, e = 0;
    // On an empty tree both keys are empty, the outputs stay unchanged and the result is false.
    bool okG = KeyToNumber(FirstGroup(), g);
    bool okE = KeyToNumber(FirstElement(), e);
    if (okG) group = static_cast<int32_t>(g);
    if (okE) element = static_cast<int32_t>(e);
    return okG && okE;
}

void TdcmHdrObj::First() {
    int32_t g = 0, e = 0;
    GetFirstElement(g, e);
}

// The keys must be in MakeKey's exact form: "$7fe0" or "$8" parses but is rejected, since it
// differs from "$7FE0" or "$0008". CurGroup is already moved when the element lookup then fails.
bool TdcmHdrObj::Locate(const std::string& groupKey, const std::string& elementKey) {
    uint32_t gk = 0, ek = 0;
    if (!KeyToNumber(groupKey, gk)) return false;
    auto g = LowerBoundByKey(groups_, gk);
    if (g == groups_.end() || g->Key != gk || MakeKey(static_cast<int32_t>(gk)) != groupKey) return false;
    CurGroup = static_cast<int32_t>(g - groups_.begin());
    if (!KeyToNumber(elementKey, ek)) return false;
    auto e = LowerBoundByKey(g->Elements, ek);
    if (e == g->Elements.end() || e->Key != ek || MakeKey(static_cast<int32_t>(ek)) != elementKey) return false;
    CurElement = static_cast<int32_t>(e - g->Elements.begin());
    return true;
}

bool TdcmHdrObj::DeleteCurrent() {
    if (CurGroup < 0 || CurElement < 0) return false;
    if (CurGroup >= static_cast<int32_t>(groups_.size())) return false;
    auto& elems = groups_[static_cast<size_t>(CurGroup)].Elements;
    if (CurElement >= static_cast<int32_t>(elems.size())) return false;
    // The entry is moved out before the erase, so its element or subtree is freed only after the
    // vector is consistent.
    TdcmElementEntry doomed = std::move(elems[static_cast<size_t>(CurElement)]);
    elems.erase(elems.begin() + CurElement);
    if (doomed.Sequence.get() == LastSequence) LastSequence = nullptr;
    // CurElement is not changed, so it then points at the next element of the same group. When a
    // group empties, CurGroup is clamped to the last group, which is -1 when none is left.
    if (elems.empty()) {
        groups_.erase(groups_.begin() + CurGroup);
        if (CurGroup > static_cast<int32_t>(groups_.size()) - 1) CurGroup = static_cast<int32_t>(groups_.size()) - 1;
    }
    return true;  // `doomed` frees the element or the sequence with its subtree
}

bool TdcmHdrObj::DeleteElementByKey(const std::string& groupKey, const std::string& elementKey) {
    return Locate(groupKey, elementKey) && DeleteCurrent();
}

bool TdcmHdrObj::DeleteElement(int32_t group, int32_t element) {
    // Goes through the text keys, so it also repositions the cursor, even when the delete fails.
    return DeleteElementByKey(MakeKey(group), MakeKey(element));
}

bool TdcmHdrObj::DeleteItem(int32_t index) {
    // Keys are not renumbered and CurItem is not changed: the later items shift down one place, so
    // GetItem(index) then returns the next item.
    if (!items_ || index < 1 || index > static_cast<int32_t>(items_->list.size())) return false;
    auto& list = items_->list;
    std::unique_ptr<TdcmHdrObj> doomed = std::move(list[static_cast<size_t>(index - 1)].Node);
    list.erase(list.begin() + (index - 1));
    return true;
}

void TdcmHdrObj::Clear() {
    // Subtrees are freed as their owners go; nesting depth is capped by the reader.
    groups_.clear();
    // Filename is left as it was; SetFilename clears it separately.
    items_.reset();
    CurGroup = -1;
    CurElement = -1;
    LastSequence = nullptr;
}

// Counts direct entries only, sequences included, without going into their items.
int32_t TdcmHdrObj::ElementCount() const {
    size_t n = 0;
    for (const auto& g : groups_) n += g.Elements.size();
    return static_cast<int32_t>(n);
}

std::string GetRootCharset(const TdcmHdrObj* node) {
    if (!node) return {};
    while (node->Parent) node = node->Parent;
    TdcmTag* cs = node->FindTag(0x0008, 0x0005);
    return cs ? Trim(cs->Value) : std::string();
}

std::string GetNodeCharset(const TdcmHdrObj* node) {
    // The nearest node with its own (0008,0005) wins, so a value on an item overrides the root's.
    for (; node; node = node->Parent)
        if (TdcmTag* cs = node->FindTag(0x0008, 0x0005)) return Trim(cs->Value);
    return {};
}

}  // namespace vex
