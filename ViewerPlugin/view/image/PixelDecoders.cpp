/*
 * Turns the stored pixel data of a DICOM image into pixel buffers. TImageFile wraps a stdio file:
 * every seek is checked against the size found at open, and every read is clamped to that size.
 * BuildFrameTable walks the encapsulated items into a per-frame list of fragments, and
 * ReadFrameBytes joins them. DecodeFrame picks the buffer kind from the DICOMdata flags, fetches
 * the frame's bytes and hands them to one decoder: RLE, segmented palette, DecodeGEGenesis,
 * libjpeg for lossy JPEG, the lossless JPEG decoder, or the delta-coded decoder. Failures come
 * back as TDecodeStatus and are logged when they carry text, while read errors raise EInOutError.
 */
#include "ViewerPlugin/view/image/PixelDecoders.h"

#include <algorithm>
#include <cstdio>
#include <bit>
#include <csetjmp>
#include <cstring>
#include <memory>

#include <jpeglib.h>

#include "ViewerPlugin/core/Logger.h"
#include "ViewerPlugin/core/Numbers.h"
#include "ViewerPlugin/view/image/DICOMdata.h"
#include "ViewerPlugin/view/image/LosslessJpeg.h"

namespace vex {

// Finds the size once by seeking to the end, and every later Seek and Read is checked against it.
// A constructor that throws gets no destructor call, so each failure path closes the file itself
// before throwing.
TImageFile::TImageFile(const std::string& path) {
    file_ = std::fopen(path.c_str(), "rb");
    if (!file_) throw EInOutError("Cannot open file: " + path);
    if (std::fseek(file_, 0, SEEK_END) != 0) {
        std::fclose(file_);
        throw EInOutError("Cannot seek in file: " + path);
    }
    const long end = std::ftell(file_);
    if (end < 0 || std::fseek(file_, 0, SEEK_SET) != 0) {
        std::fclose(file_);
        throw EInOutError("Cannot seek in file: " + path);
    }
    size_ = end;
}

TImageFile::~TImageFile() {
    if (file_) std::fclose(file_);
}

bool TImageFile::Identity(TFileIdentity& id) const { return TFileIdentity::OfOpen(::fileno(file_), id); }

// The position may equal the size (the end), where Read returns an empty block. Anything outside
// [0, size] throws before the stdio position moves, so position_ follows only successful seeks.
void TImageFile::Seek(int64_t position) {
    if (position < 0 || position > size_) throw EInOutError("Seek beyond end of file");
    if (std::fseek(file_, static_cast<long>(position), SEEK_SET) != 0) throw EInOutError("Seek error");
    position_ = position;
}

std::vector<uint8_t> TImageFile::Read(int64_t length) {
    // The request is clamped to the bytes left: with size 100 and position 90, a request for 20
    // reads 10, and a negative length reads nothing. Only a short fread of that clamped count is
    // an error.
    const int64_t n = std::clamp<int64_t>(length, 0, size_ - position_);
    std::vector<uint8_t> block(static_cast<size_t>(n));
    if (n > 0) {
        // reads_ counts only reads that touch the file, not empty ones.
        ++reads_;
        const size_t got = std::fread(block.data(), 1, block.size(), file_);
        if (got != block.size()) throw EInOutError("Read error");
    }
    position_ += n;
    return block;
}

std::vector<uint8_t> TImageFile::ReadAt(int64_t offset, int64_t length) {
    // Seek throws for an offset past the end. A length running past the end is cut by Read.
    Seek(offset);
    return Read(length);
}

// ---- Decoders -----------------------------------------------------------------------------------

static_assert(std::endian::native == std::endian::little,
              "the RLE decoders place sample bytes for a little-endian machine");

namespace {

// Empty text makes a silent failure: nothing is logged and the status carries no message, as for
// data that is not of the expected kind at all.
TDecodeStatus Fail(std::string_view context, std::string text) {
    if (!text.empty()) TLogger::GetInstance().Log(TLogger::lvError, context, text);
    return TDecodeStatus::Failure(std::move(text));
}

// The word is built from single bytes, so the result is the same on any host byte order.
uint32_t U32LE(const uint8_t* p) {
    return uint32_t{p[0]} | (uint32_t{p[1]} << 8) | (uint32_t{p[2]} << 16) | (uint32_t{p[3]} << 24);
}

// One RLE segment from [src, end) into dst[0], dst[stride], ... (at most `count` bytes); returns
// the number of bytes produced.
int64_t DecodeSegment(const uint8_t* src, const uint8_t* end, uint8_t* dst, int64_t count, int64_t stride) {
    // The header byte h is read as signed. 0..127 copies the next h + 1 bytes, -127..-1 repeats
    // the next byte 1 - h times, and -128 is skipped. Example: FD 07 gives four 7s, and 02 A B C
    // copies three bytes.
    int64_t n = 0;
    while (n < count && src < end) {
        const int h = static_cast<int8_t>(*src++);
        if (h >= 0) {
            const int64_t avail = end - src;
            // len is clipped to the input, so src never passes end, and copy is clipped again to
            // the output.
            const int64_t len = std::min<int64_t>(h + 1, avail);
            const int64_t copy = std::min(len, count - n);
            if (stride == 1) {
                std::memcpy(dst + n, src, static_cast<size_t>(copy));
            } else {
                for (int64_t i = 0; i < copy; ++i) dst[(n + i) * stride] = src[i];
            }
            src += len;
            n += copy;
        } else if (h != -128) {
            // A run header as the segment's last byte has no value to repeat, so decoding stops.
            if (src >= end) break;
            const uint8_t v = *src++;
            const int64_t copy = std::min<int64_t>(1 - h, count - n);
            if (stride == 1) {
                std::memset(dst + n, v, static_cast<size_t>(copy));
            } else {
                for (int64_t i = 0; i < copy; ++i) dst[(n + i) * stride] = v;
            }
            n += copy;
        }
    }
    return n;
}

// The same into a plane with kPlaneSlack spare bytes behind `count`: runs are copied and filled
// in 16-byte blocks (the last block may spill into the slack, never further).
constexpr int64_t kPlaneSlack = 160;
// Unlike DecodeSegment, n may run past count by one run or literal of at most 128 bytes. The
// 16-byte stores then reach fewer than 128 bytes past count, inside kPlaneSlack, and the result is
// cut back to count.
int64_t DecodeSegmentToPlane(const uint8_t* src, const uint8_t* end, uint8_t* dst, int64_t count) {
    int64_t n = 0;
    while (n < count && src < end) {
        const int h = static_cast<int8_t>(*src++);
        if (h >= 0) {
            int64_t len = h + 1;
            // With at least 144 input bytes left, the 16-byte loads of a literal of at most 128
            // bytes stay inside the input. Nearer the end, an exact copy clipped to both input and
            // output is used.
            if (end - src >= 144) {
                for (int64_t i = 0; i < len; i += 16) std::memcpy(dst + n + i, src + i, 16);
            } else {
                len = std::min<int64_t>(len, end - src);
                std::memcpy(dst + n, src, static_cast<size_t>(std::min(len, count - n)));
            }
            src += len;
            n += len;
        } else if (h != -128) {
            if (src >= end) break;
            // 1 - h lies in 2..128 because -128 never gets here. For example, h = -5 fills 6 bytes
            // with one 16-byte store.
            const int64_t len = 1 - h;
            uint8_t block[16];
            std::memset(block, *src++, 16);
            for (int64_t i = 0; i < len; i += 16) std::memcpy(dst + n + i, block, 16);
            n += len;
        }
    }
    return std::min(n, count);
}

}  // namespace

// ---- Frame table ----

TFrameTable BuildFrameTable(TImageFile& file, int64_t itemsOffset, int32_t frames) {
    // The table stays empty for an offset outside the file or when no fragment item follows the
    // offset table.
    TFrameTable table;
    const int64_t size = file.Size();
    if (itemsOffset < 0 || itemsOffset + 8 > size) return table;

    // The item headers are read through one block of the file that moves forward only: small
    // fragments cost no read each, large ones one read each.
    constexpr int64_t kBlock = 1 << 16;
    std::vector<uint8_t> block;
    int64_t blockStart = 0;
    // Returns a pointer to n bytes at pos from the cached block, refilling the block from pos when
    // the range falls outside it. It returns nullptr when the file ends before n bytes. The
    // pointer stays valid only until the next call that refills.
    auto at = [&](int64_t pos, int64_t n) -> const uint8_t* {
        if (pos < blockStart || pos + n > blockStart + static_cast<int64_t>(block.size())) {
            block = file.ReadAt(pos, std::max(kBlock, n));
            blockStart = pos;
            if (static_cast<int64_t>(block.size()) < n) return nullptr;
        }
        return block.data() + (pos - blockStart);
    };

    int64_t pos = itemsOffset;
    // When the offset points at the pixel data element itself rather than its first item, the
    // element header is skipped. It takes 12 bytes when the byte after the tag is 'O' (an explicit
    // OB or OW value representation), else 8.
    if (const uint8_t* head = at(pos, 8); head && head[0] == 0xE0 && head[1] == 0x7F && head[2] == 0x10 && head[3] == 0x00)
        pos += (head[4] == 'O' && at(pos, 12)) ? 12 : 8;  // the element header stands first

    struct TItem {
        int64_t TagPos;
        TFrameFragment Fragment;
        bool StartsJpeg;  // the value begins with a JPEG start-of-image marker
    };
    std::vector<uint32_t> offsets;  // basic offset table
    std::vector<TItem> items;
    bool first = true;
    int64_t firstFragmentPos = 0;
    // Caps the item walk, so a file of endless tiny items costs bounded memory and time.
    constexpr size_t kMaxFragments = 1u << 20;
    while (pos + 8 <= size && items.size() < kMaxFragments) {
        const uint8_t* h = at(pos, 8);
        if (!h) break;
        const uint32_t tag = U32LE(h);
        const int64_t len = U32LE(h + 4);
        if (tag != 0xE000FFFEu) break;  // the sequence delimiter, or not an item
        // An item whose length runs past the end of the file ends the walk; the items before it
        // are kept.
        if (len > size - (pos + 8)) break;
        // The first item is the basic offset table. Its entries are kept only when its length is a
        // whole number of 4-byte offsets within the frame cap. Its offsets count from the tag of
        // the first fragment, hence firstFragmentPos.
        if (first) {
            if (len % 4 == 0 && len / 4 <= kMaxFrameTableFrames + 1) {
                const auto bot = file.ReadAt(pos + 8, len);
                for (size_t i = 0; i + 4 <= bot.size(); i += 4) offsets.push_back(U32LE(bot.data() + i));
            }
            first = false;
            firstFragmentPos = pos + 8 + len;
        } else {
            // Bytes 8 and 9 from the item tag are the first two bytes of the value. A value
            // shorter than 2 bytes cannot start a JPEG stream.
            const uint8_t* soi = len >= 2 ? at(pos, 10) : nullptr;
            items.push_back({pos, {pos + 8, len}, soi && soi[8] == 0xFF && soi[9] == 0xD8});
        }
        pos += 8 + len;
    }
    if (items.empty()) return table;

    const int nf = std::clamp(frames, 1, kMaxFrameTableFrames);
    std::vector<std::vector<TFrameFragment>> groups;
    // The offset table is used only when it starts at 0 and rises strictly. Otherwise frames are
    // found, in this order, by one item per frame, by a single frame taking all items, or by JPEG
    // start markers.
    bool offsetsValid = !offsets.empty() && offsets[0] == 0;
    for (size_t i = 1; i < offsets.size(); ++i)
        if (offsets[i] <= offsets[i - 1]) offsetsValid = false;
    if (offsetsValid) {
        // Items stand in file order and the offsets rise: one walk over both.
        size_t k = 0;
        // No more groups than nf are made, whatever the offset table lists.
        for (size_t i = 0; i < offsets.size() && groups.size() < static_cast<size_t>(nf); ++i) {
            // Example: with firstFragmentPos 1000 and offsets {0, 5000}, frame 1 takes the items
            // whose tags lie in [1000, 6000), and frame 2 those from 6000 to the end. An offset
            // that names no item gives an empty group.
            const int64_t start = firstFragmentPos + offsets[i];
            const int64_t end = i + 1 < offsets.size() ? firstFragmentPos + offsets[i + 1] : INT64_MAX;
            while (k < items.size() && items[k].TagPos < start) ++k;
            std::vector<TFrameFragment> g;
            for (; k < items.size() && items[k].TagPos < end; ++k) g.push_back(items[k].Fragment);
            groups.push_back(std::move(g));
        }
    } else if (items.size() == static_cast<size_t>(nf)) {
        for (const auto& it : items) groups.push_back({it.Fragment});
    } else if (nf == 1) {
        groups.emplace_back();
        for (const auto& it : items) groups.back().push_back(it.Fragment);
    } else {
        // A fragment that starts a JPEG stream starts a frame.
        for (const auto& it : items) {
            // The first item opens a group whether or not it starts a stream. Once nf groups
            // exist, the next start marker ends the walk, but fragments continuing the last frame
            // are still added.
            if (it.StartsJpeg || groups.empty()) {
                if (groups.size() == static_cast<size_t>(nf)) break;
                groups.emplace_back();
            }
            groups.back().push_back(it.Fragment);
        }
    }
    for (auto& g : groups) {
        // An empty group gives an entry without fragments. Otherwise the entry's offset is its
        // first fragment's offset and its length is the sum of all fragment lengths.
        TFrameEntry e;
        if (!g.empty()) {
            e.Offset = g.front().Offset;
            for (const auto& f : g) e.Length += f.Length;
        }
        e.Fragments = std::move(g);
        table.Frames.push_back(std::move(e));
    }
    return table;
}

TFrameTable BuildFrameTable(TImageFile& file, const DICOMdata& info) {
    // EncapsulatedStart is used when set; ImageStart serves otherwise.
    return BuildFrameTable(file, info.EncapsulatedStart > 0 ? info.EncapsulatedStart : info.ImageStart, info.Frames);
}

std::vector<uint8_t> ReadFrameBytes(TImageFile& file, const TFrameEntry& frame) {
    // A single fragment is read directly, and a zero length gives an empty vector. Several
    // fragments are read one by one and joined in table order.
    if (frame.Fragments.size() <= 1) return frame.Length > 0 ? file.ReadAt(frame.Offset, frame.Length) : std::vector<uint8_t>{};
    std::vector<uint8_t> bytes;
    for (const auto& f : frame.Fragments) {
        const auto part = file.ReadAt(f.Offset, f.Length);
        bytes.insert(bytes.end(), part.begin(), part.end());
    }
    return bytes;
}

// ---- RLE ----

TDecodeStatus DecodeRLE(std::span<const uint8_t> frame, std::span<uint8_t> out, int samplesPerPixel,
                        int bytesPerSample, int64_t pixels) {
    // The RLE header is 64 bytes: a segment count and 15 segment offsets, each a little-endian
    // 32-bit word. More than 15 segments therefore cannot be described.
    if (frame.size() < 64 || samplesPerPixel < 1 || bytesPerSample < 1) return TDecodeStatus::Failure();
    const int segments = samplesPerPixel * bytesPerSample;
    if (segments > 15) return TDecodeStatus::Failure();
    // More segments than the image has sample bytes: deeper samples than the buffer holds (32-bit
    // RLE into 16-bit words). Decoding part of them would show a wrong picture as decoded.
    const uint32_t stored = U32LE(frame.data());
    if (stored > static_cast<uint32_t>(segments))
        return Fail("DecodeRLE", "RLE frame holds " + IntToStr(static_cast<int64_t>(stored)) + " segments; this image has " +
                                     IntToStr(segments) + " bytes a pixel. Unsupported RLE pixel data.");
    const int64_t pixelBytes = int64_t{segments};
    // Counts the pixels that fit the output. Example: 1000 pixels of 2 segments into a 1500-byte
    // buffer gives 750.
    const int64_t fit = std::min<int64_t>(std::max<int64_t>(pixels, 0), static_cast<int64_t>(out.size()) / pixelBytes);
    const uint8_t* const begin = frame.data();
    const uint8_t* const end = begin + frame.size();
    // An offset inside the header or past the frame marks the segment as absent, and its bytes in
    // out keep whatever they held.
    auto segmentStart = [&](int s) -> const uint8_t* {
        const uint32_t offset = U32LE(begin + 4 + 4 * s);
        return (offset < 64 || offset >= frame.size()) ? nullptr : begin + offset;  // missing: bytes stay
    };
    // A single segment decodes straight into the output without planes.
    if (segments == 1) {
        if (const uint8_t* src = segmentStart(0)) DecodeSegment(src, end, out.data(), fit, 1);
        return TDecodeStatus::Success();
    }
    // Each segment is decoded into a plane of its own (runs become memcpy and memset), then the
    // planes are interleaved into the samples; only bytes a segment produced are placed.
    const int64_t planeSize = fit + kPlaneSlack;
    // Planes are not zeroed: only the first `produced` bytes of each plane are read back.
    std::unique_ptr<uint8_t[]> planes(new uint8_t[static_cast<size_t>(planeSize) * segments]);
    std::array<int64_t, 15> produced{};
    for (int s = 0; s < segments; ++s)
        if (const uint8_t* src = segmentStart(s)) produced[s] = DecodeSegmentToPlane(src, end, planes.get() + s * planeSize, fit);
    uint8_t* const o = out.data();
    // Segment 0 carries the high bytes and segment 1 the low ones, as in the general loop. When
    // both are complete, one pass writes each little-endian word directly.
    if (segments == 2 && bytesPerSample == 2 && produced[0] == fit && produced[1] == fit) {
        const uint8_t* hi = planes.get();
        const uint8_t* lo = planes.get() + planeSize;
        for (int64_t k = 0; k < fit; ++k) {
            o[2 * k] = lo[k];
            o[2 * k + 1] = hi[k];
        }
        return TDecodeStatus::Success();
    }
    for (int s = 0; s < segments; ++s) {
        const int sample = s / bytesPerSample;
        // Example with 3 samples of 2 bytes: segment 0 goes to byte 1 of the pixel, segment 1 to
        // byte 0, and segment 2 to byte 3. Consecutive pixels lie 6 bytes apart.
        const int byteInSample = bytesPerSample - 1 - (s % bytesPerSample);  // segment 1: most significant
        const uint8_t* plane = planes.get() + s * planeSize;
        uint8_t* dst = o + sample * bytesPerSample + byteInSample;
        for (int64_t k = 0; k < produced[s]; ++k) dst[k * pixelBytes] = plane[k];
    }
    return TDecodeStatus::Success();
}

TDecodeStatus DecodeRLE8(std::span<const uint8_t> frame, std::span<uint8_t> out, int samplesPerPixel, int64_t pixels) {
    // Any sample count other than 3 is decoded as one grey sample a pixel.
    return DecodeRLE(frame, out, samplesPerPixel == 3 ? 3 : 1, 1, pixels);
}

TDecodeStatus DecodeRLE8(TImageFile& file, std::span<uint8_t> out, int samplesPerPixel, int64_t pixels,
                         int64_t offset, int64_t length) {
    const auto frame = file.ReadAt(offset, length);
    return DecodeRLE8(frame, out, samplesPerPixel, pixels);
}

TDecodeStatus DecodeRLE16(std::span<const uint8_t> frame, std::span<uint16_t> out, int64_t samples, int samplesPerPixel) {
    const int spp = std::max(samplesPerPixel, 1);
    // The word buffer is filled as bytes, and the static_assert above makes the low byte come
    // first in memory. The pixel count is samples divided by samples a pixel: 300 samples at 3
    // gives 100.
    std::span<uint8_t> bytes(reinterpret_cast<uint8_t*>(out.data()), out.size() * 2);
    return DecodeRLE(frame, bytes, spp, 2, samples / spp);
}

TDecodeStatus DecodeRLE16(TImageFile& file, std::span<uint16_t> out, int64_t samples, int64_t offset, int64_t length,
                          int samplesPerPixel) {
    const auto frame = file.ReadAt(offset, length);
    return DecodeRLE16(frame, out, samples, samplesPerPixel);
}

// ---- Segmented palette ----

namespace {

// Writes entries at Index into Table while parsing three opcodes. Opcode 0 is discrete: n entries
// follow. Opcode 1 is linear: a ramp of n entries from the last entry to the next word. Opcode 2
// is indirect: n segments parsed from an offset. Index and Budget are shared across the recursion
// of opcode 2, so an indirect copy appends after what precedes it and draws on the same work
// bound.
struct TPaletteExpander {
    std::span<const uint8_t> Data;
    std::array<uint16_t, 65536>& Table;
    int EntryBits;
    int64_t Words;
    int64_t Index = 0;           // next table entry
    int64_t Budget = 1 << 22;    // segments and entries: bounds the work on hostile data
    int BadOpcode = -1;

