/*
 * Picks the next entry for a download worker and counts each entry's failures. Run loops until all
 * entries are done, taking in turn a pending priority position, then queued jobs, then the chosen
 * order, falling back to the nearest eligible entry, and it sleeps on wake_ until the earliest
 * retry falls due. Attempt is the only caller of Fetch and the only place done_, failures_ and
 * lastFailure_ change, so only the worker thread touches those vectors. The steering setters
 * change only fields under mutex_ and wake the worker through woken_ and wake_.
 */
#include "ViewerPlugin/transfer/DownloadWalk.h"

#include <algorithm>
#include <cstdlib>

namespace vex {

// A negative count is treated as zero, so every per-entry vector is empty and Run returns Complete
// at once.
TDownloadWalk::TDownloadWalk(int32_t count)
    : count_(std::max<int32_t>(count, 0)),
      clock_([] { return std::chrono::steady_clock::now(); }),
      done_(static_cast<size_t>(count_), false),
      failures_(static_cast<size_t>(count_), 0),
      lastFailure_(static_cast<size_t>(count_)) {}

void TDownloadWalk::SetQueueSize(int32_t value) {
    std::lock_guard<std::mutex> lock(mutex_);
    // 0 or less becomes 1 and 10 or more becomes 9; queued jobs beyond the new size are dropped
    // from the front, which holds the oldest.
    queueSize_ = value <= 0 ? 1 : value >= 10 ? 9 : value;
    while (static_cast<int32_t>(jobQueue_.size()) > queueSize_) jobQueue_.pop_front();
}

void TDownloadWalk::SetDownloadOrder(int32_t value) {
    std::lock_guard<std::mutex> lock(mutex_);
    order_ = static_cast<TDownloadOrder>(std::clamp<int32_t>(value, 0, 2));
}

void TDownloadWalk::SetFixedDirection(bool value) {
    std::lock_guard<std::mutex> lock(mutex_);
    // Setting reachedEdge_ as well stops the alternating order from flipping direction straight
    // away, not only from the next Run.
    reachedEdge_ = value;
    keepDirection_ = value;
}

void TDownloadWalk::SetIgnorePriority(bool value) {
    std::lock_guard<std::mutex> lock(mutex_);
    ignorePriority_ = value;
}

void TDownloadWalk::SetPriorityPosition(int32_t index) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // An empty list has no position to clamp to.
        if (count_ == 0) return;
        index = std::clamp<int32_t>(index, 0, count_ - 1);
        // The same position again only counts when its entry was given up: asking renews it.
        if (index == requestedPosition_ && givenUp_.count(index) == 0) return;
        // Moving a given-up entry to askedAgain_ makes its next Attempt clear its failure count.
        if (givenUp_.erase(index) != 0) askedAgain_.insert(index);
        requestedPosition_ = index;
        priorityPending_ = true;
        // Cuts a retry wait in Run short so the new priority is taken at once.
        woken_ = true;
    }
    wake_.notify_all();
}

void TDownloadWalk::AddJob(int32_t index) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // An index already taken from the queue once is never queued again.
        if (index < 0 || index >= count_ || attemptedJobs_.count(index) != 0) return;
        while (static_cast<int32_t>(jobQueue_.size()) > queueSize_) jobQueue_.pop_front();
        jobQueue_.push_back(index);
        if (givenUp_.erase(index) != 0) askedAgain_.insert(index);
        woken_ = true;
    }
    wake_.notify_all();
}

void TDownloadWalk::Wake() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        woken_ = true;
    }
    wake_.notify_all();
}

std::vector<int32_t> TDownloadWalk::JobQueue() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return {jobQueue_.begin(), jobQueue_.end()};
}

int32_t TDownloadWalk::QueueSize() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return queueSize_;
}

// An entry is worth a fetch when it is not done, has not failed kMaxFailures times, and either
// never failed or failed at least kRetryGap ago; for example, one failure at 10.0 s makes it
// eligible again from 11.0 s.
bool TDownloadWalk::Eligible(int32_t index, std::chrono::steady_clock::time_point now) const {
    const size_t i = static_cast<size_t>(index);
    if (done_[i] || failures_[i] >= kMaxFailures) return false;
    return failures_[i] == 0 || now - lastFailure_[i] >= kRetryGap;
}

