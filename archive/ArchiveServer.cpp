#include "archive/ArchiveServer.h"

#include "archive/ReportService.h"
#include "ViewerPlugin/core/Numbers.h"
#include "ViewerPlugin/core/PixelDataFit.h"
#include "ViewerPlugin/core/Rtf.h"
#include "ViewerPlugin/text/Text.h"
#include "libraries/dicom/DatasetScan.h"
#include "libraries/dicom/Deflated.h"
#include "libraries/dicom/NativeFile.h"

#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmdata/dcfilefo.h>
#include <dcmtk/dcmdata/dcistrmb.h>
#include <dcmtk/dcmdata/dcpixel.h>
#include <dcmtk/dcmdata/dcpixseq.h>
#include <dcmtk/dcmdata/dcpxitem.h>
#include <dcmtk/dcmdata/dcrledrg.h>
#include <dcmtk/dcmimgle/dcmimage.h>
#include <dcmtk/dcmjpeg/dipijpeg.h>
#include <dcmtk/dcmjpeg/djdecode.h>
#include <dcmtk/dcmjpeg/djencode.h>
#include <dcmtk/dcmjpeg/djrplol.h>
#include <httplib.h>
#include <arpa/inet.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <chrono>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <tuple>

namespace vex::archive {

namespace fs = std::filesystem;

namespace {

// The fixed names the support endpoint serves; nothing else in that folder is reachable.
const char* const kSupportNames[] = {"dicom.dll", "utils.dll", "nch.dll", "nchapi.dll", "edsetup.exe"};

bool IsUid(const std::string& s) {
    if (s.empty() || s.size() > 64 || s.front() == '.' || s.back() == '.') return false;
    for (size_t i = 0; i < s.size(); ++i) {
        const char c = s[i];
        if (c == '.') {
            if (s[i + 1] == '.') return false;
        } else if (c < '0' || c > '9') {
            return false;
        }
    }
    return true;
}

bool ReadWhole(const std::string& path, std::string& bytes) {
    std::ifstream in(path, std::ios::binary);
    std::error_code ec;
    const uintmax_t size = fs::file_size(path, ec);
    if (!in || ec || size > (uintmax_t{1} << 32)) return false;
    bytes.resize(static_cast<size_t>(size));
    in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    return static_cast<size_t>(in.gcount()) == bytes.size();
}

std::string Text(DcmItem& item, const DcmTagKey& tag) {
    OFString value;
    if (item.findAndGetOFString(tag, value).bad()) return {};
    return value.c_str();
}

int Number(DcmItem& item, const DcmTagKey& tag, int fallback) {
    const std::string text = Text(item, tag);
    size_t b = text.find_first_not_of(' ');
    if (b == std::string::npos) return fallback;
    int value = fallback;
    const auto [end, ec] = std::from_chars(text.data() + b, text.data() + text.size(), value);
    return ec == std::errc() ? value : fallback;
}

// Some archives store every element of a dataset as UN, as if an implicit VR dataset had been
// turned explicit without the dictionary. DCMTK keeps such a value as bytes (a UID's text comes out
// as the number of its first byte), while the viewer reads it by the dictionary's VR. Each UN
// element of the item whose tag the dictionary knows (and whose value is at most `maxLength`
// bytes) is read again that way: its value is the element's implicit VR little endian encoding.
void ReadUnknownByDictionary(DcmItem& item, E_TransferSyntax xfer, Uint32 maxLength) {
    if (xfer == EXS_BigEndianExplicit) return;  // a UN value of big endian numbers is left as it is
    std::string encoded;
    auto put16 = [&encoded](Uint16 v) {
        encoded += static_cast<char>(v & 0xFF);
        encoded += static_cast<char>(v >> 8);
    };
    for (unsigned long i = 0; i < item.card(); ++i) {
        DcmElement* el = item.getElement(i);
        if (el == nullptr || !el->isLeaf() || el->getTag().getEVR() != EVR_UN) continue;
        const DcmTagKey key = el->getTag().getXTag();
        if (key.isPrivate() || key.getGroup() == 0x0002) continue;
        const DcmEVR known = DcmTag(key).getEVR();
        if (known == EVR_UN || known == EVR_UNKNOWN || known == EVR_UNKNOWN2B) continue;
        const Uint32 length = el->getLength();
        if (length > maxLength) continue;
        std::string value(length, '\0');
        if (length > 0 && el->getPartialValue(value.data(), 0, length, nullptr, EBO_LittleEndian).bad()) continue;
        put16(key.getGroup());
        put16(key.getElement());
        put16(static_cast<Uint16>(length & 0xFFFF));
        put16(static_cast<Uint16>(length >> 16));
        encoded += value;
    }
    if (encoded.empty()) return;
    DcmDataset parsed;
    DcmInputBufferStream in;
    in.setBuffer(encoded.data(), static_cast<offile_off_t>(encoded.size()));
    in.setEos();
    parsed.transferInit();
    const OFCondition cond = parsed.read(in, EXS_LittleEndianImplicit, EGL_noChange);
    parsed.transferEnd();
    if (cond.bad()) return;  // kept as it was: the viewer names what it cannot read
    while (parsed.card() > 0) {
        DcmElement* el = parsed.remove(0UL);
        if (el != nullptr && item.insert(el, OFTrue).bad()) delete el;
    }
}

// A value that can break neither a page line nor a "@#" list.
std::string PageValue(std::string text) {
    for (char& c : text)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = ' ';
    for (size_t at = text.find("@#"); at != std::string::npos; at = text.find("@#", at)) text[at + 1] = ' ';
    return text;
}

std::string NewSessionId() {
    std::random_device random;
    static const char hex[] = "0123456789abcdef";
    std::string id;
    for (int i = 0; i < 32; ++i) id += hex[random() & 15];
    return id;
}

// Asked before each use, not once: DCMTK's registrations are process-wide, and a process that also
// loads and unloads the viewer's DICOM library (the tests do) has them taken away at its unload.
// A registration that stands returns at once.
void RegisterCodecs() {
    static std::mutex mutex;
    std::lock_guard<std::mutex> lock(mutex);
    DJEncoderRegistration::registerCodecs();
    DJDecoderRegistration::registerCodecs();
    DcmRLEDecoderRegistration::registerCodecs();
}

// A progressive JPEG of 2048 x 2048 grey pixels: its DC scan, then the same AC band in 20,000
// scans of 17 bytes each (an end-of-block run over all 65,536 blocks). A decoder walks every
// block for every scan: seconds of work in 340 KB.
std::string ManyScanJpeg() {
    auto bytes = [](std::initializer_list<int> list) {
        std::string out;
        for (const int b : list) out += static_cast<char>(b);
        return out;
    };
    auto marker = [](int code, const std::string& body) {
        const size_t length = body.size() + 2;
        return std::string{'\xFF', static_cast<char>(code), static_cast<char>(length >> 8), static_cast<char>(length & 0xFF)} +
               body;
    };
    std::string jpeg = bytes({0xFF, 0xD8});
    jpeg += marker(0xDB, std::string(1, '\0') + std::string(64, '\1'));            // quantisation: all ones
    jpeg += marker(0xC2, bytes({8, 0x08, 0x00, 0x08, 0x00, 1, 1, 0x11, 0}));       // progressive, 2048 x 2048, grey
    jpeg += marker(0xC4, bytes({0x00, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x00}));  // DC: "0" = no change
    // AC: "0" = a run of 2 + 1 bit, "10" = a run of 16384 + 14 bits.
    jpeg += marker(0xC4, bytes({0x10, 1, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x10, 0xE0}));
    jpeg += marker(0xDA, bytes({1, 1, 0x00, 0, 0, 0})) + std::string(8192, '\0');  // DC: one bit a block
    // Runs of 32767, 32767 and 2 blocks (0xFF bytes stuffed), padded with ones.
    const std::string ac = marker(0xDA, bytes({1, 1, 0x00, 1, 63, 0})) + bytes({0xBF, 0xFF, 0x00, 0xBF, 0xFF, 0x00, 0x3F});
    for (int i = 0; i < 20000; ++i) jpeg += ac;
    return jpeg + bytes({0xFF, 0xD9});
}

// An overlay script for every image whose top-left label is 1 MiB long, just within the size the
// viewer fetches.
std::string LongLabelScript() {
    const std::string head = "BEGIN\r\nSOPClassUID={ALL};\r\nLeftTopLabel1=";
    const std::string tail = ";\r\n";
    return head + std::string((size_t{1} << 20) - head.size() - tail.size(), 'W') + tail;
}

// A SOAP answer of `size` bytes, nearly all of it empty elements of four bytes.
std::string ManyElementsAnswer(size_t size) {
    const std::string head =
        "<?xml version=\"1.0\"?><SOAP-ENV:Envelope xmlns:SOAP-ENV=\"http://schemas.xmlsoap.org/soap/envelope/\">"
        "<SOAP-ENV:Body><NS1:SAS_GetRecordsResponse xmlns:NS1=\"urn:x\">";
    const std::string tail = "</NS1:SAS_GetRecordsResponse></SOAP-ENV:Body></SOAP-ENV:Envelope>";
    std::string answer = head;
    answer.reserve(size);
    while (answer.size() + 4 + tail.size() <= size) answer += "<a/>";
    answer += std::string(size - answer.size() - tail.size(), ' ');
    return answer + tail;
}

// Where the elements, items and delimiters of a Part 10 file begin, at every depth, for the
// fault that cuts a file where an element begins. Explicit VR little endian throughout, or an
// implicit VR little endian dataset (whose sequences of defined length are passed over whole);
// the walk stops quietly at anything it cannot follow.
struct TElementStart {
    size_t Offset = 0;
    int Depth = 0;        // 0: the top-level dataset
    uint32_t Tag = 0;     // group << 16 | element
    uint32_t Within = 0;  // the top-level element it lies in (0 at the top level)
};

class TElementWalker {
public:
    explicit TElementWalker(const std::string& bytes) : b_(bytes) {}

