// A worker's scheduling weight: set before it starts or while it runs, seen by the kernel as the
// thread's own nice value.

#include <gtest/gtest.h>

#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>
#include <memory>
#include <thread>

#include "ViewerPlugin/transfer/BaseThread.h"
#include "tests/support/Deadlines.h"
#include "tests/support/TestSupport.h"

namespace vex {
namespace {

// Runs until released; records the nice value it began with.
class THeldWorker : public TBaseThread {
public:
    THeldWorker() : TBaseThread(nullptr) {}
    ~THeldWorker() override {
        release = true;
        Stop();
    }
    std::atomic<bool> release{false};
    std::atomic<bool> began{false};
    std::atomic<int> startNice{1000};

protected:
    void Execute() override {
        errno = 0;
        startNice = getpriority(PRIO_PROCESS, 0);
        began = true;
        while (!release && !CancelRequested()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
};

int NiceOf(const TBaseThread& worker) {
    errno = 0;
    return getpriority(PRIO_PROCESS, static_cast<id_t>(worker.NativeId()));
}

void WaitBegun(const THeldWorker& worker) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5) * test::kLoadMargin;
    while (!worker.began && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_TRUE(worker.began);
}

TEST(BaseThreadPriority, EachWeightHasItsNiceValue) {
    const std::pair<TThreadPriority, int32_t> table[] = {
        {TThreadPriority::Idle, 19},    {TThreadPriority::Lowest, 10},  {TThreadPriority::Lower, 5},
        {TThreadPriority::Normal, 0},   {TThreadPriority::Higher, -5},  {TThreadPriority::Highest, -10},
        {TThreadPriority::TimeCritical, -15},
    };
    for (const auto& [priority, nice] : table) EXPECT_EQ(NiceValueOf(priority), nice);
}

TEST(BaseThreadPriority, SetBeforeStartTheThreadBeginsWithIt) {
    THeldWorker worker;
    EXPECT_TRUE(worker.SetPriority(TThreadPriority::Lower));
    ASSERT_TRUE(worker.Start());
    WaitBegun(worker);
    EXPECT_EQ(worker.startNice, std::min(getpriority(PRIO_PROCESS, 0) + 5, 19));
    EXPECT_EQ(worker.Priority(), TThreadPriority::Lower);
    // Only the worker: the thread that made it keeps its weight.
    EXPECT_NE(worker.NativeId(), 0);
}

TEST(BaseThreadPriority, SetWhileRunningAppliesAtOnceOrReportsTheRefusal) {
    THeldWorker worker;
    ASSERT_TRUE(worker.Start());
    WaitBegun(worker);
    const int own = getpriority(PRIO_PROCESS, 0);
    EXPECT_EQ(worker.startNice, own);
    EXPECT_TRUE(worker.SetPriority(TThreadPriority::Lowest));
    EXPECT_EQ(NiceOf(worker), std::min(own + 10, 19));
    // Above normal needs the right to; without it the thread keeps what it had.
    const bool raised = worker.SetPriority(TThreadPriority::TimeCritical);
    EXPECT_EQ(NiceOf(worker), raised ? std::max(own - 15, -20) : std::min(own + 10, 19));
    worker.release = true;
    worker.Join();
    EXPECT_EQ(worker.NativeId(), 0);
    EXPECT_FALSE(worker.SetPriority(TThreadPriority::Lower));  // ended: nothing to set
}

}  // namespace
}  // namespace vex

namespace vex {
namespace {

// Ignores cancel until released; says when it is destroyed, and on which thread.
class TStubbornWorker : public TBaseThread {
public:
    TStubbornWorker(std::shared_ptr<std::atomic<bool>> release, std::shared_ptr<std::atomic<bool>> destroyed,
                    std::shared_ptr<std::thread::id> destroyedOn)
        : TBaseThread(nullptr), release_(std::move(release)), destroyed_(std::move(destroyed)),
          destroyedOn_(std::move(destroyedOn)) {}
    ~TStubbornWorker() override {
        Stop();
        *destroyedOn_ = std::this_thread::get_id();
        *destroyed_ = true;
    }

protected:
    void Execute() override {
        while (!*release_) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }

private:
    std::shared_ptr<std::atomic<bool>> release_, destroyed_;
    std::shared_ptr<std::thread::id> destroyedOn_;
};

// A worker left to finish on its own outlives its owner's reference and goes when its Execute
// returns, on its own thread; one that has ended already is simply joined.
TEST(BaseThreadDetach, ARunningWorkerHoldsItselfUntilItEnds) {
    auto release = std::make_shared<std::atomic<bool>>(false);
    auto destroyed = std::make_shared<std::atomic<bool>>(false);
    auto destroyedOn = std::make_shared<std::thread::id>();
    auto worker = std::make_shared<TStubbornWorker>(release, destroyed, destroyedOn);
    ASSERT_TRUE(worker->Start());
    worker->Cancel();
    worker->Detach(worker);
    worker.reset();
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(*destroyed);  // cancel did not stop it; it still holds itself
    *release = true;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5) * test::kLoadMargin;
    while (!*destroyed && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_TRUE(*destroyed);
    EXPECT_NE(*destroyedOn, std::this_thread::get_id());

    auto ended = std::make_shared<TStubbornWorker>(release, destroyed, destroyedOn);
    *destroyed = false;
    ASSERT_TRUE(ended->Start());
    while (ended->Running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ended->Detach(ended);
    EXPECT_FALSE(*destroyed);
    ended.reset();  // the last reference: gone here, on this thread
    EXPECT_TRUE(*destroyed);
    EXPECT_EQ(*destroyedOn, std::this_thread::get_id());
}

// Works half a second whatever it is asked, then writes its marker: the work a worker finishes
// on its own after its owner stopped waiting (a conversion that does not let go).
class TLateWorker : public TBaseThread {
public:
    explicit TLateWorker(std::string marker) : TBaseThread(nullptr), marker_(std::move(marker)) {}
    ~TLateWorker() override { Stop(); }

protected:
    void Execute() override {
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        std::ofstream(marker_) << "done";
    }

private:
    std::string marker_;
};

// The process of a viewer that ends at once after leaving a worker to finish (run by the test
// below, with VEX_TEST_DETACHED_MARKER naming the worker's marker file).
TEST(BaseThreadDetach, ProcessThatEndsAtOnce) {
    const char* marker = std::getenv("VEX_TEST_DETACHED_MARKER");
    if (marker == nullptr) GTEST_SKIP() << "run by TheEndOfTheProcessWaitsForAWorkerLeftToFinish";
    auto worker = std::make_shared<TLateWorker>(marker);
    ASSERT_TRUE(worker->Start());
    worker->Cancel();
    worker->Detach(worker);
    worker.reset();
    std::exit(0);
}

// A worker left to finish on its own is not cut off by the end of the process: the end waits
// for it, so it never runs into what the end destroys (the DICOM library's globals, the logs).
TEST(BaseThreadDetach, TheEndOfTheProcessWaitsForAWorkerLeftToFinish) {
    test::ScopedTempDir dir;
    const std::string marker = dir.File("marker");
    std::vector<std::string> env = test::ChildEnvironment();
    env.push_back("VEX_TEST_DETACHED_MARKER=" + marker);
    std::vector<char*> envp;
    for (std::string& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::string self = "/proc/self/exe", filter = "--gtest_filter=BaseThreadDetach.ProcessThatEndsAtOnce";
    char* argv[] = {self.data(), filter.data(), nullptr};
    pid_t pid = -1;
    ASSERT_EQ(::posix_spawn(&pid, "/proc/self/exe", nullptr, nullptr, argv, envp.data()), 0);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_TRUE(std::filesystem::exists(marker));
}

}  // namespace
}  // namespace vex
