#include "ViewerPlugin/view/pane/VoiPalette.h"

#include <algorithm>
#include <string>
#include <string_view>

#include "ViewerPlugin/core/Numbers.h"
#include "ViewerPlugin/dicom/DatasetTree.h"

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

int32_t ReadPalette(const TdcmHdrObj& hdr, DICOMdata& info, std::array<std::vector<uint8_t>, 3>& colorTables) {
    if (!hdr.HasElement(0x0028, 0x1201)) return 0;
    if (info.BitsStored != 8) {
        info.WindowWidth = 256;
        info.WindowCenter = 128;
        return 0;
    }
    for (int c = 0; c < 3; ++c) {
        const TdcmTag* tag = hdr.FindTag(0x0028, 0x1201 + c);
        if (tag == nullptr) continue;
        std::vector<uint8_t>& table = colorTables[static_cast<size_t>(c)];
        if (table.size() < 65536) table.resize(65536, 0);
        const std::string& raw = tag->Value;
        const size_t n = std::min(raw.size() / 2, table.size());
        for (size_t i = 0; i < n; ++i) table[i] = static_cast<uint8_t>(raw[2 * i + 1]);
    }
    return 255;
}

}  // namespace vex
