/*
 * Reads the header of a medical image file into a DICOMdata record, from a file on disk or from
 * memory, without reading the pixel data itself. A byte source (memory, file, or a file prefix
 * spliced with inflated bytes) feeds a THeaderWindow, which caches a growing slice of the source
 * and keeps a read position. TValueReader decodes numbers and strings at that position in the
 * record's byte order. ReadFromSource first offers the bytes to the legacy readers and otherwise
 * runs TDicomParser, which walks the elements one by one, lets ElementAction and TextToRecord fill
 * the record, and finishes in EndSteps. Warnings pass through a per-thread budget that StartNotes
 * and EndNotes open and close around each read.
 */
#include "ViewerPlugin/view/image/HeaderReader.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <limits>

#include "ViewerPlugin/core/Log.h"
#include "ViewerPlugin/core/Numbers.h"
#include "ViewerPlugin/core/Strings.h"
#include "ViewerPlugin/dicom/Charset.h"
#include "ViewerPlugin/text/Text.h"
#include "ViewerPlugin/view/image/LegacyFormats.h"

namespace vex {
namespace header {

// ---------------------------------------------------------------- sources and the read window

size_t TMemorySource::ReadAt(int64_t pos, uint8_t* dst, size_t n) {
    // A position outside [0, Size()) yields 0 bytes; otherwise only what is left after pos is
    // copied, e.g. Size 10, pos 8, n 5 copies 2 bytes and returns 2.
    if (pos < 0 || pos >= Size()) return 0;
    const size_t count = std::min<uint64_t>(n, static_cast<uint64_t>(Size() - pos));
    std::memcpy(dst, bytes_.data() + pos, count);
    return count;
}

TFileSource::TFileSource(const std::string& path) {
    // Opened read-only and close-on-exec; on failure fd_ stays negative and every ReadAt returns
    // 0.
    fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd_ < 0) return;
    struct stat st {};
    // Only regular files are kept: a directory, device or pipe, or a failed fstat, closes the
    // descriptor and leaves the source empty.
    if (::fstat(fd_, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd_);
        fd_ = -1;
        return;
    }
    size_ = st.st_size;
}

TFileSource::~TFileSource() {
    if (fd_ >= 0) ::close(fd_);
}

// pread leaves the descriptor's file offset alone, so no seek state is shared between reads. Short
// reads are continued and EINTR retried; end of file or another error stops the loop and the bytes
// read so far are returned.
size_t TFileSource::ReadAt(int64_t pos, uint8_t* dst, size_t n) {
    if (fd_ < 0 || pos < 0 || pos >= size_) return 0;
    n = std::min<uint64_t>(n, static_cast<uint64_t>(size_ - pos));
    size_t done = 0;
    while (done < n) {
        const ssize_t got = ::pread(fd_, dst + done, n - done, pos + static_cast<int64_t>(done));
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) break;
        done += static_cast<size_t>(got);
    }
    return done;
}

// Bytes below prefixSize_ come from the prefix source, bytes from prefixSize_ on from tail_ at pos
// - prefixSize_. A read across the boundary takes two passes: with prefixSize_ 100, pos 98 and n
// 4, two bytes come from the prefix and then tail_[0] and tail_[1].
size_t TSplicedSource::ReadAt(int64_t pos, uint8_t* dst, size_t n) {
    size_t done = 0;
    while (done < n && pos < Size()) {
        size_t got;
        if (pos < prefixSize_) {
            got = prefix_.ReadAt(pos, dst + done, std::min<uint64_t>(n - done, prefixSize_ - pos));
        } else {
            const uint64_t at = static_cast<uint64_t>(pos - prefixSize_);
            got = std::min<uint64_t>(n - done, tail_.size() - at);
            std::memcpy(dst + done, tail_.data() + at, got);
        }
        // A prefix that yields nothing (a shorter file) ends the read instead of spinning on the
        // same position.
        if (got == 0) break;
        done += got;
        pos += static_cast<int64_t>(got);
    }
    return done;
}

// Clearing the buffer makes the next read load from the new source; the read position, nextLoad_
// and the stats are kept, so callers seek afterwards.
void THeaderWindow::SetSource(TByteSource& source) {
    source_ = &source;
    buffer_.clear();
    bufferStart_ = 0;
}

bool THeaderWindow::Load(int64_t pos) {
    const int64_t size = Size();
    // Positions outside the source load nothing, and ReadAt then fails.
    if (pos < 0 || pos >= size) return false;
    // The first load is small (most headers fit in it, and the pixel data behind them is not
    // read); each further load doubles up to the whole window.
    const size_t want = static_cast<size_t>(std::min<int64_t>(static_cast<int64_t>(nextLoad_), size - pos));
    nextLoad_ = std::min(nextLoad_ * 2, kWindowSize);
    buffer_.resize(want);
    const size_t got = source_->ReadAt(pos, buffer_.data(), want);
    // The buffer is cut to what the source really gave, so the cached range never claims bytes
    // that were not read.
    buffer_.resize(got);
    bufferStart_ = pos;
    stats_.bytesLoaded += got;
    ++stats_.windowLoads;
    // False only when the source gave no byte at all at pos.
    return got > 0;
}

bool THeaderWindow::ReadAt(int64_t pos, void* dst, size_t n) {
    // All n bytes must lie inside the source, so a true return always fills dst completely; e.g.
    // Size 100, pos 98, n 4 fails before anything is loaded.
    if (pos < 0 || static_cast<uint64_t>(n) > static_cast<uint64_t>(std::max<int64_t>(0, Size() - pos)))
        return false;
    auto* out = static_cast<uint8_t*>(dst);
    while (n > 0) {
        // A miss reloads the window starting at pos itself, so a read that runs past the buffer's
        // end continues with a fresh load and copies in pieces.
        if (pos < bufferStart_ || pos >= bufferStart_ + static_cast<int64_t>(buffer_.size())) {
            if (!Load(pos)) return false;
        }
        const size_t at = static_cast<size_t>(pos - bufferStart_);
        const size_t take = std::min(n, buffer_.size() - at);
        std::memcpy(out, buffer_.data() + at, take);
        out += take;
        pos += static_cast<int64_t>(take);
        n -= take;
    }
    return true;
}

bool THeaderWindow::Read(void* dst, size_t n) {
    // The read position moves only when every byte was read; a failed read leaves it where it was.
    if (!ReadAt(pos_, dst, n)) return false;
    pos_ += static_cast<int64_t>(n);
    return true;
}

// ---------------------------------------------------------------- value readers

namespace {

// Tag under which every warning of this reader is logged.
const char* const kTag = "ReadImageHeader";

// A hostile file can raise the same complaint for every element: only the first few messages of
// one read reach the log, followed by the count of the others. Reads run on several workers at
// once, each keeping its own count.
constexpr int kLoggedNotesPerRead = 8;
struct TNoteBudget {
    int Logged = 0;
    int64_t Dropped = 0;
};
// thread_local, so workers reading different files at once keep separate counts.
thread_local TNoteBudget gNotes;

// Messages past the budget are only counted, for EndNotes to report.
void Notify(std::string_view text) {
    if (gNotes.Logged >= kLoggedNotesPerRead) {
        ++gNotes.Dropped;
        return;
    }
    ++gNotes.Logged;
    TLog::GetInstance().Log(TLog::Warning, kTag, text);
}

// Starts the count of a new read.
void StartNotes() { gNotes = {}; }
void EndNotes() {
    // The summary line is written only when something was dropped; the reset readies the thread
    // for its next read.
    if (gNotes.Dropped > 0)
        TLog::GetInstance().Log(TLog::Warning, kTag,
                                IntToStr(gNotes.Dropped) + " further messages about this file were not logged");
    gNotes = {};
}

bool IsNumberChar(char c) {
    // Characters that can occur in a decimal string; ReadDSPair turns every other byte, such as
    // the backslash between values, into a space.
    return c == '+' || c == '-' || c == '.' || (c >= '0' && c <= '9') || c == 'E' || c == 'e';
}
bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Collects one number from `text` starting at `i`: the number characters before the first digit
// (spaces passed over), that digit and the number characters after it up to the next space.
// Returns false (i at the end) when no digit follows.
bool CollectNumber(const std::string& text, size_t& i, std::string& run) {
    // Example: for text "  -1.5 2" the first loop skips the spaces, keeps '-' and stops at '1';
    // the second collects "-1.5" and stops at the space. The next call collects "2".
    run.clear();
    while (i < text.size() && !IsDigit(text[i])) {
        if (text[i] != ' ') run += text[i];
        ++i;
    }
    if (i >= text.size()) return false;
    while (i < text.size() && text[i] != ' ') run += text[i++];
    return true;
}

}  // namespace

bool TValueReader::Read16(uint16_t& v) {
    uint8_t b[2];
    if (!w_.Read(b, 2)) return false;
    // Example: bytes 0x34 0x12 give 0x1234 when little endian and 0x3412 when big endian.
    v = littleEndian_ ? static_cast<uint16_t>(b[0] | (b[1] << 8)) : static_cast<uint16_t>(b[1] | (b[0] << 8));
    return true;
}

