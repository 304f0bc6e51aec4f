#pragma once
// TThumbDownloadThread: fetches the JPEG thumbnail of every series into the day cache, one after
// the other, and reports each request as it is done (ThumbLoaded with the file base, cache folder
// + UID, and the request's index), then Finish. A thumbnail already in the cache is not fetched
// again, so two series sharing a first image cost one download. Only a whole JPEG file within
// 8 MiB is kept under "<UID>.jpg"; one that takes longer than its time limit is given up.

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "ViewerPlugin/transfer/BaseThread.h"

namespace vex {

class TThumbDownloadThread : public TBaseThread {
public:
    TThumbDownloadThread(std::string baseURL, std::vector<std::string> thumbRequests, std::string cacheDir,
                         TDispatcherRef dispatcher);
    ~TThumbDownloadThread() override;

    // Connections the worker's handle opened.
    long ConnectionsOpened() const { return connections_.load(); }

    // The longest one thumbnail may take, from its request to its last byte. Image downloads
    // wait while thumbnails load, so a server that trickles or keeps silent costs this much per
    // thumbnail, not the whole study. Set before Start.
    void SetThumbnailLimit(std::chrono::seconds limit) { limit_ = limit; }
    static constexpr std::chrono::seconds kThumbnailLimit{5};

protected:
    void Execute() override;

private:
    const std::string baseURL_;
    const std::vector<std::string> requests_;
    const std::string cacheDir_;
    std::atomic<long> connections_{0};
    std::chrono::seconds limit_ = kThumbnailLimit;
};

// True when the file starts like a JPEG picture (FF D8 FF) and ends with its end marker.
bool LooksLikeJpeg(const std::string& fileName);

}  // namespace vex
