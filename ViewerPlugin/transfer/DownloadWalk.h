#pragma once
// The order in which a download worker fetches the entries of a series: first a priority position
// (what the user looks at), then the queued positions of the other panes (oldest first), then the
// chosen order: outwards from the priority alternately forward and backward, or wrapping up or down.
//
// A pure class over a fetch interface, so the order is tested without a server. The steering
// calls come from the user-interface thread while Run works on the worker; they share one mutex,
// which is never held across a fetch.
//
// Entries found in the cache are skipped without a fetch. An entry whose fetch failed is tried
// again at the earliest a second later; after three failures it is given up until it is asked for
// again (priority or job). When no entry is left to try, the walk ends.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <set>
#include <vector>

namespace vex {

enum class TDownloadOrder : int32_t { doAlternating = 0, doDownwards = 1, doUpwards = 2 };

enum class TFetchResult {
    Done,          // the entry is in the cache now
    Failed,        // nothing usable arrived
    SessionEnded,  // the server ended the session: nothing more is fetched
    Cancelled,     // the worker was stopped during the fetch
    GivenUp,       // failed too often before: given up at once, without a request
    StoreFault,    // the day cache cannot take the file: nothing more is fetched
};

class IFetcher {
public:
    virtual ~IFetcher() = default;
    virtual TFetchResult Fetch(int32_t index) = 0;
    // The entry became done (once per entry).
    virtual void MarkedDone(int32_t index) = 0;
    // The worker was asked to stop.
    virtual bool Stopped() = 0;
};

class TDownloadWalk {
public:
    enum class TEnd { Complete, Stopped, SessionEnded, NothingLeft };
    using Clock = std::function<std::chrono::steady_clock::time_point()>;

    static constexpr int kMaxFailures = 3;
    static constexpr std::chrono::milliseconds kRetryGap{1000};

    explicit TDownloadWalk(int32_t count);

    // Steering, from any thread.
    void SetQueueSize(int32_t value);  // 1..9; the oldest jobs beyond it are dropped
    void SetDownloadOrder(int32_t value);  // clamped to 0..2
    void SetFixedDirection(bool value);
    void SetIgnorePriority(bool value);
    // Ignored when equal to the last requested position (unless that entry was given up);
    // clamped to 0..count-1.
    void SetPriorityPosition(int32_t index);
    // Ignored for an index taken from the queue before or outside the list; the queue keeps at
    // most QueueSize + 1 jobs, dropping the oldest.
    void AddJob(int32_t index);
    // Ends a wait for a retry at once (the worker's cancel calls it).
    void Wake();

    // Runs on the worker until every entry is done, the fetcher stops or the session ends, or
    // nothing is left to try.
    TEnd Run(IFetcher& fetcher);

    int32_t Count() const { return count_; }
    int32_t DoneCount() const { return doneCount_.load(); }
    std::vector<int32_t> JobQueue() const;
    int32_t QueueSize() const;
    void SetClock(Clock clock) { clock_ = std::move(clock); }

private:
    enum class TAttempt { Skipped, Fetched, Stop, Session };
    bool Eligible(int32_t index, std::chrono::steady_clock::time_point now) const;
    TAttempt Attempt(IFetcher& fetcher, int32_t index);
    // The next entry of the chosen order that is worth a fetch, or -1.
    int32_t NextInOrder();
    // Any entry worth a fetch, nearest to the priority position first, or -1.
    int32_t AnyEligible();
    bool AnyWaiting(std::chrono::steady_clock::time_point& earliest) const;

    const int32_t count_;
    Clock clock_;

    // Steering, under mutex_.
    mutable std::mutex mutex_;
    std::condition_variable wake_;
    bool woken_ = false;
    int32_t requestedPosition_ = 0;
    bool priorityPending_ = true;
    std::deque<int32_t> jobQueue_;
    std::set<int32_t> attemptedJobs_;
    std::set<int32_t> givenUp_;     // entries that failed kMaxFailures times
    std::set<int32_t> askedAgain_;  // given-up entries asked for again
    int32_t queueSize_ = 9;
    bool reachedEdge_ = false;
    bool keepDirection_ = false;
    bool ignorePriority_ = false;
    TDownloadOrder order_ = TDownloadOrder::doAlternating;

    // The worker's own state.
    int32_t currentPriority_ = 0;
    int32_t fwd_ = 0, bwd_ = 0;
    bool back_ = false;
    std::vector<bool> done_;
    std::vector<int> failures_;
    std::vector<std::chrono::steady_clock::time_point> lastFailure_;
    std::atomic<int32_t> doneCount_{0};
};

}  // namespace vex
