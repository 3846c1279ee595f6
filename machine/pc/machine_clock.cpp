// Machine time: the host or the virtual clock, delays in steps that stop at each device event,
// the idle wait of a poll that found nothing, and the scheduler of the timed devices.
#include "machine/pc/machine_clock.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/timerfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <thread>
#include <utility>

#include "machine/boundary/config.h"
#include "machine/common/host_clock.h"

namespace machine {

namespace {
constexpr std::int64_t ms = 1'000'000;
}  // namespace

MachineClock::MachineClock(Paced& paced, bool virtualClock, std::uint32_t speed,
                           std::string programName)
    : paced_(paced), virtual_(virtualClock), speed_(speed), programName_(std::move(programName)) {
    wakeFd_ = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (wakeFd_ < 0) throw StartupError{std::string("machine: eventfd: ") + std::strerror(errno)};
    // The steady clock is the monotonic one: the frame's end is set on it as it stands.
    frameFd_ = timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC);
    if (frameFd_ < 0) {
        const int e = errno;
        ::close(wakeFd_);
        throw StartupError{std::string("machine: timerfd: ") + std::strerror(e)};
    }
    hostStart_ = steadyNs();
}

MachineClock::~MachineClock() {
    if (wakeFd_ >= 0) ::close(wakeFd_);
    if (frameFd_ >= 0) ::close(frameFd_);
}

