#pragma once
// The datasets the panes show, shared between panes: an object shown in several panes at once (the
// frames of a multi-frame image in a tiled unit, one image in two linked panes) is read once and its
// tree held once. A pane reads the pixel bytes of the frames it shows itself (a native multi-frame
// dataset keeps only its first frame; later frames come from the file, TFrameBytes).
//
// Nothing is kept for later: an entry lives as long as some pane holds its dataset. An entry serves
// only while its file is the one read (same name, device, inode, size, modification and change
// time): a file rewritten or renamed into place is read again. A shared dataset is never read
// over: its OwnerView is the share's mark, not a pane, so a pane that goes on to another file takes
// a dataset of its own.
//
// The panes use it on the UI thread; a lock keeps it sound for any other caller.

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>

#include "platform/FileIdentity.h"

namespace vex {

class TdcmHdrObj;

class TSharedDatasets {
public:
    static TSharedDatasets& Instance();

    // The dataset a pane holds of `fileName` as the file is now; empty when none.
    std::shared_ptr<TdcmHdrObj> Find(const std::string& fileName);
    // Offers a dataset read from `fileName` when the file was `id` (taken before the read). The
    // caller gives up reading into it: its OwnerView is the share's mark or another owner's.
    void Add(const std::string& fileName, const TFileIdentity& id, const std::shared_ptr<TdcmHdrObj>& hdr);
    // Live entries (entries whose datasets are gone are dropped as the share is used).
    size_t Count();

    static void* OwnerMark();

private:
    struct TEntry {
        std::weak_ptr<TdcmHdrObj> Hdr;
        TFileIdentity Id;
    };
    void DropExpired();

    std::mutex mutex_;
    std::unordered_map<std::string, TEntry> items_;
    size_t addsSinceSweep_ = 0;
};

}  // namespace vex
