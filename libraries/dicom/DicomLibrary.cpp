// The outside DICOM library "dicom.dll" on DCMTK: the dataset object and the two C exports.

#include <fcntl.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cerrno>
#include <cstring>
#include <exception>
#include <memory>
#include <mutex>
#include <thread>
#include <string>
#include <vector>

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dccodec.h>
#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmdata/dcfilefo.h>
#include <dcmtk/dcmdata/dcistrmf.h>
#include <dcmtk/dcmdata/dcostrmf.h>
#include <dcmtk/dcmdata/dcwcache.h>
#include <dcmtk/dcmdata/dcmetinf.h>
#include <dcmtk/dcmdata/dcpixel.h>
#include <dcmtk/dcmdata/dcpixseq.h>
#include <dcmtk/dcmdata/dcpxitem.h>
#include <dcmtk/dcmdata/dcrledrg.h>
#include <dcmtk/dcmdata/dcxfer.h>
#include <dcmtk/dcmjpeg/djdecode.h>
#include <dcmtk/oflog/appender.h>
#include <dcmtk/oflog/logger.h>
#include <dcmtk/oflog/spi/logevent.h>

#include "libraries/dicom/DatasetScan.h"
#include "libraries/dicom/Deflated.h"
#include "libraries/dicom/DicomLibraryApi.h"
#include "libraries/dicom/DicomText.h"
#include "libraries/dicom/FrameDecoders.h"
#include "libraries/dicom/SrHtml.h"
#include "ViewerPlugin/text/Text.h"

#define VEX_EXPORT extern "C" __attribute__((visibility("default")))

