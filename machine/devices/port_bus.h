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
    // The reads of one port below 400h (the ISA cards' range) answered by a function of the
    // owner's instead of its in(), called with two pointers the owner chose: a status or data
    // register read for every received byte then costs one call. It must answer what in() would;
    // attaching, replacing or detaching the port drops it.
    using QuickRead = std::uint8_t (*)(void* a, void* b, std::uint16_t port);
    void setQuickRead(PortDevice* owner, std::uint16_t port, QuickRead read, void* a, void* b);
    // Without a trace the device's own call is the last thing done, so it costs no frame here.
    std::uint8_t in(std::uint16_t port) {
        if (trace_ != nullptr) return inTraced(port);
        if (port < quickPorts) {
            if (const Quick& q = quick_[port]; q.read != nullptr) return q.read(q.a, q.b, port);
        }
        PortDevice* d = devices_[port];
        return d != nullptr ? d->in(port) : emptyIn(port);
    }
    void out(std::uint16_t port, std::uint8_t value) {
        if (trace_ != nullptr) return outTraced(port, value);
        if (PortDevice* d = devices_[port]) {
            d->out(port, value);
        } else {
            emptyOut(port, value);
        }
    }
    // Shown every access to a port nobody answers (what it answers is ignored: the read is FFh
    // all the same), so a card can tell that the program looks for it elsewhere; nullptr: none.
    void setEmptySlotWatcher(PortDevice* watcher) { emptyWatcher_ = watcher; }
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
    [[gnu::noinline, gnu::cold]] std::uint8_t emptyIn(std::uint16_t port) {
        if (emptyWatcher_ != nullptr) (void)emptyWatcher_->in(port);
        return 0xFF;
    }
    [[gnu::noinline, gnu::cold]] void emptyOut(std::uint16_t port, std::uint8_t value) {
        if (emptyWatcher_ != nullptr) emptyWatcher_->out(port, value);
    }
    void traceIn(std::uint16_t port, std::uint8_t value);
    void traceOut(std::uint16_t port, std::uint8_t value);

    static constexpr std::uint16_t quickPorts = 0x400;
    struct Quick {
        QuickRead read = nullptr;
        void* a = nullptr;
        void* b = nullptr;
    };
    std::array<Quick, quickPorts> quick_{};

    std::array<PortDevice*, 65536> devices_{};
    std::FILE* trace_ = nullptr;
    PortDevice* emptyWatcher_ = nullptr;
    std::size_t traceLines_ = 0;
    std::mutex traceMutex_;
};

}  // namespace machine