bool TValueReader::Read32(uint32_t& v) {
    uint8_t b[4];
    if (!w_.Read(b, 4)) return false;
    if (littleEndian_)
        v = uint32_t(b[0]) | uint32_t(b[1]) << 8 | uint32_t(b[2]) << 16 | uint32_t(b[3]) << 24;
    else
        v = uint32_t(b[3]) | uint32_t(b[2]) << 8 | uint32_t(b[1]) << 16 | uint32_t(b[0]) << 24;
    return true;
}

bool TValueReader::ReadFloat64(double& v) {
    uint8_t b[8];
    if (!w_.Read(b, 8)) return false;
    // The stored bytes are put into the order memcpy into a double expects on a little-endian
    // host.
    if (!littleEndian_) std::reverse(b, b + 8);
    std::memcpy(&v, b, 8);
    return true;
}

// Example: the value "0.5\0.25" becomes "0.5 0.25", giving first 0.5, second 0.25 and secondFound
// true. A value without any digit keeps the DSPair defaults and still returns true.
bool TValueReader::ReadDSPair(uint32_t length, DSPair& out) {
    out = DSPair{};
    // An empty value reads nothing and leaves the position at the next element.
    if (length == 0) return true;
    // False only when the value runs past the end of the source or the read fails; bad number text
    // is reported and tolerated.
    if (length > static_cast<uint64_t>(w_.Remaining())) return false;
    std::string text;
    if (!ReadStringValue(length, text)) return false;
    // ReadStringValue reads without advancing, so the value is passed over here.
    w_.Skip(length);
    for (char& c : text)
        if (!IsNumberChar(c)) c = ' ';
    out.numberText = text;

    size_t i = 0;
    std::string run;
    if (!CollectNumber(text, i, run)) return true;
    if (!TryStrToFloat(run, out.first)) {
        Notify("Unable to convert the string " + run + " with Length " + IntToStr(run.size()) +
               " to a real number");
        // An unreadable first number falls back to 1.0 and the second number is not looked at.
        out.first = 1.0;
        return true;
    }
    if (!CollectNumber(text, i, run)) return true;
    out.secondFound = true;
    if (!TryStrToFloat(run, out.second)) {
        Notify("Unable to convert the string " + run + " to a real number");
        out.secondFound = false;
    }
    return true;
}

bool TValueReader::ReadISValue(uint32_t length, int32_t& target) {
    // The value is read as text and its sign and digit characters parsed; the result of
    // TryDigitsOf is ignored, so a value without digits still counts as read.
    if (length > static_cast<uint64_t>(w_.Remaining())) return false;
    std::string text;
    if (!ReadStringValue(length, text)) return false;
    w_.Skip(length);
    TryDigitsOf(text, target);
    return true;
}

// Reads at the current position without moving it: callers that consume the value must Skip the
// length themselves.
bool TValueReader::ReadStringValue(uint32_t length, std::string& text, size_t limit) {
    if (length > static_cast<uint64_t>(w_.Remaining())) return false;
    // Only what the file holds, and never more than the limit.
    text.resize(std::min<size_t>(length, limit));
    return w_.ReadAt(w_.Pos(), text.data(), text.size());
}

// Every sign and digit character is kept, wherever it stands: " 12 a" gives "12" and "+7" gives 7;
// a text with none returns false.
bool TryDigitsOf(std::string_view text, int32_t& value) {
    std::string digits;
    for (char c : text)
        if (IsDigit(c) || c == '+' || c == '-') digits += c;
    if (digits.empty()) return false;
    // A leading "+" is not part of the integer syntax of the number helpers.
    std::string_view d = digits;
    if (d.size() > 1 && d[0] == '+' && IsDigit(d[1])) d.remove_prefix(1);
    return TryStrToInt(d, value);
}

// 0 both for a text without digits and for a failed conversion.
int32_t DigitsOf(std::string_view text) {
    int32_t v = 0;
    return TryDigitsOf(text, v) ? v : 0;
}

// ---------------------------------------------------------------- the DICOM / ACR-NEMA parse

