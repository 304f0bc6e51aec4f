/*
 * Tests the singleton registry. TCounter, TOther and TFailing obtain their instances through
 * AcquireAs with a class name. The tests check that one object exists per case-insensitive name,
 * that Init runs once and is retried after it throws, that racing first requests share one object,
 * and that FreeSingletons calls every Done before any destructor. Events records those Done and
 * destructor calls in order. The fixture frees the registry before and after each test, so each
 * test starts without one.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <stdexcept>
#include <string>
#include <thread>
#include <type_traits>
#include <vector>

#include "ViewerPlugin/core/Log.h"
#include "ViewerPlugin/core/Logger.h"
#include "ViewerPlugin/core/Singleton.h"

namespace vex {
namespace {

// A function-local static built on first use; SetUp clears it so each test sees only its own
// events.
std::vector<std::string>& Events() {
    static std::vector<std::string> events;
    return events;
}

// A singleton that counts its Init runs and per-request set-ups and records Done and release.
class TCounter : public TSingleton {
public:
    // AcquireAs returns the shared instance for the name, creating it and running Init on the
    // first request. The lines after it run on every request, which is what setups and lastArg
    // count.
    static TCounter& GetInstance(int arg, const char* name = "TCounter") {
        TCounter& self = AcquireAs<TCounter>(name);
        self.setups++;
        self.lastArg = arg;
        return self;
    }
    // Static so it keeps counting across the fresh instance made after FreeSingletons, and atomic
    // because Init may run on any of the racing threads.
    static std::atomic<int> inits;
    // Atomic because every racing thread increments it on the same instance.
    std::atomic<int> setups{0};
    int lastArg = 0;
    int field = 0;

protected:
    // Protected, so outside code cannot destroy the object; the registry reaches it through the
    // friend declaration.
    ~TCounter() override { Events().push_back("release TCounter"); }
    void Init() override {
        TSingleton::Init();
        inits++;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));  // widens a first-creation race
    }
    void Done() override { Events().push_back("done TCounter"); }

private:
    // Lets TSingleton call the private constructor and the protected hooks.
    friend class TSingleton;
    TCounter() = default;
};
std::atomic<int> TCounter::inits{0};

class TOther : public TSingleton {
public:
    static TOther& GetInstance() { return AcquireAs<TOther>("TOther"); }

protected:
    ~TOther() override { Events().push_back("release TOther"); }
    void Done() override { Events().push_back("done TOther"); }

private:
    friend class TSingleton;
    TOther() = default;
};

class TFailing : public TSingleton {
public:
    static TFailing& GetInstance() { return AcquireAs<TFailing>("TFailing"); }
    // Static so the count covers constructions whose Init threw.
    static int attempts;
    static bool fail;

protected:
    void Init() override {
        attempts++;
        if (fail) throw std::runtime_error("init failed");
    }

private:
    friend class TSingleton;
    TFailing() = default;
};
int TFailing::attempts = 0;
// Starts true; the only test that reads it sets it again, so test order does not matter.
bool TFailing::fail = true;

class SingletonTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Freeing first stops an instance left by an earlier test, whose Init already ran, from
        // answering this test's requests; inits is static, so it is reset by hand.
        FreeSingletons();
        Events().clear();
        TCounter::inits = 0;
    }
    void TearDown() override { FreeSingletons(); }
};

TEST_F(SingletonTest, RepeatedRequestsShareOneInstanceAndRunInitOnce) {
    TCounter& a = TCounter::GetInstance(1);
    a.field = 42;
    TCounter& b = TCounter::GetInstance(2);
    EXPECT_EQ(&a, &b);
    EXPECT_EQ(TCounter::inits, 1);
    EXPECT_EQ(b.setups, 2);  // the per-request set-up runs every time
    EXPECT_EQ(b.lastArg, 2);
    EXPECT_EQ(b.field, 42);  // fields survive between requests
}

TEST_F(SingletonTest, ClassNamesCompareWithoutCase) {
    TCounter& a = TCounter::GetInstance(1, "TCounter");
    TCounter& b = TCounter::GetInstance(1, "tcounter");
    TCounter& c = TCounter::GetInstance(1, "TCOUNTER");
    EXPECT_EQ(&a, &b);
    EXPECT_EQ(&a, &c);
    EXPECT_EQ(TCounter::inits, 1);
}

// Both throwing requests reach Init, so a failed object is never reused. After success, the third
// attempt registers the instance and the fourth request reuses it, which leaves attempts at 3.
TEST_F(SingletonTest, FailingInitRegistersNothingAndIsRetried) {
    TFailing::attempts = 0;
    TFailing::fail = true;
    EXPECT_THROW(TFailing::GetInstance(), std::runtime_error);
    EXPECT_THROW(TFailing::GetInstance(), std::runtime_error);
    EXPECT_EQ(TFailing::attempts, 2);
    TFailing::fail = false;
    TFailing& a = TFailing::GetInstance();
    TFailing& b = TFailing::GetInstance();
    EXPECT_EQ(&a, &b);
    EXPECT_EQ(TFailing::attempts, 3);
}

// All threads spin on go so their requests start together, and Init's sleep keeps the first
// creation running while the others arrive.
TEST_F(SingletonTest, ThreadsRacingForTheFirstInstanceGetOneObject) {
    constexpr int kThreads = 8;
    std::vector<TCounter*> seen(kThreads, nullptr);
    std::atomic<bool> go{false};
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i) {
        threads.emplace_back([&, i] {
            while (!go) std::this_thread::yield();
            seen[i] = &TCounter::GetInstance(i);
        });
    }
    go = true;
    for (auto& t : threads) t.join();
    for (TCounter* p : seen) EXPECT_EQ(p, seen[0]);
    EXPECT_EQ(TCounter::inits, 1);
    // Each of the 8 threads ran the per-request set-up once on the single object.
    EXPECT_EQ(seen[0]->setups, kThreads);
}

TEST_F(SingletonTest, FreeSingletonsRunsEveryDoneThenEveryReleaseInCreationOrder) {
    TCounter::GetInstance(0);
    TOther::GetInstance();
    FreeSingletons();
    // Two passes in creation order: first Done for each instance, then each destructor.
    EXPECT_EQ(Events(), (std::vector<std::string>{"done TCounter", "done TOther", "release TCounter",
                                                  "release TOther"}));
    EXPECT_FALSE(SingletonRegistryExists());
    // A request after unloading starts a fresh registry and runs Init again.
    TCounter::GetInstance(0);
    EXPECT_EQ(TCounter::inits, 2);
}

// Only the registry frees a singleton: a `delete &X::GetInstance()` would leave the registry
// pointing at freed memory, so it must not compile for any of them.
TEST_F(SingletonTest, NoSingletonCanBeDeletedFromOutside) {
    EXPECT_FALSE(std::is_destructible_v<TSingleton>);
    EXPECT_FALSE(std::is_destructible_v<TLogger>);
    EXPECT_FALSE(std::is_destructible_v<TLog>);
    EXPECT_FALSE(std::is_destructible_v<TCounter>);
}

// With no registry, FreeSingletons must neither create one nor call any hook.
TEST_F(SingletonTest, FreeingWithoutRegistryDoesNothing) {
    EXPECT_FALSE(SingletonRegistryExists());
    FreeSingletons();
    EXPECT_TRUE(Events().empty());
}

}  // namespace
}  // namespace vex