namespace vex::dicomlib {
namespace {

// The system's words for an error number with its name, which does not depend on the language:
// "No space left on device (ENOSPC)". The viewer tells a store that cannot take a file from an
// image's own fault by the name.
std::string ErrnoText(int error) {
    const char* name = ::strerrorname_np(error);
    return std::string(std::strerror(error)) + " (" + (name != nullptr ? name : "errno " + std::to_string(error)) + ")";
}

// The calling thread's cancel flag (SetCancelFlag): its loads, conversions and saves stop at the
// next piece of 1 MiB read or written, or the next frame decoded, once the flag is set. A thread
// that never set one is never stopped.
thread_local const std::atomic<bool>* t_cancel = nullptr;

bool Cancelled() { return t_cancel != nullptr && t_cancel->load(std::memory_order_relaxed); }

constexpr offile_off_t kPiece = offile_off_t{1} << 20;
const OFConditionConst kCancelledConst(OFM_dcmdata, 0x7ff0, OF_error, "Cancelled by the caller");
const OFCondition kCancelled(kCancelledConst);

// A file read in pieces, with a look at the cancel flag before each: a value of hundreds of
// megabytes is no single call. Once cancelled it reports an error and the end of the stream, so
// DCMTK's parse ends at once.
class CancellableProducer final : public DcmFileProducer {
public:
    explicit CancellableProducer(const char* fileName) : DcmFileProducer(OFFilename(fileName)) {}
    OFBool good() const override { return !Cancelled() && DcmFileProducer::good(); }
    OFCondition status() const override { return Cancelled() ? kCancelled : DcmFileProducer::status(); }
    OFBool eos() override { return Cancelled() || DcmFileProducer::eos(); }
    offile_off_t avail() override { return Cancelled() ? 0 : DcmFileProducer::avail(); }
    offile_off_t read(void* buf, offile_off_t buflen) override {
        offile_off_t total = 0;
        while (total < buflen && !Cancelled()) {
            const offile_off_t n = DcmFileProducer::read(static_cast<char*>(buf) + total, std::min(buflen - total, kPiece));
            if (n <= 0) break;
            total += n;
        }
        return total;
    }
};

// Reads every value at once (no factory to load large ones later from the file), through the
// cancellable producer.
class CancellableInputStream final : public DcmInputStream {
public:
    explicit CancellableInputStream(const char* fileName) : DcmInputStream(&producer_), producer_(fileName) {}
    DcmInputStreamFactory* newFactory() const override { return nullptr; }

private:
    CancellableProducer producer_;
};

// The writing side: pieces of 1 MiB, none once cancelled.
class CancellableConsumer final : public DcmFileConsumer {
public:
    explicit CancellableConsumer(const char* fileName) : DcmFileConsumer(OFFilename(fileName)) {}
    OFBool good() const override { return !Cancelled() && DcmFileConsumer::good(); }
    OFCondition status() const override { return Cancelled() ? kCancelled : DcmFileConsumer::status(); }
    offile_off_t avail() const override { return Cancelled() ? 0 : DcmFileConsumer::avail(); }
    offile_off_t write(const void* buf, offile_off_t buflen) override {
        offile_off_t total = 0;
        while (total < buflen && !Cancelled()) {
            const offile_off_t n = DcmFileConsumer::write(static_cast<const char*>(buf) + total, std::min(buflen - total, kPiece));
            if (n <= 0) break;
            total += n;
        }
        return total;
    }
};

class CancellableOutputStream final : public DcmOutputStream {
public:
    explicit CancellableOutputStream(const char* fileName) : DcmOutputStream(&consumer_), consumer_(fileName) {}
    ~CancellableOutputStream() override { flush(); }

private:
    CancellableConsumer consumer_;
};

// Takes the writer's lock (an exclusive flock) on a temporary file just created; true when the
// name still holds that file.
bool HoldAsWriter(int fd, const std::string& name) {
    // On a file system without locks the file is written all the same; no clean-up can take
    // its lock there either, so none removes it.
    while (::flock(fd, LOCK_EX) != 0 && errno == EINTR) {
    }
    struct stat held {}, named {};
    return ::fstat(fd, &held) == 0 && ::lstat(name.c_str(), &named) == 0 && held.st_dev == named.st_dev &&
           held.st_ino == named.st_ino;
}

// The decoders DCMTK brings, registered while the library is loaded. Deregistered when it is
// unloaded so that DCMTK's codec list never points into unloaded code.
struct CodecRegistration {
    CodecRegistration() {
        DJDecoderRegistration::registerCodecs();
        DcmRLEDecoderRegistration::registerCodecs();
    }
    ~CodecRegistration() {
        DcmRLEDecoderRegistration::cleanup();
        DJDecoderRegistration::cleanup();
    }
} g_codecs;

// DCMTK's own log lines ("W: ...", "E: DcmSpecificCharacterSet: ...") go to the host's debug
// output, which the host hands over with SetDebugOutput right after loading; until then, and
// without a host, they go to stderr as DCMTK would write them.
std::atomic<VexDebugOutputFn> g_debugOutput{nullptr};

class DebugOutputAppender final : public dcmtk::log4cplus::Appender {
public:
    ~DebugOutputAppender() override { destructorImpl(); }
    void close() override {}

protected:
    void append(const dcmtk::log4cplus::spi::InternalLoggingEvent& event) override {
        const int level = event.getLogLevel();
        const char tag = level >= dcmtk::log4cplus::FATAL_LOG_LEVEL   ? 'F'
                         : level >= dcmtk::log4cplus::ERROR_LOG_LEVEL ? 'E'
                         : level >= dcmtk::log4cplus::WARN_LOG_LEVEL  ? 'W'
                         : level >= dcmtk::log4cplus::INFO_LOG_LEVEL  ? 'I'
                         : level >= dcmtk::log4cplus::DEBUG_LOG_LEVEL ? 'D'
                                                                      : 'T';
        const OFString& message = event.getMessage();
        std::string line(1, tag);
        line += ": ";
        line.append(message.c_str(), message.length());
        if (const VexDebugOutputFn out = g_debugOutput.load()) {
            out(line.c_str(), line.size());
        } else {
            line += '\n';
            std::fwrite(line.data(), 1, line.size(), stderr);
        }
    }
};

// Installed while the library is loaded: DCMTK's logger may outlive this code, so the appender
// is taken out again before the library goes away.
struct LogRouting {
    LogRouting() : appender(new DebugOutputAppender()) {
        dcmtk::log4cplus::Logger root = dcmtk::log4cplus::Logger::getRoot();
        root.removeAllAppenders();
        root.addAppender(appender);
    }
    ~LogRouting() { dcmtk::log4cplus::Logger::getRoot().removeAppender(appender); }
    dcmtk::log4cplus::SharedAppenderPtr appender;
} g_logRouting;

// A file's bytes, mapped read-only for the look before the parse.
struct MappedFile {
    explicit MappedFile(int fd) {
        struct stat st {};
        if (fd < 0 || ::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size <= 0) return;
        void* p = ::mmap(nullptr, static_cast<std::size_t>(st.st_size), PROT_READ, MAP_PRIVATE, fd, 0);
        if (p == MAP_FAILED) return;
        data = static_cast<const uint8_t*>(p);
        size = static_cast<uint64_t>(st.st_size);
    }
    ~MappedFile() {
        if (data != nullptr) ::munmap(const_cast<uint8_t*>(data), static_cast<std::size_t>(size));
    }
    MappedFile(const MappedFile&) = delete;
    MappedFile& operator=(const MappedFile&) = delete;
    const uint8_t* data = nullptr;
    uint64_t size = 0;
};

DatasetEncoding EncodingOf(E_TransferSyntax xfer) {
    if (xfer == EXS_LittleEndianImplicit) return DatasetEncoding::ImplicitLittle;
    if (xfer == EXS_BigEndianExplicit) return DatasetEncoding::ExplicitBig;
    return DatasetEncoding::ExplicitLittle;
}

constexpr uint64_t kMaxPixelBytes = 0xFFFFFFF0ull;  // an element value length is 32-bit

bool IsJpeg2000(E_TransferSyntax xfer) {
    return xfer == EXS_JPEG2000LosslessOnly || xfer == EXS_JPEG2000 ||
           xfer == EXS_JPEG2000MulticomponentLosslessOnly || xfer == EXS_JPEG2000Multicomponent;
}

// A decoder of our own for one kind of compressed frame.
struct FrameCodec {
    const char* name;
    bool (*startsFrame)(const std::string& fragment);  // the fragment begins a new frame
    bool (*decode)(const uint8_t* data, std::size_t size, const FrameLayout& layout, std::string& out, std::string& error);
    bool singleBit;  // decodes 1-bit frames (one byte a sample, packed afterwards)
};

bool StartsJpeg2000(const std::string& f) {
    return (f.size() >= 2 && uint8_t(f[0]) == 0xFF && uint8_t(f[1]) == 0x4F) ||
           (f.size() >= 8 && std::memcmp(f.data() + 4, "jP  ", 4) == 0);
}

bool StartsJpeg(const std::string& f) { return f.size() >= 2 && uint8_t(f[0]) == 0xFF && uint8_t(f[1]) == 0xD8; }

// The fragments of encapsulated pixel data (item 0, the offset table, left out), grouped into
// `frames` frames: one fragment each, all in one frame, or a new frame at each fragment that
// starts a stream.
std::vector<std::string> FrameStreams(DcmPixelSequence* seq, Sint32 frames, bool (*startsFrame)(const std::string&)) {
    std::vector<std::string> fragments;
    for (unsigned long i = 1; i < seq->card(); ++i) {
        DcmPixelItem* item = nullptr;
        if (seq->getItem(item, i).bad() || item == nullptr) continue;
        Uint8* bytes = nullptr;
        const Uint32 len = item->getLength();
        if (len > 0 && item->getUint8Array(bytes).good() && bytes != nullptr)
            fragments.emplace_back(reinterpret_cast<const char*>(bytes), len);
        else
            fragments.emplace_back();
    }
    if (fragments.size() == static_cast<std::size_t>(frames)) return fragments;
    std::vector<std::string> frameData;
    if (frames == 1) {
        frameData.emplace_back();
        for (const std::string& f : fragments) frameData.back() += f;
        return frameData;
    }
    for (const std::string& f : fragments) {
        if (startsFrame == nullptr || startsFrame(f) || frameData.empty()) frameData.emplace_back();
        frameData.back() += f;
    }
    return frameData;
}

// The width and height in a JPEG stream's frame header (any SOF); false without one before the
// first scan.
bool JpegStreamSize(const std::string& s, uint32_t& width, uint32_t& height) {
    if (!StartsJpeg(s)) return false;
    std::size_t i = 2;
    while (i + 4 <= s.size()) {
        if (uint8_t(s[i]) != 0xFF) return false;
        const uint8_t marker = uint8_t(s[i + 1]);
        if (marker == 0xFF || marker == 0x01 || (marker >= 0xD0 && marker <= 0xD8)) {
            i += marker == 0xFF ? 1 : 2;
            continue;
        }
        if (marker == 0xDA || marker == 0xD9) return false;
        const std::size_t length = (std::size_t(uint8_t(s[i + 2])) << 8) | uint8_t(s[i + 3]);
        if (length < 2 || i + 2 + length > s.size()) return false;
        if (marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC) {
            if (length < 7) return false;
            height = (uint32_t(uint8_t(s[i + 5])) << 8) | uint8_t(s[i + 6]);
            width = (uint32_t(uint8_t(s[i + 7])) << 8) | uint8_t(s[i + 8]);
            return true;
        }
        i += 2 + length;
    }
    return false;
}

// The JPEG syntaxes (1.2.840.10008.1.2.4.50 to .70) whose frames DCMTK decodes here.
bool IsDcmtkJpeg(E_TransferSyntax xfer) {
    const std::string uid = DcmXfer(xfer).getXferID();
    const std::string prefix = "1.2.840.10008.1.2.4.";
    if (uid.compare(0, prefix.size(), prefix) != 0 || uid.size() != prefix.size() + 2) return false;
    const int n = std::atoi(uid.c_str() + prefix.size());
    return n >= 50 && n <= 70;
}

std::string TagText(int32_t group, int32_t element) {
    char text[16];
    std::snprintf(text, sizeof text, "(%04X,%04X)", static_cast<unsigned>(group & 0xFFFF),
                  static_cast<unsigned>(element & 0xFFFF));
    return text;
}

// Characters after which an ISO 2022 designation falls back to the first set.
const char* DelimitersFor(DcmEVR vr) {
    switch (vr) {
        case EVR_PN: return "\\^=";
        case EVR_ST:
        case EVR_LT:
        case EVR_UT: return "";
        default: return "\\";
    }
}

class Dataset final : public TDicomDataset {
public:
    const char* GetErrorText() override { return error_.c_str(); }

    bool ConvertTransferSyntax(int32_t, int32_t, int32_t, int32_t) override {
        return Guard([&] { return Convert(); });
    }

    bool LoadFile(const char* fileName) override {
        return Guard([&] { return Load(fileName); });
    }