namespace {

// Packs group and element into one number, e.g. Tag(0x0028, 0x0010) is 0x00280010, so tags can be
// switch cases.
constexpr uint32_t Tag(uint16_t g, uint16_t e) { return uint32_t(g) << 16 | e; }

// Compared with the filtered transfer syntax text, where padding has become a trailing '.'.
constexpr std::string_view kDeflatedSyntax = "1.2.840.10008.1.2.1.99";
// Inflated datasets larger than this are cut: the header lies well inside it.
constexpr size_t kInflateLimit = 64u << 20;

bool SpellsVR(uint8_t a, uint8_t b, std::string_view list) {
    // The lists hold two-letter codes three characters apart, so only offsets 0, 3, 6 and so on
    // are compared; a pair spanning the separating space never matches.
    for (size_t i = 0; i + 1 < list.size(); i += 3)
        if (list[i] == static_cast<char>(a) && list[i + 1] == static_cast<char>(b)) return true;
    return false;
}

// VRs whose explicit form carries a 32-bit length after two reserved bytes.
constexpr std::string_view kLongVRs = "OB UN UT OW SQ OD OF OL OV SV UC UR UV";
// VRs whose explicit form carries a 16-bit length right after the two VR characters.
constexpr std::string_view kShortVRs = "AE AS AT CS DA DS DT FL FD IS LO LT PN SH SL SS ST TM UI UL US";
// The same list without AE and AS, used when the VR is tested in reversed byte order.
constexpr std::string_view kShortVRsSwapped = "AT CS DA DS DT FL FD IS LO LT PN SH SL SS ST TM UI UL US";

int32_t ClampToInt32(int64_t v) {
    // Saturates instead of wrapping, e.g. a file position of 3 GB becomes 2147483647.
    return static_cast<int32_t>(std::clamp<int64_t>(v, std::numeric_limits<int32_t>::min(),
                                                    std::numeric_limits<int32_t>::max()));
}

int32_t RoundToInt32(double v) { return ClampToInt32(Round(v)); }

// A real narrowed to the record's 32-bit fields; beyond their range it saturates.
float ToSingle(double v) {
    constexpr double kMax = std::numeric_limits<float>::max();
    return static_cast<float>(std::clamp(v, -kMax, kMax));
}

// Elements whose value text goes into the record.
bool TakesText(uint32_t tag) {
    // Tags whose unpadded text Element passes to TextToRecord unless ElementAction already
    // supplied the text.
    switch (tag) {
        case Tag(0x0002, 0x0010): case Tag(0x0008, 0x0008): case Tag(0x0008, 0x0016):
        case Tag(0x0008, 0x0018): case Tag(0x0008, 0x0020): case Tag(0x0008, 0x0021):
        case Tag(0x0008, 0x0022): case Tag(0x0008, 0x0023): case Tag(0x0008, 0x0030):
        case Tag(0x0008, 0x0031): case Tag(0x0008, 0x0032): case Tag(0x0008, 0x0033):
        case Tag(0x0008, 0x0060): case Tag(0x0008, 0x0080): case Tag(0x0008, 0x0090):
        case Tag(0x0008, 0x1030): case Tag(0x0008, 0x103E): case Tag(0x0008, 0x1050):
        case Tag(0x0008, 0x1080): case Tag(0x0008, 0x1090): case Tag(0x0010, 0x0030):
        case Tag(0x0010, 0x0040): case Tag(0x0010, 0x1010): case Tag(0x0018, 0x0010):
        case Tag(0x0018, 0x0015): case Tag(0x0018, 0x0050): case Tag(0x0018, 0x1030):
        case Tag(0x0018, 0x115E): case Tag(0x0018, 0x1164): case Tag(0x0018, 0x5100):
        case Tag(0x0018, 0x6000): case Tag(0x0020, 0x000D): case Tag(0x0020, 0x000E):
        case Tag(0x0020, 0x0010): case Tag(0x0020, 0x0020): case Tag(0x0020, 0x0030):
        case Tag(0x0020, 0x0032): case Tag(0x0020, 0x0037): case Tag(0x0020, 0x0052):
        case Tag(0x0020, 0x1041): case Tag(0x0020, 0x4000): case Tag(0x0028, 0x0008):
        case Tag(0x0028, 0x0030): case Tag(0x0028, 0x2110):
            return true;
        default:
            return false;
    }
}

// Elements whose value the actions read with ReadStringValue before the value text is taken.
bool TakesStringValue(uint32_t tag) {
    // ElementAction reads these values into raw before its switch; they are not consumed there, so
    // Element later skips them or takes their text.
    switch (tag) {
        case Tag(0x0008, 0x0020): case Tag(0x0008, 0x0023): case Tag(0x0008, 0x0050):
        case Tag(0x0008, 0x0070): case Tag(0x0010, 0x0010): case Tag(0x0010, 0x0020):
        case Tag(0x0018, 0x1150): case Tag(0x0018, 0x11A0): case Tag(0x0018, 0x1600):
        case Tag(0x0018, 0x5101): case Tag(0x0018, 0x1602): case Tag(0x0018, 0x1604):
        case Tag(0x0018, 0x1606): case Tag(0x0018, 0x1608): case Tag(0x0018, 0x1612):
            return true;
        default:
            return false;
    }
}

// The leading integer of a text, leading blanks skipped; 0 when there is none.
int32_t LeadingInteger(std::string_view s) {
    // Example: " +42\10" skips the blank, takes "+42", drops the '+' and returns 42; "abc" gives
    // an empty run and 0.
    size_t i = 0;
    while (i < s.size() && (s[i] == ' ' || s[i] == '\0')) ++i;
    size_t j = i;
    if (j < s.size() && (s[j] == '-' || s[j] == '+')) ++j;
    while (j < s.size() && IsDigit(s[j])) ++j;
    int32_t v = 0;
    std::string_view run = s.substr(i, j - i);
    if (!run.empty() && run[0] == '+') run.remove_prefix(1);
    return TryStrToInt(run, v) ? v : 0;
}

bool IsSRClass(std::string_view uid) {
    // A SOP class in this set sets IsSR, and the parse then ends at the Series Instance UID.
    return uid == "1.2.840.10008.5.1.4.1.1.88.11" || uid == "1.2.840.10008.5.1.4.1.1.88.22" ||
           uid == "1.2.840.10008.5.1.4.1.1.88.33";
}

// Value bytes as stored with every zero byte dropped, as UTF-8 text.
// Text values are padded to an even length: trailing spaces never belong to the value, leading
// ones only where the value representation holds them (person names, dates and times, texts).
bool KeepsLeadingSpaces(uint32_t tag) {
    // Person names, dates and times, and the comments text, whose leading spaces are kept by
    // Unpadded.
    switch (tag) {
        case Tag(0x0008, 0x0090): case Tag(0x0008, 0x1050): case Tag(0x0010, 0x0010): case Tag(0x0020, 0x4000):
        case Tag(0x0008, 0x0020): case Tag(0x0008, 0x0021): case Tag(0x0008, 0x0022): case Tag(0x0008, 0x0023):
        case Tag(0x0008, 0x0030): case Tag(0x0008, 0x0031): case Tag(0x0008, 0x0032): case Tag(0x0008, 0x0033):
        case Tag(0x0010, 0x0030):
            return true;
        default:
            return false;
    }
}

// The value's characters without its zero bytes and padding.
std::string Unpadded(uint32_t tag, std::string_view bytes) {
    // Example: for a tag outside KeepsLeadingSpaces, "  AB \0" drops the zero byte to "  AB ", the
    // trailing space to "  AB" and the leading spaces to "AB"; for a kept tag the result is "
    // AB".
    std::string kept;
    kept.reserve(bytes.size());
    for (char c : bytes)
        if (c != '\0') kept += c;
    while (!kept.empty() && kept.back() == ' ') kept.pop_back();
    // find_first_not_of gives npos for an all-space text; the min turns that into erasing the
    // whole string.
    if (!KeepsLeadingSpaces(tag)) kept.erase(0, std::min(kept.find_first_not_of(' '), kept.size()));
    return kept;
}

// Text not coded in the Specific Character Set is taken as CP1252 and converted to UTF-8.
std::string ValueText(uint32_t tag, std::string_view bytes) { return Cp1252ToUtf8(Unpadded(tag, bytes)); }

// Elements of the record whose text is coded in the file's Specific Character Set (PN, SH, LO,
// ST, LT, UT).
bool IsCharsetText(uint32_t tag) {
    // These values go through CharsetText with charset_ instead of the CP1252 conversion.
    switch (tag) {
        case Tag(0x0008, 0x0050): case Tag(0x0008, 0x0070): case Tag(0x0008, 0x0080): case Tag(0x0008, 0x0090):
        case Tag(0x0008, 0x1030): case Tag(0x0008, 0x103E): case Tag(0x0008, 0x1050): case Tag(0x0008, 0x1080):
        case Tag(0x0008, 0x1090): case Tag(0x0010, 0x0010): case Tag(0x0010, 0x0020): case Tag(0x0018, 0x0010):
        case Tag(0x0018, 0x1030): case Tag(0x0020, 0x0010): case Tag(0x0020, 0x4000):
            return true;
        default:
            return false;
    }
}

// The value representation of a record element coded in the Specific Character Set: where its
// character sets switch back (PN at its name delimiters).
std::string_view CharsetTextVR(uint32_t tag) {
    // Every record tag other than the three names and the comments text is decoded as LO.
    switch (tag) {
        case Tag(0x0008, 0x0090): case Tag(0x0008, 0x1050): case Tag(0x0010, 0x0010):
            return "PN";
        case Tag(0x0020, 0x4000):
            return "LT";
        default:
            return "LO";
    }
}

// A text value of the record decoded by the file's Specific Character Set. Zero bytes are
// dropped as for every value text.
std::string CharsetText(uint32_t tag, std::string_view bytes, std::string_view charset) {
    // Uses the Specific Character Set seen so far; an element read before (0008,0005) is decoded
    // with whatever charset_ held at that moment.
    return StringToWideString(Unpadded(tag, bytes), charset, CharsetTextVR(tag));
}

// Inflates a raw deflate stream (a zlib-wrapped one is accepted too) up to `limit` bytes.
bool Inflate(TByteSource& source, int64_t from, std::vector<uint8_t>& out, size_t limit) {
    // Negative window bits make zlib expect a raw deflate stream; MAX_WBITS + 32 lets zlib detect
    // a zlib or gzip header. The second attempt starts over from `from`.
    for (int windowBits : {-MAX_WBITS, MAX_WBITS + 32}) {
        out.clear();
        z_stream zs{};
        if (inflateInit2(&zs, windowBits) != Z_OK) return false;
        std::vector<uint8_t> in(65536);
        int64_t pos = from;
        int rc = Z_OK;
        bool failed = false;
        // Stops at the stream's end, at the limit, or when the source runs out; whatever was
        // inflated up to then is kept.
        while (rc != Z_STREAM_END && out.size() < limit) {
            if (zs.avail_in == 0) {
                const size_t got = source.ReadAt(pos, in.data(), in.size());
                if (got == 0) break;
                pos += static_cast<int64_t>(got);
                zs.next_in = in.data();
                zs.avail_in = static_cast<uInt>(got);
            }
            const size_t before = out.size();
            // Each pass offers at most 64 KiB and never more than the room left below the limit,
            // so out never grows past limit.
            const size_t chunk = std::min<size_t>(65536, limit - before);
            out.resize(before + chunk);
            zs.next_out = out.data() + before;
            zs.avail_out = static_cast<uInt>(chunk);
            rc = inflate(&zs, Z_NO_FLUSH);
            // out is cut back to the bytes inflate actually wrote in this pass.
            out.resize(before + (chunk - zs.avail_out));
            // Z_BUF_ERROR only says no progress was possible with these buffers; the loop then
            // refills the input or ends.
            if (rc != Z_OK && rc != Z_STREAM_END && rc != Z_BUF_ERROR) {
                failed = true;
                break;
            }
        }
        inflateEnd(&zs);
        // A truncated stream still succeeds when it gave some output; an attempt with no output
        // moves on to the next window setting.
        if (!failed && !out.empty()) return true;
    }
    return false;
}

// Walks DICOM or ACR-NEMA elements from the window, filling info_. Run calls Start once, then
// Element until done_ is set or a read fails, and on success EndSteps.
class TDicomParser {
public:
    TDicomParser(THeaderWindow& w, TByteSource& source, DICOMdata& info)
        : w_(w), source_(source), info_(info), values_(w, info.LittleEndian) {
        // snapshot_ starts at the defaults, so the first rollback restores an empty record.
        DICOMdataDefaults(snapshot_);
    }

    // Returns true when the header is complete.
    bool Run();

private:
    // Stop ends the element loop; Run then treats the header as incomplete unless done_ was set.
    enum class Step { Next, Stop };

    bool Start();
    Step Element();
    Step ElementAction(uint16_t group, uint16_t element, uint32_t& L, bool& consumed,
                       std::string& text, bool& hasText);
    bool ReadValue16or32(uint32_t L, uint32_t& v);
    bool Overlay(uint16_t element, uint16_t group, uint32_t& L, bool& consumed);
    void Fragment(uint32_t L);
    void TextToRecord(uint32_t tag, const std::string& value);
    void EndSteps();
    bool InflateRest(int64_t datasetStart);
    void SkipValue(uint32_t L) { w_.Skip(L); }

    THeaderWindow& w_;
    TByteSource& source_;
    DICOMdata& info_;
    TValueReader values_;
    // The record as it was after the last encapsulated fragment; restored when a later pixel data
    // element or sequence end finds fewer Columns than it holds.
    DICOMdata snapshot_;
    // Owned here because the window reads through it once InflateRest has run.
    std::unique_ptr<TSplicedSource> spliced_;

