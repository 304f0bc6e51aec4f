/*
 * Implements TImageFile over a C stream. The constructor opens the file for binary reading and
 * measures it by seeking to the end and back. Seek and Read keep position_ in step with the
 * stream, so every read can be clipped to the bytes left.
 */
#include "ViewerPlugin/view/PixelDecoders.h"

#include <algorithm>

namespace vex {

TImageFile::TImageFile(const std::string& path) {
    file_ = std::fopen(path.c_str(), "rb");
    if (!file_) throw EInOutError("Cannot open file: " + path);
    if (std::fseek(file_, 0, SEEK_END) != 0) {
        // The constructor closes the stream itself before throwing, because the destructor does
        // not run for an object whose constructor throws.
        std::fclose(file_);
        throw EInOutError("Cannot seek in file: " + path);
    }
    const long end = std::ftell(file_);
    if (end < 0 || std::fseek(file_, 0, SEEK_SET) != 0) {
        std::fclose(file_);
        throw EInOutError("Cannot seek in file: " + path);
    }
    size_ = end;
}

TImageFile::~TImageFile() {
    if (file_) std::fclose(file_);
}

void TImageFile::Seek(int64_t position) {
    if (position < 0 || position > size_) throw EInOutError("Seek beyond end of file");
    if (std::fseek(file_, static_cast<long>(position), SEEK_SET) != 0) throw EInOutError("Seek error");
    position_ = position;
}

std::vector<uint8_t> TImageFile::Read(int64_t length) {
    // Example: with size 100, position 90 and length 50, 10 bytes are read; a negative length
    // reads none.
    const int64_t n = std::clamp<int64_t>(length, 0, size_ - position_);
    std::vector<uint8_t> block(static_cast<size_t>(n));
    if (n > 0) {
        const size_t got = std::fread(block.data(), 1, block.size(), file_);
        if (got != block.size()) throw EInOutError("Read error");
    }
    position_ += n;
    return block;
}

std::vector<uint8_t> TImageFile::ReadAt(int64_t offset, int64_t length) {
    Seek(offset);
    return Read(length);
}

}  // namespace vex
