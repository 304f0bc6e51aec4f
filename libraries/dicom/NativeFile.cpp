// Reading a DICOM file and expanding its pixel data to native data, as "dicom.dll" does (see
// NativeFile.h).

#include "libraries/dicom/NativeFile.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include <dcmtk/dcmdata/dccodec.h>
#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmdata/dcistrmf.h>
#include <dcmtk/dcmdata/dcmetinf.h>
#include <dcmtk/dcmdata/dcpixel.h>
#include <dcmtk/dcmdata/dcpixseq.h>
#include <dcmtk/dcmdata/dcpxitem.h>

#include "libraries/dicom/DatasetScan.h"
#include "libraries/dicom/Deflated.h"
#include "libraries/dicom/FrameDecoders.h"

namespace vex::dicomlib {

// A decoder of our own for one kind of compressed frame.
struct FrameCodec {
    const char* name;
    bool (*startsFrame)(const std::string& fragment);  // the fragment begins a new frame
    bool (*decode)(const uint8_t* data, std::size_t size, const FrameLayout& layout, std::string& out, std::string& error);
    bool singleBit;  // decodes 1-bit frames (one byte a sample, packed afterwards)
};

namespace {

// One pointer in the static TLS block: the library is loaded and unloaded at run time, and a
// dynamic TLS block of an unloaded library is left in the threads' vectors, where the leak check at
// the end of a sanitized process reads it and crashes.
__attribute__((tls_model("initial-exec"))) thread_local const std::atomic<bool>* t_cancel = nullptr;

const OFConditionConst kCancelled = {OFM_dcmdata, 0x7ff0, OF_error, "Cancelled by the caller"};

// A file read in pieces, with a look at the cancel flag before each: a value of hundreds of
// megabytes is no single call. Once cancelled it reports an error and the end of the stream, so
// DCMTK's parse ends at once.
class CancellableProducer final : public DcmFileProducer {
public:
    CancellableProducer(const OFFilename& fileName, offile_off_t offset) : DcmFileProducer(fileName, offset) {}
    OFBool good() const override { return !Cancelled() && DcmFileProducer::good(); }
    OFCondition status() const override { return Cancelled() ? kCancelled : DcmFileProducer::status(); }
    OFBool eos() override { return Cancelled() || DcmFileProducer::eos(); }
    offile_off_t avail() override { return Cancelled() ? 0 : DcmFileProducer::avail(); }
    offile_off_t read(void* buf, offile_off_t buflen) override {
        offile_off_t total = 0;
        while (total < buflen && !Cancelled()) {
            const offile_off_t n =
                DcmFileProducer::read(static_cast<char*>(buf) + total, std::min(buflen - total, kCancelPiece));
            if (n <= 0) break;
            total += n;
        }
        return total;
    }
};

// A file stream through the cancellable producer. Like DCMTK's own file stream it hands out a
// factory for the values it passes over (those longer than the read limit), so such a value is
// skipped, not allocated, while the dataset is parsed: a length beyond the end of the file then
// fails the read instead of asking for gigabytes. The values are loaded afterwards through
// cancellable streams as well.
class CancellableInputStream final : public DcmInputStream {
public:
    explicit CancellableInputStream(const OFFilename& fileName, offile_off_t offset = 0)
        : DcmInputStream(&producer_), producer_(fileName, offset), fileName_(fileName) {}
    DcmInputStreamFactory* newFactory() const override;

private:
    CancellableProducer producer_;
    OFFilename fileName_;
};

class CancellableStreamFactory final : public DcmInputStreamFactory {
public:
    CancellableStreamFactory(const OFFilename& fileName, offile_off_t offset) : fileName_(fileName), offset_(offset) {}
    DcmInputStream* create() const override { return new CancellableInputStream(fileName_, offset_); }
    DcmInputStreamFactory* clone() const override { return new CancellableStreamFactory(*this); }
    DcmInputStreamFactoryType ident() const override { return DFT_DcmInputFileStreamFactory; }

private:
    OFFilename fileName_;
    offile_off_t offset_;
};

DcmInputStreamFactory* CancellableInputStream::newFactory() const {
    return new CancellableStreamFactory(fileName_, tell());
}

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

}  // namespace

void SetThreadCancelFlag(const std::atomic<bool>* flag) { t_cancel = flag; }

bool Cancelled() { return t_cancel != nullptr && t_cancel->load(std::memory_order_relaxed); }

OFCondition CancelledCondition() { return OFCondition(kCancelled); }

TNativeFile::TNativeFile() : file_(std::make_unique<DcmFileFormat>()) {}
TNativeFile::~TNativeFile() = default;

bool TNativeFile::Load(const char* fileName) {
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

// DcmFileFormat::loadFile through the cancellable stream, every value read at once.
OFCondition TNativeFile::ReadCancellable(DcmFileFormat& file, const char* fileName) {
    CancellableInputStream in{OFFilename(fileName)};
    OFCondition cond = in.status();
    if (cond.bad()) return cond;
    cond = file.clear();
    if (cond.bad()) return cond;
    file.transferInit();
    cond = file.read(in, EXS_Unknown, EGL_noChange, DCM_MaxReadLength);
    file.transferEnd();
    // Every value in memory now, as the conversion and the save expect.
    if (cond.good() && !Cancelled()) cond = file.loadAllDataIntoMemory();
    if (cond.good() && Cancelled()) cond = kCancelled;
    return cond;
}

// A dataset in implicit VR behind a meta header that names an explicit VR transfer syntax
// (pydicom's SC_rgb_jpeg.dcm): the meta header as it stands, the dataset read as implicit
// VR, and encapsulated pixel data filed under the transfer syntax the meta header names, so
// that it decompresses as that syntax says.
OFCondition TNativeFile::LoadImplicitBehindExplicitMeta(const char* fileName, const InflatedFile& header, DcmFileFormat& out,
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
std::string TNativeFile::MetaSyntaxUid() {
    OFString uid;
    if (file_->getMetaInfo()->findAndGetOFString(DCM_TransferSyntaxUID, uid).bad()) return {};
    std::string text(uid.c_str(), uid.length());
    while (!text.empty() && (text.back() == ' ' || text.back() == '\0')) text.pop_back();
    return text;
}

// The syntax for messages: its name as DCMTK knows it (or, for syntaxes newer than DCMTK's
// list, as DICOM names it), and its UID.
std::string TNativeFile::SyntaxText() {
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
bool TNativeFile::NoDecoder() {
    const std::string uid = MetaSyntaxUid();
    const E_TransferSyntax syntax = uid.empty() ? xfer_ : DcmXfer(uid.c_str()).getXfer();
    if (syntax == EXS_Unknown) return true;
    return DcmXfer(syntax).isEncapsulated() && !DcmCodecList::canChangeCoding(syntax, EXS_LittleEndianExplicit);
}

// The frames this library decodes itself, by the syntax and the image; null: DCMTK's decoders.
const FrameCodec* TNativeFile::OwnCodec(DcmItem* ds) {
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

bool TNativeFile::Convert() {
    DcmDataset* ds = file_->getDataset();
    const std::string from = SyntaxText();
    if (Cancelled()) {
        error_ = OFCondition(kCancelled).text();
        return false;
    }
    if (const FrameCodec* codec = OwnCodec(ds)) {
        if (!DecodeFramesEverywhere(ds, *codec)) return false;
    } else {
        // DCMTK lays a JPEG picture smaller than its frame out at the picture's own row
        // length: such frames are put in place afterwards.
        const std::vector<StreamSize> sizes = IsDcmtkJpeg(xfer_) ? JpegStreamSizes(ds) : std::vector<StreamSize>();
        bool framewise = false;
        if (!DecodeFramesWithDcmtk(ds, framewise)) return false;
        // The decode of the whole dataset also expands every other pixel data in it (an icon's,
        // at any depth); after the frames' decode the image's own is native already.
        OFCondition cond = ds->chooseRepresentation(EXS_LittleEndianExplicit, nullptr);
        if (Cancelled()) {
            error_ = OFCondition(kCancelled).text();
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

// A multi-frame image that DCMTK decodes (lossless and 12-bit JPEG, RLE; grey or colour, any
// planar configuration): frame by frame, with a look at the cancel flag before each, so that a
// stop need not wait for hundreds of frames; the frames become one native value. What comes out
// is what DCMTK's decode of the whole dataset gives, byte for byte: DCMTK decodes the first frame
// alone as it would decode the whole dataset (a dataset of the image's attributes and that frame's
// fragments), which gives the attributes its decode changes (photometric interpretation, planar
// configuration, bits, lossy compression) and the layout of a frame; each frame is then decoded on
// its own and laid out as that one (colour-by-pixel or by plane: DCMTK's decode of one frame
// follows the dataset's planar configuration, its decode of the whole by the SOP class another
// rule). `done` stays false where this does not apply, where the first frame comes out otherwise
// or DCMTK refuses a frame: the decode of the whole dataset then runs and reports it. False only
// when cancelled.
bool TNativeFile::DecodeFramesWithDcmtk(DcmDataset* ds, bool& done) {
    done = false;
    if (xfer_ != EXS_RLELossless && !IsDcmtkJpeg(xfer_)) return true;
    Sint32 frames = 1;
    if (ds->findAndGetSint32(DCM_NumberOfFrames, frames).bad() || frames < 2) return true;
    DcmElement* el = nullptr;
    if (ds->findAndGetElement(DCM_PixelData, el).bad() || el == nullptr) return true;
    auto* pixelData = OFstatic_cast(DcmPixelData*, el);
    E_TransferSyntax key = EXS_Unknown;
    const DcmRepresentationParameter* param = nullptr;
    pixelData->getOriginalRepresentationKey(key, param);
    DcmPixelSequence* seq = nullptr;
    if (pixelData->getEncapsulatedRepresentation(key, param, seq).bad() || seq == nullptr) return true;
    Uint32 bufferBytes = 0;
    if (pixelData->getUncompressedFrameSize(ds, bufferBytes).bad() || bufferBytes == 0) return true;
    std::vector<Uint8> scratch(std::size_t{bufferBytes} + (bufferBytes & 1u), 0);
    auto cancelled = [&](Sint32 frame) {
        BeforeFrame(uint32_t(frame), uint32_t(frames));
        if (!Cancelled()) return false;
        error_ = OFCondition(kCancelled).text();
        return true;
    };

    // The first frame, decoded on its own; the fragments it took are those before `startFragment`.
    if (cancelled(0)) return false;
    Uint32 startFragment = 0;
    OFString colorModel;
    if (pixelData->getUncompressedFrame(ds, 0, startFragment, scratch.data(), Uint32(scratch.size()), colorModel, nullptr)
            .bad() ||
        startFragment < 2 || startFragment > seq->card())
        return true;
    // The same frame through DCMTK's decode of a whole dataset.
    DcmDataset single;
    for (unsigned long i = 0; i < ds->card(); ++i) {
        DcmElement* e = ds->getElement(i);
        if (e == nullptr || e->ident() == EVR_SQ || e->getTag() == DCM_PixelData) continue;
        if (e->getGTag() == 0x0028 || e->getTag() == DCM_SOPClassUID)
            single.insert(OFstatic_cast(DcmElement*, e->clone()), OFTrue);
    }
    single.putAndInsertString(DCM_NumberOfFrames, "1");
    auto* fragments = new DcmPixelSequence(DCM_PixelSequenceTag);
    fragments->insert(new DcmPixelItem(DCM_PixelItemTag));  // an empty offset table
    for (Uint32 i = 1; i < startFragment; ++i) {
        DcmPixelItem* item = nullptr;
        if (seq->getItem(item, i).bad() || item == nullptr) {
            delete fragments;
            return true;
        }
        fragments->insert(OFstatic_cast(DcmPixelItem*, item->clone()));
    }
    auto* singlePixels = new DcmPixelData(DCM_PixelData);
    singlePixels->putOriginalRepresentation(key, param, fragments);
    if (single.insert(singlePixels, OFTrue).bad()) {
        delete singlePixels;
        return true;
    }
    if (single.chooseRepresentation(EXS_LittleEndianExplicit, nullptr).bad()) return true;
    Uint16 rows = 0, columns = 0, spp = 0, bitsAllocated = 0;
    single.findAndGetUint16(DCM_Rows, rows);
    single.findAndGetUint16(DCM_Columns, columns);
    single.findAndGetUint16(DCM_SamplesPerPixel, spp);
    single.findAndGetUint16(DCM_BitsAllocated, bitsAllocated);
    const uint64_t sampleBytes = bitsAllocated / 8;
    const uint64_t frameBytes = uint64_t(rows) * columns * spp * sampleBytes;
    const uint64_t totalBytes = frameBytes * uint64_t(frames) + (frameBytes * uint64_t(frames) & 1u);
    Uint8* reference = nullptr;
    if (bitsAllocated % 8 != 0 || sampleBytes == 0 || sampleBytes > 4 || frameBytes == 0 || frameBytes > bufferBytes ||
        totalBytes > kMaxPixelBytes || singlePixels->getUint8Array(reference).bad() || reference == nullptr ||
        singlePixels->getLength() < frameBytes)
        return true;
    // A frame decoded on its own follows the dataset's planar configuration; the decode of the
    // whole says in the attributes what it chose. The first frame must then come out as that one.
    Uint16 planarIn = 0, planarOut = 0;
    ds->findAndGetUint16(DCM_PlanarConfiguration, planarIn);
    single.findAndGetUint16(DCM_PlanarConfiguration, planarOut);
    enum class Layout { Same, ToPlanes, ToPixels };
    const Layout layout = spp != 3 || planarIn == planarOut ? Layout::Same : planarOut == 1 ? Layout::ToPlanes : Layout::ToPixels;
    const std::size_t pixels = std::size_t{rows} * columns;
    auto place = [&](const Uint8* in, Uint8* out) {
        if (layout == Layout::Same) {
            std::memcpy(out, in, frameBytes);
            return;
        }
        for (std::size_t p = 0; p < pixels; ++p)
            for (std::size_t c = 0; c < 3; ++c) {
                const std::size_t byPixel = (p * 3 + c) * sampleBytes, byPlane = (c * pixels + p) * sampleBytes;
                std::memcpy(out + (layout == Layout::ToPlanes ? byPlane : byPixel),
                            in + (layout == Layout::ToPlanes ? byPixel : byPlane), sampleBytes);
            }
    };
    {
        std::vector<Uint8> first(static_cast<std::size_t>(frameBytes));
        place(scratch.data(), first.data());
        if (std::memcmp(first.data(), reference, frameBytes) != 0) return true;
    }

    // The frames are decoded into the value of the new element, which the dataset then takes.
    auto fresh = std::make_unique<DcmPixelData>(DCM_PixelData);
    fresh->setVR(singlePixels->getVR());
    Uint16* words = nullptr;
    if (fresh->createUint16Array(Uint32(totalBytes / 2), words).bad() || words == nullptr) return true;
    auto* out = reinterpret_cast<Uint8*>(words);
    std::memcpy(out, reference, frameBytes);
    // A frame laid out as the whole decode lays it out goes straight into its place (DCMTK wants
    // room for a whole number of words).
    const bool straight = layout == Layout::Same && frameBytes == bufferBytes && frameBytes % 2 == 0;
    for (Sint32 f = 1; f < frames; ++f) {
        if (cancelled(f)) return false;
        Uint8* frame = out + uint64_t(f) * frameBytes;
        if (pixelData->getUncompressedFrame(ds, Uint32(f), startFragment, straight ? frame : scratch.data(),
                                            straight ? Uint32(frameBytes) : Uint32(scratch.size()), colorModel, nullptr)
                .bad())
            return true;
        if (!straight) place(scratch.data(), frame);
    }
    if (totalBytes > frameBytes * uint64_t(frames)) out[totalBytes - 1] = 0;
    // The attributes DCMTK's decode changed, as it changes them in the whole dataset; the number of
    // frames stays.
    for (unsigned long i = 0; i < single.card(); ++i) {
        DcmElement* e = single.getElement(i);
        if (e == nullptr || e->getTag() == DCM_PixelData || e->getTag() == DCM_NumberOfFrames) continue;
        if (ds->insert(OFstatic_cast(DcmElement*, e->clone()), OFTrue).bad()) return true;
    }
    if (ds->insert(fresh.get(), OFTrue).bad()) return true;
    (void)fresh.release();  // the dataset owns it
    done = true;
    return true;
}

// The picture size of each JPEG frame of the dataset's pixel data, when one of them is smaller
// than the frame the dataset describes; empty otherwise.
std::vector<TNativeFile::StreamSize> TNativeFile::JpegStreamSizes(DcmItem* ds) {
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
bool TNativeFile::PlaceSmallerPictures(DcmItem* ds, const std::vector<StreamSize>& sizes) {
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
bool TNativeFile::DecodeFramesEverywhere(DcmItem* item, const FrameCodec& codec, bool nested) {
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
bool TNativeFile::DecodeFrames(DcmItem* ds, const FrameCodec& codec, bool nested) {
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
    for (std::size_t f = 0; f < frameData.size(); ++f) {
        BeforeFrame(uint32_t(f), uint32_t(frameData.size()));
        if (Cancelled()) {
            error_ = OFCondition(kCancelled).text();
            return false;
        }
        if (!codec.decode(reinterpret_cast<const uint8_t*>(frameData[f].data()), frameData[f].size(), layout, pixels, error_))
            return false;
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
bool TNativeFile::YbrToRgb(DcmDataset* ds) {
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

}  // namespace vex::dicomlib
