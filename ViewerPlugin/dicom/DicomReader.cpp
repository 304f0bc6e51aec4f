#include "ViewerPlugin/dicom/DicomReader.h"

#include <fcntl.h>
#include <zlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <memory>
#include <utility>
#include <string>
#include <system_error>
#include <vector>

#include "ViewerPlugin/core/Numbers.h"
#include "ViewerPlugin/core/Strings.h"
#include "ViewerPlugin/dicom/DatasetTree.h"
#include "ViewerPlugin/dicom/Dictionary.h"

namespace vex {
namespace {

constexpr uint32_t kUndefinedLength = 0xFFFFFFFFu;
constexpr std::string_view kImplicitLittleEndian = "1.2.840.10008.1.2";
constexpr std::string_view kExplicitLittleEndian = "1.2.840.10008.1.2.1";
constexpr std::string_view kDeflatedExplicitLittleEndian = "1.2.840.10008.1.2.1.99";
constexpr std::string_view kExplicitBigEndian = "1.2.840.10008.1.2.2";

// The transfer syntax of the meta group, as far as the reader needs to tell them apart; decided
// once, so no element compares UIDs.
enum class Syntax { None, ImplicitLittle, ExplicitLittle, Deflated, ExplicitBig, Other };

Syntax SyntaxOf(std::string_view uid) {
    if (uid.empty()) return Syntax::None;
    if (uid == kImplicitLittleEndian) return Syntax::ImplicitLittle;
    if (uid == kExplicitLittleEndian) return Syntax::ExplicitLittle;
    if (uid == kDeflatedExplicitLittleEndian) return Syntax::Deflated;
    if (uid == kExplicitBigEndian) return Syntax::ExplicitBig;
    return Syntax::Other;
}

// A VR as its two letters in one number ('S' << 8 | 'Q'); 0 for an element that carries none.
// The reader tests and hands on VRs in this form and makes text of one only where an element
// stores it.
using VRCode = uint16_t;

constexpr VRCode VR(const char (&v)[3]) { return static_cast<VRCode>((uint8_t(v[0]) << 8) | uint8_t(v[1])); }
constexpr VRCode VRFromLetters(unsigned char a, unsigned char b) { return static_cast<VRCode>((a << 8) | b); }
VRCode VRFromText(std::string_view v) {
    return v.size() == 2 ? VRFromLetters(static_cast<unsigned char>(v[0]), static_cast<unsigned char>(v[1])) : 0;
}

// The letters of a VR code as text (empty for 0), for storing in an element.
class VRLetters {
public:
    explicit VRLetters(VRCode v) : c_{static_cast<char>(v >> 8), static_cast<char>(v & 0xFF)}, n_(v ? 2 : 0) {}
    operator std::string_view() const { return {c_, n_}; }
    std::string Text() const { return std::string(c_, n_); }

private:
    char c_[2];
    size_t n_;
};

// The file (or a memory block) seen through one window. Positions and lengths are 64-bit; every
// read checks what is left first.
class ByteSource {
public:
    ByteSource(int fd, uint64_t size) : fd_(fd), size_(size), window_(new char[kReaderWindowSize]) {}
    // Bytes in memory that stand at file position `base` onwards.
    ByteSource(const char* data, uint64_t size, uint64_t base = 0) : size_(base + size), mem_(data), base_(base) {}

    uint64_t Size() const { return size_; }
    uint64_t Pos() const { return pos_; }
    uint64_t Left() const { return pos_ < size_ ? size_ - pos_ : 0; }
    void Seek(uint64_t p) { pos_ = p; }

    // Points at the next n bytes (n <= the window size) without moving; nullptr when fewer remain.
    const unsigned char* Peek(size_t n) {
        if (n > Left()) return nullptr;
        if (mem_) return pos_ >= base_ ? reinterpret_cast<const unsigned char*>(mem_ + (pos_ - base_)) : nullptr;
        if (pos_ < winStart_ || pos_ + n > winStart_ + winLen_) {
            if (n > kReaderWindowSize) return nullptr;
            if (fillSize_ < n) fillSize_ = kReaderWindowSize;
            Fill(pos_);
            if (pos_ + n > winStart_ + winLen_) return nullptr;
        }
        return reinterpret_cast<const unsigned char*>(window_.get() + (pos_ - winStart_));
    }

    // Copies the next n bytes (n <= Left(), checked by the caller) to dst and moves past them.
    // Bytes outside the window are read straight into dst.
    void ReadInto(char* dst, uint64_t n) {
        if (mem_) {
            if (pos_ < base_) Shrunk();
            std::memcpy(dst, mem_ + (pos_ - base_), n);
            pos_ += n;
            return;
        }
        if (pos_ >= winStart_ && pos_ < winStart_ + winLen_) {
            uint64_t have = std::min<uint64_t>(n, winStart_ + winLen_ - pos_);
            std::memcpy(dst, window_.get() + (pos_ - winStart_), have);
            dst += have;
            pos_ += have;
            n -= have;
        }
        if (n == 0) return;
        if (n < kReaderWindowSize / 4) {  // small rest: refill the window, the next values follow
            if (fillSize_ < n) fillSize_ = kReaderWindowSize;
            Fill(pos_);
            if (winLen_ < n) Shrunk();
            std::memcpy(dst, window_.get(), n);
            pos_ += n;
            return;
        }
        PRead(dst, n, pos_);
        pos_ += n;
    }

private:
    void Fill(uint64_t at) {
        winStart_ = at;
        winLen_ = 0;
        // The first read is small (most headers fit in it, and a header-only read should not
        // pull in pixel data); each refill doubles it up to the whole window.
        uint64_t want = std::min<uint64_t>(fillSize_, size_ > at ? size_ - at : 0);
        fillSize_ = std::min<uint64_t>(fillSize_ * 2, kReaderWindowSize);
        if (want == 0) return;
        PRead(window_.get(), want, at);
        winLen_ = want;
    }
    void PRead(char* dst, uint64_t n, uint64_t at) {
        while (n > 0) {
            size_t chunk = static_cast<size_t>(std::min<uint64_t>(n, 1u << 30));
            ssize_t got = ::pread(fd_, dst, chunk, static_cast<off_t>(at));
            if (got < 0) {
                if (errno == EINTR) continue;
                throw std::system_error(errno, std::generic_category(), "Cannot read DICOM file");
            }
            if (got == 0) Shrunk();
            dst += got;
            at += static_cast<uint64_t>(got);
            n -= static_cast<uint64_t>(got);
        }
    }
    [[noreturn]] static void Shrunk() {
        throw std::system_error(EIO, std::generic_category(), "DICOM file shrank while being read");
    }

