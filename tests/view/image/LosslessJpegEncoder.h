/*
 * Builds a complete lossless JPEG stream from interleaved integer samples so tests can feed
 * decoders frames with chosen predictors, point transforms, restart intervals and table selectors.
 * EncodeLossless writes the markers in order: start of image, one Huffman table segment per
 * selected table, the frame header, an optional restart interval, the scan header, coded
 * differences and end of image. TableCodes supplies the code lengths and value order for the table
 * segments and also the codes for each sample, so the two always agree. TBitWriter packs codes
 * most significant bit first, and restart markers are written only after it has flushed.
 */
#pragma once
// A small lossless JPEG (process 14) encoder for the tests: restart intervals, its own Huffman
// tables and table selectors, which Debian's encoder does not write.

#include <array>
#include <cstdint>
#include <vector>

namespace vex::test {

// Samples must hold Width*Height*Components values. Each TableOf entry indexes a four-entry array,
// so it must stay in 0..3.
struct TLosslessParams {
    int Width = 1;
    int Height = 1;
    int Components = 1;
    int Precision = 8;
    int Predictor = 1;
    int PointTransform = 0;
    int RestartInterval = 0;          // in pixels (MCUs), 0 = none
    std::array<int, 4> TableOf{};     // table selector of each component (0..3)
};

// Appends to a vector owned by the caller, which must outlive the writer. Bytes pushed onto that
// vector directly are only correct after Flush.
class TBitWriter {
public:
    explicit TBitWriter(std::vector<uint8_t>& out) : out_(out) {}
    // Takes the low n bits of bits, highest first; Put(0b101, 3) shifts in 1, 0, 1, and n = 0
    // writes nothing.
    void Put(uint32_t bits, int n) {
        for (int i = n - 1; i >= 0; --i) {
            cur_ = static_cast<uint8_t>((cur_ << 1) | ((bits >> i) & 1));
            if (++count_ == 8) Emit();
        }
    }
    void Flush() {  // pads with one bits to the byte boundary
        while (count_ != 0) Put(1, 1);
    }

private:
    void Emit() {
        out_.push_back(cur_);
        // Byte stuffing: a 0xFF in the data is followed by 0x00 so a decoder does not read it as a
        // marker. The one-bit padding can also form 0xFF, which is stuffed the same way.
        if (cur_ == 0xFF) out_.push_back(0x00);
        cur_ = 0;
        count_ = 0;
    }
    std::vector<uint8_t>& out_;
    // The partial byte; count_ holds its number of bits, 0..7.
    uint8_t cur_ = 0;
    int count_ = 0;
};

// Table 0 codes categories 0..14 with 4 bits and 15, 16 with 5 bits; table 1 lists them in
// reverse, so a decoder that takes the wrong table gets wrong samples.
inline void TableCodes(int table, std::array<uint32_t, 17>& code, std::array<int, 17>& len, std::array<uint8_t, 17>& order) {
    // Even tables list categories 0..16 and odd tables list 16..0, so table 2 codes like table 0
    // and table 3 like table 1.
    for (int i = 0; i < 17; ++i) order[i] = static_cast<uint8_t>(table % 2 ? 16 - i : i);
    for (int i = 0; i < 17; ++i) {
        const int cat = order[i];
        // Canonical codes: the first 15 values get 0000..1110 and the last two get 11110 and
        // 11111. In table 1, category 16 gets 0000, category 1 gets 11110 and category 0 gets
        // 11111.
        if (i < 15) { code[cat] = static_cast<uint32_t>(i); len[cat] = 4; }
        else { code[cat] = static_cast<uint32_t>(30 + (i - 15)); len[cat] = 5; }
    }
}

inline std::vector<uint8_t> EncodeLossless(const std::vector<uint16_t>& samples, const TLosslessParams& p) {
    std::vector<uint8_t> out = {0xFF, 0xD8};
    auto put16 = [&](uint32_t v) { out.push_back((v >> 8) & 0xFF); out.push_back(v & 0xFF); };
    // Tables first: one segment per table used.
    std::array<bool, 4> used{};
    for (int c = 0; c < p.Components; ++c) used[p.TableOf[c]] = true;
    for (int t = 0; t < 4; ++t) {
        if (!used[t]) continue;
        std::array<uint32_t, 17> code; std::array<int, 17> len; std::array<uint8_t, 17> order;
        TableCodes(t, code, len, order);
        out.insert(out.end(), {0xFF, 0xC4});
        // 36 bytes: the length field, the class/id byte, 16 length counts and 17 values.
        put16(2 + 1 + 16 + 17);
        out.push_back(static_cast<uint8_t>(t));
        // Matches TableCodes: 15 codes of length 4 and 2 of length 5.
        for (int l = 1; l <= 16; ++l) out.push_back(l == 4 ? 15 : l == 5 ? 2 : 0);
        out.insert(out.end(), order.begin(), order.end());
    }
    out.insert(out.end(), {0xFF, 0xC3});
    put16(8 + 3 * p.Components);
    out.push_back(static_cast<uint8_t>(p.Precision));
    put16(p.Height);
    put16(p.Width);
    out.push_back(static_cast<uint8_t>(p.Components));
    // Component ids start at 1, with 1x1 sampling and quantisation table 0.
    for (int c = 0; c < p.Components; ++c) out.insert(out.end(), {static_cast<uint8_t>(c + 1), 0x11, 0x00});
    if (p.RestartInterval > 0) {
        out.insert(out.end(), {0xFF, 0xDD});
        put16(4);
        put16(p.RestartInterval);
    }
    out.insert(out.end(), {0xFF, 0xDA});
    put16(6 + 2 * p.Components);
    out.push_back(static_cast<uint8_t>(p.Components));
    // DC table selector in the high nibble; the AC selector is 0.
    for (int c = 0; c < p.Components; ++c) out.insert(out.end(), {static_cast<uint8_t>(c + 1), static_cast<uint8_t>(p.TableOf[c] << 4)});
    out.push_back(static_cast<uint8_t>(p.Predictor));
    out.push_back(0);
    out.push_back(static_cast<uint8_t>(p.PointTransform));

    const int nc = p.Components, X = p.Width, Y = p.Height, Pt = p.PointTransform;
    // Values are reduced by the point transform before prediction, so differences are coded on the
    // shifted samples.
    auto at = [&](int x, int y, int c) -> int32_t { return samples[(static_cast<size_t>(y) * X + x) * nc + c] >> Pt; };
    TBitWriter w(out);
    int mcu = 0;
    int restartIndex = 0;
    bool restartRowFirst = true;  // the row holding the interval's start is predicted from the left
    int restartStartY = 0, restartStartX = 0;
    for (int y = 0; y < Y; ++y)
        for (int x = 0; x < X; ++x) {
            // Restarts before every RestartInterval-th MCU but never before the first. With
            // interval 5 and width 3, RST0 comes before pixel (2,1), and that pixel becomes the
            // new start.
            if (p.RestartInterval > 0 && mcu > 0 && mcu % p.RestartInterval == 0) {
                w.Flush();
                out.push_back(0xFF);
                out.push_back(static_cast<uint8_t>(0xD0 + (restartIndex++ % 8)));
                restartRowFirst = true;
                restartStartY = y;
                restartStartX = x;
            }
            // Left prediction holds only on the interval's starting row; row 0 always uses it.
            if (y != restartStartY) restartRowFirst = false;
            if (y == 0) restartRowFirst = true;
            for (int c = 0; c < nc; ++c) {
                int32_t pred;
                // The first pixel of the image or of an interval is predicted as 2^(P-Pt-1), so P
                // 8 and Pt 0 give 128.
                if (y == restartStartY && x == restartStartX) pred = 1 << (p.Precision - Pt - 1);
                else if (restartRowFirst) pred = at(x - 1, y, c);
                else if (x == 0) pred = at(x, y - 1, c);
                else {
                    const int32_t ra = at(x - 1, y, c), rb = at(x, y - 1, c), rc = at(x - 1, y - 1, c);
                    switch (p.Predictor) {
                        case 1: pred = ra; break;
                        case 2: pred = rb; break;
                        case 3: pred = rc; break;
                        case 4: pred = ra + rb - rc; break;
                        case 5: pred = ra + ((rb - rc) >> 1); break;
                        case 6: pred = rb + ((ra - rc) >> 1); break;
                        default: pred = (ra + rb) >> 1; break;
                    }
                }
                // The difference is taken modulo 2^16 and then made signed: sample 0 with
                // prediction 65535 gives 1.
                int32_t diff = (at(x, y, c) - pred) & 0xFFFF;
                if (diff >= 32768) diff -= 65536;
                int cat = 0;
                // The category is the bit length of |diff|: diff -5 gives 3, and -32768 gives 16.
                for (int32_t a = diff < 0 ? -diff : diff; a; a >>= 1) ++cat;
                std::array<uint32_t, 17> code; std::array<int, 17> len; std::array<uint8_t, 17> order;
                TableCodes(p.TableOf[c], code, len, order);
                w.Put(code[cat], len[cat]);
                // Negative differences are sent as diff + 2^cat - 1, so -5 goes out as 010.
                // Categories 0 and 16 carry no extra bits.
                if (cat > 0 && cat < 16) w.Put(static_cast<uint32_t>(diff < 0 ? diff + (1 << cat) - 1 : diff), cat);
            }
            // Each pixel, with all its components, is one MCU.
            ++mcu;
        }
    w.Flush();
    out.insert(out.end(), {0xFF, 0xD9});
    return out;
}

}  // namespace vex::test
