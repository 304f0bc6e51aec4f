#include "ViewerPlugin/view/pane/NativeCopy.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <bit>
#include <cerrno>
#include <condition_variable>
#include <deque>
#include <cstdio>
#include <cstring>
#include <exception>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <span>
#include <system_error>
#include <thread>
#include <vector>

#include "ViewerPlugin/core/Logger.h"
#include "ViewerPlugin/view/image/DICOMdata.h"
#include "ViewerPlugin/view/image/LosslessJpeg.h"
#include "ViewerPlugin/view/image/PixelDecoders.h"
#include "ViewerPlugin/view/writers/DicomWriter.h"
#include "platform/FileIo.h"

namespace vex {
namespace {

// The compressed file is held whole while its copy is composed; a larger one goes to the library.
constexpr uint64_t kMaxSourceBytes = uint64_t{1} << 31;
// An element value length is 32-bit; the largest even one below the undefined length.
constexpr uint64_t kMaxPixelBytes = 0xFFFFFFF0ull;

uint16_t U16(const std::string& b, uint64_t at) {
    return static_cast<uint16_t>(static_cast<uint8_t>(b[at]) | static_cast<uint8_t>(b[at + 1]) << 8);
}
uint32_t U32(const std::string& b, uint64_t at) {
    return uint32_t{U16(b, at)} | uint32_t{U16(b, at + 2)} << 16;
}
void PutU16(std::string& b, uint32_t v) {
    b.push_back(static_cast<char>(v & 0xFF));
    b.push_back(static_cast<char>((v >> 8) & 0xFF));
}
void PutU32(std::string& b, uint32_t v) {
    PutU16(b, v & 0xFFFF);
    PutU16(b, v >> 16);
}

// VRs whose explicit little endian header has two reserved bytes and a 32-bit length.
bool LongLengthVR(std::string_view vr) {
    for (std::string_view v : {"OB", "OD", "OF", "OL", "OV", "OW", "SQ", "UC", "UN", "UR", "UT", "SV", "UV"})
        if (vr == v) return true;
    return false;
}

struct Element {
    uint16_t Group = 0;
    uint16_t Number = 0;
    std::string VR;
    std::string Value;
    uint64_t End = 0;  // file offset just past the value
};

// One explicit VR little endian element with a defined length at `at`; false when there is none
// there (end of the bytes, a VR that is no two capitals, an undefined length, a value past the end).
bool ReadElement(const std::string& b, uint64_t at, uint64_t end, Element& e) {
    if (at + 8 > end) return false;
    e.Group = U16(b, at);
    e.Number = U16(b, at + 2);
    e.VR = b.substr(at + 4, 2);
    if (e.VR[0] < 'A' || e.VR[0] > 'Z' || e.VR[1] < 'A' || e.VR[1] > 'Z') return false;
    uint64_t length = 0, value = 0;
    if (LongLengthVR(e.VR)) {
        if (at + 12 > end) return false;
        length = U32(b, at + 8);
        value = at + 12;
        if (length == 0xFFFFFFFFu) return false;
    } else {
        length = U16(b, at + 6);
        value = at + 8;
    }
    if (length > end - value) return false;
    e.Value = b.substr(value, length);
    e.End = value + length;
    return true;
}

void PutElement(std::string& out, uint16_t group, uint16_t number, const std::string& vr, const std::string& value) {
    PutU16(out, group);
    PutU16(out, number);
    out += vr;
    if (LongLengthVR(vr)) {
        PutU16(out, 0);
        PutU32(out, static_cast<uint32_t>(value.size()));
    } else {
        PutU16(out, static_cast<uint32_t>(value.size()));
    }
    out += value;
}

std::string EvenText(std::string text, char pad) {
    if (text.size() % 2 != 0) text.push_back(pad);
    return text;
}

// The meta group of the copy: the file's own elements with the new transfer syntax and the name
// of what wrote the copy; its group length counted anew. False when the file's meta group cannot
// be read (no preamble and prefix, a malformed element, a group length past the end).
bool ComposeMetaGroup(const std::string& b, std::string& out, uint64_t& datasetStart) {
    if (b.size() < 132 || b.compare(128, 4, "DICM") != 0) return false;
    std::map<uint32_t, Element> meta;
    uint64_t at = 132, end = b.size();
    Element e;
    if (ReadElement(b, at, b.size(), e) && e.Group == 0x0002 && e.Number == 0x0000 && e.Value.size() == 4) {
        // The meta group ends where its group length says.
        end = e.End + U32(e.Value, 0);
        if (end > b.size()) return false;
        at = e.End;
    }
    while (at < end) {
        if (!ReadElement(b, at, end, e) || e.Group != 0x0002) break;
        at = e.End;
        if (e.Number != 0x0000) meta[e.Number] = e;
    }
    if (at != end && end != b.size()) return false;  // the group length does not end on an element
    datasetStart = at;
    auto set = [&](uint16_t number, const char* vr, std::string value) {
        Element& m = meta[number];
        m.Group = 0x0002;
        m.Number = number;
        m.VR = vr;
        m.Value = std::move(value);
    };
    if (meta.find(0x0001) == meta.end()) set(0x0001, "OB", std::string("\0\1", 2));
    set(0x0010, "UI", EvenText(kExplicitLittleEndian, '\0'));
    set(0x0012, "UI", EvenText(kImplementationClassUID, '\0'));
    set(0x0013, "SH", EvenText(kImplementationVersion, ' '));
    std::string group;
    for (const auto& [number, m] : meta) PutElement(group, 0x0002, number, m.VR, m.Value);
    out.assign(b, 0, 132);
    std::string length;
    PutU32(length, static_cast<uint32_t>(group.size()));
    PutElement(out, 0x0002, 0x0000, "UL", length);
    out += group;
    return true;
}

// True when the stream's frame header (SOF) declares the image's own columns and rows, one
// component, and a precision that fills the samples as the library fills them (8 bits into 8 bits
// allocated, 9 to 16 into 16): a smaller picture would leave samples the decoder never writes.
bool IsGreyFrameOf(std::span<const uint8_t> b, const DICOMdata& info) {
    if (b.size() < 4 || b[0] != 0xFF || b[1] != 0xD8) return false;
    size_t i = 2;
    while (i + 4 <= b.size()) {
        if (b[i] != 0xFF) return false;
        const uint8_t marker = b[i + 1];
        if (marker == 0xFF) {
            ++i;
            continue;
        }
        const size_t length = (size_t{b[i + 2]} << 8) | b[i + 3];
        if (length < 2 || i + 2 + length > b.size()) return false;
        if (marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC) {
            if (length < 8) return false;
            const int height = (b[i + 5] << 8) | b[i + 6];
            const int width = (b[i + 7] << 8) | b[i + 8];
            const int precision = b[i + 4];
            const bool fits = info.BitsAllocated == 8 ? precision == 8 : precision > 8 && precision <= 16;
            return fits && height == info.Rows && width == info.Columns && b[i + 9] == 1;
        }
        if (marker == 0xDA || marker == 0xD9) return false;
        i += 2 + length;
    }
    return false;
}

// The whole regular file, in one read where the system allows.
bool ReadWholeFile(const std::string& fileName, std::string& out) {
    const int fd = ::open(fileName.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return false;
    struct stat st {};
    bool ok = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && uint64_t(st.st_size) <= kMaxSourceBytes;
    if (ok) {
        out.resize(static_cast<size_t>(st.st_size));
        size_t done = 0;
        while (ok && done < out.size()) {
            const ssize_t n = ::read(fd, out.data() + done, out.size() - done);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) ok = false;
            else done += static_cast<size_t>(n);
        }
    }
    ::close(fd);
    return ok;
}

bool Refuse(std::string& why, const char* reason) {
    why = reason;
    return false;
}

}  // namespace

bool ComposeNativeCopy(const std::string& fileName, const DICOMdata& info, std::string& copy, std::string& why) {
    copy.clear();
    why.clear();
    // What the pane's lossless JPEG decoder expands sample for sample as the library's does: one
    // grey sample a pixel in 8 or 16 bits.
    if (info.TransferSyntaxUID != "1.2.840.10008.1.2.4.57" && info.TransferSyntaxUID != "1.2.840.10008.1.2.4.70")
        return Refuse(why, "not lossless JPEG");
    if (info.SamplesPerPixel != 1 || (info.Photometric != 1 && info.Photometric != 2) || info.PaletteRedBytes > 0)
        return Refuse(why, "not a grey image");
    if (info.BitsAllocated != 8 && info.BitsAllocated != 16) return Refuse(why, "neither 8 nor 16 bits allocated");
    if (info.Rows < 1 || info.Columns < 1) return Refuse(why, "no picture size");
    const int64_t frames = std::max(1, info.Frames);
    const uint64_t pixels = uint64_t(info.Rows) * uint64_t(info.Columns);
    const uint64_t frameBytes = pixels * uint64_t(info.BitsAllocated / 8);
    if (frameBytes * uint64_t(frames) > kMaxPixelBytes) return Refuse(why, "too large");

    std::string b;
    if (!ReadWholeFile(fileName, b)) return Refuse(why, "the file cannot be read");
    std::string out;
    uint64_t at = 0;
    if (!ComposeMetaGroup(b, out, at)) return Refuse(why, "no readable meta group");
    // Group 0002 elements in the dataset (another file's meta group left in front of it) belong
    // to no dataset and are left out, as every reader here drops them.
    for (Element e; ReadElement(b, at, b.size(), e) && e.Group == 0x0002;) at = e.End;

    // The encapsulated pixel data: its element header, its items and their delimiter, all at the
    // top level of the dataset.
    const int64_t items = info.EncapsulatedStart > 0 ? info.EncapsulatedStart : info.ImageStart;
    if (items < 12 || uint64_t(items) > b.size() || uint64_t(items) - 12 < at) return Refuse(why, "no pixel data found");
    const uint64_t element = uint64_t(items) - 12;
    static const char kEncapsulated[] = "\xE0\x7F\x10\x00";
    if (b.compare(element, 4, kEncapsulated, 4) != 0 || (b.compare(element + 4, 2, "OB") != 0 && b.compare(element + 4, 2, "OW") != 0) ||
        U16(b, element + 6) != 0 || U32(b, element + 8) != 0xFFFFFFFFu)
        return Refuse(why, "the pixel data is not encapsulated at the top level");
    // Pixel data inside a sequence (an icon image) would stay compressed: the library handles it.
    if (std::string_view(b).substr(at, element - at).find(std::string_view(kEncapsulated, 4)) != std::string_view::npos)
        return Refuse(why, "more than one pixel data");
    // The fragments, in file order.
    std::vector<TFrameFragment> fragments;
    uint64_t end = uint64_t(items);
    for (bool offsetTable = true;; offsetTable = false) {
        if (end + 8 > b.size() || U16(b, end) != 0xFFFE) return Refuse(why, "the pixel data items are cut short");
        const uint16_t tag = U16(b, end + 2);
        const uint32_t length = U32(b, end + 4);
        end += 8;
        if (tag == 0xE0DD) break;
        if (tag != 0xE000 || length > b.size() - end) return Refuse(why, "a malformed pixel data item");
        if (!offsetTable) fragments.push_back({int64_t(end), int64_t(length)});
        end += length;
    }
    if (element % 2 != 0 || (b.size() - end) % 2 != 0) return Refuse(why, "odd element offsets");

    // Which fragments make which frame: a single frame is all of them; several are told apart as
    // the pane tells them apart when it decodes them itself.
    TFrameTable table;
    if (frames == 1) {
        table.Frames.push_back({});
        table.Frames.back().Fragments = std::move(fragments);
    } else {
        try {
            TImageFile file(fileName);
            table = BuildFrameTable(file, info);
        } catch (const std::exception& e) {
            return Refuse(why, e.what());
        }
    }
    if (table.Frames.size() != static_cast<size_t>(frames)) return Refuse(why, "the frames are not all found");

    const uint64_t pixelBytes = frameBytes * uint64_t(frames);
    const uint64_t padded = pixelBytes + pixelBytes % 2;
    out.reserve(out.size() + (element - at) + 12 + padded + (b.size() - end));
    out.append(b, at, element - at);
    PutU16(out, 0x7FE0);
    PutU16(out, 0x0010);
    out += "OW";  // as the library writes it, also for 8 bits allocated
    PutU16(out, 0);
    PutU32(out, static_cast<uint32_t>(padded));

    std::vector<uint8_t> coded;
    // The decoder clears the 16-bit samples itself before it decodes into them.
    std::unique_ptr<uint16_t[]> samples(info.BitsAllocated == 16 ? new uint16_t[pixels] : nullptr);
    std::unique_ptr<uint8_t[]> bytes(info.BitsAllocated == 8 ? new uint8_t[pixels]() : nullptr);
    for (int64_t f = 0; f < frames; ++f) {
        const auto& parts = table.Frames[size_t(f)].Fragments;
        for (const TFrameFragment& part : parts)
            if (part.Offset < 0 || uint64_t(part.Offset) > b.size() || uint64_t(part.Length) > b.size() - uint64_t(part.Offset))
                return Refuse(why, "a frame past the end of the file");
        std::span<const uint8_t> stream;
        if (parts.size() == 1) {
            stream = {reinterpret_cast<const uint8_t*>(b.data()) + parts[0].Offset, size_t(parts[0].Length)};
        } else {
            coded.clear();
            for (const TFrameFragment& part : parts)
                coded.insert(coded.end(), b.begin() + part.Offset, b.begin() + part.Offset + part.Length);
            stream = coded;
        }
        if (!IsGreyFrameOf(stream, info))
            return Refuse(why, "a frame of another size, precision or number of components");
        TDecodeStatus status;
        if (info.BitsAllocated == 16) {
            status = DecodeLosslessJPEG(stream, std::span<uint16_t>(samples.get(), pixels), {});
            if (status) {
                // Native 16-bit data is little endian.
                if constexpr (std::endian::native == std::endian::little) {
                    out.append(reinterpret_cast<const char*>(samples.get()), frameBytes);
                } else {
                    for (uint64_t i = 0; i < pixels; ++i) PutU16(out, samples[i]);
                }
            }
        } else {
            status = DecodeLosslessJPEG(stream, {}, std::span<uint8_t>(bytes.get(), pixels));
            if (status) out.append(reinterpret_cast<const char*>(bytes.get()), frameBytes);
        }
        if (!status) return Refuse(why, status.Message.empty() ? "a frame is not lossless JPEG" : status.Message.c_str());
    }
    if (padded != pixelBytes) out.push_back('\0');
    out.append(b, end, b.size() - end);
    copy = std::move(out);
    return true;
}

namespace {
std::atomic<TFileReplacedHook> g_fileReplaced{nullptr};
}  // namespace

void SetFileReplacedHook(TFileReplacedHook hook) { g_fileReplaced = hook; }

void NotifyFileReplaced(const std::string& path, const struct ::stat& before) {
    struct ::stat after {};
    if (const TFileReplacedHook hook = g_fileReplaced.load(); hook != nullptr && ::lstat(path.c_str(), &after) == 0)
        hook(path, before, after);
}

bool WriteWholeFile(const std::string& target, std::string_view bytes, std::string& error) {
    struct ::stat before {};
    const bool replacing = ::lstat(target.c_str(), &before) == 0;
    static std::atomic<unsigned> counter{0};
    std::string temp;
    int fd = -1;
    for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
        temp = target + ".~" + std::to_string(::getpid()) + "-" + std::to_string(counter++);
        fd = ::open(temp.c_str(), O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC, 0666);
        if (fd < 0 && errno != EEXIST) break;
        // The writer's lock until the file is renamed or removed (closed): a start-up of a viewer
        // removes only temporaries that no writer holds. Taken away before the lock was taken:
        // another name.
        if (fd >= 0 && !platform::LockAsWriter(fd, temp)) {
            ::close(fd);
            fd = -1;
        }
    }
    if (fd < 0) {
        error = "Cannot create a file beside \"" + target + "\": " + std::strerror(errno);
        return false;
    }
    // The lock stays held through the rename (a duplicate shares it; the close below is checked).
    struct CloseLater {
        int fd;
        ~CloseLater() {
            if (fd >= 0) ::close(fd);
        }
    } writerLock{::dup(fd)};
    size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        done += static_cast<size_t>(n);
    }
    const int writeErrno = errno;
    const bool closed = ::close(fd) == 0;
    if (done != bytes.size() || !closed) {
        error = "Cannot write \"" + temp + "\": " + std::strerror(done != bytes.size() ? writeErrno : errno);
        ::unlink(temp.c_str());
        return false;
    }
    if (::rename(temp.c_str(), target.c_str()) != 0) {
        error = "Cannot replace \"" + target + "\": " + std::strerror(errno);
        ::unlink(temp.c_str());
        return false;
    }
    if (replacing) NotifyFileReplaced(target, before);
    return true;
}