    std::vector<TElementStart> Run() {
        if (b_.size() >= 132 && b_.compare(128, 4, "DICM") == 0) Walk(132, b_.size(), 0, 0);
        return out_;
    }

private:
    static constexpr size_t kFault = std::string::npos;

    uint32_t U16(size_t at) const {
        return static_cast<uint32_t>(static_cast<unsigned char>(b_[at]) | static_cast<unsigned char>(b_[at + 1]) << 8);
    }
    uint32_t U32(size_t at) const { return U16(at) | U16(at + 2) << 16; }

    // Walks from `pos` to `end` or to the delimiter that closes this level; returns the position
    // after it, or kFault.
    size_t Walk(size_t pos, size_t end, int depth, uint32_t within) {
        if (depth > 64) return kFault;
        while (pos < end) {
            if (pos + 8 > b_.size()) return kFault;
            const uint32_t group = U16(pos), element = U16(pos + 2);
            const uint32_t tag = group << 16 | element;
            out_.push_back({pos, depth, tag, within});
            if (group == 0xFFFE) {
                const uint32_t length = U32(pos + 4);
                pos += 8;
                if (element != 0xE000) return pos;  // an item's or a sequence's delimiter
                if (within == 0x7FE00010) {         // a fragment: bytes, not elements
                    if (length == 0xFFFFFFFF || length > b_.size() - pos) return kFault;
                    pos += length;
                } else if (length == 0xFFFFFFFF) {
                    pos = Walk(pos, end, depth + 1, within);
                } else {
                    if (length > b_.size() - pos || Walk(pos, pos + length, depth + 1, within) == kFault) return kFault;
                    pos += length;
                }
                if (pos == kFault) return kFault;
                continue;
            }
            const bool implicit = implicit_ && group != 0x0002;
            std::string vr;
            uint32_t length = 0;
            size_t header = 8;
            if (implicit) {
                length = U32(pos + 4);
            } else {
                vr = b_.substr(pos + 4, 2);
                static const char* const kLong[] = {"OB", "OW", "OF", "OD", "OL", "OV", "SQ", "UT", "UN", "UC", "UR", "SV", "UV"};
                if (std::find(std::begin(kLong), std::end(kLong), vr) != std::end(kLong)) {
                    if (pos + 12 > b_.size()) return kFault;
                    length = U32(pos + 8);
                    header = 12;
                } else {
                    length = U16(pos + 6);
                }
            }
            pos += header;
            const uint32_t inside = depth == 0 ? tag : within;
            if (length == 0xFFFFFFFF) {  // a sequence or encapsulated pixel data: items to its delimiter
                pos = Walk(pos, end, depth + 1, inside);
                if (pos == kFault) return kFault;
                continue;
            }
            if (length > b_.size() - pos) return kFault;
            if (tag == 0x00020010) {
                std::string syntax = b_.substr(pos, length);
                while (!syntax.empty() && (syntax.back() == '\0' || syntax.back() == ' ')) syntax.pop_back();
                implicit_ = syntax == "1.2.840.10008.1.2";
            }
            if (vr == "SQ" && Walk(pos, pos + length, depth + 1, inside) == kFault) return kFault;
            pos += length;
        }
        return pos;
    }

    const std::string& b_;
    bool implicit_ = false;
    std::vector<TElementStart> out_;
};

// Where the fault CutAtElement cuts a file (see TFault).
size_t ElementCut(const std::string& bytes) {
    const std::vector<TElementStart> starts = TElementWalker(bytes).Run();
    auto top = [&](uint32_t tag) {
        return std::find_if(starts.begin(), starts.end(), [tag](const TElementStart& s) { return s.Depth == 0 && s.Tag == tag; });
    };
    std::vector<size_t> candidates;
    if (top(0x7FE00010) != starts.end()) {
        const auto module = std::find_if(starts.begin(), starts.end(),
                                         [](const TElementStart& s) { return s.Depth == 0 && s.Tag >> 16 == 0x0028; });
        return (module != starts.end() ? module : top(0x7FE00010))->Offset;
    }
    for (const TElementStart& s : starts)
        if (s.Within == 0x0040A730 && s.Depth > 0) candidates.push_back(s.Offset);
    if (candidates.empty() && top(0x00420011) != starts.end()) return top(0x00420011)->Offset;
    if (candidates.empty())
        for (const TElementStart& s : starts)
            if (s.Depth == 0 && s.Tag >> 16 != 0x0002) candidates.push_back(s.Offset);
    return candidates.empty() ? bytes.size() / 2 : candidates[candidates.size() / 2];
}

// The socket of the server's connection to a client's port on loopback, or -1.
int ConnectionSocket(int serverPort, int clientPort) {
    for (int fd = 0; fd < 4096; ++fd) {
        sockaddr_in local{}, peer{};
        socklen_t a = sizeof(local), b = sizeof(peer);
        if (::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &a) != 0 || local.sin_family != AF_INET) continue;
        if (::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &b) != 0) continue;
        if (ntohs(local.sin_port) == serverPort && ntohs(peer.sin_port) == clientPort) return fd;
    }
    return -1;
}

}  // namespace

