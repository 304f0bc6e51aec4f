#include "ViewerPlugin/text/CharacterSets.h"

#include <iconv.h>

#include <array>
#include <cerrno>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "ViewerPlugin/text/Text.h"

namespace vex {

namespace {

const iconv_t kNoConverter = reinterpret_cast<iconv_t>(-1);

// Decodes with an open converter, from its initial state.
void DecodeWith(iconv_t cd, std::string_view bytes, std::u32string& out)
{
    out.clear();
    iconv(cd, nullptr, nullptr, nullptr, nullptr);
    std::string buffer(bytes.size() * 4 + 16, '\0');
    char* in = const_cast<char*>(bytes.data());
    std::size_t inLeft = bytes.size();
    while (inLeft > 0) {
        char* outPtr = buffer.data();
        std::size_t outLeft = buffer.size();
        const std::size_t rc = iconv(cd, &in, &inLeft, &outPtr, &outLeft);
        const int err = errno;
        const std::size_t produced = buffer.size() - outLeft;
        for (std::size_t i = 0; i + 3 < produced; i += 4) {
            const auto* p = reinterpret_cast<const unsigned char*>(buffer.data() + i);
            out.push_back(static_cast<char32_t>(p[0] | (p[1] << 8) | (p[2] << 16) | (uint32_t(p[3]) << 24)));
        }
        if (rc != static_cast<std::size_t>(-1))
            break;
        if (err == E2BIG)
            continue;
        // EILSEQ, or EINVAL for a sequence cut off at the end: one replacement, skip one byte.
        out.push_back(U'\uFFFD');
        ++in;
        --inLeft;
    }
}

}  // namespace

bool IconvDecode(std::string_view bytes, const char* encoding, std::u32string& out)
{
    out.clear();
    iconv_t cd = iconv_open("UTF-32LE", encoding);
    if (cd == kNoConverter)
        return false;
    DecodeWith(cd, bytes, out);
    iconv_close(cd);
    return true;
}

namespace {

constexpr char32_t kReplacement = 0xFFFD;
constexpr unsigned char kEsc = 0x1B;

// The graphic sets a value can invoke. G0 (bytes 0x21..0x7E) holds ASCII, JIS X 0201 Roman or a
// 94x94 set; G1 (bytes 0xA0..0xFF) one of the 96-character sets, the JIS X 0201 katakana or a
// 94x94 set in its EUC form.
enum class Set : uint8_t {
    None,  // no G1 set named: the system's 8-bit text
    Ascii,
    JisRoman,
    Latin1,
    Latin2,
    Latin3,
    Latin4,
    Cyrillic,
    Arabic,
    Greek,
    Hebrew,
    Latin5,
    Thai,
    Latin9,
    Katakana,
    Jisx0208,
    Jisx0212,
    Gb2312,
    Ksx1001,
    Count
};

bool IsDoubleByte(Set s)
{
    return s == Set::Jisx0208 || s == Set::Jisx0212 || s == Set::Gb2312 || s == Set::Ksx1001;
}

// The iconv name of each single-byte set's table.
const char* SingleByteEncoding(Set s)
{
    switch (s) {
        case Set::Latin2: return "ISO-8859-2";
        case Set::Latin3: return "ISO-8859-3";
        case Set::Latin4: return "ISO-8859-4";
        case Set::Cyrillic: return "ISO-8859-5";
        case Set::Arabic: return "ISO-8859-6";
        case Set::Greek: return "ISO-8859-7";
        case Set::Hebrew: return "ISO-8859-8";
        case Set::Latin5: return "ISO-8859-9";
        case Set::Thai: return "TIS-620";
        case Set::Latin9: return "ISO-8859-15";
        default: return nullptr;
    }
}

using HighHalf = std::array<char32_t, 128>;
using DoubleByteTable = std::vector<char32_t>;  // 94 x 94, row-major from code 0x2121

char32_t FirstChar(std::string_view bytes, const char* encoding)
{
    std::u32string chars;
    if (!IconvDecode(bytes, encoding, chars) || chars.empty())
        return kReplacement;
    return chars.front();
}

// Bytes 0x80..0xFF of a single-byte set, built once from iconv.
const HighHalf& HighHalfOf(Set s)
{
    static std::array<std::once_flag, static_cast<size_t>(Set::Count)> once;
    static std::array<HighHalf, static_cast<size_t>(Set::Count)> tables;
    const auto index = static_cast<size_t>(s);
    std::call_once(once[index], [&] {
        HighHalf& table = tables[index];
        const char* encoding = SingleByteEncoding(s);
        for (unsigned b = 0x80; b <= 0xFF; ++b) {
            const char byte = static_cast<char>(b);
            table[b - 0x80] = encoding != nullptr ? FirstChar(std::string_view(&byte, 1), encoding) : Cp1252Char(static_cast<unsigned char>(b));
        }
    });
    return tables[index];
}

// Every code of a 94x94 set, built once from iconv through the set's EUC form.
const DoubleByteTable& DoubleByteTableOf(Set s)
{
    static std::array<std::once_flag, static_cast<size_t>(Set::Count)> once;
    static std::array<DoubleByteTable, static_cast<size_t>(Set::Count)> tables;
    const auto index = static_cast<size_t>(s);
    std::call_once(once[index], [&] {
        const char* encoding = s == Set::Gb2312 ? "GB2312" : s == Set::Ksx1001 ? "EUC-KR" : "EUC-JP";
        DoubleByteTable& table = tables[index];
        table.assign(94 * 94, kReplacement);
        std::string euc;
        std::u32string chars;
        for (unsigned row = 0; row < 94; ++row) {
            // One call a row: every cell in EUC form, each followed by a line feed that keeps the
            // cells apart when one of them has no character.
            euc.clear();
            for (unsigned cell = 0; cell < 94; ++cell) {
                if (s == Set::Jisx0212)
                    euc += '\x8F';  // single shift 3: JIS X 0212 in EUC-JP
                euc += static_cast<char>(0xA1 + row);
                euc += static_cast<char>(0xA1 + cell);
                euc += '\n';
            }
            if (!IconvDecode(euc, encoding, chars))
                continue;
            unsigned cell = 0;
            bool have = false;
            for (char32_t c : chars) {
                if (c == U'\n') {
                    ++cell;
                    have = false;
                    if (cell == 94)
                        break;
                } else if (!have) {
                    table[row * 94 + cell] = c;
                    have = true;
                }
            }
        }
    });
    return tables[index];
}

struct State {
    Set g0 = Set::Ascii;
    Set g1 = Set::None;
};

enum class Standalone : uint8_t { No, Utf8, Gb18030, Gbk };

struct Term {
    std::string_view name;
    State state;
    Standalone standalone = Standalone::No;
};

// Every defined term, in its single-valued and its code-extension spelling. A 94x94 set that
// needs an escape to be invoked in G0 (JIS X 0208, JIS X 0212) leaves the start at ASCII; the EUC
// forms of KS X 1001 and GB 2312 sit in G1 and are in force from the start when named first.
constexpr Term kTerms[] = {
    {"ISO_IR 6", {Set::Ascii, Set::None}},          {"ISO 2022 IR 6", {Set::Ascii, Set::None}},
    {"ISO_IR 100", {Set::Ascii, Set::Latin1}},      {"ISO 2022 IR 100", {Set::Ascii, Set::Latin1}},
    {"ISO_IR 101", {Set::Ascii, Set::Latin2}},      {"ISO 2022 IR 101", {Set::Ascii, Set::Latin2}},
    {"ISO_IR 109", {Set::Ascii, Set::Latin3}},      {"ISO 2022 IR 109", {Set::Ascii, Set::Latin3}},
    {"ISO_IR 110", {Set::Ascii, Set::Latin4}},      {"ISO 2022 IR 110", {Set::Ascii, Set::Latin4}},
    {"ISO_IR 144", {Set::Ascii, Set::Cyrillic}},    {"ISO 2022 IR 144", {Set::Ascii, Set::Cyrillic}},
    {"ISO_IR 127", {Set::Ascii, Set::Arabic}},      {"ISO 2022 IR 127", {Set::Ascii, Set::Arabic}},
    {"ISO_IR 126", {Set::Ascii, Set::Greek}},       {"ISO 2022 IR 126", {Set::Ascii, Set::Greek}},
    {"ISO_IR 138", {Set::Ascii, Set::Hebrew}},      {"ISO 2022 IR 138", {Set::Ascii, Set::Hebrew}},
    {"ISO_IR 148", {Set::Ascii, Set::Latin5}},      {"ISO 2022 IR 148", {Set::Ascii, Set::Latin5}},
    {"ISO_IR 166", {Set::Ascii, Set::Thai}},        {"ISO 2022 IR 166", {Set::Ascii, Set::Thai}},
    {"ISO_IR 203", {Set::Ascii, Set::Latin9}},      {"ISO 2022 IR 203", {Set::Ascii, Set::Latin9}},
    {"ISO_IR 13", {Set::JisRoman, Set::Katakana}},  {"ISO 2022 IR 13", {Set::JisRoman, Set::Katakana}},
    {"ISO 2022 IR 87", {Set::Ascii, Set::None}},    {"ISO 2022 IR 159", {Set::Ascii, Set::None}},
    {"ISO 2022 IR 149", {Set::Ascii, Set::Ksx1001}}, {"ISO 2022 IR 58", {Set::Ascii, Set::Gb2312}},
    {"ISO_IR 192", {}, Standalone::Utf8},           {"GB18030", {}, Standalone::Gb18030},
    {"GBK", {}, Standalone::Gbk},
};

std::string_view TrimTerm(std::string_view t)
{
    while (!t.empty() && (t.front() == ' ' || t.front() == '\0'))
        t.remove_prefix(1);
    while (!t.empty() && (t.back() == ' ' || t.back() == '\0'))
        t.remove_suffix(1);
    return t;
}

// The term of the first component of (0008,0005): it sets what is in force without escapes.
// Unknown and empty terms give the default repertoire.
Term FirstTerm(std::string_view charset)
{
    const std::string_view first = TrimTerm(charset.substr(0, charset.find('\\')));
    for (const Term& term : kTerms) {
        if (term.name == first)
            return term;
    }
    return {};
}

// Recognises the escape sequence at bytes[pos] (an ESC); on success updates `state` and returns
// the sequence's length, else 0.
std::size_t ParseEscape(std::string_view bytes, std::size_t pos, State& state)
{
    const std::string_view rest = bytes.substr(pos + 1);
    struct Designation {
        std::string_view seq;
        bool g1;
        Set set;
    };
    static constexpr Designation kDesignations[] = {
        {"(B", false, Set::Ascii},     {"(J", false, Set::JisRoman},  {")I", true, Set::Katakana},
        {"-A", true, Set::Latin1},     {"-B", true, Set::Latin2},     {"-C", true, Set::Latin3},
        {"-D", true, Set::Latin4},     {"-L", true, Set::Cyrillic},   {"-G", true, Set::Arabic},
        {"-F", true, Set::Greek},      {"-H", true, Set::Hebrew},     {"-M", true, Set::Latin5},
        {"-T", true, Set::Thai},       {"-b", true, Set::Latin9},     {"$B", false, Set::Jisx0208},
        {"$@", false, Set::Jisx0208},  {"$A", false, Set::Gb2312},    {"$(B", false, Set::Jisx0208},
        {"$(@", false, Set::Jisx0208}, {"$(A", false, Set::Gb2312},   {"$(C", false, Set::Ksx1001},
        {"$(D", false, Set::Jisx0212}, {"$)C", true, Set::Ksx1001},   {"$)A", true, Set::Gb2312},
    };
    for (const Designation& d : kDesignations) {
        if (rest.substr(0, d.seq.size()) == d.seq) {
            (d.g1 ? state.g1 : state.g0) = d.set;
            return d.seq.size() + 1;
        }
    }
    return 0;
}

bool IsDelimiter(unsigned char b, DicomTextKind kind)
{
    switch (kind) {
        case DicomTextKind::Text: return false;
        case DicomTextKind::MultiValue: return b == '\\';
        case DicomTextKind::PersonName: return b == '\\' || b == '^' || b == '=';
    }
    return false;
}

// One character of a 94x94 set from its two bytes (high bits ignored); U+FFFD outside the set.
char32_t DoubleByteChar(const DoubleByteTable& table, unsigned char first, unsigned char second)
{
    const unsigned row = (first & 0x7Fu) - 0x21u;
    const unsigned cell = (second & 0x7Fu) - 0x21u;
    if (row >= 94 || cell >= 94)
        return kReplacement;
    return table[row * 94 + cell];
}

// The converters of the stand-alone multi-byte sets, opened once a thread: opening one costs more
// than decoding a name.
class StandaloneConverters {
public:
    ~StandaloneConverters()
    {
        for (iconv_t cd : {gb18030_, gbk_}) {
            if (cd != kNoConverter)
                iconv_close(cd);
        }
    }
    iconv_t For(Standalone kind)
    {
        iconv_t& cd = kind == Standalone::Gb18030 ? gb18030_ : gbk_;
        if (cd == kNoConverter)
            cd = iconv_open("UTF-32LE", kind == Standalone::Gb18030 ? "GB18030" : "GBK");
        return cd;
    }

private:
    iconv_t gb18030_ = kNoConverter;
    iconv_t gbk_ = kNoConverter;
};

std::string DecodeStandalone(std::string_view bytes, Standalone kind)
{
    if (kind == Standalone::Utf8)
        return IsValidUtf8(bytes) ? std::string(bytes) : Utf32ToUtf8(Utf8ToUtf32(bytes));
    thread_local StandaloneConverters converters;
    const iconv_t cd = converters.For(kind);
    if (cd == kNoConverter)
        return Cp1252ToUtf8(bytes);
    std::u32string chars;
    DecodeWith(cd, bytes, chars);
    return Utf32ToUtf8(chars);
}

std::string DecodeExtended(std::string_view bytes, const State initial, DicomTextKind kind)
{
    std::string out;
    out.reserve(bytes.size() * 2);
    State state = initial;
    // The tables of the sets in force, looked up again only when an escape or a reset changes them.
    Set tablesFor[2] = {Set::Count, Set::Count};
    const DoubleByteTable* g0Table = nullptr;
    const HighHalf* g1High = nullptr;
    const DoubleByteTable* g1Double = nullptr;
    auto refresh = [&] {
        if (tablesFor[0] != state.g0) {
            tablesFor[0] = state.g0;
            g0Table = IsDoubleByte(state.g0) ? &DoubleByteTableOf(state.g0) : nullptr;
        }
        if (tablesFor[1] != state.g1) {
            tablesFor[1] = state.g1;
            g1Double = IsDoubleByte(state.g1) ? &DoubleByteTableOf(state.g1) : nullptr;
            g1High = IsDoubleByte(state.g1) || state.g1 == Set::Katakana ? nullptr : &HighHalfOf(state.g1);
        }
    };
    refresh();
    const std::size_t n = bytes.size();
    for (std::size_t i = 0; i < n; ++i) {
        const auto b = static_cast<unsigned char>(bytes[i]);
        if (b == kEsc) {
            if (const std::size_t len = ParseEscape(bytes, i, state)) {
                i += len - 1;
                refresh();
                continue;
            }
            out += static_cast<char>(b);  // names no set: kept as it stands
            continue;
        }
        if (b < 0x20) {
            // Line ends, tabs and every other control character end what escapes switched in.
            out += static_cast<char>(b);
            state = initial;
            refresh();
            continue;
        }
        if (b < 0x80) {
            if (g0Table != nullptr && b != 0x20 && b != 0x7F) {
                // A separator byte here is half of a character: the writer switches back first.
                const bool pair = i + 1 < n && bytes[i + 1] > 0x20 && bytes[i + 1] < 0x7F;
                AppendUtf8(out, pair ? DoubleByteChar(*g0Table, b, static_cast<unsigned char>(bytes[i + 1])) : kReplacement);
                if (pair)
                    ++i;
                continue;
            }
            out += static_cast<char>(b);
            if (IsDelimiter(b, kind)) {
                state = initial;
                refresh();
            }
            continue;
        }
        if (g1High != nullptr) {
            AppendUtf8(out, (*g1High)[b - 0x80]);
        } else if (g1Double != nullptr) {
            const bool pair = i + 1 < n && static_cast<unsigned char>(bytes[i + 1]) >= 0xA1 &&
                              static_cast<unsigned char>(bytes[i + 1]) != 0xFF;
            AppendUtf8(out, pair && b >= 0xA1 ? DoubleByteChar(*g1Double, b, static_cast<unsigned char>(bytes[i + 1]))
                                              : kReplacement);
            if (pair)
                ++i;
        } else {  // JIS X 0201 katakana
            AppendUtf8(out, b >= 0xA1 && b <= 0xDF ? char32_t(0xFF61 + (b - 0xA1)) : kReplacement);
        }
    }
    return out;
}

}  // namespace

DicomTextKind DicomTextKindOf(std::string_view vr)
{
    if (vr == "PN")
        return DicomTextKind::PersonName;
    if (vr == "ST" || vr == "LT" || vr == "UT")
        return DicomTextKind::Text;
    return DicomTextKind::MultiValue;
}

std::string DecodeDicomText(std::string_view bytes, std::string_view specificCharacterSet, DicomTextKind kind)
{
    // Plain ASCII reads the same under every term: the common case stays a copy.
    bool plain = true;
    for (char c : bytes) {
        const auto b = static_cast<unsigned char>(c);
        if (b >= 0x80 || b == kEsc) {
            plain = false;
            break;
        }
    }
    if (plain)
        return std::string(bytes);
    const Term term = FirstTerm(specificCharacterSet);
    if (term.standalone != Standalone::No)
        return DecodeStandalone(bytes, term.standalone);
    return DecodeExtended(bytes, term.state, kind);
}

}  // namespace vex
