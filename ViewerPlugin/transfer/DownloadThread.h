#pragma once
// TDownloadThread: fetches the image files of one series (or one single image) into the day cache
// in the order TDownloadWalk chooses, checks each received file, converts or renames it to its
// final name and registers it with the image registry.
//
// Every download is written to a temporary file of the worker's own ("<UID>~" and a unique
// ending: viewers sharing the day cache never write into one file) and becomes "<UID>" by a rename
// only when it is whole and is the DICOM object asked for (its SOP Instance UID is the UID of the
// request), or the server's session page, which ends the job instead; anything else is deleted.
// A converted copy is checked the same way before it takes the image's name; one that fails is
// this image's fault. A file found under the name is used only when it passes the same checks,
// and is removed and fetched again otherwise. A temporary file that another viewer removed is
// no fault: the image is fetched again. One libcurl handle serves the whole job, so the connection
// stays open between images; after an answer that is not the object asked for, it is dropped.
// When the day cache cannot take a file (the system says the disk is full or the folder cannot
// be written), the job stops and says so: that is no fault of the archive and the image is not counted as failed.
// Progress and traffic figures are atomics that the control's timers read; the worker touches no
// widget.
//
// A refused answer that came on a connection used before may be a stray answer left on it (a
// second answer of the previous request): the image is asked for once more on a fresh connection
// and only that answer counts, so a stale answer costs a request, never a try of the image.

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "ViewerPlugin/transfer/BaseThread.h"
#include "ViewerPlugin/transfer/CommonHelper.h"
#include "ViewerPlugin/transfer/DownloadSteering.h"
#include "ViewerPlugin/transfer/DownloadWalk.h"
#include "ViewerPlugin/transfer/FailedImages.h"
#include "platform/Http.h"

namespace vex {

class IDatabase;

enum class TDownloadKind : int32_t { dkSeries = 0, dkPreload = 1, dkSingleImage = 2 };

// What a new worker is handed; copied.
struct TThreadData {
    int32_t Tag = 0;
    int32_t StudyIndex = 0;
    int32_t SeriesIndex = 0;
    int32_t ImageIndex = 0;
    std::vector<std::string> ImageList;  // "/viewer.php?uid=" + UID, one per study-tree entry
    std::string CacheDir;                // ends in "/"
    std::string BaseURL;
    std::string DicomLibraryPath;        // absolute path of "dicom.dll"
    std::string Spare;
    bool ForceDownload = false;
    TDownloadKind Kind = TDownloadKind::dkSeries;
    bool DecompressAfterReceive = true;
    // The control's record of images that failed this session (none: every worker starts afresh).
    std::shared_ptr<TFailedImages> FailedImages;
};

class TDownloadThread : public TBaseThread, public IDownloadSteering, private IFetcher {
public:
    // `registry` receives every arrived file (may be null); events go through `dispatcher`.
    TDownloadThread(const TThreadData& data, TDispatcherRef dispatcher, std::shared_ptr<IDatabase> registry);
    ~TDownloadThread() override;

    // Steering, from any thread.
    void SetCompressionMode(int32_t value) { compressionMode_ = value; }
    int32_t CompressionMode() const { return compressionMode_.load(); }
    void SetQueueSize(int32_t value) { walk_.SetQueueSize(value); }
    void SetDownloadOrder(int32_t value) { walk_.SetDownloadOrder(value); }
    void SetFixedDirection(bool value) { walk_.SetFixedDirection(value); }
    void SetIgnorePriority(bool value) { walk_.SetIgnorePriority(value); }
    void SetShowTraffic(bool value) { showTraffic_ = value; }
    void SetPriorityPosition(int32_t index) override { walk_.SetPriorityPosition(index); }
    void AddJob(int32_t index) override { walk_.AddJob(index); }
    void Cancel() override;

