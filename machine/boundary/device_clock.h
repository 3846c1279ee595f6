// What a device sees of the machine's time: the clock it reads, the scheduler that brings it up
// to date, and the idle rule of a status poll that found nothing new.
#pragma once

#include <cstdint>

namespace machine {

class DeviceClock {
  public:
    virtual ~DeviceClock() = default;
    // Machine time in nanoseconds since power-on.
    virtual std::int64_t now() const = 0;
    // The same within a few milliseconds, for a device whose timing does not depend on it (an
    // unpaced line), at a fraction of the cost.
    virtual std::int64_t coarseNow() const = 0;
    // Lets machine time pass, in steps that stop at every device event on the way.
    virtual void spend(std::int64_t nanoseconds) = 0;
    // On the host clock, sleeps until the time owed by earlier spends has really passed, so a
    // real device sees the program's pauses in full; on the virtual clock it does nothing.
    virtual void settle() {}
    // A poll that found nothing new: sleeps until something may have changed.
    virtual void idle() = 0;
    // The device has something to do at machine time t: the next boundary at or after t brings
    // it up to date.
    virtual void scheduleAt(std::int64_t t) = 0;
    // Something arrived from the host for a device (any thread): the next boundary brings every
    // device up to date, and an idle wait ends.
    virtual void hostNews() = 0;
};

// The input lines of the board's interrupt controller, as a card's jumper connects to them.
class InterruptLines {
  public:
    virtual ~InterruptLines() = default;
    virtual void setLine(int line, bool high) = 0;
};

// A device whose state moves with machine time. advanceTo is called at instruction boundaries on
// the processor's thread, whenever a scheduled time has come or the host brought news.
class TimedDevice {
  public:
    virtual ~TimedDevice() = default;
    virtual void advanceTo(std::int64_t now) = 0;
    // The next machine time after now at which advanceTo has something to do, or −1.
    virtual std::int64_t nextEventAt(std::int64_t now) = 0;
};

}  // namespace machine
