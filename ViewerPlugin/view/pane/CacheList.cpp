/*
 * Keeps the pane cache: each key maps to one entry in Items_, and Order_ holds the keys in the
 * order their entries were made, so eviction can start from the oldest. AddImageData and
 * AddPresentation create or fill entries, add their bytes to TotalBytes_ and then call
 * DeleteOldestImage to trim back to ByteLimit_. Lookups first compare the entry's file identity
 * with the file now on disk and drop a stale entry before answering. Every public method catches
 * std::exception, logs it with its context and returns as if nothing was found, so callers never
 * see a throw from the cache.
 */
#include "ViewerPlugin/view/pane/CacheList.h"

#include <sys/stat.h>

#include <exception>
#include <new>

#include "ViewerPlugin/core/Logger.h"
#include "ViewerPlugin/dicom/DatasetTree.h"

namespace vex {
namespace {

// Logs the exception currently being handled, so it is only meaningful inside a catch block.
void LogFailure(const char* context) { TLogger::GetInstance().LogCurrentException(context); }

// The size charged against the limit for a dataset: the value length of its (7FE0,0010) element,
// or 0 when the dataset has none.
int64_t PixelDataBytes(const TdcmHdrObj& hdr) {
    const TdcmTag* pixels = hdr.GetTagObject({0x7FE0, 0x0010});
    return pixels != nullptr ? pixels->GetValueLength() : 0;
}

}  // namespace

std::string CacheKeyFileName(const std::string& key) {
    // rfind takes the last "#FRM", so "scan.dcm#FRM3" gives "scan.dcm"; a key without the suffix
    // is returned whole.
    const size_t frm = key.rfind("#FRM");
    return frm == std::string::npos ? key : key.substr(0, frm);
}

bool FileStamp(const std::string& path, int64_t& age, int64_t& size) {
    struct stat st {};
    // Anything that is not a regular file, such as a directory, reports false and leaves `age` and
    // `size` untouched.
    if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
    age = static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
    size = static_cast<int64_t>(st.st_size);
    return true;
}

TdcmCacheList::TdcmCacheList(int64_t byteLimit) : ByteLimit_(byteLimit) {}

TdcmCacheList::~TdcmCacheList() = default;

TdcmCacheObj* TdcmCacheList::Find(const std::string& key) {
    auto it = Items_.find(key);
    return it == Items_.end() ? nullptr : it->second.get();
}

// The identity is taken from the file the key names now, so a file that was written over or
// renamed into place compares unequal and its entry is removed.
bool TdcmCacheList::DropIfStale(const std::string& key, TdcmCacheObj& entry) {
    TFileIdentity now;
    TFileIdentity::Of(CacheKeyFileName(key), now);
    if (now == entry.FileId) return false;
    Remove(key);
    return true;
}

void TdcmCacheList::Remove(const std::string& key) {
    auto it = Items_.find(key);
    if (it == Items_.end()) return;
    TotalBytes_ -= it->second->ImageBytes + it->second->PresSize;
    Release(*it->second);
    Items_.erase(it);
    // The key's position in Order_ is found by a linear scan, and only the first match is erased;
    // a key appears at most once because Append is only called for keys not yet in Items_.
    for (auto o = Order_.begin(); o != Order_.end(); ++o) {
        if (*o == key) {
            Order_.erase(o);
            break;
        }
    }
}

void TdcmCacheList::Release(TdcmCacheObj& entry) {
    // A dataset a pane still shows lives on in that pane; the cache only lets go of it.
    if (entry.Hdr && entry.Hdr->OwnerView == OwnerMark()) entry.Hdr->OwnerView = nullptr;
    entry.Hdr.reset();
}

// The key is queued first, and if the map insert throws it is taken off the queue again, so Order_
// and Items_ always hold the same keys.
void TdcmCacheList::Append(const std::string& key, std::unique_ptr<TdcmCacheObj> entry) {
    Order_.push_back(key);
    try {
        Items_.emplace(key, std::move(entry));
    } catch (...) {
        Order_.pop_back();
        throw;
    }
}

void TdcmCacheList::AddImageData(const std::string& key, const std::shared_ptr<TdcmHdrObj>& hdr) {
    try {
        if (!hdr || key.empty()) return;
        if (TdcmCacheObj* existing = Find(key)) {
            if (existing->Hdr) return;
            // An entry made by a presentation takes the dataset; it stays where it is in the order.
            existing->Hdr = hdr;
            existing->ImageBytes = PixelDataBytes(*hdr);
            existing->FileId = hdr->FileId;
            hdr->OwnerView = OwnerMark();
            TotalBytes_ += existing->ImageBytes;
        } else {
            auto entry = std::make_unique<TdcmCacheObj>();
            entry->ImageBytes = PixelDataBytes(*hdr);
            entry->Hdr = hdr;
            entry->FileId = hdr->FileId;
            // The byte count is saved before the move because `entry` is empty afterwards.
            const int64_t bytes = entry->ImageBytes;
            Append(key, std::move(entry));
            hdr->OwnerView = OwnerMark();
            TotalBytes_ += bytes;
        }
        // This may evict the entry just added; with a limit of 0, for example, no entry survives
        // this call.
        DeleteOldestImage();
    } catch (const std::exception&) {
        LogFailure("CacheList Class AddImageData");
    }
}

bool TdcmCacheList::GetImageData(const std::string& key, std::shared_ptr<TdcmHdrObj>& hdr) {
    try {
        if (key.empty()) return false;
        TdcmCacheObj* entry = Find(key);
        if (entry == nullptr || !entry->Hdr) return false;
        if (DropIfStale(key, *entry)) return false;
        hdr = entry->Hdr;
        return true;
    } catch (const std::exception&) {
        LogFailure("CacheList Class GetImageData");
        return false;
    }
}

void TdcmCacheList::AddPresentation(const std::string& key, const void* data, const TCachePresParams& params,
                                    int64_t size) {
    try {
        if (key.empty() || size <= 0 || data == nullptr) return;
        TdcmCacheObj* entry = Find(key);
        std::unique_ptr<TdcmCacheObj> fresh;
        if (entry != nullptr) {
            // The old presentation is uncounted and its memory freed by the swap before the copy
            // is made, so old and new bytes are never held at the same time.
            TotalBytes_ -= entry->PresSize;
            entry->PresSize = 0;
            std::vector<uint8_t>().swap(entry->PresData);
        } else {
            fresh = std::make_unique<TdcmCacheObj>();
            entry = fresh.get();
            // A new entry has no dataset, so its identity comes from the file the key names; a
            // later AddImageData replaces it with the dataset's own.
            TFileIdentity::Of(CacheKeyFileName(key), entry->FileId);
        }
        try {
            entry->PresData.assign(static_cast<const uint8_t*>(data), static_cast<const uint8_t*>(data) + size);
        } catch (const std::bad_alloc&) {
            // No memory for the copy: an existing entry stays without a presentation, a new one is
            // not added.
            return;
        }
        entry->Params = params;
        entry->PresSize = size;
        entry->PresDeleted = false;
        TotalBytes_ += size;
        if (fresh) {
            try {
                Append(key, std::move(fresh));
            } catch (...) {
                // Undoes the count added above, so a failed insert leaves TotalBytes_ as it was
                // before the call.
                TotalBytes_ -= size;
                throw;
            }
        }
        DeleteOldestImage();
    } catch (const std::exception&) {
        LogFailure("CacheList Class AddPresentation");
    }
}

bool TdcmCacheList::HasPresentation(const std::string& key, const TCachePresParams& params) {
    try {
        TdcmCacheObj* entry = Find(key);
        // The staleness check runs after the cheap tests, and dropping a stale entry makes the
        // later Find calls in Get and Peek unnecessary to guard.
        if (entry == nullptr || entry->PresSize <= 0 || entry->PresDeleted) return false;
        if (DropIfStale(key, *entry)) return false;
        return entry->Params.Matches(params);
    } catch (const std::exception&) {
        LogFailure("CacheList Class HasPresentation");
        return false;
    }
}

bool TdcmCacheList::GetPresentation(const std::string& key, const TCachePresParams& params,
                                    std::vector<uint8_t>& data) {
    try {
        if (!HasPresentation(key, params)) return false;
        data = Find(key)->PresData;
        return true;
    } catch (const std::exception&) {
        LogFailure("CacheList Class GetPresentation");
        return false;
    }
}

const std::vector<uint8_t>* TdcmCacheList::PeekPresentation(const std::string& key, const TCachePresParams& params) {
    try {
        if (!HasPresentation(key, params)) return nullptr;
        return &Find(key)->PresData;
    } catch (const std::exception&) {
        LogFailure("CacheList Class GetPresentation");
        return nullptr;
    }
}

void TdcmCacheList::DeletePresentation(const std::string& key) {
    try {
        // Only the flag is set: PresSize stays in TotalBytes_ until the entry is evicted or
        // AddPresentation replaces it.
        if (TdcmCacheObj* entry = Find(key)) entry->PresDeleted = true;
    } catch (const std::exception&) {
        LogFailure("CacheList Class DeletePresentation");
    }
}

void TdcmCacheList::DeleteOldestImage() {
    try {
        // Entries go strictly in creation order: with a limit of 100 and entries A (60) then B
        // (50), the total of 110 evicts A and stops at 50.
        while (TotalBytes_ > ByteLimit_ && !Order_.empty()) {
            const std::string key = Order_.front();
            Order_.pop_front();
            auto it = Items_.find(key);
            // A key whose entry is no longer in the map is skipped without touching the total.
            if (it == Items_.end()) continue;
            TotalBytes_ -= it->second->PresSize + it->second->ImageBytes;
            Release(*it->second);
            Items_.erase(it);
        }
    } catch (const std::exception&) {
        LogFailure("CacheList Class DeleteOldestImage");
    }
}

}  // namespace vex
