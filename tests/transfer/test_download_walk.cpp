#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <set>

#include "ViewerPlugin/transfer/DownloadWalk.h"

namespace vex {
namespace {

using Order = std::vector<int32_t>;

// Records the fetch order; answers from a table (Done by default); steering hooks run after a
// given number of fetches; a settable clock that moves on by itself.
class FakeFetcher : public IFetcher {
public:
    explicit FakeFetcher(TDownloadWalk& walk) : walk_(walk) {
        walk.SetClock([this] { return now_ += std::chrono::milliseconds(400), now_; });
    }
    TFetchResult Fetch(int32_t index) override {
        fetched.push_back(index);
        auto hook = hooks.find(static_cast<int32_t>(fetched.size()));
        if (hook != hooks.end()) hook->second();
        const auto it = answers.find(index);
        return it == answers.end() ? TFetchResult::Done : it->second;
    }
    void MarkedDone(int32_t index) override { done.push_back(index); }
    bool Stopped() override { return stopAfter >= 0 && static_cast<int>(fetched.size()) >= stopAfter; }

    Order fetched, done;
    std::map<int32_t, TFetchResult> answers;
    std::map<int32_t, std::function<void()>> hooks;  // after the n-th fetch
    int stopAfter = -1;

private:
    TDownloadWalk& walk_;
    std::chrono::steady_clock::time_point now_{};
};

TEST(DownloadWalk, NewWorkerFetchesFromTheStartOnwards) {
    TDownloadWalk walk(5);
    FakeFetcher f(walk);
    EXPECT_EQ(walk.Run(f), TDownloadWalk::TEnd::Complete);
    EXPECT_EQ(f.fetched, (Order{0, 1, 2, 3, 4}));
    EXPECT_EQ(f.done, f.fetched);
}

TEST(DownloadWalk, OrdersAroundAPriorityPosition) {
    struct Case {
        const char* name;
        int32_t order;
        bool fixed;
        Order expected;
    } cases[] = {
        {"alternating", 0, false, {4, 5, 3, 6, 2, 1, 0}},
        {"downwards wraps", 1, false, {4, 5, 6, 0, 1, 2, 3}},
        {"upwards wraps", 2, false, {4, 3, 2, 1, 0, 6, 5}},
        {"fixed direction runs forward then turns", 0, true, {4, 5, 6, 3, 2, 1, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TDownloadWalk walk(7);
        walk.SetDownloadOrder(c.order);
        walk.SetFixedDirection(c.fixed);
        walk.SetPriorityPosition(4);
        FakeFetcher f(walk);
        EXPECT_EQ(walk.Run(f), TDownloadWalk::TEnd::Complete);
        EXPECT_EQ(f.fetched, c.expected);
    }
}

TEST(DownloadWalk, PriorityIsClampedAndTheSamePositionIgnored) {
    TDownloadWalk walk(4);
    walk.SetPriorityPosition(99);  // the last entry
    FakeFetcher f(walk);
    f.hooks[2] = [&] { walk.SetPriorityPosition(3); };  // served already: ignored
    f.hooks[3] = [&] { walk.SetPriorityPosition(-5); };  // entry 0
    walk.Run(f);
    EXPECT_EQ(f.fetched, (Order{3, 2, 1, 0}));
    TDownloadWalk walk2(4);
    walk2.SetPriorityPosition(2);
    FakeFetcher g(walk2);
    g.hooks[1] = [&] { walk2.SetPriorityPosition(0); };
    walk2.Run(g);
    EXPECT_EQ(g.fetched, (Order{2, 0, 1, 3}));
}

TEST(DownloadWalk, JobsComeOldestFirstQueueIsCutAndTakenJobsAreRefused) {
    TDownloadWalk walk(20);
    for (int32_t j = 1; j <= 11; ++j) walk.AddJob(j);  // queue size 9: the last ten stay
    EXPECT_EQ(walk.JobQueue(), (Order{2, 3, 4, 5, 6, 7, 8, 9, 10, 11}));
    walk.SetQueueSize(3);
    EXPECT_EQ(walk.JobQueue(), (Order{9, 10, 11}));
    walk.SetQueueSize(0);
    EXPECT_EQ(walk.QueueSize(), 1);
    walk.SetQueueSize(50);
    EXPECT_EQ(walk.QueueSize(), 9);
    FakeFetcher f(walk);
    f.hooks[2] = [&] {
        walk.AddJob(11);  // taken already: refused
        walk.AddJob(9);   // dropped by the cut, never taken: queued again
    };
    walk.Run(f);
    const Order start(f.fetched.begin(), f.fetched.begin() + 4);
    EXPECT_EQ(start, (Order{0, 11, 9, 1}));
    EXPECT_EQ(std::set<int32_t>(f.fetched.begin(), f.fetched.end()).size(), f.fetched.size());
}

TEST(DownloadWalk, PriorityRequestInterruptsTheQueue) {
    TDownloadWalk walk(10);
    walk.AddJob(5);
    walk.AddJob(6);
    walk.AddJob(7);
    FakeFetcher f(walk);
    f.hooks[2] = [&] { walk.SetPriorityPosition(9); };  // while job 5 is fetched
    walk.Run(f);
    // Job 6 was taken when the request came: it is not fetched then, and never queued again.
    const Order start(f.fetched.begin(), f.fetched.begin() + 3);
    EXPECT_EQ(start, (Order{0, 5, 9}));
    walk.AddJob(6);
    EXPECT_TRUE(walk.JobQueue().empty());
}

TEST(DownloadWalk, FailingEntryIsGivenUpAfterThreeTriesASecondApartThenTheJobEnds) {
    TDownloadWalk walk(3);
    FakeFetcher f(walk);
    f.answers[1] = TFetchResult::Failed;
    EXPECT_EQ(walk.Run(f), TDownloadWalk::TEnd::NothingLeft);
    EXPECT_EQ(f.fetched, (Order{0, 1, 2, 1, 1}));
    EXPECT_EQ(f.done, (Order{0, 2}));
    // Asked for again, it gets three more tries.
    walk.SetPriorityPosition(1);
    f.fetched.clear();
    f.answers[1] = TFetchResult::Done;
    EXPECT_EQ(walk.Run(f), TDownloadWalk::TEnd::Complete);
    EXPECT_EQ(f.fetched, (Order{1}));
}

// An entry that failed in earlier workers of the session is given up at its first answer: the
// walk neither retries it nor waits for it, and ends once the rest is done.
TEST(DownloadWalk, EntryGivenUpEarlierIsNotTriedAgain) {
    TDownloadWalk walk(3);
    FakeFetcher f(walk);
    f.answers[1] = TFetchResult::GivenUp;
    EXPECT_EQ(walk.Run(f), TDownloadWalk::TEnd::NothingLeft);
    EXPECT_EQ(f.fetched, (Order{0, 1, 2}));
    EXPECT_EQ(f.done, (Order{0, 2}));
}

TEST(DownloadWalk, SessionEndAndStopEndTheWalk) {
    TDownloadWalk walk(5);
    FakeFetcher f(walk);
    f.answers[2] = TFetchResult::SessionEnded;
    EXPECT_EQ(walk.Run(f), TDownloadWalk::TEnd::SessionEnded);
    EXPECT_EQ(f.fetched, (Order{0, 1, 2}));
    TDownloadWalk walk2(5);
    FakeFetcher g(walk2);
    g.stopAfter = 2;
    EXPECT_EQ(walk2.Run(g), TDownloadWalk::TEnd::Stopped);
    EXPECT_EQ(g.fetched.size(), 2u);
    TDownloadWalk walk3(5);
    FakeFetcher h(walk3);
    h.answers[1] = TFetchResult::Cancelled;
    EXPECT_EQ(walk3.Run(h), TDownloadWalk::TEnd::Stopped);
    // A day cache that cannot take a file: nothing more is asked for, nothing counts as failed.
    TDownloadWalk walk4(5);
    FakeFetcher k(walk4);
    k.answers[1] = TFetchResult::StoreFault;
    EXPECT_EQ(walk4.Run(k), TDownloadWalk::TEnd::Stopped);
    EXPECT_EQ(k.fetched, (Order{0, 1}));
    EXPECT_EQ(k.done, (Order{0}));
}

TEST(DownloadWalk, EmptyListCompletesAtOnce) {
    TDownloadWalk walk(0);
    FakeFetcher f(walk);
    EXPECT_EQ(walk.Run(f), TDownloadWalk::TEnd::Complete);
    EXPECT_TRUE(f.fetched.empty());
}

}  // namespace
}  // namespace vex
