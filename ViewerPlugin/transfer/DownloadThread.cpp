#include "ViewerPlugin/transfer/DownloadThread.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string_view>

#include "ViewerPlugin/core/Log.h"
#include "ViewerPlugin/core/Numbers.h"
#include "ViewerPlugin/core/PixelDataFit.h"
#include "ViewerPlugin/dicom/DatasetTree.h"
#include "ViewerPlugin/dicom/DicomHolder.h"
#include "ViewerPlugin/dicom/SopClasses.h"
#include "ViewerPlugin/dicom/Uid.h"
#include "ViewerPlugin/transfer/CommonHelper.h"
#include "ViewerPlugin/transfer/Database.h"
#include "platform/Folders.h"
#include "platform/UniqueFd.h"

namespace vex {

namespace {

void Log(uint8_t level, std::string_view tag, std::string_view text) { TLog::GetInstance().Log(level, tag, text); }

int64_t NowMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

bool FileExists(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// A UID as read, without its padding (a zero byte may show as ".").
std::string TrimUid(std::string s) {
    while (!s.empty() && (s.back() == '\0' || s.back() == ' ' || s.back() == '.')) s.pop_back();
    return s;
}

// At most 512 bytes of a page, with everything outside printable ASCII shown as ".", so a log
// line can neither break nor carry control sequences.
std::string Sanitised(const std::string& bytes) {
    std::string out;
    for (size_t i = 0; i < bytes.size() && i < 512; ++i) {
        const unsigned char c = static_cast<unsigned char>(bytes[i]);
        out.push_back(c >= 0x20 && c < 0x7F ? static_cast<char>(c) : '.');
    }
    return out;
}

bool ReadPrefix(const std::string& file, std::string& bytes, size_t size, int64_t& fileSize) {
    platform::UniqueFd fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
    if (fd.fd < 0) return false;
    struct stat st {};
    if (::fstat(fd.fd, &st) != 0) return false;
    fileSize = st.st_size;
    bytes.resize(size);
    size_t got = 0;
    while (got < size) {
        const ssize_t n = ::read(fd.fd, bytes.data() + got, size - got);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return false;
        if (n == 0) break;
        got += static_cast<size_t>(n);
    }
    bytes.resize(got);
    return true;
}

}  // namespace

TDownloadThread::TDownloadThread(const TThreadData& data, TDispatcherRef dispatcher,
                                 std::shared_ptr<IDatabase> registry)
    : TBaseThread(std::move(dispatcher)),
      imageList_(data.ImageList),
      baseURL_(data.BaseURL),
      cacheDir_(data.CacheDir),
      dicomLibraryPath_(data.DicomLibraryPath),
      studyIndex_(data.StudyIndex),
      seriesIndex_(data.SeriesIndex),
      imageIndex_(data.ImageIndex),
      forceDownload_(data.ForceDownload),
      kind_(data.Kind),
      decompressAfterReceive_(data.DecompressAfterReceive),
      registry_(std::move(registry)),
      failedImages_(data.FailedImages),
      walk_(static_cast<int32_t>(data.ImageList.size())) {}

TDownloadThread::~TDownloadThread() {
    Stop();
    Log(TLog::Debug, "Thread - Destroy", "thread destroying.");
}

void TDownloadThread::Cancel() {
    TBaseThread::Cancel();
    walk_.Wake();
}

bool TDownloadThread::Stopped() { return cancelRequested_.load(); }

void TDownloadThread::GetSeriesIndexes(int32_t& studyIndex, int32_t& seriesIndex) const {
    studyIndex = studyIndex_;
    seriesIndex = seriesIndex_;
}

void TDownloadThread::GetTrafficText(std::string& text) const {
    if (!showTraffic_) {
        text = "Status: downloading...";
        return;
    }
    text = IntToStr(totalKB_.load()) + "kb | " + IntToStr(receivedKB_.load()) + "kb @" + IntToStr(rateKBs_.load()) + "kb/s";
}

void TDownloadThread::OnChunk() {
    const int64_t received = progress_.Received.load();
    const int64_t total = progress_.Total.load();
    filePercent_ = total > 0 ? static_cast<int32_t>(Round(static_cast<double>(received) * 100.0 / static_cast<double>(total))) : 0;
    if (!showTraffic_) return;
    if (total < 0) {
        totalKB_ = receivedKB_ = rateKBs_ = -1;
        return;
    }
    const int64_t elapsed = NowMs() - transferStartMs_;
    receivedKB_ = static_cast<int32_t>(received / 1000);
    totalKB_ = static_cast<int32_t>(total / 1000);
    if (elapsed > 0) rateKBs_ = static_cast<int32_t>(Round(static_cast<double>(received) / static_cast<double>(elapsed)));
}

void TDownloadThread::Execute() {
    Log(TLog::Debug, "Thread - Execute", "thread execute.");
    // The preloading worker gives way to everything else; nothing is raised.
    if (kind_ == TDownloadKind::dkPreload) ::setpriority(PRIO_PROCESS, static_cast<id_t>(::syscall(SYS_gettid)), 10);
    Fire(TWorkerEventKind::Start);
    try {
        platform::THttpOptions options;
        options.UserAgent = "MyApp";
        options.MaxBytes = TCommonHelper::kImageCap;
        http_ = std::make_unique<platform::THttpClient>(options);
        if (kind_ == TDownloadKind::dkSingleImage) {
            DownloadImage();
        } else {
            const TDownloadWalk::TEnd end = walk_.Run(*this);
            if (end == TDownloadWalk::TEnd::Complete) Fire(TWorkerEventKind::SeriesComplete);
        }
    } catch (const std::exception& e) {
        Log(TLog::Debug, "Thread - Execute", std::string("Exception: ") + e.what());
    }
    if (http_) connections_ = http_->ConnectionsOpened();
    http_.reset();
    Fire(TWorkerEventKind::Finish);
}

void TDownloadThread::DownloadImage() {
    if (imageIndex_ < 0) imageIndex_ = 0;
    if (imageList_.empty() || imageIndex_ > static_cast<int32_t>(imageList_.size()) - 1) {
        Log(TLog::Error, "DownloadImage", "SingleDownloader: selected image not in list!: ");
        imageIndex_ = imageList_.empty() ? 0 : static_cast<int32_t>(imageList_.size()) - 1;
        return;
    }
    if (cancelRequested_ || sessionEnded_) return;
    if (TryDownloadAndDecompressFile(imageList_[static_cast<size_t>(imageIndex_)]) == TFetchResult::Done)
        Fire(TWorkerEventKind::ImageDownloaded, 0);
}

TFetchResult TDownloadThread::Fetch(int32_t index) {
    if (cancelRequested_) return TFetchResult::Cancelled;
    if (sessionEnded_) return TFetchResult::SessionEnded;
    return TryDownloadAndDecompressFile(imageList_[static_cast<size_t>(index)]);
}

void TDownloadThread::MarkedDone(int32_t index) { Fire(TWorkerEventKind::ImageDownloaded, index); }

namespace {

// Why a request brought no file, in words for the pane that shows the image as not available.
std::string FetchFailure(long status, const std::string& reason) {
    if (status == 404) return "The archive does not have it (HTTP 404).";
    if (status >= 300) return "The archive answered HTTP " + IntToStr(status) + ".";
    if (status == 0) return "No answer from the archive: " + reason;
    return "The download failed: " + reason;
}

}  // namespace

TFetchResult TDownloadThread::TryDownloadAndDecompressFile(const std::string& entry) {
    static constexpr std::string_view kTag = "TryDownloadAndDecompressFile";
    Log(TLog::Debug, kTag, "ENTER");
    std::string localName;
    TCommonHelper::ValueAfterEquals(entry, localName);
    // The UID becomes a file name and a query value: nothing else may.
    if (!IsDicomUID(localName)) {
        Log(TLog::Error, kTag, "not an image UID: " + Sanitised(localName));
        Log(TLog::Debug, kTag, "LEAVE");
        return TFetchResult::Failed;
    }
    const std::string final = cacheDir_ + localName;
    TFetchResult result;
    // A single image is fetched again even when cached; its old copy stays until the new one is
    // whole.
    if (kind_ != TDownloadKind::dkSingleImage && !forceDownload_ && CachedCopyUsable(localName)) {
        result = TFetchResult::Done;
    } else if (kind_ != TDownloadKind::dkSingleImage && failedImages_ && failedImages_->GivenUp(localName)) {
        Log(TLog::Debug, kTag, "given up for this session: " + localName);
        result = TFetchResult::GivenUp;
    } else {
        failure_.clear();
        refusedCertificate_.clear();
        // A temporary file that another viewer of the day cache removed or replaced (clearing
        // the cache, say) is no fault of the archive nor of the disk: the image is fetched again,
        // or taken from the copy another viewer finished meanwhile.
        for (int attempt = 1;; ++attempt) {
            lost_ = false;
            result = DownloadAndDecompressFile(localName, baseURL_ + entry);
            if (!lost_) break;
            if (kind_ != TDownloadKind::dkSingleImage && CachedCopyUsable(localName)) {
                result = TFetchResult::Done;
                break;
            }
            if (attempt == 3 || cancelRequested_) {
                failure_ = "The day cache lost the file while it was stored, three times";
                break;
            }
            Log(TLog::Warning, kTag, "the temporary file of " + localName + " was removed or replaced; fetching it again");
        }
        if (result == TFetchResult::Failed) Log(TLog::Debug, kTag, "download failed");
        if (failedImages_ && result == TFetchResult::Failed)
            failedImages_->NoteFailure(localName, failure_, refusedCertificate_);
        if (failedImages_ && result == TFetchResult::Done) failedImages_->Forget(localName);
    }
    Log(TLog::Debug, kTag, "LEAVE");
    return result;
}

namespace {

uint32_t U32LE(const unsigned char* p) {
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
           static_cast<uint32_t>(p[3]) << 24;
}

// Walks the items of encapsulated pixel data from `start` (where the items of (7FE0,0010)
// begin): every item must lie wholly inside the file, the sequence delimiter must follow the
// last one, and there must be a fragment for every frame. An answer cut with a matching
// Content-Length passes every size check but fails here.
bool EncapsulatedReadsWhole(const std::string& file, int64_t start, int64_t frames, std::string& why) {
    platform::UniqueFd fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
    struct stat st {};
    if (fd.fd < 0 || ::fstat(fd.fd, &st) != 0) {
        why = "the file cannot be read";
        return false;
    }
    const int64_t size = st.st_size;
    int64_t pos = start;
    unsigned char h[12] = {};
    auto readHeader = [&](int64_t at, size_t n) { return at >= 0 && at + static_cast<int64_t>(n) <= size &&
                                                         ::pread(fd.fd, h, n, at) == static_cast<ssize_t>(n); };
    int64_t items = 0;
    // Bounded by the file: every step moves at least 8 bytes forward.
    while (true) {
        if (!readHeader(pos, 8)) {
            why = "the pixel data ends before its last fragment";
            return false;
        }
        const uint32_t tag = U32LE(h);
        const int64_t length = U32LE(h + 4);
        if (tag == 0xE0DDFFFEu) break;
        if (tag != 0xE000FFFEu || length == 0xFFFFFFFF) {
            why = "the pixel data holds something other than fragments";
            return false;
        }
        if (length > size - (pos + 8)) {
            why = "a fragment of the pixel data does not fit in the file";
            return false;
        }
        pos += 8 + length;
        ++items;
    }
    // The first item is the offset table.
    TPixelModule module;
    module.Frames = frames;
    why = EncapsulatedPixelDataMisfit(module, items - 1);
    return why.empty();
}

// Whether an object of the class may come without pixel data: a storage class of no image of
// its own (waveforms, reports, documents, RT plans, presentation states and the like), an RT Dose
// (a dose-volume histogram needs no grid), or a class outside the storage root. Any object with
// pixel data or an attribute of the image pixel module is held to an image's needs all the same.
bool PixelFreeClass(const std::string& sopClass) {
    static constexpr std::string_view kRoot = "1.2.840.10008.5.1.4.1.1.";
    if (sopClass.rfind(kRoot, 0) != 0) return true;
    return sopClass == "1.2.840.10008.5.1.4.1.1.481.2" || !NonImageSopClassName(sopClass).empty();
}

bool IsReportClass(const std::string& sopClass) { return sopClass.rfind("1.2.840.10008.5.1.4.1.1.88.", 0) == 0; }
bool IsDocumentClass(const std::string& sopClass) { return sopClass.rfind("1.2.840.10008.5.1.4.1.1.104.", 0) == 0; }

// An element, plain or a sequence (encapsulated pixel data reads as one).
bool Has(const TdcmHdrObj& tree, int32_t group, int32_t element) {
    return tree.FindTag(group, element) != nullptr || tree.FindSequence(group, element) != nullptr;
}

int64_t Number(const TdcmHdrObj& tree, int32_t group, int32_t element, int64_t fallback) {
    int64_t value = 0;
    return TryStrToInt(tree.GetElementValue(group, element), value) ? value : fallback;
}

// What the object's class needs, in a tree read to its end: empty when it is all there, else why
// not.
std::string MissingContent(const std::string& file, const TdcmHdrObj& tree, const std::string& sopClass) {
    if (IsReportClass(sopClass)) return tree.FindSequence(0x0040, 0xA730) != nullptr ? "" : "the report has no content sequence";
    if (IsDocumentClass(sopClass)) {
        const TdcmTag* document = tree.FindTag(0x0042, 0x0011);
        if (document == nullptr) return "the document has no document bytes";
        const int64_t stated = Number(tree, 0x0042, 0x0015, -1);
        const int64_t held = static_cast<int64_t>(document->Value.size());
        // The value is padded to an even length.
        if (stated >= 0 && (held < stated || held > stated + 1)) return "the document bytes are not at their stated length";
        return "";
    }
    const bool pixels = Has(tree, 0x7FE0, 0x0010) || Has(tree, 0x7FE0, 0x0008) || Has(tree, 0x7FE0, 0x0009);
    bool imageModule = false;
    for (int32_t element : {0x0002, 0x0004, 0x0010, 0x0011, 0x0100}) imageModule = imageModule || Has(tree, 0x0028, element);
    if (!pixels && !imageModule && PixelFreeClass(sopClass)) return "";
    if (!Has(tree, 0x7FE0, 0x0010)) return pixels ? "" : "the image has no pixel data";
    const int64_t frames = std::max<int64_t>(Number(tree, 0x0028, 0x0008, 1), 1);
    if (tree.FindSequence(0x7FE0, 0x0010) != nullptr) {
        if (tree.PixelDataOffset <= 0) return "the pixel data has no fragments";
        std::string why;
        return EncapsulatedReadsWhole(file, tree.PixelDataOffset, frames, why) ? "" : why;
    }
    TPixelModule module;
    module.Rows = Number(tree, 0x0028, 0x0010, 0);
    module.Columns = Number(tree, 0x0028, 0x0011, 0);
    module.BitsAllocated = Number(tree, 0x0028, 0x0100, 0);
    module.SamplesPerPixel = Number(tree, 0x0028, 0x0002, 1);
    module.Frames = frames;
    module.Photometric = tree.GetElementValue(0x0028, 0x0004);
    return NativePixelDataMisfit(module, tree.PixelDataLength);
}

}  // namespace

TDownloadThread::TReceived TDownloadThread::ClassifyReceived(const std::string& file, std::string& why,
                                                             bool& nativeExplicitLittle, std::string* sopInstanceUid) {
    nativeExplicitLittle = false;
    if (sopInstanceUid != nullptr) sopInstanceUid->clear();
    std::string head;
    int64_t fileSize = 0;
    if (!ReadPrefix(file, head, 1024, fileSize)) {
        why = "the file cannot be read";
        return TReceived::Bad;
    }
    const bool dicm = head.size() >= 132 && head.compare(128, 4, "DICM") == 0;
    if (!dicm) {
        size_t i = 0;
        if (head.compare(0, 3, "\xEF\xBB\xBF") == 0) i = 3;
        while (i < head.size() && (head[i] == ' ' || head[i] == '\t' || head[i] == '\r' || head[i] == '\n')) ++i;
        if (i < head.size() && head[i] == '<') return TReceived::SessionPage;
    }
    TdcmHdrObj tree;
    try {
        tree.LoadFromFile(file);
    } catch (const std::exception& e) {
        why = e.what();
        return TReceived::Bad;
    }
    if (!tree.ReadError.empty()) {
        why = "the file does not read whole: " + tree.ReadError;
        return TReceived::Bad;
    }
    if (tree.OpenAtEnd) {
        why = "the file ends inside a sequence";
        return TReceived::Bad;
    }
    std::string sopClass = TrimUid(tree.GetElementValue(0x0008, 0x0016));
    if (sopClass.empty()) sopClass = TrimUid(tree.GetElementValue(0x0002, 0x0002));
    if (sopClass.empty() && !Has(tree, 0x7FE0, 0x0010)) {
        why = "the header is incomplete";
        return TReceived::Bad;
    }
    why = MissingContent(file, tree, sopClass);
    if (!why.empty()) return TReceived::Bad;
    // As stored, less its padding: a UID that differs in any character is another object's.
    if (sopInstanceUid != nullptr) *sopInstanceUid = tree.GetElementValue(0x0008, 0x0018);
    // Native explicit VR little endian is kept as it came; anything else goes through the library
    // (compressed pixels, other byte orders, and native 4:2:2 or other YBR data).
    nativeExplicitLittle = TrimUid(tree.GetElementValue(0x0002, 0x0010)) == "1.2.840.10008.1.2.1" &&
                           tree.FindSequence(0x7FE0, 0x0010) == nullptr &&
                           tree.GetElementValue(0x0028, 0x0004).rfind("YBR", 0) != 0;
    return TReceived::Dicom;
}

namespace {

// What the error number of a failed call on the day cache says of the store: full, not
// writable, or nothing (None: a file that went away, a name too long, another fault of the file).
TStoreFault StoreFaultOf(int error) {
    switch (error) {
        case ENOSPC: case EDQUOT: case EFBIG: return TStoreFault::DiskFull;
        case EROFS: case EACCES: case EPERM: case EIO: return TStoreFault::Unwritable;
        default: return TStoreFault::None;
    }
}

// A file that went away (or whose folder did) under the writer: another viewer cleared the cache.
bool GoneAway(int error) { return error == ENOENT || error == ESTALE; }

// The library's words for a copy it could not write (see libraries/dicom, Save) end with the
// system's error and its name in brackets: "(ENOSPC)". The number of that error, which tells a
// store fault or a file taken away; 0 for any other failure of the library.
int LibraryWriteErrno(const std::string& text) {
    bool writing = false;
    for (const char* start : {"Cannot write \"", "Cannot create a file beside \"", "Cannot replace \""})
        writing = writing || text.rfind(start, 0) == 0;
    if (!writing) return 0;
    static constexpr struct {
        const char* name;
        int error;
    } kNames[] = {{"(ENOSPC)", ENOSPC}, {"(EDQUOT)", EDQUOT}, {"(EFBIG)", EFBIG}, {"(EROFS)", EROFS}, {"(EACCES)", EACCES},
                  {"(EPERM)", EPERM},   {"(EIO)", EIO},       {"(ENOENT)", ENOENT}, {"(ESTALE)", ESTALE}};
    for (const auto& n : kNames)
        if (text.size() >= std::strlen(n.name) && text.compare(text.size() - std::strlen(n.name), std::string::npos, n.name) == 0)
            return n.error;
    return 0;
}

// Identity of a file, to tell whether the name still holds the file written.
struct TFileId {
    dev_t Device = 0;
    ino_t Inode = 0;
    bool Valid = false;
};

TFileId IdOf(const std::string& path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return {};
    return {st.st_dev, st.st_ino, true};
}

bool StillThere(const std::string& path, const TFileId& id) {
    const TFileId now = IdOf(path);
    return id.Valid && now.Valid && now.Device == id.Device && now.Inode == id.Inode;
}

// Renames `from` to `to` and gives the status of the file renamed as it is afterwards (a rename
// sets its change time, which the day cache's checks compare): taken through a descriptor opened
// before, so it is the status of this file, whatever the name holds a moment later.
int RenameTaking(const std::string& from, const std::string& to, struct stat& renamed) {
    const int fd = ::open(from.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (std::rename(from.c_str(), to.c_str()) != 0) {
        const int code = errno;
        if (fd >= 0) ::close(fd);
        return code;
    }
    if (fd < 0 || ::fstat(fd, &renamed) != 0) renamed = {};
    if (fd >= 0) ::close(fd);
    return 0;
}

}  // namespace

TFetchResult TDownloadThread::StoreFailed(TStoreFault fault, const std::string& what) {
    Log(TLog::Error, "DownloadAndDecompressFile",
        std::string(fault == TStoreFault::DiskFull ? "The local disk is full: " : "The local cache cannot be written: ") +
            what);
    storeFault_ = static_cast<int32_t>(fault);
    return TFetchResult::StoreFault;
}

TFetchResult TDownloadThread::DownloadAndDecompressFile(const std::string& localName, const std::string& url) {
    static constexpr std::string_view kTag = "DownloadAndDecompressFile";
    Log(TLog::Debug, kTag, "ENTER");
    bool native = false, stray = false;
    TOwnTemporary received;
    TFetchResult result = Receive(localName, url, received, native, stray);
    if (stray) {
        // A connection that served an earlier answer may still hold a stray one (a second answer
        // of the previous request): what came is no verdict on this image. It is asked for once
        // more on a fresh connection, and that answer counts.
        Log(TLog::Debug, kTag, "asking again on a fresh connection: " + localName);
        result = Receive(localName, url, received, native, stray);
    }
    if (result != TFetchResult::Done) return result;
    struct stat written {};
    const TFetchResult stored = DecompressFile(localName, received, native, written);
    if (stored != TFetchResult::Done) return stored;
    // The file as written: one that replaces it later is checked again.
    TCommonHelper::NoteCheckedInCache(cacheDir_ + localName, written);
    if (registry_) registry_->RegisterImage(cacheDir_ + localName);
    Log(TLog::Debug, kTag, "LEAVE");
    return TFetchResult::Done;
}

TFetchResult TDownloadThread::Receive(const std::string& localName, const std::string& url, TOwnTemporary& received,
                                      bool& native, bool& stray) {
    static constexpr std::string_view kTag = "DownloadAndDecompressFile";
    static constexpr std::string_view kDownload = "DownloadURL";
    stray = false;
    // The received file is this worker's own, under a name no other writer uses.
    received = TCommonHelper::CreateOwnTemporary(cacheDir_ + localName);
    if (received.empty()) return LocalFailure(errno, "cannot create a file for " + localName);
    const TFileId receivedId = IdOf(received.Path());
    const std::string requestUrl = compressionMode_ == 1 ? url + "&compression=1" : url;
    transferStartMs_ = NowMs();
    filePercent_ = 0;
    const long connectionsBefore = http_->ConnectionsOpened();
    const platform::THttpResult r = http_->GetToFile(requestUrl, received.Path(), &cancelRequested_, &progress_, [this] { OnChunk(); });
    connections_ = http_->ConnectionsOpened();
    const bool reused = http_->ConnectionsOpened() == connectionsBefore;
    if (r.Outcome == platform::THttpOutcome::Cancelled) {
        Log(TLog::Debug, kDownload, "download was canceled.");
        ::unlink(received.c_str());
        return TFetchResult::Cancelled;
    }
    if (r.Outcome == platform::THttpOutcome::Failed) {
        if (r.LocalError != 0) {
            ::unlink(received.c_str());
            return LocalFailure(r.LocalError, "cannot store the received " + localName);
        }
        if (r.Status == 0)
            Log(TLog::Error, kDownload, "Internet session initialization failed");
        else if (r.Status >= 300)
            Log(TLog::Error, kDownload, "Error occurred - status: Server couldn\"t decide what to return");
        else if (r.Reason.rfind("cannot create", 0) == 0)
            Log(TLog::Error, kDownload, "cannot create local file");
        Log(TLog::Error, kDownload, localName + ": " + r.Reason + " (status " + IntToStr(r.Status) + ", " +
                                        IntToStr(r.Bytes) + " bytes)");
        failure_ = FetchFailure(r.Status, r.Reason);
        if (r.CertificateRefused) {
            refusedCertificate_ = r.Reason;
            failure_ = "The archive's certificate is not trusted: " + r.Reason;
            Log(TLog::Error, kDownload, failure_);
        }
        ::unlink(received.c_str());
        return TFetchResult::Failed;
    }
    // Received into a file that another viewer's clearing took away: nothing to judge.
    if (!StillThere(received.Path(), receivedId)) {
        ::unlink(received.c_str());
        return LocalFailure(ENOENT, "the received file of " + localName + " was removed");
    }
    std::string why, uid;
    switch (ClassifyReceived(received.Path(), why, native, &uid)) {
        case TReceived::SessionPage: {
            std::string page;
            int64_t size = 0;
            ReadPrefix(received.Path(), page, 512, size);
            Log(TLog::Error, kTag, "File contains html code: ");
            Log(TLog::Error, kTag, Sanitised(page));
            ::unlink(received.c_str());
            Log(TLog::Debug, kTag, "Signal event: session terminated.");
            sessionEnded_ = true;
            Fire(TWorkerEventKind::SessionTerminated);
            Log(TLog::Debug, kTag, "Signal event: task terminated.");
            return TFetchResult::SessionEnded;
        }
        case TReceived::Bad:
            if (!StillThere(received.Path(), receivedId)) {
                ::unlink(received.c_str());
                return LocalFailure(ENOENT, "the received file of " + localName + " was removed");
            }
            Log(TLog::Error, kTag, "Cannot open file for parsing.");
            Log(TLog::Error, kTag, localName + ": " + why);
            failure_ = "The archive's answer is no readable DICOM file: " + why;
            ::unlink(received.c_str());
            // What else the connection holds after a broken answer is not to be trusted.
            http_->DropConnections();
            stray = reused;
            return TFetchResult::Failed;
        case TReceived::Dicom: break;
    }
    if (uid != localName) {
        // Another object (another answer left on a kept-alive connection, another image's file):
        // never kept under this name, and the connection it came on is not used again.
        failure_ = "The archive sent another object: asked for " + localName + ", received " +
                   (uid.empty() ? std::string("one without SOP Instance UID") : Sanitised(uid));
        Log(TLog::Error, kTag, failure_);
        ::unlink(received.c_str());
        http_->DropConnections();
        stray = reused;
        return TFetchResult::Failed;
    }
    return TFetchResult::Done;
}

TFetchResult TDownloadThread::LocalFailure(int error, const std::string& what) {
    const TStoreFault fault = StoreFaultOf(error);
    if (fault != TStoreFault::None) return StoreFailed(fault, what + ": " + std::strerror(error));
    Log(TLog::Error, "DownloadAndDecompressFile", what + ": " + std::strerror(error));
    if (GoneAway(error)) {
        // Taken away by another viewer (its clearing of the cache): the folder is made again
        // when it went too, and the image is tried again.
        platform::EnsureDirectory(cacheDir_);
        lost_ = true;
    }
    failure_ = "The file could not be stored: " + what + ": " + std::strerror(error);
    return TFetchResult::Failed;
}

bool TDownloadThread::CachedCopyUsable(const std::string& localName) {
    static constexpr std::string_view kTag = "TryDownloadAndDecompressFile";
    const std::string final = cacheDir_ + localName;
    struct stat found {};
    if (::lstat(final.c_str(), &found) != 0) return false;
    if (S_ISREG(found.st_mode) && TCommonHelper::IsCheckedInCache(final)) return true;
    // A file found in the day cache (left by another viewer, an earlier start, a crash) is used
    // only when it passes the checks a fresh download passes.
    std::string why, uid;
    bool native = false;
    if (!S_ISREG(found.st_mode)) {
        why = "it is not a file";
    } else if (ClassifyReceived(final, why, native, &uid) == TReceived::Dicom) {
        if (uid == localName) {
            TCommonHelper::NoteCheckedInCache(final, found);
            return true;
        }
        why = "it is another object (" + (uid.empty() ? std::string("without SOP Instance UID") : Sanitised(uid)) + ")";
    } else if (why.empty()) {
        why = "it is no DICOM file";
    }
    Log(TLog::Warning, kTag, "The copy of " + localName + " in the day cache is refused, " + why + "; it is fetched again");
    // Taken aside first, so that a whole copy another viewer put in its place meanwhile is not the
    // one removed.
    const TOwnTemporary aside = TCommonHelper::CreateOwnTemporary(final, "refused");
    if (aside.empty() || ::rename(final.c_str(), aside.c_str()) != 0) {
        if (!aside.empty()) ::unlink(aside.c_str());
        return false;
    }
    struct stat moved {};
    if (::lstat(aside.c_str(), &moved) == 0 && (moved.st_dev != found.st_dev || moved.st_ino != found.st_ino)) {
        ::rename(aside.c_str(), final.c_str());
    } else {
        ::unlink(aside.c_str());
    }
    return false;
}

TFetchResult TDownloadThread::DecompressFile(const std::string& localName, const TOwnTemporary& received,
                                             bool nativeExplicitLittle, struct stat& stored) {
    const std::string final = cacheDir_ + localName;
    if (decompressAfterReceive_ && !nativeExplicitLittle) {
        // The conversion writes a file of this worker's own beside the cached copy and replaces
        // it only when whole: a copy the panes show is never half written, and a failed
        // conversion leaves the old one.
        const TOwnTemporary converting = TCommonHelper::CreateOwnTemporary(final, "converted");
        if (converting.empty()) {
            const int code = errno;
            ::unlink(received.c_str());
            return LocalFailure(code, "cannot create a file for the converted " + localName);
        }
        bool converted = false;
        std::string error;
        if (!FileExists(dicomLibraryPath_)) Log(TLog::Error, "Decompress", "Library not found at: " + dicomLibraryPath_);
        Log(TLog::Debug, "Decompress", "Loading Library at: " + dicomLibraryPath_);
        try {
            const size_t slash = dicomLibraryPath_.rfind('/');
            TDICOM& holder = TDICOM::GetInstance(slash == std::string::npos ? std::string() : dicomLibraryPath_.substr(0, slash + 1),
                                                 slash == std::string::npos ? dicomLibraryPath_ : dicomLibraryPath_.substr(slash + 1));
            dicomlib::TDicomDataset* dataset = holder.CreateDataset();
            // A stop asked for (the viewer closing) ends the conversion within moments instead
            // of after its last frame: no worker is left inside the library when the process ends.
            struct CancelWhile {
                TDICOM& holder;
                ~CancelWhile() { holder.SetCancelFlag(nullptr); }
            } cancelWhile{holder};
            holder.SetCancelFlag(&cancelRequested_);
            if (dataset == nullptr) {
                error = "the DICOM library is not loaded";
                Log(TLog::Error, "DecompressFile", "Decompressing file failed with Error: the DICOM library is not loaded");
            } else {
                converted = dataset->LoadFile(received.c_str()) && dataset->ConvertTransferSyntax(2, 100, 0, 1) &&
                            dataset->SaveFile(converting.c_str(), 2, 1, 3, 0, 0, 0);
                if (!converted) {
                    error = dataset->GetErrorText();
                    // A stop asked for is no failure to report.
                    if (!cancelRequested_) Log(TLog::Error, "DecompressFile", "Decompressing file failed with Error: " + error);
                }
                dataset->Release();
            }
        } catch (const std::exception& e) {
            error = e.what();
            Log(TLog::Error, "DecompressFile", std::string("Exception: ") + e.what());
        }
        const bool receivedThere = FileExists(received.Path());
        ::unlink(received.c_str());
        if (!converted && cancelRequested_) {
            // Stopped on request: nothing of it stays, and it is no fault of the image.
            ::unlink(converting.c_str());
            Log(TLog::Debug, "DecompressFile", "conversion cancelled: " + localName);
            return TFetchResult::Cancelled;
        }
        if (!converted) {
            // What the library could not convert is not kept: the pane would meet the same fault.
            // Only a write the system refused for want of room or permission is the store's.
            ::unlink(converting.c_str());
            const int code = LibraryWriteErrno(error);
            if (code != 0) return LocalFailure(code, "cannot write the converted " + localName);
            if (!receivedThere) return LocalFailure(ENOENT, "the received file of " + localName + " was removed");
            failure_ = error;
            return TFetchResult::Failed;
        }
        // The written copy is checked as the received file was: what the library wrote from a
        // file that passed may still not read whole, and that is this image's fault.
        std::string why, uid;
        bool native = false;
        if (!FileExists(converting.Path())) return LocalFailure(ENOENT, "the converted copy of " + localName + " was removed");
        if (ClassifyReceived(converting.Path(), why, native, &uid) != TReceived::Dicom || uid != localName) {
            ::unlink(converting.c_str());
            failure_ = "The converted copy of the image does not read whole: " + (why.empty() ? "another object" : why);
            Log(TLog::Error, "DecompressFile", localName + ": " + failure_);
            return TFetchResult::Failed;
        }
        if (const int code = RenameTaking(converting.Path(), final, stored); code != 0) {
            ::unlink(converting.c_str());
            return LocalFailure(code, "cannot rename the converted " + localName);
        }
        return TFetchResult::Done;
    }
    if (const int code = RenameTaking(received.Path(), final, stored); code != 0) {
        ::unlink(received.c_str());
        return LocalFailure(code, "cannot rename the received " + localName);
    }
    Log(TLog::Debug, "DecompressFile", "temp file renamed to: " + localName);
    return TFetchResult::Done;
}

}  // namespace vex
