/*
 * Turns ISO 2022 text into UTF-8. Decode walks the characters and lets ParseEscapeSequence switch
 * the designation state at each escape sequence. While a single-byte set is active it copies
 * characters through AppendUtf8; while a two-byte set is active it joins character pairs into a
 * 16-bit code for MapJISCode. The two DecodeISO2022 overloads differ only in what a character is
 * and which byte of it counts inside a pair, and each Decode call starts its state at ASCII.
 */
#include "ViewerPlugin/text/ISO2022.h"

#include "ViewerPlugin/text/Text.h"

namespace vex {
namespace {

#include "ISO2022Tables.inc"

constexpr char32_t kEsc = 0x1B;

// Relies on the enum order: the five two-byte states are the contiguous values from
// kIso2022Jis1978 to kIso2022Jisx0212, so a new two-byte set must stay inside that range.
bool IsTwoByteState(uint8_t state)
{
    return state >= kIso2022Jis1978 && state <= kIso2022Jisx0212;
}

}  // namespace

bool ParseEscapeSequence(std::u32string_view text, std::size_t& pos, uint8_t& state)
{
    const std::size_t len = text.size();
    // Rejecting pos + 2 >= len first keeps the reads of text[pos + 1] and text[pos + 2] inside the
    // view.
    if (pos >= len || pos + 2 >= len || text[pos] != kEsc)
        return false;
    struct Seq {
        char32_t a, b;
        uint8_t state;
    };
    static constexpr Seq kTwo[] = {{0x28, 0x42, kIso2022Ascii},
                                   {0x24, 0x40, kIso2022Jis1978},
                                   {0x24, 0x42, kIso2022Jis1983},
                                   {0x28, 0x4A, kIso2022JisRoman},
                                   {0x24, 0x41, kIso2022Gb2312}};
    for (const auto& s : kTwo) {
        if (text[pos + 1] == s.a && text[pos + 2] == s.b) {
            state = s.state;
            pos += 2;
            return true;
        }
    }
    // The four-character forms share their middle characters and differ only in the last; a match
    // advances pos by 3.
    if (pos + 3 < len && text[pos + 1] == 0x24 && text[pos + 2] == 0x28) {
        if (text[pos + 3] == 0x43 || text[pos + 3] == 0x44) {
            state = text[pos + 3] == 0x43 ? kIso2022Ksx1001 : kIso2022Jisx0212;
            pos += 3;
            return true;
        }
    }
    return false;
}

char16_t MapJISCode(uint16_t code)
{
    const unsigned hi = code >> 8;
    const unsigned lo = code & 0xFF;
    if (code <= 0x007E)
        return static_cast<char16_t>(code);
    if (code == 0x007F)
        return 0;
    if (code <= 0x00FF)
        return CP437UpperTable[code - 0x80];
    if (code >= 0x2121 && code <= 0x217E)
        return JISSymbolTable[code - 0x2121];
    // Row 2 follows row 1's 94 entries in the same table, so 0x2221 reads entry 94.
    if (code >= 0x2221 && code <= 0x227E)
        return JISSymbolTable[code - 0x2221 + 94];
    // Rows 3 to 5 map by adding the offset from the range's first code to a base, e.g. 0x2330
    // gives U+FF10 and 0x2331 gives U+FF11.
    if (code >= 0x2330 && code <= 0x237A)
        return static_cast<char16_t>(code - 0x2330 + 0xFF10);
    if (code >= 0x2421 && code <= 0x2473)
        return static_cast<char16_t>(code - 0x2421 + 0x3041);
    if (code >= 0x2521 && code <= 0x2576)
        return static_cast<char16_t>(code - 0x2521 + 0x30A1);
    if (code >= 0x2621 && code <= 0x2658) {
        // cell is the 1-based position in the row (0x2621 gives cell 1); cells 25 to 32 return 0.
        const unsigned cell = lo - 0x20;
        if (cell <= 17)
            return static_cast<char16_t>(0x0391 + cell - 1);  // Alpha .. Rho
        if (cell <= 24)
            return static_cast<char16_t>(0x03A3 + cell - 18);  // Sigma .. Omega
        if (cell >= 33 && cell <= 49)
            return static_cast<char16_t>(0x03B1 + cell - 33);
        if (cell >= 50)
            return static_cast<char16_t>(0x03C3 + cell - 50);
        return 0;
    }
    if (code >= 0x2721 && code <= 0x2771) {
        const unsigned cell = lo - 0x20;
        // Cells 7 and 55 are single characters set into otherwise linear runs, so the runs after
        // them restart from cells 8 and 56; cells 34 to 48 return 0.
        if (cell <= 33) {
            if (cell <= 6)
                return static_cast<char16_t>(0x0410 + cell - 1);
            if (cell == 7)
                return 0x0401;
            return static_cast<char16_t>(0x0416 + cell - 8);
        }
        if (cell >= 49) {
            if (cell <= 54)
                return static_cast<char16_t>(0x0430 + cell - 49);
            if (cell == 55)
                return 0x0451;
            return static_cast<char16_t>(0x0436 + cell - 56);
        }
        return 0;
    }
    // Only cells 1 to 94 exist; other low bytes would index outside the row (or the table).
    if (code >= 0x3021 && code <= 0x7426 && lo >= 0x21 && lo <= 0x7E)
        return JISKanjiTable[(hi - 0x30) * 94 + (lo - 0x21)];
    // Codes between the handled ranges, rows 8 to 15 among them, give U+0000.
    return 0;
}

namespace {

// `lowByte(i)` is what a character stands for inside a two-byte set.
template <typename LowByte>
std::string Decode(std::u32string_view text, LowByte lowByte)
{
    std::string result;
    result.reserve(text.size() * 3 / 2);
    uint8_t state = kIso2022Ascii;
    for (std::size_t pos = 0; pos < text.size(); ++pos) {
        // On a match pos already sits on the sequence's last character, so the loop's ++pos
        // resumes right after it and nothing of the sequence reaches the output.
        if (ParseEscapeSequence(text, pos, state))
            continue;
        // A lone last character in a two-byte set is mapped by itself, so a final 0x41 gives code
        // 0x0041 and comes out unchanged.
        if (IsTwoByteState(state)) {
            uint16_t code = lowByte(pos);
            if (pos + 1 < text.size()) {
                code = static_cast<uint16_t>((code << 8) | lowByte(pos + 1));
                ++pos;
            }
            AppendUtf8(result, MapJISCode(code));
        } else {
            AppendUtf8(result, text[pos]);
        }
    }
    return result;
}

}  // namespace

std::string DecodeISO2022(std::u32string_view text)
{
    return Decode(text, [&](std::size_t i) { return static_cast<uint16_t>(text[i] & 0xFF); });
}

std::string DecodeISO2022(std::string_view text)
{
    std::u32string chars(text.size(), U'\0');
    for (std::size_t i = 0; i < text.size(); ++i) {
        chars[i] = Cp1252Char(static_cast<unsigned char>(text[i]));
    }
    // Pair bytes come from the raw text, not from chars, so the Windows-1252 remapping of
    // 0x80..0x9F never alters a two-byte code.
    return Decode(chars, [&](std::size_t i) { return static_cast<uint16_t>(static_cast<unsigned char>(text[i])); });
}

}  // namespace vex