// ---------------------------------------------------------------------------- the folder tree

namespace {

// The stand-in's own files in the folder: served through their endpoints, never listed as left out.
bool OwnFile(const std::string& relative) {
    return relative == "OverlayMapping.script" || relative == "report-users.txt";
}
bool OwnFolder(const std::string& relative) { return relative == "thumbs" || relative == "Ve-X"; }

// A text value for the UTF-8 page, read as the viewer reads it: by the Specific Character Set
// when the file has one (through DCMTK, once per dataset: `converted`), otherwise in the default
// repertoire, whose bytes above 127 the viewer takes as Windows-1252; a value that is still no
// UTF-8 (a character set DCMTK could not convert) is read as Windows-1252 too.
std::string DescriptionText(DcmDataset& ds, const DcmTagKey& tag, bool& converted) {
    if (!converted && ds.tagExists(DCM_SpecificCharacterSet)) {
        converted = true;
        (void)ds.convertToUTF8();
    }
    const std::string raw = Text(ds, tag);
    if (ds.tagExists(DCM_SpecificCharacterSet) && IsValidUtf8(raw)) return raw;
    return Cp1252ToUtf8(raw);
}

// DCMTK reads nested sequences by recursion: sequences nested thousands of levels deep would
// overflow its stack and end the program with every other file. The viewer's DICOM library walks
// the bytes first, without recursion, and refuses such a file; the stand-in uses the same walk.
// False, with the reason, for such a file.
bool NestingReadable(const fs::path& path, std::string& reason) {
    using namespace vex::dicomlib;
    InflatedFile inflated;
    std::string error;
    const DeflateCheck deflate = InflateIfDeflated(path.c_str(), inflated, error);
    if (deflate == DeflateCheck::Failed) {
        reason = "not a readable DICOM file (" + error + ")";
        return false;
    }
    const bool own = deflate != DeflateCheck::Inflated;
    const int fd = own ? ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK) : inflated.fd;
    bool readable = true;
    struct stat st {};
    if (fd >= 0 && ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0) {
        void* map = ::mmap(nullptr, static_cast<size_t>(st.st_size), PROT_READ, MAP_PRIVATE, fd, 0);
        if (map != MAP_FAILED) {
            const auto* data = static_cast<const uint8_t*>(map);
            const uint64_t size = static_cast<uint64_t>(st.st_size);
            const uint64_t start = own ? inflated.datasetStart : 0;
            DatasetEncoding encoding = DatasetEncoding::ExplicitLittle;
            if (own) {
                const DatasetEncoding named = inflated.metaXfer == EXS_LittleEndianImplicit ? DatasetEncoding::ImplicitLittle
                                              : inflated.metaXfer == EXS_BigEndianExplicit  ? DatasetEncoding::ExplicitBig
                                                                                            : DatasetEncoding::ExplicitLittle;
                encoding = DetectEncoding(data, size, start, named, inflated.metaXfer != EXS_Unknown);
            }
            std::string why;
            if (!CheckSequenceDepth(data, size, start, encoding, why)) {
                reason = "not read: its sequences nest deeper than " + std::to_string(kMaxSequenceDepth) + " levels";
                readable = false;
            }
            ::munmap(map, static_cast<size_t>(st.st_size));
        }
    }
    if (fd >= 0) ::close(fd);
    return readable;
}

// Why DCMTK could not read a file, in the user's words: bytes without DICOM's file mark that do
// not read as a dataset are no DICOM file at all, whatever DCMTK's reader stumbled on.
std::string NotReadReason(const fs::path& path, const OFCondition& cond) {
    char head[132] = {};
    std::ifstream in(path, std::ios::binary);
    in.read(head, sizeof head);
    const bool marked = in.gcount() == static_cast<std::streamsize>(sizeof head) && std::memcmp(head + 128, "DICM", 4) == 0;
    if (!marked) return "not a DICOM file";
    if (cond == EC_StreamNotifyClient) return "a DICOM file cut short (it ends inside an element)";
    return std::string("not a readable DICOM file (") + cond.text() + ")";
}

// An image that compression=1 answers as lossless JPEG: native grey samples of 8 or 16 bits and
// nothing beside them that DCMTK's encoder would change or refuse (an icon image, colour, single
// bits). Anything else goes out as stored, so the viewer decodes the user's own file.
bool Reencodable(DcmDataset& ds) {
    if (DcmXfer(ds.getOriginalXfer()).isEncapsulated() || ds.getOriginalXfer() == EXS_DeflatedLittleEndianExplicit)
        return false;
    if (!ds.tagExists(DCM_PixelData) || ds.tagExists(DCM_IconImageSequence)) return false;
    Uint16 samples = 0, allocated = 0, stored = 0;
    if (ds.findAndGetUint16(DCM_SamplesPerPixel, samples).bad() || samples != 1) return false;
    if (ds.findAndGetUint16(DCM_BitsAllocated, allocated).bad() || (allocated != 8 && allocated != 16)) return false;
    if (ds.findAndGetUint16(DCM_BitsStored, stored).bad() || stored < 1 || stored > allocated) return false;
    const std::string photometric = Text(ds, DCM_PhotometricInterpretation);
    return photometric == "MONOCHROME1" || photometric == "MONOCHROME2";
}

// The image pixel module of an item, its numbers read as the viewer's reader reads them.
TPixelModule ModuleOf(DcmItem& item) {
    auto number = [&item](const DcmTagKey& tag, int64_t fallback) {
        int64_t value = 0;
        return TryStrToInt(Text(item, tag), value) ? value : fallback;
    };
    TPixelModule module;
    module.Rows = number(DCM_Rows, 0);
    module.Columns = number(DCM_Columns, 0);
    module.BitsAllocated = number(DCM_BitsAllocated, 0);
    module.SamplesPerPixel = number(DCM_SamplesPerPixel, 1);
    module.Frames = std::max<int64_t>(number(DCM_NumberOfFrames, 1), 1);
    module.Photometric = Text(item, DCM_PhotometricInterpretation);
    return module;
}

// Compressed pixel data decoded to more native bytes than this always pass the judgement of
// PixelsRefusal: such a decode costs a thumbnail little, whatever its stream holds.
constexpr uint64_t kDecodeFloor = uint64_t{64} << 20;

// The most native bytes one byte of a syntax's stream can stand for. RLE repeats a byte at most
// 128 times for two; deflate expands at most 1032 times; a lossless JPEG codes every sample in
// one bit or more. The other codings (DCT JPEG, JPEG-LS runs, JPEG 2000) set no such limit in
// their stream: a generous ratio bounds them.
uint64_t MostNativeBytesPerStreamByte(const std::string& syntax, int64_t bitsAllocated) {
    if (syntax == "1.2.840.10008.1.2.5") return 64;
    if (syntax == "1.2.840.10008.1.2.8.1") return 1032;
    if (syntax == "1.2.840.10008.1.2.4.57" || syntax == "1.2.840.10008.1.2.4.70")
        return static_cast<uint64_t>(std::max<int64_t>(bitsAllocated, 1));
    return 1024;
}