    void GetSeriesIndexes(int32_t& studyIndex, int32_t& seriesIndex) const override;
    // With traffic display: "<total>kb | <received>kb @<rate>kb/s"; otherwise "Status: downloading...".
    void GetTrafficText(std::string& text) const;
    int32_t FilePercent() const { return filePercent_.load(); }
    int32_t SeriesProgress() const { return walk_.DoneCount(); }
    int32_t ImageCount() const { return static_cast<int32_t>(imageList_.size()); }
    TDownloadKind Kind() const { return kind_; }
    bool SessionEnded() const { return sessionEnded_.load(); }
    // Connections the job's handle opened (one while the server keeps it alive).
    long ConnectionsOpened() const { return connections_.load(); }
    // Set when the job stopped because the day cache could not take a file.
    TStoreFault StoreFault() const { return static_cast<TStoreFault>(storeFault_.load()); }

    // What a received file turned out to be.
    enum class TReceived { Dicom, SessionPage, Bad };
    // Classifies the file. Without "DICM" at 128, "<" after a byte-order mark and blanks is the
    // session page. Otherwise it is DICOM only when it is whole: it reads to its end without a
    // fault, every sequence and item closed, and holds what its class needs: a structured report
    // its content sequence, an encapsulated document its document at the length it states, an
    // image its pixel data (native: every byte rows x columns x frames x samples need; compressed:
    // every fragment in the file, the sequence closed, a fragment for each frame). `why` tells a
    // bad file's fault; `sopInstanceUid` (optional) receives the object's SOP Instance UID.
    static TReceived ClassifyReceived(const std::string& file, std::string& why, bool& nativeExplicitLittle,
                                      std::string* sopInstanceUid = nullptr);

protected:
    void Execute() override;

private:
    // IFetcher.
    TFetchResult Fetch(int32_t index) override;
    void MarkedDone(int32_t index) override;
    bool Stopped() override;

    TFetchResult TryDownloadAndDecompressFile(const std::string& entry);
    TFetchResult DownloadAndDecompressFile(const std::string& localName, const std::string& url);
    // One request for the image into a temporary file of the worker's own (`received`), checked:
    // Done when it holds the object asked for.
    // `stray` is set when the answer was refused and came on a connection that an earlier request
    // had used, so it may be a stray answer left there rather than the archive's answer for this
    // image.
    TFetchResult Receive(const std::string& localName, const std::string& url, TOwnTemporary& received, bool& native,
                         bool& stray);
    // Converts (or renames) received to final: Done when final holds the image afterwards.
    // `stored` is the file as it was renamed into place (what the check of the cache remembers).
    TFetchResult DecompressFile(const std::string& localName, const TOwnTemporary& received, bool nativeExplicitLittle,
                                struct stat& stored);
    // Ends the job for a day cache that cannot take a file: logs why and keeps the fault.
    TFetchResult StoreFailed(TStoreFault fault, const std::string& what);
    // A call on the day cache failed with `error`: a store fault when the error number says the
    // store is full or not writable; a file taken away (lost_) is tried again; anything else is
    // this image's failure.
    TFetchResult LocalFailure(int error, const std::string& what);
    // Whether the day cache holds the object of this name, whole: a file not yet checked by this
    // process is checked as a download is, and one that fails is removed.
    bool CachedCopyUsable(const std::string& localName);
    void DownloadImage();
    void OnChunk();

    const std::vector<std::string> imageList_;
    const std::string baseURL_, cacheDir_, dicomLibraryPath_;
    const int32_t studyIndex_, seriesIndex_;
    int32_t imageIndex_;
    const bool forceDownload_;
    const TDownloadKind kind_;
    const bool decompressAfterReceive_;
    std::shared_ptr<IDatabase> registry_;
    std::shared_ptr<TFailedImages> failedImages_;

    TDownloadWalk walk_;
    std::atomic<int32_t> compressionMode_{0};
    std::string failure_;  // why the fetch in hand failed, for the list of failed images
    bool lost_ = false;    // the fetch in hand lost its temporary file to another viewer
    std::string refusedCertificate_;  // libcurl's reason when the archive's certificate was refused
    std::atomic<bool> showTraffic_{false};
    std::atomic<bool> sessionEnded_{false};
    std::atomic<int32_t> filePercent_{0};
    std::atomic<int32_t> totalKB_{0}, receivedKB_{0}, rateKBs_{0};
    std::atomic<long> connections_{0};
    std::atomic<int32_t> storeFault_{0};

    std::unique_ptr<platform::THttpClient> http_;  // the worker's own handle
    platform::THttpProgress progress_;
    int64_t transferStartMs_ = 0;
};

}  // namespace vex
