// The machine clock and the device scheduler: machine time on the host clock or the virtual one,
// delays in steps that stop at each device event, the idle wait of a poll that found nothing,
// the devices brought up to date, and the host's news that wakes a sleeping wait.
#pragma once

#include <atomic>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "machine/boundary/device_clock.h"
#include "machine/common/flag_word.h"
#include "machine/common/host_clock.h"

namespace machine {

class MachineClock final : public DeviceClock {
  public:
    // What the clock asks of the machine it paces.
    class Paced {
      public:
        // An instruction boundary, at each step of a delay or an idle wait; answers whether a
        // device moved or a handler ran.
        virtual bool runBoundary() = 0;
        // The screen shown before an idle wait sleeps.
        virtual void showScreen() = 0;
        // The host input that ends a sleep early, or −1.
        virtual int hostInputFd() = 0;
        // Whether that descriptor shows all the host input there is (no toolkit holds events it
        // has read already): a sleep may then last long, and one that found it quiet needs no
        // look at the input after it.
        virtual bool hostInputWhole() const = 0;
        // A sleep ended; input: host input woke it.
        virtual void sleepEnded(bool input) = 0;
        // A sleep failed (its message printed): the run ends with status 1.
        virtual void waitFailed() = 0;
        // A stop is asked for: no sleep begins.
        virtual bool stopPending() const = 0;
        // The key script's pace: whether it still holds tokens, the machine time its running
        // wait ends (or −1), and whether an until waits for its text.
        struct Script {
            bool scripted = false;
            std::int64_t waitUntil = -1;
            bool untilActive = false;
        };
        virtual Script script() const = 0;

      protected:
        ~Paced() = default;
    };

    static constexpr std::int64_t never = std::numeric_limits<std::int64_t>::max();
    // The longest idle sleep (a display whose toolkit may hold input has it looked at more
    // often), and the display frame on the host clock: the shortest time between two ends of an
    // idle sleep that a device event or the host's news makes (host input, a stop and a signal
    // end a sleep at once).
    static constexpr std::int64_t longestSleep = 500'000'000;
    static constexpr std::int64_t toolkitPollSleep = 40'000'000, toolkitKeySleep = 50'000'000;
    static constexpr std::int64_t displayFrame = 4'000'000;

    // virtualClock: time moves only as the program spends it; speed: delay-loop iterations per
    // millisecond; programName: what a failed wait's message begins with.
    MachineClock(Paced& paced, bool virtualClock, std::uint32_t speed, std::string programName);
    ~MachineClock() override;
    MachineClock(const MachineClock&) = delete;
    MachineClock& operator=(const MachineClock&) = delete;

    bool virtualClock() const { return virtual_; }

    // Machine time: nanoseconds since power-on, on the host clock or the virtual one.
    std::int64_t now() const override {
        return virtual_ ? virtualNow_.load(std::memory_order_relaxed) : steadyNs() - hostStart_;
    }
    std::int64_t coarseNow() const override {
        return virtual_ ? virtualNow_.load(std::memory_order_relaxed)
                        : coarseSteadyNs() - hostStart_;
    }
    // Lets machine time pass: on the virtual clock it only advances time, on the host clock it
    // sleeps once the owed time exceeds a millisecond. Either way it goes in steps that end at
    // each device event on the way, each step a boundary.
    void spend(std::int64_t nanoseconds) override;
    void spendIterations(std::uint32_t iterations);
    void settle() override;

    // A poll that found nothing new: sleeps on the host clock until host input, news from the
    // host for a device, the next device event or a short timeout; lets machine time pass up to
    // the next device event on the virtual clock. It ends with a boundary.
    enum class IdleKind { poll, keyboard };
    void idle(IdleKind kind);
    void idle() override { idle(IdleKind::poll); }
    // Sleeps on the host until deadline (steady clock), host input, news or a stop.
    void waitHost(std::int64_t deadline);
    // An idle wait is in its sleep, or about to be (any thread).
    bool sleeping() const { return sleeping_.load(); }

    // Devices: the scheduler brings these up to date at boundaries.
    void addTimedDevice(TimedDevice* d);
    void removeTimedDevice(TimedDevice* d);
    void scheduleAt(std::int64_t t) override {
        if (t < nextEvent_) {
            nextEvent_ = t;
            eventFlag_.set(true);
        }
    }
    // Where eventScheduled() is kept as well, for the boundary's one-load look.
    void connectEventFlag(FlagBit flag) {
        eventFlag_ = flag;
        eventFlag_.set(eventScheduled());
    }
    // The host has news for a device (bytes arrived, a far end came or went): the next boundary
    // brings the devices up to date and a sleeping idle wait wakes, at once or, on the host
    // clock within a display frame of the last wake-up, at the frame's end. Safe from any
    // thread; while the flag is still up from an earlier call nothing more is done, so a stream
    // of bytes costs no system call each.
    void hostNews() override;
    // Ends a sleep now, for a stop (any thread, and signal handlers).
    void wake();
    // The next boundary looks at the host and the devices (any thread, and signal handlers).
    void raiseNews() { activity_.store(true); }

    // For the boundary's quick look: news waits, or a device event is scheduled.
    bool newsPending() const { return activity_.load(std::memory_order_relaxed); }
    bool eventScheduled() const { return nextEvent_ != never; }
    // At a boundary: every device brought up to date when news came or an event is due. Answers
    // whether they were.
    bool updateDevicesIfDue() {
        if (!newsPending() && !eventScheduled()) return false;
        const std::int64_t t = now();
        if (t < nextEvent_ && !newsPending()) return false;
        // Down before the devices look at the lines (an exchange orders the looks after it):
        // news that comes meanwhile raises it again for the next boundary.
        activity_.exchange(false);
        updateDevices(t);
        return true;
    }

  private:
    void updateDevices(std::int64_t t);
    std::int64_t machineToHost(std::int64_t t) const { return t + hostStart_; }

    Paced& paced_;
    const bool virtual_;
    const std::uint32_t speed_;
    const std::string programName_;
    std::vector<TimedDevice*> timed_;
    std::int64_t nextEvent_ = never;
    FlagWord ownEventFlag_;
    FlagBit eventFlag_{&ownEventFlag_, 1};

    int wakeFd_ = -1;
    int frameFd_ = -1;  // a timer at the frame's end, for news held until then
    alignas(64) std::atomic<bool> activity_{false};
    std::atomic<bool> sleeping_{false};  // idle() is in poll() or about to be

    // Written by the processor's thread only; the host's I/O thread reads it to stamp bytes.
    alignas(64) std::atomic<std::int64_t> virtualNow_{0};
    std::int64_t hostStart_ = 0;      // steady clock at power-on
    std::int64_t hostOwedUntil_ = 0;  // host delay target
    // Steady clock: before it, neither a device event nor the host's news ends an idle sleep
    // (the frame that began when the last one ended); it stays 0 on the virtual clock.
    std::atomic<std::int64_t> frameEnd_{0};
    std::atomic<bool> frameTimerSet_{false};
};

}  // namespace machine