// Why the pixels of a dataset read whole are not decoded, or empty: judged before anything is
// reserved for them. The image's own pixel data as the viewer judges a file it receives (native
// data at least as long as the header's image, a fragment for every frame: the same check and
// words); any compressed pixel data, an icon's too, also by what its stream can hold, so that a
// stream of a few bytes declaring 65535 x 65535 pixels costs no gigabytes.
std::string PixelsRefusal(DcmItem& item, const std::string& syntax, bool top = true) {
    DcmElement* element = nullptr;
    if (item.findAndGetElement(DCM_PixelData, element).good() && element != nullptr) {
        auto* pixelData = OFstatic_cast(DcmPixelData*, element);
        const TPixelModule module = ModuleOf(item);
        E_TransferSyntax key = EXS_Unknown;
        const DcmRepresentationParameter* param = nullptr;
        pixelData->getOriginalRepresentationKey(key, param);
        DcmPixelSequence* seq = nullptr;
        // Whatever syntax DCMTK filed it under (one it does not know among them): fragments.
        const bool encapsulated = pixelData->getEncapsulatedRepresentation(key, param, seq).good() && seq != nullptr;
        const std::string what = top ? "the" : "an icon image's";
        if (!encapsulated) {
            // Native data are read, never decoded: only the image's own, for the picture.
            if (top) {
                std::string why = NativePixelDataMisfit(module, pixelData->getLength());
                if (!why.empty()) return why;
            }
        } else {
            if (seq->card() == 0) return what + " pixel data has no fragments";
            uint64_t stream = 0;
            for (unsigned long i = 1; i < seq->card(); ++i) {
                DcmPixelItem* fragment = nullptr;
                if (seq->getItem(fragment, i).good() && fragment != nullptr) stream += fragment->getLength();
            }
            const int64_t native = NativePixelBytes(module);
            if (native < 0) return top ? "the image header is incomplete" : "an icon image's header is incomplete";
            if (top) {
                std::string why = EncapsulatedPixelDataMisfit(module, static_cast<int64_t>(seq->card()) - 1);
                if (!why.empty()) return why;
            }
            const uint64_t most = std::max(kDecodeFloor, stream * MostNativeBytesPerStreamByte(syntax, module.BitsAllocated));
            if (static_cast<uint64_t>(native) > most)
                return what + " compressed pixel data (" + std::to_string(stream) + " bytes) cannot hold the " +
                       std::to_string(module.Columns) + " x " + std::to_string(module.Rows) + " pixels in " +
                       std::to_string(module.Frames) + (module.Frames == 1 ? " frame" : " frames") +
                       " its header declares";
        }
    }
    for (unsigned long i = 0; i < item.card(); ++i) {
        DcmElement* el = item.getElement(i);
        if (el == nullptr || el->ident() != EVR_SQ) continue;
        auto* sequence = OFstatic_cast(DcmSequenceOfItems*, el);
        for (unsigned long k = 0; k < sequence->card(); ++k) {
            std::string why = PixelsRefusal(*sequence->getItem(k), syntax, false);
            if (!why.empty()) return why;
        }
    }
    return "";
}

// A multi-frame image's compressed pixel data cut down to its first frame, for a picture that
// shows no other: the decode then costs one frame, not hundreds. The first frame's fragments are
// known when each frame is one fragment, or from a Basic Offset Table whose every offset starts a
// fragment; otherwise the data stay whole and every frame is decoded, as the frames' bounds are
// the decoder's to find. Native data and the pixel data nested in sequences (an icon's) stay.
void KeepFirstFrameOnly(DcmDataset& ds) {
    Sint32 frames = 1;
    if (ds.findAndGetSint32(DCM_NumberOfFrames, frames).bad() || frames < 2) return;
    DcmElement* el = nullptr;
    if (ds.findAndGetElement(DCM_PixelData, el).bad() || el == nullptr) return;
    auto* pixelData = OFstatic_cast(DcmPixelData*, el);
    E_TransferSyntax key = EXS_Unknown;
    const DcmRepresentationParameter* param = nullptr;
    pixelData->getOriginalRepresentationKey(key, param);
    DcmPixelSequence* seq = nullptr;
    if (pixelData->getEncapsulatedRepresentation(key, param, seq).bad() || seq == nullptr || seq->card() < 2) return;
    DcmPixelItem* table = nullptr;
    if (seq->getItem(table, 0).bad() || table == nullptr) return;
    const unsigned long fragments = seq->card() - 1;
    unsigned long keep = 0;  // the first frame's fragments
    if (fragments == static_cast<unsigned long>(frames)) {
        keep = 1;
    } else {
        Uint8* bytes = nullptr;
        if (uint64_t{table->getLength()} != 4 * uint64_t(frames) || table->getUint8Array(bytes).bad() || bytes == nullptr)
            return;
        auto offset = [&](Sint32 frame) {
            const Uint8* b = bytes + 4 * frame;
            return Uint32(b[0]) | Uint32(b[1]) << 8 | Uint32(b[2]) << 16 | Uint32(b[3]) << 24;
        };
        // The first frame at the first fragment, and each offset on the start of a fragment, in order.
        if (offset(0) != 0) return;
        Sint32 frame = 0;
        uint64_t position = 0;
        for (unsigned long i = 1; i <= fragments && frame < frames; ++i) {
            if (position == offset(frame)) {
                if (frame == 1) keep = i - 1;
                ++frame;
            } else if (position > offset(frame)) {
                return;
            }
            DcmPixelItem* item = nullptr;
            if (seq->getItem(item, i).bad() || item == nullptr) return;
            position += 8 + uint64_t(item->getLength());
        }
        if (frame != frames || keep == 0) return;
    }
    while (seq->card() > keep + 1) {
        DcmPixelItem* item = nullptr;
        if (seq->remove(item, seq->card() - 1).bad() || item == nullptr) return;
        delete item;
    }
    // An empty table: one frame needs none.
    table->putUint8Array(nullptr, 0);
    ds.putAndInsertString(DCM_NumberOfFrames, "1");
}

}  // namespace

void TArchiveServer::IndexFolder() {
    std::vector<std::pair<std::string, fs::path>> files;  // path below the folder, path
    std::error_code ec;
    const fs::path root(folder_);
    fs::recursive_directory_iterator walk(root, fs::directory_options::skip_permission_denied, ec);
    for (; !ec && walk != fs::recursive_directory_iterator(); walk.increment(ec)) {
        const fs::directory_entry& entry = *walk;
        const std::string relative = entry.path().lexically_relative(root).generic_string();
        std::error_code typeError;
        if (entry.is_directory(typeError)) {
            if (walk.depth() == 0 && OwnFolder(relative)) walk.disable_recursion_pending();
            continue;
        }
        if (walk.depth() == 0 && OwnFile(relative)) continue;
        if (!entry.is_regular_file(typeError)) {
            leftOut_.push_back({relative, "not a regular file"});
            continue;
        }
        files.emplace_back(relative, entry.path());
    }
    if (ec) leftOut_.push_back({"", "the folder could not be walked to its end: " + ec.message()});
    // Path order decides which of two files with one SOP Instance UID is served, whatever order
    // the file system lists them in.
    std::sort(files.begin(), files.end());
    for (const auto& [relative, path] : files) {
        std::string reason;
        if (!IndexFile(path, reason)) leftOut_.push_back({relative, reason});
    }
    std::sort(leftOut_.begin(), leftOut_.end(), [](const TLeftOut& a, const TLeftOut& b) { return a.File < b.File; });
}