void MachineClock::spend(std::int64_t nanoseconds) {
    if (nanoseconds <= 0) return;
    if (virtual_) {
        // Time moves to the end of the delay in steps that stop at each device event, so a frame
        // that ends in the middle of a delay raises its interrupt there.
        const std::int64_t target = virtualNow_.load(std::memory_order_relaxed) + nanoseconds;
        while (true) {
            std::int64_t t = virtualNow_.load(std::memory_order_relaxed);
            std::int64_t step = target;
            if (nextEvent_ > t && nextEvent_ < step) step = nextEvent_;
            const Paced::Script script = paced_.script();
            const std::int64_t wait = script.waitUntil;
            if (wait > t && wait < step) step = wait;
            // While an until waits for a far end, the virtual clock runs at the host's pace, in
            // slices short enough for Ctrl-\ and the display.
            if (script.untilActive) {
                step = std::min(step, t + 20 * ms);
                waitHost(steadyNs() + (step - t));
            }
            virtualNow_.store(step, std::memory_order_relaxed);
            paced_.runBoundary();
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
        paced_.runBoundary();
        t = steadyNs();
    }
}

void MachineClock::settle() {
    if (virtual_) return;
    for (std::int64_t t = steadyNs(); hostOwedUntil_ > t; t = steadyNs()) {
        std::this_thread::sleep_for(std::chrono::nanoseconds(hostOwedUntil_ - t));
    }
}

void MachineClock::spendIterations(std::uint32_t iterations) {
    spend(static_cast<std::int64_t>(iterations) * 1'000'000 / std::max<std::uint32_t>(speed_, 1));
}

void MachineClock::waitHost(std::int64_t deadline) {
    pollfd fds[3] = {
        {wakeFd_, POLLIN, 0}, {frameFd_, POLLIN, 0}, {paced_.hostInputFd(), POLLIN, 0}};
    // Either hostNews() sees this flag up and writes the eventfd (or sets the frame timer), or
    // the check after it sees the news it raised (both sequentially consistent).
    sleeping_.store(true);
    if (paced_.stopPending()) {
        sleeping_.store(false);
        return;
    }
    if (activity_.load()) {
        // News that came while the program ran is taken at once, or at the end of the frame
        // the last sleep began if that is still to come (nothing else writes the eventfd for it).
        const std::int64_t hold = frameEnd_.load(std::memory_order_relaxed);
        if (steadyNs() >= hold) {
            sleeping_.store(false);
            return;
        }
        deadline = std::min(deadline, hold);
    }
    std::int64_t wait = std::max<std::int64_t>(deadline - steadyNs(), 0);
    timespec ts{static_cast<time_t>(wait / 1'000'000'000), static_cast<long>(wait % 1'000'000'000)};
    int n = ::ppoll(fds, fds[2].fd >= 0 ? 3 : 2, &ts, nullptr);
    sleeping_.store(false);
    if (n < 0 && errno != EINTR) {
        std::fprintf(stderr, "%s: ppoll: %s\n", programName_.c_str(), std::strerror(errno));
        paced_.waitFailed();
        return;
    }
    std::uint64_t v;
    if (n > 0 && (fds[0].revents & POLLIN) != 0) {
        [[maybe_unused]] auto r = ::read(wakeFd_, &v, sizeof v);
    }
    if (n > 0 && (fds[1].revents & POLLIN) != 0) {
        frameTimerSet_.store(false);
        [[maybe_unused]] auto r = ::read(frameFd_, &v, sizeof v);
    } else if (frameTimerSet_.exchange(false)) {
        // Woken before the frame's end by something else: the held news is taken now, and the
        // timer would only wake the next sleep for nothing.
        itimerspec off{};
        ::timerfd_settime(frameFd_, 0, &off, nullptr);
    }
    // The sleep looked at the host input too: only a descriptor that said something (a key, a
    // hang-up), a signal (a resize, a suspend), a host without a descriptor or one that does not
    // show everything needs a look now.
    paced_.sleepEnded(n < 0 || fds[2].fd < 0 || fds[2].revents != 0 || !paced_.hostInputWhole());
}

void MachineClock::idle(IdleKind kind) {
    // The first step of the wait is a boundary: what came meanwhile is taken before sleeping.
    if (paced_.runBoundary()) return;
    const Paced::Script script = paced_.script();
    const std::int64_t wait = script.waitUntil;
    std::int64_t t = now();
    if (virtual_ && script.scripted && !script.untilActive) {
        // Nothing outside waits on a scripted run: time moves on to the next event, at most a
        // millisecond.
        std::int64_t step = t + ms;
        if (nextEvent_ > t && nextEvent_ < step) step = nextEvent_;
        if (wait > t && wait < step) step = wait;
        virtualNow_.store(step, std::memory_order_relaxed);
        paced_.runBoundary();
        return;
    }
    paced_.showScreen();
    // Everything a waiting program can be waiting for wakes the sleep (keys, the host's news,
    // a device event, the script, a signal) but the real-time clock's next second: a poll sleeps
    // until then at the most. The bound is only a safety net.
    std::int64_t timeout = paced_.hostInputWhole()      ? longestSleep
                           : kind == IdleKind::keyboard ? toolkitKeySleep
                                                        : toolkitPollSleep;
    if (kind == IdleKind::poll && !virtual_) {
        timespec wall{};
        ::clock_gettime(CLOCK_REALTIME, &wall);
        timeout = std::min<std::int64_t>(timeout, 1'000'000'000 - wall.tv_nsec + ms);
    }
    std::int64_t before = steadyNs();
    if (nextEvent_ != never) {
        std::int64_t due = std::max<std::int64_t>(nextEvent_ - t, 0);
        // On the host clock a device's next frame (the next byte a paced line lets in) ends the
        // sleep no sooner than a display frame after the last one ended, as the host's news
        // does: the bytes of a frame are taken, run through the program and drawn together, in
        // one wake-up.
        due = std::max(due, frameEnd_.load(std::memory_order_relaxed) - before);
        timeout = std::min(timeout, due);
    }
    if (script.scripted && wait >= 0) {
        timeout = std::min(timeout, std::max<std::int64_t>(wait - t, 0));
    }
    waitHost(before + timeout);
    if (!virtual_) frameEnd_.store(steadyNs() + displayFrame, std::memory_order_relaxed);
    if (virtual_) {
        std::int64_t step = std::max<std::int64_t>(steadyNs() - before, ms);
        if (nextEvent_ > t && nextEvent_ < t + step) step = nextEvent_ - t;
        virtualNow_.store(t + step, std::memory_order_relaxed);
    }
    paced_.runBoundary();
}

void MachineClock::addTimedDevice(TimedDevice* d) {
    timed_.push_back(d);
    scheduleAt(0);
}

void MachineClock::removeTimedDevice(TimedDevice* d) {
    timed_.erase(std::remove(timed_.begin(), timed_.end(), d), timed_.end());
}

void MachineClock::updateDevices(std::int64_t t) {
    nextEvent_ = never;
    eventFlag_.set(false);
    for (TimedDevice* d : timed_) d->advanceTo(t);
    for (TimedDevice* d : timed_) {
        std::int64_t e = d->nextEventAt(t);
        if (e >= 0) scheduleAt(e);
    }
}

void MachineClock::hostNews() {
    // While the flag is up the next boundary brings the devices up to date; the eventfd is
    // written only for an idle wait that may already be asleep, and one that began its frame
    // less than a frame ago is woken at the frame's end instead (on the host clock), so that
    // chunks of bytes that come close together cost the program one wake-up.
    if (activity_.exchange(true)) return;
    if (!sleeping_.load()) return;
    const std::int64_t hold = frameEnd_.load(std::memory_order_relaxed);
    if (hold > steadyNs()) {
        frameTimerSet_.store(true);
        itimerspec at{};
        at.it_value.tv_sec = static_cast<time_t>(hold / 1'000'000'000);
        at.it_value.tv_nsec = static_cast<long>(hold % 1'000'000'000);
        ::timerfd_settime(frameFd_, TFD_TIMER_ABSTIME, &at, nullptr);
        return;
    }
    wake();
}

void MachineClock::wake() {
    std::uint64_t one = 1;
    [[maybe_unused]] auto r = ::write(wakeFd_, &one, sizeof one);
}

}  // namespace machine
