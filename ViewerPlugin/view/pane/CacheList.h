#pragma once
// The pane's optional in-memory cache: per image key (a file name, or a file name with its frame
// suffix) the decoded dataset of the file, so that showing it again skips reading, and one rendered
// presentation (the picture bytes at a given window, zoom, orientation, filtering and size), so
// that repainting skips rendering. The owner creates a cache with its byte limit and hands it to
// the panes that are to use it; without one every pane reads and renders as usual.
//
// Datasets are shared: a pane showing a dataset keeps it alive even when the cache evicts it, and
// the pane never reads another file into a dataset it got from the cache. An entry whose file is
// no longer the file it was made from (TFileIdentity: written over, renamed into place, its times
// set back or not) is dropped when it is looked up.
//
// UI thread only: the cache takes no lock.

#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/FileIdentity.h"

namespace vex {

class TdcmHdrObj;

// The parameters under which a presentation was rendered. Two sets match when every field is
// equal and the zoom is above 0.
struct TCachePresParams {
    int32_t WindowWidth = 0;
    int32_t WindowCenter = 0;
    int32_t Zoom = 0;
    int32_t RotationAngle = 0;
    uint8_t FlipRight = 0;
    uint8_t FlipDown = 0;
    int32_t ColorScheme = 0;
    int32_t EdgeCount = 0;
    int32_t SharpenCount = 0;
    int32_t SoftenCount = 0;
    int32_t BlurCount = 0;
    int32_t LowPassCount = 0;
    int32_t HighPassCount = 0;
    uint8_t Smooth = 0;         // smoothed (bilinear) zoom
    uint8_t VoiLut = 0;         // the VOI table applied
    uint8_t Overlays = 0;       // bitmap overlays burnt in
    int32_t PictureWidth = 0;   // size of the rendered picture
    int32_t PictureHeight = 0;

    bool operator==(const TCachePresParams&) const = default;
    bool Matches(const TCachePresParams& other) const { return Zoom > 0 && *this == other; }
};

// One entry of the cache.
class TdcmCacheObj {
public:
    std::shared_ptr<TdcmHdrObj> Hdr;  // the cached dataset; empty for an entry made by a presentation
    int64_t ImageBytes = 0;           // length of the dataset's pixel data value, counted against the limit
    std::vector<uint8_t> PresData;    // the presentation's bytes
    int64_t PresSize = 0;             // 0: no presentation
    bool PresDeleted = false;         // the presentation was made unusable
    TCachePresParams Params;
    // The file the entry was made from; unknown when there was none.
    TFileIdentity FileId;
};

class TdcmCacheList {
public:
    // A limit of 0 or less keeps nothing.
    explicit TdcmCacheList(int64_t byteLimit);
    ~TdcmCacheList();
    TdcmCacheList(const TdcmCacheList&) = delete;
    TdcmCacheList& operator=(const TdcmCacheList&) = delete;

    // Caches a dataset under `key`. When the key already has a dataset nothing changes (the caller
    // keeps its dataset). Marks the dataset as the cache's (its OwnerView becomes the cache), so a
    // pane holding it reads no other file into it.
    void AddImageData(const std::string& key, const std::shared_ptr<TdcmHdrObj>& hdr);
    // The cached dataset of `key`; false for an empty key, no entry, no dataset, or a file that
    // changed since it was read (that entry is dropped).
    bool GetImageData(const std::string& key, std::shared_ptr<TdcmHdrObj>& hdr);

    // Caches a copy of `size` bytes at `data` as the key's presentation (replacing an older one).
    void AddPresentation(const std::string& key, const void* data, const TCachePresParams& params, int64_t size);
    // True when the key's presentation matches `params` and is not deleted.
    bool HasPresentation(const std::string& key, const TCachePresParams& params);
    // On a match, `data` receives a copy of the presentation.
    bool GetPresentation(const std::string& key, const TCachePresParams& params, std::vector<uint8_t>& data);
    // On a match, the kept presentation itself (no copy); valid until the cache is next changed.
    const std::vector<uint8_t>* PeekPresentation(const std::string& key, const TCachePresParams& params);
    // Makes the key's presentation unusable; its bytes stay counted until evicted or replaced.
    void DeletePresentation(const std::string& key);
    // Evicts entries, oldest first by the time they were made, until the total is within the limit.
    void DeleteOldestImage();

    int64_t TotalBytes() const { return TotalBytes_; }
    int64_t ByteLimit() const { return ByteLimit_; }
    size_t Count() const { return Items_.size(); }
    bool Contains(const std::string& key) const { return Items_.count(key) != 0; }

    // The cache's mark in a dataset's OwnerView.
    void* OwnerMark() { return this; }

private:
    TdcmCacheObj* Find(const std::string& key);
    // Drops the key's entry when its file is no longer the one cached; true when it was dropped.
    bool DropIfStale(const std::string& key, TdcmCacheObj& entry);
    void Remove(const std::string& key);
    void Release(TdcmCacheObj& entry);
    void Append(const std::string& key, std::unique_ptr<TdcmCacheObj> entry);

    std::map<std::string, std::unique_ptr<TdcmCacheObj>> Items_;  // sorted by key, exact comparison
    std::deque<std::string> Order_;  // keys in the order their entries were made
    int64_t TotalBytes_ = 0;
    int64_t ByteLimit_ = 0;
};

// The file an image key names: the key without its frame suffix ("#FRM" and a number).
std::string CacheKeyFileName(const std::string& key);

// Modification time (ns since the epoch) and size of a file; false when it cannot be read.
bool FileStamp(const std::string& path, int64_t& age, int64_t& size);

}  // namespace vex
