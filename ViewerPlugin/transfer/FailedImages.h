#pragma once
// The images that failed in this session, shared by every download worker of a control. An image
// whose fetch failed kLimit times is not asked for again by a series or preloading worker, so a
// broken image costs a few requests, not a request loop that the idle timer restarts for ever.
// A single-image refresh (the user's own request) still tries; an image that arrives is forgotten.

#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>

namespace vex {

// Why the day cache could not take a file: no fault of the archive, so no image is counted as
// failed for it.
enum class TStoreFault : int32_t { None = 0, DiskFull = 1, Unwritable = 2 };

class TFailedImages {
public:
    static constexpr int kLimit = 3;

    // Counts one failure of the image, `why` it failed (kept when empty); `certificate`, when the
    // archive's certificate was refused, is libcurl's reason. True when it has now failed kLimit
    // times.
    bool NoteFailure(const std::string& uid, const std::string& why = {}, const std::string& certificate = {}) {
        std::lock_guard<std::mutex> lock(mutex_);
        TEntry& entry = entries_[uid];
        if (!why.empty()) entry.why = why;
        entry.certificate = certificate;
        return ++entry.failures >= kLimit;
    }
    bool GivenUp(const std::string& uid) const {
        std::lock_guard<std::mutex> lock(mutex_);
        const auto it = entries_.find(uid);
        return it != entries_.end() && it->second.failures >= kLimit;
    }
    // True when the image is given up, with the reason of its last failure (empty when unknown).
    bool GivenUp(const std::string& uid, std::string& why) const {
        std::lock_guard<std::mutex> lock(mutex_);
        const auto it = entries_.find(uid);
        if (it == entries_.end() || it->second.failures < kLimit) return false;
        why = it->second.why;
        return true;
    }
    // Failures counted for the image so far.
    int Failures(const std::string& uid) const {
        std::lock_guard<std::mutex> lock(mutex_);
        const auto it = entries_.find(uid);
        return it == entries_.end() ? 0 : it->second.failures;
    }
    void Forget(const std::string& uid) {
        std::lock_guard<std::mutex> lock(mutex_);
        entries_.erase(uid);
    }
    void Clear() {
        std::lock_guard<std::mutex> lock(mutex_);
        entries_.clear();
    }
    // Images given up so far.
    size_t GivenUpCount() const {
        std::lock_guard<std::mutex> lock(mutex_);
        size_t n = 0;
        for (const auto& [uid, entry] : entries_) n += entry.failures >= kLimit;
        return n;
    }
    // libcurl's reason when an image was given up because the archive's certificate was refused
    // at its last try; empty otherwise.
    std::string RefusedCertificate() const {
        std::lock_guard<std::mutex> lock(mutex_);
        for (const auto& [uid, entry] : entries_)
            if (entry.failures >= kLimit && !entry.certificate.empty()) return entry.certificate;
        return {};
    }

private:
    struct TEntry {
        int failures = 0;
        std::string why;          // the reason of the last failure that had one
        std::string certificate;  // libcurl's reason when the last failure was a refused certificate
    };
    mutable std::mutex mutex_;
    std::map<std::string, TEntry> entries_;
};

}  // namespace vex
