#include "ViewerPlugin/view/image/LosslessJpeg.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <string>
#include <vector>

#include "ViewerPlugin/core/Logger.h"
#include "ViewerPlugin/core/Numbers.h"

namespace vex {
namespace {

constexpr const char* kContext = "DecodeLosslessJPEG";
constexpr int kFastBits = 9;
// Look-up of a code together with its extra bits, by the next kDiffBits stream bits.
constexpr int kDiffBits = 12;
constexpr int32_t kNeedsExtra = 32;  // flag: the code alone fits, its extra bits follow

TDecodeStatus Fail(const char* text) {
    if (text && *text) TLogger::GetInstance().Log(TLogger::lvError, kContext, text);
    return TDecodeStatus::Failure(text ? text : "");
}

void Diagnose(bool on, const std::string& text) {
    if (on) TLogger::GetInstance().Log(TLogger::lvDebug, kContext, text);
}

std::string Hex2(unsigned v) {
    static const char* digits = "0123456789ABCDEF";
    return {digits[(v >> 4) & 15], digits[v & 15]};
}

// One Huffman table of difference categories (values 0 to 16, at most 17 codes).
struct THuffmanTable {
    bool Defined = false;
    std::array<uint8_t, 17> Counts{};   // codes of each length 1..16 (index 0 unused)
    std::array<uint8_t, 17> Values{};
    int ValueCount = 0;
    int MaxLength = 0;
    std::array<int32_t, 18> MaxCode{};    // largest code of each length, -1 when none
    std::array<int32_t, 18> ValOffset{};  // value index of a code: ValOffset[len] + code
    // By the next kFastBits stream bits: (code length << 8) | value, 0 for a longer code.
    std::array<uint16_t, 1u << kFastBits> Fast{};
    // By the next kDiffBits bits: (difference << 8) | bits used, or (category << 8) | kNeedsExtra |
    // code length when only the code fits; 0 for a longer code.
    std::array<int32_t, 1u << kDiffBits> Diff{};
};

int32_t Extend(uint32_t v, int s) {
    return v < (1u << (s - 1)) ? static_cast<int32_t>(v) - ((1 << s) - 1) : static_cast<int32_t>(v);
}

// Builds the canonical codes and the look-ups; false when the lengths overflow the code space.
bool BuildTable(THuffmanTable& t) {
    int32_t code = 0;
    int k = 0;
    t.MaxLength = 0;
    t.Fast.fill(0);
    t.Diff.fill(0);
    for (int len = 1; len <= 16; ++len) {
        const int n = t.Counts[len];
        if (n == 0) {
            t.MaxCode[len] = -1;
            t.ValOffset[len] = 0;
        } else {
            t.ValOffset[len] = k - code;
            for (int i = 0; i < n; ++i, ++k, ++code) {
                if (code >= (1 << len)) return false;
                if (len <= kFastBits) {
                    const int shift = kFastBits - len;
                    const uint16_t entry = static_cast<uint16_t>((len << 8) | t.Values[k]);
                    for (int j = 0; j < (1 << shift); ++j) t.Fast[(code << shift) | j] = entry;
                }
                if (len <= kDiffBits) {
                    const int cat = t.Values[k];
                    const int extra = (cat == 0 || cat >= 16) ? 0 : cat;
                    if (len + extra <= kDiffBits) {
                        const int total = len + extra;
                        const int shift = kDiffBits - total;
                        for (uint32_t v = 0; v < (1u << extra); ++v) {
                            const int32_t diff = cat == 0 ? 0 : cat >= 16 ? 32768 : Extend(v, cat);
                            const uint32_t prefix = (static_cast<uint32_t>(code) << extra) | v;
                            for (uint32_t j = 0; j < (1u << shift); ++j)
                                t.Diff[(prefix << shift) | j] = static_cast<int32_t>(static_cast<uint32_t>(diff) << 8) | total;
                        }
                    } else {
                        const int shift = kDiffBits - len;
                        for (int j = 0; j < (1 << shift); ++j)
                            t.Diff[(code << shift) | j] = (cat << 8) | kNeedsExtra | len;
                    }
                }
            }
            t.MaxCode[len] = code - 1;
            t.MaxLength = len;
        }
        code <<= 1;
    }
    t.MaxCode[17] = -1;
    return true;
}

// Reads the entropy-coded data: removes byte stuffing on the fly, stops in front of a marker and
// never reads past the data; bits asked for beyond it read as zeros and are counted. The bits
// not yet used sit at the top of the accumulator, so the next code is one shift away: decoding a
// sample waits on a shift, a table look-up and the shift by the length found.
class TBitReader {
public:
    TBitReader(const uint8_t* data, const uint8_t* end) : p_(data), end_(end) {}