TDownloadWalk::TAttempt TDownloadWalk::Attempt(IFetcher& fetcher, int32_t index) {
    const size_t i = static_cast<size_t>(index);
    {
        // An entry given up and asked for again starts afresh.
        std::lock_guard<std::mutex> lock(mutex_);
        if (askedAgain_.erase(index) != 0) failures_[i] = 0;
    }
    // This check comes after the reset, so an entry asked for again is fetched even right after
    // its third failure.
    if (!Eligible(index, clock_())) return TAttempt::Skipped;
    switch (fetcher.Fetch(index)) {
        case TFetchResult::Done:
            done_[i] = true;
            // doneCount_ is atomic because DoneCount is read from other threads while Run compares
            // it with count_.
            doneCount_.fetch_add(1);
            fetcher.MarkedDone(index);
            return TAttempt::Fetched;
        case TFetchResult::Failed:
            lastFailure_[i] = clock_();
            // The third failure also records the entry in givenUp_, which lets a later priority or
            // job request for it renew it.
            if (++failures_[i] >= kMaxFailures) {
                std::lock_guard<std::mutex> lock(mutex_);
                givenUp_.insert(index);
            }
            return TAttempt::Fetched;
        case TFetchResult::GivenUp: {
            // Forcing the count to kMaxFailures makes Eligible reject the entry from now on
            // without any further failures.
            failures_[i] = kMaxFailures;
            std::lock_guard<std::mutex> lock(mutex_);
            givenUp_.insert(index);
            return TAttempt::Fetched;
        }
        // Only these results end the walk; skipped and fetched entries let Run go on.
        case TFetchResult::SessionEnded: return TAttempt::Session;
        case TFetchResult::Cancelled:
        case TFetchResult::StoreFault: return TAttempt::Stop;
    }
    return TAttempt::Skipped;
}

int32_t TDownloadWalk::NextInOrder() {
    const auto now = clock_();
    // The chosen order may revisit done entries (the ends, once both are reached); after two
    // rounds of nothing worth fetching it gives way to AnyEligible.
    for (int64_t tries = 0; tries < 2 * static_cast<int64_t>(count_) + 2; ++tries) {
        int32_t cur = 0;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            switch (order_) {
                // Alternating flips back_ on each step, taking fwd_ and bwd_ in turn: with five
                // entries and a done priority 2, successive calls yield 3, 1, 4, 0. Once cur
                // passes an end it is clamped there and reachedEdge_ stops the flipping, so
                // afterwards the walk bounces between the two ends.
                case TDownloadOrder::doAlternating:
                    if (back_) {
                        if (!reachedEdge_) back_ = false;
                        cur = bwd_--;
                    } else {
                        if (!reachedEdge_) back_ = true;
                        cur = fwd_++;
                    }
                    if (cur >= count_) {
                        cur = count_ - 1;
                        back_ = true;
                        reachedEdge_ = true;
                    }
                    if (cur <= 0) {
                        cur = 0;
                        back_ = false;
                        reachedEdge_ = true;
                    }
                    break;
                // Steps fwd_ up and wraps from the last entry back to 0.
                case TDownloadOrder::doDownwards:
                    cur = fwd_++;
                    if (cur < 0) fwd_ = cur = count_ - 1;
                    if (cur > count_ - 1) fwd_ = cur = 0;
                    break;
                // Steps bwd_ down and wraps from 0 to the last entry.
                case TDownloadOrder::doUpwards:
                    cur = bwd_--;
                    if (cur < 0) bwd_ = cur = count_ - 1;
                    if (cur > count_ - 1) bwd_ = cur = 0;
                    break;
            }
        }
        if (Eligible(cur, now)) return cur;
    }
    return -1;
}

int32_t TDownloadWalk::AnyEligible() {
    const auto now = clock_();
    for (int32_t d = 0; d < count_; ++d) {
        // Looks at distance d on both sides of the current priority, the higher index first; d = 0
        // checks the priority itself.
        for (int32_t c : {currentPriority_ + d, currentPriority_ - d}) {
            if (c >= 0 && c < count_ && Eligible(c, now)) return c;
        }
    }
    return -1;
}