bool TArchiveServer::IndexFile(const fs::path& path, std::string& reason) {
    if (::access(path.c_str(), R_OK) != 0) {
        reason = std::string("cannot be read: ") + std::strerror(errno);
        return false;
    }
    if (!NestingReadable(path, reason)) return false;
    DcmFileFormat file;
    // Only the header is needed: large values stay on disk.
    const OFCondition cond = file.loadFile(path.c_str(), EXS_Unknown, EGL_noChange, 256);
    if (cond.bad()) {
        reason = NotReadReason(path, cond);
        return false;
    }
    DcmDataset& ds = *file.getDataset();
    ReadUnknownByDictionary(ds, ds.getOriginalXfer(), 64 * 1024);
    if (ds.tagExists(DCM_DirectoryRecordSequence)) {
        reason = "a DICOMDIR (the index of an export, no image of its own)";
        return false;
    }
    TIndexedImage image;
    image.SopUid = Text(ds, DCM_SOPInstanceUID);
    if (image.SopUid.empty()) {
        reason = "no SOP Instance UID";
        return false;
    }
    if (!IsUid(image.SopUid)) {
        reason = "the SOP Instance UID \"" + PageValue(image.SopUid) + "\" is no valid UID";
        return false;
    }
    if (const auto seen = files_.find(image.SopUid); seen != files_.end()) {
        const fs::path first(seen->second);
        reason = "the same SOP Instance UID " + image.SopUid + " as " +
                 first.lexically_relative(fs::path(folder_)).generic_string() + ", which is served";
        return false;
    }
    image.File = path.string();
    files_[image.SopUid] = image.File;
    if (Reencodable(ds)) reencodable_.insert(image.SopUid);
    image.StudyUid = Text(ds, DCM_StudyInstanceUID);
    image.SeriesUid = Text(ds, DCM_SeriesInstanceUID);
    if (!IsUid(image.StudyUid) || !IsUid(image.SeriesUid)) {
        // Served by its UID, but no study or series can hold it on the page.
        const bool study = !IsUid(image.StudyUid);
        const std::string& value = study ? image.StudyUid : image.SeriesUid;
        reason = std::string(value.empty() ? "no " : "no valid ") + (study ? "Study" : "Series") +
                 " Instance UID (served as " + image.SopUid + ", but not on the page)";
        return false;
    }
    bool converted = false;
    image.StudyDescription = PageValue(DescriptionText(ds, DCM_StudyDescription, converted));
    image.SeriesDescription = PageValue(DescriptionText(ds, DCM_SeriesDescription, converted));
    image.Frames = std::max(1, Number(ds, DCM_NumberOfFrames, 1));
    image.SeriesNumber = Number(ds, DCM_SeriesNumber, 0);
    image.InstanceNumber = Number(ds, DCM_InstanceNumber, 0);
    images_.push_back(std::move(image));
    return true;
}

std::string TArchiveServer::Summary() const {
    std::set<std::string> studies, series;
    for (const TIndexedImage& image : images_) {
        studies.insert(image.StudyUid);
        series.insert(image.SeriesUid);
    }
    auto count = [](size_t n, const char* one, const char* many) {
        return std::to_string(n) + " " + (n == 1 ? one : many);
    };
    return count(images_.size(), "file", "files") + " in " + count(series.size(), "series", "series") + " of " +
           count(studies.size(), "study", "studies");
}

const std::string& TArchiveServer::SessionPage() {
    static const std::string page =
        "<html><head><title>Session expired</title></head><body><p>Your session has ended. "
        "Please log in again.</p></body></html>\n";
    return page;
}

TArchiveServer::TArchiveServer(std::string folder) : folder_(std::move(folder)), sessionId_(NewSessionId()) {
    std::error_code ec;
    IndexFolder();
    std::sort(images_.begin(), images_.end(), [](const TIndexedImage& a, const TIndexedImage& b) {
        return std::tie(a.StudyUid, a.SeriesNumber, a.SeriesUid, a.InstanceNumber, a.SopUid) <
               std::tie(b.StudyUid, b.SeriesNumber, b.SeriesUid, b.InstanceNumber, b.SopUid);
    });
    reports_ = std::make_unique<TReportService>(folder_);
    reports_->SetOnStored([this](const std::string& uid, const std::string& file) {
        std::lock_guard<std::mutex> lock(mutex_);
        files_[uid] = file;
    });
    // The page's own user may write reports, with one template to start from; further users come
    // from the folder ("sid login database right" lines).
    reports_->AddUser({sessionId_, "demo", "demo", true});
    reports_->AddTemplate("demo", "Normal CT head",
                          {PlainTextToRtf("Headache."), PlainTextToRtf("Exclusion of bleeding."),
                           PlainTextToRtf("No intracranial haemorrhage. Ventricles of normal width."),
                           PlainTextToRtf("Normal CT of the head."), ""});
    // The report service's users, when the folder names them ("sid login database right" lines).
    if (fs::exists(folder_ + "/report-users.txt", ec)) reports_->LoadUsers(folder_ + "/report-users.txt");
}

std::string TArchiveServer::PageText() const {
    std::string study, series, sop, studyDesc, seriesDesc, frames;
    for (const TIndexedImage& image : images_) {
        study += image.StudyUid + "@#";
        series += image.SeriesUid + "@#";
        sop += image.SopUid + "@#";
        studyDesc += image.StudyDescription + "@#";
        seriesDesc += image.SeriesDescription + "@#";
        frames += std::to_string(image.Frames) + "@#";
    }
    std::string page;
    auto put = [&page](const char* name, const std::string& value) { page += std::string(name) + "\t" + value + "\n"; };
    put("ServerURL", BaseUrl());
    put("Alias", kPageAlias);
    put("Username", "demo");
    put("Login", "demo");
    put("SID", sessionId_);
    put("Database", "demo");
    put("Compression", "true");
    put("CanCreateReports", "true");
    put("ShowDebugLog", "false");
    put("LoadStudy", study);
    put("LoadSeries", series);
    put("LoadImageUID", sop);
    put("LoadDescStudy", studyDesc);
    put("LoadDesc", seriesDesc);
    put("NumFrames", frames);
    put("SetImageCount", std::to_string(images_.size()));
    return page;
}

TArchiveServer::~TArchiveServer() { Stop(); }

std::string TArchiveServer::BaseUrl() const {
    return (tlsCert_.empty() ? "http://127.0.0.1:" : "https://127.0.0.1:") + std::to_string(port_);
}

void TArchiveServer::UseTls(std::string certFile, std::string keyFile) {
    tlsCert_ = std::move(certFile);
    tlsKey_ = std::move(keyFile);
}

void TArchiveServer::SetRedirectBase(std::string baseUrl) {
    std::lock_guard<std::mutex> lock(mutex_);
    redirectBase_ = std::move(baseUrl);
}

size_t TArchiveServer::IndexedCount() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return files_.size();
}

std::string TArchiveServer::FileOf(const std::string& uid) const {
    std::lock_guard<std::mutex> lock(mutex_);
    const auto it = files_.find(uid);
    return it == files_.end() ? std::string() : it->second;
}

std::string TArchiveServer::OtherFileOf(const std::string& uid) const {
    if (images_.empty()) return {};
    size_t at = 0;
    while (at < images_.size() && images_[at].SopUid != uid) ++at;
    return images_[(at + 1) % images_.size()].File;
}