    int fd_ = -1;
    uint64_t size_ = 0;
    uint64_t pos_ = 0;
    std::unique_ptr<char[]> window_;
    uint64_t winStart_ = 0;
    uint64_t winLen_ = 0;
    uint64_t fillSize_ = 8192;
    const char* mem_ = nullptr;
    uint64_t base_ = 0;
};

bool IsLongFormVR(unsigned char a, unsigned char b) {
    switch (a) {
        case 'O': return b == 'B' || b == 'W' || b == 'F' || b == 'D' || b == 'L' || b == 'V';
        case 'U': return b == 'N' || b == 'T' || b == 'V' || b == 'C' || b == 'R';
        case 'S': return b == 'Q' || b == 'V';
        default: return false;
    }
}

bool IsShortFormVR(unsigned char a, unsigned char b, bool frontPair) {
    static constexpr const char* kShort[] = {"AE", "AS", "AT", "CS", "DA", "DS", "DT", "FL", "FD", "IS", "LO",
                                            "LT", "PN", "SH", "SL", "SS", "ST", "TM", "UI", "UL", "US"};
    for (const char* v : kShort)
        if (a == static_cast<unsigned char>(v[0]) && b == static_cast<unsigned char>(v[1])) return true;
    return frontPair && a == '?' && b == '?';
}

// Leading spaces skipped, then decimal digits up to the first other character.
int64_t LeadingNumber(std::string_view s) {
    size_t i = 0;
    while (i < s.size() && s[i] == ' ') ++i;
    int64_t v = 0;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9' && v < (int64_t(1) << 40)) v = v * 10 + (s[i++] - '0');
    return v;
}

std::string HexTag(uint16_t group, uint16_t element) {
    static const char kHex[] = "0123456789ABCDEF";
    std::string s = "(0000,0000)";
    for (int i = 0; i < 4; ++i) {
        s[1 + i] = kHex[(group >> (12 - 4 * i)) & 0xF];
        s[6 + i] = kHex[(element >> (12 - 4 * i)) & 0xF];
    }
    return s;
}

}  // namespace

// The reading state of one LoadFromFile call, shared by every level of the parse.
class DicomReader {
public:
    DicomReader(TdcmHdrObj& root, ByteSource& src) : root_(root), srcPtr_(&src) {}
    // The pixel-data value of the tree's previous read: its memory is reused for the new one, so
    // stepping through a series does not ask the system for fresh pages on every file.
    void Recycle(std::string value) { recycled_ = std::move(value); }

    void Run() {
        uint64_t start = 0;
        const unsigned char* p;
        if (src().Size() >= 132 && (p = Peek(128, 4)) && std::memcmp(p, "DICM", 4) == 0) {
            start = 132;
        } else if ((p = Peek(0, 4)) && std::memcmp(p, "DICM", 4) == 0) {
            start = 4;
        } else {
            p = Peek(0, 2);
            if (!p) {
                Fail("Not a DICOM file: too short");
                return;
            }
            uint16_t w = static_cast<uint16_t>(p[0] | (p[1] << 8));
            if (w > 8) w = static_cast<uint16_t>((w >> 8) | (w << 8));
            if (!(w <= 4 || w == 8)) {
                Fail("Not a DICOM file: no \"DICM\" marker and no dataset at its start");
                return;
            }
        }
        src().Seek(start);
        ParseDataset(src().Size(), &root_);
    }

private:
    ByteSource& src() { return *srcPtr_; }

    // A deflated dataset: everything after the meta group is inflated once and read from memory,
    // positions continuing those of the file.
    void InflateFrom(uint64_t start) {
        deflateDone_ = true;
        std::string packed(static_cast<size_t>(src().Size() - start), '\0');
        src().Seek(start);
        src().ReadInto(packed.data(), packed.size());
        z_stream zs{};
        if (inflateInit2(&zs, -MAX_WBITS) != Z_OK) {
            Fail("Cannot inflate the deflated dataset");
            return;
        }
        zs.next_in = reinterpret_cast<Bytef*>(packed.data());
        zs.avail_in = static_cast<uInt>(std::min<size_t>(packed.size(), 0x7FFFFFFF));
        std::string out(std::max<size_t>(packed.size() * 4, 4096), '\0');
        int rc = Z_OK;
        constexpr size_t kMaxInflated = size_t(1) << 29;
        while (rc == Z_OK) {
            if (zs.total_out == out.size()) {
                if (out.size() >= kMaxInflated) break;
                out.resize(std::min(out.size() * 2, kMaxInflated));
            }
            zs.next_out = reinterpret_cast<Bytef*>(out.data() + zs.total_out);
            zs.avail_out = static_cast<uInt>(std::min<size_t>(out.size() - zs.total_out, 0x7FFFFFFF));
            rc = inflate(&zs, Z_NO_FLUSH);
        }
        const size_t produced = zs.total_out;
        inflateEnd(&zs);
        if (rc != Z_STREAM_END) {
            Fail(rc == Z_OK ? "Deflated dataset inflates beyond 512 MiB" : "Damaged deflated dataset", produced == 0);
            if (produced == 0) return;
        }
        out.resize(produced);
        inflated_ = std::move(out);
        inflatedSource_ = std::make_unique<ByteSource>(inflated_.data(), inflated_.size(), start);
        srcPtr_ = inflatedSource_.get();
        src().Seek(start);
    }

    const unsigned char* Peek(uint64_t at, size_t n) {
        src().Seek(at);
        return src().Peek(n);
    }

    bool ReadWord(uint16_t& v) {
        const unsigned char* p = src().Peek(2);
        if (!p) return false;
        v = littleEndian_ ? static_cast<uint16_t>(p[0] | (p[1] << 8)) : static_cast<uint16_t>((p[0] << 8) | p[1]);
        src().Seek(src().Pos() + 2);
        return true;
    }
    bool ReadDWord(uint32_t& v, unsigned char* raw = nullptr) {
        const unsigned char* p = src().Peek(4);
        if (!p) return false;
        if (raw) std::memcpy(raw, p, 4);
        v = littleEndian_ ? (uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24)
                          : (uint32_t(p[3]) | uint32_t(p[2]) << 8 | uint32_t(p[1]) << 16 | uint32_t(p[0]) << 24);
        src().Seek(src().Pos() + 4);
        return true;
    }

