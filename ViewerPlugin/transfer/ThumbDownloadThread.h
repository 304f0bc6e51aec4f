#pragma once
// TThumbDownloadThread: fetches the JPEG thumbnail of every series into the day cache, one after
// the other, decodes it there, off the UI thread, and reports each request as it is done
// (ThumbLoaded with the file base, cache folder + UID, the request's index and the decoded
// picture, none when there is no picture to show), then Finish. A thumbnail already in the cache
// is not fetched again, so two series sharing a first image cost one download. Only a whole JPEG
// file within 8 MiB that decodes within the limits of LoadThumbnailJpeg is kept under
// "<UID>.jpg"; one that takes longer than its time limit is given up.

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "ViewerPlugin/transfer/BaseThread.h"
#include "ViewerPlugin/transfer/MinImageUtils.h"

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

// A thumbnail picture may have at most this many pixels on a side and this many scans. A
// progressive picture sent in more scans is refused, as djpeg -maxscans does: each scan walks
// the whole picture, so thousands of tiny ones cost seconds in a few hundred kilobytes.
inline constexpr int kMaxThumbnailSide = 4096;
inline constexpr int kMaxThumbnailScans = 100;

// Reads a thumbnail JPEG into a 24-bit bitmap (libjpeg-turbo: grey, YCbCr, RGB and Adobe CMYK
// pictures). Refuses, with the reason in `error` and the bitmap untouched, a missing or empty
// file, one larger than 8 MiB, one that does not start and end like a JPEG stream (an HTML page,
// a cut-off download), one that declares more than kMaxThumbnailSide pixels on a side (before
// decoding), one of more than kMaxThumbnailScans scans (at the first scan beyond), and one the
// decoder cannot read.
bool LoadThumbnailJpeg(const std::string& fileName, TBitmap24& bitmap, std::string& error);

}  // namespace vex