namespace {

// The worker of WriteWholeFileLater: one thread, started with the first write, that finishes
// what it was given before the process (or the library holding it) goes.
class TLaterWriter {
public:
    static TLaterWriter& Instance() {
        static TLaterWriter writer;
        return writer;
    }

    void Add(const std::string& target, std::string bytes) {
        std::unique_lock<std::mutex> lock(m_);
        room_.wait(lock, [&] { return queue_.size() < kMaxWaiting; });
        if (!thread_.joinable()) {
            try {
                thread_ = std::thread([this] { Loop(); });
            } catch (const std::system_error&) {
                lock.unlock();
                Write(target, bytes);  // no thread to be had: written here
                return;
            }
        }
        pending_.insert(target);
        queue_.push_back({target, std::move(bytes)});
        work_.notify_one();
    }

    void Wait(const std::string* target) {
        std::unique_lock<std::mutex> lock(m_);
        done_.wait(lock, [&] { return target ? pending_.count(*target) == 0 : pending_.empty(); });
    }

    TLaterWriter(const TLaterWriter&) = delete;
    TLaterWriter& operator=(const TLaterWriter&) = delete;

private:
    struct TJob {
        std::string Target;
        std::string Bytes;
    };
    // Copies of a few images wait at most: scrolling through a compressed series faster than
    // the disk takes them holds the caller, not ever more memory.
    static constexpr size_t kMaxWaiting = 4;