    // Records the first fault; a fatal one stops the whole read.
    void Fail(const std::string& message, bool fatal = true) {
        if (root_.ReadError.empty()) root_.ReadError = message;
        if (root_.OnError) root_.OnError(&root_, message);
        if (fatal) stop_ = true;
    }
    void Truncated(uint16_t group, uint16_t element, uint64_t need) {
        Fail("Truncated DICOM file: element " + HexTag(group, element) + " needs " + std::to_string(need) +
             " bytes at offset " + std::to_string(src().Pos()) + ", " + std::to_string(src().Left()) + " left");
    }
    bool DepthAllows(const TdcmHdrObj* parent) {
        if (parent->depth_ + 1 <= kMaxDatasetDepth) return true;
        Fail("DICOM file nests sequences deeper than " + std::to_string(kMaxDatasetDepth / 2) + " levels");
        return false;
    }

    // Decides VR and value length from the four bytes after the element number.
    bool ReadVR(const unsigned char b[4], uint32_t L, VRCode& vr, uint32_t& length) {
        vr = 0;
        length = L;
        if (!explicitVR_ && !autoDetect_) return true;
        if (explicitVR_ && b[0] == 13 && b[1] == 0 && b[2] == 0 && b[3] == 0) {
            length = 10;
            return true;
        }
        unsigned char f0, f1, k0, k1;  // front and back pair
        if (littleEndian_) { f0 = b[0]; f1 = b[1]; k0 = b[3]; k1 = b[2]; }
        else { f0 = b[3]; f1 = b[2]; k0 = b[0]; k1 = b[1]; }
        int order = 0;
        if (IsLongFormVR(f0, f1)) order = 1;
        else if (IsLongFormVR(k0, k1)) order = 2;
        else if (IsShortFormVR(f0, f1, true)) order = 3;
        else if (IsShortFormVR(k0, k1, false)) order = 4;
        if (order == 0) return true;
        // The VR is the pair of letters that matched.
        vr = (order == 1 || order == 3) ? VRFromLetters(f0, f1) : VRFromLetters(k0, k1);
        if (order == 1 || order == 2) {
            if (!ReadDWord(length)) return false;
        } else if (order == 3) {
            length = littleEndian_ ? uint32_t(b[2]) + 256u * b[3] : uint32_t(b[0]) + 256u * b[1];
        } else {
            length = littleEndian_ ? 256u * b[0] + b[1] : 256u * b[2] + b[3];
        }
        if (autoDetect_) explicitVR_ = true;
        return true;
    }

    // The dictionary's keyword and VR of a tag, the same as TdcmHdrObj::LookupElement on the root
    // gives them ("PrivateAttribute" for an odd group, "UN" for a tag not in the table), but
    // pointing into the constant table instead of filling strings: every element asks.
    struct DictEntry {
        std::string_view name;
        VRCode vr;
        const std::string* sharedName = nullptr;  // the same text, as all trees share it
    };
    DictEntry Lookup(uint16_t group, uint16_t element) const {
        static const std::string* const kPrivateAttribute = TTagText::Shared("PrivateAttribute");
        DictEntry d{(group & 1) ? std::string_view("PrivateAttribute") : std::string_view(), VR("UN"),
                    (group & 1) ? kPrivateAttribute : nullptr};
        const uint32_t key = uint32_t(group) << 16 | element;
        const detail::DictionaryRow* begin = detail::kDictionaryRows;
        const detail::DictionaryRow* end = begin + detail::kDictionaryRowCount;
        const auto* row = std::lower_bound(begin, end, key, [](const detail::DictionaryRow& r, uint32_t k) {
            return (uint32_t(r.group) << 16 | r.element) < k;
        });
        if (row != end && row->group == group && row->element == element) {
            d.name = row->keyword;
            d.sharedName = TTagText::SharedKeyword(static_cast<size_t>(row - begin));
            d.vr = VRFromText(row->vr);
        }
        if (group == 0x7FE0 && element == 0x0010) d.vr = VRFromText(root_.PixelDataVR());
        return d;
    }

    // The sequence that receives an item met in `node`: the node itself, or its parent when the
    // node is an item; nullptr outside a sequence.
    static TdcmHdrObj* ReceivingSequence(TdcmHdrObj* node) {
        if (node->IsSequence) return node;
        if (node->IsItem && node->Parent && node->Parent->IsSequence) return node->Parent;
        return nullptr;
    }

    // A sequence whose key already holds a plain element: its content is read into a node that is
    // dropped afterwards.
    TdcmHdrObj* DiscardSequence(TdcmHdrObj* parent) {
        discarded_.emplace_back(parent->NewChild());
        discarded_.back()->IsSequence = true;
        return discarded_.back().get();
    }

    TdcmHdrObj* OpenSequence(TdcmHdrObj* node, uint16_t group, uint16_t element, const std::string& description,
                             VRCode vr, std::string_view name) {
        if (!DepthAllows(node)) return nullptr;
        TdcmHdrObj* seq = node->AddSequence(group, element, description, VRLetters(vr).Text(), std::string(name), std::string());
        if (!seq || seq != node->FindSequence(group, element)) seq = DiscardSequence(node);
        else NoteStored(node, group);
        return seq;
    }

    void NoteHeaderValue(uint16_t group, uint16_t element, const std::string& value, const TdcmHdrObj* node) {
        if (group == 0x0002 && element == 0x0010 && transferSyntax_ == Syntax::None && !datasetBegun_) {
            transferSyntax_ = SyntaxOf(TrimView(value));  // a space pad is no part of the UID
            return;
        }
        if (group != 0x0028) return;
        if (element == 0x0004 && value.find("YBR") != std::string::npos) ybr_ = true;
        if (node != &root_) return;
        switch (element) {
            case 0x0008: multiFrame_ = LeadingNumber(value) > 1; break;
            case 0x0100: bitsAllocated_ = LeadingNumber(value); break;
            case 0x0010: rows_ = LeadingNumber(value); break;
            case 0x0011: columns_ = LeadingNumber(value); break;
            case 0x0002: samplesPerPixel_ = LeadingNumber(value); break;
            case 0x0103: pixelRepresentation_ = value.empty() ? -1 : static_cast<int32_t>(LeadingNumber(value)); break;
            default: break;
        }
    }

