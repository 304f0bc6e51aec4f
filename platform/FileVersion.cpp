/*
 * Reads a library's version from a little-endian 32- or 64-bit ELF file using positioned reads,
 * without mapping or loading the file. The section header table is located from the ELF header and
 * each entry is read in turn. For every note section of at most 1 MiB, the section's bytes are
 * loaded and FindNote scans them for a note named "VeX" of type kNoteType with an 8-byte
 * descriptor, which holds four 16-bit values. Every offset and size is checked against the file
 * size before it is read.
 */
#include "platform/FileVersion.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <vector>

#include "platform/UniqueFd.h"

namespace vex::platform {

namespace {

constexpr uint32_t kShtNote = 7;
constexpr uint32_t kNoteType = 1;
constexpr int64_t kMaxSectionHeaders = 65535;

uint64_t Get(const uint8_t* p, int bytes) {
    uint64_t v = 0;
    // Little-endian decode, so p[0] is the lowest byte; for example, bytes 0x34 0x12 with bytes =
    // 2 give 0x1234.
    for (int i = bytes - 1; i >= 0; --i) v = (v << 8) | p[i];
    return v;
}

bool ReadAt(int fd, int64_t offset, void* buffer, size_t size) {
    size_t done = 0;
    while (done < size) {
        const ssize_t n = ::pread(fd, static_cast<uint8_t*>(buffer) + done, size - done, offset + static_cast<int64_t>(done));
        // A zero return means the file ended before `size` bytes arrived, and that counts as a
        // failure like a read error does.
        if (n <= 0) return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

// Looks through the notes of one section for the version note.
bool FindNote(const std::vector<uint8_t>& notes, std::array<uint16_t, 4>& version) {
    uint64_t pos = 0;
    const uint64_t size = notes.size();
    while (pos + 12 <= size) {
        const uint64_t nameSize = Get(&notes[pos], 4);
        const uint64_t descSize = Get(&notes[pos + 4], 4);
        const uint64_t type = Get(&notes[pos + 8], 4);
        const uint64_t name = pos + 12;
        // The name and the descriptor are each padded to a multiple of 4 bytes; nameSize 4 puts
        // desc at pos + 16, and nameSize 5 puts it at pos + 20.
        const uint64_t desc = name + ((nameSize + 3) & ~uint64_t{3});
        const uint64_t next = desc + ((descSize + 3) & ~uint64_t{3});
        // A note that runs past the section ends the scan of that section.
        if (desc > size || next > size || desc + descSize > size) return false;
        if (type == kNoteType && nameSize == 4 && std::memcmp(&notes[name], "VeX", 4) == 0 && descSize == 8) {
            for (int i = 0; i < 4; ++i) version[i] = static_cast<uint16_t>(Get(&notes[desc + 2 * i], 2));
            return true;
        }
        pos = next;
    }
    return false;
}

}  // namespace

bool ReadFileVersion(const std::string& fileName, std::array<uint16_t, 4>& version) {
    UniqueFd fd(::open(fileName.c_str(), O_RDONLY | O_CLOEXEC));
    if (fd.fd < 0) return false;
    struct stat st {};
    if (::fstat(fd.fd, &st) != 0 || !S_ISREG(st.st_mode)) return false;
    const int64_t fileSize = st.st_size;
    uint8_t ident[64] = {};
    // 52 and 64 are the ELF32 and ELF64 header sizes.
    if (fileSize < 52 || !ReadAt(fd.fd, 0, ident, fileSize >= 64 ? 64 : 52)) return false;
    if (std::memcmp(ident, "\x7F" "ELF", 4) != 0 || ident[5] != 1) return false;  // little endian only
    // ident[4] is the ELF class: 1 means 32-bit and 2 means 64-bit.
    const bool is64 = ident[4] == 2;
    if (!is64 && ident[4] != 1) return false;
    const int64_t shoff = static_cast<int64_t>(is64 ? Get(ident + 40, 8) : Get(ident + 32, 4));
    const int64_t shentsize = static_cast<int64_t>(Get(ident + (is64 ? 58 : 46), 2));
    const int64_t shnum = static_cast<int64_t>(Get(ident + (is64 ? 60 : 48), 2));
    const int64_t minEntry = is64 ? 64 : 40;
    if (shoff <= 0 || shentsize < minEntry || shnum <= 0 || shnum > kMaxSectionHeaders) return false;
    // Both factors are at most 65535, so the product cannot overflow int64_t.
    if (shoff > fileSize || shnum * shentsize > fileSize - shoff) return false;
    for (int64_t i = 0; i < shnum; ++i) {
        uint8_t sh[64] = {};
        // Only the first minEntry bytes of each entry are read, and entries are stepped by
        // shentsize, so larger entries still line up.
        if (!ReadAt(fd.fd, shoff + i * shentsize, sh, static_cast<size_t>(minEntry))) return false;
        if (Get(sh + 4, 4) != kShtNote) continue;
        const int64_t offset = static_cast<int64_t>(is64 ? Get(sh + 24, 8) : Get(sh + 16, 4));
        const int64_t size = static_cast<int64_t>(is64 ? Get(sh + 32, 8) : Get(sh + 20, 4));
        // An out-of-range or oversized note section is skipped rather than failing the whole
        // lookup.
        if (offset < 0 || size <= 0 || size > (1 << 20) || offset > fileSize || size > fileSize - offset) continue;
        std::vector<uint8_t> notes(static_cast<size_t>(size));
        if (!ReadAt(fd.fd, offset, notes.data(), notes.size())) return false;
        if (FindNote(notes, version)) return true;
    }
    return false;
}

}  // namespace vex::platform
