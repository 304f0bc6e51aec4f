#include "ViewerPlugin/view/pane/VoiPalette.h"

#include <algorithm>
#include <array>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "ViewerPlugin/core/Numbers.h"
#include "ViewerPlugin/dicom/DatasetTree.h"
#include "ViewerPlugin/view/image/PixelDecoders.h"

namespace vex {
namespace {

// The leading integer of a text ("4096", "-1024abc"); 0 when there is none. Clamped to 32 bits.
int64_t LeadingInteger(std::string_view text) {
    size_t i = 0;
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
    int64_t value = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) value = std::min<int64_t>(value * 10 + (text[i] - '0'), INT32_MAX);
    return negative ? -value : value;
}

// The 16-bit words of an element's value: raw bytes in the dataset's byte order, or the decimal
// text of a US/SS value.
std::vector<int64_t> Words(const TdcmTag& tag, bool littleEndian) {
    std::vector<int64_t> words;
    if (tag.VR == "US" || tag.VR == "SS") {
        std::string_view rest = tag.Value;
        while (!rest.empty()) {
            const size_t sep = rest.find('\\');
            int64_t v = 0;
            if (TryStrToInt(rest.substr(0, sep), v)) words.push_back(v & 0xFFFF);
            if (sep == std::string_view::npos) break;
            rest.remove_prefix(sep + 1);
        }
        return words;
    }
    const std::string& raw = tag.Value;
    words.reserve(raw.size() / 2);
    for (size_t i = 0; i + 1 < raw.size(); i += 2) {
        const auto a = static_cast<uint8_t>(raw[i]), b = static_cast<uint8_t>(raw[i + 1]);
        words.push_back(littleEndian ? (a | (b << 8)) : ((a << 8) | b));
    }
    return words;
}

}  // namespace

void ReadVoiLut(const TdcmHdrObj& hdr, const DICOMdata& info, TVOI_LUT& lut) {
    const TdcmHdrObj* sequence = hdr.FindSequence(0x0028, 0x3010);
    const TdcmHdrObj* item = sequence != nullptr ? sequence->GetItem(1) : nullptr;
    if (item == nullptr) return;
    const std::string descriptor = item->GetElementValue(0x0028, 0x3002);
    const int64_t entries = LeadingInteger(TdcmHdrObj::GetValuePart(descriptor, 1));
    const int64_t firstMapped = LeadingInteger(TdcmHdrObj::GetValuePart(descriptor, 2));
    int64_t bits = LeadingInteger(TdcmHdrObj::GetValuePart(descriptor, 3));
    if (bits == 12) bits = 16;
    lut.Entries = static_cast<int32_t>(entries);
    lut.FirstMapped = static_cast<int32_t>(std::clamp<int64_t>(firstMapped, INT32_MIN, INT32_MAX));
    lut.Bits = static_cast<int32_t>(bits);
    constexpr int64_t kSize = TVOI_LUT::kSize;

    const TdcmTag* data = item->FindTag(0x0028, 0x3006);
    if (lut.Bits == 16 && entries > 256 && data != nullptr) {
        lut.Data.assign(kSize, 0);
        const std::vector<int64_t> words = Words(*data, info.LittleEndian != 0);
        // The descriptor's count bounds the table; every index stays inside it.
        const int64_t count = std::min<int64_t>(static_cast<int64_t>(words.size()), entries);
        int64_t upperMax = 0;
        for (int64_t k = 0; k < count; ++k) {
            const int64_t index = firstMapped + k;
            if (index < 0 || index >= kSize) continue;
            lut.Data[static_cast<size_t>(index)] = static_cast<int32_t>(words[static_cast<size_t>(k)]);
            if (k > entries / 2) upperMax = std::max(upperMax, words[static_cast<size_t>(k)]);
        }
        if (lut.OutBits == 0) {
            lut.MaxValue = static_cast<int32_t>(upperMax);
            lut.OutBits = upperMax <= 1024 ? 10 : upperMax <= 4096 ? 12 : upperMax <= 16384 ? 14 : upperMax <= 32767 ? 15 : 16;
        }
        const int32_t fill = info.Photometric == 2 ? 0 : static_cast<int32_t>((int64_t{1} << lut.OutBits) - 1);
        // Below the first mapped value the table reads 0 (cleared above); above its end, the fill.
        for (int64_t i = std::max<int64_t>(0, firstMapped + entries); i < kSize; ++i) lut.Data[static_cast<size_t>(i)] = fill;
    }
    if (lut.Bits != 16 || entries <= 256 || lut.OutBits < 12) lut.Bits = 0;
    // The table's output follows the image's depth when the two differ by more than one bit.
    if (lut.Bits == 16 && info.BitsStored >= 1 && info.BitsStored <= 16 && std::abs(info.BitsStored - lut.OutBits) > 1) {
        const double factor = static_cast<double>(int64_t{1} << info.BitsStored) / static_cast<double>(int64_t{1} << lut.OutBits);
        for (int32_t& entry : lut.Data) entry = static_cast<int32_t>(Round(entry * factor));
    }
}

