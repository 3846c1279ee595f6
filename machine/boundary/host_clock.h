// The host's steady clock, which machine time on the host clock follows and the host's own
// timers (retries, bells, frames) count in.
#pragma once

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

}  // namespace machine