    void Fill() {
        // Fast path: eight bytes at once while none of them is 0xFF (stuffing or a marker).
        if (!stopped_ && end_ - p_ >= 8) {
            uint64_t w;
            std::memcpy(&w, p_, 8);
            w = __builtin_bswap64(w);
            const uint64_t x = ~w;
            if (((x - 0x0101010101010101ull) & ~x & 0x8080808080808080ull) == 0) {
                const int n = (63 - bits_) >> 3;  // whole bytes that fit
                acc_ |= (w >> (64 - 8 * n)) << (64 - 8 * n - bits_);
                p_ += n;
                bits_ += 8 * n;
                return;
            }
        }
        while (bits_ <= 56) {
            uint64_t b = 0;
            if (!stopped_ && p_ < end_) {
                b = *p_;
                if (b == 0xFF) {
                    if (p_ + 1 < end_ && p_[1] == 0x00) {
                        p_ += 2;
                    } else {
                        stopped_ = true;  // a marker (or the data's end): pad from here
                        b = 0;
                        pad_ += 8;
                    }
                } else {
                    ++p_;
                }
            } else {
                pad_ += 8;
            }
            acc_ |= b << (56 - bits_);
            bits_ += 8;
        }
    }
    // The caller keeps at least 32 bits in the reader (Ensure) before peeking or taking.
    void Ensure(int atLeast = 32) {
        if (bits_ < atLeast) Fill();
    }
    // The next n bits, 1 <= n <= 32.
    uint32_t Peek(int n) const { return static_cast<uint32_t>(acc_ >> (64 - n)); }
    void Skip(int n) {
        acc_ <<= n;
        bits_ -= n;
    }
    uint32_t Take(int n) {
        const uint32_t v = Peek(n);
        Skip(n);
        return v;
    }
    // True once a bit beyond the data has been used.
    bool Overrun() const { return pad_ > bits_; }

    // The accumulator and its count of bits handed to a decoding loop, which keeps them in
    // registers, and taken back before any other call.
    void Get(uint64_t& acc, int& bits) const {
        acc = acc_;
        bits = bits_;
    }
    void Put(uint64_t acc, int bits) {
        acc_ = acc;
        bits_ = bits;
    }