    bool SaveFile(const char* fileName, int32_t, int32_t, int32_t, int32_t, int32_t, int32_t) override {
        return Guard([&] { return Save(fileName); });
    }

    bool GetString(int32_t group, int32_t element, const char** value, int32_t) override {
        if (value == nullptr) return false;
        *value = "";
        return Guard([&] {
            DcmElement* el = Find(group, element);
            if (el == nullptr || !ValueBytes(el, text_)) return false;
            *value = text_.c_str();
            return true;
        });
    }

    bool GetWideString(int32_t group, int32_t element, const char16_t** value, int32_t) override {
        if (value == nullptr) return false;
        *value = u"";
        return Guard([&] {
            DcmElement* el = Find(group, element);
            std::string bytes;
            if (el == nullptr || !ValueBytes(el, bytes)) return false;
            std::string utf8;
            if (!DecodeValue(bytes, CharacterSet(), DelimitersFor(el->getTag().getEVR()), utf8, error_))
                return false;
            wide_ = Utf8ToUtf16(utf8);
            *value = wide_.c_str();
            return true;
        });
    }

    bool GetBinary(int32_t group, int32_t element, const void** data, uint32_t* length, int32_t) override {
        if (data == nullptr || length == nullptr) return false;
        *data = nullptr;
        *length = 0;
        return Guard([&] {
            DcmElement* el = Find(group, element);
            if (el == nullptr) return false;
            if (el->ident() == EVR_SQ || el->ident() == EVR_pixelSQ) {
                error_ = TagText(group, element) + " holds no plain value";
                return false;
            }
            if (el->getTag() == DCM_PixelData) {
                E_TransferSyntax repXfer = EXS_Unknown;
                const DcmRepresentationParameter* repParam = nullptr;
                OFstatic_cast(DcmPixelData*, el)->getCurrentRepresentationKey(repXfer, repParam);
                if (DcmXfer(repXfer).isEncapsulated()) {
                    error_ = "The pixel data is still compressed";
                    return false;
                }
            }
            const Uint32 len = el->getLength();
            binary_.resize(len);
            if (len > 0) {
                OFCondition cond = el->getPartialValue(binary_.data(), 0, len, nullptr, EBO_LittleEndian);
                if (cond.bad()) {
                    error_ = "Cannot read " + TagText(group, element) + ": " + cond.text();
                    return false;
                }
            }
            *data = binary_.data();
            *length = len;
            return true;
        });
    }

    void SetString(int32_t group, int32_t element, const char* value, int32_t) override {
        Guard([&] { return Put(group, element, value != nullptr ? std::string(value) : std::string()); });
    }

    void SetWideString(int32_t group, int32_t element, const char16_t* value, int32_t) override {
        Guard([&] {
            const std::string utf8 = Utf16ToUtf8(value != nullptr ? std::u16string_view(value) : std::u16string_view());
            std::string encoded;
            if (EncodeValue(utf8, CharacterSet(), encoded)) return Put(group, element, encoded);
            // Not representable in the object's character set: the object switches to UTF-8,
            // with what it already holds converted where that is possible.
            DcmDataset* ds = file_->getDataset();
            if (ds->convertToUTF8().bad()) error_ = "Values already held could not be converted to UTF-8";
            if (!Put(0x0008, 0x0005, "ISO_IR 192")) return false;
            return Put(group, element, utf8);
        });
    }

    void SetCharacterSet(const char* term) override {
        Guard([&] { return Put(0x0008, 0x0005, term != nullptr ? std::string(term) : std::string()); });
    }

    void Release() override { delete this; }

private:
    // Runs one operation: every failure (also an exception) becomes false and an error text.
    template <class F>
    bool Guard(F&& f) {
        try {
            return f();
        } catch (const std::exception& e) {
            error_ = std::string("Internal error: ") + e.what();
        } catch (...) {
            error_ = "Internal error";
        }
        return false;
    }

    DcmElement* Find(int32_t group, int32_t element) {
        DcmItem* holder = group == 0x0002 ? static_cast<DcmItem*>(file_->getMetaInfo())
                                          : static_cast<DcmItem*>(file_->getDataset());
        DcmElement* el = nullptr;
        const DcmTagKey key(static_cast<Uint16>(group), static_cast<Uint16>(element));
        if (holder == nullptr || holder->findAndGetElement(key, el, OFFalse).bad() || el == nullptr) {
            error_ = TagText(group, element) + " is not present";
            return nullptr;
        }
        return el;
    }

    // The value's bytes: text values without their padding, others as stored (little endian).
    bool ValueBytes(DcmElement* el, std::string& out) {
        if (el->ident() == EVR_SQ || el->ident() == EVR_pixelSQ) {
            error_ = "A sequence holds no plain value";
            return false;
        }
        if (el->isaString()) {
            char* s = nullptr;
            Uint32 len = 0;
            if (el->getString(s, len).bad()) {
                error_ = "Cannot read the value";
                return false;
            }
            out.assign(s != nullptr ? s : "", s != nullptr ? len : 0);
            const std::size_t zero = out.find('\0');
            if (zero != std::string::npos) out.resize(zero);
            while (!out.empty() && out.back() == ' ') out.pop_back();
            return true;
        }
        const Uint32 len = el->getLength();
        out.assign(len, '\0');
        if (len > 0 && el->getPartialValue(out.data(), 0, len, nullptr, EBO_LittleEndian).bad()) {
            error_ = "Cannot read the value";
            return false;
        }
        return true;
    }

    std::string CharacterSet() {
        OFString value;
        if (file_->getDataset()->findAndGetOFStringArray(DCM_SpecificCharacterSet, value).bad()) return {};
        return std::string(value.c_str(), value.length());
    }

    bool Put(int32_t group, int32_t element, const std::string& value) {
        DcmItem* holder = group == 0x0002 ? static_cast<DcmItem*>(file_->getMetaInfo())
                                          : static_cast<DcmItem*>(file_->getDataset());
        DcmTag tag(static_cast<Uint16>(group), static_cast<Uint16>(element));
        OFCondition cond;
        const DcmEVR vr = tag.getEVR();
        if (vr == EVR_UNKNOWN || vr == EVR_UN || vr == EVR_OB || vr == EVR_OW || vr == EVR_ox || vr == EVR_UNKNOWN2B) {
            // The bytes themselves become the value.
            if (vr != EVR_OW && vr != EVR_OB) tag.setVR(EVR_UN);
            if (vr == EVR_ox) tag.setVR(EVR_OB);
            cond = holder->putAndInsertUint8Array(tag, reinterpret_cast<const Uint8*>(value.data()), value.size());
        } else {
            cond = holder->putAndInsertString(tag, value.data(), static_cast<Uint32>(value.size()));
        }
        if (cond.bad()) {
            error_ = "Cannot set " + TagText(group, element) + ": " + cond.text();
            return false;
        }
        return true;
    }

    // DcmFileFormat::loadFile through the cancellable stream, every value read at once.
    static OFCondition ReadCancellable(DcmFileFormat& file, const char* fileName) {
        CancellableInputStream in(fileName);
        OFCondition cond = in.status();
        if (cond.bad()) return cond;
        cond = file.clear();
        if (cond.bad()) return cond;
        file.transferInit();
        cond = file.read(in, EXS_Unknown, EGL_noChange, DCM_MaxReadLength);
        file.transferEnd();
        if (cond.good() && Cancelled()) cond = kCancelled;
        return cond;
    }

