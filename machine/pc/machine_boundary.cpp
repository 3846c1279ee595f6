// Instruction boundaries: the host looked after, the devices brought up to machine time, at
// most one interrupt taken; the host's news for the devices; the keys.
#include "machine/pc/machine.h"

#include <unistd.h>

#include <algorithm>
#include <exception>
#include <string>

#include "machine/common/host_clock.h"

namespace machine {

namespace {

constexpr std::int64_t ms = 1'000'000;

// The processor's side of taking an interrupt: the flag off and the line marked busy while the
// handler runs, both put back however it ends.
struct HandlerFrame {
    bool& flag;
    std::uint8_t& running;
    bool wasEnabled;
    std::uint8_t bit;
    HandlerFrame(bool& f, std::uint8_t& r, std::uint8_t b)
        : flag(f), running(r), wasEnabled(f), bit(b) {
        flag = false;
        running |= bit;
    }
    ~HandlerFrame() {
        flag = wasEnabled;
        running = static_cast<std::uint8_t>(running & ~bit);
    }
    HandlerFrame(const HandlerFrame&) = delete;
    HandlerFrame& operator=(const HandlerFrame&) = delete;
};
}  // namespace

void Machine::serviceHost() {
    int code = stopCode_.load(std::memory_order_relaxed);
    if (code != noStop) exitProgram(ProgramExit{code});
    // The host is looked at every 64 boundaries, and at the first after a sleep: a clock read at
    // every boundary would cost a stream of bytes more than the bytes themselves.
    bool hostDue = hostCheckDue_ || (boundaries_ & 63) == 0;
    std::int64_t t = 0;
    if (hostDue) {
        hostCheckDue_ = false;
        t = coarseSteadyNs();
        hostDue = t - lastHostService_ >= 5 * ms;
    }
    if (script_) script_->atBoundary(t);
    if (hostDue) {
        lastHostService_ = t;
        // A bounded batch: a terminal that has hung up answers "quit" for ever.
        for (int n = 0; n < 256; ++n) {
            auto in = display_->pollInput();
            if (!in) break;
            if (in->kind == HostInput::Kind::quit) {
                requestStop(0);
                break;
            }
            // A paste of any length waits here, not in the BIOS buffer's 15 slots.
            hostKeys_.push_back(in->code);
        }
        if (t - lastPresent_ >= 30 * ms) presentNow();
        if (noteSource_ != nullptr) {
            std::string note = noteSource_();
            if (!note.empty()) logNote(note);
        }
    }
    code = stopCode_.load(std::memory_order_relaxed);
    if (code != noStop) exitProgram(ProgramExit{code});
}

bool Machine::boundarySlow() {
    if (!onProgramThread()) return false;
    // While the program unwinds, its clean-up (vectors, ports) must still reach the machine, and
    // no handler runs in the middle of it.
    const bool unwinding = exiting_ && std::uncaught_exceptions() > 0;
    if (!unwinding) serviceHost();
    bool moved = false;
    if (activity_.load(std::memory_order_relaxed) || nextEvent_ != never) {
        std::int64_t t = now();
        if (t >= nextEvent_ || activity_.load(std::memory_order_relaxed)) {
            // Down before the devices look at the lines (an exchange orders the looks after it):
            // news that comes meanwhile raises it again for the next boundary.
            activity_.exchange(false);
            updateDevices(t);
            moved = true;
        }
    }
    if (!unwinding && interruptsEnabled_ && pic_.requestPending()) moved = takeInterrupt() || moved;
    return moved;
}

void Machine::updateDevices(std::int64_t t) {
    nextEvent_ = never;
    for (TimedDevice* d : timed_) d->advanceTo(t);
    for (TimedDevice* d : timed_) {
        std::int64_t e = d->nextEventAt(t);
        if (e >= 0) scheduleAt(e);
    }
}

void Machine::addTimedDevice(TimedDevice* d) {
    timed_.push_back(d);
    scheduleAt(0);
}

void Machine::removeTimedDevice(TimedDevice* d) {
    timed_.erase(std::remove(timed_.begin(), timed_.end(), d), timed_.end());
}

bool Machine::takeInterrupt() {
    auto line = pic_.deliverable();
    if (!line) return false;
    const auto bit = static_cast<std::uint8_t>(1u << *line);
    // A handler that ended its interrupt and goes on is not entered again on top of itself: the
    // next request waits until it has returned.
    if ((handlersRunning_ & bit) != 0) return false;
    auto taken = pic_.acknowledge();
    pc::InterruptHandler h = vectors_[taken->vector];
    if (h == nullptr) {
        pic_.maskAndEnd(taken->line);
        return true;
    }
    HandlerFrame frame(interruptsEnabled_, handlersRunning_, bit);
    h();
    return true;
}

bool Machine::deliverInterrupt(std::uint8_t n) {
    if (!interruptsEnabled_) return false;
    pc::InterruptHandler h = vectors_[n];
    if (h == nullptr) return false;
    HandlerFrame frame(interruptsEnabled_, handlersRunning_, 0);
    h();
    return true;
}

void Machine::hostNews() {
    // While the flag is up the next boundary brings the devices up to date; the eventfd is
    // written only for an idle wait that may already be asleep.
    if (activity_.exchange(true)) return;
    if (!sleeping_.load()) return;
    std::uint64_t one = 1;
    [[maybe_unused]] auto r = ::write(wakeFd_, &one, sizeof one);
}

void Machine::keyboardAsk() {
    while (!hostKeys_.empty() && keyboard_.push(hostKeys_.front())) hostKeys_.pop_front();
    if (script_) script_->ask(keyboard_);
}

}  // namespace machine