    // Set by an explicit transfer syntax or by a VR recognised in the first element.
    bool explicitVR_ = false;
    // Only the first element may discover explicit VR or trigger the byte order test.
    bool firstElement_ = true;
    bool byteOrderTested_ = false;
    // While set, elements are skipped until the delimiter matching the item that started the skip;
    // skipDepth_ counts nested items of undefined length.
    bool skipItems_ = false;
    uint32_t skipDepth_ = 0;
    bool pixelDataSeen_ = false;
    bool firstFragment_ = true;
    // Set by (0089,1010) for the element that follows it only: that element is not taken as a
    // fragment.
    bool noFragmentNext_ = false;
    // Set when the meta group's transfer syntax fixed the byte order; EndSteps then writes that
    // order into the record.
    bool tsSeen_ = false;
    std::string charset_;             // the dataset's Specific Character Set (0008,0005)
    bool metaSyntaxSeen_ = false;     // the meta group named a transfer syntax
    bool metaLeft_ = false;           // an element of another group than 0002 was met
    bool byteOrderFromMeta_ = false;  // the dataset's byte order was set by the meta group
    bool bigEndianSyntax_ = false;
    // When set, every element length keeps only its low 16 bits.
    bool lengths16_ = false;
    // Set when BitsAllocated only made sense with its bytes swapped; EndSteps then swaps the
    // counts.
    bool swappedBitCounts_ = false;
    bool mosaicType_ = false;
    bool deflated_ = false;
    // File position where the meta group ends according to (0002,0000), or -1 when that element
    // was not seen.
    int64_t metaEnd_ = -1;
    int32_t phaseSteps_ = 0;
    int32_t mosaicMatrix_ = 0;
    // Cleared for pixel formats this reader does not handle; the parse then ends early and
    // EndSteps is not run.
    bool supported_ = true;
    bool complete_ = false;
    // Set by the element that ends a successful header; Run reports failure when the loop stops
    // without it.
    bool done_ = false;
    // The overlay group whose rows were accepted; other overlay elements act only inside it.
    int32_t overlayGroup_ = -1;
};

bool TDicomParser::Start() {
    // The preamble, the magic and the meta group are always read little endian.
    info_.LittleEndian = 1;
    char magic[4];
    // A standard file has 128 bytes of preamble followed by "DICM"; the dataset then starts at
    // 132.
    if (w_.ReadAt(128, magic, 4) && std::memcmp(magic, "DICM", 4) == 0) {
        w_.Seek(132);
        return true;
    }
    if (w_.ReadAt(0, magic, 4) && std::memcmp(magic, "DICM", 4) == 0) {
        w_.Seek(4);
        return true;
    }
    // Without the magic the file may be a bare ACR-NEMA dataset, whose first element's group is
    // tested instead.
    w_.Seek(0);
    uint16_t group = 0;
    if (!values_.Read16(group)) return false;
    // Example: bytes 0x00 0x08 read as 0x0800, which is above 8, so it is taken as group 8 stored
    // big endian and bigEndianSyntax_ is set.
    if (group > 8) {
        group = static_cast<uint16_t>(group >> 8 | group << 8);
        bigEndianSyntax_ = true;
    }
    // Only groups 0 to 4 and 8 start an acceptable dataset; anything else is not taken as a
    // header.
    if (group > 4 && group != 8) return false;
    w_.Seek(0);
    return true;
}

// Bytes before datasetStart still come from the file, so all positions stay file positions; from
// datasetStart on, the window reads the inflated dataset.
bool TDicomParser::InflateRest(int64_t datasetStart) {
    std::vector<uint8_t> inflated;
    if (!Inflate(source_, datasetStart, inflated, kInflateLimit)) {
        Notify("Unable to inflate the deflated dataset");
        return false;
    }
    spliced_ = std::make_unique<TSplicedSource>(source_, datasetStart, std::move(inflated));
    w_.SetSource(*spliced_);
    w_.Seek(datasetStart);
    return true;
}

bool TDicomParser::Run() {
    if (!Start()) return false;
    while (!done_) {
        if (Element() == Step::Stop) break;
    }
    if (!done_) return false;
    // An unsupported file that never set done_ was already rejected above; one that set it returns
    // complete_ without EndSteps.
    if (!supported_) return complete_;
    EndSteps();
    return complete_;
}

// Reads a 32-bit number for a length of 4 and a 16-bit number for any other length of 2 or more; a
// length below 2 yields 0.
bool TDicomParser::ReadValue16or32(uint32_t L, uint32_t& v) {
    const int64_t start = w_.Pos();
    v = 0;
    if (L < 2) {
        // No number in the value: reading one would take the next element's bytes.
        w_.Skip(L);
        return true;
    }
    if (L == 4) {
        if (!values_.Read32(v)) return false;
    } else {
        uint16_t v16 = 0;
        if (!values_.Read16(v16)) return false;
        v = v16;
    }
    // Move past the whole value when its length is plausible; a length that is really a VR and
    // a short length read as one 32-bit number leaves the position after the number.
    if (L >= 2 && L <= 255 && L <= static_cast<uint64_t>(w_.Size() - start)) w_.Seek(start + L);
    return true;
}

TDicomParser::Step TDicomParser::Element() {
    // Element start, used to re-read the element in the other byte order or from the inflated
    // dataset.
    const int64_t start = w_.Pos();
    // The meta group's length says the deflated dataset starts here: the rest of the source is
    // inflated before anything is read.
    if (deflated_ && metaEnd_ >= 0 && start >= metaEnd_) {
        deflated_ = false;
        if (!InflateRest(start)) return Step::Stop;
    }
    uint16_t group = 0;
    if (!values_.Read16(group)) return Step::Stop;
    // The first element of another group shows where the meta group ends; the element is not
    // parsed now but read again from the inflated bytes on the next call.
    if (deflated_ && group != 0x0002) {
        // No group length told where the meta group ends: it ends here.
        deflated_ = false;
        if (!InflateRest(start)) return Step::Stop;
        return Step::Next;
    }
    if (!metaLeft_ && (group != 0x0002 || (metaEnd_ >= 0 && start >= metaEnd_))) {
        // The dataset begins: where the meta group's length says it ends, else at the first
        // element of another group. Its byte order is the one the meta group's transfer syntax
        // names; the meta group itself is always little endian.
        metaLeft_ = true;
        byteOrderFromMeta_ = metaSyntaxSeen_;
        // The group was read little endian: it is read again in the dataset's big-endian order.
        if (metaSyntaxSeen_ && bigEndianSyntax_ && info_.LittleEndian) {
            info_.LittleEndian = 0;
            w_.Seek(start);
            if (!values_.Read16(group)) return Step::Stop;
        }
    }
    // Example: group 8 stored as 0x08 0x00 but read big endian gives 0x0800; flipping LittleEndian
    // and re-reading gives 8. Not done when the meta group set the byte order.
    if (group == 0x0800 && !byteOrderFromMeta_) {
        // No meta group told the byte order: a group read as 0x0800 is group 0x0008 swapped.
        info_.LittleEndian = info_.LittleEndian ? 0 : 1;
        w_.Seek(start);
        if (!values_.Read16(group)) return Step::Stop;
    }
    uint16_t element = 0;
    uint32_t L = 0;
    if (!values_.Read16(element) || !values_.Read32(L)) return Step::Stop;
    // With the implicit syntax named, explicit VR stays off for every dataset element, whatever
    // the first element looked like; the trailing '.' form is that UID with its zero padding
    // filtered.
    if (group != 2 && (info_.TransferSyntaxUID == "1.2.840.10008.1.2" ||
                       info_.TransferSyntaxUID == "1.2.840.10008.1.2."))
        explicitVR_ = false;

    if (explicitVR_ && L == 13) L = 10;

    const uint8_t b0 = L & 0xFF, b1 = (L >> 8) & 0xFF, b2 = (L >> 16) & 0xFF, b3 = L >> 24;
    // Items and delimiters carry no VR: their 32-bit length may happen to spell one.
    if ((explicitVR_ || firstElement_) && group != 0xFFFE) {
        bool recognised = true;
        if (SpellsVR(b0, b1, kLongVRs) || SpellsVR(b3, b2, kLongVRs)) {
            // For a long VR the word held the VR and two reserved bytes; the real 32-bit length
            // follows.
            if (!values_.Read32(L)) return Step::Stop;
        } else if (SpellsVR(b0, b1, kShortVRs)) {
            L = info_.LittleEndian ? b2 + 256u * b3 : b3 + 256u * b2;
        } else if (SpellsVR(b3, b2, kShortVRsSwapped)) {
            L = info_.LittleEndian ? 256u * b0 + b1 : b0 + 256u * b1;
        } else {
            recognised = false;
        }
        if (recognised && firstElement_) explicitVR_ = true;
    }

    // A first-element length of 0x04000000 is a length of 4 read in the wrong byte order; the byte
    // order flips once and the element is read again.
    if (firstElement_ && !byteOrderTested_ && L == 0x04000000) {
        byteOrderTested_ = true;
        info_.LittleEndian = info_.LittleEndian ? 0 : 1;
        if (info_.LittleEndian) Notify("Switching to little endian");
        w_.Seek(start);
        return Step::Next;
    }
    firstElement_ = false;

    const bool undefinedLength = L == 0xFFFFFFFF;
    // An undefined length becomes 0, so skipping it lands on the first element or item inside.
    if (undefinedLength) L = 0;
    // With 16-bit lengths, the high bytes are dropped, e.g. 0x00120004 becomes 4.
    if (lengths16_) L &= 0xFFFF;

    const uint32_t tag = Tag(group, element);
    if (skipItems_) {
        // Items nest: the skipped item ends at its own delimiter, not at the first one met.
        if (tag == Tag(0xFFFE, 0xE000) && undefinedLength) ++skipDepth_;
        if (tag == Tag(0xFFFE, 0xE00D)) {
            if (skipDepth_ == 0)
                skipItems_ = false;
            else
                --skipDepth_;
        }
        SkipValue(L);
        return Step::Next;
    }
    // Only an item of undefined length hides its content: an empty item has nothing to hide
    // and the elements after it must still be read.
    if (tag == Tag(0xFFFE, 0xE000) && undefinedLength && !pixelDataSeen_) skipItems_ = true;
    if (tag == Tag(0x7FE0, 0x0010)) {
        pixelDataSeen_ = true;
        // For encapsulated pixel data the value starts right after this element's header; only the
        // first such element sets the position.
        if (undefinedLength && supported_ && info_.EncapsulatedStart == 0) info_.EncapsulatedStart = ClampToInt32(w_.Pos());
    }

    bool consumed = false;
    bool hasText = false;
    std::string text;
    if (ElementAction(group, element, L, consumed, text, hasText) == Step::Stop) return Step::Stop;

    // An unsupported file that reached its end element is complete but stops before value text and
    // EndSteps.
    if (done_ && !supported_) {
        complete_ = true;
        return Step::Stop;
    }
    // A consumed value was already passed over; only text supplied by ElementAction still goes to
    // the record.
    if (consumed) {
        if (hasText) TextToRecord(tag, text);
        return Step::Next;
    }
    // Value text.
    if (static_cast<uint64_t>(L) > static_cast<uint64_t>(w_.Remaining())) {
        // A length beyond the source is retried with its low 16 bits; if that still does not fit,
        // the parse stops.
        L &= 0xFFFF;
        if (static_cast<uint64_t>(L) > static_cast<uint64_t>(w_.Remaining())) return Step::Stop;
    }
    // Text supplied by ElementAction wins; otherwise the value is read and decoded by the file's
    // charset or as CP1252.
    if (hasText || TakesText(tag)) {
        std::string bytes;
        if (!hasText) {
            if (!values_.ReadStringValue(L, bytes)) return Step::Stop;
            text = IsCharsetText(tag) ? CharsetText(tag, bytes, charset_) : ValueText(tag, bytes);
        }
        TextToRecord(tag, text);
    }
    // The text read does not move the position, so the value is passed over here in every case.
    SkipValue(L);
    return Step::Next;
}


TDicomParser::Step TDicomParser::ElementAction(uint16_t group, uint16_t element, uint32_t& L,
                                               bool& consumed, std::string& text, bool& hasText) {
    // Handles one element's value at the current position. It either consumes the value (consumed
    // true, position after it) or leaves the position at the value for Element to take text and
    // skip L; it may change L, including to 0 so that the content is parsed as elements.
    const uint32_t tag = Tag(group, element);
    const int64_t valuePos = w_.Pos();
    // The flag is taken and cleared at once, so it only ever applies to the element right after
    // (0089,1010).
    const bool noFragment = noFragmentNext_;
    noFragmentNext_ = false;

    // Values read as text by the actions below; the position stays at the value.
    std::string raw;
    if (TakesStringValue(tag)) {
        if (!values_.ReadStringValue(L, raw)) return Step::Stop;
    }
    // Reads a decimal pair, consumes the value and passes its number text on to the record.
    auto pair = [&](DSPair& p) {
        if (!values_.ReadDSPair(L, p)) return false;
        consumed = true;
        text = Cp1252ToUtf8(p.numberText);
        hasText = true;
        return true;
    };
    DSPair p;

    // Even groups 0x6000 to 0x601E, sixteen in all, are overlay planes, handled by Overlay
    // whatever their element.
    if (group >= 0x6000 && group <= 0x601E && (group & 1) == 0) {
        return Overlay(element, group, L, consumed) ? Step::Next : Step::Stop;
    }

    switch (tag) {
        case Tag(0x0002, 0x0000): {
            if (metaLeft_) break;  // a meta element inside the dataset changes nothing
            uint32_t v = 0;
            if (!ReadValue16or32(L, v)) return Step::Stop;
            // v counts the bytes after this value, so the meta group ends at the current position
            // plus v.
            metaEnd_ = w_.Pos() + v;
            consumed = true;
            break;
        }
        case Tag(0x0002, 0x0010): {
            if (metaLeft_) break;  // only the meta group before the dataset sets the syntax
            metaSyntaxSeen_ = true;
            if (!values_.ReadStringValue(L, raw)) return Step::Stop;
            w_.Skip(L);
            consumed = true;
            std::string ts;
            // Every byte outside the kept set becomes '.'; zero padding thus turns into a trailing
            // '.', which is why the UID comparisons accept one.
            for (char c : raw) {
                const unsigned char u = static_cast<unsigned char>(c);
                const bool keep = c == ' ' || c == '!' || c == '+' || c == '-' || c == '?' || IsDigit(c) ||
                                  (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || u == 0xC4 || u == 0xD6 ||
                                  u == 0xDC || u == 0xE4 || u == 0xF6 || u == 0xFC || u == 0xDF;
                ts += keep ? c : '.';
            }
            // This syntax sets 16-bit lengths and big-endian order.
            if (ts == "1.2.840.113619.5.2") {
                lengths16_ = true;
                tsSeen_ = true;
                bigEndianSyntax_ = true;
            }
            // Index 18 is the character right after the 18-character prefix "1.2.840.10008.1.2.":
            // '1' and '2' give explicit VR ('2' big endian), '4' marks the file unsupported, '5'
            // RLE.
            if (ts.size() > 18) {
                switch (ts[18]) {
                    case '1':
                    case '2':
                        tsSeen_ = true;
                        explicitVR_ = true;
                        bigEndianSyntax_ = ts[18] == '2';
                        break;
                    case '4':
                        if (ts.size() < 21) Notify("Unknown Transfer Syntax: JPEG?");
                        supported_ = false;
                        break;
                    case '5':
                        info_.RLECompressed = true;
                        break;
                    default:
                        break;
                }
            }
            // A deflated dataset is inflated once the meta group has been read.
            if (ts == kDeflatedSyntax || ts == std::string(kDeflatedSyntax) + ".") deflated_ = true;
            text = Cp1252ToUtf8(ts);
            hasText = true;
            break;
        }
        case Tag(0x0008, 0x0008): {
            if (!values_.ReadStringValue(L, raw)) return Step::Stop;
            w_.Skip(L);
            consumed = true;
            std::string last;
            // Keeps the last word, upper-cased: "ORIGINAL\PRIMARY\MOSAIC " skips the trailing
            // space, collects MOSAIC and stops at the backslash.
            for (size_t i = raw.size(); i-- > 0;) {
                const char c = raw[i];
                if (c == ' ') continue;
                if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z')) {
                    last.insert(last.begin(), static_cast<char>(c >= 'a' ? c - 32 : c));
                    continue;
                }
                break;
            }
            if (last == "MOSAIC") mosaicType_ = true;
            text = last;
            hasText = true;
            break;
        }
        // The raw value stands until the value text path, which TakesText also routes this tag to,
        // replaces it with the unpadded text.
        case Tag(0x0008, 0x0020):
            info_.StudyDatePos = ClampToInt32(valuePos);
            info_.StudyDate = Cp1252ToUtf8(raw);
            break;
        case Tag(0x0008, 0x0023):
            // The image date fills StudyDate only when no study date came before it.
            if (info_.StudyDate.empty()) {
                info_.StudyDatePos = ClampToInt32(valuePos);
                info_.StudyDate = Cp1252ToUtf8(raw);
            }
            break;
        case Tag(0x0008, 0x0005):
            // Not consumed: the value is passed over after the switch.
            if (!values_.ReadStringValue(L, raw)) return Step::Stop;
            charset_ = Trim(raw);
            break;
        case Tag(0x0008, 0x0050): info_.AccessionNumber = CharsetText(tag, raw, charset_); break;
        case Tag(0x0008, 0x0070): info_.Manufacturer = CharsetText(tag, raw, charset_); break;
        case Tag(0x0010, 0x0010):
            info_.PatientNamePos = ClampToInt32(valuePos);
            info_.PatientName = CharsetText(tag, raw, charset_);
            break;
        case Tag(0x0010, 0x0020):
            info_.PatientID = CharsetText(tag, raw, charset_);
            // Digits of the ID, e.g. "AB-0042" gives -42 as the sign is kept; 0 when there are
            // none.
            info_.PatientIDNumber = DigitsOf(raw);
            break;
        case Tag(0x0018, 0x0050):
            if (!pair(p)) return Step::Stop;
            info_.SpacingZ = p.first;
            break;
        case Tag(0x0018, 0x0060): if (!pair(p)) return Step::Stop; info_.KVP = ToSingle(p.first); break;
        case Tag(0x0018, 0x0080): if (!pair(p)) return Step::Stop; info_.RepetitionTime = ToSingle(p.first); break;
        case Tag(0x0018, 0x0081): if (!pair(p)) return Step::Stop; info_.EchoTime = ToSingle(p.first); break;
        case Tag(0x0018, 0x1151): if (!pair(p)) return Step::Stop; info_.TubeCurrent = ToSingle(p.first); break;
        case Tag(0x0018, 0x1190): if (!pair(p)) return Step::Stop; info_.FocalSpot = ToSingle(p.first); break;
        case Tag(0x0018, 0x0086):
            if (!values_.ReadISValue(L, info_.EchoNumber)) return Step::Stop;
            consumed = true;
            break;
        case Tag(0x0018, 0x0088): {
            if (!pair(p)) return Step::Stop;
            info_.SpacingBetweenSlices = ToSingle(p.first);
            // Spacing between slices replaces SpacingZ when larger or when SpacingZ is exactly
            // 1.0: thickness 2.0 with spacing 2.5 gives 2.5, with spacing 1.5 it stays 2.0.
            if (p.first > info_.SpacingZ || info_.SpacingZ == 1.0) info_.SpacingZ = p.first;
            break;
        }
        case Tag(0x0018, 0x0089): if (!pair(p)) return Step::Stop; phaseSteps_ = RoundToInt32(p.first); break;
        case Tag(0x0018, 0x1063): if (!pair(p)) return Step::Stop; info_.FrameTime = RoundToInt32(p.first); break;
        case Tag(0x0018, 0x1150): info_.ExposureTime = Cp1252ToUtf8(raw); break;
        case Tag(0x0018, 0x11A0): info_.BodyPartThickness = Cp1252ToUtf8(raw); break;
        case Tag(0x0018, 0x1600): info_.ShutterShape = Cp1252ToUtf8(raw); break;
        case Tag(0x0018, 0x5101): info_.ViewPosition = Cp1252ToUtf8(raw); break;
        case Tag(0x0018, 0x1164): info_.SpacingKnown = true; break;
        case Tag(0x0018, 0x1602): info_.ShutterRect.Left = LeadingInteger(raw); break;
        case Tag(0x0018, 0x1604): info_.ShutterRect.Right = LeadingInteger(raw); break;
        case Tag(0x0018, 0x1606): info_.ShutterRect.Top = LeadingInteger(raw); break;
        case Tag(0x0018, 0x1608): info_.ShutterRect.Bottom = LeadingInteger(raw); break;
        case Tag(0x0018, 0x1612): info_.ShutterRadius = LeadingInteger(raw); break;
        case Tag(0x0018, 0x1610):
            // An empty value leaves the centre as it was; a single number gives Y 0, the DSPair
            // default.
            if (L != 0) {
                if (!pair(p)) return Step::Stop;
                info_.ShutterCenter.X = RoundToInt32(p.first);
                info_.ShutterCenter.Y = RoundToInt32(p.second);
            }
            break;
        case Tag(0x0019, 0x1220):
        case Tag(0x0019, 0x14D4):
            if (!pair(p)) return Step::Stop;
            // The larger of the two matrix numbers; EndSteps divides the image by it into tiles.
            mosaicMatrix_ = RoundToInt32(std::max(p.first, p.second));
            break;
        case Tag(0x0020, 0x0011):
            if (!values_.ReadISValue(L, info_.SeriesNumber)) return Step::Stop;
            consumed = true;
            break;
        case Tag(0x0020, 0x0012):
            if (!values_.ReadISValue(L, info_.AcquisitionNumber)) return Step::Stop;
            consumed = true;
            break;
        case Tag(0x0020, 0x0013):
            if (!values_.ReadISValue(L, info_.ImageNumber)) return Step::Stop;
            consumed = true;
            break;
        case Tag(0x0020, 0x1041):
            if (!pair(p)) return Step::Stop;
            info_.SliceLocation = ToSingle(p.first);
            break;
        case Tag(0x0021, 0x1341):
            if (!values_.ReadISValue(L, info_.MosaicSliceCount)) return Step::Stop;
            consumed = true;
            break;
        case Tag(0x0021, 0x134F): {
            if (!values_.ReadStringValue(L, raw)) return Step::Stop;
            w_.Skip(L);
            consumed = true;
            std::string kept;
            // Only letters and '?' are kept, upper-cased; a first letter 'I' gives SliceOrder 1,
            // anything else 0.
            for (char c : raw)
                if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '?')
                    kept += static_cast<char>(c >= 'a' && c <= 'z' ? c - 32 : c);
            info_.SliceOrder = !kept.empty() && kept[0] == 'I' ? 1 : 0;
            break;
        }
        case Tag(0x0028, 0x0002): {
            // Only the first 16 bits are read even for a longer value.
            if (L < 2) {  // no value: the counts stay as they are
                SkipValue(L);
                consumed = true;
                break;
            }
            uint32_t v = 0;
            if (!ReadValue16or32(2, v)) return Step::Stop;
            // A length above 255 turns explicit VR on and leaves the position after the two bytes
            // read; otherwise it moves to the value's end.
            if (L > 255) {
                explicitVR_ = true;
            } else {
                w_.Seek(valuePos + L);
            }
            info_.SamplesPerPixel = static_cast<int32_t>(v);
            consumed = true;
            break;
        }
        case Tag(0x0028, 0x0004): {
            if (!values_.ReadStringValue(L, raw)) return Step::Stop;
            w_.Skip(L);
            consumed = true;
            std::string kept;
            // Only letters and digits count, so padding does not matter: "MONOCHROME2 " gives 2, a
            // text starting with 'Y' gives 4, any other text 3.
            for (char c : raw)
                if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || IsDigit(c)) kept += c;
            info_.Photometric = kept == "MONOCHROME1"   ? 1
                                : kept == "MONOCHROME2" ? 2
                                : !kept.empty() && kept[0] == 'Y' ? 4
                                                                  : 3;
            break;
        }
        case Tag(0x0028, 0x0006):
        case Tag(0x0028, 0x0010):
        case Tag(0x0028, 0x0011): {
            if (L < 2) {
                SkipValue(L);
                consumed = true;
                break;
            }
            uint32_t v = 0;
            // Same reading rule as the samples count: 16 bits, then the value's end when the
            // length is at most 255.
            if (!ReadValue16or32(2, v)) return Step::Stop;
            if (L <= 255) w_.Seek(valuePos + L);
            consumed = true;
            if (element == 0x0006) info_.PlanarConfig = static_cast<int32_t>(v);
            if (element == 0x0010) info_.Rows = info_.RowsCopy = static_cast<int32_t>(v);
            if (element == 0x0011) info_.Columns = info_.ColumnsCopy = static_cast<int32_t>(v);
            break;
        }
        case Tag(0x0028, 0x0008): {
            if (!values_.ReadISValue(L, info_.Frames)) return Step::Stop;
            consumed = true;
            // The text keeps the value as read; Frames itself is then at least 1, e.g. "0" gives
            // text "0" and Frames 1.
            text = IntToStr(info_.Frames);
            hasText = true;
            info_.Frames = std::max(info_.Frames, 1);
            break;
        }
        case Tag(0x0028, 0x0030): {
            if (!pair(p)) return Step::Stop;
            // An empty value gives no spacing; a single value is a square pixel.
            if (L == 0) break;
            if (!p.secondFound) p.second = p.first;
            info_.SpacingY = p.first;
            info_.SpacingX = p.second;
            info_.SpacingKnown = !(info_.SpacingX == 0 || info_.SpacingY == 0);
            // The aspect of unequal spacings, vertical then horizontal as a pixel aspect ratio has it:
            // pixels taller than wide are drawn narrower.
            if (Round(1000 * info_.SpacingY) != Round(1000 * info_.SpacingX)) {
                info_.AspectX100 = RoundToInt32(100 * info_.SpacingY);
                info_.AspectY100 = RoundToInt32(100 * info_.SpacingX);
            }
            break;
        }
        case Tag(0x0028, 0x0034):
            // Two positive values make a ratio; any other value leaves the aspect as it was.
            if (L >= 3) {
                if (!pair(p)) return Step::Stop;
                if (p.secondFound && p.first > 0 && p.second > 0) {
                    info_.AspectX100 = RoundToInt32(100 * p.first);
                    info_.AspectY100 = RoundToInt32(100 * p.second);
                }
            }
            break;
        case Tag(0x0028, 0x0100): {
            uint32_t v = 0;
            if (!ReadValue16or32(L, v)) return Step::Stop;
            consumed = true;
            // Example: 4096 (0x1000) is not an accepted count but swapped it is 16, so 4096 is
            // kept and EndSteps swaps it to 16 later.
            const uint32_t swapped = (v & 0xFF) << 8 | (v >> 8 & 0xFF);
            // A 24-bit count is read as three 8-bit samples.
            if (v == 1 || v == 8 || v == 12 || v == 16) {
                info_.BitsAllocated = static_cast<int32_t>(v);
            } else if (v == 24) {
                info_.SamplesPerPixel = 3;
                info_.BitsAllocated = 8;
            } else if (swapped == 8 || swapped == 12 || swapped == 16 || swapped == 24) {
                info_.BitsAllocated = static_cast<int32_t>(v);
                swappedBitCounts_ = true;
            } else {
                if (supported_)
                    Notify("This software only reads 1, 8, 12 and 16 bit DICOM files. This file allocates " +
                           IntToStr(v) + " bits per voxel.");
                supported_ = false;
            }
            break;
        }
        case Tag(0x0028, 0x0101): {
            uint32_t v = 0;
            if (!ReadValue16or32(L, v)) return Step::Stop;
            consumed = true;
            // Stored bit counts up to 8 are raised to 8; above 16 the pixel is taken as three
            // samples of 24 bits in total.
            if (v <= 8) {
                info_.BitsStored = 8;
            } else if (v <= 16) {
                info_.BitsStored = static_cast<int32_t>(v);
            } else {
                info_.BitsStored = 24;
                info_.SamplesPerPixel = 3;
            }
            break;
        }
        case Tag(0x0028, 0x0103): {
            uint32_t v = 0;
            if (!ReadValue16or32(L, v)) return Step::Stop;
            consumed = true;
            info_.Signed = v != 0;
            break;
        }
        case Tag(0x0028, 0x0106): {
            // Marked as given even when empty; the value stays as it was.
            info_.MinMaxGiven = true;
            if (L != 0) {
                uint32_t v = 0;
                if (!ReadValue16or32(L, v)) return Step::Stop;
                consumed = true;
                info_.MinPixelValue = static_cast<int32_t>(v);
            }
            break;
        }
        case Tag(0x0028, 0x0107):
        case Tag(0x0028, 0x0120): {
            // The padding value is read even when empty, which gives 0; an empty maximum is left
            // as it was.
            if (L != 0 || element == 0x0120) {
                uint32_t v = 0;
                if (!ReadValue16or32(L, v)) return Step::Stop;
                consumed = true;
                (element == 0x0107 ? info_.MaxPixelValue : info_.PaddingValue) = static_cast<int32_t>(v);
            }
            break;
        }
        case Tag(0x0028, 0x1050):
            if (L != 0) {
                if (!pair(p)) return Step::Stop;
                info_.WindowCenter = RoundToInt32(p.first);
            }
            break;
        case Tag(0x0028, 0x1051):
            if (L != 0) {
                if (!pair(p)) return Step::Stop;
                info_.WindowWidth = RoundToInt32(p.first);
            }
            break;
        case Tag(0x0028, 0x1052):
            if (!pair(p)) return Step::Stop;
            info_.RescaleIntercept = ToSingle(p.first);
            break;
        case Tag(0x0028, 0x1053):
            if (!pair(p)) return Step::Stop;
            // Slopes below 0.00001, zero and negatives included, become 1.
            info_.RescaleSlope = p.first < 0.00001 ? 1.0f : ToSingle(p.first);
            break;
        case Tag(0x0028, 0x1221):
        case Tag(0x0028, 0x1222):
        case Tag(0x0028, 0x1223): {
            // Only where each palette's data lies and its length are recorded; the data itself is
            // passed over.
            const int32_t pos = ClampToInt32(valuePos), bytes = ClampToInt32(L);
            if (element == 0x1221) info_.PaletteRedOffset = pos, info_.PaletteRedBytes = bytes;
            if (element == 0x1222) info_.PaletteGreenOffset = pos, info_.PaletteGreenBytes = bytes;
            if (element == 0x1223) info_.PaletteBlueOffset = pos, info_.PaletteBlueBytes = bytes;
            SkipValue(L);
            consumed = true;
            break;
        }
        case Tag(0x0029, 0x1010):
            // For RLE data this element ends the header.
            if (info_.RLECompressed) done_ = true;
            SkipValue(L);
            consumed = true;
            break;
        case Tag(0x0028, 0x1201): case Tag(0x0028, 0x1202): case Tag(0x0028, 0x1203):
        case Tag(0x0028, 0x3010): case Tag(0x0041, 0x1010): case Tag(0x2021, 0x1002):
        case Tag(0x7001, 0x1021): case Tag(0x7001, 0x1071):
            SkipValue(L);
            consumed = true;
            break;
        case Tag(0x0041, 0x1050):
            // A value reaching exactly to the end of the source is given length 8 instead.
            if (valuePos + static_cast<int64_t>(L) == w_.Size()) L = 8;
            break;
        case Tag(0x0089, 0x1010):
            // Length 0 makes the parse continue inside this element's value as elements.
            L = 0;
            noFragmentNext_ = true;
            break;
        case Tag(0x0089, 0x1020):
            // A length above 12 becomes 0, so the content is parsed as elements.
            if (L > 12) L = 0;
            break;
        case Tag(0x7FE0, 0x0000):
            if (!supported_) done_ = true;
            break;
        case Tag(0x7FE0, 0x0010):
            info_.DeltaCoded = false;
            // Fewer Columns than at the last fragment: the record rolls back to the snapshot and
            // this pixel data is passed over.
            if (info_.Columns < snapshot_.Columns) {
                info_ = snapshot_;
                SkipValue(L);
                consumed = true;
                break;
            }
            if (!info_.RLECompressed) {
                // Uncompressed data ends the header here; its length is the image size.
                done_ = true;
                info_.ImageBytes = ClampToInt32(L);
            }
            // The position stays at the value, so RLE fragments that follow are read as items and
            // ImageStart points at the data.
            L = 0;
            break;
        case Tag(0xDDFF, 0x00E0):
            done_ = true;
            break;
        case Tag(0xFFFE, 0xE000):
            // Each item is a candidate fragment, unless it follows (0089,1010).
            if (!noFragment) Fragment(L);
            SkipValue(L);
            consumed = true;
            // An item running to the source's end leaves nothing more to read and ends the header.
            if (w_.Pos() >= w_.Size()) done_ = true;
            break;
        case Tag(0xFFFE, 0xE0DD):
            if (info_.Columns < snapshot_.Columns) {
                info_ = snapshot_;
            } else if (info_.RLECompressed) {
                done_ = true;
            }
            if (L == 0 && info_.CompressedSize == 0 && info_.RLECompressed) {
                // An empty RLE delimiter with no fragment found yet lets the parse go on in
                // explicit VR.
                explicitVR_ = true;
                done_ = false;
            }
            SkipValue(L);
            consumed = true;
            break;
        default:
            // Elements of group 0xFFFC are passed over.
            if (group == 0xFFFC) {
                SkipValue(L);
                consumed = true;
            }
            break;
    }
    return Step::Next;
}

