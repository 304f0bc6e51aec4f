#pragma once
// The images that failed in this session, shared by every download worker of a control. An image
// whose fetch failed kLimit times is not asked for again by a series or preloading worker, so a
// broken image costs a few requests, not a request loop that the idle timer restarts for ever.
// A single-image refresh (the user's own request) still tries; an image that arrives is forgotten.

#include <cstddef>
#include <map>
#include <mutex>
#include <string>

namespace vex {

class TFailedImages {
public:
    static constexpr int kLimit = 3;

    // Counts one failure of the image, `why` it failed (kept when empty); true when it has now
    // failed kLimit times.
    bool NoteFailure(const std::string& uid, const std::string& why = {}) {
        std::lock_guard<std::mutex> lock(mutex_);
        if (!why.empty()) reasons_[uid] = why;
        return ++failures_[uid] >= kLimit;
    }
    bool GivenUp(const std::string& uid) const {
        std::lock_guard<std::mutex> lock(mutex_);
        const auto it = failures_.find(uid);
        return it != failures_.end() && it->second >= kLimit;
    }
    // True when the image is given up, with the reason of its last failure (empty when unknown).
    bool GivenUp(const std::string& uid, std::string& why) const {
        std::lock_guard<std::mutex> lock(mutex_);
        const auto it = failures_.find(uid);
        if (it == failures_.end() || it->second < kLimit) return false;
        const auto reason = reasons_.find(uid);
        why = reason == reasons_.end() ? std::string() : reason->second;
        return true;
    }
    void Forget(const std::string& uid) {
        std::lock_guard<std::mutex> lock(mutex_);
        failures_.erase(uid);
        reasons_.erase(uid);
    }
    void Clear() {
        std::lock_guard<std::mutex> lock(mutex_);
        failures_.clear();
        reasons_.clear();
    }
    // Images given up so far.
    size_t GivenUpCount() const {
        std::lock_guard<std::mutex> lock(mutex_);
        size_t n = 0;
        for (const auto& [uid, count] : failures_) n += count >= kLimit;
        return n;
    }

private:
    mutable std::mutex mutex_;
    std::map<std::string, int> failures_;
    std::map<std::string, std::string> reasons_;
};

}  // namespace vex