    bool Load(const char* fileName) {
        if (fileName == nullptr || fileName[0] == '\0') {
            error_ = "No file name";
            return false;
        }
        auto fresh = std::make_unique<DcmFileFormat>();
        InflatedFile inflated;
        OFCondition cond;
        const DeflateCheck deflate = InflateIfDeflated(fileName, inflated, error_);
        if (deflate == DeflateCheck::Failed) {
            error_ = std::string("Cannot read \"") + fileName + "\": " + error_;
            return false;
        }
        // A look at the bytes before DCMTK parses them: how deep the sequences nest (its parse
        // recurses once per level), and how the dataset is really encoded.
        DatasetEncoding encoding = DatasetEncoding::ExplicitLittle;
        {
            const int fd = deflate == DeflateCheck::Inflated ? inflated.fd : ::open(fileName, O_RDONLY | O_CLOEXEC | O_NONBLOCK);
            {
                const MappedFile bytes(fd);
                if (bytes.data != nullptr) {
                    const uint64_t start = deflate == DeflateCheck::Inflated ? 0 : inflated.datasetStart;
                    if (deflate == DeflateCheck::NotDeflated)
                        encoding = DetectEncoding(bytes.data, bytes.size, start, EncodingOf(inflated.metaXfer),
                                                  inflated.metaXfer != EXS_Unknown);
                    std::string why;
                    if (!CheckSequenceDepth(bytes.data, bytes.size, start, encoding, why)) {
                        if (deflate != DeflateCheck::Inflated && fd >= 0) ::close(fd);
                        if (inflated.fd >= 0) ::close(inflated.fd);
                        error_ = std::string("Cannot read \"") + fileName + "\": " + why;
                        return false;
                    }
                }
            }
            if (deflate != DeflateCheck::Inflated && fd >= 0) ::close(fd);
        }
        E_TransferSyntax xfer = EXS_Unknown;
        switch (deflate) {
            case DeflateCheck::Failed:
                break;
            case DeflateCheck::Inflated: {
                const std::string path = "/proc/self/fd/" + std::to_string(inflated.fd);
                cond = fresh->loadFile(path.c_str(), EXS_LittleEndianExplicit, EGL_noChange, DCM_MaxReadLength, ERM_dataset);
                if (cond.good()) cond = fresh->loadAllDataIntoMemory();
                ::close(inflated.fd);
                for (unsigned long i = 0; cond.good() && i < inflated.meta->card(); ++i) {
                    DcmElement* el = inflated.meta->getElement(i);
                    if (el != nullptr && el->getTag() != DCM_FileMetaInformationGroupLength)
                        fresh->getMetaInfo()->insert(OFstatic_cast(DcmElement*, el->clone()), OFTrue);
                }
                xfer = EXS_DeflatedLittleEndianExplicit;
                break;
            }
            case DeflateCheck::NotDeflated:
                if (inflated.metaXfer != EXS_Unknown && encoding == DatasetEncoding::ImplicitLittle &&
                    inflated.metaXfer != EXS_LittleEndianImplicit) {
                    cond = LoadImplicitBehindExplicitMeta(fileName, inflated, *fresh, xfer);
                } else {
                    cond = ReadCancellable(*fresh, fileName);
                }
                break;
        }
        if (cond.good() && Cancelled()) cond = kCancelled;
        if (cond.bad()) {
            error_ = std::string("Cannot read \"") + fileName + "\": " + cond.text();
            return false;
        }
        if (fresh->getDataset()->card() == 0) {
            error_ = std::string("\"") + fileName + "\" holds no DICOM data";
            return false;
        }
        // Group 0002 belongs to the meta header alone: a copy of it in the dataset (another
        // file's header left in front of the data, say) never overrides the file's own, and is
        // not written out again.
        DcmDataset* data = fresh->getDataset();
        for (unsigned long i = data->card(); i-- > 0;) {
            DcmElement* el = data->getElement(i);
            if (el != nullptr && el->getGTag() == 0x0002) delete data->remove(i);
        }
        file_ = std::move(fresh);
        xfer_ = xfer != EXS_Unknown ? xfer : file_->getDataset()->getOriginalXfer();
        if (xfer_ == EXS_Unknown) xfer_ = EXS_LittleEndianExplicit;
        return true;
    }

    // A dataset in implicit VR behind a meta header that names an explicit VR transfer syntax
    // (pydicom's SC_rgb_jpeg.dcm): the meta header as it stands, the dataset read as implicit
    // VR, and encapsulated pixel data filed under the transfer syntax the meta header names, so
    // that it decompresses as that syntax says.
    OFCondition LoadImplicitBehindExplicitMeta(const char* fileName, const InflatedFile& header, DcmFileFormat& out,
                                               E_TransferSyntax& xfer) {
        OFCondition cond = out.loadFile(fileName, EXS_Unknown, EGL_noChange, DCM_MaxReadLength, ERM_metaOnly);
        if (cond.bad()) return cond;
        DcmInputFileStream in(fileName, static_cast<offile_off_t>(header.datasetStart));
        if (in.status().bad()) return in.status();
        DcmDataset* ds = out.getDataset();
        ds->clear();
        ds->transferInit();
        cond = ds->read(in, EXS_LittleEndianImplicit, EGL_noChange, DCM_MaxReadLength);
        ds->transferEnd();
        if (cond.bad()) return cond;
        xfer = EXS_LittleEndianImplicit;
        if (!DcmXfer(header.metaXfer).isEncapsulated()) return EC_Normal;
        DcmElement* el = nullptr;
        if (ds->findAndGetElement(DCM_PixelData, el).bad() || el == nullptr) return EC_Normal;
        auto* pixelData = OFstatic_cast(DcmPixelData*, el);
        E_TransferSyntax key = EXS_Unknown;
        const DcmRepresentationParameter* param = nullptr;
        pixelData->getOriginalRepresentationKey(key, param);
        DcmPixelSequence* seq = nullptr;
        if (pixelData->getEncapsulatedRepresentation(key, param, seq).bad() || seq == nullptr) return EC_Normal;
        auto* refiled = new DcmPixelData(DCM_PixelData);
        refiled->putOriginalRepresentation(header.metaXfer, nullptr, new DcmPixelSequence(*seq));
        cond = ds->insert(refiled, OFTrue);
        if (cond.bad()) {
            delete refiled;
            return cond;
        }
        xfer = header.metaXfer;
        return EC_Normal;
    }

    // The transfer syntax the file's meta header names (DCMTK files an unknown one as another).
    std::string MetaSyntaxUid() {
        OFString uid;
        if (file_->getMetaInfo()->findAndGetOFString(DCM_TransferSyntaxUID, uid).bad()) return {};
        std::string text(uid.c_str(), uid.length());
        while (!text.empty() && (text.back() == ' ' || text.back() == '\0')) text.pop_back();
        return text;
    }