    // 8-bit entries are single bytes; otherwise a word is two bytes, low byte first.
    uint32_t Word(int64_t i) const {
        return EntryBits == 8 ? Data[static_cast<size_t>(i)]
                              : uint32_t{Data[2 * static_cast<size_t>(i)]} | (uint32_t{Data[2 * static_cast<size_t>(i) + 1]} << 8);
    }

    // Parses segments from word w; at most maxSegments (-1: all). Indirect segments are followed
    // only outside an indirect segment.
    void Parse(int64_t w, int64_t maxSegments, bool indirect) {
        const uint32_t mask = EntryBits == 8 ? 0xFFu : 0xFFFFu;
        int64_t done = 0;
        // Parsing stops at a full table of 65536 entries, when no opcode-and-count pair is left,
        // after maxSegments, or once a bad opcode is seen.
        while (Index <= 65535 && w + 1 < Words && (maxSegments < 0 || done < maxSegments) && BadOpcode < 0) {
            if (--Budget < 0) return;
            const uint32_t op = Word(w);
            const int64_t n = Word(w + 1);
            if (op == 0) {
                // A count running past the data copies only what is there. Budget and w still move
                // by the full n, so w passes Words and the loop ends.
                for (int64_t j = 0; j < n && w + 2 + j < Words && Index <= 65535; ++j)
                    Table[static_cast<size_t>(Index++)] = static_cast<uint16_t>(Word(w + 2 + j));
                Budget -= n;
                w += 2 + n;
            } else if (op == 1) {
                if (w + 2 >= Words) return;
                // The ramp starts from the last entry written (0 for an empty table) and does not
                // repeat it: j = 1 gives the first new value.
                const int64_t y0 = Index > 0 ? Table[static_cast<size_t>(Index - 1)] : 0;
                const int64_t y1 = Word(w + 2);
                // Entry j of the ramp is y0 + (y1 - y0) j / n, rounded half to even in exact
                // integers: a float step puts a tie on either side by chance.
                for (int64_t j = 1; j <= n && Index <= 65535; ++j) {
                    const int64_t num = y0 * (n - j) + y1 * j;  // >= 0: both ends are >= 0
                    // Example: y0 0, y1 3, n 2. For j 1, num is 3 and q is 1; twice the remainder
                    // is 2, which equals n, and q is odd, so the entry becomes 2. For j 2 the
                    // entry is 3. A count of 0 adds no entry and divides by nothing.
                    int64_t q = num / n;
                    const int64_t twice = 2 * (num - q * n);
                    if (twice > n || (twice == n && (q & 1) != 0)) ++q;
                    // In 8-bit tables the value is cut to a byte.
                    Table[static_cast<size_t>(Index++)] = static_cast<uint16_t>(static_cast<uint32_t>(q) & mask);
                }
                Budget -= n;
                w += 3;
            } else if (op == 2) {
                const int64_t operands = EntryBits == 8 ? 4 : 2;
                // Inside an indirect segment, or with its operands cut off, opcode 2 ends the
                // current Parse. An outer Parse then continues after its own opcode 2.
                if (indirect || w + 1 + operands >= Words) return;
                uint32_t byteOffset;
                if (EntryBits == 8)
                    byteOffset = Word(w + 2) | (Word(w + 3) << 8) | (Word(w + 4) << 16) | (Word(w + 5) << 24);
                else
                    byteOffset = Word(w + 2) | (Word(w + 3) << 16);
                // The offset counts bytes, and dividing by the entry size gives the word index. A
                // target past the data is skipped.
                const int64_t target = byteOffset / (EntryBits / 8);
                if (target < Words) Parse(target, n, true);
                w += 2 + operands;
            } else {
                BadOpcode = static_cast<int>(op);
                return;
            }
            ++done;
        }
    }
};

}  // namespace

TDecodeStatus ExpandSegmentedPalette(std::span<const uint8_t> data, std::array<uint16_t, 65536>& table, int entryBits) {
    // Any entryBits other than 8 is read as 16. Index starts at 0, and table entries beyond what
    // the data describe keep their previous contents.
    TPaletteExpander e{data, table, entryBits == 8 ? 8 : 16, 0};
    e.Words = e.EntryBits == 8 ? static_cast<int64_t>(data.size()) : static_cast<int64_t>(data.size() / 2);
    e.Parse(0, -1, false);
    if (e.BadOpcode >= 0) return Fail("DecodePaletteColor", kPaletteOpcodeText + IntToStr(e.BadOpcode));
    return TDecodeStatus::Success();
}

TDecodeStatus DecodePaletteColor(std::span<const uint8_t> indexFrame, const TPaletteData& palette, std::span<uint8_t> rgb,
                                 int64_t pixels) {
    auto wide = std::make_unique<std::array<uint16_t, 65536>>();
    wide->fill(0);
    std::vector<std::array<uint8_t, 65536>> colour(3);
    const std::span<const uint8_t> data[3] = {palette.Red, palette.Green, palette.Blue};
    for (int c = 0; c < 3; ++c) {
        colour[c].fill(0);
        const TDecodeStatus st = ExpandSegmentedPalette(data[c], *wide, palette.EntryBits);
        if (!st) return st;
        // Each channel's entries shrink to a byte: 8-bit entries as they are, 16-bit ones by their
        // high byte (0xABCD gives 0xAB).
        for (size_t i = 0; i < 65536; ++i)
            colour[c][i] = static_cast<uint8_t>(palette.EntryBits == 8 ? (*wide)[i] : (*wide)[i] >> 8);
    }
    // Counts the pixels that fit the RGB buffer at three bytes each. The index frame holds
    // RLE-coded 16-bit indices, one a pixel, so every index is a valid table position.
    const int64_t n = std::min<int64_t>(std::max<int64_t>(pixels, 0), static_cast<int64_t>(rgb.size() / 3));
    std::vector<uint16_t> indices(static_cast<size_t>(n), 0);
    const TDecodeStatus st = DecodeRLE16(indexFrame, indices, n, 1);
    if (!st) return st;
    for (int64_t k = 0; k < n; ++k) {
        const uint16_t i = indices[static_cast<size_t>(k)];
        rgb[3 * k] = colour[0][i];
        rgb[3 * k + 1] = colour[1][i];
        rgb[3 * k + 2] = colour[2][i];
    }
    return TDecodeStatus::Success();
}

TDecodeStatus DecodePaletteColor(TImageFile& file, std::span<uint8_t> rgb, int64_t pixels, int64_t indexOffset,
                                 int64_t indexLength, int64_t redOffset, int64_t greenOffset, int64_t blueOffset,
                                 int64_t redLength, int64_t greenLength, int64_t blueLength) {
    const auto red = file.ReadAt(redOffset, redLength);
    const auto green = file.ReadAt(greenOffset, greenLength);
    const auto blue = file.ReadAt(blueOffset, blueLength);
    const auto index = file.ReadAt(indexOffset, indexLength);
    // Palettes read this way are taken as 16-bit entries.
    return DecodePaletteColor(index, {red, green, blue, 16}, rgb, pixels);
}

// ---- GE Genesis ----

TDecodeStatus DecodeGEGenesis(TImageFile& file, std::span<uint16_t> out, int64_t offset, int32_t columns, int32_t rows,
                              int64_t lineTable) {
    // Values are delta coded, and the running value v carries from one row into the next.
    if (columns < 1 || rows < 1) return TDecodeStatus::Failure();
    const int64_t total = std::min<int64_t>(int64_t{columns} * rows, static_cast<int64_t>(out.size()));
    const int64_t blockSize = std::min<int64_t>(file.Size() - offset, int64_t{columns} * rows * 2);
    std::vector<uint8_t> lines;
    // For each row, the line table holds a big-endian 16-bit start (the count of leading zeros)
    // and a length (the count of coded samples). Without a line table, every row holds `columns`
    // coded samples.
    if (lineTable > 0) lines = file.ReadAt(lineTable, int64_t{rows} * 4);
    file.Seek(offset);
    std::vector<uint8_t> block = file.Read(blockSize - 2);
    size_t pos = 0;
    bool exhausted = false;
    // Returns the next byte and refills the block from the file when it is used up. An empty
    // refill marks the data exhausted and yields 0.
    auto next = [&]() -> uint32_t {
        if (pos >= block.size()) {
            block = file.Read(blockSize);
            pos = 0;
            if (block.empty()) {
                exhausted = true;
                return 0;
            }
        }
        const uint32_t v = pos == 0 ? 0 : block[pos];
        ++pos;
        return v;
    };
    int32_t v = 0;
    // A byte below 128 is a 7-bit delta, where 64..127 mean -64..-1. A byte of 192 or more is
    // followed by an absolute big-endian 16-bit value. A byte of 128..191 gives a 14-bit signed
    // delta from its low 6 bits and the next byte. Examples: 0x7F adds -1, 0x80 0x05 adds 5, and
    // 0xBF 0xFF adds -1.
    auto code = [&]() {
        const uint32_t b = next();
        if (b < 128) {
            v += b >= 64 ? static_cast<int32_t>(b) - 128 : static_cast<int32_t>(b);
        } else if (b >= 192) {
            const uint32_t hi = next();
            v = static_cast<int32_t>(hi * 256 + next());
        } else {
            int32_t d = static_cast<int32_t>(((b & 0x3F) << 8) | next());
            if (d & 0x2000) d -= 0x4000;
            v += d;
        }
        return static_cast<uint16_t>(v & 0xFFFF);
    };
    int64_t k = 0;
    for (int32_t r = 0; r < rows && k < total && !exhausted; ++r) {
        if (lines.empty()) {
            for (int32_t c = 0; c < columns && k < total; ++c) out[static_cast<size_t>(k++)] = code();
            continue;
        }
        int32_t start = 0, length = 0;
        if (static_cast<size_t>(r) * 4 + 4 <= lines.size()) {
            const uint8_t* e = lines.data() + static_cast<size_t>(r) * 4;
            start = static_cast<int16_t>((e[0] << 8) | e[1]);
            length = static_cast<int16_t>((e[2] << 8) | e[3]);
        }
        const int64_t rowEnd = std::min<int64_t>(k + columns, total);
        for (int32_t i = 0; i < start && k < rowEnd; ++i) out[static_cast<size_t>(k++)] = 0;
        // All `length` codes are read even past the row's end, so v and the read position stay in
        // step for the next row.
        for (int32_t i = 0; i < length && !exhausted; ++i) {
            const uint16_t s = code();
            if (k < rowEnd) out[static_cast<size_t>(k++)] = s;  // samples past the row are dropped
        }
        while (k < rowEnd) out[static_cast<size_t>(k++)] = 0;
    }
    // A stream that ran out fails; the samples written before that stay in the buffer.
    if (exhausted) return Fail("DecodeGEGenesis", kGEGenesisText);
    return TDecodeStatus::Success();
}

// ---- Lossy JPEG ----

namespace {

// Manager must stay the first member: libjpeg hands callbacks cinfo->err, which is cast back to
// the whole struct to reach Jump and Message. Progress lives in the same struct, so it lasts as
// long as the error manager.
struct TJpegError {
    jpeg_error_mgr Manager;
    jpeg_progress_mgr Progress;
    std::jmp_buf Jump;
    char Message[JMSG_LENGTH_MAX];
};

// Formats the library's message before leaving, then jumps back to the setjmp in
// DecodeJpegPicture. Without this, libjpeg's default handler would end the process.
void OnJpegError(j_common_ptr cinfo) {
    auto* err = reinterpret_cast<TJpegError*>(cinfo->err);
    (*cinfo->err->format_message)(cinfo, err->Message);
    std::longjmp(err->Jump, 1);
}

// Warnings and trace messages are dropped.
void OnJpegMessage(j_common_ptr) {}

// Called as the decoder moves through the input: a progressive stream of endless scans, each
// walking the whole picture again, would hold the pane for minutes; it stops at the first scan
// beyond the limit.
void OnJpegProgress(j_common_ptr cinfo) {
    const auto* d = reinterpret_cast<j_decompress_ptr>(cinfo);
    if (d->input_scan_number <= kMaxJpegScans) return;
    auto* err = reinterpret_cast<TJpegError*>(cinfo->err);
    std::snprintf(err->Message, sizeof err->Message, "JPEG stream of more than %d scans", kMaxJpegScans);
    std::longjmp(err->Jump, 1);
}

// The colour space of a three-component stream: what its own markers say, else the header.
J_COLOR_SPACE StreamColourSpace(const jpeg_decompress_struct& cinfo, TJpegColour header) {
    // Evidence is taken in order: the Adobe marker, the JFIF marker, component ids R, G, B, then
    // unequal sampling factors, which mean YCbCr. After that comes the header's hint, and for any
    // other hint libjpeg's own choice stands.
    if (cinfo.saw_Adobe_marker) return cinfo.jpeg_color_space;  // libjpeg read its transform flag
    if (cinfo.saw_JFIF_marker) return JCS_YCbCr;
    const jpeg_component_info* c = cinfo.comp_info;
    if (c[0].component_id == 'R' && c[1].component_id == 'G' && c[2].component_id == 'B') return JCS_RGB;
    for (int i = 1; i < 3; ++i)
        if (c[i].h_samp_factor != c[0].h_samp_factor || c[i].v_samp_factor != c[0].v_samp_factor) return JCS_YCbCr;
    if (header == TJpegColour::AsStored) return JCS_RGB;
    if (header == TJpegColour::FromYbr) return JCS_YCbCr;
    return cinfo.jpeg_color_space;
}

// Decodes `stream` into `picture` (RGB); false with the library's message on failure. The
// stream's header is checked against `shape` before any pixel is decoded. No object with a
// destructor lives in this frame across the library calls (the error path long-jumps).
bool DecodeJpegPicture(std::span<const uint8_t> stream, const TJpegFrameShape& shape, TJpegPicture& picture,
                       std::string& error) {
    jpeg_decompress_struct cinfo;
    TJpegError err;
    err.Message[0] = '\0';
    cinfo.err = jpeg_std_error(&err.Manager);
    err.Manager.error_exit = OnJpegError;
    err.Manager.output_message = OnJpegMessage;
    // A library error long-jumps back here; the decompressor is destroyed and its message
    // returned.
    if (setjmp(err.Jump)) {
        jpeg_destroy_decompress(&cinfo);
        error = err.Message;
        return false;
    }
    jpeg_create_decompress(&cinfo);
    err.Progress = {};
    err.Progress.progress_monitor = OnJpegProgress;
    cinfo.progress = &err.Progress;
    jpeg_mem_src(&cinfo, stream.data(), static_cast<unsigned long>(stream.size()));
    jpeg_read_header(&cinfo, TRUE);
    const uint64_t width = cinfo.image_width, height = cinfo.image_height;
    const int components = cinfo.num_components;
    const bool inFrame = shape.Columns > 0 && shape.Rows > 0;
    // With frame dimensions the stream may be smaller: a 300 x 512 edge tile fits a 512 x 512
    // frame. Without them, its pixel count must equal shape.Pixels exactly.
    const bool fits = inFrame ? width <= static_cast<uint64_t>(shape.Columns) && height <= static_cast<uint64_t>(shape.Rows)
                              : static_cast<int64_t>(width * height) == shape.Pixels;
    if (!fits || (shape.Samples > 0 && components != shape.Samples)) {
        jpeg_destroy_decompress(&cinfo);
        error = "JPEG frame of " + IntToStr(static_cast<int64_t>(width)) + " x " + IntToStr(static_cast<int64_t>(height)) +
                " pixels with " + IntToStr(components) + " components does not match the image header.";
        return false;
    }
    if (components == 3) cinfo.jpeg_color_space = StreamColourSpace(cinfo, shape.Colour);
    cinfo.out_color_space = JCS_RGB;
    jpeg_start_decompress(&cinfo);
    const uint64_t w = cinfo.output_width, h = cinfo.output_height;
    // The output must be three channels and at most 2^28 pixels; anything else is refused before
    // the buffer is allocated.
    if (cinfo.output_components != 3 || w * h > (uint64_t{1} << 28)) {
        jpeg_destroy_decompress(&cinfo);
        error = "Unsupported JPEG image";
        return false;
    }
    // An edge tile smaller than the frame lies top-left in a black frame.
    const uint64_t pw = inFrame ? static_cast<uint64_t>(shape.Columns) : w;
    const uint64_t ph = inFrame ? static_cast<uint64_t>(shape.Rows) : h;
    picture.Width = static_cast<int>(pw);
    picture.Height = static_cast<int>(ph);
    // The buffer has the frame's size and is zeroed, so the area a smaller stream leaves out stays
    // black.
    picture.Rgb.assign(static_cast<size_t>(pw * ph * 3), 0);
    while (cinfo.output_scanline < cinfo.output_height) {
        // Rows are placed with the frame's stride: in a 512-wide frame, row r starts at r * 1536
        // bytes, and a 300-wide stream fills its first 900.
        JSAMPROW row = picture.Rgb.data() + static_cast<size_t>(cinfo.output_scanline) * pw * 3;
        jpeg_read_scanlines(&cinfo, &row, 1);
    }
    jpeg_finish_decompress(&cinfo);
    jpeg_destroy_decompress(&cinfo);
    return true;
}

}  // namespace

TJpegFrameShape JpegFrameShape(const DICOMdata& info) {
    TJpegFrameShape shape;
    // Negative dimensions count as 0, and at least one sample a pixel is expected.
    shape.Pixels = int64_t{std::max(info.Columns, 0)} * std::max(info.Rows, 0);
    shape.Samples = std::max(info.SamplesPerPixel, 1);
    shape.Colour = info.Photometric == 4 ? TJpegColour::FromYbr : TJpegColour::AsStored;
    shape.Columns = std::max(info.Columns, 0);
    shape.Rows = std::max(info.Rows, 0);
    return shape;
}

TDecodeStatus DecodeJPEGRGB(std::span<const uint8_t> stream, std::span<uint8_t> rgb, const TJpegFrameShape& shape,
                            TJpegPicture* picture) {
    TJpegPicture local;
    // Without a caller's picture, a local one is used and dropped.
    TJpegPicture& pic = picture ? *picture : local;
    std::string error;
    if (stream.empty() || !DecodeJpegPicture(stream, shape, pic, error))
        return Fail("DecodeJPEGRGB", error.empty() ? "Not a JPEG stream" : error);
    const int64_t n = int64_t{pic.Width} * pic.Height;
    // A buffer smaller than the picture is left unwritten. The status is still success, and
    // `picture`, when given, holds the pixels.
    if (static_cast<int64_t>(rgb.size()) >= 3 * n) std::memcpy(rgb.data(), pic.Rgb.data(), static_cast<size_t>(3 * n));
    return TDecodeStatus::Success();
}

TDecodeStatus DecodeJPEGRGB(std::span<const uint8_t> stream, std::span<uint8_t> rgb, int64_t pixels, TJpegPicture* picture) {
    // The shape is built from the pixel count alone, with the colour left to Guess.
    return DecodeJPEGRGB(stream, rgb, TJpegFrameShape{pixels, 0, TJpegColour::Guess}, picture);
}

TDecodeStatus DecodeJPEGRGB(TImageFile& file, std::span<uint8_t> rgb, int64_t pixels, int64_t offset, int64_t length,
                            TJpegPicture* picture) {
    const auto stream = file.ReadAt(offset, length);
    return DecodeJPEGRGB(stream, rgb, pixels, picture);
}

TDecodeStatus DecodeJPEGGray(std::span<const uint8_t> stream, std::span<uint8_t> grey, const TJpegFrameShape& shape) {
    TJpegPicture pic;
    std::string error;
    if (stream.empty() || !DecodeJpegPicture(stream, shape, pic, error))
        return Fail("DecodeJPEGGray", error.empty() ? "Not a JPEG stream" : error);
    const int64_t n = int64_t{pic.Width} * pic.Height;
    if (static_cast<int64_t>(grey.size()) >= n)
        for (int64_t i = 0; i < n; ++i) grey[static_cast<size_t>(i)] = pic.Rgb[static_cast<size_t>(3 * i)];
    return TDecodeStatus::Success();
}

TDecodeStatus DecodeJPEGGray(std::span<const uint8_t> stream, std::span<uint8_t> grey, int64_t pixels) {
    return DecodeJPEGGray(stream, grey, TJpegFrameShape{pixels, 0, TJpegColour::Guess});
}

TDecodeStatus DecodeJPEGGray(TImageFile& file, std::span<uint8_t> grey, int64_t pixels, int64_t offset, int64_t length) {
    const auto stream = file.ReadAt(offset, length);
    return DecodeJPEGGray(stream, grey, pixels);
}

// ---- Delta-coded samples ----

namespace {

// Decodes the samples of a delta-coded block from `first` up to (not including) `last` into
// `out` (sample `first` goes to out[0]; nothing beyond out.size() is written), stopping there:
// what lies after `last` is never decoded. Returns the count reached, or 0 when the block is
// invalid or ends before `last`.
int64_t DecodeDeltaSamples(std::span<uint16_t> out, std::span<const uint8_t> block, int64_t first, int64_t last) {
    if (block.size() < 8) return 0;
    // The header holds the sample count N and the type 1..4 as little-endian 32-bit words. Types 1
    // and 3 start their data at byte 8, types 2 and 4 at byte 20.
    const int64_t N = static_cast<int32_t>(U32LE(block.data()));
    const int32_t type = static_cast<int32_t>(U32LE(block.data() + 4));
    if (N < 1 || type < 1 || type > 4) return 0;
    last = std::min(last, N);
    size_t pos = (type == 1 || type == 3) ? 8 : 20;
    const size_t size = block.size();
    if (pos + 2 > size) return 0;
    // The first sample is a little-endian 16-bit word; every later one comes from a delta or a
    // code applied to the previous sample.
    uint16_t prev = static_cast<uint16_t>(block[pos] | (block[pos + 1] << 8));
    pos += 2;
    int64_t count = 0;
    // put counts every sample but writes only those whose index falls in [first, first +
    // out.size()).
    auto put = [&](uint16_t v) {
        const int64_t at = count - first;
        if (at >= 0 && static_cast<uint64_t>(at) < out.size()) out[static_cast<size_t>(at)] = v;
        ++count;
    };
    put(prev);
    // Types 3 and 4 reserve -64 as the packed-nibble code, so their one-byte deltas stop at -63.
    const int lowest = type <= 2 ? -64 : -63;
    while (count < last) {
        if (pos >= size) return 0;
        const int c = static_cast<int8_t>(block[pos++]);
        if (c >= lowest && c <= 63) {
            prev = static_cast<uint16_t>(prev + c);
            put(prev);
        } else if (c == 127) {
            if (pos + 2 > size) return 0;
            // Code 127 introduces an absolute value, stored big-endian unlike the first sample.
            prev = static_cast<uint16_t>((block[pos] << 8) | block[pos + 1]);
            pos += 2;
            put(prev);
        } else if (c == -128) {
            if (pos >= size) return 0;
            const int n = block[pos++];
            // A repeat count larger than the samples left makes the block invalid.
            if (n > N - count) return 0;
            for (int i = 0; i < n && count < last; ++i) put(prev);
        } else if (c == -64) {  // types 3 and 4: packed 4-bit deltas
            if (pos >= size) return 0;
            const int n = block[pos++];
            if (n > N - count) return 0;
            const int packed = n / 2;
            if (pos + static_cast<size_t>(packed) > size) return 0;
            for (int i = 0; i < packed; ++i) {
                const uint8_t b = block[pos++];
                // Each byte holds two signed 4-bit deltas, high nibble first: 0xF2 gives -1, then
                // +2.
                const int hi = (b >> 4) >= 8 ? (b >> 4) - 16 : (b >> 4);
                const int lo = (b & 15) >= 8 ? (b & 15) - 16 : (b & 15);
                prev = static_cast<uint16_t>(prev + hi);
                put(prev);
                prev = static_cast<uint16_t>(prev + lo);
                put(prev);
            }
        } else {
            if (pos >= size) return 0;
            // The remaining codes (64..126 and -127..-65) carry a 14-bit delta. The code with bit
            // 6 flipped is the high byte and the next byte the low one, read as signed 16-bit.
            // Examples: 65 then 0x10 adds 272, and -65 then 0xF0 adds -16.
            const uint16_t d = static_cast<uint16_t>(((static_cast<uint8_t>(c) ^ 64) << 8) | block[pos++]);
            prev = static_cast<uint16_t>(prev + static_cast<int16_t>(d));
            put(prev);
        }
    }
    return count;
}

}  // namespace

int64_t DecodeRLEBuffer(std::span<uint16_t> out, std::span<const uint8_t> block) {
    if (block.size() < 8) return 0;
    const int64_t N = static_cast<int32_t>(U32LE(block.data()));
    // Success means every announced sample was decoded; any shortfall reports 0.
    return DecodeDeltaSamples(out, block, 0, N) >= N ? N : 0;
}

TDecodeStatus DecodeRLEFrame(TImageFile& file, std::span<uint8_t> out, int64_t codedBytes, int32_t frameIndex,
                             int64_t frameBytes) {
    // Reads from the file's current position, so callers seek to the block first.
    const auto block = file.Read(codedBytes);
    if (block.size() < 8) return TDecodeStatus::Failure();
    const int64_t N = static_cast<int32_t>(U32LE(block.data()));
    if (N < 1) return TDecodeStatus::Failure();
    std::span<uint16_t> direct(reinterpret_cast<uint16_t*>(out.data()), out.size() / 2);
    // A block holding exactly one frame of 16-bit samples decodes straight into out, viewed as
    // words.
    if (2 * N == frameBytes) return DecodeRLEBuffer(direct, block) > 0 ? TDecodeStatus::Success() : TDecodeStatus::Failure();
    // The frame's samples are decoded into a buffer of the frame's own size, and the decoding
    // stops at the frame's end: a block that announces far more samples costs no more than the
    // frame (a count may reach 255 times the block's size).
    const int64_t from = int64_t{frameIndex} * frameBytes;
    // The bytes of this frame available: at most the frame itself, what the samples reach past
    // `from`, and the buffer.
    const int64_t n = std::min({frameBytes, 2 * N - from, static_cast<int64_t>(out.size())});
    if (frameIndex < 0 || frameBytes <= 0 || n <= 0) return TDecodeStatus::Failure();
    // Whole samples around the frame's bytes (a frame of an odd byte count starts or ends inside one).
    const int64_t firstSample = from / 2, lastSample = (from + n + 1) / 2;
    // Example: with frames of 3 bytes and frameIndex 1, from is 3 and n is 3. Samples 1 and 2
    // (bytes 2..5) are decoded, and copying starts 1 byte into them.
    std::vector<uint16_t> samples(static_cast<size_t>(lastSample - firstSample), 0);
    if (DecodeDeltaSamples(samples, block, firstSample, lastSample) < lastSample) return TDecodeStatus::Failure();
    // Samples are copied as little-endian bytes, as the static_assert above requires.
    std::memcpy(out.data(), reinterpret_cast<const uint8_t*>(samples.data()) + (from - 2 * firstSample), static_cast<size_t>(n));
    return TDecodeStatus::Success();
}

// ---- Selection ----

TPixelBufferKind FrameBufferKind(const DICOMdata& info) {
    // A palette makes the frame RGB whatever its bit depth. Otherwise 8 bits with 3 samples is
    // RGB, other 8-bit data is grey, and anything wider goes to 16-bit words.
    if ((info.BitsAllocated == 8 && info.SamplesPerPixel == 3) || info.PaletteRedOffset != 0) return TPixelBufferKind::Rgb;
    if (info.BitsAllocated == 8) return TPixelBufferKind::Grey;
    return TPixelBufferKind::Samples;
}

TFrameDecodeResult DecodeFrame(const DICOMdata& info, TImageFile& file, const TFrameTable& table, int frame,
                               const TPixelBuffers& buffers) {
    TFrameDecodeResult r;
    r.Buffer = FrameBufferKind(info);
    // Frame numbers count from 1; 0 and below mean the first frame.
    const int f = std::max(frame, 1);
    const int64_t pixels = int64_t{std::max(info.Columns, 0)} * std::max(info.Rows, 0);

    // The coded bytes of frame f: from the frame table, or for the first frame of a file whose
    // items were not collected, the record's largest fragment.
    bool haveFrame = true;
    // haveFrame is set here and read by `decoded`, so each branch calls frameBytes before passing
    // its status. Branches that read the file themselves leave it true.
    auto frameBytes = [&]() -> std::vector<uint8_t> {
        if (const TFrameEntry* e = table.Frame(f)) return ReadFrameBytes(file, *e);
        if (f == 1 && info.CompressedSize > 1) return file.ReadAt(info.CompressedOffset, info.CompressedSize);
        haveFrame = false;
        return {};
    };
    // Every decode attempt marks the result decoded. A missing frame replaces whatever status the
    // decoder gave with a failure that names the frame.
    auto decoded = [&](TDecodeStatus st) {
        r.Decoded = true;
        if (!haveFrame) st = Fail("DecodeFrame", "Frame " + IntToStr(f) + " not found in the pixel data.");
        r.Status = std::move(st);
        return r;
    };
    // Lossless JPEG always gets the word buffer; `bytes` decides whether precision 8 lands in
    // bytes or in words.
    auto lossless = [&](std::span<uint8_t> bytes) {
        const auto data = frameBytes();
        return decoded(haveFrame ? DecodeLosslessJPEG(data, buffers.Samples, bytes, JpegFrameShape(info))
                                 : TDecodeStatus::Failure());
    };

    switch (r.Buffer) {
        case TPixelBufferKind::Rgb:
            if (info.JPEGLossy) {
                const auto data = frameBytes();
                r.LossyPicture = true;
                return decoded(haveFrame ? DecodeJPEGRGB(data, buffers.Rgb, JpegFrameShape(info), &r.Picture)
                                         : TDecodeStatus::Failure());
            }
            if (info.JPEGLossless) return lossless(buffers.Rgb);
            if (info.DeltaCoded) {
                // Delta-coded data form one block from ImageStart holding all frames.
                // DecodeRLEFrame reads from the current position, so the seek must come first. An
                // RGB frame is 3 bytes a pixel.
                file.Seek(info.ImageStart);
                return decoded(DecodeRLEFrame(file, buffers.Rgb, info.ImageBytes, f - 1, 3 * pixels));
            }
            if (info.RLECompressed && info.PaletteRedOffset != 0) {
                const auto index = frameBytes();
                const auto red = file.ReadAt(info.PaletteRedOffset, info.PaletteRedBytes);
                const auto green = file.ReadAt(info.PaletteGreenOffset, info.PaletteGreenBytes);
                const auto blue = file.ReadAt(info.PaletteBlueOffset, info.PaletteBlueBytes);
                return decoded(haveFrame ? DecodePaletteColor(index, {red, green, blue, 16}, buffers.Rgb, pixels)
                                         : TDecodeStatus::Failure());
            }
            if (info.RLECompressed) {
                const auto data = frameBytes();
                return decoded(haveFrame ? DecodeRLE8(data, buffers.Rgb, 3, pixels) : TDecodeStatus::Failure());
            }
            // When no decoder applies, r returns with Decoded untouched.
            return r;
        case TPixelBufferKind::Grey:
            if (info.JPEGLossy) {
                const auto data = frameBytes();
                return decoded(haveFrame ? DecodeJPEGGray(data, buffers.Grey, JpegFrameShape(info)) : TDecodeStatus::Failure());
            }
            if (info.JPEGLossless) return lossless(buffers.Grey);
            if (info.DeltaCoded) {
                file.Seek(info.ImageStart);
                return decoded(DecodeRLEFrame(file, buffers.Grey, info.ImageBytes, f - 1, pixels));
            }
            if (info.RLECompressed) {
                const auto data = frameBytes();
                return decoded(haveFrame ? DecodeRLE8(data, buffers.Grey, 1, pixels) : TDecodeStatus::Failure());
            }
            return r;
        case TPixelBufferKind::Samples:
            if (info.RLECompressed) {
                const auto data = frameBytes();
                const int spp = std::max(info.SamplesPerPixel, 1);
                return decoded(haveFrame ? DecodeRLE16(data, buffers.Samples, pixels * spp, spp) : TDecodeStatus::Failure());
            }
            // Precision 8 in an image that allocates 16 bits: into the words as well.
            if (info.JPEGLossless || info.JPEGLossy) return lossless({});
            if (info.GEGenesisCompressed) {
                // Each frame's coded data are taken to start pixels * 2 bytes after the previous
                // frame's.
                const int64_t frameSize = pixels * 2;
                return decoded(DecodeGEGenesis(file, buffers.Samples, info.ImageStart + int64_t{f - 1} * frameSize,
                                               info.Columns, info.Rows, info.GELineTable));
            }
            if (info.DeltaCoded) {
                file.Seek(info.ImageStart);
                // The word buffer is handed over as bytes, 2 a pixel.
                std::span<uint8_t> bytes(reinterpret_cast<uint8_t*>(buffers.Samples.data()), buffers.Samples.size() * 2);
                return decoded(DecodeRLEFrame(file, bytes, info.ImageBytes, f - 1, pixels * 2));
            }
            return r;
    }
    return r;
}

}  // namespace vex
