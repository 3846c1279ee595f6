// A small stand-in for one group of the serial card, its four UARTs and the 8259, for tests that
// must see every register access or inject received bytes at a chosen moment. It takes its ports
// over from the machine's own cards and 8259.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "machine/devices/port_device.h"
#include "machine/pc/machine.h"

namespace serterm_test {

struct FakeUart {
    std::uint16_t base = 0;
    std::uint8_t lcr = 0, ier = 0, mcr = 0, dll = 0, dlm = 0;
    std::uint8_t msr = 0xB0;            // CTS, DSR, DCD on
    std::uint8_t lsr = 0x60;            // transmitter empty
    std::deque<std::uint8_t> received;  // waiting for the RBR
    std::vector<std::uint8_t> sent;     // THR writes
    int msrReads = 0, lsrReads = 0;
};

class FakeCard : public machine::PortDevice {
  public:
    // The four UARTs of group 0 and its status port, and the 8259.
    explicit FakeCard(machine::Machine& m, std::uint16_t statusPort = 0x2BF,
                      std::vector<std::uint16_t> bases = {0x3F8, 0x2F8, 0x2B0, 0x2B8})
        : m_(m), statusPort_(statusPort) {
        for (std::uint16_t b : bases) {
            FakeUart u;
            u.base = b;
            uarts.push_back(u);
            m.ports().replace(this, b, 8);
        }
        m.ports().replace(this, statusPort, 1);
        m.ports().replace(this, 0x20, 2);  // the stand-in answers for the 8259 too
    }
    ~FakeCard() override { m_.ports().detach(this); }
    FakeCard(const FakeCard&) = delete;
    FakeCard& operator=(const FakeCard&) = delete;

    std::vector<FakeUart> uarts;
    std::uint8_t picMaskRegister = 0xFF;
    int eoiCount = 0;
    // When set, the status port reads this instead of the channels' requests.
    int statusOverride = -1;
    // Every access in order: "in PPPP VV" / "out PPPP VV".
    std::vector<std::string> log;
    // Called on each THR write (after it is recorded): the far end's answer.
    std::function<void(FakeCard&, int channel, std::uint8_t)> onSend;
    // Called on each MSR read: lets a test end a wait.
    std::function<void(FakeCard&, FakeUart&)> onModemStatusRead;
    std::function<void(FakeCard&, FakeUart&)> onLineStatusRead;

    FakeUart& uart(int channel) { return uarts[static_cast<std::size_t>(channel)]; }

    // The far end sends bytes on a channel; each is delivered through the hooked vector of line
    // irq, as the card would, when the UART has its receive interrupt and OUT2 on.
    void receive(int channel, const std::string& bytes, int irq) {
        FakeUart& u = uart(channel);
        for (char c : bytes) u.received.push_back(static_cast<std::uint8_t>(c));
        while (!u.received.empty() && (u.ier & 0x01) != 0 && (u.mcr & 0x08) != 0 &&
               (picMaskRegister & (1u << irq)) == 0) {
            std::size_t before = u.received.size();
            if (!m_.deliverInterrupt(static_cast<std::uint8_t>(8 + irq))) break;
            if (u.received.size() == before) break;  // the handler took nothing
        }
    }

    std::uint8_t in(std::uint16_t port) override {
        std::uint8_t v = read(port);
        note("in", port, v);
        return v;
    }
    void out(std::uint16_t port, std::uint8_t value) override {
        note("out", port, value);
        if (port == 0x20) {
            if (value == 0x20) ++eoiCount;
            return;
        }
        if (port == 0x21) {
            picMaskRegister = value;
            return;
        }
        if (port == statusPort_) {
            statusWrites.push_back(value);
            return;
        }
        for (std::size_t ch = 0; ch < uarts.size(); ++ch) {
            FakeUart& u = uarts[ch];
            if (port < u.base || port >= u.base + 8) continue;
            const bool dlab = (u.lcr & 0x80) != 0;
            switch (port - u.base) {
                case 0:
                    if (dlab) {
                        u.dll = value;
                    } else {
                        u.sent.push_back(value);
                        if (onSend) onSend(*this, static_cast<int>(ch), value);
                    }
                    break;
                case 1:
                    if (dlab) {
                        u.dlm = value;
                    } else {
                        u.ier = value;
                    }
                    break;
                case 3:
                    u.lcr = value;
                    break;
                case 4:
                    u.mcr = value;
                    break;
                default:
                    break;
            }
        }
    }

    std::vector<std::uint8_t> statusWrites;

  private:
    std::uint8_t read(std::uint16_t port) {
        if (port == 0x21) return picMaskRegister;
        if (port == 0x20) return 0;
        if (port == statusPort_) {
            if (statusOverride >= 0) return static_cast<std::uint8_t>(statusOverride);
            std::uint8_t s = 0x0F;  // upper bits read low
            for (std::size_t ch = 0; ch < uarts.size() && ch < 4; ++ch) {
                if (!uarts[ch].received.empty()) s = static_cast<std::uint8_t>(s & ~(1u << ch));
            }
            return s;
        }
        for (FakeUart& u : uarts) {
            if (port < u.base || port >= u.base + 8) continue;
            const bool dlab = (u.lcr & 0x80) != 0;
            switch (port - u.base) {
                case 0: {
                    if (dlab) return u.dll;
                    if (u.received.empty()) return 0;
                    std::uint8_t b = u.received.front();
                    u.received.pop_front();
                    return b;
                }
                case 1:
                    return dlab ? u.dlm : u.ier;
                case 3:
                    return u.lcr;
                case 4:
                    return u.mcr;
                case 5:
                    ++u.lsrReads;
                    if (onLineStatusRead) onLineStatusRead(*this, u);
                    return u.lsr;
                case 6:
                    ++u.msrReads;
                    if (onModemStatusRead) onModemStatusRead(*this, u);
                    return u.msr;
                default:
                    return 0xFF;
            }
        }
        return 0xFF;
    }
    void note(const char* dir, std::uint16_t port, std::uint8_t v) {
        char line[32];
        std::snprintf(line, sizeof line, "%s %04x %02x", dir, port, v);
        log.emplace_back(line);
    }

    machine::Machine& m_;
    std::uint16_t statusPort_;
};

}  // namespace serterm_test