bool TDownloadWalk::AnyWaiting(std::chrono::steady_clock::time_point& earliest) const {
    bool any = false;
    for (size_t i = 0; i < done_.size(); ++i) {
        // Only entries that failed but may still be retried are waiting; earliest receives the
        // soonest retry time among them.
        if (done_[i] || failures_[i] == 0 || failures_[i] >= kMaxFailures) continue;
        const auto at = lastFailure_[i] + kRetryGap;
        if (!any || at < earliest) earliest = at;
        any = true;
    }
    return any;
}

TDownloadWalk::TEnd TDownloadWalk::Run(IFetcher& fetcher) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Each Run restarts the cursors; because priorityPending_ starts true, the first entry
        // attempted is requestedPosition_, which is 0 unless it was steered before.
        reachedEdge_ = keepDirection_;
    }
    fwd_ = bwd_ = 0;
    back_ = false;
    auto outcome = [](TAttempt a) { return a == TAttempt::Session ? TEnd::SessionEnded : TEnd::Stopped; };
    while (doneCount_.load() < count_) {
        if (fetcher.Stopped()) return TEnd::Stopped;
        // 1. The priority position.
        int32_t priority = -1;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (priorityPending_ && !ignorePriority_) {
                // A new priority lets the alternation flip direction again unless the direction is
                // fixed.
                if (!keepDirection_) reachedEdge_ = false;
                currentPriority_ = requestedPosition_;
                priorityPending_ = false;
                priority = currentPriority_;
            }
        }
        if (priority >= 0) {
            // Both cursors start at the priority, so the chosen order spreads outwards from it.
            fwd_ = bwd_ = priority;
            const TAttempt a = Attempt(fetcher, priority);
            if (a == TAttempt::Stop || a == TAttempt::Session) return outcome(a);
            continue;
        }
        // 2. The job queue, oldest first; a priority request arriving meanwhile interrupts it.
        bool interrupted = false;
        for (;;) {
            int32_t job = -1;
            {
                std::lock_guard<std::mutex> lock(mutex_);
                if (jobQueue_.empty()) break;
                job = jobQueue_.front();
                jobQueue_.pop_front();
                // The job is marked attempted as soon as it leaves the queue, so AddJob refuses it
                // afterwards whatever the fetch returns.
                attemptedJobs_.insert(job);
                if (priorityPending_ && !ignorePriority_) {
                    interrupted = true;
                    break;
                }
            }
            if (fetcher.Stopped()) return TEnd::Stopped;
            const TAttempt a = Attempt(fetcher, job);
            if (a == TAttempt::Stop || a == TAttempt::Session) return outcome(a);
        }
        if (interrupted) continue;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            // Jobs or a priority that arrived during the last job's fetch are served before the
            // chosen order.
            if (!jobQueue_.empty() || (priorityPending_ && !ignorePriority_)) continue;
        }
        // 3. The chosen order.
        if (fetcher.Stopped()) return TEnd::Stopped;
        int32_t next = NextInOrder();
        // NextInOrder gives -1 after two rounds without an eligible entry; AnyEligible then
        // searches every entry.
        if (next < 0) next = AnyEligible();
        if (next >= 0) {
            const TAttempt a = Attempt(fetcher, next);
            if (a == TAttempt::Stop || a == TAttempt::Session) return outcome(a);
            continue;
        }
        // Nothing to fetch now: wait for a retry to fall due or for new steering.
        std::chrono::steady_clock::time_point earliest;
        if (!AnyWaiting(earliest)) {
            std::lock_guard<std::mutex> lock(mutex_);
            // With no retry pending and no steering waiting, nothing can become eligible, so the
            // walk ends.
            if (jobQueue_.empty() && !priorityPending_) return TEnd::NothingLeft;
            continue;
        }
        std::unique_lock<std::mutex> lock(mutex_);
        // Sleeps until the soonest retry is due or a steering call sets woken_, then clears woken_
        // so that an old wake does not cut the next wait short.
        const auto wait = earliest - clock_();
        if (wait > std::chrono::steady_clock::duration::zero())
            wake_.wait_for(lock, wait, [this] { return woken_; });
        woken_ = false;
    }
    // Reached only when every entry is done.
    return TEnd::Complete;
}

}  // namespace vex