    // Elements that are US or SS by the pixel representation ("xs", and the pixel-value elements
    // the dictionary files under SS) get the type of this dataset when the file carries no VR, so
    // unsigned values above 32767 never read negative.
    static bool IsPixelValueElement(uint16_t group, uint16_t element) {
        if (group != 0x0028) return false;
        switch (element) {
            case 0x0106: case 0x0107: case 0x0108: case 0x0109: case 0x0110: case 0x0111:
            case 0x0120: case 0x0121: case 0x3002:
                return true;
            default:
                return false;
        }
    }
    VRCode ResolvePseudoVR(uint16_t group, uint16_t element, VRCode vr, bool implicit) const {
        if (vr != VR("xs") && !(implicit && vr == VR("SS") && IsPixelValueElement(group, element))) return vr;
        if (group == 0x0028 && element >= 0x1101 && element <= 0x1103) return VR("US");  // palette descriptors
        if (pixelRepresentation_ == 0) return VR("US");
        if (pixelRepresentation_ == 1) return VR("SS");
        return vr;  // unknown: as the dictionary says
    }

    template <typename Fn>
    static void JoinNumbers(std::string& out, size_t count, Fn&& formatOne) {
        char buf[32];
        for (size_t i = 0; i < count; ++i) {
            if (i) out.push_back('\\');
            char* end = formatOne(i, buf);
            out.append(buf, end);
        }
    }

    uint16_t U16(const unsigned char* p) const {
        return littleEndian_ ? static_cast<uint16_t>(p[0] | (p[1] << 8)) : static_cast<uint16_t>((p[0] << 8) | p[1]);
    }
    uint32_t U32(const unsigned char* p) const {
        return littleEndian_ ? (uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24)
                             : (uint32_t(p[3]) | uint32_t(p[2]) << 8 | uint32_t(p[1]) << 16 | uint32_t(p[0]) << 24);
    }
    uint64_t U64(const unsigned char* p) const {
        uint64_t lo = U32(p), hi = U32(p + 4);
        return littleEndian_ ? (lo | hi << 32) : (hi | lo << 32);
    }

    // `keep` bytes of the file into `out` (plus one zero byte when `pad`), read into place: what the
    // window already holds is copied, the rest of a large value (pixel data) goes by one pread
    // straight into the string. A fresh string is zeroed first (C++20 has no uninitialised
    // resize), which costs far less than passing the bytes through the window, one more copy; a
    // recycled one long enough is only cut to length, as the read overwrites every byte kept.
    void ReadValueBytes(std::string& out, uint64_t keep, bool pad, bool pixelData = false) {
        // A much larger block (an earlier multi-frame file) is let go rather than kept for a
        // small value.
        if (pixelData && recycled_.capacity() >= keep && recycled_.capacity() - keep <= keep + (1u << 20))
            out.swap(recycled_);
        const size_t total = static_cast<size_t>(keep) + (pad ? 1 : 0);
        if (out.size() >= total) {
            // A recycled block at least as long: cut to length, no zeroing of bytes the read
            // overwrites at once. The string goes away with the read if the read fails, so no byte
            // of the earlier value is ever seen.
            out.resize(total);
            if (pad) out[keep] = '\0';
        } else {
            out.clear();
            out.resize(total);
        }
        src().ReadInto(out.data(), keep);
    }

    // The value of `length` bytes at the current position as text, by the effective VR; the
    // position moves past the whole value.
    std::string ConvertValue(uint16_t group, uint16_t element, VRCode vr, uint32_t length) {
        const uint64_t valueEnd = src().Pos() + length;
        std::string out;
        const bool isPixelData = group == 0x7FE0 && element == 0x0010;
        int numericSize = 0;
        switch (vr) {
            case VR("US"): case VR("SS"): numericSize = 2; break;
            case VR("SL"): case VR("UL"): case VR("FL"): numericSize = 4; break;
            case VR("FD"): case VR("SV"): case VR("UV"): numericSize = 8; break;
            default: break;
        }
        if (numericSize != 0) {
            std::string scratch;
            const unsigned char* p = length <= kReaderWindowSize ? src().Peek(length) : nullptr;
            if (!p) {
                scratch.resize(length);
                src().ReadInto(scratch.data(), length);
                p = reinterpret_cast<const unsigned char*>(scratch.data());
            }
            const size_t count = length / static_cast<uint32_t>(numericSize);
            if ((vr == VR("FL") || vr == VR("FD")) && length <= 2) {
                // too short for a number: stored empty
            } else if (vr == VR("US")) {
                JoinNumbers(out, count, [&](size_t i, char* b) { return std::to_chars(b, b + 32, U16(p + 2 * i)).ptr; });
            } else if (vr == VR("SS")) {
                JoinNumbers(out, count, [&](size_t i, char* b) { return std::to_chars(b, b + 32, int16_t(U16(p + 2 * i))).ptr; });
            } else if (vr == VR("UL")) {
                JoinNumbers(out, count, [&](size_t i, char* b) { return std::to_chars(b, b + 32, U32(p + 4 * i)).ptr; });
            } else if (vr == VR("SL")) {
                JoinNumbers(out, count, [&](size_t i, char* b) { return std::to_chars(b, b + 32, int32_t(U32(p + 4 * i))).ptr; });
            } else if (vr == VR("UV")) {
                JoinNumbers(out, count, [&](size_t i, char* b) { return std::to_chars(b, b + 32, U64(p + 8 * i)).ptr; });
            } else if (vr == VR("SV")) {
                JoinNumbers(out, count, [&](size_t i, char* b) { return std::to_chars(b, b + 32, int64_t(U64(p + 8 * i))).ptr; });
            } else {
                for (size_t i = 0; i < count; ++i) {
                    double v;
                    if (vr == VR("FL")) {
                        uint32_t bits = U32(p + 4 * i);
                        float f;
                        std::memcpy(&f, &bits, 4);
                        v = f;
                    } else {
                        uint64_t bits = U64(p + 8 * i);
                        std::memcpy(&v, &bits, 8);
                    }
                    if (i) out.push_back('\\');
                    out += FloatToStr(v);
                }
            }
            src().Seek(valueEnd);
            return out;
        }
        bool binary = false;
        switch (vr) {
            // UN holds bytes of an unknown kind: kept whole, never cut at a zero byte.
            case VR("OB"): case VR("OW"): case VR("OF"): case VR("OD"): case VR("OL"): case VR("OV"): case VR("AT"): case VR("UN"): binary = true; break;
            default: break;
        }
        if (binary) {
            uint64_t keep = length;
            if (isPixelData) {
                root_.FirstFrameOnlyLoaded = false;
                if (root_.FirstFrameOnly && multiFrame_ && !ybr_ &&
                    (transferSyntax_ == Syntax::ImplicitLittle || transferSyntax_ == Syntax::ExplicitLittle)) {
                    const uint64_t frame = static_cast<uint64_t>((bitsAllocated_ + 7) / 8) * static_cast<uint64_t>(rows_) *
                                           static_cast<uint64_t>(columns_) * static_cast<uint64_t>(samplesPerPixel_);
                    if (frame > 0 && frame < length) {
                        keep = frame;
                        root_.FirstFrameOnlyLoaded = true;
                    }
                }
            }
            const bool pad = (vr == VR("OB") || vr == VR("OW")) && (keep & 1);
            ReadValueBytes(out, keep, pad, isPixelData);
            src().Seek(valueEnd);
            return out;
        }
        // Text: the bytes up to the first zero byte.
        if (const unsigned char* p = length <= kReaderWindowSize ? src().Peek(length) : nullptr) {
            const void* zero = std::memchr(p, 0, length);
            size_t n = zero ? static_cast<size_t>(static_cast<const unsigned char*>(zero) - p) : length;
            out.assign(reinterpret_cast<const char*>(p), n);
        } else {
            out.resize(length);
            src().ReadInto(out.data(), length);
            size_t zero = out.find('\0');
            if (zero != std::string::npos) out.resize(zero);
        }
        src().Seek(valueEnd);
        return out;
    }

