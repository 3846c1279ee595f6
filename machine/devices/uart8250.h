// The 8250 UART: its registers as the chip answers them, with the line and the far end behind
// it. The chip does not lock: only the processor's thread calls it.
#pragma once

#include <cstddef>
#include <cstdint>

#include "machine/boundary/serial_line.h"

namespace machine {

class Uart8250 {
  public:
    // Register offsets from the base address.
    enum : int { rbrThr = 0, ier = 1, iir = 2, lcr = 3, mcr = 4, lsr = 5, msr = 6, scr = 7 };
    static constexpr std::uint32_t clockRate = 115'200;  // 1.8432 MHz / 16

    // The registers' bits.
    enum : std::uint8_t {
        // IER: the causes that may interrupt.
        ierReceived = 0x01,
        ierTransmitEmpty = 0x02,
        ierModem = 0x08,
        ierAll = 0x0F,
        // IIR: the cause of highest priority that is pending and enabled.
        iirModem = 0x00,
        iirNone = 0x01,
        iirTransmitEmpty = 0x02,
        iirReceived = 0x04,
        // LCR
        lcrWordLength = 0x03,
        lcrLongStop = 0x04,
        lcrParity = 0x08,
        lcrDlab = 0x80,
        // MCR
        mcrDtr = 0x01,
        mcrRts = 0x02,
        mcrOut1 = 0x04,
        mcrOut2 = 0x08,
        mcrLoop = 0x10,
        mcrAll = 0x1F,
        // LSR
        lsrDataReady = 0x01,
        lsrThrEmpty = 0x20,
        lsrTransmitterEmpty = 0x40,
        // MSR: what changed since the last read (the ring indicator's trailing edge), then
        // the lines themselves.
        msrDeltaCts = 0x01,
        msrDeltaDsr = 0x02,
        msrRingEnded = 0x04,
        msrDeltaDcd = 0x08,
        msrDeltas = 0x0F,
        msrCts = 0x10,
        msrDsr = 0x20,
        msrRi = 0x40,
        msrDcd = 0x80,
    };

    Uart8250(std::uint16_t base, SerialLine* line, bool paced, LineMonitor* monitor = nullptr);

    std::uint16_t base() const { return base_; }
    std::uint8_t read(int offset, std::int64_t now);
    void write(int offset, std::uint8_t value, std::int64_t now);
    // The receiver's read of a full RBR on an unpaced line, with the next waiting byte let in at
    // once: what read(rbrThr) and advance() do then, without looking at the transmitter or the
    // modem inputs (news from the host brings those at the next boundary). Answers false, and
    // does nothing, when the access needs the general path (a paced line, the DLAB open, the
    // loop-back test). The read counts as the last access; now is the time a serial log stamps
    // the byte let in with; left is how many bytes wait behind it, and the line must hear of a
    // count the ring watches (tellLine).
    bool readReceived(std::uint8_t& value, std::size_t& left, std::int64_t now) {
        if (quickMask_ == 0 || !dataReady_) return false;
        value = rbr_ & quickMask_;
        lastAccess = rbrThr;
        lastRead = value;
        dataReady_ = receive(left, now);
        return true;
    }
    void tellLine(std::size_t left) { line_->bytesTaken(left); }

    // Whether the RBR holds a byte the program has not read.
    bool receiverFull() const { return dataReady_; }

    // Lets bytes whose time has come cross the line (THR out, the next byte into the RBR) and
    // takes the modem inputs; answers whether anything changed.
    bool advance(std::int64_t now);
    // The chip's interrupt output as the card sees it: an enabled cause pending and OUT2 set.
    bool interruptRequest() const {
        return (mcr_ & mcrOut2) != 0 && (((ier_ & ierReceived) != 0 && dataReady_) ||
                                         ((ier_ & ierTransmitEmpty) != 0 && thrInterrupt_) ||
                                         ((ier_ & ierModem) != 0 && (msrDelta_ & msrDeltas) != 0));
    }
    // The machine time at which advance() next has something to do because a frame ends, or -1.
    std::int64_t nextEventAt(std::int64_t now) const;
    // Length of one character frame on the line in ns (at the line's own speed where it has one);
    // 0 when the line is not paced.
    std::int64_t frameNs() const;

    std::uint32_t divisor() const { return divisor_ == 0 ? 65536u : divisor_; }
    std::uint8_t modemControl() const { return mcr_; }
    std::uint8_t interruptEnable() const { return ier_; }

    // The last access (offset, plus 8 for a write) and the value read, so that the same status
    // register read again and again with nothing new counts as an idle poll.
    int lastAccess = -1;
    std::uint8_t lastRead = 0;

  private:
    bool loop() const { return (mcr_ & mcrLoop) != 0; }
    // The bits of the word length: the chip sends and receives no others.
    std::uint8_t wordMask() const {
        return static_cast<std::uint8_t>(0xFFu >> (3 - (lcr_ & lcrWordLength)));
    }
    // quickMask_ after LCR or MCR changed.
    void settleQuick() { quickMask_ = paced_ || (lcr_ & lcrDlab) != 0 || loop() ? 0 : wordMask(); }
    // The receiver's one way to take a byte: the next one waiting on the line into the RBR (as it
    // came: the program reads it at the word length set when it reads), seen by the serial log;
    // answers whether there was one, and in left how many wait behind it.
    bool receive(std::size_t& left, std::int64_t now) {
        if (!received_->take(rbr_, left)) return false;
        if (monitor_ != nullptr) [[unlikely]]
            logReceived(now);
        return true;
    }
    [[gnu::noinline]] void logReceived(std::int64_t now);
    ModemInputs inputs() const;
    void takeModem();
    void lineOutputs();
    bool txStartable(std::int64_t now) const;
    std::int64_t txStartAt() const;
    std::int64_t rxArrivalAt() const;

    std::uint16_t base_;
    SerialLine* line_;
    ReceivedBytes* received_;  // the line's ring
    bool paced_;
    LineMonitor* monitor_;

    std::uint8_t rbr_ = 0, thr_ = 0, ier_ = 0, lcr_ = 0, mcr_ = 0, scr_ = 0, msrDelta_ = 0;
    std::uint16_t divisor_ = 12;  // what the latch holds at power-on; the reset leaves it alone
    std::uint32_t fixedSpeed_;    // the line's own speed in baud, or 0: the divisor's
    // The word mask while readReceived may answer (unpaced, DLAB clear, no loop-back), else 0.
    std::uint8_t quickMask_ = 0;
    bool dataReady_ = false, thrFull_ = false, thrInterrupt_ = false;
    ModemInputs modem_{};
    bool outputsSent_ = false, lastDtr_ = false, lastRts_ = false;
    bool settingsSent_ = false;
    std::uint32_t sentDivisor_ = 0;
    std::uint8_t sentLcr_ = 0;

    // Pacing on machine time: when the THR was written, when the transmitter and the receiver are
    // free for the next frame.
    std::int64_t thrWrittenAt_ = 0, txFreeAt_ = 0, rxFreeAt_ = 0;
    bool txBlocked_ = false;
    std::int64_t txBlockedSince_ = 0;
};

}  // namespace machine
