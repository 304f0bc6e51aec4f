#include "ViewerPlugin/transfer/DownloadThread.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>

#include "ViewerPlugin/core/Log.h"
#include "ViewerPlugin/core/Numbers.h"
#include "ViewerPlugin/dicom/DatasetTree.h"
#include "ViewerPlugin/dicom/DicomHolder.h"
#include "ViewerPlugin/dicom/Uid.h"
#include "ViewerPlugin/transfer/CommonHelper.h"
#include "ViewerPlugin/transfer/Database.h"
#include "ViewerPlugin/view/image/HeaderReader.h"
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

// The header reader keeps a UID's padding (a zero byte shows as ".").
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
    if (kind_ != TDownloadKind::dkSingleImage && FileExists(final) && !forceDownload_) {
        result = TFetchResult::Done;
    } else if (kind_ != TDownloadKind::dkSingleImage && failedImages_ && failedImages_->GivenUp(localName)) {
        Log(TLog::Debug, kTag, "given up for this session: " + localName);
        result = TFetchResult::GivenUp;
    } else {
        failure_.clear();
        result = DownloadAndDecompressFile(localName, baseURL_ + entry);
        if (result == TFetchResult::Failed) Log(TLog::Debug, kTag, "download failed");
        if (failedImages_ && result == TFetchResult::Failed) failedImages_->NoteFailure(localName, failure_);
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
    if (items - 1 < std::max<int64_t>(frames, 1)) {
        why = "the pixel data has fewer fragments than frames";
        return false;
    }
    return true;
}

// True when our reader reads the file to its end without a fault and, where the pixel data is
// encapsulated, every fragment of it is in the file.
bool DatasetReadsWhole(const std::string& file, TdcmHdrObj& tree, std::string& why) {
    try {
        tree.LoadFromFile(file);
    } catch (const std::exception& e) {
        why = e.what();
        return false;
    }
    if (!tree.ReadError.empty()) {
        why = "the file does not read whole: " + tree.ReadError;
        return false;
    }
    if (tree.FindSequence(0x7FE0, 0x0010) == nullptr) return true;
    int64_t frames = 1;
    if (!TryStrToInt(tree.GetElementValue(0x0028, 0x0008), frames) || frames < 1) frames = 1;
    if (tree.PixelDataOffset <= 0) {
        why = "the pixel data has no fragments";
        return false;
    }
    return EncapsulatedReadsWhole(file, tree.PixelDataOffset, frames, why);
}

}  // namespace

TDownloadThread::TReceived TDownloadThread::ClassifyReceived(const std::string& file, std::string& why,
                                                             bool& nativeExplicitLittle) {
    nativeExplicitLittle = false;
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
    DICOMdata data;
    std::string name = file;
    if (!ReadImageHeader(name, data)) {
        // A Part 10 object without an image header we read (a structured report, an encapsulated
        // PDF, compressed pixels of a depth the header reader refuses) is kept when the whole
        // dataset reads without a fault; native pixels need the header to be checked.
        TdcmHdrObj tree;
        if (dicm && DatasetReadsWhole(file, tree, why) && !tree.GetElementValue(0x0008, 0x0016).empty() &&
            (tree.FindTag(0x7FE0, 0x0010) == nullptr || tree.FindSequence(0x7FE0, 0x0010) != nullptr)) {
            nativeExplicitLittle = tree.FindSequence(0x7FE0, 0x0010) == nullptr &&
                                   TrimUid(tree.GetElementValue(0x0002, 0x0010)) == "1.2.840.10008.1.2.1";
            return TReceived::Dicom;
        }
        if (why.empty()) why = "the header is incomplete";
        return TReceived::Bad;
    }
    const std::string ts = TrimUid(data.TransferSyntaxUID);
    const bool encapsulated = ts.rfind("1.2.840.10008.1.2.4.", 0) == 0 || ts == "1.2.840.10008.1.2.5" ||
                              data.JPEGLossless || data.JPEGLossy || data.RLECompressed;
    const bool deflated = ts == "1.2.840.10008.1.2.1.99";
    if (!encapsulated && !deflated && data.RowsCopy > 0 && data.ColumnsCopy > 0) {
        // Every length in 64 bits: a header may claim anything.
        const int64_t bitsPerPixel = static_cast<int64_t>(data.BitsAllocated > 0 ? data.BitsAllocated : 8) *
                                     (data.SamplesPerPixel > 0 ? data.SamplesPerPixel : 1);
        const int64_t frames = data.Frames > 0 ? data.Frames : 1;
        const int64_t bits = static_cast<int64_t>(data.RowsCopy) * data.ColumnsCopy * frames * bitsPerPixel;
        const int64_t need = (bits + 7) / 8;
        if (data.ImageStart <= 0 || data.ImageStart > fileSize || need > fileSize - data.ImageStart) {
            why = "the pixel data does not fit in the file";
            return TReceived::Bad;
        }
    }
    if (encapsulated && !deflated) {
        TdcmHdrObj tree;
        if (!DatasetReadsWhole(file, tree, why)) return TReceived::Bad;
    }
    nativeExplicitLittle = ts == "1.2.840.10008.1.2.1" && data.Photometric != 4;
    return TReceived::Dicom;
}