    // Reads elements into `node` until the position reaches `end`.
    void ParseDataset(uint64_t end, TdcmHdrObj* node) {
        TdcmHdrObj* const level = node;
        if (++recursion_ > kMaxDatasetDepth + 2) {
            Fail("DICOM file nests sequences deeper than " + std::to_string(kMaxDatasetDepth / 2) + " levels");
            --recursion_;
            return;
        }
        do {
            if (stop_) break;
            const uint64_t start = src().Pos();
            if (!deflateDone_ && node == &root_ && transferSyntax_ == Syntax::Deflated) {
                const unsigned char* p = src().Peek(2);
                if (p && !(p[0] == 0x02 && p[1] == 0x00)) {
                    InflateFrom(start);
                    if (stop_) break;
                    end = src().Size();
                }
            }
            if (!datasetBegun_ && node == &root_) {
                // The meta group ends where its group length says, else at the first element of
                // another group; the dataset follows in the byte order its transfer syntax names
                // (the meta group is always little endian).
                const unsigned char* p = src().Peek(2);
                if (p && (!(p[0] == 0x02 && p[1] == 0x00) || (metaEnd_ > 0 && start >= metaEnd_))) {
                    datasetBegun_ = true;
                    byteOrderFromMeta_ = transferSyntax_ != Syntax::None;
                    if (transferSyntax_ == Syntax::ExplicitBig) littleEndian_ = false;
                }
            }
            uint16_t group = 0, element = 0;
            uint32_t L = 0, length = 0;
            unsigned char b[4] = {0, 0, 0, 0};
            VRCode headerVR = 0;
            bool flipped = false;
            bool ok = true;
            for (;;) {
                src().Seek(start);
                if (!ReadWord(group)) { ok = false; break; }
                if (!flipped && group == 0x0800 && !byteOrderFromMeta_) {
                    // No meta group told the byte order: group 0x0008 read swapped.
                    littleEndian_ = !littleEndian_;
                    flipped = true;
                    src().Seek(start);
                    ReadWord(group);
                }
                if (!ReadWord(element) || !ReadDWord(L, b)) { ok = false; break; }
                if (group != 0x0002 && transferSyntax_ == Syntax::ImplicitLittle) explicitVR_ = false;
                if (group == 0xFFFE || inPixelSequence_) {
                    // Items and delimiters carry no VR: their length is never read as letters.
                    headerVR = 0;
                    length = L;
                } else if (!ReadVR(b, L, headerVR, length)) {
                    ok = false;
                    break;
                }
                if (autoDetect_ && L == 0x04000000u) {
                    littleEndian_ = !littleEndian_;
                    autoDetect_ = false;
                    continue;
                }
                autoDetect_ = false;
                break;
            }
            if (!ok) {
                if (src().Left() > 0 || src().Pos() < end) {
                    src().Seek(start);
                    Fail("Truncated DICOM file: incomplete element header at offset " + std::to_string(start));
                }
                break;
            }
            const bool undefined = length == kUndefinedLength;
            if (undefined) length = 0;
            if (length > src().Left()) {
                Truncated(group, element, length);
                break;
            }
            const uint64_t valueStart = src().Pos();
            if (length > 0) {
                node = ParseValue(node, group, element, headerVR, length);
                if (!stop_) src().Seek(valueStart + length);
            } else {
                node = ParseEmpty(node, group, element, headerVR, undefined);
            }
        } while (!stop_ && src().Pos() < end);
        // Every sequence and item opened at this level without a length is closed again by its
        // delimiter; the read is back at the node it began with.
        if (node != level) root_.OpenAtEnd = true;
        --recursion_;
    }

    // Opens a new item in the sequence that receives items at `node`; nullptr (after reporting
    // why) when no sequence is open there or the nesting cap is reached.
    TdcmHdrObj* OpenItem(TdcmHdrObj* node, TdcmHdrObj*& seq) {
        seq = ReceivingSequence(node);
        if (!seq) {
            Fail("Exception: Sequence item in dataset, but not in a sequence context.", false);
            return nullptr;
        }
        if (!DepthAllows(seq)) return nullptr;
        TdcmHdrObj* item = seq->AddItem();
        if (item && Counted(seq)) ++sequenceNodes_;
        return item;
    }

