#pragma once
// Windowing of stored values: DICOM's VOI functions (linear, exact linear, sigmoid) applied to
// the modality value x = stored × slope + intercept, and the 64 K lookup tables built from it. A table is indexed by
// the stored value plus an offset (2^(BitsStored−1) for signed data, else 0), so the picture's
// inner loop is one table read per pixel. Tables are rebuilt only when their key changes.

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>

namespace vex {

// DICOM's linear VOI function (the window in modality values, output 0 .. yMax), halves to even.
// A width below 1 acts as 1: values up to centre − 0.5 give 0, values above give yMax.
int VoiLinear(double x, double center, double width, int yMax);

// The VOI LUT Function a file names for its window: LINEAR (also when none or another is named),
// LINEAR_EXACT or SIGMOID.
enum class TVoiFunction : std::uint8_t { Linear, LinearExact, Sigmoid };

// The function named by the text of VOI LUT Function (0028,1056), spaces around it ignored.
TVoiFunction VoiFunctionNamed(std::string_view text);

// DICOM's exact linear function: 0 up to centre − width/2, yMax above centre + width/2, between
// ((x − c) / w + 0.5) × yMax, halves to even. A width that is not positive splits at the centre.
int VoiLinearExact(double x, double center, double width, int yMax);
// DICOM's sigmoid: yMax / (1 + exp(−4 (x − c) / w)), halves to even. A width that is not positive
// splits at the centre (the centre itself takes half of yMax).
int VoiSigmoid(double x, double center, double width, int yMax);
// The named function.
int VoiValue(TVoiFunction function, double x, double center, double width, int yMax);

// The offset that turns a stored value into a table index.
inline int WindowIndexOffset(int bitsStored, bool isSigned) {
    return isSigned && bitsStored >= 1 && bitsStored <= 16 ? (1 << (bitsStored - 1)) : 0;
}

inline constexpr int kWindowTableSize = 65536;

// A grey table with its flat ends: every index below Low reads Entries[0] and every index from
// High on reads Entries[65535] (the window's ramp lies between; Low 0 and High kWindowTableSize
// when an end is not known). Entries holds kWindowTableSize grey levels.
struct TGreyTable {
    const std::uint8_t* Entries = nullptr;
    int Low = 0;
    int High = kWindowTableSize;
};

// out[i] = table.Entries[(samples[i] + offset) mod 2^16] for `n` samples: the picture's inner
// loop. Where the machine has 128-bit vectors, eight samples that all lie on one flat end (the
// air around a body below a soft-tissue window, bone above it) are written at once, without a
// look-up each.
void LookUpGrey(const std::uint16_t* samples, std::size_t n, const TGreyTable& table, int offset, std::uint8_t* out);

// What a window table depends on. `DisplayTable` marks a table of 16-bit display positions (the
// lookup-table library's input) instead of 8-bit grey levels.
struct TWindowKey {
    double Center = 0;
    double Width = 0;
    double Slope = 1;
    double Intercept = 0;
    int BitsStored = 16;
    bool Signed = false;
    bool DisplayTable = false;
    TVoiFunction Function = TVoiFunction::Linear;
    bool operator==(const TWindowKey&) const = default;
};

// One window table of each kind, kept until its key changes.
class TWindowTableCache {
public:
    // Entry i: the grey level (0..255) of stored value i − offset.
    const std::uint8_t* Grey(const TWindowKey& key);
    // The same table with its flat ends.
    TGreyTable GreyTable(const TWindowKey& key);
    // Entry i: the display position (0..65535) of stored value i − offset.
    const std::uint16_t* Positions(const TWindowKey& key);
    // How many tables were built (each build is one pass over 64 K entries).
    int Builds() const { return builds_; }
    void Clear();

private:
    std::unique_ptr<std::array<std::uint8_t, kWindowTableSize>> grey_;
    std::unique_ptr<std::array<std::uint16_t, kWindowTableSize>> positions_;
    TWindowKey greyKey_{}, positionsKey_{};
    int greyLow_ = 0, greyHigh_ = kWindowTableSize;
    int builds_ = 0;
};

}  // namespace vex
