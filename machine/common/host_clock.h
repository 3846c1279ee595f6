// The host's steady clock, which machine time on the host clock follows and the host's own
// timers (retries, bells, frames) count in.
#pragma once

#include <time.h>

#include <chrono>
#include <cstdint>

namespace machine {

inline std::int64_t steadyNs() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

inline std::int64_t steadyMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// The steady clock as the kernel last ticked it: a few milliseconds coarse, but it costs no
// clock read, so every boundary can look at it.
inline std::int64_t coarseSteadyNs() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC_COARSE, &ts);
    return static_cast<std::int64_t>(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec;
}

}  // namespace machine