    // The syntax for messages: its name as DCMTK knows it (or, for syntaxes newer than DCMTK's
    // list, as DICOM names it), and its UID.
    std::string SyntaxText() {
        const std::string uid = MetaSyntaxUid();
        if (uid.empty()) return DcmXfer(xfer_).getXferName();
        const DcmXfer known(uid.c_str());
        if (known.getXfer() != EXS_Unknown) return std::string(known.getXferName()) + " (" + uid + ")";
        static const struct {
            const char* uid;
            const char* name;
        } kNewer[] = {
            {"1.2.840.10008.1.2.4.110", "JPEG XL Lossless"},
            {"1.2.840.10008.1.2.4.111", "JPEG XL"},
            {"1.2.840.10008.1.2.4.112", "JPEG XL"},
            {"1.2.840.10008.1.2.4.201", "High-Throughput JPEG 2000 (Lossless Only)"},
            {"1.2.840.10008.1.2.4.202", "High-Throughput JPEG 2000 with RPCL Options (Lossless Only)"},
            {"1.2.840.10008.1.2.4.203", "High-Throughput JPEG 2000"},
            {"1.2.840.10008.1.2.8.1", "Deflated Image Frame Compression"},
            {"1.2.840.10008.1.2.7.1", "SMPTE ST 2110-20 Uncompressed Progressive Active Video"},
            {"1.2.840.10008.1.2.7.2", "SMPTE ST 2110-20 Uncompressed Interlaced Active Video"},
            {"1.2.840.10008.1.2.7.3", "SMPTE ST 2110-30 PCM Digital Audio"},
        };
        for (const auto& newer : kNewer)
            if (uid == newer.uid) return std::string(newer.name) + " (" + uid + ")";
        return "transfer syntax " + uid;
    }

    // True when neither this library nor a decoder registered with DCMTK turns the syntax's
    // pixel data into native data.
    bool NoDecoder() {
        const std::string uid = MetaSyntaxUid();
        const E_TransferSyntax syntax = uid.empty() ? xfer_ : DcmXfer(uid.c_str()).getXfer();
        if (syntax == EXS_Unknown) return true;
        return DcmXfer(syntax).isEncapsulated() && !DcmCodecList::canChangeCoding(syntax, EXS_LittleEndianExplicit);
    }

    // The frames this library decodes itself, by the syntax and the image; null: DCMTK's decoders.
    const FrameCodec* OwnCodec(DcmItem* ds) {
        const std::string uid = MetaSyntaxUid();
        static const FrameCodec kJpeg2000{"JPEG 2000", StartsJpeg2000, DecodeJpeg2000Frame, true};
        static const FrameCodec kLossyJpeg{"JPEG", StartsJpeg, DecodeJpegLossyFrame, false};
        static const FrameCodec kJpegLs{"JPEG-LS", StartsJpeg, DecodeJpegLsFrame, false};
        static const FrameCodec kDeflated{"deflated", nullptr, InflateFrame, true};
        static const FrameCodec kRleBits{"RLE", nullptr, DecodeRleBitFrame, true};
        // High-Throughput JPEG 2000 (lossless, lossless RPCL, lossy): OpenJPEG decodes it as it does
        // the other JPEG 2000 codestreams.
        if (IsJpeg2000(xfer_) || uid == "1.2.840.10008.1.2.4.201" || uid == "1.2.840.10008.1.2.4.202" ||
            uid == "1.2.840.10008.1.2.4.203")
            return &kJpeg2000;
        if (xfer_ == EXS_JPEGLSLossless || xfer_ == EXS_JPEGLSLossy) return &kJpegLs;
        if (uid == "1.2.840.10008.1.2.8.1") return &kDeflated;
        if (xfer_ == EXS_RLELossless) {
            Uint16 bitsAllocated = 0;
            ds->findAndGetUint16(DCM_BitsAllocated, bitsAllocated);
            if (bitsAllocated == 1) return &kRleBits;
        }
        if (xfer_ == EXS_JPEGProcess1 || xfer_ == EXS_JPEGProcess2_4 || xfer_ == EXS_JPEGProcess6_8 ||
            xfer_ == EXS_JPEGProcess10_12) {
            Uint16 bitsAllocated = 0;
            ds->findAndGetUint16(DCM_BitsAllocated, bitsAllocated);
            if (bitsAllocated == 8) return &kLossyJpeg;
        }
        return nullptr;
    }

    bool Convert() {
        DcmDataset* ds = file_->getDataset();
        const std::string from = SyntaxText();
        if (Cancelled()) {
            error_ = kCancelled.text();
            return false;
        }
        if (const FrameCodec* codec = OwnCodec(ds)) {
            if (!DecodeFramesEverywhere(ds, *codec)) return false;
        } else {
            // DCMTK lays a JPEG picture smaller than its frame out at the picture's own row
            // length: such frames are put in place afterwards.
            const std::vector<StreamSize> sizes = IsDcmtkJpeg(xfer_) ? JpegStreamSizes(ds) : std::vector<StreamSize>();
            bool framewise = false;
            if (!DecodeGreyFramesWithDcmtk(ds, framewise)) return false;
            OFCondition cond = framewise ? EC_Normal : ds->chooseRepresentation(EXS_LittleEndianExplicit, nullptr);
            if (Cancelled()) {
                error_ = kCancelled.text();
                return false;
            }
            if (cond.bad() || !ds->canWriteXfer(EXS_LittleEndianExplicit)) {
                error_ = NoDecoder() ? from + " is not decoded"
                                     : "Cannot decompress " + from + (cond.bad() ? std::string(": ") + cond.text() : std::string());
                return false;
            }
            if (!sizes.empty() && !PlaceSmallerPictures(ds, sizes)) return false;
        }
        ds->removeAllButCurrentRepresentations();
        // Every pixel data must be expanded, an icon's too: anything left compressed could not be
        // written as uncompressed data, so the conversion has not happened.
        if (!ds->canWriteXfer(EXS_LittleEndianExplicit)) {
            error_ = "Cannot decompress every pixel data of the " + from + " dataset (an icon image, for example)";
            return false;
        }
        if (!YbrToRgb(ds)) return false;
        xfer_ = EXS_LittleEndianExplicit;
        file_->getMetaInfo()->putAndInsertString(DCM_TransferSyntaxUID, DcmXfer(xfer_).getXferID());
        return true;
    }

    // A grey multi-frame image that DCMTK decodes (lossless and 12-bit JPEG, RLE): frame by frame,
    // with a look at the cancel flag before each, so that a stop need not wait for hundreds of
    // frames; the frames become one native value. `done` stays false where this does not apply or
    // DCMTK refuses a frame: the decode of the whole dataset then runs and reports it. False only
    // when cancelled.
    bool DecodeGreyFramesWithDcmtk(DcmDataset* ds, bool& done) {
        done = false;
        if (xfer_ != EXS_RLELossless && !IsDcmtkJpeg(xfer_)) return true;
        Uint16 rows = 0, columns = 0, spp = 1, bitsAllocated = 0;
        Sint32 frames = 1;
        ds->findAndGetUint16(DCM_Rows, rows);
        ds->findAndGetUint16(DCM_Columns, columns);
        ds->findAndGetUint16(DCM_SamplesPerPixel, spp);
        ds->findAndGetUint16(DCM_BitsAllocated, bitsAllocated);
        if (ds->findAndGetSint32(DCM_NumberOfFrames, frames).bad() || frames < 1) frames = 1;
        if (spp != 1 || (bitsAllocated != 8 && bitsAllocated != 16) || frames < 2 || rows == 0 || columns == 0) return true;
        const uint64_t frameBytes = uint64_t(rows) * columns * (bitsAllocated / 8);
        if (frameBytes % 2 != 0 || frameBytes * uint64_t(frames) > kMaxPixelBytes) return true;
        DcmElement* el = nullptr;
        if (ds->findAndGetElement(DCM_PixelData, el).bad() || el == nullptr) return true;
        auto* pixelData = OFstatic_cast(DcmPixelData*, el);
        // The frames are decoded straight into the value of the new element: no second copy.
        auto fresh = std::make_unique<DcmPixelData>(DCM_PixelData);
        Uint8* pixels = nullptr;
        OFCondition cond;
        if (bitsAllocated == 16) {
            fresh->setVR(EVR_OW);
            Uint16* words = nullptr;
            cond = fresh->createUint16Array(Uint32(frameBytes * uint64_t(frames) / 2), words);
            pixels = reinterpret_cast<Uint8*>(words);
        } else {
            fresh->setVR(EVR_OB);
            cond = fresh->createUint8Array(Uint32(frameBytes * uint64_t(frames)), pixels);
        }
        if (cond.bad() || pixels == nullptr) return true;
        Uint32 startFragment = 0;
        OFString colorModel;
        for (Sint32 f = 0; f < frames; ++f) {
            if (Cancelled()) {
                error_ = kCancelled.text();
                return false;
            }
            if (pixelData->getUncompressedFrame(ds, Uint32(f), startFragment, pixels + uint64_t(f) * frameBytes,
                                                Uint32(frameBytes), colorModel, nullptr).bad())
                return true;
        }
        if (ds->insert(fresh.get(), OFTrue).bad()) return true;
        (void)fresh.release();  // the dataset owns it
        done = true;
        return true;
    }