bool TDicomParser::Overlay(uint16_t element, uint16_t group, uint32_t& L, bool& consumed) {
    auto& d = info_;
    // Example: with Rows 512 and LastOverlay -1, a plane of 512 rows becomes plane 0 and its group
    // is remembered; a plane of 256 rows is dropped and overlayGroup_ cleared.
    if (element == 0x0010) {
        uint32_t v = 0;
        if (!ReadValue16or32(L, v)) return false;
        consumed = true;
        // The record holds 16 planes: further planes are ignored.
        if (d.LastOverlay + 1 >= kMaxOverlayPlanes) {
            overlayGroup_ = -1;
            return true;
        }
        ++d.LastOverlay;
        if (static_cast<int32_t>(v) != d.Rows) {
            --d.LastOverlay;
            overlayGroup_ = -1;
        } else {
            overlayGroup_ = group;
        }
        if (d.LastOverlay >= 0 && overlayGroup_ == group) d.OverlayRows[d.LastOverlay] = static_cast<int32_t>(v);
        return true;
    }
    // The other elements belong to the plane whose rows were accepted last, in the same group; a
    // plane dropped for its size must not overwrite the plane kept before it.
    if (d.LastOverlay < 0 || overlayGroup_ != group) return true;
    const int i = d.LastOverlay;
    switch (element) {
        case 0x0011: {
            uint32_t v = 0;
            if (!ReadValue16or32(L, v)) return false;
            consumed = true;
            if (static_cast<int32_t>(v) != d.Columns) {
                // A plane whose columns differ from the image is dropped again, rows and all.
                d.OverlayRows[i] = 0;
                --d.LastOverlay;
                overlayGroup_ = -1;
            } else {
                d.OverlayColumns[i] = static_cast<int32_t>(v);
            }
            break;
        }
        case 0x0012:
        case 0x0100:
        case 0x0102: {
            uint32_t v = 0;
            if (!ReadValue16or32(L, v)) return false;
            consumed = true;
            if (element == 0x0100) d.OverlayBitsAllocated[i] = static_cast<int32_t>(v);
            if (element == 0x0102) d.OverlayBitPosition[i] = static_cast<int32_t>(v);
            break;
        }
        case 0x3000:
            d.OverlayOriginX[i] = ClampToInt32(w_.Pos());
            // One bit per pixel: 512 rows by 512 columns give 32768 bytes.
            d.OverlayDataBytes[i] = ClampToInt32(int64_t(d.OverlayRows[i]) * d.OverlayColumns[i] / 8);
            SkipValue(L);
            consumed = true;
            break;
        default:
            break;
    }
    return true;
}

