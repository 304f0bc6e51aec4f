#pragma once
// The calling thread's processor time as a std::chrono clock (kernel time included: reads,
// writes and page faults). For comparisons whose both sides run on this one thread: on a shared
// machine the wall clock also counts the time other programs hold the processor.

#include <time.h>

#include <chrono>
#include <cstdint>

namespace vex::bench {

struct TThreadClock {
    using duration = std::chrono::nanoseconds;
    using rep = duration::rep;
    using period = duration::period;
    using time_point = std::chrono::time_point<TThreadClock, duration>;
    static constexpr bool is_steady = true;
    static time_point now() {
        timespec t{};
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
        return time_point(duration(std::int64_t{t.tv_sec} * 1000000000 + t.tv_nsec));
    }
};

}  // namespace vex::bench