    // ---- content past the node limit -------------------------------------------------------------
    //
    // What the viewer reads of a dataset: elements by their tags, in the root and in items; the
    // items of the functional-group sequences by frame number and every fragment of encapsulated
    // pixel data; of any other sequence at most its first few items (a label template reaches the
    // first ten items of a sequence of the root; the VOI LUT, the ultrasound regions and the
    // presentation states' references take a handful). A file may carry millions of tiny items in
    // a sequence, or millions of private elements, which cost a few hundred bytes each in the tree
    // and seconds to build; past the limit they are passed over, their structure still read.

    // Items 1 to 10 of a sequence of the root are kept whatever the limit: an overlay label's
    // sequence block names one of them by a single digit.
    static constexpr int32_t kItemsAlwaysKept = 10;

    // Whether `node` lies in, or is, a functional-group sequence: their items are read by frame
    // number, so every one is kept (and none counts against the limit).
    static bool InFunctionalGroups(const TdcmHdrObj* node) {
        for (; node != nullptr; node = node->Parent)
            if (node->IsSequence && node->Group == 0x5200 && (node->Element == 0x9229 || node->Element == 0x9230))
                return true;
        return false;
    }
    // Whether a node stored in `container` (a sequence or an item) counts against the limit of
    // nodes inside sequences.
    bool Counted(const TdcmHdrObj* container) const {
        return container != &root_ && !inPixelSequence_ && !InFunctionalGroups(container);
    }
    bool LimitReached(int64_t count) const { return root_.NodeLimit >= 0 && count >= root_.NodeLimit; }
    // Notes an element or sequence (of `group`) stored in `container`.
    void NoteStored(const TdcmHdrObj* container, uint16_t group) {
        if (container == &root_) {
            if (group & 1) ++rootPrivate_;
        } else if (Counted(container)) {
            ++sequenceNodes_;
        }
    }
    // Whether an item that `seq` receives is passed over: the tree holds its limit of nodes inside
    // sequences, and the item is none the viewer may read.
    bool PassesOver(const TdcmHdrObj* seq) const {
        if (!LimitReached(sequenceNodes_) || !Counted(seq)) return false;
        return !(seq->Parent == &root_ && seq->ItemCount() < kItemsAlwaysKept);
    }
    // Whether a private element (or sequence) met in `node` (the root or an item; or a sequence,
    // which holds elements only in a damaged file) is passed over: the node holds its limit of
    // private elements.
    bool PassesOverElement(const TdcmHdrObj* node, uint16_t group) const {
        if ((group & 1) == 0 || group == 0xFFFE || root_.NodeLimit < 0 || inPixelSequence_) return false;
        if (node == &root_) return LimitReached(rootPrivate_);
        if (InFunctionalGroups(node)) return false;
        int64_t held = 0;
        for (const TdcmGroup& g : node->groups_)
            if (g.Key & 1) held += static_cast<int64_t>(g.Elements.size());
        return LimitReached(held);
    }
    void NoteElementPassedOver() { ++root_.ElementsPassedOver; }
    // Passes over a private element of undefined length or length 0 met in `node`: when a
    // sequence's item or delimiter follows, up to the sequence's delimiter (its content implicit
    // VR little endian when it is sent as UN), as the full read would have read it.
    void PassOverEmptyElement(const TdcmHdrObj* node, VRCode headerVR, bool undefined) {
        NoteElementPassedOver();
        if (!undefined && headerVR == VR("SQ")) return;  // an empty sequence
        const uint64_t here = src().Pos();
        uint16_t ng = 0, ne = 0;
        const bool savedLittle = littleEndian_, savedExplicit = explicitVR_;
        if (headerVR == VR("UN")) littleEndian_ = true;
        const bool peeked = ReadWord(ng) && ReadWord(ne);
        src().Seek(here);
        if (peeked && ng == 0xFFFE && (ne == 0xE000 || ne == 0xE0DD)) {
            if (headerVR == VR("UN")) explicitVR_ = false;
            PassOver(0xE0DD, node->Depth() + 1);
        }
        littleEndian_ = savedLittle;
        explicitVR_ = savedExplicit;
    }
    // Passes over one item of `seq` whose header has just been read: up to its delimiter when its
    // length is undefined; one of defined length (which lies within the file) the caller moves past.
    void PassOverItem(TdcmHdrObj* seq, bool undefined) {
        ++seq->ItemsPassedOver;
        ++root_.ItemsPassedOver;
        if (undefined) PassOver(0xE00D, seq->Depth() + 1);
    }
    // Reads the structure of passed-over content, keeping nothing: element headers and lengths up
    // to the delimiter `closing` ((FFFE,E00D) of an item, (FFFE,E0DD) of a sequence). A cut, a
    // file that ends before the delimiter and nesting beyond the cap end the read as the full read
    // ends it; false then. Values and items of defined length are moved past: lying within the
    // file, nothing in them can leave the read open at its end.
    bool PassOver(uint16_t closing, int32_t depth) {
        if (depth > kMaxDatasetDepth) {
            Fail("DICOM file nests sequences deeper than " + std::to_string(kMaxDatasetDepth / 2) + " levels");
            return false;
        }
        while (!stop_) {
            const uint64_t start = src().Pos();
            if (src().Left() == 0) {
                root_.OpenAtEnd = true;  // the file ended before the delimiter
                return false;
            }
            uint16_t group = 0, element = 0;
            uint32_t L = 0, length = 0;
            unsigned char b[4] = {0, 0, 0, 0};
            VRCode vr = 0;
            bool ok = ReadWord(group) && ReadWord(element) && ReadDWord(L, b);
            length = L;
            if (ok && group != 0xFFFE) ok = ReadVR(b, L, vr, length);
            if (!ok) {
                src().Seek(start);
                Fail("Truncated DICOM file: incomplete element header at offset " + std::to_string(start));
                return false;
            }
            if (group == 0xFFFE) {
                if (element == closing) return true;
                if (element == 0xE0DD && closing == 0xE00D) {
                    // The sequence ends without the item's delimiter: the item ends here too.
                    src().Seek(start);
                    return true;
                }
                if (element != 0xE000) continue;  // a stray delimiter, as the full read passes it
            }
            if (length == kUndefinedLength) {
                // An item up to its delimiter, or a sequence up to its own (sent as UN: implicit VR
                // little endian inside).
                const bool savedExplicit = explicitVR_, savedLittle = littleEndian_;
                if (vr == VR("UN")) {
                    explicitVR_ = false;
                    littleEndian_ = true;
                }
                const bool item = group == 0xFFFE;
                ok = PassOver(item ? 0xE00D : 0xE0DD, depth + 1);
                explicitVR_ = savedExplicit;
                littleEndian_ = savedLittle;
                if (!ok) return false;
                continue;
            }
            if (length > src().Left()) {
                Truncated(group, element, length);
                return false;
            }
            src().Seek(src().Pos() + length);
        }
        return false;
    }