void TDicomParser::Fragment(uint32_t L) {
    auto& d = info_;
    // Called at the item's value start; pos is where this fragment's data begins.
    const int32_t pos = ClampToInt32(w_.Pos());
    const int64_t len = L;
    // A fragment counts as compressed data only when longer than 1024 bytes; the first such one
    // that fits in the source sets offset and size.
    if (d.CompressedOffset == 0 && w_.Pos() + len <= w_.Size() && len > 1024) {
        d.CompressedOffset = pos;
        d.CompressedSize = ClampToInt32(len);
    }
    if (len > 1024 && d.CompressedSize == 0) {
        d.CompressedSize = ClampToInt32(len);
        d.CompressedOffset = pos;
    }
    // The first item always sets the offset; for non-RLE data a longer fragment moves offset and
    // size to itself, so the longest fragment wins.
    if (firstFragment_ || (d.CompressedSize < len && !d.RLECompressed)) d.CompressedOffset = pos;
    if (d.CompressedSize < len && len > 1024) d.CompressedSize = ClampToInt32(len);
    // RLE frames of small images fit in fragments of 1024 bytes or less: the first such fragment
    // (not the offset table) is the first frame, so the image is found and decoded.
    if (d.RLECompressed && supported_ && !firstFragment_ && d.CompressedSize == 0 && len > 0 && w_.Pos() + len <= w_.Size()) {
        d.CompressedOffset = pos;
        d.CompressedSize = ClampToInt32(len);
    }
    firstFragment_ = false;
    // The snapshot is taken after every fragment, for the pixel data and delimiter checks to roll
    // back to.
    snapshot_ = info_;
}