TFetchResult TDownloadThread::DownloadAndDecompressFile(const std::string& localName, const std::string& url) {
    static constexpr std::string_view kTag = "DownloadAndDecompressFile";
    static constexpr std::string_view kDownload = "DownloadURL";
    Log(TLog::Debug, kTag, "ENTER");
    const std::string received = cacheDir_ + localName + "~";
    const std::string requestUrl = compressionMode_ == 1 ? url + "&compression=1" : url;
    transferStartMs_ = NowMs();
    filePercent_ = 0;
    const platform::THttpResult r = http_->GetToFile(requestUrl, received, &cancelRequested_, &progress_, [this] { OnChunk(); });
    connections_ = http_->ConnectionsOpened();
    if (r.Outcome == platform::THttpOutcome::Cancelled) {
        Log(TLog::Debug, kDownload, "download was canceled.");
        ::unlink(received.c_str());
        return TFetchResult::Cancelled;
    }
    if (r.Outcome == platform::THttpOutcome::Failed) {
        if (r.Status == 0)
            Log(TLog::Error, kDownload, "Internet session initialization failed");
        else if (r.Status >= 300)
            Log(TLog::Error, kDownload, "Error occurred - status: Server couldn\"t decide what to return");
        else if (r.Reason.rfind("cannot create", 0) == 0)
            Log(TLog::Error, kDownload, "cannot create local file");
        Log(TLog::Error, kDownload, localName + ": " + r.Reason + " (status " + IntToStr(r.Status) + ", " +
                                        IntToStr(r.Bytes) + " bytes)");
        failure_ = FetchFailure(r.Status, r.Reason);
        return TFetchResult::Failed;
    }
    std::string why;
    bool native = false;
    switch (ClassifyReceived(received, why, native)) {
        case TReceived::SessionPage: {
            std::string page;
            int64_t size = 0;
            ReadPrefix(received, page, 512, size);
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
            Log(TLog::Error, kTag, "Cannot open file for parsing.");
            Log(TLog::Error, kTag, localName + ": " + why);
            failure_ = "The archive's answer is no readable DICOM file: " + why;
            ::unlink(received.c_str());
            return TFetchResult::Failed;
        case TReceived::Dicom: break;
    }
    if (!DecompressFile(localName, native)) return TFetchResult::Failed;
    if (registry_) registry_->RegisterImage(cacheDir_ + localName);
    Log(TLog::Debug, kTag, "LEAVE");
    return TFetchResult::Done;
}

bool TDownloadThread::DecompressFile(const std::string& localName, bool nativeExplicitLittle) {
    const std::string received = cacheDir_ + localName + "~";
    const std::string final = cacheDir_ + localName;
    if (decompressAfterReceive_ && !nativeExplicitLittle) {
        // The conversion writes beside the cached copy and replaces it only when whole: a copy
        // the panes show is never half written, and a failed conversion leaves the old one.
        const std::string converting = final + "~converted";
        bool converted = false;
        if (!FileExists(dicomLibraryPath_)) Log(TLog::Error, "Decompress", "Library not found at: " + dicomLibraryPath_);
        Log(TLog::Debug, "Decompress", "Loading Library at: " + dicomLibraryPath_);
        try {
            const size_t slash = dicomLibraryPath_.rfind('/');
            TDICOM& holder = TDICOM::GetInstance(slash == std::string::npos ? std::string() : dicomLibraryPath_.substr(0, slash + 1),
                                                 slash == std::string::npos ? dicomLibraryPath_ : dicomLibraryPath_.substr(slash + 1));
            dicomlib::TDicomDataset* dataset = holder.CreateDataset();
            if (dataset == nullptr) {
                Log(TLog::Error, "DecompressFile", "Decompressing file failed with Error: the DICOM library is not loaded");
            } else {
                converted = dataset->LoadFile(received.c_str()) && dataset->ConvertTransferSyntax(2, 100, 0, 1) &&
                            dataset->SaveFile(converting.c_str(), 2, 1, 3, 0, 0, 0);
                if (!converted) {
                    failure_ = dataset->GetErrorText();
                    Log(TLog::Error, "DecompressFile", "Decompressing file failed with Error: " + failure_);
                }
                dataset->Release();
            }
        } catch (const std::exception& e) {
            Log(TLog::Error, "DecompressFile", std::string("Exception: ") + e.what());
        }
        ::unlink(received.c_str());
        if (converted && std::rename(converting.c_str(), final.c_str()) == 0) return true;
        if (converted) Log(TLog::Error, "DecompressFile", "cannot rename the converted " + localName + ": " + std::strerror(errno));
        // What the library could not convert is not kept: the pane would meet the same fault.
        ::unlink(converting.c_str());
        return false;
    }
    if (std::rename(received.c_str(), final.c_str()) != 0) {
        Log(TLog::Error, "DecompressFile", "cannot rename " + localName + "~: " + std::strerror(errno));
        ::unlink(received.c_str());
        return false;
    }
    Log(TLog::Debug, "DecompressFile", "temp file renamed to: " + localName);
    return true;
}

}  // namespace vex