    // An element with a value; returns the node that receives the following elements.
    TdcmHdrObj* ParseValue(TdcmHdrObj* node, uint16_t group, uint16_t element, VRCode headerVR, uint32_t length) {
        const uint64_t valueEnd = src().Pos() + length;
        if (StaleMetaElement(node, group)) return node;
        if (group == 0xFFFE && element == 0xE000) {
            if (TdcmHdrObj* receiving = ReceivingSequence(node); receiving && PassesOver(receiving)) {
                PassOverItem(receiving, false);
                return receiving;
            }
            TdcmHdrObj* seq = nullptr;
            TdcmHdrObj* item = OpenItem(node, seq);
            if (!item) return node;
            if (!inPixelSequence_) {
                ParseDataset(valueEnd, item);
            } else if (root_.LoadPixelData) {
                std::string bytes;
                ReadValueBytes(bytes, length, false);
                item->Description.Adopt(std::move(bytes));
            } else {
                item->Description = "Pixel data not displayed";
            }
            return seq;
        }
        if (PassesOverElement(node, group)) {
            // Its value (a sequence's too, which lies within the file) the caller moves past.
            NoteElementPassedOver();
            return node;
        }
        const DictEntry dict = Lookup(group, element);
        VRCode vr = (headerVR != 0 && headerVR != VR("UN")) ? headerVR : dict.vr;
        vr = ResolvePseudoVR(group, element, vr, headerVR == 0);
        if (vr == VR("SQ")) {
            TdcmHdrObj* seq = OpenSequence(node, group, element, "Sequence with explicit length " + std::to_string(length),
                                           vr, dict.name);
            if (!seq) return node;
            if (headerVR == VR("UN")) {
                // A sequence sent as UN holds implicit VR little endian, whatever the file uses.
                const bool savedExplicit = explicitVR_, savedLittle = littleEndian_;
                explicitVR_ = false;
                littleEndian_ = true;
                ParseDataset(valueEnd, seq);
                explicitVR_ = savedExplicit;
                littleEndian_ = savedLittle;
            } else {
                ParseDataset(valueEnd, seq);
            }
            return node;
        }
        if (group == 0x0028 && element == 0x3006) vr = VR("OW");
        std::string value;
        if (group == 0x7FE0 && element == 0x0010) {
            root_.PixelDataOffset = static_cast<int64_t>(src().Pos());
            root_.PixelDataLength = length;
            if (!root_.LoadPixelData) {
                root_.FirstFrameOnlyLoaded = false;
                value = "PIXEL buffer";
                src().Seek(valueEnd);
            } else {
                value = ConvertValue(group, element, vr, length);
            }
        } else {
            value = ConvertValue(group, element, vr, length);
        }
        if (group == 0x0002 && element == 0x0000 && node == &root_)
            metaEnd_ = valueEnd + static_cast<uint64_t>(std::max<int64_t>(LeadingNumber(value), 0));
        NoteHeaderValue(group, element, value, node);
        NoteStored(node, group);
        node->AddReadElement(group, element, std::move(value), VRLetters(vr), dict.name, dict.sharedName);
        return node;
    }

    // An element of length 0 or undefined length; returns the node for the following elements.
    // A group 0002 element after the meta group (another file's header copied into the
    // dataset, say) never overrides the file's own: it is passed over.
    bool StaleMetaElement(const TdcmHdrObj* node, uint16_t group) const {
        return group == 0x0002 && node == &root_ && datasetBegun_;
    }

    TdcmHdrObj* ParseEmpty(TdcmHdrObj* node, uint16_t group, uint16_t element, VRCode headerVR, bool undefined) {
        if (StaleMetaElement(node, group)) return node;
        if (group == 0xFFFE) {
            if (element == 0xE000) {
                if (TdcmHdrObj* receiving = ReceivingSequence(node); receiving && PassesOver(receiving)) {
                    PassOverItem(receiving, undefined);
                    return receiving;
                }
                TdcmHdrObj* seq = nullptr;
                TdcmHdrObj* item = OpenItem(node, seq);
                if (!item) return node;
                // An item of length 0 is an item, whole and empty: the sequence takes the next
                // one. Only an item of undefined length stays open until its delimiter.
                return undefined ? item : seq;
            }
            if (element == 0xE00D) return node->Parent ? node->Parent : node;
            if (element == 0xE0DD) {
                inPixelSequence_ = false;
                TdcmHdrObj* closing = node->IsItem ? node->Parent : node;
                if (!implicitScopes_.empty() && implicitScopes_.back().sequence == closing) {
                    explicitVR_ = implicitScopes_.back().explicitVR;
                    littleEndian_ = implicitScopes_.back().littleEndian;
                    implicitScopes_.pop_back();
                }
                if (!node->Parent) return node;
                if (node->Parent->IsSequence && node->Parent->HasItems()) return node->Parent->Parent ? node->Parent->Parent : node;
                return node->Parent;
            }
        }
        if (PassesOverElement(node, group)) {
            PassOverEmptyElement(node, headerVR, undefined);
            return node;
        }
        const DictEntry dict = Lookup(group, element);
        const VRCode dictVR = dict.vr;
        const bool pixelData = group == 0x7FE0 && element == 0x0010;
        const VRCode effectiveVR = (headerVR != 0 && headerVR != VR("UN")) ? headerVR : dictVR;
        if (!undefined && effectiveVR == VR("SQ")) {
            // A sequence of defined length 0: an empty sequence, not a plain element.
            OpenSequence(node, group, element, "Empty sequence with explicit length 0", VR("SQ"), dict.name);
            return node;
        }
        // Only a sequence (or encapsulated pixel data) has an undefined length, whatever the
        // dictionary says of a private or retired tag.
        if (dictVR == VR("SQ") || dictVR == VR("UN") || pixelData || headerVR == VR("SQ") || undefined) {
            const uint64_t here = src().Pos();
            uint16_t ng = 0, ne = 0;
            // The content of a sequence sent as UN is implicit VR little endian, its first item
            // tag too, whatever the file's byte order.
            const bool savedLittle = littleEndian_;
            if (headerVR == VR("UN") && !pixelData) littleEndian_ = true;
            bool peeked = ReadWord(ng) && ReadWord(ne);
            littleEndian_ = savedLittle;
            src().Seek(here);
            if (peeked && ng == 0xFFFE && ne == 0xE000) {
                TdcmHdrObj* seq = pixelData
                    ? OpenSequence(node, group, element, "Sequence with undefined length", VR("SQ"), "PixelSequence")
                    : OpenSequence(node, group, element, "Sequence with undefined length", VR("SQ"), dict.name);
                if (!seq) return node;
                if (pixelData) inPixelSequence_ = true;
                // Encapsulated frames of the image: where their items begin, for the frame table.
                if (pixelData && node == &root_) root_.PixelDataOffset = static_cast<int64_t>(here);
                if (headerVR == VR("UN") && !pixelData) {
                    // A sequence sent as UN holds implicit VR little endian up to its delimiter.
                    implicitScopes_.push_back({seq, explicitVR_, littleEndian_});
                    explicitVR_ = false;
                    littleEndian_ = true;
                }
                return seq;
            }
            if (peeked && ng == 0xFFFE && ne == 0xE0DD) {
                TdcmHdrObj* seq = OpenSequence(node, group, element, "Empty sequence with explicit length 0", dictVR, dict.name);
                return seq ? seq : node;
            }
        }
        // An empty element keeps the VR its header gives (the dictionary's when it has none).
        NoteStored(node, group);
        node->AddReadElement(group, element, std::string(), VRLetters(effectiveVR), dict.name, dict.sharedName);
        return node;
    }

