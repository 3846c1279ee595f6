// A headless machine with the serial cards on the virtual clock, its pty links in a private
// folder of the test.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "machine/pc/machine.h"
#include "machine/pc/serial_host.h"
#include "machine/services.h"
#include "tests/support/run.h"

namespace serial_test {

class SerialMachine : public ::testing::Test {
  public:
    void SetUp() override {
        setenv("XDG_RUNTIME_DIR", dir.path().c_str(), 1);
        cfg = testing_support::headlessConfig(dir);
        cfg.serialCards = true;
        cfg.paceBaud = false;
    }
    void TearDown() override {
        if (m) m->shutdown();
        m.reset();
    }
    // Every UART on a loopback plug unless given otherwise.
    void make(std::vector<std::string> uarts = {}, bool allLoopback = true) {
        if (allLoopback) {
            for (std::uint16_t a : machine::uartAddresses()) {
                char b[8];
                std::snprintf(b, sizeof b, "%x", a);
                bool given = false;
                for (const auto& u : uarts) given = given || u.rfind(std::string(b) + "=", 0) == 0;
                if (!given) uarts.push_back(std::string(b) + "=loopback");
            }
        }
        cfg.uarts = uarts;
        m = std::make_unique<machine::Machine>(cfg, machine::linuxHost());
        machine::bind(m.get());
    }
    machine::SerialHost& host();
    std::filesystem::path links() const { return dir.path() / "serterm"; }

    // Programs a UART the way a driver does: divisor, frame, IER, MCR.
    static void program(std::uint16_t base, std::uint16_t divisor, std::uint8_t lcr,
                        std::uint8_t ier, std::uint8_t mcr) {
        pc::portOut(base + 3, 0x80);
        pc::portOut(base + 0, static_cast<std::uint8_t>(divisor));
        pc::portOut(base + 1, static_cast<std::uint8_t>(divisor >> 8));
        pc::portOut(base + 3, lcr);
        pc::portOut(base + 1, ier);
        pc::portOut(base + 4, mcr);
    }
    // Sends one byte as a polling driver does: CTS and DSR, then THRE.
    static void sendByte(std::uint16_t base, std::uint8_t b) {
        while ((pc::portIn(base + 6) & 0x30) != 0x30) {
        }
        while ((pc::portIn(base + 5) & 0x20) == 0) {
        }
        pc::portOut(base, b);
    }
    // Waits (on machine and host time) until pred holds; false after about seconds host seconds.
    bool waitFor(const std::function<bool()>& pred, double seconds = 5.0);

    testing_support::TempDir dir;
    machine::MachineConfig cfg;
    std::unique_ptr<machine::Machine> m;
};

}  // namespace serial_test
