#include "libraries/dicom/DatasetScan.h"

#include <string_view>
#include <vector>

namespace vex::dicomlib {
namespace {

constexpr uint32_t kUndefined = 0xFFFFFFFFu;
constexpr uint64_t kOpenEnd = ~uint64_t{0};

bool IsUpper(uint8_t c) { return c >= 'A' && c <= 'Z'; }

// VRs with a 2-byte reserved field and a 4-byte length in explicit VR.
bool HasLongLength(uint8_t a, uint8_t b) {
    static constexpr std::string_view kLong = "OBOWOFODOLOVSQUTUNUCURSVUV";
    for (std::size_t i = 0; i < kLong.size(); i += 2) {
        if (uint8_t(kLong[i]) == a && uint8_t(kLong[i + 1]) == b) return true;
    }
    return false;
}

uint16_t U16(const uint8_t* p, bool big) { return big ? uint16_t(p[0] << 8 | p[1]) : uint16_t(p[0] | p[1] << 8); }

uint32_t U32(const uint8_t* p, bool big) {
    return big ? uint32_t(U16(p, true)) << 16 | U16(p + 2, true) : uint32_t(U16(p, false)) | uint32_t(U16(p + 2, false)) << 16;
}

struct Level {
    uint64_t end;     // kOpenEnd for an undefined length
    bool sequence;    // a sequence (else an item)
    bool pixelItems;  // the items of encapsulated pixel data: raw bytes, not elements
    bool explicitVR;  // how the elements inside are encoded
    bool bigEndian;
};

}  // namespace

DatasetEncoding DetectEncoding(const uint8_t* data, uint64_t size, uint64_t start, DatasetEncoding named,
                               bool hasMetaHeader) {
    if (start > size || size - start < 8) return named;
    const uint8_t* p = data + start;
    const bool explicitVR = IsUpper(p[4]) && IsUpper(p[5]);
    if (hasMetaHeader) {
        // Only the one mismatch DCMTK's tolerant readers (and pydicom) accept: implicit VR data
        // behind a meta header that says explicit VR little endian.
        if (named == DatasetEncoding::ExplicitLittle && !explicitVR) return DatasetEncoding::ImplicitLittle;
        return named;
    }
    const uint16_t little = uint16_t(p[0] | p[1] << 8);
    const uint16_t bigGroup = uint16_t(p[0] << 8 | p[1]);
    const bool bigEndian = bigGroup < little;
    if (!explicitVR) return DatasetEncoding::ImplicitLittle;
    return bigEndian ? DatasetEncoding::ExplicitBig : DatasetEncoding::ExplicitLittle;
}

bool CheckSequenceDepth(const uint8_t* data, uint64_t size, uint64_t start, DatasetEncoding encoding,
                        std::string& error) {
    std::vector<Level> levels;
    int depth = 0;  // sequences open
    auto pop = [&] {
        if (levels.back().sequence) --depth;
        levels.pop_back();
    };
    uint64_t pos = start;
    for (;;) {
        while (!levels.empty() && levels.back().end != kOpenEnd && pos >= levels.back().end) pop();
        if (pos > size || size - pos < 8) return true;
        const bool explicitVR = levels.empty() ? encoding != DatasetEncoding::ImplicitLittle : levels.back().explicitVR;
        const bool big = levels.empty() ? encoding == DatasetEncoding::ExplicitBig : levels.back().bigEndian;
        const uint8_t* p = data + pos;
        const uint16_t group = U16(p, big);
        const uint16_t element = U16(p + 2, big);
        if (group == 0xFFFE) {
            const uint32_t length = U32(p + 4, big);
            pos += 8;
            if (element == 0xE000) {
                if (!levels.empty() && levels.back().pixelItems) {
                    if (length == kUndefined || length > size - pos) return true;
                    pos += length;
                } else {
                    levels.push_back({length == kUndefined ? kOpenEnd : pos + length, false, false, explicitVR, big});
                }
            } else if (element == 0xE00D) {
                if (!levels.empty() && !levels.back().sequence) pop();
            } else if (element == 0xE0DD) {
                if (!levels.empty() && !levels.back().sequence) pop();
                if (!levels.empty() && levels.back().sequence) pop();
            }
            continue;
        }
        uint32_t length = 0;
        bool isSQ = false, isUN = false;
        if (explicitVR) {
            const uint8_t a = p[4], b = p[5];
            isSQ = a == 'S' && b == 'Q';
            isUN = a == 'U' && b == 'N';
            if (HasLongLength(a, b)) {
                if (size - pos < 12) return true;
                length = U32(p + 8, big);
                pos += 12;
            } else {
                length = U16(p + 6, big);
                pos += 8;
            }
        } else {
            length = U32(p + 4, big);
            pos += 8;
        }
        const bool pixelData = group == 0x7FE0 && element == 0x0010;
        // The contents of UN are implicit VR little endian, whatever the dataset's encoding.
        const bool innerExplicit = isSQ ? explicitVR : false;
        const bool innerBig = isUN ? false : big;
        if (length == kUndefined) {
            levels.push_back({kOpenEnd, true, pixelData, innerExplicit, innerBig});
        } else {
            // A defined length holds a sequence when it says SQ, or when, without a VR to say so,
            // it starts with an item.
            const bool startsWithItem = length >= 8 && size - pos >= 4 && U16(data + pos, innerBig) == 0xFFFE &&
                                        U16(data + pos + 2, innerBig) == 0xE000;
            if (isSQ || ((isUN || !explicitVR) && startsWithItem && !pixelData)) {
                levels.push_back({pos + length, true, false, innerExplicit, innerBig});
            } else {
                if (length > size - pos) return true;
                pos += length;
                continue;
            }
        }
        if (++depth > kMaxSequenceDepth) {
            error = "DICOM file nests sequences deeper than " + std::to_string(kMaxSequenceDepth) + " levels";
            return false;
        }
    }
}

}  // namespace vex::dicomlib
