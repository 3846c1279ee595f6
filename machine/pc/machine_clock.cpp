// Machine time: the host or the virtual clock, delays in steps that stop at each device event,
// and the idle wait of a poll that found nothing.
#include "machine/pc/machine.h"

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <thread>

#include "machine/common/host_clock.h"

namespace machine {

namespace {
constexpr std::int64_t ms = 1'000'000;
}  // namespace

std::int64_t Machine::now() const {
    return cfg_.virtualClock ? virtualNow_.load(std::memory_order_relaxed)
                             : steadyNs() - hostStart_;
}

std::int64_t Machine::coarseNow() const {
    return cfg_.virtualClock ? virtualNow_.load(std::memory_order_relaxed)
                             : coarseSteadyNs() - hostStart_;
}

void Machine::spend(std::int64_t nanoseconds) {
    if (nanoseconds <= 0) return;
    if (cfg_.virtualClock) {
        // Time moves to the end of the delay in steps that stop at each device event, so a frame
        // that ends in the middle of a delay raises its interrupt there.
        const std::int64_t target = virtualNow_.load(std::memory_order_relaxed) + nanoseconds;
        while (true) {
            std::int64_t t = virtualNow_.load(std::memory_order_relaxed);
            std::int64_t step = target;
            if (nextEvent_ > t && nextEvent_ < step) step = nextEvent_;
            const std::int64_t wait = scriptWaitUntil();
            if (wait > t && wait < step) step = wait;
            // While an until waits for a far end, the virtual clock runs at the host's pace, in
            // slices short enough for Ctrl-\ and the display.
            if (script_ && script_->untilActive()) {
                step = std::min(step, t + 20 * ms);
                waitHost(steadyNs() + (step - t));
            }
            virtualNow_.store(step, std::memory_order_relaxed);
            boundary();
            if (step >= target) return;
        }
    }
    std::int64_t t = steadyNs();
    hostOwedUntil_ = std::max(hostOwedUntil_, t) + nanoseconds;
    // Sleep in slices, so that Ctrl-\, the display and the devices stay alive during a long
    // pause; a device event or news from the host ends a slice early.
    while (hostOwedUntil_ - t > ms) {
        std::int64_t until = std::min(hostOwedUntil_, t + 20 * ms);
        if (nextEvent_ != never) until = std::min(until, std::max(machineToHost(nextEvent_), t));
        waitHost(until);
        boundary();
        t = steadyNs();
    }
}

void Machine::settle() {
    if (cfg_.virtualClock) return;
    for (std::int64_t t = steadyNs(); hostOwedUntil_ > t; t = steadyNs()) {
        std::this_thread::sleep_for(std::chrono::nanoseconds(hostOwedUntil_ - t));
    }
}

void Machine::spendIterations(std::uint32_t iterations) {
    spend(static_cast<std::int64_t>(iterations) * 1'000'000 /
          std::max<std::uint32_t>(cfg_.speed, 1));
}

void Machine::waitHost(std::int64_t deadline) {
    pollfd fds[2] = {{wakeFd_, POLLIN, 0}, {display_->inputFd(), POLLIN, 0}};
    // Either hostNews() sees this flag up and writes the eventfd, or the check after it sees the
    // news it raised (both sequentially consistent).
    sleeping_.store(true);
    if (activity_.load() || stopCode_.load() != noStop) {
        sleeping_.store(false);
        return;
    }
    std::int64_t wait = std::max<std::int64_t>(deadline - steadyNs(), 0);
    timespec ts{static_cast<time_t>(wait / 1'000'000'000), static_cast<long>(wait % 1'000'000'000)};
    int n = ::ppoll(fds, fds[1].fd >= 0 ? 2 : 1, &ts, nullptr);
    sleeping_.store(false);
    if (n < 0 && errno != EINTR) {
        std::fprintf(stderr, "%s: ppoll: %s\n", cfg_.programName.c_str(), std::strerror(errno));
        requestStop(1);
        return;
    }
    if (n > 0 && (fds[0].revents & POLLIN) != 0) {
        std::uint64_t v;
        [[maybe_unused]] auto r = ::read(wakeFd_, &v, sizeof v);
    }
    hostCheckDue_ = true;
    if (n > 0 && (fds[1].revents & POLLIN) != 0) lastHostService_ = 0;  // take the input at once
}

void Machine::idle(IdleKind kind) {
    // The first step of the wait is a boundary: what came meanwhile is taken before sleeping.
    if (boundary()) return;
    const bool scripted = script_ && !script_->done();
    const std::int64_t wait = scriptWaitUntil();
    std::int64_t t = now();
    if (cfg_.virtualClock && scripted && !script_->untilActive()) {
        // Nothing outside waits on a scripted run: time moves on to the next event, at most a
        // millisecond.
        std::int64_t step = t + ms;
        if (nextEvent_ > t && nextEvent_ < step) step = nextEvent_;
        if (wait > t && wait < step) step = wait;
        virtualNow_.store(step, std::memory_order_relaxed);
        boundary();
        return;
    }
    presentNow();
    std::int64_t timeout = kind == IdleKind::keyboard ? 50 * ms : 10 * ms;
    if (nextEvent_ != never) timeout = std::min(timeout, std::max<std::int64_t>(nextEvent_ - t, 0));
    if (scripted && wait >= 0) timeout = std::min(timeout, std::max<std::int64_t>(wait - t, 0));
    std::int64_t before = steadyNs();
    waitHost(before + timeout);
    if (cfg_.virtualClock) {
        std::int64_t step = std::max<std::int64_t>(steadyNs() - before, ms);
        if (nextEvent_ > t && nextEvent_ < t + step) step = nextEvent_ - t;
        virtualNow_.store(t + step, std::memory_order_relaxed);
    }
    boundary();
}

}  // namespace machine