    // Goes on behind the next restart marker (0xFF 0xD0 .. 0xD7) at bit 0; false when none is left.
    bool Restart() {
        const uint8_t* q = p_;
        while (q + 1 < end_ && !(q[0] == 0xFF && q[1] >= 0xD0 && q[1] <= 0xD7)) ++q;
        if (q + 1 >= end_) return false;
        p_ = q + 2;
        acc_ = 0;
        bits_ = 0;
        pad_ = 0;
        stopped_ = false;
        return true;
    }

private:
    const uint8_t* p_;
    const uint8_t* end_;
    uint64_t acc_ = 0;
    int bits_ = 0;
    // Bits of padding handed in behind the data: a frame with little or no scan data pads for
    // every sample, which overflows 32 bits in a large frame.
    int64_t pad_ = 0;
    bool stopped_ = false;
};

inline int DecodeCategory(TBitReader& r, const THuffmanTable& t) {
    const uint16_t e = t.Fast[r.Peek(kFastBits)];
    if (e) {
        r.Skip(e >> 8);
        return e & 0xFF;
    }
    const uint32_t peek = r.Peek(16);
    for (int len = kFastBits + 1; len <= t.MaxLength; ++len) {
        const int32_t code = static_cast<int32_t>(peek >> (16 - len));
        if (code <= t.MaxCode[len]) {
            r.Skip(len);
            return t.Values[t.ValOffset[len] + code];
        }
    }
    // No code matches: the value listed last stands in, as the stream goes on.
    r.Skip(std::max(t.MaxLength, 1));
    return t.ValueCount > 0 ? t.Values[t.ValueCount - 1] : 0;
}

// A code that the look-up by the next kDiffBits bits did not finish (`e` its entry): extra bits
// beyond the look-up, or a code longer than it.
// It leaves at least four look-ups' worth of bits in the reader, as a fill does, for the callers
// that fill once for four samples.
__attribute__((noinline)) int32_t DecodeDifferenceSlow(TBitReader& r, const THuffmanTable& t, int32_t e) {
    r.Ensure();
    int32_t d;
    if (e & kNeedsExtra) {
        r.Skip(e & 31);
        const int s = e >> 8;
        d = Extend(r.Take(s), s);
    } else {
        const int s = DecodeCategory(r, t);
        d = s == 0 ? 0 : s >= 16 ? 32768 : Extend(r.Take(s), s);
    }
    r.Ensure(4 * kDiffBits);
    return d;
}

// The next difference, with the reader's accumulator and bit count in the caller's variables:
// the common code (code and extra bits within the look-up) costs a shift, a look-up and a shift.
// The caller has made sure of at least kDiffBits bits; the slow path makes sure of its own.
__attribute__((always_inline)) inline int32_t NextDifferenceFilled(TBitReader& r, const int32_t* diff,
                                                                   const THuffmanTable& t, uint64_t& acc, int& bits) {
    const int32_t e = diff[acc >> (64 - kDiffBits)];
    if (__builtin_expect(e != 0 && (e & kNeedsExtra) == 0, 1)) {
        // The flag bit is clear here, so e & 63 is the length; a shift takes its count modulo 64
        // anyway, which spares the masking on the path from one code to the next.
        acc <<= (e & 63);
        bits -= e & 31;
        return e >> 8;
    }
    r.Put(acc, bits);
    const int32_t d = DecodeDifferenceSlow(r, t, e);
    r.Get(acc, bits);
    return d;
}

__attribute__((always_inline)) inline int32_t NextDifference(TBitReader& r, const int32_t* diff,
                                                             const THuffmanTable& t, uint64_t& acc, int& bits) {
    if (bits < 32) {
        r.Put(acc, bits);
        r.Fill();
        r.Get(acc, bits);
    }
    return NextDifferenceFilled(r, diff, t, acc, bits);
}

struct TFrameInfo {
    int Precision = 0;
    int Height = 0;
    int Width = 0;
    int Components = 0;
    std::array<int, 4> Ids{};
    std::array<int, 4> Sampling{};  // H << 4 | V
};

struct TScanInfo {
    int Components = 0;
    std::array<int, 4> FrameIndex{};  // frame component of each scan component
    std::array<int, 4> Table{};       // table selector of each scan component
    int Predictor = 1;
    int PointTransform = 0;
};

// Decoding state of one scan: the rows kept for prediction and the output writer.
struct TScanDecoder {
    TBitReader* Reader = nullptr;
    std::array<const THuffmanTable*, 4> Tables{};  // by scan component
    int Nc = 1;                                    // components (interleaved)
    int X = 0;
    int32_t Mask = 0xFFFF;
    int32_t Base = 0;
    int32_t* Prev = nullptr;
    int32_t* Cur = nullptr;

