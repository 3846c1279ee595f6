#include "machine/devices/pic8259.h"

namespace machine {

namespace {
// The bit of the line of highest priority in v, or 0.
unsigned highestPriority(std::uint8_t v) {
    return v & (0u - v);
}
}  // namespace

void Pic8259::endOfInterrupt(unsigned bit) {
    isr_ = static_cast<std::uint8_t>(isr_ & ~bit);
    // A device that still holds its line up is asked for again: its edge may have come while the
    // line was in service, or not at all, and must not be lost.
    irr_ = static_cast<std::uint8_t>(irr_ | (levels_ & bit));
    settle();
}

std::uint8_t Pic8259::in(std::uint16_t port) {
    if (port == dataPort) return imr_;
    return readIsr_ ? isr_ : irr_;
}

void Pic8259::out(std::uint16_t port, std::uint8_t value) {
    // The handlers' non-specific end of interrupt, first: every received byte ends with one.
    if (port == commandPort && value == 0x20) {
        endOfInterrupt(highestPriority(isr_));
        return;
    }
    if (port == commandPort) {
        if ((value & 0x10) != 0) {
            // ICW1: initialisation starts over; the mask and the requests are cleared.
            initStep_ = 2;
            expectIcw3_ = (value & 0x02) == 0;
            expectIcw4_ = (value & 0x01) != 0;
            imr_ = 0;
            irr_ = 0;
            isr_ = 0;
            readIsr_ = false;
            settle();
        } else if ((value & 0x08) != 0) {
            // OCW3: which register port 20h reads.
            if ((value & 0x02) != 0) readIsr_ = (value & 0x01) != 0;
        } else {
            // OCW2: end of interrupt, non-specific (20h) or specific (60h + line); the
            // rotating forms end the interrupt too, priority stays fixed.
            int command = value >> 5;
            if (command == 1 || command == 5) {
                endOfInterrupt(highestPriority(isr_));
            } else if (command == 3 || command == 7) {
                endOfInterrupt(1u << (value & 0x07));
            }
        }
    } else if (initStep_ == 2) {
        vectorBase_ = value & 0xF8;
        initStep_ = expectIcw3_ ? 3 : expectIcw4_ ? 4 : 0;
    } else if (initStep_ == 3) {
        initStep_ = expectIcw4_ ? 4 : 0;
    } else if (initStep_ == 4) {
        initStep_ = 0;
    } else {
        imr_ = value;  // OCW1
        settle();
    }
}

void Pic8259::setLine(int line, bool high) {
    std::uint8_t bit = static_cast<std::uint8_t>(1u << line);
    bool was = (levels_ & bit) != 0;
    if (high) {
        levels_ |= bit;
        if (!was) {
            irr_ |= bit;
            settle();
        }
    } else {
        levels_ = static_cast<std::uint8_t>(levels_ & ~bit);
    }
}

void Pic8259::withdraw(int line) {
    std::uint8_t bit = static_cast<std::uint8_t>(1u << line);
    isr_ = static_cast<std::uint8_t>(isr_ & ~bit);
    irr_ |= bit;
    settle();
}

void Pic8259::maskAndEnd(int line) {
    imr_ |= static_cast<std::uint8_t>(1u << line);
    endOfInterrupt(1u << line);
}

}  // namespace machine