    struct StreamSize {
        uint32_t width = 0, height = 0;
    };

    // The picture size of each JPEG frame of the dataset's pixel data, when one of them is smaller
    // than the frame the dataset describes; empty otherwise.
    std::vector<StreamSize> JpegStreamSizes(DcmItem* ds) {
        DcmElement* el = nullptr;
        if (ds->findAndGetElement(DCM_PixelData, el).bad() || el == nullptr) return {};
        auto* pixelData = OFstatic_cast(DcmPixelData*, el);
        E_TransferSyntax key = EXS_Unknown;
        const DcmRepresentationParameter* param = nullptr;
        pixelData->getOriginalRepresentationKey(key, param);
        DcmPixelSequence* seq = nullptr;
        if (pixelData->getEncapsulatedRepresentation(key, param, seq).bad() || seq == nullptr) return {};
        Uint16 rows = 0, columns = 0;
        Sint32 frames = 1;
        ds->findAndGetUint16(DCM_Rows, rows);
        ds->findAndGetUint16(DCM_Columns, columns);
        if (ds->findAndGetSint32(DCM_NumberOfFrames, frames).bad() || frames < 1) frames = 1;
        std::vector<StreamSize> sizes;
        bool smaller = false;
        for (const std::string& stream : FrameStreams(seq, frames, StartsJpeg)) {
            StreamSize size;
            if (!JpegStreamSize(stream, size.width, size.height) || size.width > columns || size.height > rows) return {};
            smaller = smaller || size.width < columns || size.height < rows;
            sizes.push_back(size);
        }
        if (!smaller || sizes.size() != static_cast<std::size_t>(frames)) return {};
        return sizes;
    }

    // Each decoded frame whose picture is smaller than the frame: its rows moved from the
    // picture's row length to the frame's, top-left, the rest black (0), as djpeg and our own
    // decoders place an edge tile.
    bool PlaceSmallerPictures(DcmItem* ds, const std::vector<StreamSize>& sizes) {
        Uint16 rows = 0, columns = 0, spp = 1, bitsAllocated = 0, planar = 0;
        ds->findAndGetUint16(DCM_Rows, rows);
        ds->findAndGetUint16(DCM_Columns, columns);
        ds->findAndGetUint16(DCM_SamplesPerPixel, spp);
        ds->findAndGetUint16(DCM_BitsAllocated, bitsAllocated);
        ds->findAndGetUint16(DCM_PlanarConfiguration, planar);
        if (spp > 1 && planar == 1) {
            error_ = "A JPEG picture smaller than its frame in colour-by-plane data is not laid out";
            return false;
        }
        const std::size_t sampleBytes = bitsAllocated > 8 ? 2 : 1;
        const std::size_t frameRow = std::size_t{columns} * spp * sampleBytes;
        const std::size_t frameBytes = frameRow * rows;
        DcmElement* el = nullptr;
        Uint8* bytes = nullptr;
        Uint16* words = nullptr;
        if (ds->findAndGetElement(DCM_PixelData, el).bad() || el == nullptr ||
            (sampleBytes == 2 ? el->getUint16Array(words) : el->getUint8Array(bytes)).bad()) {
            error_ = "Cannot read the decompressed JPEG pixel data";
            return false;
        }
        auto* data = sampleBytes == 2 ? reinterpret_cast<uint8_t*>(words) : bytes;
        if (data == nullptr || uint64_t(el->getLength()) < uint64_t(frameBytes) * sizes.size()) {
            error_ = "The decompressed JPEG pixel data is shorter than its frames";
            return false;
        }
        for (std::size_t f = 0; f < sizes.size(); ++f) {
            const std::size_t pictureRow = std::size_t{sizes[f].width} * spp * sampleBytes;
            if (pictureRow == frameRow && sizes[f].height == rows) continue;
            uint8_t* frame = data + f * frameBytes;
            // From the last row up: a row's place never lies before its picture bytes.
            for (std::size_t y = sizes[f].height; y-- > 0;) {
                std::memmove(frame + y * frameRow, frame + y * pictureRow, pictureRow);
                std::memset(frame + y * frameRow + pictureRow, 0, frameRow - pictureRow);
            }
            std::memset(frame + std::size_t{sizes[f].height} * frameRow, 0, (rows - sizes[f].height) * frameRow);
        }
        return true;
    }

    // The item's own pixel data and that of every item below it (icon images).
    bool DecodeFramesEverywhere(DcmItem* item, const FrameCodec& codec, bool nested = false) {
        if (!DecodeFrames(item, codec, nested)) return false;
        for (unsigned long i = 0; i < item->card(); ++i) {
            DcmElement* el = item->getElement(i);
            if (el == nullptr || el->ident() != EVR_SQ) continue;
            auto* seq = OFstatic_cast(DcmSequenceOfItems*, el);
            for (unsigned long k = 0; k < seq->card(); ++k) {
                if (!DecodeFramesEverywhere(seq->getItem(k), codec, true)) return false;
            }
        }
        return true;
    }

