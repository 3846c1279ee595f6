// The master 8259 interrupt controller at 20h/21h: mask register, edge-triggered requests, the
// in-service register and the end-of-interrupt commands, in fixed priority (line 0 highest).
// It sits on the board and is touched only by the processor's thread.
#pragma once

#include <cstdint>
#include <optional>

#include "machine/boundary/device_clock.h"
#include "machine/common/flag_word.h"
#include "machine/devices/port_device.h"

namespace machine {

class Pic8259 : public PortDevice, public InterruptLines {
  public:
    std::string deviceName() const override { return "the 8259"; }
    static constexpr std::uint16_t commandPort = 0x20, dataPort = 0x21;
    // The mask the BIOS leaves: timer, keyboard and diskette lines open, the rest masked.
    static constexpr std::uint8_t biosMask = 0xBC;

    std::uint8_t in(std::uint16_t port) override;
    void out(std::uint16_t port, std::uint8_t value) override;

    // The level of one input line; a rising edge latches a request.
    void setLine(int line, bool high) override;
    // The processor takes the highest request that is neither masked nor below a line in
    // service: the line goes in service and its vector is answered.
    struct Acknowledged {
        int line;
        std::uint8_t vector;
    };
    std::optional<Acknowledged> acknowledge() {
        const int line = pending_;
        if (line < 0) return std::nullopt;
        const auto bit = static_cast<std::uint8_t>(1u << line);
        irr_ = static_cast<std::uint8_t>(irr_ & ~bit);
        isr_ |= bit;
        // The line now in service holds back itself and every line below it.
        pending_ = -1;
        intr_.set(false);
        return Acknowledged{line, static_cast<std::uint8_t>(vectorBase_ + line)};
    }
    // The processor did not take an acknowledged request after all: it is pending again.
    void withdraw(int line);
    // What the BIOS does for a line with no handler: masks it and ends the interrupt.
    void maskAndEnd(int line);
    // Whether acknowledge() would answer a line now; cheap enough for every instruction boundary.
    bool requestPending() const { return pendingLine() >= 0; }
    // The line acknowledge() would answer, without taking it.
    std::optional<int> deliverable() const {
        const int line = pendingLine();
        return line < 0 ? std::nullopt : std::optional<int>(line);
    }
    // The same as a number, -1 for none: the highest request that is not masked, unless a line of
    // equal or higher priority is in service. Kept up to date whenever a register changes, since
    // every boundary asks.
    int pendingLine() const { return pending_; }

    // Where the INT output toward the processor goes: up while acknowledge() would answer a
    // line. Kept up to date with pendingLine(), so that a boundary reads one word.
    void connectOutput(FlagBit intr) {
        intr_ = intr;
        intr_.set(pending_ >= 0);
    }

    std::uint8_t mask() const { return imr_; }
    std::uint8_t inService() const { return isr_; }
    std::uint8_t requests() const { return irr_; }

  private:
    // Ends the interrupt of the line in bit (none when bit is 0).
    void endOfInterrupt(unsigned bit);
    // pending_ from the registers, after any of IRR, IMR and ISR changed.
    void settle() {
        const unsigned req = irr_ & ~unsigned{imr_} & 0xFFu;
        // A line in service of the same or higher priority holds the request back.
        const unsigned upToRequest = ((req & (0u - req)) << 1) - 1;
        pending_ = req == 0 || (isr_ & upToRequest) != 0 ? -1 : __builtin_ctz(req);
        intr_.set(pending_ >= 0);
    }

    std::uint8_t imr_ = biosMask, irr_ = 0, isr_ = 0, levels_ = 0;
    int pending_ = -1;
    FlagWord ownOutput_;  // where INT goes until the board connects it
    FlagBit intr_{&ownOutput_, 1};
    std::uint8_t vectorBase_ = 0x08;
    bool readIsr_ = false;
    int initStep_ = 0;  // ICWs still expected after ICW1: 0 none, 2, 3, 4
    bool expectIcw3_ = false, expectIcw4_ = false;
};

}  // namespace machine
