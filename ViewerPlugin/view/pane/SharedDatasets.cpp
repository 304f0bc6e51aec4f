/*
 * Holds weak references to pane datasets under one mutex, keyed by file name, each with the file
 * identity taken before the read. Add stores or replaces an entry. Find returns a dataset only
 * while some pane still holds it and the file is unchanged. Entries whose datasets are gone are
 * swept after every 64 adds and on each Count.
 */
#include "ViewerPlugin/view/pane/SharedDatasets.h"

#include "ViewerPlugin/dicom/DatasetTree.h"

namespace vex {

TSharedDatasets& TSharedDatasets::Instance() {
    // Never destroyed: panes may let their datasets go during the process's exit.
    static TSharedDatasets* const share = new TSharedDatasets();
    return *share;
}

void* TSharedDatasets::OwnerMark() {
    static char mark;
    return &mark;
}

std::shared_ptr<TdcmHdrObj> TSharedDatasets::Find(const std::string& fileName) {
    if (fileName.empty()) return nullptr;
    std::lock_guard<std::mutex> guard(mutex_);
    auto it = items_.find(fileName);
    if (it == items_.end()) return nullptr;
    std::shared_ptr<TdcmHdrObj> hdr = it->second.Hdr.lock();
    TFileIdentity now;
    // A dead dataset, or a file that has changed or can no longer be identified, removes the entry
    // so that the caller reads the file afresh.
    if (!hdr || !TFileIdentity::Of(fileName, now) || !(now == it->second.Id)) {
        items_.erase(it);
        return nullptr;
    }
    return hdr;
}

void TSharedDatasets::Add(const std::string& fileName, const TFileIdentity& id, const std::shared_ptr<TdcmHdrObj>& hdr) {
    if (fileName.empty() || !hdr || id.Size < 0) return;
    std::lock_guard<std::mutex> guard(mutex_);
    items_[fileName] = TEntry{hdr, id};
    if (++addsSinceSweep_ >= 64) DropExpired();
}

size_t TSharedDatasets::Count() {
    std::lock_guard<std::mutex> guard(mutex_);
    DropExpired();
    return items_.size();
}

void TSharedDatasets::DropExpired() {
    // Callers already hold mutex_.
    addsSinceSweep_ = 0;
    for (auto it = items_.begin(); it != items_.end();) {
        if (it->second.Hdr.expired()) it = items_.erase(it);
        else ++it;
    }
}

}  // namespace vex