namespace {

// One channel of the palette (c: 0 red, 1 green, 2 blue): its entries as display bytes and the
// first stored value mapped (read as signed when the samples are). False when the file has none.
bool ReadPaletteChannel(const TdcmHdrObj& hdr, int c, bool littleEndian, bool signedFirst, std::vector<uint8_t>& entries,
                        int64_t& first) {
    entries.clear();
    first = 0;
    const TdcmTag* tag = hdr.FindTag(0x0028, 0x1201 + c);
    const TdcmTag* segmented = tag == nullptr ? hdr.FindTag(0x0028, 0x1221 + c) : nullptr;
    if (tag == nullptr && segmented == nullptr) return false;
    // Descriptor: entries (0 means 65536), the first stored value mapped, bits an entry.
    int64_t count = 0, bits = 16;
    if (const TdcmTag* descriptor = hdr.FindTag(0x0028, 0x1101 + c)) {
        const std::vector<int64_t> d = Words(*descriptor, littleEndian);
        if (!d.empty()) count = d[0];
        if (d.size() > 1) first = signedFirst ? int64_t{static_cast<int16_t>(d[1])} : d[1];
        if (d.size() > 2) bits = d[2];
    }
    if (count <= 0) count = 65536;
    // The data's length tells the layouts apart: one 16-bit word an entry, or one byte an
    // entry (8-bit entries as DICOM stores them). Data read as US numbers are words.
    if (segmented != nullptr) {
        // Segmented data (8-bit values for 8-bit entries, else words), expanded from entry 0;
        // data that cannot be expanded leave the channel black.
        const std::string& raw = segmented->Value;
        auto expanded = std::make_unique<std::array<uint16_t, 65536>>();
        expanded->fill(0);
        const std::span<const uint8_t> data(reinterpret_cast<const uint8_t*>(raw.data()), raw.size());
        if (ExpandSegmentedPalette(data, *expanded, bits == 8 ? 8 : 16).Ok)
            for (int64_t k = 0; k < std::min<int64_t>(count, 65536); ++k)
                entries.push_back(static_cast<uint8_t>(bits == 8 ? (*expanded)[static_cast<size_t>(k)]
                                                                 : (*expanded)[static_cast<size_t>(k)] >> 8));
    } else if (const std::string& raw = tag->Value;
               tag->VR == "US" || tag->VR == "SS" || static_cast<int64_t>(raw.size()) >= 2 * count) {
        const std::vector<int64_t> words = Words(*tag, littleEndian);
        const int64_t n = std::min<int64_t>(count, static_cast<int64_t>(words.size()));
        // 8-bit entries held in words are the words' values; 16-bit entries (and 8-bit ones
        // that do not fit a byte) show by their high byte.
        bool wide = bits != 8;
        for (int64_t k = 0; k < n && !wide; ++k) wide = words[static_cast<size_t>(k)] > 255;
        for (int64_t k = 0; k < n; ++k) {
            const int64_t w = words[static_cast<size_t>(k)] & 0xFFFF;
            entries.push_back(static_cast<uint8_t>(wide ? w >> 8 : w));
        }
    } else {
        const int64_t n = std::min<int64_t>(count, static_cast<int64_t>(raw.size()));
        entries.assign(raw.begin(), raw.begin() + n);
    }
    return true;
}

bool HasPalette(const TdcmHdrObj& hdr) { return hdr.HasElement(0x0028, 0x1201) || hdr.HasElement(0x0028, 0x1221); }

// A grey image's palette is a supplemental one: it colours only the values in its range.
bool GreyImage(const DICOMdata& info) { return info.Photometric == 1 || info.Photometric == 2; }

}  // namespace

int32_t ReadPalette(const TdcmHdrObj& hdr, DICOMdata& info, std::array<std::vector<uint8_t>, 3>& colorTables) {
    if (!HasPalette(hdr) || GreyImage(info)) return 0;
    if (info.BitsAllocated != 8 && info.BitsAllocated != 16) {
        info.WindowWidth = 256;
        info.WindowCenter = 128;
        return 0;
    }
    const bool littleEndian = info.LittleEndian != 0;
    for (int c = 0; c < 3; ++c) {
        std::vector<uint8_t> entries;
        int64_t first = 0;
        if (!ReadPaletteChannel(hdr, c, littleEndian, false, entries, first) || entries.empty()) continue;
        std::vector<uint8_t>& table = colorTables[static_cast<size_t>(c)];
        if (table.size() < 65536) table.resize(65536, 0);
        // Stored values below the first mapped one take the first entry, values past the table
        // its last one.
        const int64_t last = static_cast<int64_t>(entries.size()) - 1;
        for (int64_t v = 0; v < 65536; ++v)
            table[static_cast<size_t>(v)] = entries[static_cast<size_t>(std::clamp<int64_t>(v - first, 0, last))];
    }
    return info.BitsAllocated == 8 ? 255 : 65535;
}

bool ReadSupplementalPalette(const TdcmHdrObj& hdr, const DICOMdata& info, TSupplementalPalette& palette) {
    palette.Clear();
    if (!HasPalette(hdr) || !GreyImage(info) || (info.BitsAllocated != 8 && info.BitsAllocated != 16)) return false;
    const bool littleEndian = info.LittleEndian != 0;
    // The red descriptor places the palette; a channel shorter than the red one is black past
    // its end.
    int64_t first = 0, count = 0;
    for (int c = 0; c < 3; ++c) {
        std::vector<uint8_t>& entries = palette.Colours[static_cast<size_t>(c)];
        int64_t channelFirst = 0;
        if (!ReadPaletteChannel(hdr, c, littleEndian, info.Signed, entries, channelFirst)) continue;
        if (c == 0) {
            first = channelFirst;
            count = static_cast<int64_t>(entries.size());
        }
    }
    if (count <= 0) {
        palette.Clear();
        return false;
    }
    for (auto& entries : palette.Colours) entries.resize(static_cast<size_t>(count), 0);
    palette.First = static_cast<int32_t>(first);
    palette.Count = static_cast<int32_t>(count);
    return true;
}

}  // namespace vex