    struct ImplicitScope {
        TdcmHdrObj* sequence;
        bool explicitVR;
        bool littleEndian;
    };

    TdcmHdrObj& root_;
    ByteSource* srcPtr_;  // the file, or the inflated dataset after a deflated meta group
    std::unique_ptr<ByteSource> inflatedSource_;
    std::string inflated_;
    bool deflateDone_ = false;
    bool littleEndian_ = true;
    bool explicitVR_ = false;
    bool autoDetect_ = true;
    Syntax transferSyntax_ = Syntax::None;
    bool datasetBegun_ = false;       // an element of another group than 0002 was met at the top
    bool byteOrderFromMeta_ = false;  // the meta group named the dataset's transfer syntax
    uint64_t metaEnd_ = 0;            // where the meta group's length says it ends (0: not given)
    bool inPixelSequence_ = false;
    int64_t bitsAllocated_ = 0, rows_ = 0, columns_ = 0, samplesPerPixel_ = 1;
    int32_t pixelRepresentation_ = -1;  // unknown until (0028,0103) is read
    bool multiFrame_ = false;
    bool ybr_ = false;
    bool stop_ = false;
    int32_t recursion_ = 0;
    int64_t sequenceNodes_ = 0;  // nodes kept inside sequences, past the functional groups and pixel data
    int64_t rootPrivate_ = 0;    // private elements kept in the root
    std::vector<ImplicitScope> implicitScopes_;
    std::vector<std::unique_ptr<TdcmHdrObj>> discarded_;
    std::string recycled_;
};

namespace {

struct FdCloser {
    int fd;
    ~FdCloser() { ::close(fd); }
};

}  // namespace

namespace {

// The pixel-data block of the last tree of this thread that went: the next tree read takes its
// memory, as a tree read again takes its own. One block per thread, and only one of a size
// the allocator keeps in its heap anyway (larger blocks go back to the system when freed).
constexpr size_t kSparePixelMaximum = size_t{32} << 20;
thread_local std::string g_sparePixels;

}  // namespace

void TdcmHdrObj::KeepSparePixelBlock(std::string&& block) {
    if (block.capacity() < kSparePixelMinimum || block.capacity() > kSparePixelMaximum) return;
    g_sparePixels = std::move(block);
}

std::string TdcmHdrObj::TakeSparePixelBlock() { return std::exchange(g_sparePixels, std::string()); }

void TdcmHdrObj::ResetReadResults() {
    ReadError.clear();
    OpenAtEnd = false;
    PixelDataOffset = 0;
    PixelDataLength = 0;
    FirstFrameOnlyLoaded = false;
    ItemsPassedOver = 0;
    ElementsPassedOver = 0;
}

void TdcmHdrObj::LoadFromFile(const std::string& name) {
    int fd = ::open(name.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) throw std::system_error(errno, std::generic_category(), "Cannot open DICOM file " + name);
    FdCloser closer{fd};
    struct stat st {};
    if (::fstat(fd, &st) != 0) throw std::system_error(errno, std::generic_category(), "Cannot read DICOM file " + name);
    if (!S_ISREG(st.st_mode)) throw std::system_error(EINVAL, std::generic_category(), "Not a regular file: " + name);
    const int64_t size = static_cast<int64_t>(st.st_size);
    // Name, size and modification time are not enough: a file renamed into place or written over
    // with its times set back is another object under the same stamp.
    TFileIdentity id;
    TFileIdentity::FromStat(st, id);
    if (name == Filename && id == FileId && HasElements()) return;
    std::string previousPixels;
    if (TdcmTag* pixels = FindTag(0x7FE0, 0x0010)) previousPixels.swap(pixels->Value);
    if (previousPixels.capacity() < kSparePixelMinimum) previousPixels = TakeSparePixelBlock();
    Clear();
    ResetReadResults();
    FileId = id;
    if (size == 0) {
        ReadError = "Empty file";
        return;
    }
    ByteSource src(fd, static_cast<uint64_t>(size));
    DicomReader reader(*this, src);
    reader.Recycle(std::move(previousPixels));
    reader.Run();
}

void TdcmHdrObj::LoadFromMemory(std::string_view bytes) {
    Clear();
    ResetReadResults();
    FileId = TFileIdentity{};
    if (bytes.empty()) {
        ReadError = "Empty file";
        return;
    }
    ByteSource src(bytes.data(), bytes.size());
    DicomReader reader(*this, src);
    reader.Run();
}

}  // namespace vex
