// A stop asked for from anywhere (the program's thread, the I/O thread, a signal handler): the
// exit status the program ends with at its next boundary. Only the first request counts.
#pragma once

#include <atomic>

#include "machine/pc/machine_clock.h"

namespace machine {

class StopRequest {
  public:
    static constexpr int none = -1000;

    explicit StopRequest(MachineClock& clock) : clock_(clock) {}

    // Atomic stores and a write to an eventfd that ends a sleeping wait: safe in a signal
    // handler.
    void request(int exitCode) {
        int expected = none;
        code_.compare_exchange_strong(expected, exitCode);
        // As news, so the next boundary looks; the eventfd ends a wait that sleeps.
        clock_.raiseNews();
        clock_.wake();
    }
    // Forgets a stop that has been carried out (see Machine::takeScript).
    void clear() { code_.store(none); }
    // The exit status asked for, or none.
    int code() const { return code_.load(std::memory_order_relaxed); }
    bool requested() const { return code_.load() != none; }

  private:
    MachineClock& clock_;
    std::atomic<int> code_{none};
};

}  // namespace machine
