// The serial cards: four groups of four 8250 positions, each group with a status port that tells
// which of its UARTs requests the shared interrupt. Groups 0 and 1 share the UARTs at 2B0h and
// 2B8h and the status port 2BFh, so the cards hold fourteen UARTs and three status ports.
//
// Status port, read: bits 0–3 low for the channels whose UART requests an interrupt (its
// interrupt output with OUT2 set), high for the others; bits 4–7 read 0. Where two groups share
// a status port, a bit stands for that channel of either group. Written: bit 7 connects the
// group's shared interrupt to its 8259 line (off at power-on), the other bits are not used.
// The status port answers at the scratch register's address of the group's fourth UART.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "machine/boundary/device_clock.h"
#include "machine/devices/port_bus.h"
#include "machine/devices/port_device.h"
#include "machine/devices/uart8250.h"

namespace machine {

struct UartGroupLayout {
    std::array<std::uint16_t, 4> channels;
    std::uint16_t statusPort;
};

inline constexpr std::array<UartGroupLayout, 4> uartGroups{{
    {{0x3F8, 0x2F8, 0x2B0, 0x2B8}, 0x2BF},
    {{0x2A0, 0x2A8, 0x2B0, 0x2B8}, 0x2BF},
    {{0x1A0, 0x1A8, 0x1B0, 0x1B8}, 0x1BF},
    {{0x180, 0x188, 0x190, 0x198}, 0x19F},
}};

// The distinct UART addresses of the cards, in the order of the table.
std::vector<std::uint16_t> uartAddresses();

class SerialCards : public PortDevice, public TimedDevice {
  public:
    std::string deviceName() const override { return "the serial cards"; }
    // irqLine: the 8259 line the cards' jumper connects their interrupt to. lineFor gives the
    // line behind each UART address (it must outlive the cards).
    SerialCards(DeviceClock& clock, InterruptLines& pic, int irqLine, bool paced,
                const std::function<SerialLine*(std::uint16_t)>& lineFor,
                LineMonitor* monitor = nullptr);

    void attach(PortBus& bus);
    std::uint8_t in(std::uint16_t port) override;
    void out(std::uint16_t port, std::uint8_t value) override;

    // At a boundary: lets every UART move what is due and puts the interrupt line right.
    void advanceTo(std::int64_t now) override;
    // The next machine time a frame ends on some line, or -1.
    std::int64_t nextEventAt(std::int64_t now) override;

    // The UARTs are the processor's: only its thread looks at them, so no access takes a lock.
    // The host's side hands bytes over through the lines' own buffers.
    Uart8250* uart(std::uint16_t base);  // nullptr for an address the cards do not have

  private:
    struct StatusGroup {
        std::uint16_t port;
        // Where two groups share a status port, a channel's bit stands for the UARTs of both.
        std::array<std::uint32_t, 4> channelUarts{};  // bits by place in uarts_
        bool gate = false;
        std::uint8_t value(std::uint32_t requesting) const;
        bool requesting(std::uint32_t requesting) const;
    };
    StatusGroup* statusAt(std::uint16_t port);
    int uartIndex(std::uint16_t base) const;  // -1 for an address the cards do not have
    void updateInterrupt();
    // The UART at place i in uarts_ after it may have changed: its bit in requesting_ (and the
    // status ports' values with it); answers whether the bit changed.
    bool noteRequest(std::size_t i) {
        const std::uint32_t bit = 1u << i;
        const std::uint32_t was = requesting_;
        requesting_ = uarts_[i]->interruptRequest() ? requesting_ | bit : requesting_ & ~bit;
        if (requesting_ == was) return false;
        for (std::size_t g = 0; g < status_.size(); ++g) {
            statusRead_[g] = status_[g].value(requesting_);
        }
        return true;
    }
    // The bus's quick reads: a status port's value, and a UART's data register (a the cards,
    // b the UART), each what in() answers for its port.
    static std::uint8_t quickStatus(void* value, void*, std::uint16_t) {
        return *static_cast<const std::uint8_t*>(value);
    }
    static std::uint8_t quickData(void* cards, void* uart, std::uint16_t port) {
        return static_cast<SerialCards*>(cards)->readData(*static_cast<Uart8250*>(uart), port);
    }
    std::uint8_t readData(Uart8250& u, std::uint16_t port) {
        std::uint8_t value = 0;
        std::size_t left = 1;
        if (!u.readReceived(value, left, logTime())) return inGeneral(port);
        // The common case: the next byte let in, and no count the line watches. Whatever else
        // is to do is done out of line, so this path needs no frame.
        if (u.receiverFull() && !ReceivedBytes::watched(left)) return value;
        return afterQuickRead(u, port, value, left);
    }
    [[gnu::noinline]] std::uint8_t inGeneral(std::uint16_t port);
    [[gnu::noinline]] std::uint8_t afterQuickRead(Uart8250& u, std::uint16_t port,
                                                  std::uint8_t value, std::size_t left);
    // After an access: the UART moves what became due, and its next frame is scheduled.
    void settleUart(Uart8250& u, std::int64_t now);
    // The time a quick read's byte is logged at: only a log wants it.
    std::int64_t logTime() const { return monitor_ != nullptr ? clock_.now() : 0; }
    std::int64_t accessTime() const {
        // An unpaced line moves its bytes without looking at the time: only the log wants it, and
        // it wants the time the boundaries see (a coarse clock lags them by a tick, and a byte
        // taken at an access would be stamped before one taken at the boundary before).
        if (paced_ || monitor_ != nullptr) return clock_.now();
        return 0;
    }

    DeviceClock& clock_;
    InterruptLines& pic_;
    int irqLine_;
    bool paced_;
    std::vector<std::unique_ptr<Uart8250>> uarts_;
    std::vector<StatusGroup> status_;
    // What each status port reads, by place in status_, kept up to date with requesting_.
    std::array<std::uint8_t, uartGroups.size()> statusRead_{};
    // By port below 400h: the status group's place in status_, or noStatus (for in()'s first
    // look).
    static constexpr std::uint8_t noStatus = 0xFF;
    std::array<std::uint8_t, 0x400> statusOfPort_{};
    // By port / 8 below 400h: the UART's place in uarts_, or −1; and the UART itself, or nullptr.
    std::array<std::int16_t, 0x80> uartAt_{};
    std::array<Uart8250*, 0x80> uartBySlot_{};
    // The level last put on the 8259 line, so that an unchanged one costs no call.
    bool lineKnown_ = false, lineUp_ = false;
    std::uint32_t requesting_ = 0;  // the UARTs whose interrupt output is up, by place
    LineMonitor* monitor_;
};

}  // namespace machine
