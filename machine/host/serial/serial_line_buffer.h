// What the two threads of a line share, in one owner: the bytes from the far end, the byte on its
// way out, whether the far end is there and its modem inputs, and the UART's speed, frame and
// modem outputs on their way to the host.
//
// The program's side is the processor's thread; the I/O thread's side is the host's thread that
// waits on the endpoints' fds. The bytes cross without a lock: the received ones through a ring
// with one writer (the I/O thread) and one reader (the program's side), the byte to send as one
// slot the program fills and the I/O thread empties. What the program asks of the host's device
// (speed, frame, DTR and RTS) crosses under the buffer's own lock, held only to copy it; the I/O
// thread applies it outside.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "machine/boundary/received_bytes.h"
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

    // Receiving: the ring the I/O thread fills and the program's side empties (the UART takes
    // its bytes in place).
    ReceivedBytes& received() { return received_; }
    const ReceivedBytes& received() const { return received_; }

    // The program's side: sending, one byte at a time. offer answers false when the far end is
    // not there (the byte is lost); a byte offered while the far end goes away is lost too, and
    // counted once, by whichever side sees it last.
    bool outPending() const { return out_.load(std::memory_order_acquire) != outEmpty; }
    bool offer(std::uint8_t byte);

    // Both sides: whether the far end is there, and its modem inputs where the device has lines.
    bool up() const { return up_.load(std::memory_order_acquire); }
    ModemInputs modemLines() const;
    bool hasModemLines() const { return hasLines_.load(std::memory_order_acquire); }

    // The program's side: what the host's device is to do; applied by the I/O thread.
    void requestOutputs(bool dtr, bool rts) EXCLUDES(mutex_);
    void requestSettings(std::uint32_t divisor, std::uint8_t lcr) EXCLUDES(mutex_);

    // The I/O thread's side: the byte to send is claimed before it is written (answers false
    // when there is none), then either sent or given back (the far end did not take it yet).
    bool claimOut() {
        std::uint8_t offered = outOffered;
        return out_.compare_exchange_strong(offered, outClaimed, std::memory_order_acq_rel);
    }
    std::uint8_t outByte() const { return outByte_.load(std::memory_order_relaxed); }
    void sent() { out_.store(outEmpty, std::memory_order_release); }
    void unclaim() { out_.store(outOffered, std::memory_order_release); }
    // The far end is there or gone; gone, the byte on its way is lost (answers whether one was).
    void setUp(bool up) { up_.store(up, std::memory_order_seq_cst); }
    bool farEndGone();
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

    // Both sides: the I/O thread counts its moves (reads and writes), so the program hears of each.
    std::uint64_t moves() const { return moves_.load(std::memory_order_acquire); }
    void moved() { moves_.fetch_add(1, std::memory_order_acq_rel); }

    // A stand-in for `up_ = …` in the endpoints' code: an atomic the buffer owns.
    std::atomic<bool>& upFlag() { return up_; }

  private:
    ReceivedBytes received_;
    alignas(64) std::atomic<bool> up_{false};
    // The slot of the byte to send: empty, offered by the program, or claimed by the I/O
    // thread while it writes it. A byte is lost by the offer or by the far end's going only
    // while it is offered, never once the I/O thread has it.
    enum : std::uint8_t { outEmpty, outOffered, outClaimed };
    std::atomic<std::uint8_t> out_{outEmpty};
    std::atomic<std::uint8_t> outByte_{0};
    std::atomic<bool> hasLines_{false};
    std::atomic<std::uint8_t> lines_{0};
    std::atomic<std::uint64_t> moves_{0};
    mutable Mutex mutex_;
    // Held to a bound: past it, a request takes the place of the last one of its kind.
    static constexpr std::size_t requestLimit = 256;
    std::vector<Request> asked_ GUARDED_BY(mutex_);
    Requests last_ GUARDED_BY(mutex_);
};

}  // namespace machine