bool TArchiveServer::Start(int port, std::string* error) {
    if (server_) return true;
    if (tlsCert_.empty()) server_ = std::make_unique<httplib::Server>();
    else server_ = std::make_unique<httplib::SSLServer>(tlsCert_.c_str(), tlsKey_.c_str());
    if (!server_->is_valid()) {
        if (error != nullptr) *error = "cannot read the TLS certificate or key";
        server_.reset();
        return false;
    }
    server_->set_keep_alive_max_count(100000);
    server_->set_keep_alive_timeout(30);
    Routes();
    if (port == 0) {
        port_ = server_->bind_to_any_port("127.0.0.1");
    } else {
        port_ = server_->bind_to_port("127.0.0.1", port) ? port : -1;
    }
    if (port_ <= 0) {
        if (error != nullptr) *error = "cannot listen on 127.0.0.1";
        server_.reset();
        port_ = 0;
        return false;
    }
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = false;
    }
    auto ended = std::make_shared<std::atomic<bool>>(false);
    thread_ = std::thread([this, ended] {
        server_->listen_after_bind();
        ended->store(true);
    });
    // The server's stop() does nothing until its accept loop runs, so a Stop() right after Start()
    // would leave the loop running and the join waiting for ever: return only once it listens.
    while (!server_->is_running() && !ended->load())
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return true;
}

void TArchiveServer::Stop() {
    if (!server_) return;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = true;
    }
    released_.notify_all();
    server_->stop();
    if (thread_.joinable()) thread_.join();
    server_.reset();
}

void TArchiveServer::SetFault(const std::string& endpoint, const std::string& uid, TFault fault, int count) {
    std::lock_guard<std::mutex> lock(mutex_);
    faults_[{endpoint, uid}] = Fault{fault, count};
}

void TArchiveServer::ClearFaults() {
    std::lock_guard<std::mutex> lock(mutex_);
    faults_.clear();
    releasedFlag_ = false;
}

void TArchiveServer::Release() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        releasedFlag_ = true;
    }
    released_.notify_all();
}

void TArchiveServer::RequireSession(const std::string& name, const std::string& value) {
    std::lock_guard<std::mutex> lock(mutex_);
    sessionName_ = name;
    sessionValue_ = value;
}

std::vector<TRequestRecord> TArchiveServer::Requests() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return requests_;
}

void TArchiveServer::ClearRequests() {
    std::lock_guard<std::mutex> lock(mutex_);
    requests_.clear();
    imageRequests_ = 0;
}

size_t TArchiveServer::ImageRequestCount() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return imageRequests_;
}

size_t TArchiveServer::EncodeCount() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return encodeCount_;
}

size_t TArchiveServer::DecodeCount() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return decodeCount_;
}

void TArchiveServer::SetDecodeHook(std::function<void(const std::string& uid)> hook) {
    std::lock_guard<std::mutex> lock(mutex_);
    decodeHook_ = std::move(hook);
}

TFault TArchiveServer::TakeFault(const std::string& endpoint, const std::string& uid) {
    std::lock_guard<std::mutex> lock(mutex_);
    for (const std::string& key : {uid, std::string()}) {
        auto it = faults_.find({endpoint, key});
        if (it == faults_.end() || it->second.remaining == 0) continue;
        if (it->second.remaining > 0) --it->second.remaining;
        return it->second.fault;
    }
    return TFault::None;
}

std::shared_ptr<std::mutex> TArchiveServer::WorkLock(const std::string& kind, const std::string& uid) {
    std::lock_guard<std::mutex> lock(mutex_);
    std::shared_ptr<std::mutex>& work = workLocks_[{kind, uid}];
    if (!work) work = std::make_shared<std::mutex>();
    return work;
}

void TArchiveServer::PictureBegins(const std::string& uid) {
    std::function<void(const std::string&)> hook;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        ++decodeCount_;
        hook = decodeHook_;
    }
    if (hook) hook(uid);
}

bool TArchiveServer::Compressed(const std::string& uid, std::string& bytes, std::string& error) {
    bool reencode = false;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        reencode = reencodable_.count(uid) != 0;
    }
    // Compressed files, reports, documents and whatever else DCMTK's encoder would change go out
    // as stored: what the user sees is what the viewer does with the file.
    if (!reencode) return ReadWhole(FileOf(uid), bytes);
    // One encoding per UID; other images' answers never wait for it.
    const std::shared_ptr<std::mutex> work = WorkLock("encode", uid);
    std::lock_guard<std::mutex> workLock(*work);
    {
        std::lock_guard<std::mutex> lock(mutex_);
        const auto it = encoded_.find(uid);
        if (it != encoded_.end()) {
            bytes = *it->second;
            return true;
        }
    }
    RegisterCodecs();
    DcmFileFormat file;
    OFCondition cond = file.loadFile(FileOf(uid).c_str());
    if (cond.good()) ReadUnknownByDictionary(*file.getDataset(), file.getDataset()->getOriginalXfer(), 0xFFFFFFFEu);
    // Pixel data that cannot hold the image go out as stored, for the viewer to refuse in its own
    // words; the encoder never sees them.
    if (cond.good() && !PixelsRefusal(*file.getDataset(), Text(*file.getMetaInfo(), DCM_TransferSyntaxUID)).empty())
        return ReadWhole(FileOf(uid), bytes);
    if (cond.good()) PictureBegins(uid);
    DJ_RPLossless params;  // process 14, first-order prediction
    if (cond.good()) cond = file.getDataset()->chooseRepresentation(EXS_JPEGProcess14SV1, &params);
    if (cond.good() && !file.getDataset()->canWriteXfer(EXS_JPEGProcess14SV1))
        cond = makeOFCondition(0, 1, OF_error, "no lossless JPEG representation");
    const std::string temp = (fs::temp_directory_path() / ("vexarchive-" + std::to_string(::getpid()) + "-" + uid)).string();
    if (cond.good()) cond = file.saveFile(temp.c_str(), EXS_JPEGProcess14SV1);
    const bool encoded = cond.good() && ReadWhole(temp, bytes);
    ::unlink(temp.c_str());
    if (!encoded) {
        // The file as stored is still an answer the viewer can read.
        error.clear();
        return ReadWhole(FileOf(uid), bytes);
    }
    std::lock_guard<std::mutex> lock(mutex_);
    encoded_[uid] = std::make_shared<const std::string>(bytes);
    ++encodeCount_;
    return true;
}