    // Samples of pixels [x0, x1) of the current row.
    // firstLine: predicted from the left (the first line of the scan or after a restart);
    // baseAtStart: pixel x0 is the first after the scan start or a restart.
    template <int Pred, int NcFixed>
    void Segment(int x0, int x1, bool firstLine, bool baseAtStart) {
        const int nc = NcFixed ? NcFixed : Nc;
        TBitReader& r = *Reader;
        // Everything the loop touches per sample lives in locals: a store of a sample could
        // otherwise be taken to change the reader or the decoder's fields.
        const int32_t mask = Mask;
        int32_t* const cur = Cur;
        const int32_t* const prev = Prev;
        const THuffmanTable* tables[4] = {Tables[0], Tables[1], Tables[2], Tables[3]};
        const int32_t* diff[4] = {};
        for (int c = 0; c < nc; ++c) diff[c] = tables[c]->Diff.data();
        uint64_t acc;
        int bits;
        r.Get(acc, bits);
        int x = x0;
        if (x < x1 && (baseAtStart || (!firstLine && x == 0))) {
            for (int c = 0; c < nc; ++c) {
                const int i = x * nc + c;
                const int32_t pred = baseAtStart ? Base : prev[i];
                cur[i] = (pred + NextDifference(r, diff[c], *tables[c], acc, bits)) & mask;
            }
            ++x;
        }
        if (firstLine) {
            for (; x < x1; ++x)
                for (int c = 0; c < nc; ++c) {
                    const int i = x * nc + c;
                    cur[i] = (cur[i - nc] + NextDifference(r, diff[c], *tables[c], acc, bits)) & mask;
                }
            r.Put(acc, bits);
            return;
        }
        if constexpr (Pred == 1 && NcFixed == 1) {
            if (x >= x1) {
                r.Put(acc, bits);
                return;
            }
            // The left neighbour stays in a register from one sample to the next; the reader is
            // filled once for four samples (a filled reader holds at least 4 x kDiffBits bits).
            int32_t ra = cur[x - 1];
            const int32_t* d = diff[0];
            const THuffmanTable& t = *tables[0];
            for (; x + 4 <= x1; x += 4) {
                if (bits < 4 * kDiffBits) {
                    r.Put(acc, bits);
                    r.Fill();  // at least 56 bits
                    r.Get(acc, bits);
                }
                cur[x] = ra = (ra + NextDifferenceFilled(r, d, t, acc, bits)) & mask;
                cur[x + 1] = ra = (ra + NextDifferenceFilled(r, d, t, acc, bits)) & mask;
                cur[x + 2] = ra = (ra + NextDifferenceFilled(r, d, t, acc, bits)) & mask;
                cur[x + 3] = ra = (ra + NextDifferenceFilled(r, d, t, acc, bits)) & mask;
            }
            for (; x < x1; ++x) cur[x] = ra = (ra + NextDifference(r, d, t, acc, bits)) & mask;
            r.Put(acc, bits);
            return;
        }
        for (; x < x1; ++x) {
            for (int c = 0; c < nc; ++c) {
                const int i = x * nc + c;
                const int32_t ra = cur[i - nc];
                const int32_t rb = prev[i];
                const int32_t rc = prev[i - nc];
                int32_t pred;
                if constexpr (Pred == 1) pred = ra;
                else if constexpr (Pred == 2) pred = rb;
                else if constexpr (Pred == 3) pred = rc;
                else if constexpr (Pred == 4) pred = ra + rb - rc;
                else if constexpr (Pred == 5) pred = ra + ((rb - rc) >> 1);
                else if constexpr (Pred == 6) pred = rb + ((ra - rc) >> 1);
                else pred = (ra + rb) >> 1;
                cur[i] = (pred + NextDifference(r, diff[c], *tables[c], acc, bits)) & mask;
            }
        }
        r.Put(acc, bits);
    }

    template <int NcFixed>
    void Run(int pred, int x0, int x1, bool firstLine, bool baseAtStart) {
        switch (pred) {
            case 2: Segment<2, NcFixed>(x0, x1, firstLine, baseAtStart); break;
            case 3: Segment<3, NcFixed>(x0, x1, firstLine, baseAtStart); break;
            case 4: Segment<4, NcFixed>(x0, x1, firstLine, baseAtStart); break;
            case 5: Segment<5, NcFixed>(x0, x1, firstLine, baseAtStart); break;
            case 6: Segment<6, NcFixed>(x0, x1, firstLine, baseAtStart); break;
            case 7: Segment<7, NcFixed>(x0, x1, firstLine, baseAtStart); break;
            default: Segment<1, NcFixed>(x0, x1, firstLine, baseAtStart); break;
        }
    }

