#pragma once
// The header reader: reads the header of one image file straight from disk, element by element,
// without building a dataset tree, and fills a DICOMdata record. It handles DICOM files with or
// without the 128-byte preamble, raw ACR-NEMA files in either byte order, deflated datasets and
// a few older fixed-layout formats (LegacyFormats.h).
//
// Plain C++: it runs on download workers. Problems that the user of a desktop viewer would have
// seen in a message box are logged through TLog (tag "ReadImageHeader") and the read goes on.
// Numbers are parsed with "." as the decimal separator whatever the locale.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "ViewerPlugin/view/image/DICOMdata.h"

namespace vex {

// Counts what a header read cost; tests use it to check that pixel data is skipped, not read.
struct HeaderReadStats {
    uint64_t bytesLoaded = 0;  // bytes copied from the file into the read window
    uint32_t windowLoads = 0;  // times the window was (re)loaded
};

// Reads the header of `fileName` into `info` and tells whether the header is complete (every
// element up to the pixel data was read, or a recognised legacy layout was filled). `info` is
// reset first (DICOMdataDefaults, no window, aspect 1/1, no overlay), except when the file does
// not exist. `fileName` may be replaced by a companion file (".REC" -> ".par", ".BRIK" -> ".HEAD").
// A truncated or malformed file never reads outside the file: the record keeps what was read
// and the result is false. In a deflated dataset the file positions of the record (ImageStart,
// PatientNamePos ...) count in the inflated data that follows the meta group.
bool ReadImageHeader(std::string& fileName, DICOMdata& info, HeaderReadStats* stats = nullptr);

// The same over bytes held in memory (no companion files).
bool ReadImageHeaderFromMemory(std::span<const uint8_t> bytes, DICOMdata& info,
                               HeaderReadStats* stats = nullptr);

namespace header {

// Random-access byte source behind the read window.
class TByteSource {
public:
    virtual ~TByteSource() = default;
    virtual int64_t Size() const = 0;
    // Copies up to n bytes from pos; returns the count copied (short only at the end).
    virtual size_t ReadAt(int64_t pos, uint8_t* dst, size_t n) = 0;
};

class TMemorySource final : public TByteSource {
public:
    explicit TMemorySource(std::span<const uint8_t> bytes) : bytes_(bytes) {}
    int64_t Size() const override { return static_cast<int64_t>(bytes_.size()); }
    size_t ReadAt(int64_t pos, uint8_t* dst, size_t n) override;

private:
    std::span<const uint8_t> bytes_;
};

// A file opened read-only; not valid when the open failed.
class TFileSource final : public TByteSource {
public:
    explicit TFileSource(const std::string& path);
    ~TFileSource() override;
    TFileSource(const TFileSource&) = delete;
    TFileSource& operator=(const TFileSource&) = delete;
    bool Valid() const { return fd_ >= 0; }
    int64_t Size() const override { return size_; }
    size_t ReadAt(int64_t pos, uint8_t* dst, size_t n) override;

private:
    int fd_ = -1;
    int64_t size_ = 0;
};

// The file's first `prefixSize` bytes followed by bytes held in memory: a deflated dataset after
// its uncompressed meta group. Positions past the prefix are positions in the inflated data.
class TSplicedSource final : public TByteSource {
public:
    TSplicedSource(TByteSource& prefix, int64_t prefixSize, std::vector<uint8_t> tail)
        : prefix_(prefix), prefixSize_(prefixSize), tail_(std::move(tail)) {}
    int64_t Size() const override { return prefixSize_ + static_cast<int64_t>(tail_.size()); }
    size_t ReadAt(int64_t pos, uint8_t* dst, size_t n) override;

private:
    TByteSource& prefix_;
    int64_t prefixSize_;
    std::vector<uint8_t> tail_;
};

// A window of at most 64 KiB over a byte source: reads inside the window copy from it, a seek
// only moves the position, and the window is reloaded at the position when a read leaves it, so
// that skipping large values costs no reading. Reads never pass the end of the source.
class THeaderWindow {
public:
    static constexpr size_t kWindowSize = 65536;
    static constexpr size_t kFirstLoadSize = 8192;

    explicit THeaderWindow(TByteSource& source) : source_(&source) {}
    void SetSource(TByteSource& source);  // drops the loaded window

    int64_t Size() const { return source_->Size(); }
    int64_t Pos() const { return pos_; }
    int64_t Remaining() const { return pos_ < Size() ? Size() - pos_ : 0; }
    void Seek(int64_t pos) { pos_ = pos; }
    void Skip(int64_t n) { pos_ += n; }
    // False (position unchanged) when fewer than n bytes are left.
    bool Read(void* dst, size_t n);
    bool ReadAt(int64_t pos, void* dst, size_t n);

    const HeaderReadStats& Stats() const { return stats_; }

private:
    bool Load(int64_t pos);

    TByteSource* source_;
    std::vector<uint8_t> buffer_;
    int64_t bufferStart_ = 0;
    int64_t pos_ = 0;
    size_t nextLoad_ = kFirstLoadSize;
    HeaderReadStats stats_;
};

// Results of the decimal-string reader.
struct DSPair {
    double first = 1.0;   // kept when the value holds no number
    double second = 2.0;  // kept when the value holds fewer than two numbers
    bool secondFound = false;
    std::string numberText;  // the value with every non-number character turned into a space
};

// The value readers: each reads at the window's position in the given byte order and fails
// (false) when the value would run past the end of the file.
class TValueReader {
public:
    TValueReader(THeaderWindow& window, const int32_t& littleEndian)
        : w_(window), littleEndian_(littleEndian) {}

    bool Read16(uint16_t& v);
    bool Read32(uint32_t& v);
    bool ReadFloat64(double& v);
    // Reads a value of `length` bytes holding up to two decimal numbers.
    bool ReadDSPair(uint32_t length, DSPair& out);
    // Reads a value of `length` bytes; `target` := its sign and digit characters as an integer,
    // unchanged when they do not form one. Consumes the value.
    bool ReadISValue(uint32_t length, int32_t& target);
    // The value's bytes (zero bytes included), at most `limit` of them; the position stays at
    // the value's start.
    bool ReadStringValue(uint32_t length, std::string& text, size_t limit = kTextLimit);

    // Longest text kept from one value; the rest of a longer value is passed over.
    static constexpr size_t kTextLimit = 65536;

private:
    THeaderWindow& w_;
    const int32_t& littleEndian_;
};

// The sign and digit characters of `text` as an integer; false when they do not form one.
bool TryDigitsOf(std::string_view text, int32_t& value);
// The same, 0 when they do not form one.
int32_t DigitsOf(std::string_view text);

}  // namespace header
}  // namespace vex