    // With `nested`, the pixel data of an item in a sequence (an icon image): scanners write
    // native icons into compressed files, and those stay as they are.
    bool DecodeFrames(DcmItem* ds, const FrameCodec& codec, bool nested) {
        DcmElement* el = nullptr;
        if (ds->findAndGetElement(DCM_PixelData, el).bad() || el == nullptr) return true;  // nothing to expand
        auto* pixelData = OFstatic_cast(DcmPixelData*, el);
        E_TransferSyntax key = EXS_Unknown;
        const DcmRepresentationParameter* param = nullptr;
        pixelData->getOriginalRepresentationKey(key, param);
        DcmPixelSequence* seq = nullptr;
        if (pixelData->getEncapsulatedRepresentation(key, param, seq).bad() || seq == nullptr) {
            if (nested) return true;
            error_ = std::string("The ") + codec.name + " pixel data is not encapsulated";
            return false;
        }
        Uint16 rows = 0, columns = 0, spp = 1, bitsAllocated = 0, pixelRepresentation = 0;
        Sint32 frames = 1;
        OFString photometric;
        ds->findAndGetUint16(DCM_PixelRepresentation, pixelRepresentation);
        ds->findAndGetUint16(DCM_Rows, rows);
        ds->findAndGetUint16(DCM_Columns, columns);
        ds->findAndGetUint16(DCM_SamplesPerPixel, spp);
        ds->findAndGetUint16(DCM_BitsAllocated, bitsAllocated);
        ds->findAndGetOFString(DCM_PhotometricInterpretation, photometric);
        if (ds->findAndGetSint32(DCM_NumberOfFrames, frames).bad() || frames < 1) frames = 1;
        const bool singleBit = bitsAllocated == 1 && spp == 1 && codec.singleBit;
        if (rows == 0 || columns == 0 || (spp != 1 && spp != 3) || (bitsAllocated != 8 && bitsAllocated != 16 && !singleBit)) {
            error_ = std::string("Unsupported ") + codec.name + " image layout";
            return false;
        }
        FrameLayout layout;
        layout.rows = rows;
        layout.columns = columns;
        layout.samplesPerPixel = spp;
        layout.bitsAllocated = bitsAllocated;
        layout.ybr = photometric.compare(0, 3, "YBR") == 0;
        layout.pairs422 = photometric == "YBR_FULL_422" || photometric == "YBR_PARTIAL_422";
        bool signedStream = false;
        layout.signedStream = &signedStream;
        // 1-bit frames are decoded one byte a sample, then packed.
        const uint64_t frameBytes = uint64_t(rows) * columns * spp * std::max<Uint16>(bitsAllocated / 8, 1);
        if (frameBytes * uint64_t(frames) > kMaxPixelBytes) {
            error_ = "The decompressed image would be too large";
            return false;
        }

        std::vector<std::string> frameData = FrameStreams(seq, frames, codec.startsFrame);
        if (frameData.size() != static_cast<std::size_t>(frames)) {
            error_ = std::string("The ") + codec.name + " pixel data holds " + std::to_string(frameData.size()) +
                     " frames, the dataset says " + std::to_string(frames);
            return false;
        }
        std::string pixels;
        pixels.reserve(static_cast<std::size_t>(frameBytes * uint64_t(frames)));
        for (const std::string& f : frameData) {
            if (Cancelled()) {
                error_ = kCancelled.text();
                return false;
            }
            if (!codec.decode(reinterpret_cast<const uint8_t*>(f.data()), f.size(), layout, pixels, error_)) return false;
        }

        if (singleBit) {
            // Native 1-bit data: eight samples a byte, the first in the lowest bit, frames following
            // one another bit by bit.
            std::string packed((pixels.size() + 7) / 8, '\0');
            for (std::size_t i = 0; i < pixels.size(); ++i)
                if (pixels[i] != 0) packed[i / 8] = static_cast<char>(uint8_t(packed[i / 8]) | (1u << (i % 8)));
            if (packed.size() % 2 != 0) packed.push_back('\0');
            pixels = std::move(packed);
        }
        auto* fresh = new DcmPixelData(DCM_PixelData);
        OFCondition cond;
        if (bitsAllocated == 16) {
            std::vector<Uint16> words(pixels.size() / 2);
            for (std::size_t i = 0; i < words.size(); ++i)
                words[i] = Uint16(uint8_t(pixels[2 * i]) | (uint8_t(pixels[2 * i + 1]) << 8));
            fresh->setVR(EVR_OW);
            cond = fresh->putUint16Array(words.data(), static_cast<unsigned long>(words.size()));
        } else {
            fresh->setVR(EVR_OB);
            cond = fresh->putUint8Array(reinterpret_cast<const Uint8*>(pixels.data()), static_cast<unsigned long>(pixels.size()));
        }
        if (cond.good()) cond = ds->insert(fresh, OFTrue);
        if (cond.bad()) {
            delete fresh;
            error_ = std::string("Cannot store the decompressed pixel data: ") + cond.text();
            return false;
        }
        // Signed samples in the stream stay signed: read as unsigned, a CT's air would turn white.
        if (signedStream && pixelRepresentation == 0 && !singleBit) ds->putAndInsertUint16(DCM_PixelRepresentation, 1);
        // The decoders have undone every colour transform of the stream.
        if (spp > 1) {
            if (photometric == "YBR_RCT" || photometric == "YBR_ICT" || codec.decode == DecodeJpegLossyFrame)
                ds->putAndInsertString(DCM_PhotometricInterpretation, "RGB");
            ds->putAndInsertUint16(DCM_PlanarConfiguration, 0);
        }
        return true;
    }

    // Native YBR_FULL / YBR_FULL_422 8-bit colour becomes RGB (colour-by-pixel).
    bool YbrToRgb(DcmDataset* ds) {
        OFString photometric;
        if (ds->findAndGetOFString(DCM_PhotometricInterpretation, photometric).bad()) return true;
        const bool full = photometric == "YBR_FULL";
        const bool full422 = photometric == "YBR_FULL_422";
        if (!full && !full422) return true;
        Uint16 rows = 0, columns = 0, spp = 0, bitsAllocated = 0, planar = 0;
        Sint32 frames = 1;
        ds->findAndGetUint16(DCM_Rows, rows);
        ds->findAndGetUint16(DCM_Columns, columns);
        ds->findAndGetUint16(DCM_SamplesPerPixel, spp);
        ds->findAndGetUint16(DCM_BitsAllocated, bitsAllocated);
        ds->findAndGetUint16(DCM_PlanarConfiguration, planar);
        if (ds->findAndGetSint32(DCM_NumberOfFrames, frames).bad() || frames < 1) frames = 1;
        if (spp != 3 || bitsAllocated != 8) return true;  // nothing this library converts
        DcmElement* el = nullptr;
        if (ds->findAndGetElement(DCM_PixelData, el).bad() || el == nullptr) return true;
        Uint8* src = nullptr;
        if (el->getUint8Array(src).bad() || src == nullptr) {
            error_ = "Cannot read the YBR pixel data";
            return false;
        }
        const uint64_t pixels = uint64_t(rows) * columns;
        const uint64_t inFrame = full422 ? pixels * 2 : pixels * 3;
        if (full422 && (columns % 2) != 0) {
            error_ = "YBR_FULL_422 data with an odd number of columns";
            return false;
        }
        if (uint64_t(el->getLength()) < inFrame * uint64_t(frames) || pixels * 3 * uint64_t(frames) > kMaxPixelBytes) {
            error_ = "The YBR pixel data is shorter than the image";
            return false;
        }
        std::vector<Uint8> rgb(static_cast<std::size_t>(pixels * 3 * uint64_t(frames)));
        auto clamp = [](int v) { return static_cast<Uint8>(v < 0 ? 0 : v > 255 ? 255 : v); };
        auto put = [&](Uint8* out, int y, int cb, int cr) {
            cb -= 128;
            cr -= 128;
            // ITU-R BT.601 full range, in 16.16 fixed point, rounded.
            out[0] = clamp(y + ((91881 * cr + 32768) >> 16));
            out[1] = clamp(y - ((22554 * cb + 46802 * cr - 32768) >> 16));
            out[2] = clamp(y + ((116130 * cb + 32768) >> 16));
        };
        for (Sint32 f = 0; f < frames; ++f) {
            const Uint8* in = src + f * inFrame;
            Uint8* out = rgb.data() + f * pixels * 3;
            if (full422) {
                for (uint64_t p = 0; p < pixels; p += 2) {
                    const Uint8* q = in + p * 2;
                    put(out + p * 3, q[0], q[2], q[3]);
                    put(out + p * 3 + 3, q[1], q[2], q[3]);
                }
            } else if (planar == 1) {
                for (uint64_t p = 0; p < pixels; ++p) put(out + p * 3, in[p], in[pixels + p], in[2 * pixels + p]);
            } else {
                for (uint64_t p = 0; p < pixels; ++p) put(out + p * 3, in[p * 3], in[p * 3 + 1], in[p * 3 + 2]);
            }
        }
        OFCondition cond = el->putUint8Array(rgb.data(), static_cast<unsigned long>(rgb.size()));
        if (cond.good()) cond = ds->putAndInsertString(DCM_PhotometricInterpretation, "RGB");
        if (cond.good()) cond = ds->putAndInsertUint16(DCM_PlanarConfiguration, 0);
        if (cond.bad()) {
            error_ = std::string("Cannot store the RGB pixel data: ") + cond.text();
            return false;
        }
        return true;
    }