    void Decode(int pred, int x0, int x1, bool firstLine, bool baseAtStart) {
        if (Nc == 1) Run<1>(pred, x0, x1, firstLine, baseAtStart);
        else if (Nc == 3) Run<3>(pred, x0, x1, firstLine, baseAtStart);
        else Run<0>(pred, x0, x1, firstLine, baseAtStart);
    }
};

uint32_t Word(const uint8_t* p) { return (uint32_t{p[0]} << 8) | p[1]; }

// One grey row out, shifted back by the point transform: a straight, vectorisable pass.
template <typename T>
void WriteRow(const int32_t* __restrict cur, T* __restrict out, int n, int shift) {
    for (int i = 0; i < n; ++i) out[i] = static_cast<T>(cur[i] << shift);
}

}  // namespace

namespace {

// frameColumns x frameRows: the frame the picture goes into (0 x 0: the stream's own size).
TDecodeStatus DecodeInto(std::span<const uint8_t> frame, std::span<uint16_t> samples, std::span<uint8_t> bytes,
                         int frameColumns, int frameRows, bool diagnostics) {
    if (frame.size() < 32) return Fail(nullptr);
    const uint8_t* const data = frame.data();
    const size_t size = frame.size();

    std::array<THuffmanTable, 4> tables;
    TFrameInfo fi;
    TScanInfo si;
    bool lossless = false;
    bool haveFrame = false;
    bool haveScan = false;
    const char* frameProblem = nullptr;
    uint32_t restartInterval = 0;
    size_t pos = 2;  // behind the start of image
    while (!haveScan) {
        if (pos >= size || data[pos] != 0xFF) return Fail(nullptr);
        // Fill bytes, and markers that stand alone (no segment), are passed over.
        uint8_t marker = 0xFF;
        while (pos < size && data[pos] == 0xFF) ++pos;
        if (pos >= size) return Fail(nullptr);
        marker = data[pos++];
        if (marker == 0x00 || marker == 0x01 || (marker >= 0xD0 && marker <= 0xD8)) continue;
        if (marker == 0xD9) return Fail(nullptr);
        if (pos + 2 > size) return Fail(nullptr);
        const size_t length = Word(data + pos);
        if (length < 2 || pos + length > size) return Fail(nullptr);
        const uint8_t* seg = data + pos + 2;
        const size_t segLen = length - 2;
        Diagnose(diagnostics, Hex2(marker));
        if (marker == 0xC3) lossless = true;

        const bool isFrame = (marker >= 0xC0 && marker <= 0xCF) && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
        if (isFrame) {
            if (segLen < 6) return Fail(kJpegUnsupportedText);
            fi.Precision = seg[0];
            fi.Height = static_cast<int>(Word(seg + 1));
            fi.Width = static_cast<int>(Word(seg + 3));
            fi.Components = seg[5];
            Diagnose(diagnostics, "[precision:" + IntToStr(fi.Precision) + " X*Y:" + IntToStr(fi.Width) + "*" +
                                      IntToStr(fi.Height) + "nFrames:" + IntToStr(fi.Components) + "] ");
            haveFrame = true;
            if (!lossless || fi.Components < 1 || fi.Components > 4 ||
                segLen < 6 + 3 * static_cast<size_t>(fi.Components)) {
                frameProblem = kJpegUnsupportedText;
            } else {
                for (int c = 0; c < fi.Components; ++c) {
                    fi.Ids[c] = seg[6 + 3 * c];
                    fi.Sampling[c] = seg[7 + 3 * c];
                }
            }
        } else if (marker == 0xC4) {
            Diagnose(diagnostics, "HuffmanLength" + IntToStr(static_cast<int64_t>(length)) + ":");
            size_t q = 0;
            while (segLen - q >= 17) {
                const int tcth = seg[q];
                int total = 0;
                for (int len = 1; len <= 16; ++len) total += seg[q + len];
                if (segLen - q - 17 < static_cast<size_t>(total)) return Fail(kJpegHuffmanTableText);
                // Lossless scans use the first class only: tables of the other class, and every
                // table of a frame that is not lossless, are passed over.
                const bool used = (tcth >> 4) == 0 && !(haveFrame && !lossless);
                if (used && (total > 17 || (tcth & 0x0F) > 3)) return Fail(kJpegHuffmanTableText);
                if (used) {
                    THuffmanTable& t = tables[tcth & 0x0F];
                    t = THuffmanTable{};
                    for (int len = 1; len <= 16; ++len) t.Counts[len] = seg[q + len];
                    t.ValueCount = total;
                    for (int k = 0; k < total; ++k) {
                        const uint8_t v = seg[q + 17 + k];
                        if (v > 16) return Fail(kJpegHuffmanSizeText);
                        t.Values[k] = v;
                    }
                    if (!BuildTable(t)) return Fail(kJpegHuffmanTableText);
                    t.Defined = true;
                }
                q += 17 + total;
            }
        } else if (marker == 0xDD) {
            if (segLen >= 2) restartInterval = Word(seg);
        } else if (marker == 0xDA) {
            if (segLen < 1) return Fail(kJpegUnsupportedText);
            si.Components = seg[0];
            if (si.Components < 1 || si.Components > 4 || segLen < 4 + 2 * static_cast<size_t>(si.Components))
                return Fail(kJpegUnsupportedText);
            for (int k = 0; k < si.Components; ++k) {
                const int id = seg[1 + 2 * k];
                si.Table[k] = seg[2 + 2 * k] >> 4;
                si.FrameIndex[k] = -1;
                for (int c = 0; c < fi.Components && c < 4; ++c)
                    if (fi.Ids[c] == id) si.FrameIndex[k] = c;
            }
            const size_t tail = 1 + 2 * static_cast<size_t>(si.Components);
            si.Predictor = seg[tail];
            if (si.Predictor < 1 || si.Predictor > 7) si.Predictor = 1;
            si.PointTransform = seg[tail + 2] & 0x0F;
            Diagnose(diagnostics, "[Predictor: " + IntToStr(seg[tail]) + " PointTransform:" + IntToStr(seg[tail + 2]) + "] ");
            haveScan = true;
        }
        pos += length;
    }

    if (!haveFrame || !lossless || frameProblem) return Fail(kJpegUnsupportedText);
    const int P = fi.Precision;
    const int Pt = si.PointTransform;
    if (P < 2 || P > 16 || Pt >= P || fi.Width < 1 || fi.Height < 1) return Fail(kJpegUnsupportedText);
    // One scan holding every component, one sample of each per pixel.
    if (si.Components != fi.Components) return Fail(kJpegUnsupportedText);
    for (int k = 0; k < si.Components; ++k) {
        if (si.FrameIndex[k] < 0) return Fail(kJpegUnsupportedText);
        for (int j = 0; j < k; ++j)
            if (si.FrameIndex[j] == si.FrameIndex[k]) return Fail(kJpegUnsupportedText);
        if (fi.Components > 1 && fi.Sampling[si.FrameIndex[k]] != 0x11) return Fail(kJpegUnsupportedText);
    }

    const int nc = fi.Components;
    const int X = fi.Width;
    const int Y = fi.Height;
    const int64_t W = int64_t{nc} * X;
    // A picture smaller than its frame (the right or bottom edge tile of a tiled image) lies
    // top-left in it, the rest black; a larger one does not fit.
    const bool inFrame = frameColumns > 0 && frameRows > 0;
    if (inFrame && (X > frameColumns || Y > frameRows)) return Fail(kJpegUnsupportedText);
    const bool padded = inFrame && (X != frameColumns || Y != frameRows);
    const int64_t stride = padded ? int64_t{nc} * frameColumns : W;
    const int64_t T = padded ? stride * frameRows : W * Y;
    // Precision 8 goes to the byte buffer only when the caller gave one: an image that allocates
    // 16 bits keeps its samples in words whatever the precision.
    const bool toBytes = (P == 8) && !bytes.empty();
    if (T > static_cast<int64_t>(toBytes ? bytes.size() : samples.size())) return Fail(kJpegUnsupportedText);

    // Each component takes the table its scan selects; a missing one falls back to the first
    // table that is defined.
    const THuffmanTable* firstDefined = nullptr;
    for (const auto& t : tables)
        if (t.Defined) {
            firstDefined = &t;
            break;
        }
    if (!firstDefined) return Fail(kJpegNoTablesText);

    TBitReader reader(data + pos, data + size);
    TScanDecoder dec;
    dec.Reader = &reader;
    dec.Nc = nc;
    dec.X = X;
    dec.Mask = P <= 8 ? 0xFF : 0xFFFF;
    dec.Base = 1 << (P - Pt - 1);
    // The rows are kept in scan order; the writer puts each component in its frame place.
    for (int k = 0; k < nc; ++k) {
        const THuffmanTable& t = tables[si.Table[k] & 3];
        dec.Tables[k] = t.Defined ? &t : firstDefined;
    }
    std::vector<int32_t> rows(2 * static_cast<size_t>(W), 0);
    dec.Prev = rows.data();
    dec.Cur = rows.data() + W;

    // The sample buffer reads as cleared once decoding starts: what lies past the frame now, the
    // rows not reached when a decode fails later.
    if (!toBytes) std::fill(samples.begin() + (padded ? 0 : T), samples.end(), uint16_t{0});
    else if (padded) std::fill(bytes.begin(), bytes.begin() + T, uint8_t{0});
    int y = 0;
    auto failAt = [&](const char* text) {
        if (!toBytes) std::fill(samples.begin() + y * stride, samples.begin() + T, uint16_t{0});
        return Fail(text);
    };

    const uint32_t RI = restartInterval;
    int64_t mcusLeft = RI;
    bool baseNext = true;  // the next pixel is the first of the scan or of a restart interval
    for (; y < Y; ++y) {
        bool firstLine = (y == 0);
        int x = 0;
        while (x < X) {
            if (RI > 0 && mcusLeft == 0) {
                if (reader.Overrun() || !reader.Restart()) return failAt(kJpegDataEndsText);
                mcusLeft = RI;
                baseNext = true;
                firstLine = true;  // the line a restart begins is predicted from the left
            }
            int x1 = X;
            if (RI > 0) x1 = static_cast<int>(std::min<int64_t>(X, x + mcusLeft));
            dec.Decode(si.Predictor, x, x1, firstLine, baseNext);
            baseNext = false;
            if (RI > 0) mcusLeft -= (x1 - x);
            x = x1;
        }
        // Write the row: components to their frame places, shifted back by the point transform.
        const int64_t rowStart = y * stride;
        const int32_t* cur = dec.Cur;
        if (toBytes) {
            uint8_t* out = bytes.data() + rowStart;
            if (nc == 1) {
                WriteRow(cur, out, X, Pt);
            } else {
                for (int i = 0; i < X; ++i)
                    for (int k = 0; k < nc; ++k)
                        out[i * nc + si.FrameIndex[k]] = static_cast<uint8_t>(cur[i * nc + k] << Pt);
            }
        } else {
            uint16_t* out = samples.data() + rowStart;
            if (nc == 1) {
                WriteRow(cur, out, X, Pt);
            } else {
                for (int i = 0; i < X; ++i)
                    for (int k = 0; k < nc; ++k)
                        out[i * nc + si.FrameIndex[k]] = static_cast<uint16_t>(cur[i * nc + k] << Pt);
            }
        }
        std::swap(dec.Prev, dec.Cur);
        // A frame whose data ran out is an error: no use decoding the rest from padding.
        if (reader.Overrun()) return failAt(kJpegDataEndsText);
    }
    return TDecodeStatus::Success();
}

}  // namespace

TDecodeStatus DecodeLosslessJPEG(std::span<const uint8_t> frame, std::span<uint16_t> samples,
                                 std::span<uint8_t> bytes, bool diagnostics) {
    return DecodeInto(frame, samples, bytes, 0, 0, diagnostics);
}

TDecodeStatus DecodeLosslessJPEG(std::span<const uint8_t> frame, std::span<uint16_t> samples,
                                 std::span<uint8_t> bytes, const TJpegFrameShape& shape) {
    return DecodeInto(frame, samples, bytes, shape.Columns, shape.Rows, false);
}

TDecodeStatus DecodeLosslessJPEG(TImageFile& file, std::span<uint16_t> samples, std::span<uint8_t> bytes,
                                 int64_t offset, int64_t length, bool diagnostics) {
    if (length < 32) return Fail(nullptr);
    const std::vector<uint8_t> block = file.ReadAt(offset, length);
    return DecodeLosslessJPEG(std::span<const uint8_t>(block), samples, bytes, diagnostics);
}

}  // namespace vex
