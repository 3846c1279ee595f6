// What the two threads of a host line share besides its rings (which the line itself holds,
// SerialLine): the far end's modem inputs, and the UART's speed, frame and modem outputs on
// their way to the host's device, with the count of the I/O thread's transfers.
//
// The program's side is the processor's thread; the I/O thread's side is the host's thread that
// waits on the endpoints' fds. The modem inputs and the count cross as atomics. What the program
// asks of the host's device (speed, frame, DTR and RTS) crosses under the buffer's own lock, held
// only to copy it; the I/O thread applies it outside.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "machine/boundary/serial_line.h"
#include "machine/common/thread_safety.h"

namespace machine {

class LineBuffer {
  public:
    // The outputs and the settings the program asked for last.
    struct Requests {
        bool outputs = false;  // DTR and RTS given
        bool dtr = false, rts = false;
        bool settings = false;  // speed and frame given
        std::uint32_t divisor = 12;
        std::uint8_t lcr = 0x03;
    };

    // Both sides: the far end's modem inputs where the device has lines.
    ModemInputs modemLines() const;
    bool hasModemLines() const { return hasLines_.load(std::memory_order_acquire); }

    // The program's side: what the host's device is to do; applied by the I/O thread.
    void requestOutputs(bool dtr, bool rts) EXCLUDES(mutex_);
    void requestSettings(std::uint32_t divisor, std::uint8_t lcr) EXCLUDES(mutex_);

    void setModemLines(ModemInputs in);
    // The device's lines unknown again: reported as on a line without them.
    void clearModemLines() { hasLines_.store(false, std::memory_order_release); }
    // One thing the program asked, in the order it asked: the outputs or the settings.
    struct Request {
        bool outputs;  // DTR and RTS; otherwise speed and frame
        bool dtr, rts;
        std::uint32_t divisor;
        std::uint8_t lcr;
    };
    // What the program asked since the last call, in order (and clears it).
    std::vector<Request> takeRequests() EXCLUDES(mutex_);
    // The settings and outputs the program asked for last, to give a device opened again.
    Requests lastRequests() const EXCLUDES(mutex_);

    // What the host's command row asked of the line (the program's side asks, the I/O thread
    // carries it out): a break or a pulse of DTR or RTS, a capture begun into fd or ended, a
    // transfer command started in folder.
    struct Action {
        enum class Kind { breakPulse, dtrPulse, rtsPulse, captureStart, captureStop, transfer };
        Kind kind;
        int fd = -1;
        std::vector<std::string> program;
        std::filesystem::path folder;
    };
    void ask(Action a) EXCLUDES(mutex_);
    std::vector<Action> takeActions() EXCLUDES(mutex_);
    // A transfer's progress as the I/O thread last read it.
    void setProgress(std::string text) EXCLUDES(mutex_);
    std::string progress() const EXCLUDES(mutex_);

    // Both sides: the I/O thread counts its transfers (reads and writes), so the program hears of
    // each.
    std::uint64_t transfers() const { return transfers_.load(std::memory_order_acquire); }
    void transferred() { transfers_.fetch_add(1, std::memory_order_acq_rel); }

  private:
    std::atomic<bool> hasLines_{false};
    std::atomic<std::uint8_t> lines_{0};
    std::atomic<std::uint64_t> transfers_{0};
    mutable Mutex mutex_;
    // Held to a bound: past it, a request takes the place of the last one of its kind.
    static constexpr std::size_t requestLimit = 256;
    std::vector<Request> asked_ GUARDED_BY(mutex_);
    Requests last_ GUARDED_BY(mutex_);
    std::vector<Action> actions_ GUARDED_BY(mutex_);
    std::string progress_ GUARDED_BY(mutex_);
};

}  // namespace machine