void TDicomParser::TextToRecord(uint32_t tag, const std::string& value) {
    auto& d = info_;
    // The text is unpadded again here, whatever path supplied it.
    const std::string text = Unpadded(tag, value);
    switch (tag) {
        case Tag(0x0002, 0x0010):
            if (!metaLeft_) d.TransferSyntaxUID = text;
            break;
        case Tag(0x0008, 0x0008): d.ImageType = text; break;
        case Tag(0x0008, 0x0016):
            // Only the first SOP class met is kept.
            if (d.SOPClassUID.empty()) {
                d.SOPClassUID = text;
                if (IsSRClass(text)) d.IsSR = true;
            }
            break;
        case Tag(0x0008, 0x0018): d.SOPInstanceUID = text; break;
        case Tag(0x0008, 0x0020): d.StudyDate = text; break;
        case Tag(0x0008, 0x0021): d.SeriesDate = text; break;
        case Tag(0x0008, 0x0022): d.AcquisitionDate = text; break;
        case Tag(0x0008, 0x0023): d.ImageDate = text; break;
        case Tag(0x0008, 0x0030): d.StudyTime = text; break;
        case Tag(0x0008, 0x0031): d.SeriesTime = text; break;
        case Tag(0x0008, 0x0032): d.AcquisitionTime = text; break;
        case Tag(0x0008, 0x0033): d.ImageTime = text; break;
        case Tag(0x0008, 0x0060): d.Modality = text; break;
        case Tag(0x0008, 0x0080): d.InstitutionName = text; break;
        case Tag(0x0008, 0x0090): d.ReferringPhysician = text; break;
        case Tag(0x0008, 0x1030): d.StudyDescription = text; break;
        case Tag(0x0008, 0x103E): d.SeriesDescription = text; break;
        case Tag(0x0008, 0x1050): d.PerformingPhysician = text; break;
        case Tag(0x0008, 0x1080): d.AdmittingDiagnosis = text; break;
        case Tag(0x0008, 0x1090): d.ManufacturerModel = text; break;
        case Tag(0x0010, 0x0030): d.PatientBirthDate = text; break;
        case Tag(0x0010, 0x0040): d.PatientSex = text; break;
        case Tag(0x0010, 0x1010): d.PatientAge = text; break;
        case Tag(0x0018, 0x0010): d.ContrastAgent = text; break;
        case Tag(0x0018, 0x0015): d.BodyPart = text; break;
        case Tag(0x0018, 0x0050): d.SliceThicknessText = text; break;
        case Tag(0x0018, 0x1030): d.ProtocolName = text; break;
        case Tag(0x0018, 0x115E): d.AreaDoseProduct = text; break;
        case Tag(0x0018, 0x1164): d.ImagerPixelSpacingText = text; break;
        case Tag(0x0018, 0x5100): d.PatientPosition = text; break;
        case Tag(0x0018, 0x6000): TryStrToFloat(text, d.Sensitivity); break;
        case Tag(0x0020, 0x000D): d.StudyInstanceUID = text; break;
        case Tag(0x0020, 0x000E):
            d.SeriesInstanceUID = text;
            // A structured report has no image to find: the header ends with its series UID.
            if (d.IsSR) done_ = true;
            break;
        case Tag(0x0020, 0x0010): d.StudyID = text; break;
        case Tag(0x0020, 0x0020): d.PatientOrientation = text; break;
        case Tag(0x0020, 0x0030): d.ImagePosition = text; break;
        case Tag(0x0020, 0x0032): d.ImagePositionPatient = text; break;
        case Tag(0x0020, 0x0037): d.ImageOrientationPatient = text; break;
        case Tag(0x0020, 0x0052): d.FrameOfReferenceUID = text; break;
        case Tag(0x0020, 0x1041): d.SliceLocationText = text; break;
        case Tag(0x0020, 0x4000): d.ImageComments = text; break;
        case Tag(0x0028, 0x0008): d.NumberOfFramesText = text; break;
        case Tag(0x0028, 0x0030): d.PixelSpacingText = text; break;
        case Tag(0x0028, 0x2110): d.LossyCompression = text; break;
        default: break;
    }
}

