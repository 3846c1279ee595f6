// The I/O port bus: routes each port access to the device that registered the port. A port that
// nobody answers reads FFh and ignores writes, as an empty slot does.
#pragma once

#include <array>
#include <cstdint>
#include <cstdio>
#include <mutex>
#include <utility>

#include "machine/devices/port_device.h"

namespace machine {

class PortBus {
  public:
    // Registers ports first … first + count − 1. Throws StartupError naming both devices and the
    // port when another device already answers one of them: two cards on one address would
    // garble each other.
    void attach(PortDevice* device, std::uint16_t first, std::uint16_t count);
    // The same, taking the ports over from whoever answers them (a test's stand-in for a card).
    void replace(PortDevice* device, std::uint16_t first, std::uint16_t count);
    void detach(PortDevice* device);
    // Without a trace the device's own call is the last thing done, so it costs no frame here.
    std::uint8_t in(std::uint16_t port) {
        if (trace_ != nullptr) return inTraced(port);
        PortDevice* d = devices_[port];
        return d != nullptr ? d->in(port) : 0xFF;
    }
    void out(std::uint16_t port, std::uint8_t value) {
        if (trace_ != nullptr) return outTraced(port, value);
        if (PortDevice* d = devices_[port]) d->out(port, value);
    }
    // One line per access, "in PPPP VV" / "out PPPP VV"; the bus does not own the file.
    void setTrace(std::FILE* trace) { trace_ = trace; }
    // Lines written to the trace since the last call.
    std::size_t takeTraceLines() {
        std::lock_guard lock(traceMutex_);
        return std::exchange(traceLines_, 0);
    }

  private:
    // Out of line and cold: a trace is the rare case, and kept inline it would make every
    // access save the registers its file writing needs.
    [[gnu::noinline, gnu::cold]] std::uint8_t inTraced(std::uint16_t port);
    [[gnu::noinline, gnu::cold]] void outTraced(std::uint16_t port, std::uint8_t value);
    void traceIn(std::uint16_t port, std::uint8_t value);
    void traceOut(std::uint16_t port, std::uint8_t value);

    std::array<PortDevice*, 65536> devices_{};
    std::FILE* trace_ = nullptr;
    std::size_t traceLines_ = 0;
    std::mutex traceMutex_;
};

}  // namespace machine