bool TArchiveServer::Thumbnail(const std::string& uid, std::string& bytes, std::string& error) {
    const std::string stored = folder_ + "/thumbs/" + uid + ".jpg";
    if (fs::is_regular_file(stored)) return ReadWhole(stored, bytes);
    // One decode per UID; other images' thumbnails never wait for it.
    const std::shared_ptr<std::mutex> work = WorkLock("thumbnail", uid);
    std::lock_guard<std::mutex> workLock(*work);
    {
        std::lock_guard<std::mutex> lock(mutex_);
        const auto it = thumbs_.find(uid);
        if (it != thumbs_.end()) {
            bytes = *it->second;
            return true;
        }
    }
    RegisterCodecs();
    // The file read and expanded as "dicom.dll" does it for the viewer (JPEG 2000, JPEG-LS, 1-bit
    // RLE and deflated frames by its own decoders): the thumbnail is the image the viewer shows.
    dicomlib::TNativeFile native;
    if (!native.Load(FileOf(uid).c_str())) {
        error = native.Error();
        return false;
    }
    DcmDataset& ds = *native.File().getDataset();
    ReadUnknownByDictionary(ds, native.Xfer(), 0xFFFFFFFEu);
    // Judged before anything is reserved for the pixels: a file that cannot hold them is refused
    // at once, in the viewer's words, and costs no more than its own bytes.
    error = PixelsRefusal(ds, Text(*native.File().getMetaInfo(), DCM_TransferSyntaxUID));
    if (!error.empty()) return false;
    // The picture is of the first frame: where the pixel data say where it ends, the others are
    // never decoded.
    KeepFirstFrameOnly(ds);
    PictureBegins(uid);
    if (!native.Convert()) {
        error = native.Error();
        return false;
    }
    // The first frame, as the picture shows it (the others were left out above where the pixel
    // data tell where they begin, or were decoded and are not put through the display pipeline).
    DicomImage image(&native.File(), native.Xfer(), 0UL, 0UL, 1UL);
    if (image.getStatus() != EIS_Normal) {
        error = DicomImage::getString(image.getStatus());
        return false;
    }
    std::unique_ptr<DicomImage> small(image.createScaledImage(64UL, 64UL, 1, 1));
    if (!small) {
        error = "cannot scale the image";
        return false;
    }
    small->setMinMaxWindow();
    DiJPEGPlugin plugin;
    plugin.setQuality(85);
    FILE* f = std::tmpfile();
    if (f == nullptr || !small->writePluginFormat(&plugin, f)) {
        if (f != nullptr) std::fclose(f);
        error = "cannot write the picture";
        return false;
    }
    std::fflush(f);
    const long size = std::ftell(f);
    std::rewind(f);
    bytes.resize(size > 0 ? static_cast<size_t>(size) : 0);
    const size_t got = bytes.empty() ? 0 : std::fread(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
    if (got != bytes.size() || bytes.empty()) {
        error = "cannot read the picture";
        return false;
    }
    std::lock_guard<std::mutex> lock(mutex_);
    thumbs_[uid] = std::make_shared<const std::string>(bytes);
    return true;
}

void TArchiveServer::Routes() {
    auto serve = [this](const httplib::Request& req, httplib::Response& res, const std::string& endpoint,
                        const std::string& uid, const std::function<bool(std::string&, std::string&)>& body,
                        const std::string& contentType) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            requests_.push_back({req.target, req.get_header_value("Cookie"), req.get_header_value("User-Agent"),
                                 req.remote_port});
            if (endpoint == kViewer) ++imageRequests_;
        }
        bool sessionMissing = false;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (!sessionName_.empty()) {
                const std::string cookies = req.get_header_value("Cookie");
                const std::string wanted = sessionName_ + "=" + sessionValue_;
                sessionMissing = true;
                size_t pos = 0;
                while (pos <= cookies.size()) {
                    size_t end = cookies.find(';', pos);
                    if (end == std::string::npos) end = cookies.size();
                    std::string item = cookies.substr(pos, end - pos);
                    while (!item.empty() && item.front() == ' ') item.erase(0, 1);
                    if (item == wanted) sessionMissing = false;
                    pos = end + 1;
                }
            }
        }
        if (sessionMissing) {
            res.set_content(SessionPage(), "text/html");
            return;
        }
        const TFault fault = TakeFault(endpoint, uid);
        switch (fault) {
            case TFault::NotFound: res.status = 404; res.set_content("not found\n", "text/plain"); return;
            case TFault::ServerError: res.status = 500; res.set_content("internal error\n", "text/plain"); return;
            case TFault::Html: res.set_content(SessionPage(), "text/html"); return;
            case TFault::HtmlAfterBlanks: res.set_content("\xEF\xBB\xBF \r\n\t\r\n" + SessionPage(), "text/html"); return;
            case TFault::NotDicom: res.set_content(std::string(2000, 'x') + "this is no DICOM file", "application/octet-stream"); return;
            case TFault::Empty: res.set_content("", "application/octet-stream"); return;
            case TFault::Redirect: res.set_redirect(BaseUrl() + req.target, 302); return;
            case TFault::RedirectAway: {
                std::lock_guard<std::mutex> lock(mutex_);
                res.set_redirect(redirectBase_ + req.target, 302);
                return;
            }
            case TFault::ManyScans: res.set_content(ManyScanJpeg(), "image/jpeg"); return;
            case TFault::LongLabel: res.set_content(LongLabelScript(), "text/plain"); return;
            case TFault::Held: {
                std::unique_lock<std::mutex> lock(mutex_);
                released_.wait(lock, [this] { return releasedFlag_ || stopping_; });
                break;
            }
            case TFault::Huge: {
                res.set_content_provider(
                    size_t{3} << 30, "application/octet-stream",
                    [](size_t, size_t, httplib::DataSink& sink) {
                        static const std::string zeros(64 * 1024, '\0');
                        return sink.write(zeros.data(), zeros.size());
                    });
                return;
            }
            case TFault::Endless:
            case TFault::EndlessError: {
                if (fault == TFault::EndlessError) res.status = 500;
                const char fill = fault == TFault::Endless ? '\0' : 'e';
                res.set_content_provider(fault == TFault::Endless ? "application/octet-stream" : "text/plain",
                                         [this, fill](size_t, httplib::DataSink& sink) {
                                             {
                                                 std::unique_lock<std::mutex> lock(mutex_);
                                                 if (released_.wait_for(lock, std::chrono::milliseconds(50),
                                                                        [this] { return stopping_; }))
                                                     return false;
                                             }
                                             const std::string chunk(64 * 1024, fill);
                                             return sink.write(chunk.data(), chunk.size());
                                         });
                return;
            }
            case TFault::HugeUnannounced: {
                res.set_content_provider("application/octet-stream", [](size_t offset, httplib::DataSink& sink) {
                    static const std::string zeros(64 * 1024, '\0');
                    if (offset >= (size_t{9} << 20)) {
                        sink.done();
                        return true;
                    }
                    return sink.write(zeros.data(), zeros.size());
                });
                return;
            }
            default: break;
        }
        std::string bytes, error;
        if (fault == TFault::OtherImage && endpoint == kViewer && !OtherFileOf(uid).empty()) {
            if (!ReadWhole(OtherFileOf(uid), bytes)) {
                res.status = 404;
                res.set_content("not found\n", "text/plain");
                return;
            }
        } else if (!body(bytes, error)) {
            res.status = 404;
            res.set_content(error.empty() ? "not found\n" : error + "\n", "text/plain");
            return;
        }
        auto data = std::make_shared<const std::string>(std::move(bytes));
        if (fault == TFault::CookieHuge) {
            for (int i = 0; i < 3; ++i)
                res.headers.emplace("Set-Cookie", "huge" + std::to_string(i) + "=" + std::string(99 * 1000, 'h') +
                                                      "; Path=/; Expires=Sat, 01-Nov-2107 00:00:00 GMT");
        } else if (fault == TFault::CookieMany) {
            // Fresh names on every answer, so the store only grows if nothing bounds it.
            static std::atomic<int> serial{0};
            const int first = serial.fetch_add(3000);
            for (int i = 0; i < 3000; ++i)
                res.headers.emplace("Set-Cookie", "many" + std::to_string(first + i) +
                                                      "=1; Path=/; Expires=Sat, 01-Nov-2107 00:00:00 GMT");
        }
        switch (fault) {
            case TFault::Truncated:
                res.set_content(data->substr(0, data->size() / 2), contentType);
                return;
            case TFault::CutAtElement:
                res.set_content(data->substr(0, ElementCut(*data)), contentType);
                return;
            case TFault::ExtraAnswer: {
                const int clientPort = req.remote_port;
                res.set_content_provider(
                    data->size(), contentType,
                    [this, data, contentType, clientPort](size_t offset, size_t length, httplib::DataSink& sink) {
                        if (!sink.write(data->data() + offset, length)) return false;
                        if (offset + length < data->size()) return true;
                        // The body is out: the second answer waits for the client's next request
                        // on this connection (a client that checks for stray bytes before it
                        // reuses a connection sees none), then goes ahead of that request's answer.
                        const int fd = ConnectionSocket(port_, clientPort);
                        for (int waited = 0; fd >= 0 && waited < 3000; waited += 50) {
                            {
                                std::lock_guard<std::mutex> lock(mutex_);
                                if (stopping_) return true;
                            }
                            pollfd p{fd, POLLIN, 0};
                            if (::poll(&p, 1, 50) <= 0) continue;
                            const std::string head = "HTTP/1.1 200 OK\r\nContent-Type: " + contentType +
                                                     "\r\nContent-Length: " + std::to_string(data->size()) + "\r\n\r\n";
                            return sink.write(head.data(), head.size()) && sink.write(data->data(), data->size());
                        }
                        return true;
                    });
                return;
            }
            case TFault::LengthShort:
                res.set_content_provider(data->size() / 2, contentType,
                                         [data](size_t offset, size_t, httplib::DataSink& sink) {
                                             if (offset > 0) return true;
                                             return sink.write(data->data(), data->size());
                                         });
                return;
            case TFault::LengthLong:
                res.set_content_provider(data->size() + 1000, contentType,
                                         [data](size_t offset, size_t, httplib::DataSink& sink) {
                                             if (offset >= data->size()) return false;  // drop the connection
                                             return sink.write(data->data() + offset, data->size() - offset);
                                         });
                return;
            case TFault::Reset:
                res.set_content_provider(data->size(), contentType,
                                         [data](size_t offset, size_t, httplib::DataSink& sink) {
                                             if (offset > 0) return false;
                                             return sink.write(data->data(), std::min<size_t>(64, data->size()));
                                         });
                return;
            case TFault::LengthAbsent:
                res.set_header("Connection", "close");
                res.set_content_provider(contentType, [data](size_t offset, httplib::DataSink& sink) {
                    // Closing the connection is what ends the body.
                    if (offset >= data->size()) return false;
                    return sink.write(data->data() + offset, std::min<size_t>(32768, data->size() - offset));
                });
                return;
            case TFault::Trickle:
            case TFault::TrickleSlow:
            case TFault::Slow: {
                // 16 bytes every 20 ms, 2 bytes a second, or 1 KiB every 20 ms.
                const bool slow = fault == TFault::TrickleSlow;
                const size_t step = slow ? 2 : fault == TFault::Slow ? 1024 : 16;
                const auto pause = std::chrono::milliseconds(slow ? 1000 : 20);
                res.set_content_provider(data->size(), contentType,
                                         [this, data, step, pause](size_t offset, size_t, httplib::DataSink& sink) {
                                             {
                                                 std::unique_lock<std::mutex> lock(mutex_);
                                                 if (released_.wait_for(lock, pause, [this] { return stopping_; }))
                                                     return false;
                                             }
                                             return sink.write(data->data() + offset,
                                                               std::min<size_t>(step, data->size() - offset));
                                         });
                return;
            }
            case TFault::Stall:
                res.set_content_provider(data->size(), contentType,
                                         [this, data](size_t offset, size_t, httplib::DataSink& sink) {
                                             if (offset == 0) return sink.write(data->data(), data->size() / 2);
                                             std::unique_lock<std::mutex> lock(mutex_);
                                             while (!releasedFlag_ && !stopping_) {
                                                 released_.wait_for(lock, std::chrono::milliseconds(50));
                                                 if (!sink.is_writable()) return false;
                                             }
                                             return false;
                                         });
                return;
            default:
                res.set_content_provider(data->size(), contentType,
                                         [data](size_t offset, size_t length, httplib::DataSink& sink) {
                                             return sink.write(data->data() + offset, length);
                                         });
                return;
        }
    };

    server_->Get("/vex.page", [this](const httplib::Request& req, httplib::Response& res) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            requests_.push_back({req.target, req.get_header_value("Cookie"), req.get_header_value("User-Agent"),
                                 req.remote_port});
        }
        // A session cookie (no expiry), as a PHP archive sets when the user logs in.
        res.set_header("Set-Cookie", "PHPSESSID=" + sessionId_ + "; Path=/; HttpOnly");
        res.set_content(PageText(), "text/plain; charset=utf-8");
    });
    // The viewer's endpoints answer at the root and under the page's alias.
    const std::string alias = std::string("(?:") + kPageAlias + ")?";
    server_->Get(alias + "/viewer.php", [this, serve](const httplib::Request& req, httplib::Response& res) {
        const std::string uid = req.get_param_value("uid");
        const bool compress = req.get_param_value("compression") == "1";
        serve(req, res, kViewer, uid,
              [this, uid, compress](std::string& bytes, std::string& error) {
                  if (!IsUid(uid) || FileOf(uid).empty()) return false;
                  if (compress) return Compressed(uid, bytes, error);
                  return ReadWhole(FileOf(uid), bytes);
              },
              "application/dicom");
    });
    server_->Get(alias + "/getThumbnail.php", [this, serve](const httplib::Request& req, httplib::Response& res) {
        const std::string uid = req.get_param_value("uid");
        serve(req, res, kThumbnail, uid,
              [this, uid](std::string& bytes, std::string& error) {
                  if (!IsUid(uid) || FileOf(uid).empty()) return false;
                  return Thumbnail(uid, bytes, error);
              },
              "image/jpeg");
    });
    server_->Get(alias + "/getOverlay.php", [this, serve](const httplib::Request& req, httplib::Response& res) {
        serve(req, res, kOverlay, "",
              [this](std::string& bytes, std::string&) {
                  return ReadWhole(folder_ + "/OverlayMapping.script", bytes);
              },
              "text/plain");
    });
    server_->Post("/cgi-bin/DataSnap.exe/soap/ISoapDataService", [this](const httplib::Request& req,
                                                                          httplib::Response& res) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            requests_.push_back({req.target, req.get_header_value("Cookie"), req.get_header_value("User-Agent"),
                                 req.remote_port});
        }
        const TFault fault = TakeFault(kReport, "");
        if (fault == TFault::ManyElements || fault == TFault::ElementsOverCap) {
            // Made once: every call of the dialog (opening and closing) meets the fault.
            static const std::string within = ManyElementsAnswer((size_t{16} << 20) - 1024);
            static const std::string over = ManyElementsAnswer(size_t{17} << 20);
            res.set_content(fault == TFault::ManyElements ? within : over, "text/xml; charset=utf-8");
            return;
        }
        const TReportAnswer answer = reports_->Handle(req.body, req.get_header_value("Cookie"));
        res.status = answer.Status;
        if (!answer.SetCookie.empty()) res.set_header("Set-Cookie", answer.SetCookie + "; Path=/; HttpOnly");
        res.set_content(answer.Body, answer.ContentType);
    });
    server_->Get(alias + R"(/Ve-X/([A-Za-z.]+))", [this, serve](const httplib::Request& req, httplib::Response& res) {
        const std::string name = req.matches[1];
        serve(req, res, kSupport, name,
              [this, name](std::string& bytes, std::string&) {
                  for (const char* allowed : kSupportNames)
                      if (name == allowed) return ReadWhole(folder_ + "/Ve-X/" + name, bytes);
                  return false;
              },
              "application/octet-stream");
    });
}

}  // namespace vex::archive
