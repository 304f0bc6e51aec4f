#pragma once
// The pixel decoders of the pane: the result of a decode, the image file they read from, and the
// decoders of RLE, palette, GE Genesis, lossy JPEG and delta-coded frames with the selection rules.

#include <cstdint>
#include <cstdio>
#include <stdexcept>
#include <string>
#include <vector>

namespace vex {

// The outcome of one decoder call. A failure carries the text the pane shows the user; an empty
// text means the decoder stopped silently (the frame was not of a kind it decodes). Decoders never
// show anything themselves: they log the text and the pane shows it on the UI thread.
struct TDecodeStatus {
    bool Ok = false;
    std::string Message;

    static TDecodeStatus Success() { return {true, {}}; }
    static TDecodeStatus Failure(std::string message = {}) { return {false, std::move(message)}; }
    explicit operator bool() const { return Ok; }
};

// A reading or seeking error of the image file: raised to the renderer, which handles it.
class EInOutError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The image file opened read-only for the decoders. Every read is clipped to the end of the file,
// so a length taken from a corrupt header never allocates more than the file holds.
class TImageFile {
public:
    explicit TImageFile(const std::string& path);  // EInOutError when it cannot be opened
    ~TImageFile();
    TImageFile(const TImageFile&) = delete;
    TImageFile& operator=(const TImageFile&) = delete;

    int64_t Size() const { return size_; }
    int64_t Position() const { return position_; }
    // EInOutError for a position outside 0 .. Size().
    void Seek(int64_t position);
    // Reads up to `length` bytes from the current position; fewer at the end of the file.
    std::vector<uint8_t> Read(int64_t length);
    // Reads up to `length` bytes from `offset` (fewer at the end of the file); EInOutError when
    // `offset` lies outside the file.
    std::vector<uint8_t> ReadAt(int64_t offset, int64_t length);

private:
    std::FILE* file_ = nullptr;
    int64_t size_ = 0;
    int64_t position_ = 0;
};

}  // namespace vex