    TLaterWriter() = default;
    ~TLaterWriter() {
        {
            std::lock_guard<std::mutex> lock(m_);
            stop_ = true;
        }
        work_.notify_all();
        if (thread_.joinable()) thread_.join();
    }

    static void Write(const std::string& target, std::string_view bytes) {
        std::string error;
        if (WriteWholeFile(target, bytes, error)) return;
        try {
            TLogger::GetInstance().Log(TLogger::lvError, "WriteWholeFileLater", error);
        } catch (...) {
            // nothing to tell it to
        }
    }

    void Loop() {
        std::unique_lock<std::mutex> lock(m_);
        for (;;) {
            work_.wait(lock, [&] { return stop_ || !queue_.empty(); });
            if (queue_.empty()) return;  // stopping, and everything written
            TJob job = std::move(queue_.front());
            queue_.pop_front();
            room_.notify_all();
            lock.unlock();
            Write(job.Target, job.Bytes);
            job.Bytes = std::string();
            lock.lock();
            pending_.erase(pending_.find(job.Target));
            done_.notify_all();
        }
    }

    std::mutex m_;
    std::condition_variable work_, room_, done_;
    std::deque<TJob> queue_;
    std::multiset<std::string> pending_;  // targets queued or being written
    bool stop_ = false;
    std::thread thread_;
};

}  // namespace

void WriteWholeFileLater(const std::string& target, std::string bytes) {
    TLaterWriter::Instance().Add(target, std::move(bytes));
}

void WaitForWritesOf(const std::string& target) { TLaterWriter::Instance().Wait(&target); }

void WaitForAllWrites() { TLaterWriter::Instance().Wait(nullptr); }

}  // namespace vex