    bool Save(const char* fileName) {
        if (fileName == nullptr || fileName[0] == '\0') {
            error_ = "No file name";
            return false;
        }
        DcmDataset* ds = file_->getDataset();
        OFCondition cond = file_->loadAllDataIntoMemory();
        if (cond.good() && !ds->canWriteXfer(xfer_)) {
            error_ = std::string("The data cannot be written as ") + DcmXfer(xfer_).getXferName();
            return false;
        }
        // A temporary file beside the target, renamed over it: a reader never sees half a file,
        // and a failed write leaves the target as it was.
        static std::atomic<unsigned> counter{0};
        std::string temp;
        int fd = -1;
        for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
            temp = std::string(fileName) + ".~" + std::to_string(::getpid()) + "-" + std::to_string(counter++);
            fd = ::open(temp.c_str(), O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC, 0666);
            if (fd < 0 && errno != EEXIST) break;
            // The writer's lock, held until the file is renamed or removed: a viewer's start-up
            // removes a temporary only when no writer holds it (one killed lets go of it). It
            // removed this one in the moment before the lock was taken: another name.
            if (fd >= 0 && !HoldAsWriter(fd, temp)) {
                ::close(fd);
                fd = -1;
            }
        }
        if (fd < 0) {
            error_ = std::string("Cannot create a file beside \"") + fileName + "\": " + ErrnoText(errno);
            return false;
        }
        struct CloseLater {
            int fd;
            ~CloseLater() { ::close(fd); }
        } writerLock{fd};
        // DCMTK does not check the close of the file it writes: the last block lost to a full
        // disk is noticed only by the error number its write left behind.
        errno = 0;
        if (cond.good() && Cancelled()) cond = kCancelled;
        if (cond.good()) {
            // DcmFileFormat::saveFile through the cancellable stream.
            DcmWriteCache cache;
            CancellableOutputStream out(temp.c_str());
            cond = out.status();
            if (cond.good()) {
                file_->transferInit();
                cond = file_->write(out, xfer_, EET_ExplicitLength, &cache, EGL_recalcGL, EPD_noChange, 0, 0, 0,
                                    EWM_fileformat);
                file_->transferEnd();
            }
            if (cond.good() && Cancelled()) cond = kCancelled;
        }
        const int written = errno;
        const bool lost = written == ENOSPC || written == EDQUOT || written == EFBIG || written == EIO;
        if (cond.bad() || lost) {
            ::unlink(temp.c_str());
            error_ = std::string("Cannot write \"") + fileName + "\": " + (cond.bad() ? cond.text() : "the file was cut") +
                     (written != 0 ? ": " + ErrnoText(written) : std::string());
            return false;
        }
        if (std::rename(temp.c_str(), fileName) != 0) {
            error_ = std::string("Cannot replace \"") + fileName + "\": " + ErrnoText(errno);
            ::unlink(temp.c_str());
            return false;
        }
        return true;
    }

public:
    Dataset() : file_(std::make_unique<DcmFileFormat>()) {}

private:
    std::unique_ptr<DcmFileFormat> file_;
    E_TransferSyntax xfer_ = EXS_LittleEndianExplicit;
    std::string error_;
    std::string text_;
    std::u16string wide_;
    std::string binary_;
};

// DCMTK numbers the anchors of a report from a process-wide counter, so two renderings of one
// report differ in length: the size call keeps its text for the fill call of the same thread.
struct RenderedReport {
    std::thread::id thread;
    std::string fileName;
    std::string html;
};
std::mutex g_reportsMutex;
std::vector<RenderedReport> g_reports;  // a few at most: one per thread between its two calls

void KeepReport(const std::string& fileName, std::string html) {
    std::lock_guard<std::mutex> lock(g_reportsMutex);
    const std::thread::id self = std::this_thread::get_id();
    for (RenderedReport& r : g_reports) {
        if (r.thread == self) {
            r.fileName = fileName;
            r.html = std::move(html);
            return;
        }
    }
    if (g_reports.size() >= 16) g_reports.erase(g_reports.begin());
    g_reports.push_back(RenderedReport{self, fileName, std::move(html)});
}

bool TakeReport(const std::string& fileName, std::string& html) {
    std::lock_guard<std::mutex> lock(g_reportsMutex);
    const std::thread::id self = std::this_thread::get_id();
    for (auto it = g_reports.begin(); it != g_reports.end(); ++it) {
        if (it->thread == self && it->fileName == fileName) {
            html = std::move(it->html);
            g_reports.erase(it);
            return true;
        }
    }
    return false;
}

// Sizes (mode 180, no buffer) and fills (mode 164) the HTML text of a structured report.
int32_t ConvertSR(const char* fileName, char* buffer, int32_t* size, int32_t mode) {
    if (size == nullptr || fileName == nullptr) return 0;
    const bool sizing = mode == 180 && buffer == nullptr;
    const bool filling = mode == 164 && buffer != nullptr;
    if (!sizing && !filling) return 0;
    std::string html, error;
    if (!(filling && TakeReport(fileName, html)) && !RenderStructuredReportHtml(fileName, html, error)) return 0;
    if (html.size() + 1 > 0x7FFFFFFFu) return 0;
    const int32_t needed = static_cast<int32_t>(html.size() + 1);
    if (sizing) {
        *size = needed;
        KeepReport(fileName, std::move(html));
        return 1;
    }
    if (*size < needed) {
        *size = needed;
        KeepReport(fileName, std::move(html));
        return 0;
    }
    std::memcpy(buffer, html.c_str(), html.size() + 1);
    *size = needed;
    return 1;
}

}  // namespace
}  // namespace vex::dicomlib

VEX_EXPORT vex::dicomlib::TDicomDataset* CreateDataset() {
    try {
        return new vex::dicomlib::Dataset();
    } catch (...) {
        return nullptr;
    }
}

VEX_EXPORT void SetDebugOutput(VexDebugOutputFn output) { vex::dicomlib::g_debugOutput.store(output); }

VEX_EXPORT void SetCancelFlag(const std::atomic<bool>* flag) { vex::dicomlib::t_cancel = flag; }

// File name, buffer or null, size in/out, 0, 58, mode (180: size only; 164: fill).
VEX_EXPORT int32_t ConvertSR2Html(const char* fileName, char* buffer, int32_t* size, int32_t, int32_t,
                                  int32_t mode) {
    try {
        return vex::dicomlib::ConvertSR(fileName, buffer, size, mode);
    } catch (...) {
        return 0;
    }
}