void TDicomParser::EndSteps() {
    auto& d = info_;
    // The parse stops at the pixel data value, so the current position is where the image starts.
    d.ImageStart = ClampToInt32(w_.Pos());
    // Only a transfer syntax seen in the meta group overrides the byte order the elements were
    // read with.
    if (tsSeen_) d.LittleEndian = bigEndianSyntax_ ? 0 : 1;
    complete_ = true;
    if (swappedBitCounts_) {
        auto swap = [](int32_t& v) { v = (v & 0xFF) << 8 | (v >> 8 & 0xFF); };
        swap(d.Columns);
        swap(d.Rows);
        // A frame count of exactly 1 is not swapped, as it may be the default set by the frames
        // element.
        if (d.Frames != 1) swap(d.Frames);
        swap(d.SamplesPerPixel);
        swap(d.BitsAllocated);
        swap(d.BitsStored);
    }
    const int32_t n = mosaicMatrix_;
    // Example: a matrix of 64 on a 384 by 384 image gives tiles of 6 by 6. Otherwise a MOSAIC
    // image with 64 phase steps and 384 rows gets the same 6 by 6 from the rows alone.
    if (n > 1 && d.Columns % n == 0 && d.Rows % n == 0) {
        d.MosaicX = std::max(1, d.Columns / n);
        d.MosaicY = std::max(1, d.Rows / n);
    } else if (mosaicType_ && phaseSteps_ > 0 && d.Rows > phaseSteps_ && d.Rows % phaseSteps_ == 0 &&
               d.Rows % (d.Rows / phaseSteps_) == 0) {
        d.MosaicY = d.Rows / phaseSteps_;
        d.MosaicX = d.MosaicY;
    }
}

void PrepareRecord(DICOMdata& info) {
    // Defaults first; the fields below then get the values that mean not given.
    DICOMdataDefaults(info);
    // A file without Patient's Sex names none (the pane's own reader shows none either).
    info.PatientSex.clear();
    info.WindowWidth = kNoWindow;
    info.WindowCenter = kNoWindow;
    info.AspectX100 = 1;
    info.AspectY100 = 1;
    // -1 means no overlay plane; Overlay adds planes from 0 on.
    info.LastOverlay = -1;
}

bool ReadFromSource(TByteSource& source, DICOMdata& info, HeaderReadStats* stats) {
    // Every return path below ends with EndNotes, so the budget is reset for the thread's next
    // read.
    StartNotes();
    THeaderWindow window(source);
    // The first window covers the file's start, where every signature and the header lie.
    uint8_t first = 0;
    // Reading one byte loads the first window at offset 0, so the legacy readers and Start find
    // the file's start cached.
    window.ReadAt(0, &first, 1);
    bool complete = false;
    if (source.Size() >= 1) {
        info.LittleEndian = 1;
        // Sources of 300 bytes or less are not parsed at all and the read reports an incomplete
        // header.
        if (source.Size() > 300) {
            switch (ReadLegacyFormat(window, info)) {
                case LegacyResult::Complete: complete = true; break;
                case LegacyResult::NotRead: break;
                case LegacyResult::Failed:
                    TLog::GetInstance().Log(TLog::Error, kTag, "Unreadable legacy image header");
                    break;
                // Only when no legacy reader claims the file is it parsed as DICOM.
                case LegacyResult::NotLegacy: {
                    TDicomParser parser(window, source, info);
                    complete = parser.Run();
                    break;
                }
            }
        }
    }
    // Stats are copied whether or not the header was complete.
    if (stats) *stats = window.Stats();
    EndNotes();
    return complete;
}

}  // namespace
}  // namespace header

bool ReadImageHeader(std::string& fileName, DICOMdata& info, HeaderReadStats* stats) {
    namespace fs = std::filesystem;
    std::error_code ec;
    // An empty name or a missing file fails without touching the record; a filesystem error counts
    // as missing.
    if (fileName.empty() || !fs::exists(fileName, ec)) return false;
    const fs::path path(fileName);
    const std::string ext = UpperCase(path.extension().string());
    // For .REC and .BRIK data, the header is in a companion file; when it exists, fileName is
    // replaced by it, and the caller sees the changed name.
    if (ext == ".REC" || ext == ".BRIK") {
        fs::path companion = path;
        companion.replace_extension(ext == ".REC" ? ".par" : ".HEAD");
        if (fs::exists(companion, ec)) fileName = companion.string();
    }
    header::PrepareRecord(info);
    header::TFileSource source(fileName);
    // A file that cannot be opened or is not a regular file fails after the record was reset to
    // its defaults.
    if (!source.Valid()) return false;
    return header::ReadFromSource(source, info, stats);
}

bool ReadImageHeaderFromMemory(std::span<const uint8_t> bytes, DICOMdata& info, HeaderReadStats* stats) {
    // Same read as for a file, over the given bytes; the span must stay valid for the call.
    header::PrepareRecord(info);
    header::TMemorySource source(bytes);
    return header::ReadFromSource(source, info, stats);
}

}  // namespace vex
